// Log levels, interface language, design and window geometry.
#include "settings_test_support.h"

#include <QSettings>

using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

// Adds nothing to SettingsTest; it only groups these tests under their own name.
class SettingsAppearanceTest : public SettingsTest
{
};

TEST_F(SettingsAppearanceTest, GlobalLevelNamesAreReadWithoutRegardToCase)
{
    // Each case holds the file's text, the level the reader must return, and whether the one WARN
    // line for the unknown name "verbose" is expected.
    const struct
    {
        const char* ini;
        logging::logLvl_t level;
        bool unknown;
    } cases[] = {
        {"", logging::WARN, false},
        {"[logging]\nglobal=WARN\n", logging::WARN, false},
        {"[logging]\nglobal=Trace\n", logging::TRACE, false},
        {"[logging]\nglobal=emerg\n", logging::EMERG, false},
        {"[logging]\nglobal=verbose\n", logging::WARN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // close() before each open() gives every case a new facade over a new numbered file, so no
        // value read in an earlier case is reused.
        close();
        open(c.ini);
        // Clearing after open() leaves only the lines that the reader itself writes in the
        // capture.
        log_->clear();
        EXPECT_EQ(settings_->globalLoglvl(), c.level);
        EXPECT_EQ(log_->countPart(logging::WARN, "[logging]'global'='verbose' is no level name"),
                  c.unknown ? 1 : 0);
    }
}

TEST_F(SettingsAppearanceTest, SavingAnUnnamedGlobalLevelWritesWarn)
{
    open("");
    settings_->saveGlobalLoglvl(logging::DEBUG);
    EXPECT_EQ(settings_->globalLoglvl(), logging::DEBUG);
    // The ERROR line names the level by its number. After close() the file holds "warn", not the
    // "debug" saved before, so the refused level still writes the default.
    settings_->saveGlobalLoglvl(logging::SPAM);
    EXPECT_EQ(log_->countPart(logging::ERROR, "saveGlobalLoglvl - unknown loglvl 6"), 1);
    close();
    EXPECT_EQ(QSettings(iniPath_, QSettings::IniFormat)
                  .value(QStringLiteral("logging/global"))
                  .toString(),
              QStringLiteral("warn"));
}

TEST_F(SettingsAppearanceTest, ModuleLevelsTakeTheMostVerboseAndSortByName)
{
    // Names are trimmed and upper-cased and empty list entries are dropped; DC_GUI is listed under
    // both error and debug and keeps debug, the more verbose of the two.
    open("[logging]\nerror=dc_gui\ndebug=DC_GUI, CLIENT_CORE\nwarn=, network ,\n");
    const QList<ComponentLoglvl> levels = settings_->componentLoglvls();
    ASSERT_EQ(levels.size(), 3);
    // The result is sorted by module name, not kept in the file's order.
    EXPECT_EQ(levels[0].component, "CLIENT_CORE");
    EXPECT_EQ(levels[0].level, logging::DEBUG);
    EXPECT_EQ(levels[1].component, "DC_GUI");
    EXPECT_EQ(levels[1].level, logging::DEBUG);
    EXPECT_EQ(levels[2].component, "NETWORK");
    EXPECT_EQ(levels[2].level, logging::WARN);
    // The TRACE line shows DC_GUI entered first at error, before the debug entry raised it.
    EXPECT_EQ(log_->countPart(logging::TRACE,
                              "componentLoglvls - add to map, component 'DC_GUI', loglvl 'error'"),
              1);
}

TEST_F(SettingsAppearanceTest, LanguageFallsBackToASupportedOne)
{
    const struct
    {
        const char* ini;
        QLocale::Language language;
        const char* warning;
    } cases[] = {
        {"[gui]\nlanguage=de_AT\n", QLocale::German, nullptr},
        {"[gui]\nlanguage=ja_JP\n", QLocale::English,
         "guiLanguage - unsupported language 'ja_JP', using default 'en_US'"},
        {"[gui]\nlanguage=no-such-locale\n", QLocale::English,
         "guiLanguage - unsupported language"},
        // No stored language: the system's first interface language (LANGUAGE=sv_SE).
        {"", QLocale::Swedish, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        close();
        open(c.ini);
        log_->clear();
        EXPECT_EQ(settings_->guiLanguage(), c.language);
        // When no warning is expected, the check counts WARN lines that contain "unsupported" and
        // expects none.
        EXPECT_EQ(log_->countPart(logging::WARN, c.warning ? c.warning : "unsupported"),
                  c.warning ? 1 : 0);
    }
    // The capture is cleared in each case, so this counts the line from the last case only. The
    // trailing comma lets more codes follow after sv.
    EXPECT_EQ(
        log_->countPart(logging::DEBUG, "getSupportedLanguages - da,de,en,es,fr,it,nl,pl,ru,sv,"),
        1);
}

TEST_F(SettingsAppearanceTest, SavedLanguageIsReadBack)
{
    open("");
    // Saved languages are read back by the same facade, without reopening the file.
    settings_->saveGuiLanguage(QLocale::German);
    EXPECT_EQ(settings_->guiLanguage(), QLocale::German);
    settings_->saveGuiLanguage(QLocale::Polish);
    EXPECT_EQ(settings_->guiLanguage(), QLocale::Polish);
}

TEST_F(SettingsAppearanceTest, DesignNamesAndFallback)
{
    // Design names are read without regard to case; an unknown name gives dark with one ERROR
    // line.
    open("[gui]\ndesign=Bright\n");
    EXPECT_EQ(settings_->guiDesign(), GuiDesignBright);
    close();
    open("[gui]\ndesign=blue\n");
    EXPECT_EQ(settings_->guiDesign(), GuiDesignDark);
    EXPECT_EQ(
        log_->countPart(logging::ERROR, "guiDesign - unknown design 'blue' fallback to 'dark'"), 1);

    settings_->saveGuiDesign(GuiDesignBright);
    EXPECT_EQ(settings_->guiDesign(), GuiDesignBright);
    // The out-of-range design 7 is refused with an ERROR line and leaves the saved bright design
    // in place.
    settings_->saveGuiDesign(static_cast<GuiDesignType>(7));
    EXPECT_EQ(log_->countPart(logging::ERROR, "saveGuiDesign - unknown designType 7"), 1);
    EXPECT_EQ(settings_->guiDesign(), GuiDesignBright);
}

TEST_F(SettingsAppearanceTest, WindowGeometryHasDefaultsPerWindowAndRoundTrips)
{
    open("");
    const struct
    {
        WindowType type;
        QPoint pos;
        QSize size;
    } defaults[] = {
        {WindowMain, {0, 0}, {400, 601}},          {WindowCall, {610, 0}, {640, 721}},
        {WindowObservation, {610, 0}, {640, 721}}, {WindowSettings, {0, 0}, {640, 721}},
        {WindowImage, {610, 0}, {640, 721}},
    };
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.type);
        // The output arguments start with other values, which shows that the call overwrites them.
        QPoint pos(-5, -5);
        QSize size;
        settings_->windowState(d.type, pos, size);
        EXPECT_EQ(pos, d.pos);
        EXPECT_EQ(size, d.size);
    }

    // Saved, then read through a new facade, so the geometry must have reached the file.
    settings_->saveWindowState(WindowObservation, QPoint(12, 34), QSize(800, 600));
    close();
    open();
    QPoint pos;
    QSize size;
    settings_->windowState(WindowObservation, pos, size);
    EXPECT_EQ(pos, QPoint(12, 34));
    EXPECT_EQ(size, QSize(800, 600));

    pos = QPoint(1, 2);
    size = QSize(3, 4);
    // For unknown type 5 neither call touches the arguments or the file; each logs one ERROR line.
    settings_->windowState(static_cast<WindowType>(5), pos, size);
    settings_->saveWindowState(static_cast<WindowType>(5), QPoint(9, 9), QSize(9, 9));
    EXPECT_EQ(pos, QPoint(1, 2));
    EXPECT_EQ(size, QSize(3, 4));
    EXPECT_EQ(log_->countPart(logging::ERROR, "windowState - unknown type 5"), 1);
    EXPECT_EQ(log_->countPart(logging::ERROR, "saveWindowState - unknown type 5"), 1);
}

