#pragma once
// Door stations and cameras of the installation as the server lists them.

#include <cstdint>
#include <string>

namespace client_data_types {

struct KVODoorDevData
{
    std::int32_t id = -1;
    bool hasAudio = false;
    bool hasVideo = false;
    std::string name;
    std::string number;
};

struct KVOCamDevData
{
    std::string name;
    std::string number;
};

} // namespace client_data_types
