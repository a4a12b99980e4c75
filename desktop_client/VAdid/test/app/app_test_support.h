#pragma once
// The process of the application object's tests: main makes the GUI's application object the
// process's QApplication (on the offscreen platform), a settings file in a temporary folder,
// a client interface with only its notification queue, and the back end over the recording
// command port; then setClientInterface and init, as the program does.
//
// The application object records the runs of one handler (notifyLastDoorSetImpl: the
// extension and whether it ran on the GUI thread) before it does what the GUI does.

#include "app_test_client.h"
#include "recording_command_port.h"

#include <VAdid/vadid_notification_sink.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace app_test {

class RecordingApp : public dc_gui::VAdidNotificationSink
{
public:
    using VAdidNotificationSink::VAdidNotificationSink;

    struct Run
    {
        std::string extension;
        bool onGuiThread;
    };

    void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) override;

    // Runs of notifyLastDoorSetImpl so far, and "begin <ext>"/"end <ext>" marks; forgets them.
    std::vector<Run> takeRuns();
    std::vector<std::string> takeMarks();
    // Called inside the handler for this extension (once), before it returns.
    void onHandler(const std::string& extension, std::function<void()> action);

private:
    std::vector<Run> runs_;
    std::vector<std::string> marks_;
    std::string actionFor_;
    std::function<void()> action_;
};

RecordingApp& app();
QueueOnlyClient& client();
vadid_test::RecordingCommandPort& port();

// Builds the back end (over a new recording port) and the UI engine anew and sets the client
// interface again, as after main's set-up: for a test that releases the client interface.
void rebuildGui();

// Runs the event loop until `predicate` holds or `bound` has passed; the predicate's value.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds bound = std::chrono::seconds(30));
// Runs the event loop until the queue is empty: every notification pushed so far has been
// handled (a notification is popped and handled in one slot call).
bool drained();

} // namespace app_test
