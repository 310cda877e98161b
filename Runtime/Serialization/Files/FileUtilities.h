#pragma once
// Path helpers over the global file system. Unless noted, a path is made absolute first.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Files/FileSystem.h"

// A sorted listing without duplicates.
typedef dynamic_array<CoreString> DirectoryListing;

CoreString ToAbsolutePath(const CoreString& path);
bool IsAbsolutePath(const CoreString& path);
bool PathExists(const CoreString& path);
bool PathIsExistingDirectory(const CoreString& path);
bool PathIsExistingFile(const CoreString& path);
uint64_t GetFileLength(const CoreString& path);
bool PathSetFlags(const CoreString& path, uint32_t mask, uint32_t value);
// The path as given (no absolute conversion).
bool PathIsInUse(const CoreString& path);
bool DeletePath(const CoreString& path);
bool DeleteIfExists(const CoreString& path, bool recursive);
bool CreateFileIfMissing(const char* path);
bool EnsureDirectoryExists(const char* path, bool recursive);
bool CreateDirectory(const CoreString& path);
bool CreateDirectoryRecursive(const CoreString& path);
// base + 32 hex digits of a fresh UUID; empty when every attempt fails.
CoreString CreateUniqueDirectory(const CoreString& base, int32_t attempts);
bool ReadStringFromFile(CoreString* out, const CoreString& path);
// Reads exactly size bytes at position: a short read fails.
bool ReadFileRange(const CoreString& path, void* buffer, uint64_t position, uint64_t size);

// Naming modes: 0 relative to the current directory, 1 relative to base, 2 full path.
bool GetDirectoryContents(const CoreString& path, uint32_t filter, DirectoryListing& out, int32_t namingMode, const CoreString& base);
bool GetDirectoryContentsUnfiltered(const CoreString& path, DirectoryListing& out, int32_t namingMode, const CoreString& base);

// Sequential file wrapper used by caches and asset bundles.
class File
{
public:
    enum : uint32_t { kRetryOpen = 2 };

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const CoreString& path, FileOpenMode mode, uint32_t options = 0);
    bool Lock(FileLockMode mode);
    uint64_t ReadAt(uint64_t position, void* buffer, uint64_t size);
    uint64_t Read(void* buffer, uint64_t size);
    bool Write(const void* data, uint64_t size);
    uint64_t Size();
    bool IsOpen() const { return m_Entry != nullptr && m_Accessor != nullptr; }
    bool Close();
    uint64_t GetPosition() const { return m_Position; }
    const char* GetPath() const { return m_Entry ? m_Entry->path : ""; }

private:
    FileEntry* m_Entry;
    FileAccessor* m_Accessor;
    uint64_t m_Position;
    CoreString m_Spare;
    uint32_t m_SpareWord;
};

// A 128-bit hash as the four 32-bit words scripts and bundle versions carry (the content hash of
// SpookyHash.h is another type).
struct Hash128Words
{
    uint32_t words[4];
};

CoreString Hash128ToString(const Hash128Words& hash);
CoreString Hash128ToHexString(const uint8_t bytes[16]);
CoreString Hash128ToHexStringFromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
inline uint32_t Hash128HashValue(const Hash128Words& h) { return h.words[0] ^ h.words[1] ^ h.words[2] ^ h.words[3]; }
inline void Hash128Clear(Hash128Words& h) { h.words[0] = h.words[1] = h.words[2] = h.words[3] = 0; }
void CreateUUID(uint8_t out[16]);

// Logs each distinct (message, mode, instance) once between ClearLogMessagesOnce calls.
void ReportLogMessageOnce(const CoreString& message, uint32_t mode, int32_t instanceID);
void ClearLogMessagesOnce();
