// The media of calls: session descriptions in INVITEs and their answers, the RTP port and
// bridge slot of each call, hold and resume, digits, outgoing calls.

#include "sip_stack_impl.h"

#include <sipstack/stack_log.h>
#include <sipstack/stack_random.h>

#include <sofia-sip/su_tagarg.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace sipstack {

namespace {

// Tag passed to every stackLog call in this file, so its messages can be told apart from the rest
// of the stack.
const char* const SENDER = "sip_media";
const char* const SDP_TYPE = "application/sdp";

// Treats an empty text, "0", the IPv4 any address and the IPv6 any address as no address. A
// configured value of any of these falls through to the next choice in mediaAddressFor and
// createCallMedia.
bool isUnspecified(const std::string& address)
{
    return address.empty() || address == "0" || address == "0.0.0.0" || address == "::";
}

// The local address the kernel would send from toward the host (a numeric address); empty
// when there is no route or the text is no address.
std::string sourceAddressToward(const std::string& host)
{
    // One storage buffer serves both families. v4 and v6 alias it, and only the one that matches
    // the parsed host is filled; length tells connect how many bytes of it to read.
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    int family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(9);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(9);
        length = sizeof *v6;
    } else {
        return std::string();
    }
    // SOCK_CLOEXEC keeps the probe descriptor out of any child process started while it is open.
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    std::string result;
    // A UDP connect sends nothing: it only picks the route and the source address.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        char text[INET6_ADDRSTRLEN] = {};
        // getsockname reports the source address that connect chose. If it fails, the result stays
        // empty.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
            if (local.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text,
                          sizeof text);
            else
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text,
                          sizeof text);
            result = text;
        }
    }
    ::close(fd);
    // Empty on any failure: a host that does not parse, no socket, no route, or no local name.
    return result;
}

// Rejects CR, LF and embedded NUL. Caller text copied into header values then cannot start a new
// header line or be cut short when passed on as a C string.
bool hasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n", 0) != std::string::npos ||
           text.find('\0') != std::string::npos;
}

// Copies the payload by its length rather than up to a NUL, so a body with embedded NULs is kept
// whole. A missing message, payload or data gives an empty string, which callers treat as no body.
std::string bodyOf(sip_t const* sip)
{
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_data == nullptr)
        return std::string();
    return std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
}

// The type is compared case-insensitively with SDP_TYPE. A missing Content-Type header counts as
// not SDP.
bool isSdpType(sip_t const* sip)
{
    return sip != nullptr && sip->sip_content_type != nullptr &&
           sip->sip_content_type->c_type != nullptr &&
           strcasecmp(sip->sip_content_type->c_type, SDP_TYPE) == 0;
}

} // namespace

// Prefers the codec manager from the configuration. Without one, a manager owned by this Impl is
// made on first use and kept. That is why this const method casts away const to fill ownCodecs;
// later calls return the same object.
const CodecManager& SipStack::Impl::codecRegistry() const
{
    if (config.codecs != nullptr)
        return *config.codecs;
    auto* self = const_cast<Impl*>(this);
    if (!self->ownCodecs)
        self->ownCodecs = std::make_unique<CodecManager>();
    return *ownCodecs;
}

std::string SipStack::Impl::mediaAddressFor(int accountId, const std::string& peerHost) const
{
    if (accountId >= 0 && accountId < SS_MAX_ACCOUNTS && accounts[accountId].used) {
        const std::string& configured = accounts[accountId].config.rtpPublicAddress;
        if (!isUnspecified(configured))
            return configured;
    }
    std::string address = sourceAddressToward(peerHost);
    if (address.empty() && !isUnspecified(config.boundAddress))
        address = config.boundAddress;
    if (address.empty())
        address = sourceAddressToward("192.0.2.1"); // the default route's source
    if (address.empty())
        address = "127.0.0.1";
    return address;
}

