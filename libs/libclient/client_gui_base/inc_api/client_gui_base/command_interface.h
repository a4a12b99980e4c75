/*
 * Declares the GUI's command operations as the pure interface ICommandInterface and implements
 * every one of them once, in the class template CommandInterface<Sink>. Each override forwards to
 * the same-named member of Sink through bsc::makeSinkCommand and hands the result to the stored
 * executor. GUI code programs against ICommandInterface only, so the concrete sink type appears
 * only where the template is instantiated. Adding an operation therefore needs three matching
 * entries: a pure virtual in the base, an override in the template and a member in the sink, with
 * parameters that accept the forwarded arguments in the same order. The template's only state is
 * the executor pointer, so control passes straight from the caller's thread into the executor's
 * queue and later on to the sink.
 */
#pragma once
// The GUI's commands to call handling and the client services: calls and camera observation,
// call forwarding, do-not-disturb, volumes and ringtones, the audio mode, the call journal, the
// phone book, IP cameras, the door and the light.
//
// Every operation copies its arguments into one command that calls the sink member of the
// same name, queues it on the command executor and returns at once; the result comes back
// later as a notification. Before the executor runs, and from the start of its stop on, an
// operation throws bsc::Exception "Cannot enqueue command: Not running!" and queues nothing.
// A video-sink pointer is copied as the pointer: the command neither owns nor keeps alive
// what it points to.
//
// Threads: any thread may call an operation; the interface holds nothing that changes after
// construction. The sink members run on the executor's worker, one command at a time, in
// call order.

#include <client_gui_base/gui_base_types.h>

#include <client_basic/command_executor.h>
#include <client_basic/sink_command.h>
#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <memory>
#include <string>

namespace morl2_client {
namespace gui_base {

// The abstract side that GUI code holds. It names no sink or executor type, so one pointer to it
// serves any CommandInterface instantiation. Every operation returns void because results come
// back later as notifications, not through the call itself.
class ICommandInterface
{
public:
    // Virtual, so deleting a CommandInterface through a pointer to this base runs the derived
    // destructor; the base itself owns nothing.
    virtual ~ICommandInterface() = default;

