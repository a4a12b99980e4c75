/*
 * Runs the MQTT client over the Paho asynchronous library. A public blocking call counts itself as
 * a Caller and queues a command, then waits. The worker calls the library and hands back a
 * CookieJar. The jar's cookie travels to the library packed with the client's registry id as the
 * callback context. PahoLibraryCallbacks copy what the library gives them and, under the
 * process-wide table lock, queue a command only while the client is open. On the worker,
 * deliverOutcome maps the cookie back to its jar and finishes it, which wakes the waiter.
 * Connection state and the jar list are touched only on the worker.
 */
#include <mqtt_client/paho_client.h>

#include <mqtt_client/topic.h>

#include "../mqtt_client_log.h"
#include "../mqtt_initilizer/mqtt_initializer.h"

#include <basic/printable.h>

#include <execution/generic_command.h>

#include <MQTTAsync.h>
#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace mqtt_client {

namespace {

// The context pointer carries the registry id in its upper 32 bits and the request cookie in its
// lower 32 bits, so it needs at least 64 bits.
static_assert(sizeof(void*) >= 8, "a callback context carries client id and cookie");

// The clients that library callbacks may still reach, by id. A callback looks its client up
// and queues its command while holding the lock. A client is open to callbacks from the start
// of its worker until its stop begins, and leaves the table in its destructor, so a callback
// never touches a client that is stopping or being destroyed.
struct ClientEntry
{
    // Set when the constructor registers the client; the entry lives until the destructor erases
    // it.
    PahoClient* client = nullptr;
    // Switched by setCallbacksOpen: true when the worker thread starts, false when stop() or
    // onStopping begins; withClient drops every callback while it is false.
    bool open = false;
};

// One table per process; its mutex guards both the map and lastId, and withClient holds it while
// enqueuing, so a client cannot be erased under a callback.
struct ClientTable
{
    std::mutex mutex;
    std::unordered_map<std::uint32_t, ClientEntry> clients;
    // The last id handed out; the constructor skips 0 and any id still registered when the counter
    // wraps.
    std::uint32_t lastId = 0;
};

// The pointer is initialised once, on first use, by the language's thread-safe static
// initialisation.
ClientTable& clientTable()
{
    // Never destroyed: library threads may still call back while the process exits.
    static ClientTable* table = new ClientTable;
    return *table;
}

// Takes the upper 32 bits: the context 0x0000000300000007 gives client id 3.
std::uint32_t contextClientId(void* context)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context) >> 32);
}

// Takes the lower 32 bits as a signed value: the same context gives cookie 7, and a client-wide
// context gives cookie 0, which createCookieJar never hands out because it counts from 1.
std::int32_t contextCookie(void* context)
{
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(context) & 0xFFFFFFFFu);
}

// Keeps the low 32 bits only: 60 stays 60, and 4294967356 (2^32 + 60) also becomes 60.
int toLibraryInt(std::int64_t value)
{
    return static_cast<int>(static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

// Gives the state's text for log lines; "unknown" covers a value outside the four enumerators.
const char* stateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::CS_DISCONNECTED:
        return "disconnected";
    case ConnectionState::CS_CONNECTING:
        return "connecting";
    case ConnectionState::CS_CONNECTED:
        return "connected";
    case ConnectionState::CS_DISCONNECTING:
        return "disconnecting";
    }
    return "unknown";
}

// An incoming message, moved into the command rather than copied.
class MessageCommand : public PahoCommand
{
public:
    // Takes topic and payload by value, so the library callback can move the copies it just built
    // straight in.
    MessageCommand(std::string topic, std::vector<std::uint8_t> payload)
        : topic_(std::move(topic))
        , payload_(std::move(payload))
    {}

protected:
    // Runs on the worker and passes the stored data to messageArrived, which forwards it to the
    // user's callback.
    void doExecute(IPahoClientImpl& sink) override { sink.messageArrived(topic_, payload_); }

private:
    std::string topic_;
    std::vector<std::uint8_t> payload_;
};

// A command that stores the given arguments and calls its lambda with the worker's
// IPahoClientImpl; it carries the queued outcomes, the connection events and the facade requests.
template <typename... Params>
using CallCommand = execution::GenericCommandWithBaseClass<PahoCommand, IPahoClientImpl, Params...>;

} // namespace

// ---- cookie jar -------------------------------------------------------------------------

CookieJar::CookieJar(PahoClient* client, std::int32_t cookie, bool async)
    : client_(client)
    , cookie_(cookie)
    , async_(async)
{}

// Only the first of finish, giveUp or an expired waitFor sets the result. The return value tells
// the worker whether it came first; connectSuccess, for example, closes the session when it gets
// false.
bool CookieJar::finish(bool result)
{
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (done_)
            return false;
        result_ = result;
        done_ = true;
    }
    // Notified after the lock is released; waiters check done_ again under the lock, so no wake-up
    // is lost.
    condition_.notify_all();
    return true;
}

bool CookieJar::isFinished() const
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    return done_;
}

bool CookieJar::wait()
{
    boost::unique_lock<boost::mutex> lock(mutex_);
    // Loops because a condition variable may wake without a notify.
    while (!done_)
        condition_.wait(lock);
    return result_;
}

bool CookieJar::waitFor(std::chrono::milliseconds timeout, bool* expired)
{
    // A negative timeout is raised to zero, so the wait ends at once unless the jar is already
    // done.
    const auto deadline = boost::chrono::steady_clock::now() +
                          boost::chrono::milliseconds(std::max<std::int64_t>(0, timeout.count()));
    boost::unique_lock<boost::mutex> lock(mutex_);
    while (!done_) {
        // The deadline is absolute, so a spurious wake-up does not lengthen the wait. done_ is
        // checked again because finish may have run just as the wait timed out.
        if (condition_.wait_until(lock, deadline) == boost::cv_status::timeout && !done_) {
            // Given up: the outcome that may still come finds the jar done.
            result_ = false;
            done_ = true;
            if (expired)
                *expired = true;
        }
    }
    // A jar finished by giveUp (from abortRequests or an aborted connect) also counts as expired,
    // so connect() cancels the attempt and awaitJar logs it.
    if (givenUp_ && expired)
        *expired = true;
    return result_;
}

// Finishes with false and marks givenUp_, but does nothing when the outcome came first. Any thread
// may call it; it touches only the jar's own mutex.
void CookieJar::giveUp()
{
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (done_)
            return;
        result_ = false;
        done_ = true;
        givenUp_ = true;
    }
    condition_.notify_all();
}

// ---- library callbacks ------------------------------------------------------------------

struct PahoLibraryCallbacks
{
    using Outcome = PahoClient::Outcome;

