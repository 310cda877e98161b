/*
 * Collects types, objects, script references and external paths in memory, then lays them out as
 * one file image and can store it on disk. The Add calls hand back indices that later calls depend
 * on: an object needs its type's index, and a type's script index points into the script
 * references. Object bytes gather in one buffer and the records keep offsets into it, so growing
 * the buffer invalidates nothing. Assemble changes none of the collected state; it sorts, checks
 * and places everything anew, and WriteToFile runs it before touching the disk.
 */
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Serialization/Files/FileSystem.h"

namespace
{
// Grows geometrically: reserve alone allocates exactly what is asked, which would copy on every append.
uint8_t* Extend(dynamic_array<uint8_t>& out, size_t count)
{
    // Returns the start of count new, uninitialized bytes. With 98 of 100 bytes used, 4 more
    // reserve max(102, 200) = 200. The pointer holds until the next growth, so callers fill it at
    // once.
    const size_t at = out.size();
    if (at + count > out.capacity())
        out.reserve(std::max(at + count, out.capacity() * 2));
    out.resize_uninitialized(at + count);
    return out.data() + at;
}

template<class T>
void Append(dynamic_array<uint8_t>& out, T value)
{
    // The bytes go out in the machine's own order, which must be little-endian to agree with the
    // flag Assemble stores. Using memcpy lets a value begin at an odd position.
    const size_t at = out.size();
    Extend(out, sizeof(T));
    memcpy(out.data() + at, &value, sizeof(T));
}

void AppendString(dynamic_array<uint8_t>& out, const char* text)
{
    // The terminating zero is stored too, so an empty text still takes one byte.
    const size_t length = strlen(text) + 1;
    memcpy(Extend(out, length), text, length);
}

void AppendZeros(dynamic_array<uint8_t>& out, size_t count)
{
    if (count)
        memset(Extend(out, count), 0, count);
}

// Header words are big-endian whatever the byte order flag at offset 16 says, so they bypass
// Append.
void PutBigEndian(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}
} // namespace

// Trees are switched on from the start: unless SetTypeTreesPresent(false) is called, each type
// must have been given one by the time of Assemble.
SerializedFileWriter::SerializedFileWriter(MemoryLabel label)
    : m_TypeTreesPresent(true), m_TargetPlatform(kSerializedFileTargetPlatform),
      m_EngineVersion(GetSerializedFileEngineVersion(), MemoryLabelId(label)), m_Types(label), m_Objects(label), m_Data(label), m_Externals(label),
      m_ScriptTypes(label)
{
}

SerializedFileWriter::~SerializedFileWriter()
{
    // These trees are the copies AddType made; the records hold them as raw pointers and free
    // nothing themselves.
    for (TypeRecord& type : m_Types)
        if (type.tree)
            OrvixDelete(type.tree, kMemTypeTree);
}

int32_t SerializedFileWriter::FindType(int32_t classID, int16_t scriptTypeIndex) const
{
    for (size_t i = 0; i < m_Types.size(); ++i)
        if (m_Types[i].classID == classID && m_Types[i].scriptTypeIndex == scriptTypeIndex)
            return static_cast<int32_t>(i);
    return -1;
}

uint32_t SerializedFileWriter::AddType(int32_t classID, const TypeTree* tree, int16_t scriptTypeIndex, const uint8_t* scriptHash)
{
    // The first call for a pair decides: if the entry exists, the tree and hash passed now are
    // ignored, even when it has no tree.
    const int32_t found = FindType(classID, scriptTypeIndex);
    if (found >= 0)
        return static_cast<uint32_t>(found);
    // The empty braces zero the hash, and it stays zero without a scriptHash.
    TypeRecord record{classID, scriptTypeIndex, tree ? OrvixNew<TypeTree>(kMemTypeTree, *tree) : nullptr, {}};
    if (scriptHash)
        memcpy(record.scriptHash, scriptHash, sizeof(record.scriptHash));
    m_Types.push_back(record);
    return static_cast<uint32_t>(m_Types.size() - 1);
}

bool SerializedFileWriter::HasObject(int64_t localIdentifier) const
{
    for (const ObjectRecord& object : m_Objects)
        if (object.localIdentifier == localIdentifier)
            return true;
    return false;
}

