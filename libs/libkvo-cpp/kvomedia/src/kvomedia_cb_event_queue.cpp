/*
 * Turns each client notification into a shared event object and queues it on the queue's own
 * executor, whose execute hands it to the forwarder. DefaultKvoMediaCbEventVisitor turns an event
 * back into a call of the matching client callback. push drops an event unless running_ is set.
 * start and stop set and clear that flag around the executor's own start, stop request and join.
 * The destructor stops a queue that is still running.
 */
#include <kvomedia/kvomedia_cb_event_queue.h>

#include <log/log.h>

namespace kvoMedia {

// --- the default visitor: the client's callback with copies of the event's values ---

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventRegisterStateChanged& event)
{
    // Each visit copies the event's values into locals and passes those, so the callback's
    // arguments do not refer into the event object.
    const KvoAccount account(event.getAccount());
    callback_->onRegisterStateChanged(account);
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventIncomingCall& event)
{
    const KvoCall call(event.getCall());
    callback_->onIncomingCall(call);
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventCallStateChanged& event)
{
    const KvoCall call(event.getCall());
    callback_->onCallStateChanged(call);
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventEndOfRingtone&)
{
    callback_->onEndOfRingtone();
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventEndOfDialtone&)
{
    callback_->onEndOfDialtone();
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventSnapshotReady& event)
{
    const std::string path(event.getPath());
    const std::string sipCallId(event.getSipCallId());
    const bool last = event.isLast();
    callback_->onSnapshotReady(path, sipCallId, last);
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventMessageRecd& event)
{
    const KvoAccount account(event.getAccount());
    const std::string body(event.getBody());
    const std::string contentType(event.getContentType());
    callback_->onMessageRecd(account, body, contentType);
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventMessageStatus& event)
{
    const KvoAccount account(event.getAccount());
    const std::string reason(event.getReason());
    callback_->onMessageStatus(account, event.getStatus(), reason);
}

void DefaultKvoMediaCbEventVisitor::visit(KvoMediaCbEventAudioDeviceReselectFailed&)
{
    callback_->onAudioDeviceReselectFailed();
}

// --- the queue ---

KvoMediaCbEventQueue::KvoMediaCbEventQueue(IkvoMediaCbEventForwarder* forwarder)
    : AsyncExecutor("kvoMediaCbEventQueue", execution::StandardWaitPolicy(), false)
    , forwarder_(forwarder)
{
}

KvoMediaCbEventQueue::~KvoMediaCbEventQueue()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy kvoMediaCbEventQueue object");
    // A queue that was never started, or is already stopped, is left as it is.
    if (running_.load())
        stop();
    KVO_LOG(getLogChannel(), logging::TRACE, "destroyed kvoMediaCbEventQueue object");
}

void KvoMediaCbEventQueue::start()
{
    AsyncExecutor::start();
    // The flag is set only after the executor has started, so an event pushed before this point is
    // dropped rather than queued.
    running_.exchange(true);
}

void KvoMediaCbEventQueue::stop()
{
    if (!running_.load())
        return;
    KVO_LOG(getLogChannel(), logging::TRACE, "stop kvoMediaCbEventQueue object");
    // The flag is cleared before the stop request, so any later push drops its event instead of
    // queuing it.
    running_.exchange(false);
    requestStop(false);
    join(false);
    KVO_LOG(getLogChannel(), logging::TRACE, "stopped and joined kvoMediaCbEventQueue object");
}

template <typename Event, typename... Args>
void KvoMediaCbEventQueue::push(const Args&... args)
{
    // Events pushed while the queue is not running are discarded silently, with no log entry and
    // no error returned to the caller.
    if (!running_.load(std::memory_order_acquire))
        return;
    // Each notification allocates a new shared event, which the executor later passes to execute.
    enqueue(std::make_shared<Event>(args...));
}

void KvoMediaCbEventQueue::onRegisterStateChanged(const KvoAccount& account)
{
    push<KvoMediaCbEventRegisterStateChanged>(account);
}

void KvoMediaCbEventQueue::onIncomingCall(const KvoCall& call)
{
    push<KvoMediaCbEventIncomingCall>(call);
}

void KvoMediaCbEventQueue::onCallStateChanged(const KvoCall& call)
{
    push<KvoMediaCbEventCallStateChanged>(call);
}

void KvoMediaCbEventQueue::onEndOfRingtone()
{
    push<KvoMediaCbEventEndOfRingtone>();
}

void KvoMediaCbEventQueue::onEndOfDialtone()
{
    push<KvoMediaCbEventEndOfDialtone>();
}

void KvoMediaCbEventQueue::onSnapshotReady(const std::string& path, const std::string& sipCallId,
                                           bool last)
{
    push<KvoMediaCbEventSnapshotReady>(path, sipCallId, last);
}

void KvoMediaCbEventQueue::onMessageRecd(const KvoAccount& account, const std::string& body,
                                         const std::string& contentType)
{
    push<KvoMediaCbEventMessageRecd>(account, body, contentType);
}

void KvoMediaCbEventQueue::onMessageStatus(const KvoAccount& account, std::int32_t status,
                                           const std::string& reason)
{
    push<KvoMediaCbEventMessageStatus>(account, status, reason);
}

void KvoMediaCbEventQueue::onAudioDeviceReselectFailed()
{
    push<KvoMediaCbEventAudioDeviceReselectFailed>();
}

bool KvoMediaCbEventQueue::execute(std::shared_ptr<IKvoMediaCbEvent> event)
{
    // Events of every kind take this one path to the forwarder.
    forwarder_->forward(event);
    return true;
}

void KvoMediaCbEventQueue::onExecutionFailed(std::shared_ptr<IKvoMediaCbEvent> event,
                                             const std::string& message)
{
    // Logs the dropped event at trace level and then leaves the rest of the handling to the base
    // executor.
    KVO_LOG(getLogChannel(), logging::TRACE, "Dump command.");
    AsyncExecutor::onExecutionFailed(std::move(event), message);
}

} // namespace kvoMedia
