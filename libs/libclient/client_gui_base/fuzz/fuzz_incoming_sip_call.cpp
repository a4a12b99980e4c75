// An incoming call of the media layer with any call id, call type, remote user and host and
// display name, as the call manager takes it (the call manager's tests' rig: the real manager
// and calls over recording fakes, logged in, no other call), then the media layer's report
// that the call has ended. Input: the call type (one signed byte), then call id, remote user,
// remote host and display name separated by tabs.
// - a door, standard or storey call with an id of printable characters is admitted, any other
//   type or an empty id or one with control characters rejected at the media layer; nothing
//   else happens to it;
// - every call state the GUI hears names the call by the media layer's call id;
// - an admitted call is gone (CS_DESTROYED) once its end is reported.
#include "call_manager_rig.h"

#include <fuzz_check.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace call_manager_test;

std::vector<std::string> fields(const std::string& text, std::size_t count)
{
    std::vector<std::string> out(count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at <= text.size(); ++i) {
        const std::size_t tab = i + 1 < count ? text.find('\t', at) : std::string::npos;
        out[i] = text.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
        if (tab == std::string::npos)
            break;
        at = tab + 1;
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

// Only a hang reaches it.
constexpr std::chrono::seconds BOUND{20};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::int32_t type = static_cast<std::int8_t>(data[0]);
    const std::vector<std::string> f =
        fields(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 4);
    kvoMedia::KvoCall call;
    call.sipCallId = f[0];
    call.callType = type;
    call.remoteUri = kvoMedia::KvoSipUri(f[1], f[2]);
    call.displayName = f[3];
    call.state = kvoMedia::KVO_RINGING;
    const std::string& id = call.sipCallId;

    Rig rig;
    rig.start();
    rig.manager->onIncomingCall(call);
    rig.barrier();

    bool printableId = !id.empty();
    for (const char c : id)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            printableId = false;
    const bool admissible = printableId && (type == kvoMedia::KvoCall::KVO_DOOR_CALL ||
                                            type == kvoMedia::KvoCall::KVO_STANDARD_CALL ||
                                            type == kvoMedia::KvoCall::KVO_STOREY_CALL);
    const std::string stateHead = "gui.notifyCallState(" + id + ", ";
    const std::string rejected = "media.disconnectCall(" + id + ")";
    FUZZ_CHECK(rig.journal.waitFor(
        [&](const Entries& entries) {
            for (const auto& e : entries)
                if (e == rejected || (startsWith(e, stateHead) &&
                                      e.find(", CS_READY, ") != std::string::npos))
                    return true;
            return false;
        },
        BOUND));
    FUZZ_CHECK(rig.count("media.disconnectCall(", "") == (admissible ? 0u : 1u));

    call.state = kvoMedia::KVO_DISCONNECTED;
    rig.manager->onCallStateChanged(call);
    if (admissible)
        FUZZ_CHECK(rig.journal.waitFor(
            [&](const Entries& entries) {
                for (const auto& e : entries)
                    if (startsWith(e, stateHead) && e.find(", CS_DESTROYED, ") != std::string::npos)
                        return true;
                return false;
            },
            BOUND));
    rig.barrier();
    for (const auto& e : rig.journal.with("gui.notifyCallState("))
        FUZZ_CHECK(startsWith(e, stateHead));
    FUZZ_CHECK(rig.count("media.disconnectCall(", "") == (admissible ? 0u : 1u));
    return 0;
}
