// Volumes, ring tone, information tones and the echo-canceller configuration.
#include "settings_test_support.h"

#include <QDir>
#include <QSettings>

using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

// Creates the ringtones and infotones folders under the data root; the ringtone saver checks files
// in the ringtone folder.
class SettingsAudioTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        QDir(dataRoot_).mkpath(QStringLiteral("ringtones"));
        QDir(dataRoot_).mkpath(QStringLiteral("infotones"));
        // The absolute path that expected ringtone paths are built from.
        ringtones_ = QDir(dataRoot_).absoluteFilePath(QStringLiteral("ringtones"));
    }
    QString ringtones_;
};

TEST_F(SettingsAudioTest, StoredVolumesOutsideZeroToHundredGiveEighty)
{
    // Each case holds the stored text, the expected volume, and the level and text of the line
    // expected once (none for values that are taken).
    const struct
    {
        const char* stored;
        unsigned int volume;
        logging::logLvl_t level;
        const char* line;
    } cases[] = {
        {"100", 100, logging::ERROR, nullptr},
        {"0", 0, logging::ERROR, nullptr},
        {"101", 80, logging::ERROR, "volume - value 101 of type 0 is out of range"},
        {"70000", 80, logging::WARN, "readUInt16 - [audio]'volring'='70000' is out of range"},
        {"", 80, logging::WARN, "readUInt16 - [audio]'volring'='' toUInt failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        close();
        open((std::string("[audio]\nvolring=") + c.stored + "\n").c_str());
        log_->clear();
        EXPECT_EQ(settings_->volume(VolumeRing), c.volume);
        if (c.line) {
            EXPECT_EQ(log_->countPart(c.level, c.line), 1);
        }
    }
    // An unknown volume type gives 80 as well, with an ERROR line.
    EXPECT_EQ(settings_->volume(static_cast<VolumeType>(3)), 80U);
    EXPECT_EQ(log_->countPart(logging::ERROR, "volume - unknown VolumeType 3"), 1);
}

TEST_F(SettingsAudioTest, SaveVolumeRefusesOutOfRangeAndUnknownType)
{
    open("");
    settings_->saveVolume(VolumeVoice, 0);
    EXPECT_EQ(settings_->volume(VolumeVoice), 0U);
    // Both refused saves leave the stored voice volume at 0.
    settings_->saveVolume(VolumeVoice, 101);
    EXPECT_EQ(log_->countPart(logging::ERROR, "saveVolume - value 101 is out of range"), 1);
    settings_->saveVolume(static_cast<VolumeType>(3), 5);
    EXPECT_EQ(log_->countPart(logging::ERROR, "saveVolume - unknown VolumeType 3"), 1);
    EXPECT_EQ(settings_->volume(VolumeVoice), 0U);
    close();
    // Only the voice volume was saved, so the refused save with type 3 wrote no ring volume into
    // the file.
    EXPECT_FALSE(
        QSettings(iniPath_, QSettings::IniFormat).contains(QStringLiteral("audio/volring")));
}

TEST_F(SettingsAudioTest, RingtoneMustExistInTheRingtoneFolder)
{
    writeFile(ringtones_ + QStringLiteral("/Chime.wav"), "RIFF");
    writeFile(dataRoot_ + QStringLiteral("/Elsewhere.wav"), "RIFF");
    open("");
    // With nothing stored, the default file name is used in the ringtone folder, even though no
    // such file was written.
    EXPECT_EQ(settings_->ringtone(), ringtones_ + QStringLiteral("/Suitcase_1.wav"));

    settings_->saveRingtone(QStringLiteral("Chime.wav"));
    EXPECT_EQ(settings_->ringtone(), ringtones_ + QStringLiteral("/Chime.wav"));
    // The saver checks that the name exists in the ringtone folder; a file elsewhere under the
    // data root is refused and the earlier choice stays.
    settings_->saveRingtone(QStringLiteral("Elsewhere.wav"));
    EXPECT_EQ(log_->countPart(logging::ERROR, "saveRingtone - file 'Elsewhere.wav' does not exist"),
              1);
    EXPECT_EQ(settings_->ringtone(), ringtones_ + QStringLiteral("/Chime.wav"));
    close();
    // Only the file name is written, not the full path.
    EXPECT_EQ(QSettings(iniPath_, QSettings::IniFormat)
                  .value(QStringLiteral("audio/ringtone"))
                  .toString(),
              QStringLiteral("Chime.wav"));

    // A stored absolute path is returned as it is, not joined to the ringtone folder.
    open("[audio]\nringtone=/opt/tones/own.wav\n");
    EXPECT_EQ(settings_->ringtone(), QStringLiteral("/opt/tones/own.wav"));
}

TEST_F(SettingsAudioTest, InfotonesByType)
{
    open("");
    const QString infotones = QDir(dataRoot_).absoluteFilePath(QStringLiteral("infotones"));
    // Each tone type maps to a fixed file name in the infotones folder; the files need not exist
    // for the path to be returned.
    const std::pair<InfoToneType, const char*> files[] = {
        {InfoToneRingback, "ringback.wav"},
        {InfoToneBusy, "busy.wav"},
        {InfoToneKnock, "knock.wav"},
        {InfoToneCallWaitingShort, "Call-Waiting-Short.wav"},
        {InfoToneCallWaitingLong, "Call-Waiting-Long.wav"},
        {InfoToneRingback2, "ringback2.wav"},
    };
    for (const auto& [type, name] : files)
        EXPECT_EQ(settings_->infotone(type), infotones + QLatin1Char('/') + QLatin1String(name));
    // Type 6 is past the known types and gives an empty path with an ERROR line.
    EXPECT_EQ(settings_->infotone(static_cast<InfoToneType>(6)), QString());
    EXPECT_EQ(log_->countPart(logging::ERROR, "infotone - unknown type 6"), 1);
}

TEST_F(SettingsAudioTest, EchoCancellerConfigMustExist)
{
    writeFile(dataRoot_ + QStringLiteral("/aec.cfg"), "x");
    const QString present = QDir(dataRoot_).absoluteFilePath(QStringLiteral("aec.cfg"));
    const struct
    {
        std::string ini;
        QString path;
        const char* line;
    } cases[] = {
        {"", QString(), "aecConfig - using default aec config"},
        {"[audio]\naeccfg=aec.cfg\n", present, nullptr},
        {"[audio]\naeccfg=" + present.toStdString() + "\n", present, nullptr},
        {"[audio]\naeccfg=missing.cfg\n", QString(), "aecConfig - file not found '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        close();
        open(c.ini.c_str());
        log_->clear();
        EXPECT_EQ(settings_->aecConfig(), c.path);
        if (c.line) {
            // countAnyPart is used because the test fixes the text of these lines but not their
            // level.
            EXPECT_EQ(log_->countAnyPart(c.line), 1);
        }
    }
}

} // namespace
