#pragma once
// Media threads (clocks, sound callbacks) run code of the media library, which serves
// registered threads only: each such thread registers itself once the stack layer is up.

#include <sipstack/stack_thread.h>

namespace sipstack::media {

inline void registerMediaThread(const char* name)
{
    if (!isThreadRegistered() && isStackInitialised())
        registerThread(name);
}

} // namespace sipstack::media
