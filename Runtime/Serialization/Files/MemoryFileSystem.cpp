/*
 * Keeps files in memory, from the raw bytes up to a file system with folders. Three
 * reference-counted stores hold bytes: a list of fixed-size blocks, one contiguous buffer, and a
 * queue of blocks that a writer fills while readers wait for data. MemoryFile adds an open mode
 * and a current position and holds one reference to its store. MemoryFileSystem keeps its nodes in
 * an index sorted by lower-case key, where a node without data is a folder, and Open hands out a
 * MemoryFile on the node's store. Its mutex guards the index and the nodes, while each store
 * guards its own bytes, so a file that is already open reads and writes without the file system's
 * lock.
 */
#include "Runtime/Serialization/Files/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Runtime/Foundation/Strings/PathUtils.h"

// Drops one reference and destroys the store when it was the last. The release decrement and the
// acquire fence together make the writes other threads did before their own Release visible to the
// destructor.
void MemoryFileData::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_release) == 1)
    {
        std::atomic_thread_fence(std::memory_order_acquire);
        // The label is copied out first because it is a member of the object being destroyed.
        MemoryLabel label = m_Label;
        OrvixDelete(this, label);
    }
}

// --- MultiBlocksMemoryFileData ---------------------------------------------------------------------------

MultiBlocksMemoryFileData::MultiBlocksMemoryFileData(MemoryLabel label, uint64_t blockSize)
    : MemoryFileData(label), m_BlockLabel(label), m_BlockSize(blockSize ? blockSize : 8192), m_Blocks(label), m_Size(0)
{
    m_Blocks.reserve(64);
}

MultiBlocksMemoryFileData::~MultiBlocksMemoryFileData()
{
    for (uint8_t* block : m_Blocks)
        if (block)
            ORVIX_FREE(m_BlockLabel, block);
}

// Sets the number of block slots, freeing the blocks that fall off the end. New slots are null,
// which stands for a hole that reads as zeros and costs no memory until it is written. Callers
// hold m_Mutex or, as in Clone, work on an object no other thread knows yet.
void MultiBlocksMemoryFileData::ResizeBlockList(size_t count)
{
    for (size_t i = count; i < m_Blocks.size(); ++i)
        if (m_Blocks[i])
            ORVIX_FREE(m_BlockLabel, m_Blocks[i]);
    // Growing at least twofold keeps a long run of small appends from reallocating the list each
    // time a block is added.
    if (count > m_Blocks.capacity())
        m_Blocks.reserve(std::max(count, m_Blocks.capacity() * 2));
    m_Blocks.resize(count, nullptr);
}

// Copies across block borders and returns the number of bytes copied, which is short at the end of
// the file. It expects m_Mutex to be held, so that LockContiguous can call it without locking
// again.
uint64_t MultiBlocksMemoryFileData::ReadLocked(uint64_t position, uint64_t size, void* destination)
{
    if (position >= m_Size)
        return 0;
    // Comparing with the bytes left, instead of adding position and size, cannot overflow.
    if (size > m_Size - position)
        size = m_Size - position;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < size)
    {
        uint64_t p = position + done;
        size_t index = static_cast<size_t>(p / m_BlockSize);
        uint64_t offset = p % m_BlockSize;
        // Each pass stops at the block border or at the end of the request. With 8192-byte blocks,
        // reading 500 bytes from position 8000 takes 192 bytes from block 0 and then 308 from
        // block 1.
        uint64_t n = std::min(m_BlockSize - offset, size - done);
        const uint8_t* block = index < m_Blocks.size() ? m_Blocks[index] : nullptr;
        if (block)
            memcpy(out + done, block + offset, n);
        else
            memset(out + done, 0, n);
        done += n;
    }
    return size;
}

uint64_t MultiBlocksMemoryFileData::Read(uint64_t position, uint64_t size, void* destination)
{
    Mutex::AutoLock lock(m_Mutex);
    return ReadLocked(position, size, destination);
}

// Writes at any position, also past the end; the gap stays as null slots or zeroed bytes. When a
// block cannot be allocated it stops and returns what was stored so far, so the caller must
// compare the result with size.
uint64_t MultiBlocksMemoryFileData::Write(uint64_t position, uint64_t size, const void* source)
{
    Mutex::AutoLock lock(m_Mutex);
    // The second test catches a position plus size that wraps around 64 bits.
    if (size == 0 || position + size < position)
        return 0;
    // The extra one covers a partly filled last block. An end exactly on a border gives one slot
    // more than needed: 8192 bytes in 8192-byte blocks make two slots, the second one null.
    size_t needed = static_cast<size_t>((position + size) / m_BlockSize + 1);
    if (needed > m_Blocks.size())
        ResizeBlockList(needed);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < size)
    {
        uint64_t p = position + done;
        size_t index = static_cast<size_t>(p / m_BlockSize);
        uint64_t offset = p % m_BlockSize;
        uint64_t n = std::min(m_BlockSize - offset, size - done);
        uint8_t*& block = m_Blocks[index];
        if (!block)
        {
            block = static_cast<uint8_t*>(ORVIX_MALLOC_NULL(m_BlockLabel, m_BlockSize));
            if (!block)
                break;
            // The write may cover just a part of the block; the rest has to read as zeros.
            memset(block, 0, m_BlockSize);
        }
        memcpy(block + offset, in + done, n);
        done += n;
    }
    m_Size = std::max(m_Size, position + done);
    return done;
}

