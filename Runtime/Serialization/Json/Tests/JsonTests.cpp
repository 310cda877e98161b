/*
 * Pins down the JSON writer, parser and reader by exact texts and values, mostly through tables of
 * input and expected result. Small record types with a templated Transfer serve both directions,
 * so one field list is used for writing and for reading. Write prints a writer's document, ReadV
 * runs one field through a fresh reader, and Parse turns a parse into "ok" or its error text. The
 * memory tests compare per-thread allocation counters taken before and after a scope that holds
 * the whole life of a writer or reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Serialization/Json/JsonDocument.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"

namespace
{
struct Vec3
{
    // The former-name test registers its rename under this same type name, so the two must stay
    // equal.
    ORVIX_DECLARE_SERIALIZE(Vector3f)
    float x = 0, y = 0, z = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};

struct Rect
{
    ORVIX_DECLARE_SERIALIZE(Rectf)
    float x = 0, y = 0, width = 0, height = 0;
    // Set only when reading; 0 means no read reached this record, as data without a version reads
    // as 1.
    int32_t storedVersion = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Comes before the fields so that the writer puts "serializedVersion" first, which the
        // exact text in ShapesAndFlags relies on.
        transfer.SetVersion(2);
        // Must be if constexpr: the call is then compiled only for transfer kinds that read.
        if constexpr (TransferFunction::IsReading())
            storedVersion = transfer.GetSerializedVersion();
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
    }
};

// Reads its two members as the next elements of the current array (look-ups without a name).
struct PairFromArray
{
    // The -1 defaults tell an element that was not found from one that was read.
    ORVIX_DECLARE_SERIALIZE(PairFromArray)
    int32_t first = -1, second = -1;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, nullptr);
        transfer.Transfer(second, nullptr);
    }
};

std::string Write(JsonTransferWriter& w, bool pretty = false)
{
    CoreString out;
    w.WriteDocument(out, pretty);
    return std::string(out.c_str(), out.size());
}

// Reads one field named "v" of the given text into value.
template<class T>
bool ReadV(const char* json, T& value, TransferMetaFlags meta = 0, TransferInstructionFlags flags = 0)
{
    // A new reader for each call, so no state carries over between table rows.
    JsonTransferReader reader;
    EXPECT_EQ(reader.InitDocument(json, flags), 0) << json;
    reader.Transfer(value, "v", meta);
    // Tells whether the member was found, not whether its value suited the type: a number read
    // into a Vec3 still gives true.
    return reader.DidReadLastProperty();
}

std::string Parse(const char* text)
{
    // The + 1 takes the terminating zero along. The buffer outlives the reader, which is destroyed
    // before the return.
    std::vector<char> buffer(text, text + strlen(text) + 1);
    CoreString error;
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(buffer.data(), error, 0);
    // A null reader means failure, with the reason in error.
    if (reader)
    {
        JsonTransferReader::Destroy(reader);
        return "ok";
    }
    return std::string(error.c_str());
}
}

TEST(JsonDocument, ParseErrorsUseTheEngineTexts)
{
    // Trailing commas and comments are refused, while bare NaN and Infinity are accepted. A
    // comment inside an object is reported as a missing name, because a member name must come
    // next. An array or string root is valid JSON but gets a message of its own, without the parse
    // error prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"", "JSON parse error: The document is empty."},
        {"  \n\t ", "JSON parse error: The document is empty."},
        {"{} {}", "JSON parse error: The document root must not follow by other values."},
        {"{\"a\":1,}", "JSON parse error: Missing a name for object member."},
        {"{/* c */ \"a\":1}", "JSON parse error: Missing a name for object member."},
        {"// c\n{}", "JSON parse error: Invalid value."},
        {"{\"a\" 1}", "JSON parse error: Missing a colon after a name of object member."},
        {"{\"a\":[1 2]}", "JSON parse error: Missing a comma or ']' after an array element."},
        {"{\"a\":\"x\x01\"}", "JSON parse error: Invalid escape character in string."},
        {"{\"a\":\"\\u12G4\"}", "JSON parse error: Incorrect hex digit after \\u escape in string."},
        {"[1,2]", "JSON must represent an object type."},
        {"\"text\"", "JSON must represent an object type."},
        {"{\"a\":NaN,\"b\":-Infinity,\"c\":Inf}", "ok"},
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(Parse(text), expected) << text;
    // A code without a text of its own falls back to a general one.
    EXPECT_STREQ(GetJsonParseErrorText(18), "Unknown error.");
}

