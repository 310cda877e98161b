#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"

namespace
{
// Enough for the current kind's header unless its version strings are unusually long.
constexpr size_t kFirstHeaderRead = 256;
constexpr size_t kStackInfoSize = 2000;
// Output of one decoding step of a streamed block, and input read for it at a time: a streamed block's
// memory stays bounded whatever its size.
constexpr uint32_t kStreamWindow = 65536;
constexpr uint32_t kStreamInputChunk = 65536;
constexpr double kBusyPollSeconds = 0.01;
constexpr uint32_t kWindowMinimum = 65536;

// A block-info section small enough lives on the stack while it is read and decoded.
struct InfoBuffer
{
    uint8_t local[kStackInfoSize];
    dynamic_array<uint8_t> heap{kMemTempAlloc};
    uint8_t* Get(size_t size)
    {
        if (size < kStackInfoSize)
            return local;
        heap.resize_uninitialized(size);
        return heap.data();
    }
};
} // namespace

ArchiveStorageReader::ArchiveStorageReader(MemoryLabel label) : m_Label(label), m_RefCount(1)
{
    m_Layout.header.signature = kArchiveSignatureFS;
    m_Layout.header.version = kArchiveFormatVersion;
    m_Layout.header.versionPattern = kArchiveVersionPattern;
    m_Layout.header.engineVersion = GetEngineVersion();
}

ArchiveStorageReader::~ArchiveStorageReader()
{
    OrvixDelete(m_DirectoryAccumulator, kMemFile);
    FreeCache();
    for (std::atomic<IDecompressor*>& d : m_Decompressors)
        OrvixDelete(d.exchange(nullptr), kMemFile);
    if (m_File.IsOpen())
        m_File.Close();
}

void ArchiveStorageReader::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        const MemoryLabel label = m_Label;
        OrvixDelete(this, label);
    }
}

bool ArchiveStorageReader::OpenFile()
{
    Mutex::AutoLock lock(m_FileMutex);
    if (m_OpenCount == 0 && !m_File.Open(m_Path.c_str(), kFileOpenRead))
    {
        ErrorStringFormat("Unable to open archive file: %s", m_Path.c_str());
        return false;
    }
    ++m_OpenCount;
    return true;
}

void ArchiveStorageReader::ReleaseFile()
{
    if (!m_CloseWhenIdle)
        return;
    Mutex::AutoLock lock(m_FileMutex);
    if (m_OpenCount == 0 || --m_OpenCount != 0)
        return;
    m_File.Close();
    FreeCache();
}

void ArchiveStorageReader::FreeCache()
{
    Mutex::AutoLock lock(m_CacheMutex);
    for (CacheEntry* entry : m_Cache)
        DeleteEntry(entry);
    dynamic_array<CacheEntry*>(kMemFile).swap(m_Cache);
}

void ArchiveStorageReader::DeleteEntry(CacheEntry* entry)
{
    if (entry->streamState != nullptr)
        if (IDecompressor* d = GetDecompressor(entry->streamType))
            d->DestroyStreamState(entry->streamState);
    OrvixDelete(entry, kMemFile);
}

size_t ArchiveStorageReader::GetCacheEntryCount()
{
    Mutex::AutoLock lock(m_CacheMutex);
    return m_Cache.size();
}

bool ArchiveStorageReader::HasStreamedCompressedBlocks() const
{
    for (const ArchiveBlockInfo& b : m_Layout.blocks)
        if ((b.flags & kBlockFlagCompressionMask) != 0 && (b.flags & kBlockFlagStreamed))
            return true;
    return false;
}


