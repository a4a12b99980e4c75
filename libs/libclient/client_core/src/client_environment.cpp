/*
 * Owns and sequences the client's runtime parts: the event bus, the RPC and server interfaces, the
 * login manager, the MQTT connector, token handling, the HVX REST API and the media facade. init
 * builds the objects and wires them together with raw pointers. start launches them, and initLogin
 * hands the login manager its peers. stop halts each part whose started flag is set, and deinit
 * destroys them. The media facade is created in start and given up last in stop, together with its
 * callback objects. The destructor runs stop and then deinit.
 */
#include <client_core/client_environment.h>

#include <client_core/call_manager.h>
#include <client_core/client_configuration.h>
#include <client_core/client_log.h>
#include <client_core/kvo_media_cb_impl.h>
#include <client_core/login_manager.h>
#include <client_core/mqtt_connector.h>
#include <client_core/rpc_interface.h>
#include <client_core/server_interface.h>

#include "wide_text.h"

#include <client_basic/manager.h>
#include <event_bus/event_bus.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/token_manager.h>
#include <http_client/http_request.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <oauth_client/token_manager.h>
#include <pj_wrapper/pj_wrapper.h>
#include <rest_client/policies.h>

#include <basic/sprintf.h>

namespace morl2_client {
namespace core {

namespace {

// Once the client stops, a wait for the media facade ends when nothing of it has moved on for
// this long (a facade held in a peer, such as a sound server that stopped answering): a
// facade that is slow but moves on is waited for. Its release waits at most MEDIA_RELEASE_MOST
// in all where the process may leave a held facade behind.
constexpr std::chrono::milliseconds MEDIA_STALL{700};
constexpr std::chrono::milliseconds MEDIA_RELEASE_MOST{10000};

// The one client type whose volumes the media engine takes in decibels.
constexpr std::int32_t CLIENT_TYPE_MORVANE = 6;

// Maps the configuration onto the media engine's settings. SIP takes the call limit, the SIP port
// and the audio port range as its RTP start and width, and binds to the wildcard address; the
// video port range is not used here. The account limit is fixed at ten whatever the configuration
// holds, and audioMode comes from the caller.
kvoMedia::KvoMediaSettings createKvoMediaSettings(const ClientConfiguration& configuration,
                                                  std::int32_t audioMode)
{
    kvoMedia::KvoMediaSettings settings(kvoMedia::KvoMediaSettings::KVO_MORL2);
    settings.sip.maxAccounts = 10;
    settings.sip.maxCalls = configuration.maxCalls;
    settings.sip.sipPort = configuration.sipPort;
    settings.sip.rtpPort = configuration.audioPortRangeStart;
    settings.sip.rtpPortRange = configuration.audioPortRangeWidth;
    settings.sip.localAddress = "0.0.0.0";
    settings.sip.userAgent = "";
    settings.audio.aecConfigCall = configuration.aecConfig;
    settings.audio.aecConfigOuterCall = "";
    settings.audio.audioMode = audioMode;
    settings.audio.volumeInDb = configuration.clientType == CLIENT_TYPE_MORVANE;
    return settings;
}

} // namespace

ClientEnvironment::ClientEnvironment() = default;

// deinit() calls stop() again. That second run finds every started flag cleared and kvoMedia_
// already moved out, so it does nothing more.
ClientEnvironment::~ClientEnvironment()
{
    stop();
    deinit();
}

// Builds every part but starts none. Only the address of configuration is kept and startKvoMedia
// reads it later, so the caller's ClientConfiguration must stay alive while this environment uses
// it.
void ClientEnvironment::init(const std::string& clientId, const ClientConfiguration& configuration)
{
    configuration_ = &configuration;
    eventBus_ = std::make_unique<event_bus::EventBus>("Client event bus");
    rpcInterface_ = std::make_unique<RpcInterface>();
    serverInterface_ = std::make_unique<ServerInterface>();
    loginManager_ = std::make_unique<LoginManager>(
        configuration.clientType, configuration.productName, configuration.clientVersion,
        configuration.rpcPort, configuration.mqttPort, configuration.caFilePath,
        configuration.rpcIgnoreAccountInUse, configuration.clientBuild);
    mqttConnector_ = std::make_unique<MqttConnector>(configuration.tlsVerifyHost);
    // The old policy is dropped before tokenManager_ is replaced because the policy keeps a raw
    // pointer to the token manager. In the other order, a second init would leave it briefly
    // pointing at a destroyed manager.
    tokenAuthorizationPolicy_.reset();
    tokenManager_ = std::make_unique<hvx_rest_api::TokenManager>(clientId);
    tokenAuthorizationPolicy_ =
        std::make_unique<oauth_client::TokenAuthorizationPolicy>(tokenManager_.get(), nullptr);
    // The host check stays on unless the configuration turns it off for an installation
    // whose certificate lacks its address; MQTT follows the same setting.
    if (configuration.tlsEnabled)
        encryptionPolicy_ = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
            toUtf16(configuration.caFilePath), configuration.tlsVerifyHost);
    else
        encryptionPolicy_ = std::make_unique<rest_client::NoEncryptionPolicy>();
    const types::Uri base = types::Uri("api") / "op" / "v1.0";
    // The scheme for the main REST port follows tlsEnabled, and the CA path arrives already
    // emptied by ClientConfiguration when TLS is off. The authorization policy goes in as a raw
    // pointer, and deinit() resets hvxRestApi_ before tokenAuthorizationPolicy_ to keep that
    // pointer valid.
    hvxRestApi_ = std::make_unique<hvx_rest_api::HvxRestApi>(
        configuration.tlsEnabled ? "https" : "http", "http", "", configuration.hvxRestPort,
        network::Port(configuration.hvxInitPort), 30000, boost::filesystem::path(toUtf8(configuration.caFilePath)),
        tokenAuthorizationPolicy_.get(), encryptionPolicy_.get(), base,
        base / "system" / "oauth" / "token", network::Port(configuration.hvxCaPort));
    hvxRestApi_->getInitApi()->setCaReplacementAllowed(configuration.caReplacementAllowed);

