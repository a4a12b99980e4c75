// The audio manager on the recording media facade, the gui_base notification interface over a
// recording sink, the real client event bus and the in-memory configuration store, with a data
// root of its own per test (mounting-mode file, built-in ringtones, generated WAV files).
#include "call_fixture.h"
#include "fake_config_manager.h"
#include "fake_media.h"

#include <client_gui_base/audio_manager.h>
#include <client_gui_base/audio_records.h>

#include <client_basic/client_log.h>
#include <execution/generic_command.h>
#include <execution/thread_name.h>
#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using call_test::Entries;
using call_test::Journal;
using morl2_client::core::CallId;
using morl2_client::core::NotificationStatus;
using morl2_client::gui_base::AudioManager;
using morl2_client::gui_base::AudioManagerSettings;
using morl2_client::gui_base::AudioMode;
using morl2_client::gui_base::AudioType;
using morl2_client::gui_base::ClientAudioMode;
using morl2_client::gui_base::SetAudioVolumeResult;
namespace gui_base = morl2_client::gui_base;
namespace fs = std::filesystem;

// Device name of the handset as the manager defines it; selecting it switches the voice volume
// over to the earphone path, as the handset test shows.
const std::string DECT = AudioManager::DECT_HANDSET;
// Used only to compute the sine samples in writeWav.
constexpr double PI = 3.14159265358979323846;

// A mono 16-bit PCM WAV file of a short 440 Hz tone.
void writeWav(const fs::path& path)
{
    // 8000 samples per second; with rate / 10 the tone lasts a tenth of a second, 800 samples.
    const std::uint32_t rate = 8000;
    const std::uint32_t samples = rate / 10;
    // Binary mode, so every byte written below reaches the file unchanged.
    std::ofstream out(path, std::ios::binary);
    // Both helpers write a value's bytes in the order they lie in memory; the RIFF fields below
    // are written through them.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // RIFF chunk size: 36 bytes of header after this field ("WAVE", the 8-byte fmt header, 16
    // bytes of fmt data, the 8-byte data header) plus the sample bytes, here 36 + 800 * 2 = 1636.
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    // Length of the PCM fmt chunk body, followed by format tag 1 (PCM) and one channel.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Byte rate is sample rate times block size: 8000 * 2 = 16000.
    u32(rate * 2);
    // Block size of 2 bytes, one 16-bit sample per frame, then 16 bits per sample.
    u16(2);
    u16(16);
    out.write("data", 4);
    // Data chunk length in bytes: 800 samples * 2 = 1600.
    u32(samples * 2);
    // Amplitude 8000 of the 16-bit range; casting through int16_t to uint16_t keeps the
    // two's-complement bits of negative samples. For i = 1: sin(2π·440/8000) ≈ 0.339, so the
    // sample is about 2710.
    for (std::uint32_t i = 0; i < samples; ++i)
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(8000 * std::sin(2 * PI * 440 * i / rate))));
}

// A data root of the test's own, removed afterwards.
class DataRoot
{
public:
    // Creates a fresh directory per test so mode files and ringtones from one test never reach
    // another, then lays out the NV and KVO/ringtones folders the manager reads from.
    DataRoot()
    {
        std::string pattern = (fs::temp_directory_path() / "audio-manager-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the writable buffer in place and returns that same
        // buffer.
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "NV");
        fs::create_directories(root_ / "KVO" / "ringtones");
        // Points the data root here; the manager's mode-file and ringtone paths then resolve under
        // it, as the "NV/acoustic_mode not found!" log and ringtone() show.
        logging::setDataRoot(root_.string());
    }
    ~DataRoot()
    {
        // The data root is reset before the directory goes, so nothing resolves paths into a
        // removed folder.
        logging::setDataRoot("");
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& path() const { return root_; }
    // Full path of a built-in ringtone as the manager passes it to the facade, e.g.
    // "Suitcase_1.wav" for index 3.
    std::string ringtone(const std::string& file) const
    {
        return (root_ / "KVO" / "ringtones" / file).string();
    }
    // Writes the mounting-mode file verbatim; binary mode keeps "\n" as one byte so rows can test
    // line feeds exactly.
    void writeModeFile(const std::string& text) const
    {
        std::ofstream(root_ / "NV" / "acoustic_mode", std::ios::binary) << text;
    }

private:
    fs::path root_;
};

// The recording facade with the values the audio queries answer.
class AudioMedia : public call_test::RecordingMedia
{
public:
    using RecordingMedia::RecordingMedia;

    // Answers of the queries below; tests set them before a run. In nine-step mode callVolume
    // holds decibels.
    std::int32_t callVolume = 0;
    // True by default, so an answered mic-mute query reports "true" while a refused one, which
    // reports false, is distinguishable.
    bool micMuteForCall = true;
    bool ringtoneMute = false;
    // AM_AUDIO_ON by default, which the first steps report as "gui.notifyAudioMode(AM_AUDIO_ON)".
    std::int32_t audioMode = kvoMedia::KvoAudioSettings::AM_AUDIO_ON;

