/*
 * Writes archives in two separate ways. In the streaming way, Open comes first, BeginBlock,
 * AddData and EndBlock pass the data on to disk as it arrives, AddNode names ranges of the
 * uncompressed stream, and Finalize adds the block info and header. Block records, nodes and
 * totals gather in memory until then, so nodes may be added before or after the data they cover.
 * In the other way, AddFile collects whole files, and Finish or WriteToFile has ArchiveBuild make
 * the archive in memory.
 */
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
constexpr uint64_t kTemporaryCopyPiece = 0x8000;
// The largest count a block record's 32-bit sizes can hold. A streamed run of 5,000,000,000 bytes
// therefore becomes one block of 4,294,967,295 bytes and a second of 705,032,705.
constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFu;
} // namespace

// A streamed archive is stamped with the running engine's version.
ArchiveStorageWriter::ArchiveStorageWriter() : ArchiveStorageWriter(ArchiveBuildSettings())
{
    // Runs after the delegated constructor, so it replaces the string taken from the default
    // settings.
    m_Header.engineVersion = GetEngineVersion();
}

ArchiveStorageWriter::ArchiveStorageWriter(const ArchiveBuildSettings& settings) : m_Settings(settings)
{
    m_Header.signature = kArchiveSignatureFS;
    m_Header.version = kArchiveFormatVersion;
    m_Header.versionPattern = kArchiveVersionPattern;
    m_Header.engineVersion = settings.engineVersion ? settings.engineVersion : "";
}

ArchiveStorageWriter::~ArchiveStorageWriter()
{
    OrvixDelete(m_Compressor, kMemFile);
    if (m_Output.IsOpen())
        m_Output.Close();
}

// The size of the block info is known only after the last block. With the info at the start, the
// data therefore goes to a side file, path plus ".tmp", and Finalize assembles the real file.
// Otherwise the data goes straight to path, behind a gap kept for the header.
bool ArchiveStorageWriter::Open(const char* path, bool blockInfoAtStart)
{
    m_Path = path ? path : "";
    m_NodeIndex.clear();
    m_Blocks.clear();
    m_Nodes.clear();
    memset(m_Reserved, 0, sizeof(m_Reserved));
    m_TotalUncompressed = m_TotalStored = 0;
    m_Header.flags = blockInfoAtStart ? 0 : kArchiveFlagBlocksAtEnd;
    // Also marks the layout: Finalize reads this flag to tell whether there is a temporary file to
    // copy.
    m_ComputeCRC = blockInfoAtStart;
    m_CRC = blockInfoAtStart ? CRC32Init() : 0;
    CoreString opened = m_Path;
    if (blockInfoAtStart)
        opened += ".tmp";
    if (!m_Output.Open(opened.c_str(), kFileOpenWrite))
    {
        ErrorStringFormat("Unable to open archive file for writing: '%s'", opened.c_str());
        return false;
    }
    return blockInfoAtStart || ReserveHeader();
}

// Stretches the file to the header's size and moves to its end, so that later writes land behind
// the gap. The size comes from m_Header as it is now, so nothing that alters its stored length may
// change before Finalize fills the gap.
bool ArchiveStorageWriter::ReserveHeader()
{
    if (!m_Output.SetLength(ArchiveHeaderSize(m_Header)) || !m_Output.Seek(0, kFileOriginEnd))
    {
        ErrorStringFormat("Unable to reserve header in the archive file: '%s'", m_Path.c_str());
        return false;
    }
    return true;
}

// Records a named range of the uncompressed stream; no data is written here. A null path counts as
// the empty name, and a name can be used once per archive.
bool ArchiveStorageWriter::AddNode(const char* path, uint32_t flags, uint64_t offset, uint64_t size)
{
    const CoreString key(path ? path : "", kMemFile);
    if (m_NodeIndex.count(key))
    {
        ErrorStringFormat("Node '%s' already exists in the archive", key.c_str());
        return false;
    }
    // Ranges are half-open, so neighbours may touch: beside a node at 0 with size 100, a node at
    // 100 is accepted and one at 99 is refused. An empty node strictly inside another also counts
    // as an overlap.
    for (const ArchiveNode& n : m_Nodes)
        if (n.offset < offset + size && offset < n.offset + n.size)
        {
            ErrorStringFormat("Node '%s' overlaps with existing node '%s' in the archive", key.c_str(), n.path.c_str());
            return false;
        }
    m_NodeIndex[key] = m_Nodes.size();
    ArchiveNode node;
    node.offset = offset;
    node.size = size;
    node.flags = flags;
    node.path = key;
    m_Nodes.push_back(node);
    return true;
}

