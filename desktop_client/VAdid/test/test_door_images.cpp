// Door images: the provider on loading threads and the handler, both answered through the
// back end's FIFO of pending requests.

#include "backend_test_support.h"
#include "image_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vadid_test::BackendTest;
using vadid_test::waitFor;

// An image whose width tells which request it answers.
QImage answerFor(int id)
{
    // The width is 100 plus the id, so id 2 gives 102 pixels, and a test can tell from the width
    // alone which request an answer reached.
    QImage image(100 + id, 10, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image;
}

// One requestPixmap on a thread of its own, as the QML engine's loading threads call it.
class PixmapRequest
{
public:
    // The thread starts in the member initializer; thread_ is declared last, so image_, size_ and
    // done_ are constructed before the thread can write to them.
    PixmapRequest(CArchiveImageProvider& provider, QString id, QSize requested = QSize())
        : thread_([this, &provider, id, requested] {
            // Starts at -7 by -7 so a test can see whether requestPixmap wrote a size back; the id
            // -1 test relies on it staying unchanged.
            QSize size(-7, -7);
            const QPixmap pixmap = provider.requestPixmap(id, &size, requested);
            image_ = pixmap.toImage();
            size_ = size;
            // Set after image_ and size_; because done_ is atomic, a reader that sees true also
            // sees those two writes.
            done_ = true;
        })
    {
    }
    // Joins a thread that is still running, because destroying a joinable std::thread calls
    // std::terminate.
    ~PixmapRequest()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }
    // Waits (running the GUI thread's events) until the request has returned.
    QImage result()
    {
        // waitFor keeps the GUI thread's events running, which the provider needs to send the
        // request and receive the answer; joining straight away would block those events.
        EXPECT_TRUE(waitFor([this] { return done(); }));
        thread_.join();
        return image_;
    }
    QSize size() const { return size_; }

private:
    QImage image_;
    QSize size_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class DoorImageTest : public BackendTest
{
protected:
    // Runs the GUI thread until `count` image requests have reached the port; their ids.
    std::vector<int> awaitRequests(std::size_t count)
    {
        // Lines are gathered over several polls, and every gathered line must be a
        // requestPhotoById command; the number inside the parentheses is parsed, so
        // "requestPhotoById(9)" gives 9.
        std::vector<std::string> lines;
        EXPECT_TRUE(waitFor([&] {
            for (std::string& line : commandsOut())
                lines.push_back(line);
            return lines.size() >= count;
        }));
        std::vector<int> ids;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind("requestPhotoById(", 0), 0u) << line;
            // std::stoi stops at the closing parenthesis, so the text after the prefix parses as
            // the id.
            ids.push_back(std::stoi(line.substr(std::string("requestPhotoById(").size())));
        }
        return ids;
    }

    // A generous bound for requests that are answered.
    std::unique_ptr<CArchiveImageProvider> provider_ =
        std::make_unique<CArchiveImageProvider>(std::chrono::minutes(2));
};

// The id -1 returns a null pixmap at once, leaves the out-size untouched and sends no command.
TEST_F(DoorImageTest, IdMinusOneIsEmptyAtOnceWithoutARequest)
{
    QSize size(-7, -7);
    EXPECT_TRUE(provider_->requestPixmap("-1", &size, QSize(200, 200)).isNull());
    EXPECT_EQ(size, QSize(-7, -7));
    QCoreApplication::processEvents();
    EXPECT_TRUE(commandsOut().empty());
}

// Called on the GUI thread instead of a loading thread, the provider returns an empty pixmap at
// once, sends no request and logs a warning that names the id.
TEST_F(DoorImageTest, RequestOnTheGuiThreadIsEmptyAtOnce)
{
    QSize size(-7, -7);
    EXPECT_TRUE(provider_->requestPixmap("3", &size, QSize()).isNull());
    QCoreApplication::processEvents();
    EXPECT_TRUE(commandsOut().empty());
    EXPECT_TRUE(log_->contains(logging::WARN, "door image 3 asked on the GUI thread: shown empty"));
}

