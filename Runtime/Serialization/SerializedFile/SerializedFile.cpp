/*
 * Opens a serialized file and turns its header and metadata into tables of types, objects, script
 * types and externals, which the look-ups by local identifier then use. Open creates the cacher,
 * ReadHeader checks the sizes and locates the metadata, and ParseMetadata walks it with a bounded
 * cursor. Before version 16 the types are then fitted to the objects, and ReplaceClasses runs
 * last, once all tables are complete. Objects name their type by index, so once objects are read,
 * types are only appended, not removed or reordered, until everything is cleared.
 */
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Serialization/Files/ResourceImage.h"
#include "Runtime/Serialization/Transfer/ByteSwap.h"
#include "Runtime/Serialization/Transfer/FileCacher.h"

namespace
{
// While this is null, every non-negative class ID counts as known.
SerializedFileClassQuery s_ClassQuery = nullptr;
CoreString* s_EngineVersionOverride = nullptr;

bool ClassIsKnown(int32_t classID)
{
    // The script type marker -1 is therefore never a known class, whatever the query would say.
    if (classID < 0)
        return false;
    return s_ClassQuery ? s_ClassQuery(classID) : true;
}

// The header words are big-endian in every file; the endianness flag governs only what follows.
// Bytes 0, 0, 0, 17 give 17.
uint32_t BigEndianWord(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Bounded cursor over the metadata bytes; any read past the end clears ok and yields zeros.
struct MetadataCursor
{
    // Align4 measures from here, so alignment is relative to the metadata and not to the file.
    const uint8_t* base;
    const uint8_t* p;
    const uint8_t* end;
    bool swap;
    // Once cleared it stays cleared, so a caller can read several fields in a row and test once
    // before using them.
    bool ok = true;

    uint64_t Remaining() const { return static_cast<uint64_t>(end - p); }

    template<class T>
    T Read()
    {
        T value{};
        if (!ok || Remaining() < sizeof(T))
        {
            ok = false;
            return value;
        }
        // Copied rather than dereferenced because p may sit at any byte offset.
        memcpy(&value, p, sizeof(T));
        p += sizeof(T);
        return swap ? ByteSwapped(value) : value;
    }
    void ReadBytes(void* out, size_t count)
    {
        if (!ok || Remaining() < count)
        {
            ok = false;
            memset(out, 0, count);
            return;
        }
        memcpy(out, p, count);
        p += count;
    }
    void Skip(size_t count)
    {
        if (!ok || Remaining() < count)
            ok = false;
        else
            p += count;
    }
    // Zero-terminated text; a string that runs off the end fails the metadata.
    void ReadString(CoreString* out)
    {
        // No bytes left (an empty metadata block has no buffer at all) holds no string either.
        const uint8_t* nul = ok && Remaining() ? static_cast<const uint8_t*>(memchr(p, 0, Remaining())) : nullptr;
        if (nul == nullptr)
        {
            ok = false;
            return;
        }
        // Null consumes the string without keeping it, for fields that must be passed over to
        // reach the next one.
        if (out)
            out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
        p = nul + 1;
    }
    void Align4()
    {
        const uint64_t offset = static_cast<uint64_t>(p - base);
        // Offset 5 needs 3 bytes of padding, and offset 8 needs none because of the outer mask.
        const uint64_t padding = (4 - (offset & 3)) & 3;
        Skip(static_cast<size_t>(padding));
    }
    // A count of entries that each take at least minSize bytes must fit in what remains.
    bool CountFits(int32_t count, uint64_t minSize)
    {
        // The sign is tested before the cast, since a negative count would turn into a huge
        // unsigned one. Callers run this before sizing a table, so a damaged count cannot ask for
        // more entries than the remaining bytes could describe.
        if (!ok || count < 0 || static_cast<uint64_t>(count) * minSize > Remaining())
            ok = false;
        return ok;
    }
};

bool HashIsZero(const uint8_t hash[16])
{
    for (int i = 0; i < 16; ++i)
        if (hash[i])
            return false;
    return true;
}

// Classes whose stored identifiers an older build wrote for what is now another class.
int32_t ReplacementClassID(int32_t classID)
{
    switch (classID)
    {
        case 241: return 240;
        case 243: return 273;
        case 245: return 272;
        case 1011:
        case 1012: return 319;
        case 1046:
        case 1052:
        case 1053:
        case 1054: return 1055;
        // From version 16 on class IDs are stored without clamping, so values below -1 can get
        // here and become -1.
        default: return classID < -1 ? -1 : classID;
    }
}
} // namespace

void SetSerializedFileClassQuery(SerializedFileClassQuery query) { s_ClassQuery = query; }

const char* GetSerializedFileEngineVersion() { return s_EngineVersionOverride ? s_EngineVersionOverride->c_str() : GetEngineVersion(); }

void SetSerializedFileEngineVersionForTests(const char* version)
{
    // Freeing the old override ends the life of any pointer GetSerializedFileEngineVersion
    // returned from it. Passing null goes back to the engine's own version.
    if (s_EngineVersionOverride)
    {
        OrvixDelete(s_EngineVersionOverride, kMemSerialization);
        s_EngineVersionOverride = nullptr;
    }
    if (version)
        s_EngineVersionOverride = OrvixNew<CoreString>(kMemSerialization, version, kMemSerialization);
}

// The new file starts with one reference, which the caller gives up through Release. The object
// itself uses kMemSerialization, as Release expects, while the label serves its tables and cacher.
SerializedFile* SerializedFileCreate(MemoryLabel label) { return OrvixNew<SerializedFile>(kMemSerialization, label); }

SerializedFile::SerializedFile(MemoryLabel label)
    : m_Types(label), m_Label(label), m_StartOffset(0), m_ReadableSize(0), m_Objects(label), m_Endianness(0), m_Options(0),
      m_TypeTreesPresent(0), m_TargetPlatform(-2), m_FormatVersion(0), m_ScriptTypes(label), m_Externals(label), m_Cacher(nullptr),
      m_KeepLoaded{false, false}, m_RefCount(1), m_EngineVersion(label), m_Path(label)
{
}

SerializedFile::~SerializedFile()
{
    DestroyContents();
    if (m_Cacher)
        OrvixDelete(m_Cacher, m_Label);
    // Open copied these pointers from its caller, and this file is what destroys them.
    for (void*& image : m_ResourceImages.images)
    {
        if (image == nullptr)
            continue;
        ResourceImage* record = static_cast<ResourceImage*>(image);
        ResourceImageDestroy(*record);
        OrvixDelete(record, kMemFile);
        image = nullptr;
    }
}

void SerializedFile::DestroyContents()
{
    // The entries hold plain pointers, so the trees must go before the table is cleared. No tree
    // is shared: FindOrAddTypeEntry gives an added entry its own copy.
    for (SerializedTypeEntry& type : m_Types)
    {
        if (type.storedTree)
            OrvixDelete(type.storedTree, kMemTypeTree);
        type.storedTree = nullptr;
    }
    m_Types.clear();
    m_Objects.clear();
    m_ScriptTypes.clear();
    m_Externals.clear();
}

void SerializedFile::Release()
{
    // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes visible before the delete.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(this, kMemSerialization);
}

CacheReaderBase* SerializedFile::GetCacher() const { return m_Cacher; }

int32_t SerializedFile::Open(const char* path, const ResourceImageGroup& images, uint64_t blockSize, bool prefetch, uint32_t options,
    uint32_t startOffset, int64_t sizeLimit)
{
    // From here on the images belong to this file and are destroyed with it, even when opening
    // fails further down.
    m_ResourceImages = images;
    m_Path = path;
    m_Cacher = OrvixNew<FileCacherRead>(m_Label, m_Label, path, blockSize, prefetch);
    const uint64_t length = m_Cacher->GetFileLength();
    // Object positions are kept in 32 bits, so 4294967295 bytes is the largest length accepted. A
    // file that could not be opened has length 0, passes here and is refused as invalid by
    // ReadHeader.
    if (length >= (uint64_t(1) << 32))
    {
        const uint64_t limit = 4294967295ull;
        ErrorStringFormat("Serialized file size of %s (%llu bytes) exceeds maximum. File name: %s.  Serialized files over %s (%llu bytes) cannot "
                          "be loaded by the player.  Some likely ways to reduce this are utilizing asset bundles, re-balancing asset "
                          "locations, or limiting their serialized size e.g. limiting the maximum texture sizes.",
            FormatBytesHumanReadable(static_cast<int64_t>(length)).c_str(), static_cast<unsigned long long>(length), path,
            FormatBytesHumanReadable(static_cast<int64_t>(limit)).c_str(), static_cast<unsigned long long>(limit));
        return kSerializedFileTooLarge;
    }
    // A limit never reaches past the source itself.
    m_ReadableSize = (sizeLimit < 0 || static_cast<uint64_t>(sizeLimit) > length) ? length : static_cast<uint64_t>(sizeLimit);
    // The serialized file may begin inside a larger one. Positions in its header and objects count
    // from this offset, while m_ReadableSize counts from the start of the source: offset 1000 and
    // file size 500 need 1500 readable bytes.
    m_StartOffset = startOffset;
    m_Options = options;
    const int32_t result = ReadHeader();
    // A failure can come after some tables are filled, so they are emptied and no half-read object
    // can be looked up.
    if (result != kSerializedFileOpenSuccess)
        DestroyContents();
    return result;
}

int32_t SerializedFile::ReadHeader()
{
    if (static_cast<uint64_t>(m_StartOffset) + kSerializedFileHeaderSize > m_ReadableSize)
        return kSerializedFileInvalid;
    uint8_t header[kSerializedFileHeaderSize];
    m_Cacher->DirectRead(header, m_StartOffset, sizeof(header));
    const uint32_t metadataSize = BigEndianWord(header);
    const uint32_t fileSize = BigEndianWord(header + 4);
    const uint32_t version = BigEndianWord(header + 8);
    uint32_t dataOffset = BigEndianWord(header + 12);
    if (metadataSize == 0xFFFFFFFFu || version == 1)
        return kSerializedFileInvalid;
    if (version > static_cast<uint32_t>(kSerializedFileFormatVersion))
        return kSerializedFileVersionTooNew;
    m_FormatVersion = static_cast<int32_t>(version);

    uint64_t metadataPosition;
    uint32_t metadataBytes;
    uint64_t dataLimit;
    if (version >= 9)
    {
        // From version 9 the metadata follows the header directly and the object data begins at
        // dataOffset. The sum is formed in 64 bits so that a large file size cannot wrap below the
        // limit.
        if (dataOffset > fileSize || static_cast<uint64_t>(m_StartOffset) + fileSize > m_ReadableSize || fileSize == 0 ||
            fileSize == 0xFFFFFFFFu || metadataSize == 0)
            return kSerializedFileInvalid;
        // The metadata must lie inside the file it describes.
        if (static_cast<uint64_t>(kSerializedFileHeaderSize) + metadataSize > fileSize)
            return kSerializedFileInvalid;
        m_Endianness = header[16];
        metadataPosition = static_cast<uint64_t>(m_StartOffset) + kSerializedFileHeaderSize;
        metadataBytes = metadataSize;
        dataLimit = fileSize;
    }
    else
    {
        if (metadataSize == 0 || metadataSize > fileSize || static_cast<uint64_t>(m_StartOffset) + fileSize > m_ReadableSize)
            return kSerializedFileInvalid;
        // Older files keep the metadata at the end, led by its endianness byte. With file size
        // 1000 and metadata size 200, that byte is at 800, 199 bytes of metadata start at 801, and
        // objects must end by 800.
        const uint64_t endiannessPosition = static_cast<uint64_t>(m_StartOffset) + fileSize - metadataSize;
        m_Cacher->DirectRead(&m_Endianness, endiannessPosition, 1);
        metadataPosition = endiannessPosition + 1;
        metadataBytes = metadataSize - 1;
        dataLimit = fileSize - metadataSize;
        // Object positions in these versions already count from the start of the serialized file,
        // so nothing is added to them.
        dataOffset = 0;
    }
    if (m_Endianness > 1)
        return kSerializedFileInvalid;

    // Sized by the header, which was checked against the file and its source above: a short file cannot
    // claim more metadata than it holds.
    dynamic_array<uint8_t> metadata(m_Label);
    // Leaving the bytes uninitialized is fine because DirectRead fills all of them, with zeros
    // where the file falls short.
    metadata.resize_uninitialized(metadataBytes);
    if (metadataBytes)
        m_Cacher->DirectRead(metadata.data(), metadataPosition, metadataBytes);
    if (!ParseMetadata(metadata.data(), metadataBytes, dataOffset, dataLimit))
        return kSerializedFileInvalid;
    // This needs the script types and externals as well as the final type indices, so it cannot
    // run before parsing has succeeded.
    ReplaceClasses();
    return kSerializedFileOpenSuccess;
}

// The sections follow one another without recorded lengths, so each version test must match what
// was written: one field too many or too few shifts everything after it. The check that the cursor
// stops exactly at the end catches such a shift if nothing did earlier.
bool SerializedFile::ParseMetadata(const uint8_t* data, uint32_t size, uint32_t dataOffset, uint64_t dataLimit)
{
    const int32_t v = m_FormatVersion;
    MetadataCursor c{data, data, data + size, m_Endianness != 0};

    if (v >= 7)
        c.ReadString(&m_EngineVersion);
    if (v >= 8)
    {
        m_TargetPlatform = c.Read<int32_t>();
        if (!c.ok)
            return false;
        if (m_TargetPlatform != kSerializedFileTargetPlatform)
        {
            ErrorStringFormat("The file can not be loaded because it was created for another build target that is not compatible with this "
                              "platform.\nPlease make sure to build AssetBundles using the build target platform that it is used by.\nFile's "
                              "Build target is: %d\n",
                m_TargetPlatform);
            return false;
        }
    }
    // Files before version 13 have no such flag and always carry type trees.
    m_TypeTreesPresent = v >= 13 ? c.Read<uint8_t>() : 1;

    // Types. Before version 16 objects name their type by the class ID the writer keyed it with.
    const int32_t typeCount = c.Read<int32_t>();
    if (!c.CountFits(typeCount, 4))
        return false;
    dynamic_array<int32_t> typeKeys(kMemTempAlloc);
    m_Types.resize(static_cast<size_t>(typeCount));
    for (int32_t i = 0; i < typeCount && c.ok; ++i)
    {
        SerializedTypeEntry& type = m_Types[i];
        int32_t classID = c.Read<int32_t>();
        if (v < 16)
        {
            // The raw key is kept before clamping, so types -1 and -2 both become class -1 yet
            // objects can still tell them apart.
            typeKeys.push_back(classID);
            if (classID < 0)
                classID = -1;
        }
        type.classID = classID;
        if (v >= 16)
            type.stripped = c.Read<uint8_t>();
        if (v >= 17)
            type.scriptTypeIndex = c.Read<int16_t>();
        if (v >= 13)
        {
            // Only behaviours and script types (-1; before 16 every negative identifier is one) carry it.
            if (classID == kMonoBehaviourClassID || classID == -1)
                c.ReadBytes(type.scriptIDHash, 16);
            c.ReadBytes(type.typeHash, 16);
        }
        if (m_TypeTreesPresent && c.ok)
        {
            // Attached to the entry before it is read, so that after a failed read DestroyContents
            // still finds and frees it.
            type.storedTree = OrvixNew<TypeTree>(kMemTypeTree, kMemTypeTree);
            if (!TypeTreeRead(*type.storedTree, c.p, c.end, v, c.swap))
                return false;
        }
    }
    // These versions hold four bytes here that are not used; without the skip the object count
    // would be read from the wrong place.
    if (v >= 7 && v <= 13)
        c.Skip(4);

    // Objects.
    const int32_t objectCount = c.Read<int32_t>();
    // A lower bound: 8 + 4 + 4 + 4 bytes with a 64-bit identifier, 4 x 4 with a 32-bit one.
    // Padding and the fields of certain versions come on top.
    const uint64_t minObjectEntry = v >= 14 ? 20 : 16;
    if (!c.CountFits(objectCount, minObjectEntry))
        return false;
    m_Objects.resize_uninitialized(static_cast<size_t>(objectCount));
    dynamic_array<int32_t> objectClassIDs(kMemTempAlloc);
    dynamic_array<int16_t> objectScripts(kMemTempAlloc);
    dynamic_array<uint8_t> objectStripped(kMemTempAlloc);
    for (int32_t i = 0; i < objectCount && c.ok; ++i)
    {
        SerializedObjectEntry& entry = m_Objects[i];
        if (v >= 14)
        {
            c.Align4();
            entry.localIdentifier = c.Read<int64_t>();
        }
        else
            entry.localIdentifier = c.Read<int32_t>();
        entry.byteStart = c.Read<uint32_t>();
        entry.byteSize = c.Read<uint32_t>();
        const uint32_t typeField = c.Read<uint32_t>();
        int32_t classID = -1;
        int16_t script = -1;
        uint8_t stripped = 0;
        if (v <= 15)
        {
            classID = c.Read<uint16_t>();
            if (v <= 10)
                c.Skip(2);
        }
        // Version 16 still stores the script index and stripped flag per object. They must be
        // consumed to stay in step, but only versions below 16 keep them for
        // ResolveOldObjectTypes.
        if (v >= 11 && v <= 16)
            script = c.Read<int16_t>();
        if (v == 15 || v == 16)
            stripped = c.Read<uint8_t>();
        if (!c.ok)
            return false;
        if (v >= 16)
        {
            // This index is used without a further check later on, for instance by GetClassID, so
            // a bad one has to be refused here.
            if (typeField >= m_Types.size())
                return false;
            entry.typeIndex = typeField;
        }
        else
        {
            // A key that is not found leaves entry 0. ResolveOldObjectTypes later compares that
            // entry's class with the object's own and moves the object elsewhere if a known class
            // differs. With equal keys the first entry wins.
            entry.typeIndex = 0;
            for (size_t k = 0; k < typeKeys.size(); ++k)
                if (typeKeys[k] == static_cast<int32_t>(typeField))
                {
                    entry.typeIndex = static_cast<uint32_t>(k);
                    break;
                }
            objectClassIDs.push_back(classID);
            objectScripts.push_back(script);
            objectStripped.push_back(stripped);
        }
        // With dataOffset 4096, byteStart 100 and size 50, the object occupies 4196 to 4246, and
        // 4246 must not exceed dataLimit. The 64-bit sums expose overflow before the result is
        // stored back in 32 bits; m_StartOffset is not part of it.
        const uint64_t start = static_cast<uint64_t>(entry.byteStart) + dataOffset;
        if (start > 0xFFFFFFFFull || start + entry.byteSize > 0xFFFFFFFFull || start + entry.byteSize > dataLimit)
            return false;
        entry.byteStart = static_cast<uint32_t>(start);
    }
    if (!c.ok)
        return false;
    // Objects of old versions may have been given index 0 by default, which needs at least one
    // entry to exist.
    if (objectCount > 0 && m_Types.empty())
        return false;
    // This has to come before the script types are read. Files up to version 10 store no such list
    // and build it in this call, while versions 11 to 15 only pass on indices into the list that
    // follows.
    if (v < 16 && !ResolveOldObjectTypes(objectClassIDs, objectScripts, objectStripped, typeKeys))
        return false;

    // Without type trees the layout is only known to match when the same engine wrote the file.
    if (objectCount > 0 && !m_TypeTreesPresent && (m_Options & 0x1000000u) == 0)
    {
        // Only the text after the first newline is compared, or the whole string if there is none.
        // Versions before 13 never get here, as they always have type trees.
        const char* stored = m_EngineVersion.c_str();
        if (const char* newline = strchr(stored, '\n'))
            stored = newline + 1;
        if (strcmp(stored, GetSerializedFileEngineVersion()) != 0)
        {
            CoreString message("Invalid serialized file version. File: \"", kMemTempAlloc);
            message += m_Path;
            message += "\". Expected version: ";
            message += GetSerializedFileEngineVersion();
            message += ". Actual version: ";
            message += m_EngineVersion;
            message += ".";
            ErrorString(message.c_str());
            return false;
        }
    }

    if (v >= 11)
    {
        const int32_t scriptCount = c.Read<int32_t>();
        // The minimum is a 4-byte file index plus an identifier of 8 or 4 bytes; alignment padding
        // is not counted.
        if (!c.CountFits(scriptCount, v >= 14 ? 12 : 8))
            return false;
        for (int32_t i = 0; i < scriptCount && c.ok; ++i)
        {
            SerializedScriptType script;
            script.localFileIndex = c.Read<int32_t>();
            if (v >= 14)
            {
                c.Align4();
                script.localIdentifier = c.Read<int64_t>();
            }
            else
                script.localIdentifier = c.Read<int32_t>();
            m_ScriptTypes.push_back(script);
        }
    }

    const int32_t externalCount = c.Read<int32_t>();
    // The smallest possible entry is counted as one byte, the terminator of an empty path.
    if (!c.CountFits(externalCount, 1))
        return false;
    for (int32_t i = 0; i < externalCount && c.ok; ++i)
    {
        SerializedExternal external;
        if (v >= 6)
            c.ReadString(nullptr);
        if (v >= 5)
        {
            for (uint32_t& word : external.guid)
                word = c.Read<uint32_t>();
            external.type = c.Read<int32_t>();
        }
        c.ReadString(&external.path);
        // An entry cut off by the end of the metadata is not stored.
        if (c.ok)
            m_Externals.push_back(external);
    }
    if (v >= 5)
        c.ReadString(nullptr);
    if (!c.ok || c.p != c.end)
        return false;

    // Script type indices (of the type entries, or before 16 of the objects) must name a script type; a
    // damaged one is dropped rather than trusted.
    for (SerializedTypeEntry& type : m_Types)
        if (type.scriptTypeIndex >= static_cast<int32_t>(m_ScriptTypes.size()) || type.scriptTypeIndex < -1)
            type.scriptTypeIndex = -1;

    // Done after ResolveOldObjectTypes, which can change class IDs and append entries. Entries
    // added later by ReplaceClasses get their flag there.
    for (SerializedTypeEntry& type : m_Types)
        type.hasClass = ClassIsKnown(type.classID);

    // Look-ups are binary searches: keep the table in ascending order and refuse duplicates.
    bool sorted = true;
    // Equal neighbours also count as unsorted, which sends them to the duplicate check below: 1,
    // 3, 2 is sorted and accepted, 1, 2, 2 is refused. Sorting must wait until the old types are
    // resolved, because the per-object arrays used there are matched by position.
    for (size_t i = 1; i < m_Objects.size(); ++i)
        if (m_Objects[i - 1].localIdentifier >= m_Objects[i].localIdentifier)
            sorted = false;
    if (!sorted)
    {
        std::stable_sort(m_Objects.begin(), m_Objects.end(),
            [](const SerializedObjectEntry& a, const SerializedObjectEntry& b) { return a.localIdentifier < b.localIdentifier; });
        for (size_t i = 1; i < m_Objects.size(); ++i)
            if (m_Objects[i - 1].localIdentifier == m_Objects[i].localIdentifier)
                return false;
    }
    return true;
}

uint32_t SerializedFile::FindOrAddTypeEntry(int32_t classID, uint8_t stripped, int16_t scriptTypeIndex, int32_t templateIndex)
{
    // An existing entry is reused only if there is no template or the template has the requested
    // class. Otherwise a new entry is made that carries over the template's hash and tree, since
    // an entry found by class alone could describe another layout than the one the object was
    // written with.
    const bool templateMatches = templateIndex < 0 || m_Types[templateIndex].classID == classID;
    if (templateMatches)
    {
        for (size_t i = 0; i < m_Types.size(); ++i)
        {
            const SerializedTypeEntry& t = m_Types[i];
            if (t.classID == classID && t.stripped == stripped && t.scriptTypeIndex == scriptTypeIndex)
                return static_cast<uint32_t>(i);
        }
    }
    SerializedTypeEntry added;
    added.classID = classID;
    added.stripped = stripped;
    added.scriptTypeIndex = scriptTypeIndex;
    // Hash and tree go together: a template whose hash is all zeros passes on neither. The tree is
    // copied because each entry deletes its own.
    if (templateIndex >= 0 && !HashIsZero(m_Types[templateIndex].typeHash))
    {
        const SerializedTypeEntry& templ = m_Types[templateIndex];
        memcpy(added.typeHash, templ.typeHash, 16);
        if (templ.storedTree)
            added.storedTree = OrvixNew<TypeTree>(kMemTypeTree, *templ.storedTree);
    }
    // Growing the table can move its entries, so callers must not use a reference into m_Types
    // taken before this call.
    m_Types.push_back(added);
    return static_cast<uint32_t>(m_Types.size() - 1);
}

// Finds the script of an old behaviour by adding up the sizes of the root's children until
// m_Script is reached, then reads the reference from the object's data. If the tree has no such
// child, it succeeds and leaves scriptIndex as the caller set it.
bool SerializedFile::ExtractOldScriptReference(const SerializedObjectEntry& entry, uint32_t typeIndex, int16_t& scriptIndex)
{
    const TypeTree* tree = m_Types[typeIndex].storedTree;
    if (tree == nullptr)
    {
        ErrorString("Script extraction failure");
        return false;
    }
    uint64_t offset = 0;
    for (TypeTreeIterator child = tree->Root().FirstChild(); child; child = child.Next())
    {
        if (strcmp(child.Name(), "m_Script") == 0)
        {
            // The reference is two 32-bit values, file index and identifier, and must lie wholly
            // within the object.
            if (offset + 8 > entry.byteSize)
            {
                ErrorString("Script extraction failure");
                return false;
            }
            uint8_t bytes[8];
            // byteStart counts from the start of the serialized file, so m_StartOffset is added to
            // get a position in the source.
            m_Cacher->DirectRead(bytes, static_cast<uint64_t>(m_StartOffset) + entry.byteStart + offset, 8);
            int32_t fileIndex, localIdentifier;
            memcpy(&fileIndex, bytes, 4);
            memcpy(&localIdentifier, bytes + 4, 4);
            if (m_Endianness)
            {
                fileIndex = ByteSwapped(fileIndex);
                localIdentifier = ByteSwapped(localIdentifier);
            }
            // A known pair gives back its index, so objects with the same script share one script
            // type.
            for (size_t i = 0; i < m_ScriptTypes.size(); ++i)
                if (m_ScriptTypes[i].localFileIndex == fileIndex && m_ScriptTypes[i].localIdentifier == localIdentifier)
                {
                    scriptIndex = static_cast<int16_t>(i);
                    return true;
                }
            // The index must fit in 16 signed bits: the last entry added here gets index 32766.
            if (m_ScriptTypes.size() >= 0x7FFF)
                return false;
            m_ScriptTypes.push_back(SerializedScriptType{fileIndex, localIdentifier});
            scriptIndex = static_cast<int16_t>(m_ScriptTypes.size() - 1);
            return true;
        }
        // A negative size gives no fixed length, so the position of any later child cannot be
        // worked out from the tree alone.
        if (child.ByteSize() < 0)
        {
            ErrorString("Script extraction failure");
            return false;
        }
        offset += static_cast<uint64_t>(child.ByteSize());
        // After a child with this flag the data continues at the next multiple of four: 13 becomes
        // 16 and 16 stays.
        if (child.MetaFlags() & 0x4000)
            offset = (offset + 3) & ~uint64_t(3);
    }
    return true;
}

// Before version 16 class, stripped flag and script index were stored per object. This moves them
// onto the type entries, adding entries where objects sharing one type disagree, so that later
// code needs only the type index.
bool SerializedFile::ResolveOldObjectTypes(dynamic_array<int32_t>& objectClassIDs, dynamic_array<int16_t>& objectScripts,
    dynamic_array<uint8_t>& objectStripped, const dynamic_array<int32_t>&)
{
    // Entries become fixed (stripped flag and script index) by their first object.
    dynamic_array<uint8_t> fixed(kMemTempAlloc);
    // Zero marks entries read from the file whose flag and script are still open.
    fixed.resize(m_Types.size(), 0);
    for (size_t i = 0; i < m_Objects.size(); ++i)
    {
        SerializedObjectEntry& entry = m_Objects[i];
        const int32_t objectClass = objectClassIDs[i];
        uint32_t index = entry.typeIndex;
        if (!ClassIsKnown(m_Types[index].classID))
        {
            // An entry of unknown class takes the class its object states. Here and in the branch
            // below, comparable is cleared because the class no longer comes from the stored type.
            m_Types[index].classID = objectClass;
            m_Types[index].comparable = 0;
        }
        else if (m_Types[index].classID != objectClass)
        {
            index = FindOrAddTypeEntry(objectClass, objectStripped[i], objectScripts[i], static_cast<int32_t>(index));
            m_Types[index].comparable = 0;
        }
        int16_t script = objectScripts[i];
        if (m_FormatVersion <= 10 && objectClass == kMonoBehaviourClassID && !ExtractOldScriptReference(entry, index, script))
            return false;
        // Entries appended above already have their flag and script index, so they start out as
        // fixed.
        fixed.resize(m_Types.size(), 1);
        if (!fixed[index])
        {
            fixed[index] = 1;
            m_Types[index].stripped = objectStripped[i];
            m_Types[index].scriptTypeIndex = script;
        }
        else
        {
            // Objects of one type entry must agree on the flag; a mix is treated as a damaged
            // file.
            if (m_Types[index].stripped != objectStripped[i])
            {
                CoreString message("Invalid serialized file. File: \"", kMemTempAlloc);
                message += m_Path;
                message += "\"";
                ErrorString(message.c_str());
                return false;
            }
            // If two objects share a type but use scripts 0 and 1, the first fixes the entry at 0
            // and the second gets an added entry with 1. A third with script 1 finds that added
            // entry again.
            if (m_Types[index].scriptTypeIndex != script)
                index = FindOrAddTypeEntry(m_Types[index].classID, objectStripped[i], script, static_cast<int32_t>(index));
        }
        fixed.resize(m_Types.size(), 1);
        entry.typeIndex = index;
    }
    return true;
}

void SerializedFile::ReplaceClasses()
{
    for (SerializedObjectEntry& entry : m_Objects)
    {
        const SerializedTypeEntry& type = m_Types[entry.typeIndex];
        // Script types have no class of their own to replace.
        if (type.classID == -1)
            continue;
        int32_t replacement = ReplacementClassID(type.classID);
        if (type.classID == kMonoBehaviourClassID && type.scriptTypeIndex >= 0)
        {
            const SerializedScriptType& script = m_ScriptTypes[type.scriptTypeIndex];
            // File index 1 stands for the first external, hence the subtraction below. Index 0
            // names no external and is left out.
            if (script.localIdentifier == 12000 && script.localFileIndex >= 1 && static_cast<size_t>(script.localFileIndex) <= m_Externals.size())
            {
                const SerializedExternal& external = m_Externals[script.localFileIndex - 1];
                // Either the path, compared without regard to case, or the guid is enough to
                // recognise the file.
                const bool builtin = CompareNoCase(external.path.c_str(), "library/orvix default resources") == 0 ||
                                     (external.guid[0] == 0 && external.guid[1] == 0 && external.guid[2] == 14 && external.guid[3] == 0);
                if (builtin)
                    replacement = 218;
            }
        }
        if (replacement == type.classID)
            continue;
        const uint8_t stripped = type.stripped;
        // The new entry drops the script index but keeps the stripped flag. The reference held in
        // type must not be used after this call, which can move the table.
        const uint32_t index = FindOrAddTypeEntry(replacement, stripped, -1, static_cast<int32_t>(entry.typeIndex));
        m_Types[index].hasClass = ClassIsKnown(replacement);
        entry.typeIndex = index;
    }
}

const SerializedObjectEntry* SerializedFile::FindObject(int64_t localIdentifier) const
{
    const SerializedObjectEntry* begin = m_Objects.begin();
    const SerializedObjectEntry* end = m_Objects.end();
    if (begin == end)
        return nullptr;
    // Writers number a file's objects consecutively, so the table is most often indexed by the identifier
    // itself; the search is for tables with gaps.
    const uint64_t offset = static_cast<uint64_t>(localIdentifier) - static_cast<uint64_t>(begin->localIdentifier);
    // The subtraction is unsigned, so an identifier below the first wraps to a huge offset and
    // fails the range test. In the table 1, 2, 3 identifier 3 is found at offset 2; in 1, 2, 4
    // identifier 4 gives offset 3, past the end, and goes to the search.
    if (offset < static_cast<uint64_t>(end - begin) && begin[offset].localIdentifier == localIdentifier)
        return begin + offset;
    // Relies on the ascending order without duplicates that ParseMetadata establishes.
    const SerializedObjectEntry* found = std::lower_bound(
        begin, end, localIdentifier, [](const SerializedObjectEntry& e, int64_t id) { return e.localIdentifier < id; });
    return (found != end && found->localIdentifier == localIdentifier) ? found : nullptr;
}

int32_t SerializedFile::GetClassID(int64_t localIdentifier) const
{
    const SerializedObjectEntry* entry = FindObject(localIdentifier);
    // The result -1 can mean either that there is no such object or that its type has class -1.
    return entry ? m_Types[entry->typeIndex].classID : -1;
}

bool SerializedFile::GetObjectInfo(int64_t localIdentifier, int32_t& classID, SerializedScriptType& script) const
{
    const SerializedObjectEntry* entry = FindObject(localIdentifier);
    // Both outputs keep their old values when the object is not found.
    if (!entry)
        return false;
    const SerializedTypeEntry& type = m_Types[entry->typeIndex];
    classID = type.classID;
    // An object without a script reports file index -1 and identifier 0.
    if (type.scriptTypeIndex >= 0 && static_cast<size_t>(type.scriptTypeIndex) < m_ScriptTypes.size())
        script = m_ScriptTypes[type.scriptTypeIndex];
    else
        script = SerializedScriptType{-1, 0};
    return true;
}

int32_t SerializedFile::AddExternal(const SerializedExternal& external)
{
    m_Externals.push_back(external);
    // The new size doubles as the one-based index of the added entry: the first external gets 1,
    // in line with localFileIndex. Equal externals are not merged.
    return static_cast<int32_t>(m_Externals.size());
}
