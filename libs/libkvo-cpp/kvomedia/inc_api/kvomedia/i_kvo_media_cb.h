/*
 * Carries each client callback as an event object. There is one final class per IKvoMediaCb
 * operation; it holds copies of that operation's arguments, and its accept calls the visitor
 * overload for its own type. DefaultKvoMediaCbEventForwarder owns a DefaultKvoMediaCbEventVisitor,
 * and forward hands each event to it, which calls the matching IKvoMediaCb method on the borrowed
 * callback. Managers push through IKvoMediaCbEventQueue, whose operations mirror IKvoMediaCb.
 * Adding a callback takes a new event class, its forward declaration, a visit overload in both
 * visitor classes, and matching queue and callback methods.
 */
#pragma once
// The client's callback interface and the events that carry its calls from the facade's
// managers to the client.
//
// Threads: every IKvoMediaCb operation runs on the facade's event thread
// "kvoMediaCbEventQueue", one at a time, in the order the managers pushed the events. The
// records handed to a callback are copies that live for the duration of the call.

#include <kvomedia/kvomedia_types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kvoMedia {

class IKvoMediaCb
{
public:
    virtual ~IKvoMediaCb() = default;
    virtual void onRegisterStateChanged(const KvoAccount& account) = 0;
    virtual void onIncomingCall(const KvoCall& call) = 0;
    virtual void onCallStateChanged(const KvoCall& call) = 0;
    virtual void onEndOfRingtone() = 0;
    virtual void onEndOfDialtone() = 0;
    virtual void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                                 bool last) = 0;
    virtual void onMessageRecd(const KvoAccount& account, const std::string& body,
                               const std::string& contentType) = 0;
    virtual void onMessageStatus(const KvoAccount& account, std::int32_t status,
                                 const std::string& reason) = 0;
    virtual void onAudioDeviceReselectFailed() = 0;
};

// Declared ahead because accept below takes the visitor by reference before its class is defined.
class IKvoMediaCbEventVisitor;

class IKvoMediaCbEvent
{
public:
    // Virtual, so deleting an event through an IKvoMediaCbEvent pointer runs the concrete
    // destructor and frees its copied members.
    virtual ~IKvoMediaCbEvent() = default;
    // This is the only operation an event offers: it hands itself to the visitor, which decides
    // what to do with its values.
    virtual void accept(IKvoMediaCbEventVisitor& visitor) = 0;
};

// The concrete events are declared ahead so that the visitor interface can name one overload per
// event before their classes are defined.
class KvoMediaCbEventRegisterStateChanged;
class KvoMediaCbEventIncomingCall;
class KvoMediaCbEventCallStateChanged;
class KvoMediaCbEventEndOfRingtone;
class KvoMediaCbEventEndOfDialtone;
class KvoMediaCbEventSnapshotReady;
class KvoMediaCbEventMessageRecd;
class KvoMediaCbEventMessageStatus;
class KvoMediaCbEventAudioDeviceReselectFailed;

// Each visit is pure, so every visitor must handle all nine event types; which overload runs is
// fixed by the static type inside each event's accept.
class IKvoMediaCbEventVisitor
{
public:
    virtual ~IKvoMediaCbEventVisitor() = default;
    virtual void visit(KvoMediaCbEventRegisterStateChanged& event) = 0;
    virtual void visit(KvoMediaCbEventIncomingCall& event) = 0;
    virtual void visit(KvoMediaCbEventCallStateChanged& event) = 0;
    virtual void visit(KvoMediaCbEventEndOfRingtone& event) = 0;
    virtual void visit(KvoMediaCbEventEndOfDialtone& event) = 0;
    virtual void visit(KvoMediaCbEventSnapshotReady& event) = 0;
    virtual void visit(KvoMediaCbEventMessageRecd& event) = 0;
    virtual void visit(KvoMediaCbEventMessageStatus& event) = 0;
    virtual void visit(KvoMediaCbEventAudioDeviceReselectFailed& event) = 0;
};

// Each event copies its arguments into members, so it stays valid after the pusher's own objects
// are gone and can be read later on another thread.
class KvoMediaCbEventRegisterStateChanged final : public IKvoMediaCbEvent
{
public:
    explicit KvoMediaCbEventRegisterStateChanged(const KvoAccount& account)
        : account_(account)
    {
    }
    // Inside accept, *this has the concrete type, so overload resolution picks the matching visit;
    // this second dispatch turns an event seen through its base into a typed call.
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
    const KvoAccount& getAccount() const { return account_; }

private:
    KvoAccount account_;
};

class KvoMediaCbEventIncomingCall final : public IKvoMediaCbEvent
{
public:
    explicit KvoMediaCbEventIncomingCall(const KvoCall& call)
        : call_(call)
    {
    }
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
    const KvoCall& getCall() const { return call_; }

private:
    KvoCall call_;
};

class KvoMediaCbEventCallStateChanged final : public IKvoMediaCbEvent
{
public:
    explicit KvoMediaCbEventCallStateChanged(const KvoCall& call)
        : call_(call)
    {
    }
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
    const KvoCall& getCall() const { return call_; }

private:
    KvoCall call_;
};

// Carries no data: the event type alone selects onEndOfRingtone.
class KvoMediaCbEventEndOfRingtone final : public IKvoMediaCbEvent
{
public:
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
};

class KvoMediaCbEventEndOfDialtone final : public IKvoMediaCbEvent
{
public:
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
};

