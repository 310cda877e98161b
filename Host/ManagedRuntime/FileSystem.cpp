/*
 * Implements managed file, folder and path operations on top of std::filesystem and file streams.
 * Managed strings are turned into UTF-8 first, and operations that need a path reject null and
 * empty ones before touching the disk. Failures reported through an error_code or a stream state
 * are raised as IOException, while the existence queries simply answer false. The path helpers
 * work on text alone, with '/' as the separator, and never look at the disk.
 */
#include "Host/ManagedRuntime/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Host/ManagedRuntime/Describe.h"

namespace System::IO
{
using namespace mr;
namespace fs = std::filesystem;

namespace
{
std::string Required(Ref<String> path, const char* name)
{
    if (!path)
        Throw<ArgumentNullException>(name);
    std::string text = path->ToUtf8();
    if (text.empty())
        Throw<ArgumentException>("The path is empty.");
    return text;
}

// Produces messages such as: Could not delete "/data/a": Permission denied. The last part is the
// system's own text for the error code.
[[noreturn]] void Fail(const std::string& what, const std::string& path, const std::error_code& ec)
{
    Throw<IOException>((what + " \"" + path + "\": " + ec.message()).c_str());
}
} // namespace

bool MatchesPattern(const char* name, const char* pattern)
{
    // Iterative wildcard match with one backtrack point, linear in practice.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name)
    {
        // A '*' in the pattern is kept out of the literal comparison, so it stays a wildcard even
        // when the name holds a '*' at that point.
        if (*pattern == '?' || (*pattern && *pattern != '*' && *pattern == *name))
        {
            ++name;
            ++pattern;
        }
        else if (*pattern == '*')
        {
            // The star first tries to match nothing; resume marks where its match would end.
            star = pattern++;
            resume = name;
        }
        else if (star)
        {
            // On a mismatch the latest star takes one more character and the rest is tried again.
            // For "aab" against "*ab", 'a' matches, the second 'a' fails against 'b', the star
            // takes the first 'a', and "ab" then matches.
            pattern = star + 1;
            name = ++resume;
        }
        else
            return false;
    }
    // Stars left over can match nothing, so "a*" accepts "a".
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

bool File::Exists(Ref<String> path)
{
    if (!path)
        return false;
    // With an error_code the query does not throw on a file system error; it returns false. A
    // folder also gives false.
    std::error_code ec;
    return fs::is_regular_file(fs::path(path->ToUtf8()), ec);
}

void File::WriteAllBytes(Ref<String> path, Ref<Array<uint8_t>> bytes)
{
    const std::string p = Required(path, "path");
    // Checked before the file is opened, because opening truncates it and a null array would
    // otherwise cost the old content.
    if (!bytes)
        Throw<ArgumentNullException>("bytes");
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes->Data()), static_cast<std::streamsize>(bytes->max_length));
    // One test covers both a failed open and a failed write.
    if (!out)
        Throw<IOException>(("Could not write the file \"" + p + "\".").c_str());
}

Ref<Array<uint8_t>> File::ReadAllBytes(Ref<String> path)
{
    const std::string p = Required(path, "path");
    // A folder opens as a stream on this host and fails only while being read, with a C++ exception.
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        Throw<IOException>(("Could not find the file \"" + p + "\".").c_str());
    std::ifstream in(p, std::ios::binary);
    std::vector<char> data;
    if (in)
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        Throw<IOException>(("Could not read the file \"" + p + "\".").c_str());
    // Managed arrays have an int32_t length. Without this test a file of 2147483648 bytes would be
    // cast to a negative length.
    if (data.size() > static_cast<size_t>(INT32_MAX))
        Throw<IOException>(("The file \"" + p + "\" is too long to be read whole.").c_str());
    Ref<Array<uint8_t>> bytes = NewArray<uint8_t>(static_cast<int32_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes->Data());
    return bytes;
}

void File::Delete(Ref<String> path)
{
    const std::string p = Required(path, "path");
    std::error_code ec;
    // fs::remove also deletes empty folders, so they have to be refused first.
    if (fs::is_directory(p, ec))
        Throw<IOException>(("\"" + p + "\" is a folder, not a file.").c_str());
    // A missing file makes remove return false with no error set, which counts as success here.
    if (!fs::remove(p, ec) && ec)
        Fail("Could not delete", p, ec);
}

bool Directory::Exists(Ref<String> path)
{
    if (!path)
        return false;
    std::error_code ec;
    return fs::is_directory(fs::path(path->ToUtf8()), ec);
}

void Directory::CreateDirectory(Ref<String> path)
{
    const std::string p = Required(path, "path");
    std::error_code ec;
    // Creates missing parents too. An existing folder is no error, and the returned flag would
    // only say whether something new was made, so it is ignored.
    fs::create_directories(p, ec);
    // An error is passed over when the folder exists after all, for instance because another
    // process made it meanwhile.
    if (ec && !fs::is_directory(p))
        Fail("Could not create the folder", p, ec);
    if (!fs::is_directory(p))
        Throw<IOException>(("\"" + p + "\" exists and is not a folder.").c_str());
}

