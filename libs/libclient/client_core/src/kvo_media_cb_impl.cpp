/*
 * Fans each media callback out to a list of registered observers: registerObserver appends an
 * observer, forgetObservers empties the list, and every on... method passes its arguments
 * unchanged to each listed observer in registration order. One mutex guards the list and stays
 * held while the observers run, so registration and clearing wait until a dispatch in progress has
 * finished. Since std::mutex is not recursive, an observer must not call registerObserver or
 * forgetObservers from inside one of these callbacks.
 */
#include <client_core/kvo_media_cb_impl.h>

#include <basic/sprintf.h>

#include <algorithm>

namespace morl2_client {
namespace core {

// Only the raw pointer is listed and nothing here deletes it, so the caller keeps the observer
// alive until forgetObservers has run; KVO_CHECK is asked to refuse a null pointer and a pointer
// already listed.
void KvoMediaCbImpl::registerObserver(kvoMedia::IKvoMediaCb* observer)
{
    KVO_CHECK(observer != nullptr, "No observer!");
    std::lock_guard<std::mutex> lock(mutex_);
    // The duplicate search and the push_back run under the same lock, so two threads cannot both
    // pass the check with one pointer; the search is linear in the number of observers.
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
        KVO_CHECK(false, "Observer already registered!");
    observers_.push_back(observer);
}

// Because it takes the dispatch lock, it returns only after any callback in progress has finished,
// and no listed observer is called again afterwards.
void KvoMediaCbImpl::forgetObservers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.clear();
}

void KvoMediaCbImpl::onRegisterStateChanged(const kvoMedia::KvoAccount& account)
{
    // The lock is held across the observer calls, so each observer sees the callbacks one at a
    // time, in the order the dispatching threads took the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onRegisterStateChanged(account);
}

void KvoMediaCbImpl::onIncomingCall(const kvoMedia::KvoCall& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onIncomingCall(call);
}

void KvoMediaCbImpl::onCallStateChanged(const kvoMedia::KvoCall& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onCallStateChanged(call);
}

void KvoMediaCbImpl::onEndOfRingtone()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onEndOfRingtone();
}

void KvoMediaCbImpl::onEndOfDialtone()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onEndOfDialtone();
}

void KvoMediaCbImpl::onSnapshotReady(const std::string& path, const std::string& sipCallId,
                                     bool last)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onSnapshotReady(path, sipCallId, last);
}

void KvoMediaCbImpl::onMessageRecd(const kvoMedia::KvoAccount& account, const std::string& body,
                                   const std::string& contentType)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onMessageRecd(account, body, contentType);
}

void KvoMediaCbImpl::onMessageStatus(const kvoMedia::KvoAccount& account, std::int32_t status,
                                     const std::string& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onMessageStatus(account, status, reason);
}

void KvoMediaCbImpl::onAudioDeviceReselectFailed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* observer : observers_)
        observer->onAudioDeviceReselectFailed();
}

} // namespace core
} // namespace morl2_client
