// Stand-in for the call manager until its implementation lands (call_mgr.cpp and the
// header-token files replace this file): it keeps no calls and refuses every operation.

#include "call_mgr.h"

namespace kvoMedia {

// Maps a call-type name to its number, and gives CallMgr bodies that keep their constructor
// arguments but carry out nothing: startCall answers false, the call operations answer code 2, and
// the notify methods return at once. callTypeFromName compares the name exactly against the four
// entries after index 0 and returns that entry's index, so "doorcall" gives 2. Any other name
// gives 0, because the loop starts at 1.
std::int32_t callTypeFromName(const std::string& name)
{
    static const char* const names[] = {"", "standard", "doorcall", "storeycall", "observation"};
    for (std::int32_t type = 1; type < 5; ++type) {
        if (name == names[type])
            return type;
    }
    return 0;
}

// Keeps the pointers as given and holds the settings by address, so the KvoMediaSettings passed in
// must outlive this manager.
CallMgr::CallMgr(nukMedia::CSystem* system, nukMedia::CSipCallCB* callback,
                 IKvoMediaCbEventQueue* eventQueue, AccountMgr* accountMgr, AudioMgr* audioMgr,
                 const KvoMediaSettings& settings)
    : KvoMediaMgr(system, eventQueue)
    , pCallback_(callback)
    , pAccountMgr_(accountMgr)
    , pAudioMgr_(audioMgr)
    , pSettings_(&settings)
{
}
CallMgr::~CallMgr() = default;
// Returns false without writing the KvoCall out-parameter, so the caller's call object stays
// exactly as it passed it in.
bool CallMgr::startCall(const KvoAccount&, const KvoSipUri&, const KvoSipUri&, std::int32_t,
                        bool, KvoCall&)
{
    return false;
}
// Code 2 comes back whatever the SIP call id is, including an id that was never seen.
kvoRet CallMgr::acceptCall(const std::string&) { return kvoRet{2}; }
kvoRet CallMgr::disconnectCall(const std::string&) { return kvoRet{2}; }
kvoRet CallMgr::holdCall(const std::string&) { return kvoRet{2}; }
kvoRet CallMgr::resumeCall(const std::string&) { return kvoRet{2}; }
kvoRet CallMgr::sendDtmf(const std::string&, char) { return kvoRet{2}; }
void CallMgr::notifyIncomingCall(nukMedia::CSipAccount*, std::int32_t, const std::string&,
                                 const std::string&)
{
}
void CallMgr::notifyCallRinging(nukMedia::CSipCall*) {}
void CallMgr::notifyCallAccepted(nukMedia::CSipCall*) {}
void CallMgr::notifyCallHeld(nukMedia::CSipCall*) {}
void CallMgr::notifyCallResumed(nukMedia::CSipCall*) {}
void CallMgr::notifyCallMediaReady(nukMedia::CSipCall*) {}
void CallMgr::notifyCallDisconnected(nukMedia::CSipCall*, std::int32_t) {}
void CallMgr::notifyCallRejected(nukMedia::CSipCall*, std::int32_t) {}
void CallMgr::notifyCallDtmfDigit(nukMedia::CSipCall*, char) {}
void CallMgr::reportAllDisconnected() {}

} // namespace kvoMedia
