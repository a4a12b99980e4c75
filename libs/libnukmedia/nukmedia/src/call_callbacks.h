#pragma once
// The SIP callbacks that belong to calls; installed by the wrapper, run on the stack thread.

#include <sipstack/sip_stack.h>

#include <string>

namespace nukMedia {
namespace callcb {

void onCallState(int callId, sipstack::CallState state);
void onCallMediaState(int callId, sipstack::MediaStatus status);
void onCallTransferStatus(int callId, int status, const std::string& text, bool final);
void onDtmfDigit(int callId, char digit);

} // namespace callcb
} // namespace nukMedia
