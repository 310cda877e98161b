// The GI data files of a scene's systems and probe sets, the stream the kit's readers read them through,
// and the store of what was loaded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileSystem.h"

namespace
{
// The read path rounds a position down to its page with a bit mask, so this must stay a power of
// two. It is also the number of bytes a page read asks m_Window to take.
const uint64_t kWindowSize = 4096;
// Upper bound of one call to the file layer, 512 MiB. A larger block is moved in several calls:
// 600 MiB goes as 512 and then 88.
const uint64_t kDirectPiece = 536870912;

// The platform suffix of the kinds that exist per processor family.
CoreString KitExtension(const char* kind)
{
    CoreString extension(kind, kMemString);
    // Without a platform name the extension stays bare, so no file name ends in a stray dot.
    if (Geo::GetPlatformName(0)[0] != 0)
    {
        extension.append(".");
        extension.append(Geo::GetPlatformName(-1));
    }
    return extension;
}

// The 64-bit time is clamped rather than cut: a plain cast of a very long time could turn negative
// and pass for unused budget.
int32_t ElapsedMilliseconds(uint64_t start) { return static_cast<int32_t>(std::min<int64_t>(GIElapsedMilliseconds(start), INT32_MAX)); }

// The loaded entries the list lacks.
dynamic_array<SortedHashEntry<void>> LoadedNotIn(const SortedHashSet<void>& loaded, const HashList& list)
{
    // The list becomes a sorted set, so the difference can be taken between two sets. An empty
    // list keeps nothing and returns the whole loaded set.
    SortedHashSet<void> keep;
    for (const Hash128Value& hash : list)
        keep.Add(hash);
    SortedHashSetDifference<void> difference;
    SetDifference(loaded, keep, difference);
    // A member of a local is not moved out implicitly, so the move is spelled out. The caller gets
    // an array of its own and may change the loaded set while walking it.
    return std::move(difference.removed);
}

// Opens, reads through the stream and reports: every GI file goes through here.
template<class T, class Reader>
T* ReadGIFile(const CoreString& folder, const Hash128Value& hash, const CoreString& extension, Reader&& reader)
{
    // Null comes back in three cases: the file does not open, the reader returns null, or the
    // stream noted a failed read although the reader returned an object. Opening reports its own
    // error, the other two share the message at the end.
    const CoreString relative = GIFileName(hash, extension.c_str());
    FileAccessor accessor;
    if (!OpenGIFile(accessor, folder, relative, false))
        return nullptr;
    T* result = nullptr;
    {
        // The stream works on the accessor, so it lives in an inner block and is gone before the
        // accessor is closed.
        OrvixGeoStream stream(accessor);
        result = reader(stream);
        if (result && !stream.IsOk())
            result = nullptr; // the reader's own block leaks nothing: readers check the stream before returning
    }
    accessor.Close();
    if (!result)
        ErrorStringFormat("Failed reading from: '%s'.\n", relative.c_str());
    return result;
}

// Releases the five buffers EnsureRadiosityData makes, under the tag they were allocated with. The
// pointers are cleared because that method takes a non-null pointer as a finished buffer.
void FreeWorkingBuffers(SystemCoreData& r)
{
    for (void* p : {static_cast<void*>(r.albedoTextureData), static_cast<void*>(r.emissiveTextureData), r.dynamicMaterialWorkspace, r.albedoBuffer,
             r.emissiveBuffer})
        Geo::GeoFree(p, "RadiosityData");
    r.albedoTextureData = r.emissiveTextureData = nullptr;
    r.dynamicMaterialWorkspace = r.albedoBuffer = r.emissiveBuffer = nullptr;
}

// Gives each block back to the library that made it and ends with an empty record, so no freed
// pointer stays behind. The texture is released through a member call and therefore needs its null
// check.
void FreeRecord(SystemCoreData& r)
{
    Enlighten::FreeInputWorkspace(r.inputWorkspace);
    Enlighten::FreeOpaqueBlock(r.visibility);
    Enlighten::FreeRadSystemCore(r.systemCore);
    Enlighten::FreeOpaqueBlock(r.materialData);
    if (r.rgbTexture)
        r.rgbTexture->Release();
    GIEcmImageFree(r.ecmImage);
    FreeWorkingBuffers(r);
    r = SystemCoreData();
}
} // namespace

