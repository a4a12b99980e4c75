/*
 * Tests the DTO items and the two JSON translators with small record types built from addMember
 * calls. Audio covers each kind of item. Varying and Tracked register a different member count per
 * instance, and Aligned has an over-aligned member. The helpers toJson, read and readError run a
 * translator over text, so each test states its input and expected output as JSON. The item tests
 * check defaults, assignment, cloning, placement of members in a record's block and printing; the
 * translator tests check reading, rejection of wrong kinds, null handling and writing.
 */
#include <dto/dto.h>
#include <dto/json/dto_json_utils.h>
#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>

#include <json_utils/json_utils.h>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using dto::Array;
using dto::MemberPtr;
using dto::Structure;
using dto::Value;

// Two required members, type then value. Its default name volumesElement is also the name array
// elements take.
class VolumesElement : public Structure<VolumesElement>
{
public:
    explicit VolumesElement(const std::string& name = "volumesElement",
                            const bool& optional = false)
        : Structure(name, optional)
        , type(addMember<Value<std::string>>("type"))
        , value(addMember<Value<long long>>("value"))
    {
    }
    MemberPtr<Value<std::string>> type;
    MemberPtr<Value<long long>> value;
};

class Limits : public Structure<Limits>
{
public:
    // high is registered optional, so reading leaves it null when its key is absent.
    explicit Limits(const std::string& name = "limits", const bool& optional = false)
        : Structure(name, optional)
        , low(addMember<Value<double>>("low"))
        , high(addMember<Value<double>>("high", true))
    {
    }
    MemberPtr<Value<double>> low;
    MemberPtr<Value<double>> high;
};

class Audio : public Structure<Audio>
{
public:
    // Members in the order their JSON keys are written. extra is the only optional one and holds
    // raw JSON text.
    explicit Audio(const std::string& name = "audio", const bool& optional = false)
        : Structure(name, optional)
        , mode(addMember<Value<std::string>>("mode"))
        , mute(addMember<Value<bool>>("mute"))
        , volumes(addMember<Array<VolumesElement>>("volumes"))
        , limits(addMember<Limits>("limits"))
        , extra(addMember<dto::JsonText>("extra", true))
    {
    }
    MemberPtr<Value<std::string>> mode;
    MemberPtr<Value<bool>> mute;
    MemberPtr<Array<VolumesElement>> volumes;
    MemberPtr<Limits> limits;
    MemberPtr<dto::JsonText> extra;
};

class Empty : public Structure<Empty>
{
public:
    // No members, so it prints as a header and a closing brace only.
    explicit Empty(const std::string& name = "empty", const bool& optional = false)
        : Structure(name, optional)
    {
    }
};

// A record whose instances differ in their members: one per letter of its name, a text for an
// even position and a bool for an odd one, then a nested record and an array. Instances of one
// record type reserve room from what earlier instances took; this one checks that room of the
// wrong size is never overrun.
class Varying : public Structure<Varying>
{
public:
    explicit Varying(const std::string& name = "v", const bool& optional = false)
        : Structure(name, optional)
    {
        // For the name "abc" this makes m0 text, m1 flag and m2 text, then limits and volumes:
        // five members.
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::string key = "m" + std::to_string(i);
            if (i % 2 == 0)
                texts.push_back(addMember<Value<std::string>>(key));
            else
                flags.push_back(addMember<Value<bool>>(key, true));
        }
        limits = addMember<Limits>("limits");
        volumes = addMember<Array<VolumesElement>>("volumes");
    }
    // Only the base assignment runs. A defaulted one would also copy the four pointer fields,
    // leaving them addressing the other record's members.
    Varying& operator=(const Varying& other)
    {
        Structure<Varying>::operator=(other);
        return *this;
    }
    std::vector<Value<std::string>*> texts;
    std::vector<Value<bool>*> flags;
    Limits* limits = nullptr;
    Array<VolumesElement>* volumes = nullptr;
};

// A member type whose alignment is beyond what the heap guarantees without being asked.
class alignas(64) WideDouble : public Value<double>
{
public:
    using Value<double>::Value;
    using Value<double>::operator=;
};

class Aligned : public Structure<Aligned>
{
public:
    // flag comes first, so wide cannot start at offset zero. takeRoom refuses room for an
    // alignment above that of std::max_align_t.
    explicit Aligned(const std::string& name = "aligned", const bool& optional = false)
        : Structure(name, optional)
        , flag(addMember<Value<bool>>("flag"))
        , wide(addMember<WideDouble>("wide"))
    {
    }
    MemberPtr<Value<bool>> flag;
    MemberPtr<WideDouble> wide;
};

