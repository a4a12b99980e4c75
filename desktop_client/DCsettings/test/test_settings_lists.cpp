// Favourites and IP cameras: limits, duplicates, unknown entries and the stored layout.
#include "settings_test_support.h"

#include <QSettings>

using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

// Fixture that builds INI text for the favourites and camera arrays, and reads the settings file
// directly so tests can check what was written after close().
class SettingsListsTest : public SettingsTest
{
protected:
    // An INI text with `count` favourites of type contact, ids c0, c1, ...
    static std::string favorites(int count, const std::string& extra = std::string())
    {
        // QSettings arrays are 1-based in the file and the escaped backslash is the array key
        // separator: favorites(2) gives 1\type=contact, 1\itemid=c0, 2\type=contact, 2\itemid=c1,
        // then size=2.
        std::string ini = "[favorites]\n";
        for (int i = 0; i < count; ++i) {
            ini += std::to_string(i + 1) + "\\type=contact\n";
            ini += std::to_string(i + 1) + "\\itemid=c" + std::to_string(i) + "\n";
        }
        // `extra` goes between the entries and the size line, so callers can add raw keys to the
        // same group.
        return ini + extra + "size=" + std::to_string(count) + "\n";
    }

    static std::string cameras(int count)
    {
        std::string ini = "[ipcameras]\n";
        for (int i = 0; i < count; ++i) {
            ini += std::to_string(i + 1) + "\\name=cam" + std::to_string(i) + "\n";
            ini += std::to_string(i + 1) + "\\url=rtsp://10.0.0." + std::to_string(i) + "/\n";
        }
        return ini + "size=" + std::to_string(count) + "\n";
    }

    // Opens the file at iniPath_ on its own, apart from the Settings under test, so it shows only
    // what that object has already written out.
    QSettings file() const { return QSettings(iniPath_, QSettings::IniFormat); }
};

// Type 2 is the camera favourite type (see the removeFavorite message below): 49 stored entries
// plus one add reach the limit of 50, and the next add is refused, logged once and not stored.
TEST_F(SettingsListsTest, FavoritesStopAtFifty)
{
    open(favorites(49).c_str());
    EXPECT_TRUE(settings_->addFavorite(FavoriteItem(2, QStringLiteral("cam-50"))));
    EXPECT_EQ(settings_->listFavorites().size(), 50);
    EXPECT_EQ(settings_->listFavorites().last(), FavoriteItem(2, QStringLiteral("cam-50")));

    EXPECT_FALSE(settings_->addFavorite(FavoriteItem(1, QStringLiteral("one-too-many"))));
    EXPECT_EQ(log_->countPart(logging::ERROR, "addFavorite - max favorite count 50 reached"), 1);
    EXPECT_EQ(settings_->listFavorites().size(), 50);
}

// The camera limit of 30 is counted apart from favourites: 29 cameras plus one add reach 30, while
// the 30 stored favourites neither block that add nor change.
TEST_F(SettingsListsTest, IpCamerasStopAtThirtyWhateverTheFavorites)
{
    open((cameras(29) + favorites(30)).c_str());
    EXPECT_TRUE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://yard/"))));
    EXPECT_FALSE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("gate"), QStringLiteral("rtsp://gate/"))));
    EXPECT_EQ(log_->countPart(logging::ERROR, "addIpCamera - max ip camera count 30 reached"), 1);
    EXPECT_EQ(settings_->listIpCameras().size(), 30);
    EXPECT_EQ(settings_->listFavorites().size(), 30);
}

