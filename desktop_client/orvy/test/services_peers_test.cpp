// The client services of the whole desktop client, driven through its command interface as the
// GUI drives them: logged in at the simulated installation (gateway phone book and journal over
// TLS, its broker, the server's door images), kamailio as registrar, a PulseAudio server of
// the program's own whose null sink is measured at its monitor. What the GUI hears are the
// lines of the rig's recording sink; what the installation saw are the simulator's records.

#include <orvy_testing/client_rig.h>

#include <installation_sim/installation_sim_process.h>

#include "login_fixture.h"
#include "pulse_monitor.h"
#include "sip_peer.h"
#include "sipp_scenarios.h"
#include "video_support.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace orvy_testing;
using namespace std::chrono_literals;
using phonebook_data_types::PhonebookContact;
using testing::HasSubstr;
using testing::StartsWith;

const std::string PHONEBOOK = "/api/op/v1.0/phonebook";
const std::string CONTACTS = PHONEBOOK + "/contacts";
const std::string JOURNAL = "/api/op/v1.0/phone/journal/entries";
// The calls of the journal: the first has a door image at the server.
const std::string CALL_1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string CALL_2 = "1a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string CALL_3 = "2a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string CALL_4 = "3a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
// An entry id that only reaches the gateway escaped into one path segment.
const std::string AWKWARD_ID = "a/b c";
const std::string CAMERA_URL = "rtsp://viewer:s3cret@127.0.0.1:8554/live";

// The installation's endpoint id (the server's client configuration): the journal's and the
// favourites' topics carry it.
std::string endpoint()
{
    return login_e2e::peers().data["config"]["endpointUuid"].asString();
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
        throw std::runtime_error("not JSON: " + text);
    return value;
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value journalEntry(const std::string& id, const std::string& callId,
                         const std::string& number)
{
    return parse(R"({"id":")" + id + R"(","callId":")" + callId +
                 R"(","callType":"DOORCALL","callDirection":"INCOMING","callNumber":")" + number +
                 R"(","groupAcceptPartnerCallNumber":null,"timestamp":"2026-12-13T08:15:00Z",)"
                 R"("state":"MISSED"})");
}

// A door, a number written with separators, a number no contact has (under an id that needs
// escaping).
Json::Value threeCalls()
{
    Json::Value journal(Json::arrayValue);
    journal.append(journalEntry("j1", CALL_1, "**21"));
    journal.append(journalEntry("j2", CALL_2, "030 / 12-34"));
    journal.append(journalEntry(AWKWARD_ID, CALL_3, "0999"));
    return journal;
}

// The house's read-only directory with the door, the user's own with one contact.
Json::Value phoneBook()
{
    return parse(R"({
        "directories": [
            {"id": "d-house", "name": "House", "writable": false, "standard": true},
            {"id": "d-own", "name": "Mine", "writable": true, "standard": true}],
        "contacts": [
            {"id": "c1", "firstname": "Door", "lastname": "Front", "company": "", "type": "DOOR",
             "directory": {"id": "d-house"},
             "entries": [{"id": "e1", "callnumber": "**21", "type": "DOOR"}]},
            {"id": "c2", "firstname": "Eva", "lastname": "Stone", "company": "Acme",
             "type": "DEFAULT", "directory": {"id": "d-own"},
             "entries": [{"id": "e2", "callnumber": "0301234", "type": "HOME"}]}],
        "favorites": []})");
}

// c2 as the GUI holds it.
PhonebookContact eva(const std::string& lastName)
{
    PhonebookContact c("Eva", lastName, "Acme", phonebook_data_types::PhonebookContactType::DEFAULT,
                       3, "c2");
    c.directoryId_ = "d-own";
    c.entries_.emplace_back("e2", "HOME", "0301234", false);
    return c;
}