    // Runs `post` on the context's client under the table lock; false when the client is gone.
    template <typename Post>
    static bool withClient(void* context, const char* callback, Post post)
    {
        auto& table = clientTable();
        // The lock is held while post runs, so the destructor's erase cannot happen between the
        // lookup and the enqueue.
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto found = table.clients.find(contextClientId(context));
        // Missing means destroyed; not open means not yet started or already stopping. Either way
        // the callback's data goes no further.
        if (found == table.clients.end() || !found->second.open) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "% for a client that is stopping or gone; dropped.", callback);
            return false;
        }
        post(*found->second.client);
        return true;
    }

    // Packs the outcome into a command that calls deliverOutcome on the worker, so the jar lookup
    // happens on the thread that owns cookieJars_.
    static void report(void* context, const char* callback, Outcome outcome, std::int32_t code,
                       const std::string& message)
    {
        // Without a context neither the client nor the cookie can be recovered.
        if (!context) {
            KVO_LOG(getLogChannel(), logging::ERROR, "No context in %; dropped.", callback);
            return;
        }
        const std::int32_t cookie = contextCookie(context);
        // Built before the table lock is taken, so the lock is held only for the lookup and the
        // enqueue.
        auto command = std::make_shared<CallCommand<std::int32_t, std::int32_t, std::string>>(
            [outcome](IPahoClientImpl& impl, std::int32_t jarCookie, std::int32_t failureCode,
                      std::string failureMessage) {
                static_cast<PahoClient&>(impl).deliverOutcome(jarCookie, outcome, failureCode,
                                                              failureMessage);
            },
            cookie, code, message);
        withClient(context, callback, [&command](PahoClient& client) { client.enqueue(command); });
    }

    // The library's message when there is one, else `absent`; for a null response the callers pass
    // code 0.
    static std::string failureMessage(const MQTTAsync_failureData* response, const char* absent)
    {
        return response && response->message ? std::string(response->message) : std::string(absent);
    }

    static void onConnectSuccess(void* context, MQTTAsync_successData* response)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "onConnectSuccess. context: %",
                reinterpret_cast<std::uintptr_t>(context));
        // A success without data is reported as a failed connect, so the waiter gets false.
        if (!response) {
            KVO_LOG(getLogChannel(), logging::ERROR, "No response onConnectSuccess!");
            report(context, "onConnectSuccess", Outcome::ConnectFailed, 0,
                   "Success reported without response data");
            return;
        }
        report(context, "onConnectSuccess", Outcome::ConnectOk, 0, std::string());
    }

    static void onConnectFailure(void* context, MQTTAsync_failureData* response)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "onConnectFailure. context: %",
                reinterpret_cast<std::uintptr_t>(context));
        // With a null response, code 0 and the "not reachable" text are reported.
        report(context, "onConnectFailure", Outcome::ConnectFailed, response ? response->code : 0,
               failureMessage(response, "Server was not reachable!"));
    }

    static void onDisconnectSuccess(void* context, MQTTAsync_successData*)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "onDisconnectSuccess");
        report(context, "onDisconnectSuccess", Outcome::DisconnectOk, 0, std::string());
    }

    static void onDisconnectFailure(void* context, MQTTAsync_failureData* response)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "onDisconnectFailure");
        report(context, "onDisconnectFailure", Outcome::DisconnectFailed,
               response ? response->code : 0, failureMessage(response, ""));
    }

    static void onSubscribeSuccess(void* context, MQTTAsync_successData* response)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "onSubscribeSuccess.");
        // A missing response counts as a failed subscription.
        if (!response) {
            report(context, "onSubscribeSuccess", Outcome::SubscribeFailed, 0,
                   "Success reported without response data");
        } else if (response->alt.qos == 0x80) {
            // The broker's SUBACK refused the subscription.
            report(context, "onSubscribeSuccess", Outcome::SubscribeFailed, 0x80,
                   "Subscription refused by the broker");
        } else {
            report(context, "onSubscribeSuccess", Outcome::SubscribeOk, 0, std::string());
        }
    }

    static void onSubscribeFailure(void* context, MQTTAsync_failureData* response)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "onSubscribeFailure.");
        report(context, "onSubscribeFailure", Outcome::SubscribeFailed,
               response ? response->code : 0, failureMessage(response, ""));
    }

    static void onUnsubscribeSuccess(void* context, MQTTAsync_successData*)
    {
        report(context, "onUnsubscribeSuccess", Outcome::UnsubscribeOk, 0, std::string());
    }

    static void onUnsubscribeFailure(void* context, MQTTAsync_failureData* response)
    {
        report(context, "onUnsubscribeFailure", Outcome::UnsubscribeFailed,
               response ? response->code : 0, failureMessage(response, ""));
    }

    static void onSendSuccess(void* context, MQTTAsync_successData* response)
    {
        if (!response) {
            report(context, "onSendSuccess", Outcome::SendFailed, 0,
                   "Success reported without response data");
            return;
        }
        report(context, "onSendSuccess", Outcome::SendOk, 0, std::string());
    }

    static void onSendFailure(void* context, MQTTAsync_failureData* response)
    {
        report(context, "onSendFailure", Outcome::SendFailed, response ? response->code : 0,
               failureMessage(response, ""));
    }

    // A connection and its loss are queued in order, behind the outcomes and messages that
    // came before them: a loss and the reconnection that follows it are seen in that order.
    static void onConnected(void* context, char* cause)
    {
        // A null cause becomes an empty text; the copy goes into the command.
        const std::string text = cause ? cause : "";
        auto command = std::make_shared<CallCommand<std::string>>(
            [](IPahoClientImpl& impl, std::string why) { impl.connected(why); }, text);
        withClient(context, "onConnected",
                   [&command](PahoClient& client) { client.enqueue(command); });
    }

    static void onConnectionLost(void* context, char* cause)
    {
        const std::string text = cause ? cause : "";
        auto command = std::make_shared<CallCommand<std::string>>(
            [](IPahoClientImpl& impl, std::string why) { impl.connectionLost(why); }, text);
        withClient(context, "onConnectionLost",
                   [&command](PahoClient& client) { client.enqueue(command); });
    }

    static int onMessageArrived(void* context, char* topicName, int topicLength,
                                MQTTAsync_message* message)
    {
        // Returning 1 tells the library the message was handled, which makes freeing topic and
        // message this callback's task; whichever of the two is present is freed here.
        if (!topicName || !message) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Message without topic or content from the library; dropped.");
            if (topicName)
                MQTTAsync_free(topicName);
            if (message)
                MQTTAsync_freeMessage(&message);
            return 1;
        }
        // A length of 0 marks a NUL-terminated topic; otherwise the given length is used, so a
        // topic containing NUL bytes stays whole.
        std::string topic = topicLength > 0 ? std::string(topicName, topicLength)
                                            : std::string(topicName);
        MQTTAsync_free(topicName);
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Received message with % bytes payload for topic '%'!.", message->payloadlen,
                basic::forLog(topic));
        // Only logged; the message is still delivered.
        if (message->qos != 2 && message->dup)
            KVO_LOG(getLogChannel(), logging::WARN, "Received duplicate message!");
        std::vector<std::uint8_t> payload;
        // An empty or null payload gives an empty vector.
        if (message->payloadlen > 0 && message->payload) {
            const auto* bytes = static_cast<const std::uint8_t*>(message->payload);
            payload.assign(bytes, bytes + message->payloadlen);
        }
        // Freed before queuing, since the command holds its own copies.
        MQTTAsync_freeMessage(&message);
        auto command = std::make_shared<MessageCommand>(std::move(topic), std::move(payload));
        // When the client is stopping or gone, the command and its copies are dropped.
        withClient(context, "onMessageArrived",
                   [&command](PahoClient& client) { client.enqueue(command); });
        return 1;
    }

    // OpenSSL's reasons for a failed TLS connection; the library itself reports only -1.
    static int onSslError(const char* text, size_t length, void*)
    {
        std::string reason(text, length);
        // Trailing line ends are trimmed, so the log entry stays on one line.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        KVO_LOG(getLogChannel(), logging::ERROR, "TLS failure: %", reason);
        return 1;
    }
};

