#include "Host/Platform/Sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{
std::string g_Root;

std::string DefaultRoot()
{
    if (const char* env = getenv("ORVIX_SANDBOX"); env && *env)
        return env;
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.skivdorn/sandbox";
}
} // namespace

bool MakeDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos)
    {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Sandbox::Initialize(const std::string& root)
{
    std::string chosen = root.empty() ? DefaultRoot() : root;
    while (chosen.size() > 1 && chosen.back() == '/')
        chosen.pop_back();
    for (const std::string& dir : {chosen, chosen + "/Documents", chosen + "/Library", chosen + "/Library/Caches", chosen + "/Library/Preferences",
                                   chosen + "/tmp"})
        if (!MakeDirectories(dir))
        {
            Log(LogLevel::Error, "Could not create the sandbox folder %s: %s.", dir.c_str(), strerror(errno));
            return false;
        }
    g_Root = chosen;
    return true;
}

const std::string& Sandbox::Root()
{
    if (g_Root.empty())
        Initialize();
    return g_Root;
}

std::string Sandbox::Documents()
{
    return Root() + "/Documents";
}

std::string Sandbox::Library()
{
    return Root() + "/Library";
}

std::string Sandbox::Caches()
{
    return Root() + "/Library/Caches";
}

std::string Sandbox::Preferences()
{
    return Root() + "/Library/Preferences";
}

std::string Sandbox::Temporary()
{
    return Root() + "/tmp";
}

std::string Sandbox::SearchPathForDirectory(int directory)
{
    switch (directory)
    {
    case kLibraryDirectory:
        return Library();
    case kDocumentDirectory:
        return Documents();
    case kCachesDirectory:
        return Caches();
    default:
        return std::string();
    }
}
} // namespace host
