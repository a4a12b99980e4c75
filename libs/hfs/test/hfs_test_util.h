#pragma once
// Helpers of the DSP tests: an allocator that counts blocks and can fail the k-th request.
#include <hfs/hfs.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

struct CountingHeap
{
    int failAt = -1; // 1-based index of the allocation to refuse; -1: none
    int requests = 0;
    std::set<void*> live;

    static void* allocate(std::size_t size, void* user)
    {
        auto* self = static_cast<CountingHeap*>(user);
        if (++self->requests == self->failAt)
            return nullptr;
        void* p = std::malloc(size ? size : 1);
        self->live.insert(p);
        return p;
    }
    static void release(void* block, void* user)
    {
        auto* self = static_cast<CountingHeap*>(user);
        self->live.erase(block);
        std::free(block);
    }
};

// An instance on the C heap, freed at the end of the scope.
struct Dsp
{
    CountingHeap heap;
    hfs_instance* h = nullptr;
    int result = -1;

    explicit Dsp(hfs_config config)
    {
        result = hfs_Init(&config, &CountingHeap::allocate, &CountingHeap::release, &heap, &h);
    }
    Dsp(unsigned rate, unsigned frame, unsigned aecTail = 20, unsigned lecTail = 10)
        : Dsp(hfs_config{std::uint16_t(rate), std::uint16_t(frame), 0, 0, std::uint16_t(aecTail),
                         std::uint16_t(lecTail)})
    {
    }
    ~Dsp() { hfs_Free(h); }

    // Echo cancellers, loss control, filters and dynamics all off.
    void allOff()
    {
        hfs_AecSwitchCancelSet(h, 0);
        hfs_AecSwitchAdaptSet(h, 0);
        hfs_LecSwitchCancelSet(h, 0);
        hfs_LecSwitchAdaptSet(h, 0);
    }

    // Runs one frame; the inputs are copied (hfs_Process overwrites them).
    void run(const float* spk, const float* mic, float* spkOut, float* micOut, unsigned n)
    {
        std::vector<float> s(spk, spk + n), m(mic, mic + n);
        hfs_Process(h, s.data(), m.data(), spkOut, micOut);
    }
};

inline double rms(const float* x, std::size_t n)
{
    double e = 0;
    for (std::size_t i = 0; i < n; ++i)
        e += double(x[i]) * x[i];
    return n ? std::sqrt(e / n) : 0.0;
}

inline double dB(double ratio)
{
    return 20 * std::log10(ratio);
}

// Deterministic white noise in [-1, 1).
struct Noise
{
    std::uint32_t state = 12345;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state)) / 2147483648.0f;
    }
};
