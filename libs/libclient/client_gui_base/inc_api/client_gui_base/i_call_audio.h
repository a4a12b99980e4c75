#pragma once
// What calls and the call manager use of the audio manager: the tones of a call and the
// microphone mute report of a call.
//
// Threads: called from the call state-machine threads and the call manager's thread. The five
// players and stopToneAndWait block the caller until the audio manager's worker has run the
// request; playWaitingTone, playWaitingToneForStandardCall, stopTone and reqMicMuteForCall only
// queue it and return at once. An implementation never calls back into its caller, so none of
// these waits can close a cycle.

#include <client_core/core_types.h>

#include <string>

namespace morl2_client {
namespace gui_base {

class ICallAudio
{
public:
    virtual ~ICallAudio() = default;

    // Each plays its tone (the ringtones in a loop) and sets `playerName` to the name of the
    // player that plays it, for stopTone or stopToneAndWait later.
    virtual void playRingtoneForDoorCall(std::string& playerName) = 0;
    virtual void playRingtoneForStandardCall(std::string& playerName) = 0;
    virtual void playRingtoneForStoreyCall(std::string& playerName) = 0;
    // The tone of a failed, declined or ended call.
    virtual void playCallFailedTone(std::string& playerName) = 0;
    virtual void playRemoteRingingTone(std::string& playerName) = 0;

    // The waiting tone for a new call in the background; the second form when that call is a
    // standard call.
    virtual void playWaitingTone() = 0;
    virtual void playWaitingToneForStandardCall() = 0;

    // Stops the player of that name (empty: the default player).
    virtual void stopTone(const std::string& playerName) = 0;
    // As stopTone, and returns once the player has stopped.
    virtual void stopToneAndWait(const std::string& playerName) = 0;

    // Reports the microphone mute state of the call to the GUI.
    virtual void reqMicMuteForCall(const core::CallId& callId) = 0;
};

} // namespace gui_base
} // namespace morl2_client
