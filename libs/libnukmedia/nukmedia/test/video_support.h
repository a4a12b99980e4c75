#pragma once
// What the video tests share: the door camera and receiving peers as gst-launch-1.0
// processes on loopback, an appsink that counts what reaches it, the stream owner, and
// counts of the process's threads and descriptors.

#include "test_support.h"

#include "../src/video-gstreamer/gst_handover.h"

#include <nukmedia/video.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace videotest {

// A gst-launch-1.0 process; killed when the object goes. Its standard output goes to
// `outputFile` when given.
class GstLaunch
{
public:
    explicit GstLaunch(const std::string& pipeline, const std::string& outputFile = std::string(),
                       bool verbose = false)
    {
        std::vector<std::string> args = {"gst-launch-1.0", "-q"};
        if (verbose)
            args.back() = "-v";
        std::istringstream words(pipeline);
        std::string word;
        while (words >> word)
            args.push_back(word);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1,
                                         outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "gst-launch-1.0", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~GstLaunch() { kill(); }
    GstLaunch(const GstLaunch&) = delete;
    GstLaunch& operator=(const GstLaunch&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void pause() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }
    // Waits for the end of the process; its exit code, or -1 after the limit.
    int wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        if (wait(std::chrono::seconds(3)) == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The door camera: `frames` JPEG frames (0: endless) as RTP to host:port.
inline std::string cameraPipeline(int width, int height, const std::string& host, int port,
                                  int frames, int payloadType = 26)
{
    std::ostringstream text;
    text << "videotestsrc is-live=true";
    if (frames > 0)
        text << " num-buffers=" << frames;
    // rtpjpegpay takes 4:2:0 and 4:2:2 JPEG only: the format is pinned.
    text << " ! video/x-raw,format=I420,width=" << width << ",height=" << height
         << ",framerate=25/1 ! jpegenc quality=85 ! rtpjpegpay pt=" << payloadType
         << " ! udpsink host=" << host << " port=" << port;
    return text.str();
}

// An appsink owned by the test that counts frames and keeps the caps of the last one.
class FrameSink
{
public:
    FrameSink()
    {
        element_ = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &FrameSink::onSample;
        nukMedia::handOver(this);
        gst_app_sink_set_callbacks(GST_APP_SINK(element_), &callbacks, this, nullptr);
    }
    ~FrameSink()
    {
        // Stopped, the appsink runs no callback any more.
        gst_element_set_state(element_, GST_STATE_NULL);
        nukMedia::takeOver(this);
        gst_object_unref(element_);
    }
    GstElement* element() const { return element_; }
    int frames() const { return frames_; }
    std::pair<int, int> size() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return {width_, height_};
    }
    // Waits until at least `count` frames came, at most `limit`.
    bool waitFrames(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return cond_.wait_for(guard, limit, [&] { return frames_ >= count; });
    }

private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<FrameSink*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr)
            return GST_FLOW_OK;
        nukMedia::takeOver(self);
        int width = 0, height = 0;
        if (GstCaps* caps = gst_sample_get_caps(sample)) {
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &width);
            gst_structure_get_int(structure, "height", &height);
        }
        gst_sample_unref(sample);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->width_ = width;
            self->height_ = height;
            ++self->frames_;
            self->cond_.notify_all();
        }
        nukMedia::handOver(self);
        return GST_FLOW_OK;
    }

    GstElement* element_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::atomic<int> frames_{0};
    int width_ = 0;
    int height_ = 0;
};

// The object that owns a video stream and its port, as the library's stream object does.
class StreamOwner : public nukMedia::CMediaObject
{
public:
    StreamOwner(const std::string& name, nukMedia::CSystem* system, std::uint32_t direction)
        : CMediaObject(name, system)
    {
        nukMedia::PortRecord record;
        record.owner = this;
        record.media = nukMedia::PORT_MEDIA_VIDEO;
        // A receiving stream is a source of pictures, a sending one a sink.
        record.direction = direction == nukMedia::VIDEO_RECEIVE ? nukMedia::PORT_SOURCE
                                                                 : nukMedia::PORT_SINK;
        record.kind = nukMedia::PORT_KIND_OTHER;
        portId_ = assignPort(record);
    }
    ~StreamOwner() override { stream_.reset(); }
    std::uint32_t getObjectType() const override { return 1; }
    std::uint32_t getCategory() const override { return nukMedia::CATEGORY_VIDEO; }
    std::uint32_t portId() const { return portId_; }
    bool makeStream(nukMedia::CSystem* system, const std::string& codec, std::uint32_t direction,
                    int remotePort, const std::string& remoteHost, int localPort,
                    const std::string& localHost = std::string())
    {
        stream_.reset(nukMedia::CVideoStream::create(
            system->getLogger(), system, getName(), codec, direction,
            static_cast<std::uint32_t>(remotePort), remoteHost,
            static_cast<std::uint32_t>(localPort), localHost, 0, portId_, this));
        return stream_ != nullptr;
    }
    nukMedia::CVideoStream* stream() const { return stream_.get(); }

private:
    std::uint32_t portId_ = 0;
    std::unique_ptr<nukMedia::CVideoStream> stream_;
};

inline int countEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}
inline int openDescriptors() { return countEntries("/proc/self/fd"); }
inline int liveThreads() { return countEntries("/proc/self/task"); }

// The number of threads of this process with that name.
inline int threadsNamed(const std::string& name)
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            std::getline(comm, text);
            count += text == name;
        }
        ::closedir(dir);
    }
    return count;
}

// Polls the condition every 10 ms until it holds or the limit is over.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace videotest
