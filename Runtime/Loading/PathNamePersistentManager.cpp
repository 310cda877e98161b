/*
 * Maps path names to file indexes and pairs of file index and local identifier to instance IDs,
 * and loads objects from serialized files on demand. A loaded object first waits in the activation
 * table, where it is produced and read, and later moves to the object registry and is awakened.
 * The load lock covers paths, streams and identifiers, the activation lock covers the table.
 * Nested calls take both again on the same thread, so they must be re-entrant. Where both are
 * held, the load lock comes first.
 */
#include "Runtime/Loading/PathNamePersistentManager.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/Files/ResourceImage.h"
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"

namespace
{
// The one instance, set by CreatePathNamePersistentManager and cleared by
// DestroyPathNamePersistentManager.
PathNamePersistentManager* s_PathNamePersistentManager = nullptr;

// Binary search in pairs sorted by key. The returned pointer goes into the array, so it is good
// until the next insertion; a missing key gives null.
template<class Pairs>
const int32_t* FindPair(const Pairs& pairs, int32_t key)
{
    auto it = std::lower_bound(pairs.begin(), pairs.end(), key, [](const std::pair<int32_t, int32_t>& p, int32_t k) { return p.first < k; });
    return (it != pairs.end() && it->first == key) ? &it->second : nullptr;
}

// Keeps the first value given for a key.
template<class Pairs>
void InsertPair(Pairs& pairs, int32_t key, int32_t value)
{
    auto it = std::lower_bound(pairs.begin(), pairs.end(), key, [](const std::pair<int32_t, int32_t>& p, int32_t k) { return p.first < k; });
    if (it != pairs.end() && it->first == key)
        return;
    pairs.insert(it, std::make_pair(key, value));
}

bool ClassKnownToRegistry(int32_t classID) { return GetTypeRegistry() && FindTypeByClassID(classID) != nullptr; }

// Negative class IDs and a missing type registry give null instead of reaching the lookup.
const Type* TypeOfClassID(int32_t classID) { return classID >= 0 && GetTypeRegistry() ? FindTypeByClassID(classID) : nullptr; }

int32_t CompareNoCaseStrings(const CoreString& a, const CoreString& b) { return CompareNoCase(a.c_str(), b.c_str()); }
} // namespace

// ---------------------------------------------------------------------------------------------------------
// InstanceIDRemapper

InstanceIDRemapper::InstanceIDRemapper()
    : m_Files(kMemSerialization), m_Instances(kMemSerialization), m_ForgottenInstances(0), m_HighestInstanceID(0), m_WindowBase(0),
      m_WindowEnd(0), m_WindowFile(-1)
{
}

// Grows the table to cover the file index, which must not be negative. Growing can move the
// elements, so a reference returned earlier must not be used after a call with a higher index.
InstanceIDRemapper::FileEntries& InstanceIDRemapper::EntriesOfFile(int32_t fileIndex)
{
    if (static_cast<size_t>(fileIndex) >= m_Files.size())
        m_Files.resize(static_cast<size_t>(fileIndex) + 1, FileEntries(kMemSerialization));
    return m_Files[fileIndex];
}

// Returns the position of the identifier or, if it is absent, the position where it has to be
// inserted, so callers must compare the entry they get. With identifiers 1, 2, 3, 5, asking for 3
// guesses position 2 and hits. Asking for 5 guesses position 4, which is out of range, and the
// binary search finds position 3.
size_t InstanceIDRemapper::FindLocal(const FileEntries& entries, int64_t localIdentifier)
{
    const size_t count = entries.size();
    if (count == 0)
        return 0;
    // Files mostly number their objects densely: the position the first identifier implies is tried first.
    const uint64_t guess = static_cast<uint64_t>(localIdentifier) - static_cast<uint64_t>(entries[0].localIdentifier);
    // An identifier below the first one wraps to a huge unsigned guess and fails the range test.
    if (guess < count && entries[guess].localIdentifier == localIdentifier)
        return static_cast<size_t>(guess);
    return static_cast<size_t>(std::lower_bound(entries.begin(), entries.end(), localIdentifier,
                                   [](const LocalEntry& e, int64_t key) { return e.localIdentifier < key; }) -
        entries.begin());
}

// Same contract as FindLocal: the position found or the insertion point. With a newest ID of 100,
// asking for 94 gives 3 steps and tries the fourth entry from the end. Gaps in the sequence make
// the guess miss, and the binary search takes over.
size_t InstanceIDRemapper::FindInstance(int32_t instanceID) const
{
    const size_t count = m_Instances.size();
    if (count == 0 || instanceID > m_Instances[count - 1].instanceID)
        return count;
    // IDs handed out one after another lie two apart: the position counted back from the newest is tried first.
    const uint64_t steps = static_cast<uint64_t>(static_cast<int64_t>(m_Instances[count - 1].instanceID) - instanceID) / 2;
    if (steps < count && m_Instances[count - 1 - steps].instanceID == instanceID)
        return count - 1 - static_cast<size_t>(steps);
    return static_cast<size_t>(std::lower_bound(m_Instances.begin(), m_Instances.end(), instanceID,
                                   [](const InstanceEntry& e, int32_t key) { return e.instanceID < key; }) -
        m_Instances.begin());
}

// Takes the next ID, two above the highest, so the first one after construction is 2. The array
// stays sorted by instance ID, which FindInstance relies on. The file's own entry is left to the
// caller.
int32_t InstanceIDRemapper::AddInstance(int32_t fileIndex, int64_t localIdentifier)
{
    m_HighestInstanceID += 2;
    const InstanceEntry entry{m_HighestInstanceID, fileIndex, localIdentifier};
    if (m_Instances.empty() || m_Instances.back().instanceID < entry.instanceID)
        m_Instances.push_back(entry);
    else // only after the highest ID was set lower than IDs already handed out
        m_Instances.insert(m_Instances.begin() + FindInstance(entry.instanceID), entry);
    return entry.instanceID;
}

// Returns 0 for a negative file index, and also for an unmapped identifier when create is false.
int32_t InstanceIDRemapper::GetOrCreateInstanceID(const SerializedObjectIdentifier& identifier, bool create)
{
    if (identifier.fileIndex < 0)
        return 0;
    // While a window is open, IDs of its file are computed and not stored. With a window base of
    // 102, local identifier 4 gives 110.
    if (identifier.fileIndex == m_WindowFile)
        return static_cast<int32_t>(static_cast<uint32_t>(m_WindowBase) + 2u * static_cast<uint32_t>(identifier.localIdentifier));
    // A pure query must not grow the file table.
    if (!create && static_cast<size_t>(identifier.fileIndex) >= m_Files.size())
        return 0;
    FileEntries& entries = EntriesOfFile(identifier.fileIndex);
    const size_t at = FindLocal(entries, identifier.localIdentifier);
    const bool present = at < entries.size() && entries[at].localIdentifier == identifier.localIdentifier;
    if (present && entries[at].instanceID != 0)
        return entries[at].instanceID;
    if (!create)
        return 0;
    // AddInstance touches just the instance array, so the entries reference and the position found
    // above still hold.
    const int32_t instanceID = AddInstance(identifier.fileIndex, identifier.localIdentifier);
    // A present entry with ID 0 was forgotten earlier. Its slot is reused, which keeps identifiers
    // unique within the file.
    if (present)
        entries[at].instanceID = instanceID;
    else
        entries.insert(entries.begin() + at, LocalEntry{identifier.localIdentifier, instanceID});
    return instanceID;
}