bool ArchiveStorageWriter::BeginBlock(bool streamed, uint32_t type, int32_t level, uint64_t chunkSize)
{
    // EndBlock leaves m_BlockOpen set, so this also runs after an explicit EndBlock. For a
    // streamed block it is what records the counts that EndBlock(false) left in m_Current.
    if (m_BlockOpen && !EndBlock(true))
        return false;
    // A compressor of the same type is kept for the next block. It has to go when the type becomes
    // kCompressionNone, because WriteChunk compresses whenever m_Compressor is set, whatever the
    // block's flags say.
    if (m_Compressor && (streamed || m_Compressor->GetCompressionType() != type))
    {
        OrvixDelete(m_Compressor, kMemFile);
        m_Compressor = nullptr;
    }
    m_ChunkSize = chunkSize;
    m_Level = level;
    if (type != kCompressionNone)
    {
        // The block codec has no stream form: a streamed block can only be stored raw.
        if (streamed)
            return false;
        if (!m_Compressor)
            m_Compressor = CreateCompressor(type, kMemFile);
        if (!m_Compressor)
            return false;
    }
    m_Current.uncompressedSize = m_Current.compressedSize = 0;
    m_Current.flags = static_cast<uint16_t>((type & kBlockFlagCompressionMask) | (streamed ? kBlockFlagStreamed : 0));
    m_BlockOpen = true;
    return true;
}

void ArchiveStorageWriter::ClearPending()
{
    m_Pending.clear();
    m_Borrowed = nullptr;
    m_BorrowedSize = 0;
}

// A short write counts as a failure, and an empty one succeeds without touching the file.
bool ArchiveStorageWriter::WriteOut(const void* data, uint64_t size)
{
    uint64_t written = 0;
    return size == 0 || (m_Output.Write(size, data, &written) && written == size);
}

bool ArchiveStorageWriter::AddData(const void* data, uint64_t size)
{
    if (!m_BlockOpen)
    {
        ErrorStringFormat("BeginBlock must be called before adding any data to the archive '%s'!", m_Path.c_str());
        return false;
    }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (m_Current.flags & kBlockFlagStreamed)
    {
        if (!m_Pending.empty())
        {
            ErrorStringFormat("Compression buffer must not be used for the streamed block!");
            return false;
        }
        // The caller's memory is used in place and forgotten before returning, so it need only
        // stay valid during this call.
        m_Borrowed = in;
        m_BorrowedSize = size;
        const bool ok = WriteStream(false);
        ClearPending();
        return ok;
    }
    // Cuts the input into chunks of m_ChunkSize. With a chunk size of 100 and 250 bytes given, two
    // chunks are written straight from the caller's memory and 50 bytes wait in m_Pending. A
    // further 80 bytes first fill that chunk with 50, then leave 30 waiting.
    while (size > 0)
    {
        const uint64_t take = std::min<uint64_t>(size, m_ChunkSize - m_Pending.size());
        if (m_Pending.empty() && take == m_ChunkSize)
        {
            m_Borrowed = in;
            m_BorrowedSize = take;
        }
        else
        {
            const size_t at = m_Pending.size();
            m_Pending.resize_uninitialized(at + static_cast<size_t>(take));
            memcpy(m_Pending.data() + at, in, static_cast<size_t>(take));
        }
        in += take;
        size -= take;
        if (m_BorrowedSize == m_ChunkSize || m_Pending.size() == m_ChunkSize)
        {
            const bool ok = WriteChunk();
            ClearPending();
            if (!ok)
                return false;
        }
    }
    return true;
}

// Writes one chunk as a block of its own, so one BeginBlock can yield many block records. An empty
// chunk adds no record.
bool ArchiveStorageWriter::WriteChunk()
{
    const uint8_t* data = m_Borrowed ? m_Borrowed : m_Pending.data();
    const uint64_t size = m_Borrowed ? m_BorrowedSize : m_Pending.size();
    if (size == 0)
        return true;
    // Taken before compression, so the checksum depends on the content and not on the codec or
    // level.
    if (m_ComputeCRC)
        m_CRC = CRC32Update(m_CRC, data, static_cast<size_t>(size));
    const uint8_t* stored = data;
    uint64_t storedSize = size;
    uint16_t type = kCompressionNone;
    if (m_Compressor)
    {
        // The output buffer is no larger than the input, since a result that saves nothing is
        // dropped. A 1000-byte chunk that packs to 1000 bytes is stored raw.
        m_Compressed.resize_uninitialized(static_cast<size_t>(size));
        uint64_t produced = size;
        if (m_Compressor->Compress(data, size, m_Compressed.data(), &produced, m_Level) && produced < size)
        {
            stored = m_Compressed.data();
            storedSize = produced;
            type = static_cast<uint16_t>(m_Compressor->GetCompressionType());
        }
    }
    if (!WriteOut(stored, storedSize))
    {
        ErrorStringFormat("Failed to write compressed chunk to the archive '%s'!", m_Path.c_str());
        return false;
    }
    m_TotalUncompressed += size;
    m_TotalStored += storedSize;
    ArchiveBlockInfo block = m_Current;
    block.uncompressedSize = static_cast<uint32_t>(size);
    block.compressedSize = static_cast<uint32_t>(storedSize);
    // The record names the compression really used, which may be none although the block was begun
    // with a codec; a reader could not decode a raw chunk marked as compressed.
    block.flags = static_cast<uint16_t>((m_Current.flags & ~kBlockFlagCompressionMask) | type);
    m_Blocks.push_back(block);
    m_Current.uncompressedSize = m_Current.compressedSize = 0;
    return true;
}