    // Records the query in the journal so runs see that the manager asked the facade, then answers
    // with the field.
    std::int32_t getCallVolume() override
    {
        add("getCallVolume()");
        return callVolume;
    }
    bool getRingtoneMute() override
    {
        add("getRingtoneMute()");
        return ringtoneMute;
    }
    // The base call records the query and supplies the return code, which is a refusal once
    // refuse("getMicMuteForCall") was called; only the mute value is replaced by the field.
    kvoMedia::kvoRet getMicMuteForCall(const std::string& id, bool& mute) override
    {
        const kvoMedia::kvoRet result = RecordingMedia::getMicMuteForCall(id, mute);
        mute = micMuteForCall;
        return result;
    }
    // Same pattern: the base records and may refuse, and the audio mode is overwritten with the
    // field the tests set.
    kvoMedia::kvoRet getSystemSettings(kvoMedia::KvoMediaSettings& settings) override
    {
        const kvoMedia::kvoRet result = RecordingMedia::getSystemSettings(settings);
        settings.audio.audioMode = audioMode;
        return result;
    }
};

// The GUI's side: each audio notification becomes "gui.<notification>(<arguments>)".
class AudioGui : public morl2_client::bsc::INotificationQueueCallback,
                 public gui_base::IdleNotificationSink
{
public:
    // The journal is shared with the media fake and the bus, so all three write one ordered list.
    explicit AudioGui(Journal& journal)
        : journal_(journal)
    {
    }
    // Handed to the manager in Rig::start; it pushes into container_, which calls
    // notificationAvailable.
    gui_base::INotificationInterface& notifications() { return notifications_; }
    // Pops and executes each notification at once, on the thread that queued it, so GUI entries
    // land in the journal in the order the manager sends them.
    void notificationAvailable() override { container_.getDequeuer().pop()->execute(*this); }

    void notifyAudioModeImpl(const ClientAudioMode& mode) override
    {
        add("notifyAudioMode", mode.toString());
    }
    void notifyAudioRingtoneSetImpl(const NotificationStatus& status) override
    {
        add("notifyAudioRingtoneSet", status.toString());
    }
    void notifyAudioFilePlaybackImpl(const NotificationStatus& status) override
    {
        add("notifyAudioFilePlayback", status.toString());
    }
    void notifyAudioMuteStateImpl(const NotificationStatus& status, const AudioType& type,
                                  const bool& mute) override
    {
        // Formats as "status, type, flag", e.g. "KVO_OK, KVO_VOICE, true".
        add("notifyAudioMuteState", status.toString() + ", " + type.toString() + ", " + flag(mute));
    }
    void notifyAudioVolumeImpl(const NotificationStatus& status, const AudioType& type,
                               const unsigned& volume) override
    {
        add("notifyAudioVolume",
            status.toString() + ", " + type.toString() + ", " + std::to_string(volume));
    }
    void notifyAudioVolumeSetImpl(const SetAudioVolumeResult& result, const AudioType& type,
                                  const unsigned& volume) override
    {
        add("notifyAudioVolumeSet",
            result.toString() + ", " + type.toString() + ", " + std::to_string(volume));
    }
    // The map is ordered by index, so names come out sorted; each is prefixed ", " after the
    // status, and an empty map leaves only the status.
    void notifyAudioReqRingtoneListImpl(const NotificationStatus& status,
                                        const std::map<unsigned, std::string>& ringtones) override
    {
        std::string names;
        for (const auto& ringtone : ringtones)
            names += ", " + std::to_string(ringtone.first) + "=" + ringtone.second;
        add("notifyAudioReqRingtoneList", status.toString() + names);
    }
    void notifyAudioReqRingtoneForDoorCallImpl(const NotificationStatus& s,
                                               const unsigned& i) override
    {
        add("notifyAudioReqRingtoneForDoorCall", s.toString() + ", " + std::to_string(i));
    }
    void notifyAudioSetRingtoneForDoorCallImpl(const NotificationStatus& s,
                                               const unsigned& i) override
    {
        add("notifyAudioSetRingtoneForDoorCall", s.toString() + ", " + std::to_string(i));
    }
    void notifyAudioReqRingtoneForStandardCallImpl(const NotificationStatus& s,
                                                   const unsigned& i) override
    {
        add("notifyAudioReqRingtoneForStandardCall", s.toString() + ", " + std::to_string(i));
    }
    void notifyAudioSetRingtoneForStandardCallImpl(const NotificationStatus& s,
                                                   const unsigned& i) override
    {
        add("notifyAudioSetRingtoneForStandardCall", s.toString() + ", " + std::to_string(i));
    }
    void notifyAudioReqRingtoneForStoreyCallImpl(const NotificationStatus& s,
                                                 const unsigned& i) override
    {
        add("notifyAudioReqRingtoneForStoreyCall", s.toString() + ", " + std::to_string(i));
    }
    void notifyAudioSetRingtoneForStoreyCallImpl(const NotificationStatus& s,
                                                 const unsigned& i) override
    {
        add("notifyAudioSetRingtoneForStoreyCall", s.toString() + ", " + std::to_string(i));
    }
    void notifyAudioSetMicMuteForCallImpl(const NotificationStatus& s, const CallId& id,
                                          const bool& mute) override
    {
        add("notifyAudioSetMicMuteForCall", s.toString() + ", " + id.get() + ", " + flag(mute));
    }
    void notifyAudioReqMicMuteForCallImpl(const NotificationStatus& s, const CallId& id,
                                          const bool& mute) override
    {
        add("notifyAudioReqMicMuteForCall", s.toString() + ", " + id.get() + ", " + flag(mute));
    }
    void notifyAudioSetOutputVolumeForCallImpl(const NotificationStatus& s,
                                               const unsigned& volume) override
    {
        add("notifyAudioSetOutputVolumeForCall", s.toString() + ", " + std::to_string(volume));
    }
    void notifyAudioReqOutputVolumeForCallImpl(const NotificationStatus& s,
                                               const unsigned& volume) override
    {
        add("notifyAudioReqOutputVolumeForCall", s.toString() + ", " + std::to_string(volume));
    }
    void notifySetAudioModeImpl(const NotificationStatus& s, const AudioMode& mode) override
    {
        add("notifySetAudioMode", s.toString() + ", " + mode.toString());
    }
    void notifyReqAudioModeImpl(const NotificationStatus& s, const AudioMode& mode) override
    {
        add("notifyReqAudioMode", s.toString() + ", " + mode.toString());
    }

private:
    static std::string flag(bool value) { return value ? "true" : "false"; }
    // Every GUI entry has the form "gui.<notification>(<arguments>)", which the tests match
    // verbatim.
    void add(const std::string& notification, const std::string& args)
    {
        journal_.add("gui." + notification + "(" + args + ")");
    }

    // A reference: the journal belongs to the Rig and must outlive this sink.
    Journal& journal_;
    // Declared before notifications_ so it is constructed first; notifications_ keeps its address.
    morl2_client::bsc::NotificationQueueContainer<gui_base::IdleNotificationSink> container_{this};
    // The queue over container_; each notification the manager sends through it ends in
    // notificationAvailable above.
    gui_base::NotificationInterface<gui_base::IdleNotificationSink> notifications_{&container_};
};

// The client event bus with a consumer of the audio events: "bus.<event>(<fields>)".
class AudioBus : public event_bus::IEventConsumer
{
public:
    // Starts the bus and subscribes to the five audio events only, so other events never reach the
    // journal.
    explicit AudioBus(Journal& journal)
        : journal_(journal)
    {
        bus_.start();
        bus_.addConsumer(
            this, {gui_base::events::AUDIO_VOLUME_CHANGED, gui_base::events::CALL_VOLUME_CHANGED,
                   gui_base::events::RINGTONE_FOR_CALLTYPE_CHANGED,
                   gui_base::events::AUDIO_PLAYING_START, gui_base::events::AUDIO_PLAYING_STOP});
    }
    // Unsubscribes before halting the bus, the reverse of construction.
    ~AudioBus() override
    {
        bus_.removeConsumer(this);
        bus_.halt();
    }
    // The acceptor the manager publishes its events to.
    event_bus::IEventAcceptor& acceptor() { return bus_; }

