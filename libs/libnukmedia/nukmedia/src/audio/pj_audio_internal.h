#pragma once
// The records behind the audio layer's opaque types: the audio object, the device manager and
// the virtual device. Only pj_audio.cpp and pj_audiodevmanager.cpp see them; everyone else
// goes through the functions of pj_audio.h and pj_audiodevmanager.h.

#include "pj_audiodevmanager.h"

#include <sipstack/conf_bridge.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/port_splitcomb.h>
#include <sipstack/sound_device.h>
#include <sipstack/stack_lock.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sipstack {
class Pool;
class PoolFactory;
} // namespace sipstack

namespace nukMedia {

// One sound device as the manager's table holds it; the texts live in the "DevInfo" pool.
struct AudioDevInfoRecord
{
    int index;
    const char* driver;
    const char* name;
    unsigned inputCount;
    unsigned outputCount;
    unsigned defaultSampleRate;
};

// The clock of the bridge when no sound device drives it.
struct NullMasterRecord
{
    std::unique_ptr<sipstack::NullPort> nullPort;
    std::unique_ptr<sipstack::MasterPort> master;
    std::string name = "NullMasterAudioDevice";
};

struct AudioDeviceObject
{
    std::unique_ptr<sipstack::Lock> lock; // "AudDev"
    AudioDevMgr* manager = nullptr;
    sipstack::SoundDeviceInfo inputInfo;
    sipstack::SoundDeviceInfo outputInfo;
    bool master = false;
    unsigned capacity = 0; // entries of the three per-channel arrays
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    int* portIDs = nullptr;          // conference port per channel, -1 while none
    unsigned* bUnderUsage = nullptr; // connections using the channel
    sipstack::MediaPort** pRevChannels = nullptr;
    std::unique_ptr<sipstack::SplitComb> splitter;
    // The open sound port: a plain one, or one with hands-free processing; `stream` is
    // whichever of the two is open, null while closed. Set and cleared under the manager's
    // lock, so the hands-free calls see a consistent stream.
    std::unique_ptr<sipstack::SoundPort> soundPort;
    std::unique_ptr<hfua_sound_port> hfSoundPort;
    sipstack::SoundPort* stream = nullptr;
    sipstack::SoundPortParams streamParams; // what the open sound port was asked for
    std::string inputName;
    std::string outputName;
    int inputIndex = -1;
    int outputIndex = -1;
    unsigned eDir = 0; // 1 capture, 2 playback, 3 both
    AudioConfig params;
    sipstack::Pool* sndPortPool = nullptr; // "SndPort" while the sound port is open
    sipstack::Pool* pool = nullptr;        // "VADObj", holds this record
    unsigned hfInputChannel = 0;
    unsigned hfOutputChannel = 0;
    hfua_params hfBlock{};
    bool hfEnabled = false;
    unsigned echoTailMs = 0;
    unsigned channelMode = 0;
};

// A sound port whose device object had no use for it any more while its devices were kept
// (KeepVadStreams): it runs on, silent, until a device object on the same sound devices with
// the same stream parameters takes it over, or until `until`.
struct KeptSoundPort
{
    std::unique_ptr<sipstack::SoundPort> plain;
    std::unique_ptr<hfua_sound_port> hf;
    sipstack::SoundPortParams params;
    sipstack::Pool* pool = nullptr; // its "SndPort" pool
    std::chrono::steady_clock::time_point until;
};

struct AudioDevMgr
{
    unsigned deviceCount = 0;
    unsigned vadCount = 0;
    unsigned portCount = 0;
    AudioDevInfoRecord* devInfo = nullptr;
    int masterIndex = -1;
    sipstack::Pool* pool = nullptr;        // "DevMgr"
    sipstack::Pool* devInfoPool = nullptr; // "DevInfo"
    sipstack::PoolFactory* factory = nullptr;
    std::unique_ptr<sipstack::Lock> lock; // "AudioDevMgr"
    std::vector<AudioDeviceObject*> devices;
    NullMasterRecord* nullMaster = nullptr; // in the "DevMgr" pool
    AudioConfig config;
    std::string masterName;
    AudioDeviceObject* masterDevice = nullptr;
    bool masterPresent = false;
    bool soundDevicesStarted = false;
    // Kept sound ports and the thread "sound-keep" that closes them when their time is up
    // (it runs only while one is kept); the device names whose ports are kept, one entry per
    // KeepVadStreams(on).
    std::mutex keepMutex;
    std::condition_variable keepWake;
    std::vector<KeptSoundPort> kept;
    std::vector<std::string> keepNames;
    std::thread keeper;
    bool keeperRunning = false;
    bool keeperStop = false;
};

struct AudioObject
{
    AudioConfig config;
    sipstack::PoolFactory* factory = nullptr;
    sipstack::Pool* pool = nullptr; // "AudioObj", holds this record and the manager
    bool stackBridgeUsed = false;
    unsigned maxPorts = 0;
    AudioDevMgr* devMgr = nullptr;
    std::unique_ptr<sipstack::ConfBridge> ownBridge;
    sipstack::ConfBridge* bridge = nullptr;
    std::vector<AudioPortEntry> ports;
};

// Holds a stack-layer lock for a scope.
class AudioLockGuard
{
public:
    explicit AudioLockGuard(sipstack::Lock* lock)
        : m_lock(lock)
    {
        if (m_lock)
            m_lock->acquire();
    }
    ~AudioLockGuard()
    {
        if (m_lock)
            m_lock->release();
    }
    AudioLockGuard(const AudioLockGuard&) = delete;
    AudioLockGuard& operator=(const AudioLockGuard&) = delete;

private:
    sipstack::Lock* m_lock;
};

// The virtual devices in list order (a copy taken under the manager's lock).
std::vector<AudioDeviceObject*> ListVads(AudioDevMgr* manager);

} // namespace nukMedia