// The entries of a journal line as "<id> '<display name>' <image flag> '<contact id>'".
std::vector<std::string> journalSummary(const std::string& line)
{
    // {'<id>' <call id> <type> <direction> '<number>' '<display name>' '<time>' <state>
    //  <image flag> '<partner>' '<contact id>'}
    static const std::regex entry(
        R"(\{'([^']*)' [0-9a-f-]+ \w+ \w+ '[^']*' '([^']*)' '[^']*' \w+ (true|false) '[^']*' '([^']*)'\})");
    std::vector<std::string> entries;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
        entries.push_back((*it)[1].str() + " '" + (*it)[2].str() + "' " + (*it)[3].str() + " '" +
                          (*it)[4].str() + "'");
    return entries;
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& head)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.compare(0, head.size(), head) == 0)
            out.push_back(line);
    return out;
}

double decibels(double rms, double reference)
{
    return 20 * std::log10(rms / reference);
}

class ServicesSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { soundReady_ = usePrivateSoundServer(soundError_); }

    // The client logged in, with the gateway's phone book loaded.
    void SetUp() override
    {
        ASSERT_TRUE(soundReady_) << soundError_;
        ClientRig::Options options;
        // Kamailio relays the client's INVITEs to a door registered there (observation).
        options.registrar = ClientRig::Registrar::Kamailio;
        rig_ = std::make_unique<ClientRig>(std::move(options));
        std::string error;
        ASSERT_TRUE(rig_->start(error)) << error;
        ASSERT_NO_THROW(seedInstallation());
        ASSERT_TRUE(rig_->logIn(error)) << error;
        ASSERT_TRUE(sink().waitFor("notifyReqPhoneBookContactListImpl(KVO_OK"))
            << "the phone book did not load";
    }

    // What the GUI saw, when a test failed; the client goes before the peers.
    void TearDown() override
    {
        if (HasFailure() && rig_)
            for (const auto& line : rig_->sink().lines())
                std::cerr << "  gui: " << line << "\n";
        rig_.reset();
    }

    // Before the login: the server's client configuration allows observations; the gateway
    // holds the phone book and journal above (its notices for this endpoint's journal); the
    // server holds a door image of the first call.
    void seedInstallation()
    {
        auto& s = sim();
        Json::Value config = login_e2e::peers().data["config"];
        config["ip"] = "127.0.0.1";
        config["port"] = rig_->registrarPort();
        config["ctiMode"] = 0;
        config["allowObservation"] = true;
        s.setData("config", config);
        Json::Value gateway;
        gateway["journal"] = threeCalls();
        gateway["phonebook"] = phoneBook();
        gateway["journalDevices"].append(endpoint());
        Json::Value order;
        order["gateway"] = gateway;
        s.restControl(compact(order));
        s.setData("images", parse(R"([
            {"id": 21, "name": "Door 1", "time": "2026-12-13 08:15:02", "uuid": ")" + CALL_1 +
                                  R"(", "content": "/9j/4AAQSkZJRg=="},
            {"id": 22, "name": "Door 1", "time": "2026-12-13 09:00:00",
             "uuid": "ffffffff-0000-4000-8000-000000000000", "content": "/9j/4AAQSkZJRgAB"}])"));
    }

    RecordingSink& sink() { return rig_->sink(); }
    desktop::CommandInterface& commands() { return rig_->commands(); }
    installation_sim::InstallationSimProcess& sim() { return rig_->sim(); }

    // Runs `command` and waits for the next line beginning with `head`; empty after the limit.
    std::string answer(const std::function<void()>& command, const std::string& head)
    {
        const std::size_t before = sink().count(head);
        command();
        return sink().waitFor(head, before + 1).value_or(std::string());
    }

    // Runs `command` and waits for a line beginning with `head` that is `expected` (or, with
    // `whole` false, begins with it): managers also send some notifications of their own (the
    // journal after each change of the phone book), so the awaited one is told by its content.
    // The lines with `head` since the command, when none came.
    std::string expectLine(const std::function<void()>& command, const std::string& head,
                           const std::string& expected, bool whole = true)
    {
        const std::size_t from = sink().lines().size();
        command();
        return lineAfter(from, head, [&](const std::string& line) {
            return whole ? line == expected : line.compare(0, expected.size(), expected) == 0;
        });
    }

    // The first line from index `from` on that begins with `head` and that `accept` takes;
    // when none came within the limit, the lines with `head` since `from`.
    std::string lineAfter(std::size_t from, const std::string& head,
                          const std::function<bool(const std::string&)>& accept)
    {
        std::string found;
        const bool came = sink().waitUntil([&](const Lines& lines) {
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].compare(0, head.size(), head) == 0 && accept(lines[i])) {
                    found = lines[i];
                    return true;
                }
            return false;
        });
        if (came)
            return found;
        const Lines lines = sink().lines();
        return testing::PrintToString(
            startingWith(Lines(lines.begin() + long(std::min(from, lines.size())), lines.end()),
                         head));
    }

    // The REST lines from `from` on whose path begins with `prefix`.
    std::vector<std::string> restLinesFrom(std::size_t from, const std::string& prefix)
    {
        const auto all = rig_->restLines();
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].find(" " + prefix) != std::string::npos)
                out.push_back(all[i]);
        return out;
    }

    // How often the broker saw each topic filter subscribed.
    std::map<std::string, int> subscriptionCounts()
    {
        std::map<std::string, int> counts;
        for (const auto& s : rig_->brokerSubscriptions())
            ++counts[s["filter"].asString()];
        return counts;
    }

    static bool soundReady_;
    static std::string soundError_;
    std::unique_ptr<ClientRig> rig_;
};