// ---- construction and the worker's life ----------------------------------------------------

PahoClient::PahoClient(const std::string& host, network::Port port, const PahoClientConfig& config,
                       IPahoClientCallback* callback, IPahoClientAsyncCallback* asyncCallback)
    : AsyncExecutor("Paho client", execution::StandardWaitPolicy(), false)
    , pahoClientCallback_(callback)
    , pahoClientAsyncCallback_(asyncCallback)
    , serverUri_(std::string(config.trustStore ? "ssl" : "tcp") + "://" + host + ":" +
                 std::to_string(port.value()))
    , config_(config)
{
    // A null message callback ends the process here, before the client enters the table.
    KVO_CHECK_VALID_POINTER(pahoClientCallback_, "PahoClient needs a message callback!");
    // Makes sure the library's one-time global setup has run before the worker creates a library
    // client.
    MqttInitializer::instance();
    if (!pahoClientAsyncCallback_)
        KVO_LOG(getLogChannel(), logging::INFO, "PahoClient started without async call support!");
    auto& table = clientTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Ids start at 1 and skip 0 and every id still registered, so two live clients never share an
    // id, even after the counter wraps.
    do {
        ++table.lastId;
    } while (table.lastId == 0 || table.clients.count(table.lastId) != 0);
    registryId_ = table.lastId;
    // Registered closed: callbacks are dropped until onThreadStarted opens the entry.
    table.clients.emplace(registryId_, ClientEntry{this, false});
}

// A caller inside a public operation: counted while it lives, so that the destructor does not
// pull the client away from under it.
class PahoClient::Caller
{
public:
    explicit Caller(PahoClient& client)
        : client_(client)
    {
        boost::lock_guard<boost::mutex> lock(client_.callersMutex_);
        // Every public blocking operation builds one; connect() plus its connectFacade count the
        // same caller twice, which is harmless.
        ++client_.callers_;
    }
    ~Caller()
    {
        // Notified under the lock: once it is given up, the destructor may end the client.
        boost::lock_guard<boost::mutex> lock(client_.callersMutex_);
        // Only the last caller to leave wakes the destructor.
        if (--client_.callers_ == 0)
            client_.callersLeft_.notify_all();
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

private:
    PahoClient& client_;
};

PahoClient::~PahoClient()
{
    // Destroyed while running: stopping releases every waiter with failure.
    switch (status()) {
    // Running: stop() closes the callbacks, destroys the library client and fails every pending
    // jar, which releases every blocked caller.
    case execution::ExecutorStatus::STARTED:
        KVO_LOG(getLogChannel(), logging::DEBUG, "Client destroyed while running; stopping it.");
        stop();
        break;
    // Someone else requested the stop; this only waits for the worker to end.
    case execution::ExecutorStatus::STOP_REQUESTED:
        join(false);
        break;
    default:
        break;
    }
    {
        boost::unique_lock<boost::mutex> lock(callersMutex_);
        // Callers still inside an operation use the client's members, so the client must outlive
        // them.
        while (callers_ > 0)
            callersLeft_.wait(lock);
    }
    // Erased last and under the table lock; a callback that found this client held the same lock
    // while enqueuing, so no post is under way once this runs.
    auto& table = clientTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.clients.erase(registryId_);
}

// Changed under the table lock, so withClient sees one value for its whole lookup and post.
void PahoClient::setCallbacksOpen(bool open)
{
    auto& table = clientTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.clients.find(registryId_);
    if (found != table.clients.end())
        found->second.open = open;
}

void* PahoClient::requestContext(std::int32_t cookie) const
{
    // Registry id 3 and cookie 7 give 0x0000000300000007. A negative cookie adds only its 32-bit
    // pattern and never spills into the id bits.
    const std::uint64_t value =
        (static_cast<std::uint64_t>(registryId_) << 32) | static_cast<std::uint32_t>(cookie);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

void* PahoClient::clientContext() const
{
    // Cookie 0 marks the client-wide callbacks (connection lost, message, connected); jar cookies
    // start at 1.
    return requestContext(0);
}

bool PahoClient::execute(ItemPtr item)
{
    // Runs each queued command with this client as its target.
    item->execute(*this);
    return true;
}

void PahoClient::onThreadStarted()
{
    // Opened before the library client exists, so nothing the library reports after creation is
    // dropped at the door.
    setCallbacksOpen(true);
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    // Only the two buffering fields are set, and version 0 of the struct covers them.
    options.struct_version = 0;
    options.sendWhileDisconnected = config_.sendWhileDisconnected ? 1 : 0;
    options.maxBufferedMessages = config_.maxBufferedMessages;
    MQTTAsync handle = nullptr;
    bool success = true;
    // No persistence: messages buffered while disconnected are kept only in memory and end with
    // the library client.
    const int created = MQTTAsync_createWithOptions(&handle, serverUri_.c_str(),
                                                    config_.clientId.c_str(),
                                                    MQTTCLIENT_PERSISTENCE_NONE, nullptr, &options);
    if (created != MQTTASYNC_SUCCESS) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Client creation for '%' @ '%' failed (%)!.",
                config_.clientId, serverUri_, created);
        success = false;
        // A failed creation ends the process through this check.
        KVO_CHECK(success, "Initialization of paho client failed!");
    }
    clientHandle_ = handle;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Client '%' @ '%' created.", config_.clientId,
            serverUri_);
    KVO_CHECK_VALID_POINTER(clientHandle_, "Client handle is null after creation!");
    // Registered with the client context, because these callbacks belong to no request; no
    // delivery-complete callback is given.
    const int registered = MQTTAsync_setCallbacks(clientHandle_, clientContext(),
                                                  &PahoLibraryCallbacks::onConnectionLost,
                                                  &PahoLibraryCallbacks::onMessageArrived, nullptr);
    if (registered != MQTTASYNC_SUCCESS) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Registering callbacks failed (%)!", registered);
        success = false;
        KVO_CHECK(success, "Initialization of paho client failed!");
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "Callbacks registered.");
    if (MQTTAsync_setConnected(clientHandle_, clientContext(), &PahoLibraryCallbacks::onConnected) !=
        MQTTASYNC_SUCCESS) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Registering connected callback failed!");
        success = false;
        KVO_CHECK(success, "Initialization of paho client failed!");
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "Connected callback registered.");
}

