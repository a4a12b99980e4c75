#pragma once
// Test support: the call manager with its real collaborators: the media facade (no sound
// device) registered at a sipp registrar (or at kamailio, which also routes its calls), the
// server interface logged in at the installation simulator, the video manager with an appsink
// as the call's video element, the I/O manager, and sipp door stations that call the client.
// The GUI's side is a recording sink behind the gui_base notification interface; the media
// library's reports reach the manager as in the client.
#include "call_manager_rig.h"
#include "logged_in_server.h"

#include <client_gui_base/call_manager.h>
#include <client_gui_base/io_manager.h>
#include <client_gui_base/video_manager.h>

#include <installation_sim/installation_sim_process.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include "facade_support.h"
#include "sip_peer.h"
#include "sipp_scenarios.h"
#include "video_support.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace call_peers_test {

using call_manager_test::Journal;
using call_test::Entries;
using facadetest::DoorFlow;
using facadetest::ScenarioFile;
using morl2_client::gui_base::CallManager;
using morl2_client::gui_base::IoManager;
using morl2_client::gui_base::VideoManager;
using phone_data_types::Extension;

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;

using gui_base_test::parse;

inline constexpr const char* SIP_USER = "client";
inline constexpr const char* SIP_PASSWORD = "client-sip-4711";
// The client's CTI phone endpoint, as the server's call configuration gives it.
inline constexpr const char* CTI_ENDPOINT = "12345678-9abc-def0-1234-56789abcdef0";
inline const std::string DOOR_FROM = "From: \"Door 1\" <sip:100@[local_ip]:[local_port]>";

// The GUI: call states (as the rig writes them), video starts, the last door and the door's
// opening, all into the journal.
class PeerGui : public call_manager_test::Gui
{
public:
    explicit PeerGui(Journal& journal)
        : Gui(journal)
        , journal_(journal)
    {
    }
    void notifyCallVideoStartImpl(const core::CallId& id, bool ok,
                                  const core::VideoStartFailedReason& reason) override
    {
        journal_.add("gui.notifyCallVideoStart(" + id.get() + ", " + (ok ? "ok" : "failed") +
                     ", " + reason.toString() + ")");
    }
    void notifyLastDoorSetImpl(const Extension& extension) override
    {
        journal_.add("gui.notifyLastDoorSet(" + extension.get() + ")");
    }
    void notifyDoorOpenImpl(const core::NotificationStatus& status) override
    {
        journal_.add("gui.notifyDoorOpen(" + status.toString() + ")");
    }

private:
    Journal& journal_;
};

// `expected` occurs in `all` in this order, other entries in between.
inline bool inOrder(const Entries& all, const Entries& expected)
{
    auto at = all.begin();
    for (const auto& wanted : expected) {
        at = std::find(at, all.end(), wanted);
        if (at == all.end())
            return false;
        ++at;
    }
    return true;
}

// The GUI's call state entries, as PeerGui writes them.
inline std::string state(const std::string& id, const std::string& name)
{
    return "gui.notifyCallState(" + id + ", 100, " + name + ", 0, KVO_DOOR_CALL, Door 1, 0)";
}

class CallManagerPeersTest : public gui_base_test::LoggedInServerTest
{
protected:
    // The stack's bound on an unanswered incoming call.
    virtual int incomingCallTimeoutMs() const { return 180000; }
    // 1: the phone service carries door and standard calls (CTI calls over MQTT).
    virtual int ctiMode() const { return 0; }
    // The MQTT connection the manager subscribes at (by default a recording fake).
    virtual core::IMqttConnector& mqttConnector() { return mqtt_; }
    // Changes to the manager's knobs beyond the fixture's own.
    virtual void adjustKnobs(CallManager::Knobs&) const {}
    // kamailio instead of the sipp registrar: it also routes the client's calls (404 for a
    // user that is not registered).
    virtual bool kamailioRegistrar() const { return false; }
    // The registrar the client's account registers at, and its port.
    virtual void startRegistrar()
    {
        if (kamailioRegistrar())
            kamailio_ = std::make_unique<installation_sim::KamailioPeer>();
        else
            registrar_ = std::make_unique<installation_sim::SippRegistrar>(
                "registrar_loop.xml", SIP_USER, SIP_PASSWORD);
    }
    int registrarPort() const { return kamailio_ ? kamailio_->port() : registrar_->port(); }
    // Changes to the facade's settings (sound, for one) before it is created.
    virtual void configureMedia(kvoMedia::KvoMediaSettings&) {}

