/*
 * Runs the SIP user agent on a thread of its own and lets other threads hand it work. start
 * prepares the tables and an eventfd and launches threadMain, which creates the sofia-sip root and
 * nua, reports through StartResult and runs the root's loop until stop posts a job that breaks it;
 * shutdownStack then drops every handle, shuts nua down, runs the last queued jobs and tears down.
 * post queues a job and writes the eventfd so wakeupCallback drains the queue on the stack thread;
 * runSync also waits for its result. Each owned nua handle maps to a HandleContext whose kind
 * routes onEvent.
 */
#include "sip_stack_impl.h"

#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <sofia-sip/su_log.h>
#include <sofia-sip/su_tagarg.h>
#include <sofia-sip/su_uniqueid.h>
#include <sofia-sip/url.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
// Log objects of sofia-sip's modules, declared here so redirectSofiaLogs can route each one
// through sofiaLogger.
extern su_log_t nua_log[];
extern su_log_t nta_log[];
extern su_log_t tport_log[];
extern su_log_t soa_log[];
extern su_log_t nea_log[];
extern su_log_t iptsec_log[];
extern su_log_t sresolv_log[];
}

namespace sipstack {

namespace {

// sofia-sip deletes the thread key of its random state when the process ends, also when it
// never made one: a process that never drew one of its random numbers (a client that quits
// before its SIP stack starts) deletes thread key 0, which another library made. GLib's
// threads that still run at that time (the GIO worker of a secret-store call) then abort in
// pthread_setspecific. A number drawn when the program loads makes the key sofia's own.
const bool sofiaRandomKeyMade = [] {
    (void)su_randint(0, 1);
    return true;
}();

} // namespace

// Allow list set on the agent as a whole in threadMain.
const char* const STACK_ALLOW = "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, MESSAGE";
// The general list plus NOTIFY; subscribeBuddyPresence sets it on each buddy handle, so NOTIFY is
// taken only inside a subscription.
const char* const SUBSCRIPTION_ALLOW = "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, MESSAGE, NOTIFY";
// The general list plus REFER and NOTIFY.
const char* const CALL_ALLOW = "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, MESSAGE, REFER, NOTIFY";

// The start's outcome, handed from the stack thread to the caller of `start`. A caller that
// gave up waiting marks it abandoned; a stack thread that finds it so undoes its start and
// ends instead of running, so the caller's join is bounded by the start's own work.
struct StartResult
{
    // Guards every field below; start holds it while it waits and when it marks the result
    // abandoned.
    std::mutex mutex;
    bool reported = false;
    bool abandoned = false;
    status_t status = SS_EUNKNOWN;
    // The thread reports 2 when su_init or the root fails, 4 when the transport or nua cannot be
    // made, and 0 on success.
    int failedStep = 0;
    std::condition_variable done;

    // False when the caller gave up already.
    bool report(status_t result, int step)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Checked under the same mutex start uses to give up, so exactly one side wins: either
        // start sees reported, or the thread sees abandoned.
        if (abandoned)
            return false;
        status = result;
        failedStep = step;
        reported = true;
        done.notify_all();
        return true;
    }
};

namespace {

const char* const SENDER = "sip_stack";
// Bound of the wait for the stack thread's start (socket, nua: local work only).
constexpr unsigned startTimeoutSeconds = 20;

// sofia-sip writes its log in pieces; lines are put together per thread.
thread_local std::string t_sofiaLine;

// Each piece is formatted into a 2048-byte buffer and appended to this thread's pending text;
// every complete line is logged, and text after the last newline waits for the next piece.
// vsnprintf returns the untruncated length, hence the min: a longer piece is cut to 2047
// characters.
void sofiaLogger(void*, char const* format, va_list args)
{
    char buffer[2048];
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    // A formatting error or an empty piece adds nothing.
    if (written <= 0)
        return;
    t_sofiaLine.append(buffer, std::min<std::size_t>(written, sizeof buffer - 1));
    std::size_t end;
    while ((end = t_sofiaLine.find('\n')) != std::string::npos) {
        const std::string line = t_sofiaLine.substr(0, end);
        t_sofiaLine.erase(0, end + 1);
        if (!line.empty())
            stackLog(3, "sofia", "%s", line.c_str());
    }
}

// The sofia-sip log threshold that matches the stack log level.
unsigned sofiaLevelFor(int level)
{
    // Example: stack level 4 gives threshold 3; anything above 4 gives 6, the highest used here.
    if (level <= 2)
        return 1;
    if (level == 3)
        return 2;
    if (level == 4)
        return 3;
    return 6;
}

void redirectSofiaLogs()
{
    su_log_t* logs[] = {su_log_default, nua_log, nta_log,    tport_log,
                        soa_log,        nea_log, iptsec_log, sresolv_log};
    // Read once per start: a later change of the stack log level does not reach sofia-sip's logs
    // until the next start.
    const unsigned level = sofiaLevelFor(getLogLevel());
    for (su_log_t* log : logs) {
        su_log_redirect(log, &sofiaLogger, nullptr);
        su_log_set_level(log, level);
    }
}

// magic is the Impl given to nua_create; hmagic is the context bound with nua_handle_bind, null
// for handles nua made for incoming requests.
void eventCallback(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic,
                   nua_handle_t* handle, nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[])
{
    static_cast<SipStack::Impl*>(magic)->onEvent(event, status, phrase, handle,
                                                 static_cast<HandleContext*>(hmagic), sip, tags);
}

// Registered on the eventfd in threadMain, so it runs inside su_root_run on the stack thread
// whenever a post has written the descriptor.
int wakeupCallback(su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* argument)
{
    static_cast<SipStack::Impl*>(argument)->drainQueue();
    return 0;
}

// Binds and releases a UDP socket on the transport's address, so that a taken port is
// reported with its own errno before sofia-sip fails without one.
status_t probeUdpPort(const std::string& address, int port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        return SS_EINVAL;
    }
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return statusFromErrno(errno);
    status_t status = SS_SUCCESS;
    // A port in use fails here, and its errno becomes the status threadMain reports.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0)
        status = statusFromErrno(errno);
    ::close(fd);
    return status;
}

} // namespace