TEST(JsonDocument, LookupIsCaseSensitiveAndTakesTheFirstMember)
{
    int32_t v = 0;
    // The three members hold different numbers, so the result shows which one was taken: 2 would
    // mean the last "v", 3 the "V".
    EXPECT_TRUE(ReadV("{\"v\":1,\"v\":2,\"V\":3}", v));
    EXPECT_EQ(v, 1);
    JsonTransferReader reader;
    reader.InitDocument("{\"V\":3}", 0);
    // Only "V" exists here, so a look-up that ignored case would succeed.
    EXPECT_FALSE(reader.HasMemberInCurrent("v"));
}

TEST(JsonDocument, SerializedVersionForms)
{
    // A missing version counts as 1, a string is converted, and 2.9 is cut to 2. Negative versions
    // are kept, as -5 shows, except -1, which reads as 1. The boolean true gives 0.
    const std::pair<const char*, int32_t> cases[] = {
        {"{\"v\":{}}", 1}, {"{\"v\":{\"serializedVersion\":\"3\"}}", 3}, {"{\"v\":{\"serializedVersion\":2.9}}", 2},
        {"{\"v\":{\"serializedVersion\":-5}}", -5}, {"{\"v\":{\"serializedVersion\":-1}}", 1}, {"{\"v\":{\"serializedVersion\":true}}", 0},
    };
    for (auto& [text, version] : cases)
    {
        // A new record for each row, so a version left from the row before cannot pass for a
        // result.
        Rect r;
        ReadV(text, r);
        EXPECT_EQ(r.storedVersion, version) << text;
    }
}

TEST(JsonDocument, PrintingNumbersStringsAndLayout)
{
    JsonTransferWriter w(0);
    int32_t a = 1;
    w.Transfer(a, "a");
    EXPECT_EQ(Write(w, true), "{\n    \"a\": 1\n}");

    JsonTransferWriter n(0);
    // The same 0.1 prints differently as float and double: the writer widens a float first, which
    // exposes its rounding as 0.10000000149011612.
    n.TransferDouble(0.1, "d");
    n.TransferFloat(0.1f, "f");
    n.TransferDouble(1e21, "big");
    // Whole doubles keep a ".0", so they stay distinct from integers in the text; negative zero
    // loses its sign.
    n.TransferDouble(100.0, "hundred");
    n.TransferDouble(-0.0, "negzero");
    n.TransferFloat(1.0f, "one");
    // Printed as the bare words NaN and -Infinity, which the parser accepts back.
    n.TransferFloat(std::nanf(""), "nan");
    n.TransferDouble(-HUGE_VAL, "ninf");
    n.TransferString(CoreString("tab\there\x01/"), "s");
    EXPECT_EQ(Write(n), "{\"d\":0.1,\"f\":0.10000000149011612,\"big\":1e21,\"hundred\":100.0,\"negzero\":0.0,\"one\":1.0,"
                        "\"nan\":NaN,\"ninf\":-Infinity,\"s\":\"tab\\there\\u0001/\"}");

    JsonTransferWriter pretty(0);
    double nz = -0.0;
    pretty.Transfer(nz, "z");
    dynamic_array<int32_t> empty;
    pretty.Transfer(empty, "e");
    // An empty array stays on one line even in the indented layout.
    EXPECT_EQ(Write(pretty, true), "{\n    \"z\": 0.0,\n    \"e\": []\n}");
}

