// The desktop command interface: every operation through desktop::ICommandInterface reaches the
// sink member of its own name with copies of its arguments, in call order; the gui_base part of
// the desktop command sink looks its manager up.

#include <orvy/command_interface.h>

#include <client_basic/command_executor.h>
#include <client_basic/manager.h>
#include <client_basic/stateful.h>
#include <client_core/client_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using namespace morl2_client;
using namespace std::string_literals;
using phone_data_types::Extension;
using phone_data_types::JournalEntryId;
using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookEntry;

// ---- how a recorded argument reads ---------------------------------------------------------

std::string show(const std::string& text)
{
    // Each show overload renders one argument type as the text the sink records. record calls show
    // on every argument, so overload resolution on the argument's declared type picks the
    // rendering, and an argument type that matches no overload, even by conversion, fails to
    // compile.
    return text;
}
template <typename Tag>
std::string show(const basic::TypePromoter<std::string, Tag>& id)
{
    // Ids that wrap a std::string read as the wrapped text, whatever their tag, so an id made from
    // "call-7" records as call-7.
    return id.get();
}
std::string show(const phone_data_types::CallId& id)
{
    // This call id wraps a CompactUuid and reads in its HEX form, the same form journalCallId
    // parses, so the recorded text equals the 32 hex digits given there.
    return id.get().toString(types::CompactUuid::HEX);
}
std::string show(bool flag)
{
    // Spelled out rather than 1 or 0 so the expected rows can write true and false.
    return flag ? "true" : "false";
}
std::string show(unsigned number)
{
    return std::to_string(number);
}
std::string show(std::int32_t number)
{
    // Signed, so deletePhoto's -3 records with its minus sign.
    return std::to_string(number);
}
std::string show(char character)
{
    // Kept apart from the integer overloads: without it a char would be promoted to an integer
    // overload, and '#' would record as its character code instead of as #.
    return std::string(1, character);
}
std::string show(void* pointer)
{
    // A pointer reads as the stream formats it. It is never dereferenced, so only its value
    // reaches the record, and the rows expect the 0x-prefixed hex form.
    std::ostringstream out;
    out << pointer;
    return out.str();
}
std::string show(const core::LoginData& data)
{
    // Server, user name, password and flag go in braces, comma-separated, with the flag spelled by
    // show(bool), so a true flag ends the text with ,true}.
    return "{" + data.server + "," + data.userName + "," + data.password + "," + show(data.flag) +
           "}";
}
std::string show(const PhonebookContact& contact)
{
    // The seven fields come first, then the entries in brackets. Each entry sits in its own braces
    // with nothing between entries, so contact()'s two entries give [{e-1,...}{e-2,...}] as
    // CONTACT_TEXT spells it.
    std::string text = "{" + contact.id_ + "," + contact.directoryId_ + "," + contact.firstname_ +
                       "," + contact.lastname_ + "," + contact.company_ + "," +
                       phonebook_data_types::PhonebookContactType::toString(contact.type_) + "," +
                       std::to_string(contact.origin_) + ",[";
    for (const auto& entry : contact.entries_)
        text += "{" + entry.id_ + "," + entry.type_ + "," + entry.callnumber_ + "," +
                show(entry.favorite_) + "}";
    return text + "]}";
}
std::string show(const gui_base::DndSettings& settings)
{
    // Only the enabled flag is rendered, so {true} for dndSettings().
    return "{" + show(settings.enabled) + "}";
}
std::string show(const gui_base::AudioMode& mode)
{
    // AudioMode supplies its own text, which is TABLE for audioMode().
    return mode.toString();
}
std::string show(const gui_base::IpCamera& camera)
{
    // Id, name and url, so ipCamera() renders as {12,Porch,...}.
    return "{" + std::to_string(camera.id) + "," + camera.name + "," + camera.url + "}";
}

// ---- a sink with the 80 member names that records each call as "name(arg,...)" -----------