    // ---- calls, observation, call forwarding, do-not-disturb (call manager)
    virtual void startCall(const core::CallId& callId,
                           const phone_data_types::Extension& extension) = 0;
    virtual void acceptCall(const core::CallId& callId) = 0;
    // No call id travels with this command. Which call counts as active is settled by the sink
    // when the command runs, after every command queued before it, not at the moment of this call.
    virtual void acceptActiveCall() = 0;
    virtual void endCall(const core::CallId& callId) = 0;
    virtual void endActiveCall() = 0;
    // The sink element of the call's video; passed on as the pointer, never owned.
    virtual void setCallVideoSink(void* videoSink) = 0;
    // Takes the same kind of video-sink pointer as setCallVideoSink, but bound to one call id and
    // extension; stopCameraObservation below needs only the call id.
    virtual void startCameraObservation(const core::CallId& callId,
                                        const phone_data_types::Extension& extension,
                                        void* videoSink) = 0;
    virtual void stopCameraObservation(const core::CallId& callId) = 0;
    virtual void takeSnapshot(const phone_data_types::Extension& extension) = 0;
    virtual void reqCallForwarding() = 0;
    virtual void enableCallForwarding(const phone_data_types::Extension& extension) = 0;
    virtual void reenableCallForwarding() = 0;
    virtual void disableCallForwarding() = 0;
    virtual void putCallOnHold(const core::CallId& callId) = 0;
    virtual void retrieveCall(const core::CallId& callId) = 0;
    virtual void setDndSettings(const DndSettings& settings) = 0;
    virtual void reqDndSettings() = 0;
    // Like acceptActiveCall, this acts on whatever call the sink treats as active when the command
    // is executed, not when it is queued.
    virtual void toggleActionForActiveCall() = 0;
    // Commands run one at a time in call order. So setSelectedExtension followed by
    // callSelectedExtension from one thread reaches the sink in that order, and the call uses the
    // extension just set. Calls interleaved from two threads get no such pairing.
    virtual void setSelectedExtension(const phone_data_types::Extension& extension) = 0;
    virtual void callSelectedExtension() = 0;
    virtual void sendDtmf(char digit) = 0;
    virtual void putCallToForeground(const core::CallId& callId) = 0;
    // ---- volumes, ringtones, audio devices and mode (audio manager)
    virtual void setMicrophoneVolume(unsigned volume) = 0;
    virtual void setVoiceVolume(unsigned volume) = 0;
    virtual void setRingtoneVolume(unsigned volume) = 0;
    virtual void setRingtoneMute(bool mute) = 0;
    virtual void reqMicrophoneVolume() = 0;
    virtual void reqVoiceVolume() = 0;
    virtual void reqRingtoneVolume() = 0;
    virtual void reqRingtoneMute() = 0;
    // The step goes to the sink unchanged; no range is checked at this layer.
    virtual void setVoiceVolumeInNineSteps(unsigned step) = 0;
    virtual void setRingtoneVolumeInNineSteps(unsigned step) = 0;
    virtual void setRingtone(const std::string& ringtonePath) = 0;
    virtual void reqRingtoneList() = 0;
    virtual void reqRingtoneForDoorCall() = 0;
    virtual void setRingtoneForDoorCall(unsigned ringtoneIndex) = 0;
    virtual void reqRingtoneForStandardCall() = 0;
    virtual void setRingtoneForStandardCall(unsigned ringtoneIndex) = 0;
    virtual void reqRingtoneForStoreyCall() = 0;
    virtual void setRingtoneForStoreyCall(unsigned ringtoneIndex) = 0;
    virtual void setAudioDevice(const std::string& deviceName,
                                const std::string& secondDeviceName) = 0;
    // `plays` 0: repeated until stopped.
    virtual void playRingtone(unsigned ringtoneIndex, unsigned plays, bool ignoreMute) = 0;
    virtual void stopRingtone() = 0;
    virtual void setMicMuteForCall(const core::CallId& callId, bool mute) = 0;
    virtual void reqMicMuteForCall(const core::CallId& callId) = 0;
    virtual void setOutputVolumeForCall(unsigned volume) = 0;
    virtual void reqOutputVolumeForCall() = 0;
    virtual void setAudioMode(const AudioMode& audioMode) = 0;
    virtual void reqAudioMode() = 0;
    // ---- call journal (journal manager)
    virtual void reqJournalEntryList() = 0;
    virtual void deleteJournal() = 0;
    virtual void deleteJournalEntry(const phone_data_types::JournalEntryId& entryId) = 0;
    // Takes phone_data_types::CallId, a different type from the core::CallId taken by the call
    // operations above.
    virtual void reqImageForJournalEntry(const phone_data_types::CallId& callId) = 0;
    // ---- phone book (phone book manager)
    virtual void reqPhoneBookContactList() = 0;
    virtual void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension) = 0;
    // ---- IP cameras (IP camera manager)
    virtual void reqIpCameraList() = 0;
    virtual void addIpCamera(const std::string& name, const std::string& url) = 0;
    virtual void setIpCamera(const IpCamera& camera) = 0;
    // Identifies the camera by its numeric id alone, while setIpCamera and the observation
    // operations pass a whole IpCamera.
    virtual void deleteIpCamera(unsigned cameraId) = 0;
    virtual void startIpCameraObservation(const IpCamera& camera) = 0;
    virtual void stopIpCameraObservation(const IpCamera& camera) = 0;
    // ---- door and light (I/O manager)
    // An empty extension: the door of the last call.
    virtual void openDoor(const std::string& doorExtension) = 0;
    virtual void switchLight() = 0;
};

// The operations over a sink with a member of each operation's name and parameters. The
// executor is not owned and must outlive the interface.
template <typename Sink>
class CommandInterface : public virtual ICommandInterface
{
public:
    // Stores the pointer as given, without checking it; explicit keeps a bare executor pointer
    // from converting to a CommandInterface implicitly. The virtual inheritance from
    // ICommandInterface means a class that derives from this and from other classes based on
    // ICommandInterface shares one base subobject.
    explicit CommandInterface(bsc::CommandExecutor<Sink>* executor)
        : executor_(executor)
    {
    }

