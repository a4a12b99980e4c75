// A program for the application object's tests that must end a process: run with one mode,
// it writes the library's log lines and check reports to stderr ("LEVEL message").
//   no-client   init without a client interface
//   early       a notification before setClientInterface; prints "queued <n>" and ends with 0
//   throwing    a handler that throws, run by the event loop

#include "app_test_client.h"

#include <VAdid/vadid_notification_sink.h>

#include <log_testing/log_capture.h>

#include "log_channel.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace {

class ThrowingApp : public dc_gui::VAdidNotificationSink
{
public:
    using VAdidNotificationSink::VAdidNotificationSink;
    void notifyDoorOpenImpl(const morl2_client::core::NotificationStatus&) override
    {
        throw std::runtime_error("the door handler broke");
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    log_testing::reportToStderr();
    log_testing::LogCapture raiseLevel(dc_gui::getLogChannel());

    ThrowingApp app(argc, argv);
    if (mode == "no-client") {
        app.init();
        return 0;
    }
    app_test::QueueOnlyClient client(&app);
    client.start();
    if (mode == "early") {
        client.notifications().notifyDoorOpen(morl2_client::core::NotificationStatus::KVO_OK);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::cerr << "queued " << client.getNotificationDequeuer().size() << std::endl;
        client.stop();
        return 0;
    }
    if (mode == "throwing") {
        app.setClientInterface(client);
        client.notifications().notifyDoorOpen(morl2_client::core::NotificationStatus::KVO_OK);
        QCoreApplication::exec();
        std::cerr << "the event loop ended" << std::endl;
        client.stop();
        return 0;
    }
    return 2;
}
