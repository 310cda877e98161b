/*
 * Tests the core string and the fixed callback list through their public functions. The string
 * tests pin down where text lives (inline, on the heap or external), when a buffer is kept, moved
 * or copied, and which label the result carries. Buffer identity is checked by comparing c_str()
 * pointers before and after an operation. The callback tests record calls in a shared array, whose
 * index has to be reset before each Invoke that is checked. Several tests run a table of cases and
 * print the case's name or length on failure.
 */
#include "Runtime/Foundation/Strings/CoreString.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Foundation/Strings/Tests/StringsTestSupport.h"

namespace
{
// Read-only text: writing into it faults, so any write into external text shows up as a crash.
const char kReadOnlyText[] = "external text that must stay as it is";
} // namespace

TEST(CoreString, InlineUpToFifteenBytesHeapFromSixteen)
{
    // 15 and 16 sit on both sides of the inline limit. Inline strings report a capacity of 15
    // whatever their length, heap strings exactly the length they were built with.
    struct Case
    {
        size_t length;
        bool inlined;
        size_t capacity;
    } cases[] = {{0, true, 15}, {1, true, 15}, {15, true, 15}, {16, false, 16}, {100, false, 100}};
    for (const Case& c : cases)
    {
        std::string text(c.length, 'x');
        CoreString s(text.c_str(), kMemDefault);
        EXPECT_EQ(s.is_inline(), c.inlined) << c.length;
        EXPECT_EQ(s.capacity(), c.capacity) << c.length;
        EXPECT_EQ(s.size(), c.length);
        // The terminating zero must be there at full capacity too, so it is not part of the
        // reported capacity.
        EXPECT_EQ(s.c_str()[c.length], 0);
        EXPECT_EQ(s.get_label(), kMemDefault);
        EXPECT_EQ(Str(s), text);
    }
    EXPECT_EQ(CoreString().get_label(), kMemString);
}

TEST(CoreString, AssigningOwnSuffixMovesItToTheFrontInPlace)
{
    CoreString heap("0123456789abcdefghij");
    const char* before = heap.c_str();
    // Source and target overlap in one buffer. The unchanged pointer and the capacity of 20 show
    // that the ten remaining characters were moved without a new allocation.
    heap.assign(heap.c_str() + 10, heap.size() - 10);
    EXPECT_EQ(heap.c_str(), before);
    EXPECT_EQ(Str(heap), "abcdefghij");
    EXPECT_EQ(heap.capacity(), 20u);

    CoreString small("hello world");
    small.assign(small.c_str() + 6, 100); // the length is cut to the text that is there
    EXPECT_EQ(Str(small), "world");
}

// The appended text lies in the buffer that the append may have to replace, so the old bytes must
// stay readable until they are copied.
TEST(CoreString, AppendingOwnTextSurvivesTheBufferMove)
{
    // The starts reach the heap at different moments: ten characters on the first doubling, "x" on
    // the fourth (1, 2, 4, 8, 16), and the 21 characters are there from the beginning.
    for (const char* start : {"abcdefghij", "0123456789abcdefghijk", "x"})
    {
        CoreString s(start);
        std::string expected = start;
        for (int i = 0; i < 4; ++i)
        {
            s.append(s.c_str(), s.size());
            expected += expected;
            ASSERT_EQ(Str(s), expected);
        }
        // A piece from the middle of the own text, too.
        s.append(s.c_str() + 1, 3);
        expected += expected.substr(1, 3);
        EXPECT_EQ(Str(s), expected);
    }
}

TEST(CoreString, ReserveMovesBetweenInlineAndHeap)
{
    CoreString s("twelve bytes");
    // The text has 12 characters, so only the request for 40 takes it out of the inline storage.
    s.reserve(40);
    EXPECT_FALSE(s.is_inline());
    EXPECT_EQ(s.capacity(), 40u);
    s.reserve(10); // below the length: the text still fits inline
    EXPECT_TRUE(s.is_inline());
    EXPECT_EQ(Str(s), "twelve bytes");

    CoreString longer("a text of more than fifteen bytes");
    longer.reserve(4); // never below the length
    EXPECT_EQ(Str(longer), "a text of more than fifteen bytes");
    EXPECT_GE(longer.capacity(), longer.size());
}

