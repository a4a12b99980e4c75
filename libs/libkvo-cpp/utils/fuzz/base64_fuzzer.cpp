// Base64 from the server (door images) in both alphabets: decoding never crashes and never
// reads past the text; what decodes encodes to a text that decodes to the same bytes, and any
// bytes encode to a text that decodes back to them.

#include <utils/base64.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzz::text(data, size);
    for (const bool urlSafe : {false, true}) {
        const std::string decoded = utils::base64Decode(text, urlSafe);
        FUZZ_CHECK(decoded.size() <= text.size() / 4 * 3 + 2);
        const auto* bytes = reinterpret_cast<const unsigned char*>(decoded.data());
        const auto length = static_cast<unsigned int>(decoded.size());
        for (const bool pad : {false, true}) {
            const std::string encoded = utils::base64Encode(bytes, length, urlSafe, pad);
            FUZZ_CHECK(utils::base64Decode(encoded, urlSafe) == decoded);
            FUZZ_CHECK(!pad || encoded.size() % 4 == 0);
        }
        const std::string encoded =
            utils::base64Encode(data, static_cast<unsigned int>(size), urlSafe, true);
        FUZZ_CHECK(utils::base64Decode(encoded, urlSafe) == text);
    }
    return 0;
}
