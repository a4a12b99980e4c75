#pragma once
// SIP MESSAGE through the facade's accounts (executer thread), and the logger the facade
// gives to the media library (any thread; module "NUKMEDIA").
//
// The destination URI and the content type go into SIP text: CR, LF or NUL in them fails the
// send, the destination's user is percent-escaped and its host must be host[:port], the
// content type must be token/token. The body goes out as given.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <nukmedia/logger.h>

#include <cstdarg>
#include <cstdint>
#include <string>

namespace logging {
class LogChannel;
}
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

// The channel of the module "NUKMEDIA" (registered on first use, thread-safe).
logging::LogChannel& getNukmediaLogChannel();

// Every media-library line goes to the program's log under "NUKMEDIA" at the level the media
// library gave it (1 ERROR ... 5 TRACE; any other level is written at ERROR after a line
// saying so). Called from every media-library thread; keeps no state.
class VLoggerToMorl2 : public nukMedia::CLoggerInterface
{
public:
    void log(int level, const char* format, va_list args) override;
    // The line names the media library's source file and line that wrote it.
    void logAt(int level, const char* file, int line, const char* format,
               va_list args) override;
};

} // namespace kvoMedia
