#pragma once
// What SIP calls and observations share: the media facade and the machine thread's
// registration with it, the SIP account and server, the video manager and the video element,
// and placing an outgoing SIP call.
//
// Threads: as Call; every operation below runs on the call's machine thread.

#include <client_gui_base/call.h>
#include <client_gui_base/i_video_manager.h>

#include <kvomedia/i_kvo_media.h>
#include <kvomedia/kvomedia_types.h>
#include <network/ip_address.h>

#include <cstdint>
#include <memory>
#include <string>

namespace morl2_client {
namespace gui_base {

class SipCallBase : public Call
{
public:
    // `media` and `videoManager` are not owned and must outlive the call; `videoSink` (the
    // GUI's video element, may be null) is handed to the video manager.
    SipCallBase(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                phone_data_types::CallDirection::Value direction, core::CallType callType,
                const core::CallPartnerDisplayName& displayName, const std::string& contactId,
                ICallStatus& owner, INotificationInterface& notificationInterface,
                event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
                IVideoManager* videoManager, const kvoMedia::KvoAccount& sipAccount,
                const network::IpAddress& serverAddress, std::uint16_t serverPort, void* videoSink,
                const CallTimings& timings);
    ~SipCallBase() override;

    // The server's address, ":" and its port ("10.0.0.2:5060").
    std::string getServerAddress() const;

protected:
    // Places an outgoing SIP call to `extension` (without its separators " ", "/", "-") at
    // the server. On success the call takes the media layer's call id (reported as "call id
    // changed") and the remote user it dialled; a refused start ends the running behaviour
    // with raiseDisconnected(400). `hook` names the calling hook in the error log.
    void makeCall(const phone_data_types::Extension& extension, std::int32_t mediaCallType,
                  const char* hook);
    // Registers the calling thread (the machine's) with the media library, for the life of
    // the call; a failed registration is logged and the call goes on.
    void registerMediaThread(const char* hook);

    kvoMedia::IKvoMedia& media() const { return *media_; }
    IVideoManager& videoManager() const { return *videoManager_; }
    void* videoSink() const { return videoSink_; }

private:
    kvoMedia::IKvoMedia* const media_;
    std::shared_ptr<kvoMedia::KvoMediaThreadRegistration> mediaThreadRegistration_;
    IVideoManager* const videoManager_;
    const kvoMedia::KvoAccount sipAccount_;
    const network::IpAddress serverAddress_;
    const std::uint16_t serverPort_;
    void* const videoSink_;
};

} // namespace gui_base
} // namespace morl2_client
