#pragma once
// The MQTT client: one connection to one broker over the asynchronous Paho library.
//
// Threads:
// - The client is an executor named "Paho client". Every library call and every reaction to a
//   library callback runs on its one worker thread, which also calls the user's callbacks.
// - The library calls back on threads of its own; those callbacks only copy what they got and
//   queue a command. Their context is a number (client id and request cookie), looked up in a
//   process-wide table under a mutex: a callback for a client that is gone, or for a request
//   that was given up, is dropped.
// - The public blocking operations (connect, disconnect, subscribe, unsubscribe) run on the
//   caller's thread: they queue their request, then wait for its outcome, at most the connect
//   time-out plus 2 s for a connect and `requestTimeout` for the others. They must not be
//   called from the worker thread or from the user's callbacks.
//
// Life: construct, start(), requests, stop(), destroy. stop() releases every waiter still
// blocked with false; library callbacks that come while it stops are dropped. Destroying a
// client that still runs stops it first, then waits until every caller blocked in one of its
// operations has been released. Misuse by the caller (a request after stop(), a null message
// callback) ends the process through a check.
//
// Connection state: the library speaks MQTT 3.1.1 only, so a refused connect costs one
// handshake. A connect whose bound expired is cancelled: the attempt's library session is
// closed and the client is disconnected again (or disconnecting while the library closes a
// session that came up late); a late outcome of that attempt is dropped by its cookie. The
// library's own reconnection after a loss (automaticReconnect) makes the client connected again.
// A session the library opens that no request wants (a late one, or a reconnection after
// disconnect()) is closed. connect() or disconnect() in a state that a broker's behaviour can
// lead to (connecting, connected after a reconnection, disconnecting) answers false with an
// ERROR line.

#include <mqtt_client/paho_client_config.h>

#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>
#include <network/port.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mqtt_client {

class PahoClient;

enum class ConnectionState : std::int32_t {
    CS_DISCONNECTED = 0,
    CS_CONNECTING = 1,
    CS_CONNECTED = 2,
    CS_DISCONNECTING = 3,
};

// The completion token of one request: finished once, on the worker thread (or by the waiter
// when its wait expires); the first finish wins.
class CookieJar
{
public:
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    PahoClient* getClient() const { return client_; }
    std::int32_t getCookie() const { return cookie_; }
    bool isAsync() const { return async_; }

    // Sets the result and wakes the waiters; false (and no change) when already finished.
    bool finish(bool result);
    bool isFinished() const;
    // Waits until finished and returns the result.
    bool wait();
    // Waits at most `timeout`; on expiry finishes the jar with false (and sets `*expired`).
    // Returns the result.
    bool waitFor(std::chrono::milliseconds timeout, bool* expired = nullptr);
    // The waiter gives up at once, as on the expiry of its wait (any thread).
    void giveUp();

private:
    friend class PahoClient;
    CookieJar(PahoClient* client, std::int32_t cookie, bool async);

    PahoClient* client_;
    std::int32_t cookie_;
    bool async_;
    bool result_ = false;
    bool done_ = false;
    bool givenUp_ = false;
    mutable boost::mutex mutex_;
    boost::condition_variable condition_;
};

class IPahoClientCallback
{
public:
    virtual ~IPahoClientCallback() = default;
    // On the client's worker thread, one message at a time, in the order of arrival.
    virtual void messageReceived(const std::string& topic, const std::vector<std::uint8_t>& payload) = 0;
};

class IPahoClientAsyncCallback
{
public:
    virtual ~IPahoClientAsyncCallback() = default;
    virtual void connectResult(int cookie, bool success) = 0;
    virtual void disconnectResult(int cookie, bool success) = 0;
    virtual void connectionRestored() = 0;
    virtual void connectionInterrupted() = 0;
    virtual void subscribeResult(int cookie, bool success) = 0;
    virtual void unsubscribeResult(int cookie, bool success) = 0;
    virtual void sendResult(int cookie, bool success) = 0;
};

