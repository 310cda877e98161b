#pragma once
// The application's sandbox: a root folder (the ORVIX_SANDBOX environment variable, else
// "<home>/.skivdorn/sandbox", or what the caller gives) with Documents, Library, Library/Caches,
// Library/Preferences and tmp, created at start.
#include <string>

namespace host
{
enum SearchPathDirectory : int
{
    kLibraryDirectory = 5,
    kDocumentDirectory = 9,
    kCachesDirectory = 13
};

class Sandbox
{
public:
    // Creates the folders; false (with a report) when the root cannot be made. An empty root takes the
    // default described above.
    static bool Initialize(const std::string& root = std::string());
    static const std::string& Root();
    static std::string Documents();
    static std::string Library();
    static std::string Caches();
    static std::string Preferences();
    static std::string Temporary();
    static std::string HomeDirectory() { return Root(); }
    // The one path for the directory, or empty for an unknown one.
    static std::string SearchPathForDirectory(int directory);
};

// Creates the folder and its parents; false when it is not a folder afterwards.
bool MakeDirectories(const std::string& path);
} // namespace host