// Bulk form of GetOrCreateInstanceID with the same results, but with one merge instead of an
// insertion for each new identifier. Example with a highest ID of 10 and identifiers 7, 3, 7 all
// new: 7 takes 12, 3 takes 14, and the second 7 repeats 12.
void InstanceIDRemapper::GetOrCreateInstanceIDs(int32_t fileIndex, const int64_t* localIdentifiers, int32_t* instanceIDs, size_t count)
{
    // A negative index and the window's file need no stored entries, so the single form answers
    // them.
    if (fileIndex < 0 || fileIndex == m_WindowFile)
    {
        for (size_t i = 0; i < count; ++i)
            instanceIDs[i] = GetOrCreateInstanceID(SerializedObjectIdentifier{fileIndex, localIdentifiers[i]});
        return;
    }
    FileEntries& entries = EntriesOfFile(fileIndex);
    // The identifiers without an ID yet, with their positions.
    typedef std::pair<int64_t, size_t> Fresh;
    dynamic_array<Fresh> fresh(kMemTempAlloc);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t at = FindLocal(entries, localIdentifiers[i]);
        if (at < entries.size() && entries[at].localIdentifier == localIdentifiers[i] && entries[at].instanceID != 0)
            instanceIDs[i] = entries[at].instanceID;
        else
            fresh.push_back(Fresh(localIdentifiers[i], i));
    }
    if (fresh.empty())
        return;
    // Mapped one by one, each new identifier would take the next ID in position order and a repeat its first's.
    // Ordered by identifier (stably: a repeat follows its first), the first of each run is the one that takes an ID.
    const auto byIdentifier = [](const Fresh& a, const Fresh& b) { return a.first < b.first; };
    if (!std::is_sorted(fresh.begin(), fresh.end(), byIdentifier))
        std::stable_sort(fresh.begin(), fresh.end(), byIdentifier);
    dynamic_array<size_t> firsts(kMemTempAlloc);
    firsts.reserve(fresh.size());
    for (size_t k = 0; k < fresh.size(); ++k)
        if (k == 0 || fresh[k].first != fresh[k - 1].first)
            firsts.push_back(k);
    // Firsts go back to request order before IDs are handed out. In the example they are sorted as
    // 3, 7 but receive their IDs as 7, 3.
    const auto byPosition = [&fresh](size_t a, size_t b) { return fresh[a].second < fresh[b].second; };
    if (!std::is_sorted(firsts.begin(), firsts.end(), byPosition))
        std::sort(firsts.begin(), firsts.end(), byPosition);
    for (size_t k : firsts)
        instanceIDs[fresh[k].second] = AddInstance(fileIndex, fresh[k].first);
    // Runs upward so that each repeat copies from a neighbour whose ID is already final, however
    // long the run is.
    for (size_t k = 1; k < fresh.size(); ++k)
        if (fresh[k].first == fresh[k - 1].first)
            instanceIDs[fresh[k].second] = instanceIDs[fresh[k - 1].second];

    // One merge into the file's array; a forgotten slot of the same identifier takes the new ID.
    FileEntries merged(kMemSerialization);
    merged.reserve(entries.size() + firsts.size());
    size_t i = 0;
    for (size_t k = 0; k < fresh.size(); ++k)
    {
        if (k > 0 && fresh[k].first == fresh[k - 1].first)
            continue;
        const int64_t local = fresh[k].first;
        while (i < entries.size() && entries[i].localIdentifier < local)
            merged.push_back(entries[i++]);
        // Steps over the old slot of this identifier; the entry pushed next replaces it.
        if (i < entries.size() && entries[i].localIdentifier == local)
            ++i;
        merged.push_back(LocalEntry{local, instanceIDs[fresh[k].second]});
    }
    while (i < entries.size())
        merged.push_back(entries[i++]);
    entries.swap(merged);
}

// Reverse lookup. On failure the output is reset to a default identifier, so no stale value is
// left in it.
bool InstanceIDRemapper::InstanceIDToIdentifier(int32_t instanceID, SerializedObjectIdentifier& out) const
{
    // Window IDs are not in the instance array and have to be computed back: with base 102, ID 110
    // gives local identifier 4.
    if (m_WindowFile != -1 && instanceID >= m_WindowBase && instanceID <= m_WindowEnd)
    {
        out.fileIndex = m_WindowFile;
        out.localIdentifier = (instanceID - m_WindowBase) / 2;
        return true;
    }
    const size_t at = FindInstance(instanceID);
    if (at == m_Instances.size() || m_Instances[at].instanceID != instanceID || m_Instances[at].fileIndex == -1)
    {
        out = SerializedObjectIdentifier();
        return false;
    }
    out.fileIndex = m_Instances[at].fileIndex;
    out.localIdentifier = m_Instances[at].localIdentifier;
    return true;
}

// Marks the entry with file index -1 but leaves it in the array, which keeps the distances
// FindInstance counts on. The entry must not be forgotten already, since its file index is used as
// a subscript.
void InstanceIDRemapper::ForgetInstanceAt(size_t index)
{
    InstanceEntry& entry = m_Instances[index];
    FileEntries& entries = m_Files[entry.fileIndex];
    const size_t at = FindLocal(entries, entry.localIdentifier);
    // The file's slot is cleared only if it still names this very instance ID.
    if (at < entries.size() && entries[at].localIdentifier == entry.localIdentifier && entries[at].instanceID == entry.instanceID)
        entries[at].instanceID = 0;
    entry.fileIndex = -1;
    ++m_ForgottenInstances;
}

// Compacts once more than half of the entries are forgotten: 5 of 10 stay, 6 of 10 trigger it.
// Positions change, so callers do this after their last use of an index. The remaining entries
// keep their order, and the array stays sorted.
void InstanceIDRemapper::SqueezeForgotten()
{
    if (m_ForgottenInstances * 2 <= m_Instances.size())
        return;
    InstanceEntry* end = std::remove_if(m_Instances.begin(), m_Instances.end(), [](const InstanceEntry& e) { return e.fileIndex == -1; });
    m_Instances.erase(end, m_Instances.end());
    m_ForgottenInstances = 0;
}

// Unknown and already forgotten IDs are ignored. The ID itself is not handed out again by counting
// up; the identifier gets a new one the next time it is mapped.
void InstanceIDRemapper::Forget(int32_t instanceID)
{
    const size_t at = FindInstance(instanceID);
    if (at == m_Instances.size() || m_Instances[at].instanceID != instanceID || m_Instances[at].fileIndex == -1)
        return;
    ForgetInstanceAt(at);
    SqueezeForgotten();
}

// Forgets the IDs of one file in one go. Single slots need no clearing because the whole entry
// array is dropped afterwards. The file's place in the table remains, so other file indexes do not
// shift.
void InstanceIDRemapper::ForgetFile(int32_t fileIndex)
{
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_Files.size())
        return;
    FileEntries& entries = m_Files[fileIndex];
    for (const LocalEntry& local : entries)
    {
        if (local.instanceID == 0)
            continue;
        const size_t at = FindInstance(local.instanceID);
        if (at < m_Instances.size() && m_Instances[at].instanceID == local.instanceID && m_Instances[at].fileIndex == fileIndex)
        {
            m_Instances[at].fileIndex = -1;
            ++m_ForgottenInstances;
        }
    }
    FileEntries empty(kMemSerialization);
    entries.swap(empty);
    SqueezeForgotten();
}

// Appends the IDs in order of local identifier and skips forgotten slots. IDs computed from a
// window are not stored and so do not appear.
void InstanceIDRemapper::CollectInstanceIDsOfFile(int32_t fileIndex, dynamic_array<int32_t>& out) const
{
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_Files.size())
        return;
    for (const LocalEntry& local : m_Files[fileIndex])
        if (local.instanceID != 0)
            out.push_back(local.instanceID);
}

// ---------------------------------------------------------------------------------------------------------
// Path table and streams

PathNamePersistentManager::PathNamePersistentManager()
    : m_DataFolder(kMemManager), m_PathNames(kMemManager), m_Streams(kMemManager), m_PathRemap(kMemManager),
      m_Remapper(*OrvixNew<InstanceIDRemapper>(kMemSerialization)), m_ActiveReadFileIndex(-1), m_ActiveWriteFileIndex(-1),
      m_Writer(nullptr), m_WriteFileToLocal(kMemManager), m_UnresolvedWrites(kMemManager), m_WrittenReferences(kMemManager)
{
    // The table needs its two marker keys before the first insertion.
    ClearActivationTable();
}

// The map's own clear shrinks it below the table's smallest size of 32 buckets; a fresh one starts there.
void PathNamePersistentManager::ClearActivationTable()
{
    ActivationTable fresh;
    // Instance IDs -1 and -2 are reserved as the empty and deleted markers, so no real entry may
    // use them. The remapper counts up from 0 and leaves them alone.
    fresh.set_empty_key(ActivationEntry{-1, nullptr, false, false});
    fresh.set_deleted_key(ActivationEntry{-2, nullptr, false, false});
    m_Activation.swap(fresh);
}