TEST(JsonTransferWriter, ShapesAndFlags)
{
    // This flag drops only fields that carry kJsonSkipMetaFlag themselves; the others in this test
    // are written as usual.
    JsonTransferWriter w(kJsonSkipFlaggedFields);
    EXPECT_EQ(Write(w), "{}");
    uint8_t yes = 1, no = 0, num = 200;
    w.TransferUInt8(yes, "b", kJsonBoolMetaFlag);
    w.TransferUInt8(num, "n");
    dynamic_array<uint8_t> flags;
    flags.push_back(1);
    flags.push_back(0);
    // The flag is given to the array, yet its elements print as booleans, because BeginValue ORs
    // in the flags of enclosing values.
    w.Transfer(flags, "arr", kJsonBoolMetaFlag);
    Vec3 v{1, 2, 3};
    w.Transfer(v, "pos");
    Rect r{0.5f, 1, 2, 3};
    w.Transfer(r, "rect");
    int64_t minusTwo = -2;
    // -2 is FFFFFFFFFFFFFFFE in hex; with the least significant byte first, the text starts with
    // "fe". In the same way 1 starts with "01".
    w.TransferInt64(minusTwo, "hex", kJsonHex64MetaFlag);
    uint64_t one = 1;
    w.TransferUInt64(one, "hex1", kJsonHex64MetaFlag);
    w.TransferUInt8(no, "skipped", kJsonSkipMetaFlag);
    EXPECT_EQ(Write(w), "{\"b\":true,\"n\":200,\"arr\":[true,false],\"pos\":{\"x\":1.0,\"y\":2.0,\"z\":3.0},"
                        "\"rect\":{\"serializedVersion\":\"2\",\"x\":0.5,\"y\":1.0,\"width\":2.0,\"height\":3.0},"
                        "\"hex\":\"feffffffffffffff\",\"hex1\":\"0100000000000000\"}");

    JsonTransferWriter keep(0);
    // The same field flag without the writer's flag: the field is written.
    keep.TransferUInt8(no, "present", kJsonSkipMetaFlag);
    EXPECT_EQ(Write(keep), "{\"present\":0}");
}

TEST(JsonTransferReader, IntegerConversions)
{
    // Fractions are cut, but a negative one gives 0, not -3. 3000000000 keeps its 32 bits and so
    // turns negative, while 4294967296 and Infinity, beyond 32 bits, give -1. A string counts up
    // to its first non-digit, and true, null and arrays give 0.
    const std::pair<const char*, int32_t> ints[] = {
        {"3.9", 3}, {"-3.9", 0}, {"4294967296", -1}, {"3000000000", static_cast<int32_t>(3000000000u)},
        {"\"12abc\"", 12}, {"true", 0}, {"null", 0}, {"-7", -7}, {"NaN", 0}, {"Infinity", -1}, {"[1]", 0},
    };
    for (auto& [value, expected] : ints)
    {
        std::string json = std::string("{\"v\":") + value + "}";
        // 55 is no expected result, so a value left unwritten fails the row.
        int32_t v = 55;
        EXPECT_TRUE(ReadV(json.c_str(), v)) << value;
        EXPECT_EQ(v, expected) << value;
    }
    // 300 keeps its low byte, 300 - 256 = 44, whereas -3 becomes 0 instead of wrapping.
    const std::pair<const char*, int> bytes[] = {{"-3", 0}, {"300", 44}, {"true", 0}, {"\"65\"", 65}};
    for (auto& [value, expected] : bytes)
    {
        std::string json = std::string("{\"v\":") + value + "}";
        uint8_t v = 9;
        ReadV(json.c_str(), v);
        EXPECT_EQ(v, expected) << value;
    }
    uint8_t flagged = 0;
    // With the flag true reads as 1; the table above gets 0 for it without the flag.
    ReadV("{\"v\":true}", flagged, kJsonBoolMetaFlag);
    EXPECT_EQ(flagged, 1);
    int16_t s = 0;
    // 70000 - 65536 = 4464 is what remains in 16 bits.
    ReadV("{\"v\":70000}", s);
    EXPECT_EQ(s, static_cast<int16_t>(70000 & 0xFFFF));
}