// Streamed blocks are raw: their bytes go out as they are, counted into the open block, which is cut
// where its 32-bit counts would overflow.
bool ArchiveStorageWriter::WriteStream(bool final)
{
    const uint8_t* data = m_Borrowed ? m_Borrowed : m_Pending.data();
    uint64_t size = m_Borrowed ? m_BorrowedSize : m_Pending.size();
    // The body runs once even with no bytes, so that a final call can still record the open block.
    do
    {
        const uint64_t room = kMaxBlockSize - m_Current.uncompressedSize;
        const uint64_t take = std::min(size, room);
        if (m_ComputeCRC && take > 0)
            m_CRC = CRC32Update(m_CRC, data, static_cast<size_t>(take));
        if (!WriteOut(data, take))
        {
            ErrorStringFormat("Failed to write compressed stream to the archive '%s'!", m_Path.c_str());
            return false;
        }
        data += take;
        size -= take;
        m_TotalUncompressed += take;
        m_TotalStored += take;
        m_Current.uncompressedSize += static_cast<uint32_t>(take);
        m_Current.compressedSize += static_cast<uint32_t>(take);
        // Bytes left over mean the block is full. One filled exactly stays open: the next data
        // finds no room, takes 0 bytes, records the block and goes round again.
        if (size > 0 || (final && m_Current.uncompressedSize != 0))
        {
            m_Blocks.push_back(m_Current);
            m_Current.uncompressedSize = m_Current.compressedSize = 0;
        }
    } while (size > 0);
    return true;
}

// Flushes a chunked block's last, possibly short, chunk. For a streamed block, final decides
// whether the counts become a record now or the block can go on growing.
bool ArchiveStorageWriter::EndBlock(bool final)
{
    if (!m_BlockOpen)
    {
        ErrorStringFormat("BeginBlock must be called before adding any data to the archive '%s'!", m_Path.c_str());
        return false;
    }
    if (!(m_Current.flags & kBlockFlagStreamed))
    {
        const bool ok = WriteChunk();
        ClearPending();
        return ok;
    }
    // Streamed bytes are written as they arrive, so only the block's 32-bit counts can force a cut.
    return WriteStream(final);
}

bool ArchiveStorageWriter::WriteBlocksAndDirectory()
{
    dynamic_array<uint8_t> section(kMemTempAlloc);
    ArchiveWriteBlockInfo(m_Reserved, m_Blocks.data(), m_Blocks.size(), m_Nodes.data(), m_Nodes.size(), true, section);
    if (!WriteOut(section.data(), section.size()))
        return false;
    const uint64_t headerSize = ArchiveHeaderSize(m_Header);
    m_Header.flags = (m_Header.flags & ~0x7Fu) | kArchiveFlagDirectoryWithBlocks;
    // The section is written uncompressed, so both sizes are the same.
    m_Header.compressedInfoSize = m_Header.uncompressedInfoSize = static_cast<uint32_t>(section.size());
    m_Header.totalSize = headerSize + section.size() + m_TotalStored;
    return true;
}

bool ArchiveStorageWriter::WriteHeader()
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ArchiveWriteHeader(m_Header, bytes);
    return WriteOut(bytes.data(), bytes.size());
}

