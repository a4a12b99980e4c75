#pragma once
// Door stations for the call-event tests: sipp processes of their own (with a media port of
// their own, so that tests in other programs never share one), scenarios of a door that
// plays a tone by RTP and answers the client's re-INVITEs as a test asks, a door that a
// stress test drives at random, and the tone as an A-law WAV file for sipp's RTP player.

#include "sip_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace doorpeer {

// A sipp process calling the client at `remote` (user "client") with a scenario; `extra`
// arguments add to the defaults (one call, 60 s per call at most). Killed when it goes.
class DoorSipp
{
public:
    DoorSipp(const std::string& scenario, const std::string& remote,
             const std::vector<std::string>& extra = {})
    {
        // sipp binds its audio and video RTP and RTCP sockets at the media port and the three
        // after it: a locked block below the ephemeral range, which the peers of other tests
        // do not draw from at random.
        mediaPort_ = mediaPorts_.start() != 0 ? mediaPorts_.start() : testpeer::freeUdpPort();
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = testpeer::freeUdpPort();
            spawn(scenario, remote, extra);
            if (pid_ <= 0 || bound())
                return;
            if (exitCode_ != 254) // anything but a port taken meanwhile is its result
                return;
        }
    }
    ~DoorSipp()
    {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DoorSipp(const DoorSipp&) = delete;
    DoorSipp& operator=(const DoorSipp&) = delete;

    bool started() const { return pid_ > 0; }
    // Its SIP port; with SIPP_TRACE_DIR its message trace is <dir>/door-<port>.msg.
    int sipPort() const { return port_; }
    // sipp's exit code (0: every call passed its scenario), -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (reap())
                return exitCode_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pid_ > 0 && reap() ? exitCode_ : -1;
    }

private:
    void spawn(const std::string& scenario, const std::string& remote,
               const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"sipp", remote, "-sf", scenario, "-s", "client",
                                         "-i", "127.0.0.1", "-p", std::to_string(port_),
                                         "-mp", std::to_string(mediaPort_), "-nostdin",
                                         "-max_recv_loops", "1000"};
        bool calls = false;
        bool bounded = false;
        for (const std::string& arg : extra) {
            calls = calls || arg == "-m";
            bounded = bounded || arg == "-timeout";
        }
        if (!calls)
            args.insert(args.end(), {"-m", "1"});
        if (!bounded)
            args.insert(args.end(), {"-timeout", "60s", "-timeout_error"});
        args.insert(args.end(), extra.begin(), extra.end());
        // SIPP_TRACE_DIR=/some/dir keeps sipp's message and error traces there.
        if (const char* dir = std::getenv("SIPP_TRACE_DIR")) {
            const std::string base = std::string(dir) + "/door-" + std::to_string(port_);
            args.insert(args.end(), {"-trace_msg", "-trace_err", "-message_file",
                                     base + ".msg", "-error_file", base + ".err"});
        }
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        finished_ = false;
        if (posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // Until sipp holds its SIP port (true) or has ended (false); 20 s for a busy machine.
    bool bound()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (testpeer::processHoldsUdpPort(pid_, port_))
                return true;
            if (reap())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool reap()
    {
        if (finished_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        finished_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    int port_ = 0;
    testpeer::UdpPortBlock mediaPorts_;
    int mediaPort_ = 0;
    pid_t pid_ = -1;
    bool finished_ = false;
    int exitCode_ = -1;
};

// One message of sipp's message trace (-trace_msg -message_file): a line of dashes with the
// time, "UDP message sent (...)" or "UDP message received [...]", then the message.
struct TracedMessage
{
    std::string time;
    bool sent = false;
    std::string firstLine;
    std::string callId;
};

inline std::vector<TracedMessage> readMessageTrace(const std::string& path)
{
    std::vector<TracedMessage> messages;
    std::ifstream file(path);
    std::string line;
    const std::string dashes = "----------------------------------------------- ";
    enum { Outside, Heading, Blank, Message } where = Outside;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, dashes.size(), dashes) == 0) {
            messages.emplace_back();
            messages.back().time = line.substr(dashes.size());
            where = Heading;
            continue;
        }
        if (where == Outside)
            continue;
        TracedMessage& message = messages.back();
        if (where == Heading) {
            message.sent = line.find(" sent") != std::string::npos;
            where = Blank;
        } else if (where == Blank && !line.empty()) {
            message.firstLine = line;
            where = Message;
        } else if (where == Message && message.callId.empty()) {
            for (const char* name : {"Call-ID:", "i:"}) {
                const std::size_t length = std::char_traits<char>::length(name);
                if (line.compare(0, length, name) == 0) {
                    const std::size_t start = line.find_first_not_of(' ', length);
                    message.callId = start == std::string::npos ? "" : line.substr(start);
                }
            }
        }
    }
    return messages;
}

