// DTO translation against hand-written RapidJSON code doing the same work.
//
// A record with an array of 1000 nested records is written as JSON text and read back into a
// new record. The baseline writes the same text from plain structs with rapidjson::Writer and
// reads it back through a parsed document into plain structs, with the same type checks and,
// like json_utils::parse, numbers read at full precision. The closing lines print the
// DTO/baseline ratio of the medians of several runs (5 unless --benchmark_repetitions says
// otherwise) and their spread.
//
// Each runs twice: /1 with a heap that keeps its free memory, as a long-running process's
// heap does - this is the figure - and /0 with the C library's default heap, which hands the
// freed pages of an iteration back to the system and faults them in again in the next one.
// On a virtual machine that costs more than the translation, so /0 measures the system's page
// faults more than the code: its lines show the page faults per iteration beside the time.
//
// Every case runs in a child process forked from the same untouched parent, so that each
// starts from the same heap. In one process a case inherits the holes that the cases before
// it left in the heap: with the default heap, a case that fits its iterations into them never
// faults a page in, and one that runs first pays for every page, which decides the /0 figures
// more than the code under test does. --in_process runs all cases in this process, one after
// the other. A file named by --benchmark_out is written by each child in turn, so it ends up
// with the last case only; --in_process writes all cases into it.

#include <dto/dto.h>
#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>

#include <json_utils/json_utils.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ELEMENTS = 1000;

// Keeps freed memory in the heap for the lifetime of the object when `keep` is set.
class HeapMode
{
public:
    explicit HeapMode(bool keep)
        : keep_(keep)
    {
        if (keep_)
            mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    }
    ~HeapMode()
    {
        if (keep_)
            mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    }

private:
    bool keep_;
};

class Entry : public dto::Structure<Entry>
{
public:
    explicit Entry(const std::string& name = "entry", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<long long>>("id"))
        , name(addMember<dto::Value<std::string>>("name"))
        , favourite(addMember<dto::Value<bool>>("favourite"))
        , gain(addMember<dto::Value<double>>("gain"))
    {
    }
    dto::MemberPtr<dto::Value<long long>> id;
    dto::MemberPtr<dto::Value<std::string>> name;
    dto::MemberPtr<dto::Value<bool>> favourite;
    dto::MemberPtr<dto::Value<double>> gain;
};

