// The simulator's broker and login peers against real clients: the MQTT client of this
// project (Paho), mosquitto_sub, libcurl and sipp clients of the sipp registrars, all on
// loopback.
#include "peer_clients.h"

#include <installation_sim/installation_sim_process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

using installation_sim::InstallationSimProcess;
using installation_sim::TestPki;
using sim_test::Client;
using sim_test::freeUdpPort;
using sim_test::HttpReply;
using sim_test::parseJson;
using sim_test::postForm;

namespace {

// Starts the installation simulator as a child process and checks its OAuth token endpoint, its
// MQTT broker on the plain and TLS ports, its gateway change notices, its JSON-RPC delay order and
// its sipp registrars against real client programs. Each SimulatorMqtt test builds a fresh
// simulator from options(), while one TestPki, created before the first test and deleted after the
// last, supplies the certificate directory and CA file to all of them. A typical test first gets
// an access token through a password grant, connects a Client with that token as its broker
// password, and then reads the outcome back from the simulator's state reports. The registrar test
// runs sipp through the shell and searches the registrar's message trace.
const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";
// SHA-256 of PASSWORD as upper-case hex text.
const char* const PASSWORD_HASH = "52866D2AFBB60476C09D8FAD69D7D5CB060FB4BEF191B3582883AE2AAF11751D";
const std::string STATE_TOPIC = InstallationSimProcess::SERVER_STATE_TOPIC;
// The exact payload the state topic holds at start; tests compare payloads byte for byte, so
// spacing and key order matter.
const std::string ONLINE = R"({"state":"ONLINE"})";

class SimulatorMqtt : public ::testing::Test
{
protected:
    // Runs before any fixture is built, which matters because sim_'s initializer calls options(),
    // and options() reads pki_->dir().
    static void SetUpTestSuite() { pki_ = new TestPki(); }
    static void TearDownTestSuite()
    {
        // Runs after the last test, so no simulator still uses the directory.
        delete pki_;
        pki_ = nullptr;
    }

    // Called while sim_ is being initialized, so every test's simulator has REST and MQTT enabled
    // and uses the shared PKI.
    InstallationSimProcess::Options options() const
    {
        InstallationSimProcess::Options options;
        options.rest = true;
        options.pkiDir = pki_->dir();
        options.mqtt = true;
        return options;
    }
    // The CA that clients use to verify TLS on REST requests and on the broker's TLS port.
    std::string caFile() const { return pki_->file("ca.pem"); }

    // The client_id is set to the user name. USER is used unless another user is given.
    HttpReply passwordGrant(const std::string& password, const std::string& user = USER)
    {
        return postForm(sim_.restUrl("/api/op/v1.0/system/oauth/token"),
                        {{"grant_type", "password"}, {"username", user}, {"password", password},
                         {"client_id", user}},
                        caFile());
    }
    // Trades a refresh token for a new token pair through the same endpoint as passwordGrant.
    HttpReply refreshGrant(const std::string& refreshToken)
    {
        return postForm(sim_.restUrl("/api/op/v1.0/system/oauth/token"),
                        {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}},
                        caFile());
    }
    // The access token of a successful grant.
    std::string accessToken(const HttpReply& reply)
    {
        // EXPECT rather than ASSERT: a failed grant is recorded together with its body, but the
        // test keeps going with whatever access_token parses to.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return parseJson(reply.body)["access_token"].asString();
    }
    // Reads the broker's connect log and returns the result of its newest entry. It returns "none"
    // when no connect has been logged yet. For example, after the order at the end of
    // BrokerTakesOnlyTheTokenIssuedLastOnBothPorts it returns "refused by order".
    std::string lastConnectResult()
    {
        const Json::Value connects = sim_.mqttState()["connects"];
        return connects.empty() ? "none" : connects[connects.size() - 1]["result"].asString();
    }

    static TestPki* pki_;
    // Initialized in every fixture constructor, so it depends on pki_ having been set by
    // SetUpTestSuite.
    InstallationSimProcess sim_{options()};
};