    void SetUp() override
    {
        sim_.setData("doors", parse(R"([{"id": 1, "hasAudio": true, "hasVideo": true,
                                         "name": "Door 1", "number": "100"}])"));
        sim_.setData("videoStreams",
                     parse(R"({"100": [{"streamUrlsByType":
                                         [{"type": 1, "url": "rtp://127.0.0.1:0/door100"}]}]})"));
        ASSERT_NO_FATAL_FAILURE(logIn());
        ASSERT_NO_FATAL_FAILURE(startRegistrar());

        CallManager::Knobs knobs;
        knobs.screenWake = &wake_;
        knobs.unregisterSettle = std::chrono::milliseconds(100);
        adjustKnobs(knobs);
        manager_ = std::make_unique<CallManager>(false, 0, 1, 0, knobs);

        kvoMedia::KvoMediaSettings settings =
            facadetest::loopbackSettings(kvoMedia::KvoMediaSettings::KVO_MORL2, 0);
        settings.sip.incomingCallTimeoutMs = incomingCallTimeoutMs();
        configureMedia(settings);
        ASSERT_NO_FATAL_FAILURE(facadetest::createOnFreePort(forwarder_, settings, facade_,
                                                             facadePort_));
        videoPort_ = testpeer::freeUdpPort();
        video_ = std::make_unique<VideoManager>(true, network::Port(videoPort_), 2, 120000);
        video_->start(facade_.get(), &server_, &gui_.notifications());
        io_.start(&server_, &bus_, &gui_.notifications());

        manager_->start(*facade_, &server_, *video_, audio_, mqttConnector(), bus_, bus_,
                        phoneBook_, coreNotifications_, gui_.notifications());
        // (GStreamer runs once the facade does)
        frames_ = std::make_unique<videotest::FrameSink>();
        manager_->setCallVideoSink(frames_->element());
        types::CompactUuid endpoint;
        endpoint.fromString(CTI_ENDPOINT, types::CompactUuid::HEX_DASHED);
        ASSERT_TRUE(manager_->setCallConfiguration(ctiMode(), endpoint, types::CompactUuid(),
                                                   false, true, true));
        ASSERT_NO_FATAL_FAILURE(sipLogin());
    }

    void TearDown() override
    {
        if (manager_)
            manager_->stop();
        io_.stop();
        if (video_)
            video_->stop();
        logOut();
        facade_.reset();
        manager_.reset();
        frames_.reset();
        if (HasFailure())
            for (const auto& entry : journal_.entries())
                std::cerr << "  journal: " << entry << "\n";
    }

    // The SIP login at the registrar, until the account is registered.
    void sipLogin()
    {
        const std::size_t before = registrations();
        bool loggedIn = false;
        ASSERT_TRUE(manager_->login(SIP_USER, SIP_USER, SIP_PASSWORD,
                                    network::IpAddress("127.0.0.1", network::IpAddress::IPV4),
                                    network::Port(static_cast<std::uint16_t>(registrarPort())),
                                    3600, loggedIn));
        ASSERT_TRUE(coreNotifications_.waitFor("notifySipState", 1));
        for (std::size_t n = 1;; ++n) {
            const auto report = coreNotifications_.waitFor("notifySipState", n);
            ASSERT_TRUE(report) << "the account never registered";
            if (report->sipState.value == core::regState::KVO_REGISTERED && n > before)
                break;
        }
    }

    std::size_t registrations() const
    {
        std::size_t n = 0;
        for (const auto& report : coreNotifications_.all())
            n += report.operation == "notifySipState" ? 1 : 0;
        return n;
    }

    // A door station calling the client.
    std::unique_ptr<testpeer::Sipp> door(const ScenarioFile& scenario)
    {
        return std::make_unique<testpeer::Sipp>(scenario.path(), testpeer::freeUdpPort(),
                                                "127.0.0.1:" + std::to_string(facadePort_),
                                                SIP_USER);
    }

    // The id of the `occurrence`th call with `remote` that the GUI saw in `stateName`.
    std::string waitForCallIn(const std::string& stateName, std::size_t occurrence = 1,
                              const std::string& remote = "100")
    {
        std::string id;
        const std::string tail = ", " + remote + ", " + stateName + ",";
        journal_.waitFor([&](const Entries& entries) {
            std::size_t seen = 0;
            for (const auto& e : entries) {
                const std::string head = "gui.notifyCallState(";
                const std::size_t at = e.find(tail);
                if (e.compare(0, head.size(), head) == 0 && at != std::string::npos &&
                    ++seen == occurrence) {
                    id = e.substr(head.size(), at - head.size());
                    return true;
                }
            }
            return false;
        });
        return id;
    }

    bool waitFor(const std::string& entry) { return journal_.waitForEntry(entry); }

    // The states that the GUI saw of call `id`, in order.
    Entries statesOf(const std::string& id) const
    {
        Entries out;
        const std::string head = "gui.notifyCallState(" + id + ", ";
        for (const auto& e : journal_.entries()) {
            if (e.compare(0, head.size(), head) != 0)
                continue;
            const std::size_t from = e.find(", ", head.size()) + 2;
            out.push_back(e.substr(from, e.find(',', from) - from));
        }
        return out;
    }

    // The door camera, sending to the port of the last video subscription at the simulator.
    std::unique_ptr<videotest::GstLaunch> camera()
    {
        const int port = sim_.lastRequest("reqVideoStreamWithPort")["params"]["port"].asInt();
        return std::make_unique<videotest::GstLaunch>(
            videotest::cameraPipeline(352, 288, "127.0.0.1", port, 0));
    }

    // The GUI's entries about calls (states, video, last door).
    Entries callEntries() const
    {
        Entries out;
        for (const auto& e : journal_.entries())
            if (e.rfind("gui.notifyCallState(", 0) == 0 ||
                e.rfind("gui.notifyCallVideoStart(", 0) == 0 ||
                e.rfind("gui.notifyLastDoorSet(", 0) == 0)
                out.push_back(e);
        return out;
    }

    Journal journal_;
    call_manager_test::JournalLog log_{journal_};
    PeerGui gui_{journal_};
    call_test::FakeAudio audio_{journal_};
    call_manager_test::PhoneBook phoneBook_;
    call_manager_test::ScreenWake wake_{journal_};
    call_manager_test::Mqtt mqtt_{journal_};
    std::unique_ptr<videotest::FrameSink> frames_;
    std::unique_ptr<installation_sim::SippRegistrar> registrar_;
    std::unique_ptr<installation_sim::KamailioPeer> kamailio_;
    std::unique_ptr<CallManager> manager_;
    // Reports of the facade go to the manager (which exists before the facade does).
    struct Forward : kvoMedia::IKvoMediaCb
    {
        explicit Forward(std::unique_ptr<CallManager>& target)
            : target_(target)
        {
        }
        void onRegisterStateChanged(const kvoMedia::KvoAccount& a) override
        {
            target_->onRegisterStateChanged(a);
        }
        void onIncomingCall(const kvoMedia::KvoCall& c) override { target_->onIncomingCall(c); }
        void onCallStateChanged(const kvoMedia::KvoCall& c) override
        {
            target_->onCallStateChanged(c);
        }
        void onEndOfRingtone() override {}
        void onEndOfDialtone() override {}
        void onSnapshotReady(const std::string&, const std::string&, bool) override {}
        void onMessageRecd(const kvoMedia::KvoAccount&, const std::string&,
                           const std::string&) override
        {
        }
        void onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t,
                             const std::string&) override
        {
        }
        void onAudioDeviceReselectFailed() override {}

    private:
        std::unique_ptr<CallManager>& target_;
    } forward_{manager_};
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&forward_};
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
    int facadePort_ = 0;
    int videoPort_ = 0;
    std::unique_ptr<VideoManager> video_;
    IoManager io_;
};

} // namespace call_peers_test
