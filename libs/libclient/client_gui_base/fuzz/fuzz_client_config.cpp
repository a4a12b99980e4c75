// The server's client configuration as a JSON-RPC "reqConfig" result, read by the RPC client
// and taken by the login's SIP step into the call manager's SIP login, on the recording media
// facade of the call manager's tests. Whatever the result holds:
// - a result that does not read leaves the configuration the login had;
// - the SIP login either is refused (a registrar address that is no address, or 0.0.0.0, port
//   0, a refresh time that is no time) without an account, or creates exactly one account with
//   the configured SIP account as user and authentication user, the configured password, the
//   registrar as address and port, and the refresh time as its registration time.
#include "call_manager_rig.h"

#include <client_core/login_state_machine.h>

#include <fed_connection.h>
#include <network/ip_address.h>
#include <rpc_client/rpc_client.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace call_manager_test;

// Keeps the settings of every account created.
class AccountMedia : public Media
{
public:
    using Media::Media;
    bool createAccount(const kvoMedia::KvoAccountSettings& settings,
                       kvoMedia::KvoAccount& account) override
    {
        created.push_back(settings);
        return Media::createAccount(settings, account);
    }
    std::vector<kvoMedia::KvoAccountSettings> created;
};

// The call manager with its fakes, started and not logged in.
struct Manager
{
    Manager()
    {
        gui_base::CallManager::Knobs knobs;
        knobs.screenWake = &wake;
        knobs.unregisterSettle = std::chrono::milliseconds(0);
        manager = std::make_unique<gui_base::CallManager>(false, 0, 1, 0, knobs);
        manager->start(media, &server, video, audio, mqtt, bus.bus(), bus.bus(), phoneBook,
                       coreNotifications, gui.notifications());
    }
    ~Manager()
    {
        manager->stop();
        bus.halt();
        manager.reset();
    }

    Journal journal;
    Gui gui{journal};
    Bus bus{journal};
    int element = 0;
    AccountMedia media{journal};
    FakeAudio audio{journal};
    FakeVideo video{journal, &element};
    Server server{journal};
    PhoneBook phoneBook;
    ScreenWake wake{journal};
    Mqtt mqtt{journal};
    client_core_testing::RecordingNotifications coreNotifications;
    std::unique_ptr<gui_base::CallManager> manager;
};

// The login's SIP step on a given configuration.
class SipStep : public morl2_client::desktop_base::LoginStateMachine
{
public:
    SipStep()
        : LoginStateMachine(2, "pc-client", "1.14.0", 1008, 8000, 1883, L"", false, 3, 0)
    {
    }
    bool login(const client_data_types::KVOClientCfgData& config, core::CallManager& manager)
    {
        clientCfgData_ = config;
        callManager_ = &manager;
        return loginCallManager();
    }
};

// The address the registrar text names, when it is one.
bool sameAddress(const std::string& registrar, const network::IpAddress& configured,
                 std::uint16_t port)
{
    const std::string host = configured.isV6() ? "[" + configured.toString() + "]"
                                               : configured.toString();
    return registrar == host + ":" + std::to_string(port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rpc_client::RpcClient client(std::make_unique<rpc_client_fuzz::FedConnection>(
        std::string(reinterpret_cast<const char*>(data), size)));
    client_data_types::KVOClientCfgData config;
    config.account = "unchanged";
    if (client.reqConfig(config) != client_data_types::Statuscode::OK) {
        FUZZ_CHECK(config.account == "unchanged");
        return 0;
    }

    Manager manager;
    SipStep step;
    const bool loggedIn = step.login(config, *manager.manager);

    const network::IpAddress registrar(config.ip, network::IpAddress::IPV4);
    const std::string address = registrar.toString();
    const bool usableRegistrar = address != "0.0.0.0" && address != "::" &&
                                 config.port.value() != 0 &&
                                 config.refresh <= static_cast<std::uint32_t>(
                                                       std::numeric_limits<std::int32_t>::max());
    const auto& created = manager.media.created;
    if (!usableRegistrar) {
        FUZZ_CHECK(!loggedIn);
        FUZZ_CHECK(created.empty());
        return 0;
    }
    FUZZ_CHECK(loggedIn);
    FUZZ_CHECK(created.size() == 1);
    const kvoMedia::KvoAccountSettings& account = created[0];
    FUZZ_CHECK(account.user == config.account);
    FUZZ_CHECK(account.authUser == config.account);
    FUZZ_CHECK(account.password == config.password);
    FUZZ_CHECK(sameAddress(account.registrar, registrar, config.port.value()));
    FUZZ_CHECK(account.registrationTimeout >= 0);
    FUZZ_CHECK(static_cast<std::uint32_t>(account.registrationTimeout) == config.refresh);
    return 0;
}
