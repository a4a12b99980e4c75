#pragma once
// SIP accounts: an account that registers at a registrar with digest credentials, or a local
// account (no registrar) that only receives calls on the library's UDP transport.
//
// Threads and ownership: the SIP stack's thread owns the accounts' records (which stack account
// and serial an account has, its buddies, the answers of its registrar); a CSipAccount is a
// handle of one. Its operations run as jobs on the stack thread, those that answer something
// waiting for their job within the stack's bound. The callbacks run on the stack thread, in
// the order of the events, without any lock (the local account's first registration state and
// the unregistered state come on the caller's thread, from the operation); they must not wait
// for another thread. The account's destruction removes its record on the stack thread: no
// callback runs after it (a callback may destroy its own account). `registerAccount` waits for
// the registrar's answer on the calling thread, at most the given number of seconds, and a
// destruction ends that wait; the stack thread never waits for it.

#include <nukmedia/errors.h>
#include <nukmedia/media_object.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nukMedia {

class CSystem;
class CSipAccount;

struct CSipAccountSettings
{
    std::string registrar;
    std::string user;
    std::string realm = "*";
    std::string authUser;
    std::string password;
    std::int32_t registrationTimeout = 3600;
    std::int32_t rtpPort = 0;
    std::int32_t rtpPortRange = 0;
    std::string mediaAddress;
};

enum RegistrationState {
    REGISTRATION_UNREGISTERED = 0,
    REGISTRATION_REGISTERED = 1,
    REGISTRATION_RENEWED = 2,
    REGISTRATION_FAILED = 3,
};

enum PresenceStatus {
    PRESENCE_UNKNOWN = 0,
    PRESENCE_SUBSCRIPTION_ENDED = 1,
    PRESENCE_OFFLINE = 2,
    PRESENCE_ONLINE = 3,
    PRESENCE_AWAY = 4,
    PRESENCE_BUSY = 5,
};

class CSipAccountCB
{
public:
    virtual void onRegistrationState(CSipAccount* account, int state, int code);
    // An incoming call: its stack id and its serial, which createIncoming takes (the id alone
    // may name a later call by the time the owner takes it over).
    virtual void onIncomingCall(CSipAccount* account, int callId, std::uint64_t callSerial,
                                const std::string& localInfo, const std::string& remoteInfo);
    virtual void onIncomingCallTerminated(CSipAccount* account, int callId);
    virtual void onMessage(CSipAccount* account, const char* body, std::uint32_t length,
                           const std::string& contentType);
    virtual void onBuddyState(CSipAccount* account, const std::string& uri, int status,
                              const std::string& text);
    virtual ~CSipAccountCB();
};

class CSipMessageCB
{
public:
    virtual void onMessageStatus(CSipAccount* account, int code, const std::string& reason);
    virtual ~CSipMessageCB();
};

class CSipAccount : public CMediaObject, public CErrors
{
public:
    static CSipAccount* create(const std::string& name, CSystem* system,
                               const CSipAccountSettings& settings, CSipAccountCB* callback);

    virtual bool registerAccount(std::uint32_t timeoutSeconds) = 0;
    virtual std::int32_t getRegistrationStatus() = 0;
    virtual bool unregisterAccount() = 0;
    virtual bool isRegistered() = 0;
    virtual std::int32_t getLocalPort() = 0;
    virtual bool sendMessage(const std::string& to, const std::string& contentType,
                             const char* body, std::uint32_t length, CSipMessageCB* callback) = 0;
    virtual bool sendTextMessage(const std::string& to, const std::string& text,
                                 CSipMessageCB* callback) = 0;
    virtual bool setPresence(int status, const std::string& note) = 0;
    virtual bool subscribeBuddy(const std::string& uri) = 0;
    virtual bool unsubscribeAllBuddies() = 0;
    virtual bool unsubscribeBuddy(const std::string& uri) = 0;
    virtual int getBuddyStatus(const std::string& uri, std::string* text) = 0;
    virtual const CSipAccountSettings& getSettings() = 0;

    // The account's URI and its id in the SIP stack (-1 while it is not there).
    virtual std::string getUri() const = 0;
    virtual int getStackId() const = 0;

protected:
    CSipAccount(const std::string& name, CSystem* system)
        : CMediaObject(name, system)
    {
    }
};

} // namespace nukMedia