TestPki* SimulatorMqtt::pki_ = nullptr;

TEST_F(SimulatorMqtt, PasswordGrantTakesThePasswordOrItsUpperCaseHashAndRecordsWhich)
{
    // The hash in lower case, which shows that the hash comparison is case-sensitive: this form is
    // refused while the upper-case form is accepted.
    std::string lowerHash = PASSWORD_HASH;
    std::transform(lowerHash.begin(), lowerHash.end(), lowerHash.begin(), ::tolower);
    struct Case
    {
        std::string password;
        long status;
        const char* form; // lastPasswordForm afterwards; nullptr: unchanged
    };
    const Case cases[] = {
        {PASSWORD, 200, "plain"},
        {PASSWORD_HASH, 200, "hash"},
        {lowerHash, 401, nullptr},
        {"door-bell 42", 401, nullptr},
        {std::string(PASSWORD_HASH).substr(1), 401, nullptr},
    };
    for (const auto& c : cases) {
        // Resets the REST record before each case, so that lastPasswordForm and the refusal count
        // describe only this grant. Without the reset, the counter at the check below would read
        // 1, 2 and then 3 across the three refused cases.
        sim_.restClear();
        EXPECT_EQ(passwordGrant(c.password).status, c.status) << c.password;
        const Json::Value state = sim_.restState();
        if (c.form)
            EXPECT_EQ(state["lastPasswordForm"].asString(), c.form) << c.password;
        else
            EXPECT_TRUE(state["lastPasswordForm"].isNull()) << c.password;
        // Each case is one grant, so the refusal counter is exactly 1 after a refused case and 0
        // after an accepted one.
        EXPECT_EQ(state["grants"]["passwordRefused"].asInt(), c.status == 200 ? 0 : 1);
    }
}

TEST_F(SimulatorMqtt, BrokerTakesOnlyTheTokenIssuedLastOnBothPorts)
{
    // The first token, issued by a grant that used the hash form.
    const std::string first = accessToken(passwordGrant(PASSWORD_HASH));
    // The second grant uses the plain password. Its refresh token is traded below, so its own
    // access token is already stale when the cases run.
    const HttpReply second = passwordGrant(PASSWORD);
    // A refresh grant issues the token in force from now on.
    const std::string last =
        accessToken(refreshGrant(parseJson(second.body)["refresh_token"].asString()));
    struct Case
    {
        std::string user;
        std::string password;
        const char* result;
    };
    // Of the three issued tokens, only the one from the refresh grant is accepted. The older
    // tokens, the password, its hash and an empty password all count as "wrong password", and an
    // unknown or empty user name is reported before the password is checked.
    const Case cases[] = {
        {USER, last, "accepted"},
        {USER, first, "wrong password"},
        {USER, parseJson(second.body)["access_token"].asString(), "wrong password"},
        {USER, PASSWORD, "wrong password"},
        {USER, PASSWORD_HASH, "wrong password"},
        {USER, "", "wrong password"},
        {"nobody", last, "unknown user"},
        {"", "", "unknown user"},
    };
    // The same table is run against both ports, so both listeners must share one set of
    // credentials.
    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            // An empty CA string is passed for the plain port.
            Client client(tls ? sim_.mqttTlsPort() : sim_.mqttPort(), c.user, c.password,
                          tls ? caFile() : std::string());
            const bool accepted = std::string(c.result) == "accepted";
            EXPECT_EQ(client.paho->connect(), accepted) << c.user << " " << c.result;
            EXPECT_EQ(lastConnectResult(), c.result) << c.user << (tls ? " over TLS" : "");
            // Only accepted clients disconnect; a refused client never held a session.
            if (accepted) {
                EXPECT_TRUE(client.paho->disconnect());
            }
        }
    }

    // After this order, even the token that was just accepted fails, and the connect log names the
    // order as the reason.
    sim_.refuseMqttConnects(5);
    Client refused(sim_.mqttPort(), USER, last);
    EXPECT_FALSE(refused.paho->connect());
    EXPECT_EQ(lastConnectResult(), "refused by order");
}

