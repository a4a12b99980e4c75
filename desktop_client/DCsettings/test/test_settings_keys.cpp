// Every key with its default and stored value, the number and flag readers, the savers.
#include "settings_test_support.h"

#include <QDir>

#include <functional>
#include <map>

using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

// Adds nothing to SettingsTest; it only groups these tests under their own name.
class SettingsKeysTest : public SettingsTest
{
};

// One key of the file: its group and name, the text written for it, a reader that widens the
// result to unsigned long long so flags, enums and numbers compare alike, and the values expected
// from an empty and from a written file.
struct KeyCase
{
    const char* group;
    const char* key;
    const char* stored;
    std::function<unsigned long long(Settings&)> read;
    unsigned long long byDefault;
    unsigned long long fromFile;
};

// Built once and shared by the default test and the written-file test, so a key added here is
// checked both ways.
const std::vector<KeyCase>& keyCases()
{
    static const std::vector<KeyCase> cases = {
        {"rpc", "port", "10001", [](Settings& s) { return s.rpcPort(); }, 10000, 10001},
        {"rpc", "autologin", "true", [](Settings& s) { return s.rpcAutoLoginEnabled(); }, 0, 1},
        {"rpc", "ignoreaccinuse", "1", [](Settings& s) { return s.rpcIgnoreAccountInUse(); }, 0, 1},
        {"audio", "portrangestart", "21000", [](Settings& s) { return s.audioPortRangeStart(); },
         20000, 21000},
        {"audio", "portrangewidth", "50", [](Settings& s) { return s.audioPortRangeWidth(); }, 100,
         50},
        {"audio", "volring", "10", [](Settings& s) { return s.volume(VolumeRing); }, 80, 10},
        {"audio", "volvoice", "20", [](Settings& s) { return s.volume(VolumeVoice); }, 80, 20},
        {"audio", "volmic", "0", [](Settings& s) { return s.volume(VolumeMicrophone); }, 80, 0},
        {"video", "portrangestart", "30000", [](Settings& s) { return s.videoPortRangeStart(); },
         20500, 30000},
        {"video", "portrangewidth", "20", [](Settings& s) { return s.videoPortRangeWidth(); }, 10,
         20},
        {"mqtt", "mqttport", "1883", [](Settings& s) { return s.mqttPort(); }, 8883, 1883},
        {"sip", "localport", "5060", [](Settings& s) { return s.sipPort(); }, 0, 5060},
        {"devel", "autoanswer", "yes", [](Settings& s) { return s.autoAnswerEnabled(); }, 0, 1},
        {"devel", "autoanswertalktimeout", "30",
         [](Settings& s) { return s.autoAnswerTalkTimeout(); }, 0, 30},
        {"devel", "disabletls", "true", [](Settings& s) { return s.disableTls(); }, 0, 1},
        {"devel", "disableversioncheck", "true",
         [](Settings& s) { return s.disableVersionCheck(); }, 0, 1},
        {"devel", "multiinstance", "true", [](Settings& s) { return s.enableMultiInstance(); }, 0,
         1},
        {"devel", "latevideoduration", "7", [](Settings& s) { return s.lateVideoDuration(); }, 5,
         7},
        {"devel", "storeycallduration", "9", [](Settings& s) { return s.storeycallDuration(); }, 3,
         9},
        {"devel", "videosubrefreshinterval", "600",
         [](Settings& s) { return s.videoSubscriptionRefreshInterval(); }, 120, 600},
        {"devel", "hvxrestport", "9443", [](Settings& s) { return s.hvxRestPort(); }, 8443, 9443},
        {"devel", "hvxinitport", "18080", [](Settings& s) { return s.hvxInitPort(); }, 8080, 18080},
        {"devel", "hvxcaport", "18081", [](Settings& s) { return s.hvxCaPort(); }, 80, 18081},
        {"devel", "disablehostcheck", "yes", [](Settings& s) { return s.disableHostCheck(); }, 0,
         1},
        {"devel", "allowcareplacement", "true",
         [](Settings& s) { return s.allowCaReplacement(); }, 0, 1},
        {"logging", "global", "debug", [](Settings& s) { return s.globalLoglvl(); }, logging::WARN,
         logging::DEBUG},
        {"logging", "filecount", "7", [](Settings& s) { return s.logFileCount(); }, 5, 7},
        {"logging", "filesize", "100000", [](Settings& s) { return s.logFileSize(); }, 2000000,
         100000},
        {"gui", "design", "bright", [](Settings& s) { return s.guiDesign(); }, GuiDesignDark,
         GuiDesignBright},
        // Without a stored language the system's (Swedish, from LANGUAGE) is used.
        {"gui", "language", "de_DE", [](Settings& s) { return s.guiLanguage(); }, QLocale::Swedish,
         QLocale::German},
        {"common", "autostart", "true", [](Settings& s) { return s.commonSettings().autostart; }, 0,
         1},
        {"common", "panelmode", "true", [](Settings& s) { return s.commonSettings().panelmode; }, 0,
         1},
        {"common", "ontop", "true", [](Settings& s) { return s.commonSettings().ontop; }, 0, 1},
        {"common", "startminimized", "true",
         [](Settings& s) { return s.commonSettings().startminimized; }, 0, 1},
        {"common", "stayinnotify", "true",
         [](Settings& s) { return s.commonSettings().stayinnotify; }, 0, 1},
    };
    return cases;
}

