// PhoneBookManager::findContactByCallnumber over 1000 contacts of two entries each, loaded from
// the installation simulator's gateway (HTTPS on loopback, the test PKI) after a "logged in"
// on the client event bus, against the same look-up made as a linear search over the contacts'
// stripped numbers, kept beside the list in the order of the list: strip the asked number,
// compare it with each stripped number in turn, copy the first contact that has it. The target
// is at most 3 times the baseline's time, for a contact at the head, in the middle and at the
// end of the list and for a number that no contact has. Numbers are stored as people write them
// ("030/555-0499", "+49 171 555 499") and asked for as a caller's number comes, without
// separators. The runs of both sides are interleaved in a random order.
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/phone_book_manager.h>

#include <client_core/core_events.h>
#include <client_core/i_mqtt_connector.h>

#include <event_bus/event_bus.h>
#include <hvx_rest_api/phonebook_api.h>
#include <installation_sim/installation_sim_process.h>
#include <kvomedia/kvomedia_types.h>
#include <rest_client/policies.h>

#include <bench_common/fixed_token.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using phonebook_data_types::PhonebookContact;
using Status = morl2_client::core::NotificationStatus;

namespace {

constexpr int COUNT = 1000;
constexpr double TARGET = 3.0; // at most this many times the baseline's time
const char* const FORM = "client_id=anna&grant_type=password&password=Door-Bell%2042&username=anna";

std::string padded(int n)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04d", n);
    return text;
}

// Contact i: home "030/555-<i>", mobile "+49 171 555 <i>" (i in four digits).
std::string homeNumber(int i)
{
    return "030/555-" + padded(i);
}
std::string mobileNumber(int i)
{
    return "+49 171 555 " + padded(i);
}

std::string phonebookJson()
{
    std::string contacts = "[";
    for (int i = 0; i < COUNT; ++i) {
        const std::string n = std::to_string(i);
        contacts += std::string(i ? "," : "") + R"({"id":"c)" + n + R"(","firstname":"First )" + n +
                    R"(","lastname":"Last )" + n +
                    R"(","company":"Company","type":"DEFAULT","directory":{"id":"d-own"},)"
                    R"("entries":[{"id":"e)" +
                    n + R"(a","callnumber":")" + homeNumber(i) + R"(","type":"HOME"},{"id":"e)" +
                    n + R"(b","callnumber":")" + mobileNumber(i) + R"(","type":"MOBILE"}]})";
    }
    return R"({"directories":[{"id":"d-own","name":"Mine","writable":true,"standard":true}],)"
           R"("contacts":)" +
           contacts + R"(],"favorites":[]})";
}

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The phone book's notices are not measured: the connector takes every subscription.
class AcceptingMqtt : public morl2_client::core::IMqttConnector
{
public:
    void subscribe(const std::string&, const types::Uri&, bool, const MessageHandler&,
                   bool& result) override
    {
        result = true;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }
};

// Reloads after a failure would only repeat the failed load: none is made.
class NoRequester : public morl2_client::gui_base::IDelayedPhoneBookRequester
{
public:
    void requestDelayed(const std::int64_t&) override {}
};

// The GUI's side: the size of the list of the last successful load.
class ListSink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    void notifyReqPhoneBookContactListImpl(const Status& status,
                                           const std::vector<PhonebookContact>& contacts) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status == Status::KVO_OK)
                loaded_ = contacts.size();
        }
        changed_.notify_all();
    }
    bool waitForLoad(std::size_t size)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return loaded_ == size; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t loaded_ = 0;
};

class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<ListSink>
{
public:
    void push(NotificationPtr notification) override { notification->execute(sink); }

    ListSink sink;
};

// The simulator, the manager with the phone book loaded, and the baseline's list.
struct Rig
{
    Rig()
    {
        installation_sim::InstallationSimProcess::Options options;
        options.rest = true;
        options.pkiDir = pki.dir();
        sim = std::make_unique<installation_sim::InstallationSimProcess>(options);
        sim->restControl(R"({"gateway": {"phonebook": )" + phonebookJson() + "}}");
        const std::string ca = pki.file("ca.pem");
        encryption = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
            std::u16string(ca.begin(), ca.end()), true);
        token = std::make_unique<bench_common::FixedToken>(fetchToken(ca));
        api = std::make_unique<hvx_rest_api::PhonebookApi>(
            "https", "127.0.0.1", static_cast<std::uint16_t>(sim->restPort()), 10000, token.get(),
            encryption.get(), types::Uri("api/op/v1.0"));

        bus.start();
        manager = std::make_unique<morl2_client::gui_base::PhoneBookManager>(
            std::make_unique<NoRequester>());
        manager->start(&notifications, &bus, &bus, &mqtt, api.get());
        auto config = std::make_unique<morl2_client::ClientConfigChanged>();
        *config->endpointUuid = "3f2c6a10-8b7e-4c1d-9a55-0e6f1b2c3d4e";
        bus.acceptEvent(
            event_bus::makeEvent(morl2_client::events::CLIENT_CONFIG_CHANGED, std::move(config)));
        bus.acceptEvent(event_bus::makeEvent(morl2_client::events::LOGGED_IN));
        if (!enqueuer.sink.waitForLoad(COUNT))
            throw std::runtime_error("the phone book of 1000 contacts was not loaded");