// Appends an element built under another name: the array names it by its type.
void addVolume(Array<VolumesElement>& array, const std::string& type, long long value)
{
    // The name given here is not kept: the element stored in the array carries volumesElement.
    VolumesElement element("anything");
    *element.type = type;
    *element.value = value;
    array.add(element);
}

// Gives the compact text of the written document.
std::string toJson(const dto::Item& item)
{
    dto::json::DtoToJsonTranslator translator;
    return json_utils::toString(*translator.translate(item));
}

// Parse errors and translate errors both reach the caller as exceptions.
void read(const std::string& text, dto::Item& item)
{
    auto document = json_utils::parse(text);
    dto::json::JsonToDtoTranslator translator;
    translator.translate(*document, item);
}

// Only json_utils::Exception is caught. A read that passes returns "(no exception)", so every case
// compares one string.
std::string readError(const std::string& text, dto::Item& item)
{
    try {
        read(text, item);
    } catch (const json_utils::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Holds each kind of item once. high is given as 1e3 and so comes back as 1000.0.
const std::string fullAudio = R"({"mode":"speaker","mute":true,)"
                              R"("volumes":[{"type":"ring","value":7},{"type":"call","value":-1}],)"
                              R"("limits":{"low":0.5,"high":1e3},"extra":{"k":[1,null]}})";

// ---- items ------------------------------------------------------------------------------

TEST(DtoItemTest, NewRecordHoldsSetDefaults)
{
    // A new record is not null, its array is empty, and each value holds the default of its type.
    Audio audio;
    EXPECT_EQ(audio.mode->getOptional(), boost::optional<std::string>(""));
    EXPECT_EQ(audio.mute->getOptional(), boost::optional<bool>(false));
    EXPECT_EQ(audio.limits->low->getOptional(), boost::optional<double>(0.0));
    EXPECT_EQ(VolumesElement().value->getOptional(), boost::optional<long long>(0));
    EXPECT_FALSE(audio.isNull());
    EXPECT_FALSE(audio.volumes->isNull());
    EXPECT_TRUE(audio.volumes->getElements().empty());
    EXPECT_FALSE(audio.mode->isOptional());
    EXPECT_TRUE(audio.extra->isOptional());
    EXPECT_EQ(audio.getMembers().size(), 5u);
}

TEST(DtoItemTest, ValueAssignmentCarriesTheNullStateButNotTheName)
{
    Value<std::string> target("target", std::string("old"));
    Value<std::string> null("null", std::string("was set"));
    // After setNull the value reads as empty and getOptional as none.
    null.setNull();
    EXPECT_EQ(null.value(), "");
    EXPECT_FALSE(null.getOptional());

    // Assignment takes the source's null state but keeps the target's name, and below also its
    // optional flag.
    target = null;
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(target.getName(), "target");

    Value<std::string> set("set", std::string("new"), true);
    target = set;
    EXPECT_EQ(target.getOptional(), boost::optional<std::string>("new"));
    EXPECT_FALSE(target.isOptional());
    // Self-assignment leaves the value as it was.
    target = target;
    EXPECT_EQ(target.value(), "new");
    target = std::string("plain");
    EXPECT_EQ(target.value(), "plain");

    // (name, bool) gives the optional flag, also for a bool item.
    Value<bool> flag("flag", true);
    EXPECT_TRUE(flag.isOptional());
    EXPECT_FALSE(flag.value());
}

TEST(DtoItemTest, StructureAssignmentCopiesMembersAndNeverClearsTheNullFlag)
{
    Audio source;
    *source.mode = std::string("handset");
    addVolume(*source.volumes, "ring", 3);
    source.limits->high->setNull();

    Audio target;
    // The target stays null after taking a non-null source, yet it gets every member's value.
    target.setNull();
    target = source;
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(target.mode->value(), "handset");
    EXPECT_TRUE(target.limits->high->isNull());
    ASSERT_EQ(target.volumes->getElements().size(), 1u);
    EXPECT_EQ(target.volumes->getElements()[0]->value->value(), 3);
    // Each record still addresses its own members.
    *target.mode = std::string("changed");
    EXPECT_EQ(source.mode->value(), "handset");

    Audio fresh;
    // A null source does set the target null.
    source.setNull();
    fresh = source;
    EXPECT_TRUE(fresh.isNull());

    // A structure whose members are all null is not null itself.
    VolumesElement empty;
    empty.type->setNull();
    empty.value->setNull();
    // Nullness is a flag of the structure itself and is not derived from its members.
    EXPECT_FALSE(empty.isNull());
}

TEST(DtoItemTest, ArrayAssignmentReplacesElementsByClonesAndKeepsItsFlags)
{
    Array<VolumesElement> source("source");
    addVolume(source, "a", 1);
    addVolume(source, "b", 2);
    // This null flag is not copied: the target below stays non-null and keeps its optional flag.
    source.setNull();

    Array<VolumesElement> target("target", true);
    addVolume(target, "old", 0);
    // Self-assignment keeps the one element.
    target = target;
    ASSERT_EQ(target.getElements().size(), 1u);

    target = source;
    ASSERT_EQ(target.getElements().size(), 2u);
    EXPECT_EQ(target.getElements()[0]->type->value(), "a");
    EXPECT_EQ(target.getElements()[1]->type->value(), "b");
    // Elements are clones and are not shared with the source.
    EXPECT_NE(target.getElements()[0].get(), source.getElements()[0].get());
    EXPECT_FALSE(target.isNull());
    EXPECT_TRUE(target.isOptional());

    // An added element carries the element type's default name.
    EXPECT_EQ(target.getElements()[0]->getName(), "volumesElement");
    EXPECT_EQ(target.addNewItem()->getName(), "volumesElement");
}

TEST(DtoItemTest, CloneIsADeepCopyOfTheSameTypeWithNameNullStateAndFlag)
{
    Audio audio("stored", true);
    read(fullAudio, audio);
    // Null after reading, so the clone is null but still carries the filled members.
    audio.setNull();
    std::unique_ptr<dto::Item> copy = audio.clone();
    auto* cloned = dynamic_cast<Audio*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->getName(), "stored");
    EXPECT_TRUE(cloned->isOptional());
    EXPECT_TRUE(cloned->isNull());
    // A null root is written as null alone.
    EXPECT_EQ(toJson(*cloned), "null");
    Audio notNull;
    notNull = *cloned; // members came along even though the clone is null
    EXPECT_EQ(notNull.volumes->getElements().size(), 2u);
    *audio.volumes->getElements()[0]->value = 99LL;
    // Changing the original afterwards leaves the clone at 7, so the copy is deep.
    EXPECT_EQ(cloned->volumes->getElements()[0]->value->value(), 7);

    Value<long long> value("v", 5LL, true);
    value.setNull();
    auto valueCopy = value.clone();
    EXPECT_TRUE(valueCopy->isNull());
    EXPECT_TRUE(valueCopy->isOptional());
    EXPECT_EQ(valueCopy->getName(), "v");

    Array<VolumesElement> array("list");
    array.setNull();
    EXPECT_TRUE(array.clone()->isNull());
}

// Member counts run 2, 6, 1, 0, 10, 3, so later instances meet room learnt from others that is too
// small, too large, and beyond everything seen before.
TEST(DtoItemTest, InstancesOfOneRecordTypeMayRegisterDifferentMembers)
{
    // Growing, shrinking and growing again past everything seen before.
    for (const std::string name : {"ab", "abcdef", "a", "", "abcdefghij", "abc"}) {
        Varying record(name);
        // One member per letter, plus limits and volumes.
        ASSERT_EQ(record.getMembers().size(), name.size() + 2) << name;
        std::string expected = "{";
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::string key = "\"m" + std::to_string(i) + "\":";
            if (i % 2 == 0) {
                const std::string text(20 + i, name[i]); // longer than a string keeps inline
                *record.texts[i / 2] = text;
                expected += key + "\"" + text + "\",";
            } else {
                *record.flags[i / 2] = true;
                expected += key + "true,";
            }
            EXPECT_EQ(record.getMembers()[i]->getName(), "m" + std::to_string(i));
        }
        *record.limits->low = 1.5;
        addVolume(*record.volumes, "ring", static_cast<long long>(name.size()));
        // high is optional but not null by default, so it is written as 0.0.
        expected += R"("limits":{"low":1.5,"high":0.0},"volumes":[{"type":"ring","value":)" +
                    std::to_string(name.size()) + "}]}";
        EXPECT_EQ(toJson(record), expected) << name;

        // The clone and a record read back from the expected text must both write the same text.
        auto copy = record.clone();
        EXPECT_EQ(toJson(*copy), expected) << name;
        Varying fromJson(name);
        read(expected, fromJson);
        EXPECT_EQ(toJson(fromJson), expected) << name;
    }
}