int64_t GIElapsedMilliseconds(uint64_t startTicks)
{
    const uint64_t now = PlatformMonotonicTicks();
    // A start at or after the present counts as zero, since the unsigned subtraction would wrap to
    // a huge time. The division drops fractions: 1,999,999 nanoseconds are 1 millisecond.
    return now > startTicks ? static_cast<int64_t>(MachTicksToNanoseconds(now - startTicks) / 1000000u) : 0;
}

CoreString GIHashText(const Hash128Value& hash)
{
    // Sixteen bytes give 32 hex digits, and the last character is for the terminator that is set
    // by hand below.
    char text[33];
    BytesToHex(hash.bytes, 16, text);
    text[32] = 0;
    return CoreString(text, kMemString);
}

CoreString GIFileName(const Hash128Value& hash, const char* extension)
{
    const CoreString digits = GIHashText(hash);
    // The first two digits name a subfolder, which spreads the files over many folders. A hash
    // starting with 12 and the extension "vis" gives "12/12....vis", with the full 32 digits in
    // the file name.
    return FormatString("%.2s/%s.%s", digits.c_str(), digits.c_str(), extension);
}

CoreString GetGIDataFolder(const char* scenePath)
{
    // Only a relative path names a data folder. A null, empty or absolute path and one with a
    // scheme give an empty string, which callers have to take as "no folder".
    if (!scenePath || !*scenePath || scenePath[0] == '/' || strstr(scenePath, "://") != nullptr)
        return CoreString(kMemString);
    // Components are checked one by one: "a..b" is a name, ".." alone climbs.
    const char* part = scenePath;
    while (*part)
    {
        const char* end = strchr(part, '/');
        const size_t length = end ? static_cast<size_t>(end - part) : strlen(part);
        // The backslash search runs to the end of the whole path, not of this component, so one
        // backslash anywhere turns the path down.
        if ((length == 2 && part[0] == '.' && part[1] == '.') || strchr(part, '\\') != nullptr)
            return CoreString(kMemString);
        // Steps over the slash as well, except after the last component, where that would jump
        // past the terminator.
        part += length + (end ? 1 : 0);
    }
    const char* slash = strrchr(scenePath, '/');
    const char* file = slash ? slash + 1 : scenePath;
    // The dot is looked for in the file name only, so dots in folder names do not matter, and only
    // the last extension goes. "Levels/Cave.v2.scene" becomes "Levels/GI/Cave.v2", and
    // "Cave.scene" becomes "GI/Cave".
    const char* dot = strrchr(file, '.');
    const size_t stem = dot ? static_cast<size_t>(dot - file) : strlen(file);
    CoreString folder(scenePath, slash ? static_cast<size_t>(slash - scenePath) : 0, kMemString);
    if (!folder.empty())
        folder.append("/");
    folder.append("GI/");
    folder.append(file, stem);
    return folder;
}

bool OpenGIFile(FileAccessor& accessor, const CoreString& folder, const CoreString& relative, bool silent)
{
    CoreString path(kMemString);
    // Archive and absolute folders are used as they stand. Other folders are placed under the
    // persistent manager's data folder, or stay relative when there is no manager or it has no
    // folder.
    const bool archive = strncmp(folder.c_str(), "archive:/", 9) == 0;
    if (!archive && folder.c_str()[0] != '/')
        if (PathNamePersistentManager* persistent = GetPathNamePersistentManager(); persistent && !persistent->GetDataFolder().empty())
        {
            path.append(persistent->GetDataFolder());
            path.append("/");
        }
    path.append(folder);
    path.append("/");
    path.append(relative);
    if (accessor.Open(path.c_str(), kFileOpenRead))
        return true;
    if (archive)
    {
        // Two folders up, then "Lightmaps".
        CoreString up(folder.c_str(), folder.size(), kMemString);
        // Each round cuts the last component: "archive:/a/b/c" becomes "archive:/a/b" and then
        // "archive:/a", so the second try is "archive:/a/Lightmaps/" plus the relative name. With
        // no slash left the text becomes empty.
        for (int i = 0; i < 2; ++i)
        {
            const char* text = up.c_str();
            const char* slash = strrchr(text, '/');
            up = CoreString(text, slash ? static_cast<size_t>(slash - text) : 0, kMemString);
        }
        path = up;
        path.append("/Lightmaps/");
        path.append(relative);
        if (accessor.Open(path.c_str(), kFileOpenRead))
            return true;
    }
    // The message names the last path tried.
    if (!silent)
        ErrorStringFormat("Failed opening GI file at relative path: '%s'. Absolute path: '%s'.\n", relative.c_str(), path.c_str());
    return false;
}

