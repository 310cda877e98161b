#pragma once
// A serialized file: header, metadata (types with their stored trees, the object table, script types and
// external references) and the objects' data. The reader parses and checks everything it is given, so a
// damaged or hostile file is refused with a result code instead of being trusted: every count is bounded
// by the metadata bytes that remain, every object range by the file.
//
// This layer knows classes only by persistent class ID; whoever produces and reads objects (the
// persistent manager) maps them to types and drives the transfer.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

class FileCacherRead;

enum SerializedFileOpenResult : int32_t
{
    kSerializedFileOpenSuccess = 0,
    kSerializedFileVersionTooNew = 1,
    kSerializedFileTooLarge = 2,
    kSerializedFileInvalid = -1,
};

enum : int32_t
{
    kSerializedFileFormatVersion = 17,
    kSerializedFileTargetPlatform = 9,
    kSerializedFileHeaderSize = 20,
    kSerializedFileBlockSize = 7168,
    kMonoBehaviourClassID = 114,
};

struct SerializedTypeEntry
{
    // Persistent class ID after class replacement; -1 when the entry has no class.
    int32_t classID = -1;
    // Whether the type registry knows the class (see SetSerializedFileClassQuery).
    bool hasClass = false;
    uint8_t scriptIDHash[16] = {};
    uint8_t typeHash[16] = {};
    uint8_t stripped = 0;
    uint8_t comparable = 1;
    int16_t scriptTypeIndex = -1;
    // Owned; null when the file stores no trees.
    TypeTree* storedTree = nullptr;
    // -1 not yet compared, 0 equal to the running code's tree, 1 different.
    int32_t comparison = -1;
};

struct SerializedObjectEntry
{
    int64_t localIdentifier;
    // Absolute within the file (data offset added).
    uint32_t byteStart;
    uint32_t byteSize;
    uint32_t typeIndex;
};

struct SerializedScriptType
{
    int32_t localFileIndex;
    int64_t localIdentifier;
};

struct SerializedExternal
{
    CoreString path;
    int32_t type = 0;
    uint32_t guid[4] = {0, 0, 0, 0};
};

// Answers whether a persistent class ID names a class of the program; the object layer installs it. Without
// one every non-negative ID counts as known.
typedef bool (*SerializedFileClassQuery)(int32_t classID);
void SetSerializedFileClassQuery(SerializedFileClassQuery query);

class SerializedFile
{
public:
    explicit SerializedFile(MemoryLabel label = kMemSerialization);
    ~SerializedFile();
    SerializedFile(const SerializedFile&) = delete;
    SerializedFile& operator=(const SerializedFile&) = delete;

    // The file takes ownership of the resource images (ResourceImage records, label File) at once, whether
    // or not the open succeeds. A sizeLimit of -1 reads the whole source.
    int32_t Open(const char* path, const ResourceImageGroup& images, uint64_t blockSize, bool prefetch, uint32_t options,
        uint32_t startOffset, int64_t sizeLimit);

    // Reference count, 1 at creation; the last release destroys the file (label Serialization).
    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    const SerializedObjectEntry* FindObject(int64_t localIdentifier) const;
    bool HasObject(int64_t localIdentifier) const { return FindObject(localIdentifier) != nullptr; }
    // Class ID of a stored object, -1 when absent or classless.
    int32_t GetClassID(int64_t localIdentifier) const;
    // The stored object's script reference (local file index, local identifier); (-1, 0) without one.
    bool GetObjectInfo(int64_t localIdentifier, int32_t& classID, SerializedScriptType& script) const;
    int64_t HighestLocalIdentifier() const { return m_Objects.empty() ? 0 : m_Objects.back().localIdentifier; }

