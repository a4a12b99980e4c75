// The XDG autostart entry: the quoted and escaped Exec line for awkward program paths, each
// file accepted by desktop-file-validate, a control character refused, removal.
#include "vadid_test_support.h"

#include "autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using vadid_test::GuiTest;

namespace {

// Returns an empty string when the file cannot be opened, so a missing entry never equals any
// expected content.
QString readEntry()
{
    QFile file(dc_gui::autostartEntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// desktop-file-validate's verdict on the entry: empty when it accepts it.
QString validatorComplaint()
{
    // A missing tool is returned as a complaint, so the test fails instead of passing without a
    // check.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        return QStringLiteral("desktop-file-validate is not installed (package desktop-file-utils)");
    QProcess validate;
    validate.start(tool, {dc_gui::autostartEntryPath()});
    // A run longer than 60 seconds counts as a complaint.
    if (!validate.waitForFinished(60000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(validate.readAllStandardOutput() +
                                             validate.readAllStandardError());
    // Warnings alone pass. A crash, a nonzero exit or any output containing "error" is returned;
    // when the tool printed nothing, the exit code stands in as the message.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0 ||
        output.contains(QStringLiteral("error")))
        return output.isEmpty() ? QStringLiteral("exit code %1").arg(validate.exitCode()) : output;
    return QString();
}

class AutostartTest : public GuiTest
{
protected:
    // Each test starts and ends with no entry, so a file left by one case cannot satisfy another
    // case's existence checks.
    void SetUp() override
    {
        GuiTest::SetUp();
        dc_gui::removeAutostartEntry();
    }
    void TearDown() override
    {
        dc_gui::removeAutostartEntry();
        GuiTest::TearDown();
    }
};

} // namespace

TEST_F(AutostartTest, EntryLivesInTheConfigFoldersAutostartFolder)
{
    EXPECT_EQ(dc_gui::autostartEntryPath(),
              vadid_test::processFolder() + QStringLiteral("/config/autostart/vantor-pc-client.desktop"));

    // Unset or relative: the home folder's .config.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // An empty value counts as unset, and a relative path is ignored, because the XDG base
    // directory rules accept only absolute paths.
    for (const char* value : {"", "relative/config"}) {
        qputenv("XDG_CONFIG_HOME", value);
        EXPECT_EQ(dc_gui::autostartEntryPath(),
                  QDir::homePath() + QStringLiteral("/.config/autostart/vantor-pc-client.desktop"))
            << value;
    }
    // Restores the variable so that later tests see the fixture's config folder again.
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST_F(AutostartTest, ProgramPathsAreQuotedAndEscapedForTheDesktopEntry)
{
    struct Case
    {
        const char* path; // UTF-8
        const char* exec; // the Exec line as written, UTF-8
    };
    // Inside the quotes, a double quote, backtick, dollar or backslash gets a backslash and each
    // percent sign is doubled, so "100%" becomes "100%%". The desktop entry string escaping then
    // doubles every backslash, which is why a"b is written as a\\"b. UTF-8 text passes through
    // unchanged.
    const Case cases[] = {
        {"/usr/bin/orvy", R"(Exec="/usr/bin/orvy")"},
        {"/opt/door client/orvy", R"(Exec="/opt/door client/orvy")"},
        {"/opt/a\"b/orvy", R"(Exec="/opt/a\\"b/orvy")"},
        {"/opt/a`b`/orvy", R"(Exec="/opt/a\\`b\\`/orvy")"},
        {"/opt/$HOME/orvy", R"(Exec="/opt/\\$HOME/orvy")"},
        {"/opt/a\\b/orvy", R"(Exec="/opt/a\\\\b/orvy")"},
        {"/opt/100%/orvy %f", R"(Exec="/opt/100%%/orvy %%f")"},
        {"/opt/T\xc3\xbcr/\xd0\xb4\xd0\xb2\xd0\xb5\xd1\x80\xd1\x8c",
         "Exec=\"/opt/T\xc3\xbcr/\xd0\xb4\xd0\xb2\xd0\xb5\xd1\x80\xd1\x8c\""},
        {"/opt/a\"$`\\%/orvy", R"(Exec="/opt/a\\"\\$\\`\\\\%%/orvy")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Without a written file, the text and validator checks have nothing to examine.
        ASSERT_TRUE(dc_gui::writeAutostartEntry(QString::fromUtf8(c.path)));
        // The whole file must match, so key order and the trailing newline are part of what is
        // checked.
        EXPECT_EQ(readEntry(), QStringLiteral("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Vantor PC Client\n") +
                                   QString::fromUtf8(c.exec) +
                                   QStringLiteral("\nTerminal=false\n"));
        EXPECT_EQ(validatorComplaint(), QString());
    }
}

TEST_F(AutostartTest, PathWithAControlCharacterIsRefusedAndWritesNothing)
{
    // Newline, carriage return, tab and DEL: each must fail the write, leave no entry and log
    // exactly one error.
    for (const char* path : {"/opt/a\nb/orvy", "/opt/a\rb", "/opt/tab\there", "/opt/\x7f"}) {
        SCOPED_TRACE(path);
        // Cleared for each path so that the one-error count applies to that case alone.
        log_->clear();
        EXPECT_FALSE(dc_gui::writeAutostartEntry(QString::fromUtf8(path)));
        EXPECT_FALSE(QFileInfo::exists(dc_gui::autostartEntryPath()));
        EXPECT_EQ(log_->messages(logging::ERROR).size(), 1u);
    }
    // Nothing but the entry itself was ever made in the folder either.
    const QDir folder = QFileInfo(dc_gui::autostartEntryPath()).dir();
    // No temporary file may be left either: the folder is absent or holds no files, hidden ones
    // included.
    EXPECT_TRUE(!folder.exists() || folder.entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(AutostartTest, RemovingTakesTheEntryAway)
{
    ASSERT_TRUE(dc_gui::writeAutostartEntry(QStringLiteral("/usr/bin/orvy")));
    ASSERT_TRUE(QFileInfo::exists(dc_gui::autostartEntryPath()));
    EXPECT_TRUE(dc_gui::removeAutostartEntry());
    EXPECT_FALSE(QFileInfo::exists(dc_gui::autostartEntryPath()));
    EXPECT_TRUE(dc_gui::removeAutostartEntry()) << "nothing to remove is no failure";
}
