// The local settings bridge over a real settings file and the recording command port: what
// construction and each setter send, what is read and written back, languages, IP cameras,
// favourites, window geometry, stale favourites, the autostart entry, missing settings.
#include "backend_test_support.h"
#include "recording_command_port.h"
#include "vadid_test_support.h"

#include "autostart.h"
#include "list_item_id.h"
#include "list_models.h"
#include "local_settings.h"

#include <DCsettings/settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using morl2_client::core::CameraListItem;
using morl2_client::core::ContactListItem;
using vadid_test::GuiTest;
using vadid_test::RecordingCommandPort;

namespace {

// The folder SetUp fills with ringtone files. It is built from the process folder, so the expected
// setRingtone lines can spell out the absolute path.
QString ringtoneFolder()
{
    return vadid_test::processFolder() + QStringLiteral("/root/ringtones");
}

// A settings file that sets every value the bridge reads.
const char* const fullIni = "[audio]\nvolring=10\nvolvoice=20\nvolmic=30\nringtone=Bells.wav\n"
                            "[rpc]\nserver=door.example\nuser=anna\nautologin=true\n"
                            "[gui]\nlanguage=de_DE\ndesign=dark\n"
                            "[common]\nontop=true\nstartminimized=true\nstayinnotify=true\n"
                            "panelmode=true\n";

// Builds the exact port line expected when a ringtone is sent: the full path under ringtoneFolder.
// For "Bells.wav" that is setRingtone("<ringtone folder>/Bells.wav"), with the folder written out
// in full.
std::string ringtoneLine(const char* file)
{
    return "setRingtone(\"" + ringtoneFolder().toStdString() + "/" + file + "\")";
}

// A spy on every notify signal of an object.
class NotifySpies
{
public:
    // Starts at propertyOffset, so properties inherited from base classes are skipped and only the
    // watched class's own properties get a spy, each kept with its notify signal's name.
    explicit NotifySpies(QObject& watched)
    {
        const QMetaObject* meta = watched.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            // A property without a notify signal cannot be spied and is left out. Two properties
            // sharing one notify signal would get two spies, and each emission would then be
            // reported twice.
            if (p.hasNotifySignal())
                spies_.push_back({p.notifySignal().name().toStdString(),
                                  std::make_unique<QSignalSpy>(&watched, p.notifySignal())});
        }
    }
    // The signals caught since the last take, each as often as it came (in property order).
    std::vector<std::string> take()
    {
        // The output is grouped per spy, not by the time of emission. Two different signals
        // therefore come back in property declaration order, whichever fired first.
        std::vector<std::string> out;
        for (auto& [name, spy] : spies_) {
            for (int i = 0; i < spy->count(); ++i)
                out.push_back(name);
            // Clearing means each take reports only what arrived after the previous one, which
            // lets the tests check one setter at a time.
            spy->clear();
        }
        return out;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies_;
};

// Counts the messages at the given level that contain the text anywhere. A message holding the
// text twice still counts once.
std::size_t countPart(const log_testing::LogCapture& log, logging::logLvl_t level,
                      const std::string& part)
{
    std::size_t n = 0;
    for (const std::string& message : log.messages(level))
        n += message.find(part) != std::string::npos ? 1 : 0;
    return n;
}

class LocalSettingsTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Both fixtures set this same passphrase before any list-item id is formed, so the ids
        // from getUniqueId that the favourite tests compare are made under the same setting in
        // every test.
        dc_gui::setListItemIdPassphrase("3917");
        // Removing any autostart entry left over from earlier runs gives each test a known start;
        // TearDown removes it again.
        dc_gui::removeAutostartEntry();
        // The settings find their ringtones here when they are opened.
        QDir().mkpath(ringtoneFolder() + QStringLiteral("/subfolder"));
        // The files are created empty, since the tests only look at their names. They are made in
        // the order Chime, Bells, Alarm, yet availableRingtones is expected sorted, and the
        // subfolder made above is expected not to appear in it.
        for (const char* file : {"Chime.wav", "Bells.wav", "Alarm.wav"}) {
            QFile f(ringtoneFolder() + QLatin1Char('/') + QLatin1String(file));
            f.open(QIODevice::WriteOnly);
        }
    }
    void TearDown() override
    {
        // The bridge is destroyed first, while port_ and the settings opened by the base fixture
        // still exist, and before the autostart entry it may have written is removed.
        bridge_.reset();
        dc_gui::removeAutostartEntry();
        GuiTest::TearDown();
    }

    // Writes the given ini text as the settings file, then builds a fresh bridge over it. An
    // earlier bridge is destroyed only after the new one is built, so tests reset bridge_
    // beforehand when the old one must be gone. Construction already sends commands to port_.
    CLocalSettings& open(const char* ini)
    {
        openSettings(ini);
        bridge_ = std::make_unique<CLocalSettings>(port_);
        return *bridge_;
    }

    // port_ is declared before bridge_, so on fixture destruction the bridge goes first and never
    // outlives the port it was given.
    RecordingCommandPort port_;
    std::unique_ptr<CLocalSettings> bridge_;
};

} // namespace