TEST(JsonTransferReader, BoolStringFloatAndSixtyFourBit)
{
    // The word "true" is matched in any case, other words are false, and a number is true unless
    // it is zero, so NaN is true.
    const std::pair<const char*, bool> bools[] = {{"\"TRUE\"", true}, {"0.5", true}, {"\"yes\"", false}, {"NaN", true}, {"0", false}, {"null", false}};
    for (auto& [value, expected] : bools)
    {
        // Starting from the opposite value makes a read that stores nothing fail.
        bool b = !expected;
        ReadV((std::string("{\"v\":") + value + "}").c_str(), b);
        EXPECT_EQ(b, expected) << value;
    }
    // Integers outside the 32-bit range keep all their digits, and fractions get six decimals.
    // Null replaces the earlier text by an empty one.
    const std::pair<const char*, const char*> strings[] = {
        {"12", "12"}, {"1.5", "1.500000"}, {"false", "false"}, {"null", ""}, {"4000000000", "4000000000"}, {"-5000000000", "-5000000000"}, {"\"a\\u0000b\"", "a"}};
    for (auto& [value, expected] : strings)
    {
        CoreString out("before");
        ReadV((std::string("{\"v\":") + value + "}").c_str(), out);
        EXPECT_EQ(std::string(out.c_str()), expected) << value;
    }
    // In a string the exponent is not applied, so "2.5e3" gives 2.5, and the word "NaN" gives 0.
    // Only the bare NaN read below stays a NaN.
    const std::pair<const char*, float> floats[] = {{"\"2.5e3\"", 2.5f}, {"\"-.5\"", -0.5f}, {"\"NaN\"", 0.0f}, {"true", 0.0f}, {"1.25", 1.25f}};
    for (auto& [value, expected] : floats)
    {
        float f = 9;
        ReadV((std::string("{\"v\":") + value + "}").c_str(), f);
        EXPECT_EQ(f, expected) << value;
    }
    float nan = 0;
    ReadV("{\"v\":NaN}", nan);
    // NaN differs from itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(nan));

    int64_t hex = 0;
    ReadV("{\"v\":\"0100000000000000\"}", hex, kJsonHex64MetaFlag);
    EXPECT_EQ(hex, 1);
    // The last byte is the most significant: 7f on top of seven ff bytes is 0x7FFFFFFFFFFFFFFF,
    // the largest int64_t.
    ReadV("{\"v\":\"ffffffffffffff7f\"}", hex, kJsonHex64MetaFlag);
    EXPECT_EQ(hex, INT64_MAX);
    uint64_t u = 0;
    // -1 keeps its bits, which are all set, and so becomes the largest unsigned value.
    ReadV("{\"v\":-1}", u);
    EXPECT_EQ(u, UINT64_MAX);
    ReadV("{\"v\":18446744073709551615}", u);
    EXPECT_EQ(u, UINT64_MAX);
}

TEST(JsonTransferReader, ArraysRecordsAndAbsentMembers)
{
    LogCapture log;
    dynamic_array<int32_t> a;
    a.push_back(5);
    // Null empties the array without a message, while the number read below leaves the old element
    // in place and logs an error.
    ReadV("{\"v\":null}", a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(log.Count(), 0u);
    a.push_back(5);
    ReadV("{\"v\":5}", a);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(log.Has("Unexpected node type."));
    // Each element is converted as a single int32_t would be: "2" gives 2, true gives 0 and 3.7
    // gives 3.
    ReadV("{\"v\":[1,\"2\",true,3.7]}", a);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 3);

    dynamic_array<Vec3> points;
    // The element 7 is no object but still counts, so the size is 3 and that point keeps its zero
    // defaults.
    ReadV("{\"v\":[{\"x\":1,\"y\":2},{\"z\":3},7]}", points);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].y, 2.0f);
    EXPECT_EQ(points[1].z, 3.0f);
    EXPECT_EQ(points[2].x, 0.0f);

    Vec3 keep{4, 5, 6};
    EXPECT_FALSE(ReadV("{\"other\":1}", keep));
    EXPECT_EQ(keep.x, 4.0f);
    EXPECT_TRUE(ReadV("{\"v\":12}", keep)); // not an object: members stay, found flag set
    EXPECT_EQ(keep.z, 6.0f);

    int32_t skipped = 3;
    // Skipping takes both the field's flag and the reader's. Here the member exists but is
    // reported as not found; below, with the field's flag alone, it is read.
    EXPECT_FALSE(ReadV("{\"v\":9}", skipped, kJsonSkipMetaFlag, kJsonSkipFlaggedFields));
    EXPECT_EQ(skipped, 3);
    EXPECT_TRUE(ReadV("{\"v\":9}", skipped, kJsonSkipMetaFlag));
    EXPECT_EQ(skipped, 9);
}