bool ServicesSuite::soundReady_ = false;
std::string ServicesSuite::soundError_;

// One command to each manager (and to the core's server interface) reaches it and comes back
// as its notification, on the GUI's side; the rows where the command sink adds a fixed value
// (the audio type of a volume or mute) show it in the answer.
TEST_F(ServicesSuite, EachManagerAnswersItsCommand)
{
    auto& c = commands();
    const struct
    {
        const char* manager;
        std::function<void()> command;
        std::string head;
        std::string expected; // the whole line, or a part of it with `whole` false
        bool whole;
    } rows[] = {
        {"call", [&] { c.reqDndSettings(); }, "notifyReqDndSettingsImpl(",
         "notifyReqDndSettingsImpl(KVO_OK, {false})", true},
        {"audio: the microphone's volume", [&] { c.setMicrophoneVolume(30); },
         "notifyAudioVolumeSetImpl(", "notifyAudioVolumeSetImpl(KVO_OK, KVO_MICROPHONE, 30)", true},
        {"audio: read back", [&] { c.reqMicrophoneVolume(); }, "notifyAudioVolumeImpl(",
         "notifyAudioVolumeImpl(KVO_OK, KVO_MICROPHONE, 30)", true},
        {"audio: the ringtone's mute", [&] { c.setRingtoneMute(true); },
         "notifyAudioMuteStateImpl(", "notifyAudioMuteStateImpl(KVO_OK, KVO_RINGTONE, true)", true},
        {"audio: read back", [&] { c.reqRingtoneMute(); }, "notifyAudioMuteStateImpl(",
         "notifyAudioMuteStateImpl(KVO_OK, KVO_RINGTONE, true)", true},
        {"audio: the ringtone table", [&] { c.reqRingtoneList(); },
         "notifyAudioReqRingtoneListImpl(",
         "notifyAudioReqRingtoneListImpl(KVO_OK, {0:'Dreiklanggong' 1:'Glockenspiel' "
         "2:'Marimba' 3:'Suitcase 1' 4:'Suitcase 2' 5:'Vibraphone 1' 6:'Vibraphone 2' "
         "7:'Vibraphone 3'})",
         true},
        {"journal", [&] { c.reqJournalEntryList(); }, "notifyReqJournalEntryListImpl(",
         "notifyReqJournalEntryListImpl(KVO_OK, [{'j1' ", false},
        {"phone book", [&] { c.reqPhoneBookContactByCallnumber(phone_data_types::Extension(std::string("030-12 34"))); },
         "notifyReqPhoneBookContactByCallnumberImpl(",
         "notifyReqPhoneBookContactByCallnumberImpl(KVO_OK, {'c2' 'd-own' 'Eva' 'Stone' ", false},
        {"IP camera", [&] { c.addIpCamera("Gate", CAMERA_URL); }, "notifyAddIpCameraImpl(",
         "notifyAddIpCameraImpl(KVO_OK, {0 'Gate' 'rtsp://viewer:***@127.0.0.1:8554/live'})", true},
        {"I/O", [&] { c.switchLight(); }, "notifyDoorLightImpl(", "notifyDoorLightImpl(KVO_OK)",
         true},
        {"server interface", [&] { c.requestImageListData(); }, "notifyReqImageListImpl(",
         "notifyReqImageListImpl(KVO_OK, [{21 ", false},
    };
    const int lightsBefore = sim().state()["effects"]["lightSwitches"].asInt();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.manager);
        const std::string line = expectLine(row.command, row.head, row.expected, row.whole);
        if (row.whole)
            EXPECT_EQ(line, row.expected);
        else
            EXPECT_THAT(line, StartsWith(row.expected));
    }
    EXPECT_EQ(sim().state()["effects"]["lightSwitches"].asInt(), lightsBefore + 1);
}

