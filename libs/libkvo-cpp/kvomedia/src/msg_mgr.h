#pragma once
// SIP MESSAGE through the facade's accounts (executer thread), and the logger the facade
// gives to the media library (any thread; module "NUKMEDIA").

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <nukmedia/logger.h>

#include <cstdarg>
#include <cstdint>
#include <string>

namespace nukMedia {
class CSipAccount;
class CSipMessageCB;
} // namespace nukMedia

namespace kvoMedia {

class AccountMgr;

class MsgMgr : public KvoMediaMgr
{
public:
    MsgMgr(nukMedia::CSystem* system, nukMedia::CSipMessageCB* callback,
           IKvoMediaCbEventQueue* eventQueue, AccountMgr* accountMgr);
    ~MsgMgr() override;

    kvoRet sendMessage(const KvoAccount& account, const KvoSipUri& destination,
                       const std::string& content, const std::string& contentType);
    void notifyIncomingMessage(nukMedia::CSipAccount* account, const std::string& body,
                               const std::string& contentType);
    void notifyMessageStatus(nukMedia::CSipAccount* account, std::int32_t status,
                             const std::string& reason);

private:
    nukMedia::CSipMessageCB* pCallback_;
    AccountMgr* pAccountMgr_;
};

class VLoggerToMorl2 : public nukMedia::CLoggerInterface
{
public:
    void log(int level, const char* format, va_list args) override;
};

} // namespace kvoMedia
