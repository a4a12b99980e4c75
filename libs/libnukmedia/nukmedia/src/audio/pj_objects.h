#pragma once
// The object handler ("pj_objects.c" in its log lines): a fixed table of numbered objects
// (RTP audio streams, WAV play lists, external objects such as device channels and the
// audio of calls) that also adds and removes their ports in the conference bridge.
// Object indexes run from 1 to the number of slots; 0 is never an object.
//
// Threads: creation and removal run on the caller's thread (the facade's executer).

#include "pj_audio.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sipstack {
class CodecManager;
}

namespace nukMedia {

enum ObjectType : int {
    OBJECT_RTP_AUDIO_STREAM = 1,
    OBJECT_WAV_PLAYLIST = 4,
    OBJECT_EXTERNAL = 7,
};

// One entry of a play list: a file and the silence after it, in ms.
struct WavPlaylistEntry
{
    std::string path;
    std::uint16_t silenceMs = 0;
};

// Called on the bridge's clock thread when a play list's last pass has ended; must not
// destroy the port.
using WavPlaylistEofCallback = status_t (*)(sipstack::MediaPort* port, void* user);

struct ObjectHandler;

status_t CreateObjectHandler(sipstack::PoolFactory* factory, unsigned slots, AudioObject* audio,
                             ObjectHandler** out);
void DestroyObjectHandler(ObjectHandler* handler);
// pool may be null (the name gets a pool of its own); name may be empty.
status_t AddObject(ObjectHandler* handler, int type, void* data, sipstack::Pool* pool,
                   const std::string& name, unsigned* index);
status_t RemoveObject(ObjectHandler* handler, unsigned index);
void* GetObject(ObjectHandler* handler, unsigned index, int* type, std::string* name);
unsigned FindObject(ObjectHandler* handler, const void* data, int* type, std::string* name);
// The media port of a stream or play-list object, null for other objects.
sipstack::MediaPort* GetObjectPort(ObjectHandler* handler, unsigned index);

status_t CreateStreamObject(ObjectHandler* handler, const std::string& name,
                            const sipstack::CodecManager* codecs, const std::string& codecName,
                            unsigned direction, unsigned remotePort,
                            const std::string& remoteAddress, unsigned localPort,
                            const std::string& localAddress, unsigned multicastTtl, bool start,
                            unsigned* index, unsigned* confPort);
status_t CreateWavPlayerObject(ObjectHandler* handler, const std::string& name,
                               unsigned playCount, bool start,
                               const std::vector<WavPlaylistEntry>& files,
                               WavPlaylistEofCallback callback, void* user, unsigned* index,
                               unsigned* confPort);
status_t DestroyStreamObject(ObjectHandler* handler, unsigned index);
status_t DestroyWavPlayerObject(ObjectHandler* handler, unsigned index);

// Stream state by object index: start, pause and resume in a direction (1 send, 2 receive,
// 3 both).
status_t StartStreamObject(ObjectHandler* handler, unsigned index);
status_t PauseStreamObject(ObjectHandler* handler, unsigned index, unsigned direction);
status_t ResumeStreamObject(ObjectHandler* handler, unsigned index, unsigned direction);
// Play-list state by object index.
status_t PauseWavPlayerObject(ObjectHandler* handler, unsigned index);
status_t ResumeWavPlayerObject(ObjectHandler* handler, unsigned index);

} // namespace nukMedia
