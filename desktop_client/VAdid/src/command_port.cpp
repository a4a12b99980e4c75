/*
 * Packages each client command as a Command holding a name, a printable argument string and a
 * callable that takes an ICommandInterface, then hands it to send. send refuses the command while
 * the port is detached. Otherwise it calls deliver and turns any exception into a logged warning
 * and a false return, so each public method returns true only when deliver finished without
 * throwing. CClientCommandPort's deliver requires the client to be started, logs the command and
 * runs the callable on the client's command interface.
 */
#include <VAdid/command_port.h>

#include "log_channel.h"

#include <orvy/client_interface.h>

#include <client_basic/stateful.h>
#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>

#include <cstdio>
#include <exception>

using morl2_client::desktop::ICommandInterface;

namespace {

// The printable forms of arguments.
std::string text(const std::string& value)
{
    // Quotes the value for the log as it stands, so the server name abc logs as "abc".
    return "\"" + value + "\"";
}
std::string flag(bool value)
{
    return value ? "true" : "false";
}
std::string pointer(const void* value)
{
    if (!value)
        return "null";
    // Room for "0x", two hex digits per pointer byte and the terminator, which is 19 bytes with
    // 8-byte pointers; snprintf cuts off any longer output rather than overrunning.
    char buffer[2 + 2 * sizeof(void*) + 1];
    std::snprintf(buffer, sizeof buffer, "%p", value);
    return buffer;
}

// Replaces the password only in the logged argument string; the lambda in setLoginData still
// captures and passes the real password.
const char* const maskedPassword = "***";

} // namespace

CCommandPort::~CCommandPort() = default;

void CCommandPort::detach()
{
    // Logs only on the first call, so repeated detaches stay silent while the flag stays set.
    if (!detached_)
        KVO_LOG(dc_gui::getLogChannel(), logging::INFO, "command port detached");
    detached_ = true;
}

bool CCommandPort::send(const Command& command)
{
    // A detached port refuses before deliver, so the command's callable never runs.
    if (detached_) {
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "command % refused: %", command.name,
                "the port is detached");
        return false;
    }
    try {
        // deliver may throw, and so may the callable or the argument conversions it performs; all
        // of it stays inside this try.
        deliver(command);
        return true;
    } catch (const std::exception& e) {
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "command % refused: %", command.name,
                e.what());
    } catch (...) {
        // Non-standard exceptions carry no text, so only their name and a fixed reason are logged.
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "command % refused: %", command.name,
                "unknown exception");
    }
    return false;
}

bool CCommandPort::setLoginData(const std::string& server, const std::string& userName,
                                const std::string& password, bool passwordHashed,
                                bool ignoreAccountInUse, bool autoLogin)
{
    // The logged arguments look like "srv", "bob", ***, false, false, true, in the same order as
    // the call.
    return send({"setLoginData",
                 text(server) + ", " + text(userName) + ", " + maskedPassword + ", " +
                     flag(passwordHashed) + ", " + flag(ignoreAccountInUse) + ", " +
                     flag(autoLogin),
                 [=](ICommandInterface& c) {
                     c.setLoginData(server, userName, password, passwordHashed, ignoreAccountInUse,
                                    autoLogin);
                 }});
}

bool CCommandPort::login()
{
    // Commands without parameters pass an empty argument string, which deliver logs as "command
    // login()".
    return send({"login", "", [](ICommandInterface& c) { c.login(); }});
}

bool CCommandPort::logout(bool clearLoginData)
{
    return send(
        {"logout", flag(clearLoginData), [=](ICommandInterface& c) { c.logout(clearLoginData); }});
}

bool CCommandPort::cancelLogin()
{
    return send({"cancelLogin", "", [](ICommandInterface& c) { c.cancelLogin(); }});
}

bool CCommandPort::requestServerListData()
{
    return send(
        {"requestServerListData", "", [](ICommandInterface& c) { c.requestServerListData(); }});
}

bool CCommandPort::requestContactListData()
{
    return send(
        {"requestContactListData", "", [](ICommandInterface& c) { c.requestContactListData(); }});
}

bool CCommandPort::requestCameraListData()
{
    return send(
        {"requestCameraListData", "", [](ICommandInterface& c) { c.requestCameraListData(); }});
}

bool CCommandPort::requestImageListData()
{
    return send(
        {"requestImageListData", "", [](ICommandInterface& c) { c.requestImageListData(); }});
}

bool CCommandPort::requestPhotoById(int id)
{
    // The id is logged in decimal, so id 7 logs as "command requestPhotoById(7)".
    return send({"requestPhotoById", std::to_string(id),
                 [=](ICommandInterface& c) { c.requestPhotoById(id); }});
}

