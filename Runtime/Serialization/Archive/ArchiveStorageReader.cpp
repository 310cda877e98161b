#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Compression/Compression.h"

namespace
{
// Decoded blocks kept for reuse before the least recently used idle one is recycled, so that threads
// reading different files of one archive do not keep evicting each other's block.
constexpr size_t kKeptDecodedBlocks = 8;
constexpr size_t kFirstHeaderRead = 65536;
constexpr uint32_t kWindowMinimum = 65536;
} // namespace

ArchiveStorageReader::ArchiveStorageReader(MemoryLabel label) : m_Label(label), m_RefCount(1)
{
    m_Layout.header.signature = kArchiveSignatureFS;
    m_Layout.header.version = kArchiveFormatVersion;
    m_Layout.header.versionPattern = kArchiveVersionPattern;
}

ArchiveStorageReader::~ArchiveStorageReader()
{
    {
        Mutex::AutoLock lock(m_ExtraMutex);
        m_ExtraAllowed = false;
    }
    CloseIdleExtraFiles();
    FreeCache();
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
    Mutex::AutoLock extraLock(m_ExtraMutex);
    m_ExtraAllowed = !m_Path.empty();
    return true;
}

void ArchiveStorageReader::ReleaseFile()
{
    if (!m_CloseWhenIdle)
        return;
    Mutex::AutoLock lock(m_FileMutex);
    if (m_OpenCount == 0 || --m_OpenCount != 0)
        return;
    {
        Mutex::AutoLock extraLock(m_ExtraMutex);
        m_ExtraAllowed = false;
    }
    CloseIdleExtraFiles();
    m_File.Close();
    FreeCache();
}

// Handles in use are closed by their reader when it gives them back.
void ArchiveStorageReader::CloseIdleExtraFiles()
{
    Mutex::AutoLock lock(m_ExtraMutex);
    for (ExtraFile*& extra : m_Extra)
        if (extra != nullptr && !extra->busy)
        {
            OrvixDelete(extra, kMemFile);
            extra = nullptr;
        }
}

ArchiveStorageReader::ExtraFile* ArchiveStorageReader::AcquireExtraFile()
{
    Mutex::AutoLock lock(m_ExtraMutex);
    if (!m_ExtraAllowed)
        return nullptr;
    for (ExtraFile*& extra : m_Extra)
    {
        if (extra != nullptr && extra->busy)
            continue;
        if (extra == nullptr)
        {
            extra = OrvixNew<ExtraFile>(kMemFile);
            if (!extra->file.Open(m_Path.c_str(), kFileOpenRead))
            {
                // The main handle stays the way in; a later reader does not try again.
                OrvixDelete(extra, kMemFile);
                extra = nullptr;
                m_ExtraAllowed = false;
                return nullptr;
            }
        }
        extra->busy = true;
        return extra;
    }
    return nullptr;
}

void ArchiveStorageReader::ReleaseExtraFile(ExtraFile* extra)
{
    Mutex::AutoLock lock(m_ExtraMutex);
    extra->busy = false;
    if (m_ExtraAllowed)
        return;
    for (ExtraFile*& slot : m_Extra)
        if (slot == extra)
            slot = nullptr;
    OrvixDelete(extra, kMemFile);
}

void ArchiveStorageReader::FreeCache()
{
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    for (CacheEntry* entry : m_Cache)
        DeleteEntry(entry);
    dynamic_array<CacheEntry*>(kMemFile).swap(m_Cache);
}

void ArchiveStorageReader::DeleteEntry(CacheEntry* entry)
{
    for (IDecompressor* d : entry->decompressors)
        OrvixDelete(d, kMemFile);
    OrvixDelete(entry, kMemFile);
}

size_t ArchiveStorageReader::GetCacheEntryCount()
{
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    return m_Cache.size();
}

bool ArchiveStorageReader::HasStreamedCompressedBlocks() const
{
    for (const ArchiveBlockInfo& b : m_Layout.blocks)
        if ((b.flags & kBlockFlagCompressionMask) != 0 && (b.flags & kBlockFlagStreamed))
            return true;
    return false;
}