class RecordingSink
{
public:
    // __func__ is the enclosing member's own name, so each record starts with the name of the
    // member actually reached. A command routed to the wrong member records that member's name,
    // and the comparison in the test fails.
    void logout(bool clearLoginData) { record(__func__, clearLoginData); }
    void requestSavedLoginData() { record(__func__); }
    void updateLoginData(const core::LoginData& loginData) { record(__func__, loginData); }
    void setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin)
    {
        record(__func__, server, userName, password, passwordHashed, ignoreAccountInUse, autoLogin);
    }
    void login() { record(__func__); }
    void cancelLogin() { record(__func__); }
    void requestServerListData() { record(__func__); }
    void requestContactListData() { record(__func__); }
    void requestCameraListData() { record(__func__); }
    void requestImageListData() { record(__func__); }
    void requestPhotoById(std::int32_t id) { record(__func__, id); }
    void deletePhoto(std::int32_t id) { record(__func__, id); }
    void deleteAllPhotos() { record(__func__); }
    void requestLicenseText() { record(__func__); }
    void startCall(const core::CallId& callId, const Extension& extension)
    {
        record(__func__, callId, extension);
    }
    void acceptCall(const core::CallId& callId) { record(__func__, callId); }
    void acceptActiveCall() { record(__func__); }
    void endCall(const core::CallId& callId) { record(__func__, callId); }
    void endActiveCall() { record(__func__); }
    // Only the pointer's value is recorded; the sink never follows it.
    void setCallVideoSink(void* videoSink) { record(__func__, videoSink); }
    void startCameraObservation(const core::CallId& callId, const Extension& extension,
                                void* videoSink)
    {
        record(__func__, callId, extension, videoSink);
    }
    void stopCameraObservation(const core::CallId& callId) { record(__func__, callId); }
    void takeSnapshot(const Extension& extension) { record(__func__, extension); }
    void reqCallForwarding() { record(__func__); }
    void enableCallForwarding(const Extension& extension) { record(__func__, extension); }
    void reenableCallForwarding() { record(__func__); }
    void disableCallForwarding() { record(__func__); }
    void putCallOnHold(const core::CallId& callId) { record(__func__, callId); }
    void retrieveCall(const core::CallId& callId) { record(__func__, callId); }
    void setDndSettings(const gui_base::DndSettings& settings) { record(__func__, settings); }
    void reqDndSettings() { record(__func__); }
    void toggleActionForActiveCall() { record(__func__); }
    void setSelectedExtension(const Extension& extension) { record(__func__, extension); }
    void callSelectedExtension() { record(__func__); }
    void sendDtmf(char digit) { record(__func__, digit); }
    void putCallToForeground(const core::CallId& callId) { record(__func__, callId); }
    void setMicrophoneVolume(unsigned volume) { record(__func__, volume); }
    void setVoiceVolume(unsigned volume) { record(__func__, volume); }
    void setRingtoneVolume(unsigned volume) { record(__func__, volume); }
    void setRingtoneMute(bool mute) { record(__func__, mute); }
    void reqMicrophoneVolume() { record(__func__); }
    void reqVoiceVolume() { record(__func__); }
    void reqRingtoneVolume() { record(__func__); }
    void reqRingtoneMute() { record(__func__); }
    void setVoiceVolumeInNineSteps(unsigned step) { record(__func__, step); }
    void setRingtoneVolumeInNineSteps(unsigned step) { record(__func__, step); }
    void setRingtone(const std::string& ringtonePath) { record(__func__, ringtonePath); }
    void reqRingtoneList() { record(__func__); }
    void reqRingtoneForDoorCall() { record(__func__); }
    void setRingtoneForDoorCall(unsigned ringtoneIndex) { record(__func__, ringtoneIndex); }
    void reqRingtoneForStandardCall() { record(__func__); }
    void setRingtoneForStandardCall(unsigned ringtoneIndex) { record(__func__, ringtoneIndex); }
    void reqRingtoneForStoreyCall() { record(__func__); }
    void setRingtoneForStoreyCall(unsigned ringtoneIndex) { record(__func__, ringtoneIndex); }
    void setAudioDevice(const std::string& deviceName, const std::string& secondDeviceName)
    {
        record(__func__, deviceName, secondDeviceName);
    }
    void playRingtone(unsigned ringtoneIndex, unsigned plays, bool ignoreMute)
    {
        record(__func__, ringtoneIndex, plays, ignoreMute);
    }
    void stopRingtone() { record(__func__); }
    void setMicMuteForCall(const core::CallId& callId, bool mute)
    {
        record(__func__, callId, mute);
    }
    void reqMicMuteForCall(const core::CallId& callId) { record(__func__, callId); }
    void setOutputVolumeForCall(unsigned volume) { record(__func__, volume); }
    void reqOutputVolumeForCall() { record(__func__); }
    void setAudioMode(const gui_base::AudioMode& audioMode) { record(__func__, audioMode); }
    void reqAudioMode() { record(__func__); }
    void reqJournalEntryList() { record(__func__); }
    void deleteJournal() { record(__func__); }
    void deleteJournalEntry(const JournalEntryId& entryId) { record(__func__, entryId); }
    void reqImageForJournalEntry(const phone_data_types::CallId& callId)
    {
        record(__func__, callId);
    }
    void reqPhoneBookContactList() { record(__func__); }
    void addPhoneBookContact(const PhonebookContact& contact) { record(__func__, contact); }
    void setPhoneBookContact(const PhonebookContact& contact) { record(__func__, contact); }
    void deletePhoneBookContact(const PhonebookContact& contact) { record(__func__, contact); }
    void reqPhoneBookContactByCallnumber(const Extension& extension)
    {
        record(__func__, extension);
    }
    void reqIpCameraList() { record(__func__); }
    void addIpCamera(const std::string& name, const std::string& url)
    {
        record(__func__, name, url);
    }
    void setIpCamera(const gui_base::IpCamera& camera) { record(__func__, camera); }
    void deleteIpCamera(unsigned cameraId) { record(__func__, cameraId); }
    void startIpCameraObservation(const gui_base::IpCamera& camera) { record(__func__, camera); }
    void stopIpCameraObservation(const gui_base::IpCamera& camera) { record(__func__, camera); }
    void openDoor(const std::string& doorExtension) { record(__func__, doorExtension); }
    void switchLight() { record(__func__); }

    // Read after the executor has stopped: its join orders the worker's writes before.
    std::vector<std::string> calls;

