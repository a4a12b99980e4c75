#pragma once
// The media-library system: one object per process that brings the library up (the stack
// layer, the memory and object managers, the SIP-stack wrapper, the master audio device, the
// account globals, the codec manager and the timer heap) and down again, and connects media
// ports.
//
// Threads: one thread creates and destroys the system. Its getters answer members that do
// not change while it is initialised, from any thread. Every thread that calls into the
// library and was not made by it registers first (`CThreadExternal`).

#include <nukmedia/errors.h>
#include <nukmedia/logger.h>
#include <nukmedia/media_connections.h>
#include <nukmedia/settings.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sipstack {
class Thread;
}

namespace nukMedia {

class CAudioInterface;
class CAudioDevice;
class CVideoInterface;
class CTimerHeap;


class CCodecInterface
{
public:
    virtual std::uint32_t getMediaType() const = 0; // 1 audio, 2 video
    virtual std::string getName() const = 0;
    virtual ~CCodecInterface() = default;
};

// Codec objects; one of each name may exist at a time (null otherwise).
CCodecInterface* createCodecG711(int law); // 1 "PCMU", 0 "PCMA"
CCodecInterface* createCodecG722();

class CCodecManagerInterface
{
public:
    virtual void addCodec(CCodecInterface* codec, std::int32_t priority) = 0;
    virtual void removeCodec(const std::string& name) = 0;
    virtual void setPriority(const std::string& name, std::int32_t priority) = 0;
    virtual std::map<std::string, std::int32_t> getPriorities() = 0;
    virtual std::int32_t getPriority(const std::string& name) = 0;
    virtual std::uint32_t getCodecKind(const std::string& name) = 0;
    virtual ~CCodecManagerInterface() = default;
};

class CDebugInterface
{
public:
    virtual void dumpObjects(int level) = 0;
    virtual void getConnections(std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) = 0;
    virtual void dumpMemory() = 0;
    virtual void dumpStack() = 0;
    virtual void nothing() = 0;
    virtual void setStackLogLevel(int level) = 0;
    virtual ~CDebugInterface() = default;
};

class CSystem : public CErrors
{
public:
    static CSystem* create(const CSystemSettings& settings, CLoggerInterface* logger);
    static void destroy(CSystem* system);

    ~CSystem() override = default;
    virtual bool connectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) = 0;
    virtual bool connect(CMediaConnections* connections) = 0;
    virtual bool disconnectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) = 0;
    virtual bool disconnect(CMediaConnections* connections) = 0;
    virtual CCodecManagerInterface* getCodecManager() = 0;
    virtual CAudioInterface* getAudio() = 0;
    virtual CAudioDevice* getMasterAudioDevice() = 0;
    virtual CVideoInterface* getVideo() = 0;
    virtual CLoggerInterface* getLogger() = 0;
    virtual CDebugInterface* getDebug() = 0;
    virtual const CSystemSettings& getSettings() = 0;
    virtual const CSipSettings& getSipSettings() = 0;
    // The timer heap of the library (Timers take it from here).
    virtual CTimerHeap* getTimerHeap() = 0;
};

// A thread the library did not make, made known to it.
class CThreadExternal
{
public:
    explicit CThreadExternal(const std::string& name);
    virtual ~CThreadExternal();
    bool registerThread();
    const std::string& getName() const { return name_; }

private:
    std::string name_;
};

} // namespace nukMedia