// After erasures leave fewer than a fifth of the buckets in use, the table shrinks to the smallest power of two
// (at least 32) that keeps it below half full, at once: the map's own shrink waits for the next insertion.
void PathNamePersistentManager::EraseActivationEntry(ActivationTable::iterator entry)
{
    m_Activation.erase(entry);
    const size_t buckets = m_Activation.bucket_count();
    // With 256 buckets and 51 entries left, 51 * 5 = 255 is below 256, so the table shrinks. The
    // target then goes from 32 to 64 to 128, where 51 * 2 = 102 fits. With 52 entries it would
    // stay as it is.
    if (buckets <= 32 || m_Activation.size() * 5 >= buckets)
        return;
    size_t target = 32;
    while (m_Activation.size() * 2 >= target)
        target *= 2;
    // Passes the largest entry count that is still below half of the target, 63 for 128 buckets.
    ActivationTable smaller(target / 2 - 1);
    smaller.set_empty_key(ActivationEntry{-1, nullptr, false, false});
    smaller.set_deleted_key(ActivationEntry{-2, nullptr, false, false});
    for (ActivationTable::iterator it = m_Activation.begin(); it != m_Activation.end(); ++it)
        smaller.insert(*it);
    // The swap invalidates iterators, so callers must not use theirs after this function.
    m_Activation.swap(smaller);
}

size_t PathNamePersistentManager::GetActivationBucketCount()
{
    Mutex::AutoLock activation(m_ActivationLock);
    return m_Activation.bucket_count();
}

// Closes the streams, destroys the objects still waiting, then deletes the remapper, all under
// both locks. The global manager pointer is cleared only if it still points here, so a manager
// installed later is left in place.
PathNamePersistentManager::~PathNamePersistentManager()
{
    {
        Mutex::AutoLock load(m_LoadLock);
        for (size_t i = 0; i < m_Streams.size(); ++i)
        {
            CloseStream(static_cast<int32_t>(i), true);
            OrvixDelete(m_Streams[i], kMemManager);
        }
        m_Streams.clear();
        // Objects read but never integrated belong to nobody else.
        Mutex::AutoLock activation(m_ActivationLock);
        for (ActivationTable::iterator it = m_Activation.begin(); it != m_Activation.end(); ++it)
            ObjectDestroyNoRegistry(it->object);
        ClearActivationTable();
        OrvixDelete(&m_Remapper, kMemSerialization);
    }
    if (GetPersistentManager() == this)
        SetPersistentManager(nullptr);
}

// Changes ASCII letters only. The result is a lookup key; the spelling first given is kept
// separately in m_PathNames.
CoreString PathNamePersistentManager::Lowercase(const char* text)
{
    CoreString lower(text, kMemManager);
    for (size_t i = 0; i < lower.size(); ++i)
        lower.mutable_data()[i] = ToLowerAscii(lower[i]);
    return lower;
}

// Only the path of the external reference decides which file it means.
int32_t PathNamePersistentManager::FindOrInsertFileIdentifier(const SerializedExternal& reference, bool create)
{
    return FindOrInsertPathName(reference.path.c_str(), create);
}

// Trailing slashes are cut because CanonicalPathName expects the separator right after the
// folder's length. A lone "/" is kept, and null counts as empty.
void PathNamePersistentManager::SetDataFolder(const char* folder)
{
    Mutex::AutoLock lock(m_LoadLock);
    m_DataFolder = folder ? folder : "";
    while (m_DataFolder.size() > 1 && m_DataFolder[m_DataFolder.size() - 1] == '/')
        m_DataFolder.resize(m_DataFolder.size() - 1);
}

// Turns a path inside the data folder into the relative name. With the folder "/game/Data",
// "/game/Data//level0" becomes "level0", while "/game/Database/x" is left alone because no slash
// follows the prefix. The result points into the argument and lives no longer than it.
const char* PathNamePersistentManager::CanonicalPathName(const char* pathName) const
{
    const size_t length = m_DataFolder.size();
    if (length == 0 || CompareNoCaseN(pathName, m_DataFolder.c_str(), length) != 0 || pathName[length] != '/')
        return pathName;
    const char* relative = pathName + length;
    while (*relative == '/')
        ++relative;
    // A path that names just the folder itself is returned whole and not as an empty name.
    return *relative ? relative : pathName;
}

// Gives the file index of a path, ignoring ASCII case. With create false, an unknown path gives -1
// and leaves no trace.
int32_t PathNamePersistentManager::FindOrInsertPathName(const char* pathName, bool create)
{
    Mutex::AutoLock lock(m_LoadLock);
    pathName = CanonicalPathName(pathName);
    CoreString lower = Lowercase(pathName);
    auto found = m_PathIndex.find(lower);
    if (found != m_PathIndex.end())
        return found->second;
    if (!create)
        return -1;
    // The index is the position in both m_PathNames and m_Streams, so the two must grow together.
    // Stream records are allocated one by one, so references to them survive the growth of the
    // pointer array.
    const int32_t index = static_cast<int32_t>(m_PathNames.size());
    m_PathNames.push_back(CoreString(pathName, kMemManager));
    m_PathIndex.emplace(lower, index);
    m_Streams.push_back(OrvixNew<StreamRecord>(kMemManager));
    return index;
}

CoreString PathNamePersistentManager::PathNameOfFileIndex(int32_t index)
{
    Mutex::AutoLock lock(m_LoadLock);
    if (index < 0 || static_cast<size_t>(index) >= m_PathNames.size())
        return CoreString();
    return m_PathNames[index];
}

SerializedExternal PathNamePersistentManager::FileIdentifierOfFileIndex(int32_t index)
{
    SerializedExternal external;
    external.path = PathNameOfFileIndex(index);
    return external;
}

// Picks the place on disk: a remapped path wins, then a relative name is put under the data
// folder, and the rest is made absolute as it stands. With the folder "/game/Data", "level0"
// becomes "/game/Data/level0". The caller holds the load lock.
CoreString PathNamePersistentManager::ResolveFilePath(const CoreString& pathName)
{
    auto it = std::lower_bound(m_PathRemap.begin(), m_PathRemap.end(), pathName,
        [](const std::pair<CoreString, CoreString>& p, const CoreString& key) { return CompareNoCaseStrings(p.first, key) < 0; });
    if (it != m_PathRemap.end() && CompareNoCaseStrings(it->first, pathName) == 0)
        return it->second;
    if (!m_DataFolder.empty() && !IsAbsolutePath(pathName))
    {
        CoreString inFolder(m_DataFolder);
        inFolder += "/";
        inFolder += pathName;
        return ToAbsolutePath(inFolder);
    }
    return ToAbsolutePath(pathName);
}

// A null or empty replacement removes the entry. The array stays sorted by the same caseless
// comparison that ResolveFilePath searches with. A file that is already open is not affected, as
// its path was resolved when it was opened.
void PathNamePersistentManager::SetPathRemap(const char* path, const char* replacement)
{
    Mutex::AutoLock lock(m_LoadLock);
    const CoreString key(path, kMemManager);
    auto it = std::lower_bound(m_PathRemap.begin(), m_PathRemap.end(), key,
        [](const std::pair<CoreString, CoreString>& p, const CoreString& k) { return CompareNoCaseStrings(p.first, k) < 0; });
    const bool present = it != m_PathRemap.end() && CompareNoCaseStrings(it->first, key) == 0;
    if (replacement == nullptr || replacement[0] == 0)
    {
        if (present)
            m_PathRemap.erase(it);
        return;
    }
    if (present)
        it->second = CoreString(replacement, kMemManager);
    else
        m_PathRemap.insert(it, std::make_pair(key, CoreString(replacement, kMemManager)));
}

// Builds both translations between the file's own reference numbers and global file indexes.
// Number 0 is the file itself, externals start at 1. If externals 1 and 2 name the same file with
// index 5, both numbers lead to 5, while 5 leads back to 1, because InsertPair keeps the first
// value.
void PathNamePersistentManager::RegisterExternals(int32_t index)
{
    SerializedFile* file = Stream(index).file;
    const size_t count = file->GetExternalCount();
    for (size_t n = 1; n <= count; ++n)
    {
        const int32_t global = FindOrInsertFileIdentifier(file->GetExternal(n), true);
        StreamRecord& record = Stream(index);
        InsertPair(record.localToFile, static_cast<int32_t>(n), global);
        InsertPair(record.fileToLocal, global, static_cast<int32_t>(n));
    }
    StreamRecord& record = Stream(index);
    InsertPair(record.localToFile, 0, index);
    InsertPair(record.fileToLocal, index, 0);
}

