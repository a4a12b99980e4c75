// The call, camera, IP-camera and photo windows in the whole GUI on the test's own X server:
// the back end over the recording command port drives them as the client's notifications do,
// clicks land at item centres, and the IP-camera window runs the real stream controller on
// file:// URLs.
#include "gui_rig.h"

#include <DCipcam/gst_sink.h>

#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>
#include <log_testing/log_capture.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <QFileDialog>
#include <QTest>

#include "log_channel.h"
#include "qml_file_dialog.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace callwindows_test {
namespace {

namespace core = morl2_client::core;
using B = CBackend;
using gui_rig::Start;
using gui_rig::toObject;
using gui_rig::tr;
using Lines = std::vector<std::string>;

// The order here is the order in which visibleCallButtons reports names, so every expected button
// list in the tables follows it: accept, reject, hang up, light, open door, snapshot.
const char* const kCallButtons[] = {"acceptCallButton", "rejectCallButton", "hangUpButton",
                                    "lightButton",      "openDoorButton",   "snapshotButton"};

// Waits (bounded) until the window is on the screen.
bool exposed(QWindow* w)
{
    // A null window returns false at once without polling; otherwise waitFor keeps polling
    // isExposed until it turns true or its own time bound runs out.
    return w && gui_test::waitFor([w] { return w->isExposed(); });
}

// The base name of an image source ("qrc:///graphics_dark/etagen_ruf.png" -> "etagen_ruf").
QString imageName(const QQuickItem* image)
{
    // Only the URL's path is used, so the scheme and any query are dropped; an item with no source
    // gives an empty URL and so an empty name.
    return QFileInfo(image->property("source").toUrl().path()).completeBaseName();
}

// std::count returns a signed difference type, which is cast so that results compare directly with
// unsigned literals such as 1u.
std::size_t countOf(const Lines& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Fixture for all window tests: buildGui sets up the whole GUI, after which backend_ is driven as
// the client would drive it, and port_ records the commands the GUI sends back.
class CallWindows : public gui_rig::GuiTest
{
protected:
    // Needs at least one root object, so it is valid only after buildGui has loaded the QML.
    QObject* root() const { return engine_->qmlEngine()->rootObjects().first(); }

    // Runs JavaScript in the root document's context (uiState, windowManager, ...).
    QVariant evaluate(const QString& script) const
    {
        // Using the root object as scope lets scripts reach context properties such as uiState
        // directly, and also assign to them, as the photo tests do.
        QQmlExpression expression(qmlContext(root()), root(), script);
        const QVariant result = expression.evaluate();
        // A script error is a nonfatal failure, so the test goes on with whatever value evaluate
        // returned and more of the test can still run.
        EXPECT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        return result;
    }

    // A call as the client reports it: a new incoming call rings first, then takes its state.
    void call(const std::string& id, B::CallState state, B::CallDirection direction,
              B::CallType type, const std::string& name = "Front door",
              const std::string& number = "door1")
    {
        // Every call first arrives as an incoming ringing call, because that is the only path on
        // which the GUI creates its call window.
        backend_->notifyCallInfoUpdate(id, number, B::CallStateRinging, B::CallDirectionIncoming,
                                       type, name);
        // For a ringing incoming call the first update is already the target; any other state or
        // direction, such as an accepted or outgoing call, needs a second update.
        if (state != B::CallStateRinging || direction != B::CallDirectionIncoming)
            backend_->notifyCallInfoUpdate(id, number, state, direction, type, name);
    }
    // Clears a call between steps: its state becomes destroyed and its video flag off, so the next
    // call starts without leftovers; the number and type are always the door values, whatever the
    // call had.
    void endCallRecord(const std::string& id)
    {
        backend_->notifyCallInfoUpdate(id, "door1", B::CallStateDestroyed,
                                       B::CallDirectionIncoming, B::CallTypeDoorCall, "");
        // Video is switched off after the destroyed state, which matches the order used by the
        // tests that end a call.
        backend_->setCallVideoState(id, false);
    }

    // Null until the GUI has created the call window, which is why callers assert on it before
    // use.
    QQuickWindow* callWindow() const { return window("callWindow"); }

    // Lists each named button that exists and is visible, in kCallButtons order; a button missing
    // from the window is left out rather than reported.
    static QStringList visibleCallButtons(QQuickWindow* w)
    {
        QStringList names;
        for (const char* name : kCallButtons) {
            QQuickItem* button = item(w, name);
            if (button && button->isVisible())
                names << QString::fromLatin1(name);
        }
        return names;
    }
    // "video" while the video output shows, else the picture's name; empty for none.
    static QString picture(QQuickWindow* w)
    {
        // The video output wins over the picture, so a row that expects "video" says nothing about
        // whether the picture item is also shown.
        if (item(w, "videoOutput")->isVisible())
            return QStringLiteral("video");
        // A hidden picture gives an empty string, which the tables write as "no picture".
        QQuickItem* image = item(w, "callPicture");
        return image->isVisible() ? imageName(image) : QString();
    }
    // The visible buttons of a command row share its width: equal widths, one gap apart.
    static ::testing::AssertionResult shareTheRow(QQuickWindow* w, const char* rowName)
    {
        // Each button's x and width is read straight from the scene, so the layout has to be
        // current before the loop compares them.
        QQuickItem* row = item(w, rowName);
        // A row places its children when the scene is next polished.
        QMetaObject::invokeMethod(row, "forceLayout");
        // Only visible children count: hidden buttons take no share of the width.
        QList<QQuickItem*> shown;
        for (QQuickItem* child : row->childItems())
            if (child->isVisible())
                shown << child;
        // An empty row passes, since there is nothing to divide.
        if (shown.isEmpty())
            return ::testing::AssertionSuccess();
        // Spacing is read from the row itself, so the check holds whatever gap the QML sets.
        const qreal gap = row->property("spacing").toReal();
        qreal x = 0;
        for (QQuickItem* button : shown) {
            // With a 300 wide row, a gap of 10 and three buttons, expected is (300 - 2 * 10) / 3 =
            // 93.33, and the buttons should start at 0, 103.33 and 206.67.
            const qreal expected = (row->width() - (shown.size() - 1) * gap) / shown.size();
            // A tolerance of 0.01 covers rounding in the layout; the first mismatch names the
            // button and both positions.
            if (qAbs(button->width() - expected) > 0.01 || qAbs(button->x() - x) > 0.01)
                return ::testing::AssertionFailure()
                       << button->objectName().toStdString() << " at " << button->x() << " width "
                       << button->width() << ", expected " << x << " width " << expected;
            // The next button should start one width plus one gap further on.
            x += expected + gap;
        }
        return ::testing::AssertionSuccess();
    }
};

// ---- call window

TEST_F(CallWindows, ButtonsAndPictureFollowTheCall)
{
    // Each row fixes the call and the mode flags and states what should follow: the visible
    // buttons, in kCallButtons order, and the picture name, "video" or empty.
    struct Row
    {
        B::CallState state;
        B::CallDirection direction;
        B::CallType type;
        bool cti, video, snapshotAllowed;
        QStringList buttons;
        QString picture;
    };
    const auto In = B::CallDirectionIncoming;
    const auto Out = B::CallDirectionOutgoing;
    const auto Door = B::CallTypeDoorCall;
    const auto Internal = B::CallTypeInternal;
    const auto Storey = B::CallTypeStoreyCall;
    // The buttons shown for a ringing or connecting incoming door call when neither CTI mode nor
    // video applies.
    const QStringList offered{"acceptCallButton", "rejectCallButton", "lightButton",
                              "openDoorButton"};
    // Rows run in order against the same window, so each one also checks that nothing is carried
    // over from the row before it.
    const std::vector<Row> rows{
        // Ringing and connecting door calls, with and without video and snapshot right.
        {B::CallStateRinging, In, Door, false, false, true, offered, "tuer_ohne_video"},
        {B::CallStateConnecting, In, Door, false, false, true, offered, "tuer_ohne_video"},
        {B::CallStateRinging, In, Door, false, true, true, offered + QStringList{"snapshotButton"},
         "video"},
        {B::CallStateRinging, In, Door, false, true, false, offered, "video"},
        // CTI mode: no accept button.
        {B::CallStateRinging, In, Door, true, false, true,
         {"rejectCallButton", "lightButton", "openDoorButton"}, "tuer_ohne_video"},
        // A storey call: only reject, whatever the mode.
        {B::CallStateRinging, In, Storey, false, false, true, {"rejectCallButton"}, "etagen_ruf"},
        {B::CallStateAccepted, In, Storey, false, false, true, {"hangUpButton"}, "etagen_ruf"},
        // Internal calls: no door commands, no video picture even with video.
        {B::CallStateRinging, In, Internal, false, false, true,
         {"acceptCallButton", "rejectCallButton"}, "intern_ruf"},
        {B::CallStateAccepted, In, Internal, false, true, true, {"hangUpButton", "snapshotButton"},
         "intern_ruf"},
        {B::CallStateConnecting, Out, Internal, false, false, true, {}, "intern_ruf"},
        {B::CallStateAccepted, Out, Internal, false, false, true, {"hangUpButton"}, "intern_ruf"},
        // Accepted door calls: hang up replaces accept and reject; video after acceptance.
        {B::CallStateAccepted, In, Door, false, false, true,
         {"hangUpButton", "lightButton", "openDoorButton"}, "tuer_ohne_video"},
        {B::CallStateAccepted, In, Door, false, true, true,
         {"hangUpButton", "lightButton", "openDoorButton", "snapshotButton"}, "video"},
        {B::CallStateAccepted, In, Door, true, true, false,
         {"hangUpButton", "lightButton", "openDoorButton"}, "video"},
        // Ended: the picture stays while the window fades; with video the video stays.
        {B::CallStateDisconnected, In, Door, false, false, true, {"lightButton", "openDoorButton"},
         "tuer_ohne_video"},
        {B::CallStateDisconnected, In, Door, false, true, true,
         {"lightButton", "openDoorButton", "snapshotButton"}, "video"},
    };

    // The black design is requested so that the picture names in the table are those of that
    // design.
    Start start;
    start.designIsBlack = true;
    buildGui(start);
    // Every row is set and read within one turn of the event loop: no timer runs in between.
    int n = 0;
    // Id of the call set by the previous row; empty before the first row, so nothing is ended
    // then.
    std::string previous;
    for (const Row& row : rows) {
        // The trace shows the 0-based row index before n is incremented; row 0 uses call id "c1".
        SCOPED_TRACE(testing::Message() << "row " << n << ": state " << row.state << " direction "
                                        << row.direction << " type " << row.type << " cti "
                                        << row.cti << " video " << row.video << " snapshot "
                                        << row.snapshotAllowed);
        if (!previous.empty())
            endCallRecord(previous);
        previous = "c" + std::to_string(++n);
        // Modes are set before the call arrives, so the window is built with them already in
        // force.
        backend_->setCtiMode(row.cti);
        backend_->setAllowManualSnapshot(row.snapshotAllowed);
        call(previous, B::CallStateRinging, B::CallDirectionIncoming, row.type);
        // Video is switched on while the call is still ringing, before its final state, as a
        // client reports it.
        if (row.video)
            backend_->setCallVideoState(previous, true);
        // Repeats the second step of call() with the row's own direction, so outgoing rows end up
        // outgoing.
        if (row.state != B::CallStateRinging || row.direction != In)
            backend_->notifyCallInfoUpdate(previous, "door1", row.state, row.direction, row.type,
                                           "Front door");
        // Ids change from row to row but the call window stays the same one, so it is fetched
        // again each time only for the null check.
        QQuickWindow* w = callWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(visibleCallButtons(w), row.buttons);
        EXPECT_EQ(picture(w), row.picture);
        // Whatever the button set, the visible commands must split the row evenly.
        EXPECT_TRUE(shareTheRow(w, "commandRow"));
    }

    // A call in the background (a second call while one runs) shows the storey picture.
    endCallRecord(previous);
    // Call "a" runs with video, so the background call alone decides that the picture is the
    // storey one and not the video.
    call("a", B::CallStateAccepted, B::CallDirectionIncoming, B::CallTypeDoorCall);
    backend_->setCallVideoState("a", true);
    backend_->notifyCallInfoUpdate("b", "door2", B::CallStateBackground, B::CallDirectionIncoming,
                                   B::CallTypeDoorCall, "Back door");
    // Call "b" arrives only as a background call, without a ringing step, next to the running call
    // "a".
    EXPECT_EQ(picture(callWindow()), "etagen_ruf");
}

// Each button is clicked while its state allows it, and the recorded commands are checked in click
// order.
TEST_F(CallWindows, ButtonsSendTheirCommands)
{
    // Built with the default start settings.
    buildGui();
    backend_->setAllowManualSnapshot(true);
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    backend_->setCallVideoState("c1", true);
    QQuickWindow* w = callWindow();
    ASSERT_TRUE(exposed(w));
    // Drops the commands sent while the GUI was being built and the call set up, so only the
    // clicks are compared.
    port_->take();
    for (const char* name : {"acceptCallButton", "rejectCallButton", "lightButton",
                             "openDoorButton", "snapshotButton"})
        click(w, name);
    // Hang up appears only once the call is accepted, which is why the state changes before the
    // last click.
    backend_->notifyCallInfoUpdate("c1", "door1", B::CallStateAccepted, B::CallDirectionIncoming,
                                   B::CallTypeDoorCall, "Front door");
    click(w, "hangUpButton");
    // The door call's open command carries an empty string, while the snapshot carries the
    // caller's number "door1".
    EXPECT_EQ(port_->take(), (Lines{"acceptActiveCall()", "endActiveCall()", "switchLight()",
                                    R"(openDoor(""))", R"(takeSnapshot("door1"))",
                                    "endActiveCall()"}));
}

TEST_F(CallWindows, CaptionFollowsTheCall)
{
    buildGui();
    // The caption is read from the window each time, so every check sees its current value.
    auto caption = [&] { return callWindow()->property("caption").toString(); };
    // Incoming: the caller's name, taken when the window appears.
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall, "Front door");
    ASSERT_NE(callWindow(), nullptr);
    // No wait here: the name has to be there as soon as the window exists.
    EXPECT_EQ(caption(), "Front door");
    // A name that changes without a signal reaches the shown window within a second.
    backend_->notifyCallInfoUpdate("c1", "door1", B::CallStateRinging, B::CallDirectionIncoming,
                                   B::CallTypeDoorCall, "Front door left");
    // The second update keeps the state and changes only the name, so the caption has to follow by
    // polling within waitFor's bound.
    EXPECT_TRUE(gui_test::waitFor([&] { return caption() == "Front door left"; }))
        << caption().toStdString();
    // Outgoing: the name of the called party.
    endCallRecord("c1");
    // Ending c1 first leaves c2 as the only call, which makes the window show the outgoing call's
    // name.
    call("c2", B::CallStateConnecting, B::CallDirectionOutgoing, B::CallTypeInternal, "Kitchen");
    EXPECT_TRUE(gui_test::waitFor([&] { return caption() == "Kitchen"; })) << caption().toStdString();
    // A call in the background: its contact's name.
    core::ContactListItem contact;
    contact.name = "Garden gate";
    // Matches the background call's number, while the update itself carries an empty name, so the
    // caption can come only from the contact list.
    contact.callNumber = "door2";
    backend_->setContactList({contact});
    backend_->notifyCallInfoUpdate("c3", "door2", B::CallStateBackground, B::CallDirectionIncoming,
                                   B::CallTypeDoorCall, "");
    EXPECT_TRUE(gui_test::waitFor([&] { return caption() == "Garden gate"; }))
        << caption().toStdString();
}

// Closing the window while a call is active sends exactly one end command, and closing it once the
// call has ended sends none.
TEST_F(CallWindows, HidingTheWindowDuringACallEndsItOnce)
{
    buildGui();
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    QQuickWindow* w = callWindow();
    ASSERT_TRUE(exposed(w));
    // Drops the setup commands, so only what the close sends is counted.
    port_->take();
    clickClose(w);
    EXPECT_FALSE(w->isVisible());
    // Exactly one command: closing does not also send a reject or a second end.
    EXPECT_EQ(port_->take(), Lines{"endActiveCall()"});

    // Hidden without a call (after the fade): nothing to end.
    endCallRecord("c1");
    call("c2", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    // The same window object is shown again for the new call.
    ASSERT_TRUE(w->isVisible());
    backend_->notifyCallInfoUpdate("c2", "door1", B::CallStateDisconnected,
                                   B::CallDirectionIncoming, B::CallTypeDoorCall, "");
    // Cleared after the disconnect, so the check covers only what happens when the window hides by
    // itself.
    port_->take();
    ASSERT_TRUE(gui_test::waitFor([&] { return !w->isVisible(); }));
    // The window hid because its fade ended, not because of a close click, so no end command is
    // due.
    EXPECT_EQ(port_->take(), Lines{});
}

TEST_F(CallWindows, AnEndedCallCloaksTheWindowAndClosesIt)
{
    // After a disconnect the window fades: it shows a cloak, ignores clicks and then closes by
    // itself, without sending anything.
    buildGui();
    call("c1", B::CallStateAccepted, B::CallDirectionIncoming, B::CallTypeDoorCall);
    QQuickWindow* w = callWindow();
    ASSERT_TRUE(exposed(w));
    backend_->notifyCallInfoUpdate("c1", "door1", B::CallStateDisconnected,
                                   B::CallDirectionIncoming, B::CallTypeDoorCall, "");
    // The fade starts at once when the disconnect arrives.
    EXPECT_TRUE(w->property("fadingOut").toBool());
    QQuickItem* cloak = item(w, "fadeCloak");
    // The cloak fades in within 200 ms of the three seconds (a stalled machine may see the
    // window close first).
    ASSERT_TRUE(gui_test::waitFor(
        [&] { return qFuzzyCompare(cloak->opacity(), 0.6) || !w->isVisible(); }))
        << cloak->opacity();
    // Either the cloak is up or the window has already gone; both are accepted for a slow machine.
    EXPECT_TRUE(cloak->isVisible() || !w->isVisible());
    // The cloak takes the mouse: the light button under it does nothing.
    port_->take();
    // The click goes to the button's centre, which lies under the cloak.
    click(w, "lightButton");
    EXPECT_EQ(port_->take(), Lines{});
    EXPECT_TRUE(gui_test::waitFor([&] { return !w->isVisible(); }));
    EXPECT_EQ(port_->take(), Lines{}); // the call had ended: no endCall
}

// A new call arriving during the fade cancels the fade and keeps the window up.
TEST_F(CallWindows, ANewCallStateDuringTheFadeKeepsTheWindow)
{
    buildGui();
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    QQuickWindow* w = callWindow();
    backend_->notifyCallInfoUpdate("c1", "door1", B::CallStateDisconnected,
                                   B::CallDirectionIncoming, B::CallTypeDoorCall, "");
    // Asserted, because the rest of the test only means something if the fade had started.
    ASSERT_TRUE(w->property("fadingOut").toBool());
    endCallRecord("c1");
    call("c2", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    // The new ringing call clears fadingOut on the same window.
    EXPECT_FALSE(w->property("fadingOut").toBool());
    EXPECT_TRUE(w->isVisible());
}

// While video still runs, the end of the call leaves the window showing the video.
TEST_F(CallWindows, ACallEndedWithVideoFadesOnlyWhenTheVideoStops)
{
    buildGui();
    call("c1", B::CallStateAccepted, B::CallDirectionIncoming, B::CallTypeDoorCall);
    backend_->setCallVideoState("c1", true);
    QQuickWindow* w = callWindow();
    backend_->notifyCallInfoUpdate("c1", "door1", B::CallStateDisconnected,
                                   B::CallDirectionIncoming, B::CallTypeDoorCall, "");
    // Disconnected while video runs: no fade yet, and the video stays in the picture area.
    EXPECT_FALSE(w->property("fadingOut").toBool());
    EXPECT_EQ(picture(w), "video");
    backend_->notifyCallInfoUpdate("c1", "door1", B::CallStateFinished, B::CallDirectionIncoming,
                                   B::CallTypeDoorCall, "");
    // Only the finished state together with video off starts the fade, and the picture falls back
    // to the door picture.
    backend_->setCallVideoState("c1", false);
    EXPECT_TRUE(w->property("fadingOut").toBool());
    EXPECT_EQ(picture(w), "tuer_ohne_video");
    EXPECT_TRUE(gui_test::waitFor([&] { return !w->isVisible(); }));
}

TEST_F(CallWindows, FrameButtonsFollowThePanelModeAndBringUpTheMainWindow)
{
    buildGui();
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    QQuickWindow* w = callWindow();
    ASSERT_TRUE(exposed(w));
    // Both modes are tried on the same open window, so the minimize button must follow each
    // switch.
    for (const bool panel : {true, false}) {
        backend_->localSettings()->setPanelMode(panel);
        EXPECT_EQ(item(w, "minimizeButton")->isVisible(), !panel);
        EXPECT_TRUE(item(w, "closeButton")->isVisible());
    }
    click(w, "mainWindowButton");
    // The joined list of visible windows is printed when the main window is not among them.
    EXPECT_TRUE(visibleWindows().contains("Main")) << visibleWindows().join(',').toStdString();
}

// The camera's seven bars at 75 %, left to right, as which of red, green and blue are lit.
struct Bar
{
    const char* name;
    bool red, green, blue;
};
// Order and colours follow the smpte75 test pattern used by TestPicture; at 75 % a lit channel is
// about 0.75 * 255 = 191.
constexpr std::array<Bar, 7> kBars{{{"grey", true, true, true},
                                    {"yellow", true, true, false},
                                    {"cyan", false, true, true},
                                    {"green", false, true, false},
                                    {"magenta", true, false, true},
                                    {"red", true, false, false},
                                    {"blue", false, false, true}}};

::testing::AssertionResult showsTheBars(const QImage& grab, const QRect& picture)
{
    // Above 140 counts as lit, below 70 as dark; a channel between the two fails either way, which
    // catches scaled or blended colours.
    const auto lit = [](int c) { return c > 140; };
    const auto dark = [](int c) { return c < 70; };
    // Samples at 30 % of the height, inside the top band of bars.
    const int y = picture.top() + picture.height() * 3 / 10;
    for (std::size_t i = 0; i < kBars.size(); ++i) {
        // Centre of bar i: for a picture 700 wide, bar 0 is sampled at left + 50 and bar 6 at left
        // + 650.
        const int x = picture.left() + static_cast<int>((i + 0.5) * picture.width() / kBars.size());
        const QColor c = grab.pixelColor(x, y);
        const Bar& bar = kBars[i];
        // Every channel must be lit where the bar has it and dark where it does not; the first
        // wrong bar ends the check with its colour.
        if ((bar.red ? !lit(c.red()) : !dark(c.red())) ||
            (bar.green ? !lit(c.green()) : !dark(c.green())) ||
            (bar.blue ? !lit(c.blue()) : !dark(c.blue())))
            return ::testing::AssertionFailure() << "the " << bar.name << " bar at (" << x << ", "
                                                 << y << ") shows " << c.name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// A live test picture played into a sink's element for the life of the object.
class TestPicture
{
public:
    // Builds a live 320x240, 10 fps source ending in a queue named "out" and links that queue to
    // the given sink element.
    explicit TestPicture(GstElement* sink)
        : sink_(sink)
    {
        GError* error = nullptr;
        pipeline_ = gst_parse_launch("videotestsrc pattern=smpte75 is-live=true "
                                     "! video/x-raw,width=320,height=240,framerate=10/1 "
                                     "! queue name=out",
                                     &error);
        // The parse error is reported but does not stop construction; only a null pipeline returns
        // early.
        if (error) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
        }
        if (!pipeline_)
            return;
        // The bin now holds the sink, which is why the destructor removes it again before
        // releasing the pipeline.
        gst_bin_add(GST_BIN(pipeline_), sink_);
        // gst_bin_get_by_name returns a new reference, which is released after linking.
        GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        EXPECT_TRUE(gst_element_link(out, sink_));
        gst_object_unref(out);
        // Any result other than failure is accepted, since a live pipeline may report its change
        // as asynchronous.
        EXPECT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    ~TestPicture()
    {
        if (!pipeline_)
            return;
        // Stopped first, so the sink is out of the playing state before it is taken out of the
        // bin.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        // The sink keeps its element for the next stream.
        gst_bin_remove(GST_BIN(pipeline_), sink_);
        // Releases the pipeline and, with it, the test source and queue.
        gst_object_unref(pipeline_);
    }
    TestPicture(const TestPicture&) = delete;
    TestPicture& operator=(const TestPicture&) = delete;

private:
    // Not owned: it comes from the GSTSink, which outlives this object.
    GstElement* sink_;
    GstElement* pipeline_ = nullptr;
};

TEST_F(CallWindows, TheVideoAreaShowsTheDoorVideo)
{
    buildGui();
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall);
    backend_->setCallVideoState("c1", true);
    QQuickWindow* w = callWindow();
    ASSERT_TRUE(exposed(w));
    // The engine's call video sink has to be a GSTSink tied to the call window, or no frames could
    // reach the output.
    auto* sink = qobject_cast<GSTSink*>(engine_->callVideoSink());
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(sink->gstElement(), nullptr);
    EXPECT_EQ(sink->window(), w);
    // Plays for the rest of the test and is torn down when the test leaves scope.
    TestPicture camera(sink->gstElement());

    QQuickItem* video = item(w, "videoOutput");
    ASSERT_TRUE(gui_test::waitFor(
        [&] { return video->property("sourceRect").toRectF().size() == QSizeF(320, 240); }));
    // The content rectangle is mapped to window pixels and inset by 2 on each side, keeping the
    // samples off the scaled edges.
    const QRect picture =
        video->mapRectToScene(video->property("contentRect").toRectF()).toAlignedRect().adjusted(
            2, 2, -2, -2);
    QImage grab;
    EXPECT_TRUE(gui_test::waitFor(
        [&] {
            // Each attempt grabs a picture that has stayed steady for up to five seconds, and the
            // whole wait is bounded at sixty.
            grab = gui_test::grabStable(w, std::chrono::seconds(5));
            return !grab.isNull() && showsTheBars(grab, picture);
        },
        std::chrono::seconds(60)));
    // The last grab's failure says which bar was wrong.
    if (!grab.isNull()) {
        // Runs the check again outside waitFor so that its failure message is shown.
        EXPECT_TRUE(showsTheBars(grab, picture));
    }
}

TEST_F(CallWindows, RingingDoorCallScreenshot)
{
    Start start;
    start.designIsBlack = true;
    // The black design, as in the table test, is used for the reference picture.
    buildGui(start);
    backend_->setAllowManualSnapshot(true);
    call("c1", B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall, "Front door");
    backend_->setCallVideoState("c1", true);
    QQuickWindow* w = callWindow();
    ASSERT_TRUE(exposed(w));
    // Raised so that no other window covers it in the grab.
    w->raise();
    QQuickItem* video = item(w, "videoOutput");
    // The rectangle covers the whole video output in window coordinates and is passed along with
    // the screenshot name.
    const QRect videoArea = video->mapRectToScene(QRectF(0, 0, video->width(), video->height()))
                                .toAlignedRect();
    EXPECT_TRUE(gui_test::matchesScreenshot(w, QStringLiteral("ringing-door-call-black-96dpi"),
                                            {videoArea}));
}

// ---- camera window

class CameraWindow : public CallWindows
{
protected:
    // Null until an observation or a start error has brought the window up.
    QQuickWindow* cameraWindow() const { return window("cameraViewWindow"); }

    // An observation of camera "cam1" started from the GUI; its temporary id.
    QString observe()
    {
        // The camera list entry makes "cam1" known before the observation starts.
        core::CameraListItem camera;
        camera.name = "Entrance";
        camera.callNumber = "cam1";
        backend_->setCameraList({camera});
        backend_->startCameraObservation(QStringLiteral("cam1"));
        // Read right after the start, before the client has reported any state for it.
        return backend_->activeObservationId();
    }
    void setObservationState(const QString& id, B::CallState state)
    {
        // Observations are reported as outgoing calls of the observation type under their id, with
        // the camera's number.
        backend_->notifyCallInfoUpdate(id.toStdString(), "cam1", state, B::CallDirectionOutgoing,
                                       B::CallTypeObservation, "");
    }
};

TEST_F(CameraWindow, CallButtonNeedsDirectCallsAnAcceptedObservationAndACallableCamera)
{
    // The button shows only when direct calls are allowed, the observation is accepted and the
    // contact list holds the camera's number.
    struct Row
    {
        bool allowDirectCall;
        B::CallState state;
        bool callable;
        bool shown;
    };
    buildGui();
    const QString id = observe();
    QQuickWindow* w = cameraWindow();
    ASSERT_NE(w, nullptr);
    // A contact, not a camera list entry: the contact list is what makes the camera callable.
    core::ContactListItem camera;
    camera.name = "Entrance";
    camera.callNumber = "cam1";
    // Each row changes the three conditions on one window; the last row repeats the first after
    // the callable row to show the button coming back.
    for (const Row& row : {Row{true, B::CallStateAccepted, true, true},
                           Row{false, B::CallStateAccepted, true, false},
                           Row{true, B::CallStateConnecting, true, false},
                           Row{true, B::CallStateRinging, true, false},
                           Row{true, B::CallStateAccepted, false, false},
                           // The contact list arriving later brings the button.
                           Row{true, B::CallStateAccepted, true, true}}) {
        SCOPED_TRACE(testing::Message() << "direct " << row.allowDirectCall << " state "
                                        << row.state << " callable " << row.callable);
        backend_->setAllowDoorDirectCall(row.allowDirectCall);
        setObservationState(id, row.state);
        backend_->setContactList(row.callable ? std::vector<core::ContactListItem>{camera}
                                              : std::vector<core::ContactListItem>{});
        // Checked straight after the updates, without waiting, so the binding has to follow them
        // at once.
        EXPECT_EQ(item(w, "callButton")->isVisible(), row.shown);
        EXPECT_TRUE(shareTheRow(w, "commandRow"));
    }
}

// Each command button sends the camera's commands, and closing sends one stop for the observation.
TEST_F(CameraWindow, ButtonsSendTheirCommandsAndHidingStopsTheObservation)
{
    buildGui();
    const QString id = observe();
    backend_->setAllowDoorDirectCall(true);
    backend_->setAllowManualSnapshot(true);
    core::ContactListItem camera;
    camera.callNumber = "cam1";
    backend_->setContactList({camera});
    // Only an accepted observation with a callable camera shows the call button that is clicked
    // later.
    setObservationState(id, B::CallStateAccepted);
    QQuickWindow* w = cameraWindow();
    ASSERT_TRUE(exposed(w));
    // The caption is the back end's outgoing display name.
    EXPECT_EQ(w->property("caption").toString(), backend_->outgoingCallDisplayName());
    EXPECT_EQ(qobject_cast<GSTSink*>(engine_->cameraObservationVideoSink())->window(), w);
    port_->take();
    for (const char* name : {"lightButton", "openDoorButton", "snapshotButton", "callButton"})
        click(w, name);
    const Lines commands = port_->take();
    // Asserted, so the indexing below stays within the four commands.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(Lines(commands.begin(), commands.begin() + 3),
              (Lines{"switchLight()", R"(openDoor("cam1"))", R"(takeSnapshot("cam1"))"}));
    // Only the prefix and the camera's number are checked for the call command, not its full text.
    EXPECT_NE(commands[3].find(R"("cam1")"), std::string::npos) << commands[3];
    EXPECT_EQ(commands[3].rfind("startCall(", 0), 0u) << commands[3];

    clickClose(w);
    EXPECT_FALSE(w->isVisible());
    // Counted rather than compared, so other commands may come along, but the stop must come
    // exactly once and name the id from observe().
    EXPECT_EQ(countOf(port_->take(), "stopCameraObservation(\"" + id.toStdString() + "\")"), 1u);
}

TEST_F(CameraWindow, AStartErrorShowsNoVideoUntilTheNextObservation)
{
    buildGui();
    // The failure is emitted directly, without starting any observation first.
    emit backend_->observationStartFailed(7);
    QQuickWindow* w = cameraWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    QQuickItem* noVideo = item(w, "noVideoPicture");
    EXPECT_TRUE(noVideo->isVisible());
    EXPECT_EQ(imageName(noVideo), "kein_video");
    EXPECT_FALSE(item(w, "videoOutput")->isVisible());
    EXPECT_FALSE(item(w, "commandRow")->isVisible());
    QQuickItem* text = item(w, "errorText");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->property("text").toString(),
              tr("CameraViewWindow", "Unable to start observation. Error-code: "));
    // The code passed with the signal does not appear in the text.
    EXPECT_FALSE(text->property("text").toString().contains('7'));

    // A new observation clears the error view on the same window.
    observe();
    EXPECT_FALSE(noVideo->isVisible());
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(item(w, "videoOutput")->isVisible());
    EXPECT_TRUE(item(w, "commandRow")->isVisible());

    // The observation's end hides the window.
    setObservationState(backend_->activeObservationId(), B::CallStateDestroyed);
    // Checked without waiting: the destroyed state hides the window at once.
    EXPECT_FALSE(w->isVisible());
}

// The window stops only an observation that is still there: one whose start failed, or that
// the far side ended, is gone from the client, and a stop would name no call.
TEST_F(CameraWindow, AnObservationThatIsGoneIsNotStoppedWhenTheWindowHides)
{
    // Each row is a sequence of observation states reported after the start, and whether the user
    // closes the window or it hides by itself.
    struct Row
    {
        const char* what;
        std::vector<B::CallState> states; // reported after the start
        bool userCloses;                  // else the window hides by itself
    };
    const Row rows[] = {
        {"start failed, the user closes the window", {B::CallStateFinished}, true},
        {"start failed while ringing, the user closes the window",
         {B::CallStateRinging, B::CallStateFinished},
         true},
        {"ended by the far side",
         {B::CallStateAccepted, B::CallStateFinished, B::CallStateDestroyed},
         false},
    };
    // All rows, and the final check, run on one GUI, each starting a new observation.
    buildGui();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString id = observe();
        // An empty id would make the stop check meaningless.
        ASSERT_FALSE(id.isEmpty());
        QQuickWindow* w = cameraWindow();
        ASSERT_TRUE(exposed(w));
        port_->take();
        for (const B::CallState state : row.states)
            setObservationState(id, state);
        // In the failed cases the window stays up with its error text until the user closes it.
        if (row.userCloses) {
            ASSERT_TRUE(w->isVisible());
            EXPECT_TRUE(item(w, "errorText")->isVisible());
            clickClose(w);
        }
        // In every case the window ends up hidden, whichever way it got there.
        EXPECT_TRUE(gui_test::waitFor([w] { return !w->isVisible(); }));
        // Any command starting with the stop name fails, whatever id it names.
        for (const std::string& command : port_->take())
            EXPECT_EQ(command.rfind("stopCameraObservation", 0), std::string::npos) << command;
        // The back end holds no call afterwards, so nothing is left for a stop to name.
        EXPECT_TRUE(backend_->calls().empty());
    }
    // An observation that runs is still stopped.
    const QString id = observe();
    setObservationState(id, B::CallStateAccepted);
    QQuickWindow* w = cameraWindow();
    ASSERT_TRUE(exposed(w));
    port_->take();
    clickClose(w);
    EXPECT_EQ(port_->take(), Lines{"stopCameraObservation(\"" + id.toStdString() + "\")"});
}

// ---- IP-camera window, with the real stream controller

class IpCameraWindow : public CallWindows
{
protected:
    void SetUp() override
    {
        // The temporary directory has to exist before the movie can be written into it.
        ASSERT_TRUE(dir_.isValid());
        gst_init(nullptr, nullptr);
        movie_ = dir_.filePath("camera.avi");
        // Two minutes of a small picture: the stream keeps running through a test.
        GError* error = nullptr;
        // 600 frames at 5 per second make 120 seconds of MJPEG in AVI; the source is not live, so
        // writing runs faster than real time.
        GstElement* writer = gst_parse_launch(
            ("videotestsrc num-buffers=600 ! video/x-raw,width=160,height=120,framerate=5/1 "
             "! jpegenc ! avimux ! filesink location=" +
             movie_.toStdString())
                .c_str(),
            &error);
        // Streams the message only on failure, when error is set.
        ASSERT_EQ(error, nullptr) << error->message;
        gst_element_set_state(writer, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(writer);
        // Blocks for up to 60 seconds until end of stream or an error; a null result means neither
        // came in time.
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_NE(end, nullptr);
        // An error message instead of end of stream fails here, though the pipeline is still torn
        // down.
        EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
        gst_message_unref(end);
        gst_object_unref(bus);
        gst_element_set_state(writer, GST_STATE_NULL);
        gst_object_unref(writer);
    }

    // Calls the manager's QML function with the URL and name, then turns the returned value into a
    // window; null if it is not one.
    QQuickWindow* show(const QString& url, const QString& name)
    {
        QVariant result;
        QMetaObject::invokeMethod(manager_, "showIPCameraViewWindow", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, url), Q_ARG(QVariant, name));
        return qobject_cast<QQuickWindow*>(toObject(result));
    }
    // The window's controller property, converted from its QML value.
    static QObject* controllerOf(QQuickWindow* w) { return toObject(w->property("controller")); }
    // The controller's state as an integer, compared with kStopped and kPlaying.
    static int stateOf(QQuickWindow* w) { return controllerOf(w)->property("state").toInt(); }
    // The manager keeps a JavaScript object keyed by URL; its keys are the URLs that currently
    // have a window.
    QStringList mappedUrls() const
    {
        return manager_->property("ipCameraWindowMapping").value<QJSValue>().toVariant()
            .toMap().keys();
    }

