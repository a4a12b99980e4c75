#pragma once
// One video stream that the server offers for a door station: its URLs by stream type.

#include <types/compact_uuid.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace video_data_types {

class VideoStream
{
public:
    using UrlsByType = std::map<std::int32_t, std::string>;

    VideoStream() = default;
    VideoStream(UrlsByType urlsByType, const types::CompactUuid& id)
        : urlsByType_(std::move(urlsByType))
        , id_(id)
    {
    }

    const UrlsByType& getUrlsByType() const { return urlsByType_; }
    void setUrl(std::int32_t type, const std::string& url) { urlsByType_[type] = url; }
    const types::CompactUuid& getId() const { return id_; }

private:
    UrlsByType urlsByType_;
    types::CompactUuid id_;
};

} // namespace video_data_types
