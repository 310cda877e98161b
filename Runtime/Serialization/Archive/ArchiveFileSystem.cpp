/*
 * Serves files that lie inside archives, for reading only, as one member of a file system chain.
 * The nodes of all registered readers share one sorted index, keyed by mount name plus node path,
 * and a request path is stripped to such a key before lookup. Open turns the node found into a
 * file object held in the entry's nativeHandle, and later reads and seeks go to that object
 * without touching the index. m_Lock guards the index and the reader lists, but is let go while a
 * reader opens its archive.
 */
#include "Runtime/Serialization/Archive/ArchiveFileSystem.h"

#include <cstring>

#include "Runtime/Foundation/Strings/PathUtils.h"

namespace
{
bool StartsWith(const char* text, const CoreString& start)
{
    // An empty start must match nothing; a comparison of length zero would otherwise match every
    // path.
    return !start.empty() && strncmp(text, start.c_str(), start.size()) == 0;
}

// A window onto one node; reads go through the archive's reader, which has its own locks.
class ArchiveReadFile : public IFile
{
public:
    // The caller must already have succeeded with the reader's OpenFile, since Close gives that
    // use back. The node belongs to the reader, so the reference taken here keeps it alive as
    // well.
    ArchiveReadFile(ArchiveStorageReader* reader, const ArchiveNode* node) : m_Reader(reader), m_Node(node), m_Position(0) { reader->AddRef(); }
    ~ArchiveReadFile() override { Close(); }

