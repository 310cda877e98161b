#pragma once
// Bundles: a folder with an optional Info.plist. The main bundle is the parent of the game's data folder;
// its Info.plist is read when the bundle is set. A malformed Info.plist is reported and treated as empty.
#include <memory>
#include <string>

#include "Host/Platform/Value.h"

namespace host
{
class Bundle
{
public:
    static Bundle& Main();
    // Makes the main bundle the folder that holds the data folder (a trailing "Data" is taken off).
    static bool SetMainBundleFromDataFolder(const std::string& dataFolder);
    static bool SetMainBundlePath(const std::string& path);
    // Null when the folder does not exist (an absent framework).
    static std::shared_ptr<Bundle> WithPath(const std::string& path);

    explicit Bundle(std::string path);

    const std::string& BundlePath() const { return m_Path; }
    std::string ExecutablePath() const;
    std::string BundleIdentifier() const;
    const Dictionary& InfoDictionary() const { return m_Info; }
    // Null value when absent.
    Value ObjectForInfoDictionaryKey(const std::string& key) const;
    // "<bundle>/<name>.<type>" when the file exists, else empty.
    std::string PathForResource(const std::string& name, const std::string& type) const;
    // The error of the last Info.plist read, empty when it was fine or absent.
    const std::string& InfoError() const { return m_InfoError; }

    bool Load();
    bool Unload();
    bool IsLoaded() const { return m_Loaded; }

private:
    void ReadInfo();
    std::string m_Path;
    Dictionary m_Info;
    std::string m_InfoError;
    bool m_Loaded = false;
};
} // namespace host