TEST_F(SimulatorMqtt, LiveSessionOutlivesLaterGrants)
{
    const HttpReply grant = passwordGrant(PASSWORD_HASH);
    Client early(sim_.mqttTlsPort(), USER, accessToken(grant), caFile());
    ASSERT_TRUE(early.paho->connect());
    ASSERT_TRUE(early.paho->subscribe("door/#"));

    // Both grants still check for status 200 through accessToken. Each one replaces the token the
    // broker takes, so the early session now holds a password the broker would refuse to a new
    // connect.
    accessToken(refreshGrant(parseJson(grant.body)["refresh_token"].asString()));
    accessToken(passwordGrant(PASSWORD));
    // The token of the newest grant, read from the simulator's REST state rather than from the
    // reply.
    Client late(sim_.mqttPort(), USER, sim_.restState()["lastAccessToken"].asString());
    ASSERT_TRUE(late.paho->connect());

    // The early session still gets what is published: it was never dropped.
    sim_.mqttPublish("door/1", "ring");
    EXPECT_EQ(early.recorder.payloadsUntil("ring"), std::vector<std::string>{"ring"});
    EXPECT_FALSE(early.recorder.interrupted());
    // Both sessions are live: the later grants did not drop the early one.
    EXPECT_EQ(sim_.mqttState()["live"].asInt(), 2);
}

