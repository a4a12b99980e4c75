#pragma once
// The conference side of the library's audio layer ("pj_audio.c" in its log lines): the
// audio object with its conference bridge, port table and device manager, and the clock of
// the bridge (a master sound device or a null port). Connections open a virtual device's
// sound hardware when they first use one of its channels and close it when none does.
//
// Threads: every operation runs on its caller's thread (the facade's executer in this
// system); the port table has no lock of its own. The bridge guards its own tables; the
// device manager's lock guards the virtual-device look-ups. Connecting, disconnecting and
// removing open and close sound streams, so they are never called from the bridge's clock
// thread (a port's getFrame or putFrame), nor while a lock is held that the clock thread
// takes.
//
// Status numbers are those of the stack layer (sipstack/stack_status.h).

#include <sipstack/port_media.h>
#include <sipstack/stack_status.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sipstack {
enum class SoundPortEvent;
class ConfBridge;
class PoolFactory;
class Pool;
class MasterPort;
class NullPort;
} // namespace sipstack

namespace nukMedia {

using sipstack::status_t;

struct AudioDevMgr;
struct AudioDeviceObject;

// The audio configuration: copied into the audio object and the device manager, and used as
// the parameters of a virtual device.
struct AudioConfig
{
    std::string masterName; // "<driver>:<device>"; empty: the null port clocks the bridge
    unsigned maxPorts = 10;
    unsigned sampleRate = 16000;
    unsigned frameLengthMs = 20;
    unsigned bitsPerSample = 16;
    unsigned channelCount = 1;
    unsigned inputLatencyMs = 100;
    unsigned outputLatencyMs = 100;
    unsigned revChannelBufferCount = 6;
    unsigned quality = 2; // own bridge only: 1 large filter, 2 small filter, 3 linear
    unsigned deviceMode = 0;
};

// One entry of the port table, indexed by the bridge's slot number.
struct AudioPortEntry
{
    sipstack::MediaPort* port = nullptr;
    sipstack::MasterPort* master = nullptr; // entry 0 with the null master only
    sipstack::Pool* pool = nullptr;
    const void* owner = nullptr; // the object-handler object that added the port
};

struct AudioObject;

void GetDefaultAudioConfig(AudioConfig* config);
// stackBridge: the SIP stack's bridge to use, or null for a bridge of the object's own.
// -1 for a null factory, configuration or result reference.
status_t CreateAudioObject(sipstack::PoolFactory* factory, const AudioConfig* config,
                           sipstack::ConfBridge* stackBridge, AudioObject** out);
status_t DestroyAudioObject(AudioObject* audio);
// The process-wide audio object, null while none exists.
AudioObject* GetAudioObject();
// The bridge the object works on (the stack's or its own).
sipstack::ConfBridge* GetConfBridge(AudioObject* audio);
AudioDevMgr* GetAudioDevMgr(AudioObject* audio);

// The names of all sound devices, "<driver>:<device>", in device-index order.
status_t FillAudioDevInfo(std::vector<std::string>* names);

status_t CreateNullMaster(AudioObject* audio);
status_t ConnectMasterVad(AudioObject* audio, AudioDeviceObject* device);
status_t AddVadPorts(AudioObject* audio, AudioDeviceObject* device);
status_t RemoveVadPorts(AudioObject* audio, AudioDeviceObject* device);

status_t ConnectPorts(AudioObject* audio, unsigned source, unsigned sink);
status_t DisconnectPorts(AudioObject* audio, unsigned source, unsigned sink);

// name empty: the port's own name. owner may be null.
status_t AddPort(AudioObject* audio, sipstack::MediaPort* port, const void* owner,
                 const std::string& name, unsigned* portNumber);
status_t RemovePort(AudioObject* audio, unsigned portNumber);
status_t RemovePortsOfOwner(AudioObject* audio, const void* owner);

// adjustment -128..127, 0 = unchanged. Transmit is the signal sent to the port, receive the
// signal taken from it (the bridge's reading).
status_t AdjustTxLevel(AudioObject* audio, unsigned portNumber, int adjustment);
status_t AdjustRxLevel(AudioObject* audio, unsigned portNumber, int adjustment);

using ConnectionFunction = void (*)(unsigned source, unsigned sink, void* user);
void ForEachConnection(AudioObject* audio, ConnectionFunction fn, void* user);
unsigned CountConnections(AudioObject* audio);
void CloseUnusedDevices(AudioObject* audio);

status_t OpenVadSoundPort(AudioObject* audio, AudioDeviceObject* device, unsigned channelCount);
status_t CloseVadSoundPort(AudioDeviceObject* device);
// A sound port's watchdog event, for the sound-device callback (on the watchdog's thread).
void ReportSoundPortEvent(const std::string& inputName, const std::string& outputName,
                          sipstack::SoundPortEvent event, unsigned attempt);
status_t TestVadSoundPort(AudioDeviceObject* device, const AudioConfig* params);

unsigned GetSamplesPerFrame(unsigned frameLengthMs, unsigned sampleRate, unsigned channels);

} // namespace nukMedia
