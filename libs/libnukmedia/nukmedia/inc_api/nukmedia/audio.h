#pragma once
// The audio objects of the media library: the audio subsystem (one per process, made with the
// SIP-stack wrapper), sound-device pairs, WAV tone players, hands-free operation on one or two
// devices, RTP streams (audio or video) and the G.711 and G.722 codec objects.
//
// The objects validate arguments, keep settings, register their ports with the wrapper's port
// registry and drive the audio layer beneath them; they process no signal themselves.
//
// Levels are read from the object's side: a port's transmit level is what its object sends
// into the conference bridge, its receive level what the object gets from the bridge. Levels
// are percentages (100 unchanged, 0 silence); the bridge amplifies by at most 199 %, and a
// higher level is held there.
//
// Threads: the objects are made, used and destroyed on one thread at a time (the facade's
// executer in the client); the device map has a lock of its own ("AudioDeviceList"). A
// player's end of file is reported on the thread that clocks the bridge and must not block.

#include <nukmedia/errors.h>
#include <nukmedia/media_object.h>
#include <nukmedia/settings.h>
#include <nukmedia/system.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nukMedia {

// Object types of the media objects (`CMediaObject::getObjectType`).
enum ObjectTypeCode : std::uint32_t {
    OBJECT_TYPE_STREAM = 1,
    OBJECT_TYPE_AUDIO_PLAYER = 2,
    OBJECT_TYPE_SIP_ACCOUNT = 4,
    OBJECT_TYPE_SIP_CALL = 5,
    OBJECT_TYPE_AUDIO_DEVICE = 17,
    OBJECT_TYPE_HANDSFREE = 18,
};

// Which level `setPortLevel` sets.
enum LevelWhich : std::uint32_t { LEVEL_TX = 1, LEVEL_RX = 2, LEVEL_BOTH = 3 };

class CAudioInterface
{
public:
    virtual const CAudioSettings& getAudioSettings() = 0;
    virtual const CHandsfreeSettings& getHandsfreeSettings() = 0;
    virtual bool queryReserved() = 0;            // answers false
    virtual std::int32_t valueReserved() = 0;    // answers 0
    // which: LEVEL_TX, LEVEL_RX or LEVEL_BOTH. With both on a duplex port, true only when
    // both levels were set.
    virtual bool setPortLevel(std::uint32_t portId, std::int32_t percent, std::uint32_t which) = 0;
    // Non-finite values are refused; others are held to -100..+6 dB (at most 199 %).
    virtual bool setPortLevelDb(std::uint32_t portId, float db, std::uint32_t which) = 0;
    virtual bool setTxLevel(std::uint32_t portId, std::int32_t percent) = 0;
    virtual bool setRxLevel(std::uint32_t portId, std::int32_t percent) = 0;
    // The last level set, in % (100 while none was set).
    virtual std::int32_t getTxLevel(std::uint32_t portId) = 0;
    virtual std::int32_t getRxLevel(std::uint32_t portId) = 0;
    // 20 log10(level / 100); 0 % reads as -100 dB.
    virtual float getTxLevelDb(std::uint32_t portId) = 0;
    virtual float getRxLevelDb(std::uint32_t portId) = 0;
    virtual bool connectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) = 0;
    virtual bool disconnectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) = 0;
    virtual ~CAudioInterface() = default;
};

// Base of the audio objects: its destruction closes the sound devices nothing uses any more.
class CAudioObject : public CMediaObject
{
public:
    CAudioObject(const std::string& name, CSystem* system);
    ~CAudioObject() override;
};

struct CAudioDeviceDescription
{
    std::string name; // "<driver>:<device>"
    std::uint32_t outputChannels = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t defaultSampleRate = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
    bool usable = false; // any channel at all
};

// Hears of sound devices whose stream stopped under them (an error of the sound system, a
// device unplugged, the sound server gone). The library reopens such a stream on the same
// devices by itself and keeps trying while the device is in use; it reports the first failed
// try of each outage, and the stream running again. On the sound layer's watchdog thread: the
// callback must return at once and must not wait for the audio objects.
class CSoundDeviceCB
{
public:
    virtual void onSoundDeviceLost(const std::string& inputName, const std::string& outputName) = 0;
    virtual void onSoundDeviceBack(const std::string& inputName, const std::string& outputName) = 0;
    virtual ~CSoundDeviceCB() = default;
};

// One sound device (a pair of input and output device of the same name) as bridge ports: one
// port id per input channel (sources) and per output channel (sinks), or one of each in
// device mode 1. The hardware opens when a connection first uses one of its channels and
// closes when none does.
class CAudioDevice : public CAudioObject
{
public:
    using CAudioObject::CAudioObject;

