// The wrapper's port registry: port ids of the object manager ("high-level ports") linked to
// slots of the conference bridge ("low-level ports"), and the hands-free mapping of slots.
// State lives in wrapper_pj.cpp; this file reaches it through the functions declared there.

#include <nukmedia/wrapper_pj.h>

#include "audio/pj_audio.h"
#include "audio/pj_objects.h"
#include "wrapper_state.h"

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>

#include <sipstack/conf_bridge.h>

namespace nukMedia {
namespace {

// Largest adjustment that setLevel passes to the audio layer. Computed values above it are reduced
// to it.
constexpr int MAX_ADJUSTMENT = 127;

// Checked first by each CWrapperPj method in this file, either directly or through its helper.
// When the wrapper is not initialised it logs an error, and the caller returns its failure value:
// false, 0, -1 or nothing.
bool ready()
{
    if (!wrapperState().initialised) {
        logError(wrapperState().logger, "PJSIP Wrapper is not initialised!");
        return false;
    }
    return true;
}

// Records the links under registryLock. Port id to bridge slot and back is always recorded; object
// index to port id and back only for a nonzero index. std::map::operator[] replaces any value
// already stored under the same key. The debug line prints the state's address as the port.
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

// Undoes associate, starting from the object index. It finds the port id, drops both slot entries
// when the port has a slot, then drops both object entries. An index with no entry in objToHl
// leaves every table untouched, so a second call for the same index does nothing.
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
        // llToHl is erased through ll->second before ll itself is erased from hlToLl; the reverse
        // order would read a value from an invalidated iterator.
        s.llToHl.erase(ll->second);
        s.hlToLl.erase(ll);
    }
    s.hlToObj.erase(portId);
    s.objToHl.erase(found);
}

// Looks a bridge slot up in one hands-free table and writes the slot it maps to into mapped. A
// miss logs and returns false, leaving mapped unchanged.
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

// Shared body of connectAudioPorts and disconnectAudioPorts. Both port ids become bridge slots
// under registryLock. The sink's slot is then replaced through outputMap and the source's through
// inputMap, when they have an entry. The lock is released before the audio layer is called.
// Example: source id 5 at slot 3, sink id 8 at slot 4 and outputMap {4 -> 9} make the bridge
// connect slot 3 to slot 9.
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
        // Each map is applied once: a mapped slot that has its own entry in the same table is not
        // followed further.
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
    // Through the audio layer, which opens a device's sound hardware on its first use and
    // closes it after its last.
    const sipstack::status_t status = s.audioObject == nullptr ? sipstack::SS_EINVALIDOP
                                      : connect ? ConnectPorts(s.audioObject, source, sink)
                                                : DisconnectPorts(s.audioObject, source, sink);
    // This failure also covers a missing audio object, which yields SS_EINVALIDOP above.
    if (status != sipstack::SS_SUCCESS) {
        logError(s.logger,
                 connect ? "Cannot connect audio ports!" : "Cannot disconnect audio ports!");
        return false;
    }
    return true;
}

