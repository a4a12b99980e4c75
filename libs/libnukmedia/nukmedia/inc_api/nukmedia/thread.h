#pragma once
// The library thread: made suspended, started by `start`, joined by the destructor.

#include <memory>
#include <string>

namespace sipstack {
class Thread;
class Pool;
} // namespace sipstack

namespace nukMedia {

class CThread
{
public:
    using Function = int (*)(void* argument);

    CThread(const std::string& name, Function function, void* argument);
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool start();
    const std::string& getName() const { return name_; }

private:
    std::string name_;
    sipstack::Pool* pool_ = nullptr;
    std::unique_ptr<sipstack::Thread> thread_;
};

// Sleeps the calling thread; true on success.
bool sleepMs(unsigned milliseconds);

} // namespace nukMedia