// Missing keys give their defaults without any WARN line.
TEST_F(SettingsKeysTest, EveryKeyReadsItsDefaultFromAnEmptyFile)
{
    open("");
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        EXPECT_EQ(c.read(*settings_), c.byDefault);
    }
    EXPECT_EQ(settings_->rpcServer(), QString());
    EXPECT_EQ(settings_->rpcUser(), QString());
    EXPECT_EQ(settings_->rpcPassword(), QString());
    // The base fixture makes no ringtones folder, and the expected default path is then built on
    // the data root itself, unlike in the audio tests.
    EXPECT_EQ(settings_->ringtone(),
              QDir(dataRoot_).absoluteFilePath(QStringLiteral("Suitcase_1.wav")));
    EXPECT_EQ(settings_->aecConfig(), QString());
    EXPECT_TRUE(settings_->componentLoglvls().isEmpty());
    EXPECT_TRUE(settings_->listFavorites().isEmpty());
    EXPECT_TRUE(settings_->listIpCameras().isEmpty());
    // Even a default is logged at DEBUG by the number reader, with the value it returned.
    EXPECT_EQ(log_->countPart(logging::DEBUG, "readUInt16 - got value [rpc]'port'='10000'"), 1);
    // An empty part matches every line, so this asserts that no WARN line was written at all.
    EXPECT_EQ(log_->countPart(logging::WARN, ""), 0);
}

TEST_F(SettingsKeysTest, EveryKeyReadsItsValueFromAWrittenFile)
{
    // Collects the keys per group, so each group header is written once; std::map writes the
    // groups in name order.
    std::map<std::string, std::string> groups;
    for (const KeyCase& c : keyCases())
        groups[c.group] += std::string(c.key) + "=" + c.stored + "\n";
    groups["rpc"] += "server=door.example\nuser=anna\n";
    groups["audio"] += "ringtone=Bells.wav\n";
    // Adds one module level so the module list is checked from a written file too.
    groups["logging"] += "info=network\n";
    std::string ini;
    for (const auto& [group, keys] : groups)
        ini += "[" + group + "]\n" + keys;
    open(ini.c_str());

    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        EXPECT_EQ(c.read(*settings_), c.fromFile);
    }
    EXPECT_EQ(settings_->rpcServer(), QStringLiteral("door.example"));
    EXPECT_EQ(settings_->rpcUser(), QStringLiteral("anna"));
    // The stored name is resolved against the data root, which has no ringtones folder in this
    // fixture.
    EXPECT_EQ(settings_->ringtone(), QDir(dataRoot_).absoluteFilePath(QStringLiteral("Bells.wav")));
    ASSERT_EQ(settings_->componentLoglvls().size(), 1);
    EXPECT_EQ(settings_->componentLoglvls().first().component, "NETWORK");
    EXPECT_EQ(log_->countPart(logging::WARN, ""), 0);
}