Ref<Array<String>> Directory::GetFiles(Ref<String> path, Ref<String> searchPattern, int32_t searchOption)
{
    const std::string p = Required(path, "path");
    if (!searchPattern)
        Throw<ArgumentNullException>("searchPattern");
    const std::string pattern = searchPattern->ToUtf8();
    std::error_code ec;
    if (!fs::is_directory(p, ec))
        Throw<IOException>(("Could not find the folder \"" + p + "\".").c_str());
    std::vector<std::string> found;
    auto consider = [&](const fs::directory_entry& entry) {
        // A separate error code, so that an entry whose type cannot be read is skipped without
        // ending the whole listing.
        std::error_code e;
        if (entry.is_regular_file(e) && MatchesPattern(entry.path().filename().c_str(), pattern.c_str()))
            found.push_back(entry.path().string());
    };
    // Any other option value lists the top folder alone.
    if (searchOption == AllDirectories)
    {
        // increment(ec) is used because ++ would throw a C++ exception on failure. An error ends
        // the loop and is raised below, so a partial list is never returned.
        for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            consider(*it);
    }
    else
    {
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            consider(*it);
    }
    if (ec)
        Fail("Could not list the folder", p, ec);
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    Ref<Array<String>> result = NewArray<String>(static_cast<int32_t>(found.size()));
    for (size_t i = 0; i < found.size(); ++i)
        (*result)[static_cast<int32_t>(i)] = Str(found[i]);
    return result;
}

Ref<String> Path::Combine(Ref<String> path1, Ref<String> path2)
{
    if (!path1)
        Throw<ArgumentNullException>("path1");
    if (!path2)
        Throw<ArgumentNullException>("path2");
    std::string a = path1->ToUtf8();
    const std::string b = path2->ToUtf8();
    if (b.empty())
        return path1;
    // A rooted second path replaces the first: "a" and "/b" give "/b". The empty test above has to
    // come first, since front() needs a character.
    if (a.empty() || b.front() == '/')
        return path2;
    // Adds a separator only where none is present, so "a" and "a/" both combine with "b" to "a/b".
    if (a.back() != '/')
        a += '/';
    return Str(a + b);
}

Ref<String> Path::GetDirectoryName(Ref<String> path)
{
    if (!path)
        return nullptr;
    std::string p = path->ToUtf8();
    if (p.empty())
        Throw<ArgumentException>("The path is empty.");
    const size_t slash = p.rfind('/');
    // A bare name has no folder part and gives an empty string, while a path of slashes alone
    // gives null below, as the root has no parent.
    if (slash == std::string::npos)
        return String::GetEmpty();
    if (p.find_first_not_of('/') == std::string::npos)
        return nullptr;
    size_t end = slash;
    // Drops repeated separators, so "a//b" gives "a". For "/a" end is 0, and the root "/" is
    // returned instead of an empty string.
    while (end > 0 && p[end - 1] == '/')
        --end;
    return end == 0 ? Str("/") : Str(std::string_view(p).substr(0, end));
}

Ref<String> Path::GetFileName(Ref<String> path)
{
    if (!path)
        return nullptr;
    const std::string p = path->ToUtf8();
    const size_t slash = p.rfind('/');
    // Without a slash the same string object is returned. A path ending in a slash, such as "a/",
    // gives an empty name.
    return slash == std::string::npos ? path : Str(std::string_view(p).substr(slash + 1));
}

bool Path::IsPathRooted(Ref<String> path) { return path && path->ToUtf8().starts_with('/'); }

MR_DESCRIBE(IOException, "mscorlib.dll", "System.IO")
{
    b.Attributes(kTypeAttrSerializable);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Exception>);
}

void IOException::ctor()
{
    SystemException::ctor();
    // Set after the base constructor, which has just stored SystemException's own code and text.
    _HResult = static_cast<int32_t>(0x80131620);
    _message = Str("I/O error occurred.");
}

void IOException::ctor(Ref<String> message)
{
    ctor();
    _message = message;
}

void IOException::ctor(Ref<String> message, Ref<Exception> innerException)
{
    ctor(message);
    _innerException = innerException;
}

MR_DESCRIBE(File, "mscorlib.dll", "System.IO")
{
    MR_METHOD(Exists);
    MR_METHOD(WriteAllBytes);
    MR_METHOD(ReadAllBytes);
    MR_METHOD(Delete);
}

MR_DESCRIBE(Directory, "mscorlib.dll", "System.IO")
{
    MR_METHOD(Exists);
    MR_METHOD(CreateDirectory);
    MR_METHOD(GetFiles);
}

MR_DESCRIBE(Path, "mscorlib.dll", "System.IO")
{
    MR_METHOD(Combine);
    MR_METHOD(GetDirectoryName);
    MR_METHOD(GetFileName);
    MR_METHOD(IsPathRooted);
}
} // namespace System::IO
