/*
 * Drives the request adapter against two simulator processes, one plain and one serving TLS from a
 * test PKI, both seeded with a two-entry contact list. The tests check the outcomes execute
 * reports, the 401 refresh-and-retry rule, the headers that reach the server, how refused replies
 * are logged, and how connection, TLS and time-out failures are told apart. The simulators are
 * shared by the whole suite. SetUp clears their recorded requests before each test, and the table
 * test clears again before each case, so restRequests counts only that case's attempts.
 */
#include "test_records.h"

#include <rest_client/json_input_policy.h>
#include <rest_client/json_output_policy.h>
#include <rest_client/request_adapter.h>

#include <rest_client/rest_client_log.h>

#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using installation_sim::InstallationSimProcess;
using installation_sim::TestPki;
using rest_client::ExecuteResult;
using rest_client_test::Entry;
using rest_client_test::EntryList;

namespace {

const std::string LIST_PATH = "/api/op/v1.0/phonebook/contacts";
const std::string TOKEN_PATH = "/api/op/v1.0/system/oauth/token";

// The list has total 2, with Ben at index 1 and number 1002, which ReplyBecomesTheRecord checks
// field by field.
const char* LIST_JSON = R"({"total": 2, "entries": [
    {"id": "1", "name": "Anna", "number": 1001, "favorite": true},
    {"id": "2", "name": "Ben", "number": 1002, "favorite": false}]})";

int closedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port, and the socket is closed at
    // once. A later connection to that port then finds no listener, which the test expects as
    // ER_NO_CONNECTION.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A loopback port that takes connections and never answers: the kernel completes the
// handshake, nobody reads. Closed with the object.
class SilentListener
{
public:
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // accept is never called, so a client completes the handshake from the backlog and then
        // waits for a reply that never comes.
        listen(fd_, 4);
        socklen_t length = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Hands out a token and, on a 401, the next one it was given; counts the refreshes.
class CountingPolicy : public rest_client::IAuthorizationPolicy
{
public:
    std::pair<std::string, std::string> getAuthorizationHeader() override
    {
        return {"Authorization", "Bearer " + token};
    }
    void refreshAuthorization() override
    {
        // Every call is counted, because execute refreshes on each 401 when a policy is present,
        // whether or not it retries.
        ++refreshes;
        token = nextToken;
    }
    bool isEnabled() override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }

    std::string token;
    // nextToken is empty unless a test sets it, so a refreshed request then sends "Bearer " with
    // no token.
    std::string nextToken;
    int refreshes = 0;
    bool enabled = true;
};

using ListAdapter =
    rest_client::RequestAdapter<rest_client::NoInputPolicy,
                                rest_client::JsonOutputPolicy<EntryList>>;

class RequestAdapterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = std::make_unique<TestPki>();
        InstallationSimProcess::Options options;
        options.rest = true;
        plain = std::make_unique<InstallationSimProcess>(options);
        options.pkiDir = pki->dir();
        // Both processes start from the same options; the TLS one only adds the PKI directory.
        tls = std::make_unique<InstallationSimProcess>(options);
        // Each simulator serves LIST_JSON at LIST_PATH until the suite ends.
        for (auto* sim : {plain.get(), tls.get()})
            sim->restControl(R"({"resources": {")" + LIST_PATH + "\": " + LIST_JSON + "}}");
    }
    static void TearDownTestSuite()
    {
        plain.reset();
        tls.reset();
        pki.reset();
    }
    void SetUp() override
    {
        plain->restClear();
        // Clears the TLS simulator and resets it to the server certificate, undoing the "other"
        // certificate that ConnectionFailuresAreTheirOwnOutcomes switches to.
        tls->restControl(R"({"clear": true, "certificate": "server"})");
    }

    // A real token from the simulator's password grant.
    static std::string token()
    {
        // The token is fetched with curl, outside the adapter under test, so a failing grant
        // cannot hide inside the outcome being checked.
        const std::string reply = installation_sim::curlPost(
            plain->restUrl(TOKEN_PATH),
            "grant_type=password&client_id=anna&username=anna&password=Door-Bell%2042");
        Json::Value value;
        std::istringstream(reply) >> value;
        // jsoncpp gives empty text for a missing member, so a failed grant yields an empty token
        // rather than an exception.
        return value["access_token"].asString();
    }

    static network::Url url(const InstallationSimProcess& sim, const std::string& path)
    {
        // The simulator's own protocol is used, so the same helper builds both http and https URLs
        // for 127.0.0.1.
        return network::Url(sim.restProtocol(), "127.0.0.1", network::Port(sim.restPort()), path);
    }

    static std::unique_ptr<TestPki> pki;
    static std::unique_ptr<InstallationSimProcess> plain;
    static std::unique_ptr<InstallationSimProcess> tls;
};