// Builds the call's CallMedia: the local codec list, an RTP port, a digit handler, an optional
// bridge slot and the local SDP identity. slot.media is set only after every step has succeeded.
// On any earlier return, the partly built object is freed when the unique_ptr leaves scope.
status_t SipStack::Impl::createCallMedia(CallSlot& slot, const std::string& peerHost)
{
    auto media = std::make_unique<CallMedia>();
    const CodecManager& codecs = codecRegistry();
    // Codecs in offer order. An empty list ends with SS_ENOTFOUND before any port is opened.
    media->local.codecs = offerOrder(codecs.offeredCodecs());
    if (media->local.codecs.empty()) {
        stackLog(1, SENDER, "No codec is offered: call %d has no media", slot.info.id);
        return SS_ENOTFOUND;
    }
    // Port settings start from RtpPortConfig's defaults. They take the account's bind address,
    // first port and range only where these are set; zero or negative port values keep the
    // defaults.
    RtpPortConfig portConfig;
    portConfig.name = "call " + std::to_string(slot.info.id);
    const int accountId = slot.info.accountId;
    if (accountId >= 0 && accountId < SS_MAX_ACCOUNTS && accounts[accountId].used) {
        const SipAccountConfig& account = accounts[accountId].config;
        if (!isUnspecified(account.rtpBoundAddress))
            portConfig.bindAddress = account.rtpBoundAddress;
        if (account.rtpPort > 0)
            portConfig.portStart = account.rtpPort;
        if (account.rtpPortRange > 0)
            portConfig.portRange = account.rtpPortRange;
    }
    // The port takes the bridge's clock rate when there is a bridge; otherwise the default rate
    // stays.
    if (config.bridge != nullptr)
        portConfig.clockRate = config.bridge->clockRate();
    RtpStreamSettings settings;
    settings.codec = media->local.codecs.front();
    // The stream stays inactive until settleAudio updates it with the negotiated codec, remote
    // address and direction.
    settings.direction = MediaDirection::Inactive;
    const status_t status = RtpAudioPort::create(portConfig, codecs, settings, media->port);
    if (status != SS_SUCCESS) {
        stackLog(1, SENDER, "No RTP port for call %d: %s", slot.info.id,
                 statusText(status).c_str());
        return status;
    }
    // Id and serial are captured by value. When the deferred handler runs, it can then tell
    // whether the slot still belongs to this call: a reused slot has a different serial, and the
    // digit is dropped.
    const int callId = slot.info.id;
    const std::uint64_t serial = slot.serial;
    // Digits arrive on the audio clock: they are handed to the stack thread.
    media->port->setDigitHandler([this, callId, serial](char digit) {
        post([this, callId, serial, digit] {
            const CallSlot* call = usedCall(callId);
            if (call == nullptr || call->serial != serial)
                return;
            stackLog(4, SENDER, "Call %d received digit %c", callId, digit);
            if (callbacks.onDtmfDigit)
                callbacks.onDtmfDigit(callId, digit);
        });
    });
    // If the bridge refuses the port, the error is returned and the port goes with media, since
    // slot.media is not set yet.
    if (config.bridge != nullptr) {
        unsigned bridgeSlot = 0;
        const status_t added =
            config.bridge->addPort(media->port.get(), portConfig.name, &bridgeSlot);
        if (added != SS_SUCCESS) {
            stackLog(1, SENDER, "Call %d: no bridge slot for its RTP port: %s", callId,
                     statusText(added).c_str());
            return added;
        }
        media->inBridge = true;
        media->bridgeSlot = bridgeSlot;
    }
    // The SDP origin uses a random session id and starts at version 1. localBody raises the
    // version whenever the printed body changes.
    media->local.address = mediaAddressFor(accountId, peerHost);
    media->local.audioPort = media->port->localPort();
    media->local.sessionId = randomU32();
    media->local.version = 1;
    slot.media = std::move(media);
    return SS_SUCCESS;
}

void SipStack::Impl::destroyCallMedia(CallSlot& slot)
{
    // Does nothing when the slot has no media, so a second call is harmless.
    if (!slot.media)
        return;
    // Out of the bridge first: once removed, no clock touches the port.
    if (slot.media->inBridge && config.bridge != nullptr) {
        // A bridge slot equal to MASTER_SLOT is never removed here, but the media is still reset
        // below.
        if (slot.media->bridgeSlot == ConfBridge::MASTER_SLOT)
            stackLog(1, SENDER, "Call %d claims the master slot; left alone", slot.info.id);
        else
            config.bridge->removePort(slot.media->bridgeSlot);
    }
    slot.media.reset();
}

// Fills the origin fields from the call's local identity and prints the SDP. If an earlier body
// exists and the new text differs, the version is raised by one and the body printed again.
// Example: the last body was printed with version 1 and the new print differs, so the version
// becomes 2 and the body is reprinted with 2. An unchanged description keeps its version, and the
// first body of a call keeps the starting version. description is taken by value, so the caller's
// copy is left untouched.
std::string SipStack::Impl::localBody(CallMedia& media, SdpDescription description)
{
    description.sessionId = media.local.sessionId;
    description.version = media.local.version;
    description.originAddress = media.local.address;
    std::string body = printSdp(description);
    if (!media.lastBody.empty() && body != media.lastBody) {
        ++media.local.version;
        description.version = media.local.version;
        body = printSdp(description);
    }
    media.lastBody = body;
    media.lastLocal = description;
    return body;
}

