/*
 * Declares reference-counted byte stores, a file object that reads and writes one of them, and a
 * path handler that indexes such stores by name. The stores take absolute positions and keep no
 * cursor; MemoryFile adds the position, so several files can share one store and move
 * independently. A store is born with one reference, and AddRef and Release decide its life from
 * then on. The handler finds its nodes through keys made from paths and guards its index with one
 * mutex.
 */
#pragma once
// Files in memory: shared, reference-counted data objects served through MemoryFile, and a handler that
// keeps a case-insensitive tree of them under a path prefix ("mem:/" for the global instance).
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileSystemInternal.h"

// The count starts at one, so whoever constructs the object already owes one Release. Copying is
// deleted because a copied count would not match the references really held; Clone is the way to
// get a second object.
class MemoryFileData
{
public:
    explicit MemoryFileData(MemoryLabel label) : m_Label(label), m_RefCount(1) {}
    MemoryFileData(const MemoryFileData&) = delete;
    MemoryFileData& operator=(const MemoryFileData&) = delete;
    virtual ~MemoryFileData() = default;

    // Relaxed order is enough, since the caller must already hold a reference and the increment
    // publishes no data to other threads.
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Destroys and frees the object (under its label) when the last reference goes.
    void Release();
    // A snapshot: other holders can change the count before the caller looks at the result.
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

    // May refuse, as the ring buffer does with false and a null pointer, so a caller needs a path
    // through Read as well.
    virtual bool LockContiguous(void** out) = 0;
    virtual void UnlockContiguous(void* pointer) = 0;
    virtual uint64_t Read(uint64_t position, uint64_t size, void* destination) = 0;
    virtual uint64_t Write(uint64_t position, uint64_t size, const void* source) = 0;
    virtual void SetSize(uint64_t size) = 0;
    virtual uint64_t GetSize() = 0;
    // Can return null, as the ring buffer does, so check the result before using it.
    virtual MemoryFileData* Clone() = 0;

private:
    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount;
};

// Growable data in fixed-size blocks; blocks never written read as zeros.
class MultiBlocksMemoryFileData : public MemoryFileData
{
public:
    // With the default of 8192, position 20000 falls in block 2 at offset 3616, because two whole
    // blocks cover 16384 bytes.
    MultiBlocksMemoryFileData(MemoryLabel label, uint64_t blockSize = 8192);
    ~MultiBlocksMemoryFileData() override;

    bool LockContiguous(void** out) override;
    void UnlockContiguous(void* pointer) override;
    uint64_t Read(uint64_t position, uint64_t size, void* destination) override;
    uint64_t Write(uint64_t position, uint64_t size, const void* source) override;
    void SetSize(uint64_t size) override;
    uint64_t GetSize() override;
    MemoryFileData* Clone() override;

private:
    uint64_t ReadLocked(uint64_t position, uint64_t size, void* destination);
    void ResizeBlockList(size_t count);

    MemoryLabel m_BlockLabel;
    uint64_t m_BlockSize;
    dynamic_array<uint8_t*> m_Blocks;
    // Kept apart from the block count because a size need not fill its last block: 10000 bytes
    // need two blocks, which have room for 16384.
    uint64_t m_Size;
    Mutex m_Mutex;
};

// One contiguous buffer, possibly borrowed from the caller (then it never grows past its end).
class SingleBlockMemoryFileData : public MemoryFileData
{
public:
    // Without takeOwnership the caller's buffer has to stay valid as long as a reference to this
    // object exists.
    SingleBlockMemoryFileData(MemoryLabel label, void* buffer, uint64_t length, bool takeOwnership);
    ~SingleBlockMemoryFileData() override;

    bool LockContiguous(void** out) override;
    void UnlockContiguous(void* pointer) override;
    uint64_t Read(uint64_t position, uint64_t size, void* destination) override;
    uint64_t Write(uint64_t position, uint64_t size, const void* source) override;
    void SetSize(uint64_t size) override;
    uint64_t GetSize() override;
    MemoryFileData* Clone() override;

private:
    bool Reserve(uint64_t capacity);

