// The wrapper's port registry: port ids of the object manager ("high-level ports") linked to
// slots of the conference bridge ("low-level ports"), and the hands-free mapping of slots.
// State lives in wrapper_pj.cpp; this file reaches it through the functions declared there.

#include <nukmedia/wrapper_pj.h>

#include "wrapper_state.h"

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>

#include <sipstack/conf_bridge.h>

namespace nukMedia {
namespace {

bool ready()
{
    if (!wrapperState().initialised) {
        logError(wrapperState().logger, "PJSIP Wrapper is not initialised!");
        return false;
    }
    return true;
}

void associate(std::uint32_t objectIndex, std::uint32_t portId, unsigned confPort)
{
    WrapperState& s = wrapperState();
    logDebug(s.logger,
             "  Port %p: adding association of high-level port %d -> low-level port %d, "
             "ObjIndex %d",
             static_cast<void*>(&s), static_cast<int>(portId), static_cast<int>(confPort),
             static_cast<int>(objectIndex));
    CLockGuard guard(s.registryLock.get());
    s.hlToLl[portId] = confPort;
    if (objectIndex != 0) {
        s.objToHl[objectIndex] = portId;
        s.hlToObj[portId] = objectIndex;
    }
    s.llToHl[confPort] = portId;
}

void removeAssociation(std::uint32_t objectIndex)
{
    WrapperState& s = wrapperState();
    CLockGuard guard(s.registryLock.get());
    auto found = s.objToHl.find(objectIndex);
    if (found == s.objToHl.end())
        return;
    const std::uint32_t portId = found->second;
    auto ll = s.hlToLl.find(portId);
    if (ll != s.hlToLl.end()) {
        s.llToHl.erase(ll->second);
        s.hlToLl.erase(ll);
    }
    s.hlToObj.erase(portId);
    s.objToHl.erase(found);
}

bool lookupMapped(const std::map<unsigned, unsigned>& table, unsigned confPort, unsigned& mapped)
{
    auto found = table.find(confPort);
    if (found == table.end()) {
        logDebug(wrapperState().logger, "HandsfreeMappingGet: No low level port for port id %u",
                 confPort);
        return false;
    }
    mapped = found->second;
    return true;
}

bool connectOrDisconnect(std::uint32_t sourcePortId, std::uint32_t sinkPortId, bool connect)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return false;
    unsigned source = 0;
    unsigned sink = 0;
    {
        CLockGuard guard(s.registryLock.get());
        auto src = s.hlToLl.find(sourcePortId);
        if (src == s.hlToLl.end()) {
            logError(s.logger, "Port of Source not found in Registry!");
            return false;
        }
        auto snk = s.hlToLl.find(sinkPortId);
        if (snk == s.hlToLl.end()) {
            logError(s.logger, "Port of sink not found in Registry!");
            return false;
        }
        source = src->second;
        sink = snk->second;
        unsigned mapped = 0;
        if (s.outputMap.count(sink) != 0 && lookupMapped(s.outputMap, sink, mapped)) {
            logDebug(s.logger, "Mapping output port id %i to %i for handsfree routing",
                     static_cast<int>(sink), static_cast<int>(mapped));
            sink = mapped;
        }
        if (s.inputMap.count(source) != 0 && lookupMapped(s.inputMap, source, mapped)) {
            logDebug(s.logger, "Mapping input port id %i to %i for handsfree routing",
                     static_cast<int>(source), static_cast<int>(mapped));
            source = mapped;
        }
    }
    logDebug(s.logger,
             connect ? "src (%d -> %d) ==> sink (%d -> %d)" : "src (%d -> %d) -x- sink (%d -> %d)",
             static_cast<int>(sourcePortId), static_cast<int>(source), static_cast<int>(sinkPortId),
             static_cast<int>(sink));
    const sipstack::status_t status =
        connect ? s.bridge->connectPort(source, sink) : s.bridge->disconnectPort(source, sink);
    if (status != sipstack::SS_SUCCESS) {
        logError(s.logger,
                 connect ? "Cannot connect audio ports!" : "Cannot disconnect audio ports!");
        return false;
    }
    return true;
}

bool setLevel(std::uint32_t portId, std::int32_t percent, bool receive)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return false;
    unsigned confPort = 0;
    {
        CLockGuard guard(s.registryLock.get());
        auto found = s.hlToLl.find(portId);
        if (found == s.hlToLl.end()) {
            logError(s.logger, "CWrapperPj::setRxOrTxLevel: Port of Source notfound in Registry!");
            return false;
        }
        confPort = found->second;
    }
    if (percent < 0) {
        logError(s.logger,
                 "CWrapperPj::setRxOrTxLevel: Unsupported value forlevel (%d - range is 0..%d)",
                 percent, 2147483647);
        return false;
    }
    // Integer arithmetic truncating toward zero; 64 bits keep large levels from overflowing.
    const long long adjustment = (static_cast<long long>(percent) - 100) * 128 / 100;
    const int clamped = adjustment > 2147483647LL ? 2147483647 : static_cast<int>(adjustment);
    const sipstack::status_t status = receive ? s.bridge->adjustRxLevel(confPort, clamped)
                                              : s.bridge->adjustTxLevel(confPort, clamped);
    logDebug(s.logger,
             receive ? "Rx Level of %d (%d) set to %d %% (%d)"
                     : "Tx Level of %d (%d) set to %d %% (%d)",
             static_cast<int>(portId), static_cast<int>(confPort), percent, clamped);
    if (status != sipstack::SS_SUCCESS) {
        logWarning(s.logger, "Cannot set level!");
        return false;
    }
    return true;
}

