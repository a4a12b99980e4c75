/*
 * Tests the Call record's JSON reading, its defaults and copy assignment, and CallState's text
 * conversion. Payloads are assembled by side() and payload(). read() returns the reader's
 * exception message, so each failure case is a table row with its expected text. ReportCapture
 * collects check reports into a vector, so a test can assert the exact report an invalid CallState
 * text produces.
 */
#include <phone_service_rest_api_def/call_records.h>
#include <phone_service_rest_api_def/call_state.h>

#include <basic/sprintf.h>
#include <dto/json/json_to_dto_translator.h>
#include <json_utils/json_utils.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using phone_service_rest_api_def::CallState;
using phone_service_rest_api_def::phone::Call;

// A consumer of one side's device record takes no record of the other side.
static_assert(!std::is_same_v<Call::Local::ConnectedDevice, Call::Remote::ConnectedDevice>);
static_assert(!std::is_convertible_v<Call::Remote::ConnectedDevice&, Call::Local::ConnectedDevice&>);
static_assert(!std::is_assignable_v<Call::Local::ConnectedDevice&, const Call::Remote::ConnectedDevice&>);
static_assert(!std::is_assignable_v<Call::Local&, const Call::Remote&>);

namespace {

// The reader's message, or "" when the text was read.
std::string read(const std::string& text, Call& record)
{
    try {
        const auto document = json_utils::parse(text);
        dto::json::JsonToDtoTranslator translator;
        translator.translate(*document, record);
        return "";
    } catch (const json_utils::Exception& e) {
        return e.what();
    }
}

// Builds one side with every member and derives the ids from prefix. For example,
// side("door","100") gives connectedDevice id "door-dev", displayName "door name" and phoneEntity
// id "door-pe".
std::string side(const std::string& prefix, const std::string& extension)
{
    return R"({"connectedDevice":{"id":")" + prefix + R"(-dev"},"displayName":")" + prefix +
           R"( name","extension":")" + extension + R"(","phoneEntity":{"id":")" + prefix +
           R"(-pe","type":"USER"}})";
}

// remote is inserted as raw JSON, so a caller can pass "null", a bare number or a record that
// lacks members. local is always side("own","31").
std::string payload(const std::string& state, const std::string& remote)
{
    return R"({"callId":"c-17","callDirection":"INCOMING","callState":")" + state +
           R"(","callType":"DOORCALL","local":)" + side("own", "31") + R"(,"remote":)" + remote +
           "}";
}

// Check reports made while it lives.
class ReportCapture
{
public:
    // Replaces the process-wide check handler, so a second capture alive at the same time would
    // take the reports. The destructor installs a default-constructed handler rather than the one
    // that was set before.
    ReportCapture()
    {
        basic::setCheckHandler([this](const std::string&, unsigned int, const std::string& text) {
            reports.push_back(text);
        });
    }
    ~ReportCapture() { basic::setCheckHandler(basic::CheckHandler()); }
    std::vector<std::string> reports;
};

} // namespace

TEST(CallRecords, PayloadTranslation)
{
    const std::string full = payload("RINGING", side("door", "100"));
    Call call;
    ASSERT_EQ(read(full, call), "");
    EXPECT_FALSE(call.isNull());
    EXPECT_EQ(call.callId->value(), "c-17");
    EXPECT_EQ(call.callState->value(), "RINGING");
    EXPECT_EQ(call.callType->value(), "DOORCALL");
    EXPECT_EQ(call.remote->extension->value(), "100");
    EXPECT_EQ(call.remote->displayName->value(), "door name");
    // The members the client does not use are kept all the same.
    EXPECT_EQ(call.remote->phoneEntity->type->value(), "USER");
    EXPECT_EQ(call.local->connectedDevice->id->value(), "own-dev");

    struct Row
    {
        std::string text;
        std::string error;
    };
    // Each row breaks one rule: a missing nested member, a scalar where a record belongs, a
    // missing id inside connectedDevice, a missing top-level callType (the null sides themselves
    // are accepted), and an array as the whole document.
    const Row rows[] = {
        {payload("RINGING", R"({"connectedDevice":{"id":"d"},"displayName":"n","extension":"1"})"),
         "'phoneEntity' not found!"},
        {payload("RINGING", "100"), "JSON value is no object!"},
        {payload("RINGING", R"({"connectedDevice":{},"displayName":"n","extension":"1",)"
                            R"("phoneEntity":{"id":"p","type":"t"}})"),
         "'id' not found!"},
        {R"({"callId":"c","callDirection":"INCOMING","callState":"PENDING","local":null,"remote":null})",
         "'callType' not found!"},
        {"[]", "JSON value is no object!"},
    };
    // Each row reads into a fresh Call, so a partial read from an earlier row cannot carry over
    // into the next.
    for (const auto& row : rows) {
        Call c;
        EXPECT_EQ(read(row.text, c), row.error) << row.text;
    }

    // Nulls: the whole record, a nested record, a member.
    Call none;
    EXPECT_EQ(read("null", none), "");
    EXPECT_TRUE(none.isNull());
    Call nested;
    // A null remote leaves the Call itself non-null; the nested record is null and its texts read
    // as "".
    EXPECT_EQ(read(payload("CONNECTED", "null"), nested), "");
    EXPECT_FALSE(nested.isNull());
    EXPECT_TRUE(nested.remote->isNull());
    EXPECT_EQ(nested.remote->extension->value(), "");
    Call nullId;
    // Empty texts for callDirection, callState and callType read without error, because the record
    // holds them as plain text and does not check them against the enums.
    EXPECT_EQ(read(R"({"callId":null,"callDirection":"","callState":"","callType":"",)"
                   R"("local":{"connectedDevice":null,"displayName":null,"extension":null,)"
                   R"("phoneEntity":null},"remote":null})",
                   nullId),
              "");
    EXPECT_TRUE(nullId.callId->isNull());
    EXPECT_TRUE(nullId.local->connectedDevice->isNull());
}

