// Creation of a DSP instance: table rows, refused configurations, allocation failures.
#include "hfs_internal.h"
#include "hfs_test_util.h"

#include <gtest/gtest.h>

namespace {

// One case: inputs, expected result, the expected acoustic row, the line hop and the hops per
// frame.
struct RowCase
{
    unsigned rate, frame, aecTail, lecTail;
    int result;
    unsigned hop, window, tail; // AEC row expected (result 0)
    unsigned lecHop;
    unsigned aecHops, lecHops;
};

TEST(HfsInit, SelectsTheRowOfRateTailAndFrame)
{
    // Tails 20 and 21 select the same row at 8000 Hz, while 22 is refused with 1. A 160-sample
    // frame over an 80-sample hop gives 2 hops, and the 40-sample line hop gives 4. Only 8000 and
    // 16000 Hz with the listed frames are accepted.
    const RowCase cases[] = {
        {8000, 160, 20, 10, 0, 80, 97, 160, 40, 2, 4},
        {8000, 160, 21, 10, 0, 80, 97, 160, 40, 2, 4},
        {8000, 160, 22, 10, 1, 0, 0, 0, 0, 0, 0},
        {8000, 160, 70, 10, 1, 0, 0, 0, 0, 0, 0},
        {8000, 160, 30, 11, 0, 160, 273, 240, 40, 1, 4},
        {8000, 160, 30, 12, 1, 0, 0, 0, 0, 0, 0},
        {8000, 80, 20, 10, 0, 80, 97, 160, 40, 1, 2},
        {8000, 80, 21, 10, 0, 80, 97, 160, 40, 1, 2},
        {8000, 80, 50, 10, 0, 80, 113, 400, 40, 1, 2},
        {8000, 80, 51, 10, 0, 80, 113, 400, 40, 1, 2},
        {8000, 80, 30, 10, 1, 0, 0, 0, 0, 0, 0},
        {8000, 80, 100, 10, 1, 0, 0, 0, 0, 0, 0},
        {16000, 320, 20, 10, 0, 160, 193, 320, 80, 2, 4},
        {16000, 320, 100, 10, 0, 320, 449, 1600, 80, 1, 4},
        {16000, 160, 30, 10, 1, 0, 0, 0, 0, 0, 0},
        {16000, 100, 20, 10, 1, 0, 0, 0, 0, 0, 0},
        {44100, 441, 20, 10, 1, 0, 0, 0, 0, 0, 0},
        {48000, 480, 20, 10, 1, 0, 0, 0, 0, 0, 0},
        {8000, 0, 20, 10, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, frame " << c.frame << ", tails "
                                        << c.aecTail << "/" << c.lecTail);
        Dsp dsp(c.rate, c.frame, c.aecTail, c.lecTail);
        ASSERT_EQ(dsp.result, c.result);
        // A refused configuration returns no handle and leaves no block allocated.
        if (c.result != 0) {
            EXPECT_EQ(dsp.h, nullptr);
            EXPECT_TRUE(dsp.heap.live.empty());
            continue;
        }
        const hfs_aec_config* row = hfs_AecConfigGet(dsp.h);
        EXPECT_EQ(row->hop, c.hop);
        EXPECT_EQ(row->window, c.window);
        EXPECT_EQ(row->tail, c.tail);
        EXPECT_EQ(hfs_LecConfigGet(dsp.h)->hop, c.lecHop);
        EXPECT_EQ(hfs_AecHopsPerFrameGet(dsp.h), c.aecHops);
        EXPECT_EQ(hfs_LecHopsPerFrameGet(dsp.h), c.lecHops);
    }
}

TEST(HfsInit, EngineSizesFollowTheRow)
{
    Dsp narrow(8000, 160);
    ASSERT_EQ(narrow.result, 0);
    EXPECT_EQ(narrow.h->aec.L, 256u);
    EXPECT_EQ(narrow.h->aec.P, 160u);
    EXPECT_EQ(narrow.h->lec.L, 128u);
    Dsp wide(16000, 320);
    ASSERT_EQ(wide.result, 0);
    EXPECT_EQ(wide.h->aec.L, 512u);
    EXPECT_EQ(wide.h->aec.P, 320u);
}

TEST(HfsInit, EveryFailedAllocationGivesTwoAndLeavesNothing)
{
    // A first successful creation counts how many allocations a full instance needs.
    CountingHeap probe;
    hfs_config config{16000, 320, 100, 50, 20, 10};
    hfs_instance* h = nullptr;
    ASSERT_EQ(hfs_Init(&config, &CountingHeap::allocate, &CountingHeap::release, &probe, &h), 0);
    const int total = probe.requests;
    ASSERT_GT(total, 10);
    hfs_Free(h);
    EXPECT_TRUE(probe.live.empty());
    for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE(k);
        CountingHeap heap;
        // Each pass fails a different request number, so every failure point is exercised once.
        heap.failAt = k;
        // The output is preset to a non-null value to prove that a failed creation writes null.
        hfs_instance* out = reinterpret_cast<hfs_instance*>(&heap);
        // Allocation failure yields 2, unlike the 1 returned for a refused configuration.
        EXPECT_EQ(hfs_Init(&config, &CountingHeap::allocate, &CountingHeap::release, &heap, &out),
                  2);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(heap.live.empty());
    }
}

TEST(HfsInit, CarriesTheModuleVersionRecords)
{
    EXPECT_STREQ(hfs_aecnr_version, "MODULE:aecnr 3.10.4.0.0 (Oct 21 2015)");
    EXPECT_STREQ(hfs_lossctrl_version, "MODULE:lossctrl 1.1.1.0.0 (Oct 20 2015)");
    // sizeof counts the terminating NUL, so numbers points just past the text, where the record
    // holds numeric bytes repeating the leading numbers of the text.
    const char* numbers = hfs_aecnr_version + sizeof("MODULE:aecnr 3.10.4.0.0 (Oct 21 2015)");
    EXPECT_EQ(numbers[0], 3);
    EXPECT_EQ(numbers[1], 10);
    EXPECT_EQ(numbers[2], 4);
}

} // namespace