    std::string name() const override { return "audio test"; }
    // Formats fields by payload type: a volume change gives "type, volume" (e.g. "(0, 101)" for
    // voice at 101), a call volume gives the volume, a ringtone change gives "call type, index";
    // playing start and stop carry none of these and give "()".
    void onEvent(const event_bus::EventPtr& event) override
    {
        std::string fields;
        if (const auto* v = event->dataAs<morl2_client::AudioVolumeChangedData>())
            fields =
                std::to_string(v->audioType->value()) + ", " + std::to_string(v->volume->value());
        else if (const auto* c = event->dataAs<morl2_client::CallVolumeChangedData>())
            fields = std::to_string(c->volume->value());
        else if (const auto* r = event->dataAs<morl2_client::RingtoneForCalltypeChangedData>())
            fields = std::to_string(r->callType->value()) + ", " +
                     std::to_string(r->ringtoneIndex->value());
        // run and startEntries drop these "bus." entries, and tests wait for them on their own
        // with waitForBus.
        journal_.add("bus." + event->name() + "(" + fields + ")");
    }

private:
    Journal& journal_;
    event_bus::EventBus bus_{"Client event bus"};
};

// Every tone has a distinct path so the journal shows which one the manager chose; ringtone 70,
// voice 80 and microphone 60 are what the first steps apply.
AudioManagerSettings testSettings(bool nineSteps = false)
{
    AudioManagerSettings s;
    s.ringbackTone = "/tones/ringback.wav";
    s.busyTone = "/tones/busy.wav";
    s.shortCallWaitingTone = "/tones/short.wav";
    s.longCallWaitingTone = "/tones/long.wav";
    s.secondRingbackTone = "/tones/ringback2.wav";
    s.thirdWaitingTone = "/tones/third.wav";
    // The file the door, standard and storey ringtones play until setRingtone or a call-type index
    // replaces it.
    s.ringtoneFile = "/rings/chosen.wav";
    s.ringtoneVolume = 70;
    s.voiceVolume = 80;
    s.microphoneVolume = 60;
    // Echo-cancellation files, loaded by mounting mode: wall when no usable mode file exists,
    // table for "TABLE".
    s.aecConfigTable = "/aec/table.cfg";
    s.aecConfigWall = "/aec/wall.cfg";
    // Switches volumes from percent to the nine-step scale, as VolumesInNineSteps shows.
    s.nineSteps = nineSteps;
    return s;
}

// One manager over the fakes. `start` runs the worker's first steps to their end.
struct Rig
{
    // With no configuration manager the manager stores nothing and logs "No config manager
    // found!".
    explicit Rig(const AudioManagerSettings& settings = testSettings(),
                 gui_base::IConfigManager* configManager = nullptr)
        : manager(settings)
        , configManager(configManager)
    {
    }
    // Stops the manager's worker before the fakes it uses are destroyed; a second stop, as in the
    // life-cycle test, does no harm.
    ~Rig() { manager.stop(); }

    void start()
    {
        // The last argument runs on the manager's worker thread; recording the thread name lets
        // the first test check it is CLIENT_CORE_AUDIO_MGR.
        manager.start(&media, &gui.notifications(), &bus.acceptor(), configManager, [this] {
            journal.add("registered on " + execution::currentThreadName());
            return std::make_shared<int>(0);
        });
        // The last of the first steps.
        EXPECT_TRUE(journal.waitFor([](const Entries& es) {
            for (const auto& e : es)
                if (e.rfind("media.loadAecConfigForCall(", 0) == 0)
                    return true;
            return false;
        }));
    }

    // What `action` made the facade and the GUI see (in order), once the worker has run it.
    Entries run(const std::function<void(AudioManager&)>& action)
    {
        // Entries before this mark belong to earlier steps and are left out.
        const std::size_t mark = journal.entries().size();
        action(manager);
        // Queued behind the action and waited for, so once it returns every entry the action
        // caused is in the journal; its own "media.stopPlayer(drain)" is filtered below.
        manager.stopToneAndWait("drain");
        Entries out;
        const Entries all = journal.entries();
        for (std::size_t i = mark; i < all.size(); ++i)
            if (all[i].rfind("bus.", 0) != 0 && all[i] != "media.stopPlayer(drain)")
                out.push_back(all[i]);
        return out;
    }

    // Blocks until the bus entry shows up, with the journal's own time limit.
    bool waitForBus(const std::string& entry) { return journal.waitForEntry("bus." + entry); }

