/*
 * Keeps a mesh's geometry in one reference-counted record and its device buffers in another, so
 * that jobs can go on reading a record while the main thread edits the mesh. Edits such as
 * ResizeVertices and ComputeBounds first call MakeUnique, which replaces a shared record with a
 * private copy. MarkChanged and NotifyBoundsChanged then tell the users and listeners, which hang
 * on two circular lists headed inside the mesh. Loading cooks collision meshes in
 * AwakeFromLoadThreaded and hands them over in AwakeFromLoad, before the device preparation.
 * ReleaseBeforeDestroy tells everyone first, and frees the data only after that.
 */
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Foundation/Containers/IndexHandlePool.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

// SendMeshMessage delivers these to the components among the mesh's users: the first from
// MarkChanged, the second after boxes were recomputed, the third at the start of
// ReleaseBeforeDestroy while the geometry is still there.
MessageIdentifier kDidModifyMesh("OnDidModifyMesh");
MessageIdentifier kDidModifyMeshBounds("OnDidModifyMeshBounds");
MessageIdentifier kDidModifyMeshDelete("OnDidModifyMeshDelete", 0, TypeOf(Mesh));

namespace
{
// Ids are handed out and returned on the main thread only.
struct MeshIDPool
{
    IndexHandlePool pool;
    MeshIDPool() { IndexHandlePoolInit(pool, kMemVertexData); }
    ~MeshIDPool() { IndexHandlePoolClear(pool); }
};
// Made by the runtime initialisation: a mesh awoken before the runtime starts has no id (0) until it asks again.
RuntimeStatic<MeshIDPool> s_MeshIDGenerator(kMemVertexData, "Mesh", "MeshIDGenerator");

uint32_t TakeMeshID()
{
    MeshIDPool* ids = s_MeshIDGenerator.Get();
    return ids ? IndexHandlePoolAllocateIndex(ids->pool) : 0;
}

void GiveBackMeshID(uint32_t id)
{
    // Once the pool is gone there is nothing to return the id to, so it is dropped.
    if (MeshIDPool* ids = s_MeshIDGenerator.Get())
        IndexHandlePoolReleaseIndex(ids->pool, id);
}

// Takes the pointer by reference and clears it even when no device exists, so a second call for
// the same slot does nothing.
void DeleteDeviceBuffer(GfxBuffer*& buffer)
{
    if (buffer && IsGfxDeviceCreated())
        GetGfxDevice().DeleteBuffer(buffer);
    buffer = nullptr;
}

// Grows a box point by point from an inverted infinite one, so the first point sets both corners.
// Points (0,0,0) and (2,4,6) give centre (1,2,3) and extent (1,2,3).
struct BoundsAccumulator
{
    Vector3f min = Vector3f(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
    // Initialised from min, so it has to stay declared after it.
    Vector3f max = -min;
    bool any = false;
    void Add(const float* p)
    {
        min = Vector3f(std::min(min.x, p[0]), std::min(min.y, p[1]), std::min(min.z, p[2]));
        max = Vector3f(std::max(max.x, p[0]), std::max(max.y, p[1]), std::max(max.z, p[2]));
        any = true;
    }
    // With no point added, the sum of the two infinities would be NaN; the flag gives the zero box
    // instead.
    AABB Result() const { return any ? AABB((min + max) * 0.5f, (max - min) * 0.5f) : ZeroAABB; }
};

const float* PositionAt(StrideIterator positions, uint32_t vertex)
{
    // Widened before the multiplication so that a large vertex index times the stride cannot wrap
    // at 32 bits.
    return reinterpret_cast<const float*>(positions.pointer + static_cast<size_t>(vertex) * positions.stride);
}
} // namespace

// Counts whole primitives and ignores leftover indices; an unknown topology counts as none. The
// lower limits on the strip cases keep the unsigned subtraction from wrapping for short input.
uint32_t MeshTopologyPrimitiveCount(int32_t topology, uint32_t n)
{
    switch (topology)
    {
    case kMeshTopologyTriangles: return n / 3;
    case kMeshTopologyTriangleStrip: return n >= 2 ? n - 2 : 0;
    // A quad counts as two triangles: 10 indices hold 2 whole quads, so the result is 4. Dividing
    // first drops the 2 spare indices.
    case kMeshTopologyQuadList: return n / 4 * 2;
    case kMeshTopologyLines: return n / 2;
    case kMeshTopologyLineStrip: return n >= 1 ? n - 1 : 0;
    case kMeshTopologyPoints: return n;
    default: return 0;
    }
}

SharedMeshData::SharedMeshData(MemoryLabel memoryLabel) : label(memoryLabel), vertexData(memoryLabel), subMeshes(memoryLabel) {}

// The reference count is left out of the list on purpose: the copy has its own holders and must
// not inherit those of the source.
SharedMeshData::SharedMeshData(const SharedMeshData& other)
    : label(other.label), vertexData(other.vertexData), indexBuffer(other.indexBuffer), subMeshes(other.subMeshes), bindPoses(other.bindPoses),
      boneWeights(other.boneWeights), twoBoneCache(other.twoBoneCache), oneBoneCache(other.oneBoneCache)
{
}

void MeshSharedDataRelease(SharedMeshData* data)
{
    if (data == nullptr)
        return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
    // fence makes the other holders' earlier accesses complete before the record is deleted.
    if (data->refCount.fetch_sub(1) == 1)
    {
        std::atomic_thread_fence(std::memory_order_acquire);
        OrvixDelete(data, data->label);
    }
}

namespace
{
// Batch jobs on other threads read a mesh's vertices and indices after the main thread moved on: they hold
// the shared record by its count, so an edit or a destroyed mesh leaves their copy alone.
void RetainSharedMeshDataForJobs(SharedMeshData* data) { data->AddRef(); }
// The release hook is the same function the mesh itself uses, so whichever side lets go last frees
// the record, be it a job or the main thread.
void InstallSharedMeshDataHooks(void*) { SetSharedMeshDataHooks(&RetainSharedMeshDataForJobs, &MeshSharedDataRelease); }
void RemoveSharedMeshDataHooks(void*) { SetSharedMeshDataHooks(nullptr, nullptr); }
RuntimeInitializeAndCleanupRegistrar s_SharedMeshDataHooks(&InstallSharedMeshDataHooks, &RemoveSharedMeshDataHooks);
} // namespace

// Hands out process-wide increasing numbers beginning at 1. Only uniqueness matters, not the order
// of other memory accesses, so relaxed order is enough.
uint64_t NextMeshBuffersVersion()
{
    static std::atomic<uint64_t> s_Last{0};
    return s_Last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Copies the buffer pointers, not the buffers, so both records refer to the same device objects
// afterwards. The reference count is not taken over.
MeshBuffers::MeshBuffers(const MeshBuffers& other) : label(other.label), indexBuffer(other.indexBuffer), vertexFormat(other.vertexFormat)
{
    for (uint32_t s = 0; s < kMaxVertexStreams; ++s)
        streams[s] = other.streams[s];
}

// Leaves the record empty but usable: every buffer pointer is null, every stride is 0 and no
// vertex format is set.
void MeshBuffers::DeleteAll()
{
    ReleaseIndexBuffer();
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
        DeleteStream(s);
    vertexFormat = nullptr;
    Changed();
}

void MeshBuffers::DeleteStream(int32_t stream)
{
    DeleteDeviceBuffer(streams[stream].buffer);
    streams[stream].stride = 0;
    Changed();
}

void MeshBuffers::ReleaseIndexBuffer()
{
    DeleteDeviceBuffer(indexBuffer);
    Changed();
}

void MeshBuffersRelease(MeshBuffers* buffers)
{
    if (buffers == nullptr)
        return;
    if (buffers->refCount.fetch_sub(1) == 1)
    {
        std::atomic_thread_fence(std::memory_order_acquire);
        OrvixDelete(buffers, buffers->label);
    }
}

// Joins the two neighbours and clears its own pointers, so calling it on a node outside any list,
// or twice, does nothing. The head is itself a node, so the ends of the list need no special case.
void MeshUserNode::Unlink()
{
    if (!IsLinked())
        return;
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
}

void MeshListenerLink::Unlink()
{
    if (!IsLinked())
        return;
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
}

// A listener that is destroyed first takes itself out of the mesh's list, so the mesh never
// reaches a dead one.
MeshListener::~MeshListener()
{
    Unlink();
}

Mesh::Mesh(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_BoneNameHashes(label), m_DerivedCache(label)
{
    m_SharedData = OrvixNew<SharedMeshData>(label, label);
    m_Buffers = OrvixNew<MeshBuffers>(label, label);
    // A new mesh has one default sub-mesh, as it does again after DropGeometry or
    // ReleaseBeforeDestroy.
    m_SharedData->subMeshes.push_back(SubMesh());
    // An empty list is a head that points at itself in both directions; the loops here end when
    // they come back to it.
    m_Users.prev = m_Users.next = &m_Users;
    m_Users.owner = nullptr;
    m_Listeners.prev = m_Listeners.next = &m_Listeners;
}

Mesh::~Mesh()
{
    // A mesh destroyed without its release step leaves no list pointing into it.
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
    while (m_Listeners.next != &m_Listeners)
        m_Listeners.next->Unlink();
    // Release before destroy normally ran; a mesh that never was registered still frees its records.
    MeshSharedDataRelease(m_SharedData);
    MeshSharedDataRelease(m_SpareData);
    MeshBuffersRelease(m_Buffers);
}

void Mesh::InitializeClass() {}

// Call this before writing to the shared record. With one holder nothing happens; otherwise the
// mesh moves to a full copy and the other holders keep the old one. Pointers and references into
// the record taken before the call may still lead to the old one, so fetch them afterwards.
void Mesh::MakeUnique()
{
    if (m_SharedData->refCount.load() == 1)
        return;
    SharedMeshData* copy = OrvixNew<SharedMeshData>(m_SharedData->label, *m_SharedData);
    MeshSharedDataRelease(m_SharedData);
    m_SharedData = copy;
}

// For a caller about to replace the geometry: a shared record is exchanged for one without
// vertices, indices, sub-meshes or bone weights, which saves copying them. Bind poses and the bone
// caches are carried over. A record with a single holder is left as it is, geometry included, so
// the caller must not expect it to be empty.
void Mesh::MakeUniqueDiscardingGeometry()
{
    if (m_SharedData->refCount.load() == 1)
        return;
    // The spare is taken out of its slot first, because it becomes the live record and must not be
    // held twice.
    SharedMeshData* fresh = m_SpareData;
    m_SpareData = nullptr;
    if (fresh)
    {
        fresh->indexBuffer.clear();
        fresh->subMeshes.clear();
        fresh->boneWeights.clear();
    }
    else
        fresh = OrvixNew<SharedMeshData>(m_SharedData->label, m_SharedData->label);
    // The swap puts any vertex data the spare still had into the local, which frees it at the end
    // of the function.
    VertexData empty(m_SharedData->vertexData.GetLabel());
    fresh->vertexData.Swap(empty);
    fresh->bindPoses = m_SharedData->bindPoses;
    fresh->twoBoneCache = m_SharedData->twoBoneCache;
    fresh->oneBoneCache = m_SharedData->oneBoneCache;
    MeshSharedDataRelease(m_SharedData);
    m_SharedData = fresh;
}

// Takes over the caller's reference in either case: the record becomes the spare for the next
// MakeUniqueDiscardingGeometry, or the reference is released. The caller must not use the record
// afterwards.
void Mesh::ReturnSharedData(SharedMeshData* record)
{
    if (record == nullptr)
        return;
    // Only this caller holds it, so no one can see it change; the labels keep the fresh record's accounting.
    if (m_SpareData == nullptr && record != m_SharedData && record->refCount.load() == 1 && record->label == m_SharedData->label &&
        record->vertexData.GetLabel() == m_SharedData->vertexData.GetLabel())
        m_SpareData = record;
    else
        MeshSharedDataRelease(record);
}

// The caller owns the added reference and gives it back with MeshSharedDataRelease or
// ReturnSharedData. While it is held, MakeUnique makes the mesh copy before an edit.
SharedMeshData* Mesh::AcquireSharedData()
{
    m_SharedData->AddRef();
    return m_SharedData;
}

MeshBuffers* Mesh::AcquireBuffers()
{
    m_Buffers->AddRef();
    return m_Buffers;
}

void Mesh::BuffersMakeUnique()
{
    if (m_Buffers->refCount.load() == 1)
        return;
    MeshBuffers* copy = OrvixNew<MeshBuffers>(m_Buffers->label, *m_Buffers);
    MeshBuffersRelease(m_Buffers);
    m_Buffers = copy;
}

// Returns null for a sub-mesh out of range, an empty index buffer or a start at or past its end.
// Only the start is checked, not that indexCount indices follow, so a reader has to limit its own
// count.
const uint16_t* Mesh::GetSubMeshIndexData(uint32_t subMesh) const
{
    const SharedMeshData& data = *m_SharedData;
    if (subMesh >= data.subMeshes.size() || data.indexBuffer.empty() || data.subMeshes[subMesh].firstByte >= data.indexBuffer.size())
        return nullptr;
    // firstByte is an offset in bytes, so it is added before the cast to 16-bit indices.
    return reinterpret_cast<const uint16_t*>(data.indexBuffer.data() + data.subMeshes[subMesh].firstByte);
}

// The flag picks which topology is exchanged for its triangulated indices: strips when it is true,
// quads when it is false. Everything else is drawn from its own index range, and the vertex range
// is the same either way.
MeshDrawRange Mesh::GetSubMeshDrawRange(uint32_t subMesh, bool stripsAsTriangles) const
{
    if (subMesh >= m_SharedData->subMeshes.size())
        return MeshDrawRange{kMeshTopologyTriangles, 0, 0, 0, 0, 0, 0, 0}; // nothing to draw
    const SubMesh& s = m_SharedData->subMeshes[subMesh];
    MeshDrawRange range = {s.topology, s.firstByte, s.indexCount, 0, s.firstVertex, s.vertexCount, 0, 0};
    const bool converted = stripsAsTriangles ? s.topology == kMeshTopologyTriangleStrip : s.topology == kMeshTopologyQuadList;
    if (converted)
    {
        range.topology = kMeshTopologyTriangles;
        range.firstByte = s.triangulatedFirstByte;
        range.indexCount = s.triangulatedIndexCount;
    }
    return range;
}

uint32_t Mesh::GetPrimitiveCount() const
{
    uint32_t total = 0;
    // Rounded per sub-mesh, not over the sum: triangle lists of 4 and 5 indices give 1 + 1 = 2,
    // although 9 indices together would make 3.
    for (const SubMesh& s : m_SharedData->subMeshes)
        total += MeshTopologyPrimitiveCount(s.topology, s.indexCount);
    return total;
}

StrideIterator Mesh::GetChannel(int32_t channel, uint32_t format, uint32_t minDimension) const
{
    return m_SharedData->vertexData.GetChannelChecked(channel, format, minDimension);
}

VertexStreamsLayout Mesh::GetSkinLayout() const
{
    if (!m_SharedData->boneWeights.empty() || !m_Shapes.channels.empty())
        return kVertexStreamsSkinnedSplit;
    VertexStreamsLayout layout = m_SharedData->vertexData.GetStreamsLayout();
    // Stream 0 takes every channel the other three do not claim, so a channel added later also has
    // a stream to go to.
    layout.channelMasks[0] = kShaderChannelsAll & ~(layout.channelMasks[1] | layout.channelMasks[2] | layout.channelMasks[3]);
    return layout;
}

// Brings the vertex count and the set of channels to what is asked. Channels in recreateMask are
// made again even if present, for instance to change their format. With channels 0111 now and 1011
// wanted, add is 1000 and remove is 0100.
void Mesh::ResizeVertices(uint32_t vertexCount, uint32_t wantedMask, uint32_t recreateMask, const VertexChannelFormat formats[kShaderChannelCount],
    const VertexStreamsLayout& streams)
{
    const uint32_t current = GetChannelMask();
    const uint32_t add = (wantedMask & ~current) | recreateMask;
    const uint32_t remove = current & ~wantedMask;
    // Leaving before MakeUnique spares a shared record from being copied when nothing would
    // change.
    if (vertexCount == GetVertexCount() && add == 0 && remove == 0)
        return;
    MakeUnique();
    if ((current & (1u << kShaderChannelColor)) && (add & (1u << kShaderChannelColor)) && formats[kShaderChannelColor].format != kVertexFormatColor32)
        m_StateBits &= static_cast<uint8_t>(~kMeshColorsInDeviceOrder); // this device keeps bytes in canonical order
    m_SharedData->vertexData.CreateChannels(vertexCount, add, remove, streams, formats);
    // Bone weights are either absent or one per vertex, the rule ValidateLoadedGeometry checks, so
    // they follow the count. Added vertices get zero weights.
    if (!m_SharedData->boneWeights.empty())
    {
        BoneWeights4 zero = {};
        m_SharedData->boneWeights.resize(vertexCount, zero);
    }
    m_StateBits |= kMeshVerticesChanged;
}

// The mask is the complete set of channels wanted: any present channel missing from it is removed.
void Mesh::ResizeVerticesDefault(uint32_t vertexCount, uint32_t mask)
{
    ResizeVertices(vertexCount, mask, 0, GetDefaultChannelFormats(), GetSkinLayout());
}

void Mesh::AddChannel(int32_t channel)
{
    VertexData& vd = m_SharedData->vertexData;
    vd.CreateChannels(vd.GetVertexCount(), 1u << channel, 0, GetSkinLayout(), GetDefaultChannelFormats());
}

void Mesh::AddChannelWithFormat(int32_t channel, uint32_t format, uint32_t dimension)
{
    VertexChannelFormat formats[kShaderChannelCount];
    // Starts from the whole default table and changes one entry, since the call takes a format for
    // every channel.
    std::memcpy(formats, GetDefaultChannelFormats(), sizeof(formats));
    formats[channel] = {static_cast<uint8_t>(format), static_cast<uint8_t>(dimension)};
    VertexData& vd = m_SharedData->vertexData;
    vd.CreateChannels(vd.GetVertexCount(), 1u << channel, 0, GetSkinLayout(), formats);
}

void Mesh::RemoveChannel(int32_t channel)
{
    VertexData& vd = m_SharedData->vertexData;
    vd.CreateChannels(vd.GetVertexCount(), 0, 1u << channel, GetSkinLayout(), GetDefaultChannelFormats());
}

// Boxes the vertices that the sub-mesh's indices refer to. Returns false, with the old box kept,
// when the index bytes are not there to read.
bool Mesh::ComputeSubMeshBounds(SubMesh& subMesh, StrideIterator positions)
{
    if (subMesh.indexCount == 0)
    {
        subMesh.localAABB = ZeroAABB;
        return true;
    }
    const dynamic_array<uint8_t>& indexBuffer = m_SharedData->indexBuffer;
    // Computed in 64 bits: twice an index count of 0x80000000 would wrap to 0 in 32 bits and pass
    // the test.
    if (static_cast<uint64_t>(subMesh.firstByte) + 2ull * subMesh.indexCount > indexBuffer.size())
        return false; // index bytes released after upload: the box stays
    // Without float positions nothing widens the box, which then is zero like the mesh's.
    const uint32_t vertexCount = positions.pointer ? GetVertexCount() : 0;
    BoundsAccumulator box;
    const uint8_t* indices = indexBuffer.data() + subMesh.firstByte;
    for (uint32_t i = 0; i < subMesh.indexCount && vertexCount != 0; ++i)
    {
        uint16_t index;
        // Copied bytewise, so the start need not be aligned for 16-bit reads.
        std::memcpy(&index, indices + 2 * i, 2);
        // An index past the last vertex is skipped, as its position would lie outside the vertex
        // data.
        if (index < vertexCount)
            box.Add(PositionAt(positions, index));
    }
    subMesh.localAABB = box.Result();
    return true;
}

// Recomputes the mesh's box and all sub-mesh boxes without telling anyone; RecalculateBounds adds
// the notification. The sub-mesh boxes live in the shared record, which is why it is made unique
// first.
void Mesh::ComputeBounds()
{
    MakeUnique();
    const StrideIterator positions = GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3);
    const uint32_t vertexCount = GetVertexCount();
    BoundsAccumulator box;
    if (positions.pointer)
    {
        for (uint32_t v = 0; v < vertexCount; ++v)
            box.Add(PositionAt(positions, v));
        for (const BlendShapeVertex& shape : m_Shapes.vertices)
        {
            if (shape.index >= vertexCount)
                continue;
            const float* p = PositionAt(positions, shape.index);
            // Each blend shape offset is applied alone and at full strength: a vertex at x = 1
            // with an offset of 2 widens the box to x = 3. Sums of several shapes are not covered,
            // and the sub-mesh boxes ignore shapes.
            const float moved[3] = {p[0] + shape.vertex.x, p[1] + shape.vertex.y, p[2] + shape.vertex.z};
            box.Add(moved);
        }
    }
    m_LocalAABB = vertexCount == 0 ? ZeroAABB : box.Result();
    for (SubMesh& s : m_SharedData->subMeshes)
        ComputeSubMeshBounds(s, positions);
}

void Mesh::NotifyBoundsChanged()
{
    SendMeshMessage(kDidModifyMeshBounds);
    // Each listener is told once, in the order they came; one that leaves (itself or another) while it is
    // told is not told after it.
    dynamic_array<MeshListenerLink*> listeners(kMemTempAlloc);
    // The links are collected beforehand, so a listener added during the callbacks is not told
    // this time.
    for (MeshListenerLink* link = m_Listeners.next; link != &m_Listeners; link = link->next)
        listeners.push_back(link);
    for (MeshListenerLink* told : listeners)
    {
        // Only one still in the list is reached through its link: a listener that left may already be gone.
        for (MeshListenerLink* link = m_Listeners.next; link != &m_Listeners; link = link->next)
            if (link == told)
            {
                static_cast<MeshListener*>(link)->OnMeshBoundsChanged();
                break;
            }
    }
}

void Mesh::RecalculateBounds()
{
    ComputeBounds();
    NotifyBoundsChanged();
}

void Mesh::RecalculateSubMeshBounds(uint32_t subMesh)
{
    if (subMesh >= GetSubMeshCount())
        return;
    MakeUnique();
    // The sub-mesh and the positions are looked up after MakeUnique, so both belong to the private
    // record.
    ComputeSubMeshBounds(m_SharedData->subMeshes[subMesh], GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3));
    NotifyBoundsChanged();
}

// Stores the lowest vertex used and the span up to the highest: indices 5, 7 and 9 give
// firstVertex 5 and vertexCount 5, unused vertices between them included.
void Mesh::RecomputeSubMeshVertexRange(uint32_t subMesh)
{
    if (subMesh >= GetSubMeshCount())
        return;
    MakeUnique();
    SubMesh& s = m_SharedData->subMeshes[subMesh];
    const uint16_t* indices = GetSubMeshIndexData(subMesh);
    // A non-null pointer means firstByte lies below the buffer size, so the subtraction cannot
    // wrap. The count is then cut to the indices really present.
    const uint64_t available = indices ? (m_SharedData->indexBuffer.size() - s.firstByte) / 2 : 0;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(s.indexCount, available));
    // With no index read, lo and hi would keep their starting values and give a meaningless span,
    // so the range is set to empty.
    if (count == 0)
    {
        s.firstVertex = s.vertexCount = 0;
        return;
    }
    uint16_t lo = 0xFFFF, hi = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        lo = std::min(lo, indices[i]);
        hi = std::max(hi, indices[i]);
    }
    s.firstVertex = lo;
    s.vertexCount = static_cast<uint32_t>(hi - lo) + 1;
}

