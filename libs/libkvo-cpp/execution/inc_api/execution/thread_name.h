#pragma once
// Names of threads. Every executor's worker carries its executor's name, so that test support
// and diagnostics can tell which component's thread did something.

#include <string>

namespace execution {

// Names the calling thread: the full name is kept for currentThreadName, its first 15 bytes go
// to the system (what debuggers and `top -H` show).
void setCurrentThreadName(const std::string& name);

// The name given by setCurrentThreadName on this thread, else the system's name of it.
std::string currentThreadName();

} // namespace execution
