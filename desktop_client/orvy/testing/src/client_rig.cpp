#include <orvy_testing/client_rig.h>

#include "rig_settings.h"

#include <installation_sim/installation_sim_process.h>
#include <kvomedia/i_kvo_media.h>
#include <log/log.h>

#include "baresip_peer.h"
#include "door_peers.h"
#include "login_fixture.h"
#include "pulse_test_server.h"
#include "sip_peer.h"
#include "sipp_scenarios.h"
#include "video_support.h"
#include "wav_writer.h"

#include <json/reader.h>
#include <json/writer.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvy_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string ClientRig::USER = login_e2e::USER;
const std::string ClientRig::PASSWORD = login_e2e::PASSWORD;
const std::string ClientRig::SIP_USER = login_e2e::USER;

// ---- the process --------------------------------------------------------------------------

namespace {

sipstack::test::PulseServer* soundServer = nullptr;

std::size_t entriesOf(const char* folder)
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
        throw std::runtime_error("not JSON: " + text);
    return value;
}

// A sine of a second at 16 kHz, 16 bits, mono.
bool writeTone(const std::string& path, double hz)
{
    wavtest::WavLayout layout;
    layout.sampleRate = 16000;
    return wavtest::writeWav(path, layout, wavtest::tone(hz, 16000, 16000));
}

const char* const RINGTONE_FILES[] = {"Dreiklanggong.wav", "Glockenspiel.wav", "Marimba.wav",
                                      "Suitcase_1.wav",    "Suitcase_2.wav",   "Vibraphone_1.wav",
                                      "Vibraphone_2.wav",  "Vibraphone_3.wav"};
const char* const INFOTONE_FILES[] = {"ringback.wav",           "busy.wav",
                                      "knock.wav",              "Call-Waiting-Short.wav",
                                      "Call-Waiting-Long.wav",  "ringback2.wav"};

// The desktop client interface that keeps the manager provider its environments make.
class RigClientInterface : public desktop::ClientInterface
{
public:
    RigClientInterface(morl2_client::bsc::INotificationQueueCallback* callback,
                       const core::ClientConfiguration& configuration,
                       morl2_client::bsc::ManagerProvider*& managers)
        : ClientInterface(callback, configuration)
        , managers_(managers)
    {
    }

protected:
    morl2_client::bsc::ManagerProvider* createEnvironment() override
    {
        managers_ = ClientInterface::createEnvironment();
        return managers_;
    }
    void destroyEnvironment() override
    {
        managers_ = nullptr;
        ClientInterface::destroyEnvironment();
    }

private:
    morl2_client::bsc::ManagerProvider*& managers_;
};

} // namespace

void useNoSoundDevice()
{
    ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

bool usePrivateSoundServer(std::string& error)
{
    if (soundServer != nullptr)
        return true;
    auto server = std::make_unique<sipstack::test::PulseServer>();
    if (!server->start(error))
        return false;
    // Kept for the program: the sound libraries hold the server until they end. The server
    // dies with the process (a child that gets SIGKILL when its parent ends); its folder goes
    // at exit, where a connection still open keeps working without the socket's file.
    soundServer = server.release();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(soundServer->folder(), ec);
    });
    return true;
}

sipstack::test::PulseServer* privateSoundServer()
{
    return soundServer;
}

