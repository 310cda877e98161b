/*
 * Tests the boot configuration store: parsing text and arguments into it, editing it, typed reads,
 * and loading from files. Most tests fill a local BootConfigData and compare its Dump text, which
 * shows key order, value order and the difference between no value and an empty one in a single
 * string. File tests write into a TempFolder that goes away with the test, and ConsoleCapture
 * shows what a failed load printed. The last test uses the process-wide store, so it clears that
 * store before each step and at the end.
 */
#include "Runtime/Foundation/Config/BootConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Runtime/Foundation/Config/Tests/ConsoleCapture.h"

namespace
{
// The store as text: key{"value",...} per key, in store order; key{} has no value.
std::string Dump(const BootConfigData& data)
{
    std::string out;
    for (const BootConfigKeyEntry* key = data.firstKey; key; key = key->next)
    {
        // A separator goes before every key but the first. The empty key prints as {...}, so out
        // is no longer empty after it.
        if (!out.empty())
            out += ' ';
        out += key->key;
        out += '{';
        for (const BootConfigValueEntry* value = key->firstValue; value; value = value->next)
        {
            if (value != key->firstValue)
                out += ',';
            out += '"';
            out += value->text;
            out += '"';
        }
        out += '}';
    }
    return out;
}

// Owns a fresh directory under /tmp and removes it with its contents on destruction. Paths
// returned by Write are valid only while the object lives.
class TempFolder
{
public:
    TempFolder()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/bootconfig-XXXXXX";
        m_Path = mkdtemp(pattern);
    }
    ~TempFolder() { std::system(("rm -rf '" + m_Path + "'").c_str()); }
    std::string Write(const char* name, const std::string& content) const
    {
        std::string path = m_Path + "/" + name;
        // Binary mode and an explicit size keep the content byte for byte.
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
}

// Each case parses one text into an empty store. Only the first equals sign splits a line, so
// "d=x=y" gives the key d with the value "x=y", and a line without one gives a key with no value.
TEST(BootConfig, TextSyntax)
{
    // text is a std::string so that a case can hold a zero byte; its length of 7 covers "a=1", the
    // zero and "b=2".
    struct Case { const char* name; std::string text; const char* dump; };
    const Case cases[] = {
        {"keys, blanks, empty and repeated equals", "a = 1\n  b=\nc\nd=x=y\n\n", "a{\"1\"} b{\"\"} c{} d{\"x=y\"}"},
        {"key case folds to the first spelling", "key=1\nKEY=2\n", "key{\"1\",\"2\"}"},
        {"no comment syntax", "# note = x\n", "# note{\"x\"}"},
        {"leading equals is the empty key", "=v\n=w", "{\"v\",\"w\"}"},
        {"blanks around key and value", "  k  \t = \t v w \t \r\n", "k{\"v w\"}"},
        {"blanks inside a key stay", "k\tx y = z", "k\tx y{\"z\"}"},
        {"nothing after equals", "k = \t", "k{\"\"}"},
        {"vertical tab and form feed end lines", "a\vb=c\fb=d", "a{} b{\"c\",\"d\"}"},
        {"carriage return ends a line", "a=1\rb=2", "a{\"1\"} b{\"2\"}"},
        {"bytes of 128 and more are text", "k\x85=\x80\xff", "k\x85{\"\x80\xff\"}"},
        {"blank text", " \r\n\t\n", ""},
        {"empty text", "", ""},
        {"text ends at a zero byte", std::string("a=1\0b=2", 7), "a{\"1\"}"},
    };
    for (const Case& c : cases)
    {
        BootConfigData data(kMemTest);
        // The parser gets no length, so the zero byte is where the text ends for it.
        BootConfigParseText(data, c.text.c_str());
        EXPECT_EQ(Dump(data), c.dump) << c.name;
    }
}

// Arguments are applied over a store that may already hold file keys. In the first case "x" goes
// to the empty key, the first "-gfx" wipes "old" and takes a and b, and the second wipes those and
// takes c. gfx still comes first in the dump because the file created it.
TEST(BootConfig, CommandLineOptionsStartKeysAndWipeTheirValues)
{
    struct Case { const char* name; std::string file; std::vector<const char*> arguments; const char* dump; };
    const std::vector<Case> cases = {
        {"values before an option go to the empty key; the last occurrence wins", "gfx=old\n",
            {"x", "-gfx", "a", "b", "-gfx", "c"}, "gfx{\"c\"} {\"x\"}"},
        {"negative numbers and a lone dash are values", "", {"-lvl", "-5", "-", "x"}, "lvl{\"-5\",\"-\",\"x\"}"},
        {"option names fold like file keys", "Mode=1\n", {"-MODE"}, "Mode{}"},
        {"a double dash keeps one dash in the key", "", {"--data", "dir"}, "-data{\"dir\"}"},
        {"empty arguments are values", "", {"-k", ""}, "k{\"\"}"},
        {"no arguments", "a=1", {}, "a{\"1\"}"},
    };
    for (const Case& c : cases)
    {
        BootConfigData data(kMemTest);
        BootConfigParseText(data, c.file.c_str());
        // With no arguments the vector's data() may be null, and the count is then 0.
        BootConfigParseCommandLine(data, c.arguments.data(), static_cast<int>(c.arguments.size()));
        EXPECT_EQ(Dump(data), c.dump) << c.name;
    }
}

// Adding appends to a key found by folded name, while setting replaces all its values. The steps
// build on one store, so each expected dump depends on the calls before it.
TEST(BootConfig, AddAndSetKeepKeysUniqueAndValuesOrdered)
{
    BootConfigData data(kMemTest);
    BootConfigAddValue(data, "k", "1");
    BootConfigAddValue(data, "K", "2");
    // A null value creates the key without a value; a null key, as in the next call, adds nothing.
    BootConfigAddValue(data, "other", nullptr);
    BootConfigAddValue(data, nullptr, "ignored");
    EXPECT_EQ(Dump(data), "k{\"1\",\"2\"} other{}");

    BootConfigSetValue(data, "K", "3");
    // Setting null leaves the key in place with no values.
    BootConfigSetValue(data, "other", nullptr);
    EXPECT_EQ(Dump(data), "k{\"3\"} other{}");

    // Lengths bound the key and value; a zero byte inside ends them.
    BootConfigAddValue(data, "otherwise", 5, "value", 3);
    // Length 3 covers the zero byte and the character after it, yet key and value end at the zero:
    // this adds "4" to k.
    BootConfigAddValue(data, "k\0x", 3, "4\0y", 3);
    EXPECT_EQ(Dump(data), "k{\"3\",\"4\"} other{\"val\"}");

    // Compares entry addresses, so the lookup must return the stored entry itself.
    EXPECT_EQ(BootConfigFindKey(data, "OTHER"), data.firstKey->next);
    // Neither a prefix of a key nor a longer name finds it.
    EXPECT_EQ(BootConfigFindKey(data, "othe"), nullptr);
    EXPECT_EQ(BootConfigFindKey(data, "others"), nullptr);
    // The length cuts "kx" down to "k".
    EXPECT_EQ(BootConfigFindKey(data, "kx", 1), data.firstKey);
    EXPECT_EQ(BootConfigFindKey(data, nullptr), nullptr);

    data.Clear();
    EXPECT_EQ(data.firstKey, nullptr);
}

// Covers conversion and fallback: an unusable or missing value gives the caller's fallback, but a
// key without a value reads as true for a bool.
TEST(BootConfig, TypedReads)
{
    BootConfigData data(kMemTest);
    BootConfigParseText(data, "on=Yes\noff=0\nswitch\nodd=maybe\nn=-42\nbig=2147483648\nmin=-2147483648\nword=12a\nv=a\nv=b\n");
    struct BoolCase { const char* key; bool fallback; bool expected; };
    // "odd" is read with both fallbacks, which shows that the result follows the fallback and is
    // not a fixed answer.
    const BoolCase bools[] = {
        {"on", false, true}, {"off", true, false}, {"switch", false, true}, {"odd", true, true},
        {"odd", false, false}, {"missing", true, true}};
    for (const BoolCase& c : bools)
        EXPECT_EQ(BootConfigGetBool(data, c.key, c.fallback), c.expected) << c.key;

    struct IntCase { const char* key; int expected; };
    // 2147483648 is one above the int maximum and gives the fallback 7, while -2147483648 just
    // fits. That minimum is written as a subtraction because 2147483648 itself is no int literal.
    // "12a" fails as a whole; its leading digits are not used.
    const IntCase ints[] = {{"n", -42}, {"big", 7}, {"min", -2147483647 - 1}, {"word", 7}, {"switch", 7}, {"missing", 7}};
    for (const IntCase& c : ints)
        EXPECT_EQ(BootConfigGetInt(data, c.key, 7), c.expected) << c.key;

    EXPECT_STREQ(BootConfigGetValue(data, "V", 1), "b");
    // Index 2 is one past the two values of v; without a fallback argument the result is null.
    EXPECT_EQ(BootConfigGetValue(data, "v", 2), nullptr);
    EXPECT_STREQ(BootConfigGetValue(data, "switch", 0, "none"), "none");
}

// The same setting is loaded from files of different sizes, and the store must come out identical.
TEST(BootConfig, FilesEitherSideOfTheStackBufferParseTheSame)
{
    TempFolder folder;
    // 2 + 1995 + 1 = 1998 bytes.
    const std::string line = "k=" + std::string(1995, 'v') + "\n";
    ASSERT_EQ(line.size(), 1998u);
    const std::string small = folder.Write("small", line);
    // The leading newline makes 1999 bytes, one more than small, and adds no key because blank
    // lines are skipped.
    const std::string large = folder.Write("large", "\n" + line);
    // 100000 blanks before the key bring the file to 101998 bytes; they are trimmed away.
    const std::string huge = folder.Write("huge", std::string(100000, ' ') + line);

    std::string expected = "k{\"" + std::string(1995, 'v') + "\"}";
    for (const std::string& path : {small, large, huge})
    {
        BootConfigData data(kMemTest);
        EXPECT_TRUE(BootConfigLoadFile(data, path.c_str())) << path;
        EXPECT_EQ(Dump(data), expected) << path;
    }
}

// A failed load returns false and keeps what the store held. A path that is no regular file is
// also reported on the console, while a missing or locked file fails silently.
TEST(BootConfig, MissingOrUnreadableFilesLeaveTheStoreUntouched)
{
    TempFolder folder;
    mkdir((folder.Path() + "/folder").c_str(), 0700);
    mkfifo((folder.Path() + "/fifo").c_str(), 0600); // nobody writes: reading it would never end
    const std::string locked = folder.Write("locked", "a=1\n");
    chmod(locked.c_str(), 0);
    // Root can read the file despite mode 0, so the locked case is added only when access is
    // really denied.
    const bool lockedIsReadable = access(locked.c_str(), R_OK) == 0; // running as root

    struct Case { std::string path; const char* report; };
    std::vector<Case> cases = {
        {folder.Path() + "/missing", nullptr},
        {folder.Path() + "/folder", "is not a regular file"},
        {folder.Path() + "/fifo", "is not a regular file"},
    };
    if (!lockedIsReadable)
        cases.push_back({locked, nullptr});
    for (const Case& c : cases)
    {
        BootConfigData data(kMemTest);
        // A value put in beforehand makes any change by the failed load visible in the dump.
        BootConfigAddValue(data, "kept", "1");
        // Has to exist before the load, since it collects only what is printed during its
        // lifetime.
        ConsoleCapture console;
        EXPECT_FALSE(BootConfigLoadFile(data, c.path.c_str())) << c.path;
        EXPECT_EQ(Dump(data), "kept{\"1\"}") << c.path;
        if (c.report)
            EXPECT_NE(console.Get().find(c.report), std::string::npos) << console.Get();
        else
            EXPECT_EQ(console.Get(), "") << c.path;
    }
}

// The process store: the file first, then the arguments over it; without a file, nothing at all.
TEST(BootConfig, InitFromFileAppliesTheCommandLineAfterTheFile)
{
    TempFolder folder;
    folder.Write("boot.config", "gfx=file\nkeep=1\n");
    const char* arguments[] = {"x", "-gfx", "cli"};
    BootConfigData& store = GetBootConfig();
    // Repeated calls must return the same object.
    EXPECT_EQ(&store, &GetBootConfig());
    EXPECT_EQ(store.label, kMemBootstrap);

    store.Clear();
    EXPECT_TRUE(BootConfigInitFromFile(arguments, 3, "%s/%s", folder.Path().c_str(), "boot.config"));
    // "-gfx" replaces the file's value but keeps the key's place; "x" stands before any option and
    // lands in the empty key, created last.
    EXPECT_EQ(Dump(store), "gfx{\"cli\"} keep{\"1\"} {\"x\"}");

    store.Clear();
    // The folder has no Data directory, so the load fails, and the arguments are not applied
    // either.
    EXPECT_FALSE(BootConfigInitFromFile(arguments, 3, "%s/%s/%s", folder.Path().c_str(), "Data", "boot.config"));
    EXPECT_EQ(Dump(store), "");
    BootConfigInitFromCommandLine(arguments, 3);
    // With no file first, keys appear in argument order, so the empty key now leads.
    EXPECT_EQ(Dump(store), "{\"x\"} gfx{\"cli\"}");

    // A path longer than the stack buffer.
    store.Clear();
    EXPECT_FALSE(BootConfigInitFromFile(arguments, 3, "%s/%s", std::string(5000, 'd').c_str(), "boot.config"));
    // The store outlives this test, so it is left empty for whatever runs next in the process.
    store.Clear();
}