// Levels are set from the object's side: what a port's object transmits is what the bridge
// receives from the slot, and what the object receives is what the bridge transmits to it.
bool setLevel(std::uint32_t portId, std::int32_t percent, bool receive)
{
    // Resolves the port id under registryLock, then converts the percentage into the audio layer's
    // signed adjustment outside the lock.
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
    // Negative levels are refused only after the lookup, so an unknown port reports the registry
    // error first.
    if (percent < 0) {
        logError(s.logger,
                 "CWrapperPj::setRxOrTxLevel: Unsupported value forlevel (%d - range is 0..%d)",
                 percent, 2147483647);
        return false;
    }
    // Integer arithmetic truncating toward zero; 64 bits keep large levels from overflowing.
    // The audio layer takes adjustments up to 127 (about +6 dB): a level above 199 % is held
    // there rather than refused.
    const long long adjustment = (static_cast<long long>(percent) - 100) * 128 / 100;
    // Examples: 100 % gives 0, and 50 % gives (50 - 100) * 128 / 100 = -64. 0 % gives -128, and 1
    // % gives -126.72, truncated to -126. 150 % gives 64, and 200 % gives 128, which is reduced
    // here to 127. No lower bound is needed: percent >= 0 keeps the result at -128 or above.
    const int clamped = adjustment > MAX_ADJUSTMENT ? MAX_ADJUSTMENT : static_cast<int>(adjustment);
    const sipstack::status_t status = s.audioObject == nullptr ? sipstack::SS_EINVALIDOP
                                      : receive ? AdjustTxLevel(s.audioObject, confPort, clamped)
                                                : AdjustRxLevel(s.audioObject, confPort, clamped);
    // The line is logged before the status is checked, so it shows the requested level even when
    // the call failed.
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

// The handler's end-of-file report, on the bridge's clock thread.
sipstack::status_t playerEndOfFile(sipstack::MediaPort* port, void* user)
{
    // Resolves the bridge's port pointer to an object index through playerPorts, then to the
    // registered function through playerCallbacks, both under playerLock. The function is copied
    // out and called only after the lock is released. A port that is not registered gives index 0.
    // createWavListPlayer never registers a function for index 0, so that case only logs a
    // warning. SS_SUCCESS is returned in every case.
    WrapperState& s = wrapperState();
    std::uint32_t index = 0;
    CWrapperPj::EndOfFileFunction function = nullptr;
    {
        CLockGuard guard(s.playerLock.get());
        auto known = s.playerPorts.find(port);
        if (known != s.playerPorts.end())
            index = known->second;
        auto found = s.playerCallbacks.find(index);
        if (found != s.playerCallbacks.end())
            function = found->second;
    }
    if (function == nullptr) {
        logWarning(s.logger,
                   "WavListPlayer got EOF callback from object 0x%p (ObjIndex = %d) but no "
                   "callback function found for this object!",
                   static_cast<void*>(port), static_cast<int>(index));
        return sipstack::SS_SUCCESS;
    }
    function(user);
    return sipstack::SS_SUCCESS;
}

// Logs both hands-free tables. head is a format that receives only the size of inputMap. Both
// callers hold registryLock while it runs.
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

// Stores in table the link from portId's bridge slot to mappedPortId's slot. Both ids must already
// be in the registry; otherwise nothing changes, and a debug line names the missing id. Example:
// ids 5 -> slot 3 and 7 -> slot 9 give table[3] = 9. If table is outputMap, a later connection
// whose sink is port 5 is then made to slot 9. A second add for the same slot replaces the first.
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

// Removes the entry keyed by portId's current bridge slot. A port that is in the registry but has
// no entry in table only logs a warning.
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

// Registers an OBJECT_EXTERNAL object with the object handler and links its index to portId and to
// confPort, a bridge slot the caller supplies. Returns the new index, or 0 on failure. An index of
// 0 from the handler also counts as failure, since associate records no object links for it.
std::uint32_t CWrapperPj::createExternalObject(const std::string& name, std::uint32_t portId,
                                               unsigned confPort)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return 0;
    unsigned objectIndex = 0;
    if (s.objectHandler == nullptr ||
        AddObject(s.objectHandler, OBJECT_EXTERNAL, nullptr, nullptr, name, &objectIndex) !=
            sipstack::SS_SUCCESS ||
        objectIndex == 0) {
        logError(s.logger, "Cannot create external object - error adding itto the object manager!");
        return 0;
    }
    logDebug(s.logger, "  Port %p: added as PJ port with id %u", static_cast<void*>(&s),
             objectIndex);
    associate(objectIndex, portId, confPort);
    return objectIndex;
}

// Removes the object from the handler when one exists. Its registry links are dropped in every
// case, whatever RemoveObject returns.
void CWrapperPj::destroyExternalObject(std::uint32_t objectIndex)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    if (s.objectHandler != nullptr)
        RemoveObject(s.objectHandler, objectIndex);
    removeAssociation(objectIndex);
}

std::uint32_t CWrapperPj::createStreamObject(const std::string& name,
                                             const std::string& codecName,
                                             std::uint32_t direction, std::uint32_t remotePort,
                                             const std::string& remoteAddress,
                                             std::uint32_t localPort,
                                             const std::string& localAddress,
                                             std::uint32_t multicastTtl, std::uint32_t portId,
                                             bool start)
{
    // The handler creates the stream and reports both its object index and the bridge slot it
    // took; these are then linked to portId. Directions other than 1, 2 or 3 are passed on as 0.
    WrapperState& s = wrapperState();
    if (!ready())
        return 0;
    if (direction < 1 || direction > 3)
        direction = 0;
    unsigned objectIndex = 0;
    unsigned confPort = 0;
    const sipstack::status_t status =
        s.objectHandler == nullptr
            ? sipstack::SS_EINVALIDOP
            : CreateStreamObject(s.objectHandler, name, s.codecs.get(), codecName, direction,
                                 remotePort, remoteAddress, localPort, localAddress, multicastTtl,
                                 start, &objectIndex, &confPort);
    if (status != sipstack::SS_SUCCESS || objectIndex == 0) {
        logError(s.logger, "Cannot create stream object!");
        return 0;
    }
    associate(objectIndex, portId, confPort);
    return objectIndex;
}

