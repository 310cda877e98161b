#include "Host/Platform/Bundle.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/PropertyList.h"

namespace host
{
namespace
{
bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof(buffer)) ? buffer : ".";
}
} // namespace

Bundle& Bundle::Main()
{
    static Bundle main(CurrentDirectory());
    return main;
}

bool Bundle::SetMainBundleFromDataFolder(const std::string& dataFolder)
{
    std::string path = dataFolder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return SetMainBundlePath(parent);
}

bool Bundle::SetMainBundlePath(const std::string& path)
{
    if (!IsDirectory(path))
    {
        Log(LogLevel::Error, "The application bundle folder %s does not exist.", path.c_str());
        return false;
    }
    Bundle& main = Main();
    main.m_Path = path;
    main.ReadInfo();
    return main.m_InfoError.empty();
}

std::shared_ptr<Bundle> Bundle::WithPath(const std::string& path)
{
    if (!IsDirectory(path))
        return nullptr;
    return std::make_shared<Bundle>(path);
}

Bundle::Bundle(std::string path) : m_Path(std::move(path))
{
    ReadInfo();
}

void Bundle::ReadInfo()
{
    m_Info = Dictionary();
    m_InfoError.clear();
    std::string plist = m_Path + "/Info.plist";
    if (!IsFile(plist))
        return;
    Value root;
    std::string error;
    if (!ReadPropertyListFile(plist, root, error))
        m_InfoError = error;
    else if (root.GetKind() != Value::Kind::Dictionary)
        m_InfoError = plist + ": the top level is not a dictionary";
    else
        m_Info = root.GetDictionary();
    if (!m_InfoError.empty())
        Log(LogLevel::Error, "Info.plist could not be read (%s); the bundle has no information keys.", m_InfoError.c_str());
}

std::string Bundle::ExecutablePath() const
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string Bundle::BundleIdentifier() const
{
    const Value* v = m_Info.Find("CFBundleIdentifier");
    return v ? v->String() : std::string();
}

Value Bundle::ObjectForInfoDictionaryKey(const std::string& key) const
{
    const Value* v = m_Info.Find(key);
    return v ? *v : Value();
}

std::string Bundle::PathForResource(const std::string& name, const std::string& type) const
{
    // Names never leave the bundle.
    if (name.empty() || name.find("..") != std::string::npos || type.find('/') != std::string::npos)
        return std::string();
    std::string path = m_Path + "/" + name + (type.empty() ? "" : "." + type);
    return IsFile(path) ? path : std::string();
}

bool Bundle::Load()
{
    m_Loaded = IsDirectory(m_Path);
    return m_Loaded;
}

bool Bundle::Unload()
{
    bool was = m_Loaded;
    m_Loaded = false;
    return was;
}
} // namespace host