    // Declared first so it is built before, and destroyed after, every fake that writes to it.
    Journal journal;
    AudioMedia media{journal};
    AudioGui gui{journal};
    AudioBus bus{journal};
    // Built from the settings alone; the fakes reach it only in start.
    AudioManager manager;
    // May be null; see the constructor.
    gui_base::IConfigManager* configManager;
};

// Starts the rig and returns everything from the journal's beginning except bus entries.
Entries startEntries(Rig& rig)
{
    rig.start();
    Entries out;
    for (const auto& e : rig.journal.entries())
        if (e.rfind("bus.", 0) != 0)
            out.push_back(e);
    return out;
}

// ---- life cycle

TEST(AudioManager, FirstStepsApplyVolumesReportTheAudioModeAndLoadTheWallConfiguration)
{
    // Declared before the Rig, so the data root exists through the manager's whole life.
    DataRoot root;
    // Captures from before the Rig exists, so logs of the first steps are seen.
    log_testing::LogCapture log(morl2_client::getLogChannel());
    Rig rig;
    // Order of the first steps: voice 80, ringtone 70 and microphone 60 go to the facade, the
    // earphone volumes of 4 are only reported, then the audio mode, and with no mode file WALL and
    // its configuration.
    EXPECT_EQ(
        startEntries(rig),
        (Entries{"registered on CLIENT_CORE_AUDIO_MGR", "media.setCallVolume(80)",
                 "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE, 80)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_VOICE, 80)", "media.setRingtoneVolume(70)",
                 "gui.notifyAudioVolumeSet(KVO_OK, KVO_RINGTONE, 70)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_RINGTONE, 70)", "media.setMicVolume(60)",
                 "gui.notifyAudioVolumeSet(KVO_OK, KVO_MICROPHONE, 60)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_MICROPHONE, 60)",
                 "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE_EARPHONE, 4)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_VOICE_EARPHONE, 4)",
                 "gui.notifyAudioVolumeSet(KVO_OK, KVO_RINGTONE_EARPHONE, 4)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_RINGTONE_EARPHONE, 4)",
                 "media.getSystemSettings()", "gui.notifyAudioMode(AM_AUDIO_ON)",
                 "gui.notifySetAudioMode(KVO_OK, WALL)",
                 "media.loadAecConfigForCall(/aec/wall.cfg)"}));
    // The fresh data root holds no mode file, which is logged at INFO level.
    EXPECT_TRUE(log.contains(logging::INFO, "File " + (root.path() / "NV/acoustic_mode").string() +
                                                " not found!"));
    // The last volume change of the first steps, the ringtone earphone value 4.
    EXPECT_TRUE(rig.waitForBus("audio volume changed(4, 4)"));
}

TEST(AudioManager, ClientAudioModeIsTheFacadesOrNoAudioWhenItCannotTell)
{
    DataRoot root;
    struct Row
    {
        bool refused;
        std::int32_t mode;
        std::string expected;
    };
    // The facade's mode is passed on as it is, but when the query is refused the mode is reported
    // as AM_NO_AUDIO whatever the field holds.
    for (const Row& row : {Row{false, kvoMedia::KvoAudioSettings::AM_NO_AUDIO, "AM_NO_AUDIO"},
                           Row{false, kvoMedia::KvoAudioSettings::AM_OUTPUT_ONLY, "AM_OUTPUT_ONLY"},
                           Row{true, kvoMedia::KvoAudioSettings::AM_AUDIO_ON, "AM_NO_AUDIO"}}) {
        // A fresh rig per row, so each row's start sees only its own mode and refusal.
        Rig rig;
        rig.media.audioMode = row.mode;
        if (row.refused)
            rig.media.refuse("getSystemSettings");
        rig.start();
        EXPECT_TRUE(rig.journal.waitForEntry("gui.notifyAudioMode(" + row.expected + ")"))
            << row.expected;
    }
}

TEST(AudioManager, MountingModeFile)
{
    struct Row
    {
        const char* what;
        std::function<void(const DataRoot&)> prepare;
        Entries expected; // after the client audio mode
        const char* logged;
    };
    // TABLE is read; with several lines only the first counts, so "WALL\nTABLE\n" gives WALL; case
    // matters, so "table" is logged as unknown and WALL is used; an empty file or a folder counts
    // as not found and reports no read mode.
    const std::vector<Row> rows = {
        {"TABLE with a line feed",
         [](const DataRoot& r) { r.writeModeFile("TABLE\n"); },
         {"gui.notifyReqAudioMode(KVO_OK, TABLE)", "gui.notifySetAudioMode(KVO_OK, TABLE)",
          "media.loadAecConfigForCall(/aec/table.cfg)"},
         nullptr},
        {"WALL with a line feed",
         [](const DataRoot& r) { r.writeModeFile("WALL\nTABLE\n"); },
         {"gui.notifyReqAudioMode(KVO_OK, WALL)", "gui.notifySetAudioMode(KVO_OK, WALL)",
          "media.loadAecConfigForCall(/aec/wall.cfg)"},
         nullptr},
        {"unknown text",
         [](const DataRoot& r) { r.writeModeFile("table\n"); },
         {"gui.notifyReqAudioMode(KVO_OK, WALL)", "gui.notifySetAudioMode(KVO_OK, WALL)",
          "media.loadAecConfigForCall(/aec/wall.cfg)"},
         "Unknown audio mode 'table' found in file "},
        {"empty file",
         [](const DataRoot& r) { r.writeModeFile(""); },
         {"gui.notifySetAudioMode(KVO_OK, WALL)", "media.loadAecConfigForCall(/aec/wall.cfg)"},
         "not found!"},
        {"a folder",
         [](const DataRoot& r) { fs::create_directories(r.path() / "NV" / "acoustic_mode"); },
         {"gui.notifySetAudioMode(KVO_OK, WALL)", "media.loadAecConfigForCall(/aec/wall.cfg)"},
         "not found!"},
    };
    // Each row gets its own data root, so the file one row prepares never reaches the next.
    for (const Row& row : rows) {
        DataRoot root;
        row.prepare(root);
        log_testing::LogCapture log(morl2_client::getLogChannel());
        Rig rig;
        Entries entries = startEntries(rig);
        // Only what follows the client audio mode depends on the file, so the comparison starts
        // there.
        const auto mode =
            std::find(entries.begin(), entries.end(), "gui.notifyAudioMode(AM_AUDIO_ON)");
        ASSERT_NE(mode, entries.end()) << row.what;
        EXPECT_EQ(Entries(mode + 1, entries.end()), row.expected) << row.what;
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.anyLineContains(row.logged)) << row.what;
        }
    }
}

TEST(AudioManager, FacadesOutsideTheRunningTimeDropTheirWork)
{
    DataRoot root;
    Rig rig;
    std::string player = "kept";
    // Before start nothing is queued: the call answers false and the player name stays untouched.
    EXPECT_FALSE(rig.manager.setAudioVolume(AudioType::KVO_VOICE, 10, false));
    rig.manager.playRingtoneForDoorCall(player);
    EXPECT_EQ(player, "kept");
    rig.start();
    // Stopping twice is allowed; the second call finds nothing to stop.
    rig.manager.stop();
    rig.manager.stop();
    EXPECT_FALSE(rig.manager.reqAudioMode());
    rig.manager.playCallFailedTone(player);
    // After stop even the waiting stop returns without reaching the facade.
    rig.manager.stopToneAndWait("x");
    EXPECT_EQ(player, "kept");
    // No stopPlayer in the whole journal shows that none of the calls outside the running time
    // reached the facade.
    EXPECT_EQ(rig.journal.with("media.stopPlayer").size(), 0u);
}

// ---- volumes

TEST(AudioManager, VolumesInPercent)
{
    DataRoot root;
    Rig rig;
    rig.start();
    // 101 is past 100 percent, so no facade call is made, only the out-of-range answer.
    EXPECT_EQ(rig.run([](AudioManager& m) { m.setAudioVolume(AudioType::KVO_VOICE, 101, true); }),
              (Entries{"gui.notifyAudioVolumeSet(KVO_VOLUME_OUT_OF_RANGE, KVO_VOICE, 101)"}));
    // The bus still announces the requested 101 for type 0, the voice.
    EXPECT_TRUE(rig.waitForBus("audio volume changed(0, 101)"));
    EXPECT_EQ(rig.run([](AudioManager& m) { m.setAudioVolume(AudioType::KVO_RINGTONE, 35, true); }),
              (Entries{"media.setRingtoneVolume(35)",
                       "gui.notifyAudioVolumeSet(KVO_OK, KVO_RINGTONE, 35)",
                       "gui.notifyAudioVolume(KVO_OK, KVO_RINGTONE, 35)"}));
    // The stored earphone volumes are read as they are, not as decibels.
    EXPECT_EQ(rig.run([](AudioManager& m) {
        m.requestAudioVolume(AudioType::KVO_VOICE_EARPHONE);
        // 7 names no audio type; the answer is KVO_FAILED with the enum's failure text and volume
        // 0.
        m.requestAudioVolume(AudioType(7u));
    }),
              (Entries{"gui.notifyAudioVolume(KVO_OK, KVO_VOICE_EARPHONE, 4)",
                       "gui.notifyAudioVolume(KVO_FAILED, _ENUM_MACRO_FAILURE_, 0)"}));
}

