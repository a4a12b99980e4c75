#pragma once
// A door image stored on the server.

#include <types/compact_uuid.h>

#include <cstdint>
#include <string>

namespace video_data_types {

struct Image
{
    std::int32_t id = -1;
    std::string name; // the camera's name
    std::string time;
    types::CompactUuid uuid;      // the call the image belongs to
    std::string extraText;        // not filled by this client
    std::string content;          // Base64 of the JPEG picture; only for a single image
    types::CompactUuid extraUuid; // not filled by this client
};

} // namespace video_data_types