class Book : public dto::Structure<Book>
{
public:
    explicit Book(const std::string& name = "book", const bool& optional = false)
        : Structure(name, optional)
        , title(addMember<dto::Value<std::string>>("title"))
        , entries(addMember<dto::Array<Entry>>("entries"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> title;
    dto::MemberPtr<dto::Array<Entry>> entries;
};

struct PlainEntry
{
    long long id = 0;
    std::string name;
    bool favourite = false;
    double gain = 0.0;
};

struct PlainBook
{
    std::string title;
    std::vector<PlainEntry> entries;
};

void fill(Book& book)
{
    *book.title = std::string("Residents of the north entrance");
    for (int i = 0; i < ELEMENTS; ++i) {
        Entry* entry = static_cast<Entry*>(book.entries->addNewItem());
        *entry->id = static_cast<long long>(i) * 7919;
        *entry->name = "Resident number " + std::to_string(i);
        *entry->favourite = (i % 3) == 0;
        *entry->gain = 0.25 * i;
    }
}

// Minor and major page faults of this process so far.
long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void reportPageFaults(benchmark::State& state, long before)
{
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(pageFaults() - before),
                                                       benchmark::Counter::kAvgIterations);
}

PlainBook plainCopy()
{
    PlainBook book;
    book.title = "Residents of the north entrance";
    for (int i = 0; i < ELEMENTS; ++i)
        book.entries.push_back({static_cast<long long>(i) * 7919,
                                "Resident number " + std::to_string(i), (i % 3) == 0, 0.25 * i});
    return book;
}

void DtoTranslation_RoundTrip(benchmark::State& state)
{
    const HeapMode heap(state.range(0) != 0);
    Book book;
    fill(book);
    std::size_t bytes = 0;
    const long faults = pageFaults();
    for (auto _ : state) {
        dto::json::DtoToJsonTranslator writer;
        const std::string text = json_utils::toString(*writer.translate(book));
        Book copy;
        dto::json::JsonToDtoTranslator reader;
        reader.translate(*json_utils::parse(text), copy);
        if (copy.entries->getElements().size() != ELEMENTS)
            state.SkipWithError("lost elements");
        bytes = text.size();
        benchmark::DoNotOptimize(copy);
    }
    reportPageFaults(state, faults);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

const rapidjson::Value& member(const rapidjson::Value& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd())
        throw std::runtime_error(key);
    return it->value;
}

void HandWrittenRapidJson_RoundTrip(benchmark::State& state)
{
    const HeapMode heap(state.range(0) != 0);
    const PlainBook book = plainCopy();
    std::size_t bytes = 0;
    const long faults = pageFaults();
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("title");
        writer.String(book.title.data(), static_cast<rapidjson::SizeType>(book.title.size()));
        writer.Key("entries");
        writer.StartArray();
        for (const auto& e : book.entries) {
            writer.StartObject();
            writer.Key("id");
            writer.Int64(e.id);
            writer.Key("name");
            writer.String(e.name.data(), static_cast<rapidjson::SizeType>(e.name.size()));
            writer.Key("favourite");
            writer.Bool(e.favourite);
            writer.Key("gain");
            writer.Double(e.gain);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
        const std::string text(buffer.GetString(), buffer.GetSize());

        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
        if (document.HasParseError() || !document.IsObject())
            throw std::runtime_error("parse");
        PlainBook copy;
        const auto& title = member(document, "title");
        if (!title.IsString())
            throw std::runtime_error("title");
        copy.title = title.GetString();
        const auto& entries = member(document, "entries");
        if (!entries.IsArray())
            throw std::runtime_error("entries");
        for (const auto& item : entries.GetArray()) {
            if (!item.IsObject())
                throw std::runtime_error("entry");
            PlainEntry e;
            const auto& id = member(item, "id");
            const auto& name = member(item, "name");
            const auto& favourite = member(item, "favourite");
            const auto& gain = member(item, "gain");
            if (!id.IsInt64() || !name.IsString() || !favourite.IsBool() || !gain.IsDouble())
                throw std::runtime_error("types");
            e.id = id.GetInt64();
            e.name = name.GetString();
            e.favourite = favourite.GetBool();
            e.gain = gain.GetDouble();
            copy.entries.push_back(std::move(e));
        }
        bytes = text.size();
        benchmark::DoNotOptimize(copy);
    }
    reportPageFaults(state, faults);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(DtoTranslation_RoundTrip)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(HandWrittenRapidJson_RoundTrip)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

// The registered cases, each run in a child process of its own (see the top of this file).
const char* const CASES[] = {
    "DtoTranslation_RoundTrip/0",
    "DtoTranslation_RoundTrip/1",
    "HandWrittenRapidJson_RoundTrip/0",
    "HandWrittenRapidJson_RoundTrip/1",
};

// Keeps the figures of every case; `quiet`: a later child, whose context the first one has
// printed already.
class ComparingReporter : public bench_common::RecordingReporter
{
public:
    explicit ComparingReporter(bool quiet = false)
        : quiet_(quiet)
    {
    }
    bool ReportContext(const Context& context) override
    {
        if (quiet_)
            printed_header_ = true;
        else
            ConsoleReporter::ReportContext(context);
        // One column width for all children, so that their lines line up.
        for (const char* name : CASES)
            name_field_width_ = std::max(name_field_width_, std::strlen(name) + 8);
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        if (quiet_ && !runs.empty())
            prev_counters_ = runs.front().counters; // the column header is printed already
        RecordingReporter::ReportRuns(runs);
    }

private:
    bool quiet_;
};

// The cases that --benchmark_filter selects.
std::vector<std::string> selectedCases()
{
    std::string filter = benchmark::GetBenchmarkFilter();
    bool negated = false;
    if (filter.empty() || filter == "all")
        filter = ".";
    else if (filter[0] == '-') {
        negated = true;
        filter.erase(0, 1);
    }
    const std::regex pattern(filter, std::regex::extended);
    std::vector<std::string> selected;
    for (const char* name : CASES) {
        if (std::regex_search(name, pattern) != negated)
            selected.emplace_back(name);
    }
    return selected;
}

// Runs one case in a child process and adds its figures to `figures`.
bool runInChild(const std::string& name, bool quiet, bench_common::RecordingReporter& figures)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        ComparingReporter reporter(quiet);
        benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "$");
        std::fflush(stdout);
        const std::string text = reporter.serialize();
        const bool written =
            write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(channel[1]);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    figures.merge(text);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page faults per iteration of a case, as text.
std::string faultsText(const bench_common::RecordingReporter& figures, const std::string& name)
{
    const auto found = figures.counters.find(name);
    if (found == figures.counters.end() || !found->second.count("page_faults"))
        return "?";
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.0f", found->second.at("page_faults"));
    return buffer;
}

} // namespace

int main(int argc, char** argv)
{
    bool toFile = false;
    for (int i = 1; i < argc; ++i)
        toFile = toFile || std::strncmp(argv[i], "--benchmark_out=", 16) == 0;
    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    argc = args.argc();
    argv = args.argv();
    bool inProcess = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in_process") == 0) {
            inProcess = true;
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            --i;
        }
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    bench_common::RecordingReporter figures;
    if (inProcess) {
        ComparingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        figures.merge(reporter.serialize());
    } else {
        if (toFile)
            std::fprintf(stderr, "--benchmark_out keeps the last case only; add --in_process "
                                 "for a file with all of them\n");
        bool first = true;
        for (const std::string& name : selectedCases()) {
            if (!runInChild(name, !first, figures)) {
                std::fprintf(stderr, "%s: the child process failed\n", name.c_str());
                return 1;
            }
            first = false;
        }
    }
    std::printf("\n");
    figures.printSpeedRatio("round trip of 1000 nested records, heap keeping its free memory "
                            "(the figure)",
                            "DtoTranslation_RoundTrip/1", "HandWrittenRapidJson_RoundTrip/1",
                            1.0 / 3.0);
    const std::string ours = "DtoTranslation_RoundTrip/0";
    const std::string baseline = "HandWrittenRapidJson_RoundTrip/0";
    if (figures.has(ours) && figures.has(baseline)) {
        std::printf("round trip of 1000 nested records, default heap (page faults per iteration: "
                    "%s %s, %s %s; mostly the system's cost of handing pages back and faulting "
                    "them in again): ratio %.2f\n  %s\n",
                    ours.c_str(), faultsText(figures, ours).c_str(), baseline.c_str(),
                    faultsText(figures, baseline).c_str(),
                    figures.seconds.at(baseline) / figures.seconds.at(ours),
                    figures.spreadText(ours, baseline).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
