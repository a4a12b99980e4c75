#pragma once
// The one path of the GUI's commands to the client. The back end and the local settings bridge
// send every command through a CCommandPort, never through the client's command interface.
//
// Each operation returns true when the command was handed to the client and false when it was
// refused: the client is not running (its command interface throws bsc::Exception "Cannot
// enqueue command: Not running!"), or the port was detached. A refusal is logged as WARN
// "command <name> refused: <reason>" and never leaves the port as an exception, so no command
// can take down a constructor, a slot or a QML call; the caller undoes its own step.
//
// CClientCommandPort sends to a desktop::ClientInterface, and only while the client reports
// KVO_STARTED. The client interface is not owned: whoever destroys it detaches the port first,
// and from then on nothing reaches it.
//
// Every command also has a printable form, "name(arguments)" with texts in double quotes and
// the password masked, which a port for tests records instead of sending.
//
// Threads: the GUI thread only (the back end, the settings bridge and QML run there).

#include <VAdid/vadid_export.h>

#include <functional>
#include <string>

namespace morl2_client {
namespace desktop {
class ClientInterface;
class ICommandInterface;
} // namespace desktop
} // namespace morl2_client

class VADID_EXPORT CCommandPort
{
public:
    CCommandPort(const CCommandPort&) = delete;
    CCommandPort& operator=(const CCommandPort&) = delete;
    virtual ~CCommandPort();

    // ---- login and the server's lists (client core)
    bool setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin);
    bool login();
    bool logout(bool clearLoginData);
    bool cancelLogin();
    bool requestServerListData();
    bool requestContactListData();
    bool requestCameraListData();
    bool requestImageListData();
    bool requestPhotoById(int id);
    bool deletePhoto(int id);

    // ---- calls, observation, door and light (call handling)
    bool startCall(const std::string& callId, const std::string& callNumber);
    bool acceptActiveCall();
    bool endActiveCall();
    bool setCallVideoSink(void* videoSink);
    bool startCameraObservation(const std::string& callId, const std::string& cameraCallNumber,
                                void* videoSink);
    bool stopCameraObservation(const std::string& callId);
    bool takeSnapshot(const std::string& callNumber);
    bool openDoor(const std::string& doorCallNumber);
    bool switchLight();

    // ---- audio (the settings bridge)
    bool setRingtoneVolume(unsigned volume);
    bool setMicrophoneVolume(unsigned volume);
    bool setVoiceVolume(unsigned volume);
    bool setRingtoneMute(bool mute);
    bool setRingtone(const std::string& ringtonePath);

    // Every later command is refused. Cannot be undone.
    void detach();
    bool isDetached() const { return detached_; }

protected:
    CCommandPort() = default;

    struct Command
    {
        const char* name;
        // The arguments' printable form, without the brackets; passwords masked.
        std::string arguments;
        // Calls the operation of the same name on the client's command interface.
        std::function<void(morl2_client::desktop::ICommandInterface&)> call;
    };

    // Hands the command on; an exception refuses it.
    virtual void deliver(const Command& command) = 0;

private:
    bool send(const Command& command);

    bool detached_ = false;
};

// The port over the running client.
class VADID_EXPORT CClientCommandPort : public CCommandPort
{
public:
    // `client` is not owned; detach the port before it is destroyed.
    explicit CClientCommandPort(morl2_client::desktop::ClientInterface& client);
    ~CClientCommandPort() override;

protected:
    void deliver(const Command& command) override;

private:
    morl2_client::desktop::ClientInterface& client_;
};
