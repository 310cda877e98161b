#include "Runtime/Serialization/Archive/ArchiveFormat.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Compression/Compression.h"

const char* const kArchiveSignatureFS = "OrvixFS";
const char* const kArchiveSignatureWeb = "OrvixWeb";
const char* const kArchiveSignatureRaw = "OrvixRaw";
const char* const kArchiveSignatureArchive = "OrvixArchive";
const char* const kArchiveVersionPattern = "5.x.x";

// --- byte cursors ----------------------------------------------------------------------------------------

bool ArchiveByteReader::ReadBytes(void* out, size_t n)
{
    if (n > Remaining())
        return false;
    memcpy(out, m_Data + m_Position, n);
    m_Position += n;
    return true;
}

bool ArchiveByteReader::Skip(size_t n)
{
    if (n > Remaining())
        return false;
    m_Position += n;
    return true;
}

bool ArchiveByteReader::ReadU16(uint16_t& v)
{
    uint8_t b[2];
    if (!ReadBytes(b, 2))
        return false;
    v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool ArchiveByteReader::ReadU32(uint32_t& v)
{
    uint8_t b[4];
    if (!ReadBytes(b, 4))
        return false;
    v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool ArchiveByteReader::ReadU64(uint64_t& v)
{
    uint32_t hi, lo;
    size_t start = m_Position;
    if (!ReadU32(hi) || !ReadU32(lo))
    {
        m_Position = start;
        return false;
    }
    v = (uint64_t(hi) << 32) | lo;
    return true;
}

bool ArchiveByteReader::ReadString(CoreString& out)
{
    // An empty input may come without any buffer at all.
    if (Remaining() == 0)
        return false;
    const void* end = memchr(m_Data + m_Position, 0, Remaining());
    if (!end)
        return false;
    size_t n = static_cast<const uint8_t*>(end) - (m_Data + m_Position);
    out.assign(reinterpret_cast<const char*>(m_Data + m_Position), n);
    m_Position += n + 1;
    return true;
}

bool ArchiveByteReader::Seek(size_t position)
{
    if (position > m_Size)
        return false;
    m_Position = position;
    return true;
}

void ArchiveByteWriter::WriteBytes(const void* data, size_t n)
{
    size_t at = m_Out.size();
    m_Out.resize_uninitialized(at + n);
    if (n)
        memcpy(m_Out.data() + at, data, n);
}

void ArchiveByteWriter::WriteU16(uint16_t v)
{
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    WriteBytes(b, 2);
}

void ArchiveByteWriter::WriteU32(uint32_t v)
{
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    WriteBytes(b, 4);
}

void ArchiveByteWriter::WriteU64(uint64_t v)
{
    WriteU32(static_cast<uint32_t>(v >> 32));
    WriteU32(static_cast<uint32_t>(v));
}

void ArchiveByteWriter::WriteString(const char* text) { WriteBytes(text, strlen(text) + 1); }

// --- header ----------------------------------------------------------------------------------------------

ArchiveKind ArchiveClassifySignature(const CoreString& signature)
{
    if (signature == kArchiveSignatureFS)
        return kArchiveKindFS;
    if (signature == kArchiveSignatureWeb)
        return kArchiveKindWeb;
    if (signature == kArchiveSignatureRaw)
        return kArchiveKindRaw;
    if (signature == kArchiveSignatureArchive)
        return kArchiveKindArchive;
    return kArchiveKindUnknown;
}

int32_t ArchiveParseHeader(const uint8_t* data, size_t size, ArchiveStorageHeader& header)
{
    ArchiveByteReader r(data, size);
    if (!r.ReadString(header.signature))
        return size > 16 ? kArchiveParseInvalid : kArchiveParseNeedMore; // no signature is that long
    if (!r.ReadU32(header.version) || !r.ReadString(header.versionPattern) || !r.ReadString(header.engineVersion) ||
        !r.ReadU64(header.totalSize) || !r.ReadU32(header.compressedInfoSize) || !r.ReadU32(header.uncompressedInfoSize) ||
        !r.ReadU32(header.flags))
        return kArchiveParseNeedMore;
    if (header.version > kArchiveFormatVersion || header.compressedInfoSize > header.uncompressedInfoSize ||
        header.uncompressedInfoSize > kArchiveMaxInfoSize)
        return kArchiveParseInvalid;
    return kArchiveParseDone;
}

uint64_t ArchiveHeaderSize(const ArchiveStorageHeader& header)
{
    uint64_t versions = header.versionPattern.size() + header.engineVersion.size();
    if (header.flags & kArchiveFlagLongSignature)
        return versions + 36;
    return header.signature.size() + versions + 27;
}

bool ArchiveBlockInfoPosition(const ArchiveStorageHeader& header, uint64_t& position)
{
    if (header.flags & kArchiveFlagBlocksAtEnd)
    {
        if (header.totalSize == 0 || header.totalSize < header.compressedInfoSize)
            return false;
        position = header.totalSize - header.compressedInfoSize;
        return true;
    }
    position = ArchiveHeaderSize(header);
    return true;
}

uint64_t ArchiveDataOffset(const ArchiveStorageHeader& header)
{
    uint64_t headerSize = ArchiveHeaderSize(header);
    return (header.flags & kArchiveFlagBlocksAtEnd) ? headerSize : headerSize + header.compressedInfoSize;
}

uint64_t ArchiveMaxUncompressedSize(uint32_t compressionType, uint64_t compressedSize)
{
    switch (compressionType & kBlockFlagCompressionMask)
    {
        case kCompressionNone: return compressedSize;
        // One LZ4 length byte stands for at most 255 output bytes.
        case kCompressionLz4:
        case kCompressionLz4HC: return compressedSize * 255 + 64;
        // A saturated LZMA coder spends well under a tenth of a bit per long repeated match.
        case kCompressionLzma: return compressedSize * 16384 + 4096;
        default: return compressedSize;
    }
}

// --- block info ------------------------------------------------------------------------------------------

int32_t ArchiveDecodeBlockInfo(const ArchiveStorageHeader& header, const uint8_t* stored, size_t storedSize, dynamic_array<uint8_t>& out)
{
    uint32_t type = header.flags & kArchiveFlagCompressionMask;
    if (storedSize < header.compressedInfoSize)
        return kArchiveParseNeedMore;
    if (type == kCompressionNone)
    {
        out.assign(stored, stored + header.compressedInfoSize);
        return kArchiveParseDone;
    }
    if (header.uncompressedInfoSize > ArchiveMaxUncompressedSize(type, header.compressedInfoSize))
        return kArchiveParseInvalid;
    IDecompressor* decompressor = CreateDecompressor(type, kMemTempAlloc);
    if (!decompressor)
        return kArchiveParseInvalid;
    out.resize_uninitialized(header.uncompressedInfoSize);
    uint64_t in = header.compressedInfoSize;
    uint64_t produced = header.uncompressedInfoSize;
    bool ok = decompressor->Decompress(stored, &in, out.data(), &produced);
    OrvixDelete(decompressor, kMemTempAlloc);
    if (!ok || produced != header.uncompressedInfoSize)
    {
        out.clear();
        return kArchiveParseInvalid;
    }
    return kArchiveParseDone;
}

bool ArchiveNodePathIsSafe(const char* path, size_t length)
{
    if (length == 0)
        return true;
    if (path[0] == '/')
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i)
    {
        if (i < length && path[i] == '\\')
            return false;
        if (i == length || path[i] == '/')
        {
            size_t n = i - start;
            if (n == 2 && path[start] == '.' && path[start + 1] == '.')
                return false;
            start = i + 1;
        }
    }
    return true;
}

static int32_t ReadNodes(ArchiveByteReader& r, uint32_t count, dynamic_array<ArchiveNode>& nodes)
{
    // 21 bytes is the smallest stored node.
    if (count > r.Remaining() / 21)
        return kArchiveParseInvalid;
    nodes.clear();
    nodes.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        ArchiveNode& node = nodes.emplace_back();
        if (!r.ReadU64(node.offset) || !r.ReadU64(node.size) || !r.ReadU32(node.flags) || !r.ReadString(node.path))
            return kArchiveParseInvalid;
        if (!ArchiveNodePathIsSafe(node.path.c_str(), node.path.size()))
            return kArchiveParseInvalid;
    }
    return kArchiveParseDone;
}