    bool IsOpen() override { return m_Reader != nullptr; }
    bool Close() override
    {
        if (m_Reader)
        {
            // The file use is given back first, because Release may destroy the reader. Clearing
            // the pointer makes a second Close, such as the destructor's, do nothing.
            m_Reader->ReleaseFile();
            m_Reader->Release();
            m_Reader = nullptr;
        }
        return true;
    }
    bool ReadAt(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) override
    {
        *bytesRead = 0;
        // A position equal to the size is allowed and reads zero bytes. Refusing larger ones keeps
        // the subtraction below from wrapping around.
        if (!m_Reader || position > m_Node->size)
            return false;
        // Cuts the read at the node's end, so bytes of a neighbouring node are never returned.
        // With size 100, position 90 and 20 bytes asked for, 10 are read.
        const uint64_t wanted = std::min(size, m_Node->size - position);
        if (wanted == 0)
        {
            m_Position = position;
            return true;
        }
        if (!m_Reader->Read(m_Node->offset + position, wanted, buffer, bytesRead))
        {
            m_Position = position;
            return false;
        }
        // Positioned reads move the cursor too, so a following Read continues after the bytes
        // actually delivered.
        m_Position = position + *bytesRead;
        return true;
    }
    bool Read(uint64_t size, void* buffer, uint64_t* bytesRead) override { return ReadAt(m_Position, size, buffer, bytesRead); }
    bool WriteAt(uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(uint64_t, const void*, uint64_t*) override { return false; }
    bool Seek(int64_t offset, FileOrigin origin) override
    {
        // From the end, the offset counts backwards: 10 in a file of 100 gives 90. A refused seek
        // leaves the cursor where it was.
        int64_t target = offset;
        if (origin == kFileOriginCurrent)
            target = static_cast<int64_t>(m_Position) + offset;
        else if (origin == kFileOriginEnd)
            target = static_cast<int64_t>(m_Node->size) - offset;
        if (target < 0 || static_cast<uint64_t>(target) >= m_Node->size)
            return false;
        m_Position = static_cast<uint64_t>(target);
        return true;
    }
    uint64_t GetPosition() override { return m_Position; }
    bool SetLength(uint64_t) override { return false; }
    uint64_t GetSize() override { return m_Node->size; }
    bool Flush() override { return true; }

private:
    ArchiveStorageReader* m_Reader;
    const ArchiveNode* m_Node;
    uint64_t m_Position;
};

// Open stores the handle as an IFile pointer, so it must be cast back to exactly that type. Null
// means the entry is not open.
IFile* OpenFileOf(FileEntry& entry) { return static_cast<IFile*>(entry.nativeHandle); }
} // namespace

bool ArchiveFileSystem::KeyLess::operator()(const CoreString& a, const CoreString& b) const
{
    // Compares the shared bytes first and puts the shorter key first on a tie, so "data" comes
    // before "data/x". Enumerate needs a directory to precede its contents.
    const size_t n = std::min(a.size(), b.size());
    const int c = memcmp(a.c_str(), b.c_str(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
}

ArchiveFileSystem::ArchiveFileSystem(const char* prefix) : m_Prefix(prefix ? prefix : "", kMemFile)
{
    // Dropping the trailing slash lets StripPath treat both spellings alike: with "/a/" stored as
    // "/a", the path "/a/b" becomes "b".
    if (!m_Prefix.empty() && m_Prefix[m_Prefix.size() - 1] == '/')
        m_Prefix.resize(m_Prefix.size() - 1);
}

ArchiveFileSystem::~ArchiveFileSystem()
{
    // Covers the readers made by MountArchive. Those passed to AddReader are not released here.
    for (ArchiveStorageReader* reader : m_Opened)
        reader->Release();
}

bool ArchiveFileSystem::MountArchive(const char* archivePath, const char* mountName)
{
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    if (reader->ReadHeader(archivePath, true) != 0)
    {
        reader->Release();
        return false;
    }
    // The older single-stream kind's directory lies inside its stream, where nobody reads before a
    // file is found: it is learnt now, while the header's use keeps the file open.
    if (!reader->IsDirectoryKnown())
        reader->DiscoverDirectory();
    // Must be set before the nodes are registered, because it becomes part of their keys.
    reader->SetMountName(mountName);
    // The reader's file locks are taken outside this one: opening the archive's own path goes through
    // the file system chain, and so through this file system's lock, while the reader holds them.
    reader->ReleaseFile();
    Mutex::AutoLock lock(m_Lock);
    // Searching and adding happen under one lock, so two threads cannot both mount the same
    // archive path.
    for (ArchiveStorageReader* opened : m_Opened)
        if (opened->GetPath() == reader->GetPath())
        {
            reader->Release();
            return false;
        }
    m_Opened.push_back(reader);
    reader->SetArchiveFolder(DeleteLastPathNameComponent(CoreString(archivePath)));
    RegisterReaderNodes(reader);
    return true;
}

// Expects m_Lock to be held by the caller.
void ArchiveFileSystem::RegisterReaderNodes(ArchiveStorageReader* reader)
{
    m_Readers.push_back(reader);
    for (const ArchiveNode& node : reader->GetNodes())
    {
        CoreString key = reader->GetMountName();
        // No separator is inserted, so the mount name must bring its own: "m/" and "a.txt" give
        // "m/a.txt".
        key += node.path;
        // For equal keys the reader registered last wins. The index keeps the node's address, so
        // the reader's node list must not move while it is registered.
        m_Index[key] = NodeRef{reader, &node};
    }
}

// Takes no reference, so the owner must call RemoveReader before letting the reader go.
bool ArchiveFileSystem::AddReader(ArchiveStorageReader* reader)
{
    Mutex::AutoLock lock(m_Lock);
    RegisterReaderNodes(reader);
    return true;
}

bool ArchiveFileSystem::RemoveReader(ArchiveStorageReader* reader)
{
    Mutex::AutoLock lock(m_Lock);
    for (size_t i = 0; i < m_Readers.size(); ++i)
    {
        if (m_Readers[i] != reader)
            continue;
        for (const ArchiveNode& node : reader->GetNodes())
        {
            // The key is rebuilt from the mount name, which therefore must not change between
            // adding and removing.
            CoreString key = reader->GetMountName();
            key += node.path;
            m_Index.erase(key);
        }
        m_Readers.erase(m_Readers.begin() + i);
        break;
    }
    return true;
}

bool ArchiveFileSystem::HasReaders()
{
    Mutex::AutoLock lock(m_Lock);
    return !m_Readers.empty();
}

// Needs m_Lock, as it walks the readers. The result points into the given path, so it lives no
// longer than that path.
const char* ArchiveFileSystem::StripPath(const char* path)
{
    if (StartsWith(path, m_Prefix))
        path += m_Prefix.size();
    else
        for (ArchiveStorageReader* reader : m_Readers)
            if (StartsWith(path, reader->GetArchiveFolder()))
            {
                path += reader->GetArchiveFolder().size();
                break;
            }
    if (*path == '/')
        ++path;
    return path;
}

// The pointer leads into the index and holds only while m_Lock does, which is why Open copies the
// entry.
const ArchiveFileSystem::NodeRef* ArchiveFileSystem::FindNode(const char* path)
{
    NodeIndex::const_iterator found = m_Index.find(CoreString(StripPath(path)));
    return found == m_Index.end() ? nullptr : &found->second;
}

bool ArchiveFileSystem::Open(FileEntry& entry, FileOpenMode mode, uint32_t)
{
    if (mode != kFileOpenRead)
        return false;
    NodeRef ref;
    {
        Mutex::AutoLock lock(m_Lock);
        const NodeRef* found = FindNode(entry.path);
        if (!found)
            return false;
        ref = *found;
        // Keeps the reader and its nodes while the lock is let go (it may be removed meanwhile).
        ref.reader->AddRef();
    }
    // Outside the lock, which opening the archive's own path through the chain takes again (see MountArchive).
    const bool opened = ref.reader->OpenFile();
    if (opened)
        // The file object holds a reader reference and the use of the archive file just begun.
        entry.nativeHandle = static_cast<IFile*>(OrvixNew<ArchiveReadFile>(kMemFile, ref.reader, ref.node));
    // Must follow the creation of the file object, which by then has taken its own reference.
    ref.reader->Release();
    if (!opened)
    {
        // Tells a node whose archive could not be opened from a path that is simply not found,
        // which sets no error.
        entry.errorCode = kFileSystemErrorFailed;
        return false;
    }
    entry.owningHandler = this;
    entry.accessingHandler = this;
    return true;
}

bool ArchiveFileSystem::ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    IFile* file = OpenFileOf(entry);
    return file && file->ReadAt(position, size, buffer, bytesRead);
}

bool ArchiveFileSystem::Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    IFile* file = OpenFileOf(entry);
    return file && file->Read(size, buffer, bytesRead);
}

bool ArchiveFileSystem::Close(FileEntry& entry)
{
    IFile* file = OpenFileOf(entry);
    if (!file)
        return false;
    // The destructor closes the file and so returns its hold on the reader.
    OrvixDelete(file, kMemFile);
    entry.nativeHandle = nullptr;
    entry.errorCode = kFileSystemErrorNone;
    return true;
}

bool ArchiveFileSystem::Seek(FileEntry& entry, int64_t offset, FileOrigin origin)
{
    IFile* file = OpenFileOf(entry);
    return file && file->Seek(offset, origin);
}

uint64_t ArchiveFileSystem::GetPosition(FileEntry& entry)
{
    IFile* file = OpenFileOf(entry);
    return file ? file->GetPosition() : 0;
}

uint64_t ArchiveFileSystem::GetSize(FileEntry& entry)
{
    if (IFile* file = OpenFileOf(entry))
        return file->GetSize();
    // An entry that is not open is looked up by path; an unknown path gives 0, just like an empty
    // file.
    Mutex::AutoLock lock(m_Lock);
    const NodeRef* ref = FindNode(entry.path);
    return ref ? ref->node->size : 0;
}

bool ArchiveFileSystem::OwnsPath(const char* path)
{
    // Needs no lock, since the prefix is not changed after construction.
    if (StartsWith(path, m_Prefix))
        return true;
    Mutex::AutoLock lock(m_Lock);
    for (ArchiveStorageReader* reader : m_Readers)
        if (reader->GetArchiveFolder().empty() || StartsWith(path, reader->GetArchiveFolder()))
            return true;
    return false;
}

CoreString ArchiveFileSystem::ToAbsolutePath(const char* path) { return AppendPathName(m_Prefix, CoreString(path)); }

void ArchiveFileSystem::AttachEntry(FileEntry& entry)
{
    entry.owningHandler = this;
    entry.accessingHandler = this;
}

bool ArchiveFileSystem::GetParentDirectory(const char* path, CoreString& out)
{
    // Written even when the answer is false, which means that the parent has no node of its own.
    out = DeleteLastPathNameComponent(CoreString(path));
    Mutex::AutoLock lock(m_Lock);
    return FindNode(out.c_str()) != nullptr;
}

bool ArchiveFileSystem::IsDirectory(const char* path)
{
    Mutex::AutoLock lock(m_Lock);
    const NodeRef* ref = FindNode(path);
    return ref && (ref->node->flags & kNodeFlagDirectory);
}

bool ArchiveFileSystem::Exists(const char* path)
{
    Mutex::AutoLock lock(m_Lock);
    return FindNode(path) != nullptr;
}

bool ArchiveFileSystem::Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t*, uint32_t filter)
{
    const bool absolute = IsAbsolutePath(entry.path);
    Mutex::AutoLock lock(m_Lock);
    CoreString rel(StripPath(entry.path));
    if (!rel.empty() && rel[rel.size() - 1] == '/')
        rel.resize(rel.size() - 1);
    if (m_Index.empty())
        return false;
    NodeIndex::const_iterator it = m_Index.begin();
    size_t prefixLength = 0;
    if (!rel.empty())
    {
        it = m_Index.find(rel);
        if (it == m_Index.end())
            return false;
        // Skips the directory's own entry, so that the listing starts with what follows it.
        ++it;
        prefixLength = rel.size() + 1;
    }
    for (; it != m_Index.end(); ++it)
    {
        const CoreString& key = it->first;
        if (!rel.empty() && (key.size() < rel.size() || strncmp(key.c_str(), rel.c_str(), rel.size()) != 0))
            break;
        // For "a", the key "a/b" is listed but "a/b/c" needs recursion, as "b/c" still holds a
        // slash. The minimum keeps the start inside shorter keys.
        if (!recursive && strchr(key.c_str() + std::min(prefixLength, key.size()), '/'))
            continue;
        CoreString path(kMemTempAlloc);
        if (absolute)
        {
            path = it->second.reader->GetArchiveFolder();
            path += "/";
        }
        path += key;
        FileEntryInfo& info = FileEntryInfoAppend(out, path.c_str(), path.size());
        info.isDirectory = (it->second.node->flags & kNodeFlagDirectory) ? 1 : 0;
        info.modificationTime = 0;
        info.isSymbolicLink = 0;
        info.isHidden = 0;
        // The filter tests a filled-in entry, so each is appended first; a match names what to
        // leave out.
        if (FileEntryInfoMatchesFilter(info, filter))
            out.pop_back();
    }
    return true;
}

ArchiveMountHandler* CreateArchiveFileSystem(const char* mountPath, MemoryLabel label) { return OrvixNew<ArchiveFileSystem>(label, mountPath); }
