/*
 * Reads three paths from the host and passes them on in one call: bundle, Library, Caches.
 */
#include "Runtime/Platform/Services/DeviceFolders.h"

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Sandbox.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"

void SetLocalFileSystemDeviceFolders()
{
    const std::string bundle = host::Bundle::Main().BundlePath();
    const std::string library = host::Sandbox::SearchPathForDirectory(host::kLibraryDirectory);
    const std::string caches = host::Sandbox::SearchPathForDirectory(host::kCachesDirectory);
    // The pointers belong to the local strings and end with this function.
    LocalFileSystemSetPlatformFolders(bundle.c_str(), library.c_str(), caches.c_str());
}