bool SerializedFileWriter::AddObject(int64_t localIdentifier, uint32_t typeIndex, const void* data, uint32_t size)
{
    if (localIdentifier == 0)
    {
        ErrorString("A serialized file cannot hold an object with local identifier 0.");
        return false;
    }
    if (typeIndex >= m_Types.size())
    {
        ErrorString("A serialized object was added with a type the file does not list.");
        return false;
    }
    // Keeps the 32-bit offset below exact and leaves 256 MB under 4 GB for padding and metadata;
    // Assemble checks the real total.
    if (m_Data.size() + size > 0xF0000000ull)
    {
        ErrorString("The objects of a serialized file exceed what the format can address.");
        return false;
    }
    // Each object starts on a 4-byte boundary: readers align relative to the file, not to the object.
    AppendZeros(m_Data, ((m_Data.size() + 3) & ~size_t(3)) - m_Data.size());
    // After a first object of 5 bytes the padding adds 3, so the next one begins at 8.
    const uint32_t offset = static_cast<uint32_t>(m_Data.size());
    uint8_t* at = Extend(m_Data, size);
    // An empty object may come with a null pointer, which memcpy must not be given. It still gets
    // a record and an offset.
    if (size)
        memcpy(at, data, size);
    m_Objects.push_back(ObjectRecord{localIdentifier, typeIndex, offset, size});
    return true;
}

int32_t SerializedFileWriter::FindExternal(const char* path) const
{
    // Numbers start at 1, which leaves 0 to mean absent and lets AddExternal use the result as its
    // condition.
    for (size_t i = 0; i < m_Externals.size(); ++i)
        if (CompareNoCase(m_Externals[i].path.c_str(), path) == 0)
            return static_cast<int32_t>(i + 1);
    return 0;
}

int32_t SerializedFileWriter::AddExternal(const char* path, int32_t type)
{
    // A path that differs only in case counts as the same one; the first spelling and type stay.
    if (const int32_t found = FindExternal(path))
        return found;
    SerializedExternal external;
    external.path = path;
    external.type = type;
    m_Externals.push_back(external);
    return static_cast<int32_t>(m_Externals.size());
}

int16_t SerializedFileWriter::AddScriptType(int32_t localFileIndex, int64_t localIdentifier)
{
    // The result counts from 0, unlike external numbers, and is what AddType expects as
    // scriptTypeIndex.
    for (size_t i = 0; i < m_ScriptTypes.size(); ++i)
        if (m_ScriptTypes[i].localFileIndex == localFileIndex && m_ScriptTypes[i].localIdentifier == localIdentifier)
            return static_cast<int16_t>(i);
    m_ScriptTypes.push_back(SerializedScriptType{localFileIndex, localIdentifier});
    return static_cast<int16_t>(m_ScriptTypes.size() - 1);
}