TEST(AudioManager, VolumesInNineSteps)
{
    DataRoot root;
    Rig rig(testSettings(true));
    rig.start();
    EXPECT_EQ(
        rig.run([](AudioManager& m) {
            // Step 7 goes to the facade as -6 decibels; step 10 is out of range and reaches no
            // facade.
            m.setAudioVolumeInNineSteps(AudioType::KVO_VOICE, 7);
            m.setAudioVolumeInNineSteps(AudioType::KVO_VOICE, 10);
            // The ringtone volume is passed as the step itself, here 0.
            m.setAudioVolumeInNineSteps(AudioType::KVO_RINGTONE, 0);
            m.requestAudioVolume(AudioType::KVO_VOICE_EARPHONE);
        }),
        (Entries{"media.setCallVolume(-6)", "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE, 7)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_VOICE, 7)",
                 "gui.notifyAudioVolumeSet(KVO_VOLUME_OUT_OF_RANGE, KVO_VOICE, 10)",
                 "media.setRingtoneVolume(0)", "gui.notifyAudioVolumeSet(KVO_OK, KVO_RINGTONE, 0)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_RINGTONE, 0)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_VOICE_EARPHONE, 4)"}));
    // Decibels between two steps read as the louder one.
    for (const auto& [db, step] : std::vector<std::pair<int, unsigned>>{
             {-6, 7}, {-7, 7}, {-8, 7}, {-22, 2}, {-40, 1}, {-2, 9}, {3, 9}}) {
        // Set before the run, so the manager's getCallVolume answers this value.
        rig.media.callVolume = db;
        EXPECT_EQ(rig.run([](AudioManager& m) { m.requestAudioVolume(AudioType::KVO_VOICE); }),
                  (Entries{"media.getCallVolume()", "gui.notifyAudioVolume(KVO_OK, KVO_VOICE, " +
                                                        std::to_string(step) + ")"}))
            << db;
    }
}

TEST(AudioManager, MicrophoneStartsAtTheTopStepInNineSteps)
{
    DataRoot root;
    Rig rig(testSettings(true));
    rig.start();
    // In nine-step mode the first microphone volume sent is 0, not the 60 of the settings.
    EXPECT_EQ(rig.journal.with("media.setMicVolume").front(), "media.setMicVolume(0)");
}

// ---- what the GUI hears when the facade refuses

TEST(AudioManager, StatusesFollowTheFacadesAnswer)
{
    struct Row
    {
        // The refusing run makes only this facade operation fail; the answering run leaves it
        // alone.
        const char* operation; // the facade operation that answers 1 in the refusing run
        std::function<void(AudioManager&)> action;
        std::string answered;
        std::string refused;
    };
    const CallId call("c1");
    const std::vector<Row> rows = {
        {"setCallMute", [](AudioManager& m) { m.setAudioMute(AudioType::KVO_VOICE, true, false); },
         "gui.notifyAudioMuteState(KVO_OK, KVO_VOICE, true)",
         "gui.notifyAudioMuteState(KVO_FAILED, KVO_VOICE, true)"},
        {"setRingtoneMute",
         [](AudioManager& m) { m.setAudioMute(AudioType::KVO_RINGTONE, true, true); },
         "gui.notifyAudioMuteState(KVO_OK, KVO_RINGTONE, true)",
         "gui.notifyAudioMuteState(KVO_FAILED, KVO_RINGTONE, true)"},
        {"setMicMute",
         [](AudioManager& m) { m.setAudioMute(AudioType::KVO_MICROPHONE, false, false); },
         "gui.notifyAudioMuteState(KVO_OK, KVO_MICROPHONE, false)",
         "gui.notifyAudioMuteState(KVO_FAILED, KVO_MICROPHONE, false)"},
        {"getMicMuteForCall", [call](AudioManager& m) { m.reqMicMuteForCall(call); },
         "gui.notifyAudioReqMicMuteForCall(KVO_OK, c1, true)",
         "gui.notifyAudioReqMicMuteForCall(KVO_FAILED, c1, false)"},
        {"setMicMuteForCall", [call](AudioManager& m) { m.setMicMuteForCall(call, true); },
         "gui.notifyAudioSetMicMuteForCall(KVO_OK, c1, true)",
         "gui.notifyAudioSetMicMuteForCall(KVO_FAILED, c1, true)"},
        {"setCallVolume", [](AudioManager& m) { m.setOutputVolumeForCall(30); },
         "gui.notifyAudioSetOutputVolumeForCall(KVO_OK, 30)",
         "gui.notifyAudioSetOutputVolumeForCall(KVO_FAILED, 30)"},
        {"setMicVolume",
         [](AudioManager& m) { m.setAudioVolume(AudioType::KVO_MICROPHONE, 20, false); },
         "gui.notifyAudioVolumeSet(KVO_OK, KVO_MICROPHONE, 20)",
         "gui.notifyAudioVolumeSet(KVO_INTERNAL_ERROR, KVO_MICROPHONE, 20)"},
    };
    // One data root for all rows; each row still gets a fresh store and rig.
    DataRoot root;
    for (const Row& row : rows) {
        for (const bool refuse : {false, true}) {
            gui_base_test::FakeConfigManager store;
            Rig rig(testSettings(), &store);
            rig.start();
            // Refused only after start, so the first steps succeed and only the action meets the
            // refusal.
            if (refuse)
                rig.media.refuse(row.operation);
            // Refused operations must leave the store as it was, so its write count is taken
            // before the action.
            const std::size_t writes = store.writes();
            const Entries entries = rig.run(row.action);
            // A refused mic-volume change answers KVO_INTERNAL_ERROR, the other refusals
            // KVO_FAILED.
            const std::string& expected = refuse ? row.refused : row.answered;
            EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end())
                << row.operation << (refuse ? " refused" : "");
            if (refuse) {
                EXPECT_EQ(store.writes(), writes) << row.operation << ": nothing stored";
            }
        }
    }
}

TEST(AudioManager, UnknownAudioTypeIsRefused)
{
    DataRoot root;
    log_testing::LogCapture log(morl2_client::getLogChannel());
    Rig rig;
    rig.start();
    EXPECT_EQ(rig.run([](AudioManager& m) {
        // Type 9 is no audio type: setting mute reports the requested true, the mute request
        // reports false, the volume answers KVO_INTERNAL_ERROR.
        m.setAudioMute(AudioType(9u), true, false);
        m.requestAudioMute(AudioType(9u));
        m.setAudioVolume(AudioType(9u), 5, false);
    }),
              (Entries{"gui.notifyAudioMuteState(KVO_FAILED, _ENUM_MACRO_FAILURE_, true)",
                       "gui.notifyAudioMuteState(KVO_FAILED, _ENUM_MACRO_FAILURE_, false)",
                       "gui.notifyAudioVolumeSet(KVO_INTERNAL_ERROR, _ENUM_MACRO_FAILURE_, 5)"}));
    // Each of the three calls logs the unknown type once.
    EXPECT_EQ(log.count(logging::ERROR, "Unknown audio type: '9'!"), 3u);
}