// A clear starts the simulator afresh: a request still delayed from before it is dropped
// unanswered and has no effect. A late password grant would otherwise replace the broker
// password of a client that logged in after the clear, and a late JSON-RPC call would use up
// the state of its login.
TEST_F(SimulatorMqtt, RequestsDelayedAcrossAClearAreDroppedWithoutEffect)
{
    // Both endpoints hold their answer for 1500 ms, which leaves time for the clear to happen
    // while both requests are waiting.
    sim_.restMisbehave("/api/op/v1.0/system/oauth/token", "delay:1500");
    sim_.misbehave("rpcPing", "delay:1500");
    HttpReply lateGrant;
    std::thread grant([&] {
        lateGrant = postForm(sim_.restUrl("/api/op/v1.0/system/oauth/token"),
                             {{"grant_type", "password"}, {"username", USER},
                              {"password", PASSWORD}, {"client_id", USER}},
                             caFile(), true);
    });
    // Stays true unless curlPost throws, which is how an unanswered call shows up here.
    bool latePingAnswered = true;
    std::thread ping([&] {
        try {
            installation_sim::curlPost(sim_.url(),
                                       R"({"id":1,"jsonrpc":"2.0","method":"rpcPing","params":{}})"
                                       "\n");
        } catch (const std::runtime_error&) {
            latePingAnswered = false;
        }
    });
    // Both are held at the simulator (it records a request before its delay).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Busy-waits, for at most 20 seconds, until the simulator has recorded both requests. The
    // clear must not come before they arrive, or they would simply be handled after it.
    while (sim_.restRequests().size() + sim_.requests().size() < 2
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Exactly two requests are recorded, so both are held at the moment of the clear.
    ASSERT_EQ(sim_.restRequests().size() + sim_.requests().size(), 2u);

    // Both the REST side and the JSON-RPC side are cleared, since each of them holds one delayed
    // request.
    sim_.restClear();
    sim_.control(R"({"clear": true})");
    // This grant comes after the clear. If the late grant took effect afterwards, it would replace
    // the broker password, and the connect below would fail.
    const std::string token = accessToken(passwordGrant(PASSWORD));
    grant.join();
    ping.join();

    EXPECT_FALSE(lateGrant.answered) << lateGrant.status << " " << lateGrant.body;
    EXPECT_FALSE(latePingAnswered);
    // Only the grant made after the clear is counted; the held grant left no trace.
    EXPECT_EQ(sim_.restState()["grants"]["password"].asInt(), 1);
    Client client(sim_.mqttPort(), USER, token);
    EXPECT_TRUE(client.paho->connect());
    EXPECT_EQ(lastConnectResult(), "accepted");
}

TEST_F(SimulatorMqtt, ServerStateOrdersReachLiveAndNewSubscribers)
{
    const std::string token = accessToken(passwordGrant(PASSWORD_HASH));
    Client live(sim_.mqttPort(), USER, token);
    ASSERT_TRUE(live.paho->connect());
    ASSERT_TRUE(live.paho->subscribe(STATE_TOPIC));
    // A new subscriber first receives the retained ONLINE state.
    EXPECT_EQ(live.recorder.payloadsUntil(ONLINE), std::vector<std::string>{ONLINE});

    struct Case
    {
        const char* name;
        std::function<void()> order;
        std::vector<std::string> live;   // what the live subscriber gets
        std::vector<std::string> joiner; // what a new subscriber gets before a marker
    };
    // Twelve bytes that are not JSON, including a control byte. The explicit length keeps every
    // byte. With the "raw:" prefix the payload is published as it stands instead of being wrapped
    // as {"state":...}.
    const std::string raw("not json \x01 {", 12);
    // The payload the joiner receives is whatever is retained at that moment. For example, a
    // non-retained UPDATING reaches the live subscriber but leaves the joiner with the earlier
    // retained ONLINE. After a clear, neither subscriber receives anything before the marker.
    const Case cases[] = {
        {"updating, not retained", [&] { sim_.setServerState("UPDATING", false); },
         {R"({"state":"UPDATING"})"}, {ONLINE}},
        {"raw, retained", [&] { sim_.setServerState("raw:" + raw); }, {raw}, {raw}},
        {"cleared", [&] { sim_.clearServerState(); }, {}, {}},
        {"online again", [&] { sim_.setServerState("ONLINE"); }, {ONLINE}, {ONLINE}},
    };
    for (const auto& c : cases) {
        c.order();
        Client joiner(sim_.mqttTlsPort(), USER, token, caFile());
        ASSERT_TRUE(joiner.paho->connect());
        ASSERT_TRUE(joiner.paho->subscribe(STATE_TOPIC));
        // The marker is published non-retained, so it closes off what both subscribers have
        // received without becoming the retained state that the next case's joiner would see.
        sim_.setServerState("raw:marker", false);
        auto expected = c.joiner;
        expected.push_back("marker");
        EXPECT_EQ(joiner.recorder.payloadsUntil("marker"), expected) << c.name;
        auto got = live.recorder.payloadsUntil("marker");
        // An emptied retained message reaches live subscribers as an empty publication.
        got.erase(std::remove(got.begin(), got.end(), std::string()), got.end());
        expected = c.live;
        expected.push_back("marker");
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST_F(SimulatorMqtt, DeniedFiltersRefuseSubscriptionsOnly)
{
    const std::string token = accessToken(passwordGrant(PASSWORD_HASH));
    Client client(sim_.mqttPort(), USER, token);
    ASSERT_TRUE(client.paho->connect());
    // After this order, the subscribe to STATE_TOPIC is refused, and so is the subscribe to the
    // exact filter other/topic. The connection itself stays open.
    sim_.denySubscriptions({"init/+/system/#", "other/topic"});
    EXPECT_FALSE(client.paho->subscribe(STATE_TOPIC));
    EXPECT_FALSE(client.paho->subscribe("other/topic"));
    // Refused subscriptions do not affect others: publications on an allowed topic are still
    // delivered.
    ASSERT_TRUE(client.paho->subscribe("door/1"));
    sim_.mqttPublish("door/1", "still here");
    EXPECT_EQ(client.recorder.payloadsUntil("still here"),
              std::vector<std::string>{"still here"});

    // One SUBSCRIBE with a denied and an allowed filter: each gets its own answer.
    const std::string command = std::string(MOSQUITTO_SUB_EXECUTABLE) + " -h 127.0.0.1 -p " +
                                std::to_string(sim_.mqttPort()) + " -u anna -P '" + token +
                                "' -t door/2 -t " + STATE_TOPIC + " -q 1 -E -d 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    EXPECT_NE(output.find("Subscribed (mid: 1): 1, 128"), std::string::npos) << output;

    // An empty list lifts every denial, and the retained state then arrives on the next subscribe.
    sim_.denySubscriptions({});
    EXPECT_TRUE(client.paho->subscribe(STATE_TOPIC));
    EXPECT_EQ(client.recorder.payloadsUntil(ONLINE), std::vector<std::string>{ONLINE});
}

TEST_F(SimulatorMqtt, GatewayChangesAndOrdersPublishChangeNoticesBeforeTheReply)
{
    // Seeds two journal entries, a writable own directory, a read-only house directory and one
    // contact, c1, in the own directory.
    sim_.restControl(R"({"gateway": {
        "journal": [{"id": "j1"}, {"id": "j2"}],
        "phonebook": {"directories": [{"id": "d-own", "writable": true, "standard": true},
                                      {"id": "d-house", "writable": false}],
                      "contacts": [{"id": "c1", "firstname": "A", "lastname": "B",
                                    "company": "", "type": "DEFAULT",
                                    "directory": {"id": "d-own"},
                                    "entries": [{"id": "e1", "callnumber": "11",
                                                 "type": "HOME"}]}],
                      "favorites": []}}})");
    const std::string token = accessToken(passwordGrant(PASSWORD_HASH));
    Client client(sim_.mqttPort(), USER, token);
    ASSERT_TRUE(client.paho->connect());
    ASSERT_TRUE(client.paho->subscribe("phonebook/#"));
    ASSERT_TRUE(client.paho->subscribe("phone/#"));
    // The data file's configuration names the journal's device.
    const std::string journalTopic = "phone/3f2c6a10-8b7e-4c1d-9a55-0e6f1b2c3d4e/journal/changed";
    const std::string ownTopic = "phonebook/directories/d-own/changed";
    const std::string contacts = "/api/op/v1.0/phonebook/directories/d-own/contacts";
    const std::string body =
        R"({"firstname": "C", "lastname": "D", "company": "", "entries": [
            {"id": null, "callnumber": "22", "type": "HOME"}]})";
    struct Case
    {
        std::string method;
        std::string path;
        std::string body;
        long status;
        std::vector<std::string> notices; // published before the reply
    };
    // Only changes that succeed publish a notice. A repeated delete (404), a write to the
    // read-only directory (403) and a plain read publish nothing.
    const Case cases[] = {
        {"POST", contacts, R"({"firstname": "C", "lastname": "D", "company": "", "entries": []})",
         201, {ownTopic}},
        {"PUT", contacts + "/c1", body, 200, {ownTopic}},
        {"DELETE", contacts + "/c1", "", 204, {ownTopic}},
        // Refused or unchanged: no notice.
        {"DELETE", contacts + "/c1", "", 404, {}},
        {"POST", "/api/op/v1.0/phonebook/directories/d-house/contacts",
         R"({"firstname": "C", "lastname": "D", "company": "", "entries": []})", 403, {}},
        {"GET", "/api/op/v1.0/phonebook/contacts", "", 200, {}},
        {"DELETE", "/api/op/v1.0/phone/journal/entries/j1", "", 204, {journalTopic}},
        {"DELETE", "/api/op/v1.0/phone/journal/entries/j1", "", 404, {}},
        {"DELETE", "/api/op/v1.0/phone/journal/entries", "", 204, {journalTopic}},
    };
    for (const auto& c : cases) {
        // The cases depend on their order: c1 and j1 stay deleted after their 204, which the
        // following 404 confirms. So this clear keeps the gateway contents, and the notice record
        // afterwards holds only this case's notices.
        sim_.restControl(R"({"clear": true})");
        const HttpReply reply =
            sim_test::bearerRequest(c.method, sim_.restUrl(c.path), c.body, token, caFile());
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << ": " << reply.body;
        // The broker took each notice before the reply left: the record is complete now.
        const Json::Value notices = sim_.gatewayState()["notices"];
        std::vector<std::string> recorded;
        for (const auto& notice : notices) {
            recorded.push_back(notice["topic"].asString());
            EXPECT_TRUE(notice["published"].asBool()) << notice["topic"].asString();
        }
        EXPECT_EQ(recorded, c.notices) << c.method << " " << c.path;
        // The client sees the notices on the wire as well, in order, because phonebook/# delivers
        // the marker after them.
        sim_.mqttPublish("phonebook/marker", "");
        std::vector<std::string> expected = c.notices;
        expected.push_back("phonebook/marker");
        EXPECT_EQ(client.recorder.topicsUntil("phonebook/marker"), expected)
            << c.method << " " << c.path;
    }

    // On order, for any directory and device; a malformed order publishes nothing.
    sim_.restControl(R"({"notice": {"directory": "d-x", "journal": "dev-1"}})");
    // A malformed notice order throws. The topic list below shows that it also published nothing
    // between the valid notices and the marker.
    EXPECT_THROW(sim_.restControl(R"({"notice": {"directory": 7}})"), std::runtime_error);
    sim_.mqttPublish("phonebook/marker", "");
    EXPECT_EQ(client.recorder.topicsUntil("phonebook/marker"),
              (std::vector<std::string>{"phonebook/directories/d-x/changed",
                                        "phone/dev-1/journal/changed", "phonebook/marker"}));

    // The broker down: the notice is recorded as lost, the request still succeeds.
    sim_.restControl(R"({"clear": true})");
    // With the broker down, the request still succeeds, and the notice is recorded as not
    // published.
    sim_.killBroker();
    EXPECT_EQ(sim_test::bearerRequest("DELETE", sim_.restUrl("/api/op/v1.0/phone/journal/entries"),
                                      "", token, caFile())
                  .status,
              204);
    const Json::Value lost = sim_.gatewayState()["notices"];
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]["topic"].asString(), journalTopic);
    EXPECT_FALSE(lost[0]["published"].asBool());
}

