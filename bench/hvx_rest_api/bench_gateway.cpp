// What the gateway APIs cost on top of the transfer, against the installation simulator over
// HTTPS on loopback, with 1000 journal entries and a 1000-contact phone book:
// - the journal through PhoneApi::getJournalEntries against a bare libcurl GET of the same
//   resource (same headers, a new connection per request as the adapter makes one) plus a
//   RapidJSON parse;
// - contacts and favourites through PhonebookApi::getContacts against two such bare GETs.
// The translation into records (DTO reading and conversion into the client's records) is
// measured on its own, without network, against the RapidJSON parse of the same text; the
// target is at most 20 % overhead beyond it:
//   (API - bare - (translation - parse)) / bare <= 20 %.
// The process runs with the client's heap policy (utils::keepFreedHeap, as the program's main
// sets it): freed memory stays in the heap. --default_heap leaves the C library's defaults,
// under which the heap freed after each reply goes back to the system and the next reply's
// records fault their pages in again (about 1.6 MB per journal reply), which the translation
// measured alone does not pay; on a virtual machine that costs more than the request itself.
#include <hvx_rest_api/phone_api.h>
#include <hvx_rest_api/phonebook_api.h>

#include <dto/json/json_to_dto_translator.h>
#include <installation_sim/installation_sim_process.h>
#include <json_utils/json_utils.h>
#include <utils/heap.h>

#include <bench_common/fixed_token.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using bench_common::FixedToken;
using installation_sim::InstallationSimProcess;

namespace {

const std::string JOURNAL = "/api/op/v1.0/phone/journal/entries";
const std::string CONTACTS = "/api/op/v1.0/phonebook/contacts";
const std::string FAVORITES = "/api/op/v1.0/phonebook/favorites";
const std::string FORM = "client_id=anna&grant_type=password&password=Door-Bell%2042&username=anna";
constexpr int COUNT = 1000;

// Builds a JSON array of COUNT journal entries; the callId gets i as its first eight hex digits (i
// = 26 gives "0000001a-4e5f-…"), and callNumber ends in i % 10, so ten call numbers repeat.
std::string journalJson()
{
    std::string out = "[";
    for (int i = 0; i < COUNT; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof(uuid), "%08x-4e5f-6071-8293-a4b5c6d7e8f9", i);
        // Only entries after the first get a leading comma, which keeps the array valid JSON.
        out += std::string(i ? "," : "") + R"({"id":"j)" + std::to_string(i) + R"(","callId":")" +
               uuid + R"(","callType":"DOORCALL","callDirection":"INCOMING","callNumber":"**2)" +
               std::to_string(i % 10) +
               R"(","groupAcceptPartnerCallNumber":null,)"
               R"("timestamp":"2026-12-13T08:15:00Z","state":"MISSED"})";
    }
    return out + "]";
}

// Builds one object with a single directory, COUNT contacts with two entries each ("e<n>a" and
// "e<n>b"), and a favourites array.
std::string phonebookJson()
{
    std::string contacts = "[";
    std::string favorites = "[";
    for (int i = 0; i < COUNT; ++i) {
        const std::string n = std::to_string(i);
        contacts += std::string(i ? "," : "") + R"({"id":"c)" + n + R"(","firstname":"First )" + n +
                    R"(","lastname":"Last )" + n +
                    R"(","company":"Company","type":"DEFAULT","directory":{"id":"d-own"},)"
                    R"("entries":[{"id":"e)" +
                    n + R"(a","callnumber":"030)" + n + R"(","type":"HOME"},{"id":"e)" + n +
                    R"(b","callnumber":"017)" + n + R"(","type":"MOBILE"}]})";
        // Every third contact gets a favourite that points to its "b" entry: i = 0, 3, …, 999
        // gives 334 favourites. The first favourite is at i = 0, where the comma test yields "".
        if (i % 3 == 0)
            favorites += std::string(i ? "," : "") + R"({"id":"f)" + n + R"(","entry":{"id":"e)" +
                         n + R"(b"}})";
    }
    return R"({"directories":[{"id":"d-own","name":"Mine","writable":true,"standard":true}],)"
           R"("contacts":)" +
           contacts + R"(],"favorites":)" + favorites + "]}";
}

