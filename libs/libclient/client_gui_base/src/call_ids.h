#pragma once
// A call id names the call in every list, log line and GUI report: a text with control
// characters (or none at all) is no id that a phone service or a SIP peer gives out.

#include <algorithm>
#include <string>

namespace morl2_client {
namespace gui_base {

inline bool usableCallId(const std::string& id)
{
    return !id.empty() && std::none_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

} // namespace gui_base
} // namespace morl2_client
