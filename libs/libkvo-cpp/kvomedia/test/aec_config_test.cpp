// The hands-free configuration file and the audio configuration that loads it.

#include "aec_config.h"
#include "audio_configuration.h"

#include <kvomedia/kvomedia_types.h>

#include <log_testing/log_capture.h>
#include <nukmedia/settings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nukMedia::CHandsfreeSettings;

// A unique folder under /tmp made with mkdtemp and removed with all its contents when the object
// is destroyed.
class TempDir
{
public:
    TempDir()
    {
        char name[] = "/tmp/aec-config-XXXXXX";
        // mkdtemp fills in the XXXXXX of the local buffer; path_ copies the result before the
        // buffer goes out of scope.
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string path = path_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// True when any captured line has exactly this level and contains part as a substring.
bool hasLine(const log_testing::LogCapture& capture, logging::logLvl_t level,
             const std::string& part)
{
    for (const auto& line : capture.lines())
        if (line.level == level && line.message.find(part) != std::string::npos)
            return true;
    return false;
}

// Settings as they stand before a load: defaults with vol_spk 3.
CHandsfreeSettings startSettings()
{
    CHandsfreeSettings settings;
    settings.vol_spk = 3.0F;
    return settings;
}

CHandsfreeSettings loadText(const TempDir& dir, const std::string& text)
{
    CHandsfreeSettings settings = startSettings();
    // Every call rewrites the same aec.cfg, so rows cannot leak into one another. Loading starts
    // from startSettings, so a vol_spk of 3 means the file's value was not taken.
    kvoMedia::AecConfig(dir.file("aec.cfg", text), true).fillHandsfreeSettings(settings);
    return settings;
}

// One file text, the field it should affect (read as a double) and the value expected in it.
struct Row
{
    const char* text;
    std::function<double(const CHandsfreeSettings&)> field;
    double expected;
};

TEST(AecConfigTest, FileRows)
{
    // Pins the defaults the rows rely on (aec_taillen 40, nr_on off, lc_on on), so an untouched
    // field can be told apart from a loaded one.
    const CHandsfreeSettings defaults;
    ASSERT_EQ(defaults.aec_taillen, 40);
    ASSERT_FALSE(defaults.nr_on);
    ASSERT_TRUE(defaults.lc_on);
    const auto nrOn = [](const CHandsfreeSettings& s) { return s.nr_on ? 1.0 : 0.0; };
    const auto lcOn = [](const CHandsfreeSettings& s) { return s.lc_on ? 1.0 : 0.0; };
    const auto volSpk = [](const CHandsfreeSettings& s) { return double(s.vol_spk); };
    const auto tail = [](const CHandsfreeSettings& s) { return double(s.aec_taillen); };
    const auto notch = [](const CHandsfreeSettings& s) { return double(s.eq_mic_notch_freq); };
    // A valid value followed by 5000 blanks; its row expects the value not to be taken.
    const std::string longLine = "vol_spk=-6" + std::string(5000, ' ') + "\n";
    // The rows show how lines are read. Blanks are not trimmed from keys or from boolean values.
    // Numbers may have leading blanks, a sign and trailing text. Out-of-range values, nan and
    // infinity leave the field as it was. Integer fields take the leading whole part.
    // eq_mic_notch_freq is not read from the file. Lines with an empty key or no "=" are skipped.
    const Row rows[] = {
        {"nr_on=true\n", nrOn, 1},
        {"nr_on = true\n", nrOn, 0},          // the key ends in a blank
        {"nr_on=true\nnr_on=TRUE\n", nrOn, 0}, // last wins; only "true" is on
        {"nr_on=true \n", nrOn, 0},
        {"lc_on=false\nlc_on=true\n", lcOn, 1},
        {"lc_on=1\n", lcOn, 0},
        {"vol_spk=-6\n", volSpk, -6},
        {"vol_spk=abc\n", volSpk, 3},
        {"vol_spk=\n", volSpk, 3},
        {"vol_spk=  +2.5dB\n", volSpk, 2.5},
        {"vol_spk=1e1", volSpk, 10}, // no line end at the end of the file
        {"vol_spk=1e39\n", volSpk, 3},
        {"vol_spk=+-1\n", volSpk, 3},
        {"vol_spk=nan\n", volSpk, 3},
        {"vol_spk=inf\n", volSpk, 3},
        {"vol_spk=-infinity\n", volSpk, 3},
        {"vol_spk=-6\r\n", volSpk, -6},
        {"nr_on=true\r\n", nrOn, 1},
        {"nr_on=true\r\r\n", nrOn, 0}, // one CR is stripped, not two
        {longLine.c_str(), volSpk, 3},
        {"aec_taillen=64ms\n", tail, 64},
        {"aec_taillen=1.5\n", tail, 1},
        {"aec_taillen=99999999999\n", tail, 40},
        {"aec_taillen=ms64\n", tail, 40},
        {"eq_mic_notch_freq=5\n", notch, defaults.eq_mic_notch_freq},
        {"=5\nnote without equals\n\nvol_spk=-1\n", volSpk, -1},
    };
    TempDir dir;
    for (const Row& row : rows) {
        // Puts the file text into the message of any failure in this iteration.
        SCOPED_TRACE(row.text);
        const CHandsfreeSettings settings = loadText(dir, row.text);
        EXPECT_DOUBLE_EQ(row.field(settings), row.expected);
    }
}

TEST(AecConfigTest, NumbersIgnoreTheCommaLocale)
{
    // A locale whose decimal separator is a comma, built for this test.
    TempDir dir;
    // Builds the de_DE locale inside the temporary folder with localedef, and LOCPATH lets
    // setlocale find it there. The test therefore needs no installed locale, but it does need
    // localedef.
    const std::string build = "localedef -i de_DE -f UTF-8 " + dir.path() + "/de_DE.UTF-8";
    ASSERT_EQ(std::system(build.c_str()), 0) << build;
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_FLOAT_EQ(std::strtof("2.5", nullptr), 2.0F); // the fault the reader avoids
    // vol_mic=2,5 gives 2 because reading stops at the comma: numbers are parsed with a decimal
    // point whatever the locale.
    const CHandsfreeSettings settings = loadText(dir, "vol_spk=2.5\nvol_mic=2,5\n");
    // The C locale and LOCPATH are restored before the checks, so later tests do not run under the
    // comma locale.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    EXPECT_FLOAT_EQ(settings.vol_spk, 2.5F);
    EXPECT_FLOAT_EQ(settings.vol_mic, 2.0F);
}

TEST(AecConfigTest, ListingShowsEveryKeyWithTheValuesInForce)
{
    TempDir dir;
    // Capture starts before the config is built, so the DEBUG line about the missing key is
    // recorded.
    log_testing::LogCapture capture(kvoMedia::getLogChannel());
    CHandsfreeSettings settings = startSettings();
    const kvoMedia::AecConfig config(dir.file("aec.cfg", "vol_spk=-6\n"), true);
    config.fillHandsfreeSettings(settings);
    // Lists the settings after the fill, so vol_spk shows as -6 and the other keys as defaults.
    config.logHandsfreeSettings(settings, logging::TRACE);
    std::vector<std::string> listing;
    for (const auto& line : capture.lines())
        if (line.level == logging::TRACE)
            listing.push_back(line.message);
    ASSERT_EQ(listing.size(), 66U); // two headings, an empty line and 63 keys
    EXPECT_EQ(listing[0], "Static parameters:");
    EXPECT_EQ(listing[1], "is_enabled: 'true'");
    EXPECT_EQ(listing[2], "aec_taillen: '40'");
    EXPECT_EQ(listing[3], "");
    EXPECT_EQ(listing[4], "Dynamic parameters:");
    EXPECT_EQ(listing[5], "vol_spk: '-6'");
    EXPECT_EQ(listing[9], "aec_trackspeed: '1.5'");
    EXPECT_EQ(listing[65], "dcf_cutoff: '300'");
    // vol_mic is absent from the file, and that is reported at DEBUG level.
    EXPECT_TRUE(hasLine(capture, logging::DEBUG, "key (vol_mic) not present in handsfree config"));
}

TEST(AecConfigTest, FilesThatAreNotReadLeaveTheSettings)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    // A FIFO with no writer, which a plain blocking open for reading would wait on.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One valid line followed by 10 MiB of '#': the size check rejects the whole file, so even
    // that vol_spk line yields no value.
    const std::string big = dir.file("big.cfg", "vol_spk=-6\n" + std::string(10 << 20, '#'));
    struct Case
    {
        std::string path;
        const char* line;
    };
    // A FIFO, a folder, a missing path and an oversized file: each must give no values and its own
    // ERROR line.
    const Case cases[] = {
        {fifo, "Failed to open file: '"},
        {dir.path(), "Failed to open file: '"},
        {dir.path() + "/missing", "Failed to open file: '"},
        {big, "is larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        log_testing::LogCapture capture(kvoMedia::getLogChannel());
        // A FIFO must not block the reader: a hang guard, not a timing check.
        auto loaded = std::async(std::launch::async, [&] {
            return kvoMedia::AecConfig(c.path, true).values().size();
        });
        ASSERT_EQ(loaded.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(loaded.get(), 0U);
        EXPECT_TRUE(hasLine(capture, logging::ERROR, c.line));
    }
}

TEST(AecConfigTest, AudioConfigurationLoadsBothFiles)
{
    TempDir dir;
    const std::string first = dir.file("first.cfg", "vol_spk=-6\nvol_mic=4\naec_on=true\n");
    const std::string second = dir.file("second.cfg", "vol_spk=-2\n");
    log_testing::LogCapture capture(kvoMedia::getLogChannel());
    // The empty second path makes the outer-call load fail, so those settings stay at their
    // defaults; vol_spk and aec_on are checked.
    kvoMedia::AudioConfiguration configuration(first, "");
    EXPECT_TRUE(hasLine(capture, logging::INFO, "Use aec config for call '" + first + "'"));
    EXPECT_TRUE(hasLine(capture, logging::WARN,
                        "failed to load handsfree settings for outer call from '', using defaults"));
    const CHandsfreeSettings defaults;
    EXPECT_FLOAT_EQ(configuration.getHandsfreeSettingsForOuterCall().vol_spk, defaults.vol_spk);
    EXPECT_FALSE(configuration.getHandsfreeSettingsForOuterCall().aec_on);

    // A later file keeps the earlier file's values for keys it does not name.
    configuration.loadAecConfigForCall(second);
    EXPECT_FLOAT_EQ(configuration.getHandsfreeSettingsForCall().vol_spk, -2.0F);
    EXPECT_FLOAT_EQ(configuration.getHandsfreeSettingsForCall().vol_mic, 4.0F);
    EXPECT_TRUE(configuration.getHandsfreeSettingsForCall().aec_on);

    // A missing file fails to load and leaves the call settings from the earlier loads in place.
    configuration.loadAecConfigForCall(dir.path() + "/missing");
    EXPECT_TRUE(hasLine(capture, logging::WARN, "failed to load handsfree settings for call from"));
    EXPECT_FLOAT_EQ(configuration.getHandsfreeSettingsForCall().vol_spk, -2.0F);
    // None of these loads changes the call volume from 100.
    EXPECT_EQ(configuration.getCallVolume(), 100);
}

} // namespace