// The command sink's observation rows: the video sink given with startCameraObservation is set
// before the observation starts, so the door's video reaches it (not the call video sink), and
// stopCameraObservation ends the observation as a call (BYE, the server's stream stopped).
TEST_F(ServicesSuite, CameraObservationShowsOnTheSinkGivenWithIt)
{
    facadetest::ScenarioFile doorScenario(facadetest::answeringPhone(
        "      <ereg regexp=\"^INVITE sip:100@\" search_in=\"msg\" check_it=\"true\" "
        "assign_to=\"uri\" />\n",
        "uri"));
    testpeer::Sipp door(doorScenario.path(), testpeer::freeUdpPort());
    ASSERT_TRUE(door.started());
    facadetest::ScenarioFile registration("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                                          "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n" +
                                          testpeer::sippRegistration(ClientRig::DOOR_NUMBER,
                                                                     door.port()));
    testpeer::Sipp registering(registration.path(), testpeer::freeUdpPort(),
                               rig_->kamailio()->address());
    ASSERT_EQ(registering.wait(), 0) << "the door did not register\n" << rig_->kamailio()->log();

    videotest::FrameSink observed;
    commands().startCameraObservation(core::CallId(std::string("obs-1")),
                                      phone_data_types::Extension(std::string(ClientRig::DOOR_NUMBER)),
                                      observed.element());
    const auto changed = sink().waitFor("notifyCallIdChangedImpl('obs-1', ");
    ASSERT_TRUE(changed) << "the observation got no call id";
    const std::string head = "notifyCallIdChangedImpl('obs-1', '";
    const std::string id = changed->substr(head.size(), changed->size() - head.size() - 2);
    ASSERT_TRUE(rig_->waitForCallState(id, "CS_CONNECTED")) << rig_->kamailio()->log();

    ASSERT_TRUE(eventually([&] { return sim().lastRequest("reqVideoStreamWithPort").isMember("params"); }));
    const auto camera = rig_->camera();
    ASSERT_TRUE(camera && camera->started());
    EXPECT_TRUE(observed.waitFrames(3)) << "the observation's video did not reach its sink";
    ASSERT_NE(rig_->callVideo(), nullptr);
    EXPECT_EQ(rig_->callVideo()->frames(), 0) << "the observation's video went to the call sink";

    commands().stopCameraObservation(core::CallId(id));
    EXPECT_EQ(door.wait(), 0) << "the door got no BYE\n" << rig_->kamailio()->log();
    EXPECT_TRUE(rig_->waitForCallState(id, "CS_DESTROYED"));
    EXPECT_TRUE(eventually([&] { return sim().state()["effects"]["streams"].empty(); }))
        << "the server's stream of the door was not stopped";
}

