/*
 * Gets door images from the back end for QML and for saving; each answer arrives in the
 * requestor's setImage. A provider request runs on a loading thread. It takes a ticket from
 * requested_, queues its id in toSend_ and posts sendRequests to the provider's thread. It then
 * waits on changed_ until answered_ reaches the ticket, the bound runs out or closing_ is set.
 * setImage counts the answers and keeps only the one for the latest ticket, and inside_ lets the
 * destructor wait for the loading threads.
 */
#include "image_provider.h"

#include "backend.h"
#include "log_channel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPixmap>
#include <QThread>

namespace {

// Queues the request on the back end; false when there is no back end.
bool requestPhoto(int id, CImageRequestor* requestor)
{
    // With no back end nothing is queued; otherwise the result is whether Qt could queue the call.
    CBackend* backend = CBackend::instance();
    return backend && QMetaObject::invokeMethod(backend, "requestPhotoById", Qt::QueuedConnection,
                                                Q_ARG(int, id), Q_ARG(CImageRequestor*, requestor));
}

} // namespace

// ---- provider

CArchiveImageProvider::CArchiveImageProvider(std::chrono::milliseconds answerBound)
    : CImageRequestor(nullptr)
    , QQuickImageProvider(QQuickImageProvider::Pixmap,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading)
    , answerBound_(answerBound)
{
    // The queued calls carry a CImageRequestor*, which Qt can queue only once the type is
    // registered.
    qRegisterMetaType<CImageRequestor*>("CImageRequestor*");
}

CArchiveImageProvider::~CArchiveImageProvider()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Every waiting request wakes, sees closing_ and leaves with an empty image. The wait below
    // returns once inside_ is back to 0, so no thread still uses the members when they are
    // destroyed.
    closing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return inside_ == 0; });
}

QPixmap CArchiveImageProvider::requestPixmap(const QString& id, QSize* size,
                                             const QSize& requestedSize)
{
    // Only an id of exactly -1 returns here; unreadable text is asked for as id 0.
    const int number = id.toInt(); // 0 for text that is no number
    if (number == -1)
        return QPixmap();
    if (QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The answer comes on this thread: waiting for it here would only run out the bound.
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                "door image % asked on the GUI thread: shown empty", number);
        return QPixmap();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_)
            return QPixmap();
        // inside_ rises before requestLock_ is taken, so the destructor also waits for threads
        // queued behind another request.
        ++inside_;
    }
    QImage image;
    {
        std::lock_guard<std::mutex> serial(requestLock_);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!closing_) {
            const std::uint64_t ticket = ++requested_;
            image_ = QImage();
            toSend_.push_back(number);
            // The ticket and the id are recorded before the call is posted, so an answer that
            // comes before the wait begins still satisfies the ticket check.
            lock.unlock();
            QMetaObject::invokeMethod(this, "sendRequests", Qt::QueuedConnection);
            lock.lock();
            // The predicate also holds on closing_; the second test tells a real answer from a
            // shutdown.
            if (changed_.wait_for(lock, answerBound_,
                                  [&] { return answered_ >= ticket || closing_; }) &&
                answered_ >= ticket) {
                image = image_;
                image_ = QImage();
            } else if (!closing_) {
                KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                        "door image % not delivered within % ms: shown empty", number,
                        static_cast<long long>(answerBound_.count()));
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inside_;
        changed_.notify_all();
    }
    // A 1920x1080 image asked at 400x400 becomes 400x225; a null image stays null and reports 0x0.
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (size)
        *size = image.size();
    return QPixmap::fromImage(image);
}

void CArchiveImageProvider::sendRequests()
{
    std::deque<int> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The queue is swapped out whole, so requestPhotoById runs with mutex_ free for setImage
        // and for threads queuing more ids.
        ids.swap(toSend_);
    }
    for (int id : ids) {
        if (CBackend* backend = CBackend::instance()) {
            backend->requestPhotoById(id, this);
        } else {
            KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "door image %: no back end to ask", id);
            // The null answer still counts, so the waiting request returns at once rather than at
            // the bound.
            setImage(QImage());
        }
    }
}

void CArchiveImageProvider::setImage(const QImage& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With no open request the answer is dropped uncounted, so it cannot stand for a later
    // request.
    if (answered_ >= requested_) {
        KVO_LOG(dc_gui::getLogChannel(), logging::DEBUG,
                "door image without an open request of the provider: dropped");
        return;
    }
    ++answered_;
    // Example: request 1 times out (requested_ 1, answered_ 0) and request 2 starts (requested_
    // 2). The late answer to 1 makes answered_ 1 and is dropped; the answer to 2 makes it 2 and is
    // kept.
    if (answered_ == requested_) {
        image_ = image;
        changed_.notify_all();
    } else {
        KVO_LOG(dc_gui::getLogChannel(), logging::DEBUG,
                "door image answered after its request gave up: dropped");
    }
}

// ---- handler

CImageHandler::CImageHandler(QObject* parent)
    : CImageRequestor(parent)
{
    qRegisterMetaType<CImageRequestor*>("CImageRequestor*");
}

CImageHandler::~CImageHandler() = default;

void CImageHandler::saveImage(int id, const QUrl& path)
{
    // No id is kept: each answer is saved under target_ as it stands when it arrives.
    target_ = path;
    multiple_ = false;
    if (!requestPhoto(id, this))
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "door image %: no back end to ask", id);
}

void CImageHandler::saveImages(const QList<int>& ids, const QUrl& path)
{
    target_ = path;
    multiple_ = true;
    counter_ = 1;
    for (int id : ids) {
        if (!requestPhoto(id, this))
            KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "door image %: no back end to ask", id);
    }
}

void CImageHandler::setImage(const QImage& image)
{
    QString file = target_.toLocalFile();
    if (multiple_) {
        const QFileInfo chosen(file);
        const auto candidate = [&] {
            // For dir/photo.jpg with counter_ 1 this gives dir/photo1.jpg. baseName stops at the
            // first dot, so dir/photo.v2.jpg also gives dir/photo1.jpg.
            return chosen.path() + QLatin1Char('/') + chosen.baseName() +
                   QString::number(counter_) + QLatin1Char('.') + chosen.suffix();
        };
        file = candidate();
        while (QFileInfo::exists(file)) {
            ++counter_;
            file = candidate();
        }
        // The number just used is passed over even when no file gets written.
        ++counter_;
    }
    if (image.isNull()) {
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "no door image to save as '%'",
                dc_gui::utf8(file));
    } else if (!image.save(file)) {
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "could not save the door image as '%'",
                dc_gui::utf8(file));
    }
}