std::unique_ptr<TestPki> RequestAdapterTest::pki;
std::unique_ptr<InstallationSimProcess> RequestAdapterTest::plain;
std::unique_ptr<InstallationSimProcess> RequestAdapterTest::tls;

TEST_F(RequestAdapterTest, OutcomesOfOneGet)
{
    const std::string good = token();
    struct Case
    {
        const char* what;
        std::string mode; // misbehaviour of the list path, "" for none
        std::string firstToken;
        bool policyEnabled;
        std::int64_t timeoutMs;
        ExecuteResult expected;
        int status;
        int attempts;
        int refreshes;
        bool record;
    };
    // attempts is the number of requests the simulator saw, refreshes is the policy's refresh
    // count, and record says whether a DTO is held afterwards. The "stale" token gets a 401, the
    // refresh swaps in good, and the retry gets a 200: 2 attempts, 1 refresh. A hang gives status
    // 0 after 300 ms, and a dropped connection leaves the status at -1.
    const Case cases[] = {
        {"200 JSON", "", good, true, 5000, rest_client::ER_SUCCESS, 200, 1, 0, true},
        {"204", "status:204", good, true, 5000, rest_client::ER_SUCCESS, 204, 1, 0, false},
        {"200 empty body", "raw:", good, true, 5000, rest_client::ER_EXCEPTION, 200, 1, 0, false},
        {"stale token: 401, refresh, retry", "", "stale", true, 5000, rest_client::ER_SUCCESS,
         200, 2, 1, true},
        {"401 twice", "status:401", good, true, 5000, rest_client::ER_HTTP_STATUS, 401, 2, 2,
         false},
        {"401 with the policy disabled", "status:401", good, false, 5000,
         rest_client::ER_HTTP_STATUS, 401, 1, 1, false},
        {"500", "status:500", good, true, 5000, rest_client::ER_HTTP_STATUS, 500, 1, 0, false},
        {"503", "status:503", good, true, 5000, rest_client::ER_HTTP_STATUS, 503, 1, 0, false},
        {"malformed JSON", "raw:{\"total\": 2, \"entries\": [", good, true, 5000,
         rest_client::ER_EXCEPTION, 200, 1, 0, false},
        {"JSON null", "json:null", good, true, 5000, rest_client::ER_SUCCESS, 200, 1, 0, true},
        {"JSON array", "json:[]", good, true, 5000, rest_client::ER_EXCEPTION, 200, 1, 0, true},
        {"missing member", "missing:total", good, true, 5000, rest_client::ER_EXCEPTION, 200, 1,
         0, true},
        {"hang", "hang", good, true, 300, rest_client::ER_TIMED_OUT, 0, 1, 0, false},
        {"dropped connection", "drop", good, true, 5000, rest_client::ER_ERROR, -1, 1, 0, false},
    };
    for (const Case& c : cases) {
        plain->restClear();
        if (!c.mode.empty())
            plain->restMisbehave(LIST_PATH, c.mode);
        CountingPolicy policy;
        // firstToken decides whether the first attempt is refused. nextToken is always the good
        // one, so a retry after a refresh succeeds unless the path itself answers 401.
        policy.token = c.firstToken;
        policy.nextToken = good;
        policy.enabled = c.policyEnabled;
        rest_client::NoEncryptionPolicy encryption;
        auto adapter = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<EntryList>>(
            "GET", url(*plain, LIST_PATH), c.timeoutMs, &policy, &encryption);
        // result starts as ER_SUCCESS, so the failing cases also prove that execute wrote it.
        ExecuteResult result = rest_client::ER_SUCCESS;
        const bool success = adapter->execute(&result);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(success, c.expected == rest_client::ER_SUCCESS) << c.what;
        EXPECT_EQ(adapter->getHttpStatus(), c.status) << c.what;
        // The simulator records one request per attempt since the restClear at the top of this
        // loop.
        EXPECT_EQ(plain->restRequests().size(), static_cast<unsigned>(c.attempts)) << c.what;
        EXPECT_EQ(policy.refreshes, c.refreshes) << c.what;
        EXPECT_EQ(adapter->getOutputPolicy().getDto() != nullptr, c.record) << c.what;
    }
}