void Mesh::DeleteOptionalBuffers()
{
    for (GfxBuffer*& buffer : m_OptionalBuffers)
        DeleteDeviceBuffer(buffer);
}

// Drops what was computed from the geometry, including the optional device buffers, so that it is
// built again when next needed.
void Mesh::InvalidateDerivedData()
{
    m_DerivedCache.clear();
    m_SharedData->twoBoneCache.clear();
    m_SharedData->oneBoneCache.clear();
    m_CachedIndex = -1;
    DeleteOptionalBuffers();
}

// Called after an edit with the mask of changed channels. Users are told in every case, even when
// the mask is 0 and the indices are unchanged.
void Mesh::MarkChanged(uint32_t changedMask, bool indicesChanged)
{
    if (changedMask)
        m_StateBits |= kMeshVerticesChanged;
    if (indicesChanged)
        m_StateBits |= kMeshIndicesChanged;
    // Only channel 0 and the indices affect the collision meshes and the derived cache; a change
    // to other channels leaves both valid.
    if ((changedMask & 1u) || indicesChanged)
    {
        if (m_Collision.convexMesh || m_Collision.triangleMesh)
            m_Collision.sourceChanged = true;
        m_DerivedCache.clear();
    }
    SendMeshMessage(kDidModifyMesh);
}