std::size_t threadCount()
{
    return entriesOf("/proc/self/task");
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::size_t descriptorCount()
{
    return entriesOf("/proc/self/fd");
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ---- door stations ------------------------------------------------------------------------

std::string doorScenario(DoorFlow flow, int finalCode, int talkMs, const std::string& from)
{
    const std::string fromLine = "From: " + from;
    const std::string headers = "X-Calltype: doorcall\n";
    std::string xml;
    switch (flow) {
    case DoorFlow::AcceptThenBye: {
        xml = facadetest::doorStation(fromLine, headers, facadetest::DoorFlow::AcceptThenBye);
        const std::string pause = "<pause milliseconds=\"300\" />";
        xml.replace(xml.find(pause), pause.size(),
                    "<pause milliseconds=\"" + std::to_string(talkMs) + "\" />");
        break;
    }
    case DoorFlow::WaitForBye:
        xml = facadetest::doorStation(fromLine, headers, facadetest::DoorFlow::WaitForBye);
        break;
    case DoorFlow::Cancel: {
        xml = facadetest::doorStation(fromLine, headers, facadetest::DoorFlow::Cancel);
        const std::string pause = "<pause milliseconds=\"1500\" />";
        xml.replace(xml.find(pause), pause.size(),
                    "<pause milliseconds=\"" + std::to_string(talkMs) + "\" />");
        break;
    }
    case DoorFlow::Rejected:
        xml = facadetest::doorStation(fromLine, headers, facadetest::DoorFlow::Rejected, finalCode);
        break;
    }
    return xml;
}

DoorStation::DoorStation(const std::string& scenarioXml, const std::string& remote,
                         const std::string& service,
                         const std::vector<std::string>& extraArguments)
{
    char pattern[] = "/tmp/orvy-door-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made != nullptr ? made : "/tmp";
    path_ = dir_ + "/door.xml";
    std::ofstream(path_) << scenarioXml;
    // sipp takes the last service given: the client's SIP user instead of the default.
    std::vector<std::string> arguments = {"-s", service};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    sipp_ = std::make_unique<doorpeer::DoorSipp>(path_, remote, arguments);
}

DoorStation::~DoorStation()
{
    sipp_.reset();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

bool DoorStation::started() const
{
    return sipp_->started();
}

int DoorStation::wait(std::chrono::milliseconds limit)
{
    return sipp_->wait(limit);
}

// ---- the rig ------------------------------------------------------------------------------

ClientRig::ClientRig()
    : ClientRig(Options())
{
}

ClientRig::ClientRig(Options options)
    : options_(std::move(options))
{
}

ClientRig::~ClientRig()
{
    destroy();
    callVideo_.reset();
    phone_.reset();
    sippRegistrar_.reset();
    kamailio_.reset();
    if (!dataRoot_.empty()) {
        std::error_code ignored;
        fs::remove_all(dataRoot_, ignored);
    }
}

installation_sim::InstallationSimProcess& ClientRig::sim()
{
    return *login_e2e::peers().sim;
}

int ClientRig::registrarPort() const
{
    if (kamailio_)
        return kamailio_->port();
    return sippRegistrar_ ? sippRegistrar_->port() : 0;
}

const core::ClientConfiguration& ClientRig::configuration() const
{
    if (!configuration_)
        throw std::logic_error("the rig is not prepared");
    return *configuration_;
}

std::string ClientRig::settingsFile() const
{
    return dataRoot_ + "/settings/orvy.ini";
}

std::string ClientRig::caFile() const
{
    return dataRoot_ + "/installation-ca.pem";
}

double ClientRig::toneFrequency(const std::string& fileName) const
{
    const auto found = frequencies_.find(fileName);
    return found == frequencies_.end() ? 0 : found->second;
}

std::uint16_t ClientRig::sipPort() const
{
    return sipPort_;
}

std::string ClientRig::serverText() const
{
    return "127.0.0.1:" + std::to_string(login_e2e::peers().sim->port());
}

bool ClientRig::running() const
{
    return client_ && client_->getState() == morl2_client::bsc::State::KVO_STARTED;
}

desktop::ClientInterface& ClientRig::client()
{
    if (!client_)
        throw std::logic_error("the rig has no client");
    return *client_;
}

desktop::CommandInterface& ClientRig::commands()
{
    return client().getCommandInterface();
}

void ClientRig::prepareSimulator()
{
    auto& peers = login_e2e::peers();
    auto& s = *peers.sim;
    login_e2e::prepareInstallation(registrarPort());
    s.restControl(options_.tls ? R"({"plainHttp": false})" : R"({"plainHttp": true})");
    // The manifest that accepts this client's product and version.
    Json::Value client;
    client["type"] = "Orvy";
    client["version"] = options_.clientVersion;
    client["buildNo"] = options_.clientBuild;
    Json::Value manifest;
    manifest["type"] = "HVX";
    manifest["id"] = "sim-1";
    manifest["version"] = "2.4.1";
    manifest["buildNo"] = 77;
    manifest["clients"].append(client);
    Json::Value order;
    order["gateway"]["serverManifest"] = manifest;
    s.restControl(compact(order));

    Json::Value config = peers.data["config"];
    config["ip"] = "127.0.0.1";
    config["port"] = registrarPort();
    config["ctiMode"] = options_.ctiMode;
    s.setData("config", config);
    const std::string number = DOOR_NUMBER;
    s.setData("doors", !options_.doors.isNull()
                           ? options_.doors
                           : parse(R"([{"id": 1, "hasAudio": true, "hasVideo": true,
                                        "name": "Door 1", "number": ")" + number + R"("}])"));
    s.setData("cameras", !options_.cameras.isNull()
                             ? options_.cameras
                             : parse(R"([{"id": 0, "name": "Gate", "number": "7100"}])"));
    s.setData("videoStreams",
              !options_.videoStreams.isNull()
                  ? options_.videoStreams
                  : parse(R"({")" + number + R"(": [{"streamUrlsByType":
                              [{"type": 1, "url": "rtp://127.0.0.1:0/door"}]}]})"));
}

