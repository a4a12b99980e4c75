#pragma once
// The one callback object of the media facade: passes every callback on, unchanged, to each
// registered observer in registration order.
//
// Threads: callbacks arrive on the facade's callback thread, one at a time, and the observers
// run on it, under the list's lock. Observers are registered before the first callback that
// matters (before a SIP account exists). Observers are not owned and outlive this object, or
// are forgotten all at once (forgetObservers) before they go.

#include <kvomedia/i_kvo_media_cb.h>

#include <mutex>
#include <vector>

namespace morl2_client {
namespace core {

class KvoMediaCbImpl : public kvoMedia::IKvoMediaCb
{
public:
    // Registering an observer twice ends the process.
    void registerObserver(kvoMedia::IKvoMediaCb* observer);
    // From now on callbacks reach nobody; returns once a callback under way has ended. For a
    // media facade left to the process's end, whose callbacks may outlive the observers.
    void forgetObservers();

    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override;
    void onIncomingCall(const kvoMedia::KvoCall& call) override;
    void onCallStateChanged(const kvoMedia::KvoCall& call) override;
    void onEndOfRingtone() override;
    void onEndOfDialtone() override;
    void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                         bool last) override;
    void onMessageRecd(const kvoMedia::KvoAccount& account, const std::string& body,
                       const std::string& contentType) override;
    void onMessageStatus(const kvoMedia::KvoAccount& account, std::int32_t status,
                         const std::string& reason) override;
    void onAudioDeviceReselectFailed() override;

private:
    std::mutex mutex_;
    std::vector<kvoMedia::IKvoMediaCb*> observers_;
};

} // namespace core
} // namespace morl2_client