// libcurl write callback that appends each chunk to the std::string passed as WRITEDATA. Returning
// a count other than size * count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Shared fixture. It starts the simulator, loads the journal and phone book into it, and fetches a
// token. It then keeps one body of each resource for the benchmarks that run without network. The
// constructor's order matters: bareGet sends the token, so the token must be fetched first.
struct Peer
{
    Peer()
    {
        InstallationSimProcess::Options options;
        options.rest = true;
        // pki is declared before sim, so its directory exists when the simulator starts.
        options.pkiDir = pki.dir();
        sim = std::make_unique<InstallationSimProcess>(options);
        // The data is loaded before any request, so the token call and the GETs below already see
        // the 1000 records.
        sim->restControl(R"({"gateway": {"journal": )" + journalJson() + R"(, "phonebook": )" +
                         phonebookJson() + "}}");
        const std::string ca = pki.file("ca.pem");
        encryption = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
            std::u16string(ca.begin(), ca.end()), true);
        token = fetchToken();
        // These texts are empty if their GET failed; main refuses to run in that case.
        journalText = bareGet(JOURNAL);
        contactsText = bareGet(CONTACTS);
        favoritesText = bareGet(FAVORITES);
    }
    std::string fetchToken()
    {
        std::string reply;
        // Setting POSTFIELDS turns the request into a POST with the form as its body.
        CURL* curl = handle(sim->restUrl("/api/op/v1.0/system/oauth/token"), reply);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, FORM.c_str());
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        Json::Value value;
        std::istringstream(reply) >> value;
        return value["access_token"].asString();
    }
    // Returns a new easy handle that writes into reply and verifies the server only against the
    // test CA. The caller must call curl_easy_cleanup on it, and reply must outlive the transfer.
    CURL* handle(const std::string& url, std::string& reply)
    {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Without NOSIGNAL, libcurl's timeout handling uses signals, which is not usable from the
        // extra thread of BM_JournalBareOnOwnThread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
        // Clearing CAPATH leaves the CA file below as the only trust source.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        // libcurl copies string options, so the temporary returned by pki.file is enough here.
        curl_easy_setopt(curl, CURLOPT_CAINFO, pki.file("ca.pem").c_str());
        return curl;
    }
    // One GET as the bare baseline makes it; the body, "" on failure.
    std::string bareGet(const std::string& path)
    {
        // The headers match the ones the adapter sends, so the baseline pays for the same request.
        // An empty "Expect:" stops libcurl from adding its own Expect header.
        const std::string auth = "Authorization: Bearer " + token;
        curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
        headers = curl_slist_append(headers, auth.c_str());
        headers = curl_slist_append(headers, "Content-Length: 0");
        headers = curl_slist_append(headers, "Expect:");
        std::string reply;
        // A new handle per call means a new connection and TLS handshake for every request.
        CURL* curl = handle(sim->restUrl(path), reply);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        return code == CURLE_OK ? reply : std::string();
    }

    // Members are destroyed in reverse order, so the simulator stops before the PKI directory is
    // removed.
    installation_sim::TestPki pki;
    std::unique_ptr<InstallationSimProcess> sim;
    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption;
    std::string token;
    std::string journalText;
    std::string contactsText;
    std::string favoritesText;
};

// The function-local static is built once, on the first call from main after curl_global_init;
// later calls, including those from worker threads, share it.
Peer& peer()
{
    static Peer p;
    return p;
}

// The adapter gets the simulator's port, a 10000 timeout, and the shared TLS policy. policy and
// Peer::encryption must outlive the returned object.
template <typename Api>
std::unique_ptr<Api> makeApi(FixedToken& policy)
{
    Peer& p = peer();
    auto api =
        std::make_unique<Api>("https", "127.0.0.1", static_cast<std::uint16_t>(p.sim->restPort()),
                              10000, &policy, p.encryption.get(), types::Uri("api/op/v1.0"));
    return api;
}

// Parses with RapidJSON and counts the array under key. A parse error, a non-object, a missing key
// or a non-array all give 0, which the callers treat as failure.
std::size_t parsedSize(const std::string& text, const char* key)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document.IsObject() && document.HasMember(key) && document[key].IsArray()
               ? document[key].Size()
               : 0;
}

