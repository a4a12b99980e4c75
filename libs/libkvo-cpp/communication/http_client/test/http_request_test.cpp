/*
 * Exercises HttpRequest and httpGet against two installation simulator processes that each serve a
 * manifest at OPEN_PATH: one over TLS with a test PKI, one over plain HTTP. SetUp resets both
 * simulators before every test, so restRequests()[0] is that test's first request. send runs one
 * asynchronous request to its finish callback and joins it. It returns the result code, the HTTP
 * status, the body, and how many empty end-of-data chunks arrived.
 */
#include <http_client/http_request.h>
#include <http_client/utils_http.h>

#include <installation_sim/installation_sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using http_client::AuthenticationObject;
using http_client::HttpRequest;
using installation_sim::InstallationSimProcess;
using installation_sim::TestPki;

namespace {

const std::string OPEN_PATH = "/api/init/v1.0/serverManifest";

// A loopback port nobody listens on.
int closedPort()
{
    // The zeroed sin_port makes bind pick a free loopback port. The socket is closed before
    // returning, so a connect to that port is expected to be refused.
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

struct Collector : http_client::IHttpResponse
{
    void onResponseData(const std::string& chunk) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty chunk marks the end of the response; every case here expects exactly one.
        if (chunk.empty())
            ++ends;
        body += chunk;
        // Wakes StopEndsATricklingReplyAtOnce, which waits for the first bytes of the body.
        changed.notify_all();
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return body.size();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string body;
    int ends = 0;
};

struct Outcome
{
    HttpRequest::RequestResult result;
    int status;
    std::string body;
    int ends;
};

class HttpRequestTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = std::make_unique<TestPki>();
        InstallationSimProcess::Options options;
        options.rest = true;
        options.pkiDir = pki->dir();
        tls = std::make_unique<InstallationSimProcess>(options);
        // The second simulator is built from the same options with the PKI directory cleared, so
        // it serves plain HTTP; the order of these steps matters.
        options.pkiDir.clear();
        plain = std::make_unique<InstallationSimProcess>(options);
        // Registers the manifest resource, so a GET of OPEN_PATH answers {"version": "1.2.3"}.
        const std::string manifest = R"({"resources": {")" + OPEN_PATH + R"(": {"version": "1.2.3"}}})";
        tls->restControl(manifest);
        plain->restControl(manifest);
    }
    static void TearDownTestSuite()
    {
        tls.reset();
        plain.reset();
        pki.reset();
    }
    void SetUp() override
    {
        // The certificate cases switch the TLS simulator's certificate and mode, so each test
        // starts again from the valid server certificate over TLS.
        tls->restControl(R"({"clear": true, "certificate": "server", "plainHttp": false})");
        plain->restClear();
    }

    static AuthenticationObject tlsWith(const std::string& caFile, bool verifyHost = true)
    {
        AuthenticationObject authentication;
        // The path is widened char by char, which keeps only ASCII paths intact.
        authentication.setServerCA(std::u16string(caFile.begin(), caFile.end()), false, "");
        authentication.setUseTls(true);
        authentication.setVerifyHost(verifyHost);
        // Peer verification stays on in every case; only the host check is optional.
        authentication.setVerifyPeer(true);
        return authentication;
    }

    static Outcome send(const std::string& url, const std::string& method,
                        const AuthenticationObject& authentication,
                        const std::map<std::string, std::string>& headers = {},
                        const std::string& body = "", std::int64_t timeoutMs = 10000)
    {
        Collector collector;
        std::promise<void> finished;
        HttpRequest request("test", url, &collector, true, method, authentication, headers, body,
                            timeoutMs, [&finished](const std::string&) { finished.set_value(); },
                            false, false);
        request.start();
        // Hang guard only: every case here ends by itself well before.
        EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)),
                  std::future_status::ready);
        request.join();
        return {request.getRequestResult(), request.getHttpStatusCode(), collector.body,
                collector.ends};
    }

    static std::unique_ptr<TestPki> pki;
    static std::unique_ptr<InstallationSimProcess> tls;
    static std::unique_ptr<InstallationSimProcess> plain;
};

std::unique_ptr<TestPki> HttpRequestTest::pki;
std::unique_ptr<InstallationSimProcess> HttpRequestTest::tls;
std::unique_ptr<InstallationSimProcess> HttpRequestTest::plain;

