// The client configuration record as the desktop client fills it from its settings file: each
// tone from its own file, the short call-waiting tone twice, the pre-release version without a
// version check, and the CA file only with TLS.

#include <orvy/configuration_from_settings.h>

#include <DCsettings/settings.h>
#include <log/log.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using morl2_client::core::ClientConfiguration;

// Each test gets its own empty folder under /tmp with an infotones subfolder, set as the log data
// root. The settings file is written there anew for every read.
class ConfigurationFromSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
        char folder[] = "/tmp/orvy-config-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        // The tone paths the tests expect all lie in this subfolder of the data root.
        ASSERT_EQ(::mkdir((root_ + "/infotones").c_str(), 0700), 0);
        logging::setDataRoot(root_);
    }
    // Removes the whole folder together with the settings file it holds.
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    ClientConfiguration read(const std::string& ini)
    {
        const std::string file = root_ + "/settings.ini";
        // The temporary stream is closed at the end of this statement, so the whole ini text is on
        // disk before Settings opens the file.
        std::ofstream(file) << ini;
        std::unique_ptr<dc_settings::Settings> settings(
            dc_settings::Settings::createWithPath(QString::fromStdString(file), nullptr));
        // The CA path, version and build passed here are what the rows expect when the ini changes
        // nothing.
        return morl2_client::desktop::clientConfigurationFromSettings(*settings, L"/pki/ca.crt",
                                                                      "1.14.0", 1008);
    }

    std::string root_;
};

TEST_F(ConfigurationFromSettings, TonesComeEachFromItsOwnFile)
{
    // An empty ini leaves every setting at its default.
    const ClientConfiguration c = read("");
    const std::string tones = root_ + "/infotones/";
    EXPECT_EQ(c.ringbackTone, tones + "ringback.wav");
    EXPECT_EQ(c.busyTone, tones + "busy.wav");
    EXPECT_EQ(c.callWaitingLongTone, tones + "Call-Waiting-Long.wav");
    EXPECT_EQ(c.callWaitingShortTone, tones + "Call-Waiting-Short.wav");
    EXPECT_EQ(c.ringback2Tone, tones + "ringback2.wav");
    // The second short call-waiting tone reuses the first one's file instead of having a file of
    // its own.
    EXPECT_EQ(c.callWaitingShortTone2, c.callWaitingShortTone);
}

TEST_F(ConfigurationFromSettings, DevelopmentSwitchesReachTheRecord)
{
    // Each row pairs an ini text with the fields it should produce. The first row is the default,
    // and each later row sets development switches.
    const struct
    {
        const char* ini;
        const char* version;
        std::int32_t build;
        bool tls;
        std::wstring caFile;
        bool verifyHost;
        bool caReplacement;
        std::uint16_t initPort;
        std::uint16_t caPort;
    } rows[] = {
        {"", "1.14.0", 1008, true, L"/pki/ca.crt", true, false, 8080, 80},
        {"[devel]\ndisableversioncheck=true\n", "0.0.0", 0, true, L"/pki/ca.crt", true, false,
         8080, 80},
        {"[devel]\ndisabletls=true\n", "1.14.0", 1008, false, L"", true, false, 8080, 80},
        // The loopback installation of the demo and the tests.
        {"[devel]\nhvxinitport=18080\nhvxcaport=18081\ndisablehostcheck=true\n"
         "allowcareplacement=true\n",
         "1.14.0", 1008, true, L"/pki/ca.crt", false, true, 18080, 18081},
    };
    for (const auto& row : rows) {
        // Labels any failure with the ini text of its row.
        SCOPED_TRACE(row.ini);
        const ClientConfiguration c = read(row.ini);
        EXPECT_EQ(c.clientVersion, row.version);
        EXPECT_EQ(c.clientBuild, row.build);
        EXPECT_EQ(c.tlsEnabled, row.tls);
        EXPECT_EQ(c.caFilePath, row.caFile);
        EXPECT_EQ(c.tlsVerifyHost, row.verifyHost);
        EXPECT_EQ(c.caReplacementAllowed, row.caReplacement);
        EXPECT_EQ(c.hvxInitPort, row.initPort);
        EXPECT_EQ(c.hvxCaPort, row.caPort);
        // These four fields have the same value in every row, whatever the ini sets.
        EXPECT_EQ(c.clientType, 2);
        EXPECT_EQ(c.productName, "Orvy");
        EXPECT_EQ(c.maxCalls, 3);
        EXPECT_TRUE(c.videoActive);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The settings facade is a QObject, as in the program.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