private:
    // Builds "member(arg1,arg2,...)". For each argument in order, the fold appends the separator
    // and then the argument, and the separator becomes a comma only after the first, so no
    // trailing comma appears. With no arguments the fold is empty and the text is "member()".
    template <typename... Args>
    void record(const char* member, const Args&... args)
    {
        std::string text = member;
        text += '(';
        // With an empty argument pack the separator is never read, which is what the attribute
        // allows for.
        [[maybe_unused]] const char* separator = "";
        ((text += separator, text += show(args), separator = ","), ...);
        // Appended on the executor's thread, while the commands run.
        calls.push_back(text + ")");
    }
};

// The three parts over the recording sink, joined as desktop::CommandInterface joins them.
class RecordingCommandInterface : public virtual desktop::ICommandInterface,
                                  public core::CommandInterface<RecordingSink>,
                                  public desktop_base::CommandInterface<RecordingSink>,
                                  public gui_base::CommandInterface<RecordingSink>
{
public:
    // All three parts take the same executor, so every operation, whichever part implements it,
    // goes into one queue. That single queue is what lets the test check the overall call order.
    explicit RecordingCommandInterface(bsc::CommandExecutor<RecordingSink>* executor)
        : core::CommandInterface<RecordingSink>(executor)
        , desktop_base::CommandInterface<RecordingSink>(executor)
        , gui_base::CommandInterface<RecordingSink>(executor)
    {
    }
};

// ---- the operations --------------------------------------------------------------------------

// Calls `operation` with the arguments held on the heap, then sets each to its type's default
// value and frees it: a command that kept a reference in place of a copy would pass on the
// spoilt value, or read freed memory (AddressSanitizer).
template <typename Operation, typename Arguments>
void callThenSpoil(Operation operation, Arguments arguments)
{
    // The heap object is the only owner of the arguments from here on. std::apply hands each
    // element to operation as an lvalue, and OP's lambda takes them by reference, so the command
    // receives these very objects.
    auto held = std::make_unique<Arguments>(std::move(arguments));
    std::apply(operation, *held);
    // Assigns T{} to each element, with decay_t stripping the reference from decltype(argument).
    // Strings become empty, numbers zero, bools false, the video pointer null and ids
    // default-constructed.
    std::apply([](auto&... argument) { ((argument = std::decay_t<decltype(argument)>{}), ...); },
               *held);
    // Freed while the command still waits in the executor's queue, because the first test only
    // starts the executor after every call has been made.
    held.reset();
}