void BM_JournalApi(benchmark::State& state)
{
    // policy is declared before api, so it is destroyed after the adapter that points to it.
    FixedToken policy(peer().token);
    auto api = makeApi<hvx_rest_api::PhoneApi>(policy);
    for (auto _ : state) {
        std::vector<phone_data_types::JournalEntry> entries;
        // A short reply counts as a failure as well as a false return; after SkipWithError the
        // loop must be left.
        if (!api->getJournalEntries(entries) || entries.size() != COUNT) {
            state.SkipWithError("journal through the API failed");
            return;
        }
    }
}

void BM_JournalBare(benchmark::State& state)
{
    for (auto _ : state) {
        if (parsedSize(peer().bareGet(JOURNAL), "entries") != COUNT) {
            state.SkipWithError("bare journal GET failed");
            return;
        }
    }
}

// The bare GET on a thread of its own, as the HTTP request runs every transfer: the part of
// the difference that the thread per request costs.
void BM_JournalBareOnOwnThread(benchmark::State& state)
{
    for (auto _ : state) {
        std::size_t size = 0;
        // size is captured by reference and read only after join, so the count comes back from the
        // worker without a race.
        std::thread worker([&size] { size = parsedSize(peer().bareGet(JOURNAL), "entries"); });
        worker.join();
        if (size != COUNT) {
            state.SkipWithError("bare journal GET failed");
            return;
        }
    }
}

void BM_JournalParseOnly(benchmark::State& state)
{
    // DoNotOptimize keeps the parse from being removed as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(parsedSize(peer().journalText, "entries"));
}

// The same text through the client's path: parse, DTO reading, then conversion into records.
// verdict subtracts BM_JournalParseOnly from this time.
void BM_JournalTranslation(benchmark::State& state)
{
    for (auto _ : state) {
        const auto document = json_utils::parse(peer().journalText);
        phone_service_rest_api_def::phone::JournalEntries record;
        dto::json::JsonToDtoTranslator().translate(*document, record);
        std::vector<phone_data_types::JournalEntry> entries;
        hvx_rest_api::PhoneApi::translateJournalEntries(record, entries);
        benchmark::DoNotOptimize(entries.data());
    }
}

void BM_ContactsApi(benchmark::State& state)
{
    FixedToken policy(peer().token);
    auto api = makeApi<hvx_rest_api::PhonebookApi>(policy);
    for (auto _ : state) {
        std::vector<phonebook_data_types::PhonebookContact> contacts;
        // The first contact's "b" entry is a favourite (i = 0 is a multiple of 3), so this checks
        // that favourites were merged, provided the contact order is kept.
        if (!api->getContacts(contacts) || contacts.size() != COUNT ||
            !contacts[0].entries_[1].favorite_) {
            state.SkipWithError("contacts through the API failed");
            return;
        }
    }
}

void BM_ContactsBare(benchmark::State& state)
{
    for (auto _ : state) {
        if (parsedSize(peer().bareGet(CONTACTS), "contacts") != COUNT ||
            parsedSize(peer().bareGet(FAVORITES), "favorites") == 0) {
            state.SkipWithError("bare contacts GET failed");
            return;
        }
    }
}

void BM_ContactsParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(parsedSize(peer().contactsText, "contacts"));
        benchmark::DoNotOptimize(parsedSize(peer().favoritesText, "favorites"));
    }
}

// Rebuilds the contact records by hand from the two DTOs: fill each contact, set its directory id,
// then flag the entries that a favourite names.
void BM_ContactsTranslation(benchmark::State& state)
{
    namespace pb = phonebook_service_rest_api_def::phonebook;
    for (auto _ : state) {
        const auto contactsDocument = json_utils::parse(peer().contactsText);
        pb::Contacts contacts;
        dto::json::JsonToDtoTranslator().translate(*contactsDocument, contacts);
        const auto favoritesDocument = json_utils::parse(peer().favoritesText);
        pb::Favorites favorites;
        dto::json::JsonToDtoTranslator().translate(*favoritesDocument, favorites);
        std::vector<phonebook_data_types::PhonebookContact> list;
        for (const auto& contact : contacts.contacts->getElements()) {
            phonebook_data_types::PhonebookContact target;
            hvx_rest_api::PhonebookApi::fillContact(*contact, target);
            target.directoryId_ = contact->directory->id->value();
            list.push_back(std::move(target));
        }
        // A set of favourite entry ids gives one lookup per entry, instead of a scan of all 334
        // favourites.
        std::set<std::string> marked;
        for (const auto& favorite : favorites.favorites->getElements())
            marked.insert(favorite->entry->id->value());
        for (auto& contact : list)
            for (auto& entry : contact.entries_)
                entry.favorite_ = marked.count(entry.id_) != 0;
        benchmark::DoNotOptimize(list.data());
    }
}