uint64_t OrvixGeoStream::FileSize() { return m_Accessor.Size(); }

// Works like fread but without partial results: the answer is the full count or 0, and the
// position moves only on success. Small blocks are served from a window of one page, larger ones
// go straight to the destination.
size_t OrvixGeoStream::Read(void* destination, size_t elementSize, size_t count)
{
    const uint64_t n = static_cast<uint64_t>(elementSize) * count;
    if (n == 0 || elementSize == 0)
        return 0;
    const bool inWindow = m_Position >= m_WindowStart && m_Position + n <= m_WindowStart + m_WindowLength;
    // Position 5000 lies in the page at 4096. A block of 200 bytes ends at 5200, before 8192, so
    // the page is loaded. A block of 4000 bytes ends at 9000 and takes the direct path below.
    const uint64_t page = m_Position & ~(kWindowSize - 1);
    if (!inWindow && m_Position + n <= page + kWindowSize)
    {
        uint64_t read = 0;
        if (!m_Accessor.ReadAt(page, kWindowSize, m_Window, &read))
        {
            // A failed read may have left anything in the buffer, so the window is marked empty
            // and cannot serve a later request.
            m_WindowLength = 0;
            m_Ok = false;
            return 0;
        }
        m_WindowStart = page;
        // The last page of a file may come back short. Keeping the real length means the window
        // only answers for bytes that exist.
        m_WindowLength = read;
    }
    // Tested again instead of reusing inWindow, because the window may just have been replaced. A
    // block that runs past a short last page fails here too and falls to the direct read.
    if (m_Position >= m_WindowStart && m_Position + n <= m_WindowStart + m_WindowLength)
        memcpy(destination, m_Window + (m_Position - m_WindowStart), static_cast<size_t>(n));
    else
    {
        uint8_t* out = static_cast<uint8_t*>(destination);
        uint64_t done = 0;
        while (done < n)
        {
            // A call may deliver less than was asked. The loop goes on from what arrived, and only
            // a call that brings nothing ends it.
            const uint64_t piece = std::min(n - done, kDirectPiece);
            uint64_t read = 0;
            const bool ok = m_Accessor.ReadAt(m_Position + done, piece, out + done, &read);
            if (read == 0)
            {
                // Past the end or a failed read: the block is short either way.
                (void)ok;
                m_Ok = false;
                m_AtEnd = true;
                return 0;
            }
            done += read;
        }
        m_AtEnd = true;
    }
    m_Position += n;
    return count;
}

// Writes out the bytes Write has gathered. An empty window is a success, and a short write counts
// as a failure. The length is reset only after the write succeeded, so a failure leaves the
// gathered bytes in place.
bool OrvixGeoStream::FlushWindow()
{
    if (m_WindowLength == 0)
        return true;
    uint64_t written = 0;
    if (!m_Accessor.WriteAt(m_WindowStart, m_WindowLength, m_Window, &written) || written != m_WindowLength)
    {
        m_Ok = false;
        return false;
    }
    m_WindowLength = 0;
    return true;
}