// ---- task queue ---------------------------------------------------------------------------

std::uint64_t nextSerial()
{
    // Shared by all stacks in the process; the first value is 1. Relaxed order suffices because
    // only uniqueness is needed.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool SipStack::Impl::post(std::function<void()> job) const
{
    // The method is const for callers but changes the queue state, all of it under queueMutex.
    auto* self = const_cast<Impl*>(this);
    {
        std::unique_lock<std::mutex> guard(self->queueMutex);
        // Refused before the descriptor is touched: it is closed (and its number may be
        // another file's) once jobs are refused. A refusal means that the thread runs nothing
        // any more: its last jobs have run.
        if (!self->accepting) {
            // A refusal is final: other threads wait until the last drain has run, so their
            // earlier jobs are done when false returns. The stack thread cannot wait for its own
            // drain.
            if (!onStackThread())
                self->drainedChanged.wait(guard, [self] { return self->drained; });
            return false;
        }
        // waking counts posts that have queued but not yet written the eventfd; closeQueue waits
        // for it to reach 0 before closing the descriptor.
        self->queue.push_back(std::move(job));
        ++self->waking;
    }
    // Written outside the lock; each write adds 1 to the eventfd counter, and the descriptor is
    // nonblocking, so a failed write is only logged.
    const uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0)
        stackLog(1, SENDER, "Cannot wake the stack thread: %s", std::strerror(errno));
    std::lock_guard<std::mutex> guard(self->queueMutex);
    // The last post to finish its write wakes a closeQueue that is waiting.
    if (--self->waking == 0)
        self->wakingDone.notify_all();
    return true;
}