class KvoMediaCbEventSnapshotReady final : public IKvoMediaCbEvent
{
public:
    // Both strings are copied; last is stored as given and reported by isLast.
    KvoMediaCbEventSnapshotReady(const std::string& path, const std::string& sipCallId, bool last)
        : path_(path)
        , sipCallId_(sipCallId)
        , last_(last)
    {
    }
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
    // The getters return references into the event, valid only while the event lives.
    const std::string& getPath() const { return path_; }
    const std::string& getSipCallId() const { return sipCallId_; }
    bool isLast() const { return last_; }

private:
    std::string path_;
    std::string sipCallId_;
    bool last_;
};

class KvoMediaCbEventMessageRecd final : public IKvoMediaCbEvent
{
public:
    KvoMediaCbEventMessageRecd(const KvoAccount& account, const std::string& body,
                               const std::string& contentType)
        : account_(account)
        , body_(body)
        , contentType_(contentType)
    {
    }
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
    const KvoAccount& getAccount() const { return account_; }
    const std::string& getBody() const { return body_; }
    const std::string& getContentType() const { return contentType_; }

private:
    KvoAccount account_;
    std::string body_;
    std::string contentType_;
};

class KvoMediaCbEventMessageStatus final : public IKvoMediaCbEvent
{
public:
    KvoMediaCbEventMessageStatus(const KvoAccount& account, std::int32_t status,
                                 const std::string& reason)
        : account_(account)
        , status_(status)
        , reason_(reason)
    {
    }
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
    const KvoAccount& getAccount() const { return account_; }
    std::int32_t getStatus() const { return status_; }
    const std::string& getReason() const { return reason_; }

private:
    KvoAccount account_;
    std::int32_t status_;
    std::string reason_;
};

// Like the two tone events, it carries no data; visiting it calls onAudioDeviceReselectFailed.
class KvoMediaCbEventAudioDeviceReselectFailed final : public IKvoMediaCbEvent
{
public:
    void accept(IKvoMediaCbEventVisitor& visitor) override { visitor.visit(*this); }
};

// Calls the client's callback of the event's row with copies of the event's values.
class DefaultKvoMediaCbEventVisitor : public IKvoMediaCbEventVisitor
{
public:
    // Only stores the pointer, unchecked, so the callback has to stay alive for every later visit.
    explicit DefaultKvoMediaCbEventVisitor(IKvoMediaCb* callback)
        : callback_(callback)
    {
    }
    void visit(KvoMediaCbEventRegisterStateChanged& event) override;
    void visit(KvoMediaCbEventIncomingCall& event) override;
    void visit(KvoMediaCbEventCallStateChanged& event) override;
    void visit(KvoMediaCbEventEndOfRingtone& event) override;
    void visit(KvoMediaCbEventEndOfDialtone& event) override;
    void visit(KvoMediaCbEventSnapshotReady& event) override;
    void visit(KvoMediaCbEventMessageRecd& event) override;
    void visit(KvoMediaCbEventMessageStatus& event) override;
    void visit(KvoMediaCbEventAudioDeviceReselectFailed& event) override;

private:
    IKvoMediaCb* callback_; // not owned
};

// The facade's side of delivery takes every event as a shared pointer by const reference, so
// forwarding adds no copy of the event and leaves the caller's ownership count alone.
class IkvoMediaCbEventForwarder
{
public:
    virtual ~IkvoMediaCbEventForwarder() = default;
    virtual void forward(const std::shared_ptr<IKvoMediaCbEvent>& event) = 0;
};

// The client's forwarder: owns the default visitor for its callback. It must outlive the
// facade it is given to.
class DefaultKvoMediaCbEventForwarder : public IkvoMediaCbEventForwarder
{
public:
    explicit DefaultKvoMediaCbEventForwarder(IKvoMediaCb* callback)
        : visitor_(std::make_unique<DefaultKvoMediaCbEventVisitor>(callback))
    {
    }
    // Dispatches synchronously: the client's callback has returned before forward does. A null
    // event is not allowed, since it is dereferenced.
    void forward(const std::shared_ptr<IKvoMediaCbEvent>& event) override
    {
        event->accept(*visitor_);
    }

private:
    // Created once in the constructor, so all events go through one visitor and one callback.
    std::unique_ptr<DefaultKvoMediaCbEventVisitor> visitor_;
};

// What the managers push into; the same operations as IKvoMediaCb. Pushes never block and
// may come from any thread.
class IKvoMediaCbEventQueue
{
public:
    virtual ~IKvoMediaCbEventQueue() = default;
    // The signatures match IKvoMediaCb one to one, so a manager pushes exactly the arguments that
    // the client's callback will receive.
    virtual void onRegisterStateChanged(const KvoAccount& account) = 0;
    virtual void onIncomingCall(const KvoCall& call) = 0;
    virtual void onCallStateChanged(const KvoCall& call) = 0;
    virtual void onEndOfRingtone() = 0;
    virtual void onEndOfDialtone() = 0;
    virtual void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                                 bool last) = 0;
    virtual void onMessageRecd(const KvoAccount& account, const std::string& body,
                               const std::string& contentType) = 0;
    virtual void onMessageStatus(const KvoAccount& account, std::int32_t status,
                                 const std::string& reason) = 0;
    virtual void onAudioDeviceReselectFailed() = 0;
};

} // namespace kvoMedia
