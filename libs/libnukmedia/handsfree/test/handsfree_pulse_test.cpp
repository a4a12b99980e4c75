// End to end on a PulseAudio server of the test's own with a null sink: whatever the sound
// port plays comes back through the sink's monitor into its capture, a loudspeaker that the
// microphone hears at full level. A far-end tone played through a hands-free stream must
// reach the far end again well down.
#include "pulse_test_server.h"

#include <handsfree/handsfree.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace sipstack;

namespace {

// The far end of a call: sends a tone to be played and keeps what the microphone path
// delivers.
class FarEnd : public MediaPort
{
public:
    FarEnd()
        : MediaPort(PortInfo{"far end", 0, 16000, 1, 320, 16})
    {
    }
    status_t getFrame(Frame& frame) override
    {
        for (unsigned i = 0; i < 320; ++i)
            frame.samples[i] = std::int16_t(8000 * std::sin(m_phase += 2 * M_PI * 500 / 16000));
        frame.type = FrameType::Audio;
        frame.sampleCount = 320;
        return SS_SUCCESS;
    }
    status_t putFrame(const Frame& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame.type == FrameType::Audio)
            m_received.insert(m_received.end(), frame.samples, frame.samples + frame.sampleCount);
        return SS_SUCCESS;
    }
    std::size_t received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }
    // Level of the last second received, dB relative to the tone.
    double lastSecondDb() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t n = std::min<std::size_t>(16000, m_received.size());
        double e = 0;
        for (std::size_t i = m_received.size() - n; i < m_received.size(); ++i)
            e += double(m_received[i]) * m_received[i];
        const double r = n ? std::sqrt(e / n) : 0;
        return 20 * std::log10(std::max(r, 1e-3) / (8000 / std::sqrt(2.0)));
    }

private:
    mutable std::mutex m_mutex;
    double m_phase = 0;
    std::vector<std::int16_t> m_received;
};

class HandsfreePulse : public test::PulseSoundTest
{
protected:
    void SetUp() override
    {
        PulseSoundTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(SoundDevices::lookup("ALSA:pulse", &device), SS_SUCCESS);
        params.captureDevice = params.playbackDevice = device;
        params.clockRate = 16000;
        params.samplesPerFrame = 320;
        params.inputLatencyMs = params.outputLatencyMs = 40;
    }

    // Runs until the far end has three seconds back; answers its last second's level.
    static double run(SoundPort* port, FarEnd& far)
    {
        EXPECT_EQ(port->connect(&far), SS_SUCCESS);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (far.received() < 3 * 16000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port->disconnect();
        EXPECT_GE(far.received(), 3u * 16000);
        return far.lastSecondDb();
    }

    int device = -1;
    SoundPortParams params;
};

TEST_F(HandsfreePulse, FarEndToneComesBackAtLeastThirtyDecibelsDown)
{
    // without hands-free processing the loop carries the tone back at full level
    double plain = 0;
    {
        std::unique_ptr<SoundPort> port;
        ASSERT_EQ(SoundPort::create(params, port), SS_SUCCESS);
        FarEnd far;
        plain = run(port.get(), far);
    }
    EXPECT_GT(plain, -10);

    hfua_params block;
    hfua_get_default_params(&block);
    std::unique_ptr<hfua_sound_port> hf;
    ASSERT_EQ(hfua_sound_port::open(params, block, hf), SS_SUCCESS);
    FarEnd far;
    const double processed = run(hf->port(), far);
    std::printf("far-end tone back at the far end: %.1f dB without hands-free, %.1f dB with\n",
                plain, processed);
    EXPECT_LT(processed, -30) << "without hands-free: " << plain << " dB";
}

} // namespace