// last is true only for the final drain in shutdownStack.
void SipStack::Impl::drainQueue(bool last)
{
    // The descriptor stays open while this thread runs.
    uint64_t count = 0;
    // The read resets the counter; EAGAIN means an earlier drain already took it, which is normal.
    if (::read(wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
        stackLog(2, SENDER, "Reading the wake-up counter failed: %s", std::strerror(errno));
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        // The jobs are taken out under the lock but run without it, so a job may post again; such
        // jobs wait for the next wake-up. With last set, refusing further posts in the same
        // critical section means no accepted job is left out of this batch.
        jobs.swap(queue);
        if (last)
            accepting = false;
    }
    // drained is set only after these jobs ran, which is what waiting posters rely on.
    for (auto& job : jobs)
        job();
    if (last) {
        std::lock_guard<std::mutex> guard(queueMutex);
        drained = true;
        drainedChanged.notify_all();
    }
}

namespace {

// The meeting point of a caller and its job on the stack thread. A caller that gives up
// before the job started marks it abandoned, so the job never touches the caller's data;
// once started, a job runs to its end (jobs never block) and the caller waits for it.
struct SyncCall
{
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    bool abandoned = false;
    status_t result = SS_EUNKNOWN;
};

} // namespace

// Returns the job's own status, or SS_EINVALIDOP or SS_ETIMEDOUT when it was never run.
status_t SipStack::Impl::runSync(const std::function<status_t()>& job) const
{
    // On the stack thread the job runs inline; queuing it and waiting would hang that thread.
    if (onStackThread())
        return job();
    // Before start or after stop no thread takes jobs.
    if (!running.load())
        return SS_EINVALIDOP;
    if (!isThreadRegistered()) {
        stackLog(1, SENDER, "Thread %lu is not registered with the stack layer", threadId());
        return SS_EINVALIDOP;
    }
    auto call = std::make_shared<SyncCall>();
    // The job and its data are captured by reference; the abandoned flag keeps a job that starts
    // late from touching them once the caller has returned.
    const bool queued = post([call, &job] {
        {
            std::lock_guard<std::mutex> guard(call->mutex);
            if (call->abandoned)
                return;
            call->started = true;
        }
        const status_t result = job();
        std::lock_guard<std::mutex> guard(call->mutex);
        call->result = result;
        call->finished = true;
        call->done.notify_all();
    });
    // Refused only when the stack is stopping; post has then waited for the last jobs.
    if (!queued)
        return SS_EINVALIDOP; // stopping
    std::unique_lock<std::mutex> guard(call->mutex);
    // Example with the default 5000 ms: a job not started within 5 s is abandoned and SS_ETIMEDOUT
    // returned; a job that has started is waited for to its end, however long.
    if (!call->done.wait_for(guard, std::chrono::milliseconds(config.callTimeoutMs),
                             [&call] { return call->finished; })) {
        // started and abandoned are read and written under call->mutex, which guard holds here, so
        // the job cannot start between the check and the mark.
        if (!call->started) {
            call->abandoned = true;
            stackLog(1, SENDER, "The stack thread did not answer within %u ms",
                     config.callTimeoutMs);
            return SS_ETIMEDOUT;
        }
        call->done.wait(guard, [&call] { return call->finished; });
    }
    return call->result;
}

// ---- start and stop -----------------------------------------------------------------------

SipStack::SipStack()
    : impl_(std::make_unique<Impl>())
{
}

// stop joins the thread, so no job can run on a destroyed Impl.
SipStack::~SipStack()
{
    stop();
}

status_t SipStack::start(const SipStackConfig& config, const SipCallbacks& callbacks,
                         int* failedStep)
{
    if (failedStep != nullptr)
        *failedStep = 0;
    // A thread still joinable counts as running.
    if (impl_->running.load() || impl_->thread.joinable()) {
        stackLog(2, SENDER, "The SIP stack is running already");
        if (failedStep != nullptr)
            *failedStep = 2;
        return SS_EINVALIDOP;
    }
    if (!isStackInitialised()) {
        stackLog(1, SENDER, "The stack layer is not initialised");
        if (failedStep != nullptr)
            *failedStep = 2;
        return SS_EINVALIDOP;
    }
    impl_->config = config;
    if (impl_->config.maxCalls < 1)
        impl_->config.maxCalls = 1;
    if (impl_->config.maxCalls > SS_MAX_CALLS)
        impl_->config.maxCalls = SS_MAX_CALLS;
    if (impl_->config.boundAddress.empty())
        impl_->config.boundAddress = "0.0.0.0";
    if (impl_->config.callTimeoutMs == 0)
        impl_->config.callTimeoutMs = 5000;
    impl_->callbacks = callbacks;
    // The tables are sized and cleared before the thread starts, so the thread finds them ready.
    impl_->calls.clear();
    impl_->calls.resize(impl_->config.maxCalls);
    impl_->buddies.clear();
    impl_->buddies.resize(SS_MAX_BUDDIES);
    for (auto& account : impl_->accounts)
        account = AccountSlot();
    impl_->defaultAccount = -1;
    impl_->shutdownFinal = false;

    {
        // The eventfd is made under queueMutex together with accepting, so no post sees one
        // without the other; it is nonblocking so drainQueue's read cannot block.
        std::lock_guard<std::mutex> guard(impl_->queueMutex);
        impl_->queue.clear();
        impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (impl_->wakeFd < 0) {
            if (failedStep != nullptr)
                *failedStep = 2;
            return statusFromErrno(errno);
        }
        impl_->accepting = true;
        impl_->drained = false;
    }

    // Shared so that it outlives whichever side returns first.
    auto result = std::make_shared<StartResult>();
    Impl* impl = impl_.get();
    // The thread gets a raw Impl pointer; stop and the failure paths below join it before the Impl
    // can go.
    impl_->thread = std::thread([impl, result] { impl->threadMain(result); });
    // Creating the transport and nua is local work: a generous bound is enough.
    status_t status = SS_ETIMEDOUT;
    bool reported = false;
    {
        std::unique_lock<std::mutex> guard(result->mutex);
        // True when reported within startTimeoutSeconds; abandoned is set under this same lock
        // otherwise.
        reported = result->done.wait_for(guard, std::chrono::seconds(startTimeoutSeconds),
                                         [&result] { return result->reported; });
        if (reported)
            status = result->status;
        else
            result->abandoned = true;
    }
    if (!reported) {
        stackLog(1, SENDER, "The SIP stack did not start in time");
        if (failedStep != nullptr)
            *failedStep = 2;
        // The thread undoes its start and ends once it sees the start abandoned.
        impl_->thread.join();
        // The join has returned: the thread undid its start when its report found the result
        // abandoned.
        impl_->stackThreadId.store(std::thread::id());
        impl_->closeQueue();
        return SS_ETIMEDOUT;
    }
    // A failed start returns right after its report, so this join does not wait long; the thread's
    // failedStep is passed on.
    if (status != SS_SUCCESS) {
        impl_->thread.join();
        impl_->stackThreadId.store(std::thread::id());
        impl_->closeQueue();
        if (failedStep != nullptr)
            *failedStep = result->failedStep;
        return status;
    }
    return SS_SUCCESS;
}

void SipStack::Impl::threadMain(std::shared_ptr<StartResult> result)
{
    registerThread("sipstack");
    // Set before any job can run, so jobs and callbacks on this thread see onStackThread and
    // runSync runs them inline.
    stackThreadId.store(std::this_thread::get_id());
    if (su_init() != 0) {
        result->report(SS_EUNKNOWN, 2);
        return;
    }
    redirectSofiaLogs();
    root = su_root_create(this);
    if (root == nullptr) {
        su_deinit();
        result->report(SS_ENOMEM, 2);
        return;
    }
    su_root_threading(root, 0);
    // The wait object watches the eventfd for input; registering it with wakeupCallback makes
    // every post wake the loop.
    su_wait_create(wait, wakeFd, SU_WAIT_IN);
    waitIndex = su_root_register(root, wait, &wakeupCallback, this, 0);

    // The probe comes first so that a taken port is reported with its errno; nua is made only when
    // it succeeds.
    const status_t probe = probeUdpPort(config.boundAddress, config.sipPort);
    std::string host = config.boundAddress;
    // An IPv6 literal gets brackets: "::1" with port 5060 gives "sip:[::1]:5060;transport=udp".
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    const std::string url = "sip:" + host + ":" + std::to_string(config.sipPort) + ";transport=udp";
    if (probe == SS_SUCCESS) {
        nua = nua_create(
            root, &eventCallback, this, NUTAG_URL(url.c_str()),
            TAG_IF(!config.userAgent.empty(), SIPTAG_USER_AGENT_STR(config.userAgent.c_str())),
            // Defaults set explicitly: no keep-alive, no session timer, no automatic
            // alerting or answering, no offer/answer of its own (SDP is ours), MESSAGE
            // enabled. Only the methods we handle are allowed (the list replaces nua's,
            // which would accept REFER, UPDATE, PRACK, SUBSCRIBE and NOTIFY), and no
            // extension is advertised ("timer" and "100rel" are not handled). MESSAGE and
            // INFO are answered by us: INFO outside a call gets 481.
            NUTAG_KEEPALIVE(0), NUTAG_OUTBOUND("no-options-keepalive no-validate no-natify"),
            NUTAG_SESSION_TIMER(0), NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0), NUTAG_AUTOACK(1),
            NUTAG_MEDIA_ENABLE(0), NUTAG_ENABLEINVITE(1), NUTAG_ENABLEMESSAGE(1),
            SIPTAG_ALLOW_STR(STACK_ALLOW),
            SIPTAG_SUPPORTED(reinterpret_cast<sip_supported_t const*>(SIP_NONE)),
            NUTAG_APPL_METHOD("MESSAGE"), NUTAG_APPL_METHOD("INFO"), TAG_END());
    }
    // Undone in reverse order of setup; the status is the probe's, or SS_EUNKNOWN when the probe
    // passed but nua_create failed.
    if (nua == nullptr) {
        stackLog(1, SENDER, "Can't create transport on %s:%d: %s", config.boundAddress.c_str(),
                 config.sipPort, statusText(probe).c_str());
        su_root_deregister(root, waitIndex);
        su_root_destroy(root);
        root = nullptr;
        su_deinit();
        result->report(probe != SS_SUCCESS ? probe : SS_EUNKNOWN, 4);
        return;
    }
    // Example: "[::1]:5060"; addLocalAccount builds its URI from this text.
    transport = host + ":" + std::to_string(config.sipPort);
    // Set before reporting, so the caller leaving start already sees the stack running.
    running.store(true);
    // The caller gave up: the stack is shut down again and the thread ends without running its
    // loop.
    if (!result->report(SS_SUCCESS, 0)) {
        running.store(false);
        shutdownStack();
        return;
    }
    stackLog(3, SENDER, "SIP stack started on UDP %s", transport.c_str());

    // Returns when stop's job calls su_root_break.
    su_root_run(root);

    shutdownStack();
}

