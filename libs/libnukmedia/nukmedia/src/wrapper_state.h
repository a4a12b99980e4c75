#pragma once
// The SIP-stack wrapper's process-wide state, shared by its source files.

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>
#include <sipstack/pool_factory.h>
#include <sipstack/sip_stack.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nukMedia {

class CWrapperPj;
class CAudioDevice;
struct AudioObject;
struct ObjectHandler;

// The wrapper's state: one per process, alive while the wrapper is initialised.
struct WrapperState
{
    bool initialised = false;
    CLoggerInterface* logger = nullptr;
    CWrapperPj* wrapper = nullptr;
    std::unique_ptr<sipstack::SipStack> stack;
    std::unique_ptr<sipstack::CodecManager> codecs;
    std::unique_ptr<sipstack::ConfBridge> bridge;
    sipstack::Pool* systemPool = nullptr;
    std::unique_ptr<CLock> registryLock; // "WrapperPjReg"
    std::unique_ptr<CLock> playerLock;   // "WrapperPjWLP"
    // the port association registry
    std::map<std::uint32_t, unsigned> hlToLl;
    std::map<unsigned, std::uint32_t> llToHl;
    std::map<std::uint32_t, std::uint32_t> objToHl;
    std::map<std::uint32_t, std::uint32_t> hlToObj;
    // the hands-free mapping of bridge slots
    std::map<unsigned, unsigned> inputMap;
    std::map<unsigned, unsigned> outputMap;
    // the audio layer: its C object on the stack's bridge and the object handler over it
    AudioObject* audioObject = nullptr;
    ObjectHandler* objectHandler = nullptr;
    std::uint32_t maxObjects = 0;
    // the master audio device object (set and cleared by the audio device code)
    CAudioDevice* masterDevice = nullptr;
    // the WAV list players' end-of-file functions by object index, and their ports' object
    // indexes (so that the clock thread never walks the object handler), under "WrapperPjWLP"
    std::map<std::uint32_t, void (*)(void*)> playerCallbacks;
    std::map<const void*, std::uint32_t> playerPorts;
};

WrapperState& wrapperState();

} // namespace nukMedia