// A member that keeps track of its instances and of those allocated on their own.
class TrackedValue : public Value<long long>
{
public:
    explicit TrackedValue(const std::string& name)
        : Value(name)
    {
        ++alive;
    }
    ~TrackedValue() override { --alive; }

    // Records every address this class allocates on its own; the global operator new does the
    // work.
    static void* operator new(std::size_t size)
    {
        void* p = ::operator new(size);
        ownAllocations.insert(p);
        return p;
    }
    // A class operator new hides the global placement form for new-expressions of this class. This
    // overload takes its place and records nothing, so members built in place stay out of
    // ownAllocations.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* p)
    {
        // A member made in its record's block must never come here.
        EXPECT_EQ(ownAllocations.erase(p), 1u);
        ::operator delete(p);
    }

    // Constructed minus destroyed instances.
    static inline int alive = 0;
    static inline std::set<void*> ownAllocations;
};

class Tracked : public Structure<Tracked>
{
public:
    // One member per character of the name.
    explicit Tracked(const std::string& name = "t", const bool& optional = false)
        : Structure(name, optional)
    {
        for (std::size_t i = 0; i < name.size(); ++i)
            addMember<TrackedValue>("t" + std::to_string(i));
    }
};

// Members share one block with their record once its type has learnt its layout; the handle
// of each member knows whether it was made in the block or allocated on its own and ends it
// accordingly, also when a later instance registers more members than the block holds.
TEST(DtoItemTest, EachMemberHandleEndsItsMemberTheWayItWasMade)
{
    bool sawBlockMember = false;
    bool sawOwnAllocation = false;
    // Tracing the learnt room: the first 3 finds no block, the second 3 fits its block, 6 outgrows
    // a block for 3, 2 fits, and 9 outgrows again, so both kinds of member appear.
    for (const std::size_t count : {3, 3, 6, 2, 9}) {
        {
            Tracked record(std::string(count, 't'));
            ASSERT_EQ(record.getMembers().size(), count);
            EXPECT_EQ(TrackedValue::alive, static_cast<int>(count));
            for (const auto& member : record.getMembers()) {
                // A member this class allocated itself must have a handle that does not report
                // inBlock, and every other member one that does.
                const bool own = TrackedValue::ownAllocations.count(member.get()) != 0;
                EXPECT_EQ(member.get_deleter().inBlock(), !own) << count;
                sawBlockMember = sawBlockMember || !own;
                sawOwnAllocation = sawOwnAllocation || own;
            }
        }
        // Leaving the scope must end every member and free each own allocation once.
        EXPECT_EQ(TrackedValue::alive, 0) << count;
        EXPECT_TRUE(TrackedValue::ownAllocations.empty()) << count;
    }
    EXPECT_TRUE(sawBlockMember);
    EXPECT_TRUE(sawOwnAllocation);
}