// A favourite matches another only on both type and id, compared case-sensitively. A camera
// matches on both name and URL, so a name differing in case or a different URL is accepted.
TEST_F(SettingsListsTest, DuplicatesAreRefused)
{
    open("");
    EXPECT_TRUE(settings_->addFavorite(FavoriteItem(1, QStringLiteral("anna"))));
    EXPECT_FALSE(settings_->addFavorite(FavoriteItem(1, QStringLiteral("anna"))));
    EXPECT_EQ(
        log_->countPart(logging::ERROR, "addFavorite - favorite type contact (id anna) exists"), 1);
    EXPECT_TRUE(settings_->addFavorite(FavoriteItem(3, QStringLiteral("anna"))));
    EXPECT_TRUE(settings_->addFavorite(FavoriteItem(1, QStringLiteral("Anna"))));

    const IpCameraItem yard(QStringLiteral("yard"), QStringLiteral("rtsp://10.0.0.5/live"));
    EXPECT_TRUE(settings_->addIpCamera(yard));
    EXPECT_FALSE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://10.0.0.5/live"))));
    EXPECT_EQ(log_->countPart(logging::ERROR,
                              "addIpCamera - ip camera yard (rtsp://10.0.0.5/live) exists"),
              1);
    EXPECT_TRUE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("yarD"), QStringLiteral("rtsp://10.0.0.5/live"))));
    EXPECT_TRUE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://10.0.0.6/live"))));

    // The list keeps insertion order, and the refused duplicate left no second "anna".
    EXPECT_EQ(settings_->listFavorites(),
              (QList<FavoriteItem>{FavoriteItem(1, QStringLiteral("anna")),
                                   FavoriteItem(3, QStringLiteral("anna")),
                                   FavoriteItem(1, QStringLiteral("Anna"))}));
    ASSERT_EQ(settings_->listIpCameras().size(), 3);
    EXPECT_EQ(settings_->listIpCameras().first().id, yard.id);
}

// Types 0, 4 and -1 fall outside the known types, while 1 to 3 are accepted elsewhere in these
// tests.
TEST_F(SettingsListsTest, FavoriteOfUnknownTypeIsRefusedAndNothingStored)
{
    open("");
    for (int type : {0, 4, -1}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(settings_->addFavorite(FavoriteItem(type, QStringLiteral("x"))));
        EXPECT_EQ(log_->countPart(logging::ERROR, "favoriteTypeToString - unknown favorite type " +
                                                      std::to_string(type)),
                  1);
    }
    close();
    // A refused add writes nothing at all, not even an empty favorites group.
    EXPECT_FALSE(file().childGroups().contains(QStringLiteral("favorites")));
}

// What the list operations skip (an unknown type text, entries past the limit) stays in the
// file through an add and a remove.
TEST_F(SettingsListsTest, AddAndRemoveKeepEntriesTheListSkips)
{
    // Type text is matched case-sensitively: "Contact" is skipped by listFavorites with an ERROR,
    // while "camera" maps to type 2.
    open("[favorites]\n1\\type=Contact\n1\\itemid=boss\n2\\type=camera\n2\\itemid=gate\nsize=2\n");
    EXPECT_EQ(settings_->listFavorites(),
              (QList<FavoriteItem>{FavoriteItem(2, QStringLiteral("gate"))}));
    EXPECT_EQ(
        log_->countPart(logging::ERROR, "favoriteStringToType - unknown favorite name 'Contact'"),
        1);

    EXPECT_TRUE(settings_->addFavorite(FavoriteItem(1, QStringLiteral("anna"))));
    EXPECT_TRUE(settings_->removeFavorite(FavoriteItem(2, QStringLiteral("gate"))));
    close();
    QSettings stored = file();
    // beginReadArray gives the stored size, and array index 0 is the file's entry 1. The skipped
    // "Contact" entry is still first, gate is gone and anna is appended after it.
    ASSERT_EQ(stored.beginReadArray(QStringLiteral("favorites")), 2);
    stored.setArrayIndex(0);
    EXPECT_EQ(stored.value(QStringLiteral("type")).toString(), QStringLiteral("Contact"));
    EXPECT_EQ(stored.value(QStringLiteral("itemid")).toString(), QStringLiteral("boss"));
    stored.setArrayIndex(1);
    EXPECT_EQ(stored.value(QStringLiteral("type")).toString(), QStringLiteral("contact"));
    EXPECT_EQ(stored.value(QStringLiteral("itemid")).toString(), QStringLiteral("anna"));
}

TEST_F(SettingsListsTest, OverlongListIsReadUpToTheLimitAndKeptWhole)
{
    // 51 entries, one past the limit, are stored: listing stops at 50 and logs once.
    open(favorites(51).c_str());
    EXPECT_EQ(settings_->listFavorites().size(), 50);
    EXPECT_EQ(log_->countPart(logging::ERROR, "listFavorites - max favorite count 50 reached"), 1);

    // After c0 is removed, the 51st stored entry c50 comes into view, so the earlier listing did
    // not cut the stored array.
    EXPECT_TRUE(settings_->removeFavorite(FavoriteItem(1, QStringLiteral("c0"))));
    const QList<FavoriteItem> list = settings_->listFavorites();
    ASSERT_EQ(list.size(), 50);
    EXPECT_EQ(list.first().itemId, QStringLiteral("c1"));
    EXPECT_EQ(list.last().itemId, QStringLiteral("c50"));
}

