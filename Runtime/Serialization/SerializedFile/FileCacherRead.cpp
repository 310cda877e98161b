/*
 * Serves byte ranges of one file, either straight into the caller's memory through DirectRead or
 * as whole blocks held in two slots. Both routes end in ReadRange, which repeats partial reads and
 * zero-fills the rest, so callers get defined bytes and no error code. The size taken at opening
 * bounds both routes, and a file that did not open has size 0.
 */
#include "Runtime/Serialization/SerializedFile/FileCacherRead.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

FileCacherRead::FileCacherRead(MemoryLabel label, const char* path, uint64_t blockSize, bool prefetch)
    : m_Label(label), m_BlockSize(blockSize ? blockSize : 7168), m_FileSize(0), m_Path(FileSystemToAbsolutePath(path)),
      m_NextVictim(1)
{
    (void)prefetch; // blocks are read on demand; nothing asks for read-ahead
    for (Slot& slot : m_Slots)
        slot.buffer = static_cast<uint8_t*>(AllocateWithLabel(m_BlockSize, 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
    if (m_Accessor.Open(m_Path.c_str(), kFileOpenRead))
        m_FileSize = m_Accessor.Size();
}

FileCacherRead::~FileCacherRead()
{
    if (m_Accessor.IsOpen())
        m_Accessor.Close();
    for (Slot& slot : m_Slots)
        FreeWithLabel(slot.buffer, m_Label);
}

void FileCacherRead::ReadRange(void* destination, uint64_t position, uint64_t size)
{
    uint64_t done = 0;
    if (m_Accessor.IsOpen())
    {
        while (done < size)
        {
            uint64_t got = 0;
            if (!m_Accessor.ReadAt(position + done, size - done, static_cast<uint8_t*>(destination) + done, &got) || got == 0)
                break;
            done += got;
        }
    }
    // A failed or short read must not hand out what the buffer held before.
    if (done < size)
        memset(static_cast<uint8_t*>(destination) + done, 0, size - done);
}

void FileCacherRead::DirectRead(void* destination, uint64_t position, uint64_t size)
{
    // Subtracting instead of adding position and size keeps a huge size from wrapping past the
    // check.
    if (position > m_FileSize || m_FileSize - position < size)
    {
        ErrorString("m_FileSize - position < size");
        // With a 100-byte file, position 90 and size 20, 10 bytes are read and the last 10 become
        // zeros.
        const uint64_t available = position < m_FileSize ? m_FileSize - position : 0;
        memset(static_cast<uint8_t*>(destination) + available, 0, size - available);
        size = available;
    }
    if (size)
        ReadRange(destination, position, size);
}

void FileCacherRead::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    Slot* slot = nullptr;
    for (Slot& s : m_Slots)
        if (s.block == block)
            slot = &s;
    if (slot == nullptr)
    {
        // Prefer a slot nobody holds; the cursor holds at most one block at a time.
        uint32_t victim = m_NextVictim;
        if (m_Slots[victim].locks != 0)
            victim ^= 1u;
        m_NextVictim = victim ^ 1u;
        slot = &m_Slots[victim];
        slot->block = block;
        const uint64_t offset = static_cast<uint64_t>(block) * m_BlockSize;
        slot->bytes = 0;
        if (block >= 0 && offset < m_FileSize)
        {
            // The last block may be short: 10000 bytes in blocks of 7168 leave 2832 for block 1.
            const uint64_t left = m_FileSize - offset;
            slot->bytes = static_cast<uint32_t>(left < m_BlockSize ? left : m_BlockSize);
            ReadRange(slot->buffer, offset, slot->bytes);
        }
    }
    ++slot->locks;
    *begin = slot->buffer;
    *end = slot->buffer + slot->bytes;
}

void FileCacherRead::UnlockCacheBlock(int32_t block)
{
    for (Slot& s : m_Slots)
        if (s.block == block && s.locks > 0)
        {
            // At zero locks the slot keeps its data, so locking the same block again needs no read
            // until the slot is reused.
            --s.locks;
            return;
        }
}