TEST(JsonTransferReader, FormerNamesApplyOnlyUnderTheirType)
{
    RegisterRenamedField("Vector3f", "old_x", "x");
    Vec3 v;
    ReadV("{\"v\":{\"old_x\":2}}", v);
    EXPECT_EQ(v.x, 2.0f);
    // With both names present the current one wins, although the former one comes first in the
    // text.
    ReadV("{\"v\":{\"old_x\":3,\"x\":4}}", v);
    EXPECT_EQ(v.x, 4.0f);
    // At the top level no type name is set.
    float x = 0;
    JsonTransferReader reader;
    reader.InitDocument("{\"old_x\":5}", 0);
    reader.Transfer(x, "x");
    EXPECT_FALSE(reader.DidReadLastProperty());
}

TEST(JsonTransferReader, EachArrayWalkStartsAtItsFirstElement)
{
    JsonTransferReader reader;
    // The first two arrays have equal lengths, so a position carried over from "a" would already
    // be past the end of "b". The shorter "c" then tests reading beyond the last element.
    reader.InitDocument("{\"a\":[1,2],\"b\":[3,4],\"c\":[5]}", 0);
    PairFromArray a, b, c;
    reader.Transfer(a, "a");
    reader.Transfer(b, "b");
    reader.Transfer(c, "c");
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(a.second, 2);
    EXPECT_EQ(b.first, 3);
    EXPECT_EQ(b.second, 4);
    EXPECT_EQ(c.first, 5);
    EXPECT_EQ(c.second, -1); // past the end: nothing found
}

TEST(JsonTransfer, WriterOutputReadsBack)
{
    JsonTransferWriter w(0);
    Rect r{1.5f, -2, 3, 4};
    dynamic_array<Vec3> points;
    // Vec3 writes no version while Rect writes 2, so both forms of a record make the round trip.
    points.push_back(Vec3{1, 2, 3});
    // The quote must be escaped on writing and restored on reading.
    CoreString name("na\"me");
    // Too large for 32 bits, so a cut on either side would show.
    int64_t big = -1234567890123ll;
    w.Transfer(r, "rect");
    w.Transfer(points, "points");
    w.Transfer(name, "name");
    w.Transfer(big, "big");
    std::string text = Write(w, true);

    std::vector<char> buffer(text.begin(), text.end());
    // The string's range leaves out its terminating zero, so it is added by hand.
    buffer.push_back(0);
    CoreString error;
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(buffer.data(), error, 0);
    ASSERT_NE(reader, nullptr) << error.c_str();
    Rect rr;
    dynamic_array<Vec3> pp;
    CoreString nn;
    int64_t bb = 0;
    reader->Transfer(rr, "rect");
    reader->Transfer(pp, "points");
    reader->Transfer(nn, "name");
    reader->Transfer(bb, "big");
    // The checks follow the teardown, so the values read, nn's text included, must not depend on
    // the reader's memory.
    JsonTransferReader::Destroy(reader);
    EXPECT_EQ(rr.storedVersion, 2);
    EXPECT_EQ(rr.x, 1.5f);
    EXPECT_EQ(rr.y, -2.0f);
    // Must stop the test on failure, because pp[0] is accessed next.
    ASSERT_EQ(pp.size(), 1u);
    EXPECT_EQ(pp[0].z, 3.0f);
    EXPECT_EQ(nn, "na\"me");
    EXPECT_EQ(bb, big);
}

