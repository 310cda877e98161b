/*
 * Exercises the managed File, Directory and Path classes, the first two on real files and the last
 * on text alone. Each fixture test works in a folder of its own that is emptied before and removed
 * after it. Results are often cross-checked through std::filesystem, so the code under test is not
 * its only witness. Expected failures go through RaisedBy, which turns a raised exception into its
 * class for comparison with the expected one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/FileSystem.h"
#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using System::ArgumentException;
using System::ArgumentNullException;
using System::IO::Directory;
using System::IO::File;
using System::IO::IOException;
using System::IO::Path;
namespace fs = std::filesystem;

namespace
{
// Returns the class of the managed exception that fn raises, or null when it raises none. Callers
// compare for the exact class, so a derived exception does not pass for its base. Any other C++
// exception goes through to the test framework.
template<class Fn>
Class* RaisedBy(Fn fn)
{
    try
    {
        fn();
    }
    catch (const ManagedException& e)
    {
        return e.GetClass();
    }
    return nullptr;
}

// Null gets a text of its own so that the tables can tell a null result from an empty string.
std::string PathText(Ref<String> s) { return s ? s->ToUtf8() : "<null>"; }

// An empty list gives an array of length zero and not null. The empty-file case depends on that
// difference.
Ref<Array<uint8_t>> Bytes(const std::vector<uint8_t>& values)
{
    Ref<Array<uint8_t>> bytes = NewArray<uint8_t>(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        (*bytes)[static_cast<int32_t>(i)] = values[i];
    return bytes;
}

// A fresh folder in the test's sandbox, removed afterwards.
class ManagedFileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* sandbox = getenv("ORVIX_SANDBOX");
        // An unset or empty variable falls back to the system's temporary folder. The test's name
        // keeps the folders of different tests apart.
        root = fs::path(sandbox && *sandbox ? sandbox : fs::temp_directory_path().string()) /
               ("filesystem-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that died before TearDown may have left files here, and they would upset the
        // directory listings.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override
    {
        // The overload taking an error code does not throw on a file system error, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Ref<String> At(const std::string& relative) const { return Str((root / relative).string()); }
    // Makes missing parent folders first, because opening a stream does not create them. The
    // temporary stream is closed at the end of its statement, so the file is on disk when this
    // returns.
    void Touch(const std::string& relative) const
    {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "x";
    }

    fs::path root;
};
} // namespace

TEST_F(ManagedFileSystemTest, FilesRoundTripAndRefuseWhatIsNoFile)
{
    // The values include a zero, a line feed and a carriage return, which text handling could cut
    // short or translate.
    const std::vector<uint8_t> data = {0, 1, 2, 255, 10, 13};
    File::WriteAllBytes(At("a.bin"), Bytes(data));
    EXPECT_TRUE(File::Exists(At("a.bin")));
    Ref<Array<uint8_t>> back = File::ReadAllBytes(At("a.bin"));
    ASSERT_EQ(back->get_Length(), static_cast<int32_t>(data.size()));
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ((*back)[static_cast<int32_t>(i)], data[i]);
    // A second write replaces, never appends.
    File::WriteAllBytes(At("a.bin"), Bytes({7}));
    EXPECT_EQ(File::ReadAllBytes(At("a.bin"))->get_Length(), 1);
    File::WriteAllBytes(At("empty.bin"), Bytes({}));
    EXPECT_EQ(File::ReadAllBytes(At("empty.bin"))->get_Length(), 0);

    fs::create_directories(root / "folder");
    EXPECT_FALSE(File::Exists(nullptr));
    EXPECT_FALSE(File::Exists(Str("")));
    EXPECT_FALSE(File::Exists(At("missing.bin")));
    EXPECT_FALSE(File::Exists(At("folder"))) << "a folder is no file";

    Class* const io = IOException::StaticClass();
    Class* const null = ArgumentNullException::StaticClass();
    Class* const argument = ArgumentException::StaticClass();
    // Each row pairs a call with the exact class it must raise. Null paths, empty paths and file
    // system failures are kept apart as three different classes.
    const struct
    {
        const char* what;
        std::function<void()> call;
        Class* raised;
    } cases[] = {
        {"write to a null path", [] { File::WriteAllBytes(nullptr, Bytes({1})); }, null},
        {"write to an empty path", [] { File::WriteAllBytes(Str(""), Bytes({1})); }, argument},
        {"write null bytes", [&] { File::WriteAllBytes(At("b.bin"), nullptr); }, null},
        {"write into a missing folder", [&] { File::WriteAllBytes(At("no/such/b.bin"), Bytes({1})); }, io},
        {"write over a folder", [&] { File::WriteAllBytes(At("folder"), Bytes({1})); }, io},
        {"read a null path", [] { File::ReadAllBytes(nullptr); }, null},
        {"read a missing file", [&] { File::ReadAllBytes(At("missing.bin")); }, io},
        {"read a folder", [&] { File::ReadAllBytes(At("folder")); }, io},
        {"delete a null path", [] { File::Delete(nullptr); }, null},
        {"delete a folder", [&] { File::Delete(At("folder")); }, io},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaisedBy(c.call), c.raised) << c.what;
    // The null-bytes case named b.bin in an existing folder, so this shows that the argument is
    // refused before the file is created.
    EXPECT_FALSE(fs::exists(root / "b.bin")) << "a refused write leaves nothing behind";
    EXPECT_TRUE(fs::is_directory(root / "folder")) << "a refused delete keeps the folder";

    // Deleting a missing file is no error, unlike reading one. An exception here would fail the
    // test.
    File::Delete(At("missing.bin"));
    File::Delete(At("a.bin"));
    EXPECT_FALSE(File::Exists(At("a.bin")));
}

TEST_F(ManagedFileSystemTest, FoldersAreMadeWithTheirParentsAndListedByPattern)
{
    Directory::CreateDirectory(At("one/two/three"));
    EXPECT_TRUE(Directory::Exists(At("one/two/three")));
    Directory::CreateDirectory(At("one/two")); // already there
    Touch("plain.txt");
    EXPECT_FALSE(Directory::Exists(At("plain.txt")));
    EXPECT_FALSE(Directory::Exists(nullptr));
    Class* const io = IOException::StaticClass();
    EXPECT_EQ(RaisedBy([&] { Directory::CreateDirectory(At("plain.txt")); }), io) << "a file stands there";
    EXPECT_EQ(RaisedBy([&] { Directory::CreateDirectory(At("plain.txt/below")); }), io) << "a file is no parent";
    EXPECT_EQ(RaisedBy([] { Directory::CreateDirectory(Str("")); }), ArgumentException::StaticClass());
    // The refused calls must not have replaced the file with a folder.
    EXPECT_TRUE(fs::is_regular_file(root / "plain.txt"));

    Touch("v1.webm");
    Touch("v2.webm");
    Touch("one/v3.webm");
    // The upper-case extension shows that patterns respect case: *.webm skips this file, while
    // v?.* finds it.
    Touch("one/two/three/v4.WEBM");
    // A pattern must match the whole name, so *.webm does not take this file although its name
    // contains .webm.
    Touch("one/note.webm.txt");
    // Results are compared in order, by path and not by depth: one/two/three/v4.WEBM comes before
    // one/v3.webm because t sorts before v. The "*" row also shows that folders are left out, as
    // "one" is not listed.
    const struct
    {
        const char* pattern;
        int32_t option;
        std::vector<std::string> expected;
    } listings[] = {
        {"*.webm", System::IO::TopDirectoryOnly, {"v1.webm", "v2.webm"}},
        {"*.webm", System::IO::AllDirectories, {"one/v3.webm", "v1.webm", "v2.webm"}},
        {"v?.*", System::IO::AllDirectories, {"one/two/three/v4.WEBM", "one/v3.webm", "v1.webm", "v2.webm"}},
        {"*", System::IO::TopDirectoryOnly, {"plain.txt", "v1.webm", "v2.webm"}},
        {"*.mp4", System::IO::AllDirectories, {}},
    };
    for (const auto& l : listings)
    {
        Ref<Array<String>> files = Directory::GetFiles(At(""), Str(l.pattern), l.option);
        std::vector<std::string> got;
        for (int32_t i = 0; i < files->get_Length(); ++i)
            got.push_back(fs::relative(PathText((*files)[i]), root).string());
        EXPECT_EQ(got, l.expected) << l.pattern << " " << l.option;
    }
    EXPECT_EQ(RaisedBy([&] { Directory::GetFiles(At("missing"), Str("*"), 0); }), io);
    EXPECT_EQ(RaisedBy([&] { Directory::GetFiles(At("plain.txt"), Str("*"), 0); }), io);
    EXPECT_EQ(RaisedBy([&] { Directory::GetFiles(At(""), nullptr, 0); }), ArgumentNullException::StaticClass());
    EXPECT_EQ(RaisedBy([] { Directory::GetFiles(nullptr, Str("*"), 0); }), ArgumentNullException::StaticClass());
}

TEST(ManagedPathTest, CombinesAndSplitsPaths)
{
    // Exactly one separator joins the parts, whether or not the first already ends in one, and an
    // empty part adds none.
    const struct
    {
        const char *a, *b, *combined;
    } combines[] = {
        {"/cache", "video.webm", "/cache/video.webm"},
        {"/cache/", "video.webm", "/cache/video.webm"},
        {"/cache", "/etc/passwd", "/etc/passwd"}, // a rooted second path stands alone
        {"", "video.webm", "video.webm"},
        {"/cache", "", "/cache"},
    };
    for (const auto& c : combines)
        EXPECT_EQ(PathText(Path::Combine(Str(c.a), Str(c.b))), c.combined) << c.a << " + " << c.b;
    EXPECT_EQ(RaisedBy([] { Path::Combine(nullptr, Str("a")); }), ArgumentNullException::StaticClass());
    EXPECT_EQ(RaisedBy([] { Path::Combine(Str("a"), nullptr); }), ArgumentNullException::StaticClass());

    // A bare name has an empty folder, while the root has none at all and gives null. A run of
    // separators before the name is dropped whole, so /cache//video.webm gives /cache. A trailing
    // separator leaves the name empty, so a/b/ splits into a/b and nothing.
    const struct
    {
        const char *path, *folder, *name;
        bool rooted;
    } splits[] = {
        {"/cache/video.webm", "/cache", "video.webm", true},
        {"/cache//video.webm", "/cache", "video.webm", true},
        {"/video.webm", "/", "video.webm", true},
        {"video.webm", "", "video.webm", false},
        {"a/b/", "a/b", "", false},
        {"/", "<null>", "", true},
    };
    for (const auto& s : splits)
    {
        EXPECT_EQ(PathText(Path::GetDirectoryName(Str(s.path))), s.folder) << s.path;
        EXPECT_EQ(PathText(Path::GetFileName(Str(s.path))), s.name) << s.path;
        EXPECT_EQ(Path::IsPathRooted(Str(s.path)), s.rooted) << s.path;
    }
    // Null passes through the splitting calls as null or false, whereas Combine refuses it. An
    // empty path is still an error for GetDirectoryName.
    EXPECT_EQ(Path::GetDirectoryName(nullptr), nullptr);
    EXPECT_EQ(Path::GetFileName(nullptr), nullptr);
    EXPECT_FALSE(Path::IsPathRooted(nullptr));
    EXPECT_EQ(RaisedBy([] { Path::GetDirectoryName(Str("")); }), ArgumentException::StaticClass());
}