TEST(DtoItemTest, MembersKeepTheAlignmentTheirTypeAsksFor)
{
    // Several alive at once, so that they do not all reuse one address.
    std::vector<std::unique_ptr<Aligned>> records;
    for (int i = 0; i < 8; ++i) {
        records.push_back(std::make_unique<Aligned>());
        Aligned& record = *records.back();
        // The member's address must be a multiple of 64.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record.wide.get()) % alignof(WideDouble), 0u);
        *record.wide = 2.5;
        // The over-aligned member still translates like a plain double.
        EXPECT_EQ(toJson(record), R"({"flag":false,"wide":2.5})");
    }
}

TEST(DtoItemTest, PrintShowsTheTreeIndentedByOneBlankPerLevel)
{
    std::ostringstream empty;
    // An empty structure prints its header and a closing brace only.
    Empty("s").print(empty, 0);
    EXPECT_EQ(empty.str(), "Structure s {\n}");

    Audio audio;
    *audio.mode = std::string("m");
    addVolume(*audio.volumes, "ring", 7);
    audio.limits->high->setNull();
    audio.extra->setNull();
    std::ostringstream os;
    audio.print(os, 0);
    // Each level adds one blank. Every member ends in a comma, a false bool prints as 0, and nulls
    // print as (NULL).
    EXPECT_EQ(os.str(), "Structure audio {\n"
                        " Value mode:m,\n"
                        " Value mute:0,\n"
                        " Array volumes [\n"
                        "  Structure volumesElement {\n"
                        "   Value type:ring,\n"
                        "   Value value:7,\n"
                        "  },\n"
                        " ],\n"
                        " Structure limits {\n"
                        "  Value low:0,\n"
                        "  Value high:(NULL),\n"
                        " },\n"
                        " Value extra:(NULL),\n"
                        "}");
}

