// The back end's calls, observations and door video: notifications and QML actions in, the
// derived properties, the ordered signals and the commands out after each step.

#include "backend_test_support.h"

namespace {

using vadid_test::BackendTest;
using vadid_test::callSignals;
using vadid_test::observationSignals;
using B = CBackend;

// A made-up pointer compared only by value; the expected commands show it passed on unchanged and
// printed as 0x5a11.
void* const fakeSink = reinterpret_cast<void*>(0x5a11);

// The signals doCall emits, in this order, when it creates a call.
const QStringList doCallSignals = {"callTypeChanged", "callStateChanged", "callDirectionChanged",
                                   "callDisplayNameChanged", "outgoingCallDisplayNameChanged"};
// The signals emitted, in this order, when an observation starts.
const QStringList observationStartSignals = {"activeObservationIdChanged",
                                             "activeObservationCameraCallnumberChanged",
                                             "observationStateChanged"};
// The signals emitted when the door video's camera and feed flag change.
const QStringList videoSignals = {"callVideoCameraIdChanged", "callVideoFeedActiveChanged"};

// The view of a back end with no call: the active call's state/direction/type and display name,
// the background call, the outgoing display name, the observation id, camera and state, and the
// video camera and on/off flag.
const std::string idle = "Disconnected/Invalid/Invalid '' | bg Disconnected/Invalid/Invalid | "
                         "out '' | obs '' '' Disconnected | video '' off";

TEST_F(BackendTest, IncomingDoorCallFromRingingToDestroyedKeepsTheLastTypeAndDirection)
{
    // Nothing has happened yet, so the view must be idle before the first step.
    EXPECT_EQ(callView(), idle);
    const std::string noObs = " | obs '' '' Disconnected | video '' off";
    // Each step gives a label, an action, the expected view afterwards, the signals emitted in
    // order and the commands sent. Finished keeps the record but shows Disconnected. Destroyed
    // removes it: the view keeps type DoorCall, the background part reads direction Incoming, and
    // the names are cleared. A second destroyed finds no record and emits nothing.
    runSteps({
        {"ringing",
         [&] { incoming("c1", "100", B::CallStateRinging, B::CallTypeDoorCall, "Door 1"); },
         "Ringing/Incoming/DoorCall 'Door 1' | bg Disconnected/Invalid/Invalid | out 'Door 1'" +
             noObs,
         callSignals(),
         {}},
        {"accepted",
         [&] { incoming("c1", "100", B::CallStateAccepted, B::CallTypeDoorCall, "Door 1"); },
         "Accepted/Incoming/DoorCall 'Door 1' | bg Disconnected/Invalid/Invalid | out 'Door 1'" +
             noObs,
         callSignals(),
         {}},
        {"disconnected",
         [&] { incoming("c1", "100", B::CallStateDisconnected, B::CallTypeDoorCall, "Door 1"); },
         "Disconnected/Incoming/DoorCall 'Door 1' | bg Disconnected/Invalid/Invalid | out 'Door "
         "1'" +
             noObs,
         callSignals(),
         {}},
        {"finished: shown as disconnected, record kept",
         [&] { incoming("c1", "100", B::CallStateFinished, B::CallTypeDoorCall, "Door 1"); },
         "Disconnected/Incoming/DoorCall 'Door 1' | bg Disconnected/Invalid/Invalid | out 'Door "
         "1'" +
             noObs,
         callSignals(),
         {}},
        {"destroyed: type and direction of the ended call stay",
         [&] { incoming("c1", "100", B::CallStateDestroyed, B::CallTypeDoorCall, "Door 1"); },
         "Disconnected/Invalid/DoorCall '' | bg Disconnected/Incoming/Invalid | out ''" + noObs,
         callSignals(),
         {}},
        {"destroyed again: no record, ignored",
         [&] { incoming("c1", "100", B::CallStateDestroyed, B::CallTypeDoorCall, "Door 1"); },
         "Disconnected/Invalid/DoorCall '' | bg Disconnected/Incoming/Invalid | out ''" + noObs,
         {},
         {}},
    });
    // The record is gone, so the last type and direction survive only in the derived properties.
    EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(BackendTest, OutgoingCallTakesTheClientsIdAndFollowsItsStates)
{
    const std::string rest = " | bg Disconnected/Invalid/Invalid";
    const std::string noObs = " | obs '' '' Disconnected | video '' off";
    // doCall hands out the id 2 here and sends startCall with it. changeCallId renames the record
    // without a signal, after which updates under the old id match nothing. doCall to a number an
    // existing call has does nothing; once the overwrite gives that call number 101, calling 100
    // again creates call 3.
    runSteps({
        {"doCall: temporary id 2",
         [&] { backend_->doCall("100", "Door 1"); },
         "Connecting/Outgoing/DoorCall ''" + rest + " | out ''" + noObs,
         doCallSignals,
         {R"(startCall("2", "100"))"}},
        {"changeCallId",
         [&] { backend_->changeCallId("2", "c-77"); },
         "Connecting/Outgoing/DoorCall ''" + rest + " | out ''" + noObs,
         {},
         {}},
        {"ringing under the client's id",
         [&] {
             update("c-77", "100", B::CallStateRinging, B::CallDirectionOutgoing,
                    B::CallTypeDoorCall, "Door 1");
         },
         "Ringing/Outgoing/DoorCall 'Door 1'" + rest + " | out 'Door 1'" + noObs,
         callSignals(),
         {}},
        {"doCall to the same number: nothing",
         [&] { backend_->doCall("100", ""); },
         "Ringing/Outgoing/DoorCall 'Door 1'" + rest + " | out 'Door 1'" + noObs,
         {},
         {}},
        {"the temporary id is gone: ignored",
         [&] {
             update("2", "100", B::CallStateAccepted, B::CallDirectionOutgoing, B::CallTypeDoorCall,
                    "Door 1");
         },
         "Ringing/Outgoing/DoorCall 'Door 1'" + rest + " | out 'Door 1'" + noObs,
         {},
         {}},
        {"accepted",
         [&] {
             update("c-77", "100", B::CallStateAccepted, B::CallDirectionOutgoing,
                    B::CallTypeDoorCall, "Door 1");
         },
         "Accepted/Outgoing/DoorCall 'Door 1'" + rest + " | out 'Door 1'" + noObs,
         callSignals(),
         {}},
        {"same state again: values overwritten, nothing emitted",
         [&] {
             // The same state with a new number, type and name: the values are replaced but no
             // signal goes out, although the type changed.
             update("c-77", "101", B::CallStateAccepted, B::CallDirectionOutgoing,
                    B::CallTypeInternal, "Hall");
         },
         "Accepted/Outgoing/Internal 'Hall'" + rest + " | out 'Hall'" + noObs,
         {},
         {}},
        {"doCall to the old number: a new call, id 3",
         [&] { backend_->doCall("100", ""); },
         "Accepted/Outgoing/Internal 'Hall'" + rest + " | out 'Hall'" + noObs,
         doCallSignals,
         {R"(startCall("3", "100"))"}},
    });
    // Two records remain: the renamed first call, which carries 101 from the overwrite, and the
    // new call 3.
    ASSERT_EQ(backend_->calls().size(), 2u);
    EXPECT_EQ(backend_->calls()[0].callId, "c-77");
    EXPECT_EQ(backend_->calls()[0].callNumber, "101");
}

// A call that the server or the called side refuses goes from connecting or ringing straight
// to finished; one that the user ends passes through disconnected (hanging up) first.
TEST_F(BackendTest, AnOutgoingCallThatEndsUnansweredWithoutTheUserReportsThatItFailed)
{
    struct Row
    {
        const char* what;
        B::CallDirection direction;
        std::vector<B::CallState> before; // the states reported before finished
        // Whether callStartFailed must follow the call signals when finished arrives.
        bool failed;
    };
    const Row rows[] = {
        {"refused at once", B::CallDirectionOutgoing, {}, true},
        {"refused while ringing", B::CallDirectionOutgoing, {B::CallStateRinging}, true},
        {"answered, then ended",
         B::CallDirectionOutgoing,
         {B::CallStateRinging, B::CallStateAccepted},
         false},
        {"ended by the user while ringing",
         B::CallDirectionOutgoing,
         {B::CallStateRinging, B::CallStateDisconnected},
         false},
        {"incoming, the caller gave up", B::CallDirectionIncoming, {}, false},
    };
    // n gives each row its own number, 101 to 105, so no row's update can match a record another
    // row left behind.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string number = std::to_string(100 + ++n);
        std::string id = "in-" + number;
        // Outgoing calls use whatever id doCall assigned; incoming ones are announced as ringing
        // under in-<number>.
        if (row.direction == B::CallDirectionOutgoing) {
            backend_->doCall(QString::fromStdString(number), "Door");
            ASSERT_EQ(backend_->calls().size(), 1u);
            id = backend_->calls().front().callId.toStdString();
        } else {
            incoming(id, number, B::CallStateRinging, B::CallTypeDoorCall, "Door");
        }
        for (const B::CallState state : row.before)
            update(id, number, state, row.direction, B::CallTypeDoorCall, "Door");
        // Drains the signals of the setup steps so that only those caused by finished are
        // compared.
        signalsOut();
        update(id, number, B::CallStateFinished, row.direction, B::CallTypeDoorCall, "Door");
        // Finished straight from connecting or ringing adds callStartFailed after the usual call
        // signals. Passing through accepted or disconnected does not, and the incoming row shows
        // that an incoming call never reports it.
        QStringList expected = callSignals();
        if (row.failed)
            expected << "callStartFailed";
        EXPECT_EQ(signalsOut(), expected);
        // Destroyed clears the row's record, so the next row starts from an empty list.
        update(id, number, B::CallStateDestroyed, row.direction, B::CallTypeDoorCall, "Door");
        EXPECT_TRUE(backend_->calls().empty());
    }
}

TEST_F(BackendTest, StoreyCallInTheBackgroundBesideADoorCall)
{
    const std::string noObs = " | obs '' '' Disconnected | video '' off";
    // A call reported in the Background state does not take over the active call; it appears in
    // the bg part as Ringing/Incoming. When the door call is destroyed and the storey call then
    // rings, the same call fills both the active and the background parts. Its name shows as the
    // outgoing display name but not as the call display name.
    runSteps({
        {"door call ringing",
         [&] { incoming("d1", "100", B::CallStateRinging, B::CallTypeDoorCall, "Door"); },
         "Ringing/Incoming/DoorCall 'Door' | bg Disconnected/Invalid/Invalid | out 'Door'" + noObs,
         callSignals(),
         {}},
        {"door call accepted",
         [&] { incoming("d1", "100", B::CallStateAccepted, B::CallTypeDoorCall, "Door"); },
         "Accepted/Incoming/DoorCall 'Door' | bg Disconnected/Invalid/Invalid | out 'Door'" + noObs,
         callSignals(),
         {}},
        {"storey call in the background",
         [&] { incoming("s1", "300", B::CallStateBackground, B::CallTypeStoreyCall, "Floor"); },
         "Accepted/Incoming/DoorCall 'Door' | bg Ringing/Incoming/StoreyCall | out 'Door'" + noObs,
         callSignals(),
         {}},
        {"door call destroyed",
         [&] { incoming("d1", "100", B::CallStateDestroyed, B::CallTypeDoorCall, "Door"); },
         "Disconnected/Invalid/DoorCall '' | bg Ringing/Incoming/StoreyCall | out ''" + noObs,
         callSignals(),
         {}},
        {"ringing storey call: active and background at once",
         [&] { incoming("s1", "300", B::CallStateRinging, B::CallTypeStoreyCall, "Floor"); },
         "Ringing/Incoming/StoreyCall '' | bg Ringing/Incoming/StoreyCall | out 'Floor'" + noObs,
         callSignals(),
         {}},
    });
}

TEST_F(BackendTest, CallInTheBackgroundRingsAndIsNamedFromTheContacts)
{
    morl2_client::core::ContactListItem contact;
    contact.id = 1;
    contact.name = "Front door";
    contact.callNumber = "100";
    // The contact with number 100 names the background call and makes that number callable. The
    // first two steps show that an unknown outgoing call and an incoming call that is neither
    // ringing nor in the background are dropped without a signal.
    backend_->setContactList({contact});
    const std::string noObs = " | obs '' '' Disconnected | video '' off";
    runSteps({
        {"outgoing call the back end does not know: ignored",
         [&] {
             update("o1", "200", B::CallStateRinging, B::CallDirectionOutgoing,
                    B::CallTypeDoorCall);
         },
         idle,
         {},
         {}},
        {"incoming call in a state other than ringing or background: ignored",
         [&] { incoming("o2", "200", B::CallStateAccepted, B::CallTypeDoorCall); },
         idle,
         {},
         {}},
        {"door call in the background",
         [&] { incoming("b1", "100", B::CallStateBackground, B::CallTypeDoorCall, "x"); },
         "Ringing/Invalid/Invalid '' | bg Ringing/Incoming/DoorCall | out ''" + noObs,
         callSignals(),
         {}},
    });
    // The name comes from the contact list, not from the 'x' the update carried.
    EXPECT_EQ(backend_->backgroundCallDisplayName(), "Front door");
    // Only numbers found in the contact list are callable; 700 is in none.
    EXPECT_TRUE(backend_->cameraIsCallable("100"));
    EXPECT_FALSE(backend_->cameraIsCallable("700"));
}

TEST_F(BackendTest, ObservationIsRefusedBesideADoorCallAndFailsWhenFinishedWhileRinging)
{
    const std::string noObs = " | obs '' '' Disconnected | video '' off";
    const std::string afterDoor =
        "Disconnected/Invalid/DoorCall '' | bg Disconnected/Incoming/Invalid";
    // While a door call exists, startCameraObservation does nothing, and the later observation
    // still gets id 2, so the refused attempt used no id. Setting the sink emits nothing and sends
    // no command; the sink is passed with startCameraObservation instead. A repeat for the same
    // camera is ignored, and a call beside the observation gets id 3.
    runSteps({
        {"door call ringing",
         [&] { incoming("d1", "100", B::CallStateRinging, B::CallTypeDoorCall, "Door"); },
         "Ringing/Incoming/DoorCall 'Door' | bg Disconnected/Invalid/Invalid | out 'Door'" + noObs,
         callSignals(),
         {}},
        {"observation beside the door call: refused, no id used",
         [&] { backend_->startCameraObservation("700"); },
         "Ringing/Incoming/DoorCall 'Door' | bg Disconnected/Invalid/Invalid | out 'Door'" + noObs,
         {},
         {}},
        {"door call destroyed",
         [&] { incoming("d1", "100", B::CallStateDestroyed, B::CallTypeDoorCall, "Door"); },
         afterDoor + " | out ''" + noObs,
         callSignals(),
         {}},
        {"observation sink given",
         [&] { backend_->setObservationVideoSink(fakeSink); },
         afterDoor + " | out ''" + noObs,
         {},
         {}},
        {"observation: id 2",
         [&] { backend_->startCameraObservation("700"); },
         afterDoor + " | out '' | obs '2' '700' Connecting | video '' off",
         observationStartSignals,
         {R"(startCameraObservation("2", "700", 0x5a11))"}},
        {"same camera again: nothing",
         [&] { backend_->startCameraObservation("700"); },
         afterDoor + " | out '' | obs '2' '700' Connecting | video '' off",
         {},
         {}},
        {"a call beside the observation: id 3",
         [&] { backend_->doCall("100", "Door"); },
         "Connecting/Outgoing/DoorCall '' | bg Disconnected/Incoming/Invalid | out '' | "
         "obs '2' '700' Connecting | video '' off",
         doCallSignals,
         {R"(startCall("3", "100"))"}},
        {"observation ringing",
         [&] {
             // The observation's name shows as the active and outgoing display name, while the
             // active call still reads Connecting/Outgoing/DoorCall.
             update("2", "700", B::CallStateRinging, B::CallDirectionOutgoing,
                    B::CallTypeObservation, "Garden");
         },
         "Connecting/Outgoing/DoorCall 'Garden' | bg Disconnected/Incoming/Invalid | "
         "out 'Garden' | obs '2' '700' Ringing | video '' off",
         observationSignals(),
         {}},
        {"finished while ringing: start failed, record gone",
         [&] {
             // Finished straight from ringing is a failed start. Only observationStartFailed is
             // emitted, and the record is dropped at once, unlike the finished-while-accepted case
             // further down.
             update("2", "700", B::CallStateFinished, B::CallDirectionOutgoing,
                    B::CallTypeObservation, "Garden");
         },
         "Connecting/Outgoing/DoorCall '' | bg Disconnected/Incoming/Invalid | out ''" + noObs,
         {"observationStartFailed"},
         {}},
    });
    // Only the outgoing door call, id 3, is left.
    ASSERT_EQ(backend_->calls().size(), 1u);
    EXPECT_EQ(backend_->calls()[0].callId, "3");
}

TEST_F(BackendTest, ObservationStartFailedIsSeenWithTheFailedObservationStillListed)
{
    // A window that reports the failure reads which camera it was from the back end.
    backend_->startCameraObservation("700");
    QString cameraSeen;
    B::CallState stateSeen = B::CallStateInvalid;
    std::size_t recordsSeen = 0;
    // The handler runs during the update, so it sees the back end as it is at the moment of
    // emission.
    QObject::connect(backend_, &B::observationStartFailed, [&](int) {
        cameraSeen = backend_->activeObservationCameraCallnumber();
        stateSeen = backend_->observationState();
        recordsSeen = backend_->calls().size();
    });
    update("2", "700", B::CallStateFinished, B::CallDirectionOutgoing, B::CallTypeObservation,
           "Garden");
    // While the failure is signalled, the camera is still set, the state is already Disconnected
    // and the record is still listed.
    EXPECT_EQ(cameraSeen, "700");
    EXPECT_EQ(stateSeen, B::CallStateDisconnected);
    EXPECT_EQ(recordsSeen, 1u);
    // After the update returns, both the record and the camera number are cleared.
    EXPECT_TRUE(backend_->calls().empty());
    EXPECT_EQ(backend_->activeObservationCameraCallnumber(), "");
}

TEST_F(BackendTest, CallUpdatesAreLoggedWithTheirRecordCounts)
{
    // Support reads these lines to follow a call; their wording is fixed.
    struct Case
    {
        const char* what;
        std::function<void()> action;
        std::vector<std::string> lines; // the INFO lines, each matched from its start
    };
    // The cases run in order on shared state. The first ends with no records, which is why the new
    // incoming call logs 0 and then 1. "Found call..." appears only when the update matches a
    // record, and "call state changed..." only when the state differs.
    const std::vector<Case> cases = {
        {"observation fails while connecting",
         [&] {
             backend_->startCameraObservation("700");
             update("2", "700", B::CallStateFinished, B::CallDirectionOutgoing,
                    B::CallTypeObservation);
         },
         {"notifyCallInfoUpdate activeCalls: '1'", "Found call...", "call state changed...",
          "Emitting callStartFailed!", "notifyCallInfoUpdate end activeCalls: '0'"}},
        {"new incoming call",
         [&] { incoming("c1", "100", B::CallStateRinging, B::CallTypeDoorCall); },
         {"notifyCallInfoUpdate activeCalls: '0'", "notifyCallInfoUpdate end activeCalls: '1'"}},
        {"same state again",
         [&] { incoming("c1", "100", B::CallStateRinging, B::CallTypeDoorCall); },
         {"notifyCallInfoUpdate activeCalls: '1'", "Found call...",
          "notifyCallInfoUpdate end activeCalls: '1'"}},
        {"accepted",
         [&] { incoming("c1", "100", B::CallStateAccepted, B::CallTypeDoorCall); },
         {"notifyCallInfoUpdate activeCalls: '1'", "Found call...", "call state changed...",
          "notifyCallInfoUpdate end activeCalls: '1'"}},
        {"unknown outgoing call: ignored",
         [&] {
             update("x", "200", B::CallStateRinging, B::CallDirectionOutgoing,
                    B::CallTypeDoorCall);
         },
         {"notifyCallInfoUpdate activeCalls: '1'", "notifyCallInfoUpdate end activeCalls: '1'"}},
    };
    for (const Case& c : cases) {
        log_->clear();
        c.action();
        const std::vector<std::string> lines = log_->messages(logging::INFO);
        // The counts must match before lines are indexed by position.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        // rfind at position 0 matches only at the start, so each line need only begin with the
        // expected text.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u)
                << c.what << ": '" << lines[i] << "' should start with '" << c.lines[i] << "'";
    }
}

TEST_F(BackendTest, ObservationFinishedWhileAcceptedStaysUntilDestroyed)
{
    const std::string bg = " | bg Disconnected/Invalid/Invalid";
    // Without a sink, the start command shows null. changeCallId moves the observation to the
    // client's id without a signal.
    runSteps({
        {"observation: id 2",
         [&] { backend_->startCameraObservation("700"); },
         "Disconnected/Invalid/Invalid ''" + bg +
             " | out '' | obs '2' '700' Connecting | video '' off",
         observationStartSignals,
         {R"(startCameraObservation("2", "700", null))"}},
        {"client's id",
         [&] { backend_->changeCallId("2", "o-1"); },
         "Disconnected/Invalid/Invalid ''" + bg +
             " | out '' | obs 'o-1' '700' Connecting | video '' off",
         {},
         {}},
        {"accepted",
         [&] {
             // Accepted from connecting: the observation signals, and the name shows as the active
             // and outgoing display name.
             update("o-1", "700", B::CallStateAccepted, B::CallDirectionOutgoing,
                    B::CallTypeObservation, "Garden");
         },
         "Disconnected/Invalid/Invalid 'Garden'" + bg +
             " | out 'Garden' | obs 'o-1' '700' Accepted | video '' off",
         observationSignals(),
         {}},
        {"finished: kept, no longer active",
         [&] {
             // Finished while accepted keeps the record and the camera but clears the active
             // observation id.
             update("o-1", "700", B::CallStateFinished, B::CallDirectionOutgoing,
                    B::CallTypeObservation, "Garden");
         },
         "Disconnected/Invalid/Invalid 'Garden'" + bg +
             " | out 'Garden' | obs '' '700' Disconnected | video '' off",
         observationSignals(),
         {}},
        {"destroyed",
         [&] {
             // Destroyed clears the camera and names, and leaves type Observation in the active
             // part and direction Outgoing in the background part. A later stopCameraObservation
             // only sends the command with the id it is given.
             update("o-1", "700", B::CallStateDestroyed, B::CallDirectionOutgoing,
                    B::CallTypeObservation, "Garden");
         },
         "Disconnected/Invalid/Observation '' | bg Disconnected/Outgoing/Invalid | out '' | "
         "obs '' '' Disconnected | video '' off",
         observationSignals(),
         {}},
        {"stop: only the command",
         [&] { backend_->stopCameraObservation("o-1"); },
         "Disconnected/Invalid/Observation '' | bg Disconnected/Outgoing/Invalid | out '' | "
         "obs '' '' Disconnected | video '' off",
         {},
         {R"(stopCameraObservation("o-1"))"}},
    });
}

TEST_F(BackendTest, DoorVideoStaysWhileTheCallRunsAndClearsAfterItFinished)
{
    const std::string call =
        " | bg Disconnected/Invalid/Invalid | out 'Door' | obs '' '' Disconnected";
    // setCallVideoState for an unknown id, or a repeated start, changes nothing. The video camera
    // is the call's number, 100. A stop is ignored while the call runs and clears the video only
    // once the call has finished.
    runSteps({
        {"ringing",
         [&] { incoming("d1", "100", B::CallStateRinging, B::CallTypeDoorCall, "Door"); },
         "Ringing/Incoming/DoorCall 'Door'" + call + " | video '' off",
         callSignals(),
         {}},
        {"video of an unknown call: nothing",
         [&] { backend_->setCallVideoState("zz", true); },
         "Ringing/Incoming/DoorCall 'Door'" + call + " | video '' off",
         {},
         {}},
        {"video started",
         [&] { backend_->setCallVideoState("d1", true); },
         "Ringing/Incoming/DoorCall 'Door'" + call + " | video '100' on",
         videoSignals,
         {}},
        {"started again: nothing",
         [&] { backend_->setCallVideoState("d1", true); },
         "Ringing/Incoming/DoorCall 'Door'" + call + " | video '100' on",
         {},
         {}},
        {"accepted",
         [&] { incoming("d1", "100", B::CallStateAccepted, B::CallTypeDoorCall, "Door"); },
         "Accepted/Incoming/DoorCall 'Door'" + call + " | video '100' on",
         callSignals(),
         {}},
        {"video stop while the call runs: kept",
         [&] { backend_->setCallVideoState("d1", false); },
         "Accepted/Incoming/DoorCall 'Door'" + call + " | video '100' on",
         {},
         {}},
        {"finished",
         [&] { incoming("d1", "100", B::CallStateFinished, B::CallTypeDoorCall, "Door"); },
         "Disconnected/Incoming/DoorCall 'Door'" + call + " | video '100' on",
         callSignals(),
         {}},
        {"video stop after finished: cleared",
         [&] { backend_->setCallVideoState("d1", false); },
         "Disconnected/Incoming/DoorCall 'Door'" + call + " | video '' off",
         videoSignals,
         {}},
    });
}

TEST_F(BackendTest, CallSinkGoesToTheClient)
{
    backend_->setCallVideoSink(fakeSink);
    // The call sink goes straight to the client as one command and changes no property.
    EXPECT_EQ(commandsOut(), std::vector<std::string>{"setCallVideoSink(0x5a11)"});
    EXPECT_TRUE(signalsOut().isEmpty());
}

} // namespace