bool ClientRig::writeDataRoot(std::string& error)
{
    char pattern[] = "/tmp/orvy-rig-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        error = "mkdtemp failed";
        return false;
    }
    dataRoot_ = made;
    std::error_code failure;
    for (const char* folder : {"/ringtones", "/infotones", "/KVO", "/NV", "/settings"})
        fs::create_directories(dataRoot_ + folder, failure);
    // The audio table's ringtone folder is the settings' one: one set of files.
    fs::create_directory_symlink("../ringtones", dataRoot_ + "/KVO/ringtones", failure);
    if (failure) {
        error = "data root: " + failure.message();
        return false;
    }
    double hz = 400;
    for (const char* file : RINGTONE_FILES) {
        const std::string path = dataRoot_ + "/ringtones/" + file;
        if (!writeTone(path, hz)) {
            error = "cannot write " + path;
            return false;
        }
        ringtones_[file] = path;
        frequencies_[file] = hz;
        hz += 100;
    }
    hz = 1500;
    for (const char* file : INFOTONE_FILES) {
        const std::string path = dataRoot_ + "/infotones/" + file;
        if (!writeTone(path, hz)) {
            error = "cannot write " + path;
            return false;
        }
        infotones_[file] = path;
        frequencies_[file] = hz;
        hz += 150;
    }
    return true;
}

bool ClientRig::writeSettings(std::string& error)
{
    auto& s = sim();
    if (options_.sipPort != 0) {
        sipPort_ = options_.sipPort;
    } else {
        sipPort_ = static_cast<std::uint16_t>(testpeer::freeUdpPort());
        sipPortPicked_ = true;
    }
    std::map<std::string, std::map<std::string, std::string>> ini;
    ini["rpc"]["port"] = std::to_string(s.port());
    ini["sip"]["localport"] = std::to_string(sipPort_);
    if (!mediaPorts_)
        mediaPorts_ = std::make_unique<testpeer::UdpPortBlock>();
    if (mediaPorts_->start() == 0) {
        error = "no free block of UDP ports for the client's RTP and video";
        return false;
    }
    static_assert(testpeer::UdpPortBlock::SIZE >= 30, "RTP and video ranges in one block");
    ini["audio"]["portrangestart"] = std::to_string(mediaPorts_->start());
    ini["audio"]["portrangewidth"] = "20";
    ini["audio"]["volring"] = "70";
    ini["audio"]["volvoice"] = "60";
    ini["audio"]["volmic"] = "50";
    ini["audio"]["ringtone"] = "Suitcase_1.wav";
    ini["video"]["portrangestart"] = std::to_string(mediaPorts_->start() + 20);
    ini["video"]["portrangewidth"] = "10";
    ini["mqtt"]["mqttport"] =
        std::to_string(options_.tls ? s.mqttTlsPort() : s.mqttPort());
    ini["devel"]["hvxrestport"] = std::to_string(s.restPort());
    ini["devel"]["disabletls"] = options_.tls ? "false" : "true";
    ini["devel"]["disableversioncheck"] = "false";
    for (const auto& [group, values] : options_.settings)
        for (const auto& [key, value] : values)
            ini[group][key] = value;
    std::ofstream file(settingsFile());
    for (const auto& [group, values] : ini) {
        file << "[" << group << "]\n";
        for (const auto& [key, value] : values)
            file << key << "=" << value << "\n";
        file << "\n";
    }
    if (!file.flush()) {
        error = "cannot write " + settingsFile();
        return false;
    }
    return true;
}

