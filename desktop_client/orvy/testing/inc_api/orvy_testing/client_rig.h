#pragma once
// The whole desktop client with its peers, for the suites and benchmarks that drive it as the
// GUI does.
//
// Peers (all on loopback): the installation simulator of the program (one test PKI and one
// simulator per process, shared with the client core's end-to-end tests), with the records a
// door call needs (doors, cameras, video streams, the SIP registrar, the call configuration);
// a sipp registrar or kamailio per rig; door stations (sipp) calling the client with the
// installation's headers; the door camera (gst-launch) sending RTP JPEG to the port the
// simulator was asked to stream to.
//
// The client: `desktop::ClientInterface` over a data root of the rig's own (generated WAV
// ringtones and information tones, "<root>/KVO/ringtones" a link to the settings' ringtone
// folder) and a configuration record filled from a settings file written there, read back
// through dc_settings::Settings as the program does
// (desktop::clientConfigurationFromSettings); the simulator's init and CA ports are then set
// on the record. Its GUI is a RecordingSink fed by a GuiThread; an appsink (FrameSink) is its
// call video sink.
//
// Process-wide: the data root (logging::setDataRoot, set by start()) and the sound
// environment (useNoSoundDevice or usePrivateSoundServer, once per program before the first
// client). One rig runs at a time in a program.

#include <orvy_testing/recording_sink.h>

#include <orvy/client_interface.h>

#include <client_core/client_configuration.h>

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sipstack::test {
class PulseServer;
}

namespace installation_sim {
class InstallationSimProcess;
class SippRegistrar;
class KamailioPeer;
} // namespace installation_sim

namespace videotest {
class FrameSink;
class GstLaunch;
} // namespace videotest

namespace doorpeer {
class DoorSipp;
}

namespace testpeer {
class Baresip;
class UdpPortBlock;
struct BaresipOptions;
} // namespace testpeer

namespace orvy_testing {

// ---- the process ----------------------------------------------------------------------------

// No sound device for the whole program: the sound server's socket does not exist and JACK is
// not started (PULSE_SERVER, JACK_NO_START_SERVER). Before the first client.
void useNoSoundDevice();
// A PulseAudio server of the program's own with a 16 kHz null sink "test_null" (its monitor is
// "test_null.monitor"), for the whole program; PULSE_SERVER, XDG_RUNTIME_DIR and HOME point at
// it. Started at the first call; false (with the reason) when it does not come up.
bool usePrivateSoundServer(std::string& error);
sipstack::test::PulseServer* privateSoundServer();

// Threads of this process (/proc/self/task), by count and by name; open descriptors.
std::size_t threadCount();
std::vector<std::string> threadNames();
std::size_t descriptorCount();

// Polls every 10 ms until the condition holds or the limit has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = DEFAULT_WAIT);

// ---- the rig --------------------------------------------------------------------------------

class DoorStation;

class ClientRig
{
public:
    enum class Registrar { Sipp, Kamailio };

    struct Options
    {
        // The gateway, its broker and the CA over TLS (the program's default), else plain.
        bool tls = true;
        Registrar registrar = Registrar::Sipp;
        // The client's SIP port; 0: one free a moment before (another is tried on 1006).
        std::uint16_t sipPort = 0;
        // The simulator's call configuration: 0 door and standard calls by SIP, 1 CTI.
        int ctiMode = 0;
        // The version the client reports; the simulator's manifest accepts exactly it.
        std::string clientVersion = "1.9.0";
        int clientBuild = 5;
        // Values of the settings file beyond the rig's own, by group and key (they win).
        std::map<std::string, std::map<std::string, std::string>> settings;
        // Simulator records; null: the rig's (one door "Door 1", number 100, audio and video,
        // its video stream, one camera).
        Json::Value doors;
        Json::Value cameras;
        Json::Value videoStreams;
        // An appsink as the call video sink, handed over once the client runs.
        bool callVideoSink = true;
        // baresip as phone PHONE_NUMBER, registered at kamailio (needs Registrar::Kamailio),
        // answering by itself with a sine of `phoneToneHz`; prepare() returns once kamailio
        // has its registration.
        bool baresipPhone = false;
        double phoneToneHz = 600;
    };

