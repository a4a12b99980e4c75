// The volume controllers against a recording audio subsystem and hands-free object.

#include "volume_controller.h"

#include <log_testing/log_capture.h>
#include <nukmedia/audio.h>
#include <nukmedia/system.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace nukMedia;

// Both fakes report this code when they refuse. The row check looks for it in ERROR log lines to
// confirm the controller logged the failure together with its code.
constexpr std::int32_t FAIL_CODE = 7005;

// Default stream formatting prints -3.0f as "-3" and 2.0f as "2", matching the rows' expected
// strings, where std::to_string would give "-3.000000".
std::string text(float value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// Records every level it is given; refuses them while `fail` is set.
class RecordingAudio : public CAudioInterface
{
public:
    const CAudioSettings& getAudioSettings() override { return settings_; }
    const CHandsfreeSettings& getHandsfreeSettings() override { return settings_.handsfree; }
    bool queryReserved() override { return false; }
    std::int32_t valueReserved() override { return 0; }
    // Entries read "level <port> <percent> <which>". The db variant below writes "db <port> <db>
    // <which>", and the rows expect which to be 1 for output and 2 for input.
    bool setPortLevel(std::uint32_t port, std::int32_t percent, std::uint32_t which) override
    {
        return record("level " + std::to_string(port) + " " + std::to_string(percent) + " " +
                      std::to_string(which));
    }
    bool setPortLevelDb(std::uint32_t port, float db, std::uint32_t which) override
    {
        return record("db " + std::to_string(port) + " " + text(db) + " " +
                      std::to_string(which));
    }
    bool setTxLevel(std::uint32_t port, std::int32_t percent) override
    {
        return record("tx " + std::to_string(port) + " " + std::to_string(percent));
    }
    bool setRxLevel(std::uint32_t port, std::int32_t percent) override
    {
        return record("rx " + std::to_string(port) + " " + std::to_string(percent));
    }
    std::int32_t getTxLevel(std::uint32_t) override { return 100; }
    std::int32_t getRxLevel(std::uint32_t) override { return 100; }
    float getTxLevelDb(std::uint32_t) override { return 0; }
    float getRxLevelDb(std::uint32_t) override { return 0; }
    bool connectPorts(std::uint32_t, std::uint32_t) override { return true; }
    bool disconnectPorts(std::uint32_t, std::uint32_t) override { return true; }

    std::vector<std::string>* log = nullptr;
    bool fail = false;

private:
    // The entry is logged even when refusing, so a row lists every attempted apply in order. On
    // refusal it sets the last error so the controller can report FAIL_CODE.
    bool record(const std::string& entry)
    {
        log->push_back(entry);
        if (fail)
            CErrors::setLastError(FAIL_CODE);
        return !fail;
    }
    CAudioSettings settings_;
};

// Only getAudio hands out a real object; every other accessor returns nullptr or default settings.
class RecordingSystem : public CSystem
{
public:
    explicit RecordingSystem(CAudioInterface* audio)
        : audio_(audio)
    {
    }
    bool connectPorts(std::uint32_t, std::uint32_t) override { return true; }
    bool connect(CMediaConnections*) override { return true; }
    bool disconnectPorts(std::uint32_t, std::uint32_t) override { return true; }
    bool disconnect(CMediaConnections*) override { return true; }
    CCodecManagerInterface* getCodecManager() override { return nullptr; }
    CAudioInterface* getAudio() override { return audio_; }
    CAudioDevice* getMasterAudioDevice() override { return nullptr; }
    CVideoInterface* getVideo() override { return nullptr; }
    CLoggerInterface* getLogger() override { return nullptr; }
    CDebugInterface* getDebug() override { return nullptr; }
    const CSystemSettings& getSettings() override { return settings_; }
    const CSipSettings& getSipSettings() override { return settings_.sip; }
    CTimerHeap* getTimerHeap() override { return nullptr; }

private:
    CAudioInterface* audio_;
    CSystemSettings settings_;
};

// Logs vol_spk of each setSettings call and keeps the settings only when it accepts them, so
// getSettings returns the last accepted ones.
class RecordingHandsfree : public CHandsfree
{
public:
    RecordingHandsfree()
        : CHandsfree("Handsfree", nullptr)
    {
    }
    std::uint32_t getObjectType() const override { return OBJECT_TYPE_HANDSFREE; }
    std::uint32_t getCategory() const override { return CATEGORY_AUDIO; }
    bool setSettings(const CHandsfreeSettings& settings) override
    {
        log->push_back("hf " + text(settings.vol_spk));
        if (fail) {
            setError(FAIL_CODE);
            return false;
        }
        settings_ = settings;
        return true;
    }
    CHandsfreeSettings getSettings() override { return settings_; }
    std::uint32_t getOutputPortId() const override { return 0; }
    std::uint32_t getInputPortId() const override { return 0; }

    std::vector<std::string>* log = nullptr;
    bool fail = false;

private:
    CHandsfreeSettings settings_;
};

// Which of the controller's four setters a row calls. For the mutes, value is 0 or 1.
enum class Op { OutVolume, OutMute, InVolume, InMute };
// Port makes the audio fake refuse every level; Handsfree makes only the hands-free fake refuse.
enum class Fails { None, Port, Handsfree };

// One case: db chooses VolumeControllerDb over VolumeControllerPercent, and aecVolume goes to the
// controller's constructor. applied is the exact ordered list of entries both fakes must log, and
// result the expected kvoRet code.
struct Row
{
    const char* name;
    bool db;
    float aecVolume;
    bool withHandsfree;
    bool useAec;
    Op op;
    std::int32_t value; // volume, or the mute as 0/1
    Fails fails;
    std::vector<std::string> applied;
    std::int32_t result;
};

// Shows up as the "7" in the logged entries.
constexpr std::uint32_t PORT = 7;

TEST(VolumeControllerTest, Rows)
{
    // Worked cases: in dB with aec on, -3 plus aecVolume 6 sends "hf 3", and without aec it sends
    // "hf -3". Any out mute sends -100. In percent, the table expects 55→-6, 81→0, 80→-3, 20→-12,
    // 0→-15 and 150→0 on the hands-free, and 100→2 with aecVolume 2, while the raw percent still
    // goes to tx. "percent handsfree refuses" expects tx to be applied even after the refusal, and
    // still result 1.
    const Row rows[] = {
        {"db aec out volume", true, 6, true, true, Op::OutVolume, -3, Fails::None, {"hf 3"}, 0},
        {"db out volume without aec", true, 6, true, false, Op::OutVolume, -3, Fails::None,
         {"hf -3"}, 0},
        {"db out mute", true, 6, true, true, Op::OutMute, 1, Fails::None, {"hf -100"}, 0},
        {"db port out volume", true, 6, false, true, Op::OutVolume, -3, Fails::None,
         {"db 7 -3 1"}, 0},
        {"db port out mute", true, 0, false, false, Op::OutMute, 1, Fails::None,
         {"db 7 -100 1"}, 0},
        {"db in volume", true, 6, true, true, Op::InVolume, -6, Fails::None, {"db 7 -6 2"}, 0},
        {"db in mute", true, 0, false, false, Op::InMute, 1, Fails::None, {"db 7 -100 2"}, 0},
        {"db port fails", true, 0, false, false, Op::OutVolume, -3, Fails::Port, {"db 7 -3 1"},
         1},
        {"db in fails", true, 0, false, false, Op::InVolume, -3, Fails::Port, {"db 7 -3 2"}, 1},
        {"db handsfree refuses", true, 0, true, true, Op::OutVolume, -3, Fails::Handsfree,
         {"hf -3"}, 1},
        {"percent 55", false, 0, true, false, Op::OutVolume, 55, Fails::None,
         {"hf -6", "tx 7 55"}, 0},
        {"percent 100", false, 2, true, false, Op::OutVolume, 100, Fails::None,
         {"hf 2", "tx 7 100"}, 0},
        {"percent 81", false, 0, true, false, Op::OutVolume, 81, Fails::None,
         {"hf 0", "tx 7 81"}, 0},
        {"percent 80", false, 0, true, false, Op::OutVolume, 80, Fails::None,
         {"hf -3", "tx 7 80"}, 0},
        {"percent 20", false, 0, true, false, Op::OutVolume, 20, Fails::None,
         {"hf -12", "tx 7 20"}, 0},
        {"percent 0", false, 0, true, false, Op::OutVolume, 0, Fails::None,
         {"hf -15", "tx 7 0"}, 0},
        {"percent 150 clamps", false, 0, true, false, Op::OutVolume, 150, Fails::None,
         {"hf 0", "tx 7 150"}, 0},
        {"percent without handsfree", false, 0, false, false, Op::OutVolume, 55, Fails::None,
         {"tx 7 55"}, 0},
        {"percent out mute", false, 0, true, false, Op::OutMute, 1, Fails::None,
         {"hf -100", "tx 7 0"}, 0},
        {"percent in volume", false, 0, true, false, Op::InVolume, 40, Fails::None,
         {"rx 7 40"}, 0},
        {"percent in mute", false, 0, false, false, Op::InMute, 1, Fails::None, {"rx 7 0"}, 0},
        {"percent port fails after handsfree", false, 0, true, false, Op::OutVolume, 55,
         Fails::Port, {"hf -6", "tx 7 55"}, 1},
        {"percent handsfree refuses", false, 0, true, false, Op::OutVolume, 55,
         Fails::Handsfree, {"hf -6", "tx 7 55"}, 1},
        {"percent in fails", false, 0, false, false, Op::InMute, 1, Fails::Port, {"rx 7 0"}, 1},
    };
    // Every row gets fresh fakes, a fresh log and a fresh controller, so no level or error carries
    // over between rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> applied;
        RecordingAudio audio;
        audio.log = &applied;
        audio.fail = row.fails == Fails::Port;
        RecordingSystem system(&audio);
        RecordingHandsfree handsfree;
        handsfree.log = &applied;
        handsfree.fail = row.fails == Fails::Handsfree;
        // A null hands-free sends output levels straight to the port, as in "db port out volume" →
        // "db 7 -3 1".
        CHandsfree* h = row.withHandsfree ? &handsfree : nullptr;
        std::unique_ptr<kvoMedia::IVolumeController> controller;
        if (row.db)
            controller = std::make_unique<kvoMedia::VolumeControllerDb>(&system, row.aecVolume);
        else
            controller =
                std::make_unique<kvoMedia::VolumeControllerPercent>(&system, row.aecVolume);

        // The capture starts after construction, so only log lines from the single operation are
        // checked.
        log_testing::LogCapture capture(kvoMedia::getLogChannel());
        kvoMedia::kvoRet result;
        switch (row.op) {
        case Op::OutVolume:
            result = controller->setOutVolume(h, row.useAec, PORT, row.value);
            break;
        case Op::OutMute:
            result = controller->setOutMute(h, row.useAec, PORT, row.value != 0);
            break;
        case Op::InVolume:
            result = controller->setInVolume(PORT, row.value);
            break;
        case Op::InMute:
            result = controller->setInMute(PORT, row.value != 0);
            break;
        }
        EXPECT_EQ(result.code, row.result);
        EXPECT_EQ(applied, row.applied);
        // A value is stored only when it was applied.
        const std::int32_t stored = row.result == 0 ? row.value : 0;
        switch (row.op) {
        case Op::OutVolume: EXPECT_EQ(controller->getOutVolume(), stored); break;
        case Op::OutMute: EXPECT_EQ(controller->getOutMute(), stored != 0); break;
        case Op::InVolume: EXPECT_EQ(controller->getInVolume(), stored); break;
        case Op::InMute: EXPECT_EQ(controller->getInMute(), stored != 0); break;
        }
        // A failure must produce at least one ERROR line carrying FAIL_CODE, and a success must
        // produce none.
        bool errorWithCode = false;
        for (const auto& line : capture.lines())
            errorWithCode |= line.level == logging::ERROR &&
                             line.message.find(std::to_string(FAIL_CODE)) != std::string::npos;
        EXPECT_EQ(errorWithCode, row.result != 0);
    }
}

// Mute and volume are stored apart: setting 50 while muted still applies rx 0, and unmuting
// applies the stored 50. A refused 70 is still attempted and logged, but getInVolume keeps 50.
TEST(VolumeControllerTest, EachHalfIsAppliedWithTheStoredOther)
{
    std::vector<std::string> applied;
    RecordingAudio audio;
    audio.log = &applied;
    RecordingSystem system(&audio);
    kvoMedia::VolumeControllerPercent controller(&system, 0);
    ASSERT_EQ(controller.setInMute(PORT, true).code, 0);
    ASSERT_EQ(controller.setInVolume(PORT, 50).code, 0); // still muted
    ASSERT_EQ(controller.setInMute(PORT, false).code, 0);
    audio.fail = true;
    EXPECT_EQ(controller.setInVolume(PORT, 70).code, 1);
    EXPECT_EQ(controller.getInVolume(), 50);
    EXPECT_EQ(applied, (std::vector<std::string>{"rx 7 0", "rx 7 0", "rx 7 50", "rx 7 70"}));
}

} // namespace