// Scaling keeps the aspect ratio: fitting 640x480 into 200x200 is bound by the width, and 200/640
// = 0.3125 gives 200x150; an invalid requested size keeps the full 640x480. The pixmap and the
// reported size must agree.
TEST_F(DoorImageTest, ImageIsScaledToFitAValidRequestedSize)
{
    struct Case
    {
        QSize requested;
        QSize expected;
    };
    for (const Case& c : {Case{QSize(200, 200), QSize(200, 150)}, Case{QSize(), QSize(640, 480)}}) {
        SCOPED_TRACE(testing::Message() << c.requested.width() << "x" << c.requested.height());
        PixmapRequest request(*provider_, "9", c.requested);
        EXPECT_EQ(awaitRequests(1), std::vector<int>{9});
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(Qt::blue);
        backend_->deliverRequestedImage(image);
        EXPECT_EQ(request.result().size(), c.expected);
        EXPECT_EQ(request.size(), c.expected);
    }
}

// An empty answer gives a null pixmap and reports size 0x0, unlike id -1, which leaves the size as
// it was passed in.
TEST_F(DoorImageTest, FailedRequestGivesAnEmptyPixmapOfSizeZero)
{
    PixmapRequest request(*provider_, "4");
    awaitRequests(1);
    backend_->deliverRequestedImage(QImage());
    EXPECT_TRUE(request.result().isNull());
    EXPECT_EQ(request.size(), QSize(0, 0));
}

// Two loading threads ask at the same time, and each must receive the image of its own id, 101 and
// 102 pixels wide.
TEST_F(DoorImageTest, TwoLoadingThreadsGetTheirOwnImages)
{
    PixmapRequest first(*provider_, "1");
    PixmapRequest second(*provider_, "2");
    // One request at a time: answer each as it comes.
    for (int n = 0; n < 2; ++n) {
        const std::vector<int> ids = awaitRequests(1);
        // Exactly one line each round: if both requests had reached the port together, ids would
        // hold two.
        ASSERT_EQ(ids.size(), 1u);
        backend_->deliverRequestedImage(answerFor(ids[0]));
    }
    EXPECT_EQ(first.result().width(), 101);
    EXPECT_EQ(second.result().width(), 102);
}

// The provider and the handler share the back end's FIFO, so answers delivered in arrival order
// must each reach their own requestor.
TEST_F(DoorImageTest, ProviderAndHandlerAskingAtOnceGetTheirOwnAnswers)
{
    CImageHandler handler;
    const QString file = dir_->filePath("saved.png");
    PixmapRequest request(*provider_, "1");
    handler.saveImage(2, QUrl::fromLocalFile(file));
    // Answer in the order the requests reached the client, whichever that was.
    for (int id : awaitRequests(2))
        backend_->deliverRequestedImage(answerFor(id));
    EXPECT_EQ(request.result().width(), 101);
    EXPECT_EQ(QImage(file).width(), 102);
}

TEST_F(DoorImageTest, UnansweredRequestEndsEmptyAfterTheBoundAndItsLateAnswerIsSwallowed)
{
    provider_ = std::make_unique<CArchiveImageProvider>(200ms);
    {
        PixmapRequest unanswered(*provider_, "1");
        awaitRequests(1);
        // result() returns only after the 200 ms bound has passed, since nothing is delivered;
        // leaving the inner block joins the thread before the warning is checked.
        EXPECT_TRUE(unanswered.result().isNull());
        EXPECT_EQ(unanswered.size(), QSize(0, 0));
    }
    EXPECT_TRUE(
        log_->contains(logging::WARN, "door image 1 not delivered within 200 ms: shown empty"));

    // The next request (the handler's) is served right: the late answer goes to the
    // provider's entry, which drops it.
    CImageHandler handler;
    const QString file = dir_->filePath("next.png");
    handler.saveImage(2, QUrl::fromLocalFile(file));
    awaitRequests(1);
    backend_->deliverRequestedImage(answerFor(1));
    backend_->deliverRequestedImage(answerFor(2));
    // A width of 102 shows the handler got answerFor(2) and not the late answer delivered just
    // before it.
    EXPECT_EQ(QImage(file).width(), 102);
}