// Returns the open file or opens it on first use. Null means a bad index, an empty name, no file
// on disk or a failed open. A failure is not remembered as final: the next call tries again.
SerializedFile* PathNamePersistentManager::OpenStream(int32_t index)
{
    Mutex::AutoLock lock(m_LoadLock);
    if (index < 0 || static_cast<size_t>(index) >= m_Streams.size())
        return nullptr;
    StreamRecord& record = Stream(index);
    if (record.file)
        return record.file;
    const CoreString& name = m_PathNames[index];
    if (name.empty())
        return nullptr;
    const CoreString filePath = ResolveFilePath(name);
    if (!PathIsExistingFile(filePath))
        return nullptr;
    // The two built-in resource names are opened with a special option.
    uint32_t options = 0;
    if (CompareNoCase(name.c_str(), "library/orvix default resources") == 0 || CompareNoCase(name.c_str(), "library/orvix editor resources") == 0)
        options = kBuiltinResourceFile;

    ResourceImageGroup images;
    // Companion files next to the main one, such as "level0.resG" and "level0.res", go into fixed
    // slots 0 and 1. A missing one leaves its slot unset.
    static const char* const kExtensions[2] = {"resG", "res"};
    for (int i = 0; i < 2; ++i)
    {
        CoreString imagePath(filePath);
        imagePath += ".";
        imagePath += kExtensions[i];
        if (!PathIsExistingFile(imagePath))
            continue;
        ResourceImage* image = OrvixNew<ResourceImage>(kMemFile);
        ResourceImageConstruct(*image, imagePath);
        images.images[i] = image;
    }

    SerializedFile* file = SerializedFileCreate(kMemSerialization);
    record.loadError = file->Open(filePath.c_str(), images, kSerializedFileBlockSize, false, options, 0, -1);
    if (record.loadError != kSerializedFileOpenSuccess)
    {
        file->Release();
        return nullptr;
    }
    // RegisterExternals reads the file through the stream record, so it has to be stored there
    // first.
    record.file = file;
    RegisterExternals(index);
    return Stream(index).file;
}

// Opens a file under a name that need not match its location: filePath is used as given, without
// remapping or the data folder. The offset and size limit select a part of the file. Unlike
// OpenStream, it looks for no companion files and refuses a name whose stream is already open.
bool PathNamePersistentManager::LoadStream(const char* pathName, const char* filePath, uint32_t options, uint32_t startOffset, int64_t sizeLimit)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(pathName, true);
    StreamRecord& record = Stream(index);
    if (record.file)
    {
        ErrorString("Tryng to load a stream which is already loaded.");
        return false;
    }
    if (!PathIsExistingFile(CoreString(filePath)))
        return false;
    SerializedFile* file = SerializedFileCreate(kMemSerialization);
    record.loadError = file->Open(filePath, ResourceImageGroup(), kSerializedFileBlockSize, false, options, startOffset, sizeLimit);
    if (record.loadError != kSerializedFileOpenSuccess)
    {
        file->Release();
        return false;
    }
    file->SetLoadedExplicitly(true);
    record.file = file;
    RegisterExternals(index);
    Mutex::AutoLock set(m_SetLock);
    m_ExplicitlyLoaded.insert(Lowercase(pathName));
    return true;
}

// The caller holds the load lock. With freeDestroyed false, the list of destroyed objects outlives
// the file, and a reopened file still hides them.
void PathNamePersistentManager::CloseStream(int32_t index, bool freeDestroyed)
{
    StreamRecord& record = Stream(index);
    if (freeDestroyed && record.destroyed)
    {
        OrvixDelete(record.destroyed, kMemSerialization);
        record.destroyed = nullptr;
    }
    if (record.file)
        record.file->Release();
    record.file = nullptr;
    // The reference maps have to go with the file: InsertPair never overwrites, so stale pairs
    // would survive a reopen.
    record.localToFile.clear();
    record.fileToLocal.clear();
}

// Looks the path up without creating it, so unloading an unknown path does nothing.
void PathNamePersistentManager::UnloadStream(const char* path, bool freeDestroyed)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, false);
    if (index < 0 || Stream(index).file == nullptr)
        return;
    CloseStream(index, freeDestroyed);
    Mutex::AutoLock set(m_SetLock);
    m_ExplicitlyLoaded.erase(Lowercase(path));
}

void PathNamePersistentManager::UnloadUnusedStreams()
{
    Mutex::AutoLock lock(m_LoadLock);
    int32_t closed = 0, open = 0;
    for (size_t i = 0; i < m_Streams.size(); ++i)
    {
        StreamRecord& record = *m_Streams[i];
        if (record.file == nullptr)
            continue;
        // A file with destroyed objects stays open, since closing it here would also drop their
        // list, and the objects could be loaded from the file again.
        if (record.file->IsKeptLoaded() || (record.destroyed && !record.destroyed->empty()))
        {
            ++open;
            continue;
        }
        CloseStream(static_cast<int32_t>(i), true);
        ++closed;
    }
    ConsolePrint("Unloading %d Unused Serialized files (Serialized files now loaded: %d)\n", closed, open);
}

bool PathNamePersistentManager::IsStreamLoaded(const char* path)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, false);
    return index >= 0 && Stream(index).file != nullptr;
}

// LoadStream alone adds to this set; a file opened on demand is loaded, but not explicitly.
bool PathNamePersistentManager::IsStreamLoadedExplicitly(const char* path)
{
    Mutex::AutoLock set(m_SetLock);
    return m_ExplicitlyLoaded.count(Lowercase(path)) != 0;
}

size_t PathNamePersistentManager::GetOpenStreamCount()
{
    Mutex::AutoLock lock(m_LoadLock);
    size_t count = 0;
    for (StreamRecord* record : m_Streams)
        count += record->file != nullptr;
    return count;
}

// Opens the file if needed. The stream record holds on to the result, which is valid until the
// stream is closed.
SerializedFile* PathNamePersistentManager::GetSerializedFile(const char* path)
{
    Mutex::AutoLock lock(m_LoadLock);
    return OpenStream(FindOrInsertPathName(path, true));
}

// Tries to open the file first, so the code reflects the latest attempt. A path without a file on
// disk never gets as far as Open, and the stored code stays unchanged.
int32_t PathNamePersistentManager::GetLoadError(const char* path)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, true);
    OpenStream(index);
    return Stream(index).loadError;
}

// Codes other than the two handled here, success included, give an empty string. Text beyond the
// 1200-byte buffer is cut off.
CoreString PathNamePersistentManager::GetLoadErrorMessage(const char* path)
{
    const int32_t error = GetLoadError(path);
    char text[1200];
    if (error == kSerializedFileVersionTooNew)
        snprintf(text, sizeof(text), "Failed to load '%s' because its serialized file version is higher than what this version of Orvix supports.", path);
    else if (error == kSerializedFileInvalid)
        snprintf(text, sizeof(text), "Unknown error occurred while loading '%s'.", path);
    else
        return CoreString();
    return CoreString(text);
}

// ---------------------------------------------------------------------------------------------------------
// Identifiers

int32_t PathNamePersistentManager::GetInstanceID(const char* path, int64_t localIdentifierInFile)
{
    // Local identifier 0 stands for a null reference and maps to instance ID 0. Other identifiers
    // are mapped without opening the file, so an ID is no proof that the object exists.
    if (localIdentifierInFile == 0)
        return 0;
    Mutex::AutoLock lock(m_LoadLock);
    return m_Remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{FindOrInsertPathName(path, true), localIdentifierInFile});
}