// The current kind's block info is read from where its header puts it, exactly as stored; the file's
// length bounds it before anything is allocated for it.
int32_t ArchiveStorageReader::ParseBlockInfoFromFile(const ArchiveStorageHeader& header, uint64_t fileSize, uint64_t archiveSize)
{
    uint64_t infoPosition = 0;
    if (!ArchiveBlockInfoPosition(header, infoPosition))
        return -1;
    // Not all of it here yet: an archive still arriving, or cut short.
    if (infoPosition > fileSize || header.compressedInfoSize > fileSize - infoPosition)
        return 1;
    const uint32_t type = header.flags & kArchiveFlagCompressionMask;
    IDecompressor* decompressor = nullptr;
    if (type != kCompressionNone && (decompressor = CreateDecompressor(type, kMemTempAlloc)) == nullptr)
        return -1;
    if (decompressor != nullptr && header.uncompressedInfoSize > ArchiveMaxUncompressedSize(type, header.compressedInfoSize))
    {
        OrvixDelete(decompressor, kMemTempAlloc);
        return -1;
    }
    InfoBuffer stored, decoded;
    uint8_t* info = stored.Get(header.compressedInfoSize);
    size_t infoSize = header.compressedInfoSize;
    uint64_t got = 0;
    int32_t result = FileRead(infoPosition, infoSize, info, &got) && got == infoSize ? 0 : 1;
    if (result == 0 && decompressor != nullptr)
    {
        uint8_t* out = decoded.Get(header.uncompressedInfoSize);
        uint64_t in = infoSize, produced = header.uncompressedInfoSize;
        if (!decompressor->Decompress(info, &in, out, &produced) || produced != header.uncompressedInfoSize)
            result = 1;
        info = out;
        infoSize = header.uncompressedInfoSize;
    }
    OrvixDelete(decompressor, kMemTempAlloc);
    if (result != 0)
        return result;
    m_Layout.kind = kArchiveKindFS;
    m_Layout.header = header;
    if (ArchiveParseBlockInfo(info, infoSize, header.flags, m_Layout.reserved, m_Layout.blocks, m_Layout.nodes) != kArchiveParseDone)
        return -1;
    m_Layout.dataOffset = ArchiveDataOffset(header);
    m_Layout.directoryKnown = true;
    return ArchiveValidateLayout(m_Layout, archiveSize) == kArchiveParseDone ? 0 : -1;
}

// The signature and header are read from the file's first bytes in pieces that grow until the header's
// strings end; the older kinds, whose directory may follow the header, are parsed from those pieces.
int32_t ArchiveStorageReader::ParseFromFile(uint64_t fileSize, uint64_t archiveSize)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    uint64_t wanted = std::min<uint64_t>(fileSize, kFirstHeaderRead);
    for (;;)
    {
        bytes.resize_uninitialized(static_cast<size_t>(wanted));
        uint64_t got = 0;
        if (!FileRead(0, wanted, bytes.data(), &got) || got != wanted)
            return 1;
        CoreString signature(kMemTempAlloc);
        ArchiveByteReader probe(bytes.data(), bytes.size());
        bool current = false;
        if (probe.ReadString(signature))
        {
            const ArchiveKind kind = ArchiveClassifySignature(signature);
            uint32_t version = 0;
            current = kind == kArchiveKindFS || (kind == kArchiveKindWeb && probe.ReadU32(version) && version == kArchiveFormatVersion);
        }
        if (current)
        {
            ArchiveStorageHeader header;
            const int32_t result = ArchiveParseHeader(bytes.data(), bytes.size(), header);
            // An "OrvixWeb" of the current version is the current kind from here on: its header size is
            // counted with the current signature.
            header.signature = kArchiveSignatureFS;
            if (result == kArchiveParseDone)
                return ParseBlockInfoFromFile(header, fileSize, archiveSize);
            if (result == kArchiveParseInvalid)
                return -1;
        }
        else
        {
            const int32_t result = ArchiveParse(bytes.data(), bytes.size(), archiveSize, m_Layout);
            if (result == kArchiveParseDone)
                return 0;
            if (result == kArchiveParseInvalid)
                return -1;
        }
        if (wanted == fileSize)
            return 1;
        if (wanted > kArchiveMaxInfoSize)
            return -1;
        wanted = std::min<uint64_t>(fileSize, wanted * 4);
    }
}

int32_t ArchiveStorageReader::ReadHeader(const char* path, bool closeWhenIdle, uint64_t baseOffset)
{
    m_Path = path ? path : "";
    m_CloseWhenIdle = closeWhenIdle;
    if (!OpenFile())
        return -1;
    const uint64_t fileSize = m_File.Size();
    // Every file position is taken from the data start, which is the base until the header is known.
    m_DataStart = baseOffset;
    // No byte for a signature is no archive: refused like any other, and the file's use ends.
    if (baseOffset >= fileSize)
        return FinishHeader(-1);
    return FinishHeader(ParseFromFile(fileSize - baseOffset, fileSize - baseOffset));
}

