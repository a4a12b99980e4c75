#pragma once
// The stack layer's own log: one level (0 fatal/error .. 6 very detailed) and one log
// function for the whole process. Everything the layer and the libraries under it log
// (sofia-sip's own log included) goes through `stackLog`, which formats the line and hands it
// to the installed function when the level admits it. The media library installs a function
// that forwards into its logger; before that, lines go to standard error.
//
// Threads: any thread may log. Level and function are atomics; a function is expected to be
// installed while the layer is quiet (start-up, shutdown).

#include <cstdarg>

namespace sipstack {

// Receives one finished line without trailing newline; `length` is its size in bytes.
using LogFunction = void (*)(int level, const char* text, int length);
// The same with the place in the source that wrote the line (a path relative to the tree).
using LogFunctionAt = void (*)(int level, const char* file, int line, const char* text,
                               int length);

// Installing one function replaces the other; the last installed gets the lines.
void setLogFunction(LogFunction function); // null: the built-in standard-error writer
LogFunction getLogFunction();
void setLogFunctionAt(LogFunctionAt function); // null: the plain function gets the lines
void setLogLevel(int level);
int getLogLevel();
// 0: the text only; otherwise the sender is put before the text.
void setLogDecor(unsigned decor);
unsigned getLogDecor();

// The sender of a line and where in the source it is written; the place is taken at the call
// (a sender's name converts to this), so that no caller names it.
struct LogSender
{
    LogSender(const char* senderName, const char* sourceFile = __builtin_FILE(),
              int sourceLine = __builtin_LINE())
        : name(senderName)
        , file(sourceFile)
        , line(sourceLine)
    {
    }
    const char* name;
    const char* file;
    int line;
};

void stackLog(int level, LogSender sender, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void stackLogV(int level, LogSender sender, const char* format, va_list args);

} // namespace sipstack