// Turns a reference as stored in a file into an instance ID. File number 0 is the file being read,
// and other numbers go through the map RegisterExternals built. A number outside that map gives 0,
// a null reference. It takes no lock itself; the load lock must be held.
int32_t PathNamePersistentManager::LocalRefToInstanceID(int32_t readingFileIndex, int32_t localFileIdentifier, int64_t localIdentifier)
{
    if (localIdentifier == 0 || readingFileIndex < 0 || static_cast<size_t>(readingFileIndex) >= m_Streams.size())
        return 0;
    int32_t fileIndex = readingFileIndex;
    if (localFileIdentifier != 0)
    {
        const int32_t* found = FindPair(Stream(readingFileIndex).localToFile, localFileIdentifier);
        if (found == nullptr)
            return 0;
        fileIndex = *found;
    }
    return m_Remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{fileIndex, localIdentifier});
}

bool PathNamePersistentManager::InstanceIDToIdentifier(int32_t instanceID, SerializedObjectIdentifier& out)
{
    Mutex::AutoLock lock(m_LoadLock);
    return m_Remapper.InstanceIDToIdentifier(instanceID, out);
}

// Prepares the translation of references for one file. The writer is only pointed to and must stay
// alive until EndWritingFile. Externals it already has are entered first, so that references to
// them reuse their numbers.
void PathNamePersistentManager::BeginWritingFile(const char* pathName, SerializedFileWriter& writer)
{
    Mutex::AutoLock lock(m_LoadLock);
    m_ActiveWriteFileIndex = FindOrInsertPathName(pathName, true);
    m_Writer = &writer;
    m_WriteFileToLocal.clear();
    for (size_t n = 1; n <= writer.GetExternalCount(); ++n)
        InsertPair(m_WriteFileToLocal, FindOrInsertPathName(writer.GetExternalPath(n).c_str(), true), static_cast<int32_t>(n));
    // The two result lists are emptied here and not in EndWritingFile, so they can still be read
    // after the write.
    m_UnresolvedWrites.clear();
    m_WrittenReferences.clear();
}

void PathNamePersistentManager::EndWritingFile()
{
    Mutex::AutoLock lock(m_LoadLock);
    m_ActiveWriteFileIndex = -1;
    m_Writer = nullptr;
    m_WriteFileToLocal.clear();
}

// Reverse of LocalRefToInstanceID, for the file being written. ID 0 and calls outside a write give
// an empty reference. An ID without an identifier does too, but is also noted for
// GetUnresolvedWrites.
SerializedObjectRef PathNamePersistentManager::InstanceIDToLocalRef(int32_t instanceID)
{
    if (instanceID == 0 || m_ActiveWriteFileIndex == -1 || m_Writer == nullptr)
        return SerializedObjectRef();
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
    {
        m_UnresolvedWrites.push_back(instanceID);
        return SerializedObjectRef();
    }
    // References within the same file are recorded as well; ObjectFileWriter::Write uses them to
    // find targets that were not written.
    m_WrittenReferences.push_back(identifier);
    int32_t local = 0;
    if (identifier.fileIndex != m_ActiveWriteFileIndex)
    {
        if (const int32_t* found = FindPair(m_WriteFileToLocal, identifier.fileIndex))
            local = *found;
        else
        {
            // The first reference to another file adds it as an external, and later ones find its
            // number in the map.
            local = m_Writer->AddExternal(m_PathNames[identifier.fileIndex].c_str());
            InsertPair(m_WriteFileToLocal, identifier.fileIndex, local);
        }
    }
    SerializedObjectRef ref;
    ref.fileIndex = local;
    ref.localIdentifierInFile = identifier.localIdentifier;
    return ref;
}

bool PathNamePersistentManager::IsDestroyed(int32_t index, int64_t localIdentifier)
{
    const dynamic_array<int64_t>* destroyed = Stream(index).destroyed;
    if (destroyed == nullptr)
        return false;
    for (int64_t id : *destroyed)
        if (id == localIdentifier)
            return true;
    return false;
}

// Opens the file and checks that it can still supply the object. Objects recorded as destroyed
// count as missing although their data is still in the file.
SerializedFile* PathNamePersistentManager::FindObjectFile(const SerializedObjectIdentifier& identifier)
{
    SerializedFile* file = OpenStream(identifier.fileIndex);
    if (file == nullptr || !file->HasObject(identifier.localIdentifier) || IsDestroyed(identifier.fileIndex, identifier.localIdentifier))
        return nullptr;
    return file;
}

// Answers from the file's object table and does not load the object, though it may open the file.
// Null also covers classes the registry does not know.
const Type* PathNamePersistentManager::GetTypeOfInstanceID(int32_t instanceID)
{
    Mutex::AutoLock lock(m_LoadLock);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return nullptr;
    SerializedFile* file = OpenStream(identifier.fileIndex);
    return file ? TypeOfClassID(file->GetClassID(identifier.localIdentifier)) : nullptr;
}

const Type* PathNamePersistentManager::GetTypeOfLocalID(const char* path, int64_t localIdentifier)
{
    Mutex::AutoLock lock(m_LoadLock);
    SerializedFile* file = OpenStream(FindOrInsertPathName(path, true));
    return file ? TypeOfClassID(file->GetClassID(localIdentifier)) : nullptr;
}

// Appends one entry for each ID, null included, so results line up with the input.
void PathNamePersistentManager::GetTypesOfInstanceIDs(const int32_t* instanceIDs, size_t count, dynamic_array<const Type*>& out)
{
    Mutex::AutoLock lock(m_LoadLock);
    for (size_t i = 0; i < count; ++i)
        out.push_back(GetTypeOfInstanceID(instanceIDs[i]));
}

void PathNamePersistentManager::GetLocalIDsOfFile(const char* path, dynamic_array<int64_t>& out, dynamic_array<const Type*>* types)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, true);
    SerializedFile* file = OpenStream(index);
    if (file == nullptr)
        return;
    for (size_t i = 0; i < file->GetObjectCount(); ++i)
    {
        const SerializedObjectEntry& entry = file->GetObjectAt(i);
        const Type* type = TypeOfClassID(file->GetTypeOf(entry).classID);
        // Leaves out objects that could not be produced or were destroyed, so the result can be
        // shorter than the file's object count. The optional type list gets an entry for each
        // identifier kept, and both lists stay parallel.
        if (type == nullptr || type->factory == nullptr || IsDestroyed(index, entry.localIdentifier))
            continue;
        out.push_back(entry.localIdentifier);
        if (types)
            types->push_back(type);
    }
}

// Adds the IDs of registered objects only; those still waiting in the activation table are not
// counted. The whole array, including what the caller had in it, comes back sorted and without
// duplicates.
void PathNamePersistentManager::GetLoadedInstanceIDsOfFile(const char* path, dynamic_array<int32_t>& inOut)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, false);
    if (index < 0)
        return;
    dynamic_array<int32_t> ids(kMemTempAlloc);
    m_Remapper.CollectInstanceIDsOfFile(index, ids);
    for (int32_t id : ids)
        if (FindRegisteredObject(id))
            inOut.push_back(id);
    std::sort(inOut.begin(), inOut.end());
    inOut.erase(std::unique(inOut.begin(), inOut.end()), inOut.end());
}

// Drops the mapping but leaves the stream open and live objects alone. Mapping the same
// identifiers later gives new instance IDs.
bool PathNamePersistentManager::ForgetIdentifiersOfFile(const char* path)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, false);
    if (index < 0)
        return false;
    m_Remapper.ForgetFile(index);
    return true;
}

// Also closes the stream and drops its list of destroyed objects. The path keeps its file index,
// so indexes stored in other files' maps remain correct.
bool PathNamePersistentManager::ForgetPath(const char* path)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, false);
    if (index < 0)
        return false;
    if (Stream(index).file)
    {
        CloseStream(index, true);
        Mutex::AutoLock set(m_SetLock);
        m_ExplicitlyLoaded.erase(Lowercase(path));
    }
    m_Remapper.ForgetFile(index);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Loading

namespace
{
LoadedBehaviourScriptFunction s_SetBehaviourScript = nullptr;
} // namespace

void SetLoadedBehaviourScriptFunction(LoadedBehaviourScriptFunction function) { s_SetBehaviourScript = function; }