void MultiBlocksMemoryFileData::SetSize(uint64_t size)
{
    Mutex::AutoLock lock(m_Mutex);
    // One slot beyond the full blocks guarantees that the index used below exists, even when size
    // is a multiple of the block size or zero.
    ResizeBlockList(static_cast<size_t>(size / m_BlockSize + 1));
    // Bytes past the new end must read as zeros if the file grows again.
    if (size < m_Size)
    {
        size_t index = static_cast<size_t>(size / m_BlockSize);
        uint64_t offset = size % m_BlockSize;
        if (m_Blocks[index])
            memset(m_Blocks[index] + offset, 0, m_BlockSize - offset);
    }
    m_Size = size;
}

uint64_t MultiBlocksMemoryFileData::GetSize()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Size;
}

// Gives the whole content as one piece and keeps m_Mutex locked until UnlockContiguous, which must
// get the same pointer back. An empty file gives null, and a file that fits into its first block
// gives that block itself.
bool MultiBlocksMemoryFileData::LockContiguous(void** out)
{
    m_Mutex.Lock();
    if (m_Size == 0)
        *out = nullptr;
    else if (m_Size <= m_BlockSize && !m_Blocks.empty() && m_Blocks[0])
        *out = m_Blocks[0];
    else
    {
        // Content spread over several blocks, or a single block that is still a hole, is joined in
        // a temporary buffer. Changes made through that pointer do not reach the file.
        void* buffer = ORVIX_MALLOC_NULL(m_BlockLabel, m_Size);
        if (buffer)
            ReadLocked(0, m_Size, buffer);
        *out = buffer;
    }
    return true;
}

void MultiBlocksMemoryFileData::UnlockContiguous(void* pointer)
{
    // Any pointer other than the first block is the temporary buffer from LockContiguous. The
    // comparison holds because the mutex has been locked since then, so the block list is
    // unchanged.
    if (pointer && (m_Blocks.empty() || pointer != m_Blocks[0]))
        ORVIX_FREE(m_BlockLabel, pointer);
    m_Mutex.Unlock();
}

// Makes an independent copy under kMemFile, whatever label the source uses, and returns it with
// one reference for the caller. Holes stay holes, so a sparse file does not grow in memory by
// being cloned.
MemoryFileData* MultiBlocksMemoryFileData::Clone()
{
    Mutex::AutoLock lock(m_Mutex);
    MultiBlocksMemoryFileData* copy = OrvixNew<MultiBlocksMemoryFileData>(kMemFile, kMemFile, m_BlockSize);
    copy->ResizeBlockList(m_Blocks.size());
    for (size_t i = 0; i < m_Blocks.size(); ++i)
    {
        if (!m_Blocks[i])
            continue;
        copy->m_Blocks[i] = static_cast<uint8_t*>(ORVIX_MALLOC(kMemFile, m_BlockSize));
        memcpy(copy->m_Blocks[i], m_Blocks[i], m_BlockSize);
    }
    copy->m_Size = m_Size;
    return copy;
}

// --- SingleBlockMemoryFileData ---------------------------------------------------------------------------

SingleBlockMemoryFileData::SingleBlockMemoryFileData(MemoryLabel label, void* buffer, uint64_t length, bool takeOwnership)
    : MemoryFileData(label), m_BufferLabel(label), m_Data(nullptr), m_Length(0), m_Capacity(0), m_Owns(true)
{
    // A given buffer is used in place, and its length is both the file length and the capacity.
    // Without a buffer, length is merely capacity to reserve: the file still starts empty. An
    // owned buffer is later freed and reallocated with this label, so it must have been allocated
    // with it.
    if (buffer && length)
    {
        m_Data = static_cast<uint8_t*>(buffer);
        m_Length = length;
        m_Capacity = length;
        m_Owns = takeOwnership;
    }
    else if (length)
        Reserve(length);
}

SingleBlockMemoryFileData::~SingleBlockMemoryFileData()
{
    if (m_Owns && m_Data)
        ORVIX_FREE(m_BufferLabel, m_Data);
}

// Makes room for at least capacity bytes without changing the file length. A borrowed buffer
// cannot be reallocated, so growing it fails.
bool SingleBlockMemoryFileData::Reserve(uint64_t capacity)
{
    if (capacity <= m_Capacity)
        return true;
    if (!m_Owns)
        return false;
    // The members change only after success, so a failed growth leaves the file with its old
    // buffer and capacity.
    void* grown = ReallocateWithLabel(m_Data, capacity, 16, m_BufferLabel, kAllowFailure, __FILE__, __LINE__);
    if (!grown)
        return false;
    m_Data = static_cast<uint8_t*>(grown);
    m_Capacity = capacity;
    return true;
}