    static constexpr int kStopped = 0;
    static constexpr int kPlaying = 2;
    QTemporaryDir dir_;
    QString movie_;
};

TEST_F(IpCameraWindow, OneWindowPerUrlAndANewOneAfterItWasClosed)
{
    buildGui();
    const QString url = QUrl::fromLocalFile(movie_).toString();
    QPointer<QQuickWindow> first = show(url, "Garage");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->property("caption").toString(), "Garage");
    // Showing the same URL again returns the window that already exists instead of opening
    // another.
    EXPECT_EQ(show(url, "Garage"), first.data());
    EXPECT_EQ(visibleWindows().count("IPCameraObservation"), 1);
    EXPECT_EQ(mappedUrls(), QStringList{url});
    // Played only once the controller reports kPlaying, polled because the stream starts
    // asynchronously.
    ASSERT_TRUE(gui_test::waitFor([&] { return first && stateOf(first) == kPlaying; }));

    // Hiding stops the stream; the manager forgets and destroys the window.
    log_testing::LogCapture log("DC_IPCAM");
    clickClose(first);
    EXPECT_TRUE(log.containsPart(logging::INFO, "VideoStreamController: stopped"));
    EXPECT_TRUE(mappedUrls().isEmpty());
    // QPointer becomes null once the window is destroyed, which is what this waits for.
    EXPECT_TRUE(gui_test::waitFor([&] { return first.isNull(); }));

