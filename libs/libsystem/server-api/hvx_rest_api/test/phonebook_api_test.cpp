/*
 * Tests of the phone book API against a simulated gateway. They cover listing directories and
 * contacts with their favourite marks, and quoting the gateway's texts in log lines. They also
 * cover the bodies sent when adding or changing a contact, and how favourites are synchronised
 * with a contact's marks. The fixture's `useSyncBook` resets the gateway to a known book and
 * clears the request record, so `requestLines` and `bodies` then hold only the test's own
 * requests. `favorites` reads the favourites back from the gateway state.
 */
#include "gateway_test_support.h"

#include <hvx_rest_api/hvx_rest_api_log.h>

using gateway_test::GatewayTest;
using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookContactType;
using phonebook_data_types::PhonebookEntry;

namespace {

const std::string PB = "/api/op/v1.0/phonebook";

// Builds a contact with fixed names, type DEFAULT, origin 3 and the given id. Each entry is given
// as {id, type, call number, favourite mark}, as the bodies checked below show.
PhonebookContact contact(const std::string& id, std::vector<PhonebookEntry> entries)
{
    PhonebookContact c("Max", "Muster", "", PhonebookContactType::DEFAULT, 3, id);
    c.entries_ = std::move(entries);
    return c;
}

// Used as an output target. Its id "0" lets a test see that a failed call left it unfilled.
PhonebookContact emptyContact()
{
    return PhonebookContact("", "", "", PhonebookContactType::DEFAULT, 3, "0");
}

} // namespace

class PhonebookApiTest : public GatewayTest
{
protected:
    // The gateway's favourites as "favouriteId>entryId".
    static std::vector<std::string> favorites()
    {
        // Order follows the gateway state's array. For example, f1 on entry eA reads "f1>eA".
        std::vector<std::string> out;
        const Json::Value state = sim->gatewayState();
        for (const auto& f : state["phonebook"]["favorites"])
            out.push_back(f["id"].asString() + ">" + f["entry"]["id"].asString());
        return out;
    }

    // A contact of the own directory with entries eA, eB, eC and favourites f1 (eA), f2 (eB)
    // and f3 (e9, another contact's entry).
    void useSyncBook()
    {
        // f3 marks an entry of another contact (c8), so syncing c9 must leave it alone.
        resetGateway(R"({"phonebook": {
            "directories": [{"id": "d-own", "name": "Mine", "writable": true, "standard": true}],
            "contacts": [
              {"id": "c9", "firstname": "M", "lastname": "", "company": "", "type": "DEFAULT",
               "directory": {"id": "d-own"},
               "entries": [{"id": "eA", "callnumber": "1", "type": "HOME"},
                           {"id": "eB", "callnumber": "2", "type": "WORK"},
                           {"id": "eC", "callnumber": "3", "type": "MOBILE"}]},
              {"id": "c8", "firstname": "O", "lastname": "", "company": "", "type": "DEFAULT",
               "directory": {"id": "d-own"},
               "entries": [{"id": "e9", "callnumber": "9", "type": "HOME"}]}],
            "favorites": [{"id": "f1", "entry": {"id": "eA"}}, {"id": "f2", "entry": {"id": "eB"}},
                          {"id": "f3", "entry": {"id": "e9"}}]}})");
        // Clears the request record after the reset, so the reset's own traffic is not counted.
        sim->restControl(R"({"clear": true})");
    }
};