void PahoClient::onStopping()
{
    // What the library reports while its client is destroyed (pending requests failing) is
    // dropped at the door; the requests are released below.
    setCallbacksOpen(false);
    // Destroyed on the worker like every other library call, before the jars are released, so no
    // outcome can arrive afterwards.
    if (clientHandle_) {
        MQTTAsync handle = clientHandle_;
        MQTTAsync_destroy(&handle);
        clientHandle_ = nullptr;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Client destroyed.");
    }
    // No outcome can come any more: whoever still waits is told the request failed.
    releaseCookieJars("client stopped");
    // Leaves the client disconnected whatever state it was in.
    connectionState_ = ConnectionState::CS_DISCONNECTED;
}

void PahoClient::stop()
{
    // From here on the library's reports are not queued; the worker finishes what is queued.
    setCallbacksOpen(false);
    // Requests the stop, then waits for the worker to end; on its way out the worker runs
    // onStopping.
    requestStop(false);
    join(false);
}

// ---- public blocking operations ------------------------------------------------------------

std::chrono::milliseconds PahoClient::requestBound() const
{
    // After abortRequests, every wait that starts from now on lasts at most 1 s.
    if (aborted_)
        return std::chrono::seconds(1);
    // Values below 1 s are raised: requestTimeout 0 or -5 gives a 1 s bound.
    return std::chrono::seconds(std::max<std::int64_t>(1, config_.requestTimeout));
}

void PahoClient::abortRequests()
{
    JarPtr jar;
    {
        // The flag is set under abortMutex_, the lock connect() holds while it publishes its jar,
        // so a connect either sees the flag or has its jar given up here.
        boost::lock_guard<boost::mutex> lock(abortMutex_);
        aborted_ = true;
        jar = waitingConnect_;
    }
    // giveUp runs outside abortMutex_; it only takes the jar's own mutex.
    if (jar)
        jar->giveUp();
}

bool PahoClient::runFacade(const char* what,
                           const std::function<bool(IPahoClientImpl&, JarPtr&)>& call,
                           JarPtr& jarOut)
{
    bool result = false;
    // result and jarOut are bound by reference; command->wait() keeps this frame alive until the
    // worker has written both.
    auto command = std::make_shared<CallCommand<bool&, JarPtr&>>(
        [&call](IPahoClientImpl& impl, bool& accepted, JarPtr& jar) { accepted = call(impl, jar); },
        result, jarOut);
    // enqueue fails once the executor has stopped; the check then ends the process with `what` as
    // its message.
    const bool wasEnqueued = enqueue(command);
    KVO_CHECK(wasEnqueued, std::string(what));
    command->wait();
    return result;
}

bool PahoClient::awaitJar(const JarPtr& jar, std::chrono::milliseconds bound, const char* what,
                          bool* expired)
{
    // A facade that returned true always set jarOut; a null jar ends the process.
    KVO_CHECK(jar != nullptr, "No cookie jar!");
    bool gaveUp = false;
    const bool result = jar->waitFor(bound, &gaveUp);
    // An expiry after an abort is logged at INFO, an ordinary one at ERROR with the bound in
    // milliseconds.
    if (gaveUp && aborted_)
        KVO_LOG(getLogChannel(), logging::INFO, "% (cookie: %) given up: requests are aborted.",
                what, jar->getCookie());
    else if (gaveUp)
        KVO_LOG(getLogChannel(), logging::ERROR,
                "No outcome of % (cookie: %) within % ms; it counts as failed.", what,
                jar->getCookie(), static_cast<std::int64_t>(bound.count()));
    if (expired)
        *expired = gaveUp;
    return result;
}

bool PahoClient::connectFacade(JarPtr& jarOut, bool async)
{
    // Counted so the destructor waits until this call returns.
    const Caller caller(*this);
    KVO_LOG(getLogChannel(), logging::TRACE, "connectFacade(): Uri '%'", serverUri_);
    return runFacade("Trying to connect while stopped!",
                     [async](IPahoClientImpl& impl, JarPtr& jar) { return impl.connect(jar, async); },
                     jarOut);
}

bool PahoClient::disconnectFacade(JarPtr& jarOut, bool async)
{
    const Caller caller(*this);
    return runFacade(
        "Trying to disconnect while stopped!",
        [async](IPahoClientImpl& impl, JarPtr& jar) { return impl.disconnect(jar, async); }, jarOut);
}

bool PahoClient::subscribeFacade(const std::string& topic, JarPtr& jarOut, bool async)
{
    const Caller caller(*this);
    return runFacade(
        "Trying to subscribe while stopped!",
        [&topic, async](IPahoClientImpl& impl, JarPtr& jar) {
            return impl.subscribe(topic, jar, async);
        },
        jarOut);
}

bool PahoClient::unsubscribeFacade(const std::string& topic, JarPtr& jarOut, bool async)
{
    const Caller caller(*this);
    return runFacade(
        "Trying to unsubscribe while stopped!",
        [&topic, async](IPahoClientImpl& impl, JarPtr& jar) {
            return impl.unsubscribe(topic, jar, async);
        },
        jarOut);
}

bool PahoClient::connect()
{
    const Caller caller(*this);
    JarPtr jar;
    if (!connectFacade(jar, false))
        return false;
    KVO_CHECK(jar != nullptr, "No cookie jar!");
    // connectTimeout 5 gives a 7 s bound; a negative value counts as 0, which gives 2 s.
    const auto bound = std::chrono::seconds(std::max<std::int64_t>(0, config_.connectTimeout) + 2);
    {
        // Published under abortMutex_ so abortRequests can give it up. If the abort came first,
        // the jar is given up here and the wait below returns at once.
        boost::lock_guard<boost::mutex> lock(abortMutex_);
        waitingConnect_ = jar;
        if (aborted_)
            jar->giveUp();
    }
    bool expired = false;
    const bool result = awaitJar(jar, bound, "connect", &expired);
    {
        boost::lock_guard<boost::mutex> lock(abortMutex_);
        // Cleared so a later abortRequests does not give up a jar that has already finished.
        waitingConnect_.reset();
    }
    if (expired) {
        // In front of the queue: the attempt ends before its outcome (if queued already) and
        // before this caller's next request are looked at.
        auto command = std::make_shared<CallCommand<std::int32_t>>(
            [](IPahoClientImpl& impl, std::int32_t cookie) {
                static_cast<PahoClient&>(impl).cancelConnect(cookie);
            },
            jar->getCookie());
        enqueueFront(command);
    }
    return result;
}