void SipStack::Impl::shutdownStack()
{
    // Whatever the media library left behind is dropped here, so that nua's shutdown
    // does not wait for answers of peers.
    std::vector<nua_handle_t*> left;
    // The keys are copied first because destroyHandle erases from handles.
    for (auto& entry : handles)
        left.push_back(entry.first);
    if (!left.empty())
        stackLog(4, SENDER, "Dropping %zu SIP handles at shutdown", left.size());
    for (nua_handle_t* handle : left)
        destroyHandle(handle);
    for (auto& account : accounts)
        account = AccountSlot();
    for (auto& call : calls) {
        // Each call slot is cleared before it is reset.
        clearCallSlot(call);
        call = CallSlot();
    }
    for (auto& buddy : buddies)
        buddy = BuddySlot();

    // The shutdown completes asynchronously: its final answer arrives as nua_r_shutdown, which
    // onEvent turns into shutdownFinal. The root is stepped 50 ms at a time until then or until
    // shutdownTimeoutMs has passed.
    nua_shutdown(nua);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(config.shutdownTimeoutMs);
    while (!shutdownFinal && std::chrono::steady_clock::now() < deadline)
        su_root_step(root, 50);
    if (shutdownFinal) {
        nua_destroy(nua);
    } else {
        // nua refuses to be destroyed before its shutdown completed; it is left behind.
        stackLog(1, SENDER, "SIP stack shutdown did not complete within %u ms",
                 config.shutdownTimeoutMs);
    }
    nua = nullptr;
    // Jobs posted while stopping are run so that no waiting caller is left behind; every later
    // one is refused.
    drainQueue(true);
    // The wake-up registration goes only after the final drain; su_deinit balances the su_init in
    // threadMain.
    su_root_deregister(root, waitIndex);
    waitIndex = -1;
    su_root_destroy(root);
    root = nullptr;
    su_deinit();
    stackLog(3, SENDER, "SIP stack stopped");
}

void SipStack::stop()
{
    // Nothing to do when no thread was started or it was joined already.
    if (!impl_->thread.joinable())
        return;
    // Joining the stack thread from itself would never return.
    if (impl_->onStackThread()) {
        stackLog(1, SENDER, "The SIP stack cannot be stopped from its own thread");
        return;
    }
    Impl* impl = impl_.get();
    // Refused only when the thread ended by itself already (a failed start); it then takes
    // no job any more.
    impl_->post([impl] {
        impl->running.store(false);
        su_root_break(impl->root);
    });
    impl_->thread.join();
    // A later thread may get the same id: it must not pass for the stack thread.
    impl_->stackThreadId.store(std::thread::id());
    impl_->running.store(false);
    // After the join, this frees any contexts that jobs of the final drain added.
    impl_->handles.clear();
    impl_->closeQueue();
}

// Refuses further posts, drops jobs still queued and closes the eventfd once no post is still
// writing to it.
void SipStack::Impl::closeQueue()
{
    std::unique_lock<std::mutex> guard(queueMutex);
    accepting = false;
    // drained is set here too, so posters are released also when the thread never ran its final
    // drain, as after a failed start.
    drained = true;
    drainedChanged.notify_all();
    // Jobs still queued are dropped without running.
    queue.clear();
    // A post taken before the refusal may still be writing its wake-up.
    wakingDone.wait(guard, [this] { return waking == 0; });
    // -1 marks the descriptor closed, so a second call closes nothing.
    if (wakeFd >= 0)
        ::close(wakeFd);
    wakeFd = -1;
}

// The public form of runSync, with the same rules and timeout.
status_t SipStack::run(const std::function<status_t()>& job) const
{
    return impl_->runSync(job);
}

bool SipStack::post(std::function<void()> job) const
{
    return impl_->post(std::move(job));
}

bool SipStack::onStackThread() const
{
    return impl_->onStackThread();
}

