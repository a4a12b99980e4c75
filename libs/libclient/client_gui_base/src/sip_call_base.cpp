/*
 * Holds what every SIP call kind shares (the media facade, the video manager, the SIP account and
 * the server's address and port) on top of Call. makeCall dials an extension through the media
 * facade and then adopts the media layer's call id and remote user as the call's own.
 * registerMediaThread gives the calling thread a media-library registration that lives as long as
 * the call keeps it.
 */
#include <client_gui_base/sip_call_base.h>

#include "call_kind_support.h"

#include <basic/sprintf.h>
#include <client_basic/client_log.h>

namespace morl2_client {
namespace gui_base {

SipCallBase::SipCallBase(const core::CallId& callId,
                         const phone_data_types::Extension& remoteExtension,
                         phone_data_types::CallDirection::Value direction, core::CallType callType,
                         const core::CallPartnerDisplayName& displayName,
                         const std::string& contactId, ICallStatus& owner,
                         INotificationInterface& notificationInterface,
                         event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
                         IVideoManager* videoManager, const kvoMedia::KvoAccount& sipAccount,
                         const network::IpAddress& serverAddress, std::uint16_t serverPort,
                         void* videoSink, const CallTimings& timings)
    : Call(callId, remoteExtension, direction, callType, displayName, contactId, owner,
           notificationInterface, eventBus, timings)
    , media_(media)
    , videoManager_(videoManager)
    , sipAccount_(sipAccount)
    , serverAddress_(serverAddress)
    , serverPort_(serverPort)
    , videoSink_(videoSink)
{
    // makeCall and the derived kinds use media_ and videoManager_ without checks of their own, so
    // both are checked once here.
    KVO_CHECK_VALID_POINTER(media_, "media facade is empty!");
    KVO_CHECK_VALID_POINTER(videoManager_, "video manager is empty!");
}

SipCallBase::~SipCallBase() = default;

std::string SipCallBase::getServerAddress() const
{
    // The host part of the SIP URI: the address text, a colon, then the port number.
    return serverAddress_.toString() + ":" + std::to_string(serverPort_);
}

void SipCallBase::makeCall(const phone_data_types::Extension& extension, std::int32_t mediaCallType,
                           const char* hook)
{
    // Number separators are removed from the extension, so only the plain digits form the URI's
    // user part.
    const std::string userPart = kvoMedia::removeNumberSeparators(extension.get());
    const kvoMedia::KvoSipUri remoteUri(userPart, getServerAddress());
    kvoMedia::KvoCall record;
    bool started = false;
    const core::CallId id = getCallId();
    kinds::guarded(id, hook, [&] {
        started = media_->startCall(sipAccount_, remoteUri, mediaCallType, true, record);
    });
    if (!started) {
        // A refused start leaves the record empty: name the user that was dialled.
        KVO_LOG(getLogChannel(), logging::ERROR, "Calling '%' failed!",
                record.remoteUri.user.empty() ? userPart : record.remoteUri.user);
        raiseDisconnected(400);
    }
    // From here on getCallId() returns the media layer's SIP call id, and the remote extension is
    // the user the media layer dialled.
    setCallId(core::CallId(record.sipCallId));
    setRemoteExtension(phone_data_types::Extension(record.remoteUri.user));
    KVO_LOG(getLogChannel(), logging::INFO, "Calling '%'", record.remoteUri.user);
}

void SipCallBase::registerMediaThread(const char* hook)
{
    kinds::guarded(getCallId(), hook, [&] {
        // Kept in a member so that the registration lasts until it is replaced or the call is
        // destroyed.
        mediaThreadRegistration_ = std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
    });
}

} // namespace gui_base
} // namespace morl2_client
