/*
 * Tests the pool factory. The first test creates three named pools, releases the middle one, and
 * checks that the survivors keep creation order, that releasing it again or releasing null changes
 * nothing, and that an empty name gets no pool. The second grows one pool past its first block and
 * checks each allocation's alignment, then calloc, strdup and a zero-size request.
 */
#include <sipstack/pool_factory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace sipstack;

namespace {

TEST(PoolFactoryTest, NamesThePoolsNotReleased)
{
    PoolFactory factory;
    Pool* a = factory.createPool("lock_ObjManager", 1000, 1000);
    Pool* b = factory.createPool("SystemObj", 4000, 4000);
    Pool* c = factory.createPool("DevMgr", 100, 100);
    ASSERT_TRUE(a && b && c);
    factory.releasePool(b);
    EXPECT_EQ(factory.poolCount(), 2u);
    EXPECT_EQ(factory.poolNames(), (std::vector<std::string>{"lock_ObjManager", "DevMgr"}));

    factory.releasePool(b); // released already: ignored
    factory.releasePool(nullptr);
    EXPECT_EQ(factory.poolCount(), 2u);
    EXPECT_EQ(factory.createPool("", 100, 100), nullptr);

    factory.releasePool(a);
    factory.releasePool(c);
    EXPECT_EQ(factory.poolCount(), 0u);
}

TEST(PoolFactoryTest, GrowsBeyondItsFirstBlockWithAlignedMemory)
{
    PoolFactory factory;
    Pool* pool = factory.createPool("grow", 100, 100);
    ASSERT_NE(pool, nullptr);
    const std::size_t first = pool->capacity();
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) {
        void* p = pool->alloc(37);
        ASSERT_NE(p, nullptr);
        // Each block must suit any fundamental type, whatever the odd 37-byte requests before it.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        std::memset(p, 0xAB, 37); // every block is writable (AddressSanitizer checks)
        blocks.push_back(p);
    }
    void* large = pool->alloc(5000); // larger than an increment
    ASSERT_NE(large, nullptr);
    std::memset(large, 0xCD, 5000);
    EXPECT_GT(pool->capacity(), first);
    // At least 20 × 37 + 5000 = 5740 bytes, with more allowed for alignment padding between
    // blocks.
    EXPECT_GE(pool->used(), 20u * 37 + 5000);

    auto* zeroed = static_cast<unsigned char*>(pool->calloc(64, 4));
    // calloc(64, 4) spans 64 × 4 = 256 bytes, all of which must read zero.
    EXPECT_TRUE(std::all_of(zeroed, zeroed + 256, [](unsigned char c) { return c == 0; }));
    EXPECT_STREQ(pool->strdup("ALSA:pulse"), "ALSA:pulse");
    EXPECT_EQ(pool->alloc(0), nullptr);
    factory.releasePool(pool);
}

} // namespace