TEST_F(HttpRequestTest, HeadersGoInNameOrderAndEmptyValuesSuppressTheHeader)
{
    // Headers arrive in a std::map, so they are sent ordered by name: Accept, Alpha, Zeta. The
    // entry with an empty value and the one with an empty name must not appear at all.
    const Outcome outcome =
        send(plain->restUrl(OPEN_PATH), "GET", AuthenticationObject(),
             {{"Zeta", "last"}, {"Alpha", "first"}, {"Expect", ""}, {"", "nameless"},
              {"Accept", "application/json"}});
    EXPECT_EQ(outcome.result, HttpRequest::RR_NONE);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, R"({"version": "1.2.3"})");
    EXPECT_EQ(outcome.ends, 1);

    const Json::Value headers = plain->restRequests()[0]["headers"];
    std::vector<std::string> ours;
    for (const auto& header : headers) {
        const std::string name = header[0].asString();
        EXPECT_NE(name, "Expect");
        EXPECT_NE(header[1].asString(), "nameless");
        // Only these three names are compared; other headers the request carries are ignored.
        if (name == "Accept" || name == "Alpha" || name == "Zeta")
            ours.push_back(name + ": " + header[1].asString());
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Accept: application/json", "Alpha: first",
                                              "Zeta: last"}));
}

TEST_F(HttpRequestTest, MethodsCarryTheirBodiesOnlyWhereTheyHaveOne)
{
    struct Case
    {
        std::string method;
        std::string body;
        std::string sentBody;
        std::string contentLength; // "" when the header must be absent
    };
    // A POST with an empty body still sends Content-Length: 0. For "a=1&b=2" the length is 7.
    // DELETE and GET drop the given body and send no Content-Length.
    const Case cases[] = {
        {"POST", "", "", "0"},
        {"POST", "a=1&b=2", "a=1&b=2", "7"},
        {"PUT", "{\"x\":1}", "{\"x\":1}", "7"},
        {"PATCH", "p", "p", "1"},
        {"DELETE", "not sent", "", ""},
        {"GET", "not sent", "", ""},
    };
    for (const Case& c : cases) {
        plain->restClear();
        send(plain->restUrl(OPEN_PATH), c.method, AuthenticationObject(), {}, c.body);
        const Json::Value request = plain->restRequests()[0];
        EXPECT_EQ(request["method"].asString(), c.method);
        EXPECT_EQ(request["body"].asString(), c.sentBody) << c.method;
        std::string length;
        for (const auto& header : request["headers"])
            if (header[0].asString() == "Content-Length")
                length = header[1].asString();
        EXPECT_EQ(length, c.contentLength) << c.method << " " << c.body;
    }
}

TEST_F(HttpRequestTest, TimeOutAndRefusedConnectionAreTheirOwnResults)
{
    plain->restMisbehave(OPEN_PATH, "hang");
    // A 300 ms timeout against a route that never answers yields RR_TIMED_OUT with status 0, and
    // the end chunk still arrives once.
    const Outcome hung = send(plain->restUrl(OPEN_PATH), "GET", AuthenticationObject(), {}, "", 300);
    EXPECT_EQ(hung.result, HttpRequest::RR_TIMED_OUT);
    EXPECT_EQ(hung.status, 0);
    EXPECT_EQ(hung.ends, 1);

    const Outcome refused = send("http://127.0.0.1:" + std::to_string(closedPort()) + "/x", "GET",
                                 AuthenticationObject());
    EXPECT_EQ(refused.result, HttpRequest::RR_NO_CONNECTION);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.ends, 1);

    // Only http and https are spoken.
    EXPECT_EQ(send("file:///etc/hostname", "GET", AuthenticationObject()).result,
              HttpRequest::RR_ERROR);
}

TEST_F(HttpRequestTest, TlsAcceptsOnlyTheInstallationsValidCertificate)
{
    struct Case
    {
        const char* what;
        std::string certificate;
        bool plainHttp;
        std::string caFile;
        bool verifyHost;
        HttpRequest::RequestResult expected;
    };
    // Turning the host check off lets the wrong-host certificate pass, but not a certificate from
    // another CA, because peer verification stays on. A missing or foreign CA file and plain HTTP
    // on the TLS port are all reported as RR_TLS_ERROR.
    const Case cases[] = {
        {"good CA", "server", false, pki->file("ca.pem"), true, HttpRequest::RR_NONE},
        {"other CA", "other", false, pki->file("ca.pem"), true, HttpRequest::RR_TLS_ERROR},
        {"wrong host", "wronghost", false, pki->file("ca.pem"), true, HttpRequest::RR_TLS_ERROR},
        {"wrong host, host check off", "wronghost", false, pki->file("ca.pem"), false,
         HttpRequest::RR_NONE},
        {"other CA, host check off", "other", false, pki->file("ca.pem"), false,
         HttpRequest::RR_TLS_ERROR},
        {"expired", "expired", false, pki->file("ca.pem"), true, HttpRequest::RR_TLS_ERROR},
        {"plain HTTP on the TLS port", "server", true, pki->file("ca.pem"), true,
         HttpRequest::RR_TLS_ERROR},
        {"missing CA file", "server", false, pki->file("no-such-ca.pem"), true,
         HttpRequest::RR_TLS_ERROR},
        {"CA of another installation", "server", false, pki->file("other-ca.pem"), true,
         HttpRequest::RR_TLS_ERROR},
    };
    for (const Case& c : cases) {
        tls->restControl(R"({"certificate": ")" + c.certificate + R"(", "plainHttp": )" +
                         (c.plainHttp ? "true" : "false") + "}");
        const Outcome outcome =
            send(tls->restUrl(OPEN_PATH), "GET", tlsWith(c.caFile, c.verifyHost));
        EXPECT_EQ(outcome.result, c.expected) << c.what;
        // A status is expected only when the request succeeded; every failed handshake leaves it
        // at 0.
        EXPECT_EQ(outcome.status, c.expected == HttpRequest::RR_NONE ? 200 : 0) << c.what;
    }
}

