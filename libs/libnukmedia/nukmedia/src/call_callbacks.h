#pragma once
// The SIP callbacks that belong to calls; installed by the wrapper, run on the stack thread
// (the owner of the call table).

#include <sipstack/sip_stack.h>

#include <string>

namespace nukMedia {
namespace callcb {

// An incoming call that an account announces to its owner: a handle may take it over.
void announceIncomingCall(int callId, const sipstack::SipCallInfo& info,
                          const sipstack::SipRequestCopy& invite);
void onCallState(int callId, sipstack::CallState state);
void onCallMediaState(int callId, sipstack::MediaStatus status);
void onCallTransferStatus(int callId, int status, const std::string& text, bool final);
void onDtmfDigit(int callId, char digit);

} // namespace callcb
} // namespace nukMedia
