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
        , context_(std::make_unique<QObject>())
    {
    }

    Result read(const QString& key, QString& secret) override
    {
        if (unavailable_)
            return Result::Unavailable;
        auto* job = new QKeychain::ReadPasswordJob(service_);
        job->setKey(key);
        const auto request = start(job, "read", nullptr);
        waitUntil([&request] { return request->finished; });
        if (request->result == Result::Ok)
            secret = request->secret;
        return request->result;
    }

    void write(const QString& key, const QString& secret, Done done) override
    {
        if (unavailable_) {
            // Answered from the event loop like any other write, so the order holds.
            ++outstanding_;
            QTimer::singleShot(0, context_.get(), [this, done = std::move(done)] {
                --outstanding_;
                wake();
                done(Result::Unavailable);
            });
            return;
        }
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setKey(key);
        job->setTextData(secret);
        start(job, "write", std::move(done));
    }

    void finish() override
    {
        waitUntil([this] { return outstanding_ == 0; });
    }

private:
    struct Request
    {
        const char* what = "";
        Done done;
        bool finished = false;
        Result result = Result::Unavailable;
        QString secret;
    };

    // Starts the job; it ends with the job's answer or after timeoutMs_, whichever comes
    // first, always from the event loop. The job deletes itself when it ends.
    std::shared_ptr<Request> start(QKeychain::Job* job, const char* what, Done done)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        auto request = std::make_shared<Request>();
        request->what = what;
        request->done = std::move(done);
        ++outstanding_;
        QObject::connect(job, &QKeychain::Job::finished, context_.get(),
                         [this, request](QKeychain::Job* finished) {
                             QString secret;
                             if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                                 secret = reader->textData();
                             complete(request, outcome(*finished, request->what), secret);
                         });
        QTimer::singleShot(timeoutMs_, context_.get(), [this, request] {
            if (request->finished)
                return;
            KVO_LOG(getLogChannel(), logging::WARN, "% - secret store gave no answer to % in % ms",
                    "DesktopSecretStore", request->what, timeoutMs_);
            unavailable_ = true;
            complete(request, Result::Unavailable, QString());
        });
        job->start();
        return request;
    }

    void complete(const std::shared_ptr<Request>& request, Result result, const QString& secret)
    {
        if (request->finished)
            return;
        request->finished = true;
        request->result = result;
        request->secret = secret;
        --outstanding_;
        wake();
        if (request->done) {
            const Done done = std::move(request->done);
            done(result);
        }
    }

    Result outcome(const QKeychain::Job& job, const char* what)
    {
        switch (job.error()) {
        case QKeychain::NoError:
            return Result::Ok;
        case QKeychain::EntryNotFound:
            return Result::NotFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            KVO_LOG(getLogChannel(), logging::WARN, "% - no secret store: %", "DesktopSecretStore",
                    utf8(job.errorString()));
            unavailable_ = true;
            return Result::Unavailable;
        default:
            KVO_LOG(getLogChannel(), logging::WARN, "% - secret store % failed: %",
                    "DesktopSecretStore", what, utf8(job.errorString()));
            return Result::Failed;
        }
    }

    // Runs a local event loop until `done` holds. Every request ends within timeoutMs_, so
    // this is bounded. Used only by read() (at creation) and finish() (at shutdown).
    template <typename Condition>
    void waitUntil(Condition done)
    {
        while (!done()) {
            QEventLoop loop;
            loop_ = &loop;
            loop.exec();
            loop_ = nullptr;
        }
    }

    void wake()
    {
        if (loop_)
            loop_->quit();
    }

    const QString service_;
    const int timeoutMs_;
    bool unavailable_ = false;
    int outstanding_ = 0;
    QEventLoop* loop_ = nullptr;
    // Receiver of the jobs' answers and the time-outs: gone with the store, so nothing
    // arrives after it.
    std::unique_ptr<QObject> context_;
};

} // namespace

std::unique_ptr<SecretStore> makeDesktopSecretStore(const QString& service, int timeoutMs)
{
    return std::make_unique<DesktopSecretStore>(service, timeoutMs);
}

} // namespace dc_settings