        // The baseline's list: the same contacts, each entry's number stripped once.
        bool ok = false;
        manager->getPhoneBookContacts(contacts, ok);
        for (std::size_t c = 0; c < contacts.size(); ++c)
            for (const auto& entry : contacts[c].entries_)
                stripped.push_back({kvoMedia::removeNumberSeparators(entry.callnumber_), c});
    }
    ~Rig()
    {
        manager->stop();
        bus.acceptEventAndWait(event_bus::makeEvent("drained"));
        manager.reset();
        bus.halt();
    }

    std::string fetchToken(const std::string& ca)
    {
        std::string reply;
        const std::string url = sim->restUrl("/api/op/v1.0/system/oauth/token");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, FORM);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        Json::Value value;
        std::istringstream(reply) >> value;
        if (code != CURLE_OK || !value["access_token"].isString())
            throw std::runtime_error("no access token from the simulator");
        return value["access_token"].asString();
    }

    // The baseline: the first contact in list order with an entry of the stripped number.
    bool linearSearch(const std::string& callNumber, PhonebookContact& contact) const
    {
        const std::string number = kvoMedia::removeNumberSeparators(callNumber);
        for (const auto& entry : stripped) {
            if (entry.number == number) {
                contact = contacts[entry.contact];
                return true;
            }
        }
        return false;
    }

    struct Stripped
    {
        std::string number;
        std::size_t contact;
    };

    installation_sim::TestPki pki;
    std::unique_ptr<installation_sim::InstallationSimProcess> sim;
    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption;
    std::unique_ptr<bench_common::FixedToken> token;
    std::unique_ptr<hvx_rest_api::PhonebookApi> api;
    event_bus::EventBus bus{"Client event bus"};
    AcceptingMqtt mqtt;
    DirectEnqueuer enqueuer;
    morl2_client::gui_base::NotificationInterface<ListSink> notifications{&enqueuer};
    std::unique_ptr<morl2_client::gui_base::PhoneBookManager> manager;
    std::vector<PhonebookContact> contacts;
    std::vector<Stripped> stripped;
};

std::unique_ptr<Rig> rig;

// What is asked for, by the benchmark's argument: the mobile number of the first, the middle
// and the last contact, and a number that none has.
enum Position { HEAD, MIDDLE, END, MISSING };
const char* const POSITION_NAMES[] = {"head", "middle", "end", "missing"};

std::string asked(int position)
{
    switch (position) {
    case HEAD:
        return kvoMedia::removeNumberSeparators(mobileNumber(0));
    case MIDDLE:
        return kvoMedia::removeNumberSeparators(mobileNumber(COUNT / 2));
    case END:
        return kvoMedia::removeNumberSeparators(mobileNumber(COUNT - 1));
    default:
        return "+491715559999";
    }
}

const char* expectedId(int position)
{
    static const std::string ids[] = {"c0", "c" + std::to_string(COUNT / 2),
                                      "c" + std::to_string(COUNT - 1), ""};
    return ids[position].c_str();
}

void BM_FindContactByCallnumber(benchmark::State& state)
{
    const int position = static_cast<int>(state.range(0));
    const std::string number = asked(position);
    bool correct = true;
    for (auto _ : state) {
        PhonebookContact contact;
        bool present = false;
        bool found = false;
        rig->manager->findContactByCallnumber(number, contact, present, found);
        correct = correct && present && found == (position != MISSING) &&
                  (!found || contact.id_ == expectedId(position));
        benchmark::DoNotOptimize(contact);
    }
    if (!correct)
        state.SkipWithError("the manager found the wrong contact");
    state.SetLabel(POSITION_NAMES[position]);
}

void BM_LinearSearchOverStrippedNumbers(benchmark::State& state)
{
    const int position = static_cast<int>(state.range(0));
    const std::string number = asked(position);
    bool correct = true;
    for (auto _ : state) {
        PhonebookContact contact;
        const bool found = rig->linearSearch(number, contact);
        correct = correct && found == (position != MISSING) &&
                  (!found || contact.id_ == expectedId(position));
        benchmark::DoNotOptimize(contact);
    }
    if (!correct)
        state.SkipWithError("the linear search found the wrong contact");
    state.SetLabel(POSITION_NAMES[position]);
}

BENCHMARK(BM_FindContactByCallnumber)->DenseRange(HEAD, MISSING)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinearSearchOverStrippedNumbers)
    ->DenseRange(HEAD, MISSING)
    ->Unit(benchmark::kMicrosecond);

// The ratio of the medians and the verdict, then both medians with their ranges and the
// range of the runs' ratios (ours over the baseline).
bool verdict(const bench_common::RecordingReporter& r, int position)
{
    const std::string arg = "/" + std::to_string(position);
    const std::string ours = "BM_FindContactByCallnumber" + arg;
    const std::string base = "BM_LinearSearchOverStrippedNumbers" + arg;
    if (!r.has(ours) || !r.has(base))
        return true;
    const double ratio = r.seconds.at(ours) / r.seconds.at(base);
    std::printf("findContactByCallnumber, 1000 contacts, number %s: %.2f x the time of a linear "
                "search over stripped numbers (target at most %.0f): %s\n  %s\n",
                POSITION_NAMES[position], ratio, TARGET, ratio <= TARGET ? "met" : "MISSED",
                r.spreadText(base, ours).c_str());
    return ratio <= TARGET;
}

} // namespace

int main(int argc, char** argv)
{
    // Both sides' runs in a shuffled order (initializeInterleaved's default), so that a drift of
    // the machine's speed falls on both alike instead of on whichever ran later.
    if (!bench_common::initializeInterleaved(argc, argv, 7))
        return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        rig = std::make_unique<Rig>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int position = HEAD; position <= MISSING; ++position)
        verdict(reporter, position);
    rig.reset();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
