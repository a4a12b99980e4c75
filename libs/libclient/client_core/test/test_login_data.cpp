// The login data of the login machine: the server text's host and port through the resolver
// seam, the hashed password, the gateway's address, and the random delay before an automatic
// login.

#include <client_core/login_state_machine.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using morl2_client::core::LoginStateMachine;

constexpr std::uint16_t DEFAULT_PORT = 8000;

// The steps' data without a running machine; the resolver answers from a table.
class DataMachine : public morl2_client::desktop_base::LoginStateMachine
{
public:
    DataMachine()
        : morl2_client::desktop_base::LoginStateMachine(2, "Desktop", "1.0.0", 7, DEFAULT_PORT,
                                                        1883, L"", false, 1, 0)
    {}

    // host -> answer; a host not in the table fails to resolve.
    void useTable(std::map<std::string, std::string> table)
    {
        setHostResolver([this, table](const std::string& host, network::IpAddress& address) {
            asked.push_back(host);
            auto found = table.find(host);
            if (found == table.end())
                return false;
            address = network::IpAddress(found->second, network::IpAddress::IPV4);
            return true;
        });
    }
    void useSystem() { setHostResolver(&LoginStateMachine::resolveWithSystem); }

    using LoginStateMachine::drawLoginDelay;
    using LoginStateMachine::onLoginData;
    using LoginStateMachine::parseServerAddress;
    using LoginStateMachine::serverAddressText;

    std::uint16_t port() const { return serverPort_; }
    void setPort(std::uint16_t port) { serverPort_ = port; }
    const std::string& password() const { return password_; }
    const std::string& original() const { return originalServerName_; }

    std::vector<std::string> asked;
};

// "" for an address that is not to be contacted.
struct ServerRow
{
    const char* text;
    const char* address;
    std::uint16_t port; // 1234: the previous port stays
    const char* asked;  // the host the resolver is asked for; null: not asked
    const char* logged; // an ERROR line holding this, or null: no ERROR line
};

TEST(LoginData, ServerTextGivesAddressAndPort)
{
    const std::map<std::string, std::string> table = {
        {"door.example", "192.0.2.10"},
        {"zero.example", "0.0.0.0"},
        {"fe80:", "192.0.2.99"},
    };
    const ServerRow rows[] = {
        // An IPv4 literal is taken without the resolver; without a port the default applies.
        {"192.0.2.7", "192.0.2.7", DEFAULT_PORT, nullptr, nullptr},
        {"192.0.2.7:8080", "192.0.2.7", 8080, nullptr, nullptr},
        {"door.example", "192.0.2.10", DEFAULT_PORT, "door.example", nullptr},
        {"door.example:65535", "192.0.2.10", 65535, "door.example", nullptr},
        {"door.example:0", "192.0.2.10", 0, "door.example", nullptr},
        // A port text that is no 16-bit number leaves the previous port.
        {"door.example:70000", "192.0.2.10", 1234, "door.example", "Port '70000'"},
        {"door.example:", "192.0.2.10", 1234, "door.example", "Port ''"},
        {"door.example:80a", "192.0.2.10", 1234, "door.example", "Port '80a'"},
        {"door.example:-1", "192.0.2.10", 1234, "door.example", "Port '-1'"},
        {"door.example:+80", "192.0.2.10", 1234, "door.example", "Port '+80'"},
        {"door.example: 80", "192.0.2.10", 1234, "door.example", "Port ' 80'"},
        // Split at the last colon: an IPv6 text's head goes to the (IPv4) resolver.
        {"fe80::1", "192.0.2.99", 1, "fe80:", nullptr},
        // Nothing that stands for "no address" is ever contacted.
        {"unknown.example", "", DEFAULT_PORT, "unknown.example", "Could not resolve host name"},
        {"zero.example:8080", "", 8080, "zero.example", "Could not resolve host name"},
        {"0.0.0.0", "", DEFAULT_PORT, nullptr, "Could not resolve host name"},
        {"", "", DEFAULT_PORT, nullptr, "Could not resolve host name"},
        {":8080", "", 8080, nullptr, "Could not resolve host name"},
    };
    for (const ServerRow& row : rows) {
        SCOPED_TRACE(row.text);
        DataMachine machine;
        machine.useTable(table);
        machine.setPort(1234);
        log_testing::LogCapture lines("CLT_LIB");
        const bool usable = machine.parseServerAddress(row.text);
        EXPECT_EQ(usable, std::string(row.address) != "");
        EXPECT_EQ(machine.serverAddressText(), row.address);
        EXPECT_EQ(machine.port(), row.port);
        if (row.asked)
            EXPECT_EQ(machine.asked, std::vector<std::string>{row.asked});
        else
            EXPECT_TRUE(machine.asked.empty());
        bool errorLine = false;
        for (const auto& line : lines.lines())
            if (line.level == logging::ERROR) {
                errorLine = true;
                if (row.logged) {
                    EXPECT_NE(line.message.find(row.logged), std::string::npos) << line.message;
                }
            }
        EXPECT_EQ(errorLine, row.logged != nullptr);
    }
}