// The last `limit` bytes of a file (sipp's error trace), empty when there is none.
inline std::string fileTail(const std::string& path, std::size_t limit = 4096)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > limit ? "..." + all.substr(all.size() - limit) : all;
}

// One G.711 A-law byte of a 16-bit sample.
inline std::uint8_t alaw(int sample)
{
    const std::uint8_t sign = sample >= 0 ? 0x80 : 0x00;
    int magnitude = sample >= 0 ? sample : -sample - 1;
    magnitude >>= 3; // 13 bits
    int segment = 0;
    while (segment < 8 && magnitude > (0x20 << segment) - 1)
        ++segment;
    std::uint8_t code = 0x7F;
    if (segment < 8)
        code = std::uint8_t(segment << 4 | ((magnitude >> (segment < 2 ? 1 : segment)) & 0x0F));
    return std::uint8_t((code | sign) ^ 0x55);
}

// A second of a sine in A-law (WAV format 6, 8000 Hz, mono) for sipp's RTP player, which
// plays it in a loop with payload type 8.
inline void writeAlawTone(const std::string& path, double hz, double amplitude = 8000)
{
    const std::uint32_t count = 8000;
    std::vector<std::uint8_t> data(count);
    for (std::uint32_t i = 0; i < count; ++i)
        data[i] = alaw(int(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0))));
    std::ofstream file(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF", 4);
    u32(4 + 26 + 8 + count);
    file.write("WAVEfmt ", 8);
    u32(18);
    u16(6); // A-law
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    u16(0);
    file.write("data", 4);
    u32(count);
    file.write(reinterpret_cast<const char*>(data.data()), count);
}

// ---- scenario text ------------------------------------------------------------------------

inline const char* const DOOR_FROM = "From: \"Door\" <sip:door@[local_ip]:[local_port]>";

inline std::string doorSdp(const std::string& direction, int version)
{
    return "v=0\no=door 1 " + std::to_string(version) +
           " IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
           "m=audio [media_port] RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
           "a=rtpmap:101 telephone-event/8000\na=" + direction + "\n";
}

// The door's INVITE and its wait for the 180.
inline std::string doorInvite(const std::string& from)
{
    return "  <send retrans=\"500\">\n    <![CDATA[\nINVITE sip:[service]@[remote_ip]:[remote_port] "
           "SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
           from + "\nTo: <sip:[service]@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\n"
           "CSeq: 1 INVITE\nContact: <sip:door@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
           "X-Calltype: doorcall\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
           doorSdp("sendrecv", 1) + "    ]]>\n  </send>\n"
           "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" />\n";
}

// A request of the door inside the call (ACK or BYE of the INVITE's dialog). Its To is that
// of the last message received unless `to` gives the whole line.
inline std::string doorRequest(const std::string& from, const std::string& method, int cseq,
                               bool retransmit, const std::string& to = "[last_To:]")
{
    return std::string(retransmit ? "  <send retrans=\"500\">" : "  <send>") +
           "\n    <![CDATA[\n" + method + " [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" + from + "\n" +
           to + "\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " + method +
           "\nMax-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
}

