/*
 * Tests of the phone API's journal reading and deleting against a simulated gateway. `entry`
 * builds one journal entry as JSON text. The table test gives each row its own reply mode and a
 * fresh log capture. Its output vector starts with one placeholder, so each row checks both what
 * is read and that it is appended behind what was there. The delete test compares the request
 * lines sent with the journal left in the gateway state.
 */
#include "gateway_test_support.h"

#include <hvx_rest_api/hvx_rest_api_log.h>

using gateway_test::GatewayTest;
using phone_data_types::JournalEntry;

namespace {

// Used both to set a reply mode for this path and to build the request lines the test expects.
const std::string JOURNAL = "/api/op/v1.0/phone/journal/entries";

// Arguments are spliced in raw, so callers pass JSON tokens: a quoted text or null. For example,
// entry("\"a\"", UUID) gives
// {"id":"a","callId":"0011…","callType":"STANDARD",…,"timestamp":"t","state":"REFUSED"}.
std::string entry(const std::string& id, const std::string& callId,
                  const std::string& callType = "\"STANDARD\"",
                  const std::string& timestamp = "\"t\"")
{
    return R"({"id":)" + id + R"(,"callId":)" + callId + R"(,"callType":)" + callType +
           R"(,"callDirection":"OUTGOING","callNumber":"1","groupAcceptPartnerCallNumber":null,)"
           R"("timestamp":)" +
           timestamp + R"(,"state":"REFUSED"})";
}

// Kept with its quotes so it can be spliced in as a JSON text value.
const std::string UUID = "\"00112233-4455-6677-8899-aabbccddeeff\"";

} // namespace

class PhoneApiTest : public GatewayTest
{
};

// Reads the gateway's two seeded entries, then reads again into the same vector. The second read
// shows the output is appended to, never cleared: four entries, with j1 again at index 2.
TEST_F(PhoneApiTest, ReadsTheJournalWithEveryFieldAndAppends)
{
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(api->getPhoneApi()->getJournalEntries(entries));
    ASSERT_EQ(entries.size(), 2u);
    const JournalEntry& first = entries[0];
    EXPECT_EQ(first.id, "j1");
    EXPECT_EQ(first.callId.toString(types::CompactUuid::HEX_DASHED),
              "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(first.callType, phone_data_types::JournalEntryCallType::DOORCALL);
    EXPECT_EQ(first.callDirection, phone_data_types::CallDirection::INCOMING);
    EXPECT_EQ(first.callNumber, "**21");
    EXPECT_EQ(first.groupAcceptPartnerCallNumber, "");
    EXPECT_EQ(first.timestamp, "2026-12-13T08:15:00Z");
    EXPECT_EQ(first.state, phone_data_types::JournalCallState::MISSED);
    EXPECT_EQ(entries[1].callType, phone_data_types::JournalEntryCallType::EXTERNAL);
    EXPECT_EQ(entries[1].callDirection, phone_data_types::CallDirection::OUTGOING);
    EXPECT_EQ(entries[1].groupAcceptPartnerCallNumber, "**12");
    EXPECT_EQ(entries[1].state, phone_data_types::JournalCallState::GROUP_ACCEPTED);

    ASSERT_TRUE(api->getPhoneApi()->getJournalEntries(entries));
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].id, "j1");
}