// Needs a block begun since the last Finalize, even for an archive without data, because EndBlock
// fails otherwise. The header goes last, as its sizes and flags are settled only once the block
// info is written.
bool ArchiveStorageWriter::Finalize(uint32_t* crc)
{
    if (!EndBlock(true))
    {
        ErrorStringFormat("Unable to process final block of to archive file: '%s'", m_Path.c_str());
        return false;
    }
    m_BlockOpen = false;
    const bool atStart = m_ComputeCRC;
    const uint64_t headerSize = ArchiveHeaderSize(m_Header);
    const CoreString temporary = m_Path + ".tmp";
    if (atStart)
    {
        if (!m_Output.Close())
        {
            ErrorStringFormat("Failed to close temporary archive file: '%s'", m_Path.c_str());
            return false;
        }
        if (!m_Output.Open(m_Path.c_str(), kFileOpenWrite))
        {
            ErrorStringFormat("Unable to open final archive file for writing: %s", m_Path.c_str());
            return false;
        }
        if (!ReserveHeader())
            return false;
        // Closed before the block info and header are written, so the checksum covers the content
        // alone.
        m_CRC = CRC32Finish(m_CRC);
    }
    if (!WriteBlocksAndDirectory())
    {
        ErrorStringFormat("Unable to write directory to archive file: '%s'", m_Path.c_str());
        return false;
    }
    if (atStart)
    {
        FileAccessor data;
        if (!data.Open(temporary.c_str(), kFileOpenRead))
        {
            ErrorStringFormat("Unable to open temporary archive file for reading: '%s'", temporary.c_str());
            return false;
        }
        dynamic_array<uint8_t> piece(kMemTempAlloc);
        piece.resize_uninitialized(kTemporaryCopyPiece);
        uint64_t copied = 0, got = 0;
        // The loop ends alike at the end of the file and on a failed read or write; the byte count
        // compared below tells them apart.
        while (data.Read(kTemporaryCopyPiece, piece.data(), &got) && got > 0 && WriteOut(piece.data(), got))
            copied += got;
        data.Close();
        if (copied != m_TotalStored)
        {
            ErrorStringFormat("Copying data failed when creating archive file: '%s'", m_Path.c_str());
            return false;
        }
        DeleteIfExists(temporary, false);
    }
    if (!m_Output.Seek(0, kFileOriginBegin))
    {
        ErrorStringFormat("Unable to seek archive file: '%s'", m_Path.c_str());
        return false;
    }
    if (!WriteHeader())
    {
        ErrorStringFormat("Unable to write header to archive file: '%s'", m_Path.c_str());
        return false;
    }
    // With a 64-byte header, 200 bytes of block info and 1000 stored bytes, the file must be 1264
    // bytes long.
    const uint64_t expected = m_TotalStored + headerSize + m_Header.compressedInfoSize;
    const uint64_t actual = m_Output.Size();
    if (actual != expected)
    {
        ErrorStringFormat("Mismatching archive size: '%s'. Expected %llu, got %llu", m_Path.c_str(), static_cast<unsigned long long>(expected),
            static_cast<unsigned long long>(actual));
        return false;
    }
    if (!m_Output.Close())
    {
        ErrorStringFormat("Failed to close archive file: '%s'", m_Path.c_str());
        return false;
    }
    // No checksum is kept when the block info is at the end, and the caller gets 0.
    if (crc)
        *crc = atStart ? m_CRC : 0;
    return true;
}

// Keeps the data pointer without copying the bytes, so they must stay valid until Finish has run.
// The path is copied, and its pointer is left null for now because m_Paths may move its strings as
// it grows.
void ArchiveStorageWriter::AddFile(const char* path, const void* data, uint64_t size, uint32_t flags)
{
    m_Paths.push_back(CoreString(path ? path : "", kMemFile));
    m_Files.push_back(ArchiveInputFile{nullptr, data, size, flags});
}

bool ArchiveStorageWriter::Finish(dynamic_array<uint8_t>& out)
{
    // No more paths are being added at this point, so the pointers hold through the build. The two
    // arrays match by index.
    for (size_t i = 0; i < m_Files.size(); ++i)
        m_Files[i].path = m_Paths[i].c_str();
    return ArchiveBuild(m_Files.data(), m_Files.size(), m_Settings, out);
}

// Writes under a temporary name and renames at the end, so path never names a half-written
// archive.
bool ArchiveStorageWriter::WriteToFile(const char* path)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (!Finish(bytes))
        return false;
    CoreString temporary(path);
    temporary += ".tmp";
    FileAccessor file;
    uint64_t written = 0;
    bool ok = file.Open(temporary.c_str(), kFileOpenWrite) && file.Write(bytes.size(), bytes.data(), &written) && written == bytes.size();
    // Close stands first so that it runs even after a failed write, and its own failure also stops
    // the rename.
    ok = file.Close() && ok;
    if (ok)
    {
        const CoreString from = ToAbsolutePath(temporary), to = ToAbsolutePath(CoreString(path));
        ok = rename(from.c_str(), to.c_str()) == 0;
    }
    if (!ok)
    {
        DeleteIfExists(temporary, false);
        ErrorStringFormat("Could not write the archive '%s'.", path);
    }
    return ok;
}