// A hand-edited "size" far above the entries present must not make a change walk it.
TEST_F(SettingsListsTest, DamagedArraySizeIsNotWalked)
{
    // Two real favourites and one camera sit under sizes of 2000000000. Listing yields only the
    // two favourites that exist.
    open("[favorites]\n1\\type=contact\n1\\itemid=anna\n2\\type=camera\n2\\itemid=gate\n"
         "size=2000000000\n"
         "[ipcameras]\n1\\name=yard\n1\\url=rtsp://yard/\nsize=2000000000\n");
    EXPECT_EQ(settings_->listFavorites().size(), 2);
    EXPECT_TRUE(settings_->removeFavorite(FavoriteItem(1, QStringLiteral("anna"))));
    EXPECT_EQ(settings_->listFavorites(),
              (QList<FavoriteItem>{FavoriteItem(2, QStringLiteral("gate"))}));
    EXPECT_TRUE(settings_->removeIpCamera(
        IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://yard/"))));
    // After yard is removed and gate added, one camera is listed, so the rewritten array holds
    // only real entries.
    EXPECT_TRUE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("gate"), QStringLiteral("rtsp://gate/"))));
    EXPECT_EQ(settings_->listIpCameras().size(), 1);
}

TEST_F(SettingsListsTest, RemovingWhatIsNotStoredChangesNothing)
{
    // Includes an entry of unknown type "bogus" that the list skips. The file text must come out
    // byte-identical after the failed removes.
    open("[favorites]\n1\\type=contact\n1\\itemid=anna\n2\\type=bogus\n2\\itemid=x\nsize=2\n"
         "[ipcameras]\n1\\name=yard\n1\\url=rtsp://yard/\nsize=1\n");
    const QString before = fileText();
    // Right id but wrong type (camera instead of contact) is not a match.
    EXPECT_FALSE(settings_->removeFavorite(FavoriteItem(2, QStringLiteral("anna"))));
    EXPECT_EQ(log_->countPart(logging::ERROR,
                              "removeFavorite - favorite type camera (id anna) not found"),
              1);
    // Right URL but wrong name is not a match either.
    EXPECT_FALSE(settings_->removeIpCamera(
        IpCameraItem(QStringLiteral("gate"), QStringLiteral("rtsp://yard/"))));
    EXPECT_EQ(
        log_->countPart(logging::ERROR, "removeIpCamera - ip camera gate (rtsp://yard/) not found"),
        1);
    close();
    EXPECT_EQ(fileText(), before);
}

TEST_F(SettingsListsTest, CameraIsRecognisedByNameAndUrlNotByStoredId)
{
    // Each stored camera carries name, url and an id equal to IpCameraItem's own id for that name
    // and URL.
    open("");
    ASSERT_TRUE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://yard/"))));
    ASSERT_TRUE(settings_->addIpCamera(
        IpCameraItem(QStringLiteral("gate"), QStringLiteral("rtsp://gate/"))));
    close();
    {
        QSettings stored = file();
        ASSERT_EQ(stored.beginReadArray(QStringLiteral("ipcameras")), 2);
        stored.setArrayIndex(0);
        EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("yard"));
        EXPECT_EQ(stored.value(QStringLiteral("url")).toString(), QStringLiteral("rtsp://yard/"));
        EXPECT_EQ(stored.value(QStringLiteral("id")).toUInt(),
                  IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://yard/")).id);
        stored.endArray();
        // Outside the array the key uses the 1-based file index, so this corrupts yard's stored
        // id. The QSettings is destroyed at the end of the block, which writes the change to disk.
        stored.setValue(QStringLiteral("ipcameras/1/id"), 12345);
    }
    // Reopens Settings on the edited file.
    open();
    const QList<IpCameraItem> list = settings_->listIpCameras();
    ASSERT_EQ(list.size(), 2);
    // The listed id is still the one computed from name and URL, not the 12345 in the file, and
    // removal by name and URL still finds yard.
    EXPECT_EQ(list.first().id,
              IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://yard/")).id);
    EXPECT_TRUE(settings_->removeIpCamera(
        IpCameraItem(QStringLiteral("yard"), QStringLiteral("rtsp://yard/"))));
    ASSERT_EQ(settings_->listIpCameras().size(), 1);
    EXPECT_EQ(settings_->listIpCameras().first().name, QStringLiteral("gate"));
}

} // namespace