// The executor side of the client: every operation runs on the worker thread only.
class IPahoClientImpl
{
public:
    using JarPtr = std::shared_ptr<CookieJar>;

    virtual ~IPahoClientImpl() = default;
    virtual void connectionLost(const std::string& cause) = 0;
    virtual void connected(const std::string& cause) = 0;
    virtual void messageArrived(const std::string& topic, const std::vector<std::uint8_t>& payload) = 0;
    virtual bool connect(JarPtr& jarOut, bool async) = 0;
    virtual void connectSuccess(CookieJar* jar) = 0;
    virtual void connectFailure(CookieJar* jar, std::int32_t code, const std::string& message) = 0;
    virtual bool disconnect(JarPtr& jarOut, bool async) = 0;
    virtual void disconnectSuccess(CookieJar* jar) = 0;
    virtual void disconnectFailure(CookieJar* jar, std::int32_t code, const std::string& message) = 0;
    virtual bool subscribe(const std::string& topic, JarPtr& jarOut, bool async) = 0;
    virtual void subscribeSuccess(CookieJar* jar) = 0;
    virtual void subscribeFailure(CookieJar* jar, std::int32_t code, const std::string& message) = 0;
    virtual bool unsubscribe(const std::string& topic, JarPtr& jarOut, bool async) = 0;
    virtual void unsubscribeSuccess(CookieJar* jar) = 0;
    virtual void unsubscribeFailure(CookieJar* jar, std::int32_t code, const std::string& message) = 0;
    virtual bool send(const std::string& topic, const std::vector<std::uint8_t>& payload,
                      std::int32_t qos, bool retained, JarPtr& jarOut, bool async) = 0;
    virtual void sendSuccess(CookieJar* jar) = 0;
    virtual void sendFailure(CookieJar* jar, std::int32_t code, const std::string& message) = 0;
};

using PahoCommand = execution::Command<IPahoClientImpl>;