// A contact read takes three requests in a fixed order: directories, contacts, then favourites.
// The favourites set each entry's mark. The unknown type 'weird' falls back to DEFAULT with an
// error line.
TEST_F(PhonebookApiTest, ListsDirectoriesAndContactsWithTheirMarks)
{
    auto* book = api->getPhonebookApi();
    std::vector<phonebook_data_types::PhonebookDirectory> directories;
    ASSERT_TRUE(book->getDirectories(directories));
    ASSERT_EQ(directories.size(), 2u);
    EXPECT_EQ(directories[1].id, "d-own");
    EXPECT_TRUE(directories[1].writable && directories[1].standard);
    EXPECT_FALSE(directories[0].writable);

    log_testing::LogCapture log(hvx_rest_api::getLogChannel());
    std::vector<PhonebookContact> contacts;
    ASSERT_TRUE(book->getContacts(contacts));
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].type_, PhonebookContactType::DOOR);
    EXPECT_EQ(contacts[0].directoryId_, "d-shared");
    EXPECT_EQ(contacts[1].type_, PhonebookContactType::DEFAULT);
    EXPECT_TRUE(log.contains(logging::ERROR, "Unknown phone book contact type 'weird'!"));
    EXPECT_EQ(contacts[1].origin_, 3);
    ASSERT_EQ(contacts[1].entries_.size(), 2u);
    EXPECT_FALSE(contacts[1].entries_[0].favorite_);
    EXPECT_TRUE(contacts[1].entries_[1].favorite_);
    EXPECT_EQ(contacts[1].entries_[1].callnumber_, "0172");
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"GET " + PB + "/directories", "GET " + PB + "/contacts",
                                        "GET " + PB + "/favorites"}));

    // A contacts reply without content: false, no favourites request.
    sim->restControl(
        R"({"clear": true, "misbehave": {"/api/op/v1.0/phonebook/contacts": "status:204"}})");
    // The favourites request is skipped when the contacts reply has no content, so one request
    // line remains.
    std::vector<PhonebookContact> none;
    EXPECT_FALSE(book->getContacts(none));
    EXPECT_EQ(requestLines().size(), 1u);
    // Number ids break the record: a failed read, not a wrong one.
    sim->restControl(
        R"({"clear": true, "misbehave": {"/api/op/v1.0/phonebook/directories": "number-ids"}})");
    // Directory ids sent as numbers fail the read instead of yielding a wrong id.
    resetGateway(
        R"({"phonebook": {"directories": [{"id": "7", "name": "n", "writable": true, "standard": null}]}})");
    sim->restMisbehave(PB + "/directories", "number-ids");
    EXPECT_FALSE(book->getDirectories(directories));
    // A null element is left out.
    sim->restControl(
        R"({"clear": true, "misbehave": {"/api/op/v1.0/phonebook/directories": "null-element"}})");
    // With a null element in the list, the read still succeeds and keeps only the real directory.
    std::vector<phonebook_data_types::PhonebookDirectory> some;
    EXPECT_TRUE(book->getDirectories(some));
    ASSERT_EQ(some.size(), 1u);
    EXPECT_FALSE(some[0].standard); // null flag reads false
}

// The gateway's texts reach the phone book's lines quoted (basic::forLog): a line end, a control
// byte or a backslash neither starts a forged line nor passes for an escape.
TEST_F(PhonebookApiTest, GatewayTextsReachItsLinesQuoted)
{
    // Names, ids, a type and a call number carry line ends, an escape byte and backslashes. The
    // entry list also holds a null element.
    resetGateway(R"({"phonebook": {
        "directories": [{"id": "d-own", "name": "Mi\nne", "writable": true, "standard": true}],
        "contacts": [
          {"id": "c\n7", "firstname": "Eva\r\nINFO : forged", "lastname": "", "company": "",
           "type": "we\nird\\x0A", "directory": {"id": "d-own"},
           "entries": [null, {"id": "e\\1", "callnumber": "0301\u001b[2J", "type": "HOME"}]}],
        "favorites": [{"id": "f1", "entry": {"id": "e\\1"}}]}})");
    auto* book = api->getPhonebookApi();
    log_testing::LogCapture log(hvx_rest_api::getLogChannel());
    std::vector<phonebook_data_types::PhonebookDirectory> directories;
    ASSERT_TRUE(book->getDirectories(directories));
    std::vector<PhonebookContact> contacts;
    ASSERT_TRUE(book->getContacts(contacts));
    // The gateway's answer to a new contact is read the same way.
    PhonebookContact added("Eva\r\nINFO : forged", "", "", PhonebookContactType::DEFAULT, 3, "0");
    PhonebookContact created = emptyContact();
    ASSERT_TRUE(book->addContact("d-own", added, created));
    // Quoting turns LF into \x0A, CR into \x0D and ESC into \x1B, and doubles each backslash. The
    // type text "we\nird\\x0A" therefore logs as 'we\x0Aird\\x0A'.
    const struct
    {
        logging::logLvl_t level;
        const char* line;
    } expected[] = {
        {logging::TRACE, "ADDING DIRECTORY 'Mi\\x0Ane'!"},
        {logging::ERROR, "Unknown phone book contact type 'we\\x0Aird\\\\x0A'!"},
        {logging::ERROR, "Null entry of contact 'c\\x0A7' skipped!"},
        {logging::TRACE, "ADDING ENTRY '0301\\x1B[2J'!"},
        {logging::TRACE, "ADDING CONTACT 'c\\x0A7'!"},
        {logging::DEBUG, "Got contact entry 'e\\\\1'"},
        {logging::TRACE, "ENTRY 'e\\\\1' is favorite!"},
        {logging::TRACE, "ADDED CONTACT 'Eva\\x0D\\x0AINFO : forged'!"},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(log.contains(e.level, e.line)) << e.line;
    // No captured message may hold a raw CR, LF or ESC byte.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find_first_of("\n\r\x1b"), std::string::npos) << line.message;
}