TEST_F(LocalSettingsTest, ConstructionReadsEverythingAndSendsVolumesAndRingtoneOnce)
{
    CLocalSettings& s = open(fullIni);
    // Construction sends three volumes and then the ringtone, each once, in the order ring,
    // microphone, voice. Note that volmic=30 becomes setMicrophoneVolume and inputVolume, while
    // volvoice=20 becomes setVoiceVolume and outputVolume.
    EXPECT_EQ(port_.take(), (std::vector<std::string>{"setRingtoneVolume(10)",
                                                      "setMicrophoneVolume(30)",
                                                      "setVoiceVolume(20)",
                                                      ringtoneLine("Bells.wav")}));
    EXPECT_EQ(s.ringtoneVolume(), 10);
    EXPECT_EQ(s.inputVolume(), 30);
    EXPECT_EQ(s.outputVolume(), 20);
    EXPECT_EQ(s.ringtone(), QStringLiteral("Bells.wav"));
    // The stored code de_DE is shown as the native name Deutsch, with the two-letter code de.
    EXPECT_EQ(s.language(), QStringLiteral("Deutsch"));
    EXPECT_EQ(s.currentLanguageCode(), QStringLiteral("de"));
    EXPECT_EQ(s.currentLocaleLanguage(), QLocale::German);
    EXPECT_EQ(s.serverName(), QStringLiteral("door.example"));
    EXPECT_EQ(s.userName(), QStringLiteral("anna"));
    EXPECT_TRUE(s.autoLoginEnabled());
    EXPECT_TRUE(s.designIsBlack());
    EXPECT_FALSE(s.applicationAutostart());
    EXPECT_TRUE(s.applicationStaysOnTop());
    EXPECT_TRUE(s.applicationStartMinimized());
    EXPECT_TRUE(s.showIconInNotificationArea());
    EXPECT_TRUE(s.panelMode());
    EXPECT_FALSE(s.ringerMute());
    EXPECT_EQ(s.availableRingtones(),
              (QStringList{QStringLiteral("Alarm.wav"), QStringLiteral("Bells.wav"),
                           QStringLiteral("Chime.wav")}));
    // Ten, the same as the ten known names in the language table of the language test.
    EXPECT_EQ(s.availableLanguages().size(), 10);

    // Reading the same values again sends and emits nothing.
    NotifySpies spies(s);
    // Reading an unchanged file again must neither resend the audio commands nor emit any notify
    // signal. The read values are only applied where they differ.
    s.readSettings();
    EXPECT_TRUE(port_.take().empty());
    EXPECT_TRUE(spies.take().empty());
}

