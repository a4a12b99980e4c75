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
#include <client_core/core_types.h>
#include <execution/generic_command.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <memory>
#include <string>

namespace morl2_client {
namespace gui_base {

class ICommandInterface
{
public:
    virtual ~ICommandInterface() = default;

    // ---- calls, observation, call forwarding, do-not-disturb (call manager)
    virtual void startCall(const core::CallId& callId,
                           const phone_data_types::Extension& extension) = 0;
    virtual void acceptCall(const core::CallId& callId) = 0;
    virtual void acceptActiveCall() = 0;
    virtual void endCall(const core::CallId& callId) = 0;
    virtual void endActiveCall() = 0;
    // The sink element of the call's video; passed on as the pointer, never owned.
    virtual void setCallVideoSink(void* videoSink) = 0;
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
    virtual void toggleActionForActiveCall() = 0;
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
    using C0 = execution::GenericCommandNgWithWithZeroParameters2<Sink, void (Sink::*)()>;
    template <typename P1>
    using C1 = execution::GenericCommandNgWithWithOneParameter2<Sink, P1, void (Sink::*)(P1)>;
    template <typename P1, typename P2>
    using C2 =
        execution::GenericCommandNgWithWithTwoParameters2<Sink, P1, P2, void (Sink::*)(P1, P2)>;
    template <typename P1, typename P2, typename P3>
    using C3 = execution::GenericCommandNgWithWithThreeParameters2<Sink, P1, P2, P3,
                                                                   void (Sink::*)(P1, P2, P3)>;

public:
    explicit CommandInterface(bsc::CommandExecutor<Sink>* executor)
        : executor_(executor)
    {
    }

