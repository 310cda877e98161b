#pragma once
// The stored layout of archives: a header, a block-info section (block list and directory) and the data
// blocks of one logical uncompressed stream. Integers are big-endian, strings NUL-terminated, nothing is
// padded. The current kind is signed "OrvixFS"; "OrvixWeb", "OrvixRaw" and "OrvixArchive" are read only.
//
// The parsers work on bytes in memory and never trust a stored count or size: every count is bounded by
// the bytes that remain, every allocation by what the input can hold. They return kArchiveParseDone,
// kArchiveParseNeedMore (the bytes end early) or kArchiveParseInvalid.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class IDecompressor;

enum ArchiveParseResult : int32_t
{
    kArchiveParseDone = 0,
    kArchiveParseNeedMore = 1,
    kArchiveParseInvalid = -1,
};

enum ArchiveKind : int32_t
{
    kArchiveKindUnknown = 0,
    kArchiveKindFS,      // "OrvixFS", also "OrvixWeb" with format version 6
    kArchiveKindWeb,     // "OrvixWeb": one LZMA streamed block, directory inside the data
    kArchiveKindRaw,     // "OrvixRaw": one raw streamed block, directory at the data offset
    kArchiveKindArchive, // "OrvixArchive" version 5
};

constexpr uint32_t kArchiveFlagCompressionMask = 0x3F;
constexpr uint32_t kArchiveFlagDirectoryWithBlocks = 0x40;
constexpr uint32_t kArchiveFlagBlocksAtEnd = 0x80;
constexpr uint32_t kArchiveFlagLongSignature = 0x100;

constexpr uint32_t kBlockFlagCompressionMask = 0x3F;
constexpr uint32_t kBlockFlagStreamed = 0x40;

constexpr uint32_t kNodeFlagDirectory = 1;
constexpr uint32_t kNodeFlagSerializedFile = 4;

constexpr uint32_t kArchiveFormatVersion = 6;
constexpr uint32_t kArchiveReservedSize = 16;

extern const char* const kArchiveSignatureFS;
extern const char* const kArchiveSignatureWeb;
extern const char* const kArchiveSignatureRaw;
extern const char* const kArchiveSignatureArchive;
extern const char* const kArchiveVersionPattern;

// The largest block-info section read; a real directory is far smaller.
constexpr uint32_t kArchiveMaxInfoSize = 64u << 20;

struct ArchiveStorageHeader
{
    CoreString signature{kMemFile};
    uint32_t version = kArchiveFormatVersion;
    CoreString versionPattern{kMemFile};
    CoreString engineVersion{kMemFile};
    uint64_t totalSize = 0;
    uint32_t compressedInfoSize = 0;
    uint32_t uncompressedInfoSize = 0;
    uint32_t flags = 0;
};

struct ArchiveBlockInfo
{
    uint32_t uncompressedSize;
    uint32_t compressedSize;
    uint16_t flags;
};

struct ArchiveNode
{
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t flags = 0;
    CoreString path{kMemFile};
};

// Everything ArchiveParse learns about an archive held in memory.
struct ArchiveLayout
{
    ArchiveKind kind = kArchiveKindUnknown;
    ArchiveStorageHeader header;
    uint8_t reserved[kArchiveReservedSize] = {};
    dynamic_array<ArchiveBlockInfo> blocks{kMemFile};
    dynamic_array<ArchiveNode> nodes{kMemFile};
    uint64_t dataOffset = 0;     // absolute start of the data section
    bool directoryKnown = false; // false for "OrvixWeb": the directory is found in the data
    bool skipLzmaLength = false; // "OrvixWeb": 8 bytes after the coder properties are skipped
};

// Big-endian cursor over bytes in memory; a read past the end fails and leaves the cursor in place.
class ArchiveByteReader
{
public:
    ArchiveByteReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size), m_Position(0) {}
    bool ReadU16(uint16_t& v);
    bool ReadU32(uint32_t& v);
    bool ReadU64(uint64_t& v);
    bool ReadBytes(void* out, size_t n);
    bool Skip(size_t n);
    // Up to the terminating zero; fails when none follows within the data.
    bool ReadString(CoreString& out);
    bool Seek(size_t position);
    size_t Position() const { return m_Position; }
    size_t Remaining() const { return m_Size - m_Position; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position;
};

// Writes big-endian fields in stored order.
class ArchiveByteWriter
{
public:
    explicit ArchiveByteWriter(dynamic_array<uint8_t>& out) : m_Out(out) {}
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteU64(uint64_t v);
    void WriteBytes(const void* data, size_t n);
    void WriteString(const char* text);

private:
    dynamic_array<uint8_t>& m_Out;
};

ArchiveKind ArchiveClassifySignature(const CoreString& signature);