// ---- audio device

TEST(AudioManager, DectHandsetTakesTheEarphoneVolume)
{
    DataRoot root;
    Rig rig;
    rig.start();
    EXPECT_EQ(rig.run([](AudioManager& m) {
        // Choosing the handset selects the device with false as the last argument; going back to
        // "pulse" uses true.
        m.setAudioDevice(DECT, "second");
        // With the handset selected the facade gets 0 and the earphone value 4 is reported before
        // the 30 is stored.
        m.setAudioVolume(AudioType::KVO_VOICE, 30, false);
        // The output volume for the call becomes the earphone volume, 6, while the facade again
        // gets 0.
        m.setOutputVolumeForCall(6);
        // The facade answers 0, yet the request reports the handset's 6.
        m.reqOutputVolumeForCall();
    }),
              (Entries{"media.selectAudioDevice(" + DECT + ", second, false)",
                       "media.setCallVolume(0)", "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE, 4)",
                       // The voice volume is only stored while the handset is in use.
                       "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE, 30)",
                       "gui.notifyAudioVolume(KVO_OK, KVO_VOICE, 30)", "media.setCallVolume(0)",
                       "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE_EARPHONE, 6)",
                       "gui.notifyAudioVolume(KVO_OK, KVO_VOICE_EARPHONE, 6)",
                       "gui.notifyAudioSetOutputVolumeForCall(KVO_OK, 6)", "media.getCallVolume()",
                       "gui.notifyAudioReqOutputVolumeForCall(KVO_OK, 6)"}));
    // The call volume change reaches the bus with the earphone value.
    EXPECT_TRUE(rig.waitForBus("call volume changed(6)"));
    // Back on the loudspeaker: the stored voice volume goes out.
    EXPECT_EQ(rig.run([](AudioManager& m) { m.setAudioDevice("pulse", "pulse"); }),
              (Entries{"media.selectAudioDevice(pulse, pulse, true)", "media.setCallVolume(30)",
                       "gui.notifyAudioVolumeSet(KVO_OK, KVO_VOICE, 30)"}));
}

TEST(AudioManager, RefusedDeviceSelectionKeepsTheLoudspeaker)
{
    DataRoot root;
    log_testing::LogCapture log(morl2_client::getLogChannel());
    Rig rig;
    rig.start();
    // Only the device switch fails; tones after it still go to the facade.
    rig.media.refuse("selectAudioDevice");
    std::string player;
    const Entries entries = rig.run([&](AudioManager& m) {
        // An empty second name is passed through as is, giving ", , false" in the entry.
        m.setAudioDevice(DECT, "");
        m.playCallFailedTone(player);
    });
    EXPECT_EQ(entries, (Entries{"media.selectAudioDevice(" + DECT + ", , false)",
                                "media.playDialtone(/tones/busy.wav, 1, false, true, false)"}));
    // The failed switch is logged at ERROR level with the device name.
    EXPECT_TRUE(log.contains(logging::ERROR, "Failed to switch audio device to '" + DECT + "'!"));
}

// Nothing in the program selects the next call's device yet; through the queue it still
// reports a refused volume in its own words.
TEST(AudioManager, NextCallDeviceLogsARefusedVolume)
{
    using Impl = morl2_client::gui_base::IAudioManagerImpl;
    using NextCallDevice =
        execution::GenericCommandNgWithWithTwoParameters<Impl, const std::string&,
                                                         const std::string&,
                                                         &Impl::setAudioDeviceForNextCallImpl>;
    DataRoot root;
    log_testing::LogCapture log(morl2_client::getLogChannel());
    Rig rig;
    rig.start();
    // Makes the volume step after the next-call device selection fail.
    rig.media.refuse("setNextCallVolume");
    const Entries entries = rig.run([](AudioManager& m) {
        // No public method selects the next call's device, so the command is queued on the manager
        // directly.
        m.enqueue(std::make_shared<NextCallDevice>("pulse", "pulse"));
    });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "media.selectAudioDeviceForNextCall(pulse, pulse, true)");
    // Only the prefix is checked; the volume sent is not part of the test.
    EXPECT_EQ(entries[1].rfind("media.setNextCallVolume(", 0), 0u);
    // Matched exactly as the manager writes the message.
    EXPECT_TRUE(log.contains(logging::ERROR,
                             "Failed to set volume after audio device for nex call was set!"));
}

// ---- tones

TEST(AudioManager, EachToneGoesToItsPlayerWithItsFileCountAndFlags)
{
    DataRoot root;
    struct Row
    {
        const char* what;
        std::function<std::string(AudioManager&)> play; // the player name handed back
        std::string media;
        std::string player;
    };
    // Wraps a tone method that hands back a player name; "before" shows whether the method
    // overwrote it.
    const auto named = [](void (AudioManager::*op)(std::string&)) {
        return [op](AudioManager& m) {
            std::string player = "before";
            (m.*op)(player);
            return player;
        };
    };
    // Tones without a player name report "none", which the check below treats as having no name.
    const auto unnamed = [](void (AudioManager::*op)()) {
        return [op](AudioManager& m) {
            (m.*op)();
            return std::string("none");
        };
    };
    // Door and storey ringtones play with count 1, standard with 0; the failed tone uses the busy
    // file, remote ringing the second ringback file with its last flag true, and the two waiting
    // tones the long and short files.
    const std::vector<Row> rows = {
        {"door", named(&AudioManager::playRingtoneForDoorCall),
         "playRingtone(/rings/chosen.wav, 1, false, false)", "ringtone"},
        {"standard", named(&AudioManager::playRingtoneForStandardCall),
         "playRingtone(/rings/chosen.wav, 0, false, false)", "ringtone"},
        {"storey", named(&AudioManager::playRingtoneForStoreyCall),
         "playRingtone(/rings/chosen.wav, 1, false, false)", "ringtone"},
        {"failed", named(&AudioManager::playCallFailedTone),
         "playDialtone(/tones/busy.wav, 1, false, true, false)", "dialtone"},
        {"remote ringing", named(&AudioManager::playRemoteRingingTone),
         "playDialtone(/tones/ringback2.wav, 0, false, true, true)", "dialtone"},
        {"waiting", unnamed(&AudioManager::playWaitingTone),
         "playDialtone(/tones/long.wav, 1, false, true, false)", "none"},
        {"waiting standard", unnamed(&AudioManager::playWaitingToneForStandardCall),
         "playDialtone(/tones/short.wav, 1, false, true, false)", "none"},
    };
    // The same rows run twice, once answered and once with both play operations refused.
    for (const bool refused : {false, true}) {
        log_testing::LogCapture log(morl2_client::getLogChannel());
        Rig rig;
        rig.start();
        if (refused) {
            rig.media.refuse("playRingtone");
            rig.media.refuse("playDialtone");
        }
        for (const Row& row : rows) {
            std::string player;
            const Entries entries = rig.run([&](AudioManager& m) { player = row.play(m); });
            EXPECT_EQ(entries, Entries{"media." + row.media}) << row.what;
            const bool hasName = row.player != "none";
            // When refused, tones with a player name hand back an empty name instead of "before".
            EXPECT_EQ(player, refused && hasName ? "" : row.player) << row.what;
        }
        // The busy file is played once per pass, by the failed-call tone.
        EXPECT_EQ(log.count(logging::WARN, "Tone /tones/busy.wav did not start"),
                  refused ? 1u : 0u);
        // The chosen ringtone plays three times per pass: door, standard and storey.
        EXPECT_EQ(log.count(logging::WARN, "Tone /rings/chosen.wav did not start"),
                  refused ? 3u : 0u);
    }
}