int32_t ArchiveParseBlockInfo(const uint8_t* data, size_t size, uint32_t archiveFlags, uint8_t reserved[kArchiveReservedSize],
    dynamic_array<ArchiveBlockInfo>& blocks, dynamic_array<ArchiveNode>& nodes)
{
    ArchiveByteReader r(data, size);
    uint32_t blockCount = 0;
    if (!r.ReadBytes(reserved, kArchiveReservedSize) || !r.ReadU32(blockCount))
        return kArchiveParseInvalid;
    if (blockCount > r.Remaining() / 10)
        return kArchiveParseInvalid;
    blocks.clear();
    blocks.reserve(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i)
    {
        ArchiveBlockInfo b;
        if (!r.ReadU32(b.uncompressedSize) || !r.ReadU32(b.compressedSize) || !r.ReadU16(b.flags))
            return kArchiveParseInvalid;
        blocks.push_back(b);
    }
    nodes.clear();
    if (!(archiveFlags & kArchiveFlagDirectoryWithBlocks))
        return kArchiveParseDone;
    uint32_t nodeCount = 0;
    if (!r.ReadU32(nodeCount))
        return kArchiveParseInvalid;
    return ReadNodes(r, nodeCount, nodes);
}

uint32_t ArchiveLegacyNodeFlags(const char* path)
{
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = strrchr(name, '.');
    const char* extension = dot ? dot + 1 : "";
    if (extension[0] == 0 || strcmp(extension, "assets") == 0 || strcmp(extension, "sharedAssets") == 0)
        return kNodeFlagSerializedFile;
    return 0;
}

