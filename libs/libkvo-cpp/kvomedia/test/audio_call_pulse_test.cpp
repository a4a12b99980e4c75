// Tones while a door call has call audio, on a PulseAudio server of the test's own with sipp
// as the door station: a ringtone does nothing, a tone playing goes on.

#include "facade_support.h"
#include "pulse_test_server.h"
#include "sipp_scenarios.h"
#include "sound_test_support.h"
#include "wav_writer.h"

#include <log_testing/log_capture.h>
#include <pj_wrapper/pj_wrapper.h>

#include <gtest/gtest.h>

#include <thread>

using namespace facadetest;
using namespace std::chrono_literals;
using namespace kvoMedia;

namespace {

// Once call audio has started, a ringtone request returns 1, leaves the id untouched and logs why.
TEST(AudioCallPulseTest, RingtoneDuringCallAudioDoesNothing)
{
    // The test's own server is started before the facade exists and stopped only after the inner
    // block has destroyed the facade.
    sipstack::test::PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    {
        log_testing::LogCapture log(getLogChannel());
        RecordingClient client;
        DefaultKvoMediaCbEventForwarder forwarder(&client);
        // The stack layer is brought up before this thread registers with the media layer.
        PjWrapper::getInstance();
        KvoMediaThreadRegistration registration;
        std::shared_ptr<CommandExecuter> facade;
        int port = 0;
        // Up to three tries, each on a fresh UDP port. A failure with code 1006 is tolerated and
        // retried; any other code fails the test.
        for (int attempt = 0; attempt < 3 && !facade; ++attempt) {
            port = testpeer::freeUdpPort();
            KvoMediaSettings settings = loopbackSettings(KvoMediaSettings::KVO_MORL2, port);
            settings.audio.audioMode = KvoAudioSettings::AM_AUDIO_ON;
            try {
                facade = std::make_shared<CommandExecuter>(&forwarder, settings);
            } catch (const initFailed& failure) {
                ASSERT_EQ(failure.code(), 1006) << failure.what();
            }
        }
        ASSERT_TRUE(facade);
        KvoAccount account;
        ASSERT_TRUE(facade->createLocalAccount("client", account));
        ASSERT_EQ(facade->registerAccount(account.id, 0).code, 0);

        // sipp acts as a door station: it calls the facade's port with X-Calltype doorcall and
        // then waits for a BYE.
        ScenarioFile scenario(doorStation("From: \"Door 1\" <sip:door@[local_ip]:[local_port]>",
                                          "X-Calltype: doorcall\n", DoorFlow::WaitForBye));
        testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(),
                            "127.0.0.1:" + std::to_string(port), "client");
        Event incoming;
        ASSERT_TRUE(client.next(Event::Incoming, incoming));
        ASSERT_EQ(facade->acceptCall(incoming.call.sipCallId).code, 0);
        // Polls every 20 ms for up to 20 s for the log line saying call audio started, so the
        // ringtone is asked for only while call audio is active.
        ASSERT_TRUE(soundtest::eventually(
            [&] { return log.contains(logging::DEBUG, "start call audio"); }, 20s, 20ms));

        soundtest::TempDir dir("kvomedia-audio");
        wavtest::WavLayout layout;
        layout.sampleRate = 16000;
        wavtest::writeWav(dir.file("ring.wav"), layout, wavtest::tone(1000, 16000, 16000, 8000));
        // A marker value, so the check below proves playRingtone did not write the id.
        std::string id = "unchanged";
        EXPECT_EQ(facade->playRingtone(dir.file("ring.wav"), 0, false, id, false).code, 1);
        EXPECT_EQ(id, "unchanged");
        EXPECT_TRUE(log.contains(logging::DEBUG,
                                 "playRingtone is doing nothing because call audio is active!"));

        // Hanging up sends the BYE sipp waits for; exit code 0 means its scenario ran to the end.
        EXPECT_EQ(facade->disconnectCall(incoming.call.sipCallId).code, 0);
        EXPECT_EQ(door.wait(), 0);
    }
    server.stop();
}

} // namespace
