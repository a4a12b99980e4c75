/*
 * Tests the server finder in three layers: the pure parsing and address helpers, `findServers`
 * against an installation simulator whose responder is switched between behaviours over REST, and
 * interface listing plus broadcast inside a private network namespace. The `FinderTest` suite
 * shares one simulator process, so each test sets the responder mode before calling `find` and
 * ends by restoring normal mode. The namespace test re-runs this binary under `unshare -n` with an
 * environment variable set, and only that child takes the setup branch.
 */
#include <finder/finder.h>

#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Only loopback is probed, so the simulator on this machine answers without any real network
// traffic.
finder::Interface loopback()
{
    return {"lo", network::IpAddress("127.0.0.1", network::IpAddress::IPV4),
            network::IpAddress("127.255.255.255", network::IpAddress::IPV4)};
}

} // namespace

TEST(FinderParse, TableOfAnswers)
{
    struct Row
    {
        std::string answer;
        bool ok;
        std::string version;
    };
    // The rows pin the answer format: seven fields split on "|", with the last field taking the
    // rest, extra "|" and backslashes included. Fewer than seven fields, or a backslash in an
    // earlier field, fails, and "||||||" gives seven empty fields.
    const Row rows[] = {
        {"host|10.0.0.2|255.0.0.0|00-11|Door|SN1|2.4.1", true, "2.4.1"},
        {"h|i|n|m|na|s|v|extra", true, "v|extra"},
        {"||||||", true, ""},
        {"h|i|n|m|na|s", false, ""},
        {"h|i|n|m\\x|na|s|v", false, ""},
        {"h|i|n|m|na|s|v\\ and anything", true, "v\\ and anything"},
        {"", false, ""},
    };
    for (const auto& row : rows) {
        // Every output is prefilled with "-", so a failed parse can be checked to have left the
        // outputs unchanged.
        std::string f[7] = {"-", "-", "-", "-", "-", "-", "-"};
        EXPECT_EQ(finder::parseServerInfo(row.answer, f[0], f[1], f[2], f[3], f[4], f[5], f[6]),
                  row.ok)
            << row.answer;
        EXPECT_EQ(f[6], row.ok ? row.version : "-") << row.answer; // untouched on failure
    }
    EXPECT_TRUE(finder::isValidServerAddress("192.168.1.20"));
    // A "|" in an address is refused, as are empty addresses.
    EXPECT_FALSE(finder::isValidServerAddress("evil.example|"));
    EXPECT_FALSE(finder::isValidServerAddress(""));
}

TEST(FinderParse, BroadcastAddress)
{
    EXPECT_EQ(finder::broadcastAddress(0xC0A80114u, 0xFFFFFF00u), 0xC0A801FFu); // 192.168.1.20/24
    EXPECT_EQ(finder::broadcastAddress(0x0A4D0002u, 0xFFFF0000u), 0x0A4DFFFFu);
}

class FinderTest : public ::testing::Test
{
protected:
    // The simulator is started once for the whole suite, with REST control so that tests can
    // change the responder and with the gateway enabled.
    static void SetUpTestSuite()
    {
        installation_sim::InstallationSimProcess::Options options;
        options.rest = true;
        options.gateway = true;
        sim = std::make_unique<installation_sim::InstallationSimProcess>(options);
    }
    static void TearDownTestSuite() { sim.reset(); }

    static void mode(const std::string& finderOrder)
    {
        // The given JSON becomes the value of "finder" in the control request, so callers pass
        // only the finder object.
        sim->restControl(R"({"finder": )" + finderOrder + "}");
    }
    static std::vector<std::string> find(finder::Options options = finder::Options())
    {
        options.port = static_cast<std::uint16_t>(sim->finderPort());
        // A 400 ms silence keeps each discovery short, and the delayed mode below (200 ms) still
        // fits inside it.
        options.silence = std::chrono::milliseconds(400);
        // The "kept" entry checks that `findServers` appends to the vector. If it cleared the
        // vector, the erase would drop a real answer and the comparisons would fail.
        std::vector<std::string> answers{"kept"};
        finder::findServers(answers, {loopback()}, options);
        answers.erase(answers.begin());
        return answers;
    }

    inline static std::unique_ptr<installation_sim::InstallationSimProcess> sim;
};

TEST_F(FinderTest, CollectsTheAnswersOfTheResponder)
{
    const std::string one = "door-1|127.0.0.1|255.0.0.0|00-11-22-33-44-55|Front|SN-1|2.4.1";
    const std::string two = "door-2|127.0.0.1|255.0.0.0|00-11-22-33-44-66|Back|SN-2|2.4.1";
    mode(R"({"mode": "normal", "answers": [")" + one + R"("]})");
    EXPECT_EQ(find(), std::vector<std::string>{one});
    mode(R"({"mode": "normal", "answers": [")" + one + R"(", ")" + two + R"("]})");
    EXPECT_EQ(find(), (std::vector<std::string>{one, two}));
    // The text ends at its first zero byte.
    mode(R"({"mode": "normal", "answers": ["a|b|c|d|e|f|g\u0000hidden"]})");
    EXPECT_EQ(find(), std::vector<std::string>{"a|b|c|d|e|f|g"});
    // An answer of exactly 256 bytes is taken whole.
    const std::string full(256, 'x');
    mode(R"({"mode": "normal", "answers": [")" + full + R"("]})");
    EXPECT_EQ(find(), std::vector<std::string>{full});
}

