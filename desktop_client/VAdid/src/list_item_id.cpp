/*
 * Keeps the process's one pass phrase for list-item identifiers and makes an identifier by
 * encrypting name plus call number with rpc_client::CryptoHelper under it. The phrase, whether it
 * was ever set, and a generation counter sit in one static Passphrase guarded by its mutex. Each
 * real change raises the generation, which ListItemIdCache and other holders compare with their
 * own copy to drop stale identifiers. When nobody has set the phrase, the first identifier loads
 * it from the settings.
 */
#include "list_item_id.h"

#include "log_channel.h"

#include <DCsettings/settings.h>

#include <client_core/core_types.h>

#include <rpc_client/crypto_helper.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace dc_gui {

namespace {

struct Passphrase
{
    std::mutex mutex;
    std::string text;
    // Tells "never set" from "set to the empty text": after a failed load the empty phrase is
    // stored as known, so the settings are not asked again until loadListItemIdPassphrase.
    bool known = false;
    // Counts the changes, so that caches notice one.
    std::atomic<unsigned> generation{1};
};

Passphrase& passphrase()
{
    static Passphrase instance;
    return instance;
}

void store(Passphrase& p, const std::string& text)
{
    // Storing the same text again changes nothing, so caches are not cleared in vain; the first
    // store counts even for the empty text.
    if (p.known && p.text == text)
        return;
    p.text = text;
    p.known = true;
    ++p.generation;
}

// The settings' pass phrase; false while there are no settings.
bool fromSettings(std::string& text)
{
    dc_settings::Settings* settings = dc_settings::Settings::instance();
    if (!settings) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "list-item ids: no settings, the pass phrase is not loaded");
        return false;
    }
    text = settings->listItemIdPassphrase().toStdString();
    return true;
}

// The process's pass phrase and its generation; loaded the first time when nobody set one.
std::string currentPassphrase(unsigned* generation = nullptr)
{
    Passphrase& p = passphrase();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.known) {
        std::string text;
        fromSettings(text);
        store(p, text);
    }
    if (generation)
        *generation = p.generation.load();
    return p.text;
}

} // namespace

std::string uniqueId(const std::string& name, const std::string& callNumber,
                     const std::string& passphrase)
{
    const std::string plain = name + callNumber;
    if (plain.empty())
        return std::string();
    rpc_client::CryptoHelper crypto;
    crypto.setKey(passphrase);
    return crypto.encrypt(plain);
}

std::string getUniqueId(const morl2_client::core::ContactListItem& item)
{
    return uniqueId(item.name, item.callNumber, currentPassphrase());
}

std::string getUniqueId(const morl2_client::core::CameraListItem& item)
{
    return uniqueId(item.name, item.callNumber, currentPassphrase());
}

void setListItemIdPassphrase(const std::string& text)
{
    Passphrase& p = passphrase();
    std::lock_guard<std::mutex> lock(p.mutex);
    store(p, text);
}

bool loadListItemIdPassphrase()
{
    std::string text;
    if (!fromSettings(text))
        return false;
    setListItemIdPassphrase(text);
    return true;
}

unsigned listItemIdGeneration()
{
    return passphrase().generation.load();
}

// ---- ListItemIdCache -----------------------------------------------------------------------

std::size_t ListItemIdCache::KeyHash::operator()(const Key& key) const
{
    const std::size_t a = std::hash<std::string>()(key.first);
    const std::size_t b = std::hash<std::string>()(key.second);
    // Combines the two hashes unevenly, so (x, y) and (y, x) usually hash apart.
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

ListItemIdCache::ListItemIdCache(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity)
{
}

const QString& ListItemIdCache::id(const std::string& name, const std::string& callNumber)
{
    // The atomic is read without the mutex just to notice a change. generation_ starts at 0 and
    // the counter at 1, so the first call always takes the counter up.
    unsigned generation = passphrase().generation.load();
    if (generation != generation_) {
        ids_.clear();
        generation_ = generation;
    }
    Key key(name, callNumber);
    const auto found = ids_.find(key);
    if (found != ids_.end())
        return found->second;

    // The phrase and its generation are read together under the lock; if the phrase changed since
    // the check above, the map is cleared again, so entries never mix two phrases.
    const std::string phrase = currentPassphrase(&generation);
    if (generation != generation_) {
        ids_.clear();
        generation_ = generation;
    }
    // No single entry is evicted: with capacity 2048 the 2049th distinct pair empties the map
    // first.
    if (ids_.size() >= capacity_)
        ids_.clear();
    QString id = QString::fromStdString(uniqueId(name, callNumber, phrase));
    // The reference points into the map and stays valid until a later call clears it.
    return ids_.emplace(std::move(key), std::move(id)).first->second;
}

} // namespace dc_gui
