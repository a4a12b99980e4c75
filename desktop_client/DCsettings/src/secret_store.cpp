// The desktop's secret store through qtkeychain (Secret Service or KWallet over D-Bus).
#include <DCsettings/secret_store.h>

#include "log_channel.h"

#include <qt5keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace dc_settings {

SecretStore::~SecretStore() = default;

namespace {

class DesktopSecretStore : public SecretStore
{
public:
    DesktopSecretStore(QString service, int timeoutMs)
        : service_(std::move(service))
        , timeoutMs_(timeoutMs)
    {
    }

    Result write(const QString& key, const QString& secret) override
    {
        if (unavailable_)
            return Result::Unavailable;
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setKey(key);
        job->setTextData(secret);
        QString unused;
        return run(job, "write", unused);
    }

    Result read(const QString& key, QString& secret) override
    {
        if (unavailable_)
            return Result::Unavailable;
        auto* job = new QKeychain::ReadPasswordJob(service_);
        job->setKey(key);
        return run(job, "read", secret);
    }

    Result remove(const QString& key) override
    {
        if (unavailable_)
            return Result::Unavailable;
        auto* job = new QKeychain::DeletePasswordJob(service_);
        job->setKey(key);
        QString unused;
        return run(job, "remove", unused);
    }

private:
    struct Outcome
    {
        bool done = false;
        QKeychain::Error error = QKeychain::NoError;
        QString errorText;
        QString secret;
    };

    // Starts the job and waits for it in a local event loop, at most timeoutMs_. The job
    // deletes itself when it ends, also after a time-out.
    Result run(QKeychain::Job* job, const char* what, QString& secret)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        auto outcome = std::make_shared<Outcome>();
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop,
                         [outcome, &loop](QKeychain::Job* finished) {
                             outcome->done = true;
                             outcome->error = finished->error();
                             outcome->errorText = finished->errorString();
                             if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                                 outcome->secret = reader->textData();
                             loop.quit();
                         });
        QTimer::singleShot(timeoutMs_, &loop, &QEventLoop::quit);
        job->start();
        if (!outcome->done)
            loop.exec();

        if (!outcome->done) {
            KVO_LOG(getLogChannel(), logging::WARN, "% - secret store gave no answer to % in % ms",
                    "DesktopSecretStore", what, timeoutMs_);
            unavailable_ = true;
            return Result::Unavailable;
        }
        switch (outcome->error) {
        case QKeychain::NoError:
            secret = outcome->secret;
            return Result::Ok;
        case QKeychain::EntryNotFound:
            return Result::NotFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            KVO_LOG(getLogChannel(), logging::WARN, "% - no secret store: %", "DesktopSecretStore",
                    utf8(outcome->errorText));
            unavailable_ = true;
            return Result::Unavailable;
        default:
            KVO_LOG(getLogChannel(), logging::WARN, "% - secret store % failed: %",
                    "DesktopSecretStore", what, utf8(outcome->errorText));
            return Result::Failed;
        }
    }

    const QString service_;
    const int timeoutMs_;
    bool unavailable_ = false;
};

} // namespace

std::unique_ptr<SecretStore> makeDesktopSecretStore(const QString& service, int timeoutMs)
{
    return std::make_unique<DesktopSecretStore>(service, timeoutMs);
}

} // namespace dc_settings
