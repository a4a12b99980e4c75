// The six list models: rows, role names and values, what lies outside them, and the
// dashboard's built-in rows, filter and favourite resolution.
#include "vadid_test_support.h"

#include "list_item_id.h"
#include "list_models.h"

#include <QDateTime>
#include <QSignalSpy>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

using morl2_client::core::CameraListItem;
using morl2_client::core::ContactListItem;
using morl2_client::core::ImageListItem;
using morl2_client::core::ServerListItem;
using vadid_test::GuiTest;

namespace {

// Reads column 0 of a row; for a row outside the model, index() gives an invalid index, which
// data() must answer with an invalid value.
QVariant at(const QAbstractItemModel& model, int row, int role)
{
    return model.data(model.index(row, 0), role);
}

// role -> name, as QML sees them.
std::map<int, std::string> names(const QAbstractItemModel& model)
{
    // Keyed by role number, so the map compares in role order whatever order roleNames' hash uses.
    std::map<int, std::string> out;
    const auto roles = model.roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        out[it.key()] = it.value().toStdString();
    return out;
}

// A model whose protected createIndex the test reaches, to make indexes past the end.
template <typename Model>
struct Open : Model
{
    using Model::createIndex;
};

// Every known role, an unknown one and Qt's display role give an invalid value for a row
// before the first and past the last; an unknown role of a real row too.
template <typename Model>
void expectInvalidOutside(const Open<Model>& model)
{
    const auto roles = model.roleNames();
    // One past the highest role is unknown to the model; roles 256 to 262, for example, give 263.
    const int unknown = *std::max_element(roles.keyBegin(), roles.keyEnd()) + 1;
    QList<int> asked = roles.keys();
    asked << unknown << Qt::DisplayRole;
    for (int role : asked) {
        // index(-1, 0) is an invalid QModelIndex, but createIndex builds an index that carries an
        // out-of-range row, so data() must check the row itself and not only whether the index is
        // valid.
        EXPECT_FALSE(model.data(model.index(-1, 0), role).isValid()) << role;
        EXPECT_FALSE(model.data(model.createIndex(-1, 0), role).isValid()) << role;
        // rowCount() is the first row past the end.
        EXPECT_FALSE(model.data(model.createIndex(model.rowCount(), 0), role).isValid()) << role;
    }
    // An empty model has no real row, so the unknown-role and display-role checks on row 0 are
    // skipped.
    if (model.rowCount() > 0) {
        EXPECT_FALSE(at(model, 0, unknown).isValid());
        EXPECT_FALSE(at(model, 0, Qt::DisplayRole).isValid());
    }
}

// Every contact gets type 1 and audio-and-video media; only the id, name and number vary.
ContactListItem contact(int id, const char* name, const char* number)
{
    ContactListItem c;
    c.id = id;
    c.name = name;
    c.callNumber = number;
    c.type = 1;
    c.media = ContactListItem::AUDIO_AND_VIDEO;
    return c;
}

CameraListItem camera(int id, const char* name, const char* number)
{
    CameraListItem c;
    c.id = id;
    c.name = name;
    c.callNumber = number;
    return c;
}

ImageListItem image(int id, const char* date, const char* cameraName)
{
    ImageListItem i;
    i.id = id;
    i.date = date;
    i.cameraName = cameraName;
    return i;
}

// The identifier the models must show under pass phrase "3917", the one SetUp sets for every test.
QString idOf(const std::string& name, const std::string& number)
{
    return QString::fromStdString(dc_gui::uniqueId(name, number, "3917"));
}

class ListModelTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Set after the base SetUp, so every test starts with identifiers that match idOf and the
        // literal "TJ6eAqpuHsYJ".
        dc_gui::setListItemIdPassphrase("3917");
    }
};

} // namespace