// Nesting comes from the text: a document deeper than the parser and its teardown can recurse is refused
// with the engine's text, one within the limit reads.
TEST(JsonDocument, DeepNestingIsRefusedNotACrash)
{
    // Depth 2 with inner "1" gives {"a":[[1]]}; the outer object adds one more level to the
    // brackets.
    auto nested = [](size_t depth, const char* inner) {
        return "{\"a\":" + std::string(depth, '[') + inner + std::string(depth, ']') + "}";
    };
    EXPECT_EQ(Parse(nested(510, "1").c_str()), "ok");
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_EQ(Parse(nested(500, "\"[[[[\\\"[[[[[[[[[[[[[[[\"").c_str()), "ok");
    // The refusal comes out as the parser's general termination message, not as a text about
    // depth.
    EXPECT_EQ(Parse(nested(1000000, "").c_str()), "JSON parse error: Terminate parsing due to Handler error.");
}

// The reader's values come one block each from the temporary label, not from chunks of a pool.
TEST(JsonDocument, ReaderValuesAreSingleTemporaryBlocks)
{
    std::string text = "{\"a\":[";
    // Gives {"a":[{"x":0},{"x":1},...]} with 300 objects, each needing storage for its member.
    for (int i = 0; i < 300; ++i)
        text += std::string(i ? "," : "") + "{\"x\":" + std::to_string(i) + "}";
    text += "]}";
    const uint64_t before = GetThreadTempAllocationCount();
    {
        JsonTransferReader reader;
        ASSERT_EQ(reader.InitDocument(text.c_str(), 0), 0);
    }
    // A lower bound, because the reader may allocate other blocks too. A pool would serve many
    // objects from one chunk and stay far below 300.
    EXPECT_GE(GetThreadTempAllocationCount() - before, 300u);
}

// A writer's and a reader's memory, from construction to teardown, is all temporary.
TEST(JsonDocument, WritersAndReadersAllocateOnlyUnderTheTemporaryLabel)
{
    const uint64_t before = GetThreadLastingAllocationCount();
    // Given the temporary label as well, since its own growth during printing falls within the
    // measured span.
    CoreString text(kMemTempAlloc);
    {
        // The inner scope destroys the writer before the counter is read again, so teardown is
        // measured too.
        JsonTransferWriter w(0);
        Vec3 v{1, 2, 3};
        w.Transfer(v, "a fairly long member name for a heap string");
        w.WriteDocument(text, true);
        // Replaces the indented text, so the reader below gets the compact one.
        w.WriteDocument(text, false);
    }
    EXPECT_EQ(GetThreadLastingAllocationCount() - before, 0u);
    const uint64_t beforeRead = GetThreadLastingAllocationCount();
    {
        JsonTransferReader reader;
        reader.InitDocument(text.c_str(), 0);
        Vec3 v;
        reader.Transfer(v, "a fairly long member name for a heap string");
    }
    EXPECT_EQ(GetThreadLastingAllocationCount() - beforeRead, 0u);
}

// A value begun under a number has no place to go: it is reported and dropped, and the writer goes on.
TEST(JsonTransferWriter, AValueUnderANonContainerIsReportedAndDropped)
{
    JsonTransferWriter w(0);
    LogCapture log;
    ASSERT_TRUE(w.BeginValue("n", 0));
    int32_t seven = 7;
    w.TransferBasicData(seven);
    // The current node is now the number 7, so "inner" is built aside.
    ASSERT_TRUE(w.BeginValue("inner", 0));
    // "inner" is itself an empty object, so "deeper" becomes an ordinary member of it.
    ASSERT_TRUE(w.BeginValue("deeper", 0));
    w.TransferBasicData(seven);
    // "deeper" has become a number, so a second value is built aside while the first is still
    // open.
    ASSERT_TRUE(w.BeginValue("deepest", 0));
    // The four ends drop "deepest", close "deeper" inside "inner", drop "inner" together with
    // "deeper", and close "n". The root is then current again, so "after" lands beside "n".
    w.EndValue();
    w.EndValue();
    w.EndValue();
    w.EndValue();
    w.TransferInt32(seven, "after");
    EXPECT_TRUE(log.Has("Unexpected node type."));
    EXPECT_EQ(Write(w), "{\"n\":7,\"after\":7}");
}
