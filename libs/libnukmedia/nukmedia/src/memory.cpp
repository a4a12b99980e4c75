/*
 * Holds one process-wide pool factory behind a mutex, so pools can be created and released from
 * any thread. initMemory must run before the other calls; until then each of them logs an error
 * and does nothing. destroyMemory reports every pool still open and drops the factory, after which
 * the manager can be initialised again.
 */
#include <nukmedia/memory.h>

#include <nukmedia/logger.h>

#include <sipstack/pool_factory.h>

#include <memory>
#include <mutex>

namespace nukMedia {
namespace {

struct MemoryManager
{
    std::mutex mutex;
    std::unique_ptr<sipstack::PoolFactory> factory;
    CLoggerInterface* logger = nullptr;
    bool initialised = false;
};

MemoryManager& manager()
{
    static MemoryManager instance;
    return instance;
}

} // namespace

// The size argument is unused; a second call only warns and keeps the first logger.
void initMemory(CLoggerInterface* logger, std::size_t)
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (m.initialised) {
        logWarning(m.logger, "Memory manager is initialised already");
        return;
    }
    // The factory frees a released pool at once: nothing is cached.
    m.logger = logger;
    m.factory = std::make_unique<sipstack::PoolFactory>();
    m.initialised = true;
}

sipstack::Pool* createPool(const std::string& name, std::size_t initialSize, std::size_t increment)
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (!m.initialised) {
        logError(m.logger, "Memory manager is not initialised!");
        return nullptr;
    }
    logDebug(m.logger, "Creating pool %s!", name.c_str());
    sipstack::Pool* pool = m.factory->createPool(name, initialSize, increment);
    if (pool == nullptr)
        logError(m.logger, "Can't create pool %s!", name.c_str());
    return pool;
}

void releasePool(sipstack::Pool* pool)
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (!m.initialised) {
        logError(m.logger, "Memory manager is not initialised!");
        return;
    }
    m.factory->releasePool(pool);
}

void dumpPools(bool detail)
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (!m.initialised) {
        logError(m.logger, "Memory manager is not initialised!");
        return;
    }
    m.factory->dump(detail);
}

void destroyMemory()
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (!m.initialised) {
        logError(m.logger, "Memory manager is not initialised!");
        return;
    }
    // Each pool still open is logged by name before the factory is destroyed.
    for (const std::string& name : m.factory->poolNames())
        logError(m.logger, "Pool (%s) is not released by application", name.c_str());
    m.factory.reset();
    m.initialised = false;
    m.logger = nullptr;
}

bool isMemoryInitialised()
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    return m.initialised;
}

// The pointer is no longer guarded once returned, and it stays valid only until destroyMemory
// resets the factory.
sipstack::PoolFactory* poolFactory()
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    return m.initialised ? m.factory.get() : nullptr;
}

std::size_t poolsInUse()
{
    MemoryManager& m = manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    // 0 both when no pool is open and when the manager is not initialised.
    return m.initialised ? m.factory->poolCount() : 0;
}

} // namespace nukMedia