class PahoClient
    : public IPahoClientImpl
    , public execution::AsyncExecutor<PahoCommand, execution::StandardWaitPolicy, std::shared_ptr>
{
public:
    PahoClient(const std::string& host, network::Port port, const PahoClientConfig& config,
               IPahoClientCallback* callback, IPahoClientAsyncCallback* asyncCallback);
    ~PahoClient() override;

    // Blocking: true when the library reported the outcome as success within the bound.
    bool connect();
    bool disconnect();
    // The filter is checked first; a malformed one is refused without asking the library.
    bool subscribe(const std::string& topic);
    bool unsubscribe(const std::string& topic);
    // Stops the worker (which destroys the library client) and releases every waiter.
    void stop();
    // Any thread: a connect that waits gives up at once (its attempt is cancelled as after
    // the expiry of its bound), a later connect fails at once, and every other request waits
    // at most 1 s from now on. For a client that shuts down.
    void abortRequests();

    // Queue the request and wait until it ran; true when the library accepted it, then
    // `jarOut` holds its jar. With `async` the outcome also goes to the async callback.
    bool connectFacade(JarPtr& jarOut, bool async);
    bool disconnectFacade(JarPtr& jarOut, bool async);
    bool subscribeFacade(const std::string& topic, JarPtr& jarOut, bool async);
    bool unsubscribeFacade(const std::string& topic, JarPtr& jarOut, bool async);

    // ---- IPahoClientImpl (worker thread only)
    void connectionLost(const std::string& cause) override;
    void connected(const std::string& cause) override;
    void messageArrived(const std::string& topic, const std::vector<std::uint8_t>& payload) override;
    bool connect(JarPtr& jarOut, bool async) override;
    void connectSuccess(CookieJar* jar) override;
    void connectFailure(CookieJar* jar, std::int32_t code, const std::string& message) override;
    bool disconnect(JarPtr& jarOut, bool async) override;
    void disconnectSuccess(CookieJar* jar) override;
    void disconnectFailure(CookieJar* jar, std::int32_t code, const std::string& message) override;
    bool subscribe(const std::string& topic, JarPtr& jarOut, bool async) override;
    void subscribeSuccess(CookieJar* jar) override;
    void subscribeFailure(CookieJar* jar, std::int32_t code, const std::string& message) override;
    bool unsubscribe(const std::string& topic, JarPtr& jarOut, bool async) override;
    void unsubscribeSuccess(CookieJar* jar) override;
    void unsubscribeFailure(CookieJar* jar, std::int32_t code, const std::string& message) override;
    bool send(const std::string& topic, const std::vector<std::uint8_t>& payload, std::int32_t qos,
              bool retained, JarPtr& jarOut, bool async) override;
    void sendSuccess(CookieJar* jar) override;
    void sendFailure(CookieJar* jar, std::int32_t code, const std::string& message) override;

protected:
    bool execute(ItemPtr item) override;
    void onThreadStarted() override;
    void onStopping() override;

private:
    friend struct PahoLibraryCallbacks;

    // What a library callback reports about a request, delivered on the worker by cookie.
    enum class Outcome { ConnectOk, ConnectFailed, DisconnectOk, DisconnectFailed, SubscribeOk,
                         SubscribeFailed, UnsubscribeOk, UnsubscribeFailed, SendOk, SendFailed };

    // Counts a caller blocked in a public operation while it lives; the destructor waits
    // until none is left.
    class Caller;

    bool runFacade(const char* what, const std::function<bool(IPahoClientImpl&, JarPtr&)>& call,
                   JarPtr& jarOut);
    // `*expired` (when given) tells whether the bound ran out before the outcome came.
    bool awaitJar(const JarPtr& jar, std::chrono::milliseconds bound, const char* what,
                  bool* expired = nullptr);
    // Worker: the waiter of this connect gave up; ends the attempt unless its outcome came.
    void cancelConnect(std::int32_t cookie);
    // Worker: asks the library to end its session, which no request of ours wants.
    void closeSession(const char* why);
    // Library callbacks reach this client only while open (from start until stop begins).
    void setCallbacksOpen(bool open);
    std::chrono::milliseconds requestBound() const;
    void deliverOutcome(std::int32_t cookie, Outcome outcome, std::int32_t code,
                        const std::string& message);
    JarPtr createCookieJar(bool async);
    CookieJar* findCookieJar(std::int32_t cookie) const;
    // False (with a DEBUG line) when the jar had been given up before this outcome.
    void finishCookieJar(CookieJar* jar, bool result, bool erase);
    // Forgets a jar that is finished already.
    void eraseCookieJar(const CookieJar* jar);
    void releaseCookieJars(const char* why);
    void disconnected(bool keepCookieJars);
    void* requestContext(std::int32_t cookie) const;
    void* clientContext() const;
    void fillResponseOptions(void* options, std::int32_t cookie, int kind) const;

    IPahoClientCallback* pahoClientCallback_;
    IPahoClientAsyncCallback* pahoClientAsyncCallback_;
    std::string serverUri_;
    PahoClientConfig config_;
    void* clientHandle_ = nullptr;
    ConnectionState connectionState_ = ConnectionState::CS_DISCONNECTED;
    bool connectionWasLost_ = false;
    std::vector<JarPtr> cookieJars_;
    std::int32_t lastCookie_ = 0;
    std::string trustStoreUtf8_;
    // Key of this client in the process-wide table that library callbacks consult.
    std::uint32_t registryId_ = 0;
    // Callers inside a public operation (see Caller).
    boost::mutex callersMutex_;
    boost::condition_variable callersLeft_;
    int callers_ = 0;
    // The jar of the connect that waits, for abortRequests.
    boost::mutex abortMutex_;
    JarPtr waitingConnect_;
    std::atomic<bool> aborted_{false};
};

} // namespace mqtt_client