int32_t ArchiveParseLegacyDirectory(const uint8_t* data, size_t size, dynamic_array<ArchiveNode>& nodes)
{
    ArchiveByteReader r(data, size);
    uint32_t count = 0;
    if (!r.ReadU32(count))
        return kArchiveParseNeedMore;
    // 9 bytes is the smallest stored legacy node; a larger count may still arrive.
    nodes.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        if (r.Remaining() < 9)
            return kArchiveParseNeedMore;
        ArchiveNode node;
        uint32_t offset = 0, length = 0;
        if (!r.ReadString(node.path) || !r.ReadU32(offset) || !r.ReadU32(length))
            return kArchiveParseNeedMore;
        if (!ArchiveNodePathIsSafe(node.path.c_str(), node.path.size()))
            return kArchiveParseInvalid;
        node.offset = offset;
        node.size = length;
        node.flags = ArchiveLegacyNodeFlags(node.path.c_str());
        nodes.push_back(node);
    }
    return kArchiveParseDone;
}

// --- whole archives --------------------------------------------------------------------------------------

static int32_t ParseFS(const uint8_t* data, size_t size, ArchiveLayout& layout)
{
    int32_t result = ArchiveParseHeader(data, size, layout.header);
    if (result != kArchiveParseDone)
        return result;
    layout.header.signature = kArchiveSignatureFS;
    uint64_t infoPosition = 0;
    if (!ArchiveBlockInfoPosition(layout.header, infoPosition))
        return kArchiveParseInvalid;
    if (infoPosition > size || size - infoPosition < layout.header.compressedInfoSize)
        return kArchiveParseNeedMore;
    dynamic_array<uint8_t> info(kMemTempAlloc);
    result = ArchiveDecodeBlockInfo(layout.header, data + infoPosition, size - infoPosition, info);
    if (result != kArchiveParseDone)
        return result;
    result = ArchiveParseBlockInfo(info.data(), info.size(), layout.header.flags, layout.reserved, layout.blocks, layout.nodes);
    if (result != kArchiveParseDone)
        return result;
    layout.dataOffset = ArchiveDataOffset(layout.header);
    layout.directoryKnown = true;
    return kArchiveParseDone;
}

