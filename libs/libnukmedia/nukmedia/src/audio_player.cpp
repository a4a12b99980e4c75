// WAV tone players: a play list in the object handler behind one source port.

#include <nukmedia/audio.h>

#include <nukmedia/logger.h>
#include <nukmedia/wrapper_pj.h>

namespace nukMedia {
namespace {

// Reached only through CAudioPlayer::create, which deletes the object again when init fails.
class CAudioPlayer_impl final : public CAudioPlayer
{
public:
    CAudioPlayer_impl(const std::string& name, CSystem* system)
        : CAudioPlayer(name, system)
    {
    }
    ~CAudioPlayer_impl() override
    {
        // An index of 0 means no play list was made, so a player whose init failed has nothing to
        // destroy.
        if (objectIndex_ != 0)
            CWrapperPj::destroyWavListPlayer(objectIndex_);
    }

    bool init(const std::vector<CAudioPlayerEntry>& files, std::uint32_t playCount,
              bool startPlaying, CAudioPlayerCB* callback);

    std::uint32_t getObjectType() const override { return OBJECT_TYPE_AUDIO_PLAYER; }
    std::uint32_t getCategory() const override { return CATEGORY_AUDIO; }
    std::uint32_t getPortId() const override { return portId_; }
    // The wrapper state codes are 0 to start, 1 to pause and 2 to resume. stop sends the same code
    // as pause.
    bool start() override { return CWrapperPj::changePlayerState(objectIndex_, 0); }
    bool pause() override { return CWrapperPj::changePlayerState(objectIndex_, 1); }
    bool stop() override { return CWrapperPj::changePlayerState(objectIndex_, 1); }
    bool resume() override { return CWrapperPj::changePlayerState(objectIndex_, 2); }

private:
    // On the bridge's clock thread.
    static void endOfFile(void* user);

    CAudioPlayerCB* callback_ = nullptr;
    std::uint32_t portId_ = 0;
    std::uint32_t objectIndex_ = 0;
};

// The source port is assigned first. If that yields 0, no play list is created and init fails.
bool CAudioPlayer_impl::init(const std::vector<CAudioPlayerEntry>& files,
                             std::uint32_t playCount, bool startPlaying,
                             CAudioPlayerCB* callback)
{
    CLoggerInterface* logger = getObjectLogger();
    logDebug(logger, "Initializing AudioPlayer");
    PortRecord record;
    record.owner = this;
    record.media = PORT_MEDIA_AUDIO;
    record.direction = PORT_SOURCE;
    record.kind = PORT_KIND_OTHER;
    portId_ = assignPort(record);
    // The callback is stored before the play list exists, so an end-of-file reported right after
    // creation, as with startPlaying, already finds it.
    callback_ = callback;
    // Each entry becomes a (path, silence in ms) pair in the order given.
    std::vector<std::pair<std::string, std::uint16_t>> list;
    list.reserve(files.size());
    for (const CAudioPlayerEntry& entry : files)
        list.emplace_back(entry.path, entry.silenceMs);
    if (portId_ != 0)
        objectIndex_ = CWrapperPj::createWavListPlayer(getName(), list, playCount, startPlaying,
                                                       &CAudioPlayer_impl::endOfFile, this,
                                                       portId_);
    if (objectIndex_ == 0) {
        // The wrapper has left its reason (2000, 2001 or 2002) as the last error.
        const std::int32_t reason = CErrors::getLastError();
        logError(logger, "Could not create AudioPlayer!");
        // When no reason was left, e.g. because port assignment failed and the wrapper was never
        // called, the generic ERROR_PLAYER_CREATE is used.
        setError(reason != 0 ? reason : ERROR_PLAYER_CREATE);
        return false;
    }
    logInfo(logger, "AudioPlayer initialised!");
    return true;
}

// user is the player passed as this at creation. The callback runs on the bridge's clock thread,
// not the thread that created or controls the player.
void CAudioPlayer_impl::endOfFile(void* user)
{
    auto* player = static_cast<CAudioPlayer_impl*>(user);
    CLoggerInterface* logger = player->getObjectLogger();
    logDebug(logger, "AudioPlayer (ObjId=%d PortId=%d): EOF!",
             static_cast<int>(player->getObjectId()), static_cast<int>(player->portId_));
    if (player->callback_ != nullptr)
        player->callback_->onEndOfFile(player);
    else
        logDebug(logger, "No user-defined EOF Callback!");
}

} // namespace

// Single-file form. It builds a one-entry list and goes through the list overload, so both forms
// share one path.
CAudioPlayer* CAudioPlayer::create(const std::string& objectName, CSystem* system,
                                   const std::string& path, std::uint16_t silenceMs,
                                   std::uint32_t playCount, bool startPlaying,
                                   CAudioPlayerCB* callback)
{
    CAudioPlayerEntry entry;
    entry.path = path;
    entry.silenceMs = silenceMs;
    // An empty path is no file at all.
    std::vector<CAudioPlayerEntry> files;
    if (!path.empty())
        files.push_back(entry);
    return create(objectName, system, files, playCount, startPlaying, callback);
}

// On failure the player's own error is copied to the last error before returning null, so the
// caller can still read it after the object is gone.
CAudioPlayer* CAudioPlayer::create(const std::string& objectName, CSystem* system,
                                   const std::vector<CAudioPlayerEntry>& files,
                                   std::uint32_t playCount, bool startPlaying,
                                   CAudioPlayerCB* callback)
{
    auto* player = new CAudioPlayer_impl(objectName, system);
    if (!player->init(files, playCount, startPlaying, callback)) {
        const std::int32_t reason = player->getError();
        delete player;
        CErrors::setLastError(reason);
        return nullptr;
    }
    return player;
}

} // namespace nukMedia
