/*
 * Each notify override builds a RecordedNotification through make, which stamps the operation name
 * and the calling thread's name, fills only the members that operation carries, and hands it to
 * record, which appends it under the mutex and then wakes every waiter on changed_. Readers never
 * touch the live vector: all copies it under the lock, and operations and named filter that copy,
 * so a notification arriving meanwhile is simply absent from their result. waitFor and
 * waitForCount re-check their condition on the shared vector each time record signals; clear
 * empties the record but wakes no one.
 */
#pragma once
// Test support: a core notification interface that records every notification, in order,
// with its arguments and the name of the thread that sent it. Waits are bounded: they end
// with the condition or after the given time.

#include <client_core/i_notification_interface.h>

#include <event_bus_testing/recording_consumer.h>

#include <execution/thread_name.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace client_core_testing {

using event_bus_testing::DEFAULT_WAIT;
using event_bus_testing::RecordingConsumer;

// One notification. `operation` is the operation's name ("notifySipState"); of the other
// members only those that the operation carries are set, the others keep their defaults.
struct RecordedNotification
{
    // Set by make from the literal each override passes, so tests must match on exactly these
    // strings.
    std::string operation;
    // Read from execution::currentThreadName inside the notify call, so it names the thread that
    // delivered the notification, not the one that later inspects it.
    std::string threadName;

    // Written only by notifyLogout, notifyReqSavedLoginData, notifyReqContactList,
    // notifyReqCamList, notifyReqImageList, notifyReqImage, notifyDelImage, notifyVideoSnapshot
    // and notifyReqLicenseText.
    morl2_client::core::NotificationStatus status;
    // Written only by notifyLogin.
    morl2_client::core::LoginStatus loginStatus;
    // Written only by notifyClientVersionCheck.
    morl2_client::core::VersionCheckStatus versionCheck;
    // Written only by notifySipState, together with sipStatusCode.
    morl2_client::core::regState sipState;
    // Starts at 0, so every notification other than notifySipState reads 0 here.
    unsigned sipStatusCode = 0;
    // Written only by notifyReqSavedLoginData.
    morl2_client::core::LoginData loginData;
    // Text, flag and number arguments, each kind in parameter order.
    std::vector<std::string> texts;
    // notifySystemFeature(true, false, false, true) records {true, false, false, true};
    // notifyLoginInProgress records a single flag.
    std::vector<bool> flags;
    // Only notifyMinRequiredVersionNotInstalled fills this, as {installedBuild, requiredBuild},
    // matching its texts {installedVersion, requiredVersion} index by index.
    std::vector<int> numbers;
    // Each list is assigned from the sender's vector, so the record holds its own copy taken at
    // notify time.
    std::vector<morl2_client::core::ServerListItem> servers;
    std::vector<morl2_client::core::ContactListItem> contacts;
    std::vector<morl2_client::core::CameraListItem> cameras;
    std::vector<morl2_client::core::ImageListItem> images;
    // Written only by notifyReqImage.
    morl2_client::core::ImageData image;
};

// The notify overrides may run on any thread; every access to recorded_ goes through mutex_, and
// query methods hand out copies only.
class RecordingNotifications : public morl2_client::core::INotificationInterface
{
public:
    using NotificationStatus = morl2_client::core::NotificationStatus;

