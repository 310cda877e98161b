#pragma once
// The build the player runs: its scenes in build-index order and the data-file name of each, the feature
// switches fixed at build time, the engine version that wrote the data, the type-layout hashes the loader
// checks against, and the graphics APIs in preference order. Read-only once loaded.
//
// Defaults (what a build that writes no value gets): every switch true except hasClusterRendering,
// m_Version "1.6.0" (which the version check refuses, so the content builder must write the engine's
// version, at least "5.0.0a1"), all lists empty, a zero GUID.
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

class BuildSettings : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(BuildSettings, GlobalGameManager)
    ~BuildSettings() override;

    // Builds the level names ("level0", "level1", ...) from the scenes.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Scene path at a build index; empty for an index outside the list.
    CoreString GetScenePath(int32_t index) const;
    // Build index of a scene given by name, short path or full path; -1 when none matches.
    int32_t FindSceneIndex(const char* nameOrPath) const;
    int32_t GetSceneCount() const { return static_cast<int32_t>(m_Scenes.size()); }
    // Data-file name of the scene at a build index; empty outside the list or before AwakeFromLoad.
    CoreString GetLevelName(int32_t index) const;

    Hash128Value FindRuntimeClassHash(const Type* type) const;
    Hash128Value FindScriptHash(const Hash128Value& key) const;

    // Stops the player (exit code 1) when the data predates the oldest engine version this one reads.
    void CheckDataVersion() const;

    // Stored record, in stored order.
    dynamic_array<CoreString> m_Scenes;
    dynamic_array<CoreString> m_PreloadedPlugins;
    dynamic_array<CoreString> m_EnabledVRDevices;
    dynamic_array<CoreString> m_BuildTags;
    OrvixGUID m_BuildGUID;
    uint8_t m_ReservedFlags[6] = {0, 0, 0, 0, 0, 0};
    bool hasShadows = true;
    bool hasSoftShadows = true;
    bool hasLocalLightShadows = true;
    uint8_t m_ReservedFlag = 0;
    bool enableDynamicBatching = true;
    bool isDebugBuild = true;
    bool usesOnMouseEvents = true;
    bool hasClusterRendering = false;
    CoreString m_Version;
    CoreString m_ReservedString;
    // Sorted by (type, hash) after every load; only for binary search.
    dynamic_array<std::pair<const Type*, Hash128Value>> m_RuntimeClassHashes;
    // In stored order, which the build writes sorted by key.
    dynamic_array<std::pair<Hash128Value, Hash128Value>> m_ScriptHashes;
    dynamic_array<int32_t> m_GraphicsAPIs;

private:
    // Stored form of a runtimeClassHashes element: the class as its persistent class ID.
    struct ClassHashRecord
    {
        ORVIX_DECLARE_SERIALIZE(pair)
        int32_t classID = kUndefinedClassID;
        Hash128Value hash;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.TransferWithTypeString(classID, "first", "Type*");
            transfer.Transfer(hash, "second");
        }
    };
    void ClassHashesToRecords(dynamic_array<ClassHashRecord>& out) const;
    void ClassHashesFromRecords(const dynamic_array<ClassHashRecord>& records);

    dynamic_array<CoreString> m_LevelNames;
};

template<class TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    // References: none beyond the base.
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_Scenes, "scenes");
        transfer.Align();
        transfer.Transfer(m_PreloadedPlugins, "preloadedPlugins");
        transfer.Align();
        transfer.Transfer(m_EnabledVRDevices, "enabledVRDevices");
        transfer.Align();
        transfer.Transfer(m_BuildTags, "buildTags");
        transfer.Align();
        transfer.Transfer(m_BuildGUID, "buildGUID");
        static const char* const kReservedNames[6] = {"m_Reserved0", "m_Reserved1", "m_Reserved2", "m_Reserved3",
            "m_Reserved4", "m_Reserved5"};
        for (int i = 0; i < 6; ++i)
            transfer.Transfer(m_ReservedFlags[i], kReservedNames[i]);
        transfer.Transfer(hasShadows, "hasShadows");
        transfer.Transfer(hasSoftShadows, "hasSoftShadows");
        transfer.Transfer(hasLocalLightShadows, "hasLocalLightShadows");
        transfer.Transfer(m_ReservedFlag, "m_Reserved6");
        transfer.Transfer(enableDynamicBatching, "enableDynamicBatching");
        transfer.Transfer(isDebugBuild, "isDebugBuild");
        transfer.Transfer(usesOnMouseEvents, "usesOnMouseEvents");
        transfer.Transfer(hasClusterRendering, "hasClusterRendering");
        transfer.Align();
        transfer.Transfer(m_Version, "m_Version");
        if constexpr (TransferFunction::IsConvertingRead())
            CheckDataVersion();
        transfer.Transfer(m_ReservedString, "m_ReservedString");

        dynamic_array<ClassHashRecord> classHashes(kMemManager);
        if constexpr (!TransferFunction::IsReading())
            ClassHashesToRecords(classHashes);
        transfer.TransferWithTypeString(classHashes, "runtimeClassHashes", "map");
        if constexpr (TransferFunction::IsReading())
            ClassHashesFromRecords(classHashes);
        transfer.TransferWithTypeString(m_ScriptHashes, "scriptHashes", "map");
        transfer.Transfer(m_GraphicsAPIs, "m_GraphicsAPIs");
        transfer.Align();
        if constexpr (TransferFunction::IsReading() && !TransferFunction::IsConvertingRead())
            CheckDataVersion();
    }
}

BuildSettings* GetBuildSettingsPtr();
BuildSettings& GetBuildSettings();
CoreString BuildSettingsGetScenePath(int32_t index);
int32_t BuildSettingsFindSceneIndex(const char* nameOrPath);
Hash128Value BuildSettingsFindRuntimeClassHash(const Type* type);
Hash128Value BuildSettingsFindScriptHash(const Hash128Value& key);

// "Assets/" in front unless the name starts with that folder, ".orvix" after unless it ends with it
// (any case).
CoreString ConvertSceneNameToAssetPath(const char* name);
// Whether path lies in folder (ASCII case folded, ending at a component boundary); an empty folder holds
// every path.
bool PathStartsWithFolderNoCase(const char* path, const char* folder);
