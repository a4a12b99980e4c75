#pragma once
// sipp scenarios of the facade's peer tests, written to a temporary folder: a door station
// that calls the client with the header lines a test gives, and a phone that the client
// calls, with the checks a test gives on the INVITE it receives.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace facadetest {

// What the door station does after its INVITE.
enum class DoorFlow {
    AcceptThenBye,     // waits for 200, ACKs, talks briefly, hangs up
    AcceptThenHoldResume, // as above with a hold and a resume (re-INVITEs) before the BYE
    WaitForBye,        // waits for 200, ACKs and waits for the client's BYE
    Cancel,            // cancels after 180 (after a pause long enough for the facade)
    Rejected,          // waits for a final answer other than 200 (code in `finalCode`)
};

inline std::string sdpOffer(const std::string& direction, int version)
{
    return "v=0\n"
           "o=door 1 " + std::to_string(version) + " IN IP4 [local_ip]\n"
           "s=-\n"
           "c=IN IP4 [local_ip]\n"
           "t=0 0\n"
           "m=audio [media_port] RTP/AVP 8 101\n"
           "a=rtpmap:8 PCMA/8000\n"
           "a=rtpmap:101 telephone-event/8000\n"
           "a=" + direction + "\n";
}

inline std::string ackOrBye(const std::string& from, const std::string& method, int cseq)
{
    const std::string send = method == "BYE" ? "  <send retrans=\"500\">" : "  <send>";
    return send + "\n    <![CDATA[\n" + method + " [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
           from + "\n" +
           "[last_To:]\n"
           "Call-ID: [call_id]\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\n"
           "Max-Forwards: 70\n"
           "Content-Length: 0\n\n    ]]>\n  </send>\n";
}

inline std::string reInvite(const std::string& from, const std::string& direction, int cseq)
{
    return "  <send retrans=\"500\">\n    <![CDATA[\nINVITE [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
           from + "\n" +
           "[last_To:]\n"
           "Call-ID: [call_id]\n"
           "CSeq: " + std::to_string(cseq) + " INVITE\n"
           "Contact: <sip:door@[local_ip]:[local_port]>\n"
           "Max-Forwards: 70\n"
           "Content-Type: application/sdp\n"
           "Content-Length: [len]\n\n" +
           sdpOffer(direction, cseq) + "    ]]>\n  </send>\n"
           "  <recv response=\"100\" optional=\"true\" />\n"
           "  <recv response=\"200\" />\n" +
           ackOrBye(from, "ACK", cseq);
}

// `from` is the whole From line without the tag (for example
// From: "Door 1" <sip:door@[local_ip]:[local_port]>); `headers` are further header lines,
// each ending in "\n". With Rejected, `finalChecks` are sipp <ereg> actions run on the final
// answer and `finalVariables` lists their variables, comma-separated.
inline std::string doorStation(const std::string& fromWithoutTag, const std::string& headers,
                               DoorFlow flow, int finalCode = 603,
                               const std::string& finalChecks = std::string(),
                               const std::string& finalVariables = std::string())
{
    const std::string from = fromWithoutTag + ";tag=[pid]door[call_number]";
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                      "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n"
                      "<scenario name=\"door station\">\n";
    xml += "  <send retrans=\"500\">\n    <![CDATA[\nINVITE sip:[service]@[remote_ip]:[remote_port] "
           "SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
           from + "\n" +
           "To: <sip:[service]@[remote_ip]:[remote_port]>\n"
           "Call-ID: [call_id]\n"
           "CSeq: 1 INVITE\n"
           "Contact: <sip:door@[local_ip]:[local_port]>\n"
           "Max-Forwards: 70\n" +
           headers +
           "Content-Type: application/sdp\n"
           "Content-Length: [len]\n\n" +
           sdpOffer("sendrecv", 1) + "    ]]>\n  </send>\n"
           "  <recv response=\"100\" optional=\"true\" />\n"
           "  <recv response=\"180\" />\n";
    switch (flow) {
    case DoorFlow::AcceptThenBye:
    case DoorFlow::AcceptThenHoldResume:
    case DoorFlow::WaitForBye:
        xml += "  <recv response=\"200\" rrs=\"true\" />\n" + ackOrBye(from, "ACK", 1);
        if (flow == DoorFlow::WaitForBye) {
            xml += "  <recv request=\"BYE\" />\n"
                   "  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
                   "[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n    ]]>\n"
                   "  </send>\n";
            break;
        }
        xml += "  <pause milliseconds=\"300\" />\n";
        if (flow == DoorFlow::AcceptThenHoldResume) {
            xml += reInvite(from, "sendonly", 2);
            xml += "  <pause milliseconds=\"300\" />\n";
            xml += reInvite(from, "sendrecv", 3);
            xml += "  <pause milliseconds=\"300\" />\n";
        }
        xml += ackOrBye(from, "BYE", 4) + "  <recv response=\"200\" />\n";
        break;
    case DoorFlow::Cancel:
        xml += "  <pause milliseconds=\"1500\" />\n"
               "  <send>\n    <![CDATA[\nCANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
               "[last_Via:]\n" + from + "\nTo: <sip:[service]@[remote_ip]:[remote_port]>\n"
               "Call-ID: [call_id]\nCSeq: 1 CANCEL\nMax-Forwards: 70\nContent-Length: 0\n\n"
               "    ]]>\n  </send>\n"
               "  <recv response=\"200\" />\n"
               "  <recv response=\"487\" />\n"
               "  <send>\n    <![CDATA[\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
               "[last_Via:]\n" + from + "\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
               "Max-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
        break;
    case DoorFlow::Rejected:
        xml += "  <recv response=\"" + std::to_string(finalCode) + "\"";
        xml += finalChecks.empty()
                   ? " />\n"
                   : ">\n    <action>\n" + finalChecks + "    </action>\n  </recv>\n";
        xml += "  <send>\n    <![CDATA[\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
               "[last_Via:]\n" + from + "\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
               "Max-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
        if (!finalVariables.empty())
            xml += "  <Reference variables=\"" + finalVariables + "\" />\n";
        break;
    }
    xml += "</scenario>\n";
    return xml;
}