TEST_F(FinderTest, BadRespondersNeitherBlockNorBreakIt)
{
    const std::string one = "door-1|127.0.0.1|255.0.0.0|00-11|Front|SN-1|2.4.1";
    // Malformed answers may or may not arrive, but none that does may parse.
    mode(R"({"mode": "malformed", "answers": [")" + one + R"("]})");
    for (const auto& answer : find()) {
        std::string f[7];
        EXPECT_FALSE(finder::parseServerInfo(answer, f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
    }
    {
        log_testing::LogCapture log(finder::getLogChannel());
        mode(R"({"mode": "oversize"})");
        // In oversize mode, the 300-byte answer is dropped and logged, and the valid answer that
        // follows is still collected.
        EXPECT_EQ(find(), std::vector<std::string>{one}); // dropped, then listening went on
        EXPECT_TRUE(log.containsPart(logging::WARN, "Dropping an answer of 300 bytes"));
    }
    mode(R"({"mode": "silent"})");
    EXPECT_TRUE(find().empty());
    mode(R"({"mode": "delayed", "delayMs": 200})");
    EXPECT_EQ(find(), std::vector<std::string>{one});
    // A chatty device cannot hold the discovery: at most 64 answers, at most the total bound.
    mode(R"({"mode": "chatty"})");
    const auto start = std::chrono::steady_clock::now();
    const auto answers = find();
    EXPECT_GT(answers.size(), 1u);
    EXPECT_LE(answers.size(), 64u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // hang guard
    finder::Options five;
    // With a 20 s bound, the count of 5 is what ends this discovery.
    five.maxAnswers = 5;
    five.total = std::chrono::seconds(20);
    EXPECT_EQ(find(five).size(), 5u);
    finder::Options fewer;
    fewer.maxAnswers = 1000;
    // Shorter than the default bound, and long enough for the responder to answer more than
    // once on a busy machine.
    fewer.total = std::chrono::seconds(2);
    EXPECT_GT(find(fewer).size(), 1u); // ended by the total bound, not by silence
    // This resets the shared simulator so that later tests do not inherit the chatty mode.
    mode(R"({"mode": "normal"})");
}

// The machine's own interface selection and broadcast, inside a network namespace that this
// test creates with two veth pairs; nothing leaves the namespace.
TEST(FinderNamespace, SelectsInterfacesAndBroadcastsOnEach)
{
    // This branch runs in the child process inside the namespace. There, `fb1` is deliberately
    // left down to check that interfaces that are not up get skipped.
    if (std::getenv("KVO_FINDER_IN_NETNS")) {
        const char* setup =
            "ip link set lo up && "
            "ip link add fa0 type veth peer name fa1 && ip link add fb0 type veth peer name fb1 && "
            "ip addr add 192.168.77.1/24 dev fa0 && ip addr add 192.168.77.2/24 dev fa1 && "
            "ip addr add 10.66.0.1/16 dev fb0 && ip addr add 10.66.0.2/16 dev fb1 && "
            "ip link set fa0 up && ip link set fa1 up && ip link set fb0 up";
        ASSERT_EQ(std::system(setup), 0);
        std::vector<finder::Interface> interfaces;
        ASSERT_TRUE(finder::listInterfaces(interfaces));
        std::vector<std::string> seen;
        for (const auto& interface : interfaces)
            seen.push_back(interface.name + " " + interface.address.toString() + " " +
                           interface.broadcast.toString());
        // lo is skipped, and so is fb1, which is down.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"fa0 192.168.77.1 192.168.77.255",
                                                  "fa1 192.168.77.2 192.168.77.255",
                                                  "fb0 10.66.0.1 10.66.255.255"}));
        installation_sim::InstallationSimProcess::Options options;
        options.rest = true;
        options.gateway = true;
        installation_sim::InstallationSimProcess sim(options);
        sim.restControl(R"({"finder": {"mode": "normal", "answers": ["a|b|c|d|e|f|g"]}})");
        finder::Options finderOptions;
        finderOptions.port = static_cast<std::uint16_t>(sim.finderPort());
        std::vector<std::string> answers;
        finder::findServers(answers, interfaces, finderOptions);
        EXPECT_GE(answers.size(), 2u); // the 77 network and the 66 network both answered
        // The simulator's gateway counts probes, which shows that one broadcast went out per
        // selected network.
        EXPECT_GE(sim.gatewayState()["finderProbes"].asInt(), 2);
        return;
    }
    // First check that this environment allows creating a network namespace, and skip the test
    // otherwise.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot create a network namespace here (unshare -n refused)";
    // The child runs this same executable through its `/proc` path, filtered to this suite, with
    // its output sent to stderr. Its exit status becomes this test's result.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    const std::string command =
        "KVO_FINDER_IN_NETNS=1 unshare -n '" + self + "' --gtest_filter=FinderNamespace.* >&2";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