static int32_t ParseLegacyStream(ArchiveByteReader& r, const uint8_t* data, size_t size, ArchiveLayout& layout)
{
    ArchiveStorageHeader& h = layout.header;
    uint32_t ignored = 0, dataOffset = 0, countA = 0, countB = 0;
    if (!r.ReadU32(h.version) || !r.ReadString(h.versionPattern) || !r.ReadString(h.engineVersion))
        return kArchiveParseNeedMore;
    if (h.version >= 4 && !r.Skip(16 + 4))
        return kArchiveParseNeedMore;
    if (!r.ReadU32(ignored) || !r.ReadU32(dataOffset) || !r.ReadU32(countA) || !r.ReadU32(countB))
        return kArchiveParseNeedMore;
    if (countA > countB)
        return kArchiveParseInvalid;
    uint32_t compressedEnd = 0, uncompressedEnd = 0;
    if (countB > r.Remaining() / 8)
        return kArchiveParseNeedMore;
    for (uint32_t i = 0; i < countB; ++i)
        if (!r.ReadU32(compressedEnd) || !r.ReadU32(uncompressedEnd))
            return kArchiveParseNeedMore;
    uint32_t total = 0;
    if (h.version >= 2 && !r.ReadU32(total))
        return kArchiveParseNeedMore;
    if (h.version >= 3 && !r.ReadU32(ignored))
        return kArchiveParseNeedMore;
    h.totalSize = total;
    h.flags = 0;
    layout.dataOffset = dataOffset;
    ArchiveBlockInfo block;
    block.uncompressedSize = uncompressedEnd;
    block.compressedSize = compressedEnd;
    block.flags = static_cast<uint16_t>((layout.kind == kArchiveKindWeb ? kCompressionLzma : kCompressionNone) | kBlockFlagStreamed);
    if (layout.kind == kArchiveKindWeb && block.compressedSize >= 9)
    {
        layout.skipLzmaLength = true;
        block.compressedSize -= 8;
    }
    layout.blocks.clear();
    layout.blocks.push_back(block);
    layout.nodes.clear();
    if (layout.kind == kArchiveKindWeb)
    {
        layout.directoryKnown = false;
        return kArchiveParseDone;
    }
    if (dataOffset > size)
        return kArchiveParseNeedMore;
    int32_t result = ArchiveParseLegacyDirectory(data + dataOffset, size - dataOffset, layout.nodes);
    layout.directoryKnown = result == kArchiveParseDone;
    return result;
}

