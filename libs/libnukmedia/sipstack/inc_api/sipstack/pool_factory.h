#pragma once
// Named memory pools of the stack layer.
//
// A pool hands out memory in blocks (an initial block, then blocks of the increment) and
// gives all of it back in one step when it is released. Every pool is made by a
// `PoolFactory` and carries a name, so that the factory can list the pools still in use:
// its dump and its destructor name every pool that was never released (the media library
// reports those as leaks).
//
// Threads: the factory locks itself; any thread may create and release pools. A single pool
// is not locked: it belongs to one owner, who allocates from one thread at a time.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sipstack {

class PoolFactory;

class Pool
{
public:
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    const std::string& name() const { return m_name; }
    // Memory aligned for any scalar type; nullptr only for a size of 0. Not zeroed.
    void* alloc(std::size_t size);
    // Zeroed memory for count elements of size bytes.
    void* calloc(std::size_t count, std::size_t size);
    // A copy of the text, zero-terminated, that lives as long as the pool.
    char* strdup(const std::string& text);
    // Bytes held in blocks, and bytes handed out of them.
    std::size_t capacity() const { return m_capacity; }
    std::size_t used() const { return m_used; }

private:
    friend class PoolFactory;
    Pool(std::string name, std::size_t initialSize, std::size_t increment);
    ~Pool();

    struct Block
    {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
        std::size_t offset = 0;
    };

    std::string m_name;
    std::size_t m_increment;
    std::vector<Block> m_blocks;
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
};

class PoolFactory
{
public:
    PoolFactory() = default;
    // Logs every pool that was not released, then frees it.
    ~PoolFactory();
    PoolFactory(const PoolFactory&) = delete;
    PoolFactory& operator=(const PoolFactory&) = delete;

    // nullptr when the name is empty or the initial block cannot be had.
    Pool* createPool(const std::string& name, std::size_t initialSize, std::size_t increment);
    // Gives back all memory of the pool; nullptr and unknown pools are ignored.
    void releasePool(Pool* pool);

    std::size_t poolCount() const;
    std::vector<std::string> poolNames() const;
    // Logs the pools in use at info level: a summary, and one line per pool with detail.
    void dump(bool detail) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Pool*> m_pools;
};

} // namespace sipstack