TEST_F(LocalSettingsTest, SettersEmitAndSendOnlyOnChange)
{
    CLocalSettings& s = open(fullIni);
    // Drops the construction commands, so each case sees only its own.
    port_.take();
    struct Case
    {
        const char* property;
        QVariant value;
        const char* signal;
        std::string line; // empty: nothing sent
    };
    // Every value differs from what fullIni stored (for example, ringtoneVolume goes from 10 to
    // 55), so the first set is a real change. Only the audio properties reach the port; the rest
    // only emit.
    const Case cases[] = {
        {"ringerMute", true, "ringerMuteChanged", "setRingtoneMute(true)"},
        {"designIsBlack", false, "designIsBlackChanged", ""},
        {"autoLoginEnabled", false, "autoLoginEnabledChanged", ""},
        {"serverName", QStringLiteral("other.example"), "serverNameChanged", ""},
        {"userName", QStringLiteral("ben"), "userNameChanged", ""},
        {"password", QStringLiteral("pw"), "passwordChanged", ""},
        {"ringtone", QStringLiteral("Chime.wav"), "ringtoneChanged", ringtoneLine("Chime.wav")},
        {"ringtoneVolume", 55, "ringtoneVolumeChanged", "setRingtoneVolume(55)"},
        {"inputVolume", 66, "inputVolumeChanged", "setMicrophoneVolume(66)"},
        {"outputVolume", 77, "outputVolumeChanged", "setVoiceVolume(77)"},
        {"language", QStringLiteral("Svenska"), "languageChanged", ""},
        {"applicationStaysOnTop", false, "applicationStaysOnTopChanged", ""},
        {"applicationStartMinimized", false, "applicationStartMinimizedChanged", ""},
        {"showIconInNotificationArea", false, "showIconInNotificationAreaChanged", ""},
        {"panelMode", false, "panelModeChanged", ""},
    };
    NotifySpies spies(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        // Going through setProperty also checks that each name is a writable Qt property, since
        // setProperty returns false for an unknown or read-only one.
        ASSERT_TRUE(s.setProperty(c.property, c.value));
        EXPECT_EQ(s.property(c.property), c.value);
        // Exactly one notify signal per change, and only the property's own.
        EXPECT_EQ(spies.take(), std::vector<std::string>{c.signal});
        EXPECT_EQ(port_.take(), c.line.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.line});
        // The same value again: nothing.
        ASSERT_TRUE(s.setProperty(c.property, c.value));
        EXPECT_TRUE(spies.take().empty());
        EXPECT_TRUE(port_.take().empty());
    }
}

TEST_F(LocalSettingsTest, LanguagesMapToTheirCodesAndUnknownOnesToEnglish)
{
    // Starting from sv_SE makes Svenska the current language, so the first case, Deutsch, is
    // already a change.
    CLocalSettings& s = open("[gui]\nlanguage=sv_SE\n");
    const struct
    {
        const char* name;
        const char* code;
        QLocale::Language language;
    } cases[] = {
        {"Deutsch", "de", QLocale::German},   {"English", "en", QLocale::English},
        {"Fran\xc3\xa7" "ais", "fr", QLocale::French}, {"Italiano", "it", QLocale::Italian},
        {"Nederlands", "nl", QLocale::Dutch}, {"Espa\xc3\xb1ol", "es", QLocale::Spanish},
        {"Dansk", "da", QLocale::Danish},     {"Svenska", "sv", QLocale::Swedish},
        {"Polski", "pl", QLocale::Polish},
        {"\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9", "ru", QLocale::Russian},
        {"Klingon", "en", QLocale::English},  {"", "en", QLocale::English},
    };
    ASSERT_EQ(s.language(), QStringLiteral("Svenska"));
    // Tracks the language before each set, because a catalog is only requested when the shown
    // language actually changes.
    QString previous = s.language();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the catalog check below only sees this case's log lines.
        log_->clear();
        s.setLanguage(QString::fromUtf8(c.name));
        EXPECT_EQ(s.currentLanguageCode(), QLatin1String(c.code));
        EXPECT_EQ(s.currentLocaleLanguage(), c.language);
        // Names missing from the table, Klingon and the empty string, fall back to English for the
        // name, code and locale.
        EXPECT_EQ(s.language(), s.availableLanguages().contains(QString::fromUtf8(c.name))
                                    ? QString::fromUtf8(c.name)
                                    : QStringLiteral("English"));
        // The language's catalog is asked for (the test catalogs are empty and do not load).
        if (s.language() != previous) {
            // The catalog path is formed from the code. Polski gives ':/locales/VAdid_pl.qm', and
            // Klingon after the Russian name gives VAdid_en. The empty name that follows leaves
            // English unchanged, so it is not checked.
            EXPECT_TRUE(log_->containsPart(logging::INFO, std::string("catalog ':/locales/VAdid_") +
                                                              c.code + ".qm'"));
        }
        previous = s.language();
    }
    // A stored language the table does not know reads as English.
    bridge_.reset();
    CLocalSettings& other = open("[gui]\nlanguage=ja_JP\n");
    // ja_JP has no entry in the table, so the code falls back to en.
    EXPECT_EQ(other.currentLanguageCode(), QStringLiteral("en"));
}