// The door's ACK of a final answer other than 200 (same branch as the INVITE).
inline std::string doorAckOfRefusal(const std::string& from)
{
    return "  <send>\n    <![CDATA[\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
           "[last_Via:]\n" + from + "\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
           "Max-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
}

// The door's answer to a request of the client (with a body when `sdpDirection` is set).
inline std::string doorAnswer(int code, const std::string& phrase,
                              const std::string& sdpDirection = std::string(), int version = 2)
{
    std::string xml = "  <send>\n    <![CDATA[\nSIP/2.0 " + std::to_string(code) + " " + phrase +
                      "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                      "Contact: <sip:door@[local_ip]:[local_port]>\n";
    if (sdpDirection.empty())
        xml += "Content-Length: 0\n\n";
    else
        xml += "Content-Type: application/sdp\nContent-Length: [len]\n\n" +
               doorSdp(sdpDirection, version);
    return xml + "    ]]>\n  </send>\n";
}

inline std::string scenarioHead(const std::string& name)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
           "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n<scenario name=\"" + name + "\">\n";
}

// What a tone door does with the client's re-INVITEs once the call runs.
enum class Reinvites {
    None,           // there are none: the client hangs up
    Refuse,         // the one (a hold, sendonly) is refused with `code`
    HoldAndResume,  // a hold (sendonly) and a resume (sendrecv), both taken
    HangUpOnHold,   // the hold (sendonly) gets no answer: the door hangs up with a BYE
};

// A door that calls the client, plays `toneWav` by RTP in a loop once answered, handles the
// client's re-INVITEs as `reinvites` says and takes the client's BYE.
// The stream starts with the 200 (sipp has read the client's media address from it), not in
// a step of its own after the ACK: sipp takes such a step only on its next round, and a
// re-INVITE that the client sends at once after the ACK would meet the door still before its
// receive step, which sipp takes as an unexpected message and ends the call with a BYE.
inline std::string toneDoor(const std::string& toneWav, Reinvites reinvites, int code = 0)
{
    const std::string from = std::string(DOOR_FROM) + ";tag=[pid]door[call_number]";
    std::string xml = scenarioHead("tone door") + doorInvite(from) +
                      "  <recv response=\"200\" rrs=\"true\">\n    <action>\n"
                      "      <exec rtp_stream=\"" + toneWav + ",-1,8\" />\n"
                      "    </action>\n  </recv>\n" +
                      doorRequest(from, "ACK", 1, false);
    auto reinvite = [](const std::string& offered, const std::string& more = "") {
        return "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"a=" + offered +
               "\" search_in=\"body\" check_it=\"true\" assign_to=\"" + offered +
               "\" />\n" + more + "    </action>\n  </recv>\n";
    };
    std::string variables;
    switch (reinvites) {
    case Reinvites::None:
        break;
    case Reinvites::Refuse:
        xml += reinvite("sendonly") + doorAnswer(code, code == 491 ? "Request Pending"
                                                                  : "Not Acceptable Here") +
               "  <recv request=\"ACK\" />\n";
        variables = "sendonly";
        break;
    case Reinvites::HoldAndResume:
        xml += reinvite("sendonly") + doorAnswer(200, "OK", "recvonly", 2) +
               "  <recv request=\"ACK\" />\n" + reinvite("sendrecv") +
               doorAnswer(200, "OK", "sendrecv", 3) + "  <recv request=\"ACK\" />\n";
        variables = "sendonly,sendrecv";
        break;
    case Reinvites::HangUpOnHold:
        // The client's From of the re-INVITE is the To of the door's BYE.
        xml += reinvite("sendonly", "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" "
                                    "check_it=\"true\" assign_to=\"clientTo\" />\n") +
               doorRequest(from, "BYE", 2, true, "To:[$clientTo]") +
               "  <recv response=\"200\" />\n";
        return xml + "  <Reference variables=\"sendonly\" />\n</scenario>\n";
    }
    xml += "  <recv request=\"BYE\" />\n" + doorAnswer(200, "OK");
    if (!variables.empty())
        xml += "  <Reference variables=\"" + variables + "\" />\n";
    return xml + "</scenario>\n";
}

