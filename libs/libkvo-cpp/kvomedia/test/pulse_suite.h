#pragma once
// Test fixtures on a PulseAudio server of the test's own: one server and the monitor of its
// null sink for a whole suite, and a facade with audio on whose microphone is that monitor.

#include "facade_support.h"
#include "pulse_monitor.h"
#include "pulse_test_server.h"

#include <kvomedia/command_executer.h>
#include <kvomedia/kvomedia_types.h>

#include <nukmedia/audio.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kvotest {

// The playback and recording streams this process has open at the test's sound server (the
// monitor's parec, a child process, is not counted); -1 when pactl could not list them.
inline long soundStreamsOfThisProcess()
{
    std::vector<std::string> streams;
    return sipstack::test::streamsOfThisProcess(streams) ? long(streams.size()) : -1;
}

// One sound server and its monitor, started and stopped by the suite that uses them; tests
// assert `started_` first.
class PulseSuite
{
protected:
    static void startPulseSuite()
    {
        server_ = new sipstack::test::PulseServer;
        started_ = server_->start(startError_);
        if (started_) {
            monitor_ = new PulseMonitor;
            started_ = monitor_->start();
            if (!started_)
                startError_ = "parec did not start";
        }
    }
    static void stopPulseSuite()
    {
        delete monitor_;
        monitor_ = nullptr;
        server_->stop();
        delete server_;
        server_ = nullptr;
    }

    // A sine of `hz` played into the null sink, so that the microphone (the sink's monitor)
    // has a voice of its own; the sound server's module index, 0 when it did not load.
    static int loadSine(int hz)
    {
        const std::string load =
            "pactl load-module module-sine sink=test_null frequency=" + std::to_string(hz);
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
    static void unloadModule(int module)
    {
        if (module > 0)
            sipstack::test::PulseServer::pactl("unload-module " + std::to_string(module));
    }

    static inline sipstack::test::PulseServer* server_ = nullptr;
    static inline PulseMonitor* monitor_ = nullptr;
    static inline bool started_ = false;
    static inline std::string startError_;
};

class PulseSuiteTest : public ::testing::Test, protected PulseSuite
{
protected:
    static void SetUpTestSuite() { startPulseSuite(); }
    static void TearDownTestSuite() { stopPulseSuite(); }
};

// Sound on in `settings`, on the first device. The microphone is the sink's monitor, a perfect
// echo: the hands-free loss control would damp the speaker by up to 25 dB against it, so it is
// off, in a configuration file whose name is returned (the caller removes it).
inline std::string soundOn(kvoMedia::KvoMediaSettings& settings)
{
    settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_AUDIO_ON;
    static int files = 0;
    const std::string aecConfig = "/tmp/kvomedia-audio-facade-" + std::to_string(::getpid()) +
                                  "-" + std::to_string(++files) + ".cfg";
    std::ofstream(aecConfig) << "lc_on=false\n";
    settings.audio.aecConfigCall = aecConfig;
    settings.audio.aecConfigOuterCall = aecConfig;
    return aecConfig;
}

// A facade with audio on, a local account "client" registered, and the names of the server's
// full-duplex devices (the first is the null sink with its monitor).
class AudioFacadeTest : public PulseSuiteTest
{
protected:
    void startAudioFacade()
    {
        ASSERT_TRUE(started_) << startError_;
        kvoMedia::KvoMediaSettings settings(kvoMedia::KvoMediaSettings::KVO_MORL2);
        settings.sip.localAddress = "127.0.0.1";
        aecConfig_ = soundOn(settings);
        facadetest::createOnFreePort(forwarder_, settings, facade_, port_);
        if (!facade_)
            return;
        registration_ = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
        ASSERT_TRUE(facade_->createLocalAccount("client", account_));
        ASSERT_EQ(facade_->registerAccount(account_.id, 0).code, 0);
        for (const auto& device : nukMedia::CAudioDevice::getAudioDeviceDescriptions())
            if (device.inputChannels > 0 && device.outputChannels > 0)
                duplex_.push_back(device.name);
        ASSERT_FALSE(duplex_.empty());
    }
    void TearDown() override
    {
        registration_.reset();
        facade_.reset();
        if (!aecConfig_.empty())
            std::remove(aecConfig_.c_str());
    }

    facadetest::RecordingClient client_;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&client_};
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> registration_;
    kvoMedia::KvoAccount account_;
    int port_ = 0;
    std::string aecConfig_;
    std::vector<std::string> duplex_;
};

} // namespace kvotest
