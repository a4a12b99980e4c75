#pragma once
// What the door-call suite and the door-call soak share: the whole client on the rig with the
// program's own sound server (its null sink's monitor recorded), what the client holds between
// calls, a door station that plays an A-law tone once answered, and how long a tone sounded
// at the monitor.

#include <orvy_testing/client_rig.h>

#include <client_core/client_environment.h>
#include <client_gui_base/call_manager.h>
#include <client_gui_base/environment.h>
#include <installation_sim/installation_sim_process.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media.h>

#include <log_testing/log_capture.h>

#include "door_peers.h"
#include "pulse_monitor.h"
#include "video_support.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace door_suite {

using orvy_testing::ClientRig;
using orvy_testing::DoorFlow;
using orvy_testing::Lines;

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;

// One line of JSON, for comparing and printing.
inline std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A sine of `hz` played into the null sink, so that the microphone (the sink's monitor) has a
// voice of its own; the sound server's module index, 0 when it did not load.
inline int loadSine(double hz)
{
    const std::string load =
        "pactl load-module module-sine sink=test_null frequency=" + std::to_string(int(hz));
    FILE* loaded = ::popen(load.c_str(), "r");
    if (loaded == nullptr)
        return 0;
    char index[32] = {};
    int module = 0;
    if (std::fgets(index, sizeof index, loaded) != nullptr)
        module = std::atoi(index);
    ::pclose(loaded);
    return module;
}

inline void unloadModule(int module)
{
    if (module <= 0)
        return;
    const std::string unload = "pactl unload-module " + std::to_string(module);
    if (std::system(unload.c_str()) != 0)
        std::cerr << "could not unload module " << module << "\n";
}

// What the call manager's lists and the media facade hold, as one line ("" when the client
// does not run).
inline std::string holdings(morl2_client::desktop::ClientInterface& client)
{
    gui_base::Environment* guiBase = client.guiBaseEnvironment();
    core::ClientEnvironment* coreEnvironment = client.coreEnvironment();
    if (guiBase == nullptr || guiBase->callManager() == nullptr || coreEnvironment == nullptr)
        return std::string();
    const gui_base::CallManager::Holdings calls = guiBase->callManager()->holdings();
    std::string text = "calls " + std::to_string(calls.calls) + ", visible " +
                       std::to_string(calls.visible) + ", background " +
                       std::to_string(calls.background) + ", invisible " +
                       std::to_string(calls.invisible) + ", observations " +
                       std::to_string(calls.observations) + ", parked " +
                       std::to_string(calls.parked) + (calls.active ? ", active" : "") +
                       (calls.storey ? ", storey" : "");
    const auto facade =
        std::dynamic_pointer_cast<kvoMedia::CommandExecuter>(coreEnvironment->getKvoMedia());
    if (!facade)
        return text + "; no media facade";
    const kvoMedia::CommandExecuter::Holdings media = facade->getHoldings();
    return text + "; facade calls " + std::to_string(media.calls) +
           (media.callAudio ? ", call audio" : "") + ", device pairs " +
           std::to_string(media.devicePairs);
}

// The line of a client that holds no call anywhere (device pairs are the facade's sound
// devices, chosen once).
inline bool holdsNothing(const std::string& line)
{
    return line.rfind("calls 0, visible 0, background 0, invisible 0, observations 0, parked 0; "
                      "facade calls 0, device pairs ",
                      0) == 0;
}

// What the process's descriptors lead to ("3=socket:[...]", paths), sorted.
inline std::vector<std::string> descriptors()
{
    std::vector<std::string> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            open.push_back(std::string(entry->d_name) + "=" +
                           (length > 0 ? std::string(target, std::size_t(length)) : "?"));
        }
        ::closedir(dir);
    }
    std::sort(open.begin(), open.end());
    return open;
}

// Waits until the media facade runs a call's audio, that is, until the call's stream is
// connected to the sound device. The GUI hears of a connected call before that: the facade
// starts the call's audio on its audio thread afterwards, after the tone that played before
// it, and opening the sound device reads the device list anew, which takes seconds on a busy
// machine. The facade's answer comes from that thread, after the start queued before it.
inline bool waitForCallAudio(morl2_client::desktop::ClientInterface& client)
{
    return orvy_testing::eventually([&] {
        core::ClientEnvironment* coreEnvironment = client.coreEnvironment();
        if (coreEnvironment == nullptr)
            return false;
        const auto facade =
            std::dynamic_pointer_cast<kvoMedia::CommandExecuter>(coreEnvironment->getKvoMedia());
        return facade && facade->getHoldings().callAudio;
    });
}

// Waits until the client holds no call (a finished call leaves the lists on the manager's
// thread after the GUI heard of its end); the last line seen.
inline std::string waitUntilNothingHeld(morl2_client::desktop::ClientInterface& client)
{
    std::string last;
    orvy_testing::eventually([&] {
        last = holdings(client);
        return holdsNothing(last);
    });
    return last;
}