TEST_F(PhoneApiTest, TableOfReplies)
{
    // `result` is the expected return value, and `ids` are the ids expected behind the placeholder
    // entry.
    struct Row
    {
        const char* name;
        std::string mode;
        bool result;
        std::vector<std::string> ids;
        std::string errorLine; // an ERROR line that must appear ("" for none expected)
    };
    // A missing member or a reply without content fails the whole read. An entry with a null id, a
    // null call id or a malformed call id is dropped alone, and the read still succeeds. A null
    // member or an unknown call type keeps the entry.
    const Row rows[] = {
        {"empty", R"(json:{"entries":[]})", true, {}, ""},
        {"null body", "json:null", true, {}, ""},
        {"no content", "status:204", false, {}, "No valid reply!"},
        {"missing member",
         R"(json:{"entries":[{"id":"a","callId":)" + UUID +
             R"(,"callType":"STANDARD","callDirection":"INCOMING","callNumber":"1",)"
             R"("groupAcceptPartnerCallNumber":"","state":"MISSED"}]})",
         false,
         {},
         "Getting journal entries failed!"},
        {"null member",
         "json:{\"entries\":[" + entry("\"a\"", UUID, "\"STANDARD\"", "null") + "]}",
         true,
         {"a"},
         ""},
        {"unknown call type",
         "json:{\"entries\":[" + entry("\"a\"", UUID, "\"INTERNAL\"") + "]}",
         true,
         {"a"},
         "Unknown call type 'INTERNAL'!"},
        {"null id",
         "json:{\"entries\":[" + entry("null", UUID) + "," + entry("\"b\"", UUID) + "]}",
         true,
         {"b"},
         "Entry ID is null!"},
        {"null call id",
         "json:{\"entries\":[" + entry("\"a\"", "null") + "," + entry("\"b\"", UUID) + "]}",
         true,
         {"b"},
         ""},
        {"malformed call id",
         "json:{\"entries\":[" + entry("\"a\"", "\"0011-22\"") + "," + entry("\"b\"", UUID) + "]}",
         true,
         {"b"},
         ""},
        // The server's texts reach the line escaped and cut once.
        {"malformed call id with a line break and a backslash",
         "json:{\"entries\":[" + entry(R"("a\\b")", R"("0011\n22\\")") + "," +
             entry("\"b\"", UUID) + "]}",
         true,
         {"b"},
         "Journal entry 'a\\\\b' skipped: '0011\\x0A22\\\\' is no valid representation of a "
         "CompactUuid!"},
        {"unknown call type with a control",
         "json:{\"entries\":[" + entry("\"a\"", UUID, R"("IN\u001bTERNAL")") + "]}",
         true,
         {"a"},
         "Unknown call type 'IN\\x1BTERNAL'!"},
        {"null element",
         "json:{\"entries\":[null," + entry("\"b\"", UUID) + "]}",
         true,
         {"b"},
         "nullptr in call DTO list!"},
        {"server error", "status:500", false, {}, "Getting journal entries failed!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets this row's reply mode for the journal path before the capture starts, so only this
        // row's lines are seen.
        sim->restMisbehave(JOURNAL, row.mode);
        log_testing::LogCapture log(hvx_rest_api::getLogChannel());
        // The placeholder at index 0 stays in place, so ids are collected from index 1 onward.
        std::vector<JournalEntry> entries(1); // appended to, never cleared
        EXPECT_EQ(api->getPhoneApi()->getJournalEntries(entries), row.result);
        std::vector<std::string> ids;
        for (std::size_t i = 1; i < entries.size(); ++i)
            ids.push_back(entries[i].id);
        EXPECT_EQ(ids, row.ids);
        // An empty `errorLine` only skips this check; rows with a call id still check their error
        // line below.
        if (!row.errorLine.empty()) {
            EXPECT_TRUE(log.contains(logging::ERROR, row.errorLine));
        }
        // An unknown call type still yields an entry, read as DOORCALL.
        if (row.name == std::string("unknown call type")) {
            EXPECT_EQ(entries[1].callType, phone_data_types::JournalEntryCallType::DOORCALL);
        }
        if (row.name == std::string("null member")) {
            EXPECT_EQ(entries[1].timestamp, "");
        }
        // Matches all three call-id rows: null, malformed and escaped. Each is expected to log
        // that the text is no valid CompactUuid.
        if (std::string(row.name).find("call id") != std::string::npos) {
            EXPECT_TRUE(log.containsPart(logging::ERROR, "is no valid representation"));
        }
    }
}

// The second delete of j1 fails because the entry is gone. "../x" travels percent-encoded as one
// path segment and fails as an unknown id. The empty id and ".." send no request, which is why
// only three DELETE lines appear.
TEST_F(PhoneApiTest, DeletesAreSentToTheirPathsAndOutsideIdsAreChecked)
{
    auto* phone = api->getPhoneApi();
    EXPECT_TRUE(phone->deleteJournalEntry(phone_data_types::JournalEntryId(std::string("j1"))));
    EXPECT_FALSE(phone->deleteJournalEntry(phone_data_types::JournalEntryId(std::string("j1"))));
    // One segment, escaped: never a different resource.
    EXPECT_FALSE(phone->deleteJournalEntry(phone_data_types::JournalEntryId(std::string("../x"))));
    // Refused before any request.
    EXPECT_FALSE(phone->deleteJournalEntry(phone_data_types::JournalEntryId(std::string())));
    EXPECT_FALSE(phone->deleteJournalEntry(phone_data_types::JournalEntryId(std::string(".."))));
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"DELETE " + JOURNAL + "/j1", "DELETE " + JOURNAL + "/j1",
                                        "DELETE " + JOURNAL + "/..%2Fx"}));
    // Of the two seeded entries, only the one not deleted is left.
    EXPECT_EQ(sim->gatewayState()["journal"].size(), 1u);

    // Deleting the whole journal sends a DELETE to the collection path itself and empties the
    // gateway's journal.
    EXPECT_TRUE(phone->deleteJournal());
    EXPECT_EQ(requestLines().back(), "DELETE " + JOURNAL);
    EXPECT_EQ(sim->gatewayState()["journal"].size(), 0u);

    // With nothing answering at the new address, reading and deleting both report false.
    api->setServerAddress("127.0.0.2"); // no gateway there: false, never an exception
    std::vector<JournalEntry> entries;
    EXPECT_FALSE(phone->getJournalEntries(entries));
    EXPECT_FALSE(phone->deleteJournal());
}