// A reply that is no JSON reaches the error line escaped and cut, with its length; the reply
// of a sensitive request not at all, not even escaped: its length and fingerprint name it.
TEST_F(RequestAdapterTest, RefusedReplyIsQuotedInTheErrorLine)
{
    // The reply is 10 bytes of JSON start, a newline, 14 bytes of "INFO  : forged", 4 for ESC
    // "[2J", 4 for the literal backslash "x0A" and 3000 x, giving 3033 bytes. The literal
    // backslash checks that it is itself escaped.
    const std::string reply = "{\"total\": \nINFO  : forged\x1b[2J\\x0A" + std::string(3000, 'x');
    plain->restMisbehave(LIST_PATH, "raw:" + reply);
    for (const bool sensitive : {false, true}) {
        SCOPED_TRACE(sensitive ? "sensitive" : "plain");
        // The capture is taken per pass, so each pass sees only its own log lines.
        log_testing::LogCapture log(rest_client::getLogChannel());
        // The adapter is built directly to pass the sensitive flag. The null policies mean no
        // Authorization header and default authentication settings.
        rest_client::RequestAdapter<rest_client::NoInputPolicy,
                                    rest_client::JsonOutputPolicy<EntryList>>
            adapter("GET", url(*plain, LIST_PATH), 5000,
                    std::make_unique<rest_client::NoInputPolicy>(),
                    std::make_unique<rest_client::JsonOutputPolicy<EntryList>>(), nullptr, nullptr,
                    false, true, sensitive);
        ExecuteResult result = rest_client::ER_SUCCESS;
        EXPECT_FALSE(adapter.execute(&result));
        EXPECT_EQ(result, rest_client::ER_EXCEPTION);
        const auto errors = log.messages(logging::ERROR);
        ASSERT_EQ(errors.size(), 1u);
        const std::string& line = errors[0];
        // The quote must be cut, so that the 3000 x do not push the error line past 200
        // characters.
        EXPECT_LE(line.size(), 200u) << line;
        for (const auto& any : log.lines()) {
            // No raw newline or ESC may appear in any line, including the payload and buffer logs.
            EXPECT_EQ(any.message.find_first_of("\n\x1b"), std::string::npos) << any.message;
            if (sensitive) {
                EXPECT_EQ(any.message.find("forged"), std::string::npos) << any.message;
            }
        }
        if (sensitive) {
            EXPECT_EQ(
                line.rfind("Sensitive reply (" + std::to_string(reply.size()) + " bytes) [", 0), 0u)
                << line;
        } else {
            EXPECT_EQ(line.rfind("Exception: Payload is no valid JSON: '{\"total\": \\x0AINFO  : "
                                 "forged\\x1B[2J\\\\x0Axxx",
                                 0),
                      0u)
                << line;
            // The cut quote ends with "..." and the full reply length, here 3033.
            const std::string named = "... (" + std::to_string(reply.size()) + " bytes)' !";
            EXPECT_EQ(line.substr(line.size() - named.size()), named) << line;
        }
    }
}

TEST_F(RequestAdapterTest, ReplyBecomesTheRecord)
{
    // Over TLS without an authorization policy: no token, and the 401 is final.
    const std::string ca = pki->file("ca.pem");
    // The CA path is widened byte by byte to UTF-16, which keeps an ASCII path unchanged.
    rest_client::TlsCaEncryptionPolicy encryption(std::u16string(ca.begin(), ca.end()), true);
    auto adapter = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<EntryList>>(
        "GET", url(*tls, LIST_PATH), 5000, nullptr, &encryption);
    // With no policy there is no token to send and no refresh to make, so the simulator's 401 is
    // final after a single request.
    EXPECT_FALSE(adapter->execute());
    EXPECT_EQ(adapter->getHttpStatus(), 401);
    EXPECT_EQ(tls->restRequests().size(), 1u);

    CountingPolicy policy;
    plain->restClear();
    // The first attempt already carries a real token, so no refresh is needed.
    policy.token = token();
    auto listed = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<EntryList>>(
        "GET", url(*plain, LIST_PATH), 5000, &policy, nullptr);
    ASSERT_TRUE(listed->execute());
    const auto list = listed->getOutputPolicy().getDto();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total->value(), 2);
    ASSERT_EQ(list->entries->getElements().size(), 2u);
    const auto& ben = *list->entries->getElements()[1];
    EXPECT_EQ(ben.name->value(), "Ben");
    EXPECT_EQ(ben.number->value(), 1002);
}