status_t SipStack::setCallbacks(const SipCallbacks& callbacks)
{
    // On the stack thread the caller may itself be running one of these callbacks.
    if (impl_->onStackThread()) {
        stackLog(1, SENDER, "The callbacks cannot be replaced from inside a callback");
        return SS_EINVALIDOP;
    }
    // Without a running stack no thread reads the callbacks, so they are written directly.
    if (!impl_->running.load()) {
        impl_->callbacks = callbacks; // no stack thread that could call them
        return SS_SUCCESS;
    }
    return impl_->runSync([&] {
        impl_->callbacks = callbacks;
        return SS_SUCCESS;
    });
}

bool SipStack::isRunning() const
{
    return impl_->running.load();
}

const SipStackConfig& SipStack::config() const
{
    return impl_->config;
}

// Empty when the stack thread cannot be reached.
std::string SipStack::transportAddress() const
{
    std::string address;
    impl_->runSync([&] {
        address = impl_->transport;
        return SS_SUCCESS;
    });
    return address;
}

// ---- handles ------------------------------------------------------------------------------

HandleContext* SipStack::Impl::adopt(nua_handle_t* handle, HandleContext::Kind kind, int id)
{
    // The map owns the context; nua holds only its raw pointer, which eventCallback gets back as
    // hmagic. An entry already present for the same handle would be replaced and its context
    // freed.
    auto context = std::make_unique<HandleContext>();
    context->kind = kind;
    context->id = id;
    HandleContext* raw = context.get();
    handles[handle] = std::move(context);
    nua_handle_bind(handle, raw);
    return raw;
}

// A null handle is ignored.
void SipStack::Impl::destroyHandle(nua_handle_t* handle)
{
    if (handle == nullptr)
        return;
    // The context is erased only after nua no longer holds its pointer and the handle is gone.
    nua_handle_bind(handle, nullptr);
    nua_handle_destroy(handle);
    handles.erase(handle);
}

// ---- events -------------------------------------------------------------------------------

void SipStack::Impl::onEvent(nua_event_t event, int status, char const* phrase,
                             nua_handle_t* handle, HandleContext* context, sip_t const* sip,
                             tagi_t tags[])
{
    stackLog(5, SENDER, "event %s: %d %s", nua_event_name(event), status, phrase ? phrase : "");
    // Only the final shutdown answer, 200 or above, ends the wait in shutdownStack; events without
    // a handle need nothing else.
    if (event == nua_r_shutdown) {
        if (status >= 200)
            shutdownFinal = true;
        return;
    }
    if (handle == nullptr)
        return;
    // No context means a handle nua made for an incoming request, not one made here.
    if (context == nullptr) {
        // A handle the stack made for an incoming request.
        switch (event) {
        case nua_i_invite:
            onIncomingInvite(handle, sip);
            return;
        case nua_i_message:
            onIncomingMessage(handle, nullptr, sip);
            return;
        case nua_i_info:
            stackLog(2, SENDER, "INFO outside a call answered 481");
            nua_respond(handle, SIP_481_NO_TRANSACTION, NUTAG_WITH_THIS(nua), TAG_END());
            nua_handle_destroy(handle);
            return;
        default:
            // Requests nua answers by itself (OPTIONS and the like) leave nothing to keep.
            nua_handle_destroy(handle);
            return;
        }
    }
    // INFO on any handle that is not a call's is refused with 481; the handle itself stays.
    if (event == nua_i_info && context->kind != HandleContext::Kind::Call) {
        nua_respond(handle, SIP_481_NO_TRANSACTION, NUTAG_WITH_THIS(nua), TAG_END());
        return;
    }
    switch (context->kind) {
    case HandleContext::Kind::Account:
        if (event == nua_r_register)
            onRegisterAnswer(handle, context, status, phrase, sip);
        else if (event == nua_r_unregister)
            onUnregisterAnswer(handle, context, status, phrase, sip);
        return;
    case HandleContext::Kind::Call:
        onCallEvent(event, status, phrase, handle, context, sip, tags);
        return;
    case HandleContext::Kind::Message:
        if (event == nua_r_message)
            onMessageAnswer(handle, context, status, phrase, sip);
        return;
    case HandleContext::Kind::Buddy:
        onBuddyEvent(event, status, phrase, handle, context, sip, tags);
        return;
    case HandleContext::Kind::Retired:
        // An account, message, buddy or watcher that was deleted while its last request was
        // out: the handle goes with the final answer.
        if (event == nua_i_notify) {
            int substate = -1;
            tl_gets(tags, NUTAG_SUBSTATE_REF(substate), TAG_END());
            // An unsubscribed buddy's handle goes with the NOTIFY that ends the subscription.
            if (substate == nua_substate_terminated)
                destroyHandle(handle);
        } else if (event == nua_r_unsubscribe) {
            // A failed unsubscribe gets no final NOTIFY, so its answer ends the handle; after a
            // 2xx the handle waits for that NOTIFY.
            if (status >= 300)
                destroyHandle(handle);
        } else if (event == nua_r_notify) {
            // The final answer to a NOTIFY sent on this handle ends it.
            if (status >= 200)
                destroyHandle(handle);
        } else if (event == nua_r_unregister && context->unregistering && status >= 200) {
            // The answer to a deleted account's un-REGISTER is reported, then the handle goes.
            const int accountId = context->id;
            void* userData = context->userData;
            destroyHandle(handle);
            stackLog(4, SENDER, "Un-REGISTER of deleted account %d answered %d", accountId,
                     status);
            if (callbacks.onUnregState)
                callbacks.onUnregState(accountId, userData, status, phrase ? phrase : "");
        } else if ((event == nua_r_unregister || event == nua_r_register ||
                    event == nua_r_message || event == nua_r_bye || event == nua_r_cancel) &&
                   status >= 200) {
            // Final answers to REGISTER, un-REGISTER, MESSAGE, BYE or CANCEL end a retired handle;
            // anything provisional keeps it.
            destroyHandle(handle);
        }
        return;
    }
}

