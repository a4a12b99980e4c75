// The back end's QML actions as commands, and what happens when the client refuses them:
// a WARN line, no exception, and the back end's own step undone.

#include "backend_test_support.h"
#include "local_settings.h"

#include <orvy/client_interface.h>

#include <client_core/client_configuration.h>

#include <VAdid/command_port.h>

#include <QPointer>

namespace {

using vadid_test::BackendTest;
using vadid_test::callSignals;
using vadid_test::observationSignals;
using B = CBackend;

// A requestor that counts its answers.
class CountingRequestor : public CImageRequestor
{
public:
    void setImage(const QImage& image) override { answers.push_back(image); }
    std::vector<QImage> answers;
};

struct ActionCase
{
    const char* what;
    std::function<void(CBackend&)> action;
    std::vector<std::string> commands;
};

std::vector<ActionCase> actionCases(CImageRequestor* requestor)
{
    return {
        {"requestServerListData",
         [](B& b) { b.requestServerListData(); },
         {"requestServerListData()"}},
        {"requestContactListData",
         [](B& b) { b.requestContactListData(); },
         {"requestContactListData()"}},
        {"requestCameraListData",
         [](B& b) { b.requestCameraListData(); },
         {"requestCameraListData()"}},
        {"requestImageListData",
         [](B& b) { b.requestImageListData(); },
         {"requestImageListData()"}},
        {"acceptCall", [](B& b) { b.acceptCall(); }, {"acceptActiveCall()"}},
        {"endCall", [](B& b) { b.endCall(); }, {"endActiveCall()"}},
        {"doCall", [](B& b) { b.doCall("100", "Door"); }, {R"(startCall("2", "100"))"}},
        {"setLoginData",
         [](B& b) { b.setLoginData("srv", "anna", "pw", false, true); },
         {R"(setLoginData("srv", "anna", ***, false, false, true))"}},
        {"doLogin",
         [](B& b) { b.doLogin("srv", "anna", "pw"); },
         {R"(setLoginData("srv", "anna", ***, false, false, false))", "login()"}},
        {"doLogout", [](B& b) { b.doLogout(); }, {"logout(false)"}},
        {"cancelLogin", [](B& b) { b.cancelLogin(); }, {"cancelLogin()"}},
        {"openDoor", [](B& b) { b.openDoor("100"); }, {R"(openDoor("100"))"}},
        {"openDoor: the last door", [](B& b) { b.openDoor(""); }, {R"(openDoor(""))"}},
        {"switchLight", [](B& b) { b.switchLight(); }, {"switchLight()"}},
        {"takeSnapshot", [](B& b) { b.takeSnapshot("100"); }, {R"(takeSnapshot("100"))"}},
        {"takeSnapshot without number", [](B& b) { b.takeSnapshot(""); }, {}},
        {"startCameraObservation",
         [](B& b) { b.startCameraObservation("700"); },
         {R"(startCameraObservation("2", "700", null))"}},
        {"stopCameraObservation",
         [](B& b) { b.stopCameraObservation("o-1"); },
         {R"(stopCameraObservation("o-1"))"}},
        {"requestPhotoById",
         [requestor](B& b) { b.requestPhotoById(5, requestor); },
         {"requestPhotoById(5)"}},
        {"deletePhotos",
         [](B& b) {
             b.deletePhotos({3, 1});
         },
         {"deletePhoto(3)", "deletePhoto(1)", "requestImageListData()"}},
        {"deletePhotos, none", [](B& b) { b.deletePhotos({}); }, {"requestImageListData()"}},
        {"log", [](B& b) { b.log("player failed"); }, {}},
        {"cameraDisplayName", [](B& b) { b.cameraDisplayName("700"); }, {}},
        {"cameraIsCallable", [](B& b) { b.cameraIsCallable("700"); }, {}},
    };
}

TEST_F(BackendTest, EachActionSendsItsCommands)
{
    CountingRequestor requestor;
    for (const ActionCase& c : actionCases(&requestor)) {
        SCOPED_TRACE(c.what);
        createBackend();
        c.action(*backend_);
        EXPECT_EQ(commandsOut(), c.commands);
    }
    EXPECT_TRUE(requestor.answers.empty());
    EXPECT_TRUE(log_->messages(logging::WARN).empty());
}

struct NoGui : morl2_client::bsc::INotificationQueueCallback
{
    void notificationAvailable() override {}
};

morl2_client::core::ClientConfiguration configuration()
{
    return morl2_client::core::ClientConfiguration(
        2, "PC", "1.9.0", 5, 60, "", "", "", "", "", "", "", "", "", "", 50, 50, 50, 1, 4, 1, 41000,
        100, 20500, 10, false, 1, false, 0, false, false, 1, L"");
}

// Each refused command gives one WARN line of the port.
std::vector<std::string> refusals(const std::vector<std::string>& commands,
                                  const std::string& reason)
{
    std::vector<std::string> lines;
    for (const std::string& command : commands)
        lines.push_back("command " + command.substr(0, command.find('(')) + " refused: " + reason);
    return lines;
}

TEST_F(BackendTest, RefusedCommandsWarnAndUndoTheBackEndsStep)
{
    CountingRequestor requestor;
    NoGui gui;
    morl2_client::desktop::ClientInterface client(&gui, configuration());
    const std::string stopped = "Cannot enqueue command: Not running!";
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "port detached" : "client stopped");
        const std::string reason = detached ? "the port is detached" : stopped;
        for (const ActionCase& c : actionCases(&requestor)) {
            SCOPED_TRACE(c.what);
            signals_.reset();
            CBackend::destroyInstance();
            log_->clear();
            // Created over the stopped client: the settings bridge's volumes and ringtone are
            // refused, without an exception.
            EXPECT_NO_THROW(backend_ = CBackend::createInstance(client));
            ASSERT_NE(backend_, nullptr);
            EXPECT_FALSE(log_->messages(logging::WARN).empty());
            for (const std::string& line : log_->messages(logging::WARN))
                EXPECT_EQ(line.find("command set"), 0u) << line;
            if (detached)
                backend_->commandPort().detach();
            signals_ = std::make_unique<vadid_test::SignalLog>(backend_);
            log_->clear();
            requestor.answers.clear();

            EXPECT_NO_THROW(c.action(*backend_));

            // doLogin stops at its first refused command.
            std::vector<std::string> sent = c.commands;
            if (sent.size() == 2 && sent[1] == "login()")
                sent.pop_back();
            EXPECT_EQ(log_->messages(logging::WARN), refusals(sent, reason));
            EXPECT_FALSE(backend_->loginInProgress());
            EXPECT_FALSE(backend_->logoutInProgress());
            EXPECT_TRUE(backend_->calls().empty());
            const QStringList names = signals_->take();
            const std::string what = c.what;
            if (what == "setLoginData" || what == "doLogin") {
                EXPECT_EQ(names, QStringList({"loginInProgressChanged", "loginInProgressChanged"}));
            } else if (what == "doCall") {
                EXPECT_EQ(names, QStringList({"callTypeChanged", "callStateChanged",
                                              "callDirectionChanged", "callDisplayNameChanged",
                                              "outgoingCallDisplayNameChanged"}) +
                                     callSignals());
                EXPECT_EQ(backend_->callState(), B::CallStateDisconnected);
            } else if (what == "startCameraObservation") {
                EXPECT_EQ(names, QStringList({"activeObservationIdChanged",
                                              "activeObservationCameraCallnumberChanged",
                                              "observationStateChanged"}) +
                                     observationSignals());
                EXPECT_EQ(backend_->activeObservationId(), "");
            } else {
                EXPECT_TRUE(names.isEmpty()) << names.join(' ').toStdString();
            }
            if (what == "requestPhotoById") {
                ASSERT_EQ(requestor.answers.size(), 1u);
                EXPECT_TRUE(requestor.answers[0].isNull());
                // The refused request left no entry: a later image has nobody to go to.
                backend_->deliverRequestedImage(QImage(4, 4, QImage::Format_RGB32));
                EXPECT_EQ(requestor.answers.size(), 1u);
            } else {
                EXPECT_TRUE(requestor.answers.empty());
            }
        }
    }
    signals_.reset();
    CBackend::destroyInstance();
    EXPECT_FALSE(log_->anyLineContains("\"pw\""));
}

TEST_F(BackendTest, DestroyingTheBackEndDeletesTheSettingsBridge)
{
    QPointer<CLocalSettings> bridge = backend_->localSettings();
    ASSERT_FALSE(bridge.isNull());
    signals_.reset();
    CBackend::destroyInstance();
    EXPECT_EQ(CBackend::instance(), nullptr);
    EXPECT_TRUE(bridge.isNull());
}

} // namespace