void Mesh::SendMeshMessage(const MessageIdentifier& message)
{
    MessageData data;
    data.parameterClass = TypeOf(Mesh);
    // The payload is the address of this mesh, so a component that uses several can tell which one
    // changed.
    data.payload = reinterpret_cast<intptr_t>(this);
    for (MeshUserNode* node = m_Users.next; node != &m_Users;)
    {
        // Taken first: a receiver may unlink itself.
        MeshUserNode* next = node->next;
        // Owners that are not components stay linked but get no message.
        if (Component* component = dynamic_object_cast<Component>(node->owner))
            SendMessageToComponent(component, message, data);
        node = next;
    }
}

void Mesh::AddUser(MeshUserNode& node, Object* owner)
{
    // A node belongs to at most one list, so it leaves its former mesh first. Adding it again to
    // the same mesh moves it to the front.
    node.Unlink();
    node.owner = owner;
    // Right after the head: the newest user hears of a change first.
    node.prev = &m_Users;
    node.next = m_Users.next;
    m_Users.next->prev = &node;
    m_Users.next = &node;
}

// Appends at the tail, unlike AddUser, so listeners are told in the order they were added.
void Mesh::AddListener(MeshListener& listener)
{
    listener.Unlink();
    MeshListenerLink& link = listener;
    link.next = &m_Listeners;
    link.prev = m_Listeners.prev;
    m_Listeners.prev->next = &link;
    m_Listeners.prev = &link;
}