// The header and block info are parsed from the file's first bytes, read in growing pieces; a block
// info stored at the end is read from there. No stored size decides an allocation before it was
// checked against the file's length.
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
        ArchiveStorageHeader header;
        CoreString signature(kMemTempAlloc);
        ArchiveByteReader probe(bytes.data(), bytes.size());
        const bool fsHeader = probe.ReadString(signature) && ArchiveClassifySignature(signature) != kArchiveKindUnknown &&
            ArchiveParseHeader(bytes.data(), bytes.size(), header) == kArchiveParseDone;
        if (fsHeader && (header.flags & kArchiveFlagBlocksAtEnd) && (ArchiveClassifySignature(signature) == kArchiveKindFS || header.version == 6))
        {
            uint64_t infoPosition = 0;
            if (!ArchiveBlockInfoPosition(header, infoPosition))
                return -1;
            // Not all of it here yet: an archive still arriving, or cut short.
            if (infoPosition > fileSize || header.compressedInfoSize > fileSize - infoPosition)
                return 1;
            dynamic_array<uint8_t> stored(kMemTempAlloc);
            stored.resize_uninitialized(header.compressedInfoSize);
            if (!FileRead(infoPosition, header.compressedInfoSize, stored.data(), &got) || got != header.compressedInfoSize)
                return 1;
            dynamic_array<uint8_t> info(kMemTempAlloc);
            if (ArchiveDecodeBlockInfo(header, stored.data(), stored.size(), info) != kArchiveParseDone)
                return -1;
            m_Layout.kind = kArchiveKindFS;
            m_Layout.header = header;
            m_Layout.header.signature = kArchiveSignatureFS;
            if (ArchiveParseBlockInfo(info.data(), info.size(), header.flags, m_Layout.reserved, m_Layout.blocks, m_Layout.nodes) != kArchiveParseDone)
                return -1;
            m_Layout.dataOffset = ArchiveDataOffset(header);
            m_Layout.directoryKnown = true;
            return ArchiveValidateLayout(m_Layout, archiveSize) == kArchiveParseDone ? 0 : -1;
        }
        const int32_t result = ArchiveParse(bytes.data(), bytes.size(), archiveSize, m_Layout);
        if (result == kArchiveParseDone)
            return 0;
        if (result == kArchiveParseInvalid)
            return -1;
        if (wanted == fileSize)
            return 1;
        if (wanted > kArchiveMaxInfoSize + kFirstHeaderRead)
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
        return FinishHeader(-1, true);
    return FinishHeader(ParseFromFile(fileSize - baseOffset, fileSize - baseOffset), true);
}

int32_t ArchiveStorageReader::ReadHeaderFromEntry(const FileEntry& entry, const char* name, uint64_t archiveSize)
{
    m_Path = name ? name : "";
    m_CloseWhenIdle = false;
    m_DataStart = 0;
    {
        Mutex::AutoLock extraLock(m_ExtraMutex);
        m_ExtraAllowed = false; // an entry may not open twice
    }
    CloseIdleExtraFiles();
    {
        Mutex::AutoLock lock(m_FileMutex);
        if (!m_File.OpenEntry(entry, kFileOpenRead))
            return -1;
        m_OpenCount = 1;
    }
    return FinishHeader(ParseFromFile(m_File.Size(), archiveSize), false);
}

uint64_t ArchiveStorageReader::GetLargestStoredBlock() const
{
    uint64_t largest = 0;
    for (size_t i = 0; i + 1 < m_CompressedStarts.size(); ++i)
        largest = std::max(largest, m_CompressedStarts[i + 1] - m_CompressedStarts[i]);
    return largest;
}

int32_t ArchiveStorageReader::FinishHeader(int32_t result, bool discover)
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
            m_CompressedStarts[i + 1] = m_CompressedStarts[i] + ArchiveBlockStoredSize(m_Layout, i);
            if (!(b.flags & kBlockFlagStreamed))
                largest = std::max(largest, b.compressedSize);
            if (b.uncompressedSize != 0)
                ratio = std::min(ratio, static_cast<float>(b.compressedSize) / static_cast<float>(b.uncompressedSize));
        }
        m_WindowEstimate = count == 0 || ratio <= 0.0f ? 0 : static_cast<uint32_t>(std::min(static_cast<float>(largest) / ratio, 4294967040.0f));
        if (discover && !m_Layout.directoryKnown && !DiscoverDirectory())
            result = 1;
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

// The older single-stream kinds keep their directory at the start of the compressed stream.
bool ArchiveStorageReader::DiscoverDirectory()
{
    if (m_Layout.directoryKnown)
        return true;
    const uint64_t length = GetStreamLength();
    dynamic_array<uint8_t> start(kMemTempAlloc);
    uint64_t wanted = std::min<uint64_t>(length, 4096);
    while (wanted > 0)
    {
        start.resize_uninitialized(static_cast<size_t>(wanted));
        uint64_t got = 0;
        if (!Read(0, wanted, start.data(), &got) || got != wanted)
            return false;
        dynamic_array<ArchiveNode> nodes(kMemFile);
        const int32_t result = ArchiveParseLegacyDirectory(start.data(), start.size(), nodes);
        if (result == kArchiveParseInvalid)
            return false;
        if (result == kArchiveParseDone)
        {
            for (const ArchiveNode& n : nodes)
                if (n.offset > length || n.size > length - n.offset)
                    return false;
            m_Layout.nodes.swap(nodes);
            m_Layout.directoryKnown = true;
            return true;
        }
        if (wanted == length || wanted > kArchiveMaxInfoSize)
            return false;
        wanted = std::min<uint64_t>(length, wanted * 4);
    }
    return false;
}