int32_t ArchiveStorageReader::ReadHeaderFromEntry(const FileEntry& entry, const char* name, uint64_t archiveSize)
{
    m_Path = name ? name : "";
    m_CloseWhenIdle = false;
    m_DataStart = 0;
    {
        Mutex::AutoLock lock(m_FileMutex);
        if (!m_File.OpenEntry(entry, kFileOpenRead))
            return -1;
        m_OpenCount = 1;
    }
    return FinishHeader(ParseFromFile(m_File.Size(), archiveSize));
}

uint64_t ArchiveStorageReader::GetLargestStoredBlock() const
{
    uint64_t largest = 0;
    for (size_t i = 0; i + 1 < m_CompressedStarts.size(); ++i)
        largest = std::max(largest, GetStoredBlockStart(i + 1) - GetStoredBlockStart(i));
    return largest;
}

int32_t ArchiveStorageReader::FinishHeader(int32_t result)
{
    if (result == 0)
    {
        m_DataStart += m_Layout.dataOffset;
        const size_t count = m_Layout.blocks.size();
        m_UncompressedStarts.resize_uninitialized(count + 1);
        m_CompressedStarts.resize_uninitialized(count + 1);
        m_UncompressedStarts[0] = m_CompressedStarts[0] = 0;
        uint32_t largest = kWindowMinimum;
        float ratio = FLT_MAX;
        for (size_t i = 0; i < count; ++i)
        {
            const ArchiveBlockInfo& b = m_Layout.blocks[i];
            m_UncompressedStarts[i + 1] = m_UncompressedStarts[i] + b.uncompressedSize;
            m_CompressedStarts[i + 1] = m_CompressedStarts[i] + b.compressedSize;
            if (!(b.flags & kBlockFlagStreamed))
                largest = std::max(largest, b.compressedSize);
            if (b.uncompressedSize != 0)
                ratio = std::min(ratio, static_cast<float>(b.compressedSize) / static_cast<float>(b.uncompressedSize));
        }
        m_WindowEstimate = count == 0 || ratio <= 0.0f ? 0 : static_cast<uint32_t>(std::min(static_cast<float>(largest) / ratio, 4294967040.0f));
        m_DirectoryPending.store(!m_Layout.directoryKnown, std::memory_order_release);
    }
    if (result == -1)
        ErrorStringFormat("Unable to read header from archive file: %s", m_Path.c_str());
    if (result != 0)
    {
        const bool close = m_CloseWhenIdle;
        m_CloseWhenIdle = true;
        ReleaseFile();
        m_CloseWhenIdle = close;
    }
    return result;
}

// The older single-stream kind keeps its directory at the start of its stream: it is learnt from the
// reads that pass over it.
bool ArchiveStorageReader::AdoptDirectory(const uint8_t* bytes, uint64_t size)
{
    dynamic_array<ArchiveNode> nodes(kMemFile);
    const int32_t result = ArchiveParseLegacyDirectory(bytes, static_cast<size_t>(size), nodes);
    if (result == kArchiveParseNeedMore)
        return false;
    const uint64_t length = GetStreamLength();
    bool fits = result == kArchiveParseDone;
    for (const ArchiveNode& n : nodes)
        fits = fits && n.offset <= length && n.size <= length - n.offset;
    // A directory that cannot be read stays unknown; no later bytes change that.
    if (!fits)
        m_DirectoryPending.store(false, std::memory_order_release);
    else
    {
        m_Layout.nodes.swap(nodes);
        m_Layout.directoryKnown = true;
        m_DirectoryPending.store(false, std::memory_order_release);
    }
    return true;
}

void ArchiveStorageReader::DiscoverFromRead(uint64_t position, const uint8_t* bytes, uint64_t size)
{
    Mutex::AutoLock lock(m_DirectoryMutex);
    if (!m_DirectoryPending.load(std::memory_order_acquire))
        return;
    if (position == 0 && m_DirectoryAccumulator == nullptr && AdoptDirectory(bytes, size))
        return;
    if (m_DirectoryAccumulator == nullptr)
    {
        MultiBlocksMemoryFileData* data = OrvixNew<MultiBlocksMemoryFileData>(kMemFile, kMemFile, 8192);
        m_DirectoryAccumulator = OrvixNew<MemoryFile>(kMemFile, kMemFile, data, kFileOpenReadWrite);
        data->Release();
    }
    const uint64_t held = m_DirectoryAccumulator->GetSize();
    // Bytes after a gap would leave zeros where the directory's own bytes belong.
    if (position > held || position + size <= held)
        return;
    uint64_t written = 0;
    if (!m_DirectoryAccumulator->WriteAt(position, size, bytes, &written) || written != size)
        return;
    dynamic_array<uint8_t> start(kMemTempAlloc);
    start.resize_uninitialized(static_cast<size_t>(m_DirectoryAccumulator->GetSize()));
    uint64_t got = 0;
    if (!m_DirectoryAccumulator->ReadAt(0, start.size(), start.data(), &got) || got != start.size())
        return;
    if (!AdoptDirectory(start.data(), start.size()))
    {
        if (start.size() <= kArchiveMaxInfoSize)
            return;
        m_DirectoryPending.store(false, std::memory_order_release);
    }
    // Known, unreadable, or longer than any directory is: the bytes are no longer needed.
    OrvixDelete(m_DirectoryAccumulator, kMemFile);
    m_DirectoryAccumulator = nullptr;
}

