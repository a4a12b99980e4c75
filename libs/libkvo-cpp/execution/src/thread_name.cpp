/*
 * Keeps each thread's full name in thread-local storage and passes its first 15 bytes to the
 * system. Reading prefers the stored name, then the system's, then an empty string when that
 * lookup fails.
 */
#include <execution/thread_name.h>

#include <pthread.h>

namespace execution {
namespace {

thread_local std::string t_name;
thread_local bool t_named = false;

} // namespace

void setCurrentThreadName(const std::string& name)
{
    t_name = name;
    t_named = true;
    // The system keeps 15 bytes and the terminating NUL.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string currentThreadName()
{
    if (t_named)
        return t_name;
    char buffer[16] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0)
        return std::string();
    return buffer;
}

} // namespace execution
