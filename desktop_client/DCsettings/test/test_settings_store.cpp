// Creation, lookup and destruction of the settings object, the file's place and the tone
// folders.
#include "settings_test_support.h"

#include <DCsettings/secret_store.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>

using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

class SettingsStoreTest : public SettingsTest
{
};

// A size limit on the files this process writes (RLIMIT_FSIZE) while the object lives: a write
// past it fails with EFBIG, as on a full disk. SIGXFSZ, which such a write raises, is ignored
// meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(SettingsStoreTest, InstanceIsNullAndLoggedBeforeAnyCreation)
{
    EXPECT_EQ(Settings::instance(), nullptr);
    EXPECT_EQ(log_->countPart(logging::ERROR, "instance - Settings instance is null"), 1);
}

TEST_F(SettingsStoreTest, FolderAndNameOpenNamedFileOwnerOnly)
{
    const QString folder = dir_->filePath(QStringLiteral("appdata"));
    settings_ = Settings::createWithPath(folder, QStringLiteral("orvy"), nullptr);
    ASSERT_NE(settings_, nullptr);
    EXPECT_EQ(Settings::instance(), settings_);
    EXPECT_EQ(settings_->settingsPath(), QDir(folder).absoluteFilePath(QStringLiteral("orvy")));

    const QString file = folder + QStringLiteral("/orvy/orvy.ini");
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(settings_test::fileMode(file), 0600U);

    settings_->saveRpcServer(QStringLiteral("door.example"));
    close();
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("rpc/server")).toString(),
              QStringLiteral("door.example"));
    // The store keeps the file's permissions when it rewrites it.
    EXPECT_EQ(settings_test::fileMode(file), 0600U);

    const std::vector<std::string> expected = {"createWithPath - create instance Settings",
                                               "Settings - construct Settings",
                                               "create - create instance SettingsImp",
                                               "SettingsImp - construct SettingsImp",
                                               "SettingsImp - user file: '",
                                               "initDirVars - dir missing: ",
                                               "initDirVars - dir missing: ",
                                               "~Settings - deconstruct Settings",
                                               "~SettingsImp - deconstruct SettingsImp"};
    const auto lines = log_->lines();
    std::size_t next = 0;
    for (const auto& line : lines) {
        if (next < expected.size() && line.message.rfind(expected[next], 0) == 0)
            ++next;
    }
    EXPECT_EQ(next, expected.size());
}

TEST_F(SettingsStoreTest, SecondCreationReturnsFirstObjectAndKeepsItsFile)
{
    open("[rpc]\nserver=first\n");
    log_->clear();
    const QString other = dir_->filePath(QStringLiteral("other.ini"));
    writeFile(other, "[rpc]\nserver=second\n");

    EXPECT_EQ(Settings::createWithPath(other, nullptr), settings_);
    EXPECT_EQ(Settings::createWithPath(dir_->path(), QStringLiteral("x"), nullptr), settings_);
    EXPECT_EQ(Settings::create(QStringLiteral("o"), QStringLiteral("a"), nullptr), settings_);
    EXPECT_EQ(log_->countAnyPart("create instance"), 0);
    EXPECT_EQ(settings_->rpcServer(), QStringLiteral("first"));
}

TEST_F(SettingsStoreTest, UnparsableFileIsReportedAndStillUsable)
{
    open("[rpc\nthis line is no key\n");
    ASSERT_NE(settings_, nullptr);
    EXPECT_EQ(log_->countPart(logging::ERROR, "SettingsImp - wrong format of file: "), 1);
    EXPECT_EQ(settings_->rpcPort(), 10000);
    settings_->saveRpcUser(QStringLiteral("anna"));
    EXPECT_EQ(settings_->rpcUser(), QStringLiteral("anna"));
}

