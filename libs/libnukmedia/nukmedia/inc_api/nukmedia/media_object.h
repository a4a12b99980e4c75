#pragma once
// Media objects, their ports and the object manager that numbers both.
//
// Ids of objects and of ports start at 1, are never 0 or 4294967295, and are not handed out
// again while their holder is registered. The manager changes its tables under the lock
// "ObjManager"; its look-ups read them without it.

#include <nukmedia/errors.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace nukMedia {

class CLoggerInterface;
class CSystem;
class CMediaObject;

enum MediaCategory { CATEGORY_SIGNALLING = 1, CATEGORY_AUDIO = 2, CATEGORY_VIDEO = 3 };
enum PortMedia { PORT_MEDIA_AUDIO = 1, PORT_MEDIA_VIDEO = 2 };
enum PortDirection { PORT_SOURCE = 1, PORT_SINK = 2, PORT_DUPLEX = 3 };
enum PortKind { PORT_KIND_HARDWARE = 1, PORT_KIND_OTHER = 2 };

struct PortRecord
{
    CMediaObject* owner = nullptr;
    std::uint32_t media = 0;
    std::uint32_t direction = 0;
    std::uint32_t kind = 0;
    std::uint32_t device = 0;
    std::uint32_t channel = 0;
    std::uint32_t rxLevel = 100;
    std::uint32_t txLevel = 100;
};

class CMediaObject
{
public:
    CMediaObject(const std::string& name, CSystem* system);
    virtual ~CMediaObject();
    CMediaObject(const CMediaObject&) = delete;
    CMediaObject& operator=(const CMediaObject&) = delete;

    virtual std::uint32_t getObjectId() const;
    virtual std::uint32_t getObjectType() const = 0;
    virtual std::uint32_t getCategory() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> getPortPair() const;
    virtual std::string getName() const;
    virtual bool getPortRecord(std::uint32_t portId, PortRecord& record) const;

    // Deletes an object through its virtual destructor.
    static void destroy(CMediaObject* object) { delete object; }

protected:
    std::uint32_t assignPort(const PortRecord& record);
    CLoggerInterface* getObjectLogger() const { return registration_.logger; }

private:
    struct Registration
    {
        std::uint32_t objectId = 0;
        std::pair<std::int32_t, std::int32_t> ports{0, 0};
        CMediaObject* self = nullptr;
        std::string name;
        CLoggerInterface* logger = nullptr;
    };
    Registration registration_;
};

// ---- the object manager
void initObjectManager(CLoggerInterface* logger);
void destroyObjectManager();
bool isObjectManagerInitialised();
std::uint32_t registerObject(CMediaObject* object, const std::string& name);
void unregisterObject(std::uint32_t objectId, CMediaObject* object);
std::uint32_t assignPortId(const PortRecord& record);
void releasePortId(std::uint32_t portId);
CMediaObject* getObject(std::uint32_t objectId);
CMediaObject* getPortObject(std::uint32_t portId);
std::uint32_t getPortOwnerId(std::uint32_t portId);
bool getPortRecord(std::uint32_t portId, PortRecord& record);
// Stores the levels (in %) that the audio subsystem set; null leaves one as it is.
bool setPortLevels(std::uint32_t portId, const std::uint32_t* rxLevel,
                   const std::uint32_t* txLevel);
std::uint32_t getPortDirection(std::uint32_t portId);
std::uint32_t getPortMedia(std::uint32_t portId);
const char* getDirectionName(std::uint32_t portId);
void dumpObjects(int level);
std::size_t registeredObjectCount();

} // namespace nukMedia
