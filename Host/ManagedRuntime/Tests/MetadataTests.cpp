/*
 * Writes the metadata file from the registered descriptors and literals, reads it back, and starts
 * the runtime with a good copy and with none. The fixture gives a test its own temporary folder
 * and records the fatal message in a static string, so a refused start-up can be asserted on.
 * Refusal cases either spoil the raw bytes or put a valid header around changed content, which
 * separates the integrity checks from the line-by-line comparison. Directories are set before
 * Initialize, and the successful start is paired with Shutdown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
namespace fs = std::filesystem;

namespace
{
class MetadataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs out of each other's folders.
        m_Dir = fs::temp_directory_path() / ("orvix-metadata-" + std::to_string(getpid()) + "-" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Dir / "Managed");
        // The string is static and outlives the fixture, so a message from an earlier test has to
        // be cleared.
        s_FatalMessage.clear();
        SetFatalErrorHandler(&RecordFatal);
    }
    void TearDown() override
    {
        SetFatalErrorHandler(nullptr);
        fs::remove_all(m_Dir);
        // A start-up shut down again stops the finalizers; the process's other tests expect them running.
        ResumeFinalizers();
    }
    // The file lies in m_Dir itself, next to the Managed folder and not inside it, which is where
    // start-up looks.
    std::string Path() const { return (m_Dir / kMetadataFileName).string(); }
    static std::string Read(const std::string& path)
    {
        // Binary mode and a raw buffer iterator keep newlines and white space exact; a file that
        // cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& path, const std::string& bytes)
    {
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the caller checks the file. Earlier content is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file whose header is sound but whose content differs, built from the format itself.
    static std::string WithPayload(const std::string& payload)
    {
        // This hash has to match the runtime's own, or the cases meant to reach the content
        // comparison would be refused as damaged. The loop takes unsigned bytes so that values
        // above 127 are not sign-extended.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : payload)
            h = (h ^ c) * 1099511628211ull;
        std::string out = "ORVXMETA";
        // Appends the low n bytes of v, lowest first: put(2, 4) gives 02 00 00 00.
        auto put = [&](uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                out += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        // With the 8-byte magic, these fields of 4, 4 and 8 bytes make a 24-byte header.
        put(2, 4);
        put(payload.size(), 4);
        put(h, 8);
        return out + payload;
    }
    static void RecordFatal(const char* message) { s_FatalMessage = message; }

    fs::path m_Dir;
    static inline std::string s_FatalMessage;
};

TEST_F(MetadataTest, RoundTripOfTheRegisteredDescriptors)
{
    std::string error;
    ASSERT_TRUE(WriteMetadataFile(Path().c_str(), error)) << error;
    std::vector<std::string> literals;
    EXPECT_TRUE(CheckMetadataFile(Path().c_str(), error, &literals)) << error;
    // The list returned by the check holds literals in their unescaped form, with a real newline
    // and a single backslash.
    EXPECT_NE(std::find(literals.begin(), literals.end(), "Creature says:\n\\o/"), literals.end());
    std::string bytes = Read(Path());
    EXPECT_EQ(bytes, BuildMetadata());
    EXPECT_NE(bytes.find("C TestGame.Creature|System.Object|2000\n"), std::string::npos);
    EXPECT_NE(bytes.find("F title|System.String|1\n"), std::string::npos);
    EXPECT_NE(bytes.find("M TestGame.Creature::Add(System.Int32,System.Int32)|6\n"), std::string::npos);
    EXPECT_NE(bytes.find("I mscorlib.dll\n"), std::string::npos);
    // Literals follow the classes, one a line, whatever characters they hold.
    EXPECT_EQ(Lit<"Creature says:\n\\o/">()->ToUtf8(), "Creature says:\n\\o/");
    // In the file the newline is written as backslash-n and the backslash is doubled, so the
    // literal stays on one line.
    EXPECT_NE(bytes.find("\nS Creature says:\\n\\\\o/\n"), std::string::npos);
    EXPECT_LT(bytes.find("\nC "), bytes.find("\nS "));
}

TEST_F(MetadataTest, DamagedMismatchedAndMissingFilesAreRefused)
{
    std::string error;
    ASSERT_TRUE(WriteMetadataFile(Path().c_str(), error));
    std::string good = Read(Path());
    // Skips the 24-byte header that WithPayload builds anew.
    std::string payload = good.substr(24);

    std::string flipped = good;
    // Changes one bit while the stored hash stays as it was.
    flipped[good.size() / 2] ^= 0x20;
    std::string otherClass = payload;
    // The replacement is also 17 characters long, so the separator after the name survives and
    // only the name differs.
    otherClass.replace(otherClass.find("TestGame.Creature|"), 17, "TestGame.Creaturf");
    std::string otherLiteral = payload;
    otherLiteral.replace(otherLiteral.find("S Creature says:"), 16, "S Creature sings");
    // WithPayload cases carry a correct size and hash, so they get past the integrity checks and
    // fail on content. To drop the last line, the search for a newline starts before the final
    // one: in "A\nB\n" it finds index 1 and keeps "A\n".
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"flipped byte", flipped, "is damaged"},
        {"truncated", good.substr(0, good.size() - 3), "is truncated"},
        {"other magic", "NOTMETA!" + good.substr(8), "is not a metadata file"},
        {"other descriptors", WithPayload(otherClass), "does not match this program"},
        {"other literals", WithPayload(otherLiteral), "does not match this program"},
        // Compared line by line: a file that stops a line early, has a line more, or runs on in its last line.
        {"last line missing", WithPayload(payload.substr(0, payload.rfind('\n', payload.size() - 2) + 1)), "found \"(end)\""},
        {"a line more", WithPayload(payload + "S extra\n"), "expected \"(end)\", found \"S extra\""},
        {"last line longer", WithPayload(payload.substr(0, payload.size() - 1) + "x\n"), "does not match this program"},
        {"no payload", WithPayload(""), "does not match this program"},
        {"empty", "", "is not a metadata file"},
    };
    for (const Case& k : cases)
    {
        Write(Path(), k.bytes);
        EXPECT_FALSE(CheckMetadataFile(Path().c_str(), error)) << k.what;
        EXPECT_NE(error.find(k.expected), std::string::npos) << k.what << ": " << error;
    }
    fs::remove(Path());
    EXPECT_FALSE(CheckMetadataFile(Path().c_str(), error));
    EXPECT_NE(error.find("is missing"), std::string::npos) << error;
}

TEST_F(MetadataTest, StartUpFailsFatallyWithoutAMatchingFile)
{
    // The folder exists but no metadata file was written beside it.
    SetDirectories((m_Dir / "Managed").c_str(), (m_Dir / "Managed").c_str());
    // RecordFatal returns instead of ending the process, so Initialize goes on to report failure
    // with a null domain.
    EXPECT_EQ(Initialize("Orvix Domain"), nullptr);
    EXPECT_NE(s_FatalMessage.find("The managed runtime cannot start: the metadata file"), std::string::npos) << s_FatalMessage;
    EXPECT_FALSE(IsInitialized());
}

TEST_F(MetadataTest, StartUpReadsTheFileBesideTheManagedFolder)
{
    std::string error;
    ASSERT_TRUE(WriteMetadataFile(Path().c_str(), error));
    SetDirectories((m_Dir / "Managed").c_str(), (m_Dir / "Managed").c_str());
    Domain* domain = Initialize("Orvix Domain");
    ASSERT_NE(domain, nullptr) << s_FatalMessage;
    EXPECT_EQ(domain->name, "Orvix Domain");
    EXPECT_EQ(GetRootDomain(), domain);
    EXPECT_NE(ThreadCurrent(), nullptr);
    Assembly* game = OpenAssembly(domain, "TestGame.dll");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(GetAssemblyImage(game)->FindClass("TestGame", "Creature"), ClassOf<TestGame::Creature>::Get());
    EXPECT_EQ(OpenAssembly(domain, "Absent.dll"), nullptr);
    // Every use of a literal is the one string start-up interned.
    System::String* literal = Lit<"Creature says:\n\\o/">().Get();
    // Raw pointers are compared, so this checks identity and not just equal text.
    EXPECT_EQ(Lit<"Creature says:\n\\o/">().Get(), literal);
    EXPECT_EQ(FindInternedLiteral("Creature says:\n\\o/"), literal);
    EXPECT_EQ(FindInternedLiteral("never written as a literal"), nullptr);
    Shutdown();
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(GetRootDomain(), nullptr);
}
} // namespace