static int32_t ParseOldArchive(ArchiveByteReader& r, ArchiveLayout& layout)
{
    ArchiveStorageHeader& h = layout.header;
    uint64_t headerPosition = 0;
    uint32_t tableOffset = 0, dataOffset = 0, nodeCount = 0, blockCount = 0;
    if (!r.ReadU64(headerPosition))
        return kArchiveParseNeedMore;
    if (headerPosition > r.Position() + r.Remaining())
        return kArchiveParseNeedMore;
    r.Seek(static_cast<size_t>(headerPosition));
    if (!r.ReadU32(h.version))
        return kArchiveParseNeedMore;
    if (h.version != 5)
        return kArchiveParseInvalid;
    if (!r.ReadString(h.versionPattern) || !r.ReadString(h.engineVersion) || !r.Skip(16 + 4 + 4) || !r.ReadU32(tableOffset))
        return kArchiveParseNeedMore;
    if (headerPosition + tableOffset > r.Position() + r.Remaining())
        return kArchiveParseNeedMore;
    r.Seek(static_cast<size_t>(headerPosition + tableOffset));
    if (!r.ReadU32(dataOffset) || !r.ReadU32(nodeCount))
        return kArchiveParseNeedMore;
    int32_t result = ReadNodes(r, nodeCount, layout.nodes);
    if (result != kArchiveParseDone)
        return result;
    if (!r.ReadU32(blockCount))
        return kArchiveParseNeedMore;
    layout.blocks.clear();
    if (blockCount > 0)
    {
        uint64_t entries = uint64_t(blockCount) + 1;
        if (entries > r.Remaining() / 24)
            return kArchiveParseInvalid;
        dynamic_array<uint64_t> starts(kMemTempAlloc);
        starts.resize_uninitialized(static_cast<size_t>(entries));
        for (uint64_t& s : starts)
            r.ReadU64(s);
        layout.blocks.reserve(blockCount);
        uint64_t previousCompressed = 0;
        uint32_t previousType = 0, previousStreamed = 0;
        for (uint64_t i = 0; i < entries; ++i)
        {
            uint64_t compressed = 0;
            uint32_t type = 0, streamed = 0;
            r.ReadU64(compressed);
            r.ReadU32(type);
            r.ReadU32(streamed);
            if (i > 0)
            {
                uint64_t u = starts[i] - starts[i - 1];
                uint64_t c = compressed - previousCompressed;
                if (starts[i] < starts[i - 1] || compressed < previousCompressed || u > 0xFFFFFFFFu || c > 0xFFFFFFFFu)
                    return kArchiveParseInvalid;
                ArchiveBlockInfo b;
                b.uncompressedSize = static_cast<uint32_t>(u);
                b.compressedSize = static_cast<uint32_t>(c);
                b.flags = static_cast<uint16_t>((previousType & kBlockFlagCompressionMask) | ((previousStreamed & 1) ? kBlockFlagStreamed : 0));
                layout.blocks.push_back(b);
            }
            previousCompressed = compressed;
            previousType = type;
            previousStreamed = streamed;
        }
    }
    h.flags = kArchiveFlagDirectoryWithBlocks;
    layout.dataOffset = dataOffset;
    layout.directoryKnown = true;
    return kArchiveParseDone;
}

int32_t ArchiveValidateLayout(const ArchiveLayout& layout, uint64_t archiveSize)
{
    uint64_t stream = 0;
    uint64_t stored = 0;
    for (const ArchiveBlockInfo& b : layout.blocks)
    {
        uint32_t type = b.flags & kBlockFlagCompressionMask;
        bool raw = type == kCompressionNone || (!(b.flags & kBlockFlagStreamed) && b.compressedSize == b.uncompressedSize);
        if (!raw && b.uncompressedSize > ArchiveMaxUncompressedSize(type, b.compressedSize))
            return kArchiveParseInvalid;
        if (raw && type == kCompressionNone && b.compressedSize != b.uncompressedSize)
            return kArchiveParseInvalid;
        stream += b.uncompressedSize;
        stored += b.compressedSize;
    }
    if (archiveSize != 0 && (layout.dataOffset > archiveSize || stored > archiveSize - layout.dataOffset))
        return kArchiveParseInvalid;
    for (const ArchiveNode& n : layout.nodes)
        if (n.offset > stream || n.size > stream - n.offset)
            return kArchiveParseInvalid;
    return kArchiveParseDone;
}

int32_t ArchiveParse(const uint8_t* data, size_t size, uint64_t archiveSize, ArchiveLayout& layout)
{
    ArchiveByteReader r(data, size);
    CoreString signature(kMemTempAlloc);
    if (!r.ReadString(signature))
        return size > 16 ? kArchiveParseInvalid : kArchiveParseNeedMore;
    layout.kind = ArchiveClassifySignature(signature);
    layout.skipLzmaLength = false;
    layout.directoryKnown = false;
    int32_t result = kArchiveParseInvalid;
    switch (layout.kind)
    {
        case kArchiveKindFS:
            result = ParseFS(data, size, layout);
            break;
        case kArchiveKindWeb:
        case kArchiveKindRaw:
        {
            size_t afterSignature = r.Position();
            uint32_t version = 0;
            if (!r.ReadU32(version))
                return kArchiveParseNeedMore;
            if (layout.kind == kArchiveKindWeb && version == kArchiveFormatVersion)
            {
                layout.kind = kArchiveKindFS;
                result = ParseFS(data, size, layout);
                break;
            }
            r.Seek(afterSignature);
            layout.header.signature = signature;
            result = ParseLegacyStream(r, data, size, layout);
            break;
        }
        case kArchiveKindArchive:
            layout.header.signature = signature;
            result = ParseOldArchive(r, layout);
            break;
        default:
            return kArchiveParseInvalid;
    }
    if (result != kArchiveParseDone)
        return result;
    return ArchiveValidateLayout(layout, archiveSize);
}