TEST_F(LocalSettingsTest, WrittenSettingsAreReadBackByANewObject)
{
    {
        // An empty file, so every value read back below can only come from the setters.
        CLocalSettings& s = open("");
        s.setRingerMute(true);
        s.setLanguage(QStringLiteral("Polski"));
        s.setServerName(QStringLiteral("hall.example"));
        s.setUserName(QStringLiteral("carla"));
        s.setPassword(QStringLiteral("pa55word"));
        s.setRingtone(QStringLiteral("Chime.wav"));
        s.setRingtoneVolume(11);
        s.setInputVolume(22);
        s.setOutputVolume(33);
        s.setDesignIsBlack(true);
        s.setAutoLoginEnabled(true);
        s.setApplicationStaysOnTop(true);
        s.setApplicationStartMinimized(false);
        s.setShowIconInNotificationArea(true);
        s.setPanelMode(true);
        s.writeSettings();
    }
    bridge_.reset();
    // The path is copied because closeSettings may reset iniPath_. The same file is then reopened
    // through a new Settings object, so the new bridge reads from disk rather than from the old
    // object.
    const QString path = iniPath_;
    closeSettings();
    settings_ = dc_settings::Settings::createWithPath(path, nullptr);
    // Drops anything left from the first bridge, so the check below sees only the new bridge's
    // construction commands.
    port_.take();
    CLocalSettings s(port_);
    // Ringer mute is not persisted: the true set above reads back as false.
    EXPECT_FALSE(s.ringerMute()) << "never stored";
    EXPECT_EQ(s.language(), QStringLiteral("Polski"));
    EXPECT_EQ(s.serverName(), QStringLiteral("hall.example"));
    EXPECT_EQ(s.userName(), QStringLiteral("carla"));
    EXPECT_EQ(s.password(), QStringLiteral("pa55word"));
    EXPECT_EQ(s.ringtone(), QStringLiteral("Chime.wav"));
    EXPECT_EQ(s.ringtoneVolume(), 11);
    EXPECT_EQ(s.inputVolume(), 22);
    EXPECT_EQ(s.outputVolume(), 33);
    EXPECT_TRUE(s.designIsBlack());
    EXPECT_TRUE(s.autoLoginEnabled());
    EXPECT_TRUE(s.applicationStaysOnTop());
    EXPECT_FALSE(s.applicationStartMinimized());
    EXPECT_TRUE(s.showIconInNotificationArea());
    EXPECT_TRUE(s.panelMode());
    EXPECT_EQ(port_.take(), (std::vector<std::string>{"setRingtoneVolume(11)",
                                                      "setMicrophoneVolume(22)",
                                                      "setVoiceVolume(33)",
                                                      ringtoneLine("Chime.wav")}));

    // A ringtone that is not in the folder is not stored.
    s.setRingtone(QStringLiteral("Missing.wav"));
    s.writeSettings();
    // The settings hold a full path for the ringtone, so only its file name is compared. It is
    // still Chime.wav.
    EXPECT_EQ(QFileInfo(settings_->ringtone()).fileName(), QStringLiteral("Chime.wav"));

    // No log line of the library carries the password.
    for (const auto& line : log_->lines())
        EXPECT_EQ(line.message.find("pa55word"), std::string::npos) << line.message;
}

