#pragma once
// Commands: one call of an interface method, packed with its arguments so that it can be
// queued on an AsyncExecutor and carried out later on its worker against a sink.
//
// Threads: `execute` runs on the executor's worker, `wait` on the thread that created and
// enqueued the command. The command's mutex and condition are its own, independent of any
// executor's. A command that threw is still marked done, so a waiter always wakes. A command
// that was refused by its executor is never carried out: never wait for it.

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace execution {

template <typename Sink>
class ICommand
{
public:
    virtual ~ICommand() = default;
    virtual void execute(Sink& sink) = 0;
    // Blocks until the command has been carried out.
    virtual void wait() = 0;
};

template <typename Sink>
class Command : public ICommand<Sink>
{
public:
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void execute(Sink& sink) override
    {
        try {
            doExecute(sink);
        } catch (...) {
            markDone();
            throw;
        }
        markDone();
    }

    void wait() override
    {
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (!done_)
            condition_.wait(lock);
    }

    // Whether the command has been carried out, without waiting (for a waiter that waits on a
    // condition of its own, which whoever ends the command wakes).
    bool isDone()
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        return done_;
    }

protected:
    // The bound call itself.
    virtual void doExecute(Sink& sink) = 0;

    virtual void markDone()
    {
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            done_ = true;
        }
        condition_.notify_one();
    }

private:
    boost::mutex mutex_;
    boost::condition_variable condition_;
    bool done_ = false;
};

} // namespace execution
