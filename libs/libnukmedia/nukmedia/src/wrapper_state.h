#pragma once
// The SIP-stack wrapper's process-wide state, shared by its source files.

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>
#include <sipstack/pool_factory.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/sip_stack.h>
#include <sipstack/sound_device.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nukMedia {

class CWrapperPj;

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
    // external objects: object index -> name
    std::map<std::uint32_t, std::string> externalObjects;
    std::uint32_t lastObjectIndex = 0;
    std::uint32_t maxObjects = 0;
    // the master device: a null port clocked by a master port, or a sound port
    std::unique_ptr<sipstack::NullPort> nullPort;
    std::unique_ptr<sipstack::MasterPort> masterClock;
    std::unique_ptr<sipstack::SoundPort> soundMaster;
    bool soundDevicesOpen = false;
};

WrapperState& wrapperState();

} // namespace nukMedia
