// URI templates and the values put into them: the input is a path, a placeholder name and a
// value separated by zero bytes. Nothing crashes; a printed URI parses back to the same
// segments unless a filled-in value holds "/" (a value stays one segment).

#include <types/uri.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    parts.resize(3);
    types::Uri uri(parts[0]);
    for (const auto& segment : uri.getSegments())
        FUZZ_CHECK(!segment.empty() && segment.find('/') == std::string::npos);

    const types::Uri joined = uri / types::Uri::wildcard(parts[1]) / parts[0];
    types::Uri filled(joined);
    const bool replaced = filled.replaceWildcard(parts[1], parts[2]);
    FUZZ_CHECK(filled.getSegments().size() == joined.getSegments().size());
    if (parts[2].empty())
        FUZZ_CHECK(!replaced);

    bool slashInValue = false;
    for (const auto& segment : filled.getSegments())
        slashInValue = slashInValue || segment.find('/') != std::string::npos;
    if (!slashInValue) {
        for (const bool leading : {false, true}) {
            const types::Uri again(filled.toString(leading));
            FUZZ_CHECK(again.getSegments() == filled.getSegments());
        }
    }
    return 0;
}