    virtual std::vector<std::uint32_t> getInputPortIds() const = 0;
    virtual std::vector<std::uint32_t> getOutputPortIds() const = 0;
    virtual CAudioDeviceSettings getSettings() const = 0;
    virtual std::string getInputDeviceName() const = 0;

    // Null on failure (CErrors::getLastError). The master device's name answers the master
    // device object itself, which every user of that name shares.
    static CAudioDevice* create(const std::string& objectName, CSystem* system,
                                const std::string& deviceName,
                                const CAudioDeviceSettings& settings);
    // Leaves the master device in place (it goes with the audio subsystem).
    static void destroy(CAudioDevice* device);
    static std::vector<CAudioDeviceDescription> getAudioDeviceDescriptions();
    // One callback for the process (null: none). Clearing it waits for a report under way.
    static void setSoundDeviceCallback(CSoundDeviceCB* callback);
    // Clears the callback only while it is this one.
    static void clearSoundDeviceCallback(CSoundDeviceCB* callback);
    // While a device name is kept (calls with `keep` true and false nest), a sound stream on
    // that device (as input or output) whose last connection goes, or whose device object
    // goes, is not closed: it runs on silent for a few seconds, and the next device object on
    // the same sound devices takes it over, so its first frames play at once. For a tone that
    // a call's audio follows on the same device.
    static void keepStreams(const std::string& deviceName, bool keep);
};

class CAudioPlayer;

class CAudioPlayerCB
{
public:
    // On the bridge's clock thread; must not block it. The player may not be destroyed here.
    virtual void onEndOfFile(CAudioPlayer* player) = 0;
    virtual ~CAudioPlayerCB() = default;
};

struct CAudioPlayerEntry
{
    std::string path;
    std::uint16_t silenceMs = 0; // after the file
};

// A list of WAV files played into the bridge through one source port. Play count 0 plays
// without end and never reports the end of file.
class CAudioPlayer : public CAudioObject, public CErrors
{
public:
    using CAudioObject::CAudioObject;

    virtual std::uint32_t getPortId() const = 0;
    virtual bool start() = 0;
    virtual bool pause() = 0;
    virtual bool stop() = 0; // as pause
    virtual bool resume() = 0;

    static CAudioPlayer* create(const std::string& objectName, CSystem* system,
                                const std::string& path, std::uint16_t silenceMs,
                                std::uint32_t playCount, bool startPlaying,
                                CAudioPlayerCB* callback);
    static CAudioPlayer* create(const std::string& objectName, CSystem* system,
                                const std::vector<CAudioPlayerEntry>& files,
                                std::uint32_t playCount, bool startPlaying,
                                CAudioPlayerCB* callback);
};

// Hands-free processing on the device of an input (microphone) channel and of an output
// (speaker) channel; two different devices are joined into one virtual device for it.
class CHandsfree : public CAudioObject, public CErrors
{
public:
    using CAudioObject::CAudioObject;

    virtual bool setSettings(const CHandsfreeSettings& settings) = 0;
    virtual CHandsfreeSettings getSettings() = 0;
    virtual std::uint32_t getOutputPortId() const = 0;
    virtual std::uint32_t getInputPortId() const = 0;

    static CHandsfree* create(const std::string& objectName, CSystem* system,
                              std::uint32_t inputPortId, std::uint32_t outputPortId,
                              const CHandsfreeSettings& settings);
};

enum StreamDirection : std::uint32_t { STREAM_SEND = 1, STREAM_RECEIVE = 2, STREAM_BOTH = 3 };

// An RTP stream of an audio codec (one audio port) or a video codec (one video port).
class CStream : public CMediaObject, public CErrors
{
public:
    using CMediaObject::CMediaObject;

    virtual bool trigger() = 0;
    virtual bool start() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual std::uint32_t getAudioPortId() = 0;
    virtual std::uint32_t getVideoPortId() = 0;

    // extra: for audio non-zero starts the stream at once; for video it is handed on.
    static CStream* create(const std::string& objectName, CSystem* system,
                           const std::string& remoteAddress, std::uint32_t remotePort,
                           const std::string& localAddress, std::uint32_t localPort,
                           const std::string& codecName, std::uint32_t direction,
                           std::uint32_t extra);
};

// The codec objects; one of each name may exist at a time (null otherwise). The codec manager
// of the system holds one of each while it runs.
class CCodecG711
{
public:
    // law 1 "PCMU", 0 "PCMA"
    static CCodecInterface* create(int law);
    virtual int getLaw() const = 0;
    virtual ~CCodecG711() = default;
};

class CCodecG722
{
public:
    static CCodecInterface* create();
    virtual ~CCodecG722() = default;
};

} // namespace nukMedia