uint64_t SingleBlockMemoryFileData::Read(uint64_t position, uint64_t size, void* destination)
{
    Mutex::AutoLock lock(m_Mutex);
    if (position >= m_Length)
        return 0;
    uint64_t n = std::min(size, m_Length - position);
    memcpy(destination, m_Data + position, n);
    return n;
}

uint64_t SingleBlockMemoryFileData::Write(uint64_t position, uint64_t size, const void* source)
{
    Mutex::AutoLock lock(m_Mutex);
    if (size == 0 || position + size < position)
        return 0;
    uint64_t end = position + size;
    // A borrowed buffer has a fixed end, and a write is cut to fit. With a capacity of 100,
    // writing 20 bytes at 90 stores 10 and returns 10; writing at 100 stores nothing.
    if (!m_Owns)
    {
        if (position >= m_Capacity)
            return 0;
        if (end > m_Capacity)
        {
            size = m_Capacity - position;
            end = m_Capacity;
        }
    }
    else if (end > m_Capacity && !Reserve(std::max(m_Capacity * 2, end)))
        return 0;
    // Memory between the old end and the write position may hold leftovers from before a shrink or
    // from the allocator, so it is cleared before it becomes part of the file.
    if (position > m_Length)
        memset(m_Data + m_Length, 0, position - m_Length);
    memcpy(m_Data + position, source, size);
    m_Length = std::max(m_Length, end);
    return size;
}

// Shrinking changes just the length and keeps the memory. When growing fails, the file ends up at
// its full capacity instead of the requested size, which the caller can see through GetSize.
void SingleBlockMemoryFileData::SetSize(uint64_t size)
{
    Mutex::AutoLock lock(m_Mutex);
    if (size > m_Capacity && !Reserve(size))
        size = m_Capacity;
    if (size > m_Length)
        memset(m_Data + m_Length, 0, size - m_Length);
    m_Length = size;
}

uint64_t SingleBlockMemoryFileData::GetSize()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Length;
}

bool SingleBlockMemoryFileData::LockContiguous(void** out)
{
    // The mutex stays locked until UnlockContiguous. The pointer is the live buffer, not a copy,
    // and a write from another thread, which could reallocate it, has to wait.
    m_Mutex.Lock();
    *out = m_Length ? m_Data : nullptr;
    return true;
}

void SingleBlockMemoryFileData::UnlockContiguous(void*) { m_Mutex.Unlock(); }

MemoryFileData* SingleBlockMemoryFileData::Clone()
{
    Mutex::AutoLock lock(m_Mutex);
    // A null buffer with a length makes the constructor reserve that much and leave the length at
    // zero, so the length is set after the bytes are copied. The clone owns its memory even when
    // the source was borrowed.
    SingleBlockMemoryFileData* copy = OrvixNew<SingleBlockMemoryFileData>(kMemFile, kMemFile, nullptr, m_Length, true);
    if (m_Length)
    {
        memcpy(copy->m_Data, m_Data, m_Length);
        copy->m_Length = m_Length;
    }
    return copy;
}

// --- RingBufferMemoryFileData ----------------------------------------------------------------------------

RingBufferMemoryFileData::RingBufferMemoryFileData(MemoryLabel label)
    : MemoryFileData(label), m_BlockLabel(label), m_Queue(label), m_Pool(label)
{
}

// Sets m_Destroying before waking the waiters, so that a later rearm cannot clear the release
// flags again. A block is in one place at a time, as the write block, in the queue or in the pool,
// so the three steps free each one once.
RingBufferMemoryFileData::~RingBufferMemoryFileData()
{
    m_Destroying = true;
    ReleaseWaits(false);
    if (m_WriteBlock)
        ORVIX_FREE(m_BlockLabel, m_WriteBlock);
    for (uint8_t* b : m_Queue)
        ORVIX_FREE(m_BlockLabel, b);
    for (uint8_t* b : m_Pool)
        ORVIX_FREE(m_BlockLabel, b);
}

// Gets a block for the writer: a recycled one first, then a new one while the limit allows it,
// else it waits until DiscardBefore returns some. Null means that the allocation failed or that
// the waits were released.
uint8_t* RingBufferMemoryFileData::AcquireBlock()
{
    for (;;)
    {
        {
            Mutex::AutoLock lock(m_PoolMutex);
            if (!m_Pool.empty())
            {
                uint8_t* b = m_Pool.back();
                m_Pool.pop_back();
                return b;
            }
            if (m_Unlimited || m_BlocksAllocated < m_MaxBlocks)
            {
                uint8_t* b = static_cast<uint8_t*>(ORVIX_MALLOC_NULL(m_BlockLabel, kBlockSize));
                if (b)
                    ++m_BlocksAllocated;
                return b;
            }
        }
        if (m_PoolWaitReleased)
            return nullptr;
        // The wait happens outside m_PoolMutex, since DiscardBefore needs that lock to return
        // blocks. After waking, the loop checks the pool again because a signal alone does not
        // hand over a block.
        m_PoolSemaphore.WaitForSignal();
        if (m_PoolWaitReleased)
            return nullptr;
    }
}