// The registry links go first and stay gone even when destroying the stream fails; that failure is
// only logged.
void CWrapperPj::destroyStreamObject(std::uint32_t objectIndex)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    removeAssociation(objectIndex);
    if (s.objectHandler == nullptr ||
        DestroyStreamObject(s.objectHandler, objectIndex) != sipstack::SS_SUCCESS)
        logError(s.logger, "Can't destroy Stream with ObjectIndex %d", static_cast<int>(objectIndex));
}

std::uint32_t CWrapperPj::createWavListPlayer(
    const std::string& name, const std::vector<std::pair<std::string, std::uint16_t>>& files,
    std::uint32_t playCount, bool start, EndOfFileFunction endOfFile, void* user,
    std::uint32_t portId)
{
    // Builds the play list from (path, silence in ms) pairs. The handler then creates the player
    // with playerEndOfFile as its end-of-file hook, passing user through. Failure statuses become
    // wrapper error codes: SS_ENOTFOUND gives ERROR_PLAYER_NO_FILE, the three WAV format errors
    // give ERROR_PLAYER_INVALID_FILE, and anything else gives ERROR_PLAYER_CREATE. An empty list
    // is refused before anything is created.
    WrapperState& s = wrapperState();
    if (!ready())
        return 0;
    if (files.empty()) {
        logError(s.logger, "AudioPlayer: No filename given!");
        s.wrapper->setError(ERROR_PLAYER_NO_FILE);
        return 0;
    }
    std::vector<WavPlaylistEntry> list;
    list.reserve(files.size());
    for (const auto& file : files) {
        WavPlaylistEntry entry;
        entry.path = file.first;
        entry.silenceMs = file.second;
        logInfo(s.logger, "..added file %s with %d ms silence", entry.path.c_str(),
                static_cast<int>(entry.silenceMs));
        list.push_back(std::move(entry));
    }
    unsigned objectIndex = 0;
    unsigned confPort = 0;
    const sipstack::status_t status =
        s.objectHandler == nullptr
            ? sipstack::SS_EINVALIDOP
            : CreateWavPlayerObject(s.objectHandler, name, playCount, start, list,
                                    &playerEndOfFile, user, &objectIndex, &confPort);
    if (status != sipstack::SS_SUCCESS || objectIndex == 0) {
        logError(s.logger, "Could not create WavListPlayer!");
        if (status == sipstack::SS_ENOTFOUND)
            s.wrapper->setError(ERROR_PLAYER_NO_FILE);
        else if (status == sipstack::SS_MEDIA_ENOTVALIDWAVE ||
                 status == sipstack::SS_MEDIA_EWAVEUNSUPP ||
                 status == sipstack::SS_MEDIA_EWAVETOOSHORT)
            s.wrapper->setError(ERROR_PLAYER_INVALID_FILE);
        else
            s.wrapper->setError(ERROR_PLAYER_CREATE);
        return 0;
    }
    associate(objectIndex, portId, confPort);
    {
        // Registered only after the player exists, so an end-of-file report that arrives earlier
        // finds no function and is only logged. The entry keyed by the object's port lets
        // playerEndOfFile turn the port it is given into this index.
        CLockGuard guard(s.playerLock.get());
        s.playerCallbacks[objectIndex] = endOfFile;
        s.playerPorts[GetObjectPort(s.objectHandler, objectIndex)] = objectIndex;
    }
    return objectIndex;
}

void CWrapperPj::destroyWavListPlayer(std::uint32_t objectIndex)
{
    // The callback and every port entry for the index are removed first, under playerLock. A
    // report that arrives during destruction therefore only logs a warning. playerPorts is walked
    // in full because it is keyed by port, not by index.
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    {
        CLockGuard guard(s.playerLock.get());
        s.playerCallbacks.erase(objectIndex);
        for (auto it = s.playerPorts.begin(); it != s.playerPorts.end();) {
            if (it->second == objectIndex)
                it = s.playerPorts.erase(it);
            else
                ++it;
        }
    }
    removeAssociation(objectIndex);
    if (s.objectHandler == nullptr ||
        DestroyWavPlayerObject(s.objectHandler, objectIndex) != sipstack::SS_SUCCESS)
        logError(s.logger, "Can't destroy WavListPlayer with ObjIndex %d",
                 static_cast<int>(objectIndex));
}