TEST(CallRecords, FreshRecordsAndCopyAssignment)
{
    // A default Call is not null and neither are its nested members, whose texts read as "". Its
    // names come from the default constructor arguments.
    Call fresh;
    EXPECT_EQ(fresh.getName(), "call");
    EXPECT_FALSE(fresh.isNull());
    EXPECT_FALSE(fresh.remote->phoneEntity->type->isNull());
    EXPECT_EQ(fresh.remote->phoneEntity->type->value(), "");
    EXPECT_EQ(fresh.local->getName(), "local");
    EXPECT_EQ(fresh.remote->connectedDevice->getName(), "connectedDevice");

    Call filled;
    ASSERT_EQ(read(payload("CONNECTED", side("door", "100")), filled), "");
    Call copy;
    copy = filled;
    EXPECT_EQ(copy.remote->extension->value(), "100");
    EXPECT_EQ(copy.local->phoneEntity->id->value(), "own-pe");

    Call none;
    ASSERT_EQ(read("null", none), "");
    // Assigning a null record makes the target null, so assignment carries the null state as well
    // as the values.
    filled = none;
    EXPECT_TRUE(filled.isNull());
}

TEST(CallRecords, CallStateTexts)
{
    struct Row
    {
        std::string text;
        CallState::Value value;
        bool valid;
        // How the report writes the text: control characters escaped, cut after 200 bytes.
        std::string reported;
    };
    // Every invalid row reads as PENDING. The reported column shows the escaping applied before
    // logging: the embedded NUL becomes \x00, and a newline becomes \x0A so it cannot start a
    // forged log line.
    const Row rows[] = {
        {"PENDING", CallState::PENDING, true, ""},
        {"RINGING", CallState::RINGING, true, ""},
        {"CONNECTED", CallState::CONNECTED, true, ""},
        {"DISCONNECTED", CallState::DISCONNECTED, true, ""},
        {"UNKNOWN", CallState::UNKNOWN, true, ""},
        {"ringing", CallState::PENDING, false, "ringing"},
        {"RINGING ", CallState::PENDING, false, "RINGING "},
        {"", CallState::PENDING, false, ""},
        {std::string("RINGING\0", 8), CallState::PENDING, false, "RINGING\\x00"},
        {"RINGING\nINFO  : forged line", CallState::PENDING, false,
         "RINGING\\x0AINFO  : forged line"},
        {std::string(300, 'A'), CallState::PENDING, false, std::string(200, 'A') + "..."},
    };
    for (const auto& row : rows) {
        // A capture per row keeps each row's report list to that row's reports. The lists show
        // that isValidRepresentation reports nothing and that fromString reports once.
        ReportCapture capture;
        EXPECT_EQ(CallState::isValidRepresentation(row.text), row.valid) << row.text;
        EXPECT_EQ(CallState::fromString(row.text), row.value) << row.text;
        if (row.valid) {
            EXPECT_TRUE(capture.reports.empty()) << row.text;
            EXPECT_EQ(CallState::toString(row.value), row.text);
        } else {
            EXPECT_EQ(capture.reports,
                      std::vector<std::string>{
                          "assert: check failed ('" + row.reported +
                          "' is not a valid representation for 'CallState'!) "
                          "[CallState::isValidRepresentation(_parm)]"})
                << row.text;
        }
    }
    // 5 is one past the last of the five texts and -1 lies below the first, so both take the
    // fallback text.
    EXPECT_EQ(CallState::toString(static_cast<CallState::Value>(5)), "_ENUM_MACRO_FAILURE_");
    EXPECT_EQ(CallState::toString(static_cast<CallState::Value>(-1)), "_ENUM_MACRO_FAILURE_");
}
