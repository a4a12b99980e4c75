/*
 * Tests the phone-book records' JSON writing and reading and the journal enums' text conversion.
 * write() translates a record into a JSON string. read() returns the reader's exception message,
 * or "" when the text was read, so each error case is a table row.
 */
#include <phone_data_types/phone_data_types.h>
#include <phone_service_rest_api_def/phonebook_records.h>

#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>
#include <json_utils/json_utils.h>

#include <gtest/gtest.h>

using namespace phonebook_service_rest_api_def::phonebook;

namespace {

template <typename T>
std::string write(const T& record)
{
    dto::json::DtoToJsonTranslator translator;
    return json_utils::toString(*translator.translate(record));
}

// The reader's message, or "" when the text was read.
template <typename T>
std::string read(const std::string& text, T& record)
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

} // namespace

// The expected strings pin the registration order and show that unset texts write as "" while
// setNull writes null.
TEST(PhonebookRecords, RequestBodiesAreWrittenInMemberOrderWithNullIds)
{
    EXPECT_EQ(write(Contact_create()),
              R"({"firstname":"","lastname":"","company":"","entries":[]})");
    Contact_update update;
    *update.firstname = std::string("Ann");
    Entry_update_with_id known;
    *known.id = std::string("e1");
    *known.callnumber = std::string("**11");
    *known.type = std::string("MOBILE");
    update.entries->add(known);
    Entry_update_with_id fresh;
    // Calling setNull, not leaving the text empty, is what makes this element's id come out as
    // null.
    fresh.id->setNull();
    *fresh.callnumber = std::string("0301");
    update.entries->add(fresh);
    EXPECT_EQ(write(update), R"({"firstname":"Ann","lastname":"","company":"","entries":[)"
                             R"({"id":"e1","callnumber":"**11","type":"MOBILE"},)"
                             R"({"id":null,"callnumber":"0301","type":""}]})");
}

TEST(PhonebookRecords, ReplyReadingRules)
{
    // The extra "x" member is ignored when reading; only missing members, members of the wrong
    // type and a null where an array belongs fail.
    const std::string good =
        R"({"id":"c1","firstname":"A","lastname":"B","company":"C","type":"DOOR",)"
        R"("directory":{"id":"d1"},"entries":[{"id":"e1","callnumber":"1","type":"T"}],"x":1})";
    Contact contact;
    EXPECT_EQ(read(good, contact), "");
    EXPECT_EQ(contact.directory->id->value(), "d1");
    ASSERT_EQ(contact.entries->getElements().size(), 1u);

    struct Row
    {
        std::string text;
        std::string error;
    };
    // The rows give a missing company, a number where a text belongs, a null where the entries
    // array belongs, and an array as the whole document.
    const Row rows[] = {
        {R"({"id":"c1","firstname":"A","lastname":"B","type":"DOOR","directory":null,"entries":[]})",
         "'company' not found!"},
        {R"({"id":7,"firstname":"A","lastname":"B","company":"","type":"","directory":null,"entries":[]})",
         "'id' is no string!"},
        {R"({"id":"c","firstname":"A","lastname":"B","company":"","type":"","directory":null,"entries":null})",
         "JSON value is no array!"},
        {"[]", "JSON value is no object!"},
    };
    for (const auto& row : rows) {
        Contact c;
        EXPECT_EQ(read(row.text, c), row.error) << row.text;
    }
    Directories directories;
    EXPECT_EQ(read(R"({"directories":[{"id":"d","name":"n","writable":"yes","standard":true}]})",
                   directories),
              "'writable' is no bool!");
    Contact nullDirectory;
    EXPECT_EQ(read(R"({"id":"c","firstname":"","lastname":"","company":"","type":"",)"
                   R"("directory":null,"entries":[]})",
                   nullDirectory),
              "");
    EXPECT_TRUE(nullDirectory.directory->isNull());
    EXPECT_EQ(nullDirectory.directory->id->value(), "");
    Contacts none;
    // A null document reads without error and marks the whole record null.
    EXPECT_EQ(read("null", none), "");
    EXPECT_TRUE(none.isNull());
}

TEST(PhonebookRecords, EnumerationTexts)
{
    using phone_data_types::CallDirection;
    EXPECT_EQ(CallDirection::fromString("OUTGOING"), CallDirection::OUTGOING);
    // The try block checks the exception's exact message, which EXPECT_THROW cannot do.
    try {
        CallDirection::fromString("abc");
        FAIL();
    } catch (const CallDirection::Exception& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid representation for 'CallDirection'!");
    }
    // Matching is case-sensitive, so lower-case "missed" throws.
    EXPECT_THROW(phone_data_types::JournalCallState::fromString("missed"),
                 phone_data_types::JournalCallState::Exception);
    EXPECT_EQ(phone_data_types::JournalCallState::fromString("GROUP_ACCEPTED"),
              phone_data_types::JournalCallState::GROUP_ACCEPTED);
}