TEST_F(LocalSettingsTest, IpCamerasAreAddedAndRemovedWithTheirFavourite)
{
    CLocalSettings& s = open("");
    s.addIPCamera(QStringLiteral("Yard"), QStringLiteral("rtsp://10.0.0.9/live"));
    s.addIPCamera(QStringLiteral("Road"), QStringLiteral("rtsp://10.0.0.10/live"));
    ASSERT_EQ(settings_->listIpCameras().size(), 2);
    EXPECT_TRUE(settings_->listFavorites().isEmpty()) << "adding makes no favourite";
    const IpCameraItem yard = settings_->listIpCameras().at(0);
    // The id is qHash of the name followed by the URL, with seed 0, so the same pair always gives
    // the same id.
    EXPECT_EQ(yard.id, qHash(QStringLiteral("Yardrtsp://10.0.0.9/live"), 0U));

    // IP-camera favourites are keyed by the id written as a decimal string.
    s.setIPCameraFavorite(QString::number(yard.id), true);
    s.setContactFavorite(QStringLiteral("contact-id"), true);
    EXPECT_TRUE(s.isIPCameraFavorite(QString::number(yard.id)));
    EXPECT_FALSE(s.isCameraFavorite(QString::number(yard.id))) << "the type counts";

    // -1 is below the range, 2 equals the count, and 100 is far past it. None of them changes
    // either list; the two favourites are Yard's and the contact's.
    for (int index : {-1, 2, 100}) {
        s.removeIPCamera(index);
        EXPECT_EQ(settings_->listIpCameras().size(), 2) << index;
        EXPECT_EQ(settings_->listFavorites().size(), 2) << index;
    }
    // Removing index 0 drops Yard together with its favourite, while the contact favourite stays.
    s.removeIPCamera(0);
    ASSERT_EQ(settings_->listIpCameras().size(), 1);
    EXPECT_EQ(settings_->listIpCameras().at(0).name, QStringLiteral("Road"));
    EXPECT_FALSE(s.isIPCameraFavorite(QString::number(yard.id)));
    EXPECT_TRUE(s.isContactFavorite(QStringLiteral("contact-id")));
}

TEST_F(LocalSettingsTest, FavouritesAreSetAndClearedPerType)
{
    CLocalSettings& s = open("");
    s.setContactFavorite(QStringLiteral("a"), true);
    s.setCameraFavorite(QStringLiteral("a"), true);
    s.setIPCameraFavorite(QStringLiteral("7"), true);
    s.setContactFavorite(QStringLiteral("a"), true); // a duplicate is refused
    // The type codes are 1 for contacts, 2 for cameras and 3 for IP cameras, kept in the order
    // added. The same id "a" may appear once under each type.
    EXPECT_EQ(settings_->listFavorites(),
              (QList<FavoriteItem>{FavoriteItem(1, QStringLiteral("a")),
                                   FavoriteItem(2, QStringLiteral("a")),
                                   FavoriteItem(3, QStringLiteral("7"))}));
    EXPECT_TRUE(s.isContactFavorite(QStringLiteral("a")));
    EXPECT_TRUE(s.isCameraFavorite(QStringLiteral("a")));
    EXPECT_FALSE(s.isIPCameraFavorite(QStringLiteral("a")));
    // Clearing removes only the entry of the given type.
    s.setCameraFavorite(QStringLiteral("a"), false);
    EXPECT_TRUE(s.isContactFavorite(QStringLiteral("a")));
    EXPECT_FALSE(s.isCameraFavorite(QStringLiteral("a")));
}

TEST_F(LocalSettingsTest, StaleFavouritesOfTheListsTypeAreRemoved)
{
    CLocalSettings& s = open("");
    CameraListItem hall;
    hall.id = 5;
    hall.name = "Hall cam";
    hall.callNumber = "200";
    ContactListItem door;
    door.id = 11;
    door.name = "Door 1";
    door.callNumber = "100";
    // Hall's id is formed with getUniqueId; the list passed below must yield the same id for the
    // favourite to survive.
    const QString hallId = QString::fromStdString(dc_gui::getUniqueId(hall));
    // Given literally. The expectation below requires the contact check to produce this same id
    // for door, otherwise door's favourite would be dropped.
    const QString doorId = QStringLiteral("TJ6eAqpuHsYJ");
    s.setCameraFavorite(hallId, true);
    s.setCameraFavorite(QStringLiteral("gone camera"), true);
    s.setContactFavorite(doorId, true);
    s.setContactFavorite(QStringLiteral("gone contact"), true);
    s.setIPCameraFavorite(QStringLiteral("42"), true);

    // Only favourites of the list's type are checked, and one survives only if its id matches an
    // item in the list.
    s.removeStaleCameraFavorites({hall});
    s.removeStaleContactFavorites({door});
    // The favourites start as hall, gone camera, door, gone contact, 42. Removing the two gone
    // entries keeps the survivors in their original order.
    EXPECT_EQ(settings_->listFavorites(),
              (QList<FavoriteItem>{FavoriteItem(2, hallId), FavoriteItem(1, doorId),
                                   FavoriteItem(3, QStringLiteral("42"))}));

    // An empty list removes every favourite of its type, and no other.
    s.removeStaleCameraFavorites({});
    EXPECT_EQ(settings_->listFavorites(),
              (QList<FavoriteItem>{FavoriteItem(1, doorId), FavoriteItem(3, QStringLiteral("42"))}));
    s.removeStaleContactFavorites({});
    EXPECT_EQ(settings_->listFavorites(), (QList<FavoriteItem>{FavoriteItem(3, QStringLiteral("42"))}));
}

