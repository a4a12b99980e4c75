// kamailio as registrar and proxy on loopback: a phone registered for user "100" gets a call
// for "100" relayed to its contact and talks to the caller through it; a user nobody
// registered gets 404. sipp plays the phone, the caller and the registering client.
#include <installation_sim/installation_sim_process.h>

#include "sip_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

using installation_sim::KamailioPeer;

namespace {

const char* const HEAD = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                         "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n";

// A scenario file in a folder of its own, removed with the object.
class Scenario
{
public:
    explicit Scenario(const std::string& xml)
    {
        char pattern[] = "/tmp/kvo-kamailio-test-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        dir_ = dir != nullptr ? dir : "/tmp";
        path_ = dir_ + "/scenario.xml";
        std::ofstream(path_) << HEAD << xml;
    }
    ~Scenario()
    {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// The phone's answer; a 200 is sent again until its ACK comes.
std::string response(const std::string& status, bool retransmit = false)
{
    return std::string(retransmit ? "  <send retrans=\"500\">" : "  <send>") +
           "\n    <![CDATA[\nSIP/2.0 " + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]phone\n[last_Call-ID:]\n"
           "[last_CSeq:]\nContact: <sip:100@[local_ip]:[local_port]>\n"
           "Content-Length: 0\n\n    ]]>\n  </send>\n";
}

// The phone: takes one INVITE (relayed: kamailio's Via on top, the request URI its registered
// contact), answers it and takes the caller's BYE.
std::string phone(int proxyPort)
{
    const std::string proxy = "127\\.0\\.0\\.1:" + std::to_string(proxyPort);
    return "<scenario name=\"phone 100\">\n"
           "  <recv request=\"INVITE\">\n    <action>\n"
           "      <ereg regexp=\"^INVITE sip:100@127\\.0\\.0\\.1:[0-9]+ SIP/2\\.0\" "
           "search_in=\"msg\" check_it=\"true\" assign_to=\"uri\" />\n"
           "      <ereg regexp=\"^ *SIP/2\\.0/UDP " + proxy + "\" search_in=\"hdr\" "
           "header=\"Via:\" check_it=\"true\" assign_to=\"via\" />\n"
           "    </action>\n  </recv>\n" +
           response("180 Ringing") + response("200 OK", true) +
           "  <recv request=\"ACK\" />\n"
           "  <recv request=\"BYE\" />\n" +
           response("200 OK") + "  <Reference variables=\"uri,via\" />\n</scenario>\n";
}

// Calls [service] through the proxy; with `expected` 200 it ACKs, hangs up and wants the BYE
// answered, else it ACKs that final answer.
std::string caller(int expected)
{
    std::string xml = "<scenario name=\"caller\">\n"
                      "  <send retrans=\"500\">\n    <![CDATA[\n"
                      "INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
                      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                      "From: <sip:caller@[local_ip]:[local_port]>;tag=[pid]caller\n"
                      "To: <sip:[service]@[remote_ip]:[remote_port]>\n"
                      "Call-ID: [call_id]\nCSeq: 1 INVITE\n"
                      "Contact: <sip:caller@[local_ip]:[local_port]>\n"
                      "Max-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n"
                      "  <recv response=\"100\" optional=\"true\" />\n"
                      "  <recv response=\"180\" optional=\"true\" />\n";
    const std::string from = "From: <sip:caller@[local_ip]:[local_port]>;tag=[pid]caller\n";
    auto inDialog = [&](const std::string& method, int cseq, const std::string& uri) {
        return "  <send" + std::string(method == "BYE" ? " retrans=\"500\"" : "") +
               ">\n    <![CDATA[\n" + method + " " + uri + " SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" + from +
               "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " + method +
               "\nMax-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
    };
    if (expected == 200) {
        xml += "  <recv response=\"200\" rrs=\"true\" />\n" + inDialog("ACK", 1, "[next_url]") +
               "  <pause milliseconds=\"100\" />\n" + inDialog("BYE", 2, "[next_url]") +
               "  <recv response=\"200\" />\n";
    } else {
        xml += "  <recv response=\"" + std::to_string(expected) + "\" />\n" +
               inDialog("ACK", 1, "sip:[service]@[remote_ip]:[remote_port]");
    }
    return xml + "</scenario>\n";
}

TEST(KamailioPeer, RelaysACallToTheRegisteredContactAndRefusesAnUnknownUser)
{
    KamailioPeer proxy;
    const std::string proxyAddress = proxy.address();

    Scenario phoneScenario(phone(proxy.port()));
    testpeer::Sipp phone(phoneScenario.path(), testpeer::freeUdpPort());
    ASSERT_TRUE(phone.started());

    Scenario registerScenario(testpeer::sippRegistration("100", phone.port()));
    testpeer::Sipp registering(registerScenario.path(), testpeer::freeUdpPort(), proxyAddress);
    ASSERT_EQ(registering.wait(), 0) << "no 200 to the REGISTER\n" << proxy.log();

    Scenario callScenario(caller(200));
    testpeer::Sipp call(callScenario.path(), testpeer::freeUdpPort(), proxyAddress, "100");
    EXPECT_EQ(call.wait(), 0) << "the call through the proxy failed\n" << proxy.log();
    EXPECT_EQ(phone.wait(), 0) << "the phone did not get the relayed call\n" << proxy.log();

    Scenario unknownScenario(caller(404));
    testpeer::Sipp unknown(unknownScenario.path(), testpeer::freeUdpPort(), proxyAddress, "300");
    EXPECT_EQ(unknown.wait(), 0) << "a call for an unregistered user got no 404\n"
                                 << proxy.log();
}

} // namespace