void Mesh::ReleaseDeviceState()
{
    // Gives the mesh its own record first, so that the clearing below empties that one and not a
    // record held elsewhere.
    BuffersMakeUnique();
    m_Buffers->DeleteAll();
    DeleteOptionalBuffers();
    // No device copy is left, so vertices and indices both count as changed.
    m_StateBits |= kMeshVerticesChanged | kMeshIndicesChanged;
}

// The order matters: users get the delete message while still linked and while the mesh still has
// its data, then both lists are emptied, and only then are collision meshes, device buffers,
// geometry and id given up.
void Mesh::ReleaseBeforeDestroy()
{
    SendMeshMessage(kDidModifyMeshDelete);
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
    // Unlinked before it is told, so a listener may delete itself in its callback.
    while (m_Listeners.next != &m_Listeners)
    {
        MeshListener* l = static_cast<MeshListener*>(m_Listeners.next);
        l->Unlink();
        l->OnMeshDeleted();
    }
    // The physics module's cache freed its objects as a listener; those made while the mesh was read and
    // never taken over (it was never awake) are freed here.
    if (m_Collision.convexMesh || m_Collision.triangleMesh)
        if (IPhysics* physics = GetPhysicsInterface())
        {
            physics->ReleaseKitTriangleMesh(m_Collision.triangleMesh);
            physics->ReleaseKitConvexMesh(m_Collision.convexMesh);
        }
    m_Collision.convexMesh = m_Collision.triangleMesh = nullptr;
    ReleaseDeviceState();
    // The mesh object lives on until its destructor, so it gets an empty record instead of a null
    // pointer; code that reads m_SharedData needs no check.
    SharedMeshData* fresh = OrvixNew<SharedMeshData>(GetMemoryLabel(), GetMemoryLabel());
    fresh->subMeshes.push_back(SubMesh());
    MeshSharedDataRelease(m_SharedData);
    m_SharedData = fresh;
    MeshSharedDataRelease(m_SpareData);
    m_SpareData = nullptr;
    if (m_MeshID != 0)
    {
        GiveBackMeshID(m_MeshID);
        // Cleared so that the id cannot be given back twice.
        m_MeshID = 0;
    }
    Super::ReleaseBeforeDestroy();
}

