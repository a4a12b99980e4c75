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

// One sound server and its monitor for the suite; tests assert `started_` first.
class PulseSuiteTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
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
    static void TearDownTestSuite()
    {
        delete monitor_;
        monitor_ = nullptr;
        server_->stop();
        delete server_;
        server_ = nullptr;
    }

    static inline sipstack::test::PulseServer* server_ = nullptr;
    static inline PulseMonitor* monitor_ = nullptr;
    static inline bool started_ = false;
    static inline std::string startError_;
};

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
        settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_AUDIO_ON;
        // The microphone is the sink's monitor, a perfect echo: the hands-free loss control
        // would damp the speaker by up to 25 dB against it, so it is off.
        aecConfig_ = "/tmp/kvomedia-audio-facade-" + std::to_string(::getpid()) + ".cfg";
        std::ofstream(aecConfig_) << "lc_on=false\n";
        settings.audio.aecConfigCall = aecConfig_;
        settings.audio.aecConfigOuterCall = aecConfig_;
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