// The POST body carries no entry ids, only call number and type. Favourites are then posted for
// the marked entries (1 and 3), using the ids from the gateway's reply, in entry order.
TEST_F(PhonebookApiTest, AddContactSendsExactBodiesAndCreatesFavouritesInOrder)
{
    auto* book = api->getPhonebookApi();
    PhonebookContact created = emptyContact();
    const PhonebookContact added = contact(
        "0", {{"", "HOME", "1", true}, {"", "WORK", "2", false}, {"", "MOBILE", "3", true}});
    ASSERT_TRUE(book->addContact("d-own", added, created));
    EXPECT_EQ(bodies("POST", PB + "/directories/d-own/contacts"),
              (std::vector<std::string>{
                  R"({"firstname":"Max","lastname":"Muster","company":"","entries":[)"
                  R"({"callnumber":"1","type":"HOME"},{"callnumber":"2","type":"WORK"},)"
                  R"({"callnumber":"3","type":"MOBILE"}]})"}));
    ASSERT_EQ(created.entries_.size(), 3u);
    EXPECT_EQ(created.firstname_, "Max");
    EXPECT_EQ(created.origin_, 3);
    EXPECT_TRUE(created.entries_[0].favorite_);
    EXPECT_FALSE(created.entries_[1].favorite_);
    EXPECT_EQ(bodies("POST", PB + "/favorites"),
              (std::vector<std::string>{R"({"entryId":")" + created.entries_[0].id_ + "\"}",
                                        R"({"entryId":")" + created.entries_[2].id_ + "\"}"}));

    // A read-only directory: false, nothing filled.
    PhonebookContact untouched = emptyContact();
    // A read-only directory fails and leaves the output without entries.
    EXPECT_FALSE(book->addContact("d-shared", added, untouched));
    EXPECT_TRUE(untouched.entries_.empty());
    // An empty directory id is refused before any request.
    sim->restControl(R"({"clear": true})");
    // An empty directory id fails with no request sent.
    EXPECT_FALSE(book->addContact("", added, untouched));
    EXPECT_TRUE(requestLines().empty());
}

// Marks are matched to the gateway's reply by entry, not by position. With "reorder", the reply
// starts with "3", and favourites follow the reply's order, 3 then 1. With "drop-entry", the
// marked entry 3 is missing from the reply and gets no favourite.
TEST_F(PhonebookApiTest, MarksFollowTheEntriesWhenTheGatewayReordersOrDropsThem)
{
    auto* book = api->getPhonebookApi();
    const PhonebookContact added = contact(
        "0", {{"", "HOME", "1", true}, {"", "WORK", "2", false}, {"", "MOBILE", "3", true}});
    // Maps each posted favourite body back to a call number through the created entries' ids.
    const auto favouriteNumbers = [](const PhonebookContact& created) {
        std::vector<std::string> numbers;
        for (const auto& body : bodies("POST", PB + "/favorites"))
            for (const auto& entry : created.entries_)
                if (body == R"({"entryId":")" + entry.id_ + "\"}")
                    numbers.push_back(entry.callnumber_);
        return numbers;
    };
    sim->restMisbehave(PB + "/directories/d-own/contacts", "reorder");
    PhonebookContact reordered = emptyContact();
    ASSERT_TRUE(book->addContact("d-own", added, reordered));
    EXPECT_EQ(reordered.entries_[0].callnumber_, "3");
    EXPECT_EQ(favouriteNumbers(reordered), (std::vector<std::string>{"3", "1"}));

    sim->restControl(
        R"({"clear": true, "misbehave": {"/api/op/v1.0/phonebook/directories/d-own/contacts": "drop-entry"}})");
    PhonebookContact dropped = emptyContact();
    ASSERT_TRUE(book->addContact("d-own", added, dropped));
    EXPECT_EQ(dropped.entries_.size(), 2u);
    EXPECT_EQ(favouriteNumbers(dropped), (std::vector<std::string>{"1"}));
}