// ---- JSON to DTO ------------------------------------------------------------------------

TEST(JsonToDtoTest, FillsEveryKindOfItem)
{
    Audio audio;
    read(fullAudio, audio);
    EXPECT_EQ(audio.mode->value(), "speaker");
    EXPECT_TRUE(audio.mute->value());
    ASSERT_EQ(audio.volumes->getElements().size(), 2u);
    EXPECT_EQ(audio.volumes->getElements()[1]->type->value(), "call");
    EXPECT_EQ(audio.volumes->getElements()[1]->value->value(), -1);
    EXPECT_EQ(audio.limits->low->value(), 0.5);
    EXPECT_EQ(audio.limits->high->value(), 1000.0);
    // The JSON text member holds the compact serialization of its value.
    EXPECT_EQ(audio.extra->value(), R"({"k":[1,null]})");
}

TEST(JsonToDtoTest, ReadingTheSameJsonTwiceGivesTheSameElements)
{
    Audio audio;
    // The stale element goes because reading an array first clears it, so reading twice still
    // gives two elements.
    addVolume(*audio.volumes, "stale", 1);
    read(fullAudio, audio);
    read(fullAudio, audio);
    ASSERT_EQ(audio.volumes->getElements().size(), 2u);
    EXPECT_EQ(audio.volumes->getElements()[0]->type->value(), "ring");
    EXPECT_EQ(toJson(audio), R"({"mode":"speaker","mute":true,"volumes":[{"type":"ring",)"
                             R"("value":7},{"type":"call","value":-1}],"limits":{"low":0.5,)"
                             R"("high":1000.0},"extra":{"k":[1,null]}})");
}

TEST(JsonToDtoTest, RejectsValuesOfTheWrongKind)
{
    struct Case
    {
        std::string json;
        std::string error;
    };
    const std::string rest = R"(,"limits":{"low":0.5})";
    // Among the cases: null is no array, an integer 5 is no double and 5.0 no int64, keys match
    // case-sensitively, and a top-level array is no object.
    const std::vector<Case> cases = {
        {R"({"mode":1,"mute":true,"volumes":[])" + rest + "}", "'mode' is no string!"},
        {R"({"mode":"","mute":"yes","volumes":[])" + rest + "}", "'mute' is no bool!"},
        {R"({"mode":"","mute":true,"volumes":{})" + rest + "}", "JSON value is no array!"},
        {R"({"mode":"","mute":true,"volumes":null)" + rest + "}", "JSON value is no array!"},
        {R"({"mode":"","mute":true,"volumes":[5])" + rest + "}", "JSON value is no object!"},
        {R"({"mode":"","mute":true,"volumes":[{"type":"a","value":5.0}])" + rest + "}",
         "'value' is no int64_t!"},
        {R"({"mode":"","mute":true,"volumes":[],"limits":{"low":5}})", "'low' is no double!"},
        {R"({"mode":"","mute":true,"volumes":[],"limits":[]})", "JSON value is no object!"},
        {R"({"mode":"","mute":true,"volumes":[]})", "'limits' not found!"},
        {R"({"Mode":"","mute":true,"volumes":[])" + rest + "}", "'mode' not found!"},
        {"[]", "JSON value is no object!"},
    };
    for (const auto& c : cases) {
        Audio audio;
        EXPECT_EQ(readError(c.json, audio), c.error) << c.json;
    }
}

TEST(JsonToDtoTest, StopsAtTheFirstMismatchKeepingWhatWasFilled)
{
    Audio audio;
    // The second element is added and its type read before its missing value stops the walk, and
    // nothing filled before is undone.
    EXPECT_EQ(readError(R"({"mode":"kept","mute":true,"volumes":[{"type":"a","value":1},)"
                        R"({"type":"b"}]})",
                        audio),
              "'value' not found!");
    EXPECT_EQ(audio.mode->value(), "kept");
    ASSERT_EQ(audio.volumes->getElements().size(), 2u);
    EXPECT_EQ(audio.volumes->getElements()[1]->type->value(), "b");
}