bool PahoClient::disconnect()
{
    const Caller caller(*this);
    JarPtr jar;
    if (!disconnectFacade(jar, false))
        return false;
    // Waits at most requestBound(), which is 1 s after an abort.
    return awaitJar(jar, requestBound(), "disconnect");
}

bool PahoClient::subscribe(const std::string& topic)
{
    const Caller caller(*this);
    JarPtr jar;
    if (!subscribeFacade(topic, jar, false))
        return false;
    KVO_LOG(getLogChannel(), logging::TRACE, "Waiting for subscription.");
    const bool result = awaitJar(jar, requestBound(), "subscribe");
    KVO_LOG(getLogChannel(), logging::TRACE, "Waited for subscription.");
    return result;
}

bool PahoClient::unsubscribe(const std::string& topic)
{
    const Caller caller(*this);
    JarPtr jar;
    if (!unsubscribeFacade(topic, jar, false))
        return false;
    return awaitJar(jar, requestBound(), "unsubscribe");
}

// ---- cookie jars --------------------------------------------------------------------------

IPahoClientImpl::JarPtr PahoClient::createCookieJar(bool async)
{
    // Cookies count up from 1 per client. The jar stays in cookieJars_ until its outcome, a cancel
    // or a release removes it.
    const std::int32_t cookie = ++lastCookie_;
    // Built with new because the constructor is private and reachable only through friendship.
    JarPtr jar(new CookieJar(this, cookie, async));
    cookieJars_.push_back(jar);
    KVO_LOG(getLogChannel(), logging::TRACE, "Created cookie jar '%'.", cookie);
    return jar;
}

CookieJar* PahoClient::findCookieJar(std::int32_t cookie) const
{
    // A linear search over the requests that are still pending.
    for (const auto& jar : cookieJars_)
        if (jar->getCookie() == cookie)
            return jar.get();
    return nullptr;
}

void PahoClient::finishCookieJar(CookieJar* jar, bool result, bool erase)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Finishing cookie jar '%'.", jar->getCookie());
    const auto found = std::find_if(cookieJars_.begin(), cookieJars_.end(),
                                    [jar](const JarPtr& held) { return held.get() == jar; });
    const bool known = found != cookieJars_.end();
    // The jar must still be listed; finishing an unknown jar ends the process.
    KVO_CHECK(known, "Finishing cookie jar '%' failed! Cookie jar unknown.", jar->getCookie());
    // false means the waiter's bound ran out or it gave up first; the jar is still erased when
    // asked.
    if (!jar->finish(result))
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Cookie jar '%' had been given up; its late outcome (%) is dropped.",
                jar->getCookie(), result);
    if (erase)
        cookieJars_.erase(found);
}

void PahoClient::eraseCookieJar(const CookieJar* jar)
{
    const auto found = std::find_if(cookieJars_.begin(), cookieJars_.end(),
                                    [jar](const JarPtr& held) { return held.get() == jar; });
    // Only for jars still listed; an unknown jar ends the process.
    KVO_CHECK(found != cookieJars_.end(), "Erasing cookie jar '%' failed! Cookie jar unknown.",
              jar->getCookie());
    cookieJars_.erase(found);
}

void PahoClient::releaseCookieJars(const char* why)
{
    for (const auto& jar : cookieJars_) {
        // Only jars whose waiters still wait are logged; given-up ones are finished already.
        if (jar->finish(false))
            KVO_LOG(getLogChannel(), logging::DEBUG, "Cookie jar '%' failed: %.", jar->getCookie(),
                    why);
    }
    // The list is emptied, so any outcome that comes later finds no jar and is dropped in
    // deliverOutcome.
    cookieJars_.clear();
}

void PahoClient::deliverOutcome(std::int32_t cookie, Outcome outcome, std::int32_t code,
                                const std::string& message)
{
    // The cookie comes from the context packed by requestContext.
    CookieJar* jar = findCookieJar(cookie);
    if (!jar) {
        // A session that comes up this way is closed when the library reports it connected.
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Outcome for cookie jar '%' after the request was released; dropped.", cookie);
        return;
    }
    switch (outcome) {
    case Outcome::ConnectOk:
        connectSuccess(jar);
        break;
    case Outcome::ConnectFailed:
        connectFailure(jar, code, message);
        break;
    case Outcome::DisconnectOk:
        disconnectSuccess(jar);
        break;
    case Outcome::DisconnectFailed:
        disconnectFailure(jar, code, message);
        break;
    case Outcome::SubscribeOk:
        subscribeSuccess(jar);
        break;
    case Outcome::SubscribeFailed:
        subscribeFailure(jar, code, message);
        break;
    case Outcome::UnsubscribeOk:
        unsubscribeSuccess(jar);
        break;
    case Outcome::UnsubscribeFailed:
        unsubscribeFailure(jar, code, message);
        break;
    case Outcome::SendOk:
        sendSuccess(jar);
        break;
    case Outcome::SendFailed:
        sendFailure(jar, code, message);
        break;
    }
}

// ---- connection ----------------------------------------------------------------------------