bool ArchiveStorageReader::DiscoverDirectory()
{
    dynamic_array<uint8_t> piece(kMemTempAlloc);
    piece.resize_uninitialized(4096);
    while (m_DirectoryPending.load(std::memory_order_acquire))
    {
        uint64_t at = 0;
        {
            Mutex::AutoLock lock(m_DirectoryMutex);
            at = m_DirectoryAccumulator ? m_DirectoryAccumulator->GetSize() : 0;
        }
        uint64_t got = 0;
        if (at >= GetStreamLength() || !Read(at, piece.size(), piece.data(), &got) || got == 0)
            break;
    }
    return m_Layout.directoryKnown;
}

// Every positioned read goes through the one handle. The older single-stream kind keeps an 8-byte length
// after the 5 coder-property bytes that the decoder must not see: stream positions from 5 on lie 8 bytes
// further on in the file.
bool ArchiveStorageReader::FileRead(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    *bytesRead = 0;
    Mutex::AutoLock lock(m_FileMutex);
    if (!m_File.IsOpen())
        return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (m_Layout.skipLzmaLength && position < kLzmaPropsSize)
    {
        const uint64_t head = std::min<uint64_t>(size, kLzmaPropsSize - position);
        uint64_t got = 0;
        if (!m_File.ReadAt(m_DataStart + position, head, out, &got))
            return false;
        *bytesRead = got;
        if (got < head || head == size)
            return true;
        out += head;
        size -= head;
        position = kLzmaPropsSize;
    }
    const uint64_t skipped = m_Layout.skipLzmaLength && position >= kLzmaPropsSize ? 8 : 0;
    uint64_t got = 0;
    const bool ok = m_File.ReadAt(m_DataStart + position + skipped, size, out, &got);
    *bytesRead += got;
    return ok;
}

IDecompressor* ArchiveStorageReader::GetDecompressor(uint32_t type)
{
    if (type >= kDecompressorSlots)
        return nullptr;
    IDecompressor* d = m_Decompressors[type].load(std::memory_order_acquire);
    if (d != nullptr)
        return d;
    IDecompressor* made = CreateDecompressor(type, kMemFile);
    if (made == nullptr)
        return nullptr;
    // Two threads may make one at once: the first stored serves both.
    if (!m_Decompressors[type].compare_exchange_strong(d, made, std::memory_order_acq_rel))
    {
        OrvixDelete(made, kMemFile);
        return d;
    }
    return made;
}

void ArchiveStorageReader::ResetEntry(CacheEntry& entry, uint32_t block)
{
    if (entry.streamState != nullptr && (!IsStreamed(block) || CompressionOf(block) != entry.streamType))
    {
        if (IDecompressor* d = GetDecompressor(entry.streamType))
            d->DestroyStreamState(entry.streamState);
        entry.streamState = nullptr;
    }
    entry.block = block;
    entry.windowStart = 0;
    entry.bytes.resize_uninitialized(0);
    if (IsStreamed(block) && CompressionOf(block) != kCompressionNone)
    {
        // A type without streaming leaves no state; its first window then fails to decode.
        IDecompressor* d = GetDecompressor(CompressionOf(block));
        entry.streamType = CompressionOf(block);
        if (d != nullptr && !d->CreateStreamState(&entry.streamState, m_Layout.blocks[block].uncompressedSize))
            entry.streamState = nullptr;
    }
    entry.input.resize_uninitialized(0);
    entry.inputPosition = 0;
    entry.inputTotal = 0;
    entry.stamp = ++m_StampCounter;
}

