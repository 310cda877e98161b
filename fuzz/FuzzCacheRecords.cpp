// The asset-bundle cache's records from outside: an entry's "__info" text (first byte 0) read with and
// without its name list, or a request's name and URL (first byte 1: the rest split at the first zero byte)
// turned into an entry path, which must never leave the cache.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// Plain components only, the name's and the hash digits: nothing that climbs out or starts at the root.
void CheckEntryPath(const CoreString& relative)
{
    if (relative.empty())
        return;
    if (!CachingEntryPathIsSafe(relative) || strchr(relative.c_str(), '\\') != nullptr)
        abort();
    if (relative[0] == '/' || relative[relative.size() - 1] == '/')
        abort();
    for (const char* p = relative.c_str(); *p;)
    {
        const char* slash = strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            abort();
        p += slash ? n + 1 : n;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static File* const unused = [] {
        SetConsoleHook(&Quiet);
        if (GetFileSystem() == nullptr)
            CreateFileSystem();
        FileSystemAcquireMemoryFileSystem();
        CreateDirectoryRecursive(CoreString("mem:/entry"));
        return nullptr;
    }();
    (void)unused;
    if (size < 1)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if (data[0] == 0)
    {
        File file;
        if (!file.Open(CoreString("mem:/entry/__info"), kFileOpenWrite) || (length && !file.Write(text, length)))
            abort();
        file.Close();
        int64_t lastUsed = 0;
        dynamic_array<CoreString> names(kMemTempAlloc);
        if (CachingReadEntryInfo(CoreString("mem:/entry"), &lastUsed, &names) && (names.empty() || names.size() > length))
            abort();
        CachingReadEntryInfo(CoreString("mem:/entry"), &lastUsed, nullptr);
        return 0;
    }
    const void* zero = memchr(text, 0, length);
    const size_t nameLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
    const CoreString name(text, nameLength);
    const CoreString url(zero ? text + nameLength + 1 : "", zero ? length - nameLength - 1 : 0);
    Hash128Words hash = {{static_cast<uint32_t>(length), 0, 0, 0}};
    CheckEntryPath(CachingEntryRelativePath(url, name, hash));
    CheckEntryPath(CachingEntryRelativePath(url, CoreString(), hash));
    return 0;
}