// A door station whose second INVITE reuses the first one's Call-ID (another From tag): it
// wants 482 for the second and then 603 for the first (the client rejects it).
inline std::string doorStationWithDuplicateCallId()
{
    const std::string first = "From: \"Door 1\" <sip:door@[local_ip]:[local_port]>;tag=[pid]a";
    const std::string second = "From: \"Door 1\" <sip:door@[local_ip]:[local_port]>;tag=[pid]b";
    auto invite = [](const std::string& from, const std::string& branch) {
        return "  <send retrans=\"500\">\n    <![CDATA[\nINVITE sip:[service]@[remote_ip]:"
               "[remote_port] SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-" + branch +
               "-[pid]\n" + from + "\n"
               "To: <sip:[service]@[remote_ip]:[remote_port]>\n"
               "Call-ID: [call_id]\nCSeq: 1 INVITE\n"
               "Contact: <sip:door@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
               "X-Calltype: doorcall\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
               sdpOffer("sendrecv", 1) + "    ]]>\n  </send>\n"
               "  <recv response=\"100\" optional=\"true\" />\n"
               "  <recv response=\"180\" />\n";
    };
    auto ack = [](const std::string& from) {
        return "  <send>\n    <![CDATA[\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
               "[last_Via:]\n" + from + "\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
               "Max-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
           "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n<scenario name=\"duplicate Call-ID\">\n" +
           invite(first, "one") + "  <pause milliseconds=\"500\" />\n" + invite(second, "two") +
           "  <recv response=\"482\" />\n" + ack(second) + "  <recv response=\"603\" />\n" +
           ack(first) + "</scenario>\n";
}

// A phone that answers the client's INVITE and takes its BYE. `checks` are sipp <ereg>
// actions run on the INVITE (each with check_it or check_it_inverse and an assign_to
// variable); `variables` lists those variables for the <Reference> element.
inline std::string answeringPhone(const std::string& checks, const std::string& variables,
                                  bool takesHoldAndResume = false)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                      "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n"
                      "<scenario name=\"answering phone\">\n"
                      "  <recv request=\"INVITE\" crlf=\"true\">\n    <action>\n" +
                      checks + "    </action>\n  </recv>\n";
    const std::string reply = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]phone[call_number]\n"
                              "[last_Call-ID:]\n[last_CSeq:]\n"
                              "Contact: <sip:phone@[local_ip]:[local_port]>\n";
    xml += "  <send>\n    <![CDATA[\nSIP/2.0 180 Ringing\n" + reply +
           "Content-Length: 0\n\n    ]]>\n  </send>\n";
    xml += "  <send retrans=\"500\">\n    <![CDATA[\nSIP/2.0 200 OK\n" + reply +
           "Content-Type: application/sdp\nContent-Length: [len]\n\n"
           "v=0\no=phone 7 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
           "m=audio [media_port] RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
           "a=rtpmap:101 telephone-event/8000\n    ]]>\n  </send>\n"
           "  <recv request=\"ACK\" />\n";
    if (takesHoldAndResume) {
        // The client's hold (sendonly) and resume (sendrecv), each answered in kind.
        for (const char* pair : {"sendonly|recvonly", "sendrecv|sendrecv"}) {
            const std::string offered = std::string(pair).substr(0, 8);
            const std::string answered = std::string(pair).substr(9);
            xml += "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"a=" +
                   offered + "\" search_in=\"body\" check_it=\"true\" assign_to=\"" + offered +
                   "\" />\n    </action>\n  </recv>\n"
                   "  <send retrans=\"500\">\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n"
                   "[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                   "Contact: <sip:phone@[local_ip]:[local_port]>\n"
                   "Content-Type: application/sdp\nContent-Length: [len]\n\n"
                   "v=0\no=phone 7 2 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
                   "m=audio [media_port] RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
                   "a=rtpmap:101 telephone-event/8000\na=" + answered +
                   "\n    ]]>\n  </send>\n  <recv request=\"ACK\" />\n";
        }
    }
    xml += "  <recv request=\"BYE\" />\n"
           "  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
           "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n    ]]>\n  </send>\n";
    if (!variables.empty())
        xml += "  <Reference variables=\"" + variables + "\" />\n";
    xml += "</scenario>\n";
    return xml;
}

// A file in a folder of its own that goes with the object.
class ScenarioFile
{
public:
    explicit ScenarioFile(const std::string& xml)
    {
        char pattern[] = "/tmp/kvomedia-sipp-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        dir_ = dir != nullptr ? dir : "/tmp";
        path_ = dir_ + "/scenario.xml";
        std::ofstream(path_) << xml;
    }
    ~ScenarioFile()
    {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    ScenarioFile(const ScenarioFile&) = delete;
    ScenarioFile& operator=(const ScenarioFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

} // namespace facadetest
