#pragma once
// Where the settings keep the server password when the desktop offers a secret store.
//
// The settings object reads the password from its store once, when it is created or given a
// store, and keeps it in memory. A save hands the password to the store and returns at once;
// the store answers later, from the event loop of the thread that uses the settings (the GUI
// thread). When it answers Unavailable or Failed, the password is kept scrambled in the
// settings file instead (owner-only file).

#include <DCsettings/dcsettings_export.h>

#include <QString>

#include <functional>
#include <memory>

namespace dc_settings {

class DC_SETTINGS_EXPORT SecretStore
{
public:
    enum class Result {
        Ok,
        NotFound,    // the store works but holds nothing under the key
        Unavailable, // no store reachable (no secret service, timed out, locked away)
        Failed,      // the store answered with an error
    };

    SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;
    virtual ~SecretStore();

    using Done = std::function<void(Result)>;

    // Waits for the store's answer, bounded by the implementation. Called when the settings
    // are created (before any window shows) and when a store is set.
    virtual Result read(const QString& key, QString& secret) = 0;
    // Starts storing and returns without waiting; `done` is called once, later, from the
    // calling thread's event loop (or from finish()). Writes end in the order they started.
    virtual void write(const QString& key, const QString& secret, Done done) = 0;
    // Waits, bounded, until every started write has called its `done`. For shutdown.
    virtual void finish() = 0;
};

// The desktop's secret store (Secret Service or KWallet) under the given service name.
// Each request gets at most `timeoutMs` for the store's answer; a store that gave no answer
// once is taken as unavailable for the rest of the object's life.
DC_SETTINGS_EXPORT std::unique_ptr<SecretStore> makeDesktopSecretStore(const QString& service,
                                                                       int timeoutMs = 10000);

} // namespace dc_settings
