#pragma once
// The server's time settings ("reqTimeConfig").

#include <string>

namespace config_data_types {

struct KVOTimeCfgData
{
    bool timeManual = false;
    std::string timezone;
    bool swChange = false;
    std::string ntp;
    std::string timestamp;
    std::string posixTimezone;
};

} // namespace config_data_types
