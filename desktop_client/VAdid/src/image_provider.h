#pragma once
// Door images for QML: the provider behind "image://ArchiveImageProvider/<image id>" (the
// photo viewer) and the handler that saves chosen images to files. Both ask the back end
// with a queued invocation of CBackend::requestPhotoById and get the answer in setImage.
//
// The provider runs on the QML engine's image-loading threads, one request at a time (the
// request lock). It hands the request to the GUI thread through a queue of its own (a queued
// call without arguments to itself, which then asks the back end; the race check sees that
// hand-over, which it cannot see in a queued call's arguments), and waits for the answer at
// most `answerBound`. Its
// requests are answered in order, one answer each: it numbers its requests and counts the
// answers, so an answer that comes after its request gave up is dropped and the next
// request still gets its own answer. The destructor wakes a waiting request, which returns
// an empty pixmap, and waits until no thread is inside requestPixmap.
//
// The handler lives on the GUI thread.

#include "image_requestor.h"

#include <QList>
#include <QQuickImageProvider>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// The QObject base comes first, as moc needs it.
class CArchiveImageProvider : public CImageRequestor, public QQuickImageProvider
{
    Q_OBJECT

public:
    explicit CArchiveImageProvider(
        std::chrono::milliseconds answerBound = std::chrono::seconds(15));
    ~CArchiveImageProvider() override;

    // On an image-loading thread: the image of that id, scaled to fit `requestedSize` when
    // that is valid; its size in `size`. Empty for the id -1 (nothing asked), for a failed
    // request and for one unanswered within the bound; empty with a WARN line, nothing asked,
    // on the GUI thread, where the answer could not arrive while it waits.
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

    // On the GUI thread: the answer to the oldest unanswered request of this provider.
    void setImage(const QImage& image) override;

private slots:
    // On the GUI thread: asks the back end for every request queued by the loading threads.
    void sendRequests();

private:
    const std::chrono::milliseconds answerBound_;
    std::mutex requestLock_; // held by the one request that runs
    std::mutex mutex_;       // guards what follows
    std::condition_variable changed_;
    std::uint64_t requested_ = 0; // requests sent
    std::uint64_t answered_ = 0;  // answers received
    QImage image_;                // the answer to request number `requested_`
    std::deque<int> toSend_;      // image ids for sendRequests
    int inside_ = 0;              // threads in requestPixmap
    bool closing_ = false;
};

class CImageHandler : public CImageRequestor
{
    Q_OBJECT

public:
    explicit CImageHandler(QObject* parent = nullptr);
    ~CImageHandler() override;

    // Saves the answer: to the target file, or, for several images, to the target's name
    // with the first free number added ("photo.jpg": photo1.jpg, photo2.jpg, ...). A null
    // image writes no file (it still takes its number) and logs WARN, as a failed save does.
    void setImage(const QImage& image) override;

public slots:
    void saveImage(int id, const QUrl& path);
    void saveImages(const QList<int>& ids, const QUrl& path);

private:
    QUrl target_;
    bool multiple_ = false;
    int counter_ = 1;
};
