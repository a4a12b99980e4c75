/*
 * Pairs a sipstack thread with a memory pool named after it. start resumes the thread, or returns
 * false when creation failed. The destructor joins the thread before releasing the pool.
 */
#include <nukmedia/thread.h>

#include <nukmedia/memory.h>

#include <sipstack/stack_thread.h>

namespace nukMedia {

CThread::CThread(const std::string& name, Function function, void* argument)
    : name_(name)
{
    pool_ = createPool(name, 100, 100);
    thread_ = sipstack::Thread::create(name, function, argument);
}

CThread::~CThread()
{
    thread_.reset(); // joins
    if (pool_ != nullptr)
        releasePool(pool_);
}

bool CThread::start()
{
    if (!thread_)
        return false;
    thread_->resume();
    return true;
}

bool sleepMs(unsigned milliseconds)
{
    return sipstack::sleepMs(milliseconds) == sipstack::SS_SUCCESS;
}

} // namespace nukMedia
