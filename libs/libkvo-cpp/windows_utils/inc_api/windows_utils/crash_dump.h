#pragma once
// The crash writer.
//
// setupMiniDump installs a handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an
// alternate stack of 64 KB (of the installing thread). On the first fatal signal it writes a
// text report to the given file, replacing an existing file, refusing a symbolic link at the
// path, mode 0600:
//
//   signal 11 (SIGSEGV) at address 0x10 thread 4711
//   <one line per frame of the backtrace>
//
// and raises the signal again with its default action, so the process ends as it would have
// without the handler. The handler makes only async-signal-safe calls; its failures go to
// standard error as plain lines (the logger allocates and locks, so it is not used there).
// Without a call to setupMiniDump the signals keep their default dispositions.

#include <string>

namespace windows_utils {

// Stores the path and installs the handler; false (with an ERROR line on "WIN_UTILS") when the
// path is empty or too long or the handler cannot be installed.
bool setupMiniDump(const std::string& path);

} // namespace windows_utils