bool PahoClient::connect(JarPtr& jarOut, bool async)
{
    // Asking for async outcomes without an async callback ends the process.
    KVO_CHECK(!async || pahoClientAsyncCallback_, "Async call without async callback interface!");
    // Connecting, connected and disconnecting all refuse: a second connect() while the first is
    // under way returns false and creates no jar.
    if (connectionState_ != ConnectionState::CS_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Trying to connect while not disconnected! (state: %)",
                stateName(connectionState_));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Connecting to MQTT server.");
    // Cleared so that a later connected report is not taken for the library's own reconnection.
    connectionWasLost_ = false;
    JarPtr jar = createCookieJar(async);

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    // The struct version has to cover every field set below, up to the retry intervals and
    // binarypwd.
    options.struct_version = 6;
    options.keepAliveInterval = toLibraryInt(config_.keepAliveInterval);
    options.cleansession = config_.cleanSession ? 1 : 0;
    options.maxInflight = config_.maxInflight;

    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    if (config_.will) {
        const LastWill& lastWill = *config_.will;
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Last will. Topic '%', message '%', qos '%', retained '%'", lastWill.topic,
                lastWill.message, lastWill.qos, lastWill.retained);
        will.struct_version = 1;
        // The will's texts point into config_, which lives as long as the client.
        will.topicName = lastWill.topic.c_str();
        will.message = lastWill.message.c_str();
        will.retained = lastWill.retained ? 1 : 0;
        will.qos = lastWill.qos;
        will.payload.len = 0;
        will.payload.data = nullptr;
        options.will = &will;
    } else {
        options.will = nullptr;
    }
    // An empty user name means none. The password is passed whenever the user name or the password
    // is non-empty, so a password without a user name is passed too.
    options.username = config_.userName.empty() ? nullptr : config_.userName.c_str();
    options.password = (config_.userName.empty() && config_.password.empty())
                           ? nullptr
                           : config_.password.c_str();
    options.connectTimeout = toLibraryInt(config_.connectTimeout);
    options.retryInterval = toLibraryInt(config_.retryInterval);

    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (config_.trustStore) {
        // Converted to UTF-8 and kept in a member, so its c_str stays valid after this call;
        // characters that cannot be converted are skipped.
        trustStoreUtf8_ = boost::locale::conv::utf_to_utf<char>(*config_.trustStore,
                                                                boost::locale::conv::skip);
        // Only the installation's CA is trusted and the chain is always checked; the host
        // check goes off only on request.
        ssl.struct_version = 5;
        ssl.trustStore = trustStoreUtf8_.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = config_.verifyHostName ? 1 : 0;
        ssl.CApath = nullptr;
        ssl.disableDefaultTrustStore = 1;
        // TLS errors reach the log through onSslError.
        ssl.ssl_error_cb = &PahoLibraryCallbacks::onSslError;
        ssl.ssl_error_context = nullptr;
        KVO_LOG(getLogChannel(), logging::INFO, "Using server certificate: '%'. Verifying: '%'.",
                trustStoreUtf8_, ssl.enableServerCertAuth);
        if (!config_.verifyHostName)
            KVO_LOG(getLogChannel(), logging::WARN,
                    "The broker's certificate is not checked against the host name.");
        options.ssl = &ssl;
    } else {
        KVO_LOG(getLogChannel(), logging::INFO, "Not using a server certificate.");
        options.ssl = nullptr;
    }
    options.onSuccess = &PahoLibraryCallbacks::onConnectSuccess;
    options.onFailure = &PahoLibraryCallbacks::onConnectFailure;
    // The jar's cookie rides in the context, so onConnectSuccess and onConnectFailure find this
    // request.
    options.context = requestContext(jar->getCookie());
    // No URI list: the serverUri_ built in the constructor is the only server.
    options.serverURIcount = 0;
    options.serverURIs = nullptr;
    // 3.1.1 only: with the default the library tries 3.1 after a refused or stalled 3.1.1
    // handshake, which doubles the time a refusal takes.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.automaticReconnect = config_.automaticReconnect ? 1 : 0;
    options.minRetryInterval = toLibraryInt(config_.minRetryInterval);
    options.maxRetryInterval = toLibraryInt(config_.maxRetryInterval);
    options.binarypwd.len = 0;
    options.binarypwd.data = nullptr;

    const int result = MQTTAsync_connect(clientHandle_, &options);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Connecting result = %", result);
    if (result != MQTTASYNC_SUCCESS) {
        KVO_LOG(getLogChannel(), logging::ERROR, "The library refused the connect (result %).",
                result);
        // The library refused at once and no outcome will come, so the jar is finished and dropped
        // here and no jar is handed out.
        finishCookieJar(jar.get(), false, true);
        return false;
    }
    // Set only after the library accepted the request; the outcome callbacks move it on from here.
    connectionState_ = ConnectionState::CS_CONNECTING;
    jarOut = jar;
    return true;
}

void PahoClient::connectSuccess(CookieJar* jar)
{
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    // Accepted while connecting or disconnected; in any other state the request counts as failed
    // and the session is left alone.
    if (connectionState_ != ConnectionState::CS_CONNECTING &&
        connectionState_ != ConnectionState::CS_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Connecting successful while not trying to connect! (cookie: %)", cookie);
        finishCookieJar(jar, false, true);
        return;
    }
    // finish tells whether the waiter still wants the session; false means its bound ran out or it
    // gave up first.
    const bool wanted = jar->finish(true);
    eraseCookieJar(jar);
    if (!wanted) {
        // Its waiter gave up before this came: nobody wants the session.
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Connect (cookie: %) succeeded after it was given up.", cookie);
        // The session was opened for nobody, so it is closed, and the state becomes disconnecting
        // or disconnected.
        closeSession("a connect that was given up succeeded late");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Connected to server!");
    // Set only for a wanted session; the async callback fires only after the state is connected.
    connectionState_ = ConnectionState::CS_CONNECTED;
    if (async)
        pahoClientAsyncCallback_->connectResult(cookie, true);
}

void PahoClient::connectFailure(CookieJar* jar, std::int32_t code, const std::string& message)
{
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    if (connectionState_ != ConnectionState::CS_CONNECTING &&
        connectionState_ != ConnectionState::CS_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Connecting failed while not trying to connect! (cookie: %)", cookie);
        finishCookieJar(jar, false, true);
        return;
    }
    // Set before the given-up check, because in both cases the client is disconnected again.
    connectionState_ = ConnectionState::CS_DISCONNECTED;
    // A finished jar here means its waiter already got false, so nothing else is reported.
    if (jar->isFinished()) {
        // Its waiter gave up and was told so already.
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Connect (cookie: %) failed after it was given up (code: %, message: %).", cookie,
                code, message);
        eraseCookieJar(jar);
        return;
    }
    KVO_LOG(getLogChannel(), logging::ERROR, "Connect failed (cookie: %, code: %, message: %)!",
            cookie, code, message);
    finishCookieJar(jar, false, true);
    if (async)
        pahoClientAsyncCallback_->connectResult(cookie, false);
}

void PahoClient::cancelConnect(std::int32_t cookie)
{
    // No jar means the outcome came first, and connectSuccess or connectFailure already handled
    // it, closing a late session itself.
    CookieJar* jar = findCookieJar(cookie);
    if (!jar) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Connect (cookie: %) given up after its outcome came; nothing to cancel.", cookie);
        return;
    }
    // Forgotten first: an outcome of this attempt that comes later finds no request.
    jar->finish(false);
    eraseCookieJar(jar);
    KVO_LOG(getLogChannel(), logging::INFO, "Connect (cookie: %) given up: cancelling the attempt.",
            cookie);
    // Closing the session also ends an attempt still under way, or leaves the client disconnected
    // when the library has no session.
    closeSession("connect given up");
}

