// The "Subject" and "From" values of an incoming INVITE come from the peer.

#include "header_tokens.h"

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    kvoMedia::PeltoUtils utils;
    std::int32_t callType = -1;
    bool intercom = true;
    const std::int32_t result = utils.parseSubject(value, callType, intercom);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(callType >= 0 && callType <= 4);
    const std::string name = kvoMedia::displayNameOfFrom(value);
    FUZZ_CHECK(name.size() <= value.size());
    return 0;
}