    void startCall(const core::CallId& callId,
                   const phone_data_types::Extension& extension) override
    {
        // Every override has this shape. The member pointer names the Sink member, the arguments
        // follow in that member's parameter order, and makeSinkCommand<Sink> binds them into the
        // command handed to enqueue. The override keyword turns any drift from the base signature
        // into a compile error.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::startCall, callId, extension));
    }
    void acceptCall(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::acceptCall, callId));
    }
    void acceptActiveCall() override
    {
        // Operations without parameters queue a command that carries only the member pointer.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::acceptActiveCall));
    }
    void endCall(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::endCall, callId));
    }
    void endActiveCall() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::endActiveCall));
    }
    void setCallVideoSink(void* videoSink) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setCallVideoSink, videoSink));
    }
    void startCameraObservation(const core::CallId& callId,
                                const phone_data_types::Extension& extension,
                                void* videoSink) override
    {
        // The order callId, extension, videoSink must line up with the parameters of
        // Sink::startCameraObservation.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::startCameraObservation, callId,
                                                      extension, videoSink));
    }
    void stopCameraObservation(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::stopCameraObservation, callId));
    }
    void takeSnapshot(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::takeSnapshot, extension));
    }
    void reqCallForwarding() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqCallForwarding));
    }
    void enableCallForwarding(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::enableCallForwarding, extension));
    }
    void reenableCallForwarding() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reenableCallForwarding));
    }
    void disableCallForwarding() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::disableCallForwarding));
    }
    void putCallOnHold(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::putCallOnHold, callId));
    }
    void retrieveCall(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::retrieveCall, callId));
    }
    void setDndSettings(const DndSettings& settings) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setDndSettings, settings));
    }
    void reqDndSettings() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqDndSettings));
    }
    void toggleActionForActiveCall() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::toggleActionForActiveCall));
    }
    void setSelectedExtension(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setSelectedExtension, extension));
    }
    void callSelectedExtension() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::callSelectedExtension));
    }
    void sendDtmf(char digit) override
    {
        // A single char passed by value; any character is queued, with no check here that it is a
        // dialable digit.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::sendDtmf, digit));
    }
    void putCallToForeground(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::putCallToForeground, callId));
    }
    void setMicrophoneVolume(unsigned volume) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setMicrophoneVolume, volume));
    }
    void setVoiceVolume(unsigned volume) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setVoiceVolume, volume));
    }
    void setRingtoneVolume(unsigned volume) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setRingtoneVolume, volume));
    }
    void setRingtoneMute(bool mute) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setRingtoneMute, mute));
    }
    void reqMicrophoneVolume() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqMicrophoneVolume));
    }
    void reqVoiceVolume() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqVoiceVolume));
    }
    void reqRingtoneVolume() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqRingtoneVolume));
    }
    void reqRingtoneMute() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqRingtoneMute));
    }
    void setVoiceVolumeInNineSteps(unsigned step) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setVoiceVolumeInNineSteps, step));
    }
    void setRingtoneVolumeInNineSteps(unsigned step) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setRingtoneVolumeInNineSteps, step));
    }
    void setRingtone(const std::string& ringtonePath) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setRingtone, ringtonePath));
    }
    void reqRingtoneList() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqRingtoneList));
    }
    void reqRingtoneForDoorCall() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqRingtoneForDoorCall));
    }
    void setRingtoneForDoorCall(unsigned ringtoneIndex) override
    {
        executor_->enqueue(
            bsc::makeSinkCommand<Sink>(&Sink::setRingtoneForDoorCall, ringtoneIndex));
    }
    void reqRingtoneForStandardCall() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqRingtoneForStandardCall));
    }
    void setRingtoneForStandardCall(unsigned ringtoneIndex) override
    {
        executor_->enqueue(
            bsc::makeSinkCommand<Sink>(&Sink::setRingtoneForStandardCall, ringtoneIndex));
    }
    void reqRingtoneForStoreyCall() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqRingtoneForStoreyCall));
    }
    void setRingtoneForStoreyCall(unsigned ringtoneIndex) override
    {
        executor_->enqueue(
            bsc::makeSinkCommand<Sink>(&Sink::setRingtoneForStoreyCall, ringtoneIndex));
    }
    void setAudioDevice(const std::string& deviceName, const std::string& secondDeviceName) override
    {
        // deviceName and secondDeviceName reach the sink in this order. Both are strings, so
        // swapping them here would still compile and would silently swap the devices.
        executor_->enqueue(
            bsc::makeSinkCommand<Sink>(&Sink::setAudioDevice, deviceName, secondDeviceName));
    }
    void playRingtone(unsigned ringtoneIndex, unsigned plays, bool ignoreMute) override
    {
        // ignoreMute is forwarded as given; this layer does not look at the current ringtone mute.
        executor_->enqueue(
            bsc::makeSinkCommand<Sink>(&Sink::playRingtone, ringtoneIndex, plays, ignoreMute));
    }
    void stopRingtone() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::stopRingtone));
    }
    void setMicMuteForCall(const core::CallId& callId, bool mute) override
    {
        // Mute is per call and carries the call id, whereas setOutputVolumeForCall and
        // reqOutputVolumeForCall below carry none.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setMicMuteForCall, callId, mute));
    }
    void reqMicMuteForCall(const core::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqMicMuteForCall, callId));
    }
    void setOutputVolumeForCall(unsigned volume) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setOutputVolumeForCall, volume));
    }
    void reqOutputVolumeForCall() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqOutputVolumeForCall));
    }
    void setAudioMode(const AudioMode& audioMode) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setAudioMode, audioMode));
    }
    void reqAudioMode() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqAudioMode));
    }
    void reqJournalEntryList() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqJournalEntryList));
    }
    void deleteJournal() override
    {
        // Carries no arguments, unlike deleteJournalEntry; what the whole-journal delete covers is
        // up to the sink.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::deleteJournal));
    }
    void deleteJournalEntry(const phone_data_types::JournalEntryId& entryId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::deleteJournalEntry, entryId));
    }
    void reqImageForJournalEntry(const phone_data_types::CallId& callId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqImageForJournalEntry, callId));
    }
    void reqPhoneBookContactList() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqPhoneBookContactList));
    }
    void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::addPhoneBookContact, contact));
    }
    void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setPhoneBookContact, contact));
    }
    void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::deletePhoneBookContact, contact));
    }
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(
            bsc::makeSinkCommand<Sink>(&Sink::reqPhoneBookContactByCallnumber, extension));
    }
    void reqIpCameraList() override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::reqIpCameraList));
    }
    void addIpCamera(const std::string& name, const std::string& url) override
    {
        // Name and url go as two separate strings; no camera id is chosen here.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::addIpCamera, name, url));
    }
    void setIpCamera(const IpCamera& camera) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::setIpCamera, camera));
    }
    void deleteIpCamera(unsigned cameraId) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::deleteIpCamera, cameraId));
    }
    void startIpCameraObservation(const IpCamera& camera) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::startIpCameraObservation, camera));
    }
    void stopIpCameraObservation(const IpCamera& camera) override
    {
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::stopIpCameraObservation, camera));
    }
    void openDoor(const std::string& doorExtension) override
    {
        // The string is queued exactly as given, an empty one included.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::openDoor, doorExtension));
    }
    void switchLight() override
    {
        // Like every operation, this only queues and never acts on the light itself.
        executor_->enqueue(bsc::makeSinkCommand<Sink>(&Sink::switchLight));
    }

private:
    // The only member: a non-owning pointer, written once by the constructor and only read
    // afterwards, so the template adds no state that needs guarding across threads.
    bsc::CommandExecutor<Sink>* executor_;
};

} // namespace gui_base
} // namespace morl2_client