TEST_F(SimulatorMqtt, KilledBrokerComesBackOnTheSamePortsWithTokensAndRetainedState)
{
    const std::string token = accessToken(passwordGrant(PASSWORD_HASH));
    Client session(sim_.mqttPort(), USER, token);
    ASSERT_TRUE(session.paho->connect());
    // Saved so that the restarted broker can be checked to listen on the same plain port.
    const int plainPort = sim_.mqttPort();

    sim_.killBroker();
    // Killing the broker cuts the open session.
    EXPECT_TRUE(session.recorder.waitForInterruption());
    EXPECT_FALSE(sim_.mqttState()["running"].asBool());
    Client whileDown(plainPort, USER, token);
    EXPECT_FALSE(whileDown.paho->connect());
    // Published at the next start; a plain publication needs a broker.
    sim_.setServerState("UPDATING");
    EXPECT_THROW(sim_.mqttPublish("door/1", "lost"), std::runtime_error);

    sim_.startBroker();
    EXPECT_TRUE(sim_.mqttState()["running"].asBool());
    // The token from before the kill is still accepted on both ports, and the state set while the
    // broker was down is retained.
    for (const bool tls : {false, true}) {
        Client back(tls ? sim_.mqttTlsPort() : plainPort, USER, token,
                    tls ? caFile() : std::string());
        ASSERT_TRUE(back.paho->connect());
        ASSERT_TRUE(back.paho->subscribe(STATE_TOPIC));
        EXPECT_EQ(back.recorder.payloadsUntil(R"({"state":"UPDATING"})"),
                  std::vector<std::string>{R"({"state":"UPDATING"})"});
    }
}