size_t OrvixGeoStream::Write(const void* source, size_t elementSize, size_t count)
{
    const uint64_t n = static_cast<uint64_t>(elementSize) * count;
    // The window can take the block only if it starts inside or right at the end of the gathered
    // bytes and ends within the buffer. Starting further on would leave a gap of stale bytes that
    // a flush would write to the file.
    if (m_Position < m_WindowStart || m_Position > m_WindowStart + m_WindowLength || m_Position + n > m_WindowStart + kWindowSize)
    {
        if (!FlushWindow())
            return 0;
        // Unlike a read window, a write window starts exactly at the position and not at a page
        // boundary.
        m_WindowStart = m_Position;
    }
    if (m_Position + n <= m_WindowStart + kWindowSize)
    {
        memcpy(m_Window + (m_Position - m_WindowStart), source, static_cast<size_t>(n));
        // Rewriting bytes in the middle must not shorten the window: with 100 bytes gathered, 10
        // bytes written at offset 20 leave the length at 100.
        m_WindowLength = std::max(m_WindowLength, m_Position + n - m_WindowStart);
        m_Position += n;
        return count;
    }
    // Only blocks larger than the window get here, and such a block has already forced the flush
    // above. The earlier bytes are therefore in the file before this one is written.
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < n)
    {
        const uint64_t piece = std::min(n - done, kDirectPiece);
        uint64_t written = 0;
        // A call that writes nothing has to count as a failure, or the loop would never end.
        if (!m_Accessor.WriteAt(m_Position + done, piece, in + done, &written) || written == 0)
        {
            m_Ok = false;
            return 0;
        }
        done += written;
    }
    m_Position += n;
    return count;
}

void GIEcmImageFree(GIEcmImage* image) { DestroyEnvironmentBlock(image); }

namespace
{
// A kit stream as the device layer's block reader sees it.
class GeoBlockStream : public GIDataStream
{
public:
    GeoBlockStream(Geo::IGeoInputStream& stream, uint64_t size) : m_Stream(stream), m_Size(size) {}
    // With an element size of 1 the stream's element count is a byte count, which is what the
    // block reader expects back.
    size_t Read(void* destination, size_t bytes) override { return m_Stream.Read(destination, 1, bytes); }
    // A position past the given size yields 0 instead of wrapping to a huge remainder.
    uint64_t Remaining() const override { return m_Size - std::min<uint64_t>(m_Size, m_Stream.Position()); }

private:
    Geo::IGeoInputStream& m_Stream;
    uint64_t m_Size;
};
} // namespace

GIEcmImage* GIEcmImageRead(Geo::IGeoInputStream& stream, uint64_t streamSize)
{
    // Starts from a 0 by 0 block, which the reader fills from the stream. If reading fails the
    // block is destroyed here, so the caller gets a whole image or null.
    GIEcmImage* image = CreateEnvironmentBlock(0, 0);
    GeoBlockStream blocks(stream, streamSize);
    if (image && !ReadEnvironmentBlock(*image, blocks))
    {
        DestroyEnvironmentBlock(image);
        return nullptr;
    }
    return image;
}

// The layout is a 32-bit count followed by that many records of 16 bytes. The result is to be
// released with FreeProbeSetPositions.
ProbeSetPositions* ReadProbeSetPositions(Geo::IGeoInputStream& stream, uint64_t streamSize)
{
    uint32_t count = 0;
    if (stream.Read(&count, 4, 1) != 1)
        return nullptr;
    const uint64_t remaining = streamSize - std::min<uint64_t>(streamSize, stream.Position());
    // The count is checked against what the stream still holds before memory is taken for it. The
    // product needs 64 bits: 0x10000001 records times 16 would wrap to 16 in 32 bits and pass.
    if (static_cast<uint64_t>(count) * 16u > remaining)
        return nullptr;
    void* memory = Geo::GeoAlloc(sizeof(ProbeSetPositions), "ProbeSetPositions");
    if (!memory)
        return nullptr;
    ProbeSetPositions* positions = new (memory) ProbeSetPositions();
    // The records are left unset because the read below overwrites them. A count of 0 is valid and
    // gives an empty set without a read.
    positions->records.resize_uninitialized(count);
    if (count != 0 && stream.Read(positions->records.data(), 16, count) != count)
    {
        FreeProbeSetPositions(positions);
        return nullptr;
    }
    return positions;
}

