/*
 * Serves file contents block by block to cursors that lock a block, use the returned byte range
 * and unlock it again. The reading half keeps two slots, so one block can stay locked while the
 * next is loaded in the background, and it hands out zeros where a read fails. The writing half
 * has a single buffer, which goes to the file when another block is locked or when writing is
 * completed. Its destructor only closes the file, so CompleteWriting has to come last for the
 * buffered block to be stored and the length set.
 */
#include "Runtime/Serialization/Transfer/FileCacher.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystem.h"

FileCacherRead::FileCacherRead(MemoryLabel label, const CoreString& path, uint64_t cacheSize, bool prefetch)
    : m_Label(label)
    , m_CacheSize(cacheSize ? cacheSize : kFileCacherDefaultBlockSize)
    , m_FileSize(0)
    , m_Path(FileSystemToAbsolutePath(path.c_str()))
    , m_Prefetch(prefetch)
{
    FileEntry entry(m_Path.c_str());
    m_Exists = FileEntryExists(entry) && !FileEntryIsDirectory(entry);
    if (m_Exists)
        m_FileSize = FileEntrySize(entry);
    for (Slot& slot : m_Slots)
    {
        slot.buffer = static_cast<uint8_t*>(AllocateWithLabel(m_CacheSize, 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
        slot.request.path = m_Path;
    }
    m_DirectRequest.path = m_Path;
}

FileCacherRead::~FileCacherRead()
{
    for (Slot& slot : m_Slots)
    {
        // A read-ahead may still be filling this buffer, so the wait has to come before the free.
        AsyncReadWaitForCompletion(slot.request);
        FreeWithLabel(slot.buffer, m_Label);
    }
    AsyncReadCloseFile(m_Path);
}

void FileCacherRead::PrepareRequest(Slot& slot, int32_t block)
{
    const uint64_t offset = static_cast<uint64_t>(block) * m_CacheSize;
    slot.block = block;
    // The last block is short and blocks past the end are empty: with 7168-byte blocks and a
    // 10000-byte file, block 1 gets 2832 bytes and block 2 gets 0.
    slot.byteCount = offset < m_FileSize ? std::min(m_CacheSize, m_FileSize - offset) : 0;
    slot.request.offset = offset;
    slot.request.size = slot.byteCount;
    slot.request.buffer = slot.buffer;
}

void FileCacherRead::FinishRead(Slot& slot)
{
    AsyncReadWaitForCompletion(slot.request);
    if (slot.request.status.load() == kAsyncReadFailed)
    {
        if (slot.buffer)
            memset(slot.buffer, 0, slot.byteCount);
        // The zeros serve the current lock only; with the block number cleared, the next lock
        // finds no match and reads the file again.
        slot.block = -1;
    }
}

void FileCacherRead::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    Slot* slot = nullptr;
    for (Slot& s : m_Slots)
        if (s.block == block)
            slot = &s;
    if (slot)
        FinishRead(*slot); // possibly still being filled by a read-ahead
    else
    {
        // A slot is reusable only when no read is filling it and no cursor holds it. Reading in
        // order with prefetch alternates the slots: block 0 loads into slot 1, block 1 is read
        // ahead into slot 0, and locking block 1 then finds it there.
        if (!InFlight(m_Slots[1]) && m_Slots[1].lockedBlock == -1)
            slot = &m_Slots[1];
        else if (!InFlight(m_Slots[0]) && m_Slots[0].lockedBlock == -1)
            slot = &m_Slots[0];
        else
        {
            slot = &m_Slots[0];
            AsyncReadWaitForCompletion(slot->request);
        }
        PrepareRequest(*slot, block);
        // A block past the end issues no read and yields an empty range, begin equal to end.
        if (slot->byteCount != 0 && slot->buffer)
        {
            AsyncReadNow(slot->request);
            FinishRead(*slot);
        }
    }
    slot->lockedBlock = block;
    *begin = slot->buffer;
    *end = slot->buffer ? slot->buffer + slot->byteCount : nullptr;

    if (m_Prefetch)
    {
        Slot& other = slot == &m_Slots[0] ? m_Slots[1] : m_Slots[0];
        const uint64_t nextOffset = (static_cast<uint64_t>(block) + 1) * m_CacheSize;
        // Read-ahead is skipped rather than waited for when the other slot is busy, locked or
        // already holds the next block, or when the file ends before it.
        if (!InFlight(other) && other.lockedBlock == -1 && other.block != block + 1 && nextOffset < m_FileSize && other.buffer)
        {
            PrepareRequest(other, block + 1);
            AsyncReadSubmit(other.request);
        }
    }
}

void FileCacherRead::UnlockCacheBlock(int32_t block)
{
    for (Slot& s : m_Slots)
        if (s.lockedBlock == block)
        {
            // The block number stays, so locking the same block again reuses the bytes without a
            // read.
            s.lockedBlock = -1;
            return;
        }
}

void FileCacherRead::DirectRead(void* destination, uint64_t position, uint64_t size)
{
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    // Comparing by subtraction keeps a huge position plus size from wrapping around and passing
    // the check.
    if (position > m_FileSize || m_FileSize - position < size)
    {
        ErrorString("m_FileSize - position < size");
        // What the file does not hold reads as zeros.
        const uint64_t available = position < m_FileSize ? m_FileSize - position : 0;
        // For a 100-byte file, 20 bytes at position 90 give 10 from the file and 10 zeros.
        memset(bytes + available, 0, size - available);
        size = available;
    }
    if (size == 0)
        return;
    m_DirectRequest.offset = position;
    m_DirectRequest.size = size;
    m_DirectRequest.buffer = bytes;
    AsyncReadNow(m_DirectRequest);
    if (m_DirectRequest.status.load() != kAsyncReadComplete)
        memset(bytes, 0, size); // never hand out what the destination held before
}

FileCacherWrite::FileCacherWrite(MemoryLabel label, const CoreString& path, uint64_t cacheSize)
    : m_Label(label)
    , m_CacheSize(cacheSize ? cacheSize : 1)
    , m_Path(FileSystemToAbsolutePath(path.c_str()))
{
    m_Buffer = static_cast<uint8_t*>(AllocateWithLabel(m_CacheSize, 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
    FileAccessor* file = OrvixNew<FileAccessor>(m_Label);
    // On failure m_File stays null, which turns later flushes into no-ops while blocks can still
    // be locked in memory.
    if (file && file->Open(m_Path.c_str(), kFileOpenReadWrite) && file->SetLength(0))
        m_File = file;
    else
    {
        ErrorStringFormat("Could not open file %s for write", m_Path.c_str());
        OrvixDelete(file, m_Label);
        m_Failed = true;
    }
}

FileCacherWrite::~FileCacherWrite()
{
    if (m_File)
    {
        m_File->Close();
        OrvixDelete(m_File, m_Label);
    }
    FreeWithLabel(m_Buffer, m_Label);
}

void FileCacherWrite::FlushBlock()
{
    if (m_Block < 0 || !m_File)
        return;
    const uint64_t offset = static_cast<uint64_t>(m_Block) * m_CacheSize;
    uint64_t written = 0;
    // Whole blocks are written even when the data ends inside one, so the file can be longer than
    // its contents until CompleteWriting cuts it.
    if (!m_File->WriteAt(offset, m_CacheSize, m_Buffer, &written) || written != m_CacheSize)
        m_Failed = true;
    m_Extent = std::max(m_Extent, offset + written);
}

void FileCacherWrite::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    if (block != m_Block && m_Buffer)
    {
        // The flush takes its file offset from m_Block, so it must run before the new number is
        // stored.
        FlushBlock();
        m_Block = block;
        const uint64_t offset = static_cast<uint64_t>(block) * m_CacheSize;
        uint64_t read = 0;
        // A block written before is read back; anything the file does not hold is zero.
        if (m_File && offset < m_Extent)
            m_File->ReadAt(offset, std::min(m_CacheSize, m_Extent - offset), m_Buffer, &read);
        memset(m_Buffer + read, 0, m_CacheSize - read);
    }
    *begin = m_Buffer;
    *end = m_Buffer ? m_Buffer + m_CacheSize : nullptr;
}

bool FileCacherWrite::CompleteWriting(uint64_t size)
{
    if (!m_File)
        return false;
    FlushBlock();
    m_Block = -1;
    if (!m_File->SetLength(size))
        m_Failed = true;
    if (!m_File->Close())
        m_Failed = true;
    // Clearing the pointer keeps the destructor from closing the file again and makes a second
    // call return false.
    OrvixDelete(m_File, m_Label);
    m_File = nullptr;
    return !m_Failed;
}