int32_t ArchiveStorageReader::DecodeWholeBlock(CacheEntry& entry)
{
    const ArchiveBlockInfo& b = m_Layout.blocks[entry.block];
    IDecompressor* d = GetDecompressor(CompressionOf(entry.block));
    if (d == nullptr)
        return -1;
    entry.bytes.resize_uninitialized(b.uncompressedSize);
    const bool stored = b.compressedSize == b.uncompressedSize;
    if (!stored)
        entry.input.resize_uninitialized(b.compressedSize);
    uint64_t got = 0;
    if (!FileRead(m_CompressedStarts[entry.block], b.compressedSize, stored ? entry.bytes.data() : entry.input.data(), &got))
        return -2;
    if (got < b.compressedSize)
        return 1;
    if (!stored)
    {
        uint64_t in = b.compressedSize, produced = b.uncompressedSize;
        if (!d->Decompress(entry.input.data(), &in, entry.bytes.data(), &produced) || produced != b.uncompressedSize)
            return -1;
    }
    entry.windowStart = 0;
    return 0;
}

int32_t ArchiveStorageReader::DecodeNextWindow(CacheEntry& entry)
{
    const ArchiveBlockInfo& b = m_Layout.blocks[entry.block];
    IDecompressor* d = GetDecompressor(CompressionOf(entry.block));
    if (d == nullptr)
        return -1;
    entry.windowStart += static_cast<uint32_t>(entry.bytes.size());
    const uint32_t window = std::min(b.uncompressedSize - entry.windowStart, kStreamWindow);
    entry.bytes.resize_uninitialized(window);
    uint32_t produced = 0;
    int32_t status = 0;
    while (produced < window)
    {
        if (entry.inputPosition == entry.input.size() && entry.inputTotal < b.compressedSize)
        {
            const uint32_t chunk = std::min(b.compressedSize - entry.inputTotal, kStreamInputChunk);
            entry.input.resize_uninitialized(chunk);
            uint64_t got = 0;
            if (!FileRead(m_CompressedStarts[entry.block] + entry.inputTotal, chunk, entry.input.data(), &got))
            {
                status = -2;
                break;
            }
            // The coder's properties come whole or not at all: a stream state cannot take part of them.
            if (entry.inputTotal == 0 && got < kLzmaPropsSize && got < b.compressedSize)
                got = 0;
            entry.input.resize_uninitialized(static_cast<size_t>(got));
            entry.inputPosition = 0;
            entry.inputTotal += static_cast<uint32_t>(got);
        }
        const uint64_t unconsumed = entry.input.size() - entry.inputPosition;
        const bool last = entry.inputTotal == b.compressedSize && entry.windowStart + window == b.uncompressedSize;
        if (unconsumed == 0 && !last)
        {
            status = 1;
            break;
        }
        uint64_t in = unconsumed, out = window - produced;
        if (!d->DecompressStream(entry.streamState, entry.input.data() + entry.inputPosition, &in, entry.bytes.data() + produced, &out, last))
        {
            status = -1;
            break;
        }
        if (in == 0 && out == 0)
        {
            // With every stored byte in, a block that stops short is damaged, not still arriving.
            status = last ? -1 : 1;
            break;
        }
        entry.inputPosition += static_cast<uint32_t>(in);
        produced += static_cast<uint32_t>(out);
    }
    entry.bytes.resize_uninitialized(produced);
    return status;
}

ArchiveStorageReader::CacheEntry* ArchiveStorageReader::FindCachedBlock(uint32_t block, uint64_t offset)
{
    const bool streamed = IsStreamed(block);
    m_CacheMutex.Lock();
    for (CacheEntry* entry : m_Cache)
    {
        if (entry->block != block)
            continue;
        if (!streamed)
        {
            // Counted as a user before the lock goes, so that nobody recycles it while this thread waits
            // for the decode in progress to end.
            entry->users.fetch_add(1);
            if (entry->busy.load() != 0)
            {
                m_CacheMutex.Unlock();
                while (entry->busy.load() != 0)
                    ThreadSleep(kBusyPollSeconds);
                m_CacheMutex.Lock();
                if (entry->block != block)
                {
                    entry->users.fetch_sub(1);
                    m_CacheMutex.Unlock();
                    return nullptr;
                }
            }
            entry->stamp = ++m_StampCounter;
            m_CacheMutex.Unlock();
            return entry;
        }
        int32_t idle = 0;
        if (!entry->busy.compare_exchange_strong(idle, 1))
            continue;
        if (entry->windowStart <= offset && offset <= entry->windowStart + entry->bytes.size())
        {
            entry->users.fetch_add(1);
            entry->stamp = ++m_StampCounter;
            m_CacheMutex.Unlock();
            return entry;
        }
        entry->busy.store(0);
    }
    m_CacheMutex.Unlock();
    return nullptr;
}