    // After the close the URL is unknown again, so a new window is created and plays.
    QPointer<QQuickWindow> second = show(url, "Garage");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(gui_test::waitFor([&] { return second && stateOf(second) == kPlaying; }));
}

TEST_F(IpCameraWindow, AStreamErrorKeepsTheWindowOpenAndLogsNoPassword)
{
    // Captures the GUI's channel for every module, so lines from the stream side are checked for
    // the password too.
    log_testing::LogCapture log(dc_gui::getLogChannel(), log_testing::LogCapture::Scope::AllModules);
    buildGui();
    // The file does not exist, so the stream fails.
    QUrl url = QUrl::fromLocalFile(dir_.filePath("missing.avi"));
    url.setUserName("user");
    // User, password and host are set, so that any full URL written to the log would contain
    // "secret".
    url.setPassword("secret");
    url.setHost("localhost");
    QPointer<QQuickWindow> w = show(url.toString(), "Porch");
    ASSERT_NE(w, nullptr);
    QQuickItem* text = item(w, "errorText");
    // The error view comes asynchronously, so this polls; the null check guards against the window
    // going away meanwhile.
    ASSERT_TRUE(gui_test::waitFor([&] { return w && text->isVisible(); }));
    EXPECT_EQ(text->property("text").toString(),
              tr("IPCameraViewWindow", "IP camera observation error. "));
    EXPECT_TRUE(item(w, "noVideoPicture")->isVisible());
    EXPECT_FALSE(item(w, "videoOutput")->isVisible());
    // After the error the controller is stopped and not playing.
    EXPECT_EQ(stateOf(w), kStopped);
    // The window stays: it is still shown and known to the manager.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    // Still one mapped URL: the failed window stays known to the manager.
    EXPECT_EQ(mappedUrls().size(), 1);

    EXPECT_TRUE(log.containsPart(logging::ERROR, "IP camera error. "));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
}

