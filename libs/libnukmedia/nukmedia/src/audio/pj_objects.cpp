// The object handler: numbered slots of streams, play lists and external objects, and their
// ports in the conference bridge.

#include "pj_objects.h"

#include "pj_log_levels.h"
#include "pj_stream.h"
#include "pj_wavplaylist.h"

#include <sipstack/pool_factory.h>
#include <sipstack/stack_log.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>

namespace nukMedia {

using namespace sipstack;

// Slots are written on the caller's thread only. FindObject also runs on the bridge's clock
// thread (a play list's end report looks up its object), so it must see a slot either whole
// or free without a lock: the index is published last and withdrawn first. The slot it
// matches cannot be removed meanwhile, since its port leaves the bridge (whose lock the clock
// round holds) before the object is removed.
struct ObjectSlot
{
    // Holds the object kind that destroyObject and portOf switch on, and is reset to 0 when the
    // slot is freed; a kind other than a stream or a play list has no port and is only unlisted,
    // never ended, by this handler.
    int type = 0;
    // Atomic so that FindObject on the clock thread can read it without a lock; a relaxed load is
    // enough because the acquire load of index before it orders the read after AddObject's release
    // store.
    std::atomic<void*> data{nullptr};
    const char* name = nullptr;
    Pool* namePool = nullptr;       // only when the name has a pool of its own
    std::atomic<unsigned> index{0}; // 0 while free
    Pool* pool = nullptr;           // the object's pool, released with the object
};

// Lives inside its own pool, together with the slot array, so releasing that pool frees the whole
// handler.
struct ObjectHandler
{
    PoolFactory* factory = nullptr;
    Pool* pool = nullptr;
    AudioObject* audio = nullptr;
    // Fixed at creation; valid indexes run from 1 to count, and slot i + 1 is slots[i].
    unsigned count = 0;
    ObjectSlot* slots = nullptr;
};

namespace {

const char* const SENDER = "pj_objects.c";

// Turns a pointer into a number for the %x log format; only the bits that fit in unsigned appear.
unsigned hex(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Maps a 1-based index to its slot, or null for index 0, an index past count or a free slot; for
// example, index 3 reads slots[2]. The acquire load pairs with the release store in AddObject, so
// a slot seen as busy is seen whole.
ObjectSlot* slotOf(ObjectHandler* handler, unsigned index)
{
    if (handler == nullptr || index == 0 || index > handler->count)
        return nullptr;
    ObjectSlot* slot = &handler->slots[index - 1];
    return slot->index.load(std::memory_order_acquire) != 0 ? slot : nullptr;
}

// An empty object name falls back to "ObjectPool"; on failure it returns null after logging, and
// callers turn that into SS_ENOMEM.
Pool* objectPool(ObjectHandler* handler, const std::string& name)
{
    const std::string poolName = name.empty() ? "ObjectPool" : name;
    Pool* pool = handler->factory->createPool(poolName, 100, 100);
    if (pool == nullptr)
        stackLog(LOG_ERROR, SENDER, "Couldn't create pool for %s", poolName.c_str());
    return pool;
}

// A stream's port comes from the stream, while a play list's data is its port; any other kind
// yields null, and destroyObject then skips the bridge step.
MediaPort* portOf(const ObjectSlot& slot)
{
    if (slot.type == OBJECT_RTP_AUDIO_STREAM)
        return GetAudioStreamPort(static_cast<AudioStream*>(slot.data.load()));
    if (slot.type == OBJECT_WAV_PLAYLIST)
        return static_cast<MediaPort*>(slot.data.load());
    return nullptr;
}

// Takes the object's port out of the bridge, ends the object and frees its slot.
status_t destroyObject(ObjectHandler* handler, unsigned index, int type, const char* what)
{
    // Index 0 stands for no object, so destroying it is a logged no-op that succeeds.
    if (index == 0) {
        stackLog(LOG_WARN, SENDER, "Trying to destroy %s with index 0, ignoring", what);
        return SS_SUCCESS;
    }
    ObjectSlot* slot = slotOf(handler, index);
    // The kind must match, so a play list's index passed to DestroyStreamObject fails with
    // SS_EINVAL and nothing is touched.
    if (slot == nullptr || slot->type != type)
        return SS_EINVAL;
    // The port leaves the bridge before the object ends; this keeps the clock round from clocking
    // a dead port and keeps FindObject's lock-free match valid.
    MediaPort* port = portOf(*slot);
    // The audio object may have gone first at shutdown: its ports went with it then.
    if (handler->audio != nullptr && handler->audio == GetAudioObject() && port != nullptr)
        RemovePortsOfOwner(handler->audio, port);
    if (type == OBJECT_RTP_AUDIO_STREAM)
        DestroyAudioStream(static_cast<AudioStream*>(slot->data.load()));
    else
        DestroyWavPlaylist(port);
    // Frees the slot last and releases the object's pool, after the object that lives in it has
    // been ended.
    return RemoveObject(handler, index);
}

} // namespace

// On any failure *out stays null and the handler's pool is released; with slots 0 the handler is
// made, but every AddObject on it fails with SS_ENOMEM.
status_t CreateObjectHandler(PoolFactory* factory, unsigned slots, AudioObject* audio,
                             ObjectHandler** out)
{
    stackLog(LOG_DEBUG, SENDER, "Initialising object handler");
    if (factory == nullptr || out == nullptr)
        return SS_EINVAL;
    *out = nullptr;
    Pool* pool = factory->createPool("ObjectHandler", 100, 100);
    if (pool == nullptr) {
        stackLog(LOG_ERROR, SENDER, "No pool");
        return SS_ENOMEM;
    }
    void* memory = pool->alloc(sizeof(ObjectHandler));
    if (memory == nullptr) {
        stackLog(LOG_ERROR, SENDER, "No memory for object");
        factory->releasePool(pool);
        return SS_ENOMEM;
    }
    // Placement new is needed because the memory comes from the pool; the pool's release frees it,
    // so no delete is ever run.
    auto* handler = new (memory) ObjectHandler();
    handler->factory = factory;
    handler->pool = pool;
    handler->audio = audio;
    handler->count = slots;
    if (slots != 0) {
        // calloc zeroes the array, and the placement new after it still constructs each slot so
        // that the atomic members are real objects.
        handler->slots = static_cast<ObjectSlot*>(pool->calloc(slots, sizeof(ObjectSlot)));
        if (handler->slots == nullptr) {
            stackLog(LOG_ERROR, SENDER, "No memory for object list");
            // Releasing the pool also frees the handler placed in it, so nothing may touch the
            // handler after this.
            factory->releasePool(pool);
            return SS_ENOMEM;
        }
        for (unsigned i = 0; i < slots; ++i)
            new (&handler->slots[i]) ObjectSlot();
    }
    *out = handler;
    return SS_SUCCESS;
}

void DestroyObjectHandler(ObjectHandler* handler)
{
    if (handler == nullptr)
        return;
    // Objects left behind are ended, so that no socket, file or pool outlives the handler.
    for (unsigned index = 1; index <= handler->count; ++index) {
        const ObjectSlot* slot = slotOf(handler, index);
        if (slot == nullptr)
            continue;
        stackLog(LOG_WARN, SENDER, "Object %u (%s) still exists, removing it", index,
                 slot->name != nullptr ? slot->name : "");
        if (slot->type == OBJECT_RTP_AUDIO_STREAM)
            destroyObject(handler, index, OBJECT_RTP_AUDIO_STREAM, "stream");
        else if (slot->type == OBJECT_WAV_PLAYLIST)
            destroyObject(handler, index, OBJECT_WAV_PLAYLIST, "wav player");
        else
            RemoveObject(handler, index);
    }
    // Frees the handler and its slot array together; the handler pointer must not be used
    // afterwards.
    handler->factory->releasePool(handler->pool);
}

// Takes the lowest free slot: with slots 1 and 3 busy and 2 free, *index becomes 2. A non-null
// pool becomes the slot's and is released by RemoveObject.
status_t AddObject(ObjectHandler* handler, int type, void* data, Pool* pool,
                   const std::string& name, unsigned* index)
{
    if (handler == nullptr || index == nullptr)
        return SS_EINVAL;
    *index = 0;
    for (unsigned i = 0; i < handler->count; ++i) {
        ObjectSlot& slot = handler->slots[i];
        // A relaxed load is enough here because only the caller's thread ever writes slots.
        if (slot.index.load(std::memory_order_relaxed) != 0)
            continue;
        Pool* namePool = nullptr;
        Pool* target = pool;
        // Without an object pool the name gets a pool of its own, sized for the name plus its
        // terminator, which RemoveObject releases.
        if (target == nullptr) {
            namePool = handler->factory->createPool("ObjNamePool", name.size() + 1, 100);
            if (namePool == nullptr)
                return SS_ENOMEM;
            target = namePool;
        }
        slot.type = type;
        slot.data.store(data, std::memory_order_relaxed);
        slot.name = target->strdup(name);
        slot.namePool = namePool;
        slot.pool = pool;
        // Publishing the index last makes the slot visible to FindObject only after all of its
        // fields are set.
        slot.index.store(i + 1, std::memory_order_release);
        *index = i + 1;
        return SS_SUCCESS;
    }
    // Every slot is busy (or count is 0); *index stays 0.
    stackLog(LOG_ERROR, SENDER, "No space for object");
    return SS_ENOMEM;
}

// Only unlists the object and releases its pools; it does not end a stream or play list, which
// destroyObject does beforehand.
status_t RemoveObject(ObjectHandler* handler, unsigned index)
{
    ObjectSlot* slot = slotOf(handler, index);
    if (slot == nullptr) {
        stackLog(LOG_WARN, SENDER, "Object %u not found, ignoring", index);
        return SS_EINVAL;
    }
    // The index is withdrawn first so that a concurrent FindObject stops matching before data is
    // cleared and the pools go.
    slot->index.store(0, std::memory_order_release);
    slot->data.store(nullptr, std::memory_order_relaxed);
    if (slot->pool != nullptr)
        handler->factory->releasePool(slot->pool);
    if (slot->namePool != nullptr)
        handler->factory->releasePool(slot->namePool);
    slot->type = 0;
    slot->name = nullptr;
    slot->namePool = nullptr;
    slot->pool = nullptr;
    return SS_SUCCESS;
}

// The name is copied into the string, so it stays valid after the slot is freed; a free or bad
// index returns null and leaves *type and *name untouched.
void* GetObject(ObjectHandler* handler, unsigned index, int* type, std::string* name)
{
    const ObjectSlot* slot = slotOf(handler, index);
    if (slot == nullptr)
        return nullptr;
    if (type != nullptr)
        *type = slot->type;
    if (name != nullptr)
        *name = slot->name != nullptr ? slot->name : "";
    return slot->data.load();
}

// A linear scan that returns the first busy slot holding data; a null data pointer or no match
// logs a warning and returns 0, which no slot has.
unsigned FindObject(ObjectHandler* handler, const void* data, int* type, std::string* name)
{
    if (handler != nullptr && data != nullptr) {
        for (unsigned i = 0; i < handler->count; ++i) {
            const ObjectSlot& slot = handler->slots[i];
            // The acquire load of index comes before the data read, so a slot is matched only once
            // it is fully published.
            const unsigned index = slot.index.load(std::memory_order_acquire);
            if (index != 0 && slot.data.load(std::memory_order_relaxed) == data) {
                if (type != nullptr)
                    *type = slot.type;
                if (name != nullptr)
                    *name = slot.name != nullptr ? slot.name : "";
                return index;
            }
        }
    }
    stackLog(LOG_WARN, SENDER, "Object 0x%x not found, ignoring", hex(data));
    return 0;
}

// Null for a bad index and for kinds with no port.
MediaPort* GetObjectPort(ObjectHandler* handler, unsigned index)
{
    const ObjectSlot* slot = slotOf(handler, index);
    return slot != nullptr ? portOf(*slot) : nullptr;
}

namespace {

// Registers a freshly made media object with the manager and its port with the bridge. On
// failure the object is destroyed and its pool released; the caller only passes the status on.
status_t addObjectWithPort(ObjectHandler* handler, int type, void* data, Pool* pool,
                           const std::string& name, MediaPort* port, const char* portName,
                           const char* what, const char* bridgeWhat,
                           const std::function<void()>& destroy, unsigned* index,
                           unsigned* confPort)
{
    // Pool ownership differs by step: if AddObject fails the slot never held the pool, so it is
    // released here; once listed, RemoveObject releases it. destroy always runs first, because the
    // object's memory lies in that pool.
    unsigned object = 0;
    status_t status = AddObject(handler, type, data, pool, name, &object);
    if (status != SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Error Adding Object to manager");
        destroy();
        handler->factory->releasePool(pool);
        return status;
    }
    stackLog(LOG_DEBUG, SENDER, "Added %s 0x%x as object %u", what, hex(data), object);
    unsigned slot = 0;
    // With no audio object there is no bridge to join, so the call fails with SS_EINVALIDOP and
    // the object is undone.
    status = handler->audio != nullptr ? AddPort(handler->audio, port, port, portName, &slot)
                                       : SS_EINVALIDOP;
    if (status != SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Error adding %s to audio manager: %d", bridgeWhat, status);
        destroy();
        RemoveObject(handler, object); // releases the pool
        return status;
    }
    stackLog(LOG_DEBUG, SENDER, "Added %s 0x%x as port %u", what, hex(data), slot);
    *index = object;
    *confPort = slot;
    return SS_SUCCESS;
}

} // namespace

// The outputs are zeroed first, so on any failure both *index and *confPort read 0.
status_t CreateStreamObject(ObjectHandler* handler, const std::string& name,
                            const CodecManager* codecs, const std::string& codecName,
                            unsigned direction, unsigned remotePort,
                            const std::string& remoteAddress, unsigned localPort,
                            const std::string& localAddress, unsigned multicastTtl, bool start,
                            unsigned* index, unsigned* confPort)
{
    if (handler == nullptr || index == nullptr || confPort == nullptr)
        return SS_EINVAL;
    *index = 0;
    *confPort = 0;
    Pool* pool = objectPool(handler, name);
    if (pool == nullptr)
        return SS_ENOMEM;
    AudioStream* stream = nullptr;
    status_t status =
        CreateAudioStream(pool, codecs, codecName, direction, remotePort, remoteAddress, localPort,
                          localAddress, multicastTtl, &stream);
    if (status != SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Error creating Stream port (rc = %d)", status);
        handler->factory->releasePool(pool);
        return status;
    }
    MediaPort* port = GetAudioStreamPort(stream);
    unsigned object = 0;
    unsigned slot = 0;
    status = addObjectWithPort(handler, OBJECT_RTP_AUDIO_STREAM, stream, pool, name, port,
                               "Stream", "stream", "stream",
                               [stream] { DestroyAudioStream(stream); }, &object, &slot);
    if (status != SS_SUCCESS)
        return status;
    // The stream starts only after it has both a slot and a bridge port, so a failed registration
    // never leaves a running stream behind.
    if (start)
        StartAudioStream(stream);
    *index = object;
    *confPort = slot;
    return SS_SUCCESS;
}

status_t CreateWavPlayerObject(ObjectHandler* handler, const std::string& name, unsigned playCount,
                               bool start, const std::vector<WavPlaylistEntry>& files,
                               WavPlaylistEofCallback callback, void* user, unsigned* index,
                               unsigned* confPort)
{
    if (handler == nullptr || index == nullptr || confPort == nullptr)
        return SS_EINVAL;
    *index = 0;
    *confPort = 0;
    Pool* pool = objectPool(handler, name);
    if (pool == nullptr)
        return SS_ENOMEM;
    MediaPort* port = nullptr;
    // The new play list's port is returned in port and then serves both as the slot's data and as
    // its bridge port.
    status_t status = CreateWavPlaylist(pool, name, files, 20, playCount, 0, &port);
    if (status != SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Error creating Player port");
        handler->factory->releasePool(pool);
        return status;
    }
    // A list without end never reports one.
    if (playCount != 0)
        SetWavPlaylistEofCallback(port, user, callback);
    // Paused or playing before the bridge can clock it.
    if (start)
        ResumeWavPlaylist(port);
    else
        PauseWavPlaylist(port);
    unsigned object = 0;
    unsigned slot = 0;
    status = addObjectWithPort(handler, OBJECT_WAV_PLAYLIST, port, pool, name, port,
                               "WavListPlayer", "wav player", "WAV-Player",
                               [port] { DestroyWavPlaylist(port); }, &object, &slot);
    if (status != SS_SUCCESS)
        return status;
    *index = object;
    *confPort = slot;
    return SS_SUCCESS;
}

// Shares destroyObject's checks, so a bad index or a non-stream kind gives SS_EINVAL.
status_t DestroyStreamObject(ObjectHandler* handler, unsigned index)
{
    return destroyObject(handler, index, OBJECT_RTP_AUDIO_STREAM, "stream");
}

status_t DestroyWavPlayerObject(ObjectHandler* handler, unsigned index)
{
    return destroyObject(handler, index, OBJECT_WAV_PLAYLIST, "wav player");
}

namespace {

// A type-checked look-up that turns a missing slot or the wrong kind into null, which the callers
// below turn into SS_EINVAL.
AudioStream* streamOf(ObjectHandler* handler, unsigned index)
{
    const ObjectSlot* slot = slotOf(handler, index);
    if (slot == nullptr || slot->type != OBJECT_RTP_AUDIO_STREAM)
        return nullptr;
    return static_cast<AudioStream*>(slot->data.load());
}

// The same check for play lists: their slot data is the play list's port.
MediaPort* playlistOf(ObjectHandler* handler, unsigned index)
{
    const ObjectSlot* slot = slotOf(handler, index);
    if (slot == nullptr || slot->type != OBJECT_WAV_PLAYLIST)
        return nullptr;
    return static_cast<MediaPort*>(slot->data.load());
}

} // namespace

status_t StartStreamObject(ObjectHandler* handler, unsigned index)
{
    AudioStream* stream = streamOf(handler, index);
    return stream != nullptr ? StartAudioStream(stream) : SS_EINVAL;
}

// The direction value is passed through unchanged to PauseAudioStream.
status_t PauseStreamObject(ObjectHandler* handler, unsigned index, unsigned direction)
{
    AudioStream* stream = streamOf(handler, index);
    return stream != nullptr ? PauseAudioStream(stream, direction) : SS_EINVAL;
}

status_t ResumeStreamObject(ObjectHandler* handler, unsigned index, unsigned direction)
{
    AudioStream* stream = streamOf(handler, index);
    return stream != nullptr ? ResumeAudioStream(stream, direction) : SS_EINVAL;
}

status_t PauseWavPlayerObject(ObjectHandler* handler, unsigned index)
{
    MediaPort* port = playlistOf(handler, index);
    return port != nullptr ? PauseWavPlaylist(port) : SS_EINVAL;
}

status_t ResumeWavPlayerObject(ObjectHandler* handler, unsigned index)
{
    MediaPort* port = playlistOf(handler, index);
    return port != nullptr ? ResumeWavPlaylist(port) : SS_EINVAL;
}

} // namespace nukMedia
