#pragma once
// The memory manager: one pool factory for the whole library. Every pool of the library is
// made here, so a dump names every pool in use and shutdown names every pool not released.

#include <cstddef>
#include <string>

namespace sipstack {
class Pool;
class PoolFactory;
} // namespace sipstack

namespace nukMedia {

class CLoggerInterface;

void initMemory(CLoggerInterface* logger, std::size_t maximumCapacity);
sipstack::Pool* createPool(const std::string& name, std::size_t initialSize, std::size_t increment);
void releasePool(sipstack::Pool* pool);
void dumpPools(bool detail);
void destroyMemory();
bool isMemoryInitialised();
// The factory itself, for the audio layer, which makes its pools on it; null while the
// manager is down.
sipstack::PoolFactory* poolFactory();
// Pools in use (for checks at shutdown and in tests).
std::size_t poolsInUse();

} // namespace nukMedia
