#pragma once
// For tests that build the player's data into a scratch folder and load it as the player does: the build,
// the load of the shared assets and built-in resources, finding a built object by name, and the clean-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ftw.h>
#include <string>

#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuilderTestSupport.h"

inline void RemoveBuiltData(const std::string& root)
{
    if (!root.empty())
        nftw(root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
}

// The build gives the same files every time, so a process builds once and each caller gets a copy of
// its own (the build is what takes these tests' time, above all under the sanitizers).
inline const std::string* ProcessBuiltData()
{
    struct Built
    {
        std::string root;
        bool built = false;
        ~Built() { RemoveBuiltData(root); }
    };
    static Built s_Built = [] {
        Built b;
        std::string pattern = "/tmp/orvix-built-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return b;
        b.root = pattern;
        b.built = BuildPlayerData((b.root + "/Data").c_str());
        return b;
    }();
    return s_Built.built ? &s_Built.root : nullptr;
}

// Builds into a new folder named from `prefix` (kept in `root` for RemoveBuiltData), then loads
// "sharedassets0.assets" with the built-in resources remapped to the build's own file.
inline ::testing::AssertionResult BuildAndLoadPlayerData(const char* prefix, std::string& root)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return ::testing::AssertionFailure() << "no scratch folder";
    root = pattern;
    const std::string data = root + "/Data";
    const std::string* built = ProcessBuiltData();
    if (built == nullptr)
        return ::testing::AssertionFailure() << "the build failed";
    std::error_code copied;
    std::filesystem::copy(*built + "/Data", data, std::filesystem::copy_options::recursive, copied);
    if (copied)
        return ::testing::AssertionFailure() << "the built data could not be copied: " << copied.message();
    // The build's objects go before the player's manager reads its files again.
    DestroyAllBuiltObjects();
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(data.c_str());
    PathNamePersistentManagerRemapPath("library/orvix default resources", (data + "/orvix default resources").c_str());
    GetBuiltinResourceManager().RegisterBuiltinResources();
    if (GetPathNamePersistentManager()->LoadFileCompletelyAndIntegrate("sharedassets0.assets") != 0)
        return ::testing::AssertionFailure() << "sharedassets0.assets did not load";
    return ::testing::AssertionSuccess();
}

// The manager assets and the engine's own shaders, which the player loads from the built-in resources when
// they are first asked for: without the project's shader registry a lookup by name sees loaded shaders only.
inline ::testing::AssertionResult LoadManagerAssetsAndEngineShaders()
{
    if (GetPathNamePersistentManager()->LoadFileCompletelyAndIntegrate("globalgamemanagers.assets") != 0)
        return ::testing::AssertionFailure() << "globalgamemanagers.assets did not load";
    if (GetPathNamePersistentManager()->LoadFileCompletelyAndIntegrate("library/orvix default resources") != 0)
        return ::testing::AssertionFailure() << "the built-in resources did not load";
    return ::testing::AssertionSuccess();
}

template<class T>
T* FindBuiltObject(const char* name)
{
    dynamic_array<Object*> found(kMemTempAlloc);
    CollectObjectsOfType(T::GetTypeStatic(), found, true);
    for (Object* o : found)
        if (strcmp(o->GetName(), name) == 0)
            return static_cast<T*>(o);
    return nullptr;
}