// Appends to the stream and ignores the position. Bytes become readable when their block is full
// or when FinishWriting queues the rest. The write block and its offset are used without a lock,
// so one thread at a time may write, and FinishWriting must not overlap with it. A short count
// means that no further block could be had.
uint64_t RingBufferMemoryFileData::Write(uint64_t, uint64_t size, const void* source)
{
    if (m_WriteFinished || size == 0)
        return 0;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < size)
    {
        if (!m_WriteBlock)
        {
            m_WriteBlock = AcquireBlock();
            m_WriteOffset = 0;
            if (!m_WriteBlock)
                break;
        }
        uint64_t n = std::min<uint64_t>(kBlockSize - m_WriteOffset, size - done);
        memcpy(m_WriteBlock + m_WriteOffset, in + done, n);
        m_WriteOffset += static_cast<uint32_t>(n);
        done += n;
        if (m_WriteOffset == kBlockSize)
        {
            {
                Mutex::AutoLock lock(m_QueueMutex);
                m_Queue.push_back(m_WriteBlock);
                m_Readable += kBlockSize;
            }
            m_WriteBlock = nullptr;
            m_WriteOffset = 0;
            if (!m_DataWaitReleased)
                m_DataSemaphore.Signal();
        }
    }
    return done;
}

// Reads from an absolute stream position and blocks until size bytes are there, the writer has
// finished or the waits are released. Reading does not consume anything; blocks are recycled
// through DiscardBefore.
uint64_t RingBufferMemoryFileData::Read(uint64_t position, uint64_t size, void* destination)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < size)
    {
        // Read before looking at the queue: FinishWriting queues the last bytes first, so a reader that
        // saw the flag and then finds nothing has truly reached the end.
        bool finished = m_WriteFinished.load();
        const uint8_t* block = nullptr;
        uint64_t available = 0;
        uint64_t offset = 0;
        {
            Mutex::AutoLock lock(m_QueueMutex);
            // Data before the start has been discarded and its blocks may already hold newer
            // bytes, so the read ends here.
            if (position + done < m_StartPosition)
                return done;
            // Positions are turned into queue indexes relative to the first block kept. If the
            // start is at two blocks and the position is 10 bytes into the fourth, relative is one
            // block plus 10, which gives index 1 and offset 10.
            uint64_t relative = position + done - m_StartPosition;
            size_t index = static_cast<size_t>(relative / kBlockSize);
            if (index < m_Queue.size() && relative < m_Readable)
            {
                block = m_Queue[index];
                offset = relative % kBlockSize;
                available = std::min<uint64_t>(m_Readable - relative, kBlockSize - offset);
                available = std::min(available, size - done);
                // The copy runs under the queue lock so that DiscardBefore cannot hand this block
                // back to the writer halfway through.
                memcpy(out + done, block + offset, available);
            }
        }
        if (block && available)
        {
            done += available;
            continue;
        }
        // Checked after the queue, so that data already queued is still delivered when the waits
        // are released.
        if (m_DataWaitReleased)
            return done;
        if (finished)
        {
            m_DataSemaphore.Signal(); // pass the wake-up on to any other waiting reader
            return done;
        }
        m_DataSemaphore.WaitForSignal();
    }
    return done;
}

// The stream position just after the last readable byte. It includes discarded bytes, so it does
// not shrink, and leaves out those still waiting in the write block.
uint64_t RingBufferMemoryFileData::GetSize()
{
    Mutex::AutoLock lock(m_QueueMutex);
    return m_StartPosition + m_Readable;
}

// The limit can be raised but not lowered; a smaller count has no effect.
void RingBufferMemoryFileData::SetMaxBlocks(uint32_t count)
{
    Mutex::AutoLock lock(m_PoolMutex);
    m_MaxBlocks = std::max(m_MaxBlocks, count);
}

void RingBufferMemoryFileData::SetUnlimited(bool unlimited) { m_Unlimited = unlimited; }

// With rearm false, frees threads blocked in Read or AcquireBlock and keeps later calls from
// blocking. With rearm true, clears leftover signals and lets calls wait again.
void RingBufferMemoryFileData::ReleaseWaits(bool rearm)
{
    if (!rearm)
    {
        // The flags are set before the signals, so a woken thread finds them set and returns
        // instead of waiting again.
        m_PoolWaitReleased = true;
        m_DataWaitReleased = true;
        m_PoolSemaphore.Signal();
        m_DataSemaphore.Signal();
        return;
    }
    m_PoolSemaphore.Reset();
    m_DataSemaphore.Reset();
    if (!m_Destroying)
    {
        m_PoolWaitReleased = false;
        m_DataWaitReleased = false;
    }
}

