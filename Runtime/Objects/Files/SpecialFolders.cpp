#include "Runtime/Objects/Files/SpecialFolders.h"

#include <mutex>

#include "Host/Platform/Platform.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
CoreString AskPlatformOnce(std::once_flag& once, CoreString& answer, int directory)
{
    std::call_once(once, [&] { answer = CoreString(host::Sandbox::SearchPathForDirectory(directory).c_str(), kMemFile); });
    return answer;
}

CoreString ExistingOrCreated(const CoreString& folder)
{
    if (folder.empty())
        return CoreString();
    if (PathIsExistingDirectory(folder) || CreateDirectoryRecursive(folder))
        return folder;
    return CoreString();
}

std::once_flag s_DocumentsOnce;
std::once_flag s_CachesOnce;
CoreString s_Documents(kMemFile);
CoreString s_Caches(kMemFile);
} // namespace

const CoreString& PlatformDocumentsFolder()
{
    AskPlatformOnce(s_DocumentsOnce, s_Documents, host::kDocumentDirectory);
    return s_Documents;
}

const CoreString& PlatformCachesFolder()
{
    AskPlatformOnce(s_CachesOnce, s_Caches, host::kCachesDirectory);
    return s_Caches;
}

CoreString GetPersistentDataPath() { return ExistingOrCreated(PlatformDocumentsFolder()); }
CoreString GetTemporaryCachePath() { return ExistingOrCreated(PlatformCachesFolder()); }
const char* GetSharedCacheFolderName() { return "Shared"; }