bool SerializedFileWriter::Assemble(dynamic_array<uint8_t>& out) const
{
    // Sorting indices instead of records leaves m_Objects in insertion order. The output is
    // cleared after the last check, so on failure it keeps its former content.
    dynamic_array<uint32_t> order(kMemTempAlloc);
    order.resize_uninitialized(m_Objects.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(),
        [this](uint32_t a, uint32_t b) { return m_Objects[a].localIdentifier < m_Objects[b].localIdentifier; });
    // Sorting has brought equal identifiers side by side, so comparing neighbours finds every
    // duplicate; AddObject does not look for them.
    for (size_t i = 1; i < order.size(); ++i)
        if (m_Objects[order[i - 1]].localIdentifier == m_Objects[order[i]].localIdentifier)
        {
            ErrorStringFormat("A serialized file cannot hold two objects with local identifier %lld.",
                static_cast<long long>(m_Objects[order[i]].localIdentifier));
            return false;
        }

    // The metadata, from the header's end (a 4-byte boundary of the file).
    dynamic_array<uint8_t> metadata(kMemTempAlloc);
    AppendString(metadata, m_EngineVersion.c_str());
    Append<int32_t>(metadata, m_TargetPlatform);
    Append<uint8_t>(metadata, m_TypeTreesPresent ? 1 : 0);
    Append<int32_t>(metadata, static_cast<int32_t>(m_Types.size()));
    for (const TypeRecord& type : m_Types)
    {
        Append<int32_t>(metadata, type.classID);
        Append<uint8_t>(metadata, 0);
        Append<int16_t>(metadata, type.scriptTypeIndex);
        // An entry takes 23 bytes before its tree, or 39 with this hash. Fields are found by
        // position, so a hash written for another class would shift all that follows.
        if (type.classID == kMonoBehaviourClassID || type.classID == -1)
            for (uint8_t byte : type.scriptHash)
                Append<uint8_t>(metadata, byte);
        AppendZeros(metadata, 16);
        if (m_TypeTreesPresent)
        {
            if (type.tree == nullptr)
            {
                ErrorString("A serialized file with type trees was given a type without one.");
                return false;
            }
            TypeTreeWriteBlob(*type.tree, metadata, false);
        }
    }
    Append<int32_t>(metadata, static_cast<int32_t>(m_Objects.size()));
    // Byte starts are relative to the data offset, which is a multiple of 16.
    dynamic_array<uint32_t> starts(kMemTempAlloc);
    starts.resize_uninitialized(m_Objects.size());
    uint64_t dataSize = 0;
    for (uint32_t index : order)
    {
        // Objects are placed in identifier order, not in the order they were added. Identifiers 3,
        // 4, 9 and 200 with sizes 3, 4, 4 and 0 start at 0, 4, 8 and 12.
        const ObjectRecord& object = m_Objects[index];
        dataSize = (dataSize + 3) & ~uint64_t(3);
        starts[index] = static_cast<uint32_t>(dataSize);
        dataSize += object.size;
        // The metadata begins at byte 20, so aligning within it aligns in the file: a size of 253
        // gets 3 zeros.
        AppendZeros(metadata, (4 - (metadata.size() & 3)) & 3);
        Append<int64_t>(metadata, object.localIdentifier);
        Append<uint32_t>(metadata, starts[index]);
        Append<uint32_t>(metadata, object.size);
        Append<uint32_t>(metadata, object.typeIndex);
    }
    Append<int32_t>(metadata, static_cast<int32_t>(m_ScriptTypes.size()));
    for (const SerializedScriptType& script : m_ScriptTypes)
    {
        Append<int32_t>(metadata, script.localFileIndex);
        AppendZeros(metadata, (4 - (metadata.size() & 3)) & 3);
        Append<int64_t>(metadata, script.localIdentifier);
    }
    Append<int32_t>(metadata, static_cast<int32_t>(m_Externals.size()));
    for (const SerializedExternal& external : m_Externals)
    {
        AppendString(metadata, "");
        for (uint32_t word : external.guid)
            Append<uint32_t>(metadata, word);
        Append<int32_t>(metadata, external.type);
        AppendString(metadata, external.path.c_str());
    }
    // This last zero byte belongs to the layout; the reader refuses metadata whose size does not
    // match its content exactly.
    AppendString(metadata, "");

    // For 327 metadata bytes, 20 + 327 + 15 = 362 is rounded down to 352.
    const uint64_t dataOffset = (kSerializedFileHeaderSize + metadata.size() + 15) & ~uint64_t(15);
    const uint64_t fileSize = dataOffset + dataSize;
    // Passing this check also proves that the starts narrowed to 32 bits above lost nothing.
    if (fileSize > 0xFFFFFFFEull)
    {
        ErrorString("A serialized file would exceed the format's 4 GB limit.");
        return false;
    }
    out.clear();
    // The zero fill supplies the header's unused bytes, the gap before the data and the padding
    // between objects.
    out.resize(static_cast<size_t>(fileSize), 0);
    PutBigEndian(out.data(), static_cast<uint32_t>(metadata.size()));
    PutBigEndian(out.data() + 4, static_cast<uint32_t>(fileSize));
    PutBigEndian(out.data() + 8, kSerializedFileFormatVersion);
    PutBigEndian(out.data() + 12, static_cast<uint32_t>(dataOffset));
    out[16] = 0; // little-endian
    memcpy(out.data() + kSerializedFileHeaderSize, metadata.data(), metadata.size());
    // Both arrays use the insertion index, so an object's bytes go from their place in the buffer
    // to their sorted place.
    for (size_t i = 0; i < m_Objects.size(); ++i)
        if (m_Objects[i].size)
            memcpy(out.data() + dataOffset + starts[i], m_Data.data() + m_Objects[i].offset, m_Objects[i].size);
    return true;
}

bool SerializedFileWriter::WriteToFile(const char* path) const
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (!Assemble(bytes))
        return false;
    FileAccessor file;
    uint64_t written = 0;
    // A short write counts as failure too, and a file that was opened is closed either way.
    // Assemble reports its own errors, hence the silent return above.
    const bool ok = file.Open(path, kFileOpenWrite) && file.Write(bytes.size(), bytes.data(), &written) && written == bytes.size();
    if (file.IsOpen())
        file.Close();
    if (!ok)
        ErrorStringFormat("Could not write the serialized file '%s'.", path);
    return ok;
}
