// Identifier texts from the server (call ids, image ids) in each of the three forms: parsing
// never crashes, fails only with CompactUuid::Exception and keeps the bytes then; a parsed
// identifier prints texts that parse to the same bytes in every form.

#include <types/compact_uuid.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using types::CompactUuid;
    if (size == 0)
        return 0;
    const auto form = static_cast<CompactUuid::Representation>(data[0] % 3);
    CompactUuid uuid;
    try {
        uuid.fromString(fuzz::text(data + 1, size - 1), form);
    } catch (const CompactUuid::Exception&) {
        FUZZ_CHECK(uuid == CompactUuid());
        return 0;
    }
    for (const auto other : {CompactUuid::BYTES, CompactUuid::HEX, CompactUuid::HEX_DASHED}) {
        CompactUuid again;
        again.fromString(uuid.toString(other), other);
        FUZZ_CHECK(again == uuid);
    }
    return 0;
}