// Values in Qt's binary forms are never decoded from the user's file (one of them asks the
// decoder for gigabytes): each reads as its key's default with a WARN line, the file's other
// keys read normally, and saving keeps the value as written.
TEST_F(SettingsStoreTest, EncodedValuesAreNotDecoded)
{
    const char* const server = "@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)";
    const std::string ini = std::string("[rpc]\nserver=") + server +
                            "\nuser=anna\nport=@DateTime(\\0\\0\\0\\x10)\n"
                            "[logging]\ndebug=NETWORK, \"@Variant(\\0\\0\\0\\x7f\\xff)\"\ninfo=GUI\n"
                            "[wndmain]\npos=@Variant(\\0\\0\\0\\x1a\\xff)\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 0)
            open(ini.c_str());
        else
            open();
        log_->clear();
        EXPECT_EQ(settings_->rpcServer(), QString());
        EXPECT_EQ(settings_->rpcUser(), round == 0 ? QStringLiteral("anna") : QStringLiteral("bob"));
        EXPECT_EQ(settings_->rpcPort(), 10000);
        const QList<ComponentLoglvl> levels = settings_->componentLoglvls();
        ASSERT_EQ(levels.size(), 1);
        EXPECT_EQ(levels.first().component, "GUI");
        QPoint pos(7, 7);
        QSize size;
        settings_->windowState(WindowMain, pos, size);
        EXPECT_EQ(pos, QPoint(0, 0));
        EXPECT_EQ(log_->countPart(logging::WARN, "holds an encoded value, which is not read"), 4);
        EXPECT_EQ(log_->countPart(logging::WARN, "[rpc]'server' holds an encoded value"), 1);

        // The first save rewrites the file and keeps the value as it was.
        settings_->saveRpcUser(QStringLiteral("bob"));
        close();
        EXPECT_TRUE(fileText().contains(QLatin1String("server=") + QLatin1String(server)))
            << fileText().toStdString();
    }
}

// A settings file that cannot be used is reported with an ERROR line naming it when the
// settings open; the program goes on with the defaults and the values saved meanwhile, a save
// says that it failed, and nothing in the file's place has its mode changed, also when the
// password is kept there.
TEST_F(SettingsStoreTest, UnusableSettingsFileIsReportedAndLeftAsItIs)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> make; // makes the path unusable
        const char* problem;
    };
    const QString blocker = dir_->filePath(QStringLiteral("a-file"));
    const Case cases[] = {
        {"folder", [](const QString& path) { QDir().mkpath(path); },
         "is a folder: the settings are neither read nor saved"},
        {"below a file",
         [&](const QString&) {
             writeFile(blocker, "not a folder");
             iniPath_ = blocker + QStringLiteral("/settings.ini");
         },
         "cannot be created: changes are not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iniPath_ = dir_->filePath(QStringLiteral("unusable-%1.ini").arg(QLatin1String(c.name)));
        c.make(iniPath_);
        const QString place = QFileInfo(iniPath_).absoluteFilePath();
        const unsigned placeMode = settings_test::fileMode(place);
        const unsigned blockerMode = settings_test::fileMode(blocker);
        log_->clear();
        open();
        ASSERT_NE(settings_, nullptr);
        EXPECT_EQ(log_->countPart(logging::ERROR, "SettingsImp - settings file '" +
                                                      place.toStdString() + "' " + c.problem),
                  1);
        EXPECT_EQ(settings_->settingsFile(), place);
        EXPECT_EQ(settings_->rpcPort(), 10000);

        settings_->saveRpcUser(QStringLiteral("anna"));
        settings_->setSecretStore(nullptr);
        settings_->saveRpcPassword(QStringLiteral("pw"));
        EXPECT_EQ(settings_->rpcUser(), QStringLiteral("anna"));
        EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("pw"));
        EXPECT_FALSE(settings_->save());
        EXPECT_EQ(log_->countPart(logging::ERROR, "save - settings file '" + place.toStdString() +
                                                      "' cannot be written"),
                  1);
        close();
        EXPECT_EQ(settings_test::fileMode(place), placeMode);
        EXPECT_EQ(settings_test::fileMode(blocker), blockerMode);
        if (QFileInfo(place).isDir())
            EXPECT_TRUE(QDir(place).isEmpty());
    }
}

TEST_F(SettingsStoreTest, UsableSettingsFileSavesAndIsNotReported)
{
    open("[rpc]\nuser=anna\n");
    settings_->saveRpcUser(QStringLiteral("bob"));
    EXPECT_TRUE(settings_->save());
    EXPECT_EQ(QSettings(iniPath_, QSettings::IniFormat).value(QStringLiteral("rpc/user")),
              QStringLiteral("bob"));
    EXPECT_EQ(log_->countPart(logging::ERROR, ""), 2); // the two missing tone folders
    EXPECT_EQ(log_->countAnyPart("settings file"), 0);
}

