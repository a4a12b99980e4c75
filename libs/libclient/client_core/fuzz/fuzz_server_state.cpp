// A payload of the server-state topic through the login machine's handler: whatever it holds,
// the handler returns, and every log line it leads to stays short, well-formed UTF-8 and free
// of control characters.
// The text shown for a payload is a bounded, escaped rendering of it.
#include <client_core/login_state_machine.h>

#include <log_testing/log_capture.h>

#include <fuzz_check.h>
#include <fuzz_log.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class Handler : public morl2_client::desktop_base::LoginStateMachine
{
public:
    Handler()
        : LoginStateMachine(2, "pc-client", "1.0.0", 0, 8000, 1883, L"", false, 3, 0)
    {}
    using LoginStateMachine::onServerState;
    using LoginStateMachine::textForLog;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Handler handler;
    const std::string text = fuzz::text(data, size);

    const std::string shown = Handler::textForLog(text);
    FUZZ_CHECK(shown.size() <= 200);
    FUZZ_CHECK(fuzz::cleanLogMessage(shown));
    bool plain = text.size() <= 200;
    for (char c : text)
        plain = plain && c >= 0x20 && c < 0x7f && c != '\\';
    if (plain)
        FUZZ_CHECK(shown == text);

    log_testing::LogCapture capture("CLT_LIB", log_testing::LogCapture::Scope::AllModules);
    handler.onServerState({}, std::vector<unsigned char>(data, data + size));
    for (const auto& line : capture.lines()) {
        FUZZ_CHECK(line.message.size() <= 300);
        FUZZ_CHECK(fuzz::cleanLogMessage(line.message));
    }
    return 0;
}