bool CWrapperPj::changeStreamState(std::uint32_t objectIndex, std::uint32_t state,
                                   std::uint32_t direction)
{
    // State 0 starts, 1 pauses and 2 resumes. direction is used only for pause and resume, and it
    // is passed as 0 unless it is 1, 2 or 3. Any other state leaves status at SS_EINVALIDOP, so it
    // logs twice and returns false.
    WrapperState& s = wrapperState();
    if (!ready())
        return false;
    const unsigned dir = direction >= 1 && direction <= 3 ? direction : 0;
    sipstack::status_t status = sipstack::SS_EINVALIDOP;
    if (s.objectHandler == nullptr) {
        logError(s.logger, "could not start/pause/resume Stream!");
        return false;
    }
    switch (state) {
    case 0:
        logDebug(s.logger, "starting Stream %d", static_cast<int>(objectIndex));
        status = StartStreamObject(s.objectHandler, objectIndex);
        break;
    case 1:
        logDebug(s.logger, "pausing Stream %d, dir=%d", static_cast<int>(objectIndex),
                 static_cast<int>(direction));
        status = PauseStreamObject(s.objectHandler, objectIndex, dir);
        break;
    case 2:
        logDebug(s.logger, "resuming Stream %d, dir=%d", static_cast<int>(objectIndex),
                 static_cast<int>(direction));
        status = ResumeStreamObject(s.objectHandler, objectIndex, dir);
        break;
    default:
        logError(s.logger, "changeStreamState - unknown state type");
        break;
    }
    if (status != sipstack::SS_SUCCESS) {
        logError(s.logger, "could not start/pause/resume Stream!");
        return false;
    }
    return true;
}

bool CWrapperPj::changePlayerState(std::uint32_t objectIndex, std::uint32_t state)
{
    // States 0 and 2 both call ResumeWavPlayerObject; only state 1 pauses. An unknown state
    // returns false, as in changeStreamState.
    WrapperState& s = wrapperState();
    if (!ready())
        return false;
    sipstack::status_t status = sipstack::SS_EINVALIDOP;
    if (s.objectHandler == nullptr) {
        logError(s.logger, "could not start/pause/resume Player!");
        return false;
    }
    switch (state) {
    case 0:
        logDebug(s.logger, "starting Player %d", static_cast<int>(objectIndex));
        status = ResumeWavPlayerObject(s.objectHandler, objectIndex);
        break;
    case 1:
        logDebug(s.logger, "pausing Player %d", static_cast<int>(objectIndex));
        status = PauseWavPlayerObject(s.objectHandler, objectIndex);
        break;
    case 2:
        logDebug(s.logger, "resuming Player %d", static_cast<int>(objectIndex));
        status = ResumeWavPlayerObject(s.objectHandler, objectIndex);
        break;
    default:
        logError(s.logger, "changeStreamState - unknown state type");
        break;
    }
    if (status != sipstack::SS_SUCCESS) {
        logError(s.logger, "could not start/pause/resume Player!");
        return false;
    }
    return true;
}

bool CWrapperPj::setRxLevel(std::uint32_t portId, std::int32_t percent)
{
    return setLevel(portId, percent, true);
}

bool CWrapperPj::setTxLevel(std::uint32_t portId, std::int32_t percent)
{
    return setLevel(portId, percent, false);
}

// inputMap rewrites the sources and outputMap rewrites the sinks of later connections made through
// connectOrDisconnect.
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

// Returns the bridge slot linked to portId, or -1 when the wrapper is not ready or the id is
// unknown.
int CWrapperPj::getConfPort(std::uint32_t portId)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return -1;
    CLockGuard guard(s.registryLock.get());
    auto found = s.hlToLl.find(portId);
    return found != s.hlToLl.end() ? static_cast<int>(found->second) : -1;
}

// Appends to list, without clearing it first, one (source id, sink id) pair for each connection
// the bridge reports. Slots are turned back into port ids through llToHl. registryLock is held for
// the whole walk, including the bridge's callback. A connection made through a hands-free mapping
// is listed under the mapped slot's id.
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
        // A slot that has no port id in llToHl is logged and reported as 1111.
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
