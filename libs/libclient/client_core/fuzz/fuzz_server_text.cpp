// A server text as a user may type it, through the login machine's parser with a resolver that
// answers from the text alone: whatever it holds, the parser returns; the address is usable
// exactly when it is no "no address", every log line stays short and free of control bytes,
// and a port is taken only from a text of digits.
#include <client_core/login_state_machine.h>

#include <log_testing/log_capture.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class Parser : public morl2_client::desktop_base::LoginStateMachine
{
public:
    Parser()
        : LoginStateMachine(2, "pc-client", "1.0.0", 0, 8000, 1883, L"", false, 3, 0)
    {
        // Hosts starting with "ok" resolve, "zero" resolves to the unspecified address.
        setHostResolver([](const std::string& host, network::IpAddress& address) {
            if (host.rfind("ok", 0) == 0)
                address = network::IpAddress("192.0.2.1", network::IpAddress::IPV4);
            else if (host.rfind("zero", 0) == 0)
                address = network::IpAddress("0.0.0.0", network::IpAddress::IPV4);
            else
                return false;
            return true;
        });
    }
    using LoginStateMachine::parseServerAddress;
    using LoginStateMachine::serverAddressText;
    std::uint16_t port() const { return serverPort_; }
    void setPort(std::uint16_t port) { serverPort_ = port; }
};

bool printable(const std::string& text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Parser parser;
    const std::string text = fuzz::text(data, size);
    parser.setPort(1234);

    log_testing::LogCapture capture("CLT_LIB", log_testing::LogCapture::Scope::AllModules);
    const bool usable = parser.parseServerAddress(text);
    const std::string address = parser.serverAddressText();
    FUZZ_CHECK(usable == !address.empty());
    FUZZ_CHECK(address != "0.0.0.0");

    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string portText = text.substr(colon + 1);
        const bool digits =
            !portText.empty() && portText.find_first_not_of("0123456789") == std::string::npos;
        const std::size_t first = digits ? portText.find_first_not_of('0') : 0;
        const std::string significant =
            first == std::string::npos ? std::string("0") : portText.substr(first);
        const bool inRange = digits && significant.size() <= 5 && std::stoul(significant) <= 65535;
        FUZZ_CHECK(inRange ? parser.port() == std::stoul(significant) : parser.port() == 1234);
    } else {
        FUZZ_CHECK(parser.port() == 8000);
    }
    for (const auto& line : capture.lines()) {
        FUZZ_CHECK(line.message.size() <= 400);
        FUZZ_CHECK(printable(line.message));
    }
    return 0;
}