TEST(AudioManager, RingtonePreviewStopsTheDefaultPlayerFirst)
{
    DataRoot root;
    Rig rig;
    rig.start();
    EXPECT_EQ(
        rig.run([](AudioManager& m) {
            // Index 3 is "Suitcase 1"; the default player is stopped before the preview starts.
            m.playRingtone(3, 1, true);
            // Index 8 lies past the eight built-in tones (0 to 7), and only one playRingtone
            // appears in the journal.
            m.playRingtone(8, 1, true);
            m.stopRingtone();
            m.stopTone("p7");
        }),
        (Entries{"media.stopPlayer()",
                 "media.playRingtone(" + root.ringtone("Suitcase_1.wav") + ", 1, false, true)",
                 "media.stopPlayer()", "media.stopPlayer(p7)"}));
    // The bus reports at least three stops and one start for the previews and stops above.
    EXPECT_TRUE(rig.journal.waitFor([](const Entries& es) {
        return std::count(es.begin(), es.end(), "bus.audio playing stop()") >= 3 &&
               std::count(es.begin(), es.end(), "bus.audio playing start()") >= 1;
    }));
}

// ---- ringtones

TEST(AudioManager, SetRingtoneTakesOnlyAReadableFile)
{
    DataRoot root;
    const fs::path wav = root.path() / "mine.wav";
    // A real WAV file, the only path below that setRingtone accepts.
    writeWav(wav);
    // A directory with a .wav name, refused like a missing file.
    fs::create_directories(root.path() / "folder.wav");
    struct Row
    {
        std::string path;
        std::string status;
        std::string doorFile;
    };
    for (const Row& row :
         {Row{"", "KVO_FAILED", "/rings/chosen.wav"},
          Row{(root.path() / "missing.wav").string(), "KVO_FAILED", "/rings/chosen.wav"},
          Row{(root.path() / "folder.wav").string(), "KVO_FAILED", "/rings/chosen.wav"},
          Row{wav.string(), "KVO_OK", wav.string()}}) {
        // A fresh rig per row, so a ringtone accepted in one row does not carry into the next.
        Rig rig;
        rig.start();
        std::string player;
        EXPECT_EQ(rig.run([&](AudioManager& m) {
            m.setRingtone(row.path);
            m.playRingtoneForDoorCall(player);
            m.playRingtoneForStoreyCall(player);
            // The door index stays 4 in every row: setRingtone replaces the played file, not the
            // index.
            m.reqRingtoneForDoorCall();
        }),
                  (Entries{"gui.notifyAudioRingtoneSet(" + row.status + ")",
                           "media.playRingtone(" + row.doorFile + ", 1, false, false)",
                           "media.playRingtone(" + row.doorFile + ", 1, false, false)",
                           "gui.notifyAudioReqRingtoneForDoorCall(KVO_OK, 4)"}))
            << row.path;
    }
}

TEST(AudioManager, RingtoneOfACallType)
{
    DataRoot root;
    gui_base_test::FakeConfigManager store;
    Rig rig(testSettings(), &store);
    rig.start();
    std::string player;
    EXPECT_EQ(
        rig.run([&](AudioManager& m) {
            // true asks for storing: the ringtone mute is read first, and the door call then plays
            // index 7, "Vibraphone 3".
            m.setRingtoneForDoorCall(7, true);
            m.playRingtoneForDoorCall(player);
            // Index 8 is refused, and the storey call keeps playing the settings' file.
            m.setRingtoneForStoreyCall(8, true);
            m.reqRingtoneForStoreyCall();
            m.playRingtoneForStoreyCall(player);
            // false stores nothing; index 0 is "Dreiklanggong", played with the standard call's
            // count 0.
            m.setRingtoneForStandardCall(0, false);
            m.playRingtoneForStandardCall(player);
        }),
        (Entries{"media.getRingtoneMute()", "gui.notifyAudioSetRingtoneForDoorCall(KVO_OK, 7)",
                 "media.playRingtone(" + root.ringtone("Vibraphone_3.wav") + ", 1, false, false)",
                 "gui.notifyAudioSetRingtoneForStoreyCall(KVO_FAILED, 8)",
                 "gui.notifyAudioReqRingtoneForStoreyCall(KVO_OK, 8)",
                 "media.playRingtone(/rings/chosen.wav, 1, false, false)",
                 "gui.notifyAudioSetRingtoneForStandardCall(KVO_OK, 0)",
                 "media.playRingtone(" + root.ringtone("Dreiklanggong.wav") +
                     ", 0, false, false)"}));
    // Call type 1 with index 7 is the door change, call type 3 with index 0 the standard one.
    EXPECT_TRUE(rig.waitForBus("ringtone for calltype changed(1, 7)"));
    EXPECT_TRUE(rig.waitForBus("ringtone for calltype changed(3, 0)"));
    // Only the two accepted changes reach the bus; the refused storey index raises none.
    EXPECT_EQ(rig.journal.with("bus.ringtone for calltype changed").size(), 2u);
    // Only the door change asked for storing.
    EXPECT_EQ(store.writes(), 1u);
    // Names come from the built-in files with underscores turned into spaces, e.g.
    // "Suitcase_1.wav" becomes "Suitcase 1".
    EXPECT_EQ(rig.run([](AudioManager& m) { m.reqRingtoneList(); }),
              (Entries{"gui.notifyAudioReqRingtoneList(KVO_OK, 0=Dreiklanggong, 1=Glockenspiel, "
                       "2=Marimba, 3=Suitcase 1, 4=Suitcase 2, 5=Vibraphone 1, 6=Vibraphone 2, "
                       "7=Vibraphone 3)"}));
}

// ---- the stored section