void Mesh::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    // The post-load step cooks the collision meshes the usage flags ask for (triangles first), on the
    // loading thread when there is one: cooking reads only this mesh, and the module serialises cooks. The
    // cache takes them over at awake.
    const bool cookTriangles = (m_MeshUsageFlags & kMeshUsageTriangleCollision) != 0 && m_Collision.triangleMesh == nullptr;
    // A slot filled by KeepBakedCollisionMesh while the mesh was read is not cooked again.
    const bool cookConvex = (m_MeshUsageFlags & kMeshUsageConvexCollision) != 0 && m_Collision.convexMesh == nullptr;
    if (!cookTriangles && !cookConvex)
        return;
    IPhysics* physics = GetPhysicsInterface();
    if (physics == nullptr)
        return;
    if (cookTriangles)
        m_Collision.triangleMesh = physics->CookToKitMesh(this, false, false, Matrix4x4f::identity, 0, 0.0f);
    if (cookConvex)
        m_Collision.convexMesh = physics->CookToKitMesh(this, true, false, Matrix4x4f::identity, 0, 0.0f);
}

void Mesh::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The collision meshes made while the mesh was read or post-loaded (baked convex first) are handed to
    // the physics module's cache here, on the main thread that owns it; a mesh that skipped the post-load
    // step (a copy) has those its usage flags ask for (triangles first) cooked now, before the device
    // preparation may release the vertices they need.
    const bool bakedConvex = m_Collision.convexMesh != nullptr && !m_Collision.cached;
    const bool bakedTriangles = m_Collision.triangleMesh != nullptr && !m_Collision.cached;
    const bool cookTriangles = (m_MeshUsageFlags & kMeshUsageTriangleCollision) != 0;
    const bool cookConvex = (m_MeshUsageFlags & kMeshUsageConvexCollision) != 0;
    if (bakedConvex || bakedTriangles || cookTriangles || cookConvex)
        if (IPhysics* physics = GetPhysicsInterface())
        {
            // A kind can be both baked and asked for by the flags; this keeps it from being
            // requested twice. With a baked convex mesh and both flags set, the calls are convex,
            // then triangles.
            bool made[2] = {false, false}; // by the convex flag
            const auto make = [&](bool convex) {
                if (!made[convex])
                    physics->GetSharedCollisionMesh(this, convex);
                made[convex] = true;
            };
            if (bakedConvex)
                make(true);
            if (bakedTriangles)
                make(false);
            if (cookTriangles)
                make(false);
            if (cookConvex)
                make(true);
        }
    PrepareForDevice();
    // A mesh awoken again keeps the id it has.
    if (m_MeshID == 0)
        m_MeshID = TakeMeshID();
}

