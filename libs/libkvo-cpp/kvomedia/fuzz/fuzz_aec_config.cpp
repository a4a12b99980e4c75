// The hands-free configuration file is text from the installation's settings.

#include "aec_config.h"

#include <nukmedia/settings.h>

#include <fuzz_check.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The fuzz bytes are only viewed as the configuration text; they may hold any byte, including NUL
// and newlines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kvoMedia::AecConfig config("", false);
    config.parse(text);
    for (const auto& [key, value] : config.values()) {
        FUZZ_CHECK(key.find('\n') == std::string_view::npos);
        FUZZ_CHECK(!value.empty() && value.size() <= kvoMedia::AecConfig::MAX_LINE_LENGTH);
        float f = 0;
        // Only values that parseAecFloat accepts are checked: it must never hand back infinity or
        // NaN, whatever the text.
        if (kvoMedia::parseAecFloat(value, f))
            FUZZ_CHECK(std::isfinite(f));
    }
    nukMedia::CHandsfreeSettings settings;
    config.fillHandsfreeSettings(settings);
    // Filling the settings from any parsed text must leave these two floats finite.
    FUZZ_CHECK(std::isfinite(settings.vol_spk) && std::isfinite(settings.dcf_cutoff));
    return 0;
}