void FreeProbeSetPositions(ProbeSetPositions* positions)
{
    if (!positions)
        return;
    // The object was built by placement new in a kit allocation, so it is destroyed by hand and
    // its memory goes back to the kit. A plain delete would use the wrong allocator.
    positions->~ProbeSetPositions();
    Geo::GeoFree(positions, "ProbeSetPositions");
}

RadiosityDataManager::~RadiosityDataManager() { RemoveAll(); }

bool RadiosityDataManager::LoadSystem(const CoreString& folder, const Hash128Value& hash)
{
    bool ok = true;
    // Creates the record before any file is read. It stays even if a read below fails, and
    // LoadSystems then skips this hash until the record is removed.
    SystemCoreData& record = m_Systems[hash];
    record.inputWorkspace = ReadGIFile<Enlighten::InputWorkspace>(folder, hash, KitExtension("iws"),
        [](OrvixGeoStream& s) { return Enlighten::ReadInputWorkspace(s); });
    ok &= record.inputWorkspace != nullptr;
    record.visibility = ReadGIFile<Enlighten::PrecomputedVisibilityData>(folder, hash, CoreString("vis", kMemString),
        [](OrvixGeoStream& s) { return Enlighten::ReadPrecomputedVisibilityData(s); });
    ok &= record.visibility != nullptr;
    record.systemCore = ReadGIFile<Enlighten::RadSystemCore>(folder, hash, KitExtension("rsc"),
        [](OrvixGeoStream& s) { return Enlighten::ReadRadSystemCore(s); });
    if (!record.systemCore)
        ok = false;
    else
    {
        // The two images are read only once the core is there. The system is queued for Commit
        // when core and both images loaded; a missing workspace, visibility or material block only
        // makes the result false.
        record.rgbTexture = ReadGIFile<Geo::GeoRGBXTexture>(folder, hash, CoreString("rgb", kMemString),
            [](OrvixGeoStream& s) { return Geo::GeoRGBXTexture::Read(s); });
        record.ecmImage = ReadGIFile<GIEcmImage>(folder, hash, CoreString("ecm", kMemString), [](OrvixGeoStream& s) { return GIEcmImageRead(s, s.FileSize()); });
        if (!record.rgbTexture || !record.ecmImage)
        {
            ok = false;
            // This erases the record that the reference above points to, so that reference must
            // not be used from here on. The material is therefore stored through a new lookup.
            RemoveSystemData(hash);
        }
        else
            m_PendingSystems.Add(hash);
    }
    Enlighten::ClusterAlbedoWorkspaceMaterialData* material = ReadGIFile<Enlighten::ClusterAlbedoWorkspaceMaterialData>(folder, hash,
        CoreString("caw", kMemString), [](OrvixGeoStream& s) { return Enlighten::ReadClusterAlbedoWorkspaceMaterialData(s); });
    // A removed record comes back partial: the system is not loaded again and its registration reports it.
    m_Systems[hash].materialData = material;
    return ok && material != nullptr;
}

// Returns the milliseconds left of the budget, or -1 once it is spent: 4 used of 10 returns 6, 12
// used returns -1. The time is checked after a load, so even a budget of 0 gets one missing system
// in per call.
int32_t RadiosityDataManager::LoadSystems(const CoreString& folder, const HashList& hashes, int32_t budget)
{
    const uint64_t start = PlatformMonotonicTicks();
    for (const Hash128Value& hash : hashes)
    {
        // Known systems are skipped without a look at the clock, which is how a later call with
        // the same list picks up where this one stopped.
        if (m_Systems.count(hash))
            continue;
        const bool ok = LoadSystem(folder, hash);
        const int32_t elapsed = ElapsedMilliseconds(start);
        if (!ok && elapsed < budget)
            ErrorStringFormat("Failed loading Enlighten system data for hash: 0x%s", GIHashText(hash).c_str());
        if (elapsed >= budget)
            return -1;
    }
    return budget - ElapsedMilliseconds(start);
}