// Recycles the blocks that lie wholly before position. Discarding up to one and a half blocks from
// the start frees one block and keeps the second. A partly filled last block is kept too, since
// m_Readable must cover a whole block.
void RingBufferMemoryFileData::DiscardBefore(uint64_t position)
{
    dynamic_array<uint8_t*> freed(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_QueueMutex);
        if (position < m_StartPosition + kBlockSize)
            return;
        size_t count = 0;
        while (count < m_Queue.size() && m_StartPosition + kBlockSize <= position && m_Readable >= kBlockSize)
        {
            freed.push_back(m_Queue[count]);
            ++count;
            m_StartPosition += kBlockSize;
            m_Readable -= kBlockSize;
        }
        m_Queue.erase(m_Queue.begin(), m_Queue.begin() + count);
    }
    if (freed.empty())
        return;
    {
        // The queue lock is released before the pool lock is taken, so the two are not held
        // together here and readers are not held up while blocks go back.
        Mutex::AutoLock lock(m_PoolMutex);
        for (uint8_t* b : freed)
            m_Pool.push_back(b);
    }
    // One signal for each block returned, so that as many waiting acquisitions can go on.
    if (!m_PoolWaitReleased)
        m_PoolSemaphore.Signal(static_cast<int32_t>(freed.size()));
}

// Queues the partly filled block and marks the end of the stream. Such a block can only be the
// last one, because Read finds blocks by dividing by the full block size; Write refuses data from
// then on.
void RingBufferMemoryFileData::FinishWriting()
{
    if (m_WriteBlock)
    {
        Mutex::AutoLock lock(m_QueueMutex);
        m_Queue.push_back(m_WriteBlock);
        m_Readable += m_WriteOffset;
        m_WriteBlock = nullptr;
        m_WriteOffset = 0;
    }
    m_WriteFinished = true;
    if (!m_DataWaitReleased)
        m_DataSemaphore.Signal();
}

// --- MemoryFile ------------------------------------------------------------------------------------------

MemoryFile::MemoryFile(MemoryLabel label, MemoryFileData* data, FileOpenMode mode)
    : m_Data(data), m_Mode(mode), m_Label(label), m_Position(0)
{
    if (m_Data)
        m_Data->AddRef();
    else
        m_Data = OrvixNew<MultiBlocksMemoryFileData>(label, label, 8192);
}

MemoryFile::~MemoryFile() { Close(); }

bool MemoryFile::Close()
{
    if (m_Data)
        m_Data->Release();
    m_Data = nullptr;
    return true;
}

// Reading at or past the end succeeds with zero bytes and leaves the position alone. Otherwise the
// current position moves behind the bytes read, so a following Read continues from there. Files
// opened for writing or appending refuse to read.
bool MemoryFile::ReadAt(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    if (!m_Data || m_Mode == kFileOpenWrite || m_Mode == kFileOpenAppend)
        return false;
    if (bytesRead)
        *bytesRead = 0;
    if (position >= m_Data->GetSize())
        return true;
    uint64_t n = m_Data->Read(position, size, buffer);
    m_Position = position + n;
    if (bytesRead)
        *bytesRead = n;
    return true;
}

bool MemoryFile::Read(uint64_t size, void* buffer, uint64_t* bytesRead) { return ReadAt(m_Position, size, buffer, bytesRead); }

// A true result does not mean that everything was stored: a short write shows up in bytesWritten
// alone. The current position moves behind what was written.
bool MemoryFile::WriteAt(uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten)
{
    if (!m_Data || m_Mode == kFileOpenRead)
        return false;
    uint64_t n = m_Data->Write(position, size, data);
    m_Position = position + n;
    if (bytesWritten)
        *bytesWritten = n;
    return true;
}

bool MemoryFile::Write(uint64_t size, const void* data, uint64_t* bytesWritten) { return WriteAt(m_Position, size, data, bytesWritten); }

bool MemoryFile::Seek(int64_t offset, FileOrigin origin)
{
    int64_t size = m_Data ? static_cast<int64_t>(m_Data->GetSize()) : 0;
    int64_t target;
    // From the end, a positive offset counts backwards: with 100 bytes, an offset of 10 goes to
    // 90.
    if (origin == kFileOriginEnd)
        target = size - offset;
    else if (origin == kFileOriginCurrent)
        target = static_cast<int64_t>(m_Position) + offset;
    else
        target = offset;
    // The end itself is a valid target, but a seek cannot go beyond it. A failed seek leaves the
    // position unchanged.
    if (target < 0 || target > size)
        return false;
    m_Position = static_cast<uint64_t>(target);
    return true;
}

bool MemoryFile::SetLength(uint64_t length)
{
    if (!m_Data || m_Mode == kFileOpenRead)
        return false;
    m_Data->SetSize(length);
    return true;
}

FileEntry MakeMemoryBufferEntry(MemoryLabel label, FileOpenMode mode, void* buffer, uint64_t length, bool takeOwnership)
{
    SingleBlockMemoryFileData* data = OrvixNew<SingleBlockMemoryFileData>(label, label, buffer, length, takeOwnership);
    MemoryFile* file = OrvixNew<MemoryFile>(label, label, data, mode);
    data->Release(); // the file holds the only reference
    return MakeAdapterEntry(label, file, true);
}

// --- MemoryFileSystem ------------------------------------------------------------------------------------

MemoryFileSystem::MemoryFileSystem(const char* prefix)
{
    size_t n = strlen(prefix);
    while (n > 0 && prefix[n - 1] == '/')
        --n;
    m_Prefix.assign(prefix, n);
    // The root folder has the empty key. It has to exist for listing or looking up the top level,
    // and the prefix must be set first because CreateNode strips it from paths.
    CreateNode(CoreString(kMemFile), "", false);
}

