#pragma once
// Volume controllers: turn a volume or mute of the call or of a tone player into levels of
// the media library, through the hands-free object's speaker volume or an audio port's
// level. `VolumeControllerDb` takes volumes in dB, `VolumeControllerPercent` in percent.
//
// Each setter applies the new value with the stored other half (a volume with the stored
// mute, a mute with the stored volume) and stores it only when that worked (result 0); else
// the result is 1 and the stored value stays.
//
// Threads: the audio manager's thread only.

#include <kvomedia/kvomedia_types.h>

#include <cstdint>

namespace nukMedia {
class CSystem;
class CHandsfree;
class CAudioInterface;
} // namespace nukMedia

namespace kvoMedia {

class IVolumeController
{
public:
    virtual ~IVolumeController() = default;
    virtual kvoRet setOutVolume(nukMedia::CHandsfree* handsfree, bool useAec,
                                std::uint32_t port, std::int32_t volume) = 0;
    virtual std::int32_t getOutVolume() = 0;
    virtual kvoRet setInVolume(std::uint32_t port, std::int32_t volume) = 0;
    virtual std::int32_t getInVolume() = 0;
    virtual kvoRet setOutMute(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                              bool mute) = 0;
    virtual bool getOutMute() = 0;
    virtual kvoRet setInMute(std::uint32_t port, bool mute) = 0;
    virtual bool getInMute() = 0;
};

// The stored values and the store-on-success rule of both controllers.
class VolumeControllerBase : public IVolumeController
{
public:
    VolumeControllerBase(nukMedia::CSystem* system, float aecVolume);

    kvoRet setOutVolume(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                        std::int32_t volume) override;
    std::int32_t getOutVolume() override { return outVolume_; }
    kvoRet setInVolume(std::uint32_t port, std::int32_t volume) override;
    std::int32_t getInVolume() override { return inVolume_; }
    kvoRet setOutMute(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                      bool mute) override;
    bool getOutMute() override { return outMute_; }
    kvoRet setInMute(std::uint32_t port, bool mute) override;
    bool getInMute() override { return inMute_; }

protected:
    virtual bool applyOut(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                          std::int32_t volume, bool mute) = 0;
    virtual bool applyIn(std::uint32_t port, std::int32_t volume, bool mute) = 0;

    // Gives the hands-free object its parameters in force with a new speaker volume; false
    // (and an ERROR line) when it refuses them.
    static bool setSpeakerVolume(nukMedia::CHandsfree* handsfree, float db);
    // The system's audio subsystem; null (with an ERROR line) when there is none.
    nukMedia::CAudioInterface* audio();

    nukMedia::CSystem* system_;
    float aecVolume_;

private:
    std::int32_t outVolume_ = 0;
    std::int32_t inVolume_ = 0;
    bool outMute_ = false;
    bool inMute_ = false;
};

class VolumeControllerDb : public VolumeControllerBase
{
public:
    using VolumeControllerBase::VolumeControllerBase;

protected:
    bool applyOut(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                  std::int32_t volume, bool mute) override;
    bool applyIn(std::uint32_t port, std::int32_t volume, bool mute) override;
};

class VolumeControllerPercent : public VolumeControllerBase
{
public:
    using VolumeControllerBase::VolumeControllerBase;

protected:
    bool applyOut(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                  std::int32_t volume, bool mute) override;
    bool applyIn(std::uint32_t port, std::int32_t volume, bool mute) override;
};

} // namespace kvoMedia