// Network benchmarks use real time because waiting on the socket costs little CPU; the local ones
// are measured in CPU time. Both use fixed iteration counts and 5 repetitions.
#define NETWORK_BENCH(name)                                                                        \
    BENCHMARK(name)->Iterations(50)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond)
#define LOCAL_BENCH(name)                                                                          \
    BENCHMARK(name)->Iterations(200)->Repetitions(5)->Unit(benchmark::kMillisecond)

NETWORK_BENCH(BM_JournalApi);
NETWORK_BENCH(BM_JournalBare);
NETWORK_BENCH(BM_JournalBareOnOwnThread);
LOCAL_BENCH(BM_JournalParseOnly);
LOCAL_BENCH(BM_JournalTranslation);
NETWORK_BENCH(BM_ContactsApi);
NETWORK_BENCH(BM_ContactsBare);
LOCAL_BENCH(BM_ContactsParseOnly);
LOCAL_BENCH(BM_ContactsTranslation);

// Uses the recorded times of the four benchmarks named after prefix. With API 30 ms, bare 25 ms,
// translation 6 ms and parse 2 ms: translation 4 ms, overhead 1 ms, share 4 %, target met.
void verdict(const bench_common::RecordingReporter& r, const char* what, const std::string& prefix)
{
    const std::string api = "BM_" + prefix + "Api", bare = "BM_" + prefix + "Bare",
                      parse = "BM_" + prefix + "ParseOnly",
                      translate = "BM_" + prefix + "Translation";
    // If a benchmark was filtered out or skipped, no verdict is printed.
    if (!r.has(api) || !r.has(bare) || !r.has(parse) || !r.has(translate))
        return;
    const double translation = r.seconds.at(translate) - r.seconds.at(parse);
    const double overhead = r.seconds.at(api) - r.seconds.at(bare) - translation;
    const double share = 100.0 * overhead / r.seconds.at(bare);
    std::printf("%s: API %.2f ms, bare GET + parse %.2f ms (medians); translation into records "
                "%.2f ms beyond the parse; overhead beyond it %.2f ms = %.1f %% of the bare "
                "request (target <= 20 %%): %s\n  %s\n",
                what, r.seconds.at(api) * 1e3, r.seconds.at(bare) * 1e3, translation * 1e3,
                overhead * 1e3, share, share <= 20.0 ? "met" : "NOT met",
                r.spreadText(api, bare).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // The flag is removed from argv by shifting the later arguments down, so the following
    // argument parsing never sees it.
    bool defaultHeap = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--default_heap") == 0) {
            defaultHeap = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    // The heap policy is set before the simulator, libcurl or the benchmarks allocate anything. A
    // refusal ends the run with status 1.
    if (!defaultHeap && !utils::keepFreedHeap()) {
        std::fprintf(stderr, "the heap settings were refused\n");
        return 1;
    }
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    // curl_global_init must run before the first peer() call creates easy handles and before any
    // worker thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        // This first peer() call starts the simulator; exceptions thrown while building it are
        // caught below as well.
        if (peer().journalText.empty() || peer().contactsText.empty())
            throw std::runtime_error("the simulator did not serve the journal or the contacts");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Heap: %s\n", defaultHeap ? "the C library's defaults (--default_heap)"
                                           : "freed memory kept (the client's policy)");
    // The prefixes must match the middle part of the BENCHMARK names, or verdict prints nothing.
    verdict(reporter, "Journal, 1000 entries over HTTPS", "Journal");
    reporter.printSpeedRatio("Journal: bare GET on a thread of its own",
                             "BM_JournalBareOnOwnThread", "BM_JournalBare");
    verdict(reporter, "Contacts and favourites, 1000 contacts over HTTPS", "Contacts");
    benchmark::Shutdown();
    return 0;
}
