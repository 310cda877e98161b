/*
 * Answers scene and layout-hash look-ups from the loaded build record, and converts the class-hash
 * table between its stored form and the form searched in memory. Loading fills the lists first;
 * AwakeFromLoad then derives the level names from the scene list. Scene requests are matched
 * without regard to ASCII case, by name, full path or short form. The free functions reach the
 * record through its game-manager slot and give an empty result, or -1, while that slot is empty.
 */
#include "Runtime/Objects/Managers/BuildSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Foundation/Strings/Version.h"

namespace
{
// Inclusive bound: data is refused only when its version is strictly lower, so data written by
// exactly this version loads.
const char kOldestReadableVersion[] = "5.0.0a1";

// Lengths are passed because callers compare string views and path prefixes, which need not end in
// a null character.
bool EqualNoCase(const char* a, size_t aLength, const char* b, size_t bLength)
{
    if (aLength != bLength)
        return false;
    for (size_t i = 0; i < aLength; ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
            return false;
    return true;
}

// The last path component without its extension.
std::string_view SceneName(std::string_view path)
{
    // "Assets/Levels/Main.orvix" gives "Main". Only the last extension goes, so "Main.v2.orvix"
    // gives "Main.v2".
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The path without its extension and, inside "Assets/", without that first component.
std::string_view SceneShortForm(std::string_view path, const char* pathText)
{
    // pathText must be the null-terminated text of the same path, since the folder test measures
    // it with strlen. "Assets/Levels/Main.orvix" becomes "Levels/Main".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts as an extension only after the last slash, so "Assets/v1.2/Main" is not cut
    // inside its folder name.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        path = path.substr(0, dot);
    if (PathStartsWithFolderNoCase(pathText, "Assets/"))
    {
        const size_t first = path.find('/');
        path = first == std::string_view::npos ? std::string_view() : path.substr(first + 1);
    }
    return path;
}
} // namespace

BuildSettings::BuildSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
    , m_Scenes(kMemManager)
    , m_PreloadedPlugins(kMemManager)
    , m_EnabledVRDevices(kMemManager)
    , m_BuildTags(kMemManager)
    , m_Version("1.6.0", kMemManager)
    , m_ReservedString(kMemManager)
    , m_RuntimeClassHashes(kMemManager)
    , m_ScriptHashes(kMemManager)
    , m_GraphicsAPIs(kMemDynamicArray)
    , m_LevelNames(kMemManager)
{
}

BuildSettings::~BuildSettings() {}

void BuildSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The level names are not part of the stored record, so they must be rebuilt whenever the
    // scene list changes. Three scenes give "level0" to "level2", whatever their paths.
    m_LevelNames.resize(m_Scenes.size());
    for (size_t i = 0; i < m_Scenes.size(); ++i)
    {
        char name[32];
        snprintf(name, sizeof(name), "level%d", static_cast<int>(i));
        m_LevelNames[i] = CoreString(name, kMemManager);
    }
}

CoreString BuildSettings::GetScenePath(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_Scenes.size())
        return CoreString();
    return m_Scenes[static_cast<size_t>(index)];
}

CoreString BuildSettings::GetLevelName(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_LevelNames.size())
        return CoreString();
    return m_LevelNames[static_cast<size_t>(index)];
}

// A request without a slash is compared with bare scene names only; one with a slash is compared
// with full paths, then with short forms. In each pass the lowest build index wins, so of two
// scenes with the same name in different folders the later one can be found only by path.
int32_t BuildSettings::FindSceneIndex(const char* nameOrPath) const
{
    if (nameOrPath == nullptr)
        return -1;
    const size_t requestLength = strlen(nameOrPath);
    const int32_t count = static_cast<int32_t>(m_Scenes.size());
    if (strchr(nameOrPath, '/') == nullptr)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const std::string_view name = SceneName(m_Scenes[i].view());
            if (EqualNoCase(name.data(), name.size(), nameOrPath, requestLength))
                return i;
        }
        return -1;
    }
    // Full paths are tried for all scenes before any short form, so an exact path wins over an
    // earlier scene's short form. For "Assets/Levels/Main.orvix", the request
    // "assets/levels/main.orvix" matches here and "Levels/Main" in the next pass, but
    // "Assets/Levels/Main" matches in neither.
    for (int32_t i = 0; i < count; ++i)
        if (EqualNoCase(m_Scenes[i].c_str(), m_Scenes[i].size(), nameOrPath, requestLength))
            return i;
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string_view shortForm = SceneShortForm(m_Scenes[i].view(), m_Scenes[i].c_str());
        if (EqualNoCase(shortForm.data(), shortForm.size(), nameOrPath, requestLength))
            return i;
    }
    return -1;
}

Hash128Value BuildSettings::FindRuntimeClassHash(const Type* type) const
{
    // The search compares types only, while the list is sorted by type and then hash, so a type
    // listed twice yields its smallest hash. std::less is used because a plain < on unrelated
    // pointers has no guaranteed order.
    const auto it = std::lower_bound(m_RuntimeClassHashes.begin(), m_RuntimeClassHashes.end(), type,
        [](const std::pair<const Type*, Hash128Value>& entry, const Type* key) { return std::less<const Type*>()(entry.first, key); });
    // Records with an undefined class ID sit in the list under a null type; the null test keeps a
    // null request from returning one of their hashes.
    if (type != nullptr && it != m_RuntimeClassHashes.end() && it->first == type)
        return it->second;
    return Hash128Value();
}