TEST(CoreString, ResizeGrowsByDoublingUnlessAskedForExact)
{
    CoreString s("0123456789abcdefghij"); // capacity 20
    // One character beyond a capacity of 20 doubles it to 40; with false as second argument the
    // capacity becomes just the 21 asked for.
    s.resize(21);
    EXPECT_EQ(s.capacity(), 40u);
    EXPECT_EQ(s.c_str()[21], 0);
    CoreString exact("0123456789abcdefghij");
    exact.resize(21, false);
    EXPECT_EQ(exact.capacity(), 21u);
    // Shrinking cuts the text but keeps the buffer, so the capacity stays 21.
    exact.resize(3);
    EXPECT_EQ(Str(exact), "012");
    EXPECT_EQ(exact.capacity(), 21u);
}

TEST(CoreString, ExternalTextIsSharedAndNeverWritten)
{
    CoreString a;
    // The length leaves out the terminating zero that sizeof counts.
    a.assign_external(kReadOnlyText, sizeof(kReadOnlyText) - 1);
    EXPECT_TRUE(a.is_external());
    EXPECT_EQ(a.c_str(), kReadOnlyText);

    // Starts with a heap buffer of its own, so the assignment has to replace owned text by a
    // reference.
    CoreString b("something else entirely, on the heap");
    b = a; // copy of a reference is a reference
    EXPECT_EQ(b.c_str(), kReadOnlyText);
    CoreString c(a);
    EXPECT_EQ(c.c_str(), kReadOnlyText);

    // Asking for writable access is what ends the sharing: b gets its own copy before any byte is
    // written, while a still points at the constant.
    char* m = b.mutable_data();
    EXPECT_NE(m, kReadOnlyText);
    EXPECT_FALSE(b.is_external());
    m[0] = 'E';
    EXPECT_EQ(Str(b), "External text that must stay as it is");
    EXPECT_EQ(a.c_str(), kReadOnlyText);
}

TEST(CoreString, ChangingExternalTextTakesAPrivateCopy)
{
    struct Case
    {
        const char* name;
        // Captureless lambdas convert to plain function pointers, which lets each row carry its
        // own operation.
        void (*change)(CoreString&);
        const char* expected;
    } cases[] = {
        {"shrink", [](CoreString& s) { s.resize(8); }, "external"},
        {"grow", [](CoreString& s) { s.resize(40); s.mutable_data()[39] = '!'; s.resize(40); }, nullptr},
        {"clear", [](CoreString& s) { s.clear(); }, ""},
        {"append", [](CoreString& s) { s.append("!"); }, "external text that must stay as it is!"},
        {"append own", [](CoreString& s) { s.append(s.c_str(), 8); }, "external text that must stay as it isexternal"},
        {"assign own suffix", [](CoreString& s) { s.assign(s.c_str() + 29, 8); }, "as it is"},
        {"reserve", [](CoreString& s) { s.reserve(100); }, "external text that must stay as it is"},
    };
    for (const Case& c : cases)
    {
        // Each case gets a fresh reference to the constant, since the operation before it turned
        // its string into a private copy.
        CoreString s;
        s.assign_external(kReadOnlyText, sizeof(kReadOnlyText) - 1);
        c.change(s);
        EXPECT_FALSE(s.is_external()) << c.name;
        EXPECT_STREQ(kReadOnlyText, "external text that must stay as it is") << c.name;
        // The grow case has no expected text: the constant has 37 characters, and the test makes
        // no claim about the bytes between those and the '!' at index 39. The other checks still
        // apply to it.
        if (c.expected != nullptr)
        {
            EXPECT_EQ(Str(s), c.expected) << c.name;
        }
        EXPECT_EQ(s.c_str()[s.size()], 0) << c.name;
    }
}

TEST(CoreString, MoveStealsOrCopiesByLabel)
{
    CoreString heap("a string long enough for the heap");
    const char* buffer = heap.c_str();
    // Both strings have the same label here, so the heap buffer itself changes owner and the
    // source is left empty.
    CoreString moved(static_cast<CoreString&&>(heap));
    EXPECT_EQ(moved.c_str(), buffer);
    EXPECT_TRUE(heap.empty());

    CoreString other(kMemDefault);
    other = static_cast<CoreString&&>(moved); // different label: the buffer must not change hands
    EXPECT_NE(other.c_str(), buffer);
    EXPECT_EQ(Str(other), "a string long enough for the heap");
    EXPECT_EQ(other.get_label(), kMemDefault);
}