// One row of the table: the member name, the expected argument text, which part the row belongs
// to, and a type-erased call that runs the operation once on a given interface.
struct Operation
{
    std::string name;
    std::string recorded; // the arguments as the sink records them
    // True for rows written with GUI_OP, false for rows written with CORE_OP.
    bool guiBase;
    std::function<void(desktop::ICommandInterface&)> call;

    // The record the sink should make: openDoor with recorded **71 gives openDoor(**71), and login
    // with an empty recorded gives login().
    std::string expected() const { return name + "(" + recorded + ")"; }
};

// A row: the operation `name` of desktop::ICommandInterface, called with `arguments` (a list in
// parentheses), and the arguments as the sink records them.
// clang-format off
#define OP(guiBase, name, arguments, recorded)                                                 \
    Operation{#name, recorded, guiBase, [](desktop::ICommandInterface& commands) {             \
        callThenSpoil([&commands](auto&... a) { commands.name(a...); },                        \
                      std::make_tuple arguments);                                              \
    }}
// CORE_OP and GUI_OP differ only in the guiBase flag. In OP, #name turns the member name into
// text, and the parenthesised arguments follow std::make_tuple. So (callId(), extension()) becomes
// a tuple holding a core::CallId and an Extension by value, while () gives an empty tuple and a
// call with no arguments.
#define CORE_OP(...) OP(false, __VA_ARGS__)
#define GUI_OP(...) OP(true, __VA_ARGS__)
// clang-format on

core::CallId callId()
{
    // Each helper builds a new value on every call, so each row starts from exactly the value its
    // recorded text shows.
    return core::CallId("call-7"s);
}
Extension extension()
{
    return Extension("**61"s);
}
void* videoSink()
{
    // The pointer only needs a recognisable value, since nothing dereferences it.
    return reinterpret_cast<void*>(std::uintptr_t{0x5eed0});
}
phone_data_types::CallId journalCallId()
{
    types::CompactUuid uuid;
    // Parsed from HEX so that show, which prints the same form, gives back this very string.
    uuid.fromString("00112233445566778899aabbccddeeff", types::CompactUuid::HEX);
    return phone_data_types::CallId(uuid);
}
core::LoginData loginData()
{
    // The fourth member is the flag that loginData's rendering ends with.
    return core::LoginData{"door.example", "anna", "s3cret", true};
}
PhonebookContact contact()
{
    // CONTACT_TEXT puts c-1 first and 3 after the type, so this test requires the constructor to
    // store its last argument in id_ and the number in origin_.
    PhonebookContact contact("Anna", "Berg", "Flat 3",
                             phonebook_data_types::PhonebookContactType::INTERNAL, 3, "c-1");
    // Not a constructor argument, so it is set here; it is the second field of the rendered text.
    contact.directoryId_ = "dir-2";
    // Two entries check that every entry is rendered and that entries are joined with no
    // separator.
    contact.entries_ = {PhonebookEntry("e-1", "HOME", "**21", true),
                        PhonebookEntry("e-2", "MOBILE", "0171", false)};
    return contact;
}
#define CONTACT_TEXT                                                                               \
    "{c-1,dir-2,Anna,Berg,Flat 3,INTERNAL,3,[{e-1,HOME,**21,true}{e-2,MOBILE,0171,false}]}"
gui_base::DndSettings dndSettings()
{
    return gui_base::DndSettings{true};
}
#define DND_TEXT "{true}"
gui_base::AudioMode audioMode()
{
    return gui_base::AudioMode::TABLE;
}
#define AUDIO_MODE_TEXT "TABLE"
gui_base::IpCamera ipCamera()
{
    return gui_base::IpCamera{12, "Porch", "rtsp://cam:pw@192.0.2.9/s1"};
}
#define IP_CAMERA_TEXT "{12,Porch,rtsp://cam:pw@192.0.2.9/s1}"