// Each save reports the outcome of its own write: a write that fails (here at the process's
// file size limit, as on a full disk) returns false with an ERROR line also after an earlier
// failure, and one that succeeds returns true after one that failed.
TEST_F(SettingsStoreTest, EachSaveReportsTheOutcomeOfItsOwnWrite)
{
    open("[rpc]\nuser=anna\n");
    const std::string failure = "save - settings file '" +
                                QFileInfo(iniPath_).absoluteFilePath().toStdString() +
                                "' cannot be written";
    struct Step
    {
        const char* name;
        bool limited;
    };
    const Step steps[] = {
        {"a first write fails", true},
        {"the next one, once the fault is gone, succeeds", false},
        {"a later write fails", true},
        {"and the one after it succeeds", false},
    };
    QString written = QStringLiteral("anna");
    char letter = 'a';
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Longer than the limit: the file cannot take it while the limit holds.
        const QString user(4096, QLatin1Char(letter++));
        settings_->saveRpcUser(user);
        log_->clear();
        bool saved = false;
        {
            std::optional<FileSizeLimit> limit;
            if (step.limited)
                limit.emplace(1024);
            saved = settings_->save();
        }
        EXPECT_EQ(saved, !step.limited);
        EXPECT_EQ(log_->countPart(logging::ERROR, failure), step.limited ? 1 : 0);
        // The file as written (another store in this process would show the changes): a
        // failed write leaves it whole, as it was.
        if (!step.limited)
            written = user;
        EXPECT_TRUE(fileText().endsWith(QStringLiteral("user=") + written + QLatin1Char('\n')));
        EXPECT_EQ(settings_->rpcUser(), user);
    }
}

TEST_F(SettingsStoreTest, ToneFoldersLieUnderTheDataRoot)
{
    QDir(dataRoot_).mkpath(QStringLiteral("ringtones"));
    QDir(dataRoot_).mkpath(QStringLiteral("infotones"));
    open();
    EXPECT_EQ(settings_->ringtoneFolder(),
              QDir(dataRoot_).absoluteFilePath(QStringLiteral("ringtones")));
    EXPECT_EQ(settings_->infotone(InfoToneBusy),
              QDir(dataRoot_).absoluteFilePath(QStringLiteral("infotones/busy.wav")));
    EXPECT_EQ(log_->countPart(logging::DEBUG, "initDirVars - ringtone path: "), 1);
    EXPECT_EQ(log_->countPart(logging::DEBUG, "initDirVars - infotone path: "), 1);
    EXPECT_EQ(log_->countAnyPart("dir missing"), 0);
}

TEST_F(SettingsStoreTest, MissingToneFoldersFallBackToTheDataRoot)
{
    open();
    const std::string root = QDir(dataRoot_).absolutePath().toStdString();
    // Each line names the folder that is missing.
    EXPECT_EQ(log_->countPart(logging::ERROR, "initDirVars - dir missing: "), 2);
    EXPECT_EQ(
        log_->countPart(logging::ERROR, "initDirVars - dir missing: '" + root + "/infotones'"), 1);
    EXPECT_EQ(
        log_->countPart(logging::ERROR, "initDirVars - dir missing: '" + root + "/ringtones'"), 1);
    EXPECT_EQ(settings_->ringtoneFolder(), QDir(dataRoot_).absolutePath());
    EXPECT_EQ(settings_->infotone(InfoToneKnock),
              QDir(dataRoot_).absoluteFilePath(QStringLiteral("knock.wav")));
}

// Each creation form: deleting the object logs, keeps the changes in the file, clears the
// instance, and a new creation works again.
TEST_F(SettingsStoreTest, DeletionKeepsChangesAndAllowsNewCreation)
{
    const QString folder = dir_->filePath(QStringLiteral("byname"));
    struct Form
    {
        const char* name;
        std::function<Settings*()> create;
        QString fileName;
    };
    const Form forms[] = {
        {"file", [&] { return Settings::createWithPath(iniPath_, nullptr); },
         QFileInfo(iniPath_).fileName()},
        {"folder",
         [&] { return Settings::createWithPath(folder, QStringLiteral("prod"), nullptr); },
         QStringLiteral("prod.ini")},
        {"organisation",
         [] { return Settings::create(QStringLiteral("org"), QStringLiteral("app"), nullptr); },
         QStringLiteral("app.ini")},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        log_->clear();
        settings_ = form.create();
        ASSERT_NE(settings_, nullptr);
        const QString file = settings_->settingsPath() + QLatin1Char('/') + form.fileName;
        settings_->saveRpcUser(QStringLiteral("user-") + QLatin1String(form.name));
        close();
        EXPECT_EQ(log_->countPart(logging::DEBUG, "~Settings - deconstruct Settings"), 1);
        EXPECT_EQ(log_->countPart(logging::DEBUG, "~SettingsImp - deconstruct SettingsImp"), 1);
        EXPECT_EQ(Settings::instance(), nullptr);
        EXPECT_EQ(
            QSettings(file, QSettings::IniFormat).value(QStringLiteral("rpc/user")).toString(),
            QStringLiteral("user-") + QLatin1String(form.name));

        log_->clear();
        settings_ = form.create();
        ASSERT_NE(settings_, nullptr);
        EXPECT_EQ(log_->countPart(logging::DEBUG, "- create instance SettingsImp"), 1);
        EXPECT_EQ(settings_->rpcUser(), QStringLiteral("user-") + QLatin1String(form.name));
        close();
    }
}

} // namespace