void Mesh::KeepBakedCollisionMesh(bool convex, const dynamic_array<uint8_t>& bytes)
{
    // Making a kit mesh from bytes touches nothing shared, so a loading thread may do it; bytes the kit
    // refuses leave the mesh to be cooked from its geometry when asked.
    IPhysics* physics = GetPhysicsInterface();
    if (physics == nullptr)
        return;
    void* made = physics->CreateKitMeshFromBytes(convex, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (made == nullptr)
        return;
    // The slot is touched only after the new object exists, so refused bytes leave a former object
    // in place.
    void*& slot = convex ? m_Collision.convexMesh : m_Collision.triangleMesh;
    // A mesh read again over its old state keeps the new object; shapes made from the old one keep it alive.
    if (slot)
    {
        if (convex)
            physics->ReleaseKitConvexMesh(slot);
        else
            physics->ReleaseKitTriangleMesh(slot);
    }
    slot = made;
}

// Asks the pool again if the mesh had no id at awake. The result is still 0 while the pool does
// not exist, so callers must allow for that. Main thread only, like the pool.
uint32_t Mesh::GetOrCreateMeshID()
{
    if (m_MeshID == 0)
        m_MeshID = TakeMeshID();
    return m_MeshID;
}

// Returns the first reason why a reader would run past the data, as a constant string, or null if
// there is none.
const char* SharedMeshData::FindReadPastProblem() const
{
    // Absent data counts as zero bytes. A mesh without vertices passes, since nothing would be
    // read.
    if (vertexData.GetLayoutSize() > (vertexData.GetData() ? vertexData.GetDataSize() : 0) && vertexData.GetVertexCount() != 0)
        return "its vertex data is shorter than its channel layout";
    const uint32_t indexCount = GetIndexCount();
    const uint16_t* indices = GetIndices();
    for (uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexData.GetVertexCount())
            return "an index refers to a vertex past its vertex count";
    for (const SubMesh& s : subMeshes)
        if (s.firstByte % 2 != 0 || static_cast<uint64_t>(s.firstByte) + 2ull * s.indexCount > indexBuffer.size())
            return "a sub-mesh lies outside its index buffer";
    return nullptr;
}

// Bind poses stay; everything that refers to vertices or indices goes, so the remaining counts
// agree with each other at zero.
void SharedMeshData::DropGeometry()
{
    VertexData empty(vertexData.GetLabel());
    vertexData.Swap(empty);
    indexBuffer.clear();
    boneWeights.clear();
    subMeshes.clear();
    subMeshes.push_back(SubMesh());
}

// On a problem it logs the first one found, empties the mesh and returns false; the mesh object
// stays usable, only without geometry.
bool Mesh::ValidateLoadedGeometry()
{
    SharedMeshData& data = *m_SharedData;
    const VertexData& vd = data.vertexData;
    const char* problem = nullptr;
    // The layout check comes first, then the limits only a mesh has, then what every reader would walk past.
    if (vd.GetLayoutSize() > (vd.GetData() ? vd.GetDataSize() : 0) && vd.GetVertexCount() != 0)
        problem = "its vertex data is shorter than its channel layout";
    else if (vd.GetVertexCount() > kMeshMaxVertexCount)
        problem = "it has more than 65535 vertices";
    else if (!data.boneWeights.empty() && data.boneWeights.size() != vd.GetVertexCount())
        problem = "its bone weights do not match its vertex count";
    else
        problem = data.FindReadPastProblem();
    if (!problem)
        return true;
    ErrorStringObject(FormatString("Mesh '%s' was not loaded: %s.", GetName(), problem).c_str(), GetInstanceID());
    data.DropGeometry();
    // Zeroed to match the empty geometry, as ComputeBounds would do for no vertices.
    m_LocalAABB = ZeroAABB;
    return false;
}

ORVIX_IMPLEMENT_CLASS_WITH(Mesh, &Mesh::InitializeClass, nullptr, nullptr, false)
