/*
 * Holds the process-wide handle on the SIP stack layer. The single instance, built on the first
 * getInstance, installs logFunction as the stack's log function and starts the stack. Its
 * destructor shuts the stack down again. logFunction maps the stack's numeric levels onto the
 * program's levels on the PJ_WRAPPER channel.
 */
#include <pj_wrapper/pj_wrapper.h>

#include <log/log.h>

#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <string>

namespace pj_wrapper {

logging::LogChannel& getLogChannel()
{
    // A function-local static, so the channel exists before the first line is logged, the
    // constructor's lines included.
    static logging::LogChannel channel("PJ_WRAPPER");
    return channel;
}

} // namespace pj_wrapper

PjWrapper& PjWrapper::getInstance()
{
    static PjWrapper instance;
    return instance;
}

PjWrapper::PjWrapper()
{
    KVO_LOG(pj_wrapper::getLogChannel(), logging::DEBUG, "Creating PjWrapper.");
    // Set before stackInit, so the stack's start-up lines already reach the program's log.
    sipstack::setLogFunction(&PjWrapper::logFunction);
    sipstack::stackInit();
    KVO_LOG(pj_wrapper::getLogChannel(), logging::DEBUG, "Created PjWrapper.");
}

PjWrapper::~PjWrapper()
{
    KVO_LOG(pj_wrapper::getLogChannel(), logging::DEBUG, "Destroying PjWrapper.");
    // The destructor may run on any thread, so that thread is registered with the stack before the
    // shutdown call when it is not yet known to it.
    if (!sipstack::isThreadRegistered())
        sipstack::registerThread("pj_wrapper");
    sipstack::stackShutdown();
    KVO_LOG(pj_wrapper::getLogChannel(), logging::DEBUG, "Destroyed PjWrapper.");
}

void PjWrapper::setLogLevel(int level)
{
    sipstack::setLogLevel(level);
}

void PjWrapper::logFunction(int level, const char* text, int length)
{
    // A null text, an empty or negative length and level 0 log nothing.
    if (text == nullptr || length <= 0 || level == 0)
        return;
    // Level 1 and any level outside 2..6 map to ERROR. For example, 5 gives DEBUG and 1 gives
    // ERROR.
    logging::logLvl_t mapped;
    switch (level) {
    case 2:
        mapped = logging::WARN;
        break;
    case 3:
        mapped = logging::INFO;
        break;
    case 4:
    case 5:
        mapped = logging::DEBUG;
        break;
    case 6:
        mapped = logging::TRACE;
        break;
    default:
        mapped = logging::ERROR;
        break;
    }
    // The text goes into the log unchanged, "%" included.
    KVO_LOG(pj_wrapper::getLogChannel(), mapped, "%", std::string(text, length));
}
