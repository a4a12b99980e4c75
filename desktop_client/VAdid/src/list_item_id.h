#pragma once
// Identifiers of the server's list items (door contacts and in-home cameras) that stay the same
// from one list to the next and from run to run: the user's favourites are stored under them.
//
// An identifier is the standard Base64 text of the AES-256-CFB encryption (all-zero IV) of the
// item's name followed by its call number, under the key SHA-256 of the Base64-decoded pass
// phrase. Equal bytes give equal identifiers; an empty name and number give the empty text.
//
// The pass phrase (four digits, from the settings) is one per process: the back end loads it
// when it is created. Until then the first identifier loads it; without settings the empty
// pass phrase is used (with a WARN line) - no favourite can be stored then either.

#include <QString>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace morl2_client {
namespace core {
struct ContactListItem;
struct CameraListItem;
} // namespace core
} // namespace morl2_client

namespace dc_gui {

// The identifiers under the process's pass phrase.
std::string getUniqueId(const morl2_client::core::ContactListItem& item);
std::string getUniqueId(const morl2_client::core::CameraListItem& item);

// The identifier of a name and call number under the given pass phrase.
std::string uniqueId(const std::string& name, const std::string& callNumber,
                     const std::string& passphrase);

// Sets the process's pass phrase. Any thread; identifiers made before keep the old one.
void setListItemIdPassphrase(const std::string& passphrase);
// Sets it from the settings; false (WARN, nothing changed) while there are none.
bool loadListItemIdPassphrase();

// Changes with every change of the process's pass phrase: identifiers kept from before a
// change are stale.
unsigned listItemIdGeneration();

// Identifiers of (name, call number) pairs as QML texts, kept while the process's pass phrase
// stays the same. Holds at most `capacity` pairs: when full it starts again empty. One owner
// thread.
class ListItemIdCache
{
public:
    explicit ListItemIdCache(std::size_t capacity = 2048);

    const QString& id(const std::string& name, const std::string& callNumber);
    std::size_t size() const { return ids_.size(); }

private:
    using Key = std::pair<std::string, std::string>;
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const;
    };

    std::size_t capacity_;
    unsigned generation_ = 0;
    std::unordered_map<Key, QString, KeyHash> ids_;
};

} // namespace dc_gui
