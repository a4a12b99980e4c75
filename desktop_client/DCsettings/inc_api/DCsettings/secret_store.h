#pragma once
// Where the settings keep the server password when the desktop offers a secret store.
//
// The settings object asks its store first; when the store answers Unavailable or Failed on
// a write, the password is kept scrambled in the settings file instead (owner-only file).
// Calls are synchronous and made on the thread that uses the settings (the GUI thread); an
// implementation bounds its own waits.

#include <DCsettings/dcsettings_export.h>

#include <QString>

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

    virtual Result write(const QString& key, const QString& secret) = 0;
    virtual Result read(const QString& key, QString& secret) = 0;
    virtual Result remove(const QString& key) = 0;
};

// The desktop's secret store (Secret Service or KWallet) under the given service name.
// Each call waits at most `timeoutMs` for the store's answer; a store that gave no answer
// once is taken as unavailable for the rest of the object's life.
DC_SETTINGS_EXPORT std::unique_ptr<SecretStore> makeDesktopSecretStore(const QString& service,
                                                                       int timeoutMs = 10000);

} // namespace dc_settings
