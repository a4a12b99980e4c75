/*
 * Tests json_utils reads, lookups, parsing, writing and JsonReader against exact results and exact
 * error texts. errorOf turns a thrown json_utils::Exception into its text so cases compare as
 * strings. Sample wraps a value as member "v" of a parsed object, so each typed read sees it
 * inside a real document. Parse tests cover strictness, the nesting limit, number range and double
 * round trips; write tests cover each add function and duplicate keys. A death test shows the
 * process ending on a bad parent, and a fixture writes files into a fresh temporary folder removed
 * after each test.
 */
#include <json_utils/json_reader.h>
#include <json_utils/json_utils.h>

#include <basic/printable.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/optional/optional_io.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// Any other exception type passes through and fails the test. A normal return gives "(no
// exception)", the text cases expect for an accepted read.
template <typename F>
std::string errorOf(F f)
{
    try {
        f();
    } catch (const json_utils::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// The value of member "v" of a parsed object.
class Sample
{
public:
    // The text is spliced into an object, so it must be one complete JSON value or parse throws.
    // The document is kept so that v() stays valid.
    explicit Sample(const std::string& value)
        : document_(json_utils::parse("{\"v\":" + value + "}"))
    {
    }
    // The reference points into document_, so it is valid only while this Sample lives, which in a
    // single expression is until its end.
    const rapidjson::Value& v() const { return json_utils::getMember(*document_, "v"); }

private:
    std::unique_ptr<rapidjson::Document> document_;
};

TEST(JsonReadTest, TypedReadsAcceptTheirKindAndNullAndRejectTheRest)
{
    struct Case
    {
        std::string json;
        std::string asBool, asDouble, asInt, asString; // "" when accepted
    };
    const std::string noBool = "'v' is no bool!", noDouble = "'v' is no double!",
                      noInt = "'v' is no int64_t!", noString = "'v' is no string!";
    // The 64-bit rows mark the boundaries. 9223372036854775807 fits int64, 9223372036854775808 is
    // stored as uint64 and fails the int read, and -9223372036854775808 is the smallest int64.
    // "5.0" and "1e3" are stored as doubles.
    const std::vector<Case> cases = {
        {"true", "", noDouble, noInt, noString},
        {"5", noBool, noDouble, "", noString},
        {"5.0", noBool, "", noInt, noString},
        {"1e3", noBool, "", noInt, noString},
        {"9223372036854775807", noBool, noDouble, "", noString},
        {"9223372036854775808", noBool, noDouble, noInt, noString},
        {"-9223372036854775808", noBool, noDouble, "", noString},
        {"\"5\"", noBool, noDouble, noInt, ""},
        {"[]", noBool, noDouble, noInt, noString},
        {"{}", noBool, noDouble, noInt, noString},
        {"null", "", "", "", ""},
    };
    for (const auto& c : cases) {
        Sample s(c.json);
        // The case's JSON is streamed into the failure message so a failing row can be told apart.
        const auto check = [&](const std::string& expected, std::function<void()> read) {
            EXPECT_EQ(errorOf(read), expected.empty() ? "(no exception)" : expected) << c.json;
        };
        check(c.asBool, [&] { json_utils::toOptionalBool(s.v(), "v"); });
        check(c.asDouble, [&] { json_utils::toOptionalDouble(s.v(), "v"); });
        check(c.asInt, [&] { json_utils::toOptionalInt64(s.v(), "v"); });
        check(c.asString, [&] { json_utils::toOptionalString(s.v(), "v"); });
    }
}

TEST(JsonReadTest, TypedReadsGiveTheValueOrAnEmptyOptionalForNull)
{
    EXPECT_EQ(json_utils::toOptionalInt64(Sample("-42").v(), "v"), boost::optional<long long>(-42));
    EXPECT_EQ(json_utils::toOptionalDouble(Sample("2.5").v(), "v"), boost::optional<double>(2.5));
    EXPECT_EQ(json_utils::toOptionalBool(Sample("false").v(), "v"), boost::optional<bool>(false));
    EXPECT_EQ(json_utils::toOptionalString(Sample("\"a\\u0000b\"").v(), "v"),
              boost::optional<std::string>(std::string("a\0b", 3)));
    EXPECT_EQ(json_utils::getOptionalString(*json_utils::parse(R"({"id":"k5\u0000\n"})"), "id"),
              boost::optional<std::string>(std::string("k5\0\n", 4)));
    EXPECT_FALSE(json_utils::toOptionalInt64(Sample("null").v(), "v"));
    EXPECT_FALSE(json_utils::toOptionalString(Sample("null").v(), "v"));
}

TEST(JsonReadTest, MemberLookupIsExactAndTakesTheFirstOfTwoKeys)
{
    // "Key" differs from "key" only in case. Two members are named "key", and the first, 2, is the
    // one returned.
    auto document = json_utils::parse(R"({"Key":1,"key":2,"key":3,"n":null,"i":42})");
    EXPECT_EQ(json_utils::getMember(*document, "key").GetInt(), 2);
    EXPECT_EQ(json_utils::findMember(*document, "KEY"), nullptr);
    EXPECT_EQ(errorOf([&] { json_utils::getMember(*document, "missing"); }),
              "'missing' not found!");

    EXPECT_FALSE(json_utils::getOptionalString(*document, "absent"));
    // A null member and an absent member both give an empty optional; only a member of another
    // kind throws.
    EXPECT_FALSE(json_utils::getOptionalString(*document, "n"));
    EXPECT_EQ(errorOf([&] { json_utils::getOptionalString(*document, "i"); }), "'i' is no string!");
}

TEST(JsonTextTest, ParseAcceptsStrictJsonOnly)
{
    // Each entry breaks one rule: empty text, trailing content, comments, trailing commas, two
    // roots, single quotes, a missing colon. The expected message quotes each one unchanged.
    const std::vector<std::string> invalid = {
        "", "{} x", "{} // c", "/* c */ {}", "[1,]", "{\"a\":1,}", "{} {}", "'a'", "{\"a\" 1}"};
    for (const auto& text : invalid) {
        EXPECT_EQ(errorOf([&] { json_utils::parse(text); }),
                  "Payload is no valid JSON: '" + text + "' !");
    }
    EXPECT_TRUE(json_utils::parse(" \t\r\n{} \n")->IsObject());
    // Reading stops at a character with code 0.
    EXPECT_TRUE(json_utils::parse(std::string("[1]\0garbage", 11))->IsArray());
}

// A peer's deeply nested text must not overflow the stack: it is refused like invalid JSON.
TEST(JsonTextTest, DeeplyNestedPayloadIsRefusedAndOrdinaryNestingParses)
{
    // `depth` levels around `inner`.
    const auto nested = [](int depth, const std::string& open, const std::string& inner,
                           const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // Both 300000-bracket texts pass the limit, the closed one included. 1000 object levels around
    // an inner {} make 1001 containers, one past MAX_NESTING_DEPTH. The long texts also show the
    // message is built through forLog.
    for (const std::string& text : {std::string(300000, '['), nested(300000, "[", "", "]"),
                                    nested(1000, "{\"a\":", "{}", "}")}) {
        EXPECT_EQ(errorOf([&] { json_utils::parse(text); }),
                  "Payload is no valid JSON: '" + basic::forLog(text) + "' !")
            << text.size();
    }
    // 1000 arrays, the deepest accepted, parse and are written back unchanged. objects reaches the
    // same depth with 999 levels plus the inner {}, and its trailing space shows white space after
    // the root is allowed.
    const std::string deepest = nested(1000, "[", "", "]");
    EXPECT_EQ(json_utils::toString(*json_utils::parse(deepest)), deepest);
    const std::string objects = nested(999, "{\"a\":", "{}", "}");
    EXPECT_EQ(json_utils::toString(*json_utils::parse(objects + " ")), objects);
}

// The error text goes into log lines as it is: what it quotes of a peer's text is escaped and
// cut, so that the text can neither forge a line nor repeat a reply of megabytes (or a secret
// reply whole).
TEST(JsonTextTest, ErrorTextQuotesOutsideTextEscapedAndCut)
{
    const struct
    {
        const char* name;
        std::function<void()> fault;
        std::string error;
    } cases[] = {
        {"line end", [] { json_utils::parse("{\"a\":\n1,}\r\nINFO : forged"); },
         "Payload is no valid JSON: '{\"a\":\\x0A1,}\\x0D\\x0AINFO : forged' !"},
        {"backslash", [] { json_utils::parse("\"\\x0A"); },
         "Payload is no valid JSON: '\"\\\\x0A' !"},
        {"long reply", [] { json_utils::parse("[" + std::string(1 << 20, '1')); },
         "Payload is no valid JSON: '[" + std::string(119, '1') + "... (1048577 bytes)' !"},
        {"member name", [] { json_utils::getMember(*json_utils::parse("{}"), "id\n\x1b[2J"); },
         "'id\\x0A\\x1B[2J' not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.fault), c.error);
    }
}

// A number beyond the range of a double would read as infinity, which cannot be written again.
TEST(JsonTextTest, NumbersOutsideTheRangeOfADoubleAreRefused)
{
    // 10e308 and 1.8e308 just pass the largest double, about 1.797e308. The text with 400 zeros
    // has a point and no exponent, so it takes the double path. 0.000001e315 is 1e309 despite its
    // small leading part.
    const std::vector<std::string> texts = {"10e308", "1.8e308", "[1e400]", "{\"a\":-1.8e308}",
                                            "1" + std::string(400, '0') + ".0",
                                            "0.000001e315"};
    for (const auto& text : texts) {
        EXPECT_EQ(errorOf([&] { json_utils::parse(text); }),
                  "Payload is no valid JSON: '" + basic::forLog(text) + "' !");
    }
    // The largest double and the smallest subnormal sit at the two edges of the range and must
    // come back digit for digit.
    EXPECT_EQ(json_utils::toString(*json_utils::parse("[1.7976931348623157e308,5e-324]")),
              "[1.7976931348623157e308,5e-324]");
    // Below the smallest double a number is zero, as before.
    EXPECT_EQ(json_utils::toString(*json_utils::parse("[1e-400,-1e-400,1000e-10000000000]")),
              "[0.0,-0.0,0.0]");
}

// Every double survives a write and a read: what the writer prints in shortest form must be
// read back at full precision.
TEST(JsonTextTest, DoublesSurviveAWriteAndReadCycle)
{
    const double samples[] = {0.1, 1.0 / 3.0, 2.2250738585072014e-308, 9007199254740993.0,
                              0.30000000000000004, 1.2345678901234567e-100, 123456.78901234567,
                              4.9406564584124654e-324, 1.7976931348623157e308};
    // A fixed seed makes the random bit patterns the same in each run. Patterns for NaN and
    // infinity are dropped, since they cannot be written.
    std::mt19937_64 generator(7);
    std::vector<double> values(std::begin(samples), std::end(samples));
    for (int i = 0; i < 2000; ++i) {
        double d;
        const std::uint64_t bits = generator();
        std::memcpy(&d, &bits, sizeof(d));
        if (std::isfinite(d))
            values.push_back(d);
    }
    for (const double d : values) {
        auto document = json_utils::createArrayDocument();
        // In an array document the key is not used, so "" is passed, and the double becomes
        // element 0.
        json_utils::addDouble(*document, "", d, document->GetAllocator());
        const std::string text = json_utils::toString(*document);
        const auto read = json_utils::parse(text);
        // The writer keeps a point in whole numbers, as 2.0 in ToStringWritesCompactJson, so the
        // value must read back as a double. ASSERT ends this test before GetDouble if it does not.
        ASSERT_TRUE((*read)[0].IsDouble()) << text;
        EXPECT_EQ((*read)[0].GetDouble(), d) << text;
    }
}

TEST(JsonTextTest, ToStringWritesCompactJson)
{
    auto document =
        json_utils::parse("{ \"a\" : [ 1 , 2.0 , true ],\n \"b\" : \"x\\\"y\\n\\u0001\" }");
    EXPECT_EQ(json_utils::toString(*document), R"({"a":[1,2.0,true],"b":"x\"y\n\u0001"})");

    rapidjson::Document nan;
    // A Document can hold a NaN set directly; only writing it fails.
    nan.SetDouble(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(errorOf([&] { json_utils::toString(nan); }), "Value cannot be written as JSON!");
}

TEST(JsonWriteTest, AddsTypedValuesToObjectsAndArrays)
{
    auto document = json_utils::createObjectDocument();
    auto& a = document->GetAllocator();
    json_utils::addInt(*document, "big", 1099511627776LL, a);
    // boost::none gives null under the key, seen as "none":null in the text below.
    json_utils::addInt(*document, "none", boost::none, a);
    json_utils::addBool(*document, "flag", true, a);
    json_utils::addDouble(*document, "ratio", 0.5, a);
    json_utils::addString(*document, "text", std::string("t"), a);
    json_utils::addNull(*document, "nothing", a);
    rapidjson::Value array = json_utils::createArray();
    rapidjson::Value* list = json_utils::addValue(*document, "list", array, a);
    // The array was moved into the document, so from here on only list reaches the stored copy.
    EXPECT_TRUE(array.IsNull());
    // A key given for an array parent is dropped; the empty optional becomes the element null.
    json_utils::addString(*list, "ignored", boost::none, a);
    rapidjson::Value* last = json_utils::addInt(*list, "ignored", 7LL, a);
    EXPECT_EQ(last->GetInt64(), 7);
    EXPECT_EQ(json_utils::toString(*document),
              R"({"big":1099511627776,"none":null,"flag":true,"ratio":0.5,"text":"t",)"
              R"("nothing":null,"list":[null,7]})");

    auto arrayDocument = json_utils::createArrayDocument();
    EXPECT_EQ(json_utils::toString(*arrayDocument), "[]");
    EXPECT_EQ(json_utils::toString(rapidjson::Value(json_utils::createObject())), "{}");
}

TEST(JsonWriteTest, SecondAddOfAKeyAppendsAndPointsToTheFirst)
{
    auto document = json_utils::createObjectDocument();
    auto& a = document->GetAllocator();
    rapidjson::Value* first = json_utils::addInt(*document, "k", 1LL, a);
    rapidjson::Value* again = json_utils::addInt(*document, "k", 2LL, a);
    // The second add returns the first member's address, since lookup takes the first key, yet the
    // text holds both values.
    EXPECT_EQ(again, first);
    EXPECT_EQ(json_utils::toString(*document), R"({"k":1,"k":2})");
}

TEST(JsonWriteDeathTest, AddingToANonContainerEndsTheProcess)
{
    // EXPECT_DEATH runs the block in a child process. The handler writes the check text to stderr
    // so the pattern can match it, and the test expects the process to end after it.
    EXPECT_DEATH(
        {
            basic::setCheckHandler([](const std::string&, unsigned int, const std::string& text) {
                fprintf(stderr, "%s\n", text.c_str());
            });
            rapidjson::Document document; // null, not an object
            json_utils::addNull(document, "k", document.GetAllocator());
        },
        "Parent is neither object nor array!");
}

class JsonReaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // unique_path replaces each % by a random character, so tests running at once do not share
        // a folder.
        dir_ = fs::temp_directory_path() / fs::unique_path("json-reader-%%%%-%%%%");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& text)
    {
        const fs::path path = dir_ / name;
        // The stream is a temporary, so the file is closed and flushed before the path is
        // returned.
        std::ofstream(path.string(), std::ios::binary) << text;
        return path;
    }
    fs::path dir_;
};

TEST_F(JsonReaderTest, ReadsAndParsesTheFile)
{
    // The trailing newline shows white space after the root is accepted from files too.
    json_utils::JsonReader reader(write("version.json", "{\"version\": \"1.2.3\"}\n"));
    EXPECT_EQ(json_utils::getOptionalString(reader.getDocument(), "version"),
              boost::optional<std::string>("1.2.3"));
}

TEST_F(JsonReaderTest, ReportsMissingAndInvalidFiles)
{
    // The file is never created, so opening fails and the message names a reading error with the
    // plain path.
    const fs::path missing = dir_ / "missing.json";
    try {
        json_utils::JsonReader reader(missing);
        FAIL() << "no exception";
    } catch (const json_utils::JsonReader::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error reading file '" + missing.string() + "' !");
    }
    // A name holding a newline and a backslash shows the path is escaped in the message. The
    // folder part is passed through forLog the same way in the expected text.
    const fs::path odd = dir_ / "a\nb\\c.json";
    try {
        json_utils::JsonReader reader(odd);
        FAIL() << "no exception";
    } catch (const json_utils::JsonReader::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error reading file '" + basic::forLog(dir_.string()) + "/a\\x0Ab\\\\c.json' !");
    }
    // A file that opens but nests too deep gives a parsing error, not a reading one.
    const fs::path deep = write("deep.json", std::string(300000, '['));
    try {
        json_utils::JsonReader reader(deep);
        FAIL() << "no exception";
    } catch (const json_utils::JsonReader::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error parsing file '" + deep.string() + "' !");
    }
    const fs::path broken = write("broken.json", "{\"version\": }");
    try {
        json_utils::JsonReader reader(broken);
        FAIL() << "no exception";
    } catch (const json_utils::JsonReader::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error parsing file '" + broken.string() + "' !");
    }
}

} // namespace
