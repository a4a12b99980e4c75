/*
 * Sets the call's output and input levels on the media library and remembers the last volume and
 * mute that took effect. Each setter of VolumeControllerBase hands the new value and the stored
 * other half to the subclass's applyOut or applyIn, and stores the value only when that returns
 * true. VolumeControllerDb sends output either to the hands-free speaker volume (when a hands-free
 * object is given) or to the port's TX level in dB. VolumeControllerPercent sets the hands-free
 * volume when one is given and then always the port's TX level. Input always goes to the port's RX
 * level, and muting is sent as -100 dB or as level 0.
 */
#include "volume_controller.h"

#include "int_to_int.h"

#include <log/log.h>

#include <nukmedia/audio.h>
#include <nukmedia/system.h>

#include <algorithm>

namespace kvoMedia {

namespace {

// Level sent in place of the volume while muted, on the dB paths and on the percent controller's
// hands-free path.
constexpr float MUTED_DB = -100.0F;

// Turns an apply outcome into a kvoRet, with KVO_OK on success and 1 on failure; the other fields
// keep kvoRet's defaults.
kvoRet result(bool ok)
{
    kvoRet ret;
    ret.code = ok ? KVO_OK : 1;
    return ret;
}

} // namespace

VolumeControllerBase::VolumeControllerBase(nukMedia::CSystem* system, float aecVolume)
    : system_(system)
    , aecVolume_(aecVolume)
{
}

kvoRet VolumeControllerBase::setOutVolume(nukMedia::CHandsfree* handsfree, bool useAec,
                                          std::uint32_t port, std::int32_t volume)
{
    const auto checked = utils::intToInt<std::int32_t>(volume);
    // The stored mute goes along with the new volume, so a muted output stays muted while its
    // volume changes. outVolume_ is written only after the apply succeeds, so after a failure the
    // getter still reports the last level that took effect.
    if (!applyOut(handsfree, useAec, port, checked, outMute_))
        return result(false);
    outVolume_ = checked;
    return result(true);
}

kvoRet VolumeControllerBase::setInVolume(std::uint32_t port, std::int32_t volume)
{
    const auto checked = utils::intToInt<std::int32_t>(volume);
    if (!applyIn(port, checked, inMute_))
        return result(false);
    inVolume_ = checked;
    return result(true);
}

kvoRet VolumeControllerBase::setOutMute(nukMedia::CHandsfree* handsfree, bool useAec,
                                        std::uint32_t port, bool mute)
{
    // Reapplies the stored volume with the new mute, so unmuting brings back the level last set.
    if (!applyOut(handsfree, useAec, port, outVolume_, mute))
        return result(false);
    outMute_ = mute;
    return result(true);
}

kvoRet VolumeControllerBase::setInMute(std::uint32_t port, bool mute)
{
    if (!applyIn(port, inVolume_, mute))
        return result(false);
    inMute_ = mute;
    return result(true);
}

bool VolumeControllerBase::setSpeakerVolume(nukMedia::CHandsfree* handsfree, float db)
{
    // Starts from the settings in force and changes only vol_spk, so every other hands-free
    // parameter is given back as it was.
    nukMedia::CHandsfreeSettings settings = handsfree->getSettings();
    settings.vol_spk = db;
    if (!handsfree->setSettings(settings)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "handsfree refused speaker volume %dB: %!", db,
                nukMedia::CErrors::getLastError());
        return false;
    }
    return true;
}

nukMedia::CAudioInterface* VolumeControllerBase::audio()
{
    // A null system gives a null interface too, and that case is logged below.
    nukMedia::CAudioInterface* audio = system_ != nullptr ? system_->getAudio() : nullptr;
    if (audio == nullptr)
        KVO_LOG(getLogChannel(), logging::ERROR, "no audio subsystem to set a level on");
    return audio;
}

// --- dB ---