TEST(JsonToDtoTest, NullsAbsentOptionalsAndIgnoresUnknownKeys)
{
    Audio audio;
    *audio.limits->low = 2.0;
    // Of the two mode keys the first counts, and the unknown key x is ignored.
    read(R"({"mode":null,"mode":"second","mute":false,"volumes":[],"limits":null,"x":1})", audio);
    EXPECT_TRUE(audio.mode->isNull()); // the first of two keys counts
    EXPECT_TRUE(audio.limits->isNull());
    EXPECT_EQ(audio.limits->low->value(), 2.0); // a null structure keeps its members
    EXPECT_TRUE(audio.extra->isNull());         // optional and absent

    // limits now reads an object, but its null flag stays set, and the absent optional high turns
    // null.
    read(R"({"mode":"m","mute":true,"volumes":[],"limits":{"low":1.5},"extra":null})", audio);
    EXPECT_TRUE(audio.limits->isNull()); // reading never clears the flag
    EXPECT_TRUE(audio.limits->high->isNull());
    EXPECT_TRUE(audio.extra->isNull());
}

TEST(JsonToDtoTest, FromJsonReportsFailuresWithoutThrowing)
{
    Audio audio;
    // fromJson returns false on bad syntax and on a failed read, and keeps what the read filled
    // before failing.
    EXPECT_TRUE(dto::json::fromJson(fullAudio, audio));
    EXPECT_EQ(audio.mode->value(), "speaker");
    EXPECT_FALSE(dto::json::fromJson("{", audio));
    EXPECT_FALSE(dto::json::fromJson(R"({"mode":"partly"})", audio));
    EXPECT_EQ(audio.mode->value(), "partly");
}

// ---- DTO to JSON ------------------------------------------------------------------------

TEST(DtoToJsonTest, WritesAnUnfilledRecordWithDefaultsInRegistrationOrder)
{
    Audio audio;
    // An empty JSON text member is written as null.
    EXPECT_EQ(toJson(audio), R"({"mode":"","mute":false,"volumes":[],)"
                             R"("limits":{"low":0.0,"high":0.0},"extra":null})");
}

TEST(DtoToJsonTest, WritesNullsLargeNumbersAndEscapedText)
{
    // Quotes, the newline and the control character must come out escaped. 1099511627776 needs
    // more than 32 bits and goes through Int64.
    Audio audio;
    *audio.mode = std::string("say \"hi\"\n\x01");
    audio.mute->setNull();
    addVolume(*audio.volumes, "big", 1099511627776LL);
    // A null array is still written with its elements, while a null structure becomes null.
    audio.volumes->setNull();
    audio.limits->setNull();
    *audio.extra = std::string(R"( [ true , {"a" : 1} ] )");
    // The text in extra is reparsed, so its blanks are dropped.
    EXPECT_EQ(toJson(audio), R"({"mode":"say \"hi\"\n\u0001","mute":null,)"
                             R"("volumes":[{"type":"big","value":1099511627776}],)"
                             R"("limits":null,"extra":[true,{"a":1}]})");

    Array<VolumesElement> top("top");
    addVolume(top, "x", -5);
    // A top-level array is written without a key.
    EXPECT_EQ(toJson(top), R"([{"type":"x","value":-5}])");
    Audio nullTop;
    nullTop.setNull();
    EXPECT_EQ(toJson(nullTop), "null");
}

TEST(DtoToJsonTest, RefusesInvalidJsonTextAndATopLevelValue)
{
    Audio audio;
    *audio.extra = std::string("{oops");
    dto::json::DtoToJsonTranslator translator;
    try {
        // The invalid text is parsed before anything is written, and the exception reaches the
        // caller.
        translator.translate(audio);
        FAIL() << "no exception";
    } catch (const json_utils::Exception& e) {
        EXPECT_STREQ(e.what(), "Payload is no valid JSON: '{oops' !");
    }
    // The translator is usable again afterwards.
    *audio.extra = std::string("");
    // Empty text now becomes null, and translate starts over with a fresh document.
    EXPECT_EQ(json_utils::toString(*translator.translate(audio)),
              R"({"mode":"","mute":false,"volumes":[],"limits":{"low":0.0,"high":0.0},)"
              R"("extra":null})");

    Value<long long> lonely("lonely");
    // A bare value cannot be the root of a document.
    EXPECT_THROW(translator.translate(lonely), json_utils::Exception);
}

TEST(DtoToJsonTest, WrittenRecordReadsBackToTheSameJson)
{
    Audio original;
    read(fullAudio, original);
    // Writing, reading and writing again must give identical text.
    const std::string written = toJson(original);
    Audio copy;
    read(written, copy);
    EXPECT_EQ(toJson(copy), written);
}

} // namespace
