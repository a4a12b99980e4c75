// Replays fuzz inputs without libFuzzer: every file named on the command line, and every
// regular file inside a folder named there, goes once through LLVMFuzzerTestOneInput.
// ctest runs the seed corpus and the kept reproducers this way on every build; a crash or a
// sanitizer report fails the test. Missing folders are fine (a target may have no reproducers).
//
// -malloc_limit_mb=N, as libFuzzer takes it: a single allocation of more than N MiB ends the run
// with its size and stack, so that a parser that asks for more memory than its limits allow is
// a finding even when it would free it again. It needs a sanitizer's allocator (its malloc
// hooks); a build without one replays without the limit and says so.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                          void (*freeHook)(const volatile void*));
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();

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

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    const std::string limitOption = "-malloc_limit_mb=";
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string text(argv[i]);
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
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