// Creates the bare object from the file's type information without reading its fields. Both locks
// must be held, because it maps identifiers and searches the activation table.
Object* PathNamePersistentManager::ProduceObject(SerializedFile& file, int32_t fileIndex, int64_t localIdentifier, int32_t instanceID)
{
    int32_t classID = -1;
    SerializedScriptType script{-1, 0};
    if (!file.GetObjectInfo(localIdentifier, classID, script))
        return nullptr;
    const Type* type = TypeOfClassID(classID);
    Object* object = type ? ObjectProduce(type, type, instanceID, file.GetMemoryLabel(), kCreateObjectFromLoadingThread) : nullptr;
    if (object == nullptr)
    {
        if (type)
            ErrorStringFormat("Could not produce class with ID %d.\nThis could be caused by a class being stripped from the build even though it is "
                              "needed. Try disabling 'Strip Engine Code' in Player Settings.",
                type->classID);
        else
            ErrorString("Could not produce class with NULL type.");
        return nullptr;
    }
    // Identifier 0 means the type entry names no script, and the object is complete as it is.
    if (script.localIdentifier == 0)
        return object;
    const int32_t scriptID = LocalRefToInstanceID(fileIndex, script.localFileIndex, script.localIdentifier);
    Object* scriptObject = nullptr;
    // A script loaded in the same batch is not registered yet, so the activation table is asked
    // before the registry.
    ActivationTable::iterator pending = FindActivationEntry(scriptID);
    if (pending != m_Activation.end())
        scriptObject = pending->object;
    else
        scriptObject = FindRegisteredObject(scriptID);
    if (scriptObject && !scriptObject->IsDerivedFrom(TypeOf(MonoScript)))
        scriptObject = nullptr;
    // The hook gets the script's ID even if the script object is null, that is, not loaded or not
    // a MonoScript.
    if (object->IsDerivedFrom(TypeOf(MonoBehaviour)) && s_SetBehaviourScript)
        s_SetBehaviourScript(object, scriptID, scriptObject);
    return object;
}

// Finds or produces the table entry of an instance ID. Lookup and insertion happen under one hold
// of the activation lock, so two threads can't produce the same object twice. The caller gets a
// copy of the entry, which later changes to the table do not touch.
bool PathNamePersistentManager::CreateEntry(int32_t instanceID, const SerializedObjectIdentifier& identifier,
    SerializedFile& file, bool readRequested, ActivationEntry& out)
{
    Mutex::AutoLock activation(m_ActivationLock);
    ActivationTable::iterator found = FindActivationEntry(instanceID);
    if (found != m_Activation.end())
    {
        // The flag is only ever raised here. It tells CompletePendingReads that a caller has taken
        // on the read.
        if (readRequested)
            found->readRequested = true;
        out = *found;
        return true;
    }
    Object* object = ProduceObject(file, identifier.fileIndex, identifier.localIdentifier, instanceID);
    if (object == nullptr)
        return false;
    out = ActivationEntry{instanceID, object, false, readRequested};
    m_Activation.insert(out);
    return true;
}

// Produces the object if needed and reads its fields, but does not register it. A caller that has
// the file open passes it in; with null it is looked up, which also checks for destroyed objects.
// An object already read is returned without a second read.
Object* PathNamePersistentManager::LoadObject(int32_t instanceID, const SerializedObjectIdentifier& identifier, SerializedFile* file, bool persistent)
{
    Mutex::AutoLock lock(m_LoadLock);
    if (file == nullptr)
        file = FindObjectFile(identifier);
    if (file == nullptr)
        return nullptr;
    ActivationEntry entry;
    if (!CreateEntry(instanceID, identifier, *file, true, entry))
        return nullptr;
    Object* object = entry.object;
    if (entry.loaded)
        return object;
    // The file index set here tells which file's reference numbers apply during the read. The old
    // value is put back afterwards and not simply cleared, so a read nested in another leaves the
    // outer one intact.
    const int32_t previous = m_ActiveReadFileIndex;
    m_ActiveReadFileIndex = identifier.fileIndex;
    SerializedFileReadObject(*file, identifier.localIdentifier, 1, persistent, nullptr, nullptr, *object);
    m_ActiveReadFileIndex = previous;
    object->AwakeFromLoadThreaded();
    Mutex::AutoLock activation(m_ActivationLock);
    // The entry is searched again because reading may have added others and moved the table. It is
    // marked loaded last, since IntegrateObject takes that flag as permission to hand the object
    // out.
    ActivationTable::iterator found = FindActivationEntry(instanceID);
    if (found != m_Activation.end())
        found->loaded = true;
    return object;
}

// Reads the entries that were only preallocated, until none is left. Reading one object can
// preallocate those it refers to. If A refers to B and B to C, loading A leaves B, the first pass
// reads B and adds C, the second reads C, and the third finds nothing.
void PathNamePersistentManager::CompletePendingReads()
{
    Mutex::AutoLock lock(m_LoadLock);
    dynamic_array<std::pair<SerializedObjectIdentifier, int32_t>> pending(kMemTempAlloc);
    for (;;)
    {
        pending.clear();
        {
            // The list is gathered first and read afterwards, because reading can insert into the
            // table being walked.
            Mutex::AutoLock activation(m_ActivationLock);
            for (ActivationTable::iterator it = m_Activation.begin(); it != m_Activation.end(); ++it)
            {
                if (it->readRequested)
                    continue;
                SerializedObjectIdentifier identifier;
                if (m_Remapper.InstanceIDToIdentifier(it->instanceID, identifier))
                    pending.push_back(std::make_pair(identifier, it->instanceID));
                else
                {
                    // Its identity was forgotten before it could be read: it comes up at its defaults.
                    it->readRequested = true;
                    it->loaded = true;
                }
            }
        }
        if (pending.empty())
            return;
        // Reading in order of identifier keeps objects of one file together.
        std::sort(pending.begin(), pending.end(),
            [](const std::pair<SerializedObjectIdentifier, int32_t>& a, const std::pair<SerializedObjectIdentifier, int32_t>& b) { return a.first < b.first; });
        for (const std::pair<SerializedObjectIdentifier, int32_t>& item : pending)
        {
            if (LoadObject(item.second, item.first, nullptr, true))
                continue;
            // The file no longer offers the object; keep the produced one at its defaults rather than retrying forever.
            Mutex::AutoLock activation(m_ActivationLock);
            ActivationTable::iterator it = FindActivationEntry(item.second);
            if (it != m_Activation.end())
            {
                it->readRequested = true;
                it->loaded = true;
            }
        }
    }
}

// Moves one fully read object from the table to the registry. The activation lock must be held on
// entry and is released on both paths, so the caller must not unlock it again.
Object* PathNamePersistentManager::IntegrateObject(int32_t instanceID)
{
    ActivationTable::iterator found = FindActivationEntry(instanceID);
    if (found == m_Activation.end() || !found->loaded)
    {
        m_ActivationLock.Unlock();
        return nullptr;
    }
    // The pointer is taken out first, as erasing may replace the table and invalidate the
    // iterator.
    Object* object = found->object;
    EraseActivationEntry(found);
    // Registered before the lock is released, so other threads that hold the lock see the object
    // in the table or in the registry, with no gap between.
    ObjectRegisterInstance(object);
    m_ActivationLock.Unlock();
    // Awakening runs without the lock, since it may call back into the manager.
    object->AwakeFromLoad(kDidLoadThreaded);
    return object;
}

// Never waits for the activation lock. Null with wouldBlock false means there is no fully read
// entry; with wouldBlock true, nothing is known and the caller may try again.
Object* PathNamePersistentManager::TryIntegrateObject(int32_t instanceID, bool& wouldBlock)
{
    wouldBlock = !m_ActivationLock.TryLock();
    if (wouldBlock)
        return nullptr;
    return IntegrateObject(instanceID);
}

// Empties the activation table into the registry. The loop repeats because awakening objects can
// load further ones.
void PathNamePersistentManager::IntegrateAllPending()
{
    Mutex::AutoLock lock(m_LoadLock);
    Mutex::AutoLock activation(m_ActivationLock);
    while (!m_Activation.empty())
    {
        CompletePendingReads();
        AwakeQueue queue(kMemTempAlloc);
        queue.Reserve(m_Activation.size());
        for (ActivationTable::iterator it = m_Activation.begin(); it != m_Activation.end(); ++it)
            queue.Add(*it->object);
        // The queue has the objects now. Clearing the table before awakening means that whatever
        // appears in it afterwards is new and is left for the next round.
        ClearActivationTable();
        // The whole batch is registered before the first object awakens, so that objects can find
        // each other by ID whatever their order.
        queue.RegisterAll();
        queue.AwakeLoaded();
        queue.Free();
    }
}