MemoryFileSystem::~MemoryFileSystem()
{
    for (IndexItem& item : m_Index)
    {
        if (item.node->data)
            item.node->data->Release();
        OrvixDelete(item.node, kMemFile);
    }
}

// Turns a path into its index key: without the prefix, without one trailing slash and with ASCII
// letters in lower case, so lookups ignore case. After the prefix, "Data/Foo.TXT/" becomes
// "data/foo.txt".
CoreString MemoryFileSystem::MakeKey(const char* path) const
{
    // Only paths that begin with the prefix are ours; the prefix and the slashes after it are dropped.
    const char* rest = FilePathSkipPrefix(path, m_Prefix.c_str(), m_Prefix.size(), true);
    size_t n = strlen(rest);
    if (n > 0 && rest[n - 1] == '/')
        --n;
    CoreString key(rest, n, kMemFile);
    char* p = key.mutable_data();
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] + 32);
    return key;
}

size_t MemoryFileSystem::LowerBound(const CoreString& key) const
{
    const IndexItem* at = std::lower_bound(m_Index.begin(), m_Index.end(), key,
        [](const IndexItem& item, const CoreString& k) { return item.key < k; });
    return static_cast<size_t>(at - m_Index.begin());
}

MemoryFileSystem::Node* MemoryFileSystem::FindNode(const CoreString& key) const
{
    size_t i = LowerBound(key);
    return i < m_Index.size() && m_Index[i].key == key ? m_Index[i].node : nullptr;
}

// Adds a node at its sorted place; file chooses between an empty store and a folder. The key must
// not be in the index yet, which callers check with FindNode.
MemoryFileSystem::Node* MemoryFileSystem::CreateNode(const CoreString& key, const char* path, bool file)
{
    Node* node = OrvixNew<Node>(kMemFile);
    if (file)
        node->data = OrvixNew<MultiBlocksMemoryFileData>(kMemFile, kMemFile, 8192);
    // Keep the spelling when it differs from the key in letter case.
    const char* rest = FilePathSkipPrefix(path, m_Prefix.c_str(), m_Prefix.size(), true);
    if (strncmp(rest, key.c_str(), key.size()) != 0)
        node->spelledPath.assign(rest, key.size());
    size_t i = LowerBound(key);
    m_Index.insert(m_Index.begin() + i, IndexItem{key, node});
    return node;
}

// Deletes the node and drops its reference to the data; a MemoryFile that is still open keeps the
// data alive with its own. Later indexes move down by one and pointers to this node become
// invalid.
void MemoryFileSystem::RemoveAt(size_t index)
{
    Node* node = m_Index[index].node;
    if (node->data)
        node->data->Release();
    OrvixDelete(node, kMemFile);
    m_Index.erase(m_Index.begin() + index);
}

// Gives the half-open range of everything below a folder, at any depth. It relies on the sort
// order, which keeps keys with a common prefix together.
void MemoryFileSystem::RangeBelow(const CoreString& key, size_t& first, size_t& last) const
{
    if (key.empty())
    {
        first = LowerBound(key) + 1; // everything after the root
        last = m_Index.size();
        return;
    }
    // The slash keeps siblings out: below "a" it finds "a/x" and "a/y" but not "ab".
    CoreString prefix = key + "/";
    first = LowerBound(prefix);
    last = first;
    while (last < m_Index.size() && strncmp(m_Index[last].key.c_str(), prefix.c_str(), prefix.size()) == 0)
        ++last;
}

// Reading needs an existing file that is not open for writing. The other modes create a missing
// file and allow one writer at a time, though readers may already be open.
bool MemoryFileSystem::Open(FileEntry& entry, FileOpenMode mode, uint32_t)
{
    MemoryFile* file = nullptr;
    {
        Mutex::AutoLock lock(m_Mutex);
        CoreString key = MakeKey(entry.path);
        Node* node = FindNode(key);
        if (mode == kFileOpenRead)
        {
            if (!node || (node->data && node->state == kNodeOpenWrite) || !node->data)
                return false;
            node->state = kNodeOpenRead;
            file = OrvixNew<MemoryFile>(kMemFile, kMemFile, node->data, kFileOpenRead);
        }
        else if (mode == kFileOpenWrite || mode == kFileOpenReadWrite || mode == kFileOpenAppend)
        {
            if (!node)
                node = CreateNode(key, entry.path, true);
            if (!node->data || node->state == kNodeOpenWrite)
                return false;
            // The data is shared with a copied file, so the writer gets its own clone first.
            // Readers that are already open keep the old data through their reference.
            if (node->shared)
            {
                MemoryFileData* clone = node->data->Clone();
                if (!clone)
                    return false;
                node->data->Release();
                node->data = clone;
                node->shared = false;
            }
            node->state = kNodeOpenWrite;
            file = OrvixNew<MemoryFile>(kMemFile, kMemFile, node->data, mode);
            if (mode == kFileOpenWrite && !file->SetLength(0))
                file->Close();
            if (mode == kFileOpenAppend && !file->Seek(0, kFileOriginEnd))
                file->Close();
        }
        else
            return false;
    }
    if (file->IsOpen())
    {
        entry.owningHandler = this;
        entry.accessingHandler = this;
        entry.nativeHandle = static_cast<IFile*>(file);
        return true;
    }
    OrvixDelete(file, kMemFile);
    entry.errorCode = kFileSystemErrorFailed;
    return false;
}