TEST(LoginData, SystemResolverFindsLocalhostAndNeverTheUnspecifiedAddress)
{
    DataMachine machine;
    machine.useSystem();
    EXPECT_TRUE(machine.parseServerAddress("localhost:8080"));
    EXPECT_EQ(machine.serverAddressText(), "127.0.0.1");
    EXPECT_EQ(machine.port(), 8080);

    EXPECT_FALSE(machine.parseServerAddress("0.0.0.0:8080"));
    EXPECT_EQ(machine.serverAddressText(), "");
}

// The password is kept as upper-case SHA-256 text unless it comes hashed; neither form, nor
// the password, reaches a log line.
TEST(LoginData, PasswordKeptHashedAndNeverLogged)
{
    const std::string hashOfSecret =
        "2BB80D537B1DA3E38BD30361AA855686BDE0EACD7162FEF6A25FE97BF527A25B"; // "secret"
    struct PasswordRow
    {
        const char* given;
        bool hashed;
        std::string kept;
    };
    for (const PasswordRow& row : {PasswordRow{"secret", false, hashOfSecret},
                                   PasswordRow{hashOfSecret.c_str(), true, hashOfSecret}}) {
        DataMachine machine;
        machine.useTable({{"door.example", "192.0.2.10"}});
        log_testing::LogCapture lines("CLT_LIB", log_testing::LogCapture::Scope::AllModules);
        machine.onLoginData(LoginStateMachine::LoginDataEvent("door.example:8080", "alice",
                                                              row.given, row.hashed, false, true));
        EXPECT_EQ(machine.password(), row.kept);
        EXPECT_EQ(machine.original(), "door.example:8080");
        for (const auto& line : lines.lines()) {
            EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
            EXPECT_EQ(line.message.find("2BB80D53"), std::string::npos) << line.message;
            EXPECT_EQ(line.message.find("2bb80d53"), std::string::npos) << line.message;
        }
    }
}

// Whole seconds from 0 to D + 1, both ends reached: D is the setting, or the automatic retry
// delay for a retry when the setting is 0.
TEST(LoginData, AutomaticLoginDelayStaysWithinItsBounds)
{
    struct DelayRow
    {
        std::uint64_t maxLoginDelay;
        bool retry;
        std::uint64_t highest;
    };
    for (const DelayRow& row : {DelayRow{0, false, 1}, DelayRow{0, true, 31},
                                DelayRow{10, false, 11}, DelayRow{10, true, 11}}) {
        SCOPED_TRACE(std::to_string(row.maxLoginDelay) + (row.retry ? " retry" : " first"));
        std::mt19937 generator(4711);
        std::vector<int> seen(row.highest + 2, 0);
        for (int draw = 0; draw < 4000; ++draw) {
            const std::uint64_t delay =
                DataMachine::drawLoginDelay(row.maxLoginDelay, row.retry, 30, generator);
            ASSERT_LE(delay, row.highest);
            ++seen[delay];
        }
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[row.highest], 0);
    }
}

} // namespace