// ---- photo window

class PhotoWindow : public CallWindows
{
protected:
    // Null until showPhotoViewWindow has run.
    QQuickWindow* photoWindow() const { return window("photoViewWindow"); }

    // Builds the list newest first: each further id gets a date one day earlier and a minute digit
    // one higher, so id 12 in {11, 12, 13} gets minute 1.
    static std::vector<core::ImageListItem> images(std::initializer_list<int> ids)
    {
        std::vector<core::ImageListItem> list;
        int minute = 0;
        for (int id : ids) {
            core::ImageListItem image;
            image.id = id;
            // The camera name carries the id, so captions show which image is current.
            image.cameraName = "Door " + std::to_string(id);
            // Newest first in the list: the first id gets the latest date.
            image.date = "2026-03-0" + std::to_string(9 - minute) + "T14:3" +
                         std::to_string(minute) + ":00";
            ++minute;
            list.push_back(image);
        }
        return list;
    }
    // Answers every image request sent so far with a small picture; the other commands.
    Lines answerImages()
    {
        Lines others;
        for (const std::string& line : port_->take()) {
            // rfind with position 0 is a starts-with test; each image request is answered by one
            // 64x48 image, in the order the requests came.
            if (line.rfind("requestPhotoById(", 0) == 0)
                backend_->deliverRequestedImage(QImage(64, 48, QImage::Format_RGB32));
            else
                others.push_back(line);
        }
        // Every other command is handed back in order, so tests can compare what the window sent
        // besides the image requests.
        return others;
    }
    // Whether every image in the item tree (the delegates hang in the view's item tree, not
    // among its QObject children) has loaded.
    static bool allImagesReady(QQuickItem* parent)
    {
        // Walks the whole item tree depth first; the first image that is not yet ready stops the
        // search.
        for (QQuickItem* child : parent->childItems()) {
            // Status 1 is the QML Image Ready status; loading, error and null images all count as
            // not ready.
            if (child->inherits("QQuickImage") && child->property("status").toInt() != 1)
                return false;
            if (!allImagesReady(child))
                return false;
        }
        return true;
    }
    // Waits until every page has its picture (answering the requests); the other commands.
    Lines loadPages(QQuickWindow* w)
    {
        // Gathers the non-image commands over all polls, since each poll drains the port.
        Lines others;
        EXPECT_TRUE(gui_test::waitFor([&] {
            // Answers before checking, so requests made by newly created pages are served on the
            // next poll.
            const Lines more = answerImages();
            others.insert(others.end(), more.begin(), more.end());
            return allImagesReady(item(w, "photoList"));
        }));
        return others;
    }
    int currentIndex(QQuickWindow* w) const
    {
        return item(w, "photoList")->property("currentIndex").toInt();
    }
    // Read from uiState in the root context and not from the window, so the tests can check that
    // the two agree.
    int currentPhotoId() const { return evaluate("uiState.currentPhotoId").toInt(); }
    QQuickWindow* open(int photoId)
    {
        // The id is set before the window is shown, so it opens on that photo's page.
        evaluate(QStringLiteral("uiState.currentPhotoId = %1").arg(photoId));
        QMetaObject::invokeMethod(manager_, "showPhotoViewWindow");
        QQuickWindow* w = photoWindow();
        // Reports a failure for a missing or unexposed window but still returns it; callers assert
        // it is not null.
        EXPECT_TRUE(w && exposed(w));
        return w;
    }
};

