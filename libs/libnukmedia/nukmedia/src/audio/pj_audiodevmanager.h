#pragma once
// Virtual audio devices ("pj_audiodevmanager.c" in its log lines): one input and one output
// sound device, named "<driver>:<device>", shown to the conference bridge as one port per
// channel through a splitter/combiner and its reverse channels. The manager keeps the list
// of virtual devices, the table of sound devices present and the master-device name.
//
// Threads: the manager's lock "AudioDevMgr" guards the device table, the list walks, the
// look-ups and every device's hands-free parameters. Sound-device threads never enter here.

#include "pj_audio.h"

#include <handsfree/handsfree.h>

namespace nukMedia {

struct KeptSoundPort;

status_t CreateAudioDevMgr(AudioDevMgr* manager, sipstack::PoolFactory* factory,
                           const AudioConfig* config, const std::string& masterName);
void DestroyAudioDevMgr(AudioDevMgr* manager);
status_t UpdateAudioDevInfo(AudioDevMgr* manager);
AudioDeviceObject* FindVadByPort(AudioDevMgr* manager, int confPort);
int FindVadChannel(AudioDevMgr* manager, int confPort, unsigned* channel);
std::string GetVadNameByPort(AudioDevMgr* manager, int confPort);
AudioDeviceObject* GetMasterVad(AudioDevMgr* manager);
status_t LookupAudioDevice(AudioDevMgr* manager, const std::string& name, int* index);

status_t CreateVad(AudioDevMgr* manager, const AudioConfig* params, const std::string& inputName,
                   const std::string& outputName, AudioDeviceObject** out);
status_t RemoveVad(AudioDevMgr* manager, AudioDeviceObject* device);
status_t RefreshAudioDevices(AudioDevMgr* manager);
void TakeVadInput(AudioDeviceObject* device, const AudioDeviceObject* other);
void TakeVadOutput(AudioDeviceObject* device, const AudioDeviceObject* other);
// channels -1: leave the channels as they are
status_t SetVadHandsfreeParams(AudioDeviceObject* device, unsigned echoTailMs, int inputChannel,
                               int outputChannel, unsigned channelMode, const hfua_params* block);
status_t GetVadHandsfreeParams(AudioDeviceObject* device, hfua_params* block);

// Kept sound ports. A sound tone on a device is usually followed within moments by a call's
// audio on the same device (a ringtone stopped to answer, a ringing tone ended by the answer):
// while a device name is kept (calls with `on` true and false nest), a sound port of a device
// object on it (input or output) that would be closed runs on silent for SOUND_PORT_KEEP_MS
// instead, so that the next device object on the same sound devices takes the running stream
// over rather than open one. Nothing else changes: the port is closed when its time is up, when
// the table of sound devices is read again and when the manager goes.
constexpr unsigned SOUND_PORT_KEEP_MS = 3000;
void KeepVadStreams(AudioDevMgr* manager, const std::string& name, bool on);
// Takes `port` when one of the names is kept (true); the caller closes it otherwise.
bool KeepSoundPort(AudioDevMgr* manager, const std::string& inputName,
                   const std::string& outputName, KeptSoundPort& port);
// A kept port opened with the same devices and stream parameters, moved into `port`.
bool TakeKeptSoundPort(AudioDevMgr* manager, const sipstack::SoundPortParams& params,
                       KeptSoundPort& port);
// Whether a kept port runs on these sound devices (-1: none that way).
bool HasKeptSoundPort(AudioDevMgr* manager, int captureDevice, int playbackDevice);
// Closes every kept port now.
void CloseKeptSoundPorts(AudioDevMgr* manager);
// Closes one port, its processing and its pool (no lock held).
void CloseSoundPort(sipstack::PoolFactory* factory, KeptSoundPort& port);

// What the device objects of the library read of a virtual device.
bool IsVadMaster(const AudioDeviceObject* device);
bool IsVadSoundPortOpen(const AudioDeviceObject* device);
unsigned GetVadInputCount(const AudioDeviceObject* device);
unsigned GetVadOutputCount(const AudioDeviceObject* device);
unsigned GetVadDirection(const AudioDeviceObject* device); // 1 capture, 2 playback, 3 both
// The conference port of a channel, -1 while none.
int GetVadChannelPort(const AudioDeviceObject* device, unsigned channel);
// The open sound port (the stream the hands-free calls work on), null while closed.
sipstack::SoundPort* GetVadSoundPort(const AudioDeviceObject* device);

} // namespace nukMedia