// Eighty rows, listed in the order the first test calls them. Each row's name must be a member of
// desktop::ICommandInterface, or that row fails to compile.
std::vector<Operation> operations()
{
    return {
        CORE_OP(logout, (true), "true"),
        CORE_OP(requestSavedLoginData, (), ""),
        CORE_OP(updateLoginData, (loginData()), "{door.example,anna,s3cret,true}"),
        CORE_OP(setLoginData, ("door.example"s, "anna"s, "s3cret"s, false, true, false),
                "door.example,anna,s3cret,false,true,false"),
        CORE_OP(login, (), ""),
        CORE_OP(cancelLogin, (), ""),
        CORE_OP(requestServerListData, (), ""),
        CORE_OP(requestContactListData, (), ""),
        CORE_OP(requestCameraListData, (), ""),
        CORE_OP(requestImageListData, (), ""),
        CORE_OP(requestPhotoById, (std::int32_t{17}), "17"),
        CORE_OP(deletePhoto, (std::int32_t{-3}), "-3"),
        CORE_OP(deleteAllPhotos, (), ""),
        CORE_OP(requestLicenseText, (), ""),
        GUI_OP(startCall, (callId(), extension()), "call-7,**61"),
        GUI_OP(acceptCall, (callId()), "call-7"),
        GUI_OP(acceptActiveCall, (), ""),
        GUI_OP(endCall, (callId()), "call-7"),
        GUI_OP(endActiveCall, (), ""),
        GUI_OP(setCallVideoSink, (videoSink()), "0x5eed0"),
        GUI_OP(startCameraObservation, (callId(), extension(), videoSink()), "call-7,**61,0x5eed0"),
        GUI_OP(stopCameraObservation, (callId()), "call-7"),
        GUI_OP(takeSnapshot, (extension()), "**61"),
        GUI_OP(reqCallForwarding, (), ""),
        GUI_OP(enableCallForwarding, (extension()), "**61"),
        GUI_OP(reenableCallForwarding, (), ""),
        GUI_OP(disableCallForwarding, (), ""),
        GUI_OP(putCallOnHold, (callId()), "call-7"),
        GUI_OP(retrieveCall, (callId()), "call-7"),
        GUI_OP(setDndSettings, (dndSettings()), DND_TEXT),
        GUI_OP(reqDndSettings, (), ""),
        GUI_OP(toggleActionForActiveCall, (), ""),
        GUI_OP(setSelectedExtension, (extension()), "**61"),
        GUI_OP(callSelectedExtension, (), ""),
        GUI_OP(sendDtmf, ('#'), "#"),
        GUI_OP(putCallToForeground, (callId()), "call-7"),
        GUI_OP(setMicrophoneVolume, (41u), "41"),
        GUI_OP(setVoiceVolume, (42u), "42"),
        GUI_OP(setRingtoneVolume, (43u), "43"),
        GUI_OP(setRingtoneMute, (true), "true"),
        GUI_OP(reqMicrophoneVolume, (), ""),
        GUI_OP(reqVoiceVolume, (), ""),
        GUI_OP(reqRingtoneVolume, (), ""),
        GUI_OP(reqRingtoneMute, (), ""),
        GUI_OP(setVoiceVolumeInNineSteps, (5u), "5"),
        GUI_OP(setRingtoneVolumeInNineSteps, (8u), "8"),
        GUI_OP(setRingtone, ("/home/anna/bell.wav"s), "/home/anna/bell.wav"),
        GUI_OP(reqRingtoneList, (), ""),
        GUI_OP(reqRingtoneForDoorCall, (), ""),
        GUI_OP(setRingtoneForDoorCall, (2u), "2"),
        GUI_OP(reqRingtoneForStandardCall, (), ""),
        GUI_OP(setRingtoneForStandardCall, (3u), "3"),
        GUI_OP(reqRingtoneForStoreyCall, (), ""),
        GUI_OP(setRingtoneForStoreyCall, (4u), "4"),
        GUI_OP(setAudioDevice, ("Headset"s, "Speaker"s), "Headset,Speaker"),
        GUI_OP(playRingtone, (6u, 0u, true), "6,0,true"),
        GUI_OP(stopRingtone, (), ""),
        GUI_OP(setMicMuteForCall, (callId(), true), "call-7,true"),
        GUI_OP(reqMicMuteForCall, (callId()), "call-7"),
        GUI_OP(setOutputVolumeForCall, (77u), "77"),
        GUI_OP(reqOutputVolumeForCall, (), ""),
        GUI_OP(setAudioMode, (audioMode()), AUDIO_MODE_TEXT),
        GUI_OP(reqAudioMode, (), ""),
        GUI_OP(reqJournalEntryList, (), ""),
        GUI_OP(deleteJournal, (), ""),
        GUI_OP(deleteJournalEntry, (JournalEntryId("entry-9"s)), "entry-9"),
        GUI_OP(reqImageForJournalEntry, (journalCallId()), "00112233445566778899aabbccddeeff"),
        GUI_OP(reqPhoneBookContactList, (), ""),
        GUI_OP(addPhoneBookContact, (contact()), CONTACT_TEXT),
        GUI_OP(setPhoneBookContact, (contact()), CONTACT_TEXT),
        GUI_OP(deletePhoneBookContact, (contact()), CONTACT_TEXT),
        GUI_OP(reqPhoneBookContactByCallnumber, (extension()), "**61"),
        GUI_OP(reqIpCameraList, (), ""),
        GUI_OP(addIpCamera, ("Garden"s, "rtsp://192.0.2.8/live"s), "Garden,rtsp://192.0.2.8/live"),
        GUI_OP(setIpCamera, (ipCamera()), IP_CAMERA_TEXT),
        GUI_OP(deleteIpCamera, (9u), "9"),
        GUI_OP(startIpCameraObservation, (ipCamera()), IP_CAMERA_TEXT),
        GUI_OP(stopIpCameraObservation, (ipCamera()), IP_CAMERA_TEXT),
        GUI_OP(openDoor, ("**71"s), "**71"),
        GUI_OP(switchLight, (), ""),
    };
}