TEST(CoreString, SubstringsSearchesAndComparisons)
{
    CoreString s("path/to/file.txt");
    EXPECT_EQ(Str(s.substr(5, 2)), "to");
    EXPECT_EQ(Str(s.substr(8)), "file.txt");
    // A start beyond the end gives an empty string and not an error.
    EXPECT_TRUE(s.substr(99).empty());
    EXPECT_EQ(s.find('/'), 4u);
    EXPECT_EQ(s.rfind('/'), 7u);
    EXPECT_EQ(s.find("file"), 8u);
    EXPECT_EQ(s.find('#'), CoreString::npos);
    EXPECT_TRUE(s == "path/to/file.txt");
    EXPECT_TRUE(CoreString("abc") < CoreString("abd"));
    // When one string is the beginning of the other, the shorter one sorts first.
    EXPECT_TRUE(CoreString("ab") < CoreString("abc"));
    EXPECT_EQ(Str("x" + s + "y"), "xpath/to/file.txty");
}

namespace
{
// Holds more than the 65 calls a full list can make, as neither callback checks the index.
int s_Calls[80];
int s_CallOrder = 0;
void Plain(int value) { s_Calls[s_CallOrder++] = value; }
// Packs both arguments into one number, so a single comparison checks value and user data: value 2
// with user data 64 is recorded as 2064. User data below 1000 keeps the two apart.
void WithUserData(void* userData, int value) { s_Calls[s_CallOrder++] = value * 1000 + static_cast<int>(reinterpret_cast<intptr_t>(userData)); }
} // namespace

TEST(FixedCallbackList, HoldsSixtyFiveAndRefusesTheNextWithAMessage)
{
    // Created before the list is filled, so that it can show that the 65 accepted registrations
    // print nothing and the refused one prints a single line.
    ConsoleCapture console;
    FixedCallbackList<void(int)> list;
    for (int i = 0; i < 65; ++i)
        EXPECT_TRUE(list.Register(nullptr, &WithUserData, reinterpret_cast<void*>(intptr_t(i))));
    EXPECT_TRUE(console.Lines().empty());
    EXPECT_FALSE(list.Register(&Plain));
    EXPECT_EQ(list.GetCount(), 65u);
    ASSERT_EQ(console.Lines().size(), 1u);
    // rfind with position 0 can only match at the start, so this tests for a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(console.Lines()[0].text.rfind("Callback registration failed. Increase kMaxCallback.", 0), 0u);
    EXPECT_EQ(console.Lines()[0].level, kConsoleLevelError);

    s_CallOrder = 0;
    list.Invoke(2);
    ASSERT_EQ(s_CallOrder, 65);
    // The last entry has user data 64, which shows that the final slot is called and that the
    // refused callback took no place.
    EXPECT_EQ(s_Calls[64], 2064);
}

// Given both forms, the plain callback is the one kept and called, without the user-data flag.
TEST(FixedCallbackList, BothFormsGivenKeepThePlainOne)
{
    FixedCallbackList<void(int)> list;
    EXPECT_TRUE(FixedCallbackListRegister(list, &Plain, &WithUserData, reinterpret_cast<void*>(intptr_t(3))));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_FALSE(list.GetEntry(0).hasUserData);
    s_CallOrder = 0;
    FixedCallbackListInvoke(list, 4);
    ASSERT_EQ(s_CallOrder, 1);
    EXPECT_EQ(s_Calls[0], 4);
}