TEST(SimulatorRpc, DelayHoldsTheReplyThenAnswersNormally)
{
    // This test uses no fixture: the simulator runs with default options.
    InstallationSimProcess sim;
    sim.misbehave("rpcPing", "delay:300");
    const auto start = std::chrono::steady_clock::now();
    const std::string reply =
        installation_sim::curlPost(sim.url(), R"({"id":1,"jsonrpc":"2.0","method":"rpcPing","params":{}})"
                                              "\n");
    // The reply arrives no earlier than the ordered 300 ms, and then with a normal result and
    // exactly one recorded request.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(parseJson(reply)["result"]["statusCode"].asInt(), 0) << reply;
    EXPECT_EQ(sim.requests().size(), 1u);
}

// Whether the sipp trace holds an answer that sipp sent to the REGISTER of this CSeq.
bool answered(const std::string& trace, int cseq)
{
    // The trace splits into blocks at this separator line.
    const std::string separator = "-----------------------------------------------";
    const std::string wanted = "CSeq: " + std::to_string(cseq) + " REGISTER";
    std::size_t at = 0;
    while ((at = trace.find(separator, at)) != std::string::npos) {
        const std::size_t end = trace.find(separator, at + separator.size());
        // When no later separator exists, npos makes substr take the rest of the trace.
        const std::string block = trace.substr(at, end == std::string::npos ? end : end - at);
        // The trailing space in "SIP/2.0 " matches a response status line such as "SIP/2.0 200
        // OK". It does not match a request line, which ends in "SIP/2.0", or a Via header
        // "SIP/2.0/UDP". The CSeq text needs a space after the number, so a search for 4 does not
        // match "CSeq: 40 REGISTER".
        if (block.find("message sent") != std::string::npos &&
            block.find("SIP/2.0 ") != std::string::npos && block.find(wanted) != std::string::npos)
            return true;
        // Steps past this separator, so the next search finds the block's closing separator, which
        // opens the next block.
        at += separator.size();
    }
    return false;
}

