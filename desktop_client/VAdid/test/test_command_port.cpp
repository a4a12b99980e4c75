// The command port: every command's printable form, refusals by a stopped client and by a
// detached port as WARN lines instead of exceptions.

#include "recording_command_port.h"
#include "vadid_test_support.h"

#include <VAdid/command_port.h>

#include <orvy/client_interface.h>

#include <client_core/client_configuration.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vadid_test::RecordingCommandPort;

// A non-null pointer that is never dereferenced here; the recorded form prints it as its hex
// value, so the sink command can be checked without a real video sink.
void* const fakeSink = reinterpret_cast<void*>(0x5a11);

// One row of the shared command table: the name used in warnings and traces, a call that sends the
// command through any CCommandPort, and the exact line a recording port must store for it.
struct CommandCase
{
    const char* name;
    // Returns the port's answer: true when the command was accepted, false when it was refused.
    std::function<bool(CCommandPort&)> send;
    const char* line;
};

// Built once as a function-local static and shared by every test below, so each test walks the
// same commands in the same order.
const std::vector<CommandCase>& commandCases()
{
    static const std::vector<CommandCase> cases = {
        {"setLoginData",
         [](CCommandPort& p) {
             // The password argument must show up masked as *** in the recorded line, while the
             // other five arguments print as given.
             return p.setLoginData("srv", "anna", "s3cr3t", false, true, false);
         },
         R"(setLoginData("srv", "anna", ***, false, true, false))"},
        {"login", [](CCommandPort& p) { return p.login(); }, "login()"},
        {"logout", [](CCommandPort& p) { return p.logout(false); }, "logout(false)"},
        {"cancelLogin", [](CCommandPort& p) { return p.cancelLogin(); }, "cancelLogin()"},
        {"requestServerListData", [](CCommandPort& p) { return p.requestServerListData(); },
         "requestServerListData()"},
        {"requestContactListData", [](CCommandPort& p) { return p.requestContactListData(); },
         "requestContactListData()"},
        {"requestCameraListData", [](CCommandPort& p) { return p.requestCameraListData(); },
         "requestCameraListData()"},
        {"requestImageListData", [](CCommandPort& p) { return p.requestImageListData(); },
         "requestImageListData()"},
        {"requestPhotoById", [](CCommandPort& p) { return p.requestPhotoById(-7); },
         "requestPhotoById(-7)"},
        {"deletePhoto", [](CCommandPort& p) { return p.deletePhoto(12); }, "deletePhoto(12)"},
        {"startCall", [](CCommandPort& p) { return p.startCall("2", "100"); },
         R"(startCall("2", "100"))"},
        {"acceptActiveCall", [](CCommandPort& p) { return p.acceptActiveCall(); },
         "acceptActiveCall()"},
        {"endActiveCall", [](CCommandPort& p) { return p.endActiveCall(); }, "endActiveCall()"},
        {"setCallVideoSink", [](CCommandPort& p) { return p.setCallVideoSink(fakeSink); },
         "setCallVideoSink(0x5a11)"},
        {"startCameraObservation",
         [](CCommandPort& p) { return p.startCameraObservation("3", "7001", nullptr); },
         R"(startCameraObservation("3", "7001", null))"},
        {"stopCameraObservation", [](CCommandPort& p) { return p.stopCameraObservation("3"); },
         R"(stopCameraObservation("3"))"},
        {"takeSnapshot", [](CCommandPort& p) { return p.takeSnapshot("100"); },
         R"(takeSnapshot("100"))"},
        {"openDoor", [](CCommandPort& p) { return p.openDoor(""); }, R"(openDoor(""))"},
        {"switchLight", [](CCommandPort& p) { return p.switchLight(); }, "switchLight()"},
        {"setRingtoneVolume", [](CCommandPort& p) { return p.setRingtoneVolume(80); },
         "setRingtoneVolume(80)"},
        {"setMicrophoneVolume", [](CCommandPort& p) { return p.setMicrophoneVolume(0); },
         "setMicrophoneVolume(0)"},
        {"setVoiceVolume", [](CCommandPort& p) { return p.setVoiceVolume(100); },
         "setVoiceVolume(100)"},
        {"setRingtoneMute", [](CCommandPort& p) { return p.setRingtoneMute(true); },
         "setRingtoneMute(true)"},
        {"setRingtone", [](CCommandPort& p) { return p.setRingtone("/r/bell.wav"); },
         R"(setRingtone("/r/bell.wav"))"},
    };
    return cases;
}