void PahoClient::closeSession(const char* why)
{
    // Through the disconnect path, so that the state stays "disconnecting" until the library
    // has closed: it ignores a connect while a disconnect is under way, and a second disconnect
    // would end the next session.
    JarPtr jar = createCookieJar(false);
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.struct_version = 1;
    options.timeout = 0;
    options.onSuccess = &PahoLibraryCallbacks::onDisconnectSuccess;
    options.onFailure = &PahoLibraryCallbacks::onDisconnectFailure;
    options.context = requestContext(jar->getCookie());
    const int result = MQTTAsync_disconnect(clientHandle_, &options);
    if (result == MQTTASYNC_SUCCESS) {
        KVO_LOG(getLogChannel(), logging::INFO, "Closing the library's session (%; cookie: %).",
                why, jar->getCookie());
        // The state stays disconnecting until the disconnect outcome arrives.
        connectionState_ = ConnectionState::CS_DISCONNECTING;
        return;
    }
    // Not connected (-3): an attempt still under way is no longer retried and ends by the
    // library's connect time-out; if it succeeds all the same, that session is closed then.
    KVO_LOG(getLogChannel(), logging::INFO,
            "No session to close (%; library answer %): disconnected.", why, result);
    // No outcome will come for a refused disconnect, so its jar is finished and dropped at once.
    finishCookieJar(jar.get(), false, true);
    connectionState_ = ConnectionState::CS_DISCONNECTED;
}

bool PahoClient::disconnect(JarPtr& jarOut, bool async)
{
    KVO_CHECK(!async || pahoClientAsyncCallback_, "Async call without async callback interface!");
    // Allowed while connected or disconnected; connecting or disconnecting returns false.
    if (connectionState_ != ConnectionState::CS_CONNECTED &&
        connectionState_ != ConnectionState::CS_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Trying to disconnect while not connected! (state: %)",
                stateName(connectionState_));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Disconnecting from MQTT server.");
    // Cleared so that a reconnection the library reports afterwards is closed, not taken as
    // restored.
    connectionWasLost_ = false;
    JarPtr jar = createCookieJar(async);
    if (connectionState_ == ConnectionState::CS_CONNECTED) {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.struct_version = 1;
        options.timeout = 0;
        options.onSuccess = &PahoLibraryCallbacks::onDisconnectSuccess;
        options.onFailure = &PahoLibraryCallbacks::onDisconnectFailure;
        options.context = requestContext(jar->getCookie());
        const int result = MQTTAsync_disconnect(clientHandle_, &options);
        KVO_LOG(getLogChannel(), logging::TRACE, "Disconnecting result = %", result);
        if (result != MQTTASYNC_SUCCESS) {
            finishCookieJar(jar.get(), false, true);
            return false;
        }
        // Set only after the library accepted the request; disconnectSuccess or disconnectFailure
        // moves it on.
        connectionState_ = ConnectionState::CS_DISCONNECTING;
        jarOut = jar;
        return true;
    }
    // Already disconnected: a success is queued as an outcome behind this command, so the caller
    // waits on its jar as usual and the async callback fires through deliverOutcome.
    KVO_LOG(getLogChannel(), logging::INFO, "Already disconnected.");
    jarOut = jar;
    auto command = std::make_shared<CallCommand<std::int32_t>>(
        [](IPahoClientImpl& impl, std::int32_t cookie) {
            static_cast<PahoClient&>(impl).deliverOutcome(cookie, Outcome::DisconnectOk, 0,
                                                          std::string());
        },
        jar->getCookie());
    enqueue(command);
    return true;
}

void PahoClient::disconnectSuccess(CookieJar* jar)
{
    // Accepted while disconnecting and while disconnected, the state the already-disconnected path
    // of disconnect() leaves.
    if (connectionState_ != ConnectionState::CS_DISCONNECTING &&
        connectionState_ != ConnectionState::CS_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Disconnecting successful while not trying to disconnect! (cookie: %)",
                jar->getCookie());
        finishCookieJar(jar, false, true);
        return;
    }
    // Cookie and async flag are read before finishCookieJar erases the jar, which may free it.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, true, true);
    // disconnected(false) fails every other pending jar, such as subscribes and sends, because the
    // session is over.
    disconnected(false);
    if (async)
        pahoClientAsyncCallback_->disconnectResult(cookie, true);
}

void PahoClient::disconnectFailure(CookieJar* jar, std::int32_t code, const std::string& message)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "Disconnect failed (cookie: %, code: %, message: %)!",
            jar->getCookie(), code, message);
    // Read before the jar is erased, for the async callback below.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, false, true);
    // The state follows the library, so that the next connect or disconnect is possible.
    if (connectionState_ == ConnectionState::CS_DISCONNECTING)
        connectionState_ = clientHandle_ && MQTTAsync_isConnected(clientHandle_)
                               ? ConnectionState::CS_CONNECTED
                               : ConnectionState::CS_DISCONNECTED;
    if (async)
        pahoClientAsyncCallback_->disconnectResult(cookie, false);
}

void PahoClient::disconnected(bool keepCookieJars)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnected from server.");
    // Only the state changes; the library client and its handle stay in place.
    connectionState_ = ConnectionState::CS_DISCONNECTED;
    // Kept after a connection loss: the library may still report the outcomes of pending requests,
    // for example after it reconnects.
    if (keepCookieJars)
        KVO_LOG(getLogChannel(), logging::DEBUG, "% cookie jars left.", cookieJars_.size());
    else
        releaseCookieJars("disconnected");
}

void PahoClient::connectionLost(const std::string& cause)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "Client lost connection to server! Cause: '%'", cause);
    // Lets connected() recognise the library's own reconnection that may follow.
    connectionWasLost_ = true;
    // The async callback runs on the worker, before the state changes.
    if (pahoClientAsyncCallback_)
        pahoClientAsyncCallback_->connectionInterrupted();
    disconnected(true);
    KVO_LOG(getLogChannel(), logging::TRACE, "connectionLost finished.");
}

void PahoClient::connected(const std::string& cause)
{
    // The library reports every session it opens: ours (the connect's outcome comes with it),
    // its own reconnection after a loss, or one that nobody wants any more.
    if (connectionState_ == ConnectionState::CS_DISCONNECTED && connectionWasLost_ &&
        config_.automaticReconnect) {
        // A loss came first and automaticReconnect is on, so the library restored the session on
        // its own.
        KVO_LOG(getLogChannel(), logging::INFO, "Connection restored by the library (cause: '%').",
                cause);
        connectionWasLost_ = false;
        connectionState_ = ConnectionState::CS_CONNECTED;
        if (pahoClientAsyncCallback_)
            pahoClientAsyncCallback_->connectionRestored();
        return;
    }
    // Disconnected with no loss before it, for example a reconnection after disconnect() or a
    // session that came up after a cancel, so the session is closed.
    if (connectionState_ == ConnectionState::CS_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "The library connected (cause: '%') while disconnected.", cause);
        closeSession("a session that no request wants");
        return;
    }
    // While connecting, the connect outcome handles the session; in the other states this is only
    // logged.
    KVO_LOG(getLogChannel(), logging::DEBUG, "The library connected (cause: '%') while %.", cause,
            stateName(connectionState_));
}

// ---- subscriptions and messages --------------------------------------------------------------