// ---- accounts -----------------------------------------------------------------------------

namespace {

// The user part of a SIP URI, or empty when it has none or does not parse; copied before the home
// is freed. Example: "<sip:100@host>" gives "100".
std::string userOf(const std::string& uri)
{
    su_home_t home[1] = {SU_HOME_INIT(home)};
    std::string user;
    url_t const* url = parseSipUrl(home, uri);
    if (url != nullptr && url->url_user != nullptr)
        user = url->url_user;
    su_home_deinit(home);
    return user;
}

} // namespace

// Callers treat the empty string as no account.
std::string SipStack::Impl::accountFrom(int accountId) const
{
    if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !accounts[accountId].used)
        return std::string();
    return accounts[accountId].config.id;
}

// The user part of the Request-URI is tried first, then that of To. A named user picks the first
// account with that user; failing that, an account with no user part, the default first. Example:
// a request for 200 with accounts for 100 and for the bare address goes to the bare one.
int SipStack::Impl::findAccountForRequest(sip_t const* sip) const
{
    std::string user;
    if (sip != nullptr && sip->sip_request != nullptr && sip->sip_request->rq_url->url_user)
        user = sip->sip_request->rq_url->url_user;
    if (user.empty() && sip != nullptr && sip->sip_to != nullptr && sip->sip_to->a_url->url_user)
        user = sip->sip_to->a_url->url_user;
    // No user at all: the default account, else the lowest used slot.
    if (user.empty()) {
        if (defaultAccount >= 0 && accounts[defaultAccount].used)
            return defaultAccount;
        for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
            if (accounts[i].used)
                return i;
        }
        return -1;
    }
    for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
        if (accounts[i].used && accounts[i].user == user)
            return i;
    }
    // An account on the bare address (no user part) serves every user.
    if (defaultAccount >= 0 && accounts[defaultAccount].used &&
        accounts[defaultAccount].user.empty())
        return defaultAccount;
    for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
        if (accounts[i].used && accounts[i].user.empty())
            return i;
    }
    return -1;
}

// The URIs are checked before the job is queued; accountId is -1 unless the account was added.
status_t SipStack::addAccount(const SipAccountConfig& config, bool makeDefault, int* accountId)
{
    if (accountId != nullptr)
        *accountId = -1;
    if (verifySipUri(config.id) != SS_SUCCESS) {
        stackLog(1, SENDER, "Invalid account URI %s", config.id.c_str());
        return SS_SIP_EINVALIDURI;
    }
    if (!config.regUri.empty() && verifySipUri(config.regUri) != SS_SUCCESS) {
        stackLog(1, SENDER, "Invalid registrar URI %s", config.regUri.c_str());
        return SS_SIP_EINVALIDURI;
    }
    int id = -1;
    const status_t status = impl_->runSync([&]() -> status_t {
        if (impl_->nua == nullptr)
            return SS_EINVALIDOP;
        for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
            if (!impl_->accounts[i].used) {
                id = i;
                break;
            }
        }
        if (id < 0)
            return SS_ETOOMANY;
        AccountSlot& slot = impl_->accounts[id];
        slot = AccountSlot();
        slot.used = true;
        slot.serial = nextSerial();
        slot.config = config;
        slot.user = userOf(config.id);
        // Only a warning: the credential is kept. answerChallenge joins the fields with ':', so a
        // colon inside one would shift them.
        for (const SipCredential& credential : config.credentials) {
            if (credential.password.find(':') != std::string::npos ||
                credential.userName.find(':') != std::string::npos)
                stackLog(2, SENDER,
                         "Account %d: a credential with ':' in its user name or password "
                         "cannot be used for digest authentication",
                         id);
        }
        // The first account added becomes the default even without makeDefault.
        if (makeDefault || impl_->defaultAccount < 0)
            impl_->defaultAccount = id;
        // Only an account with a registrar gets a handle; its context id is the account slot, and
        // the REGISTER carries regTimeout as Expires and the account's user as contact user.
        if (!config.regUri.empty()) {
            nua_handle_t* handle = nua_handle(impl_->nua, nullptr, SIPTAG_TO_STR(config.id.c_str()),
                                              SIPTAG_FROM_STR(config.id.c_str()), TAG_END());
            if (handle == nullptr) {
                slot = AccountSlot();
                return SS_ENOMEM;
            }
            impl_->adopt(handle, HandleContext::Kind::Account, id);
            slot.handle = handle;
            const std::string expires = std::to_string(config.regTimeout);
            nua_register(
                handle, NUTAG_REGISTRAR(config.regUri.c_str()), SIPTAG_EXPIRES_STR(expires.c_str()),
                TAG_IF(!slot.user.empty(), NUTAG_M_USERNAME(slot.user.c_str())), TAG_END());
            slot.registrationSent = true;
        }
        stackLog(4, SENDER, "Account %d added: %s", id, config.id.c_str());
        return SS_SUCCESS;
    });
    if (status == SS_SUCCESS && accountId != nullptr)
        *accountId = id;
    return status;
}

status_t SipStack::addLocalAccount(bool makeDefault, int* accountId)
{
    std::string address;
    impl_->runSync([&] {
        address = impl_->transport;
        return SS_SUCCESS;
    });
    if (address.empty())
        return SS_EINVALIDOP;
    SipAccountConfig config;
    config.id = "<sip:" + address + ">";
    return addAccount(config, makeDefault, accountId);
}

status_t SipStack::getAccountConfig(int accountId, SipAccountConfig& config) const
{
    return impl_->runSync([&]() -> status_t {
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        config = impl_->accounts[accountId].config;
        return SS_SUCCESS;
    });
}