bool ClientRig::readConfiguration(std::string& error)
{
    configuration_ = configurationFromSettingsFile(settingsFile(), caFile(), options_.clientVersion,
                                                   options_.clientBuild, error);
    if (!configuration_)
        return false;
    // What the settings have no getters for: the simulator's init and CA ports.
    configuration_->hvxInitPort = static_cast<std::uint16_t>(sim().initPort());
    configuration_->hvxCaPort = static_cast<std::uint16_t>(sim().caPort());
    return true;
}

bool ClientRig::startPhone(std::string& error)
{
    if (!kamailio_) {
        error = "baresip as phone needs kamailio as registrar";
        return false;
    }
    testpeer::BaresipOptions options;
    options.user = PHONE_NUMBER;
    options.registrar = kamailio_->address();
    options.toneHz = options_.phoneToneHz;
    phone_ = std::make_unique<testpeer::Baresip>(options);
    if (!phone_->ready()) {
        error = "baresip did not come up (see its log in " + phone_->directory() + ")";
        return false;
    }
    std::string info;
    if (!eventually([&] {
            return phone_->command("reginfo", std::string(), &info) &&
                   info.find("OK") != std::string::npos;
        })) {
        error = "baresip did not register at kamailio: " + info + "\n" + kamailio_->log();
        return false;
    }
    return true;
}

bool ClientRig::prepare(std::string& error)
{
    if (prepared_)
        return true;
    try {
        if (options_.registrar == Registrar::Kamailio)
            kamailio_ = std::make_unique<installation_sim::KamailioPeer>();
        else
            sippRegistrar_ = std::make_unique<installation_sim::SippRegistrar>(
                "registrar_loop.xml", SIP_USER, login_e2e::SIP_PASSWORD);
        if (options_.baresipPhone && !startPhone(error))
            return false;
        prepareSimulator();
        if (!writeDataRoot(error))
            return false;
        logging::setDataRoot(dataRoot_);
        if (!writeSettings(error) || !readConfiguration(error))
            return false;
    } catch (const std::exception& e) {
        error = std::string("peers: ") + e.what();
        return false;
    }
    gui_.call([this] {
        client_ = std::make_unique<RigClientInterface>(&gui_, *configuration_, managers_);
    });
    prepared_ = true;
    return true;
}

bool ClientRig::start(std::string& error)
{
    if (!prepare(error))
        return false;
    initFailedCode_ = 0;
    for (int attempt = 0;; ++attempt) {
        try {
            if (!gui_.call([this] { client_->start(); })) {
                error = "the client's start did not end";
                return false;
            }
            break;
        } catch (const kvoMedia::initFailed& failure) {
            initFailedCode_ = failure.code();
            error = "initFailed " + std::to_string(failure.code()) + ": " + failure.what();
            // A SIP port picked free may have been taken since by another program: the
            // settings get another one, as a user would change it.
            if (failure.code() != 1006 || !sipPortPicked_ || attempt == 2)
                return false;
        }
        destroy();
        prepared_ = false;
        std::error_code ignored;
        fs::remove_all(dataRoot_, ignored);
        dataRoot_.clear();
        ringtones_.clear();
        infotones_.clear();
        frequencies_.clear();
        phone_.reset();
        sippRegistrar_.reset();
        kamailio_.reset();
        if (!prepare(error))
            return false;
        initFailedCode_ = 0;
    }
    if (options_.callVideoSink) {
        callVideo_ = std::make_unique<videotest::FrameSink>();
        commands().setCallVideoSink(callVideo_->element());
    }
    return true;
}

bool ClientRig::logIn(std::string& error)
{
    if (!running()) {
        error = "the client does not run";
        return false;
    }
    const std::size_t logins = sink_.count("notifyLoginImpl(");
    const std::size_t registered = sink_.count("notifySipStateImpl(KVO_REGISTERED");
    commands().setLoginData(serverText(), USER, PASSWORD, false, false, false);
    commands().login();
    const auto login = sink_.waitFor("notifyLoginImpl(", logins + 1);
    if (!login) {
        error = "no Login notification";
        return false;
    }
    if (*login != "notifyLoginImpl(KVO_OK)") {
        error = "login: " + *login;
        return false;
    }
    if (!sink_.waitFor("notifySipStateImpl(KVO_REGISTERED", registered + 1)) {
        error = "the SIP account did not register";
        return false;
    }
    return true;
}