// A stored geometry that no window can take gives the window's default with a WARN line.
TEST_F(SettingsAppearanceTest, UnusableWindowGeometryGivesTheDefault)
{
    const struct
    {
        const char* pos;
        const char* size;
        int warnings;
    } cases[] = {
        {"@Point(-5 10)", "@Size(0 100)", 2},
        {"@Point(20000 0)", "@Size(-1 -1)", 2},
        {"@Point(0 -1)", "@Size(100000 600)", 2},
        {"nowhere", "@Size(800 -600)", 2},
        {"@Point(16384 16384)", "@Size(1 16384)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pos) + " " + c.size);
        close();
        open((std::string("[wndcall]\npos=") + c.pos + "\nsize=" + c.size + "\n").c_str());
        log_->clear();
        QPoint pos;
        QSize size;
        settings_->windowState(WindowCall, pos, size);
        // When the stored geometry is refused, both position and size come back as the call
        // window's default.
        if (c.warnings) {
            EXPECT_EQ(pos, QPoint(610, 0));
            EXPECT_EQ(size, QSize(640, 721));
        } else {
            EXPECT_EQ(pos, QPoint(16384, 16384));
            EXPECT_EQ(size, QSize(1, 16384));
        }
        EXPECT_EQ(log_->countPart(logging::WARN, "windowState - [wndcall]"), c.warnings);
    }
}

} // namespace