    MemoryLabel m_BufferLabel;
    uint8_t* m_Data;
    uint64_t m_Length;
    // Room in the buffer, as opposed to m_Length, the bytes that belong to the file; m_Length must
    // not exceed it.
    uint64_t m_Capacity;
    bool m_Owns;
    Mutex m_Mutex;
};

// Bounded single-writer stream: readers read absolute positions and block until the bytes arrive.
class RingBufferMemoryFileData : public MemoryFileData
{
public:
    // Being 32 bits wide, it needs widening before it is multiplied by a large 32-bit block count:
    // 131072 blocks times 32768 would wrap to 0.
    enum : uint32_t { kBlockSize = 32768 };

    explicit RingBufferMemoryFileData(MemoryLabel label);
    ~RingBufferMemoryFileData() override;

    // The stream lies in separate blocks, so there is no single pointer to give. Clearing the
    // output keeps a caller from using an old value.
    bool LockContiguous(void** out) override { *out = nullptr; return false; }
    void UnlockContiguous(void*) override {}
    uint64_t Read(uint64_t position, uint64_t size, void* destination) override;
    uint64_t Write(uint64_t position, uint64_t size, const void* source) override;
    // Ignored without a report, so a caller cannot tell from this call that the length stayed as
    // it was.
    void SetSize(uint64_t) override {}
    uint64_t GetSize() override;
    MemoryFileData* Clone() override { return nullptr; }

    void SetMaxBlocks(uint32_t count);
    void SetUnlimited(bool unlimited);
    void ReleaseWaits(bool rearm);
    void DiscardBefore(uint64_t position);
    void FinishWriting();

private:
    uint8_t* AcquireBlock();

    MemoryLabel m_BlockLabel;
    uint32_t m_BlocksAllocated = 0;
    // Four blocks of 32768 bytes come to 131072 bytes.
    uint32_t m_MaxBlocks = 4;
    uint32_t m_WriteOffset = 0;
    uint8_t* m_WriteBlock = nullptr;
    uint64_t m_StartPosition = 0;
    uint64_t m_Readable = 0;
    dynamic_array<uint8_t*> m_Queue;
    Mutex m_QueueMutex;
    dynamic_array<uint8_t*> m_Pool;
    Mutex m_PoolMutex;
    // These flags are atomic, so one thread can set them while another reads them without sharing
    // either mutex.
    std::atomic<bool> m_Unlimited{true};
    std::atomic<bool> m_WriteFinished{false};
    std::atomic<bool> m_PoolWaitReleased{false};
    std::atomic<bool> m_DataWaitReleased{false};
    std::atomic<bool> m_Destroying{false};
    Semaphore m_PoolSemaphore;
    Semaphore m_DataSemaphore;
};

class MemoryFile : public IFile
{
public:
    // Takes a reference on the data; null data starts a new empty file.
    MemoryFile(MemoryLabel label, MemoryFileData* data, FileOpenMode mode);
    ~MemoryFile() override;

