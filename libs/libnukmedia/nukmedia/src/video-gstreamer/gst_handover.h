#pragma once
// Hand-over of callback data between our threads and GStreamer's.
//
// GStreamer and GLib pass the data of a pad probe, an appsink callback or a bus watch to
// their threads under their own locks and atomics (futexes inside the libraries), and they
// stop calling it once an element is stopped or a source destroyed. ThreadSanitizer cannot
// see that ordering, because the libraries are not built with it. These two calls state the
// same ordering for it, keyed by the callback's data pointer; in other builds they are empty.
//
//   handOver(data)  after the data is complete and before the callback is registered, and
//                   at the end of every run of the callback;
//   takeOver(data)  at the start of every run of the callback, and on the owner's thread
//                   once GStreamer guarantees that no run is left (the element stopped, the
//                   probe removed, the source destroyed), before the data goes.
//
// They never replace a lock of our own: state that a callback shares with other threads
// while it runs is guarded as usual, and the race check still sees it.

#if defined(__SANITIZE_THREAD__)
#define NUK_GST_HANDOVER_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUK_GST_HANDOVER_ANNOTATED 1
#endif
#endif

#ifdef NUK_GST_HANDOVER_ANNOTATED
#include <sanitizer/tsan_interface.h>
#endif

namespace nukMedia {

inline void handOver(void* data)
{
#ifdef NUK_GST_HANDOVER_ANNOTATED
    __tsan_release(data);
#else
    (void)data;
#endif
}

inline void takeOver(void* data)
{
#ifdef NUK_GST_HANDOVER_ANNOTATED
    __tsan_acquire(data);
#else
    (void)data;
#endif
}

} // namespace nukMedia