// Built from the message instead of written as a literal, so the comparison of what() uses
// whatever text bsc::Exception makes from it.
bsc::Exception notRunning()
{
    return bsc::Exception("Cannot enqueue command: Not running!");
}

TEST(DesktopCommandInterface, EachOperationReachesItsMemberWithCopiesInCallOrder)
{
    RecordingSink sink;
    // Accepting before the start queues every command before any runs, so each argument is
    // spoilt and freed before its command passes it on.
    bsc::CommandExecutor<RecordingSink> executor(sink, "CommandExecutor", true);
    // The interface only enqueues commands; nothing runs until start.
    RecordingCommandInterface commands(&executor);
    desktop::ICommandInterface& gui = commands;

    // Filled in the same loop as the calls, so its order is the call order.
    std::vector<std::string> expected;
    for (const auto& operation : operations()) {
        operation.call(gui);
        expected.push_back(operation.expected());
    }
    // Catches a row dropped from the table, which the final equality would miss because both lists
    // would shrink together.
    ASSERT_EQ(expected.size(), 80u);
    // start lets the worker run the queued commands in their order.
    executor.start();
    executor.stop();

    // Compares whole lists, so a wrong member, a wrong argument text, a missing or extra call, or
    // a reordering all fail here.
    EXPECT_EQ(sink.calls, expected);
}

TEST(DesktopCommandInterfaceDeathTest, AGuiBaseCommandWithoutItsManagerEndsTheProcess)
{
    // The threadsafe style re-runs the test binary in the child instead of forking a process that
    // already has threads, which matters once the executor's worker exists.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Nothing is registered in this provider, so every manager lookup the sink makes finds none.
    bsc::ManagerProvider managers;
    desktop::CommandSink sink(&managers);
    // Here the executor refuses commands until it is started; the try block below expects openDoor
    // to throw.
    bsc::CommandExecutor<desktop::CommandSink> executor(sink, "CommandExecutor", false);
    desktop::CommandInterface commands(&executor);
    desktop::ICommandInterface& gui = commands;

    try {
        // The empty door extension never matters, because the call must throw before any command
        // is queued.
        gui.openDoor("");
        FAIL() << "a command before the start was queued";
    } catch (const bsc::Exception& e) {
        // The exception is matched by its text against the one notRunning builds.
        EXPECT_STREQ(e.what(), notRunning().what());
    }

    // The gui_base part of the desktop sink looks the I/O manager up in the empty provider.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            executor.start();
            gui.switchLight();
            executor.stop();
        },
        "check failed \\(No IoManager!\\) \\[ioManager\\]");
}

} // namespace
