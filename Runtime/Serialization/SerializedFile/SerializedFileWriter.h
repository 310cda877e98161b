#pragma once
// Assembles a serialized file of the current format (version 17, little-endian) from already transferred
// objects: the object table sorted by local identifier, every object placed on a 4-byte boundary of the
// file, type trees stored when asked for. The reader is the judge of what is written: the result opens
// with SerializedFile and reads back the same table.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

class SerializedFileWriter
{
public:
    explicit SerializedFileWriter(MemoryLabel label = kMemSerialization);
    ~SerializedFileWriter();
    SerializedFileWriter(const SerializedFileWriter&) = delete;
    SerializedFileWriter& operator=(const SerializedFileWriter&) = delete;

    void SetTypeTreesPresent(bool present) { m_TypeTreesPresent = present; }
    void SetEngineVersion(const char* version) { m_EngineVersion = version; }
    void SetTargetPlatform(int32_t platform) { m_TargetPlatform = platform; }

    // The type entry of (class, script type index); the tree (copied) and the script's 16-byte hash are
    // given with the first object of the entry. Returns the entry's index.
    uint32_t AddType(int32_t classID, const TypeTree* tree, int16_t scriptTypeIndex = -1, const uint8_t* scriptHash = nullptr);
    int32_t FindType(int32_t classID, int16_t scriptTypeIndex = -1) const;
    // False (reported) for local identifier 0, an unknown type or data the format cannot address; two
    // objects with one identifier fail Assemble.
    bool AddObject(int64_t localIdentifier, uint32_t typeIndex, const void* data, uint32_t size);
    bool HasObject(int64_t localIdentifier) const;
    // Local file identifier (1-based) of an external path; an existing path is found again.
    int32_t AddExternal(const char* path, int32_t type = 0);
    int32_t FindExternal(const char* path) const;
    size_t GetExternalCount() const { return m_Externals.size(); }
    const CoreString& GetExternalPath(size_t localFileIdentifier) const { return m_Externals[localFileIdentifier - 1].path; }
    int16_t AddScriptType(int32_t localFileIndex, int64_t localIdentifier);

    // The whole file; false (reported) when it would not fit the format's 32-bit sizes.
    bool Assemble(dynamic_array<uint8_t>& out) const;
    // Writes through the global file system, replacing an existing file.
    bool WriteToFile(const char* path) const;

private:
    struct ObjectRecord
    {
        int64_t localIdentifier;
        uint32_t typeIndex;
        uint32_t offset; // into m_Data
        uint32_t size;
    };
    struct TypeRecord
    {
        int32_t classID;
        int16_t scriptTypeIndex;
        TypeTree* tree;
        uint8_t scriptHash[16];
    };

    bool m_TypeTreesPresent;
    int32_t m_TargetPlatform;
    CoreString m_EngineVersion;
    dynamic_array<TypeRecord> m_Types;
    dynamic_array<ObjectRecord> m_Objects;
    dynamic_array<uint8_t> m_Data;
    dynamic_array<SerializedExternal> m_Externals;
    dynamic_array<SerializedScriptType> m_ScriptTypes;
};
