// Stand-in for the message manager and the media-library log bridge until their
// implementation lands (msg_mgr.cpp replaces this file).

#include "msg_mgr.h"

namespace kvoMedia {

MsgMgr::MsgMgr(nukMedia::CSystem* system, nukMedia::CSipMessageCB* callback,
               IKvoMediaCbEventQueue* eventQueue, AccountMgr* accountMgr)
    : KvoMediaMgr(system, eventQueue)
    , pCallback_(callback)
    , pAccountMgr_(accountMgr)
{
}
MsgMgr::~MsgMgr() = default;
kvoRet MsgMgr::sendMessage(const KvoAccount&, const KvoSipUri&, const std::string&,
                           const std::string&)
{
    return kvoRet{2};
}
void MsgMgr::notifyIncomingMessage(nukMedia::CSipAccount*, const std::string&,
                                   const std::string&)
{
}
void MsgMgr::notifyMessageStatus(nukMedia::CSipAccount*, std::int32_t, const std::string&) {}

void VLoggerToMorl2::log(int, const char*, va_list) {}

} // namespace kvoMedia