// The ringtone preview at the sound device: at volume 50 it is 6 dB below volume 100 (within
// 1 dB); muted it stays silent, unless the preview ignores the mute.
TEST_F(ServicesSuite, RingtonePreviewFollowsItsVolumeAndTheMute)
{
    kvotest::PulseMonitor monitor;
    ASSERT_TRUE(monitor.start());
    auto& c = commands();
    const unsigned index = 3;
    const double hz = rig_->toneFrequency("Suitcase_1.wav");
    ASSERT_GT(hz, 0);
    auto level = [&](const std::function<bool(double)>& until) {
        return monitor.listen(until, 15s, hz);
    };
    auto setVolume = [&](unsigned volume) {
        EXPECT_EQ(answer([&] { c.setRingtoneVolume(volume); }, "notifyAudioVolumeSetImpl("),
                  "notifyAudioVolumeSetImpl(KVO_OK, KVO_RINGTONE, " + std::to_string(volume) + ")");
    };
    auto silence = [&] {
        c.stopRingtone();
        EXPECT_TRUE(kvotest::quiet(monitor.listen(kvotest::quiet, 15s)));
    };

    setVolume(100);
    c.playRingtone(index, 0, false);
    const double full = level(kvotest::loud);
    ASSERT_TRUE(kvotest::loud(full)) << "the preview at volume 100 was not heard: " << full;
    silence();

    setVolume(50);
    c.playRingtone(index, 0, false);
    const double half = level([&](double rms) { return std::fabs(decibels(rms, full) + 6) < 1; });
    EXPECT_NEAR(decibels(half, full), -6, 1) << "at volume 50";
    silence();

    // Muted: the preview's player has started (the answer to the request queued after it
    // comes from the same worker) and 1.5 s of the sink pass without a loud sample.
    EXPECT_EQ(answer([&] { c.setRingtoneMute(true); }, "notifyAudioMuteStateImpl("),
              "notifyAudioMuteStateImpl(KVO_OK, KVO_RINGTONE, true)");
    const std::size_t from = monitor.recorded();
    EXPECT_EQ(answer(
                  [&] {
                      c.playRingtone(index, 0, false);
                      c.reqRingtoneMute();
                  },
                  "notifyAudioMuteStateImpl("),
              "notifyAudioMuteStateImpl(KVO_OK, KVO_RINGTONE, true)");
    const std::size_t played = monitor.recorded();
    ASSERT_TRUE(eventually([&] { return monitor.recorded() >= played + 24000; }, 15s));
    EXPECT_EQ(monitor.firstLoudAfter(from, 300), -1) << "the muted preview was heard";

    // The preview that ignores the mute is heard at the ringtone's volume.
    c.playRingtone(index, 0, true);
    const double ignoring =
        level([&](double rms) { return std::fabs(decibels(rms, full) + 6) < 1; });
    EXPECT_NEAR(decibels(ignoring, full), -6, 1) << "the preview ignoring the mute";
    silence();
}

