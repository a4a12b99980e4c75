#pragma once
// A component's state under a mutex: one thread changes it while others read it. Base of the
// client interface and of its command executor, which use it for their start and stop.

#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <exception>
#include <string>

namespace morl2_client {
namespace bsc {

enum class State : std::int32_t {
    KVO_STOPPED = 0,
    KVO_STARTING = 1,
    KVO_STARTED = 2,
    KVO_STOPPING = 3,
};

class Stateful
{
public:
    Stateful() = default;
    Stateful(const Stateful&) = delete;
    Stateful& operator=(const Stateful&) = delete;
    virtual ~Stateful() = default;

    State getState() const;
    // Setting the state that is already active is a programming error: the check reporter
    // ends the process.
    void setState(State state);

private:
    mutable boost::mutex mutex_;
    State state_ = State::KVO_STOPPED;
};

class Exception : public std::exception
{
public:
    explicit Exception(const std::string& message)
        : message_(message)
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace bsc
} // namespace morl2_client