// "OrvixFS" header (from the signature on). A version above 6 or a compressed info size above the
// uncompressed one is invalid.
int32_t ArchiveParseHeader(const uint8_t* data, size_t size, ArchiveStorageHeader& header);
uint64_t ArchiveHeaderSize(const ArchiveStorageHeader& header);
// Absolute position of the block-info section; false when it cannot be computed.
bool ArchiveBlockInfoPosition(const ArchiveStorageHeader& header, uint64_t& position);
uint64_t ArchiveDataOffset(const ArchiveStorageHeader& header);

// The stored block-info section (compressed with the header's type) into its uncompressed bytes.
int32_t ArchiveDecodeBlockInfo(const ArchiveStorageHeader& header, const uint8_t* stored, size_t storedSize, dynamic_array<uint8_t>& out);
// Reserved bytes, block records and (with the directory flag) the nodes of an uncompressed section.
int32_t ArchiveParseBlockInfo(const uint8_t* data, size_t size, uint32_t archiveFlags, uint8_t reserved[kArchiveReservedSize],
    dynamic_array<ArchiveBlockInfo>& blocks, dynamic_array<ArchiveNode>& nodes);
// The directory at the start of the data of the older kinds: count, then path, u32 offset, u32 size.
int32_t ArchiveParseLegacyDirectory(const uint8_t* data, size_t size, dynamic_array<ArchiveNode>& nodes);
// Serialized-file flag of the older kinds: no extension, "assets" or "sharedAssets" (exact case).
uint32_t ArchiveLegacyNodeFlags(const char* path);

// A node path stays inside the archive: relative, '/'-separated, no "." or ".." component, no
// backslash, no empty component.
bool ArchiveNodePathIsSafe(const char* path, size_t length);

// Parses any kind from its first byte. For "OrvixFS" with the block info at the end the bytes must
// reach the end of the archive. Also checks that the blocks fit the data that follows when
// archiveSize (the whole archive's length) is known, and that nodes lie within the stream.
int32_t ArchiveParse(const uint8_t* data, size_t size, uint64_t archiveSize, ArchiveLayout& layout);

// The largest output a block of this type and compressed size can honestly produce; a stored
// uncompressed size above it marks a corrupt or hostile record.
uint64_t ArchiveMaxUncompressedSize(uint32_t compressionType, uint64_t compressedSize);

void ArchiveWriteHeader(const ArchiveStorageHeader& header, dynamic_array<uint8_t>& out);
void ArchiveWriteBlockInfo(const uint8_t reserved[kArchiveReservedSize], const ArchiveBlockInfo* blocks, size_t blockCount,
    const ArchiveNode* nodes, size_t nodeCount, bool withDirectory, dynamic_array<uint8_t>& out);
uint64_t ArchiveBlockInfoStoredSize(size_t blockCount, const ArchiveNode* nodes, size_t nodeCount);

// One file for ArchiveBuild.
struct ArchiveInputFile
{
    const char* path;
    const void* data;
    uint64_t size;
    uint32_t flags;
};

struct ArchiveBuildSettings
{
    uint32_t blockCompression = 2;  // 0 raw or 2 LZ4
    uint32_t infoCompression = 0;   // 0 raw or 2 LZ4
    uint32_t chunkSize = 0x20000;   // uncompressed bytes per block
    bool blocksAtEnd = false;
    const char* engineVersion = "";
};

// Writes a complete "OrvixFS" archive of the files laid back to back; chunks that do not shrink are
// stored raw. False (with an error) for an unsafe path or an unsupported compression.
bool ArchiveBuild(const ArchiveInputFile* files, size_t fileCount, const ArchiveBuildSettings& settings, dynamic_array<uint8_t>& out);

// The checks ArchiveParse ends with: blocks within their codec's expansion and the archive, nodes within the stream.
int32_t ArchiveValidateLayout(const ArchiveLayout& layout, uint64_t archiveSize);
// Stored bytes of a block, with the length field an "OrvixWeb" archive keeps after its first block's properties.
uint64_t ArchiveBlockStoredSize(const ArchiveLayout& layout, size_t index);
// Decodes one block from its stored bytes (ArchiveBlockStoredSize of them) into its uncompressed size;
// decompressors are created on first use under the label and stay the caller's.
bool ArchiveDecodeBlock(IDecompressor* (&decompressors)[4], MemoryLabel label, const ArchiveBlockInfo& block, const uint8_t* stored,
    bool skipLzmaLength, uint8_t* out);

// Reads the uncompressed stream of a parsed archive held in memory (blocks of types 0-3, whole or
// streamed LZMA). False on any decoding error or when the blocks do not fit the bytes.
bool ArchiveExtractStream(const uint8_t* data, size_t size, const ArchiveLayout& layout, dynamic_array<uint8_t>& out, uint64_t maxOutput);
