/*
 * Builds the back-end fixture: SetUp opens the settings and creates a CBackend over a
 * RecordingCommandPort, with a SignalLog watching it, and createBackend can build it afresh.
 * callView renders the foreground, background, outgoing, observation and video state as one
 * string, with each enum key stripped of its prefix. runSteps drives a list of steps and compares,
 * after each step, that view, the signals emitted and the commands sent. incoming and update pass
 * straight to notifyCallInfoUpdate.
 */
#include "backend_test_support.h"

#include <QMetaEnum>

namespace vadid_test {

namespace {

// The key comes from Qt's meta-enum; a value without a key prints as "?", and the prefix is cut
// only when the key starts with it, e.g. a key beginning with "CallState" loses those nine
// characters.
template <typename Enum>
std::string key(Enum value, const char* prefix)
{
    const char* name = QMetaEnum::fromType<Enum>().valueToKey(value);
    std::string text = name ? name : "?";
    const std::string p(prefix);
    if (text.compare(0, p.size(), p) == 0)
        text.erase(0, p.size());
    return text;
}

std::string state(CBackend::CallState s)
{
    return key(s, "CallState");
}
std::string direction(CBackend::CallDirection d)
{
    return key(d, "CallDirection");
}
std::string type(CBackend::CallType t)
{
    return key(t, "CallType");
}

} // namespace

void BackendTest::SetUp()
{
    GuiTest::SetUp();
    qRegisterMetaType<CBackend::RPCLoginStatus>("CBackend::RPCLoginStatus");
    qRegisterMetaType<CBackend::ClientVersionCheckStatusType>(
        "CBackend::ClientVersionCheckStatusType");
    openSettings();
    createBackend();
}

void BackendTest::TearDown()
{
    // The signal log watches the back end, so it goes before the instance is destroyed.
    signals_.reset();
    CBackend::destroyInstance();
    GuiTest::TearDown();
}

void BackendTest::createBackend()
{
    signals_.reset();
    CBackend::destroyInstance();
    auto port = std::make_unique<RecordingCommandPort>();
    port_ = port.get();
    backend_ = CBackend::createInstance(std::move(port));
    // Commands sent while the back end was being built are discarded, so the first step sees only
    // its own.
    port_->take();
    signals_ = std::make_unique<SignalLog>(backend_);
}

std::string BackendTest::callView() const
{
    const CBackend& b = *backend_;
    return state(b.callState()) + "/" + direction(b.callDirection()) + "/" + type(b.callType()) +
           " '" + b.callDisplayName().toStdString() + "' | bg " + state(b.backgroundCallState()) +
           "/" + direction(b.backgroundCallDirection()) + "/" + type(b.backgroundCallType()) +
           " | out '" + b.outgoingCallDisplayName().toStdString() + "' | obs '" +
           b.activeObservationId().toStdString() + "' '" +
           b.activeObservationCameraCallnumber().toStdString() + "' " +
           state(b.observationState()) + " | video '" + b.callVideoCameraId().toStdString() + "' " +
           (b.callVideoFeedActive() ? "on" : "off");
}

void BackendTest::incoming(const std::string& id, const std::string& number,
                           CBackend::CallState state, CBackend::CallType type,
                           const std::string& name)
{
    backend_->notifyCallInfoUpdate(id, number, state, CBackend::CallDirectionIncoming, type, name);
}

void BackendTest::update(const std::string& id, const std::string& number,
                         CBackend::CallState state, CBackend::CallDirection direction,
                         CBackend::CallType type, const std::string& name)
{
    backend_->notifyCallInfoUpdate(id, number, state, direction, type, name);
}

void BackendTest::runSteps(const std::vector<Step>& steps)
{
    // Signals and commands from before the steps are taken and discarded, so each step is compared
    // only with what its own action caused.
    signalsOut();
    commandsOut();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        EXPECT_EQ(callView(), step.view);
        EXPECT_EQ(signalsOut(), step.signalNames);
        EXPECT_EQ(commandsOut(), step.commands);
    }
}

QStringList callSignals()
{
    return {"callStateChanged",
            "callTypeChanged",
            "callDirectionChanged",
            "callDisplayNameChanged",
            "backgroundCallStateChanged",
            "backgroundCallTypeChanged",
            "backgroundCallDirectionChanged",
            "outgoingCallDisplayNameChanged"};
}

QStringList observationSignals()
{
    return {"activeObservationCameraCallnumberChanged", "outgoingCallDisplayNameChanged",
            "activeObservationIdChanged", "observationStateChanged"};
}

} // namespace vadid_test