// Only the id URI is checked here; a new regUri is not.
status_t SipStack::modifyAccount(int accountId, const SipAccountConfig& config)
{
    if (verifySipUri(config.id) != SS_SUCCESS)
        return SS_SIP_EINVALIDURI;
    return impl_->runSync([&]() -> status_t {
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        AccountSlot& slot = impl_->accounts[accountId];
        // The registrar can change only while the account has no handle; credentials and the rest
        // are simply replaced and used from the next challenge on.
        if (config.regUri != slot.config.regUri && slot.handle != nullptr) {
            stackLog(1, SENDER, "The registrar of account %d cannot be changed", accountId);
            return SS_ENOTSUP;
        }
        slot.config = config;
        slot.user = userOf(config.id);
        return SS_SUCCESS;
    });
}

status_t SipStack::deleteAccount(int accountId)
{
    return impl_->runSync([&]() -> status_t {
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        AccountSlot& slot = impl_->accounts[accountId];
        if (slot.handle != nullptr) {
            auto found = impl_->handles.find(slot.handle);
            // A REGISTER went out: the handle is retired and un-registers, and its answer is
            // reported with the account's user data before it is destroyed.
            if (found != impl_->handles.end() && slot.registrationSent) {
                // The handle lives on until the registrar answered the un-REGISTER, whose
                // answer is reported with the account's user data.
                HandleContext* context = found->second.get();
                context->kind = HandleContext::Kind::Retired;
                context->id = accountId;
                context->userData = slot.config.userData;
                context->unregistering = true;
                nua_unregister(slot.handle, TAG_END());
            } else {
                impl_->destroyHandle(slot.handle);
            }
        }
        // Messages still waiting for an answer are retired: their answers then end the handle
        // without an onPagerStatus.
        for (auto& entry : impl_->handles) {
            if (entry.second->kind == HandleContext::Kind::Message &&
                entry.second->accountId == accountId)
                entry.second->kind = HandleContext::Kind::Retired;
        }
        slot = AccountSlot();
        // The default moves to the lowest used slot, or -1 when none is left.
        if (impl_->defaultAccount == accountId) {
            impl_->defaultAccount = -1;
            for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
                if (impl_->accounts[i].used) {
                    impl_->defaultAccount = i;
                    break;
                }
            }
        }
        stackLog(4, SENDER, "Account %d deleted", accountId);
        return SS_SUCCESS;
    });
}

status_t SipStack::getAccountInfo(int accountId, SipAccountInfo& info) const
{
    return impl_->runSync([&]() -> status_t {
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        const AccountSlot& slot = impl_->accounts[accountId];
        info = SipAccountInfo();
        info.id = accountId;
        info.uri = slot.config.id;
        info.hasRegistration = !slot.config.regUri.empty();
        info.status = slot.status;
        info.statusText = slot.statusText;
        info.expires = slot.expires;
        info.isDefault = impl_->defaultAccount == accountId;
        info.serial = slot.serial;
        return SS_SUCCESS;
    });
}

// False also when the stack thread cannot be reached.
bool SipStack::isAccountValid(int accountId) const
{
    bool valid = false;
    impl_->runSync([&] {
        valid = accountId >= 0 && accountId < SS_MAX_ACCOUNTS && impl_->accounts[accountId].used;
        return SS_SUCCESS;
    });
    return valid;
}

void* SipStack::accountUserData(int accountId) const
{
    void* userData = nullptr;
    impl_->runSync([&] {
        if (accountId >= 0 && accountId < SS_MAX_ACCOUNTS && impl_->accounts[accountId].used)
            userData = impl_->accounts[accountId].config.userData;
        return SS_SUCCESS;
    });
    return userData;
}

int SipStack::accountCount() const
{
    int count = 0;
    impl_->runSync([&] {
        for (const auto& account : impl_->accounts)
            count += account.used ? 1 : 0;
        return SS_SUCCESS;
    });
    return count;
}

// renew sends a REGISTER with the configured expiry, otherwise an un-REGISTER; both need the
// handle made by addAccount.
status_t SipStack::setRegistration(int accountId, bool renew)
{
    return impl_->runSync([&]() -> status_t {
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        AccountSlot& slot = impl_->accounts[accountId];
        if (slot.handle == nullptr)
            return SS_EINVALIDOP;
        auto found = impl_->handles.find(slot.handle);
        if (found != impl_->handles.end()) {
            // A new request may be challenged and answered once again.
            found->second->authAttempts = 0;
            found->second->unregistering = false;
        }
        if (renew) {
            const std::string expires = std::to_string(slot.config.regTimeout);
            nua_register(slot.handle, NUTAG_REGISTRAR(slot.config.regUri.c_str()),
                         SIPTAG_EXPIRES_STR(expires.c_str()),
                         TAG_IF(!slot.user.empty(), NUTAG_M_USERNAME(slot.user.c_str())),
                         TAG_END());
        } else {
            // Marks the un-REGISTER as asked for; onUnregisterAnswer logs one it was not asked for
            // differently.
            if (found != impl_->handles.end())
                found->second->unregistering = true;
            nua_unregister(slot.handle, TAG_END());
        }
        slot.registrationSent = true;
        return SS_SUCCESS;
    });
}