GuiThread::Dequeuer* ClientRig::runningDequeuer()
{
    return running() ? &client_->getNotificationDequeuer() : nullptr;
}

morl2_client::bsc::ManagerProvider* ClientRig::managers()
{
    return running() ? managers_ : nullptr;
}

bool ClientRig::onGui(const std::function<void()>& job)
{
    return gui_.call(job);
}

void ClientRig::stop()
{
    gui_.call([this] {
        if (running())
            client_->stop();
    });
    gui_.waitIdle();
}

void ClientRig::destroy()
{
    if (!client_)
        return;
    stop();
    gui_.call([this] { client_.reset(); });
}

std::unique_ptr<DoorStation> ClientRig::door(const std::string& scenarioXml,
                                             const std::vector<std::string>& extraArguments)
{
    return std::make_unique<DoorStation>(scenarioXml, "127.0.0.1:" + std::to_string(sipPort_),
                                         SIP_USER, extraArguments);
}

std::unique_ptr<videotest::GstLaunch> ClientRig::camera()
{
    const Json::Value request = sim().lastRequest("reqVideoStreamWithPort");
    if (request.isNull())
        return nullptr;
    const int port = request["params"]["port"].asInt();
    return std::make_unique<videotest::GstLaunch>(
        videotest::cameraPipeline(352, 288, "127.0.0.1", port, 0));
}

std::string ClientRig::waitForCallIn(const std::string& state, std::size_t occurrence,
                                     const std::string& remote, std::chrono::milliseconds limit)
{
    std::string id;
    const std::string head = "notifyCallStateImpl('";
    const std::string tail = "', '" + remote + "', " + state + ",";
    sink_.waitUntil(
        [&](const Lines& lines) {
            std::size_t seen = 0;
            for (const auto& line : lines) {
                const std::size_t at = line.find(tail);
                if (line.compare(0, head.size(), head) == 0 && at != std::string::npos &&
                    ++seen == occurrence) {
                    id = line.substr(head.size(), at - head.size());
                    return true;
                }
            }
            return false;
        },
        limit);
    return id;
}

bool ClientRig::waitForCallState(const std::string& id, const std::string& state,
                                 std::chrono::milliseconds limit)
{
    const std::string head = "notifyCallStateImpl('" + id + "', ";
    return sink_.waitUntil(
        [&](const Lines& lines) {
            for (const auto& line : lines)
                if (line.compare(0, head.size(), head) == 0 &&
                    line.find(", " + state + ", ", head.size()) != std::string::npos)
                    return true;
            return false;
        },
        limit);
}

std::vector<std::string> ClientRig::statesOf(const std::string& id) const
{
    std::vector<std::string> states;
    const std::string head = "notifyCallStateImpl('" + id + "', ";
    for (const auto& line : sink_.linesStartingWith(head)) {
        // notifyCallStateImpl('<id>', '<extension>', <state>, ...
        const std::size_t from = line.find("', ", head.size());
        if (from == std::string::npos)
            continue;
        const std::size_t start = from + 3;
        states.push_back(line.substr(start, line.find(',', start) - start));
    }
    return states;
}

std::vector<std::string> ClientRig::rpcMethods()
{
    std::vector<std::string> methods;
    for (const auto& request : sim().requests())
        methods.push_back(request["method"].asString());
    return methods;
}

Json::Value ClientRig::doorOpenings()
{
    return sim().state()["effects"]["doorOpenings"];
}

std::vector<std::string> ClientRig::restLines()
{
    std::vector<std::string> lines;
    for (const auto& request : sim().restRequests())
        lines.push_back(request["method"].asString() + " " + request["path"].asString());
    return lines;
}

Json::Value ClientRig::brokerSubscriptions()
{
    return sim().mqttState()["subscriptions"];
}

} // namespace orvy_testing