bool VolumeControllerDb::applyOut(nukMedia::CHandsfree* handsfree, bool useAec,
                                  std::uint32_t port, std::int32_t volume, bool mute)
{
    if (handsfree != nullptr) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "set call out volume aec vol is '%'",
                handsfree->getSettings().vol_spk);
        // With hands-free: muted gives -100; otherwise the volume, plus aecVolume_ when useAec is
        // set. Example: volume -6, aecVolume_ 3 and useAec give -3 dB.
        float db = MUTED_DB;
        if (!mute)
            db = useAec ? static_cast<float>(volume) + aecVolume_ : static_cast<float>(volume);
        KVO_LOG(getLogChannel(), logging::DEBUG, "set call out volume to %dB", db);
        return setSpeakerVolume(handsfree, db);
    }
    // Only reached without hands-free, so just one of the two targets is set. The aec offset is
    // not added here; the port gets the plain dB value.
    const float level = mute ? MUTED_DB : static_cast<float>(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "set call out volume to %db", level);
    nukMedia::CAudioInterface* iface = audio();
    // The || stops at a null interface, so the level call is made only when an audio subsystem
    // exists.
    if (iface == nullptr || !iface->setPortLevelDb(port, level, nukMedia::LEVEL_TX)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set call out vol: %!",
                nukMedia::CErrors::getLastError());
        return false;
    }
    return true;
}

bool VolumeControllerDb::applyIn(std::uint32_t port, std::int32_t volume, bool mute)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "setNukVolIn vol = '%'", volume);
    // Input in dB: -100 when muted, else the volume as given, on the RX level.
    const float level = mute ? MUTED_DB : static_cast<float>(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "set call in volume to %db", level);
    nukMedia::CAudioInterface* iface = audio();
    if (iface == nullptr || !iface->setPortLevelDb(port, level, nukMedia::LEVEL_RX)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set call in vol: %!",
                nukMedia::CErrors::getLastError());
        return false;
    }
    return true;
}

// --- percent ---

bool VolumeControllerPercent::applyOut(nukMedia::CHandsfree* handsfree, bool /*useAec*/,
                                       std::uint32_t port, std::int32_t volume, bool mute)
{
    // Holds the hands-free outcome. The port level is still set when the hands-free object
    // refused, and that refusal only shows in the final return.
    bool ok = true;
    if (handsfree != nullptr) {
        // 3 dB less for every full 20 % below 100 %.
        const std::int32_t clamped = std::clamp<std::int32_t>(volume, 0, 100);
        const float db = mute ? MUTED_DB
                              : aecVolume_ - 3.0F * static_cast<float>((100 - clamped) / 20);
        KVO_LOG(getLogChannel(), logging::DEBUG, "set call out volume to %dB", db);
        ok = setSpeakerVolume(handsfree, db);
    }
    // The TX level gets the unclamped percent, and 0 when muted.
    const std::int32_t level = mute ? 0 : volume;
    KVO_LOG(getLogChannel(), logging::DEBUG, "set call out volume to %\\%", level);
    nukMedia::CAudioInterface* iface = audio();
    // A port failure returns false whatever the hands-free outcome was.
    if (iface == nullptr || !iface->setTxLevel(port, level)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set call out vol: %!",
                nukMedia::CErrors::getLastError());
        return false;
    }
    return ok;
}

bool VolumeControllerPercent::applyIn(std::uint32_t port, std::int32_t volume, bool mute)
{
    // Input in percent: 0 when muted, else the volume unchanged, on the RX level.
    const std::int32_t level = mute ? 0 : volume;
    KVO_LOG(getLogChannel(), logging::DEBUG, "set call in volume to %\\%", level);
    nukMedia::CAudioInterface* iface = audio();
    if (iface == nullptr || !iface->setRxLevel(port, level)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set call in vol: %!",
                nukMedia::CErrors::getLastError());
        return false;
    }
    return true;
}

} // namespace kvoMedia
