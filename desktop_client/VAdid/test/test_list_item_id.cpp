// List-item identifiers against vectors made independently with python3-cryptography
// (AES-256-CFB, key SHA-256 of the Base64-decoded pass phrase, all-zero IV, Base64), the
// pass phrase from the settings, and the models' identifier cache.
#include "vadid_test_support.h"

#include "list_item_id.h"

#include <client_core/core_types.h>

#include <string>

using morl2_client::core::CameraListItem;
using morl2_client::core::ContactListItem;
using vadid_test::GuiTest;

namespace {

struct IdCase
{
    std::string name;
    std::string callNumber;
    const char* under3917;
    const char* under1234;
};

const IdCase idCases[] = {
    {"Door 1", "100", "TJ6eAqpuHsYJ", "/jCxwnTgVg4A"},
    // Only the joined bytes count.
    {"ab", "c", "aZOS", "2z29"},
    {"a", "bc", "aZOS", "2z29"},
    {"", "", "", ""},
    {"T\xc3\xbcr S\xc3\xbc" "d", "12", "XDJNAqoM7EpdSZo=", "7pxiwnSCpIJU1Gg="},
    // Plaintexts of 1 to 5 bytes: one Base64 group per started three bytes, "=" padded.
    {"x", "", "cA==", "wg=="},
    {"", "12", "OcM=", "i20="},
    {"Lift", "", "RJiXBA==", "9ja4xA=="},
    {"Lift", "2", "RJiXBLg=", "9ja4xGY="},
    {"Garage camera west", "0815", "T5CDEe06D5VYFc0reCsjRKkTG60Nrw==",
     "/T6s0TO0R11RiD+7qWhPkC1UxDKMPg=="},
};

class ListItemIdTest : public GuiTest
{
protected:
    void TearDown() override
    {
        dc_gui::setListItemIdPassphrase("3917");
        GuiTest::TearDown();
    }
};

} // namespace

TEST_F(ListItemIdTest, ContactsAndCamerasGetTheVectorsOfTheirPassPhrase)
{
    for (const char* phrase : {"3917", "1234"}) {
        dc_gui::setListItemIdPassphrase(phrase);
        for (const IdCase& c : idCases) {
            SCOPED_TRACE(std::string(phrase) + " " + c.name + "|" + c.callNumber);
            const std::string expected = std::string(phrase) == "3917" ? c.under3917 : c.under1234;
            ContactListItem contact;
            contact.id = 7;
            contact.name = c.name;
            contact.callNumber = c.callNumber;
            contact.type = 2;
            CameraListItem camera;
            camera.id = 9;
            camera.name = c.name;
            camera.callNumber = c.callNumber;
            EXPECT_EQ(dc_gui::getUniqueId(contact), expected);
            EXPECT_EQ(dc_gui::getUniqueId(camera), expected);
            EXPECT_EQ(dc_gui::uniqueId(c.name, c.callNumber, phrase), expected);
        }
    }
    // Another pass phrase changes every non-empty identifier.
    for (const IdCase& c : idCases) {
        if (*c.under3917) {
            EXPECT_STRNE(c.under3917, c.under1234) << c.name;
        }
    }
}

TEST_F(ListItemIdTest, PassPhraseIsLoadedFromTheSettings)
{
    ContactListItem door;
    door.name = "Door 1";
    door.callNumber = "100";

    openSettings("[gui]\nidpassphrase=1234\n");
    ASSERT_TRUE(dc_gui::loadListItemIdPassphrase());
    EXPECT_EQ(dc_gui::getUniqueId(door), "/jCxwnTgVg4A");

    // A bad value gives the built-in pass phrase.
    openSettings("[gui]\nidpassphrase=12a4\n");
    ASSERT_TRUE(dc_gui::loadListItemIdPassphrase());
    const std::string underBuiltIn = dc_gui::getUniqueId(door);
    openSettings("");
    ASSERT_TRUE(dc_gui::loadListItemIdPassphrase());
    EXPECT_EQ(dc_gui::getUniqueId(door), underBuiltIn);
    EXPECT_NE(underBuiltIn, "/jCxwnTgVg4A");

    // Without settings the pass phrase stays as it was.
    closeSettings();
    log_->clear();
    EXPECT_FALSE(dc_gui::loadListItemIdPassphrase());
    EXPECT_EQ(dc_gui::getUniqueId(door), underBuiltIn);
    EXPECT_EQ(log_->messages(logging::WARN).size(), 1u);
}

TEST_F(ListItemIdTest, CacheFollowsThePassPhraseAndStaysWithinItsBound)
{
    dc_gui::setListItemIdPassphrase("3917");
    dc_gui::ListItemIdCache cache(4);
    EXPECT_EQ(cache.id("Door 1", "100"), QStringLiteral("TJ6eAqpuHsYJ"));
    EXPECT_EQ(cache.id("ab", "c"), QStringLiteral("aZOS"));
    EXPECT_EQ(cache.id("a", "bc"), QStringLiteral("aZOS"));
    EXPECT_EQ(cache.size(), 3u);

    dc_gui::setListItemIdPassphrase("1234");
    EXPECT_EQ(cache.id("Door 1", "100"), QStringLiteral("/jCxwnTgVg4A"));
    EXPECT_EQ(cache.size(), 1u) << "identifiers of the old pass phrase are dropped";

    // Past its bound it starts again and still answers right.
    for (const IdCase& c : idCases) {
        EXPECT_EQ(cache.id(c.name, c.callNumber), QString::fromLatin1(c.under1234)) << c.name;
        EXPECT_LE(cache.size(), 4u);
    }
}