TEST_F(HttpRequestTest, ClientStalledInTheHandshakeDoesNotHoldUpOthers)
{
    const int stalled = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(tls->restPort()));
    // Opens a raw TCP connection to the TLS port and never sends a handshake. The request made
    // while it stays open must still get its 200.
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const Outcome outcome = send(tls->restUrl(OPEN_PATH), "GET", tlsWith(pki->file("ca.pem")));
    close(stalled);
    EXPECT_EQ(outcome.result, HttpRequest::RR_NONE);
    EXPECT_EQ(outcome.status, 200);
}

TEST_F(HttpRequestTest, StopEndsATricklingReplyAtOnce)
{
    plain->restMisbehave(OPEN_PATH, "trickle");
    Collector collector;
    std::promise<void> finished;
    auto done = finished.get_future();
    // A timeout of -1 leaves only stop() to end the trickling reply early.
    HttpRequest request("trickle", plain->restUrl(OPEN_PATH), &collector, true, "GET",
                        AuthenticationObject(), {}, "", -1,
                        [&finished](const std::string&) { finished.set_value(); }, false, false);
    request.start();
    {
        std::unique_lock<std::mutex> lock(collector.mutex);
        ASSERT_TRUE(collector.changed.wait_for(lock, std::chrono::seconds(20),
                                               [&] { return !collector.body.empty(); }));
    }
    // Called only once some body bytes have arrived, so the stop interrupts a transfer already in
    // progress.
    request.stop();
    // The whole reply would take seconds; a stop must not wait for it. Generous hang guard.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    request.join();
    // A stop is not reported as an error. The body is shorter than the full manifest, and exactly
    // one end chunk is delivered.
    EXPECT_EQ(request.getRequestResult(), HttpRequest::RR_NONE);
    EXPECT_LT(collector.body.size(), std::string(R"({"version": "1.2.3"})").size());
    EXPECT_EQ(collector.ends, 1);
}

TEST_F(HttpRequestTest, BlockingGetIsTrueOnlyFor200AndBoundsTheBody)
{
    std::ostringstream out;
    EXPECT_TRUE(http_client::httpGet(plain->restUrl(OPEN_PATH), out, 5, {{"X-Test", "yes"}}));
    EXPECT_EQ(out.str(), R"({"version": "1.2.3"})");
    bool sent = false;
    const Json::Value headers = plain->restRequests()[0]["headers"];
    for (const auto& header : headers)
        sent = sent || (header[0].asString() == "X-Test" && header[1].asString() == "yes");
    EXPECT_TRUE(sent);

    std::ostringstream missing;
    // A resource the simulator does not have, and a 201 reply, both make httpGet return false,
    // because only 200 counts.
    EXPECT_FALSE(http_client::httpGet(plain->restUrl("/clients/none.pem"), missing, 5, {}));
    plain->restMisbehave(OPEN_PATH, "status:201");
    std::ostringstream created;
    EXPECT_FALSE(http_client::httpGet(plain->restUrl(OPEN_PATH), created, 5, {}));

    // Over 1 MiB: refused part-way.
    const std::string big(1100 * 1024, 'x');
    // Serves a string of 1100 KiB, above httpGet's 1 MiB cap. The transfer fails, and the stream
    // keeps at most 1 MiB because the crossing chunk is never written.
    plain->restControl(R"({"resources": {"/clients/big.pem": ")" + big + "\"}}");
    std::ostringstream huge;
    EXPECT_FALSE(http_client::httpGet(plain->restUrl("/clients/big.pem"), huge, 5, {}));
    EXPECT_LE(huge.str().size(), 1024u * 1024u);
}

} // namespace