void dumpMapping(const char* head)
{
    WrapperState& s = wrapperState();
    logDebug(s.logger, head, static_cast<unsigned long>(s.inputMap.size()));
    logDebug(s.logger, "  inputs:");
    for (const auto& entry : s.inputMap)
        logDebug(s.logger, "    %u -> %u", entry.first, entry.second);
    logDebug(s.logger, "  outputs:");
    for (const auto& entry : s.outputMap)
        logDebug(s.logger, "    %u -> %u", entry.first, entry.second);
}

void mappingAdd(std::map<unsigned, unsigned>& table, std::uint32_t portId,
                std::uint32_t mappedPortId)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    CLockGuard guard(s.registryLock.get());
    auto first = s.hlToLl.find(portId);
    if (first == s.hlToLl.end()) {
        logDebug(s.logger, "HandsfreeMappingAdd: No low level port for port id %u", portId);
        return;
    }
    auto second = s.hlToLl.find(mappedPortId);
    if (second == s.hlToLl.end()) {
        logDebug(s.logger, "HandsfreeMappingAdd: No low level port for port id %u", mappedPortId);
        return;
    }
    table[first->second] = second->second;
    dumpMapping("HandsfreeMap has %lu entries (low level ports):");
}

void mappingDel(std::map<unsigned, unsigned>& table, std::uint32_t portId)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    CLockGuard guard(s.registryLock.get());
    auto found = s.hlToLl.find(portId);
    if (found == s.hlToLl.end()) {
        logDebug(s.logger, "HandsfreeMappingDel: No low level port for port id %u", portId);
        return;
    }
    if (table.erase(found->second) == 0)
        logWarning(s.logger, "Port id %i not found in handsfree mapping table",
                   static_cast<int>(portId));
    dumpMapping("HandsfreeMap has %lu entries:");
}

} // namespace

bool CWrapperPj::connectAudioPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId)
{
    return connectOrDisconnect(sourcePortId, sinkPortId, true);
}

bool CWrapperPj::disconnectAudioPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId)
{
    return connectOrDisconnect(sourcePortId, sinkPortId, false);
}

std::uint32_t CWrapperPj::createExternalObject(const std::string& name, std::uint32_t portId,
                                               unsigned confPort)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return 0;
    std::uint32_t objectIndex = 0;
    {
        CLockGuard guard(s.registryLock.get());
        if (s.externalObjects.size() < s.maxObjects) {
            for (std::uint32_t i = 0; i < s.maxObjects && objectIndex == 0; ++i) {
                const std::uint32_t candidate = (s.lastObjectIndex + i) % s.maxObjects + 1;
                if (s.externalObjects.count(candidate) == 0)
                    objectIndex = candidate;
            }
        }
        if (objectIndex != 0) {
            s.externalObjects[objectIndex] = name;
            s.lastObjectIndex = objectIndex;
        }
    }
    if (objectIndex == 0) {
        logError(s.logger, "Cannot create external object - error adding itto the object manager!");
        return 0;
    }
    logDebug(s.logger, "  Port %p: added as PJ port with id %u", static_cast<void*>(&s),
             objectIndex);
    associate(objectIndex, portId, confPort);
    return objectIndex;
}

void CWrapperPj::destroyExternalObject(std::uint32_t objectIndex)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    {
        CLockGuard guard(s.registryLock.get());
        s.externalObjects.erase(objectIndex);
    }
    removeAssociation(objectIndex);
}

bool CWrapperPj::setRxLevel(std::uint32_t portId, std::int32_t percent)
{
    return setLevel(portId, percent, true);
}

bool CWrapperPj::setTxLevel(std::uint32_t portId, std::int32_t percent)
{
    return setLevel(portId, percent, false);
}

void CWrapperPj::addInputMapping(std::uint32_t portId, std::uint32_t mappedPortId)
{
    mappingAdd(wrapperState().inputMap, portId, mappedPortId);
}

void CWrapperPj::addOutputMapping(std::uint32_t portId, std::uint32_t mappedPortId)
{
    mappingAdd(wrapperState().outputMap, portId, mappedPortId);
}

void CWrapperPj::removeInputMapping(std::uint32_t portId)
{
    mappingDel(wrapperState().inputMap, portId);
}

void CWrapperPj::removeOutputMapping(std::uint32_t portId)
{
    mappingDel(wrapperState().outputMap, portId);
}

int CWrapperPj::getConfPort(std::uint32_t portId)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return -1;
    CLockGuard guard(s.registryLock.get());
    auto found = s.hlToLl.find(portId);
    return found != s.hlToLl.end() ? static_cast<int>(found->second) : -1;
}

void CWrapperPj::getConnections(std::vector<std::pair<std::uint32_t, std::uint32_t>>& list)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    CLockGuard guard(s.registryLock.get());
    logDebug(s.logger, "=== Dump regLlPorts_HlPorts begin");
    for (const auto& entry : s.llToHl)
        logDebug(s.logger, "%i->%i", static_cast<int>(entry.first), static_cast<int>(entry.second));
    logDebug(s.logger, "=== Dump regLlPorts_HlPorts end");
    s.bridge->forEachConnection([&](unsigned source, unsigned sink) {
        std::uint32_t sourceId = 1111;
        std::uint32_t sinkId = 1111;
        auto src = s.llToHl.find(source);
        if (src != s.llToHl.end())
            sourceId = src->second;
        else
            logError(s.logger, "Can't find low level source port %u", source);
        auto snk = s.llToHl.find(sink);
        if (snk != s.llToHl.end())
            sinkId = snk->second;
        else
            logError(s.logger, "Can't find low level sink port %u", sink);
        list.emplace_back(sourceId, sinkId);
    });
}

} // namespace nukMedia
