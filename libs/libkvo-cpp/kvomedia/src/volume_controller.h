#pragma once
// Turns a volume or mute of the call or of a tone player into levels of the media library:
// through the hands-free object's speaker volume or through the level of a bridge port.
// VolumeControllerDb takes volumes in dB, VolumeControllerPercent in percent. Setters answer
// 0 on success; on failure 1, and the stored value stays. Audio manager thread only.

#include <cstdint>

namespace nukMedia {
class CHandsfree;
class CSystem;
} // namespace nukMedia

namespace kvoMedia {

class IVolumeController
{
public:
    virtual ~IVolumeController() = default;
    virtual int setOutVolume(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                             int volume) = 0;
    virtual int getOutVolume() const = 0;
    virtual int setInVolume(std::uint32_t port, int volume) = 0;
    virtual int getInVolume() const = 0;
    virtual int setOutMute(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                           bool mute) = 0;
    virtual bool getOutMute() const = 0;
    virtual int setInMute(std::uint32_t port, bool mute) = 0;
    virtual bool getInMute() const = 0;
};

class VolumeControllerDb : public IVolumeController
{
public:
    VolumeControllerDb(nukMedia::CSystem& system, float aecVolume);
    int setOutVolume(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                     int volume) override;
    int getOutVolume() const override;
    int setInVolume(std::uint32_t port, int volume) override;
    int getInVolume() const override;
    int setOutMute(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                   bool mute) override;
    bool getOutMute() const override;
    int setInMute(std::uint32_t port, bool mute) override;
    bool getInMute() const override;

private:
    nukMedia::CSystem& system_;
    float aecVolume_;
    int outVolume_ = 0;
    int inVolume_ = 0;
    bool outMute_ = false;
    bool inMute_ = false;
};

class VolumeControllerPercent : public IVolumeController
{
public:
    VolumeControllerPercent(nukMedia::CSystem& system, float aecVolume);
    int setOutVolume(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                     int volume) override;
    int getOutVolume() const override;
    int setInVolume(std::uint32_t port, int volume) override;
    int getInVolume() const override;
    int setOutMute(nukMedia::CHandsfree* handsfree, bool useAec, std::uint32_t port,
                   bool mute) override;
    bool getOutMute() const override;
    int setInMute(std::uint32_t port, bool mute) override;
    bool getInMute() const override;

private:
    nukMedia::CSystem& system_;
    float aecVolume_;
    int outVolume_ = 0;
    int inVolume_ = 0;
    bool outMute_ = false;
    bool inMute_ = false;
};

} // namespace kvoMedia