TEST_F(DoorImageTest, AnswerWithoutAnOpenRequestNeverReachesTheNextOne)
{
    // An answer the provider did not ask for is dropped; the request after it waits for its own.
    provider_->setImage(answerFor(1));
    PixmapRequest request(*provider_, "2");
    awaitRequests(1);
    // Once the request is out, the stray image set before it must not have completed it.
    EXPECT_FALSE(request.done());
    backend_->deliverRequestedImage(answerFor(2));
    EXPECT_EQ(request.result().width(), 102);
}

// Destroying the provider while a loading thread waits in requestPixmap makes that call return a
// null pixmap.
TEST_F(DoorImageTest, DestroyingTheProviderReleasesAWaitingRequest)
{
    auto request = std::make_unique<PixmapRequest>(*provider_, "3");
    awaitRequests(1);
    provider_.reset();
    EXPECT_TRUE(request->result().isNull());
    // The answer that comes after finds its requestor gone.
    backend_->deliverRequestedImage(answerFor(3));
}

// saveImage only queues the request, which is sent when the GUI thread processes events; by then
// the handler is destroyed, so nothing goes to the port and a warning names the id.
TEST_F(DoorImageTest, RequestOfARequestorGoneBeforeItArrivesIsNotSent)
{
    auto handler = std::make_unique<CImageHandler>();
    handler->saveImage(8, QUrl::fromLocalFile(dir_->filePath("gone.png")));
    handler.reset(); // the queued request still carries its pointer
    QCoreApplication::processEvents();
    EXPECT_TRUE(commandsOut().empty());
    EXPECT_TRUE(
        log_->contains(logging::WARN, "door image 8: its requestor is gone, not requested"));
}

TEST_F(DoorImageTest, SavingSeveralImagesSkipsTakenNamesAndNumbersEachAnswer)
{
    const QString folder = dir_->path();
    QFile taken(folder + "/photo1.jpg");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("taken");
    taken.close();

    CImageHandler handler;
    handler.saveImages({4, 5}, QUrl::fromLocalFile(folder + "/photo.jpg"));
    // Requests go out in the order of the id list given to saveImages.
    EXPECT_EQ(awaitRequests(2), std::vector<int>({4, 5}));
    backend_->deliverRequestedImage(answerFor(4));
    backend_->deliverRequestedImage(answerFor(5));
    EXPECT_EQ(QImage(folder + "/photo2.jpg").width(), 104);
    EXPECT_EQ(QImage(folder + "/photo3.jpg").width(), 105);
    QFile kept(folder + "/photo1.jpg");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("taken"));
}

// An empty answer still uses up its number, so the next answer goes to photo2.png; no file is
// written for the empty one, and the warning names the file name it would have used.
TEST_F(DoorImageTest, EmptyAnswerUsesItsNumberWritesNoFileAndWarns)
{
    const QString folder = dir_->path();
    CImageHandler handler;
    handler.saveImages({1, 2}, QUrl::fromLocalFile(folder + "/photo.png"));
    awaitRequests(2);
    backend_->deliverRequestedImage(QImage());
    backend_->deliverRequestedImage(answerFor(2));
    EXPECT_FALSE(QFileInfo::exists(folder + "/photo1.png"));
    EXPECT_EQ(QImage(folder + "/photo2.png").width(), 102);
    EXPECT_TRUE(log_->containsPart(logging::WARN, "photo1.png"));
}

// saveImage writes to the exact file it is given and replaces an existing one; saving into a
// folder that does not exist writes nothing, and the warning includes that path.
TEST_F(DoorImageTest, SavingOneImageOverwritesAndAFailedSaveWarnsWithTheFileName)
{
    const QString file = dir_->filePath("door.png");
    QFile existing(file);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();

    CImageHandler handler;
    handler.saveImage(6, QUrl::fromLocalFile(file));
    awaitRequests(1);
    backend_->deliverRequestedImage(answerFor(6));
    EXPECT_EQ(QImage(file).width(), 106);

    const QString unwritable = dir_->filePath("missing-folder/door.png");
    handler.saveImage(7, QUrl::fromLocalFile(unwritable));
    awaitRequests(1);
    backend_->deliverRequestedImage(answerFor(7));
    EXPECT_FALSE(QFileInfo::exists(unwritable));
    EXPECT_TRUE(log_->containsPart(logging::WARN, "missing-folder/door.png"));
}

} // namespace
