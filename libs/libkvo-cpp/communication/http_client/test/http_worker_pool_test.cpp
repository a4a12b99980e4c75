// The worker threads of HTTP requests, against a small HTTP server of the test's own on
// loopback: many requests in a row and many at once leave no more threads than the pool's
// bound, and the process's memory does not grow with the number of requests.
//
// A program of its own: the threads it counts are those of this process, and no request has
// run before the count of the threads that are not the pool's.
#include <http_client/http_request.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Of the sanitizer's allocator interface (its header comes with clang only).
extern "C" void __sanitizer_purge_allocator();
#endif

using http_client::AuthenticationObject;
using http_client::HttpRequest;

namespace {

const std::string PATH = "/api/init/v1.0/serverManifest";
const std::string BODY = R"({"version": "1.2.3"})";
const std::string HANG = "/api/init/v1.0/hang";

// One thread that serves every connection on 127.0.0.1: a GET of PATH gets BODY and the
// connection is closed; one of HANG is never answered (its connection stays until the client
// goes). Counts the requests of each path.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 256);
        int pipeEnds[2];
        if (pipe(pipeEnds) == 0) {
            stopRead_ = pipeEnds[0];
            stopWrite_ = pipeEnds[1];
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        const char stop = 's';
        (void)!write(stopWrite_, &stop, 1);
        thread_.join();
        for (const Client& client : clients_)
            close(client.fd);
        close(listener_);
        close(stopRead_);
        close(stopWrite_);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::size_t served() const { return served_; }
    std::size_t hung() const { return hung_; }
    // Until at least `count` HANG requests arrived; the bound only guards against a hang.
    bool waitForHung(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(hungMutex_);
        return hungArrived_.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return hung_ >= count; });
    }

private:
    struct Client
    {
        int fd;
        std::string request;
        bool hanging = false;
    };

    void serve()
    {
        for (;;) {
            std::vector<pollfd> fds{{stopRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Client& client : clients_)
                fds.push_back({client.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents != 0)
                return;
            std::vector<Client> open;
            if (fds[1].revents & POLLIN) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    open.push_back({fd, std::string()});
            }
            for (std::size_t i = 0; i < fds.size() - 2; ++i) {
                Client& client = clients_[i];
                if (fds[i + 2].revents == 0) {
                    open.push_back(std::move(client));
                    continue;
                }
                char buffer[4096];
                const ssize_t n = read(client.fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    close(client.fd);
                    continue;
                }
                if (client.hanging) {
                    open.push_back(std::move(client));
                    continue;
                }
                client.request.append(buffer, static_cast<std::size_t>(n));
                if (client.request.find("\r\n\r\n") == std::string::npos) {
                    open.push_back(std::move(client));
                    continue;
                }
                if (client.request.compare(0, 4 + HANG.size(), "GET " + HANG) == 0) {
                    client.hanging = true;
                    {
                        const std::lock_guard<std::mutex> lock(hungMutex_);
                        ++hung_;
                    }
                    hungArrived_.notify_all();
                    open.push_back(std::move(client));
                    continue;
                }
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Content-Length: " +
                                          std::to_string(BODY.size()) +
                                          "\r\nConnection: close\r\n\r\n" + BODY;
                (void)!write(client.fd, reply.data(), reply.size());
                ++served_;
                close(client.fd);
            }
            clients_ = std::move(open);
        }
    }

    int listener_ = -1;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    int port_ = 0;
    std::vector<Client> clients_; // server thread only
    std::atomic<std::size_t> served_{0};
    std::atomic<std::size_t> hung_{0};
    std::mutex hungMutex_;
    std::condition_variable hungArrived_;
    std::thread thread_;
};

std::size_t threadCount()
{
    std::size_t n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(tasks);
    }
    return n;
}

// Resident memory in bytes. The address sanitizer keeps freed blocks back (by default up to
// 256 MB) before it reuses them: they are given back first, or resident memory would grow up
// to that bound whatever the requests do.
std::size_t residentBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct Body : http_client::IHttpResponse
{
    void onResponseData(const std::string& chunk) override { text += chunk; }
    std::string text;
};

class HttpWorkerPoolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<LoopbackServer>();
        // Every thread so far is not the pool's: no request has run yet.
        others = threadCount();
    }
    static void TearDownTestSuite() { server.reset(); }

    static std::size_t poolThreads() { return threadCount() - others; }

    // One request as the REST adapter makes it: started, waited for, joined. True for a 200
    // with the resource's body.
    static bool fetch()
    {
        Body body;
        std::promise<void> finished;
        HttpRequest request("pool", server->url(PATH), &body, true, "GET",
                            AuthenticationObject(), {}, "", 10000,
                            [&finished](const std::string&) { finished.set_value(); }, false,
                            false);
        request.start();
        // Hang guard only.
        if (finished.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return false;
        request.join();
        return request.getRequestResult() == HttpRequest::RR_NONE &&
               request.getHttpStatusCode().get() == 200 && body.text == BODY;
    }

    static std::unique_ptr<LoopbackServer> server;
    static std::size_t others;
};

std::unique_ptr<LoopbackServer> HttpWorkerPoolTest::server;
std::size_t HttpWorkerPoolTest::others = 0;

// One request at a time: the thread that carried out a request is idle again when its owner
// starts the next one, so the requests share one thread (a second one at most, from a thread
// that ended idle meanwhile).
TEST_F(HttpWorkerPoolTest, RequestsInARowShareOneThreadAndMemoryStaysFlat)
{
    const std::size_t before = poolThreads();
    std::size_t failed = 0;
    std::size_t most = 0;
    std::size_t warmResident = 0;
    std::size_t mostResident = 0;
    for (int i = 1; i <= 10000; ++i) {
        failed += fetch() ? 0 : 1;
        if (i % 100 == 0)
            most = std::max(most, poolThreads());
        // (often enough that what the sanitizer keeps back stays small)
        if (i % 250 == 0) {
            const std::size_t resident = residentBytes();
            if (i == 1000)
                warmResident = resident;
            else if (i > 1000)
                mostResident = std::max(mostResident, resident);
        }
    }
    most = std::max(most, poolThreads());
    EXPECT_EQ(failed, 0u);
    EXPECT_LE(most, before + 1) << "threads of the pool before the requests: " << before;
    EXPECT_LE(most, HttpRequest::MAX_WORKER_THREADS);
    EXPECT_LE(mostResident, warmResident + 16u * 1024u * 1024u)
        << "resident after 1,000 requests: " << warmResident
        << ", at most after that: " << mostResident;
}

// Sixteen owners at once: never more threads than requests at a time, and within the bound.
TEST_F(HttpWorkerPoolTest, RequestsAtOnceUseNoMoreThreadsThanRunAtATime)
{
    constexpr int OWNERS = 16;
    constexpr int EACH = 1000 / OWNERS + 1;
    std::atomic<int> failed{0};
    std::atomic<std::size_t> most{0};
    std::vector<std::thread> owners;
    for (int t = 0; t < OWNERS; ++t) {
        owners.emplace_back([&] {
            for (int i = 0; i < EACH; ++i) {
                if (!fetch())
                    ++failed;
                // (this count includes the owners' threads)
                const std::size_t now = threadCount();
                std::size_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
            }
        });
    }
    for (auto& owner : owners)
        owner.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(most.load(), others + OWNERS + OWNERS);
    EXPECT_LE(poolThreads(), static_cast<std::size_t>(OWNERS));
    EXPECT_LE(poolThreads(), HttpRequest::MAX_WORKER_THREADS);
}

// More requests at once than the bound: the pool stops at its bound, the others wait in line
// and run as soon as threads become free.
TEST_F(HttpWorkerPoolTest, RequestsBeyondTheBoundWaitForAFreeThread)
{
    const auto seen = [] { return server->hung(); };
    const std::size_t bound = HttpRequest::MAX_WORKER_THREADS;
    const std::size_t waiting = 8;
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<HttpRequest>> requests;
    for (std::size_t i = 0; i < bound + waiting; ++i) {
        bodies.push_back(std::make_unique<Body>());
        requests.push_back(std::make_unique<HttpRequest>(
            "hang", server->url(HANG), bodies.back().get(), true, "GET", AuthenticationObject(),
            std::map<std::string, std::string>(), "", -1, nullptr, false, false));
        requests.back()->start();
    }
    EXPECT_LE(poolThreads(), bound);
    ASSERT_TRUE(server->waitForHung(bound));
    EXPECT_EQ(seen(), bound);
    EXPECT_LE(poolThreads(), bound);

    // The first ones end: the threads they free carry out the ones in line.
    for (std::size_t i = 0; i < bound; ++i)
        requests[i]->stop();
    EXPECT_TRUE(server->waitForHung(bound + waiting));
    EXPECT_EQ(seen(), bound + waiting);
    for (auto& request : requests) {
        request->stop();
        request->join();
    }
    for (const auto& body : bodies)
        EXPECT_EQ(body->text, "");
    EXPECT_LE(poolThreads(), bound);
}

} // namespace