// The handle was stored as an IFile pointer, so it must be cast back to IFile before going down to
// MemoryFile.
static MemoryFile* EntryFile(FileEntry& entry)
{
    return static_cast<MemoryFile*>(static_cast<IFile*>(entry.nativeHandle));
}

bool MemoryFileSystem::Close(FileEntry& entry)
{
    if (MemoryFile* f = EntryFile(entry))
    {
        OrvixDelete(f, kMemFile);
        entry.errorCode = kFileSystemErrorNone;
        entry.nativeHandle = nullptr;
    }
    Mutex::AutoLock lock(m_Mutex);
    if (Node* node = FindNodePath(entry.path))
        if (!node->data || node->data->GetRefCount() == 1)
            node->state = kNodeClosed;
    return true;
}

uint64_t MemoryFileSystem::GetSize(FileEntry& entry)
{
    if (MemoryFile* f = EntryFile(entry))
        return f->GetSize();
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNodePath(entry.path);
    return node && node->data ? node->data->GetSize() : 0;
}

bool MemoryFileSystem::OwnsPath(const char* path) { return IsAbsolutePath(path); }

CoreString MemoryFileSystem::ToAbsolutePath(const char* path) { return AppendPathName(m_Prefix, path); }

bool MemoryFileSystem::IsAbsolutePath(const char* path)
{
    return path != nullptr && strncmp(path, m_Prefix.c_str(), m_Prefix.size()) == 0;
}

void MemoryFileSystem::AttachEntry(FileEntry& entry)
{
    entry.owningHandler = this;
    entry.accessingHandler = this;
}

bool MemoryFileSystem::GetParentDirectory(const char* path, CoreString& out)
{
    out = DeleteLastPathNameComponent(path);
    Mutex::AutoLock lock(m_Mutex);
    return FindNodePath(out.c_str()) != nullptr;
}

// A forward slash takes precedence; a backslash counts as a separator only in a path without any
// forward slash.
const char* MemoryFileSystem::GetFileName(const char* path)
{
    if (const char* slash = strrchr(path, '/'))
        return slash + 1;
    if (const char* backslash = strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

bool MemoryFileSystem::IsDirectory(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNodePath(path);
    return node && !node->data;
}

bool MemoryFileSystem::TestFlag4(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNodePath(path);
    return node && node->flags == 4; // the whole word, not the bit
}

FileTime MemoryFileSystem::GetLastModified(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNodePath(path);
    return node ? node->time : 0;
}

bool MemoryFileSystem::IsInUse(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNodePath(path);
    return node && node->data && node->state == kNodeOpenWrite;
}

bool MemoryFileSystem::SetFlags(const char* path, uint32_t mask, uint32_t value)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNodePath(path);
    if (!node)
        return false;
    // Bits in mask are replaced and the others kept: flags 6 with mask 3 and value 1 become 5.
    // Bits of value outside the mask are set as well.
    node->flags = value | (node->flags & ~mask);
    return true;
}

bool MemoryFileSystem::CreateFile(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    CoreString key = MakeKey(path);
    if (FindNode(key))
        return false;
    CreateNode(key, path, true);
    return true;
}

bool MemoryFileSystem::CreateDirectory(const char* path)
{
    const CoreString standard = StandardizePathName(CoreString(path));
    Mutex::AutoLock lock(m_Mutex);
    CoreString key = MakeKey(standard.c_str());
    if (FindNode(key))
        return false;
    CreateNode(key, standard.c_str(), false);
    return true;
}

// Removes a file or a folder. A folder with content needs recursive, and the check comes before
// anything is removed, so a refused call changes nothing.
bool MemoryFileSystem::Delete(const char* path, bool recursive)
{
    Mutex::AutoLock lock(m_Mutex);
    CoreString key = MakeKey(path);
    Node* node = FindNode(key);
    if (!node)
        return false;
    if (!node->data)
    {
        size_t first, last;
        RangeBelow(key, first, last);
        if (first < last && !recursive)
            return false;
        // Going from the back keeps the lower indexes of the range valid while entries are
        // removed.
        for (size_t i = last; i-- > first;)
            RemoveAt(i);
    }
    // The root stays in place: deleting it recursively just empties the file system.
    if (!key.empty())
        RemoveAt(LowerBound(key));
    return true;
}

bool MemoryFileSystem::Lock(FileEntry&, FileLockMode)
{
    Mutex::AutoLock lock(m_Mutex);
    return false;
}

bool MemoryFileSystem::SetLastModified(const char*)
{
    Mutex::AutoLock lock(m_Mutex);
    return false;
}

// Copies without moving bytes: both nodes refer to the same store until one is opened for writing.
// Copying a file onto itself succeeds and changes nothing.
bool MemoryFileSystem::CopyFile(FileEntry& from, FileEntry& to)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* source = FindNodePath(from.path);
    if (!source || !source->data || source->state == kNodeOpenWrite)
        return false;
    CoreString key = MakeKey(to.path);
    Node* target = FindNode(key);
    if (target == source)
        return true;
    if (!target)
        target = CreateNode(key, to.path, false);
    // Releasing before taking the new reference is fine even if both nodes already share the
    // store, because the source's own reference keeps it alive.
    if (target->data)
        target->data->Release();
    source->data->AddRef();
    target->data = source->data;
    target->shared = true;
    source->shared = true; // whichever side writes first takes its own copy
    return true;
}

