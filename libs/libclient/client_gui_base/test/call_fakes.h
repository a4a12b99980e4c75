/*
 * Each operation journals "<prefix>.<operation>(<args>)" first and only then checks for failure,
 * so an entry exists even for a call that throws. The audio fake names the player a tone took. The
 * video fake copies configured outcomes into the caller's flag. The server fake returns configured
 * status codes and a fixed id for a started call. Every configuration field is a plain public
 * member read without a lock, which is why it must be set before the machine threads run.
 */
#pragma once
// Fakes of what the call kinds use besides the media facade, each writing into the calls'
// journal: the audio manager ("audio.*"; each tone has its own player name), the video manager
// ("video.*") and the server interface ("server.*").
//
// An operation named in `failing` throws after its entry, as a collaborator does whose command
// was dropped (std::future_error) or refused (execution::EnqueueFailed). Configure before the
// call runs: the operations run on the calls' machine threads.

#include "call_fixture.h"

#include <client_gui_base/i_call_audio.h>
#include <client_gui_base/i_video_manager.h>

#include <client_core/i_server_requests.h>
#include <execution/exceptions.h>

#include <future>
#include <set>
#include <string>

namespace call_test {

class FakeAudio : public gui_base::ICallAudio
{
public:
    explicit FakeAudio(Journal& journal)
        : journal_(journal)
    {
    }

    std::set<std::string> failing;

    void playRingtoneForDoorCall(std::string& player) override
    {
        play("playRingtoneForDoorCall", "door", player);
    }
    void playRingtoneForStandardCall(std::string& player) override
    {
        play("playRingtoneForStandardCall", "standard", player);
    }
    void playRingtoneForStoreyCall(std::string& player) override
    {
        play("playRingtoneForStoreyCall", "storey", player);
    }
    void playCallFailedTone(std::string& player) override
    {
        play("playCallFailedTone", "failed", player);
    }
    void playRemoteRingingTone(std::string& player) override
    {
        play("playRemoteRingingTone", "remote", player);
    }
    void playWaitingTone() override { add("playWaitingTone", ""); }
    void playWaitingToneForStandardCall() override { add("playWaitingToneForStandardCall", ""); }
    void stopTone(const std::string& player) override { add("stopTone", player); }
    void stopToneAndWait(const std::string& player) override { add("stopToneAndWait", player); }
    void reqMicMuteForCall(const core::CallId& callId) override
    {
        add("reqMicMuteForCall", callId.get());
    }

private:
    void add(const std::string& operation, const std::string& args)
    {
        journal_.add("audio." + operation + "(" + args + ")");
        if (failing.count(operation))
            throw std::future_error(std::future_errc::broken_promise);
    }
    void play(const std::string& operation, const std::string& name, std::string& player)
    {
        add(operation, "");
        // The player is named only after add returns, so a failing tone throws before naming one
        // and the caller's string keeps its earlier value.
        player = name;
    }

    Journal& journal_;
};

class FakeVideo : public gui_base::IVideoManager
{
public:
    explicit FakeVideo(Journal& journal, void* element)
        : journal_(journal)
        , element_(element)
    {
    }

    // These outcomes are copied into the caller's ok flag: with startOk false, startVideo reports
    // failure, unless the operation is in refused.
    bool startOk = true;
    bool stopOk = true;
    // Refused operations leave the caller's flag as it was.
    std::set<std::string> refused;
    std::set<std::string> failing;

    void startVideo(const core::CallId& callId, const phone_data_types::Extension& extension,
                    void* element, bool& ok) override
    {
        add("startVideo", callId.get() + ", " + extension.get() + ", " + nameOf(element));
        // add runs first, so "startVideo" in failing throws before this check and ok is untouched
        // either way; otherwise, with startOk false and no refusal, ok becomes false.
        if (!refused.count("startVideo"))
            ok = startOk;
    }
    void stopVideo(const core::CallId& callId, bool& ok) override
    {
        add("stopVideo", callId.get());
        if (!refused.count("stopVideo"))
            ok = stopOk;
    }
    // This always reports the streams stopped at once, whatever ids or bound are passed, and
    // writes no journal entry.
    bool waitForStopped(const std::vector<core::CallId>&, std::chrono::milliseconds) override
    {
        return true;
    }

private:
    std::string nameOf(void* element) const
    {
        // The pointer is turned into a fixed word so that entries compare as strings: the pointer
        // given at construction reads "element", nullptr reads "null" and any other pointer reads
        // "unknown".
        return element == nullptr ? "null" : element == element_ ? "element" : "unknown";
    }
    void add(const std::string& operation, const std::string& args)
    {
        journal_.add("video." + operation + "(" + args + ")");
        if (failing.count(operation))
            throw std::future_error(std::future_errc::broken_promise);
    }

    Journal& journal_;
    void* element_;
};

class FakeServer : public core::IServerRequests
{
public:
    explicit FakeServer(Journal& journal)
        : journal_(journal)
    {
    }

    Statuscode startStatus = Statuscode::OK;
    Statuscode endStatus = Statuscode::OK;
    // The server's id of a started CTI call.
    std::string startedCallId = "cti-7";
    std::set<std::string> failing;

    void startCall(const DeviceId& caller, const Extension& callee, core::CallId& callId,
                   Statuscode& status) override
    {
        add("startCall", device(caller) + ", " + callee.get());
        // The status is written even when it is not OK, but the id is set only on OK. With the
        // defaults, callId becomes "cti-7"; with startStatus not OK, the caller's id stays as it
        // was.
        status = startStatus;
        if (status == Statuscode::OK)
            callId = core::CallId(startedCallId);
    }
    void endCall(const DeviceId& caller, const core::CallId& callId, Statuscode& status) override
    {
        add("endCall", device(caller) + ", " + callId.get());
        status = endStatus;
    }
    void subscribeVideo(const Extension& extension, const network::Port&,
                        std::vector<video_data_types::VideoStream>&, core::VideoStartFailedReason&,
                        Statuscode& status) override
    {
        add("subscribeVideo", extension.get());
        status = Statuscode::OK;
    }
    void unsubscribeVideo(const Extension& extension, Statuscode& status) override
    {
        add("unsubscribeVideo", extension.get());
        status = Statuscode::OK;
    }
    void findContact(const std::string& callNumber, std::string&, bool& found) override
    {
        add("findContact", callNumber);
        // This never finds a contact, and the name out-parameter is left untouched.
        found = false;
    }
    void getImageList(std::vector<core::ImageListItem>&, Statuscode& status) override
    {
        add("getImageList", "");
        status = Statuscode::OK;
    }
    void openDoor(const Extension& extension, Statuscode& status) override
    {
        add("openDoor", extension.get());
        status = Statuscode::OK;
    }
    void switchLight(Statuscode& status) override
    {
        add("switchLight", "");
        status = Statuscode::OK;
    }
    void takeSnapshot(const Extension& extension, const core::CallId& callId) override
    {
        add("takeSnapshot", extension.get() + ", " + callId.get());
    }

private:
    static std::string device(const DeviceId& id)
    {
        // A device id is journaled as the dashed hex text of its compact UUID, so expected entries
        // must spell it that way.
        return id.get().toString(types::CompactUuid::HEX_DASHED);
    }
    void add(const std::string& operation, const std::string& args)
    {
        journal_.add("server." + operation + "(" + args + ")");
        // Unlike the audio and video fakes, a server failure throws execution::EnqueueFailed, with
        // "Server Interface" as the party that refused.
        if (failing.count(operation))
            throw execution::EnqueueFailed("'%' refused the request!", "Server Interface");
    }

    Journal& journal_;
};

} // namespace call_test