TEST_F(PhotoWindow, PagesFollowTheSelectionAndTheButtons)
{
    buildGui();
    backend_->setImageList(images({11, 12, 13}));
    // Id 12 is second in the list, so the window opens at index 1.
    QQuickWindow* w = open(12);
    ASSERT_NE(w, nullptr);
    loadPages(w);
    EXPECT_EQ(currentIndex(w), 1);
    EXPECT_EQ(currentPhotoId(), 12);
    // The caption joins the camera name, the date and the time of image 12, with its minute 1 from
    // images().
    EXPECT_EQ(w->property("caption").toString(), "Door 12 | 08.03.2026 | 14:31");

    // Each step either clicks a button or, when the button is null, moves the selection through
    // uiState, and then states the index, the id and which buttons are enabled.
    struct Step
    {
        const char* button; // null: the selection moves
        int selectId;
        int index, photoId;
        bool previousEnabled, nextEnabled;
    };
    // Starts from index 1: next goes to the last page, two previous clicks reach the first, and
    // the selections jump to each end.
    for (const Step& step : {Step{"nextButton", 0, 2, 13, true, false},
                             Step{"previousButton", 0, 1, 12, true, true},
                             Step{"previousButton", 0, 0, 11, false, true},
                             Step{nullptr, 13, 2, 13, true, false},
                             Step{nullptr, 11, 0, 11, false, true}}) {
        SCOPED_TRACE(step.button ? step.button : "select");
        if (step.button)
            click(w, step.button);
        else
            evaluate(QStringLiteral("uiState.currentPhotoId = %1").arg(step.selectId));
        EXPECT_EQ(currentIndex(w), step.index);
        EXPECT_EQ(currentPhotoId(), step.photoId);
        EXPECT_EQ(item(w, "previousButton")->isEnabled(), step.previousEnabled);
        EXPECT_EQ(item(w, "nextButton")->isEnabled(), step.nextEnabled);
    }
    // A disabled button does nothing.
    click(w, "previousButton");
    EXPECT_EQ(currentIndex(w), 0);
    // Pages that were scrolled into view must still get their pictures.
    loadPages(w);
}

