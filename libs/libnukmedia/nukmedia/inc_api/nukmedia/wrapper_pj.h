#pragma once
// The SIP-stack wrapper: one per process. It starts the stack layer's SIP user agent with its
// one UDP transport, owns the stack's codec registry and conference bridge, makes the audio
// subsystem and the object handler on that bridge, routes the SIP callbacks to the account
// code, and keeps the registry that links the library's port ids to the bridge's slots, with
// the hands-free mapping of bridge slots. Audio objects that are not sound hardware (call
// audio, RTP streams, WAV list players) live in the object handler under an object index.
//
// Threads: the SIP callbacks run on the stack thread; the bridge is clocked by the master
// device's thread, which also reports a player's end of file (the player table's lock
// "WrapperPjWLP" is released before the player's function runs). The registry and the hands-free tables are read and changed under
// "WrapperPjReg" only. Every function but `create` logs "PJSIP Wrapper is not initialised!"
// and does nothing while the wrapper is down.

#include <nukmedia/errors.h>
#include <nukmedia/settings.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sipstack {
class SipStack;
class CodecManager;
class ConfBridge;
class Pool;
} // namespace sipstack

namespace nukMedia {

class CLoggerInterface;
class CSystem;
class CAudioInterface;
class CAudioDevice;

class CWrapperPj : public CErrors
{
public:
    static CWrapperPj* create(CLoggerInterface* logger, CSystem* system,
                              CAudioInterface** audioPlace, std::uint32_t maxAudioObjects);
    static void shutdown();
    // The SIP stack stops calling the account code: once this returned, no SIP callback runs
    // or will run, so the account globals may go. Part of the system's shutdown.
    static void detachCallbacks();
    static bool isInitialised();

    static bool connectAudioPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId);
    static bool disconnectAudioPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId);
    // Registers a port of the bridge under a port id (the audio of a call); 0 on failure.
    static std::uint32_t createExternalObject(const std::string& name, std::uint32_t portId,
                                              unsigned confPort);
    static void destroyExternalObject(std::uint32_t objectIndex);
    // An RTP audio stream (direction 1 send, 2 receive, 3 both) whose port gets the port id;
    // the object index, 0 on failure.
    static std::uint32_t createStreamObject(const std::string& name, const std::string& codecName,
                                            std::uint32_t direction, std::uint32_t remotePort,
                                            const std::string& remoteAddress,
                                            std::uint32_t localPort,
                                            const std::string& localAddress,
                                            std::uint32_t multicastTtl, std::uint32_t portId,
                                            bool start);
    static void destroyStreamObject(std::uint32_t objectIndex);
    // A WAV play list whose port gets the port id; `endOfFile(user)` runs on the bridge's clock
    // thread after the last pass. The object index, 0 on failure (2001 no file or a missing
    // one, 2002 a file that is no usable WAV file, 2000 otherwise).
    using EndOfFileFunction = void (*)(void* user);
    static std::uint32_t createWavListPlayer(const std::string& name,
                                             const std::vector<std::pair<std::string,
                                                                         std::uint16_t>>& files,
                                             std::uint32_t playCount, bool start,
                                             EndOfFileFunction endOfFile, void* user,
                                             std::uint32_t portId);
    static void destroyWavListPlayer(std::uint32_t objectIndex);
    // state 0 start, 1 pause, 2 resume; the stream's direction 1 send, 2 receive, 3 both.
    static bool changeStreamState(std::uint32_t objectIndex, std::uint32_t state,
                                  std::uint32_t direction);
    static bool changePlayerState(std::uint32_t objectIndex, std::uint32_t state);
    // Levels from the object's side: transmit is what the port's object sends into the
    // bridge, receive what it gets from the bridge. 100 % leaves the signal as it is.
    static bool setRxLevel(std::uint32_t portId, std::int32_t percent);
    static bool setTxLevel(std::uint32_t portId, std::int32_t percent);
    static void addInputMapping(std::uint32_t portId, std::uint32_t mappedPortId);
    static void addOutputMapping(std::uint32_t portId, std::uint32_t mappedPortId);
    static void removeInputMapping(std::uint32_t portId);
    static void removeOutputMapping(std::uint32_t portId);
    // The null port clocks the bridge (no sound hardware); 0 or an error status.
    static int createNullMaster();
    // Closes the sound devices that no connection uses any more.
    static void closeUnusedDevices();
    // The master audio device object, null while the null port (or nothing) clocks the bridge.
    static CAudioDevice* getMasterDevice();
    static void setMasterDevice(CAudioDevice* device);
    // Destroys the object handler; the audio subsystem calls it before its audio layer goes.
    static void releaseAudioLayer();
    static void getConnections(std::vector<std::pair<std::uint32_t, std::uint32_t>>& list);
    // The bridge slot of a port id, -1 when it has none.
    static int getConfPort(std::uint32_t portId);

    // Brings the stack layer up with its log quiet; keepLevel puts the level back afterwards.
    static int initPjlibQuiet(bool keepLevel);
    static std::string addSipScheme(const std::string& text);
    static std::string makeSipUri(const std::string& text, const std::string& domain);
    static bool isValidAddress(const std::string& text);
    static bool isValidPort(std::int64_t number);

    // The stack layer's parts, for the library's own code.
    static sipstack::SipStack* sipStack();
    static sipstack::CodecManager* codecRegistry();
    static sipstack::ConfBridge* confBridge();
    static CLoggerInterface* getLogger();

    ~CWrapperPj() override;

private:
    CWrapperPj() = default;
};

} // namespace nukMedia
