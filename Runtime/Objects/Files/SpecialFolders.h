#pragma once
// The platform's special folders of the user domain. The global file system must exist.
#include "Runtime/Foundation/Strings/CoreString.h"

// The platform answers, asked once per process and kept; empty when the platform gives none.
const CoreString& PlatformDocumentsFolder();
const CoreString& PlatformCachesFolder();

// The documents folder, created with its missing parents when absent; empty when there is none or it
// cannot be created.
CoreString GetPersistentDataPath();
// The same for the caches folder.
CoreString GetTemporaryCachePath();
// Relative name of the folder shared between asset-bundle caches.
const char* GetSharedCacheFolderName();