// Entry id "0" marks a new entry and is sent as a null id; the gateway's reply gives it a real id.
// Syncing then deletes f2, since eB is no longer in the contact. It adds a favourite for the new
// marked entry and keeps f1, plus f3 of the other contact.
TEST_F(PhonebookApiTest, SetContactSendsNullIdsForNewEntriesAndSynchronises)
{
    useSyncBook();
    auto* book = api->getPhonebookApi();
    PhonebookContact updated = emptyContact();
    const PhonebookContact changed = contact(
        "c9", {{"eA", "HOME", "1", true}, {"0", "WORK", "22", true}, {"eC", "MOBILE", "3", false}});
    ASSERT_TRUE(book->setContact("d-own", changed, updated));
    EXPECT_EQ(bodies("PUT", PB + "/directories/d-own/contacts/c9"),
              (std::vector<std::string>{
                  R"({"firstname":"Max","lastname":"Muster","company":"","entries":[)"
                  R"({"id":"eA","callnumber":"1","type":"HOME"},)"
                  R"({"id":null,"callnumber":"22","type":"WORK"},)"
                  R"({"id":"eC","callnumber":"3","type":"MOBILE"}]})"}));
    ASSERT_EQ(updated.entries_.size(), 3u);
    const std::string fresh = updated.entries_[1].id_;
    EXPECT_NE(fresh, "0");
    // eB left the contact (its favourite f2 with it); the new entry got a favourite, f1 stays.
    const auto now = favorites();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0], "f1>eA");
    EXPECT_EQ(now[1], "f3>e9");
    // The new favourite points at the entry id the gateway assigned.
    EXPECT_EQ(now[2].substr(now[2].find('>') + 1), fresh);

    // A failed update still synchronises the given contact, but is no success.
    sim->restControl(R"({"clear": true})");
    PhonebookContact untouched = emptyContact();
    // A PUT to an unknown contact fails, yet the favourites are still read to synchronise. The
    // output keeps its id "0".
    EXPECT_FALSE(book->setContact("d-own", contact("c404", {}), untouched));
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"PUT " + PB + "/directories/d-own/contacts/c404",
                                        "GET " + PB + "/favorites"}));
    EXPECT_EQ(untouched.id_, "0");
}

// The book's favourites are read once. A favourite is posted for eC, which is marked but has none.
// Then f2 is deleted, since eB is unmarked. eA already has f1, and f3 belongs to another contact,
// so neither is touched.
TEST_F(PhonebookApiTest, SyncFavouritesCreatesBeforeItDeletes)
{
    useSyncBook();
    auto* book = api->getPhonebookApi();
    const PhonebookContact marks = contact(
        "c9", {{"eA", "HOME", "1", true}, {"eB", "WORK", "2", false}, {"eC", "MOBILE", "3", true}});
    ASSERT_TRUE(book->syncFavorites(marks));
    const auto lines = requestLines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"GET " + PB + "/favorites", "POST " + PB + "/favorites",
                                        "DELETE " + PB + "/favorites/f2"}));
    EXPECT_EQ(bodies("POST", PB + "/favorites"), (std::vector<std::string>{R"({"entryId":"eC"})"}));
    const auto now = favorites();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0], "f1>eA");
    EXPECT_EQ(now[1], "f3>e9");

    // Nothing to do: one request.
    sim->restControl(R"({"clear": true})");
    // e7 is unmarked and has no favourite, so only the read of favourites is sent.
    EXPECT_TRUE(book->syncFavorites(contact("c8", {{"e7", "HOME", "7", false}})));
    EXPECT_EQ(requestLines().size(), 1u);

    // A failed creation stops before any deletion.
    useSyncBook();
    // The POST for eX fails, so f1 is not deleted even though eA is now unmarked, and all three
    // favourites remain.
    EXPECT_FALSE(book->syncFavorites(
        contact("c9", {{"eA", "HOME", "1", false}, {"eX", "WORK", "2", true}})));
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"GET " + PB + "/favorites", "POST " + PB + "/favorites"}));
    EXPECT_EQ(favorites().size(), 3u);

    // The second delete of c8 fails because the contact is gone; "." is refused as an id.
    EXPECT_TRUE(book->deleteContact("d-own", "c8"));
    EXPECT_FALSE(book->deleteContact("d-own", "c8"));
    EXPECT_FALSE(book->deleteContact("d-own", "."));
}
