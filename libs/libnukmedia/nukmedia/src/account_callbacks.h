#pragma once
// The SIP callbacks that belong to accounts; installed by the wrapper, run on the stack thread
// (the owner of the account table).

#include <sipstack/sip_stack.h>

#include <string>

namespace nukMedia {
namespace accountcb {

void onRegState(int accountId, int status, const std::string& reason);
void onUnregState(int accountId, void* userData, int status, const std::string& reason);
void onIncomingCall(int accountId, int callId, const sipstack::SipRequestCopy& invite);
void onCallTsxState(int callId, int status, const std::string& reason, sipstack::CallRole role);
void onPager(int callId, int accountId, const std::string& from, const std::string& to,
             const std::string& contentType, const std::string& body);
void onPagerStatus(int callId, int accountId, void* userData, int status,
                   const std::string& reason);
void onIncomingSubscribe(int accountId, const std::string& from);
void onBuddyState(int buddyId);
void onBuddyEvsubState(int buddyId, int event);

} // namespace accountcb
} // namespace nukMedia