TEST(AudioManager, SavesTheAudioSection)
{
    DataRoot root;
    gui_base_test::FakeConfigManager store;
    Rig rig(testSettings(), &store);
    rig.start();
    // Starting registers the manager as one consumer of the store.
    EXPECT_EQ(store.consumers().size(), 1u);
    // Read when saving, so the section stores "mute":true.
    rig.media.ringtoneMute = true;
    // Only the voice change asks to store, yet the saved section also holds the table mode and
    // standard index 2, as saving writes all current values.
    rig.run([](AudioManager& m) {
        m.setAudioMode(AudioMode::TABLE, true);
        m.setRingtoneForStandardCall(2, false);
        m.setAudioVolume(AudioType::KVO_VOICE, 9, true);
    });
    EXPECT_EQ(
        store.section("audio"),
        "{\"mode\":\"TABLE\",\"mute\":true,\"volumes\":["
        "{\"type\":\"KVO_VOICE\",\"value\":9},{\"type\":\"KVO_RINGTONE\",\"value\":70},"
        "{\"type\":\"KVO_MICROPHONE\",\"value\":60},"
        "{\"type\":\"KVO_VOICE_EARPHONE\",\"value\":4},"
        "{\"type\":\"KVO_RINGTONE_EARPHONE\",\"value\":4}],\"tones\":["
        "{\"type\":\"KVO_DOOR_CALL\",\"value\":4},{\"type\":\"KVO_STANDARD_CALL\",\"value\":2},"
        "{\"type\":\"KVO_STOREY_CALL\",\"value\":4}]}");
    // Stopping removes the manager's registration from the store.
    rig.manager.stop();
    EXPECT_TRUE(store.consumers().empty());
}

TEST(AudioManager, LoadsTheAudioSection)
{
    DataRoot root;
    log_testing::LogCapture log(morl2_client::getLogChannel());
    gui_base_test::FakeConfigManager store;
    store.setSection(
        "audio",
        "{\"mode\":\"TABLE\",\"mute\":true,\"volumes\":["
        "{\"type\":\"KVO_VOICE\",\"value\":12},{\"type\":\"KVO_RINGTONE\",\"value\":70},"
        "{\"type\":\"KVO_SPEAKER\",\"value\":3},{\"type\":\"KVO_MICROPHONE\",\"value\":5}],"
        "\"tones\":[{\"type\":\"KVO_DOOR_CALL\",\"value\":6},{\"type\":\"KVO_STOREY_CALL\","
        "\"value\":4},"
        "{\"type\":\"KVO_OBSERVATION\",\"value\":1},{\"type\":\"NO_CALL\",\"value\":1}]}");
    AudioManagerSettings settings = testSettings();
    // Equal to the stored 70, so loading sees no change for the ringtone volume.
    settings.ringtoneVolume = 70;
    Rig rig(settings, &store);
    rig.start();
    EXPECT_EQ(
        rig.run([](AudioManager& m) { m.loadConfig(); }),
        (Entries{"gui.notifySetAudioMode(KVO_OK, TABLE)",
                 "media.loadAecConfigForCall(/aec/table.cfg)",
                 "gui.notifyReqAudioMode(KVO_OK, TABLE)", "media.setRingtoneMute(true)",
                 "gui.notifyAudioMuteState(KVO_OK, KVO_RINGTONE, true)",
                 // voice 12 and ringtone 70 (unchanged) are skipped
                 "media.setMicVolume(5)", "gui.notifyAudioVolumeSet(KVO_OK, KVO_MICROPHONE, 5)",
                 "gui.notifyAudioVolume(KVO_OK, KVO_MICROPHONE, 5)", "media.getMicVolume()",
                 "gui.notifyAudioVolume(KVO_OK, KVO_MICROPHONE, 1)",
                 "gui.notifyAudioSetRingtoneForDoorCall(KVO_OK, 6)",
                 "gui.notifyAudioReqRingtoneForDoorCall(KVO_OK, 6)"}));
    // KVO_SPEAKER is named but rejected as a volume type.
    EXPECT_TRUE(log.contains(logging::ERROR, "Invalid audio type KVO_SPEAKER"));
    EXPECT_TRUE(log.contains(logging::ERROR, "Invalid call type NO_CALL"));
    // KVO_OBSERVATION is read as call type 5, which the loader does not expect.
    EXPECT_TRUE(log.contains(logging::ERROR, "Unexpected call type 5"));
    // Loading applies values without writing them back.
    EXPECT_EQ(store.writes(), 0u);

    // Missing members are left alone; the ringtone mute is always applied.
    store.setSection("audio", "{\"mode\":\"WALL\"}");
    // Only the mode is given: mode and AEC file follow it, the mute takes its default false.
    EXPECT_EQ(rig.run([](AudioManager& m) { m.loadConfig(); }),
              (Entries{"gui.notifySetAudioMode(KVO_OK, WALL)",
                       "media.loadAecConfigForCall(/aec/wall.cfg)",
                       "gui.notifyReqAudioMode(KVO_OK, WALL)", "media.setRingtoneMute(false)",
                       "gui.notifyAudioMuteState(KVO_OK, KVO_RINGTONE, false)"}));
    // An empty object leaves even the mode untouched.
    store.setSection("audio", "{}");
    EXPECT_EQ(rig.run([](AudioManager& m) { m.loadConfig(); }),
              (Entries{"media.setRingtoneMute(false)",
                       "gui.notifyAudioMuteState(KVO_OK, KVO_RINGTONE, false)"}));
    // An absent mode is not an invalid one and is not logged.
    EXPECT_FALSE(log.containsPart(logging::ERROR, "Invalid audio mode"));

    // A section that does not fit changes nothing.
    store.setSection("audio", "{\"mode\":7}");
    // A mode that is not text makes the whole section unusable, so nothing is applied.
    EXPECT_EQ(rig.run([](AudioManager& m) { m.loadConfig(); }), Entries{});
    EXPECT_TRUE(log.contains(logging::WARN, "No usable audio section stored!"));
}

TEST(AudioManager, WithoutAConfigurationManagerNothingIsStored)
{
    DataRoot root;
    log_testing::LogCapture log(morl2_client::getLogChannel());
    Rig rig;
    rig.start();
    // Cleared after start, so only what the save logs remains.
    log.clear();
    EXPECT_EQ(rig.run([](AudioManager& m) { m.saveConfig(); }), Entries{});
    std::vector<std::string> lines;
    // Lines about the drain that run queues are dropped.
    for (const auto& line : log.lines())
        if (line.message.find("drain") == std::string::npos)
            lines.push_back(line.message);
    // Without a store, saving logs this one line and reaches neither the facade nor the GUI.
    EXPECT_EQ(lines, std::vector<std::string>{"No config manager found!"});
}

} // namespace
