/*
 * Helpers that call kinds use inside their machine hooks, so that a failing collaborator gives a
 * logged false result instead of an exception inside the machine. guarded is the base that
 * mediaRequest, startVideo and stopVideo wrap their request in before they read the outcome.
 * hangUpUnexpected only logs and asks the call to disconnect.
 */
#include "call_kind_support.h"

#include <client_basic/client_log.h>
#include <execution/exceptions.h>

#include <exception>
#include <string>

namespace morl2_client {
namespace gui_base {
namespace kinds {

bool guarded(const core::CallId& callId, const char* hook, const std::function<void()>& request)
{
    // EnqueueFailed and ExecutionFailed are logged with message(), other standard exceptions with
    // what(), and anything else without detail. Every throwing path ends in false.
    try {
        request();
        return true;
    } catch (const execution::EnqueueFailed& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed: %", callId, hook,
                e.message());
    } catch (const execution::ExecutionFailed& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed: %", callId, hook,
                e.message());
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed: %", callId, hook, e.what());
    } catch (...) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed!", callId, hook);
    }
    return false;
}

void hangUpUnexpected(Call& call, const char* what)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': %: it is hung up.", call.getCallId(), what);
    call.disconnect();
}

bool mediaRequest(const core::CallId& callId, const char* hook,
                  const std::function<kvoMedia::kvoRet()>& request, const char* failureText)
{
    kvoMedia::kvoRet result;
    // result is read only when asked is true, because a throwing request leaves it unassigned. The
    // log then says "an exception" instead of a code.
    const bool asked = guarded(callId, hook, [&] { result = request(); });
    if (asked && result.code == kvoMedia::KVO_OK)
        return true;
    KVO_LOG(getLogChannel(), logging::ERROR, failureText, callId,
            asked ? std::to_string(result.code) : std::string("an exception"));
    return false;
}

bool startVideo(IVideoManager& videoManager, const core::CallId& callId,
                const phone_data_types::Extension& remoteExtension, void* videoSink, bool& running,
                const char* hook)
{
    // A throwing start forces running to false. A start that returns normally leaves running as
    // the video manager set it, so the answer follows that value.
    if (!guarded(callId, hook,
                 [&] { videoManager.startVideo(callId, remoteExtension, videoSink, running); }))
        running = false;
    return running;
}

bool stopVideo(IVideoManager& videoManager, const core::CallId& callId, bool& running,
               const char* hook)
{
    // A video that is not running counts as stopped, and the video manager is not asked.
    if (!running)
        return true;
    bool stopped = false;
    if (!guarded(callId, hook, [&] { videoManager.stopVideo(callId, stopped); }))
        stopped = false;
    // running is cleared even when the stop failed or threw, so a later call does not try to stop
    // the video again.
    running = false;
    return stopped;
}

} // namespace kinds
} // namespace gui_base
} // namespace morl2_client