    static constexpr const char* DOOR_NUMBER = "100";
    static constexpr const char* DOOR_NAME = "Door 1";
    static constexpr const char* PHONE_NUMBER = "200";
    static const std::string USER;
    static const std::string PASSWORD;
    // The client's SIP account at the registrar (as the simulator's data gives it).
    static const std::string SIP_USER;

    ClientRig();
    explicit ClientRig(Options options);
    ~ClientRig();
    ClientRig(const ClientRig&) = delete;
    ClientRig& operator=(const ClientRig&) = delete;

    // The peers, the data root with its files, the settings file and the configuration read
    // from it, the client (not started). False with the reason when a peer did not come up.
    bool prepare(std::string& error);
    // prepare() when not done, then the client's start and the call video sink. A start that
    // fails is reported with the media engine's code in the reason ("initFailed 1006: ...");
    // `initFailedCode` keeps it (0: none).
    bool start(std::string& error);
    // The login window's login (server text, user, password, then login), then waits for the Login
    // notification (KVO_OK) and the SIP registration. False with the reason.
    bool logIn(std::string& error);
    // The client's stop on the gui thread (nothing when it does not run); the notifications
    // still queued are released unrun, as the client interface does.
    void stop();
    // stop(), then the client goes (on the gui thread).
    void destroy();

    int initFailedCode() const { return initFailedCode_; }
    bool running() const;

    desktop::ClientInterface& client();
    // The client's command interface, used from the test's thread between start and stop (the
    // rig's start and stop wait for the gui thread, so the two never overlap).
    desktop::CommandInterface& commands();
    // Runs `job` on the gui thread and waits for it (bounded); what it throws is thrown here.
    bool onGui(const std::function<void()>& job);
    // The client's managers (login, server interface and the gui_base managers) while it runs,
    // else null. The media facade is not among them: it is not reachable from outside.
    morl2_client::bsc::ManagerProvider* managers();
    RecordingSink& sink() { return sink_; }
    GuiThread& gui() { return gui_; }
    installation_sim::InstallationSimProcess& sim();
    // Null with the Kamailio option, and the other way round.
    installation_sim::SippRegistrar* sippRegistrar() { return sippRegistrar_.get(); }
    installation_sim::KamailioPeer* kamailio() { return kamailio_.get(); }
    int registrarPort() const;
    // baresip as phone 200 (Options::baresipPhone), else null.
    testpeer::Baresip* phone() { return phone_.get(); }
    // After prepare().
    const core::ClientConfiguration& configuration() const;
    const std::string& dataRoot() const { return dataRoot_; }
    std::string settingsFile() const;
    std::string caFile() const;
    // The files the rig wrote: ringtone file name -> path (in the settings' ringtone folder);
    // information tone file name -> path.
    const std::map<std::string, std::string>& ringtones() const { return ringtones_; }
    const std::map<std::string, std::string>& infotones() const { return infotones_; }
    // The frequency of the sine in a generated tone file (by file name), 0 when unknown.
    double toneFrequency(const std::string& fileName) const;
    std::uint16_t sipPort() const;
    // The server text as the user types it ("127.0.0.1:<JSON-RPC port>").
    std::string serverText() const;

    // The call video sink (null without the option).
    videotest::FrameSink* callVideo() { return callVideo_.get(); }

    // ---- peers that a test starts

    // A sipp door station calling the client with this scenario (see doorScenario); its own
    // SIP and media ports.
    std::unique_ptr<DoorStation> door(const std::string& scenarioXml,
                                      const std::vector<std::string>& extraArguments = {});
    // The door camera: endless RTP JPEG (352x288) to the port of the simulator's last video
    // subscription (reqVideoStreamWithPort); null when there was none.
    std::unique_ptr<videotest::GstLaunch> camera();