// Returns SS_SUCCESS or a SIP status with its reason in phrase. The statuses are 406 when an
// Accept header lists no SDP-compatible type, 415 when a body is not SDP, 400 when the SDP does
// not parse, and 488 when no codec can be agreed. hasOffer becomes true only for a usable SDP
// offer. A null message or an empty body passes with hasOffer false.
int SipStack::Impl::checkInvite(sip_t const* sip, SdpDescription& offer, bool& hasOffer,
                                char const*& phrase) const
{
    hasOffer = false;
    if (sip == nullptr)
        return SS_SUCCESS;
    if (sip->sip_accept != nullptr) {
        // One acceptable entry is enough. Entries without a type are skipped.
        bool accepted = false;
        for (sip_accept_t const* accept = sip->sip_accept; accept != nullptr;
             accept = accept->ac_next) {
            if (accept->ac_type == nullptr)
                continue;
            accepted = accepted || strcasecmp(accept->ac_type, SDP_TYPE) == 0 ||
                       strcasecmp(accept->ac_type, "application/*") == 0 ||
                       strcasecmp(accept->ac_type, "*/*") == 0;
        }
        if (!accepted) {
            phrase = "Not Acceptable";
            return 406;
        }
    }
    const std::string body = bodyOf(sip);
    if (body.empty())
        return SS_SUCCESS;
    if (!isSdpType(sip)) {
        phrase = "Unsupported Media Type";
        return 415;
    }
    std::string error;
    if (parseSdp(body, offer, &error) != SS_SUCCESS) {
        stackLog(2, SENDER, "Unreadable session description in an INVITE: %s", error.c_str());
        phrase = "Bad Session Description";
        return 400;
    }
    // A trial answer against a placeholder local description only checks that a codec can be
    // agreed. Its result is discarded; the real answer is made later with the call's own address
    // and port.
    SdpLocal probe;
    probe.address = "127.0.0.1";
    probe.audioPort = 9;
    probe.codecs = offerOrder(codecRegistry().offeredCodecs());
    SdpDescription answer;
    NegotiatedAudio audio;
    if (answerOffer(offer, probe, MediaDirection::SendRecv, answer, audio) != SS_SUCCESS) {
        stackLog(2, SENDER, "No common audio codec with an INVITE's offer");
        phrase = "Not Acceptable Here";
        return 488;
    }
    hasOffer = true;
    return SS_SUCCESS;
}

// Records the negotiated audio and hold flag, marks the media answered and pushes the settings
// into the RTP stream. A refusal by the port is only logged: the recorded audio stays and the
// report is still posted. calls[callId] must hold media, since it is dereferenced without a check.
void SipStack::Impl::settleAudio(int callId, const NegotiatedAudio& audio, bool localHold)
{
    CallSlot& slot = calls[callId];
    CallMedia& media = *slot.media;
    media.audio = audio;
    media.localHold = localHold;
    media.answered = true;
    const status_t status = media.port->update(RtpStreamSettings::from(audio));
    if (status != SS_SUCCESS)
        stackLog(1, SENDER, "Call %d: the RTP stream refused the negotiated media: %s", callId,
                 statusText(status).c_str());
    stackLog(4, SENDER, "Call %d audio %s %s:%u pt %u, we %s", callId,
             audio.codec.encodingName.c_str(), audio.remoteAddress.c_str(), audio.remotePort,
             audio.codec.payloadType, directionName(audio.direction));
    postMediaReport(callId);
}

// Defers the report to the stack thread, where the status is computed from the audio and hold flag
// as they are then. The callback fires only when that status differs from the last one reported.
// evenUnchanged forces it, as after a refused re-INVITE, so the requester learns that nothing
// changed.
void SipStack::Impl::postMediaReport(int callId, bool evenUnchanged)
{
    // The serial taken now lets the deferred report skip a slot that has since been reused for
    // another call.
    const std::uint64_t serial = calls[callId].serial;
    post([this, callId, serial, evenUnchanged] {
        CallSlot* found = usedCall(callId);
        if (found == nullptr || found->serial != serial || !found->media)
            return;
        CallSlot& slot = *found;
        const MediaStatus status = mediaStatus(slot.media->audio, slot.media->localHold);
        if (status == slot.media->reported && !evenUnchanged)
            return;
        slot.media->reported = status;
        stackLog(4, SENDER, "Call %d media %s", callId, mediaStatusName(status));
        if (callbacks.onCallMediaState)
            callbacks.onCallMediaState(callId, status);
    });
}

SdpDescription SipStack::Impl::reoffer(CallMedia& media, MediaDirection direction) const
{
    SdpDescription fresh = buildOffer(media.local, direction);
    if (media.lastLocal.media.empty() || media.audio.mediaIndex < 0 ||
        media.audio.mediaIndex >= static_cast<int>(media.lastLocal.media.size()))
        return fresh;
    // The same m-lines as before: the audio line renewed, the others as they were.
    SdpDescription offer = media.lastLocal;
    offer.media[media.audio.mediaIndex] = fresh.media.front();
    return offer;
}

