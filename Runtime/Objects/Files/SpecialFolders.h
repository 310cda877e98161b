#pragma once
// The platform's special folders of the user domain. The global file system must exist.
#include "Runtime/Foundation/Strings/CoreString.h"

// The shell's folders (which it keeps for the process), or the platform's when no shell is installed;
// empty when there is no answer.
CoreString EngineDocumentsPath();
CoreString EngineCachesPath();

// The documents folder, created with its missing parents when absent; empty when there is none or it
// cannot be created.
CoreString GetPersistentDataPath();
// The same for the caches folder.
CoreString GetTemporaryCachePath();
// Relative name of the folder shared between asset-bundle caches.
const char* GetSharedCacheFolderName();
