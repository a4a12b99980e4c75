#pragma once
// sipp registrars for the SIP account tests, written to temporary files: one that challenges
// with a digest and then waits for the un-REGISTER, one that refuses with a final code.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace registrar_test {

// A scenario file that is removed with the object.
class ScenarioFile
{
public:
    explicit ScenarioFile(const std::string& xml)
    {
        char pattern[] = "/tmp/clt-registrar-XXXXXX.xml";
        const int fd = ::mkstemps(pattern, 4);
        if (fd >= 0)
            ::close(fd);
        path_ = pattern;
        std::ofstream(path_) << xml;
    }
    ~ScenarioFile() { std::remove(path_.c_str()); }
    ScenarioFile(const ScenarioFile&) = delete;
    ScenarioFile& operator=(const ScenarioFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string answer(const std::string& status, const std::string& extraHeaders)
{
    return "  <send>\n    <![CDATA[\nSIP/2.0 " + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]reg\n[last_Call-ID:]\n[last_CSeq:]\n" +
           extraHeaders + "Content-Length: 0\n\n    ]]>\n  </send>\n";
}

// REGISTER, 401 with a digest challenge, REGISTER with the right answer for user and password
// (a wrong one gets 403 and fails the scenario), 200 for an hour, then nothing but the
// un-REGISTER, answered 200. Any other request in between fails the scenario (sipp's exit code
// is then not 0).
inline std::string digestRegistrar(const std::string& user, const std::string& password)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
           "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n"
           "<scenario name=\"digest registrar\">\n"
           "  <recv request=\"REGISTER\" />\n" +
           answer("401 Unauthorized",
                  "WWW-Authenticate: Digest realm=\"registrar.test\", "
                  "nonce=\"7c[pid]e1[call_number]\", algorithm=MD5\n") +
           "  <recv request=\"REGISTER\">\n    <action>\n"
           "      <verifyauth assign_to=\"authvalid\" username=\"" + user + "\" password=\"" +
           password + "\" />\n    </action>\n  </recv>\n"
           "  <nop hide=\"true\" test=\"authvalid\" next=\"accepted\" />\n" +
           answer("403 Forbidden", "") +
           // Fails the scenario: nothing more comes.
           "  <recv request=\"OPTIONS\" timeout=\"100\" />\n"
           "  <label id=\"accepted\" />\n" +
           answer("200 OK", "[last_Contact:];expires=3600\nExpires: 3600\n") +
           "  <recv request=\"REGISTER\" timeout=\"60000\">\n    <action>\n"
           "      <ereg regexp=\"expires=0|Expires: *0\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"unreg\" />\n    </action>\n  </recv>\n"
           // sipp wants every variable read as well as assigned.
           "  <nop hide=\"true\" test=\"unreg\" next=\"unregistered\" />\n"
           "  <label id=\"unregistered\" />\n" +
           answer("200 OK", "") + "</scenario>\n";
}

// Refuses the first REGISTER with the final answer ("403 Forbidden").
inline std::string refusingRegistrar(const std::string& status)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
           "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n"
           "<scenario name=\"refusing registrar\">\n"
           "  <recv request=\"REGISTER\" />\n" +
           answer(status, "") + "</scenario>\n";
}

} // namespace registrar_test