    // Open and closed differ by m_Data alone, so the pointer has to be null once the file is
    // closed.
    bool IsOpen() override { return m_Data != nullptr; }
    bool Close() override;
    bool ReadAt(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool Read(uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool WriteAt(uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten) override;
    bool Write(uint64_t size, const void* data, uint64_t* bytesWritten) override;
    bool Seek(int64_t offset, FileOrigin origin) override;
    uint64_t GetPosition() override { return m_Position; }
    bool SetLength(uint64_t length) override;
    // Answers 0 on a closed file, the same as for an empty one; IsOpen tells the two apart.
    uint64_t GetSize() override { return m_Data ? m_Data->GetSize() : 0; }
    // There is no lower storage to push bytes to, so this succeeds even on a closed file.
    bool Flush() override { return true; }

    // Adds no reference. A caller that keeps the pointer beyond this file's life has to call
    // AddRef itself.
    MemoryFileData* GetData() { return m_Data; }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

private:
    MemoryFileData* m_Data;
    FileOpenMode m_Mode;
    MemoryLabel m_Label;
    uint64_t m_Position;
};

// An entry over a buffer (borrowed, or owned when takeOwnership) for FileAccessorOpenEntry.
FileEntry MakeMemoryBufferEntry(MemoryLabel label, FileOpenMode mode, void* buffer, uint64_t length, bool takeOwnership);

// Lookups turn a path into a key first and then search the sorted index, while the nodes
// themselves live outside it.
class MemoryFileSystem : public IFileEntryHandler<FileSystemHandler>
{
public:
    explicit MemoryFileSystem(const char* prefix);
    ~MemoryFileSystem() override;

    bool Open(FileEntry& entry, FileOpenMode mode, uint32_t flags) override;
    bool Close(FileEntry& entry) override;
    uint64_t GetSize(FileEntry& entry) override;

    bool OwnsPath(const char* path) override;
    CoreString ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) override;
    void AttachEntry(FileEntry& entry) override;
    void ReleaseEntry(FileEntry&) override {}
    const char* GetName() override { return "Memory"; }
    bool GetParentDirectory(const char* path, CoreString& out) override;
    const char* GetFileName(const char* path) override;
    bool IsDirectory(const char* path) override;
    bool TestFlag4(const char* path) override;
    bool IsSymbolicLink(const char*) override { return false; }
    FileTime GetLastModified(const char* path) override;
    bool IsInUse(const char* path) override;
    bool TestPathOption(const char*, uint32_t) override { return false; }
    bool SetFlags(const char* path, uint32_t mask, uint32_t value) override;
    bool CreateFile(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool Delete(const char* path, bool recursive) override;
    // Refuses whatever the path; removing a directory with its content goes through Delete with
    // recursive set.
    bool DeleteTree(const char*) override { return false; }
    bool GetRealPath(const char*, FileEntry&) override { return false; }
    bool Lock(FileEntry& entry, FileLockMode mode) override;
    bool CopyFile(FileEntry& from, FileEntry& to) override;
    bool Move(FileEntry& from, FileEntry& to) override;
    bool CheckExists(const char*, bool) override { return false; }
    bool Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter) override;
    bool SetLastModified(const char* path) override;
    bool Exists(const char* path) override;

    const CoreString& GetRootPrefix() const { return m_Prefix; }

private:
    // The values are separate bits, and closed is 8 rather than 0, so a node filled with zeros
    // would not count as closed.
    enum NodeState : int32_t { kNodeOpenRead = 1, kNodeOpenWrite = 2, kNodeClosed = 8 };
    struct Node
    {
        MemoryFileData* data = nullptr;
        FileTime time = 0;
        int32_t state = kNodeClosed;
        uint32_t flags = 0;
        bool shared = false;
        // Holds the path as spelled, which the key cannot be relied on to give back in a
        // case-insensitive tree.
        CoreString spelledPath{kMemFile};
    };
    // Holds a pointer so that inserting or removing items shifts only keys and pointers, and a
    // Node keeps its address.
    struct IndexItem
    {
        CoreString key;
        Node* node;
    };

    CoreString MakeKey(const char* path) const;
    // Depends on m_Index staying sorted by key, so a new item has to go in at the position found
    // here.
    size_t LowerBound(const CoreString& key) const;
    Node* FindNode(const CoreString& key) const;
    // FindNode expects a finished key; a raw path has to pass through MakeKey or it may miss its
    // node.
    Node* FindNodePath(const char* path) const { return FindNode(MakeKey(path)); }
    Node* CreateNode(const CoreString& key, const char* path, bool file);
    void RemoveAt(size_t index);
    // [first, last) of the index items strictly below the key.
    void RangeBelow(const CoreString& key, size_t& first, size_t& last) const;

    dynamic_array<IndexItem> m_Index{kMemFile};
    // Mutable so that const lookups can lock it too.
    mutable Mutex m_Mutex;
    CoreString m_Prefix{kMemFile};
};