TEST_F(LocalSettingsTest, OnlyMainCallAndObservationWindowsKeepGeometry)
{
    CLocalSettings& s = open("");
    using W = CLocalSettings;
    const QPoint pos(120, 80);
    const QSize size(500, 600);
    for (W::WindowType type : {W::WindowTypeMain, W::WindowTypeCall, W::WindowTypeObservation}) {
        SCOPED_TRACE(type);
        // The enum value is added to both position and size, so each of the three types stores a
        // distinct geometry, and a mix-up between types would show.
        s.saveWindowGeometry(type, pos + QPoint(type, type), size + QSize(type, type));
    }
    for (W::WindowType type : {W::WindowTypeMain, W::WindowTypeCall, W::WindowTypeObservation}) {
        EXPECT_EQ(s.windowPos(type), pos + QPoint(type, type)) << type;
        EXPECT_EQ(s.windowSize(type), size + QSize(type, type)) << type;
    }
    // What the settings keep for each of their windows.
    const auto stored = [&] {
        std::vector<std::pair<QPoint, QSize>> out;
        for (::WindowType w : {WindowMain, WindowCall, WindowObservation, WindowSettings,
                               WindowImage}) {
            QPoint p;
            QSize z;
            settings_->windowState(w, p, z);
            out.emplace_back(p, z);
        }
        return out;
    };
    const auto before = stored();
    // Every type outside main, call and observation stores nothing and reads back as (0,0) with an
    // invalid size. This includes WindowTypeSettings, even though the settings themselves have a
    // WindowSettings slot.
    for (W::WindowType type : {W::WindowTypeNone, W::WindowTypeIPCameraObservation,
                               W::WindowTypeIPCameraEdit, W::WindowTypeLogin,
                               W::WindowTypeMessageDialog, W::WindowTypePhotoView,
                               W::WindowTypeServerFinder, W::SystemSynchronizationDialog,
                               W::WindowTypeSettings}) {
        SCOPED_TRACE(type);
        s.saveWindowGeometry(type, QPoint(1, 1), QSize(300, 300));
        EXPECT_EQ(s.windowPos(type), QPoint(0, 0));
        EXPECT_FALSE(s.windowSize(type).isValid());
    }
    EXPECT_EQ(stored(), before) << "nothing stored";
}