// The door's scenario (From "Door 1" <sip:100@...>, X-Calltype: doorcall) that waits for the
// client's 200, plays `toneWav` by RTP (PCMA, in a loop) from its ACK on and waits for the
// client's BYE.
inline std::string toneDoorScenario(const std::string& toneWav)
{
    std::string xml = orvy_testing::doorScenario(DoorFlow::WaitForBye);
    const std::string bye = "  <recv request=\"BYE\" />";
    xml.insert(xml.find(bye),
               "  <nop><action><exec rtp_stream=\"" + toneWav + ",-1,8\" /></action></nop>\n");
    return xml;
}

// Seconds in which the sine of `hz` was loud at the monitor, over 40 ms blocks of `samples`.
inline double loudSeconds(const std::vector<std::int16_t>& samples, double hz)
{
    const std::size_t block = kvotest::PulseMonitor::RATE / 25;
    std::size_t loud = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block)
        loud += kvotest::loud(kvotest::toneRms(samples.data() + at, block,
                                               kvotest::PulseMonitor::RATE, hz))
                    ? 1
                    : 0;
    return double(loud * block) / kvotest::PulseMonitor::RATE;
}

// The index of the first 40 ms block start in `samples` at which the sine of `hz` is loud;
// -1 when there is none.
inline long firstLoudBlock(const std::vector<std::int16_t>& samples, double hz)
{
    const std::size_t block = kvotest::PulseMonitor::RATE / 25;
    for (std::size_t at = 0; at + block <= samples.size(); at += block)
        if (kvotest::loud(
                kvotest::toneRms(samples.data() + at, block, kvotest::PulseMonitor::RATE, hz)))
            return long(at);
    return -1;
}

// The position of the first line beginning with `head`, lines.size() when there is none.
inline std::size_t indexOf(const Lines& lines, const std::string& head)
{
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(head, 0) == 0;
    });
    return std::size_t(at - lines.begin());
}

// The call-state line head of call `id` in `state`.
inline std::string stateLine(const std::string& id, const std::string& state)
{
    return "notifyCallStateImpl('" + id + "', '" + std::string(ClientRig::DOOR_NUMBER) + "', " +
           state + ",";
}

// The whole client on the rig, logged in, with the program's own sound server and a recording
// of its null sink's monitor for the whole program; kamailio as registrar (it relays the
// client's calls). Sound and monitor are the program's: they outlive every test.
class SoundRigTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!orvy_testing::usePrivateSoundServer(soundError_))
            return;
        monitor_ = new kvotest::PulseMonitor;
        if (!monitor_->start()) {
            soundError_ = "parec did not start";
            delete monitor_;
            monitor_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete monitor_;
        monitor_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(monitor_, nullptr) << soundError_;
        // The microphone is the sink's monitor, a perfect echo: the hands-free loss control
        // would damp the microphone against the call's own audio. It is off, in the call's
        // echo configuration that the settings name.
        aecConfig_ = "/tmp/orvy-door-aec-" + std::to_string(::getpid()) + ".cfg";
        std::ofstream(aecConfig_) << "lc_on=false\n";
        ClientRig::Options options;
        options.registrar = ClientRig::Registrar::Kamailio;
        options.settings["audio"]["aeccfg"] = aecConfig_;
        // Every module's lines at their own levels, for the report of a failure.
        log_ = std::make_unique<log_testing::LogCapture>(
            "DOOR_SUITE", log_testing::LogCapture::Scope::AllModules);
        rig_ = std::make_unique<ClientRig>(options);
        std::string error;
        ASSERT_TRUE(rig_->start(error)) << error;
        ASSERT_EQ(rig_->configuration().aecConfig, aecConfig_);
        ASSERT_TRUE(rig_->logIn(error)) << error;
        ASSERT_NE(rig_->callVideo(), nullptr);
    }

    void TearDown() override
    {
        if (!rig_) {
            std::remove(aecConfig_.c_str());
            return;
        }
        if (HasFailure()) {
            for (const auto& line : rig_->sink().lines())
                std::cerr << "  gui: " << line << "\n";
            if (rig_->kamailio() != nullptr)
                std::cerr << "  kamailio:\n" << rig_->kamailio()->log() << "\n";
            if (log_) {
                for (const auto& line : log_->lines())
                    if (line.level <= logging::WARN)
                        std::cerr << "  log " << line.level << " " << line.component << ": "
                                  << line.message << "\n";
            }
        }
        rig_->destroy();
        rig_.reset();
        log_.reset();
        std::remove(aecConfig_.c_str());
    }

    ClientRig& rig() { return *rig_; }
    kvotest::PulseMonitor& monitor() { return *monitor_; }
    orvy_testing::RecordingSink& sink() { return rig_->sink(); }

    // The frequency of the door ringtone that the settings name.
    double doorRingtoneHz() const
    {
        const std::string& path = rig_->configuration().ringtone;
        return rig_->toneFrequency(path.substr(path.find_last_of('/') + 1));
    }

    // A second of a sine of `hz` as A-law WAV in the rig's data root (gone with it).
    std::string doorTone(double hz) const
    {
        const std::string path = rig_->dataRoot() + "/door-tone-" + std::to_string(int(hz)) + ".wav";
        doorpeer::writeAlawTone(path, hz);
        return path;
    }

    static inline kvotest::PulseMonitor* monitor_ = nullptr;
    static inline std::string soundError_;
    std::unique_ptr<log_testing::LogCapture> log_;
    std::unique_ptr<ClientRig> rig_;
    std::string aecConfig_;
};

} // namespace door_suite