// A door whose call the client ends: it waits for the 200 and the client's BYE.
inline std::string quietDoor()
{
    const std::string from = std::string(DOOR_FROM) + ";tag=[pid]door[call_number]";
    return scenarioHead("quiet door") + doorInvite(from) +
           "  <recv response=\"200\" rrs=\"true\" />\n" + doorRequest(from, "ACK", 1, false) +
           "  <recv request=\"BYE\" />\n" + doorAnswer(200, "OK") + "</scenario>\n";
}

// A door whose answer to the client's BYE comes `byeAnswerMs` late.
inline std::string slowByeDoor(int byeAnswerMs)
{
    const std::string from = std::string(DOOR_FROM) + ";tag=[pid]door[call_number]";
    return scenarioHead("slow bye door") + doorInvite(from) +
           "  <recv response=\"200\" rrs=\"true\" />\n" + doorRequest(from, "ACK", 1, false) +
           "  <recv request=\"BYE\" />\n  <pause milliseconds=\"" + std::to_string(byeAnswerMs) +
           "\" />\n" + doorAnswer(200, "OK") + "</scenario>\n";
}

// A door for a stress run, whatever the client does at random. It rings until the client
// answers (200: it acknowledges and talks) or refuses (603, 480: it acknowledges); with
// `cancels` it cancels at a random point of the ringing (every 100 ms with a chance of 0.5),
// and a 200 that crossed its CANCEL makes it talk. Talking, it takes every re-INVITE of the
// client (a hold: answered inactive) and the client's BYE, and hangs up itself at a random
// point (every 250 ms with a chance of 0.2); a BYE or re-INVITE of the client that crosses
// its own BYE is left unanswered (see the scenario).
// sipp moves to the step after a time-out or a jump only on its next round; a message that
// comes in meanwhile does not match the step it is on. Run it with stressDoorArguments: such
// a message is then left unanswered, and the client sends it again (requests and final
// answers to an INVITE are repeated until they are answered or acknowledged).
inline std::string stressDoor(bool cancels)
{
    const std::string from = std::string(DOOR_FROM) + ";tag=[pid]door[call_number]";
    std::string xml = scenarioHead(cancels ? "cancelling door" : "talking door") +
                      doorInvite(from);
    // Ringing.
    xml += "  <label id=\"ring\" />\n";
    // The client's To (with its tag) from the 200 that answers the INVITE: the door's own BYE
    // carries it, whatever the door received last (a re-INVITE of the client has the door's).
    const std::string keepClientTo =
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" "
        "assign_to=\"clientTo\" />\n";
    if (!cancels) {
        xml += "  <recv response=\"200\" optional=\"true\" rrs=\"true\" next=\"answered\">\n"
               "    <action>\n" + keepClientTo + "    </action>\n  </recv>\n"
               "  <recv response=\"480\" optional=\"true\" next=\"refused\" />\n"
               "  <recv response=\"603\" next=\"refused\" />\n";
    } else {
        xml += "  <recv response=\"200\" optional=\"true\" rrs=\"true\" timeout=\"100\" "
               "ontimeout=\"ringtick\" next=\"answered\">\n    <action>\n" + keepClientTo +
               "    </action>\n  </recv>\n"
               "  <recv response=\"480\" optional=\"true\" next=\"refused\" />\n"
               "  <recv response=\"603\" next=\"refused\" />\n"
               "  <label id=\"ringtick\" />\n"
               "  <nop next=\"ring\" chance=\"0.5\" />\n"
               "  <send>\n    <![CDATA[\nCANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
               "[last_Via:]\n" + from + "\nTo: <sip:[service]@[remote_ip]:[remote_port]>\n"
               "Call-ID: [call_id]\nCSeq: 1 CANCEL\nMax-Forwards: 70\nContent-Length: 0\n\n"
               "    ]]>\n  </send>\n"
               "  <label id=\"cancelling\" />\n"
               "  <recv response=\"200\" optional=\"true\" rrs=\"true\" next=\"cancel200\">\n"
               "    <action>\n      <ereg regexp=\"INVITE\" search_in=\"hdr\" header=\"CSeq:\" "
               "check_it=\"false\" assign_to=\"invite200\" />\n" + keepClientTo +
               "    </action>\n  </recv>\n"
               "  <recv response=\"481\" optional=\"true\" next=\"cancelling\" />\n"
               "  <recv response=\"480\" optional=\"true\" next=\"refused\" />\n"
               "  <recv response=\"603\" optional=\"true\" next=\"refused\" />\n"
               "  <recv response=\"487\" next=\"refused\" />\n"
               "  <label id=\"cancel200\" />\n"
               "  <nop next=\"answered\" test=\"invite200\" />\n"
               "  <nop next=\"cancelling\" />\n";
    }
    xml += "  <label id=\"refused\" />\n" + doorAckOfRefusal(from) + "  <nop next=\"end\" />\n";
    // Talking.
    xml += "  <label id=\"answered\" />\n" + doorRequest(from, "ACK", 1, false) +
           "  <label id=\"talk\" />\n"
           "  <recv request=\"INVITE\" optional=\"true\" timeout=\"250\" ontimeout=\"talktick\" "
           "next=\"reinvited\" />\n"
           // A 200 of a CANCEL that crossed the client's 200, or a repeated 200.
           "  <recv response=\"200\" optional=\"true\" next=\"talk\" />\n"
           "  <recv request=\"BYE\" next=\"byed\" />\n"
           "  <label id=\"reinvited\" />\n" + doorAnswer(200, "OK", "inactive", 2) +
           "  <label id=\"awaitack\" />\n"
           "  <recv request=\"ACK\" optional=\"true\" next=\"talk\" />\n"
           "  <recv response=\"200\" optional=\"true\" next=\"awaitack\" />\n"
           "  <recv request=\"BYE\" next=\"byed\" />\n"
           "  <label id=\"byed\" />\n" + doorAnswer(200, "OK") + "  <nop next=\"end\" />\n"
           "  <label id=\"talktick\" />\n"
           "  <nop next=\"talk\" chance=\"0.8\" />\n" +
           doorRequest(from, "BYE", 2, true, "To:[$clientTo]") +
           // Its BYE on the way, repeated until its answer comes. sipp sends nothing else while
           // a message it repeats waits for its answer, so a request of the client that
           // crossed the BYE is left unanswered: the BYE ends the call at the client anyway.
           "  <label id=\"hangingup\" />\n"
           "  <recv response=\"200\" optional=\"true\" next=\"end\" />\n"
           "  <recv response=\"481\" optional=\"true\" next=\"end\" />\n"
           "  <recv request=\"ACK\" optional=\"true\" next=\"hangingup\" />\n"
           "  <recv request=\"INVITE\" optional=\"true\" next=\"hangingup\" />\n"
           "  <recv request=\"BYE\" next=\"hangingup\" />\n"
           "  <label id=\"end\" />\n";
    return xml + "</scenario>\n";
}

// The arguments a stress door runs with (see stressDoor): `calls` calls, 5 every 2 s; an
// unexpected message leaves a call going instead of ending it. Its run is bounded by the
// test's own wait for every call's end (`limit`), never by a shorter one of sipp's: on a busy
// machine the run takes several times its usual length.
inline std::vector<std::string> stressDoorArguments(int calls, std::chrono::seconds limit)
{
    return {"-m", std::to_string(calls), "-r", "5", "-rp", "2000", "-default_behaviors",
            "all,-abortunexp", "-timeout", std::to_string(limit.count()) + "s",
            "-timeout_error"};
}

} // namespace doorpeer