Hash128Value BuildSettings::FindScriptHash(const Hash128Value& key) const
{
    // Nothing sorts this list after loading, so the search relies on the stored order; an entry
    // out of key order could be missed.
    const auto it = std::lower_bound(m_ScriptHashes.begin(), m_ScriptHashes.end(), key,
        [](const std::pair<Hash128Value, Hash128Value>& entry, const Hash128Value& k) { return entry.first < k; });
    if (it != m_ScriptHashes.end() && it->first == key)
        return it->second;
    return Hash128Value();
}

void BuildSettings::CheckDataVersion() const
{
    Version stored;
    Version oldest;
    // Transfer calls this right after reading the version in a converting read, and at the end of
    // any other read. A refusal ends the process there, so callers get no result to test.
    ParseVersionString(stored, m_Version.c_str());
    ParseVersionString(oldest, kOldestReadableVersion);
    if (VersionLess(stored, oldest))
    {
        ReportLogMessage("Incompatible build settings.", 0, "", 0, kLogModeError, GetInstanceID());
        exit(1);
    }
}

void BuildSettings::ClassHashesToRecords(dynamic_array<ClassHashRecord>& out) const
{
    out.resize(m_RuntimeClassHashes.size());
    for (size_t i = 0; i < m_RuntimeClassHashes.size(); ++i)
    {
        // Type pointers mean nothing in another process, so the class ID is what gets stored. A
        // null type becomes kUndefinedClassID, which ClassHashesFromRecords turns back into null.
        out[i].classID = m_RuntimeClassHashes[i].first ? m_RuntimeClassHashes[i].first->classID : kUndefinedClassID;
        out[i].hash = m_RuntimeClassHashes[i].second;
    }
}

void BuildSettings::ClassHashesFromRecords(const dynamic_array<ClassHashRecord>& records)
{
    m_RuntimeClassHashes.clear();
    m_RuntimeClassHashes.reserve(records.size());
    for (const ClassHashRecord& record : records)
    {
        const Type* type = nullptr;
        if (record.classID != kUndefinedClassID)
        {
            // A class this player does not have still gets a type record, so its hash stays in the
            // table and survives being written out again.
            type = FindTypeByClassID(record.classID);
            if (type == nullptr)
                type = GetUnregisteredType(record.classID);
        }
        m_RuntimeClassHashes.push_back(std::make_pair(type, record.hash));
    }
    // Type addresses can differ from run to run, so the stored order says nothing about pointer
    // order; FindRuntimeClassHash needs this sort. The hash as second key gives repeated types a
    // fixed order.
    std::sort(m_RuntimeClassHashes.begin(), m_RuntimeClassHashes.end(),
        [](const std::pair<const Type*, Hash128Value>& a, const std::pair<const Type*, Hash128Value>& b) {
            if (a.first != b.first)
                return std::less<const Type*>()(a.first, b.first);
            return a.second < b.second;
        });
}

BuildSettings* GetBuildSettingsPtr() { return static_cast<BuildSettings*>(GetGameManagerByIndex(kBuildSettingsSlot)); }
// Call this only while the slot is filled; code that may run earlier needs the pointer form or the
// functions below.
BuildSettings& GetBuildSettings() { return *GetBuildSettingsPtr(); }

CoreString BuildSettingsGetScenePath(int32_t index)
{
    BuildSettings* settings = GetBuildSettingsPtr();
    return settings ? settings->GetScenePath(index) : CoreString();
}

int32_t BuildSettingsFindSceneIndex(const char* nameOrPath)
{
    BuildSettings* settings = GetBuildSettingsPtr();
    return settings ? settings->FindSceneIndex(nameOrPath) : -1;
}

Hash128Value BuildSettingsFindRuntimeClassHash(const Type* type)
{
    BuildSettings* settings = GetBuildSettingsPtr();
    return settings ? settings->FindRuntimeClassHash(type) : Hash128Value();
}

Hash128Value BuildSettingsFindScriptHash(const Hash128Value& key)
{
    BuildSettings* settings = GetBuildSettingsPtr();
    return settings ? settings->FindScriptHash(key) : Hash128Value();
}

bool PathStartsWithFolderNoCase(const char* path, const char* folder)
{
    const size_t folderLength = strlen(folder);
    // Leaving here also keeps the last test from reading the character before an empty folder
    // name.
    if (folderLength == 0)
        return true;
    const size_t pathLength = strlen(path);
    if (pathLength < folderLength)
        return false;
    if (!EqualNoCase(path, folderLength, folder, folderLength))
        return false;
    // With the folder "Assets", both "Assets" and "assets/Main" pass, but "Assets2/Main" fails
    // because its next character is '2'. A folder that ends in a slash already stops at a
    // boundary.
    return pathLength == folderLength || path[folderLength] == '/' || folder[folderLength - 1] == '/';
}

// "Levels/Main" becomes "Assets/Levels/Main.orvix". The name must not be null, as its length is
// taken at once.
CoreString ConvertSceneNameToAssetPath(const char* name)
{
    CoreString path;
    if (!PathStartsWithFolderNoCase(name, "Assets"))
        path = "Assets/";
    path.append(name);
    if (!EndsWithNoCase(name, ".orvix"))
        path.append(".orvix");
    return path;
}

ORVIX_IMPLEMENT_CLASS(BuildSettings, true)