void PahoClient::fillResponseOptions(void* options, std::int32_t cookie, int kind) const
{
    // The caller passes an MQTTAsync_responseOptions through the void pointer; it is reset to the
    // initializer first.
    auto& response = *static_cast<MQTTAsync_responseOptions*>(options);
    response = MQTTAsync_responseOptions_initializer;
    response.struct_version = 1;
    // kind 0 is subscribe, 1 is unsubscribe, and any other value is send.
    switch (kind) {
    case 0:
        response.onSuccess = &PahoLibraryCallbacks::onSubscribeSuccess;
        response.onFailure = &PahoLibraryCallbacks::onSubscribeFailure;
        break;
    case 1:
        response.onSuccess = &PahoLibraryCallbacks::onUnsubscribeSuccess;
        response.onFailure = &PahoLibraryCallbacks::onUnsubscribeFailure;
        break;
    default:
        response.onSuccess = &PahoLibraryCallbacks::onSendSuccess;
        response.onFailure = &PahoLibraryCallbacks::onSendFailure;
        break;
    }
    response.context = requestContext(cookie);
    response.token = 0;
}

bool PahoClient::subscribe(const std::string& topic, JarPtr& jarOut, bool async)
{
    KVO_CHECK(!async || pahoClientAsyncCallback_, "Async call without async callback interface!");
    // Checked before a jar exists, so a malformed filter costs no cookie and no library call.
    if (!isValidTopicFilter(topic)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Refusing to subscribe to malformed filter '%'.",
                basic::forLog(topic));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Subscribing to topic '%'.", basic::forLog(topic));
    JarPtr jar = createCookieJar(async);
    MQTTAsync_responseOptions options;
    fillResponseOptions(&options, jar->getCookie(), 0);
    // Every subscription asks for QoS 2.
    const int result = MQTTAsync_subscribe(clientHandle_, topic.c_str(), 2, &options);
    KVO_LOG(getLogChannel(), logging::TRACE, "Subscribing result = %", result);
    if (result != MQTTASYNC_SUCCESS) {
        finishCookieJar(jar.get(), false, true);
        return false;
    }
    jarOut = jar;
    return true;
}

bool PahoClient::unsubscribe(const std::string& topic, JarPtr& jarOut, bool async)
{
    KVO_CHECK(!async || pahoClientAsyncCallback_, "Async call without async callback interface!");
    // Same check as for subscribe: a filter the broker would reject never reaches the library.
    if (!isValidTopicFilter(topic)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Refusing to unsubscribe from malformed filter '%'.", basic::forLog(topic));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Unsubscribing from topic '%'.", basic::forLog(topic));
    JarPtr jar = createCookieJar(async);
    MQTTAsync_responseOptions options;
    fillResponseOptions(&options, jar->getCookie(), 1);
    const int result = MQTTAsync_unsubscribe(clientHandle_, topic.c_str(), &options);
    KVO_LOG(getLogChannel(), logging::TRACE, "Unsubscribing result = %", result);
    if (result != MQTTASYNC_SUCCESS) {
        finishCookieJar(jar.get(), false, true);
        return false;
    }
    jarOut = jar;
    return true;
}

bool PahoClient::send(const std::string& topic, const std::vector<std::uint8_t>& payload,
                      std::int32_t qos, bool retained, JarPtr& jarOut, bool async)
{
    KVO_CHECK(!async || pahoClientAsyncCallback_, "Async call without async callback interface!");
    // A topic with wildcards, or a qos outside 0..2, is refused before the library is asked.
    if (!isValidTopicName(topic) || qos < 0 || qos > 2) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Refusing to publish to topic '%' with qos %.",
                basic::forLog(topic), qos);
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Publishing to topic '%' (% bytes).",
            basic::forLog(topic), payload.size());
    JarPtr jar = createCookieJar(async);
    MQTTAsync_responseOptions options;
    fillResponseOptions(&options, jar->getCookie(), 2);
    // The payload size is cast to int, and an empty payload is passed as null.
    const int result = MQTTAsync_send(clientHandle_, topic.c_str(), static_cast<int>(payload.size()),
                                      payload.empty() ? nullptr : payload.data(), qos,
                                      retained ? 1 : 0, &options);
    KVO_LOG(getLogChannel(), logging::TRACE, "Sending result = %", result);
    if (result != MQTTASYNC_SUCCESS) {
        finishCookieJar(jar.get(), false, true);
        return false;
    }
    jarOut = jar;
    return true;
}

void PahoClient::subscribeSuccess(CookieJar* jar)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "subscribeSuccess start.");
    KVO_LOG(getLogChannel(), logging::TRACE, "Successful subscribe: cookie: %.", jar->getCookie());
    // Cookie and async flag are read before finishCookieJar erases the jar, which may free it.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, true, true);
    if (async)
        pahoClientAsyncCallback_->subscribeResult(cookie, true);
}

void PahoClient::subscribeFailure(CookieJar* jar, std::int32_t code, const std::string& message)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "subscribeFailure start.");
    KVO_LOG(getLogChannel(), logging::ERROR, "Failed to subscribe (cookie: %, code: %, message: %)!",
            jar->getCookie(), code, message);
    // Copied before the jar is erased, for the async callback.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, false, true);
    if (async)
        pahoClientAsyncCallback_->subscribeResult(cookie, false);
}

void PahoClient::unsubscribeSuccess(CookieJar* jar)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Successful unsubscribe: cookie: %.", jar->getCookie());
    // Copied before the jar is erased, for the async callback.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, true, true);
    if (async)
        pahoClientAsyncCallback_->unsubscribeResult(cookie, true);
}

void PahoClient::unsubscribeFailure(CookieJar* jar, std::int32_t code, const std::string& message)
{
    KVO_LOG(getLogChannel(), logging::ERROR,
            "Failed to unsubscribe (cookie: %, code: %, message: %)!", jar->getCookie(), code,
            message);
    // Copied before the jar is erased, for the async callback.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, false, true);
    if (async)
        pahoClientAsyncCallback_->unsubscribeResult(cookie, false);
}

void PahoClient::sendSuccess(CookieJar* jar)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Sent successfully: cookie: %.", jar->getCookie());
    // Copied before the jar is erased, for the async callback.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, true, true);
    if (async)
        pahoClientAsyncCallback_->sendResult(cookie, true);
}

void PahoClient::sendFailure(CookieJar* jar, std::int32_t code, const std::string& message)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "Failed to send (cookie: %, code: %, message: %)!",
            jar->getCookie(), code, message);
    // Copied before the jar is erased, for the async callback.
    const std::int32_t cookie = jar->getCookie();
    const bool async = jar->isAsync();
    finishCookieJar(jar, false, true);
    if (async)
        pahoClientAsyncCallback_->sendResult(cookie, false);
}

void PahoClient::messageArrived(const std::string& topic, const std::vector<std::uint8_t>& payload)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Message received for '%' (% bytes).",
            basic::forLog(topic), payload.size());
    // Runs on the worker, one message at a time; a slow callback delays every outcome queued
    // behind it.
    pahoClientCallback_->messageReceived(topic, payload);
}

} // namespace mqtt_client