// A change at the gateway together with its change notice: the manager of that notice reads
// once (one REST request), and the GUI hears of the change once.
TEST_F(ServicesSuite, ChangeWithItsNoticeReloadsOnce)
{
    auto& c = commands();
    Json::Value book = phoneBook();
    book["contacts"].append(parse(R"({"id": "c3", "firstname": "Neu", "lastname": "Bau",
        "company": "", "type": "DEFAULT", "directory": {"id": "d-house"},
        "entries": [{"id": "e3", "callnumber": "0170", "type": "MOBILE"}]})"));
    Json::Value journal = threeCalls();
    journal.append(journalEntry("j4", CALL_4, "0170"));
    const struct
    {
        const char* what;
        Json::Value change;
        Json::Value notice;
        std::string path;                // the reload's REST requests
        std::vector<std::string> reads;  // those of one reload
        std::string listHead;  // the GUI's notification
        std::string changed;   // in it
        std::function<void()> fence; // a request to the same worker, answered after the reload
        std::string fenceHead;
        bool onlyNotification; // no other source sends this notification
    } rows[] = {
        {"phone book", parse(R"({"gateway": {"phonebook": )" + compact(book) + "}}"),
         parse(R"({"notice": {"directory": "d-house"}})"), PHONEBOOK,
         {"GET " + CONTACTS, "GET " + PHONEBOOK + "/favorites"},
         "notifyReqPhoneBookContactListImpl(", "{'c3' 'd-house' 'Neu' 'Bau' ",
         [&] { c.reqPhoneBookContactByCallnumber(phone_data_types::Extension(std::string("0170"))); },
         "notifyReqPhoneBookContactByCallnumberImpl(", true},
        {"journal", parse(R"({"gateway": {"journal": )" + compact(journal) + "}}"),
         parse(R"({"notice": {"journal": ")" + endpoint() + R"("}})"), JOURNAL, {"GET " + JOURNAL},
         "notifyReqJournalEntryListImpl(", "{'j4' ",
         [&] { c.reqImageForJournalEntry(phone_data_types::CallId()); },
         "notifyReqImageForJournalEntryImpl(", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t restFrom = rig_->restLines().size();
        const std::size_t from = sink().lines().size();
        const std::size_t lists = sink().count(row.listHead);
        sim().restControl(compact(row.change));
        sim().restControl(compact(row.notice));
        EXPECT_THAT(lineAfter(from, row.listHead,
                              [&](const std::string& line) {
                                  return line.find(row.changed) != std::string::npos;
                              }),
                    HasSubstr(row.changed));
        // Whatever the notice queued has run when the worker answers this.
        EXPECT_FALSE(answer(row.fence, row.fenceHead).empty());
        EXPECT_EQ(restLinesFrom(restFrom, row.path), row.reads);
        if (row.onlyNotification) {
            EXPECT_EQ(sink().count(row.listHead), lists + 1);
        }
    }
}

// The gateway refuses a write with 500: a delete of a contact, of a journal entry or of the
// whole journal answers KVO_FAILED and nothing changed at the gateway; a refused change of a
// contact answers KVO_FAILED and leaves the contact as it was (an accepted one is not answered:
// it shows with the reload), where an accepted one changes it.
TEST_F(ServicesSuite, RefusedWritesAreReportedAndChangeNothing)
{
    auto& c = commands();
    const std::string evaPath = PHONEBOOK + "/directories/d-own/contacts/c2";
    const struct
    {
        const char* what;
        std::string path;
        std::function<void()> command;
        std::string head;
        std::string expected;
        std::string request;
    } rows[] = {
        {"contact delete", evaPath, [&] { c.deletePhoneBookContact(eva("Stone")); },
         "notifyDeletePhoneBookContactImpl(", "notifyDeletePhoneBookContactImpl(KVO_FAILED)",
         "DELETE " + evaPath},
        {"journal entry delete", JOURNAL + "/j2",
         [&] { c.deleteJournalEntry(phone_data_types::JournalEntryId(std::string("j2"))); },
         "notifyDeleteJournalEntryImpl(", "notifyDeleteJournalEntryImpl(KVO_FAILED, 'j2')",
         "DELETE " + JOURNAL + "/j2"},
        {"journal delete", JOURNAL, [&] { c.deleteJournal(); }, "notifyDeleteJournalImpl(",
         "notifyDeleteJournalImpl(KVO_FAILED)", "DELETE " + JOURNAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t restFrom = rig_->restLines().size();
        sim().restMisbehave(row.path, "status:500");
        EXPECT_EQ(answer(row.command, row.head), row.expected);
        sim().restMisbehave(row.path, ""); // normal again
        EXPECT_EQ(restLinesFrom(restFrom, row.path), std::vector<std::string>{row.request});
    }
    const Json::Value gateway = sim().gatewayState();
    EXPECT_EQ(gateway["journal"].size(), 3u);
    EXPECT_EQ(gateway["phonebook"]["contacts"].size(), 2u);

    // A change of c2: refused, then accepted. The look-up answers from the manager's list.
    auto lookUp = [&] {
        return answer(
            [&] { c.reqPhoneBookContactByCallnumber(phone_data_types::Extension(std::string("0301234"))); },
            "notifyReqPhoneBookContactByCallnumberImpl(");
    };
    std::size_t restFrom = rig_->restLines().size();
    sim().restMisbehave(evaPath, "status:500");
    EXPECT_THAT(answer([&] { c.setPhoneBookContact(eva("Refused")); },
                       "notifySetPhoneBookContactImpl("),
                HasSubstr("notifySetPhoneBookContactImpl(KVO_FAILED, "));
    EXPECT_THAT(lookUp(), HasSubstr("{'c2' 'd-own' 'Eva' 'Stone' "));
    EXPECT_EQ(restLinesFrom(restFrom, evaPath), std::vector<std::string>{"PUT " + evaPath});
    sim().restMisbehave(evaPath, "");
    EXPECT_EQ(sim().gatewayState()["phonebook"]["contacts"][1]["lastname"].asString(), "Stone");

    restFrom = rig_->restLines().size();
    c.setPhoneBookContact(eva("Married"));
    EXPECT_THAT(lookUp(), HasSubstr("{'c2' 'd-own' 'Eva' 'Married' "));
    EXPECT_EQ(sim().gatewayState()["phonebook"]["contacts"][1]["lastname"].asString(), "Married");
}

// Journal entries carry the name of the phone-book contact with their number (separators
// ignored) and the server's image flag; an entry whose id is no single path segment is deleted
// under its escaped id, and the gateway's notice brings the journal without it.
TEST_F(ServicesSuite, JournalNamesImageFlagsAndEscapedDelete)
{
    auto& c = commands();
    const std::vector<std::string> all = {"j1 'Door Front' true 'c1'", "j2 'Eva Stone' false 'c2'",
                                          AWKWARD_ID + " '' false ''"};
    const std::string head = "notifyReqJournalEntryListImpl(";
    const auto journalIs = [](const std::vector<std::string>& expected) {
        return [expected](const std::string& line) { return journalSummary(line) == expected; };
    };
    std::size_t from = sink().lines().size();
    c.reqJournalEntryList();
    EXPECT_EQ(journalSummary(lineAfter(from, head, journalIs(all))), all);
    types::CompactUuid call;
    call.fromString(CALL_1, types::CompactUuid::HEX_DASHED);
    EXPECT_EQ(answer([&] { c.reqImageForJournalEntry(phone_data_types::CallId(call)); },
                     "notifyReqImageForJournalEntryImpl("),
              "notifyReqImageForJournalEntryImpl(KVO_OK, '21')");

    const std::size_t restFrom = rig_->restLines().size();
    from = sink().lines().size();
    EXPECT_EQ(answer([&] { c.deleteJournalEntry(phone_data_types::JournalEntryId(AWKWARD_ID)); },
                     "notifyDeleteJournalEntryImpl("),
              "notifyDeleteJournalEntryImpl(KVO_OK, '" + AWKWARD_ID + "')");
    EXPECT_EQ(restLinesFrom(restFrom, JOURNAL + "/"),
              std::vector<std::string>{"DELETE " + JOURNAL + "/a%2Fb%20c"});
    const std::vector<std::string> rest(all.begin(), all.begin() + 2);
    EXPECT_EQ(journalSummary(lineAfter(from, head, journalIs(rest))), rest)
        << "the gateway's notice brought no journal without the entry";
}

// Logged out and in again: the IP cameras are gone with the logout; each topic filter of the
// client is subscribed once per login at the broker, and the second login's subscriptions
// carry the notices (each read once).
TEST_F(ServicesSuite, LoginAgainSubscribesEachFilterOnceAndDropsTheCameras)
{
    auto& c = commands();
    EXPECT_EQ(answer([&] { c.addIpCamera("Gate", CAMERA_URL); }, "notifyAddIpCameraImpl("),
              "notifyAddIpCameraImpl(KVO_OK, {0 'Gate' 'rtsp://viewer:***@127.0.0.1:8554/live'})");
    EXPECT_EQ(answer([&] { c.reqIpCameraList(); }, "notifyReqIpCameraListImpl("),
              "notifyReqIpCameraListImpl(KVO_OK, [{0 'Gate' "
              "'rtsp://viewer:***@127.0.0.1:8554/live'}])");

    const std::string ep = endpoint();
    const std::vector<std::string> managerFilters = {
        "phonebook/directories/d-house/changed", "phonebook/directories/d-own/changed",
        "phonebook/" + ep + "/favorites/+/added", "phonebook/" + ep + "/favorites/+/deleted",
        "phone/" + ep + "/journal/changed"};
    auto subscribedTimes = [&](int times) {
        return eventually([&] {
            const auto counts = subscriptionCounts();
            for (const auto& filter : managerFilters) {
                const auto found = counts.find(filter);
                if (found == counts.end() || found->second < times)
                    return false;
            }
            return true;
        });
    };
    ASSERT_TRUE(subscribedTimes(1)) << testing::PrintToString(subscriptionCounts());

    // The camera list is emptied when the "logged out" event reaches its manager, which the
    // bus delivers after the GUI may have heard of the logout: asked until it is empty.
    const std::string noCameras = "notifyReqIpCameraListImpl(KVO_OK, [])";
    EXPECT_EQ(answer([&] { c.logout(false); }, "notifyLogoutImpl("), "notifyLogoutImpl(KVO_OK)");
    EXPECT_TRUE(eventually([&] {
        return answer([&] { c.reqIpCameraList(); }, "notifyReqIpCameraListImpl(") == noCameras;
    }));

    const std::size_t lists = sink().count("notifyReqPhoneBookContactListImpl(KVO_OK");
    std::string error;
    ASSERT_TRUE(rig_->logIn(error)) << error;
    ASSERT_TRUE(sink().waitFor("notifyReqPhoneBookContactListImpl(KVO_OK", lists + 1));
    ASSERT_TRUE(subscribedTimes(2)) << testing::PrintToString(subscriptionCounts());
    EXPECT_EQ(answer([&] { c.reqIpCameraList(); }, "notifyReqIpCameraListImpl("), noCameras);

    // A notice of each kind reaches the second login once: one read each.
    const std::size_t restFrom = rig_->restLines().size();
    sim().restControl(R"({"notice": {"directory": "d-own", "journal": ")" + ep + R"("}})");
    ASSERT_TRUE(eventually([&] {
        return restLinesFrom(restFrom, CONTACTS).size() >= 1 &&
               restLinesFrom(restFrom, JOURNAL).size() >= 1;
    })) << testing::PrintToString(restLinesFrom(restFrom, "/"));
    EXPECT_FALSE(answer([&] { c.reqPhoneBookContactByCallnumber(phone_data_types::Extension(std::string("0301234"))); },
                        "notifyReqPhoneBookContactByCallnumberImpl(")
                     .empty());
    EXPECT_FALSE(answer([&] { c.reqImageForJournalEntry(phone_data_types::CallId()); },
                        "notifyReqImageForJournalEntryImpl(")
                     .empty());
    EXPECT_EQ(restLinesFrom(restFrom, CONTACTS), std::vector<std::string>{"GET " + CONTACTS});
    EXPECT_EQ(restLinesFrom(restFrom, JOURNAL), std::vector<std::string>{"GET " + JOURNAL});

    // Every filter of the client, the managers' and the core's: once per login.
    for (const auto& [filter, count] : subscriptionCounts())
        EXPECT_EQ(count, 2) << filter;
}

} // namespace
