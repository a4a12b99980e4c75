/*
 * Offers the library's codecs to the SIP stack and keeps their priorities. Each codec kind (PCMU
 * for law 1, PCMA for law 0, and G.722) may exist only once per process. An atomic flag enforces
 * this: the factory sets it and the codec's destructor clears it. G.722 also registers itself with
 * the stack's codec registry for as long as it lives. The manager is likewise one per process:
 * create() mutes every stack codec and adds the three codecs at priority 100, and each later
 * priority change is copied into the registry by looking the codec up by name.
 */
#include "codec_manager_impl.h"

#include <nukmedia/audio.h>

#include <nukmedia/logger.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/codec_manager.h>

#include <atomic>

namespace nukMedia {
namespace {

// Set while a codec of that kind exists; compare_exchange_strong in the factories stops a second
// one from being made until the first is destroyed.
std::atomic<bool> g_pcmuExists{false};
std::atomic<bool> g_pcmaExists{false};
std::atomic<bool> g_g722Exists{false};
std::atomic<bool> g_managerExists{false};

class CCodecG711_impl final : public CCodecG711, public CCodecInterface
{
public:
    explicit CCodecG711_impl(int law)
        : law_(law)
        , name_(law == 1 ? "PCMU" : "PCMA")
    {
    }
    // Clearing the flag lets the factory make a codec of this law again.
    ~CCodecG711_impl() override { (law_ == 1 ? g_pcmuExists : g_pcmaExists).store(false); }
    std::uint32_t getMediaType() const override { return 1; }
    std::string getName() const override { return name_; }
    int getLaw() const override { return law_; }

private:
    int law_;
    std::string name_;
};

// The stack's G.722 codec is offered only while this object exists.
class CCodecG722_impl final : public CCodecG722, public CCodecInterface
{
public:
    ~CCodecG722_impl() override
    {
        // The registry is fetched again here rather than kept; with no registry only the flag is
        // cleared.
        if (sipstack::CodecManager* registry = CWrapperPj::codecRegistry())
            registry->unregisterG722();
        g_g722Exists.store(false);
    }
    std::uint32_t getMediaType() const override { return 1; }
    std::string getName() const override { return "G722"; }
};

// Law 1 gives PCMU and law 0 gives PCMA; any other law, or a law whose codec exists already, gives
// null.
std::unique_ptr<CCodecInterface> makeCodecG711(int law)
{
    if (law != 0 && law != 1)
        return nullptr;
    std::atomic<bool>& exists = law == 1 ? g_pcmuExists : g_pcmaExists;
    bool expected = false;
    if (!exists.compare_exchange_strong(expected, true))
        return nullptr;
    return std::make_unique<CCodecG711_impl>(law);
}

std::unique_ptr<CCodecInterface> makeCodecG722()
{
    sipstack::CodecManager* registry = CWrapperPj::codecRegistry();
    if (registry == nullptr)
        return nullptr;
    bool expected = false;
    // The flag is claimed before registering, so two callers racing here can't both register
    // G.722; a failed registration gives the flag back.
    if (!g_g722Exists.compare_exchange_strong(expected, true))
        return nullptr;
    if (registry->registerG722() != sipstack::SS_SUCCESS) {
        g_g722Exists.store(false);
        return nullptr;
    }
    return std::make_unique<CCodecG722_impl>();
}

} // namespace

// The caller owns the codec it gets (and hands it to a codec manager, which takes it over).
CCodecInterface* CCodecG711::create(int law)
{
    // release() hands ownership to the caller; a null from a refusing factory passes straight
    // through.
    return makeCodecG711(law).release();
}

CCodecInterface* CCodecG722::create()
{
    return makeCodecG722().release();
}

CCodecInterface* createCodecG711(int law)
{
    return CCodecG711::create(law);
}

CCodecInterface* createCodecG722()
{
    return CCodecG722::create();
}

std::unique_ptr<CCodecManager_impl> CCodecManager_impl::create(CLoggerInterface* logger)
{
    bool expected = false;
    if (!g_managerExists.compare_exchange_strong(expected, true)) {
        logDebug(logger, "Codec manager is initialised already");
        return nullptr;
    }
    // The destructor clears the mark, so that a later system can make its manager.
    std::unique_ptr<CCodecManager_impl> manager(new CCodecManager_impl(logger));
    // If there is no registry, returning null destroys the manager, and its destructor clears
    // g_managerExists again.
    manager->stackCodecs_ = CWrapperPj::codecRegistry();
    if (manager->stackCodecs_ == nullptr)
        return nullptr;
    // None of the stack's own codecs is offered unless added here.
    for (const auto& entry : manager->stackCodecs_->enumCodecs(32))
        manager->stackCodecs_->setCodecPriority(entry.info.id(), 0);
    // A factory that refuses because its codec exists already yields null, which add() ignores, so
    // that codec is simply not offered.
    manager->add(makeCodecG722(), 100);
    manager->add(makeCodecG711(0), 100);
    manager->add(makeCodecG711(1), 100);
    manager->initialised_ = true;
    return manager;
}

CCodecManager_impl::CCodecManager_impl(CLoggerInterface* logger)
    : logger_(logger)
{
}

CCodecManager_impl::~CCodecManager_impl()
{
    // Only the library's codec objects are released here; stack priorities are left as they stand,
    // except that destroying G.722 unregisters it.
    for (auto& entry : codecs_) {
        priorities_.erase(entry.first);
        logDebug(logger_, "Destructor of CodecManager is deleting %s (%p)", entry.first.c_str(),
                 static_cast<void*>(entry.second.get()));
        entry.second.reset();
    }
    codecs_.clear();
    logger_ = nullptr;
    stackCodecs_ = nullptr;
    initialised_ = false;
    g_managerExists.store(false);
}

void CCodecManager_impl::addCodec(CCodecInterface* codec, std::int32_t priority)
{
    if (codec == nullptr)
        return;
    auto old = codecs_.find(codec->getName());
    // The same object handed in again must not be wrapped a second time, which would own it twice;
    // a different object with the same name goes on to add() and replaces the old one, destroying
    // it.
    if (old != codecs_.end() && old->second.get() == codec) {
        // Added again: it is ours already; only its priority changes.
        priorities_[old->first] = priority;
        setPriority(old->first, priority);
        return;
    }
    add(std::unique_ptr<CCodecInterface>(codec), priority);
}

void CCodecManager_impl::add(std::unique_ptr<CCodecInterface> codec, std::int32_t priority)
{
    if (!codec)
        return;
    const std::string name = codec->getName();
    void* raw = codec.get();
    codecs_[name] = std::move(codec); // a codec of the same name that was there goes
    // priorities_ is filled before setPriority, which ignores names it does not know.
    priorities_[name] = priority;
    setPriority(name, priority);
    logDebug(logger_, "CodecManager added %s (%p)", name.c_str(), raw);
}

void CCodecManager_impl::removeCodec(const std::string& name)
{
    auto found = codecs_.find(name);
    if (found != codecs_.end()) {
        // Muted in the stack first, while the name is still in priorities_; after the erase
        // setPriority would ignore it. Erasing the codec destroys it and clears its flag.
        setPriority(name, 0);
        codecs_.erase(found);
        priorities_.erase(name);
    }
    dump("del");
}

void CCodecManager_impl::setPriority(const std::string& name, std::int32_t priority)
{
    // Names never added are ignored, so a stack-only codec can't be given a priority through here;
    // otherwise only the first stack codec whose id matches the name gets the value.
    auto found = priorities_.find(name);
    if (found == priorities_.end())
        return;
    found->second = priority;
    if (stackCodecs_ == nullptr)
        return;
    const auto matches = stackCodecs_->findCodecsById(name);
    if (!matches.empty())
        stackCodecs_->setCodecPriority(matches.front().info.id(), priority);
}

std::map<std::string, std::int32_t> CCodecManager_impl::getPriorities()
{
    dump("getPriorites");
    return priorities_;
}

std::int32_t CCodecManager_impl::getPriority(const std::string& name)
{
    auto found = priorities_.find(name);
    // An unknown name gives 0, the same value a muted codec has.
    return found != priorities_.end() ? found->second : 0;
}

std::uint32_t CCodecManager_impl::getCodecKind(const std::string& name)
{
    auto found = codecs_.find(name);
    // 0 for a name the manager does not hold.
    return found != codecs_.end() ? found->second->getMediaType() : 0;
}

void CCodecManager_impl::dump(const char* tag)
{
    logInfo(logger_, "===dumping pjmedia codecs by %s ===", tag);
    if (stackCodecs_ != nullptr) {
        for (const auto& entry : stackCodecs_->enumCodecs(32))
            logInfo(logger_, "..found codec %s/%d/%d prio %d", entry.info.encodingName.c_str(),
                    static_cast<int>(entry.info.rtpClockRate),
                    static_cast<int>(entry.info.channelCount), entry.priority);
    }
    logInfo(logger_, "================done================");
}

} // namespace nukMedia