// A notification callback that does nothing, so a ClientInterface can be built without a GUI.
struct NoGui : morl2_client::bsc::INotificationQueueCallback
{
    void notificationAvailable() override {}
};

// Positional settings for the client built in the refusal tests; these tests never start that
// client, so it answers every command as not running.
morl2_client::core::ClientConfiguration configuration()
{
    return morl2_client::core::ClientConfiguration(
        2, "PC", "1.9.0", 5, 60, "", "", "", "", "", "", "", "", "", "", 50, 50, 50, 1, 4, 1, 41000,
        100, 20500, 10, false, 1, false, 0, false, false, 1, L"");
}

class CommandPortTest : public vadid_test::GuiTest
{
protected:
    // No line of the library holds the password of the login case.
    void expectNoPasswordLogged() { EXPECT_FALSE(log_->anyLineContains("s3cr3t")); }
};

// Each command sent to a recording port returns true and leaves exactly one line; take() must also
// empty the recorder, since the next case again expects a single line.
TEST_F(CommandPortTest, EachCommandIsRecordedInItsPrintableForm)
{
    RecordingCommandPort port;
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.send(port));
        EXPECT_EQ(port.take(), std::vector<std::string>{c.line});
    }
    // Accepted commands log no warning at all, so any WARN here means a command was refused.
    EXPECT_TRUE(log_->messages(logging::WARN).empty());
    expectNoPasswordLogged();
}

// A ClientInterface that was never started must answer every command with false, without an
// exception, and log exactly one WARN line that joins the command name with the client's refusal
// text.
TEST_F(CommandPortTest, StoppedClientRefusesEveryCommandWithAWarning)
{
    NoGui gui;
    morl2_client::desktop::ClientInterface client(&gui, configuration());
    CClientCommandPort port(client);
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the equality below sees this command's warning alone.
        log_->clear();
        // Starts as true, so if the call threw and left it unassigned, the check below would still
        // fail.
        bool sent = true;
        EXPECT_NO_THROW(sent = c.send(port));
        EXPECT_FALSE(sent);
        EXPECT_EQ(log_->messages(logging::WARN),
                  std::vector<std::string>{std::string("command ") + c.name +
                                           " refused: Cannot enqueue command: Not running!"});
    }
    expectNoPasswordLogged();
}

// Runs the same checks on both port kinds: after detach() every command is refused with the
// detached warning rather than reaching the client or the recorder.
TEST_F(CommandPortTest, DetachedPortRefusesEveryCommandAndSendsNothing)
{
    for (const bool overClient : {false, true}) {
        SCOPED_TRACE(overClient ? "client port" : "recording port");
        NoGui gui;
        morl2_client::desktop::ClientInterface client(&gui, configuration());
        RecordingCommandPort recorder;
        CClientCommandPort clientPort(client);
        // The cast gives both branches of the conditional the common base type; without it the two
        // operand types would differ.
        CCommandPort& port = overClient ? static_cast<CCommandPort&>(clientPort) : recorder;
        port.detach();
        EXPECT_TRUE(port.isDetached());
        for (const CommandCase& c : commandCases()) {
            SCOPED_TRACE(c.name);
            log_->clear();
            EXPECT_FALSE(c.send(port));
            EXPECT_EQ(log_->messages(logging::WARN),
                      std::vector<std::string>{std::string("command ") + c.name +
                                               " refused: the port is detached"});
        }
        // Checked in both passes, but in the client-port pass the recorder never receives a
        // command, so only the recording pass tests anything here.
        EXPECT_TRUE(recorder.lines().empty());
    }
    expectNoPasswordLogged();
}

// setRefusing makes the recorder imitate a stopped client with the same WARN text, so callers'
// tests can use a recorder in place of a stopped ClientInterface; switching it off restores normal
// recording.
TEST_F(CommandPortTest, RefusingRecorderAnswersAsAStoppedClient)
{
    RecordingCommandPort port;
    port.setRefusing(true);
    EXPECT_FALSE(port.login());
    EXPECT_TRUE(log_->contains(logging::WARN,
                               "command login refused: Cannot enqueue command: Not running!"));
    port.setRefusing(false);
    EXPECT_TRUE(port.login());
    // Only the accepted login is stored; the refused one left no line behind.
    EXPECT_EQ(port.take(), std::vector<std::string>{"login()"});
}

} // namespace
