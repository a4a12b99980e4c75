#pragma once
// The process's heap policy, set once at start-up before other threads run.

namespace utils {

// Keeps freed heap memory in the process for reuse instead of handing it back to the system
// after every large free. A gateway reply of a thousand journal entries or contacts builds and
// drops about 2 MB of records; with the C library's default the freed top of the heap goes
// back to the system at once and the next reply faults every page in again, which on a
// virtual machine costs more than reading the reply. Freed memory up to 16 MB stays in each
// heap, and blocks up to 4 MB come from the heap rather than from a mapping of their own (a
// fixed threshold also ends the C library's adjustment of it at run time). All threads share
// two heaps, so that what one thread frees serves the next ones (the video threads of every
// door call are new) instead of staying in a heap of its own.
// Returns false when the C library refused a setting.
bool keepFreedHeap();

} // namespace utils
