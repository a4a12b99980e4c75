/*
 * Keeps the process-wide tables that give every media object and every port a numeric id, so other
 * code can reach them by id. Both tables sit behind one "ObjManager" lock and can be used only
 * between initObjectManager and destroyObjectManager. Ids come from nextId, which walks forward
 * from the last id handed out, skips ids in use and wraps, so 0 always means failure. A
 * CMediaObject registers itself in its constructor and unregisters in its destructor, and
 * unregistering also drops every port record the object owns.
 */
#include <nukmedia/media_object.h>

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>
#include <nukmedia/system.h>

#include <map>
#include <memory>

namespace nukMedia {
namespace {

// Largest id handed out; 4294967295 is never used.
constexpr std::uint32_t LAST_ID = 4294967294u;

struct ObjectManager
{
    CLoggerInterface* logger = nullptr;
    bool initialised = false;
    std::unique_ptr<CLock> lock;
    std::uint32_t lastObjectId = 0;
    std::uint32_t lastPortId = 0;
    // The objects are not owned; the table only maps ids to pointers.
    std::map<std::uint32_t, CMediaObject*> objects;
    // Port records are stored by value, and readers get copies.
    std::map<std::uint32_t, PortRecord> ports;
};

ObjectManager& om()
{
    static ObjectManager instance;
    return instance;
}

// The next free id after `last`, wrapping from 4294967294 to 1; 0 when all are taken.
template <typename Table>
std::uint32_t nextId(std::uint32_t& last, const Table& table)
{
    std::uint32_t candidate = last;
    for (;;) {
        // With last = 4294967293 and 4294967294 free, the id is 4294967294; on the next call the
        // walk wraps to 1.
        candidate = candidate >= LAST_ID ? 1 : candidate + 1;
        if (table.find(candidate) == table.end()) {
            last = candidate;
            return candidate;
        }
        // The walk gives up once it comes back round to last, or reaches LAST_ID when it began
        // from 0, without finding a free id.
        if (candidate == last || (last == 0 && candidate == LAST_ID)) {
            logError(om().logger,
                     "Object manager: all ObjectIds are in use - can't create Object!");
            last = 0;
            return 0;
        }
    }
}

const char* directionText(std::uint32_t direction)
{
    switch (direction) {
    case PORT_SOURCE:
        return "src";
    case PORT_SINK:
        return "sink";
    case PORT_DUPLEX:
        return "duplex";
    default:
        return "invalid";
    }
}

// Padded to six characters so the dump's columns line up.
const char* paddedDirection(std::uint32_t direction)
{
    switch (direction) {
    case PORT_SOURCE:
        return "src   ";
    case PORT_SINK:
        return "sink  ";
    case PORT_DUPLEX:
        return "duplex";
    default:
        return "???";
    }
}

std::string nameOf(CMediaObject* object)
{
    return object != nullptr ? object->getName() : std::string();
}

bool ready()
{
    if (!om().initialised) {
        logError(om().logger, "Object manager is not initialised!");
        return false;
    }
    return true;
}

// The caller must hold the lock; the iterator is invalid afterwards.
void releasePortLocked(std::map<std::uint32_t, PortRecord>::iterator it)
{
    ObjectManager& m = om();
    logDebug(m.logger, "Object %p ('%s') releasing port id %u (%p %s)",
             static_cast<void*>(it->second.owner), nameOf(it->second.owner).c_str(), it->first,
             static_cast<void*>(&it->second), directionText(it->second.direction));
    m.ports.erase(it);
}

} // namespace

void initObjectManager(CLoggerInterface* logger)
{
    ObjectManager& m = om();
    if (m.initialised) {
        logWarning(m.logger, "Object manager is initialised already");
        return;
    }
    m.logger = logger;
    m.lock = std::make_unique<CLock>(logger, CLock::SIMPLE_MUTEX, "ObjManager");
    m.lastObjectId = 0;
    m.lastPortId = 0;
    m.initialised = true;
}

void destroyObjectManager()
{
    ObjectManager& m = om();
    if (!ready())
        return;
    // Objects still alive become unreachable by id. Their later unregister calls find the manager
    // uninitialised and only log an error.
    if (!m.objects.empty()) {
        logWarning(m.logger,
                   "Want to destroy Object Manager but there are still %lu objects registered! "
                   "CLEARING REGISTRY ANYWAY!",
                   static_cast<unsigned long>(m.objects.size()));
        dumpObjects(3);
        m.objects.clear();
        m.ports.clear();
    }
    m.ports.clear();
    m.lock.reset();
    m.initialised = false;
    m.logger = nullptr;
}

bool isObjectManagerInitialised()
{
    return om().initialised;
}

std::uint32_t registerObject(CMediaObject* object, const std::string& name)
{
    ObjectManager& m = om();
    if (!ready())
        return 0;
    // The id is chosen and stored under one lock, so two threads can't take the same id.
    CLockGuard guard(m.lock.get());
    const std::uint32_t id = nextId(m.lastObjectId, m.objects);
    if (id == 0) {
        logError(m.logger, "Can't register object %s, will not be accessible!", name.c_str());
        return 0;
    }
    m.objects[id] = object;
    logDebug(m.logger, "Object %p ('%s') with ObjId %d registered", static_cast<void*>(object),
             name.c_str(), static_cast<int>(id));
    return id;
}

void unregisterObject(std::uint32_t objectId, CMediaObject* object)
{
    ObjectManager& m = om();
    if (!ready())
        return;
    CLockGuard guard(m.lock.get());
    auto found = m.objects.find(objectId);
    // The pointer must match too, so an id that has been handed to another object can't remove
    // that other object.
    if (found == m.objects.end() || found->second != object) {
        logWarning(m.logger, "Object unregistering is not the same than registering, ignoring");
        return;
    }
    for (auto it = m.ports.begin(); it != m.ports.end();) {
        // The next iterator is taken before releasePortLocked erases the current one.
        auto next = std::next(it);
        if (it->second.owner == object)
            releasePortLocked(it);
        it = next;
    }
    m.objects.erase(found);
    logDebug(m.logger, "Object %p ('%s') with ObjId %u unregistered", static_cast<void*>(object),
             nameOf(object).c_str(), objectId);
}

std::uint32_t assignPortId(const PortRecord& record)
{
    ObjectManager& m = om();
    if (!ready())
        return 0;
    CLockGuard guard(m.lock.get());
    const std::uint32_t id = nextId(m.lastPortId, m.ports);
    if (id == 0) {
        logError(m.logger, "Can't assign a port id to object %p of object %p",
                 static_cast<const void*>(&record), static_cast<void*>(record.owner));
        return 0;
    }
    // The record is copied into the table, and the caller's record is not linked to it.
    auto inserted = m.ports.emplace(id, record).first;
    logDebug(m.logger, "Object %p ('%s') assigned port id %u to port %p (%s)",
             static_cast<void*>(record.owner), nameOf(record.owner).c_str(), id,
             static_cast<void*>(&inserted->second), directionText(record.direction));
    return id;
}

void releasePortId(std::uint32_t portId)
{
    ObjectManager& m = om();
    if (!ready())
        return;
    CLockGuard guard(m.lock.get());
    auto found = m.ports.find(portId);
    if (found != m.ports.end())
        releasePortLocked(found);
}

// Lookups take "ObjManager" as well: objects are made and destroyed on more than one thread
// (the facade's executer and its audio manager), and a table must not be read while another
// thread changes it.
CMediaObject* getObject(std::uint32_t objectId)
{
    ObjectManager& m = om();
    if (!ready())
        return nullptr;
    CLockGuard guard(m.lock.get());
    auto found = m.objects.find(objectId);
    return found != m.objects.end() ? found->second : nullptr;
}

CMediaObject* getPortObject(std::uint32_t portId)
{
    ObjectManager& m = om();
    if (!ready())
        return nullptr;
    CLockGuard guard(m.lock.get());
    auto found = m.ports.find(portId);
    return found != m.ports.end() ? found->second.owner : nullptr;
}

std::uint32_t getPortOwnerId(std::uint32_t portId)
{
    // The lock is held only inside getPortObject; getObjectId on the owner runs outside it.
    CMediaObject* owner = getPortObject(portId);
    return owner != nullptr ? owner->getObjectId() : 0;
}

bool getPortRecord(std::uint32_t portId, PortRecord& record)
{
    ObjectManager& m = om();
    if (!ready())
        return false;
    CLockGuard guard(m.lock.get());
    auto found = m.ports.find(portId);
    if (found == m.ports.end())
        return false;
    record = found->second;
    return true;
}

// Either pointer may be null to leave that level unchanged; an unknown port gives false.
bool setPortLevels(std::uint32_t portId, const std::uint32_t* rxLevel,
                   const std::uint32_t* txLevel)
{
    ObjectManager& m = om();
    if (!ready())
        return false;
    CLockGuard guard(m.lock.get());
    auto found = m.ports.find(portId);
    if (found == m.ports.end())
        return false;
    if (rxLevel != nullptr)
        found->second.rxLevel = *rxLevel;
    if (txLevel != nullptr)
        found->second.txLevel = *txLevel;
    return true;
}

std::uint32_t getPortDirection(std::uint32_t portId)
{
    PortRecord record;
    // An unknown port gives 0.
    return getPortRecord(portId, record) ? record.direction : 0;
}

std::uint32_t getPortMedia(std::uint32_t portId)
{
    PortRecord record;
    return getPortRecord(portId, record) ? record.media : 0;
}

const char* getDirectionName(std::uint32_t portId)
{
    return directionText(getPortDirection(portId));
}

void dumpObjects(int level)
{
    ObjectManager& m = om();
    if (!ready())
        return;
    CLockGuard guard(m.lock.get());
    log(m.logger, level, "Object list begin");
    for (const auto& object : m.objects) {
        log(m.logger, level, "Object id %u: %s", object.first, nameOf(object.second).c_str());
        // Every port is scanned for each object, so the output is grouped by owner.
        for (const auto& port : m.ports) {
            if (port.second.owner != object.second)
                continue;
            const PortRecord& r = port.second;
            // A hardware audio port shows as hw:device:channel, and is labelled an input when it
            // is a source and an output otherwise.
            if (r.kind == PORT_KIND_HARDWARE && r.media == PORT_MEDIA_AUDIO)
                log(m.logger, level, "  %3u - %s   hw:%u:%u, %s", port.first,
                    paddedDirection(r.direction), r.device, r.channel,
                    r.direction == PORT_SOURCE ? "hardware input" : "hardware output");
            else if (r.kind == PORT_KIND_HARDWARE)
                log(m.logger, level, "  %3u - device %u channel %u, direction %s", port.first,
                    r.device, r.channel, paddedDirection(r.direction));
            else if (r.kind == PORT_KIND_OTHER)
                log(m.logger, level, "  %3u - %s", port.first, paddedDirection(r.direction));
            else
                log(m.logger, level, "  %3u - %s - invalid port", port.first,
                    paddedDirection(r.direction));
        }
    }
    log(m.logger, level, "%lu ports are registered", static_cast<unsigned long>(m.ports.size()));
    log(m.logger, level, "Object list end");
}

std::size_t registeredObjectCount()
{
    ObjectManager& m = om();
    CLockGuard guard(m.lock.get());
    return m.objects.size();
}

// ---- the media-object base --------------------------------------------------------------

CMediaObject::CMediaObject(const std::string& name, CSystem* system)
{
    registration_.self = this;
    registration_.name = name;
    registration_.logger = system != nullptr ? system->getLogger() : nullptr;
    logTrace(registration_.logger, "registering Media Object: %s", name.c_str());
    // An id of 0 means registration failed, and the object then can't be found by id.
    registration_.objectId = registerObject(this, name);
}

CMediaObject::~CMediaObject()
{
    logTrace(registration_.logger, "unregistering Media Object: %s", registration_.name.c_str());
    // This also releases the object's ports, because unregisterObject drops every record the
    // object owns.
    unregisterObject(registration_.objectId, this);
}

std::uint32_t CMediaObject::getObjectId() const
{
    return registration_.objectId;
}

std::pair<std::int32_t, std::int32_t> CMediaObject::getPortPair() const
{
    return registration_.ports;
}

std::string CMediaObject::getName() const
{
    return registration_.name;
}

bool CMediaObject::getPortRecord(std::uint32_t portId, PortRecord& record) const
{
    return nukMedia::getPortRecord(portId, record);
}

std::uint32_t CMediaObject::assignPort(const PortRecord& record)
{
    return assignPortId(record);
}

} // namespace nukMedia
