#pragma once
// One WAV file played on a sound device as the ringtone (type 1) or the dialtone (type 2).
// Audio manager thread only, except PlayerIdRegistry.

#include <nukmedia/settings.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nukMedia {
class CAudioDevice;
class CAudioPlayer;
class CAudioPlayerCB;
class CHandsfree;
class CSystem;
} // namespace nukMedia

namespace kvoMedia {

class AudioDeviceMgr;
class IVolumeController;

// Which tone player a media-library player belongs to, for its end-of-file notice: a player is
// added before it can report and removed before it is destroyed, so a notice is either
// matched to its own tone or found stale. Any thread.
class PlayerIdRegistry
{
public:
    void add(const nukMedia::CAudioPlayer* player, const std::string& id);
    void remove(const nukMedia::CAudioPlayer* player);
    // Empty when the player is not (any more) known.
    std::string find(const nukMedia::CAudioPlayer* player) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<const nukMedia::CAudioPlayer*, std::string> ids_;
};

class AudioPlayer
{
public:
    static constexpr int RINGTONE = 1;
    static constexpr int DIALTONE = 2;

    AudioPlayer(nukMedia::CAudioPlayerCB& callback, AudioDeviceMgr& deviceMgr,
                nukMedia::CSystem& system, const std::string& fileName, int silenceMs,
                int playCount, int playerType, bool notifyEndOfFile, int volume, bool mute,
                const std::string& outputDeviceName, const std::string& inputDeviceName,
                const nukMedia::CHandsfreeSettings& handsfreeSettings, bool useAec,
                bool volumeInDb, bool muteLocked, bool volumeLocked, bool reselectable);
    virtual ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Where the media-library player is announced while it exists; may be null.
    void setRegistry(PlayerIdRegistry* registry) { registry_ = registry; }

    // 0 done, 1 failed.
    int start();
    void stop();
    int reselectAudioDevice(int volume, bool mute, const std::string& outputName,
                            const std::string& inputName,
                            const nukMedia::CHandsfreeSettings& handsfreeSettings, bool useAec,
                            bool muteLocked, bool volumeLocked);
    int setMute(bool mute);
    int setVolume(int volume);

    std::string getId() const { return id_; }
    int getPlayerType() const { return playerType_; }
    bool getNotifyEndOfFile() const { return notifyEndOfFile_; }
    std::string getOutputDeviceName() const { return outputDeviceName_; }
    bool isPlaying() const { return running_ == 1; }
    nukMedia::CAudioPlayer* getNukPlayer() const { return player_.get(); }

private:
    void cleanup();
    nukMedia::CHandsfree* toneHandsfree() const;

    nukMedia::CAudioPlayerCB& callback_;
    AudioDeviceMgr& deviceMgr_;
    nukMedia::CSystem& system_;
    std::string fileName_;
    int silenceMs_;
    int playCount_;
    int playerType_;
    bool notifyEndOfFile_;
    int volume_;
    std::unique_ptr<IVolumeController> volumeController_;
    bool mute_;
    std::string outputDeviceName_;
    std::string inputDeviceName_;
    nukMedia::CHandsfreeSettings handsfreeSettings_;
    bool useAec_;
    bool muteLocked_;
    bool volumeLocked_;
    std::string id_;
    bool reselectable_;
    int running_ = 0;
    nukMedia::CAudioDevice* outputDevice_ = nullptr;
    nukMedia::CHandsfree* handsfree_ = nullptr;
    std::shared_ptr<nukMedia::CAudioPlayer> player_;
    std::uint32_t playerPort_ = 0;
    std::uint32_t speakerPort_ = 0;
    PlayerIdRegistry* registry_ = nullptr;
};

} // namespace kvoMedia
