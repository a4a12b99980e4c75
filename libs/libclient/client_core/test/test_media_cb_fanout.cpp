/*
 * Checks that KvoMediaCbImpl passes each IKvoMediaCb callback on to every registered observer, in
 * the order the observers were registered, and drops callbacks while none is registered.
 * JournalObserver appends one line per callback to a vector shared by all observers. A single
 * journal therefore shows both which observer got what and in which order. A death test checks
 * that registering the same observer a second time ends the process with a failed check.
 */
#include <client_core/kvo_media_cb_impl.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using morl2_client::core::KvoMediaCbImpl;

// Writes "<name>:<callback>(<what identifies the arguments>)" into a journal shared by the
// observers, so that the order across observers shows.
class JournalObserver : public kvoMedia::IKvoMediaCb
{
public:
    // Keeps only a reference to the journal, which must outlive the observer; the tests declare
    // the journal first.
    JournalObserver(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name))
        , journal_(journal)
    {
    }

    void onRegisterStateChanged(const kvoMedia::KvoAccount& a) override
    {
        // Only the account's id and registration state are printed, enough to tell the cases
        // apart.
        note("onRegisterStateChanged", std::to_string(a.id) + "," + std::to_string(a.regState));
    }
    void onIncomingCall(const kvoMedia::KvoCall& c) override { note("onIncomingCall", c.uid); }
    void onCallStateChanged(const kvoMedia::KvoCall& c) override
    {
        note("onCallStateChanged", c.uid + "," + std::to_string(c.state));
    }
    void onEndOfRingtone() override { note("onEndOfRingtone", ""); }
    void onEndOfDialtone() override { note("onEndOfDialtone", ""); }
    void onSnapshotReady(const std::string& path, const std::string& id, bool last) override
    {
        // The bool is printed as last or more.
        note("onSnapshotReady", path + "," + id + "," + (last ? "last" : "more"));
    }
    void onMessageRecd(const kvoMedia::KvoAccount& a, const std::string& body,
                       const std::string& type) override
    {
        note("onMessageRecd", std::to_string(a.id) + "," + body + "," + type);
    }
    void onMessageStatus(const kvoMedia::KvoAccount& a, std::int32_t status,
                         const std::string& reason) override
    {
        note("onMessageStatus", std::to_string(a.id) + "," + std::to_string(status) + "," + reason);
    }
    void onAudioDeviceReselectFailed() override { note("onAudioDeviceReselectFailed", ""); }

private:
    void note(const std::string& callback, const std::string& args)
    {
        // Lines look like first:onRegisterStateChanged(4,2): the observer's name, the callback,
        // then the chosen argument fields joined by commas.
        journal_.push_back(name_ + ":" + callback + "(" + args + ")");
    }

    std::string name_;
    std::vector<std::string>& journal_;
};

// Sets only the fields the journal prints.
kvoMedia::KvoAccount account(std::int32_t id, std::int32_t regState)
{
    kvoMedia::KvoAccount a;
    a.id = id;
    a.regState = regState;
    return a;
}

// Sets only the fields the journal prints.
kvoMedia::KvoCall call(const std::string& uid, std::int32_t state)
{
    kvoMedia::KvoCall c;
    c.uid = uid;
    c.state = state;
    return c;
}

TEST(MediaCallbackFanOutTest, EveryCallbackReachesEachObserverInRegistrationOrder)
{
    struct Case
    {
        // Invokes one callback on whatever IKvoMediaCb it is given, so the same case can hit the
        // fan-out both before and after observers are registered.
        std::function<void(kvoMedia::IKvoMediaCb&)> callback;
        std::string expected; // as the journal shows it, without the observer's name
    };
    // One case for each of the nine callbacks JournalObserver overrides.
    const std::vector<Case> cases = {
        {[](auto& cb) { cb.onRegisterStateChanged(account(4, 2)); }, "onRegisterStateChanged(4,2)"},
        {[](auto& cb) { cb.onIncomingCall(call("c-1", 0)); }, "onIncomingCall(c-1)"},
        {[](auto& cb) { cb.onCallStateChanged(call("c-1", 3)); }, "onCallStateChanged(c-1,3)"},
        {[](auto& cb) { cb.onEndOfRingtone(); }, "onEndOfRingtone()"},
        {[](auto& cb) { cb.onEndOfDialtone(); }, "onEndOfDialtone()"},
        {[](auto& cb) { cb.onSnapshotReady("/tmp/s.jpg", "sip-1", true); },
         "onSnapshotReady(/tmp/s.jpg,sip-1,last)"},
        {[](auto& cb) { cb.onMessageRecd(account(4, 2), "body", "text/plain"); },
         "onMessageRecd(4,body,text/plain)"},
        {[](auto& cb) { cb.onMessageStatus(account(4, 2), 486, "Busy"); },
         "onMessageStatus(4,486,Busy)"},
        {[](auto& cb) { cb.onAudioDeviceReselectFailed(); }, "onAudioDeviceReselectFailed()"},
    };

    std::vector<std::string> journal;
    JournalObserver first("first", journal);
    JournalObserver second("second", journal);
    // The fan-out is itself an IKvoMediaCb, so the cases call it like any observer.
    KvoMediaCbImpl fanOut;

    // Before any observer: dropped.
    for (const auto& c : cases)
        c.callback(fanOut);
    EXPECT_TRUE(journal.empty());

    fanOut.registerObserver(&first);
    fanOut.registerObserver(&second);
    for (const auto& c : cases) {
        // Cleared per case, so each comparison sees exactly this callback's two lines.
        journal.clear();
        c.callback(fanOut);
        EXPECT_EQ(journal, (std::vector<std::string>{"first:" + c.expected,
                                                     "second:" + c.expected}));
    }
}

TEST(MediaCallbackFanOutDeathTest, RegisteringAnObserverTwiceEndsTheProcess)
{
    // The child runs the test again from its start, without the threads of earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::vector<std::string> journal;
    JournalObserver observer("observer", journal);
    JournalObserver other("other", journal);
    KvoMediaCbImpl fanOut;
    // Two distinct observers register without complaint; only the repeat of the first one ends the
    // process.
    fanOut.registerObserver(&observer);
    fanOut.registerObserver(&other);
    // reportToStderr runs inside the child, so the check message reaches the stderr that
    // EXPECT_DEATH matches. The parentheses and brackets are escaped for the regular expression.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            fanOut.registerObserver(&observer);
        },
        "check failed \\(Observer already registered!\\) \\[false\\]");
}

} // namespace