// Returns a live, awakened object, trying the cheapest source first: the registry, then an entry
// that is already read, then the file. Null means ID 0, an unknown ID or an object its file can't
// supply.
Object* PathNamePersistentManager::LoadObjectDirect(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    if (Object* live = FindRegisteredObject(instanceID))
        return live;
    // IntegrateObject releases this lock. It is free again before the load lock is taken, which
    // keeps the order of load lock first.
    m_ActivationLock.Lock();
    if (Object* integrated = IntegrateObject(instanceID))
        return integrated;

    Mutex::AutoLock lock(m_LoadLock);
    // The load lock can be entered again by the same thread, so it does not stop a call from
    // inside a read; the active file index does.
    if (m_ActiveReadFileIndex != -1)
    {
        ErrorString("Recursive Serialization is not supported. You can't dereference a PPtr while loading. (Constructors of C# classes may not "
                    "load objects either. See stacktrace.)");
        return nullptr;
    }
    Object* object = nullptr;
    {
        Mutex::AutoLock activation(m_ActivationLock);
        ActivationTable::iterator found = FindActivationEntry(instanceID);
        // An entry that was only preallocated does not count here. It goes on to LoadObject, which
        // reads into the object already produced.
        if (found != m_Activation.end() && found->readRequested)
            object = found->object;
    }
    SerializedObjectIdentifier identifier;
    if (object == nullptr && m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        object = LoadObject(instanceID, identifier, nullptr, true);
    // Everything pending is integrated, not just this object, so that the objects it refers to are
    // live as well.
    if (object)
        IntegrateAllPending();
    // Another thread may have integrated it meanwhile; the registry has the last word.
    return object ? FindRegisteredObject(instanceID) : nullptr;
}

// Provides an object that references can point to before its fields are read. The entry is made
// with readRequested false, which leaves the read to CompletePendingReads.
Object* PathNamePersistentManager::PreallocateObject(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    if (Object* live = FindRegisteredObject(instanceID))
        return live;
    {
        // The activation lock is dropped before the load lock is taken. Another thread may add the
        // entry in between, and CreateEntry looks again for that reason.
        Mutex::AutoLock activation(m_ActivationLock);
        ActivationTable::iterator found = FindActivationEntry(instanceID);
        if (found != m_Activation.end())
            return found->object;
    }
    Mutex::AutoLock lock(m_LoadLock);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return nullptr;
    SerializedFile* file = FindObjectFile(identifier);
    if (file == nullptr)
        return nullptr;
    ActivationEntry entry;
    return CreateEntry(instanceID, identifier, *file, false, entry) ? entry.object : nullptr;
}

namespace
{
void StepProgress(LoadProgress& progress)
{
    // Capped at the total, so surplus steps do not push the value past the scale. With total 4 and
    // scale 0.5, the third step reports 3 * 0.5 / 4 = 0.375. A total of 0 reports 1 and avoids the
    // division.
    progress.done = std::min(progress.done + 1.0f, progress.total);
    // A loading operation's progress is read by the main thread while the loading thread writes it.
    if (progress.progress)
        std::atomic_ref<float>(*progress.progress).store(progress.total == 0.0f ? 1.0f : progress.done * progress.scale / progress.total, std::memory_order_relaxed);
}

void InvokeCallbacks(LoadProgress& progress, Object* object)
{
    for (const std::pair<LoadProgress::Callback, void*>& callback : progress.callbacks)
        callback.first(object, callback.second);
}
} // namespace

// Reads the given objects and what they refer to, but leaves them in the activation table; the
// caller has to integrate them.
void PathNamePersistentManager::LoadObjects(const int32_t* instanceIDs, int32_t count, LoadProgress& progress, bool sort)
{
    if (count <= 0)
        return;
    Mutex::AutoLock lock(m_LoadLock);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ids.assign(instanceIDs, instanceIDs + count);
    {
        Mutex::AutoLock activation(m_ActivationLock);
        for (int32_t& id : ids)
            if (FindActivationEntry(id) != m_Activation.end())
                id = 0;
    }
    ClearInstanceIDsAlreadyLoaded(ids.data(), count);
    dynamic_array<std::pair<SerializedObjectIdentifier, int32_t>> work(kMemTempAlloc);
    work.reserve(ids.size());
    for (int32_t& id : ids)
    {
        SerializedObjectIdentifier identifier;
        if (id != 0 && !m_Remapper.InstanceIDToIdentifier(id, identifier))
            id = 0;
        work.push_back(std::make_pair(identifier, id));
    }
    // Sorting groups the work by file. The stable sort keeps equal identifiers in the order they
    // were requested.
    if (sort)
        std::stable_sort(work.begin(), work.end(),
            [](const std::pair<SerializedObjectIdentifier, int32_t>& a, const std::pair<SerializedObjectIdentifier, int32_t>& b) { return a.first < b.first; });
    for (const std::pair<SerializedObjectIdentifier, int32_t>& item : work)
    {
        StepProgress(progress);
        if (item.second == 0)
            continue;
        if (Object* object = LoadObject(item.second, item.first, nullptr, true))
            InvokeCallbacks(progress, object);
    }
    CompletePendingReads();
}

// Loads and integrates in one call under one hold of the load lock.
void PathNamePersistentManager::LoadObjects(const int32_t* instanceIDs, int32_t count)
{
    Mutex::AutoLock lock(m_LoadLock);
    LoadProgress progress;
    progress.total = static_cast<float>(count > 0 ? count : 0);
    LoadObjects(instanceIDs, count, progress, true);
    IntegrateAllPending();
}

// Returns 1 if the file can't be opened and 0 otherwise, even if single objects fail. A count of
// -1 means the whole file, and the two arrays passed in are then ignored; the IDs come back
// through loadedInstanceIDs.
int32_t PathNamePersistentManager::LoadFileCompletely(const char* path, const int64_t* localIDs, int32_t* instanceIDs, int32_t count,
    bool preallocate, LoadProgress& progress, dynamic_array<int32_t>* loadedInstanceIDs)
{
    Mutex::AutoLock lock(m_LoadLock);
    const int32_t index = FindOrInsertPathName(path, true);
    SerializedFile* file = OpenStream(index);
    if (file == nullptr)
        return 1;
    dynamic_array<int64_t> allLocalIDs(kMemTempAlloc);
    dynamic_array<int32_t> allInstanceIDs(kMemTempAlloc);
    if (count == -1)
    {
        GetLocalIDsOfFile(path, allLocalIDs);
        count = static_cast<int32_t>(allLocalIDs.size());
        progress.total += static_cast<float>(count);
        allInstanceIDs.resize(allLocalIDs.size(), 0);
        localIDs = allLocalIDs.data();
        instanceIDs = allInstanceIDs.data();
    }
    if (count <= 0)
        return 0;

    int64_t highest = 0;
    for (int32_t i = 0; i < count; ++i)
        highest = std::max(highest, localIDs[i]);
    // With preallocate, the file gets a block of fresh IDs in which local identifier n becomes
    // base + 2 * n. With a highest ID of 100 and local identifiers 1, 2 and 5, the base is 102,
    // the objects get 104, 106 and 112, and the next ID handed out elsewhere is 114.
    const int32_t base = m_Remapper.GetHighestInstanceID() + 2;
    // Identifiers must stay positive 32-bit values; a file with sparse huge local identifiers is mapped one by one.
    if (preallocate)
    {
        // Dividing the remaining range avoids an overflow in the test itself. Negative identifiers
        // would land below the block and also rule it out.
        bool fits = base > 0 && highest <= (static_cast<int64_t>(INT32_MAX) - base) / 2;
        for (int32_t i = 0; i < count && fits; ++i)
            fits = localIDs[i] >= 0;
        preallocate = fits;
    }
    if (preallocate)
    {
        // The highest ID is moved past the block first, so that IDs created during the load for
        // other files can't fall into it.
        m_Remapper.SetHighestInstanceID(static_cast<int32_t>(base + 2 * highest));
        m_Remapper.OpenWindow(base, static_cast<int32_t>(base + 2 * highest), index);
        for (int32_t i = 0; i < count; ++i)
            instanceIDs[i] = static_cast<int32_t>(base + 2 * localIDs[i]);
    }
    else
    {
        // Without a window the normal mapping applies, so objects that are pending or already live
        // keep their IDs and are set to 0 here to be skipped.
        m_Remapper.GetOrCreateInstanceIDs(index, localIDs, instanceIDs, static_cast<size_t>(count));
        {
            Mutex::AutoLock activation(m_ActivationLock);
            for (int32_t i = 0; i < count; ++i)
                if (FindActivationEntry(instanceIDs[i]) != m_Activation.end())
                    instanceIDs[i] = 0;
        }
        ClearInstanceIDsAlreadyLoaded(instanceIDs, count);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        StepProgress(progress);
        if (instanceIDs[i] == 0)
            continue;
        // Objects loaded through a window are read as not persistent, as their IDs have no lasting
        // mapping to the file.
        Object* object = LoadObject(instanceIDs[i], SerializedObjectIdentifier{index, localIDs[i]}, file, !preallocate);
        if (object == nullptr)
            continue;
        InvokeCallbacks(progress, object);
        if (loadedInstanceIDs)
            loadedInstanceIDs->push_back(instanceIDs[i]);
    }
    // Must come before the window closes: the remaining reads still resolve identifiers of this
    // file through it.
    CompletePendingReads();
    if (preallocate)
        m_Remapper.CloseWindow();
    return 0;
}

// Integrates even if the file could not be opened, so objects pending from earlier loads come up
// too.
int32_t PathNamePersistentManager::LoadFileCompletelyAndIntegrate(const char* path)
{
    Mutex::AutoLock lock(m_LoadLock);
    LoadProgress progress;
    const int32_t result = LoadFileCompletely(path, nullptr, nullptr, -1, false, progress);
    IntegrateAllPending();
    return result;
}

// Lists pending IDs queue by queue. The queue serves just for ordering here; nothing is registered
// or awakened, and the table is unchanged.
void PathNamePersistentManager::CollectPendingInstanceIDs(dynamic_array<int32_t>& out)
{
    Mutex::AutoLock activation(m_ActivationLock);
    AwakeQueue queue(kMemTempAlloc);
    for (ActivationTable::iterator it = m_Activation.begin(); it != m_Activation.end(); ++it)
        queue.Add(*it->object);
    for (int32_t i = 0; i < kAwakeQueueCount; ++i)
        for (const AwakeQueue::Entry& entry : queue.Queue(i))
            out.push_back(entry.instanceID);
}

// Hands entries over to the caller's queue, which is then responsible for registering and
// awakening them. IDs without an entry are skipped.
void PathNamePersistentManager::TakeIntoAwakeQueue(const int32_t* instanceIDs, size_t count, AwakeQueue& queue)
{
    Mutex::AutoLock activation(m_ActivationLock);
    for (size_t i = 0; i < count; ++i)
    {
        ActivationTable::iterator found = FindActivationEntry(instanceIDs[i]);
        if (found == m_Activation.end())
            continue;
        // Added before erasing, since the erase can replace the table the iterator points into.
        queue.Add(*found->object);
        EraseActivationEntry(found);
    }
}

size_t PathNamePersistentManager::GetPendingCount()
{
    Mutex::AutoLock activation(m_ActivationLock);
    return m_Activation.size();
}

// Finds objects that are read but not yet integrated. Live objects are not in the table and give
// null.
Object* PathNamePersistentManager::FindLoadedObject(int32_t instanceID)
{
    Mutex::AutoLock activation(m_ActivationLock);
    ActivationTable::iterator found = FindActivationEntry(instanceID);
    return (found != m_Activation.end() && found->loaded) ? found->object : nullptr;
}

// Cuts the tie between an object and its file. In destroyed mode the local identifier is also
// recorded on the stream, so the file no longer offers the object. In other modes it can be loaded
// again, under a new instance ID.
void PathNamePersistentManager::MakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode)
{
    Object* live = FindRegisteredObject(instanceID);
    if (live && !live->IsPersistent())
        return;
    Mutex::AutoLock lock(m_LoadLock);
    SerializedObjectIdentifier identifier;
    if (m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
    {
        if (mode == kUnpersistObjectDestroyed && OpenStream(identifier.fileIndex))
        {
            StreamRecord& record = Stream(identifier.fileIndex);
            if (record.destroyed == nullptr)
                record.destroyed = OrvixNew<dynamic_array<int64_t>>(kMemSerialization, kMemSerialization);
            record.destroyed->push_back(identifier.localIdentifier);
        }
        m_Remapper.Forget(instanceID);
    }
    if (live)
        live->SetIsPersistent(false);
}

// Reads the stored fields again into the same live object, so pointers to it stay valid. The
// object is already registered and gets no table entry.
bool PathNamePersistentManager::ReloadFromDisk(Object& object)
{
    Mutex::AutoLock lock(m_LoadLock);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(object.GetInstanceID(), identifier))
    {
        ErrorStringObject("Trying to reload asset from disk that is not stored on disk", object.GetInstanceID());
        return false;
    }
    SerializedFile* file = FindObjectFile(identifier);
    if (file == nullptr)
    {
        ErrorStringObject("Trying to reload asset but can't find object on disk", object.GetInstanceID());
        return false;
    }
    m_ActiveReadFileIndex = identifier.fileIndex;
    SerializedFileReadObject(*file, identifier.localIdentifier, 1, true, nullptr, nullptr, object);
    object.AwakeFromLoadThreaded();
    // Cleared before the final awakening, because LoadObjectDirect refuses to load while a read is
    // active.
    m_ActiveReadFileIndex = -1;
    object.AwakeFromLoad(kDidLoadThreaded);
    // Brings up objects that the read preallocated for its references.
    IntegrateAllPending();
    return true;
}