// --- writing ---------------------------------------------------------------------------------------------

void ArchiveWriteHeader(const ArchiveStorageHeader& header, dynamic_array<uint8_t>& out)
{
    ArchiveByteWriter w(out);
    w.WriteString(header.signature.c_str());
    w.WriteU32(header.version);
    w.WriteString(header.versionPattern.c_str());
    w.WriteString(header.engineVersion.c_str());
    w.WriteU64(header.totalSize);
    w.WriteU32(header.compressedInfoSize);
    w.WriteU32(header.uncompressedInfoSize);
    w.WriteU32(header.flags);
}

void ArchiveWriteBlockInfo(const uint8_t reserved[kArchiveReservedSize], const ArchiveBlockInfo* blocks, size_t blockCount,
    const ArchiveNode* nodes, size_t nodeCount, bool withDirectory, dynamic_array<uint8_t>& out)
{
    ArchiveByteWriter w(out);
    w.WriteBytes(reserved, kArchiveReservedSize);
    w.WriteU32(static_cast<uint32_t>(blockCount));
    for (size_t i = 0; i < blockCount; ++i)
    {
        w.WriteU32(blocks[i].uncompressedSize);
        w.WriteU32(blocks[i].compressedSize);
        w.WriteU16(blocks[i].flags);
    }
    if (!withDirectory)
        return;
    w.WriteU32(static_cast<uint32_t>(nodeCount));
    for (size_t i = 0; i < nodeCount; ++i)
    {
        w.WriteU64(nodes[i].offset);
        w.WriteU64(nodes[i].size);
        w.WriteU32(nodes[i].flags);
        w.WriteString(nodes[i].path.c_str());
    }
}

uint64_t ArchiveBlockInfoStoredSize(size_t blockCount, const ArchiveNode* nodes, size_t nodeCount)
{
    uint64_t size = 16 + 4 + 10 * uint64_t(blockCount) + 4;
    for (size_t i = 0; i < nodeCount; ++i)
        size += 21 + nodes[i].path.size();
    return size;
}