    size_t GetObjectCount() const { return m_Objects.size(); }
    const SerializedObjectEntry& GetObjectAt(size_t index) const { return m_Objects[index]; }
    SerializedTypeEntry& GetTypeOf(const SerializedObjectEntry& entry) { return m_Types[entry.typeIndex]; }
    const dynamic_array<SerializedTypeEntry>& GetTypes() const { return m_Types; }
    const dynamic_array<SerializedScriptType>& GetScriptTypes() const { return m_ScriptTypes; }

    size_t GetExternalCount() const { return m_Externals.size(); }
    // External n (1-based, as stored references number them).
    const SerializedExternal& GetExternal(size_t n) const { return m_Externals[n - 1]; }
    // Appends a copy; the new count is the external's local file identifier.
    int32_t AddExternal(const SerializedExternal& external);

    CacheReaderBase* GetCacher() const;
    ResourceImageGroup& GetResourceImages() { return m_ResourceImages; }
    uint32_t GetStartOffset() const { return m_StartOffset; }
    uint32_t GetOptions() const { return m_Options; }
    bool IsBigEndian() const { return m_Endianness != 0; }
    bool HasTypeTrees() const { return m_TypeTreesPresent != 0; }
    int32_t GetTargetPlatform() const { return m_TargetPlatform; }
    int32_t GetFormatVersion() const { return m_FormatVersion; }
    const CoreString& GetEngineVersion() const { return m_EngineVersion; }
    const CoreString& GetPath() const { return m_Path; }
    MemoryLabel GetMemoryLabel() const { return m_Label; }
    // Objects produced from the file from now on are allocated under this label.
    void SetMemoryLabel(MemoryLabel label) { m_Label = label; }

    // Files loaded explicitly by path (and any the owner pins) are never closed automatically.
    bool IsKeptLoaded() const { return m_KeepLoaded[0] || m_KeepLoaded[1]; }
    void SetLoadedExplicitly(bool value) { m_KeepLoaded[1] = value; }
    void SetKeepLoaded(bool value) { m_KeepLoaded[0] = value; }

private:
    struct Metadata;
    int32_t ReadHeader();
    bool ParseMetadata(const uint8_t* data, uint32_t size, uint32_t dataOffset, uint64_t dataLimit);
    bool ResolveOldObjectTypes(dynamic_array<int32_t>& objectClassIDs, dynamic_array<int16_t>& objectScripts,
        dynamic_array<uint8_t>& objectStripped, const dynamic_array<int32_t>& typeKeys);
    bool ExtractOldScriptReference(const SerializedObjectEntry& entry, uint32_t typeIndex, int16_t& scriptIndex);
    uint32_t FindOrAddTypeEntry(int32_t classID, uint8_t stripped, int16_t scriptTypeIndex, int32_t templateIndex);
    void ReplaceClasses();
    void DestroyContents();

    dynamic_array<SerializedTypeEntry> m_Types;
    MemoryLabel m_Label;
    uint32_t m_StartOffset;
    uint64_t m_ReadableSize;
    dynamic_array<SerializedObjectEntry> m_Objects;
    uint8_t m_Endianness;
    uint32_t m_Options;
    uint8_t m_TypeTreesPresent;
    int32_t m_TargetPlatform;
    int32_t m_FormatVersion;
    dynamic_array<SerializedScriptType> m_ScriptTypes;
    dynamic_array<SerializedExternal> m_Externals;
    FileCacherRead* m_Cacher;
    ResourceImageGroup m_ResourceImages;
    bool m_KeepLoaded[2];
    std::atomic<int32_t> m_RefCount;
    CoreString m_EngineVersion;
    CoreString m_Path;
};

// Creates a file (label Serialization) that the caller releases with Release.
SerializedFile* SerializedFileCreate(MemoryLabel label = kMemSerialization);
inline void SerializedFileRelease(SerializedFile* file)
{
    if (file)
        file->Release();
}

// The engine version text stored in and expected of files without type trees. Defaults to the build's
// engine version; tests may set another.
const char* GetSerializedFileEngineVersion();
void SetSerializedFileEngineVersionForTests(const char* version);
