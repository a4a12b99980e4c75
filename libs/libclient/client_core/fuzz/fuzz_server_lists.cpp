// A JSON-RPC result as the server sends it for its door, camera and image lists, read by the
// RPC client and converted by the server interface into the lists the GUI and the journal get.
// Whatever the result holds:
// - a list that does not read leaves what the caller had; one that reads appends one entry per
//   element, in the server's order;
// - a contact or camera keeps its call number and shows its name, or the call number for an
//   empty name; a contact's media are its audio and video flags; a camera's id is its position;
// - the image list holds exactly the images with an id of 0 or more and a camera name, in the
//   server's order, each with its date text and call id.
#include <client_core/core_types.h>
#include <client_core/server_interface.h>

#include <fed_connection.h>
#include <rpc_client/rpc_client.h>

#include <client_data_types/dev_data.h>
#include <video_data_types/image.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using client_data_types::Statuscode;
namespace core = morl2_client::core;

void checkDoors(rpc_client::RpcClient& client)
{
    std::vector<client_data_types::KVODoorDevData> doors(1);
    doors[0].name = "already there";
    const Statuscode status = client.reqDoorList(doors);
    FUZZ_CHECK(!doors.empty() && doors[0].name == "already there");
    if (status != Statuscode::OK) {
        FUZZ_CHECK(doors.size() == 1);
        return;
    }
    for (std::size_t i = 1; i < doors.size(); ++i) {
        const auto& door = doors[i];
        const core::ContactListItem item = core::toContactListItem(door);
        FUZZ_CHECK(item.id == door.id);
        FUZZ_CHECK(item.callNumber == door.number);
        FUZZ_CHECK(item.name == (door.name.empty() ? door.number : door.name));
        FUZZ_CHECK(item.type == 1);
        FUZZ_CHECK(((item.media & core::ContactListItem::AUDIO) != 0) == door.hasAudio);
        FUZZ_CHECK(((item.media & core::ContactListItem::VIDEO) != 0) == door.hasVideo);
    }
}

void checkCameras(rpc_client::RpcClient& client)
{
    std::vector<client_data_types::KVOCamDevData> cameras;
    if (client.reqCamList(cameras) != Statuscode::OK) {
        FUZZ_CHECK(cameras.empty());
        return;
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const core::CameraListItem item =
            core::toCameraListItem(cameras[i], static_cast<std::int32_t>(i));
        FUZZ_CHECK(item.id == static_cast<std::int32_t>(i));
        FUZZ_CHECK(item.callNumber == cameras[i].number);
        FUZZ_CHECK(item.name == (cameras[i].name.empty() ? cameras[i].number : cameras[i].name));
    }
}

void checkImages(rpc_client::RpcClient& client)
{
    std::vector<video_data_types::Image> images;
    if (client.reqImageList(images) != Statuscode::OK) {
        FUZZ_CHECK(images.empty());
        return;
    }
    const std::vector<core::ImageListItem> items = core::ServerInterface::toImageList(images);
    std::size_t next = 0;
    for (const auto& image : images) {
        if (image.id < 0 || image.name.empty())
            continue;
        FUZZ_CHECK(next < items.size());
        const core::ImageListItem& item = items[next++];
        FUZZ_CHECK(item.id == image.id);
        FUZZ_CHECK(item.cameraName == image.name);
        FUZZ_CHECK(item.date == image.time);
        FUZZ_CHECK(item.callId == image.uuid);
    }
    FUZZ_CHECK(next == items.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rpc_client::RpcClient client(std::make_unique<rpc_client_fuzz::FedConnection>(
        std::string(reinterpret_cast<const char*>(data), size)));
    checkDoors(client);
    checkCameras(client);
    checkImages(client);
    return 0;
}