bool ArchiveBuild(const ArchiveInputFile* files, size_t fileCount, const ArchiveBuildSettings& settings, dynamic_array<uint8_t>& out)
{
    if ((settings.blockCompression != kCompressionNone && settings.blockCompression != kCompressionLz4) ||
        (settings.infoCompression != kCompressionNone && settings.infoCompression != kCompressionLz4) || settings.chunkSize == 0)
    {
        ErrorStringFormat("Archive compression (%u, %u) is not supported for writing.", settings.blockCompression, settings.infoCompression);
        return false;
    }
    dynamic_array<ArchiveNode> nodes(kMemTempAlloc);
    uint64_t total = 0;
    for (size_t i = 0; i < fileCount; ++i)
    {
        size_t length = strlen(files[i].path);
        if (!ArchiveNodePathIsSafe(files[i].path, length))
        {
            ErrorStringFormat("Archive path '%s' leaves the archive.", files[i].path);
            return false;
        }
        ArchiveNode& node = nodes.emplace_back();
        node.offset = total;
        node.size = files[i].size;
        node.flags = files[i].flags;
        node.path.assign(files[i].path, length);
        total += files[i].size;
    }

    // The files lie back to back in one stream; a chunk inside one file is compressed where it lies,
    // one that spans files is gathered first.
    ICompressor* compressor = CreateCompressor(kCompressionLz4, kMemTempAlloc);
    dynamic_array<ArchiveBlockInfo> blocks(kMemTempAlloc);
    dynamic_array<uint8_t> data(kMemTempAlloc);
    dynamic_array<uint8_t> gathered(kMemTempAlloc);
    data.reserve(static_cast<size_t>(total) + 4096);
    bool ok = compressor != nullptr;
    size_t file = 0;
    uint64_t fileStart = 0;
    for (uint64_t at = 0; ok && at < total; at += settings.chunkSize)
    {
        const uint32_t n = static_cast<uint32_t>(total - at < settings.chunkSize ? total - at : settings.chunkSize);
        while (file < fileCount && fileStart + files[file].size <= at)
            fileStart += files[file++].size;
        const uint8_t* chunk = nullptr;
        if (file < fileCount && at + n <= fileStart + files[file].size)
            chunk = static_cast<const uint8_t*>(files[file].data) + (at - fileStart);
        else
        {
            gathered.resize_uninitialized(n);
            uint64_t copied = 0, start = fileStart;
            for (size_t f = file; f < fileCount && copied < n; start += files[f].size, ++f)
            {
                const uint64_t from = at + copied - start;
                const uint64_t take = std::min<uint64_t>(files[f].size - from, n - copied);
                memcpy(gathered.data() + copied, static_cast<const uint8_t*>(files[f].data) + from, static_cast<size_t>(take));
                copied += take;
            }
            chunk = gathered.data();
        }
        ArchiveBlockInfo block = {n, n, kCompressionNone};
        const size_t used = data.size();
        if (settings.blockCompression == kCompressionLz4)
        {
            const uint32_t bound = compressor->MaxCompressedSize(n);
            data.resize_uninitialized(used + bound);
            uint64_t packed = bound;
            if (compressor->Compress(chunk, n, data.data() + used, &packed, 0) && packed < n)
            {
                data.resize_uninitialized(used + static_cast<size_t>(packed));
                block.compressedSize = static_cast<uint32_t>(packed);
                block.flags = kCompressionLz4;
                blocks.push_back(block);
                continue;
            }
        }
        // Stored raw where compressing does not shrink the chunk.
        data.resize_uninitialized(used + n);
        memcpy(data.data() + used, chunk, n);
        blocks.push_back(block);
    }

    uint8_t reserved[kArchiveReservedSize] = {};
    dynamic_array<uint8_t> info(kMemTempAlloc);
    ArchiveWriteBlockInfo(reserved, blocks.data(), blocks.size(), nodes.data(), nodes.size(), true, info);
    dynamic_array<uint8_t> storedInfo(kMemTempAlloc);
    uint32_t infoType = kCompressionNone;
    if (ok && settings.infoCompression == kCompressionLz4)
    {
        storedInfo.resize_uninitialized(compressor->MaxCompressedSize(static_cast<uint32_t>(info.size())));
        uint64_t packed = storedInfo.size();
        if (compressor->Compress(info.data(), info.size(), storedInfo.data(), &packed, 0) && packed < info.size())
        {
            storedInfo.resize_uninitialized(packed);
            infoType = kCompressionLz4;
        }
    }
    if (infoType == kCompressionNone)
        storedInfo = info;
    OrvixDelete(compressor, kMemTempAlloc);
    if (!ok)
        return false;

    ArchiveStorageHeader header;
    header.signature = kArchiveSignatureFS;
    header.version = kArchiveFormatVersion;
    header.versionPattern = kArchiveVersionPattern;
    header.engineVersion = settings.engineVersion;
    header.compressedInfoSize = static_cast<uint32_t>(storedInfo.size());
    header.uncompressedInfoSize = static_cast<uint32_t>(info.size());
    header.flags = kArchiveFlagDirectoryWithBlocks | (settings.blocksAtEnd ? kArchiveFlagBlocksAtEnd : 0) | infoType;
    header.totalSize = ArchiveHeaderSize(header) + storedInfo.size() + data.size();

    out.clear();
    out.reserve(static_cast<size_t>(header.totalSize));
    ArchiveWriteHeader(header, out);
    ArchiveByteWriter w(out);
    if (!settings.blocksAtEnd)
        w.WriteBytes(storedInfo.data(), storedInfo.size());
    w.WriteBytes(data.data(), data.size());
    if (settings.blocksAtEnd)
        w.WriteBytes(storedInfo.data(), storedInfo.size());
    return true;
}