// setServerList replaces the whole list with one model reset, even when the new list is empty; the
// roles start at 256, one per text, in the order the texts are given.
TEST_F(ListModelTest, ServerModelShowsTheSevenTextsPerServer)
{
    Open<CServerModel> model;
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(model.rowCount(), 0);
    model.setServerList({{"host-a", "10.0.0.2", "255.255.255.0", "00:11:22:33:44:55", "Hall",
                          "SN1", "3.1"},
                         {"host-b", "10.0.0.3", "", "", "Gate", "SN2", "3.2"}});
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(names(model), (std::map<int, std::string>{{256, "modelData_ServerHostName"},
                                                       {257, "modelData_ServerIPAddress"},
                                                       {258, "modelData_ServerNetmask"},
                                                       {259, "modelData_ServerMACAddress"},
                                                       {260, "modelData_ServerName"},
                                                       {261, "modelData_ServerSerialNumber"},
                                                       {262, "modelData_ServerVersion"}}));
    const char* row0[] = {"host-a", "10.0.0.2", "255.255.255.0", "00:11:22:33:44:55",
                          "Hall",   "SN1",      "3.1"};
    // The role minus 256 indexes the row's texts, so role 260 gives "Hall".
    for (int role = 256; role <= 262; ++role)
        EXPECT_EQ(at(model, 0, role), QVariant(QString::fromLatin1(row0[role - 256]))) << role;
    EXPECT_EQ(at(model, 1, 260), QVariant(QStringLiteral("Gate")));
    expectInvalidOutside(model);

    model.setServerList({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(reset.count(), 2);
}

TEST_F(ListModelTest, ContactModelShowsIdNameNumberAndUniqueId)
{
    Open<CContactModel> model;
    model.setContactList({contact(11, "Door 1", "100"), contact(12, "T\xc3\xbcr", "101")});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(names(model), (std::map<int, std::string>{{256, "modelData_ContactId"},
                                                       {257, "modelData_ContactName"},
                                                       {258, "modelData_CallNumber"},
                                                       {259, "modelData_ContactUniqueId"}}));
    EXPECT_EQ(at(model, 0, 256), QVariant(11));
    EXPECT_EQ(at(model, 0, 257), QVariant(QStringLiteral("Door 1")));
    EXPECT_EQ(at(model, 0, 258), QVariant(QStringLiteral("100")));
    // The same value the identifier vectors give for "Door 1" and "100" under "3917".
    EXPECT_EQ(at(model, 0, 259), QVariant(QStringLiteral("TJ6eAqpuHsYJ")));
    EXPECT_EQ(at(model, 1, 257), QVariant(QStringLiteral("Tür")));
    EXPECT_EQ(at(model, 1, 259), QVariant(idOf("T\xc3\xbcr", "101")));
    expectInvalidOutside(model);

    // The identifier follows the item of the row, not a cached row.
    model.setContactList({contact(12, "T\xc3\xbcr", "101")});
    // After the list is replaced, row 0 holds the item that was row 1, and its identifier is
    // computed from that item.
    EXPECT_EQ(at(model, 0, 259), QVariant(idOf("T\xc3\xbcr", "101")));
}

// In-home cameras from setCameraList come first, then IP cameras, although the IP list was set
// first.
TEST_F(ListModelTest, CameraModelListsInHomeCamerasThenIpCameras)
{
    Open<CCameraModel> model;
    const IpCameraItem yard(QStringLiteral("Yard"), QStringLiteral("rtsp://10.0.0.9/live"));
    model.setIpCameraList({yard});
    model.setCameraList({camera(5, "Hall cam", "200"), camera(6, "Porch", "201")});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(names(model), (std::map<int, std::string>{{256, "modelData_CameraId"},
                                                       {257, "modelData_CameraName"},
                                                       {258, "modelData_CallNumber"},
                                                       {259, "modelData_CameraType"},
                                                       {260, "modelData_CameraUrl"},
                                                       {261, "modelData_CameraUniqueId"}}));
    struct Row
    {
        QVariant id, name, number, type, url, uniqueId;
    };
    // The IP camera row has no call number (an invalid variant) but does have a URL, and its
    // unique id is its numeric id as text; the in-home rows have no URL.
    const Row rows[] = {
        {5, QStringLiteral("Hall cam"), QStringLiteral("200"), CCameraModel::CameraTypeInHome,
         QVariant(), idOf("Hall cam", "200")},
        {6, QStringLiteral("Porch"), QStringLiteral("201"), CCameraModel::CameraTypeInHome,
         QVariant(), idOf("Porch", "201")},
        {yard.id, QStringLiteral("Yard"), QVariant(), CCameraModel::CameraTypeIP,
         QStringLiteral("rtsp://10.0.0.9/live"), QString::number(yard.id)},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(at(model, r, 256), rows[r].id);
        EXPECT_EQ(at(model, r, 257), rows[r].name);
        EXPECT_EQ(at(model, r, 258), rows[r].number);
        // Validity is compared on its own, so a row without a number must give an invalid value
        // and not merely one that compares equal to it.
        EXPECT_EQ(at(model, r, 258).isValid(), rows[r].number.isValid());
        EXPECT_EQ(at(model, r, 259), rows[r].type);
        EXPECT_EQ(at(model, r, 260).isValid(), rows[r].url.isValid());
        EXPECT_EQ(at(model, r, 260), rows[r].url);
        EXPECT_EQ(at(model, r, 261), rows[r].uniqueId);
    }
    // The IP camera id must come back as an unsigned int variant.
    EXPECT_EQ(at(model, 2, 256).userType(), QMetaType::UInt);
    expectInvalidOutside(model);

    // Clearing the in-home cameras keeps the IP camera, which moves up to row 0.
    model.setCameraList({});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(at(model, 0, 259), QVariant(CCameraModel::CameraTypeIP));
}

TEST_F(ListModelTest, IpCameraModelShowsNameAndUrl)
{
    Open<CIPCameraModel> model;
    model.setIpCameraList({IpCameraItem(QStringLiteral("Yard"), QStringLiteral("rtsp://a/1")),
                           IpCameraItem(QStringLiteral("Road"), QStringLiteral("http://b/2"))});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(names(model), (std::map<int, std::string>{{256, "modelData_CameraName"},
                                                       {257, "modelData_CameraURL"}}));
    EXPECT_EQ(at(model, 1, 256), QVariant(QStringLiteral("Road")));
    EXPECT_EQ(at(model, 1, 257), QVariant(QStringLiteral("http://b/2")));
    expectInvalidOutside(model);
}

// Rows are sorted by date with the latest first, so input ids 1, 2, 3 come out as 2, 1, 3;
// indexOfImageId gives the row after sorting and -1 when the id is absent.
TEST_F(ListModelTest, ImageModelShowsTheNewestFirst)
{
    Open<CImageModel> model;
    model.setImageList({image(1, "2026-03-01T10:00:00", "Door 1"),
                        image(2, "2026-03-01T11:00:00", "Door 2"),
                        image(3, "2026-02-28T23:59:59", "Door 1")});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(names(model), (std::map<int, std::string>{{256, "modelData_ImageId"},
                                                       {257, "modelData_ImageName"},
                                                       {258, "modelData_ImageDate"}}));
    EXPECT_EQ(at(model, 0, 256), QVariant(2));
    EXPECT_EQ(at(model, 0, 257), QVariant(QStringLiteral("Door 2")));
    // The date text comes back parsed into a QDateTime.
    EXPECT_EQ(at(model, 0, 258),
              QVariant(QDateTime(QDate(2026, 3, 1), QTime(11, 0))));
    EXPECT_EQ(at(model, 1, 256), QVariant(1));
    EXPECT_EQ(at(model, 2, 256), QVariant(3));
    expectInvalidOutside(model);

    EXPECT_EQ(model.indexOfImageId(1), 1);
    EXPECT_EQ(model.indexOfImageId(3), 2);
    EXPECT_EQ(model.indexOfImageId(4), -1);

    // A date that does not parse is an invalid QDateTime; the id -1 is never found.
    model.setImageList({image(-1, "yesterday", "Door 1")});
    ASSERT_EQ(model.rowCount(), 1);
    // The value is still a QDateTime, only an invalid one.
    EXPECT_EQ(at(model, 0, 258).userType(), QMetaType::QDateTime);
    EXPECT_FALSE(at(model, 0, 258).toDateTime().isValid());
    // -1 is not found even though an item with that id is in the list.
    EXPECT_EQ(model.indexOfImageId(-1), -1);
}

namespace {

// The dashboard as QML reads it: per row the command and the four favourite roles.
struct DashRow
{
    int command;
    QString name;
    QString number;
    // Every expected non-camera row holds -1 here; an invalid variant would read as 0, so the
    // model returns -1 itself.
    int cameraId;
    QString url;
    bool operator==(const DashRow& o) const
    {
        return command == o.command && name == o.name && number == o.number &&
               cameraId == o.cameraId && url == o.url;
    }
};

// Lets gtest print mismatching rows readably.
std::ostream& operator<<(std::ostream& os, const DashRow& r)
{
    return os << "{" << r.command << ", \"" << r.name.toStdString() << "\", \""
              << r.number.toStdString() << "\", " << r.cameraId << ", \"" << r.url.toStdString()
              << "\"}";
}

// The command of every row, built-in rows first.
std::vector<int> commands(const CDashboardModel& model)
{
    std::vector<int> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back(at(model, r, 256).toInt());
    return out;
}

// Skips the first builtIn rows, which carry only a command.
std::vector<DashRow> favoriteRows(const CDashboardModel& model, int builtIn)
{
    std::vector<DashRow> out;
    for (int r = builtIn; r < model.rowCount(); ++r) {
        out.push_back(DashRow{at(model, r, 256).toInt(), at(model, r, 257).toString(),
                              at(model, r, 258).toString(), at(model, r, 259).toInt(),
                              at(model, r, 260).toString()});
    }
    return out;
}

using DC = CDashboardCommands;

} // namespace

// Built-in rows depend on the filter's third argument: false gives MuteRingtone, OpenLastDoor and
// SwitchLight, while true leaves out MuteRingtone.
TEST_F(ListModelTest, DashboardStartsWithItsBuiltInRows)
{
    Open<CDashboardModel> model;
    EXPECT_EQ(names(model), (std::map<int, std::string>{{256, "modelData_Command"},
                                                       {257, "modelData_FavoriteName"},
                                                       {258, "modelData_FavoriteCallNumber"},
                                                       {259, "modelData_FavoriteCameraId"},
                                                       {260, "modelData_FavoriteCameraUrl"}}));
    model.setFilter(true, true, false);
    EXPECT_EQ(commands(model), (std::vector<int>{DC::MuteRingtone, DC::OpenLastDoor,
                                                 DC::SwitchLight}));
    // A built-in row answers its command only.
    for (int role = 257; role <= 260; ++role)
        EXPECT_FALSE(at(model, 0, role).isValid()) << role;
    expectInvalidOutside(model);

    model.setFilter(true, true, true);
    EXPECT_EQ(commands(model), (std::vector<int>{DC::OpenLastDoor, DC::SwitchLight}));
    EXPECT_FALSE(at(model, 1, 257).isValid());
    expectInvalidOutside(model);
}

// Favourites are resolved by identifier against the current lists: type 1 maps to CallContact, 2
// to StartInHomeCameraObservation, 3 to StartIPCameraObservation and 0 to Invalid; an identifier
// with no match in the list of its type keeps the command with empty fields.
TEST_F(ListModelTest, DashboardResolvesFavouritesAgainstTheCurrentLists)
{
    Open<CDashboardModel> model;
    const IpCameraItem yard(QStringLiteral("Yard"), QStringLiteral("rtsp://10.0.0.9/live"));
    model.setContactList({contact(11, "Door 1", "100"), contact(12, "Gate", "7")});
    model.setCameraList({camera(5, "Hall cam", "200")});
    model.setIpCameraList({yard});
    model.setFavorites({
        FavoriteItem(2, idOf("Hall cam", "200")),
        FavoriteItem(1, idOf("Gate", "7")),
        FavoriteItem(3, QString::number(yard.id)),
        FavoriteItem(1, idOf("Gone", "999")),        // not (yet) in the list
        FavoriteItem(2, idOf("Gate", "7")),          // a contact's id as a camera favourite
        FavoriteItem(0, QStringLiteral("unreadable")),
    });
    // Favourite rows appear only after setFilter; with all three flags set, the two built-in rows
    // come before the six favourites.
    model.setFilter(true, true, true);

    const std::vector<DashRow> expected = {
        {DC::StartInHomeCameraObservation, "Hall cam", "200", 5, ""},
        {DC::CallContact, "Gate", "7", -1, ""},
        {DC::StartIPCameraObservation, "Yard", "", -1, "rtsp://10.0.0.9/live"},
        {DC::CallContact, "", "", -1, ""},
        {DC::StartInHomeCameraObservation, "", "", -1, ""},
        {DC::Invalid, "", "", -1, ""},
    };
    // 2 built-in rows plus 6 favourites, the unresolved ones included.
    EXPECT_EQ(model.rowCount(), 2 + 6);
    EXPECT_EQ(favoriteRows(model, 2), expected);

    // New lists resolve the visible favourites again; the filter stays.
    model.setContactList({contact(13, "Gone", "999")});
    // With the camera list empty, the Hall cam favourite loses its fields; the new contact list
    // leaves "Gate" unmatched and lets "Gone" resolve.
    model.setCameraList({});
    std::vector<DashRow> after = expected;
    after[0] = {DC::StartInHomeCameraObservation, "", "", -1, ""};
    after[1] = {DC::CallContact, "", "", -1, ""};
    after[3] = {DC::CallContact, "Gone", "999", -1, ""};
    EXPECT_EQ(favoriteRows(model, 2), after);

    // setFavorites alone changes no visible row: the next setFilter does.
    model.setFavorites({FavoriteItem(1, idOf("Gone", "999"))});
    EXPECT_EQ(model.rowCount(), 2 + 6);
    model.setFilter(true, true, true);
    // After setFilter, only the single new favourite follows the built-in rows.
    EXPECT_EQ(favoriteRows(model, 2), (std::vector<DashRow>{{DC::CallContact, "Gone", "999", -1, ""}}));

    // Another pass phrase: the stored favourite no longer matches.
    dc_gui::setListItemIdPassphrase("1234");
    // setContactList resolves again under the current pass phrase: the stored identifier was made
    // under "3917", so it no longer matches, and the row stays empty although the contact is in
    // the list.
    model.setContactList({contact(13, "Gone", "999")});
    EXPECT_EQ(favoriteRows(model, 2), (std::vector<DashRow>{{DC::CallContact, "", "", -1, ""}}));
}

// The first flag shows camera favourites of both kinds and the second shows contact favourites;
// the built-in rows stay in front, and each setFilter call resets the model once.
TEST_F(ListModelTest, DashboardFilterShowsFavouriteTypesByFlag)
{
    Open<CDashboardModel> model;
    const IpCameraItem yard(QStringLiteral("Yard"), QStringLiteral("rtsp://y"));
    model.setContactList({contact(11, "Door 1", "100")});
    model.setCameraList({camera(5, "Hall cam", "200")});
    model.setIpCameraList({yard});
    model.setFavorites({FavoriteItem(1, idOf("Door 1", "100")),
                        FavoriteItem(2, idOf("Hall cam", "200")),
                        FavoriteItem(3, QString::number(yard.id))});
    struct Case
    {
        bool observation;
        bool directCall;
        std::vector<int> favouriteCommands;
    };
    const Case cases[] = {
        {true, true, {DC::CallContact, DC::StartInHomeCameraObservation, DC::StartIPCameraObservation}},
        {true, false, {DC::StartInHomeCameraObservation, DC::StartIPCameraObservation}},
        {false, true, {DC::CallContact}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.observation) + std::to_string(c.directCall));
        // A new spy for each case, so the count covers this one setFilter call.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setFilter(c.observation, c.directCall, false);
        EXPECT_EQ(reset.count(), 1);
        std::vector<int> expected = {DC::MuteRingtone, DC::OpenLastDoor, DC::SwitchLight};
        expected.insert(expected.end(), c.favouriteCommands.begin(), c.favouriteCommands.end());
        EXPECT_EQ(commands(model), expected);
    }
}