// A number that does not parse or lies outside the key's range gives the default with a
// WARN line, never 0 or a wrapped value.
TEST_F(SettingsKeysTest, BadOrOutOfRangeNumbersGiveTheDefault)
{
    // Each case holds the stored text, the port expected, and the WARN text expected once, or null
    // when the value is taken.
    struct Case
    {
        const char* stored;
        unsigned short port;
        const char* warning;
    };
    const Case cases[] = {
        {"", 10000, "readUInt16 - [rpc]'port'='' toUInt failed"},
        {"-1", 10000, "readUInt16 - [rpc]'port'='-1' toUInt failed"},
        {"12ab", 10000, "readUInt16 - [rpc]'port'='12ab' toUInt failed"},
        {"70000", 10000, "readUInt16 - [rpc]'port'='70000' is out of range"},
        {"4294967296", 10000, "readUInt16 - [rpc]'port'='4294967296' toUInt failed"},
        {"99999999999999999999999", 10000, "toUInt failed"},
        {"65535", 65535, nullptr},
        {"0", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        close();
        open((std::string("[rpc]\nport=") + c.stored + "\n").c_str());
        log_->clear();
        EXPECT_EQ(settings_->rpcPort(), c.port);
        // With no warning expected, the empty part counts every WARN line and must find none.
        EXPECT_EQ(log_->countPart(logging::WARN, c.warning ? c.warning : ""), c.warning ? 1 : 0);
    }
}

TEST_F(SettingsKeysTest, WideNumbersKeepTheirWidth)
{
    // Each key is read at its own width: a 16-bit port refuses 70000, a 64-bit timeout keeps a
    // value past 32 bits, and a value past 64 bits fails the 64-bit read.
    open("[devel]\nhvxrestport=70000\nautoanswertalktimeout=4294967296000\n"
         "videosubrefreshinterval=18446744073709551616\n"
         "[logging]\nfilesize=4294967295\nfilecount=4294967296\n");
    EXPECT_EQ(settings_->hvxRestPort(), 8443);
    EXPECT_EQ(log_->countPart(logging::WARN, "[devel]'hvxrestport'='70000' is out of range"), 1);
    EXPECT_EQ(settings_->autoAnswerTalkTimeout(), 4294967296000ULL);
    EXPECT_EQ(settings_->videoSubscriptionRefreshInterval(), 120U);
    EXPECT_EQ(log_->countPart(logging::WARN, "readUInt64 - [devel]'videosubrefreshinterval'"), 1);
    // The 32-bit maximum is a valid file size, while one more than it fails the 32-bit count read.
    EXPECT_EQ(settings_->logFileSize(), 4294967295U);
    EXPECT_EQ(settings_->logFileCount(), 5U);
    EXPECT_EQ(log_->countPart(logging::WARN,
                              "readUInt - [logging]'filecount'='4294967296' toUInt failed"),
              1);
}

// Values that no consumer can use: a port range without ports, a log without files.
TEST_F(SettingsKeysTest, UnusableCountsGiveTheDefault)
{
    // A width of 0 and a count of 0 parse but are refused by the range check, so the defaults 100,
    // 10 and 5 are used.
    open("[audio]\nportrangewidth=0\n[video]\nportrangewidth=0\n[logging]\nfilecount=0\n");
    EXPECT_EQ(settings_->audioPortRangeWidth(), 100);
    EXPECT_EQ(settings_->videoPortRangeWidth(), 10);
    EXPECT_EQ(settings_->logFileCount(), 5U);
    EXPECT_EQ(log_->countPart(logging::WARN, "readUInt16 - [audio]'portrangewidth'='0' is out of range"), 1);
    EXPECT_EQ(log_->countPart(logging::WARN, "readUInt16 - [video]'portrangewidth'='0' is out of range"), 1);
    EXPECT_EQ(log_->countPart(logging::WARN, "readUInt - [logging]'filecount'='0' is out of range"), 1);
}

// The log's values are checked as they are read, like the ports: a value that the log cannot
// use gives the default with a WARN line naming the key and the value. A size limit of 0 would
// rotate the log at every line and push its history out.
TEST_F(SettingsKeysTest, LoggingValuesOutOfRangeGiveTheDefault)
{
    using Read = unsigned long long (*)(Settings&);
    // Captureless lambdas turn into plain function pointers, so one Case type can hold a reader of
    // any key.
    const Read size = [](Settings& s) -> unsigned long long { return s.logFileSize(); };
    const Read count = [](Settings& s) -> unsigned long long { return s.logFileCount(); };
    const Read level = [](Settings& s) -> unsigned long long { return s.globalLoglvl(); };
    struct Case
    {
        const char* ini;
        Read read;
        unsigned long long expected;
        const char* warning; // null: none
    };
    const Case cases[] = {
        {"filesize=0", size, 2000000,
         "readUInt - [logging]'filesize'='0' is out of range, using the default '2000000'"},
        {"filesize=1", size, 2000000, "[logging]'filesize'='1' is out of range"},
        {"filesize=65535", size, 2000000, "[logging]'filesize'='65535' is out of range"},
        {"filesize=65536", size, 65536, nullptr},
        {"filesize=-1", size, 2000000, "[logging]'filesize'='-1' toUInt failed"},
        {"filesize=2MB", size, 2000000, "[logging]'filesize'='2MB' toUInt failed"},
        {"filecount=0", count, 5,
         "readUInt - [logging]'filecount'='0' is out of range, using the default '5'"},
        {"filecount=1", count, 1, nullptr},
        {"filecount=1000", count, 1000, nullptr},
        {"filecount=1001", count, 5, "[logging]'filecount'='1001' is out of range"},
        {"filecount=4294967295", count, 5, "[logging]'filecount'='4294967295' is out of range"},
        {"global=verbose", level, logging::WARN,
         "globalLoglvl - [logging]'global'='verbose' is no level name, using the default 'warn'"},
        {"global=", level, logging::WARN, "[logging]'global'='' is no level name"},
        {"global=spam", level, logging::WARN, "[logging]'global'='spam' is no level name"},
        {"global=\"warn\\x0ainfo\"", level, logging::WARN,
         "[logging]'global'='warn\\x0Ainfo' is no level name"},
        {"global=Info", level, logging::INFO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        close();
        open((std::string("[logging]\n") + c.ini + "\n").c_str());
        log_->clear();
        EXPECT_EQ(c.read(*settings_), c.expected);
        EXPECT_EQ(log_->countPart(logging::WARN, c.warning ? c.warning : ""), c.warning ? 1 : 0);
    }
}

// A port range ends at 65535 at most: a start that would carry the range past it is refused,
// as is a width that would not fit after the default start.
TEST_F(SettingsKeysTest, PortRangesEndAt65535)
{
    struct Case
    {
        const char* ini;
        unsigned short videoStart, videoWidth, audioStart, audioWidth;
        std::vector<const char*> warnings;
    };
    // A range of start s and width w is taken when s + w - 1 is at most 65535: 65526 + 10 - 1 =
    // 65535 passes, while 65530 + 10 - 1 = 65539 and 65527 + 10 - 1 = 65536 are refused.
    const Case cases[] = {
        {"[video]\nportrangestart=65530\nportrangewidth=10\n", 20500, 10, 20000, 100,
         {"[video]'portrangestart'='65530' is out of range, using the default '20500'"}},
        {"[video]\nportrangestart=65526\nportrangewidth=10\n", 65526, 10, 20000, 100, {}},
        {"[video]\nportrangestart=65527\n", 20500, 10, 20000, 100,
         {"[video]'portrangestart'='65527' is out of range"}},
        {"[audio]\nportrangestart=65500\nportrangewidth=36\n", 20500, 10, 65500, 36, {}},
        {"[audio]\nportrangestart=65500\nportrangewidth=37\n", 20500, 10, 20000, 37,
         {"[audio]'portrangestart'='65500' is out of range, using the default '20000'"}},
        {"[audio]\nportrangewidth=45537\n[video]\nportrangewidth=45036\n", 20500, 45036,
         20000, 100, {"[audio]'portrangewidth'='45537' is out of range, using the default '100'"}},
        {"[video]\nportrangestart=0\n", 20500, 10, 20000, 100,
         {"[video]'portrangestart'='0' is out of range"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        close();
        open(c.ini);
        log_->clear();
        EXPECT_EQ(settings_->videoPortRangeStart(), c.videoStart);
        EXPECT_EQ(settings_->videoPortRangeWidth(), c.videoWidth);
        EXPECT_EQ(settings_->audioPortRangeStart(), c.audioStart);
        EXPECT_EQ(settings_->audioPortRangeWidth(), c.audioWidth);
        // Each listed warning must appear at least once; the exact count is not fixed here.
        for (const char* warning : c.warnings)
            EXPECT_GE(log_->countPart(logging::WARN, warning), 1) << warning;
        // Cases that list no warning must log no WARN line at all.
        if (c.warnings.empty())
            EXPECT_EQ(log_->countPart(logging::WARN, ""), 0);
    }
}

// "no" and "off" are false like "0" and "false": a "disabletls=no" must never switch TLS off.
TEST_F(SettingsKeysTest, FlagWordsReadAsFalseOrTrue)
{
    // Flag words are read without regard to case, and an empty value is false.
    const std::pair<const char*, bool> cases[] = {
        {"no", false},    {"off", false},   {"Off", false}, {"NO", false},
        {"false", false}, {"FALSE", false}, {"0", false},   {"", false},
        {"yes", true},    {"true", true},   {"1", true},    {"on", true},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        close();
        open((std::string("[devel]\ndisabletls=") + stored + "\n").c_str());
        EXPECT_EQ(settings_->disableTls(), expected);
    }
}

TEST_F(SettingsKeysTest, SavedValuesAreReadBackAndSurviveReopening)
{
    open("");
    CommonSettings common;
    common.autostart = true;
    common.ontop = true;
    common.stayinnotify = true;
    // panelmode and startminimized are not set here, so the reopened facade must return them as
    // false.
    settings_->saveCommonSettings(common);
    settings_->saveRpcServer(QStringLiteral("door.example"));
    // A comma and a non-ASCII letter must survive the write to the ini and the read back
    // unchanged.
    settings_->saveRpcUser(QStringLiteral("Jörg, the admin"));
    settings_->saveRpcAutologin(true);
    EXPECT_EQ(settings_->rpcUser(), QStringLiteral("Jörg, the admin"));
    // The autologin saver logs the saved flag at DEBUG.
    EXPECT_EQ(log_->countPart(logging::DEBUG, "saveAutologin - true"), 1);

    close();
    open();
    const CommonSettings read = settings_->commonSettings();
    EXPECT_TRUE(read.autostart);
    EXPECT_FALSE(read.panelmode);
    EXPECT_TRUE(read.ontop);
    EXPECT_FALSE(read.startminimized);
    EXPECT_TRUE(read.stayinnotify);
    EXPECT_EQ(settings_->rpcServer(), QStringLiteral("door.example"));
    EXPECT_EQ(settings_->rpcUser(), QStringLiteral("Jörg, the admin"));
    EXPECT_TRUE(settings_->rpcAutoLoginEnabled());

    // Saving an empty server is read back as an empty string, not as the value stored before.
    settings_->saveRpcServer(QString());
    EXPECT_EQ(settings_->rpcServer(), QString());
}

} // namespace

// The identifier pass phrase is four ASCII digits or the built-in one; a bad value is reported
// without being written to the log.
TEST_F(SettingsKeysTest, IdentifierPassPhraseIsFourDigitsOrTheBuiltInOne)
{
    open("");
    // The built-in phrase is read from an empty file and only its form is checked: four ASCII
    // digits, with no warning.
    const QString builtIn = settings_->listItemIdPassphrase();
    ASSERT_EQ(builtIn.size(), 4);
    for (const QChar c : builtIn)
        EXPECT_TRUE(c >= QLatin1Char('0') && c <= QLatin1Char('9')) << builtIn.toStdString();
    EXPECT_EQ(log_->countPart(logging::WARN, ""), 0);

    struct Case
    {
        const char* ini;
        const char* expected; // null: the built-in one
        bool warned;
    };
    // An empty value and a missing key both give the built-in phrase without a warning; 0000 is
    // taken. A letter, a wrong length, a space or non-ASCII digits give the built-in phrase with
    // one warning.
    const Case cases[] = {
        {"[gui]\nidpassphrase=\n", nullptr, false},
        {"[gui]\ndesign=dark\n", nullptr, false},
        {"[gui]\nidpassphrase=1234\n", "1234", false},
        {"[gui]\nidpassphrase=0000\n", "0000", false},
        {"[gui]\nidpassphrase=12a4\n", nullptr, true},
        {"[gui]\nidpassphrase=12345\n", nullptr, true},
        {"[gui]\nidpassphrase=123\n", nullptr, true},
        {"[gui]\nidpassphrase=\"12 4\"\n", nullptr, true},
        {"[gui]\nidpassphrase=\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\n", nullptr, true}, // Arabic-Indic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        close();
        open(c.ini);
        log_->clear();
        EXPECT_EQ(settings_->listItemIdPassphrase(),
                  c.expected ? QString::fromLatin1(c.expected) : builtIn);
        EXPECT_EQ(log_->countPart(logging::WARN, "[gui]'idpassphrase' is not four digits"),
                  c.warned ? 1 : 0);
        // No captured line may contain any of the bad values, so the warning names only the key.
        for (const auto& line : log_->lines()) {
            for (const char* value : {"12a4", "12345", "12 4", "\xd9\xa1"})
                EXPECT_EQ(line.message.find(value), std::string::npos) << line.message;
        }
    }
}
