/*
 * Finds a folder in two steps: the installed shell's answer, or the platform sandbox's when there
 * is no shell, and then, for the persistent and temporary getters, creation on disk. Failure at
 * either step comes back as an empty string.
 */
#include "Runtime/Objects/Files/SpecialFolders.h"

#include "Host/Platform/Platform.h"
#include "Runtime/Foundation/Config/ShellPathServices.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
// The shell keeps its answers for the process, so none is copied here.
CoreString AskShellOrPlatform(const char* (*ShellPathServices::*entry)(), int directory)
{
    if (const ShellPathServices* shell = GetShellPathServices())
    {
        // A null from an installed shell becomes an empty path; the platform is not asked as a
        // second choice.
        const char* path = (shell->*entry)();
        return path ? CoreString(path, kMemFile) : CoreString();
    }
    return CoreString(host::Sandbox::SearchPathForDirectory(directory).c_str(), kMemFile);
}

CoreString ExistingOrCreated(const CoreString& folder)
{
    // Stops a failed lookup before it reaches the directory calls.
    if (folder.empty())
        return CoreString();
    if (PathIsExistingDirectory(folder) || CreateDirectoryRecursive(folder))
        return folder;
    return CoreString();
}
} // namespace

CoreString EngineDocumentsPath() { return AskShellOrPlatform(&ShellPathServices::documentsPath, host::kDocumentDirectory); }

CoreString EngineCachesPath() { return AskShellOrPlatform(&ShellPathServices::cachesPath, host::kCachesDirectory); }

CoreString GetPersistentDataPath() { return ExistingOrCreated(EngineDocumentsPath()); }
CoreString GetTemporaryCachePath() { return ExistingOrCreated(EngineCachesPath()); }
const char* GetSharedCacheFolderName() { return "Shared"; }