TEST_F(LocalSettingsTest, StoredAutostartWritesTheEntryAtTheFirstReading)
{
    CLocalSettings& s = open("[common]\nautostart=true\n");
    EXPECT_TRUE(s.applicationAutostart());
    // Merely reading autostart=true at construction creates the entry; no setter was called.
    ASSERT_TRUE(QFileInfo::exists(dc_gui::autostartEntryPath()));
    QFile entry(dc_gui::autostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The Exec line quotes the path of the running test binary.
    EXPECT_TRUE(entry.readAll().contains(
        "\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    entry.close();

    // Turning autostart off through the setter deletes the entry file.
    s.setApplicationAutostart(false);
    EXPECT_FALSE(QFileInfo::exists(dc_gui::autostartEntryPath()));

    // Stored false: an entry made by someone else stays untouched.
    bridge_.reset();
    // The folder is created in case the removal above left it absent, so the foreign entry can be
    // written.
    QDir().mkpath(QFileInfo(dc_gui::autostartEntryPath()).absolutePath());
    QFile other(dc_gui::autostartEntryPath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nType=Application\nName=kept\nExec=true\n");
    other.close();
    // Construction with a stored false leaves an existing entry alone; the deletion above came
    // from the setter.
    CLocalSettings& off = open("[common]\nautostart=false\n");
    EXPECT_FALSE(off.applicationAutostart());
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_TRUE(other.readAll().contains("Name=kept"));
}

// What the user saves is written to the file at once; a settings file that cannot be written
// (here a folder in its place) makes every such save tell the user, naming the file, and the
// folder is left as it was, also when the password goes into it.
TEST_F(LocalSettingsTest, SavesThatCannotReachTheFileAreToldToTheUser)
{
    // Each of the four writes to the settings file and must report a failure on its own.
    const std::pair<const char*, std::function<void(CLocalSettings&)>> saves[] = {
        {"writeSettings", [](CLocalSettings& s) { s.writeSettings(); }},
        {"addIPCamera",
         [](CLocalSettings& s) {
             s.addIPCamera(QStringLiteral("Yard"), QStringLiteral("rtsp://10.0.0.9/live"));
         }},
        {"setContactFavorite",
         [](CLocalSettings& s) { s.setContactFavorite(QStringLiteral("a"), true); }},
        {"removeIPCamera", [](CLocalSettings& s) { s.removeIPCamera(0); }},
    };
    {
        CLocalSettings& s = open("");
        QSignalSpy failed(&s, &CLocalSettings::saveFailed);
        // Changed before the saves, so writeSettings has a non-default value to put into the file.
        s.setUserName(QStringLiteral("carla"));
        for (const auto& [name, save] : saves)
            save(s);
        // While the file is writable, no save reports a failure.
        EXPECT_EQ(failed.count(), 0);
        QFile file(iniPath_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("user=carla")) << "written at once";
    }

    bridge_.reset();
    closeSettings();
    // A directory in the settings file's place makes every write fail.
    iniPath_ = dir_->filePath(QStringLiteral("config/a-folder.ini"));
    ASSERT_TRUE(QDir().mkpath(iniPath_));
    // The permissions are set explicitly, so the check at the end can show that the failed saves
    // left them unchanged.
    ASSERT_TRUE(QFile::setPermissions(iniPath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
    const QFileDevice::Permissions mode = QFileInfo(iniPath_).permissions();
    settings_ = dc_settings::Settings::createWithPath(iniPath_, nullptr);
    bridge_ = std::make_unique<CLocalSettings>(port_);
    QSignalSpy failed(bridge_.get(), &CLocalSettings::saveFailed);
    // The password is set before the failing saves, so the empty-folder check covers a secret that
    // would have been written.
    bridge_->setPassword(QStringLiteral("pa55word"));
    const QString expected =
        QStringLiteral("The settings could not be saved in '%1'.").arg(iniPath_);
    for (const auto& [name, save] : saves) {
        SCOPED_TRACE(name);
        failed.clear();
        save(*bridge_);
        // Exactly one saveFailed per save, never none and never several.
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.first().at(0).toString(), expected);
    }
    EXPECT_EQ(bridge_->password(), QStringLiteral("pa55word")) << "kept in memory";
    EXPECT_TRUE(QFileInfo(iniPath_).isDir());
    EXPECT_EQ(QFileInfo(iniPath_).permissions(), mode);
    EXPECT_TRUE(QDir(iniPath_).isEmpty());
}

TEST_F(LocalSettingsTest, WithoutSettingsNothingIsReadOrWrittenAndNothingThrows)
{
    // With the settings closed, the bridge has nothing to read from or write to.
    closeSettings();
    log_->clear();
    CLocalSettings s(port_);
    EXPECT_TRUE(port_.take().empty());
    // Without settings, the ringtone volume stays at -1 instead of a value read from the file.
    EXPECT_EQ(s.ringtoneVolume(), -1);
    s.writeSettings();
    s.readSettings();
    s.addIPCamera(QStringLiteral("Yard"), QStringLiteral("rtsp://y"));
    s.removeIPCamera(0);
    s.setContactFavorite(QStringLiteral("a"), true);
    EXPECT_FALSE(s.isContactFavorite(QStringLiteral("a")));
    s.removeStaleContactFavorites({});
    s.saveWindowGeometry(CLocalSettings::WindowTypeMain, QPoint(1, 1), QSize(300, 300));
    EXPECT_EQ(s.windowPos(CLocalSettings::WindowTypeMain), QPoint(0, 0));
    EXPECT_TRUE(s.availableRingtones().isEmpty());
    // One warning for the whole object, however many of its methods ran without settings.
    EXPECT_EQ(countPart(*log_, logging::WARN, "no settings"), 1u) << "one warning per object";
}

TEST_F(LocalSettingsTest, RefusedCommandsAreWarningsNotExceptions)
{
    port_.setRefusing(true);
    log_->clear();
    CLocalSettings& s = open(fullIni);
    // Four refusals, one for each command that construction sends with fullIni.
    EXPECT_EQ(countPart(*log_, logging::WARN, "refused"), 4u);
    s.setRingerMute(true);
    s.setRingtoneVolume(1);
    // The two setters add one refusal each, and the mute flag is still kept in memory.
    EXPECT_EQ(countPart(*log_, logging::WARN, "refused"), 6u);
    EXPECT_TRUE(s.ringerMute());

    // A detached port refuses as well.
    port_.setRefusing(false);
    port_.detach();
    s.setOutputVolume(5);
    EXPECT_TRUE(port_.take().empty());
}

namespace {

class LocalSettingsWithBackendTest : public vadid_test::BackendTest
{
protected:
    void SetUp() override
    {
        // Set before BackendTest::SetUp, so everything the back end builds already uses this
        // passphrase.
        dc_gui::setListItemIdPassphrase("3917");
        BackendTest::SetUp();
        backend_->setAllowObservation(true);
        backend_->setAllowDoorDirectCall(true);
    }

    // The dashboard's favourite rows as "command name".
    std::vector<std::string> dashboardFavorites() const
    {
        const CDashboardModel& m = *backend_->dashboardModel();
        std::vector<std::string> out;
        for (int r = 0; r < m.rowCount(); ++r) {
            const int command = m.data(m.index(r, 0), CDashboardModel::CommandRole).toInt();
            // Rows with a command below CallContact are skipped, so only favourite rows remain.
            // Each row is written as its command number, a space and its name.
            if (command < CDashboardCommands::CallContact)
                continue;
            out.push_back(std::to_string(command) + " " +
                          m.data(m.index(r, 0), CDashboardModel::FavoriteNameRole)
                              .toString()
                              .toStdString());
        }
        return out;
    }
};

} // namespace

// The bridge hands every changed favourite and IP-camera list to the back end, whose models
// show it at once; the back end's new lists drop stale favourites through the bridge.
TEST_F(LocalSettingsWithBackendTest, ChangedListsReachTheBackEndsModels)
{
    // The back end's own bridge is used, so its changes go to the back end and its models.
    CLocalSettings& s = *backend_->localSettings();
    ContactListItem door;
    door.id = 11;
    door.name = "Door 1";
    door.callNumber = "100";
    ContactListItem gate;
    gate.id = 12;
    gate.name = "Gate";
    gate.callNumber = "7";
    // The contacts are set before any favourite, so the dashboard can find the name of each
    // contact favourite.
    backend_->setContactList({door, gate});

    s.addIPCamera(QStringLiteral("Yard"), QStringLiteral("rtsp://10.0.0.9/live"));
    // One added IP camera shows up in both the IP-camera model and the camera model.
    EXPECT_EQ(backend_->ipCameraModel()->rowCount(), 1);
    EXPECT_EQ(backend_->cameraModel()->rowCount(), 1);
    const QString yardId = QString::number(settings_->listIpCameras().at(0).id);

    s.setContactFavorite(QStringLiteral("TJ6eAqpuHsYJ"), true);
    s.setIPCameraFavorite(yardId, true);
    // The contact favourite comes before the IP-camera favourite, and each row shows its list's
    // name.
    EXPECT_EQ(dashboardFavorites(), (std::vector<std::string>{"4 Door 1", "6 Yard"}));

    s.setContactFavorite(QStringLiteral("TJ6eAqpuHsYJ"), false);
    EXPECT_EQ(dashboardFavorites(), (std::vector<std::string>{"6 Yard"}));

    // Removing the camera removes its favourite row as well, leaving the dashboard without
    // favourites.
    s.removeIPCamera(0);
    EXPECT_EQ(backend_->ipCameraModel()->rowCount(), 0);
    EXPECT_EQ(backend_->cameraModel()->rowCount(), 0);
    EXPECT_TRUE(dashboardFavorites().empty());

    // A contact list without the favourite's contact drops it from the file and the dashboard.
    s.setContactFavorite(QString::fromStdString(dc_gui::getUniqueId(gate)), true);
    EXPECT_EQ(dashboardFavorites(), (std::vector<std::string>{"4 Gate"}));
    // A list without gate makes the back end remove gate's favourite through the bridge, from the
    // file and from the dashboard.
    backend_->setContactList({door});
    EXPECT_TRUE(settings_->listFavorites().isEmpty());
    EXPECT_TRUE(dashboardFavorites().empty());
}