// True only when an authenticated retry was sent. Each context answers one challenge until its
// counter is reset by a final answer or a new request.
bool SipStack::Impl::answerChallenge(nua_handle_t* handle, HandleContext* context, int accountId,
                                     sip_t const* sip)
{
    if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !accounts[accountId].used)
        return false;
    if (context->authAttempts > 0)
        return false; // the credentials were refused once: the answer stands
    msg_auth_t const* challenge = nullptr;
    if (sip != nullptr)
        challenge =
            sip->sip_www_authenticate ? sip->sip_www_authenticate : sip->sip_proxy_authenticate;
    if (challenge == nullptr || challenge->au_scheme == nullptr)
        return false;
    char const* realm = msg_params_find(challenge->au_params, "realm=");
    if (realm == nullptr)
        return false;
    std::string quotedRealm = realm;
    std::string plainRealm = quotedRealm;
    // Both forms are kept: the bare realm for matching, the quoted one for the text handed to nua.
    // Example: "\"home\"" gives home; an unquoted home gets its quotes added.
    if (plainRealm.size() >= 2 && plainRealm.front() == '"' && plainRealm.back() == '"')
        plainRealm = plainRealm.substr(1, plainRealm.size() - 2);
    else
        quotedRealm = "\"" + plainRealm + "\"";
    // The first credential whose scheme matches without regard to case and whose realm is "*" or
    // equal wins; the text has the form scheme:"realm":user:password.
    for (const SipCredential& credential : accounts[accountId].config.credentials) {
        if (strcasecmp(credential.scheme.c_str(), challenge->au_scheme) != 0)
            continue;
        if (credential.realm != "*" && credential.realm != plainRealm)
            continue;
        // The text holds the password: it is handed to nua and never logged.
        std::string auth = credential.scheme + ":" + quotedRealm + ":" + credential.userName + ":" +
                           credential.password;
        context->authAttempts++;
        stackLog(4, SENDER, "Answering %s challenge of realm %s for account %d",
                 challenge->au_scheme, plainRealm.c_str(), accountId);
        nua_authenticate(handle, NUTAG_AUTH(auth.c_str()), TAG_END());
        // The local copy is overwritten once nua_authenticate has returned.
        std::fill(auth.begin(), auth.end(), '\0');
        return true;
    }
    stackLog(2, SENDER, "No credential of account %d for realm %s", accountId, plainRealm.c_str());
    return false;
}

// Provisional answers are ignored; a challenge answered here leaves the slot unchanged.
void SipStack::Impl::onRegisterAnswer(nua_handle_t* handle, HandleContext* context, int status,
                                      char const* phrase, sip_t const* sip)
{
    if (status < 200)
        return;
    const int accountId = context->id;
    if ((status == 401 || status == 407) && answerChallenge(handle, context, accountId, sip))
        return;
    context->authAttempts = 0;
    if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !accounts[accountId].used)
        return;
    AccountSlot& slot = accounts[accountId];
    slot.status = status;
    slot.statusText = phrase ? phrase : "";
    slot.expires = -1;
    // For a 2xx the expiry comes from the Expires header, else from the contact's expires
    // parameter, else from regTimeout; any other answer leaves -1.
    if (status >= 200 && status < 300 && sip != nullptr) {
        if (sip->sip_expires != nullptr)
            slot.expires = static_cast<int>(sip->sip_expires->ex_delta);
        else if (sip->sip_contact != nullptr && sip->sip_contact->m_expires != nullptr)
            slot.expires = std::atoi(sip->sip_contact->m_expires);
        else
            slot.expires = static_cast<int>(slot.config.regTimeout);
    }
    stackLog(4, SENDER, "Account %d registration answer %d %s", accountId, status,
             slot.statusText.c_str());
    if (callbacks.onRegState)
        callbacks.onRegState(accountId, status, slot.statusText);
}

void SipStack::Impl::onUnregisterAnswer(nua_handle_t* handle, HandleContext* context, int status,
                                        char const* phrase, sip_t const* sip)
{
    if (status < 200)
        return;
    const int accountId = context->id;
    if ((status == 401 || status == 407) && answerChallenge(handle, context, accountId, sip))
        return;
    context->authAttempts = 0;
    // Read before it is cleared: it tells an un-REGISTER that was asked for from one the stack
    // sent itself.
    const bool requested = context->unregistering;
    context->unregistering = false;
    if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !accounts[accountId].used)
        return;
    // Whoever asked for it, the binding is gone (or in doubt): the account is not registered.
    // Its last registration status stays as it was: this answer is not one to a REGISTER.
    AccountSlot& slot = accounts[accountId];
    slot.expires = -1;
    if (requested)
        stackLog(4, SENDER, "Account %d un-REGISTER answered %d", accountId, status);
    else
        stackLog(3, SENDER,
                 "Account %d: the stack's own un-REGISTER after a refused refresh answered %d",
                 accountId, status);
    if (callbacks.onUnregState)
        callbacks.onUnregState(accountId, slot.config.userData, status, phrase ? phrase : "");
}

// ---- dump ---------------------------------------------------------------------------------

void SipStack::dump(bool detail) const
{
    // Written at stack log level 3; without detail a call's remote party is shown as "...".
    impl_->runSync([&] {
        stackLog(3, SENDER, "SIP stack on %s: %zu handles", impl_->transport.c_str(),
                 impl_->handles.size());
        for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
            const AccountSlot& slot = impl_->accounts[i];
            if (slot.used)
                stackLog(3, SENDER, "  account %d %s: status %d%s", i, slot.config.id.c_str(),
                         slot.status, impl_->defaultAccount == i ? " (default)" : "");
        }
        for (const CallSlot& call : impl_->calls) {
            if (call.used)
                stackLog(3, SENDER, "  call %d: %s, remote %s", call.info.id,
                         call.info.stateText.c_str(),
                         detail ? call.info.remoteInfo.c_str() : "...");
        }
        for (const BuddySlot& buddy : impl_->buddies) {
            if (buddy.used)
                stackLog(3, SENDER, "  buddy %d %s", buddy.info.id, buddy.info.uri.c_str());
        }
        return SS_SUCCESS;
    });
}

} // namespace sipstack