int32_t RadiosityDataManager::LoadProbeSets(const CoreString& folder, const HashList& hashes, int32_t budget)
{
    const uint64_t start = PlatformMonotonicTicks();
    for (const Hash128Value& hash : hashes)
    {
        if (!m_ProbeSets.count(hash))
        {
            ProbeSetCoreData& record = m_ProbeSets[hash];
            record.probeSetCore = ReadGIFile<Enlighten::RadProbeSetCore>(folder, hash, KitExtension("rpc"),
                [](OrvixGeoStream& s) { return Enlighten::ReadRadProbeSetCore(s); });
            record.positions = ReadGIFile<ProbeSetPositions>(folder, hash, CoreString("pos", kMemString),
                [](OrvixGeoStream& s) { return ReadProbeSetPositions(s, s.FileSize()); });
            // Without positions the record is removed, so a later call reads the files again. With
            // positions but no core it stays in the store and is not queued. The budget works as
            // for systems, but the clock is read for known sets too.
            if (!record.positions)
                RemoveProbeSetData(hash);
            else if (record.probeSetCore)
                m_PendingProbeSets.Add(hash);
        }
        if (ElapsedMilliseconds(start) >= budget)
            return -1;
    }
    return budget - ElapsedMilliseconds(start);
}

// The pointer leads into the store's own record, so it must not be kept across a removal of that
// system.
SystemCoreData* RadiosityDataManager::FindSystem(const Hash128Value& hash)
{
    auto it = m_Systems.find(hash);
    return it == m_Systems.end() ? nullptr : &it->second;
}

ProbeSetCoreData* RadiosityDataManager::FindProbeSet(const Hash128Value& hash)
{
    auto it = m_ProbeSets.find(hash);
    return it == m_ProbeSets.end() ? nullptr : &it->second;
}

void RadiosityDataManager::RemoveSystemData(const Hash128Value& hash)
{
    // A copy: the caller's hash may be the key of the very record erased below.
    const Hash128Value key = hash;
    auto it = m_Systems.find(key);
    if (it != m_Systems.end())
    {
        // The record holds plain pointers, so its blocks are freed before the entry goes; after
        // the erase nothing would refer to them.
        FreeRecord(it->second);
        m_Systems.erase(it);
    }
    // Done even if no record was found, so neither set keeps a hash the store does not have.
    m_LoadedSystems.Remove(key);
    m_PendingSystems.Remove(key);
}

void RadiosityDataManager::RemoveProbeSetData(const Hash128Value& hash)
{
    const Hash128Value key = hash; // as for systems
    auto it = m_ProbeSets.find(key);
    if (it != m_ProbeSets.end())
    {
        Enlighten::FreeRadProbeSetCore(it->second.probeSetCore);
        FreeProbeSetPositions(it->second.positions);
        m_ProbeSets.erase(it);
    }
    m_LoadedProbeSets.Remove(key);
    m_PendingProbeSets.Remove(key);
}

// Moves what was queued by loading into the loaded sets, leaving out hashes that are already
// there. Until then a system can be found but is not seen by DropSystemsNotIn, which looks at the
// loaded set alone. A second call with nothing queued changes nothing.
void RadiosityDataManager::Commit()
{
    for (const SortedHashEntry<void>& entry : m_PendingSystems)
        if (!m_LoadedSystems.Contains(entry.key))
            m_LoadedSystems.Add(entry.key);
    m_PendingSystems.Clear();
    for (const SortedHashEntry<void>& entry : m_PendingProbeSets)
        if (!m_LoadedProbeSets.Contains(entry.key))
            m_LoadedProbeSets.Add(entry.key);
    m_PendingProbeSets.Clear();
}

void RadiosityDataManager::DropSystemsNotIn(const HashList& keep)
{
    // The loop walks a separate array, because RemoveSystemData takes the entry out of
    // m_LoadedSystems while it runs.
    for (const SortedHashEntry<void>& entry : LoadedNotIn(m_LoadedSystems, keep))
        RemoveSystemData(entry.key);
}