    // Returns a copy taken under the lock; operations and named build on this snapshot, so each
    // reflects one consistent moment.
    std::vector<RecordedNotification> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return recorded_;
    }

    // The operation names, in order.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> names;
        for (const auto& n : all())
            names.push_back(n.operation);
        return names;
    }

    // Those of one operation, in order.
    std::vector<RecordedNotification> named(const std::string& operation) const
    {
        // Loops over a snapshot from all without holding the lock, so senders are not blocked, and
        // anything recorded after the copy is not included.
        std::vector<RecordedNotification> found;
        for (const auto& n : all())
            if (n.operation == operation)
                found.push_back(n);
        return found;
    }

    // The occurrence-th (from 1) notification of that operation, once it is there.
    std::optional<RecordedNotification>
    waitFor(const std::string& operation, std::size_t occurrence = 1,
            std::chrono::milliseconds timeout = DEFAULT_WAIT) const
    {
        // Filled inside the predicate when the occurrence-th match is seen; stays empty if the
        // timeout passes first, which is how a missing notification shows up to the caller.
        std::optional<RecordedNotification> found;
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs once before any waiting and again after each record's notify_all,
        // always under mutex_, rescanning from the start; e.g. with notifySipState recorded at
        // positions 2 and 5, occurrence 2 yields the one at 5.
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& n : recorded_) {
                // With occurrence 0 the pre-increment never equals it, so the wait always runs to
                // its timeout and returns nothing.
                if (n.operation == operation && ++seen == occurrence) {
                    found = n;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // True once at least `count` notifications were recorded in all.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = DEFAULT_WAIT) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns the predicate's final value, so false means fewer than count arrived within
        // timeout; a count of 0 is true at once.
        return changed_.wait_for(lock, timeout, [&] { return recorded_.size() >= count; });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Sends no notification, so a current waiter only re-checks when a later record arrives,
        // and then counts from the emptied vector.
        recorded_.clear();
    }

    void notifyLogin(const morl2_client::core::LoginStatus& status) override
    {
        auto n = make("notifyLogin");
        n.loginStatus = status;
        record(std::move(n));
    }
    void notifyLogout(const NotificationStatus& status) override
    {
        auto n = make("notifyLogout");
        n.status = status;
        record(std::move(n));
    }
    void notifyClientVersionCheck(const morl2_client::core::VersionCheckStatus& status,
                                  const std::string& systemVersion,
                                  const std::string& clientVersion,
                                  const std::string& requiredVersion) override
    {
        auto n = make("notifyClientVersionCheck");
        n.versionCheck = status;
        n.texts = {systemVersion, clientVersion, requiredVersion};
        record(std::move(n));
    }
    void notifySystemFeature(const bool& doorCallAllowed, const bool& observationAllowed,
                             const bool& manualSnapshotAllowed, const bool& ctiMode) override
    {
        auto n = make("notifySystemFeature");
        n.flags = {doorCallAllowed, observationAllowed, manualSnapshotAllowed, ctiMode};
        record(std::move(n));
    }
    void notifyReqSavedLoginData(const NotificationStatus& status,
                                 const morl2_client::core::LoginData& loginData) override
    {
        auto n = make("notifyReqSavedLoginData");
        n.status = status;
        n.loginData = loginData;
        record(std::move(n));
    }
    // Carries no arguments, so only operation and threadName are meaningful in its record.
    void notifyWaitingForLogin() override { record(make("notifyWaitingForLogin")); }
    void notifyLoginInProgress(bool inProgress) override
    {
        auto n = make("notifyLoginInProgress");
        n.flags = {inProgress};
        record(std::move(n));
    }
    void notifyServerUpdateRunning() override { record(make("notifyServerUpdateRunning")); }
    void notifyUpdateBackendMissing() override { record(make("notifyUpdateBackendMissing")); }
    void notifyMinRequiredVersionNotInstalled(const std::string& installedVersion,
                                              const int& installedBuild,
                                              const std::string& requiredVersion,
                                              const int& requiredBuild) override
    {
        auto n = make("notifyMinRequiredVersionNotInstalled");
        n.texts = {installedVersion, requiredVersion};
        n.numbers = {installedBuild, requiredBuild};
        record(std::move(n));
    }
    void notifySipState(const morl2_client::core::regState& state,
                        const unsigned& statusCode) override
    {
        auto n = make("notifySipState");
        n.sipState = state;
        n.sipStatusCode = statusCode;
        record(std::move(n));
    }
    void notifyServers(const std::vector<morl2_client::core::ServerListItem>& servers) override
    {
        auto n = make("notifyServers");
        n.servers = servers;
        record(std::move(n));
    }
    void notifyReqContactList(const NotificationStatus& status,
                              const std::vector<morl2_client::core::ContactListItem>& contacts)
        override
    {
        auto n = make("notifyReqContactList");
        n.status = status;
        n.contacts = contacts;
        record(std::move(n));
    }
    void notifyReqCamList(const NotificationStatus& status,
                          const std::vector<morl2_client::core::CameraListItem>& cameras) override
    {
        auto n = make("notifyReqCamList");
        n.status = status;
        n.cameras = cameras;
        record(std::move(n));
    }
    void notifyReqImageList(const NotificationStatus& status,
                            const std::vector<morl2_client::core::ImageListItem>& images) override
    {
        auto n = make("notifyReqImageList");
        n.status = status;
        n.images = images;
        record(std::move(n));
    }
    void notifyReqImage(const NotificationStatus& status,
                        const morl2_client::core::ImageData& image) override
    {
        auto n = make("notifyReqImage");
        n.status = status;
        n.image = image;
        record(std::move(n));
    }
    void notifyDelImage(const NotificationStatus& status) override
    {
        auto n = make("notifyDelImage");
        n.status = status;
        record(std::move(n));
    }
    void notifyVideoSnapshot(const NotificationStatus& status) override
    {
        auto n = make("notifyVideoSnapshot");
        n.status = status;
        record(std::move(n));
    }
    void notifyReqLicenseText(const NotificationStatus& status,
                              const morl2_client::core::LicenseInformations& text) override
    {
        auto n = make("notifyReqLicenseText");
        n.status = status;
        // The license text is stored as texts[0], read through get() at notify time.
        n.texts = {text.get()};
        record(std::move(n));
    }

private:
    // Touches only the new object, so it needs no lock; the thread name is read here, on the
    // sender's thread.
    static RecordedNotification make(const char* operation)
    {
        RecordedNotification n;
        n.operation = operation;
        n.threadName = execution::currentThreadName();
        return n;
    }

    // The push happens under the lock while notify_all is called after it is released, so woken
    // waiters can take mutex_ without at once blocking on the notifier.
    void record(RecordedNotification n)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            recorded_.push_back(std::move(n));
        }
        changed_.notify_all();
    }

    // mutable so the const query and wait methods can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedNotification> recorded_;
};

} // namespace client_core_testing
