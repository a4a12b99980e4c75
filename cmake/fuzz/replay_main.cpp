// Replays fuzz inputs without libFuzzer: every file named on the command line, and every
// regular file inside a folder named there, goes once through LLVMFuzzerTestOneInput.
// ctest runs the seed corpus and the kept reproducers this way on every build; a crash or a
// sanitizer report fails the test. Missing folders are fine (a target may have no reproducers).
//
// -malloc_limit_mb=N, as libFuzzer takes it: a single allocation of more than N MiB ends the run
// with its size and stack, so that a parser that asks for more memory than its limits allow is
// a finding even when it would free it again. It needs a sanitizer's allocator (its malloc
// hooks); a build without one replays without the limit and says so.
//
// -rss_limit_mb=N, as libFuzzer takes it: a peak resident set of more than N MiB after an input
// ends the run with that input's name, so that many small allocations (which no malloc limit
// sees) are a finding too. libFuzzer watches the peak from a thread of its own; here it is read
// after each input (getrusage's ru_maxrss). The limit counts the address sanitizer's shadow
// and quarantine; under ThreadSanitizer, whose shadow memory is several times what the program
// uses, the replay runs without it and says so.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                          void (*freeHook)(const volatile void*));
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();
extern "C" __attribute__((weak)) void __tsan_init();

namespace fs = std::filesystem;

namespace {

std::atomic<std::size_t> mallocLimit{0}; // bytes; 0: none (read on every thread that allocates)

void limitMalloc(const volatile void*, std::size_t size)
{
    const std::size_t limit = mallocLimit.load(std::memory_order_relaxed);
    if (limit == 0 || size <= limit)
        return;
    mallocLimit = 0; // what follows may allocate
    std::fprintf(stderr, "==ERROR: malloc(%zu) exceeds the malloc limit (-malloc_limit_mb=%zu)\n",
                 size, limit >> 20);
    if (__sanitizer_print_stack_trace)
        __sanitizer_print_stack_trace();
    std::abort();
}

void noFreeHook(const volatile void*) {}

std::size_t peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) >> 10;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    const std::string limitOption = "-malloc_limit_mb=";
    const std::string rssOption = "-rss_limit_mb=";
    std::size_t rssLimitMb = 0; // 0: none
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string text(argv[i]);
        if (text.rfind(rssOption, 0) == 0) {
            const std::size_t megabytes = std::stoul(text.substr(rssOption.size()));
            if (__tsan_init) {
                std::fprintf(stderr, "rss limit %zu MiB not enforced: ThreadSanitizer\n",
                             megabytes);
            } else {
                rssLimitMb = megabytes;
                std::fprintf(stderr, "rss limit %zu MiB\n", megabytes);
            }
            continue;
        }
        if (text.rfind(limitOption, 0) == 0) {
            const std::size_t megabytes = std::stoul(text.substr(limitOption.size()));
            if (__sanitizer_install_malloc_and_free_hooks &&
                __sanitizer_install_malloc_and_free_hooks(limitMalloc, noFreeHook)) {
                mallocLimit = megabytes << 20;
                std::fprintf(stderr, "malloc limit %zu MiB\n", megabytes);
            } else {
                std::fprintf(stderr, "malloc limit %zu MiB not enforced: no sanitizer allocator\n",
                             megabytes);
            }
            continue;
        }
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg, ec))
                if (entry.is_regular_file(ec))
                    inputs.push_back(entry.path());
        } else if (fs::is_regular_file(arg, ec)) {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        // A copy of exactly the input's size, so that reads past the end are caught.
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
        if (rssLimitMb != 0 && peakResidentMb() > rssLimitMb) {
            std::fprintf(stderr,
                         "==ERROR: peak RSS %zu MiB exceeds the RSS limit (-rss_limit_mb=%zu) "
                         "after %s\n",
                         peakResidentMb(), rssLimitMb, path.c_str());
            std::abort();
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