TEST(FixedCallbackList, CallsInOrderAndUnregisterKeepsTheRestInOrder)
{
    // The user data tells the two WithUserData entries apart, so Unregister has to match function
    // and pointer together.
    FixedCallbackList<void(int)> list;
    list.Register(&Plain);
    list.Register(&WithUserData, reinterpret_cast<void*>(intptr_t(1)));
    list.Register(&WithUserData, reinterpret_cast<void*>(intptr_t(2)));
    list.Register(&Plain); // no duplicate check: called twice
    list.Unregister(&WithUserData, reinterpret_cast<void*>(intptr_t(1)));
    list.Unregister(&WithUserData, reinterpret_cast<void*>(intptr_t(7))); // no match: nothing
    s_CallOrder = 0;
    list.Invoke(5);
    // Left are Plain, WithUserData with 2, and Plain, called in the order of registration.
    ASSERT_EQ(s_CallOrder, 3);
    EXPECT_EQ(s_Calls[0], 5);
    EXPECT_EQ(s_Calls[1], 5002);
    EXPECT_EQ(s_Calls[2], 5);

    list.Unregister(&Plain); // the first of the two
    EXPECT_EQ(list.GetCount(), 2u);
    // Had the later Plain been removed, entry 0 would be the one without user data.
    EXPECT_TRUE(list.GetEntry(0).hasUserData);
    EXPECT_FALSE(list.GetEntry(1).hasUserData);
}

// A second argument is a label only when it has the label constants' type; a plain int is refused at
// compile time rather than silently taken for a label (or for a length).
static_assert(!std::is_constructible_v<CoreString, const char*, int>, "a plain int names neither a label nor a length");
static_assert(std::is_constructible_v<CoreString, const char*, MemoryLabelId>);
static_assert(std::is_constructible_v<CoreString, const char*, size_t>);

TEST(CoreStringTest, SecondArgumentIsALabelConstantOrALength)
{
    const char* text = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct Row
    {
        CoreString string;
        size_t size;
        MemoryLabel label;
    };
    // A label held in a variable has to be turned into a MemoryLabelId to be accepted as the
    // second argument; the second row covers this.
    const MemoryLabel variable = kMemFile;
    // The text has 36 characters. Rows with a label alone take all of it, rows with a length cut
    // it, and rows without a label end up under kMemString.
    const Row rows[] = {
        {CoreString(text, kMemTest), 36, kMemTest},
        {CoreString(text, MemoryLabelId(variable)), 36, kMemFile},
        {CoreString(text, size_t(32)), 32, kMemString},
        {CoreString(text, size_t(3), kMemTest), 3, kMemTest},
        {CoreString(text), 36, kMemString},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.string.size(), row.size);
        EXPECT_EQ(row.string.get_label(), row.label);
        // Compares only the row's own size, because the source text goes on after the cut in the
        // shorter rows.
        EXPECT_EQ(memcmp(row.string.c_str(), text, row.size), 0);
    }
}

// The C-level constructors start from an empty string of a fixed label, whatever the string held before.
TEST(CoreString, FreeFunctionConstructorsTakeTheirLabel)
{
    // Has a label different from the target's kMemDefault, so the copy and substring rows show
    // that the label comes from the source.
    CoreString source("a source text long enough for the heap", kMemFile);
    struct Row
    {
        const char* name;
        void (*build)(CoreString& s, const CoreString& source);
        const char* text;
        MemoryLabel label;
    } rows[] = {
        {"from C string", [](CoreString& s, const CoreString&) { StringConstructFromCString(s, "abc", kMemTest); }, "abc", kMemTest},
        {"assign C string", [](CoreString& s, const CoreString&) { StringAssignCString(s, "abcdefghijklmnopq"); }, "abcdefghijklmnopq", kMemString},
        {"from std string", [](CoreString& s, const CoreString&) { StringConstructFromStdString(s, std::string("xyz"), kMemTest); }, "xyz", kMemTest},
        {"copy", [](CoreString& s, const CoreString& o) { StringCopyConstruct(s, o); }, "a source text long enough for the heap", kMemFile},
        {"substring", [](CoreString& s, const CoreString& o) { StringConstructSubstring(s, o, 2, 6); }, "source", kMemFile},
    };
    for (const Row& row : rows)
    {
        // Filled anew for each row with a long text under another label; a leftover of either
        // would show in the checks below.
        CoreString s("previous contents of the target string", kMemDefault);
        row.build(s, source);
        EXPECT_EQ(Str(s), row.text) << row.name;
        EXPECT_EQ(s.get_label(), row.label) << row.name;
    }
}