TEST(SimulatorRegistrars, AnswerRegistrationsAndUnregistrationsAsTheirScenarioSays)
{
    struct Case
    {
        const char* registrar;
        const char* client; // a sipp client scenario of this folder
        const char* clientPassword;
        bool passes;
    };
    // The loop registrar passes with the right password and fails with a wrong one. The registrar
    // that never answers the un-REGISTER passes only with the client scenario that expects that
    // silence.
    const Case cases[] = {
        {"registrar_loop.xml", "register_loop_client.xml", "sip-secret-anna", true},
        {"registrar_loop.xml", "register_loop_client.xml", "wrong", false},
        {"registrar_no_unregister.xml", "register_silent_unregister_client.xml", "sip-secret-anna",
         true},
    };
    for (const auto& c : cases) {
        installation_sim::SippRegistrar registrar(c.registrar, "anna", "sip-secret-anna");
        // An aborted client sends no BYE: the registrars answer REGISTER only.
        const std::string command =
            std::string(SIPP_EXECUTABLE) + " 127.0.0.1:" + std::to_string(registrar.port()) +
            " -sf " + CLIENT_SCENARIO_DIR + "/" + c.client + " -s anna -ap " + c.clientPassword +
            " -i 127.0.0.1 -p " + std::to_string(freeUdpPort()) +
            " -m 1 -nostdin -timeout 30s -default_behaviors abortunexp >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // sipp exits with 0 only when its scenario succeeded, so a wrong password must end in a
        // nonzero or abnormal exit.
        EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.passes)
            << c.registrar << " with " << c.client << " and " << c.clientPassword;
        const std::string trace = registrar.messages();
        // In every case, including the wrong password, the client sent digest credentials for
        // anna.
        EXPECT_NE(trace.find(R"(Authorization: Digest username="anna")"), std::string::npos);
        if (c.passes) {
            // CSeq 4 is the un-REGISTER, 5 the registration after it.
            EXPECT_EQ(answered(trace, 4), std::string(c.registrar) == "registrar_loop.xml")
                << c.registrar;
            EXPECT_TRUE(answered(trace, 5)) << c.registrar;
        }
    }
}

} // namespace
