#pragma once
// Windows of time that several cases of a benchmark read at once (the CPU of ours and of the
// baseline's process over the same seconds): the n-th run of each case reports the n-th
// window, watched by the first of them to get there, so that a run's figure and its
// baseline's come from the same instants in whatever order the runs come.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace bench_common {

template <typename Window>
class SharedWindows
{
public:
    SharedWindows(int cases, std::function<Window()> watch)
        : runs_(static_cast<std::size_t>(cases), 0)
        , watch_(std::move(watch))
    {
    }

    // The window of the next run of case `which` (0 .. cases - 1).
    const Window& next(int which)
    {
        const std::size_t n = runs_.at(static_cast<std::size_t>(which))++;
        if (windows_.size() <= n)
            windows_.push_back(watch_());
        return windows_[n];
    }

    std::size_t watched() const { return windows_.size(); }

private:
    std::vector<std::size_t> runs_;
    std::function<Window()> watch_;
    std::vector<Window> windows_;
};

} // namespace bench_common
