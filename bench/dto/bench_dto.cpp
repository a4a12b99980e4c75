// DTO translation against hand-written RapidJSON code doing the same work.
//
// A record with an array of 1000 nested records is written as JSON text and read back into a
// new record. The baseline writes the same text from plain structs with rapidjson::Writer and
// reads it back through a parsed document into plain structs, with the same type checks.
// The closing lines print the DTO/baseline ratio.
//
// Each runs twice: /0 with the C library's default heap, which hands the freed pages of an
// iteration back to the system and faults them in again in the next one (on a virtual
// machine that can cost more than the translation), and /1 with a heap that keeps its free
// memory, as a long-running process's heap does.

#include <dto/dto.h>
#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>

#include <json_utils/json_utils.h>

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <cstdio>
#include <map>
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
        document.Parse(text.c_str());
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
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(DtoTranslation_RoundTrip)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(HandWrittenRapidJson_RoundTrip)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

class ComparingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> realTime;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* heap : {"0", "1"}) {
        const auto ours = reporter.realTime.find(std::string("DtoTranslation_RoundTrip/") + heap);
        const auto baseline =
            reporter.realTime.find(std::string("HandWrittenRapidJson_RoundTrip/") + heap);
        if (ours == reporter.realTime.end() || baseline == reporter.realTime.end())
            continue;
        const double ratio = baseline->second / ours->second;
        std::printf("round trip of 1000 nested records, %s: the DTO translation runs at %.2f x "
                    "the speed of hand-written RapidJSON code (target at least 0.33): %s\n",
                    heap[0] == '0' ? "default heap" : "heap keeping its free memory", ratio,
                    ratio >= 1.0 / 3.0 ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