// Handles an incoming re-INVITE. It answers 488 when there is no media, and 491 while our own
// offer is still outstanding. Otherwise it sends the status from checkInvite, or a 200 carrying
// either our answer or, for an offerless re-INVITE, a new offer of ours.
void SipStack::Impl::onReinvite(nua_handle_t* handle, int callId, sip_t const* sip)
{
    CallSlot& slot = calls[callId];
    if (!slot.media) {
        nua_respond(handle, 488, "Not Acceptable Here", NUTAG_WITH_THIS(nua), TAG_END());
        return;
    }
    CallMedia& media = *slot.media;
    if (media.offerOut) {
        nua_respond(handle, 491, "Request Pending", NUTAG_WITH_THIS(nua), TAG_END());
        return;
    }
    SdpDescription offer;
    bool hasOffer = false;
    char const* phrase = "";
    const int refusal = checkInvite(sip, offer, hasOffer, phrase);
    if (refusal != SS_SUCCESS) {
        // The media as it was stays.
        stackLog(2, SENDER, "Call %d: re-INVITE refused with %d", callId, refusal);
        // After a 406 or 415, an Accept header naming SDP tells the peer which body type we take.
        nua_respond(handle, refusal, phrase, NUTAG_WITH_THIS(nua),
                    TAG_IF(refusal == 415 || refusal == 406, SIPTAG_ACCEPT_STR(SDP_TYPE)),
                    TAG_END());
        return;
    }
    // Our own hold survives the peer's re-INVITE: while we hold, we answer or offer sendonly.
    const MediaDirection wanted =
        media.localHold ? MediaDirection::SendOnly : MediaDirection::SendRecv;
    if (!hasOffer) {
        // An offer of ours in the 200, the answer comes with the ACK.
        const SdpDescription ours = reoffer(media, wanted);
        const std::string body = localBody(media, ours);
        media.offer = ours;
        media.offerOut = true;
        // holdAfterAnswer keeps the hold state to apply once the ACK settles this offer.
        media.holdAfterAnswer = media.localHold;
        nua_respond(handle, SIP_200_OK, NUTAG_WITH_THIS(nua), SIPTAG_CONTENT_TYPE_STR(SDP_TYPE),
                    SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
        return;
    }
    SdpDescription answer;
    NegotiatedAudio audio;
    // The real answer uses the call's own local description. On failure the earlier media is left
    // as it was.
    if (answerOffer(offer, media.local, wanted, answer, audio) != SS_SUCCESS) {
        nua_respond(handle, 488, "Not Acceptable Here", NUTAG_WITH_THIS(nua), TAG_END());
        return;
    }
    const std::string body = localBody(media, answer);
    nua_respond(handle, SIP_200_OK, NUTAG_WITH_THIS(nua), SIPTAG_CONTENT_TYPE_STR(SDP_TYPE),
                SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
    // Audio is settled after the 200 has been sent, with the hold flag unchanged.
    settleAudio(callId, audio, media.localHold);
}

// Handles responses to an INVITE that carries our offer. Responses below 180, and calls with no
// offer outstanding, are ignored. A failure status closes the offer and, on a confirmed call,
// reports the media state even if it is unchanged. A final response without SDP ends the call when
// the media was never answered or this is a re-INVITE. A 200 without a body is therefore accepted
// after a 18x already brought the answer.
void SipStack::Impl::onInviteAnswer(nua_handle_t* handle, int callId, int status, sip_t const* sip)
{
    CallSlot& slot = calls[callId];
    if (!slot.media || !slot.media->offerOut || status < 180)
        return;
    CallMedia& media = *slot.media;
    // A Confirmed call means this response answers a re-INVITE rather than the call's first
    // INVITE.
    const bool reinvite = slot.info.state == CallState::Confirmed;
    if (status >= 300) {
        media.offerOut = false;
        if (reinvite) {
            // Whoever asked for the change (a hold, a resume) learns that the media stayed.
            stackLog(2, SENDER, "Call %d: re-INVITE answered %d, the media stays as it was", callId,
                     status);
            postMediaReport(callId, true);
        }
        return;
    }
    const std::string body = bodyOf(sip);
    if (body.empty() || !isSdpType(sip)) {
        if (status >= 200) {
            media.offerOut = false;
            if (!media.answered || reinvite) {
                stackLog(1, SENDER, "Call %d: %d without an answer to our offer, ending it", callId,
                         status);
                nua_bye(handle, TAG_END());
            }
        }
        return;
    }
    SdpDescription answer;
    NegotiatedAudio audio;
    std::string error;
    // A parse failure fills error and skips applyAnswer. An applyAnswer failure leaves error
    // empty, so the log falls back to the status text.
    status_t result = parseSdp(body, answer, &error);
    if (result == SS_SUCCESS)
        result = applyAnswer(media.offer, answer, audio);
    // Only a final response closes the offer. An answer in a provisional response is applied, and
    // a later response with SDP is applied again.
    if (status >= 200)
        media.offerOut = false;
    if (result != SS_SUCCESS) {
        stackLog(1, SENDER, "Call %d: unusable answer in %d (%s)", callId, status,
                 error.empty() ? statusText(result).c_str() : error.c_str());
        // An unusable answer in a provisional response is only logged; the call ends only when the
        // response is final.
        if (status >= 200)
            nua_bye(handle, TAG_END());
        return;
    }
    settleAudio(callId, audio, media.holdAfterAnswer);
}

// Completes an offer of ours whose answer must arrive in the ACK, as after an offerless re-INVITE.
// When no offer is outstanding, the ACK is ignored. A missing body, a wrong type, SDP that does
// not parse or an answer that does not match ends the call with BYE.
void SipStack::Impl::onAck(int callId, sip_t const* sip)
{
    CallSlot& slot = calls[callId];
    if (!slot.media || !slot.media->offerOut)
        return;
    CallMedia& media = *slot.media;
    // The offer is closed before the checks, so a failed answer does not leave offerOut set.
    media.offerOut = false;
    SdpDescription answer;
    NegotiatedAudio audio;
    const std::string body = bodyOf(sip);
    if (body.empty() || !isSdpType(sip) || parseSdp(body, answer) != SS_SUCCESS ||
        applyAnswer(media.offer, answer, audio) != SS_SUCCESS) {
        stackLog(1, SENDER, "Call %d: the ACK brings no usable answer to our offer, ending it",
                 callId);
        nua_bye(slot.handle, TAG_END());
        return;
    }
    settleAudio(callId, audio, media.holdAfterAnswer);
}

// Reads the sipfrag body of a NOTIFY for our REFER. The status is the number after "SIP/2.0 ", and
// the text starts at offset 12, after the three-digit code and its space. Example: "SIP/2.0 180
// Ringing\r\n" gives 180 and "Ringing". A report is final when the status is 200 or more, or when
// the subscription has ended.
void SipStack::Impl::onTransferNotify(nua_handle_t*, int callId, sip_t const* sip, tagi_t tags[])
{
    // substate stays -1 when the event tags carry none.
    int substate = -1;
    tl_gets(tags, NUTAG_SUBSTATE_REF(substate), TAG_END());
    // The body is the status line of the transfer's INVITE ("SIP/2.0 180 Ringing").
    const std::string frag = bodyOf(sip);
    int status = 0;
    std::string text;
    // A size of at least 11 leaves room for a three-digit code after the eight-character prefix.
    if (frag.rfind("SIP/2.0 ", 0) == 0 && frag.size() >= 11) {
        status = std::atoi(frag.c_str() + 8);
        const auto end = frag.find_first_of("\r\n");
        text = frag.size() > 12 ? frag.substr(12, end == std::string::npos ? end : end - 12) : "";
    }
    // Bodies without a status line, and codes outside 100 to 699, are logged and dropped without a
    // callback.
    if (status < 100 || status > 699) {
        stackLog(2, SENDER, "Call %d: a transfer report without a status line", callId);
        return;
    }
    const bool final = status >= 200 || substate == nua_substate_terminated;
    stackLog(4, SENDER, "Call %d transfer status %d %s%s", callId, status, text.c_str(),
             final ? " (final)" : "");
    if (callbacks.onCallTransferStatus)
        callbacks.onCallTransferStatus(callId, status, text, final);
}

// Checks the extra headers as makeCall does: an empty name, a name with a colon, or any CR, LF or
// NUL refuses the whole request with SS_EINVAL before the call is looked at. calls[callId] is
// indexed without a bounds check, so callers pass an id already found by usedCall. The call must
// be Confirmed.
status_t SipStack::Impl::sendRefer(int callId, const std::string& referTo,
                                   const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string extra;
    for (const auto& header : headers) {
        if (header.first.empty() || hasLineBreak(header.first) || hasLineBreak(header.second) ||
            header.first.find(':') != std::string::npos)
            return SS_EINVAL;
        // Each header becomes one "Name: value" line ending in CRLF, handed to sofia-sip as raw
        // header text.
        extra += header.first + ": " + header.second + "\r\n";
    }
    CallSlot& slot = calls[callId];
    if (slot.info.state != CallState::Confirmed)
        return SS_EINVALIDOP;
    nua_refer(slot.handle, SIPTAG_REFER_TO_STR(referTo.c_str()),
              TAG_IF(!extra.empty(), SIPTAG_HEADER_STR(extra.c_str())), TAG_END());
    stackLog(4, SENDER, "Call %d: REFER to %s", callId, referTo.c_str());
    return SS_SUCCESS;
}

// ---- public operations --------------------------------------------------------------------

status_t SipStack::makeCall(int accountId, const std::string& target, const SipCallSetting& setting,
                            void* userData, int* callId)
{
    // callId is set to -1 first, so every failure leaves a defined value.
    if (callId != nullptr)
        *callId = -1;
    // The target, From, Contact and extra headers are all checked before entering the stack
    // thread, so bad input returns without touching any slot.
    if (verifySipUri(target) != SS_SUCCESS)
        return SS_SIP_EINVALIDURI;
    if (hasLineBreak(setting.from) || hasLineBreak(setting.contact))
        return SS_EINVAL;
    std::string extra;
    for (const auto& header : setting.headers) {
        if (header.first.empty() || hasLineBreak(header.first) || hasLineBreak(header.second) ||
            header.first.find(':') != std::string::npos)
            return SS_EINVAL;
        extra += header.first + ": " + header.second + "\r\n";
    }
    // A custom From must be a valid SIP URI. An empty one takes the account's id.
    if (!setting.from.empty() && verifySipUri(setting.from) != SS_SUCCESS)
        return SS_SIP_EINVALIDURI;
    int id = -1;
    // The lambda's status is what runSync returns. id is copied to callId only when that status is
    // success.
    const status_t status = impl_->runSync([&]() -> status_t {
        Impl& s = *impl_;
        if (s.nua == nullptr)
            return SS_EINVALIDOP;
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !s.accounts[accountId].used)
            return SS_EINVAL;
        // Takes the first free slot. With none free, the call fails with SS_ETOOMANY.
        for (std::size_t i = 0; i < s.calls.size(); ++i) {
            if (!s.calls[i].used) {
                id = static_cast<int>(i);
                break;
            }
        }
        if (id < 0)
            return SS_ETOOMANY;
        std::string from = setting.from.empty() ? s.accounts[accountId].config.id : setting.from;
        std::string tag;
        // A From that already has ";tag=" keeps that tag up to the next ';'. Example:
        // "sip:a@h;tag=abc;x=1" gives "abc". Otherwise a random hex tag is appended.
        if (const auto at = from.find(";tag="); at != std::string::npos) {
            tag = from.substr(at + 5);
            tag = tag.substr(0, tag.find(';'));
        } else {
            tag = randomHex(8);
            from += ";tag=" + tag;
        }
        // The Call-ID is made here and stored in info, so transferCallReplaces can name this
        // dialog later.
        const std::string callIdText = randomHex(16);
        nua_handle_t* handle = nua_handle(s.nua, nullptr, SIPTAG_TO_STR(target.c_str()),
                                          SIPTAG_FROM_STR(from.c_str()), TAG_END());
        if (handle == nullptr)
            return SS_ENOMEM;
        CallSlot& slot = s.calls[id];
        // The slot is reset to defaults before it is filled, so nothing of an earlier call
        // remains. The new serial makes deferred work from that earlier call see itself as stale.
        slot = CallSlot();
        slot.used = true;
        slot.serial = nextSerial();
        slot.handle = handle;
        slot.userData = userData;
        s.adopt(handle, HandleContext::Kind::Call, id);
        setCallHandleParams(handle);
        SipCallInfo& info = slot.info;
        info.id = id;
        info.accountId = accountId;
        info.role = CallRole::Uac;
        info.state = CallState::Calling;
        info.stateText = "CALLING";
        info.localInfo = from;
        info.remoteInfo = target;
        info.callIdHeader = callIdText;
        info.serial = slot.serial;
        slot.localTag = tag;
        // A temporary sofia home owns the parsed URL. The host is copied into a std::string before
        // su_home_deinit frees it.
        su_home_t home[1] = {SU_HOME_INIT(home)};
        std::string peerHost;
        if (url_t const* url = parseSipUrl(home, target); url != nullptr && url->url_host)
            peerHost = url->url_host;
        su_home_deinit(home);
        const status_t media = s.createCallMedia(slot, peerHost);
        // On media failure the slot is cleared and set back to its defaults, and the handle is
        // destroyed.
        if (media != SS_SUCCESS) {
            s.clearCallSlot(slot);
            slot = CallSlot();
            s.destroyHandle(handle);
            return media;
        }
        CallMedia& m = *slot.media;
        // The first offer is sendrecv. offerOut stays set until onInviteAnswer sees a final
        // response.
        m.offer = buildOffer(m.local, MediaDirection::SendRecv);
        const std::string body = s.localBody(m, m.offer);
        m.offerOut = true;
        // onStarting receives the id before the INVITE goes out.
        if (setting.onStarting)
            setting.onStarting(id);
        nua_invite(handle, SIPTAG_CALL_ID_STR(callIdText.c_str()),
                   TAG_IF(!setting.contact.empty(), SIPTAG_CONTACT_STR(setting.contact.c_str())),
                   TAG_IF(!extra.empty(), SIPTAG_HEADER_STR(extra.c_str())),
                   SIPTAG_CONTENT_TYPE_STR(SDP_TYPE), SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
        stackLog(4, SENDER, "Call %d to %s started", id, target.c_str());
        return SS_SUCCESS;
    });
    if (status == SS_SUCCESS && callId != nullptr)
        *callId = id;
    return status;
}

namespace {

// Shared by holdCall and resumeCall. It needs a confirmed call with answered media, refuses with
// SS_EBUSY while another offer is outstanding, and then sends a re-INVITE with the new direction.
// localHold itself changes only when the answer is settled, through holdAfterAnswer.
status_t sendReoffer(SipStack::Impl& s, int callId, bool hold)
{
    CallSlot* found = s.usedCall(callId);
    if (found == nullptr)
        return SS_EINVAL;
    CallSlot& slot = *found;
    if (slot.info.state != CallState::Confirmed || !slot.media || !slot.media->answered)
        return SS_EINVALIDOP;
    CallMedia& media = *slot.media;
    if (media.offerOut)
        return SS_EBUSY;
    MediaDirection direction = MediaDirection::SendRecv;
    if (hold) {
        // While the peer holds already, ours makes the stream inactive.
        const MediaStatus status = mediaStatus(media.audio, false);
        // mediaStatus is asked with our hold flag false, so only the peer's side decides between
        // inactive and sendonly. Resume always offers sendrecv.
        direction = status == MediaStatus::RemoteHold || status == MediaStatus::Inactive
                        ? MediaDirection::Inactive
                        : MediaDirection::SendOnly;
    }
    media.offer = s.reoffer(media, direction);
    const std::string body = s.localBody(media, media.offer);
    media.offerOut = true;
    media.holdAfterAnswer = hold;
    nua_invite(slot.handle, SIPTAG_CONTENT_TYPE_STR(SDP_TYPE), SIPTAG_PAYLOAD_STR(body.c_str()),
               TAG_END());
    stackLog(4, SENDER, "Call %d: re-INVITE %s", callId, hold ? "to hold" : "to resume");
    return SS_SUCCESS;
}

} // namespace

status_t SipStack::holdCall(int callId)
{
    // The status only says whether the re-INVITE was sent; the outcome arrives later through the
    // media state callback.
    return impl_->runSync([&] { return sendReoffer(*impl_, callId, true); });
}

status_t SipStack::resumeCall(int callId)
{
    // As with hold, the result of the resume comes later through onCallMediaState.
    return impl_->runSync([&] { return sendReoffer(*impl_, callId, false); });
}

status_t SipStack::getCallMediaInfo(int callId, SipCallMediaInfo& info) const
{
    // Runs on the stack thread. A call without media yields a default info and success.
    return impl_->runSync([&]() -> status_t {
        CallSlot* found = impl_->usedCall(callId);
        if (found == nullptr)
            return SS_EINVAL;
        CallSlot& slot = *found;
        info = SipCallMediaInfo();
        // Asked for before the port was made (from the incoming-call callback): made now.
        if (slot.mediaPending && !slot.finalSent) {
            // A failure is handed to failCallMedia. If slot.media is still empty after that, the
            // default info is returned with success.
            const status_t status = impl_->ensureCallMedia(slot);
            if (status != SS_SUCCESS)
                impl_->failCallMedia(slot, status);
        }
        if (!slot.media)
            return SS_SUCCESS;
        const CallMedia& media = *slot.media;
        info.status = mediaStatus(media.audio, media.localHold);
        info.localHold = media.localHold;
        // -1 when the port is not in a bridge.
        info.bridgeSlot = media.inBridge ? static_cast<int>(media.bridgeSlot) : -1;
        info.localRtpPort = media.port->localPort();
        info.audio = media.audio;
        info.stats = media.port->stats();
        return SS_SUCCESS;
    });
}

status_t SipStack::dialDtmf(int callId, const std::string& digits)
{
    // Every digit is checked before any is sent, so one bad digit in the string sends none.
    if (digits.empty())
        return SS_EINVAL;
    for (char digit : digits) {
        if (dtmfEventOfDigit(digit) < 0)
            return SS_EINVAL;
    }
    return impl_->runSync([&]() -> status_t {
        CallSlot* found = impl_->usedCall(callId);
        if (found == nullptr)
            return SS_EINVAL;
        CallSlot& slot = *found;
        // Digits need answered media, because until settleAudio runs the stream is inactive.
        if (!slot.media || !slot.media->answered)
            return SS_EINVALIDOP;
        // The first digit that fails stops the rest and its status is returned; the digits before
        // it have already been sent.
        for (char digit : digits) {
            const status_t status = slot.media->port->sendDtmf(digit);
            if (status != SS_SUCCESS)
                return status;
        }
        return SS_SUCCESS;
    });
}

status_t SipStack::transferCall(int callId, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers)
{
    if (verifySipUri(target) != SS_SUCCESS)
        return SS_SIP_EINVALIDURI;
    return impl_->runSync([&]() -> status_t {
        if (impl_->usedCall(callId) == nullptr)
            return SS_EINVAL;
        std::string referTo = target;
        // A bare target is wrapped in angle brackets for Refer-To. A target that already contains
        // '<' is passed as given.
        if (referTo.find('<') == std::string::npos)
            referTo = "<" + referTo + ">";
        return impl_->sendRefer(callId, referTo, headers);
    });
}

status_t
SipStack::transferCallReplaces(int callId, int otherCallId,
                               const std::vector<std::pair<std::string, std::string>>& headers)
{
    // Sends a REFER on callId whose Refer-To points at the other call's peer, with a Replaces
    // parameter naming that dialog. The referred party then joins the other peer in place of that
    // call. Both calls must exist and differ, and the other must be confirmed with both tags
    // known.
    if (callId == otherCallId)
        return SS_EINVAL;
    return impl_->runSync([&]() -> status_t {
        Impl& s = *impl_;
        if (s.usedCall(callId) == nullptr || s.usedCall(otherCallId) == nullptr)
            return SS_EINVAL;
        const CallSlot& other = s.calls[otherCallId];
        if (other.info.state != CallState::Confirmed || other.localTag.empty() ||
            other.remoteTag.empty())
            return SS_EINVALIDOP;
        // The other call's peer, told which of its dialogs the new call replaces: to-tag is
        // its own tag, from-tag ours.
        su_home_t home[1] = {SU_HOME_INIT(home)};
        // The peer's Contact is preferred; the remote info text serves when no contact is known.
        const std::string& contact =
            !other.info.remoteContact.empty() ? other.info.remoteContact : other.info.remoteInfo;
        url_t const* url = parseSipUrl(home, contact);
        // The parsed URL is printed back as a plain URI and copied before the home is freed. A
        // text that does not parse leaves the target empty and gives SS_SIP_EINVALIDURI.
        char* plain = url != nullptr ? url_as_string(home, url) : nullptr;
        std::string target = plain != nullptr ? plain : "";
        su_home_deinit(home);
        if (target.empty())
            return SS_SIP_EINVALIDURI;
        // Percent-encodes every byte except letters, digits and "-._~", so the ';', '=' and '@' of
        // the Replaces value cannot be read as URI syntax. Example: "a@b;to-tag=1" becomes
        // "a%40b%3Bto-tag%3D1".
        auto escape = [](const std::string& text) {
            std::string out;
            for (char c : text) {
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                    c == '_' || c == '~')
                    out.push_back(c);
                else {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                    out += hex;
                }
            }
            return out;
        };
        const std::string replaces =
            other.info.callIdHeader + ";to-tag=" + other.remoteTag + ";from-tag=" + other.localTag;
        const std::string referTo = "<" + target + "?Replaces=" + escape(replaces) + ">";
        return s.sendRefer(callId, referTo, headers);
    });
}

status_t SipStack::sendCallRequest(int callId, const std::string& method,
                                   const std::string& contentType, const std::string& body)
{
    // Only INFO is supported. Any other method returns SS_ENOTSUP before the stack thread is used.
    if (method != "INFO")
        return SS_ENOTSUP;
    if (hasLineBreak(contentType))
        return SS_EINVAL;
    return impl_->runSync([&]() -> status_t {
        CallSlot* found = impl_->usedCall(callId);
        if (found == nullptr)
            return SS_EINVAL;
        CallSlot& slot = *found;
        // INFO is allowed in the Early and Confirmed states. An empty contentType omits the
        // Content-Type tag.
        if (slot.info.state != CallState::Confirmed && slot.info.state != CallState::Early)
            return SS_EINVALIDOP;
        nua_info(slot.handle,
                 TAG_IF(!contentType.empty(), SIPTAG_CONTENT_TYPE_STR(contentType.c_str())),
                 SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
        return SS_SUCCESS;
    });
}

} // namespace sipstack