void RadiosityDataManager::DropProbeSetsNotIn(const HashList& keep)
{
    for (const SortedHashEntry<void>& entry : LoadedNotIn(m_LoadedProbeSets, keep))
        RemoveProbeSetData(entry.key);
}

// Looks at the whole store, queued systems included, unlike DropSystemsNotIn. A system stays only
// if it is registered and the manager knows its id, so a null manager empties the store of
// systems.
void RadiosityDataManager::DropSystemsMissingFrom(const SortedHashSet<Geo::GeoGuid>& registered, const Enlighten::IUpdateManager* manager)
{
    // The hashes are gathered first, since erasing from the map during the walk would invalidate
    // the iterator.
    HashList missing;
    for (const auto& entry : m_Systems)
    {
        const SortedHashEntry<Geo::GeoGuid>* found = registered.Find(entry.first);
        if (!found || !manager || !manager->SystemExists(found->payload))
            missing.push_back(entry.first);
    }
    for (const Hash128Value& hash : missing)
        RemoveSystemData(hash);
}

void RadiosityDataManager::RemoveAll()
{
    // The key is passed by reference out of the record being erased, which is the case
    // RemoveSystemData copies its argument for.
    while (!m_Systems.empty())
        RemoveSystemData(m_Systems.begin()->first);
    while (!m_ProbeSets.empty())
        RemoveProbeSetData(m_ProbeSets.begin()->first);
    m_LoadedSystems.Clear();
    m_PendingSystems.Clear();
    m_LoadedProbeSets.Clear();
    m_PendingProbeSets.Clear();
}

bool RadiosityDataManager::EnsureRadiosityData(SystemCoreData& r)
{
    // Either the five buffers exist together or they are made again together; a partial set from a
    // failed attempt does not count.
    if (r.albedoTextureData && r.emissiveTextureData && r.dynamicMaterialWorkspace && r.albedoBuffer && r.emissiveBuffer)
        return true;
    if (!r.systemCore || !r.materialData || !r.inputWorkspace)
        return false;
    FreeWorkingBuffers(r);
    // The kit builds in memory it is handed: its size is asked first, then the block is allocated
    // and passed in. This and the next two buffers follow that pattern.
    r.dynamicMaterialWorkspace = Enlighten::CreateDynamicMaterialWorkspace(r.materialData,
        Geo::GeoAlloc(Enlighten::CalcDynamicMaterialWorkspaceSize(r.materialData), "RadiosityData"));
    r.albedoBuffer = Enlighten::CreateAlbedoBuffer(r.inputWorkspace, Geo::GeoAlloc(Enlighten::CalcAlbedoBufferSize(r.inputWorkspace), "RadiosityData"));
    r.emissiveBuffer =
        Enlighten::CreateEmissiveBuffer(r.inputWorkspace, Geo::GeoAlloc(Enlighten::CalcEmissiveBufferSize(r.inputWorkspace), "RadiosityData"));
    int32_t width = 0, height = 0;
    Enlighten::GetTextureSize(r.systemCore, width, height);
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Albedo takes 4 bytes per texel, emission 8, which is four half floats. An output of 64 by 32
    // has 2048 texels and needs 8192 and 16384 bytes.
    r.albedoTextureData = static_cast<uint8_t*>(Geo::GeoAlloc(texels * 4, "RadiosityData"));
    r.emissiveTextureData = static_cast<uint8_t*>(Geo::GeoAlloc(texels * 8, "RadiosityData"));
    // The images are cleared because they can be read back before anything has been written to
    // them.
    if (r.albedoTextureData)
        memset(r.albedoTextureData, 0, texels * 4);
    if (r.emissiveTextureData)
        memset(r.emissiveTextureData, 0, texels * 8);
    // On failure the buffers that could be made stay in the record. The next call frees them and
    // starts again.
    return r.albedoTextureData && r.emissiveTextureData && r.dynamicMaterialWorkspace && r.albedoBuffer && r.emissiveBuffer;
}