bool CCommandPort::deletePhoto(int id)
{
    return send(
        {"deletePhoto", std::to_string(id), [=](ICommandInterface& c) { c.deletePhoto(id); }});
}

bool CCommandPort::startCall(const std::string& callId, const std::string& callNumber)
{
    return send({"startCall", text(callId) + ", " + text(callNumber), [=](ICommandInterface& c) {
                     // The strings become CallId and Extension only when the callable runs inside
                     // deliver; if that conversion throws, send logs it and returns false.
                     c.startCall(morl2_client::core::CallId(callId),
                                 phone_data_types::Extension(callNumber));
                 }});
}

bool CCommandPort::acceptActiveCall()
{
    return send({"acceptActiveCall", "", [](ICommandInterface& c) { c.acceptActiveCall(); }});
}

bool CCommandPort::endActiveCall()
{
    return send({"endActiveCall", "", [](ICommandInterface& c) { c.endActiveCall(); }});
}

bool CCommandPort::setCallVideoSink(void* videoSink)
{
    // A null sink logs as null, and any other sink logs in %p form; the pointer itself is passed
    // unchanged.
    return send({"setCallVideoSink", pointer(videoSink),
                 [=](ICommandInterface& c) { c.setCallVideoSink(videoSink); }});
}

bool CCommandPort::startCameraObservation(const std::string& callId,
                                          const std::string& cameraCallNumber, void* videoSink)
{
    return send({"startCameraObservation",
                 text(callId) + ", " + text(cameraCallNumber) + ", " + pointer(videoSink),
                 [=](ICommandInterface& c) {
                     // Uses the same conversions as startCall, with the sink pointer passed
                     // through unchanged.
                     c.startCameraObservation(morl2_client::core::CallId(callId),
                                              phone_data_types::Extension(cameraCallNumber),
                                              videoSink);
                 }});
}

bool CCommandPort::stopCameraObservation(const std::string& callId)
{
    return send({"stopCameraObservation", text(callId), [=](ICommandInterface& c) {
                     c.stopCameraObservation(morl2_client::core::CallId(callId));
                 }});
}

bool CCommandPort::takeSnapshot(const std::string& callNumber)
{
    return send({"takeSnapshot", text(callNumber), [=](ICommandInterface& c) {
                     c.takeSnapshot(phone_data_types::Extension(callNumber));
                 }});
}

bool CCommandPort::openDoor(const std::string& doorCallNumber)
{
    // Unlike takeSnapshot, the door number is passed as a plain string with no Extension
    // conversion.
    return send({"openDoor", text(doorCallNumber),
                 [=](ICommandInterface& c) { c.openDoor(doorCallNumber); }});
}

bool CCommandPort::switchLight()
{
    return send({"switchLight", "", [](ICommandInterface& c) { c.switchLight(); }});
}

bool CCommandPort::setRingtoneVolume(unsigned volume)
{
    // The volume is passed on without any range check at this layer.
    return send({"setRingtoneVolume", std::to_string(volume),
                 [=](ICommandInterface& c) { c.setRingtoneVolume(volume); }});
}

bool CCommandPort::setMicrophoneVolume(unsigned volume)
{
    return send({"setMicrophoneVolume", std::to_string(volume),
                 [=](ICommandInterface& c) { c.setMicrophoneVolume(volume); }});
}

bool CCommandPort::setVoiceVolume(unsigned volume)
{
    return send({"setVoiceVolume", std::to_string(volume),
                 [=](ICommandInterface& c) { c.setVoiceVolume(volume); }});
}

bool CCommandPort::setRingtoneMute(bool mute)
{
    return send(
        {"setRingtoneMute", flag(mute), [=](ICommandInterface& c) { c.setRingtoneMute(mute); }});
}

bool CCommandPort::setRingtone(const std::string& ringtonePath)
{
    return send({"setRingtone", text(ringtonePath),
                 [=](ICommandInterface& c) { c.setRingtone(ringtonePath); }});
}

// ---- the port over the running client

CClientCommandPort::CClientCommandPort(morl2_client::desktop::ClientInterface& client)
    : client_(client)
{
}

CClientCommandPort::~CClientCommandPort() = default;

void CClientCommandPort::deliver(const Command& command)
{
    // Any state other than KVO_STARTED throws, and send catches the exception, logs it and returns
    // false.
    if (client_.getState() != morl2_client::bsc::State::KVO_STARTED)
        throw morl2_client::bsc::Exception("Cannot enqueue command: Not running!");
    // Logs at debug level only after the state check passes, so refused commands appear only as
    // send's warnings.
    KVO_LOG(dc_gui::getLogChannel(), logging::DEBUG, "command %(%)", command.name,
            command.arguments);
    // Invokes the stored callable directly with the client's command interface, on the calling
    // thread.
    command.call(client_.getCommandInterface());
}
