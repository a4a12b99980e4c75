#pragma once
// The audio subsystem and the audio device object, as the library's own code sees them (the
// wrapper makes the subsystem, the system the master device, hands-free joins devices).

#include <nukmedia/audio.h>
#include <nukmedia/lock.h>

#include "audio/pj_audio.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sipstack {
class ConfBridge;
}

namespace nukMedia {

class CAudioDevice_impl;

class CAudio_impl final : public CAudioInterface, public CErrors
{
public:
    // Null when one exists already or the audio layer cannot be made (the error is set).
    static CAudio_impl* create(CSystem* system, const CAudioSettings& settings,
                               sipstack::ConfBridge* bridge);
    // Destroys every device (the master included), the object handler and the audio layer.
    static void destroy(CAudio_impl* audio);
    // The existing subsystem, null while none exists.
    static CAudio_impl* instance();

    AudioObject* cObject() const { return cObject_; }
    const AudioConfig& config() const { return config_; }
    CSystem* system() const { return system_; }
    CLoggerInterface* logger() const { return logger_; }

    // The device map "AudioDeviceList": (input name, output name) -> device; not owning.
    bool mapContains(const std::string& input, const std::string& output);
    void mapInsert(const std::string& input, const std::string& output, CAudioDevice_impl* device);
    // False when the pair is not there or belongs to another device.
    bool mapErase(const std::string& input, const std::string& output, CAudioDevice_impl* device);

    const CAudioSettings& getAudioSettings() override { return settings_; }
    const CHandsfreeSettings& getHandsfreeSettings() override { return settings_.handsfree; }
    bool queryReserved() override { return false; }
    std::int32_t valueReserved() override { return 0; }
    bool setPortLevel(std::uint32_t portId, std::int32_t percent, std::uint32_t which) override;
    bool setPortLevelDb(std::uint32_t portId, float db, std::uint32_t which) override;
    bool setTxLevel(std::uint32_t portId, std::int32_t percent) override;
    bool setRxLevel(std::uint32_t portId, std::int32_t percent) override;
    std::int32_t getTxLevel(std::uint32_t portId) override;
    std::int32_t getRxLevel(std::uint32_t portId) override;
    float getTxLevelDb(std::uint32_t portId) override;
    float getRxLevelDb(std::uint32_t portId) override;
    bool connectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) override;
    bool disconnectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) override;

private:
    CAudio_impl(CSystem* system, const CAudioSettings& settings);
    ~CAudio_impl() override;
    bool initialise(sipstack::ConfBridge* bridge);

    CSystem* system_;
    CLoggerInterface* logger_;
    CAudioSettings settings_;
    std::string masterName_; // empty: the null port clocks the bridge
    AudioConfig config_;
    AudioObject* cObject_ = nullptr;
    std::unique_ptr<CLock> mapLock_; // "AudioDeviceList"
    std::map<std::pair<std::string, std::string>, CAudioDevice_impl*> devices_;
};

class CAudioDevice_impl final : public CAudioDevice
{
public:
    CAudioDevice_impl(const std::string& name, CSystem* system);
    ~CAudioDevice_impl() override;

    // Makes the virtual device for the pair, joins its channels to the bridge (channel 0 as
    // the bridge's clock for the master) and registers one port per channel and direction.
    bool open(const std::string& inputName, const std::string& outputName,
              const CAudioDeviceSettings& settings, bool master);

    std::uint32_t getObjectType() const override { return OBJECT_TYPE_AUDIO_DEVICE; }
    std::uint32_t getCategory() const override { return CATEGORY_AUDIO; }
    std::vector<std::uint32_t> getInputPortIds() const override { return inputPorts_; }
    std::vector<std::uint32_t> getOutputPortIds() const override { return outputPorts_; }
    CAudioDeviceSettings getSettings() const override { return settings_; }
    std::string getInputDeviceName() const override { return inputName_; }

    const std::string& outputName() const { return outputName_; }
    AudioDeviceObject* vad() const { return vad_; }
    // Whether the audio layer marks this device as the bridge's clock.
    bool isMarkedMaster() const;

private:
    bool registerChannels(bool input, unsigned count);

    struct Channel
    {
        std::uint32_t portId = 0;
        std::uint32_t objectIndex = 0;
    };

    CSystem* system_;
    std::string inputName_;
    std::string outputName_;
    CAudioDeviceSettings settings_;
    AudioDeviceObject* vad_ = nullptr;
    bool inMap_ = false;
    std::vector<Channel> channels_;
    std::vector<std::uint32_t> inputPorts_;
    std::vector<std::uint32_t> outputPorts_;
};

// The master device "AudioMasterDev" on the named device; null on failure.
CAudioDevice_impl* createMasterDevice(CSystem* system, const std::string& deviceName,
                                      const CAudioDeviceSettings& settings);

} // namespace nukMedia
