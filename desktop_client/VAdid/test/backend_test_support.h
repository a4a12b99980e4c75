#pragma once
// A back end over the recording command port, with a log of its signals and a one-line view
// of its call, observation and video properties.

#include "backend.h"
#include "recording_command_port.h"
#include "signal_log.h"
#include "vadid_test_support.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vadid_test {

class BackendTest : public GuiTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The back end over a new recording port, the commands of its creation dropped.
    void createBackend();

    // "callState/callDirection/callType 'callDisplayName' | bg backgroundCallState/
    // backgroundCallDirection/backgroundCallType | out 'outgoingCallDisplayName' | obs
    // 'activeObservationId' 'activeObservationCameraCallnumber' observationState | video
    // 'callVideoCameraId' callVideoFeedActive", enumerators without their prefix.
    std::string callView() const;

    // Incoming call notifications (the client's call ids and numbers).
    void incoming(const std::string& id, const std::string& number, CBackend::CallState state,
                  CBackend::CallType type, const std::string& name = "");
    void update(const std::string& id, const std::string& number, CBackend::CallState state,
                CBackend::CallDirection direction, CBackend::CallType type,
                const std::string& name = "");

    // One step of a table: what is done, then the view, the signals and the commands after it.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        std::string view;
        QStringList signalNames;
        std::vector<std::string> commands;
    };
    void runSteps(const std::vector<Step>& steps);

    QStringList signalsOut() { return signals_->take(); }
    std::vector<std::string> commandsOut() { return port_->take(); }

    CBackend* backend_ = nullptr;
    RecordingCommandPort* port_ = nullptr;
    std::unique_ptr<SignalLog> signals_;
};

// The names of the call signals and of the observation update signals, in their order.
QStringList callSignals();
QStringList observationSignals();

} // namespace vadid_test