TEST_F(RequestAdapterTest, HeadersOfRequestsWithAndWithoutBody)
{
    CountingPolicy policy;
    policy.token = "abc";
    auto get = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        "GET", url(*plain, LIST_PATH), 5000, &policy, nullptr);
    get->execute();
    Entry entry;
    *entry.id = std::string("7");
    *entry.name = std::string("Zoë");
    *entry.number = 12LL;
    *entry.favorite = true;
    // The input policy is built from &entry. No authorization policy is given, so the POST carries
    // no Authorization header.
    auto post = rest_client::createRequestAdapter<rest_client::JsonInputPolicy<Entry>,
                                                  rest_client::NoOutputPolicy>(
        "POST", url(*plain, LIST_PATH), 5000, &entry, nullptr, nullptr);
    post->execute();

    const Json::Value requests = plain->restRequests();
    ASSERT_GE(requests.size(), 3u); // GET, its retry after 401, POST
    // Host is dropped because createHeaders never sets it. The expected lines below are in name
    // order, as the adapter's header map holds them.
    const auto ours = [](const Json::Value& request) {
        std::vector<std::string> lines;
        for (const auto& header : request["headers"]) {
            const std::string name = header[0].asString();
            if (name != "Host")
                lines.push_back(name + ": " + header[1].asString());
        }
        return lines;
    };
    // The GET shows no Content-Type and no Expect, matching the NONE type of an empty body and the
    // empty Expect value.
    EXPECT_EQ(ours(requests[0]), (std::vector<std::string>{"Accept: */*", "Authorization: Bearer abc",
                                                            "Content-Length: 0"}));
    // The body is 52 bytes when ë counts as its two UTF-8 bytes, which is the length
    // Content-Length must carry.
    const std::string body = R"({"id":"7","name":"Zoë","number":12,"favorite":true})";
    // The last recorded request is the POST.
    const Json::Value& sent = requests[requests.size() - 1];
    EXPECT_EQ(sent["body"].asString(), body);
    EXPECT_EQ(ours(sent), (std::vector<std::string>{"Accept: */*",
                                                     "Content-Length: " + std::to_string(body.size()),
                                                     "Content-Type: application/json"}));
}

TEST_F(RequestAdapterTest, ConnectionFailuresAreTheirOwnOutcomes)
{
    rest_client::NoEncryptionPolicy none;
    // NoEncryptionPolicy switches TLS off, so the refusal comes from the plain connect.
    // httpStatus_ stays -1 because the result is not RR_NONE.
    auto refused = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        "GET", network::Url("http", "127.0.0.1", network::Port(closedPort()), "/x"), 5000, nullptr,
        &none);
    ExecuteResult result = rest_client::ER_SUCCESS;
    EXPECT_FALSE(refused->execute(&result));
    EXPECT_EQ(result, rest_client::ER_NO_CONNECTION);
    EXPECT_EQ(refused->getHttpStatus(), -1);

    // The simulator now serves a certificate that this CA file does not accept, so the handshake
    // fails before any HTTP request is recorded.
    tls->restControl(R"({"certificate": "other"})");
    const std::string ca = pki->file("ca.pem");
    rest_client::TlsCaEncryptionPolicy encryption(std::u16string(ca.begin(), ca.end()), true);
    auto refusedTls = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        "GET", url(*tls, LIST_PATH), 5000, nullptr, &encryption);
    EXPECT_FALSE(refusedTls->execute(&result));
    EXPECT_EQ(result, rest_client::ER_TLS_ERROR);
    EXPECT_EQ(tls->restRequests().size(), 0u);

    // No time at all: the attempt ends at once. The peer never answers, so the attempt cannot
    // have completed before the wait looks at it, however the threads are scheduled.
    SilentListener silent;
    // The null encryption policy leaves the default authentication object, and the zero time-out
    // turns into a single check of the completion flag.
    auto hurried = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        "GET", network::Url("http", "127.0.0.1", network::Port(silent.port()), "/x"), 0, nullptr,
        nullptr);
    EXPECT_FALSE(hurried->execute(&result));
    EXPECT_EQ(result, rest_client::ER_TIMED_OUT);
}

} // namespace
