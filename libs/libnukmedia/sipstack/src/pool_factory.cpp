/*
 * Bump-style memory pools and a registry that owns them. A Pool hands out aligned slices of its
 * newest block and appends a fresh block when a request does not fit, so nothing is freed one
 * allocation at a time. All of a pool's memory goes when the Pool is deleted. PoolFactory creates
 * pools, keeps their pointers in a mutex-guarded list and deletes a pool when it is released. On
 * its own destruction it logs and deletes any pool still listed.
 */
#include <sipstack/pool_factory.h>

#include "port_log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sipstack {

namespace {
constexpr const char* SENDER = "pool_factory";
constexpr std::size_t ALIGN = alignof(std::max_align_t);

std::size_t alignUp(std::size_t n)
{
    // Rounds n up to a multiple of ALIGN; the mask works because alignments are powers of two. If
    // ALIGN is 16, 20 becomes (20+15)&~15 = 32, while 32 stays 32.
    return (n + ALIGN - 1) & ~(ALIGN - 1);
}
} // namespace

Pool::Pool(std::string name, std::size_t initialSize, std::size_t increment)
    : m_name(std::move(name))
    , m_increment(std::max<std::size_t>(increment, 64))
{
    // Sizes below 64 bytes are raised to 64. The first block exists from construction on, so alloc
    // can always use m_blocks.back() without checking for an empty list.
    Block block;
    block.size = alignUp(std::max<std::size_t>(initialSize, 64));
    block.data.reset(new unsigned char[block.size]);
    m_capacity = block.size;
    m_blocks.push_back(std::move(block));
}

Pool::~Pool() = default;

void* Pool::alloc(std::size_t size)
{
    // A zero-byte request gets nullptr and leaves the block and the counters untouched.
    if (size == 0)
        return nullptr;
    const std::size_t need = alignUp(size);
    Block& last = m_blocks.back();
    // Only the newest block is tried; space left in older blocks is never used again. A request
    // bigger than the increment gets a block of just its own aligned size: with need 304 and
    // increment 256, the new block is 304 bytes. The array new may throw std::bad_alloc.
    if (last.size - last.offset < need) {
        Block block;
        block.size = alignUp(std::max(need, m_increment));
        block.data.reset(new unsigned char[block.size]);
        m_capacity += block.size;
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    void* p = block.data.get() + block.offset;
    block.offset += need;
    // m_used counts aligned sizes, so it can exceed the sum of the requested bytes.
    m_used += need;
    return p;
}

void* Pool::calloc(std::size_t count, std::size_t size)
{
    // Throws when count * size would overflow size_t, as new does on exhaustion. A zero product
    // reaches alloc and comes back as nullptr, which the memset skips.
    if (size != 0 && count > static_cast<std::size_t>(-1) / size)
        throw std::bad_alloc();
    void* p = alloc(count * size);
    if (p)
        std::memset(p, 0, count * size);
    return p;
}

char* Pool::strdup(const std::string& text)
{
    // Copies the terminating NUL too, so an empty string takes one byte.
    char* p = static_cast<char*>(alloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

PoolFactory::~PoolFactory()
{
    // Pools still listed here were never released. They are deleted under the factory's lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Pool* pool : m_pools) {
        media::log(media::LOG_ERROR, SENDER, "Pool % was not released, freeing it", pool->name());
        delete pool;
    }
    m_pools.clear();
}

Pool* PoolFactory::createPool(const std::string& name, std::size_t initialSize,
                              std::size_t increment)
{
    if (name.empty()) {
        media::log(media::LOG_ERROR, SENDER, "A pool needs a name");
        return nullptr;
    }
    Pool* pool = nullptr;
    // The Pool is built before the lock is taken, so its first block is allocated without holding
    // the mutex. A bad_alloc from that allocation becomes a nullptr return.
    try {
        pool = new Pool(name, initialSize, increment);
    } catch (const std::bad_alloc&) {
        media::log(media::LOG_ERROR, SENDER, "No memory for pool %", name);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pools.push_back(pool);
    media::log(media::LOG_TRACE, SENDER, "Pool % created (% bytes)", name, pool->capacity());
    return pool;
}

void PoolFactory::releasePool(Pool* pool)
{
    if (!pool)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A pointer that is not in the list is only warned about, so a second release of the same
        // pool does not delete it twice.
        auto it = std::find(m_pools.begin(), m_pools.end(), pool);
        if (it == m_pools.end()) {
            media::log(media::LOG_WARN, SENDER, "Release of an unknown pool ignored");
            return;
        }
        m_pools.erase(it);
    }
    // The pool leaves the list under the lock but is logged and deleted after the lock is dropped,
    // so the delete does not hold the mutex.
    media::log(media::LOG_TRACE, SENDER, "Pool % released (% of % bytes used)", pool->name(),
               pool->used(), pool->capacity());
    delete pool;
}

std::size_t PoolFactory::poolCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pools.size();
}

std::vector<std::string> PoolFactory::poolNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_pools.size());
    for (const Pool* pool : m_pools)
        names.push_back(pool->name());
    return names;
}

void PoolFactory::dump(bool detail) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Totals are summed under the same lock as the detail lines, so both describe the same set of
    // pools.
    std::size_t capacity = 0;
    std::size_t used = 0;
    for (const Pool* pool : m_pools) {
        capacity += pool->capacity();
        used += pool->used();
    }
    media::log(media::LOG_INFO, SENDER, "Pool factory: % pools in use, % of % bytes used",
               m_pools.size(), used, capacity);
    if (!detail)
        return;
    for (const Pool* pool : m_pools)
        media::log(media::LOG_INFO, SENDER, "  %: % of % bytes used", pool->name(), pool->used(),
                   pool->capacity());
}

} // namespace sipstack