// Renames a file or a folder with all that lies below it, replacing an existing file at the target
// but not an existing folder. All checks come before the first change.
bool MemoryFileSystem::Move(FileEntry& from, FileEntry& to)
{
    Mutex::AutoLock lock(m_Mutex);
    CoreString fromKey = MakeKey(from.path);
    CoreString toKey = MakeKey(to.path);
    if (fromKey.empty())
        return false;
    Node* source = FindNode(fromKey);
    Node* target = FindNode(toKey);
    if (!source || (target && !target->data) || target == source || (target && target->state == kNodeOpenWrite))
        return false;
    // A directory cannot move below itself.
    if (toKey.size() > fromKey.size() && strncmp(toKey.c_str(), fromKey.c_str(), fromKey.size()) == 0 && toKey[fromKey.size()] == '/')
        return false;

    size_t first = 0, last = 0;
    if (!source->data)
    {
        RangeBelow(fromKey, first, last);
        for (size_t i = first; i < last; ++i)
            if (m_Index[i].node->data && m_Index[i].node->state == kNodeOpenWrite)
                return false;
    }
    // Collect the moved keys first: the index changes while moving. A descendant keeps the spelling it was
    // created with below the moved folder.
    dynamic_array<std::pair<CoreString, CoreString>> moved(kMemTempAlloc);
    // The moved item itself gets an empty spelling, since it takes its name from the target path.
    moved.push_back(std::make_pair(fromKey, CoreString(kMemTempAlloc)));
    for (size_t i = first; i < last; ++i)
    {
        const Node* node = m_Index[i].node;
        moved.push_back(std::make_pair(m_Index[i].key, node->spelledPath.empty() ? m_Index[i].key : node->spelledPath));
    }
    CoreString toPath(to.path);
    for (const auto& [oldKey, spelled] : moved)
    {
        CoreString newPath = toPath;
        if (!spelled.empty())
            newPath.append(spelled.c_str() + fromKey.size());
        // The source's own part of the path is cut off and the rest put behind the target: moving
        // "a" to "x/b" turns "a/C.txt" into "x/b/C.txt".
        CoreString newKey = MakeKey(newPath.c_str());
        Node* old = FindNode(oldKey);
        Node* dest = FindNode(newKey);
        if (dest)
        {
            if (dest->data)
                dest->data->Release();
            dest->data = nullptr;
            dest->shared = false;
        }
        else
        {
            dest = CreateNode(newKey, newPath.c_str(), false);
            old = FindNode(oldKey);
        }
        dest->data = old->data;
        dest->time = old->time;
        dest->flags = old->flags;
        dest->shared = old->shared;
        // The reference has passed to the destination; without clearing it, RemoveAt would release
        // the data that was just moved.
        old->data = nullptr;
        RemoveAt(LowerBound(oldKey));
    }
    return true;
}

// Lists what lies below a folder, with the prefix in the results if the given path had it. An
// unknown path returns false.
bool MemoryFileSystem::Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t*, uint32_t filter)
{
    bool prefixed = IsAbsolutePath(entry.path);
    Mutex::AutoLock lock(m_Mutex);
    CoreString key = MakeKey(entry.path);
    if (!FindNode(key))
        return false;
    size_t first, last;
    RangeBelow(key, first, last);
    // The part of each key to skip is the folder and its slash. For "data" that is 5, so
    // "data/x.txt" leaves "x.txt" and is listed, while "data/sub/y" leaves a slash and is listed
    // only when recursive.
    size_t skip = key.empty() ? 0 : key.size() + 1;
    for (size_t i = first; i < last; ++i)
    {
        const IndexItem& item = m_Index[i];
        if (!recursive && strchr(item.key.c_str() + skip, '/') != nullptr)
            continue;
        const CoreString& name = item.node->spelledPath.empty() ? item.key : item.node->spelledPath;
        CoreString path(kMemTempAlloc);
        if (prefixed)
        {
            path = m_Prefix;
            path.push_back('/');
        }
        path.append(name);
        FileEntryInfo& info = FileEntryInfoAppend(out, path.c_str(), path.size());
        info.isDirectory = item.node->data ? 0 : 1;
        info.modificationTime = item.node->time;
        // The filter needs a filled entry, so each one is appended first and taken off again if it
        // matches; the filter names what to leave out.
        if (FileEntryInfoMatchesFilter(info, filter))
            out.pop_back();
    }
    return true;
}

bool MemoryFileSystem::Exists(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    return FindNodePath(path) != nullptr;
}