// Tells whether the object could be loaded, without producing it: it needs an identifier, a file
// that still offers it and a known class that is not abstract. The check may open the file.
bool PathNamePersistentManager::IsObjectAvailable(int32_t instanceID)
{
    Mutex::AutoLock lock(m_LoadLock);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return false;
    SerializedFile* file = FindObjectFile(identifier);
    if (file == nullptr)
        return false;
    const Type* type = TypeOfClassID(file->GetClassID(identifier.localIdentifier));
    return type != nullptr && !type->isAbstract;
}

// ---------------------------------------------------------------------------------------------------------

PathNamePersistentManager* GetPathNamePersistentManager() { return s_PathNamePersistentManager; }

void PathNamePersistentManagerRemapPath(const char* name, const char* path)
{
    if (s_PathNamePersistentManager)
        s_PathNamePersistentManager->SetPathRemap(name, path);
}

// Returns the existing manager if there is one. Otherwise the new one becomes the global
// persistent manager, and serialized files get a way to ask whether a class ID is known.
PathNamePersistentManager* CreatePathNamePersistentManager()
{
    if (s_PathNamePersistentManager)
        return s_PathNamePersistentManager;
    s_PathNamePersistentManager = OrvixNew<PathNamePersistentManager>(kMemManager);
    SetSerializedFileClassQuery(&ClassKnownToRegistry);
    SetPersistentManager(s_PathNamePersistentManager);
    return s_PathNamePersistentManager;
}

void DestroyPathNamePersistentManager()
{
    if (!s_PathNamePersistentManager)
        return;
    // The destructor also withdraws the manager from the global slot if it is still installed
    // there.
    OrvixDelete(s_PathNamePersistentManager, kMemManager);
    s_PathNamePersistentManager = nullptr;
    SetSerializedFileClassQuery(nullptr);
}

namespace
{
// The folder is made absolute so that CanonicalPathName can match it against absolute paths. A
// null or empty folder leaves the current setting alone.
void CreateForDataFolder(const char* dataFolder)
{
    PathNamePersistentManager* manager = CreatePathNamePersistentManager();
    if (dataFolder && dataFolder[0])
        manager->SetDataFolder(ToAbsolutePath(CoreString(dataFolder)).c_str());
}
const PersistentManagerFactory kFactory = {&CreateForDataFolder, &DestroyPathNamePersistentManager};
} // namespace

const PersistentManagerFactory* GetPathNamePersistentManagerFactory() { return &kFactory; }
