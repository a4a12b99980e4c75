#pragma once
// Failures that reach callers of AsyncExecutorNg through its futures. Neither derives from
// std::exception; read the text with message().

#include <basic/sprintf.h>

#include <boost/exception/exception.hpp>

#include <string>

namespace execution {

// A job ended with an exception.
class ExecutionFailed : public boost::exception
{
public:
    explicit ExecutionFailed(const std::string& message)
        : message_(message)
    {
    }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// The executor refused a job.
class EnqueueFailed : public boost::exception
{
public:
    EnqueueFailed(const char* format, const std::string& executorName)
        : message_(basic::sprintf(format, executorName))
    {
    }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

} // namespace execution
