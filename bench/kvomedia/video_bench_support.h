#pragma once
// Pieces the door-video benchmarks share: an appsink that counts the frames reaching it, and
// the door camera as a gst-launch-1.0 process sending JPEG over RTP on loopback.

#include <bench_common/child_process.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kvobench {

// Counts the frames that reach an appsink, and keeps the time each came.
class FrameCounter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameCounter(GstElement* sink)
        : sink_(sink)
    {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &FrameCounter::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink_), &callbacks, this, nullptr);
    }
    int frames() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    // When frame `index` (counted from 0) reached the sink; the frame has come.
    Clock::time_point arrival(int index) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return arrivals_.at(static_cast<std::size_t>(index));
    }
    // False when fewer than `count` frames came within 20 s.
    bool waitFrames(int count) const
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return cond_.wait_for(guard, std::chrono::seconds(20), [&] { return frames_ >= count; });
    }

private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<FrameCounter*>(data);
        if (GstSample* sample = gst_app_sink_pull_sample(sink))
            gst_sample_unref(sample);
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->arrivals_.push_back(now);
        ++self->frames_;
        self->cond_.notify_all();
        return GST_FLOW_OK;
    }
    GstElement* sink_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    int frames_ = 0;
    std::vector<Clock::time_point> arrivals_;
};

// The door camera: endless JPEG frames of the given size at 25 fps as RTP to 127.0.0.1:port.
class Camera
{
public:
    explicit Camera(int port, int width = 720, int height = 576)
    {
        pid_ = bench_common::spawnQuiet(
            {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
             "video/x-raw,format=I420,width=" + std::to_string(width) +
                 ",height=" + std::to_string(height) + ",framerate=25/1",
             "!", "jpegenc", "quality=85", "!", "rtpjpegpay", "pt=26", "!", "udpsink",
             "host=127.0.0.1", "port=" + std::to_string(port)});
    }
    ~Camera() { bench_common::endChild(pid_); }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

} // namespace kvobench