    // ---- what the GUI saw

    // The call id of the `occurrence`th call with `remote` that the GUI saw in `state`
    // ("CS_LOCAL_RINGING"); empty after the limit.
    std::string waitForCallIn(const std::string& state, std::size_t occurrence = 1,
                              const std::string& remote = DOOR_NUMBER,
                              std::chrono::milliseconds limit = DEFAULT_WAIT);
    // Waits until the GUI saw call `id` in `state`.
    bool waitForCallState(const std::string& id, const std::string& state,
                          std::chrono::milliseconds limit = DEFAULT_WAIT);
    // The states the GUI saw of call `id`, in order.
    std::vector<std::string> statesOf(const std::string& id) const;

    // ---- what the simulator saw

    // The JSON-RPC methods in order; the door openings (openDoor requests); the REST lines
    // ("METHOD path"); the broker's subscriptions.
    std::vector<std::string> rpcMethods();
    Json::Value doorOpenings();
    std::vector<std::string> restLines();
    Json::Value brokerSubscriptions();

private:
    bool startPhone(std::string& error);
    bool writeDataRoot(std::string& error);
    bool writeSettings(std::string& error);
    bool readConfiguration(std::string& error);
    void prepareSimulator();

    Options options_;
    std::string dataRoot_;
    std::map<std::string, std::string> ringtones_;
    std::map<std::string, std::string> infotones_;
    std::map<std::string, double> frequencies_;
    std::unique_ptr<installation_sim::SippRegistrar> sippRegistrar_;
    std::unique_ptr<installation_sim::KamailioPeer> kamailio_;
    std::unique_ptr<testpeer::Baresip> phone_;
    std::unique_ptr<core::ClientConfiguration> configuration_;
    std::uint16_t sipPort_ = 0;
    bool sipPortPicked_ = false;
    // The client's RTP and video port ranges, held while the rig lives.
    std::unique_ptr<testpeer::UdpPortBlock> mediaPorts_;
    int initFailedCode_ = 0;
    bool prepared_ = false;

    GuiThread::Dequeuer* runningDequeuer();

    // The sink and the video sink outlive the client, which the gui thread makes, starts,
    // stops and destroys.
    RecordingSink sink_;
    std::unique_ptr<videotest::FrameSink> callVideo_;
    std::unique_ptr<desktop::ClientInterface> client_;
    morl2_client::bsc::ManagerProvider* managers_ = nullptr;
    GuiThread gui_{sink_, [this] { return runningDequeuer(); }};
};

// A sipp door station: its scenario file and process, both gone with the object.
class DoorStation
{
public:
    DoorStation(const std::string& scenarioXml, const std::string& remote,
                const std::string& service, const std::vector<std::string>& extraArguments);
    ~DoorStation();
    DoorStation(const DoorStation&) = delete;
    DoorStation& operator=(const DoorStation&) = delete;

    bool started() const;
    // sipp's exit code (0: every call passed its scenario), -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    std::string dir_;
    std::string path_;
    std::unique_ptr<doorpeer::DoorSipp> sipp_;
};

// Scenarios of a door station of the installation: "Door 1" <sip:100@...> with
// "X-Calltype: doorcall".
enum class DoorFlow {
    AcceptThenBye,  // waits for 200, ACKs, talks `talkMs`, hangs up
    WaitForBye,     // waits for 200, ACKs and waits for the client's BYE
    Cancel,         // cancels after `talkMs` of ringing
    Rejected,       // waits for the final answer `finalCode` (603, 486, 302, ...)
};
std::string doorScenario(DoorFlow flow, int finalCode = 603, int talkMs = 300,
                         const std::string& from = "\"Door 1\" <sip:100@[local_ip]:[local_port]>");

} // namespace orvy_testing