    // These two managers are registered in the provider, and they are the two types that
    // CommandSink looks up by type.
    KVO_CHECK_VALID_POINTER(loginManager_.get(), "No login manager!");
    KVO_CHECK_VALID_POINTER(serverInterface_.get(), "No server interface!");
    managerProvider_ = std::make_unique<bsc::ManagerProvider>();
    managerProvider_->addManager(loginManager_.get());
    managerProvider_->addManager(serverInterface_.get());
}

// Starts the parts in dependency order and sets each started flag right after its part starts, so
// stop() undoes only what did start. The token manager needs the REST API's token and init APIs,
// and MQTT gets the login manager, so init() must have run. The media facade starts first, with
// audio off.
void ClientEnvironment::start()
{
    aborted_ = false;
    http_client::transferAbort().reset();
    startKvoMedia(kvoMedia::KvoAudioSettings::AM_NO_AUDIO);
    eventBus_->start();
    busStarted_ = true;
    KVO_CHECK(hvxRestApi_, "No HVX REST API!");
    tokenManager_->start(hvxRestApi_->getTokenApi(), hvxRestApi_->getInitApi());
    tokenManagerStarted_ = true;
    tokenAuthorizationPolicy_->startObserving();
    observing_ = true;
    mqttConnector_->start(loginManager_.get());
    mqttStarted_ = true;
    rpcInterface_->start();
    rpcStarted_ = true;
}

// Each object here depends on the one before. The forwarder wraps the callback, the settings read
// configuration_ (so init() must have run), and the CommandExecuter receives the forwarder. The
// facade reaches the callback and forwarder only through raw pointers, which is why stop() hands
// them to release along with it.
void ClientEnvironment::startKvoMedia(std::int32_t audioMode)
{
    auto& log = getLogChannel();
    KVO_LOG(log, logging::DEBUG, "Registering kvoMedia thread.");
    PjWrapper::getInstance().setLogLevel(1);
    kvoMediaThreadRegistration_ = std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
    KVO_LOG(log, logging::DEBUG, "Creating kvoMedia callback.");
    kvoMediaCb_ = std::make_unique<KvoMediaCbImpl>();
    KVO_LOG(log, logging::DEBUG, "Creating kvoMedia callback event forwarder.");
    kvoMediaCbEventForwarder_ =
        std::make_unique<kvoMedia::DefaultKvoMediaCbEventForwarder>(kvoMediaCb_.get());
    KVO_LOG(log, logging::DEBUG, "Creating kvoMedia settings.");
    const kvoMedia::KvoMediaSettings settings = createKvoMediaSettings(*configuration_, audioMode);
    KVO_LOG(log, logging::DEBUG, "Creating kvoMedia.");
    kvoMedia_ = std::make_shared<kvoMedia::CommandExecuter>(kvoMediaCbEventForwarder_.get(),
                                                            settings);
    KVO_LOG(log, logging::DEBUG, "Created kvoMedia.");
}

// The media observers are registered on the callback that start() created, so start() must come
// first whenever any observer is passed.
void ClientEnvironment::initLogin(INotificationInterface* notificationInterface,
                                  int maxLoginAttempts, std::uint64_t maxLoginDelay,
                                  bool readVersionFile, const std::wstring& versionFilePath,
                                  CallManager* callManager,
                                  const std::vector<kvoMedia::IKvoMediaCb*>& mediaObservers,
                                  const LoginTimings& timings)
{
    loginManager_->init(rpcInterface_.get(), callManager, mqttConnector_.get(),
                        tokenManager_.get(), eventBus_.get(), eventBus_.get(),
                        notificationInterface, hvxRestApi_.get(), readVersionFile,
                        versionFilePath, maxLoginAttempts, maxLoginDelay, timings);
    loginManager_->start();
    loginStarted_ = true;
    serverInterface_->start(loginManager_.get(), rpcInterface_.get(), notificationInterface,
                            eventBus_.get(), eventBus_.get());
    serverInterfaceStarted_ = true;
    for (kvoMedia::IKvoMediaCb* observer : mediaObservers)
        kvoMediaCb_->registerObserver(observer);
}

// Runs at most once per start: aborted_ blocks repeats, and an unstarted bus means nothing runs.
// The media facade is told to begin stopping first, then HTTP, RPC and MQTT requests in flight are
// aborted. stop() and stopLogin() both call this, so whichever comes first does the work.
void ClientEnvironment::abortRequests()
{
    if (aborted_ || !busStarted_)
        return;
    aborted_ = true;
    KVO_LOG(getLogChannel(), logging::INFO, "Stopping: the requests in flight are aborted.");
    if (kvoMedia_)
        kvoMedia_->beginStop(MEDIA_STALL);
    http_client::transferAbort().abort();
    if (rpcStarted_)
        rpcInterface_->abortRequests();
    if (mqttStarted_)
        mqttConnector_->abortRequests();
}

// When run before stop(), this leaves aborted_ set and loginStarted_ cleared, so the later stop()
// skips both the abort and the login manager.
void ClientEnvironment::stopLogin()
{
    abortRequests();
    if (loginStarted_) {
        loginManager_->stop();
        loginStarted_ = false;
    }
}

// Stops the parts roughly in reverse of start. The server interface stops before the login manager
// it was given, then RPC, MQTT, the token manager and the policy's observing, then the bus, and
// the media facade last.
void ClientEnvironment::stop()
{
    abortRequests();
    if (serverInterfaceStarted_) {
        serverInterface_->stop();
        serverInterfaceStarted_ = false;
    }
    stopLogin();
    if (rpcStarted_) {
        rpcInterface_->stop();
        rpcStarted_ = false;
    }
    if (mqttStarted_) {
        mqttConnector_->stop();
        mqttStarted_ = false;
    }
    if (tokenManagerStarted_) {
        tokenManager_->stop();
        tokenManagerStarted_ = false;
    }
    if (observing_) {
        tokenAuthorizationPolicy_->stopObserving();
        observing_ = false;
    }
    if (busStarted_) {
        eventBus_->halt();
        busStarted_ = false;
        // Nothing of this client transfers any more.
        http_client::transferAbort().reset();
    }
    // The only owner: the media engine goes here, after the managers that used it stopped,
    // waited for while it moves on. What its end still reaches goes with it.
    if (kvoMedia_) {
        // Moving both out of the members leaves nothing here pointing at them. The shared pointer
        // is handed to release and also kept for the check below, so both objects live at least
        // until release returns.
        struct Callbacks
        {
            std::unique_ptr<KvoMediaCbImpl> callback;
            std::unique_ptr<kvoMedia::IkvoMediaCbEventForwarder> forwarder;
        };
        auto callbacks = std::make_shared<Callbacks>(
            Callbacks{std::move(kvoMediaCb_), std::move(kvoMediaCbEventForwarder_)});
        if (!kvoMedia::release(std::move(kvoMedia_), callbacks, MEDIA_STALL,
                               MEDIA_RELEASE_MOST) &&
            callbacks->callback)
            // The observers go with this client; the facade left behind may still call back.
            callbacks->callback->forgetObservers();
    }
}

// Destroys the parts in an order that keeps raw pointers valid. Managers leave the provider before
// they are destroyed. The login manager and REST API go before the RPC, MQTT, policy and token
// objects they were given. The policy goes before the token manager it points at, and the event
// bus goes last.
void ClientEnvironment::deinit()
{
    stop();
    if (managerProvider_) {
        managerProvider_->removeManager(serverInterface_.get());
        managerProvider_->removeManager(loginManager_.get());
        managerProvider_.reset();
    }
    loginManager_.reset();
    serverInterface_.reset();
    rpcInterface_.reset();
    mqttConnector_.reset();
    hvxRestApi_.reset();
    tokenAuthorizationPolicy_.reset();
    tokenManager_.reset();
    eventBus_.reset();
}

// This getter and the three below check for null, so calling them before init() or after deinit()
// trips the check.
event_bus::EventBus* ClientEnvironment::getEventBus() const
{
    KVO_CHECK_VALID_POINTER(eventBus_.get(), "No event bus!");
    return eventBus_.get();
}

bsc::ManagerProvider* ClientEnvironment::getManagerProvider() const
{
    KVO_CHECK_VALID_POINTER(managerProvider_.get(), "No manager provider!");
    return managerProvider_.get();
}

MqttConnector* ClientEnvironment::getMqttConnector() const
{
    KVO_CHECK_VALID_POINTER(mqttConnector_.get(), "No mqtt connector!");
    return mqttConnector_.get();
}

hvx_rest_api::HvxRestApi* ClientEnvironment::getHvxRestApi() const
{
    KVO_CHECK(hvxRestApi_, "No HVX REST API!");
    return hvxRestApi_.get();
}

// Unchecked, unlike the other getters: the pointer is empty before start() and after stop(), since
// stop() moves the facade out.
std::shared_ptr<kvoMedia::IKvoMedia> ClientEnvironment::getKvoMedia() const
{
    return kvoMedia_;
}

} // namespace core
} // namespace morl2_client
