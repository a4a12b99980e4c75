// Version texts from the server and the client-version file: parsing never crashes, fails
// only with Version::Exception and leaves the numbers unchanged then; a parsed version prints
// a text that parses to the same numbers.

#include <types/version.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    types::Version version;
    try {
        version.parse(fuzz::text(data, size));
    } catch (const types::Version::Exception&) {
        FUZZ_CHECK(version.toString() == "0.0.0");
        return 0;
    }
    types::Version again;
    again.parse(version.toString());
    FUZZ_CHECK(again.getMajor() == version.getMajor());
    FUZZ_CHECK(again.getMinor() == version.getMinor());
    FUZZ_CHECK(again.getPatch() == version.getPatch());
    return 0;
}