ArchiveStorageReader::CacheEntry* ArchiveStorageReader::LoadBlock(uint32_t block, int32_t* status)
{
    m_CacheMutex.Lock();
    CacheEntry* chosen = nullptr;
    for (CacheEntry* entry : m_Cache)
    {
        int32_t idle = 0;
        if (entry->users.load() != 0 || !entry->busy.compare_exchange_strong(idle, 1))
            continue;
        if (chosen == nullptr || entry->stamp < chosen->stamp)
        {
            if (chosen != nullptr)
                chosen->busy.store(0);
            chosen = entry;
        }
        else
            entry->busy.store(0);
    }
    if (chosen == nullptr)
    {
        chosen = OrvixNew<CacheEntry>(kMemFile);
        m_Cache.push_back(chosen);
    }
    ResetEntry(*chosen, block);
    chosen->users.store(1);
    m_CacheMutex.Unlock();

    const bool streamed = IsStreamed(block);
    *status = streamed ? DecodeNextWindow(*chosen) : DecodeWholeBlock(*chosen);
    if (*status == 0 || (*status == 1 && streamed))
    {
        if (!streamed)
            chosen->busy.store(0);
        return chosen;
    }
    Mutex::AutoLock lock(m_CacheMutex);
    chosen->block = 0xFFFFFFFFu;
    chosen->users.fetch_sub(1);
    chosen->busy.store(0);
    return nullptr;
}

void ArchiveStorageReader::ReleaseEntry(CacheEntry* entry)
{
    const bool streamed = IsStreamed(entry->block);
    entry->users.fetch_sub(1);
    if (streamed)
        entry->busy.store(0);
}

bool ArchiveStorageReader::ReadFromBlock(uint32_t block, uint64_t offset, uint64_t size, uint8_t* out, uint64_t* copied)
{
    *copied = 0;
    if (CompressionOf(block) == kCompressionNone)
        return FileRead(m_CompressedStarts[block] + offset, size, out, copied);
    CacheEntry* entry = FindCachedBlock(block, offset);
    int32_t status = 0;
    if (entry == nullptr)
    {
        entry = LoadBlock(block, &status);
        if (entry == nullptr)
            return status >= 0;
        status = 0;
    }
    uint64_t done = 0;
    while (done < size)
    {
        const uint64_t at = offset + done;
        if (at >= entry->windowStart && at < entry->windowStart + entry->bytes.size())
        {
            const uint64_t n = std::min<uint64_t>(size - done, entry->windowStart + entry->bytes.size() - at);
            memcpy(out + done, entry->bytes.data() + (at - entry->windowStart), static_cast<size_t>(n));
            done += n;
            continue;
        }
        status = DecodeNextWindow(*entry);
        if (status != 0 || entry->bytes.empty())
            break;
    }
    *copied = done;
    ReleaseEntry(entry);
    return status >= 0;
}

bool ArchiveStorageReader::Read(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    *bytesRead = 0;
    const size_t count = m_Layout.blocks.size();
    if (count == 0)
        return false;
    size_t block = static_cast<size_t>(std::upper_bound(m_UncompressedStarts.begin(), m_UncompressedStarts.end(), position) - m_UncompressedStarts.begin()) - 1;
    if (position >= GetStreamLength())
        return false;
    uint64_t offset = position - m_UncompressedStarts[block];
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size && block < count)
    {
        const uint64_t inBlock = m_Layout.blocks[block].uncompressedSize - offset;
        const uint64_t wanted = std::min(size - done, inBlock);
        uint64_t copied = 0;
        if (wanted > 0 && !ReadFromBlock(static_cast<uint32_t>(block), offset, wanted, out + done, &copied))
            return false;
        done += copied;
        // A block cut short has not arrived further: the next block's bytes would leave a hole.
        if (copied < wanted)
            break;
        ++block;
        offset = 0;
    }
    if (done > 0 && m_DirectoryPending.load(std::memory_order_acquire))
        DiscoverFromRead(position, out, done);
    *bytesRead = done;
    return true;
}
