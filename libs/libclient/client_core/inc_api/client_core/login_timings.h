#pragma once
// The waits of the login state machine. The defaults are the product's; tests shorten them.

#include <chrono>

namespace morl2_client {
namespace core {

struct LoginTimings
{
    // Until the server reports "ONLINE" after the MQTT login.
    std::chrono::milliseconds serverOnline{30000};
    // Between two MQTT reconnects while waiting for a login.
    std::chrono::milliseconds mqttRetry{5000};
    // Upper bound of the random delay before an automatic login after a failed one.
    std::chrono::seconds autoRetryDelay{30};
    // Until the call manager reports the SIP unregistration of a logout.
    std::chrono::milliseconds unregistrationReport{5000};
    // How long the JSON-RPC logout waits for the calls that the SIP logout ended to stop their
    // video at the server (which needs the JSON-RPC login).
    std::chrono::milliseconds loggedOutCallsVideo{5000};
    // How long rpcRelogin waits for the machine's answer.
    std::chrono::milliseconds reloginWait{60000};
    // How long stop lets the machine work off what is queued.
    std::chrono::milliseconds stopDrain{5000};
};

} // namespace core
} // namespace morl2_client