// --- extraction ------------------------------------------------------------------------------------------

static bool DecodeStreamedLzma(IDecompressor* d, const uint8_t* props, const uint8_t* stream, size_t streamSize, uint8_t* out, uint64_t outSize)
{
    void* state = nullptr;
    if (!d->CreateStreamState(&state, outSize))
        return false;
    // Properties first, then the coded bytes, in pieces as they would arrive from a file.
    uint8_t first[kLzmaPropsSize];
    memcpy(first, props, kLzmaPropsSize);
    uint64_t in = kLzmaPropsSize, produced = 0;
    bool ok = d->DecompressStream(state, first, &in, out, &produced, false) && in == kLzmaPropsSize;
    uint64_t consumed = 0, done = 0;
    while (ok && done < outSize)
    {
        uint64_t available = streamSize - consumed;
        uint64_t window = outSize - done < 65536 ? outSize - done : 65536;
        bool last = done + window == outSize;
        ok = d->DecompressStream(state, stream + consumed, &available, out + done, &window, last);
        if (ok && available == 0 && window == 0)
            ok = false;
        consumed += available;
        done += window;
    }
    d->DestroyStreamState(state);
    return ok && done == outSize;
}

uint64_t ArchiveBlockStoredSize(const ArchiveLayout& layout, size_t index)
{
    return layout.blocks[index].compressedSize + (layout.skipLzmaLength && index == 0 ? 8 : 0);
}

bool ArchiveDecodeBlock(IDecompressor* (&decompressors)[4], MemoryLabel label, const ArchiveBlockInfo& b, const uint8_t* src, bool skipLzmaLength,
    uint8_t* dst)
{
    const uint32_t type = b.flags & kBlockFlagCompressionMask;
    const bool streamed = (b.flags & kBlockFlagStreamed) != 0;
    if (type == kCompressionNone || (!streamed && b.compressedSize == b.uncompressedSize))
    {
        if (b.compressedSize < b.uncompressedSize)
            return false;
        if (b.uncompressedSize > 0)
            memcpy(dst, src, b.uncompressedSize);
        return true;
    }
    if (type > kCompressionLz4HC)
        return false;
    if (!decompressors[type])
        decompressors[type] = CreateDecompressor(type, label);
    IDecompressor* d = decompressors[type];
    if (!d)
        return false;
    if (streamed)
    {
        if (type != kCompressionLzma || b.compressedSize < kLzmaPropsSize)
            return false;
        const size_t skip = skipLzmaLength ? 8 : 0;
        return DecodeStreamedLzma(d, src, src + kLzmaPropsSize + skip, b.compressedSize - kLzmaPropsSize, dst, b.uncompressedSize);
    }
    uint64_t in = b.compressedSize, n = b.uncompressedSize;
    return d->Decompress(src, &in, dst, &n) && n == b.uncompressedSize;
}

bool ArchiveExtractStream(const uint8_t* data, size_t size, const ArchiveLayout& layout, dynamic_array<uint8_t>& out, uint64_t maxOutput)
{
    uint64_t total = 0;
    for (const ArchiveBlockInfo& b : layout.blocks)
        total += b.uncompressedSize;
    if (total > maxOutput)
        return false;
    out.resize_uninitialized(static_cast<size_t>(total));
    IDecompressor* decompressors[4] = {};
    uint64_t stored = layout.dataOffset;
    uint64_t produced = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < layout.blocks.size(); ++i)
    {
        const uint64_t storedSize = ArchiveBlockStoredSize(layout, i);
        if (stored > size || storedSize > size - stored)
            ok = false;
        else
            ok = ArchiveDecodeBlock(decompressors, kMemTempAlloc, layout.blocks[i], data + stored, layout.skipLzmaLength && i == 0, out.data() + produced);
        stored += storedSize;
        produced += layout.blocks[i].uncompressedSize;
    }
    for (IDecompressor* d : decompressors)
        OrvixDelete(d, kMemTempAlloc);
    if (!ok)
        out.clear();
    return ok;
}