    void startCall(const core::CallId& callId,
                   const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(
            std::make_shared<C2<const core::CallId&, const phone_data_types::Extension&>>(
                callId, extension, &Sink::startCall));
    }
    void acceptCall(const core::CallId& callId) override
    {
        executor_->enqueue(std::make_shared<C1<const core::CallId&>>(callId, &Sink::acceptCall));
    }
    void acceptActiveCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::acceptActiveCall));
    }
    void endCall(const core::CallId& callId) override
    {
        executor_->enqueue(std::make_shared<C1<const core::CallId&>>(callId, &Sink::endCall));
    }
    void endActiveCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::endActiveCall));
    }
    void setCallVideoSink(void* videoSink) override
    {
        executor_->enqueue(std::make_shared<C1<void*>>(videoSink, &Sink::setCallVideoSink));
    }
    void startCameraObservation(const core::CallId& callId,
                                const phone_data_types::Extension& extension,
                                void* videoSink) override
    {
        executor_->enqueue(
            std::make_shared<C3<const core::CallId&, const phone_data_types::Extension&, void*>>(
                callId, extension, videoSink, &Sink::startCameraObservation));
    }
    void stopCameraObservation(const core::CallId& callId) override
    {
        executor_->enqueue(
            std::make_shared<C1<const core::CallId&>>(callId, &Sink::stopCameraObservation));
    }
    void takeSnapshot(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(std::make_shared<C1<const phone_data_types::Extension&>>(
            extension, &Sink::takeSnapshot));
    }
    void reqCallForwarding() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqCallForwarding));
    }
    void enableCallForwarding(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(std::make_shared<C1<const phone_data_types::Extension&>>(
            extension, &Sink::enableCallForwarding));
    }
    void reenableCallForwarding() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reenableCallForwarding));
    }
    void disableCallForwarding() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::disableCallForwarding));
    }
    void putCallOnHold(const core::CallId& callId) override
    {
        executor_->enqueue(std::make_shared<C1<const core::CallId&>>(callId, &Sink::putCallOnHold));
    }
    void retrieveCall(const core::CallId& callId) override
    {
        executor_->enqueue(std::make_shared<C1<const core::CallId&>>(callId, &Sink::retrieveCall));
    }
    void setDndSettings(const DndSettings& settings) override
    {
        executor_->enqueue(
            std::make_shared<C1<const DndSettings&>>(settings, &Sink::setDndSettings));
    }
    void reqDndSettings() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqDndSettings));
    }
    void toggleActionForActiveCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::toggleActionForActiveCall));
    }
    void setSelectedExtension(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(std::make_shared<C1<const phone_data_types::Extension&>>(
            extension, &Sink::setSelectedExtension));
    }
    void callSelectedExtension() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::callSelectedExtension));
    }
    void sendDtmf(char digit) override
    {
        executor_->enqueue(std::make_shared<C1<char>>(digit, &Sink::sendDtmf));
    }
    void putCallToForeground(const core::CallId& callId) override
    {
        executor_->enqueue(
            std::make_shared<C1<const core::CallId&>>(callId, &Sink::putCallToForeground));
    }
    void setMicrophoneVolume(unsigned volume) override
    {
        executor_->enqueue(std::make_shared<C1<unsigned>>(volume, &Sink::setMicrophoneVolume));
    }
    void setVoiceVolume(unsigned volume) override
    {
        executor_->enqueue(std::make_shared<C1<unsigned>>(volume, &Sink::setVoiceVolume));
    }
    void setRingtoneVolume(unsigned volume) override
    {
        executor_->enqueue(std::make_shared<C1<unsigned>>(volume, &Sink::setRingtoneVolume));
    }
    void setRingtoneMute(bool mute) override
    {
        executor_->enqueue(std::make_shared<C1<bool>>(mute, &Sink::setRingtoneMute));
    }
    void reqMicrophoneVolume() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqMicrophoneVolume));
    }
    void reqVoiceVolume() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqVoiceVolume));
    }
    void reqRingtoneVolume() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqRingtoneVolume));
    }
    void reqRingtoneMute() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqRingtoneMute));
    }
    void setVoiceVolumeInNineSteps(unsigned step) override
    {
        executor_->enqueue(std::make_shared<C1<unsigned>>(step, &Sink::setVoiceVolumeInNineSteps));
    }
    void setRingtoneVolumeInNineSteps(unsigned step) override
    {
        executor_->enqueue(
            std::make_shared<C1<unsigned>>(step, &Sink::setRingtoneVolumeInNineSteps));
    }
    void setRingtone(const std::string& ringtonePath) override
    {
        executor_->enqueue(
            std::make_shared<C1<const std::string&>>(ringtonePath, &Sink::setRingtone));
    }
    void reqRingtoneList() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqRingtoneList));
    }
    void reqRingtoneForDoorCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqRingtoneForDoorCall));
    }
    void setRingtoneForDoorCall(unsigned ringtoneIndex) override
    {
        executor_->enqueue(
            std::make_shared<C1<unsigned>>(ringtoneIndex, &Sink::setRingtoneForDoorCall));
    }
    void reqRingtoneForStandardCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqRingtoneForStandardCall));
    }
    void setRingtoneForStandardCall(unsigned ringtoneIndex) override
    {
        executor_->enqueue(
            std::make_shared<C1<unsigned>>(ringtoneIndex, &Sink::setRingtoneForStandardCall));
    }
    void reqRingtoneForStoreyCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqRingtoneForStoreyCall));
    }
    void setRingtoneForStoreyCall(unsigned ringtoneIndex) override
    {
        executor_->enqueue(
            std::make_shared<C1<unsigned>>(ringtoneIndex, &Sink::setRingtoneForStoreyCall));
    }
    void setAudioDevice(const std::string& deviceName, const std::string& secondDeviceName) override
    {
        executor_->enqueue(std::make_shared<C2<const std::string&, const std::string&>>(
            deviceName, secondDeviceName, &Sink::setAudioDevice));
    }
    void playRingtone(unsigned ringtoneIndex, unsigned plays, bool ignoreMute) override
    {
        executor_->enqueue(std::make_shared<C3<unsigned, unsigned, bool>>(
            ringtoneIndex, plays, ignoreMute, &Sink::playRingtone));
    }
    void stopRingtone() override { executor_->enqueue(std::make_shared<C0>(&Sink::stopRingtone)); }
    void setMicMuteForCall(const core::CallId& callId, bool mute) override
    {
        executor_->enqueue(std::make_shared<C2<const core::CallId&, bool>>(
            callId, mute, &Sink::setMicMuteForCall));
    }
    void reqMicMuteForCall(const core::CallId& callId) override
    {
        executor_->enqueue(
            std::make_shared<C1<const core::CallId&>>(callId, &Sink::reqMicMuteForCall));
    }
    void setOutputVolumeForCall(unsigned volume) override
    {
        executor_->enqueue(std::make_shared<C1<unsigned>>(volume, &Sink::setOutputVolumeForCall));
    }
    void reqOutputVolumeForCall() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqOutputVolumeForCall));
    }
    void setAudioMode(const AudioMode& audioMode) override
    {
        executor_->enqueue(std::make_shared<C1<const AudioMode&>>(audioMode, &Sink::setAudioMode));
    }
    void reqAudioMode() override { executor_->enqueue(std::make_shared<C0>(&Sink::reqAudioMode)); }
    void reqJournalEntryList() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqJournalEntryList));
    }
    void deleteJournal() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::deleteJournal));
    }
    void deleteJournalEntry(const phone_data_types::JournalEntryId& entryId) override
    {
        executor_->enqueue(std::make_shared<C1<const phone_data_types::JournalEntryId&>>(
            entryId, &Sink::deleteJournalEntry));
    }
    void reqImageForJournalEntry(const phone_data_types::CallId& callId) override
    {
        executor_->enqueue(std::make_shared<C1<const phone_data_types::CallId&>>(
            callId, &Sink::reqImageForJournalEntry));
    }
    void reqPhoneBookContactList() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqPhoneBookContactList));
    }
    void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override
    {
        executor_->enqueue(std::make_shared<C1<const phonebook_data_types::PhonebookContact&>>(
            contact, &Sink::addPhoneBookContact));
    }
    void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override
    {
        executor_->enqueue(std::make_shared<C1<const phonebook_data_types::PhonebookContact&>>(
            contact, &Sink::setPhoneBookContact));
    }
    void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override
    {
        executor_->enqueue(std::make_shared<C1<const phonebook_data_types::PhonebookContact&>>(
            contact, &Sink::deletePhoneBookContact));
    }
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension) override
    {
        executor_->enqueue(std::make_shared<C1<const phone_data_types::Extension&>>(
            extension, &Sink::reqPhoneBookContactByCallnumber));
    }
    void reqIpCameraList() override
    {
        executor_->enqueue(std::make_shared<C0>(&Sink::reqIpCameraList));
    }
    void addIpCamera(const std::string& name, const std::string& url) override
    {
        executor_->enqueue(std::make_shared<C2<const std::string&, const std::string&>>(
            name, url, &Sink::addIpCamera));
    }
    void setIpCamera(const IpCamera& camera) override
    {
        executor_->enqueue(std::make_shared<C1<const IpCamera&>>(camera, &Sink::setIpCamera));
    }
    void deleteIpCamera(unsigned cameraId) override
    {
        executor_->enqueue(std::make_shared<C1<unsigned>>(cameraId, &Sink::deleteIpCamera));
    }
    void startIpCameraObservation(const IpCamera& camera) override
    {
        executor_->enqueue(
            std::make_shared<C1<const IpCamera&>>(camera, &Sink::startIpCameraObservation));
    }
    void stopIpCameraObservation(const IpCamera& camera) override
    {
        executor_->enqueue(
            std::make_shared<C1<const IpCamera&>>(camera, &Sink::stopIpCameraObservation));
    }
    void openDoor(const std::string& doorExtension) override
    {
        executor_->enqueue(
            std::make_shared<C1<const std::string&>>(doorExtension, &Sink::openDoor));
    }
    void switchLight() override { executor_->enqueue(std::make_shared<C0>(&Sink::switchLight)); }

private:
    bsc::CommandExecutor<Sink>* executor_;
};

} // namespace gui_base
} // namespace morl2_client