// A positional read moves the handle's file position, so one handle serves one thread at a time; a
// thread that finds it busy reads through a handle of its own rather than wait behind the other's read.
bool ArchiveStorageReader::FileRead(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    *bytesRead = 0;
    if (!m_FileMutex.TryLock())
    {
        if (ExtraFile* extra = AcquireExtraFile())
        {
            const bool ok = extra->file.ReadAt(m_DataStart + position, size, buffer, bytesRead);
            ReleaseExtraFile(extra);
            return ok;
        }
        m_FileMutex.Lock();
    }
    const bool ok = m_File.IsOpen() && m_File.ReadAt(m_DataStart + position, size, buffer, bytesRead);
    m_FileMutex.Unlock();
    return ok;
}

bool ArchiveStorageReader::DecodeBlock(uint32_t block, CacheEntry& entry)
{
    const ArchiveBlockInfo& b = m_Layout.blocks[block];
    const uint64_t storedSize = m_CompressedStarts[block + 1] - m_CompressedStarts[block];
    entry.input.resize_uninitialized(static_cast<size_t>(storedSize));
    uint64_t got = 0;
    if (!FileRead(m_CompressedStarts[block], storedSize, entry.input.data(), &got) || got != storedSize)
        return false;
    entry.bytes.resize_uninitialized(b.uncompressedSize);
    return ArchiveDecodeBlock(entry.decompressors, kMemFile, b, entry.input.data(), m_Layout.skipLzmaLength && block == 0, entry.bytes.data());
}

ArchiveStorageReader::CacheEntry* ArchiveStorageReader::AcquireBlock(uint32_t block)
{
    std::unique_lock<std::mutex> lock(m_CacheMutex);
    for (CacheEntry* entry : m_Cache)
    {
        if (entry->block != block)
            continue;
        // Another thread may be decoding it: wait for that instead of decoding twice.
        ++entry->users;
        m_CacheChanged.wait(lock, [entry] { return !entry->busy; });
        if (entry->block != block)
        {
            --entry->users;
            m_CacheChanged.notify_all();
            break;
        }
        entry->stamp = ++m_StampCounter;
        return entry;
    }
    CacheEntry* chosen = nullptr;
    if (m_Cache.size() >= kKeptDecodedBlocks)
        for (CacheEntry* entry : m_Cache)
            if (entry->users == 0 && !entry->busy && (!chosen || entry->stamp < chosen->stamp))
                chosen = entry;
    if (!chosen)
    {
        chosen = OrvixNew<CacheEntry>(kMemFile);
        m_Cache.push_back(chosen);
    }
    chosen->block = block;
    chosen->busy = true;
    chosen->users = 1;
    chosen->stamp = ++m_StampCounter;
    lock.unlock();
    const bool ok = DecodeBlock(block, *chosen);
    lock.lock();
    chosen->busy = false;
    if (!ok)
    {
        chosen->block = 0xFFFFFFFFu;
        dynamic_array<uint8_t>(kMemFile).swap(chosen->bytes);
        --chosen->users;
        chosen = nullptr;
    }
    m_CacheChanged.notify_all();
    return chosen;
}

void ArchiveStorageReader::ReleaseEntry(CacheEntry* entry)
{
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    --entry->users;
}

bool ArchiveStorageReader::ReadFromBlock(uint32_t block, uint64_t offset, uint64_t size, uint8_t* out, uint64_t* copied)
{
    const ArchiveBlockInfo& b = m_Layout.blocks[block];
    const uint32_t type = b.flags & kBlockFlagCompressionMask;
    *copied = 0;
    if (type == kCompressionNone)
        return FileRead(m_CompressedStarts[block] + offset, size, out, copied);
    CacheEntry* entry = AcquireBlock(block);
    if (!entry)
        return false;
    const uint64_t available = offset < entry->bytes.size() ? entry->bytes.size() - offset : 0;
    *copied = std::min(size, available);
    memcpy(out, entry->bytes.data() + offset, static_cast<size_t>(*copied));
    ReleaseEntry(entry);
    return true;
}

bool ArchiveStorageReader::Read(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    *bytesRead = 0;
    const size_t count = m_Layout.blocks.size();
    if (count == 0 || position >= GetStreamLength())
        return false;
    size_t block = static_cast<size_t>(std::upper_bound(m_UncompressedStarts.begin(), m_UncompressedStarts.end(), position) - m_UncompressedStarts.begin()) - 1;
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
        if (copied < wanted)
            break;
        ++block;
        offset = 0;
    }
    *bytesRead = done;
    return true;
}