TEST_F(PhotoWindow, DeleteAsksInThisWindowAndTheLastImageClosesIt)
{
    buildGui();
    backend_->setImageList(images({21, 22}));
    QQuickWindow* w = open(22);
    ASSERT_NE(w, nullptr);
    loadPages(w);

    // Cancel deletes nothing; the query belongs to this window.
    click(w, "deleteButton");
    ASSERT_EQ(messageBoxes().size(), 1);
    QQuickWindow* query = messageBoxes().first();
    EXPECT_EQ(query->transientParent(), w);
    EXPECT_EQ(query->property("msgString").toString(),
              tr("PhotoViewWindow", "Do you really want to delete the photo?"));
    EXPECT_EQ(query->property("acceptString").toString(), tr("PhotoViewWindow", "Delete"));
    click(query, "rejectButton");
    // After the rejected query, nothing but image requests was sent.
    EXPECT_EQ(loadPages(w), Lines{});

    click(w, "deleteButton");
    ASSERT_EQ(messageBoxes().size(), 1);
    click(messageBoxes().first(), "acceptButton");
    // The accepted query sends the delete with the shown id and then asks for a fresh image list.
    EXPECT_EQ(loadPages(w), (Lines{"deletePhoto(22)", "requestImageListData()"}));

    // The client's new list: the current page moves to the last row; none left closes.
    backend_->setImageList(images({21}));
    EXPECT_EQ(currentIndex(w), 0);
    EXPECT_TRUE(w->isVisible());
    loadPages(w);
    // An empty list closes the window without any further click.
    backend_->setImageList({});
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PhotoWindow, SaveDialogStaysOnTopAsTheSettingSays)
{
    buildGui();
    backend_->setImageList(images({31}));
    QQuickWindow* w = open(31);
    ASSERT_NE(w, nullptr);
    loadPages(w);
    // The dialog wrapper is found among the window's QObject children by its object name.
    auto* save = w->findChild<CQmlQFileDialog*>("saveDialog");
    ASSERT_NE(save, nullptr);
    const auto onTop = [&] {
        return save->dialog()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    };
    // Not on top before any click, with the default setting.
    EXPECT_FALSE(onTop());
    click(w, "saveButton");
    // The dialog opens asynchronously, so this polls for it.
    ASSERT_TRUE(gui_test::waitFor([&] { return save->dialog()->isVisible(); }));
    // It belongs to the photo window, which keeps it above itself.
    EXPECT_EQ(save->dialog()->windowHandle()->transientParent(), w);
    // The flag follows each change of the setting while the dialog is open, both on and off.
    for (const bool stayOnTop : {true, false, true}) {
        backend_->localSettings()->setApplicationStaysOnTop(stayOnTop);
        EXPECT_EQ(onTop(), stayOnTop);
    }
    // Closing the window closes the dialog.
    clickClose(w);
    EXPECT_FALSE(w->isVisible());
    // The dialog closes with its window.
    EXPECT_FALSE(save->dialog()->isVisible());
}

} // namespace
} // namespace callwindows_test

// All tests run through gui_rig::runAll, which starts the GUI environment around gtest.
int main(int argc, char** argv)
{
    return gui_rig::runAll(argc, argv);
}
