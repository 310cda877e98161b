#pragma once
// The geometry asset. Vertices, indices, sub-meshes and skin data live in a reference-counted record
// (SharedMeshData) so that render and job threads can hold a consistent snapshot while the main thread
// edits: every writer unshares first. Device buffers live in a second counted record (MeshBuffers).
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

class GfxBuffer;
class GfxDevice;
class VertexDeclaration;
struct MessageIdentifier;

enum MeshTopology : int32_t
{
    kMeshTopologyTriangles = 0,
    kMeshTopologyTriangleStrip = 1,
    kMeshTopologyQuadList = 2,
    kMeshTopologyLines = 3,
    kMeshTopologyLineStrip = 4,
    kMeshTopologyPoints = 5,
};

// 16-bit indices bound the vertex count.
constexpr uint32_t kMeshMaxVertexCount = 65535;

struct SubMesh
{
    uint32_t triangulatedFirstByte = 0;
    uint32_t triangulatedIndexCount = 0;
    AABB localAABB = ZeroAABB;
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    int32_t topology = kMeshTopologyTriangles;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

struct BoneWeights4
{
    float weight[4];
    int32_t boneIndex[4];
};
static_assert(sizeof(BoneWeights4) == 32, "a skin entry is four weights then four bone indices");

struct BoneWeights2
{
    float weight[2];
    int32_t boneIndex[2];
};

// Records, fresh and copied, are allocated on 16-byte boundaries.
struct alignas(16) SharedMeshData
{
    explicit SharedMeshData(MemoryLabel label);
    SharedMeshData(const SharedMeshData& other);

    MemoryLabel label;
    std::atomic<int32_t> refCount{1};
    VertexData vertexData;
    dynamic_array<uint8_t> indexBuffer{kMemVertexData};
    dynamic_array<SubMesh> subMeshes;
    dynamic_array<Matrix4x4f> bindPoses{kMemVertexData};
    dynamic_array<BoneWeights4> boneWeights{kMemVertexData};
    dynamic_array<BoneWeights2> twoBoneCache{kMemVertexData};
    dynamic_array<int32_t> oneBoneCache{kMemVertexData};

    void AddRef() { refCount.fetch_add(1); }
    uint32_t GetIndexCount() const { return static_cast<uint32_t>(indexBuffer.size() / 2); }
    const uint16_t* GetIndices() const { return reinterpret_cast<const uint16_t*>(indexBuffer.data()); }
    uint16_t* GetIndices() { return reinterpret_cast<uint16_t*>(indexBuffer.data()); }

    // What of a loaded block a reader would walk past (a vertex block shorter than its layout, an index past
    // the vertices, a sub-mesh outside the index buffer), or null when nothing.
    const char* FindReadPastProblem() const;
    // Leaves no geometry and one empty sub-mesh, the form an unloaded block is kept in.
    void DropGeometry();
};
// Atomic decrement; the holder that brings the count to 0 frees the record.
void MeshSharedDataRelease(SharedMeshData* data);

struct MeshVertexStreamSlot
{
    GfxBuffer* buffer = nullptr;
    uint32_t stride = 0;
};

class MeshVertexFormat;

// A number no other buffer record has taken.
uint64_t NextMeshBuffersVersion();

struct MeshBuffers
{
    explicit MeshBuffers(MemoryLabel label) : label(label) {}
    MeshBuffers(const MeshBuffers& other);

    MemoryLabel label;
    std::atomic<int32_t> refCount{1};
    GfxBuffer* indexBuffer = nullptr;
    MeshVertexStreamSlot streams[kMaxVertexStreams];
    MeshVertexFormat* vertexFormat = nullptr;
    // Renewed whenever the buffers, streams or format change (Changed): a draw that bound this version
    // before binds alike without comparing them.
    uint64_t version = NextMeshBuffersVersion();

    void AddRef() { refCount.fetch_add(1); }
    void Changed() { version = NextMeshBuffersVersion(); }
    // The device buffers are deleted through the device.
    void DeleteAll();
    void DeleteStream(int32_t stream);
    void ReleaseIndexBuffer();
};
void MeshBuffersRelease(MeshBuffers* buffers);

// Objects told of a mesh's changes; each owns its node and links it while it holds the mesh.
struct MeshUserNode
{
    MeshUserNode* prev = nullptr;
    MeshUserNode* next = nullptr;
    Object* owner = nullptr;
    bool IsLinked() const { return prev != nullptr; }
    void Unlink();
};

// A link of a mesh's listener list, which is circular through a head link the mesh owns: a listener that
// leaves on its own (or is destroyed) leaves the list whole, wherever it stood.
struct MeshListenerLink
{
    MeshListenerLink* prev = nullptr;
    MeshListenerLink* next = nullptr;
    bool IsLinked() const { return prev != nullptr; }
    void Unlink();
};

class MeshListener : private MeshListenerLink
{
public:
    virtual ~MeshListener();
    virtual void OnMeshDeleted() = 0;
    virtual void OnMeshBoundsChanged() = 0;
    void Unlink() { MeshListenerLink::Unlink(); }
    bool IsLinked() const { return MeshListenerLink::IsLinked(); }

private:
    friend class Mesh;
};

// Blend shapes: the vertices of every shape, the shapes as ranges of them, the named channels with
// their frames' full weights.
struct BlendShapeVertex
{
    Vector3f vertex;
    Vector3f normal;
    Vector3f tangent;
    uint32_t index;
};
struct BlendShape
{
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;
};
struct BlendShapeChannel
{
    CoreString name;
    uint32_t nameHash = 0;
    int32_t frameIndex = 0;
    int32_t frameCount = 0;
};
struct BlendShapeData
{
    dynamic_array<BlendShapeVertex> vertices{kMemDynamicArray};
    dynamic_array<BlendShape> shapes{kMemDynamicArray};
    // A plain list: its storage is counted where every ordinary allocation goes.
    dynamic_array<BlendShapeChannel> channels{kMemNewDelete};
    dynamic_array<float> fullWeights{kMemDynamicArray};
};

// The collision record: kit objects built from the mesh on first request or, while it is read, from baked
// bytes.
struct MeshCollisionData
{
    void* convexMesh = nullptr;
    void* triangleMesh = nullptr;
    bool sourceChanged = false;
    // The physics module's cache has taken the objects over and frees them; until then (a mesh read but not
    // yet awake) the mesh frees them itself.
    bool cached = false;
};

// m_MeshUsageFlags: the collision meshes built when the mesh is loaded.
enum : int32_t
{
    kMeshUsageConvexCollision = 2,
    kMeshUsageTriangleCollision = 4,
};

enum MeshStateBits : uint8_t
{
    kMeshVerticesChanged = 1 << 0,
    kMeshIndicesChanged = 1 << 1,
    kMeshDynamic = 1 << 2,
    kMeshUsageHint = 1 << 3,
    kMeshColorsInDeviceOrder = 1 << 4,
};

// One draw range: the sub-mesh's own, or its triangulated copy.
struct MeshDrawRange
{
    int32_t topology;
    uint32_t firstByte;
    uint32_t indexCount;
    uint32_t baseVertex;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t reserved0, reserved1;
};
static_assert(sizeof(MeshDrawRange) == 32, "a draw range is eight 32-bit words");

class Mesh : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Mesh, NamedObject)
    ~Mesh() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    // Geometry refers to no other object.
    bool IsWithoutReferenceScan() const override { return true; }
    static void InitializeClass();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Sharing.
    void MakeUnique();
    // Unshares for a clear: a fresh record keeps only what a clear leaves (bind poses, bone caches), so the
    // vertices and indices about to be dropped are not copied first.
    void MakeUniqueDiscardingGeometry();
    // Takes a holder's reference to a record it is done with. A record nobody else holds is kept (one at a
    // time) and stands in for the next fresh record a clear needs, with its buffers' capacity: a mesh rebuilt
    // every frame and handed to a holder each time then allocates nothing for it. Any other is released.
    void ReturnSharedData(SharedMeshData* record);
    SharedMeshData* AcquireSharedData();
    MeshBuffers* AcquireBuffers();
    void BuffersMakeUnique();
    SharedMeshData& GetSharedData() { return *m_SharedData; }
    const SharedMeshData& GetSharedData() const { return *m_SharedData; }
    MeshBuffers& GetBuffers() { return *m_Buffers; }
    const VertexData& GetVertexData() const { return m_SharedData->vertexData; }
    VertexData& GetVertexDataForWrite() { return m_SharedData->vertexData; }

    // Reads.
    uint32_t GetVertexCount() const { return m_SharedData->vertexData.GetVertexCount(); }
    uint32_t GetChannelMask() const { return m_SharedData->vertexData.GetChannelMask(); }
    uint32_t GetSubMeshCount() const { return static_cast<uint32_t>(m_SharedData->subMeshes.size()); }
    const SubMesh& GetSubMesh(uint32_t index) const { return m_SharedData->subMeshes[index]; }
    uint32_t GetIndexCount() const { return m_SharedData->GetIndexCount(); }
    const uint16_t* GetSubMeshIndexData(uint32_t subMesh) const;
    // An empty range for a sub-mesh the mesh does not have.
    MeshDrawRange GetSubMeshDrawRange(uint32_t subMesh, bool stripsAsTriangles) const;
    uint32_t GetPrimitiveCount() const;
    StrideIterator GetChannel(int32_t channel, uint32_t format, uint32_t minDimension) const;
    VertexStreamsLayout GetSkinLayout() const;
    bool HasBoneWeights() const { return !m_SharedData->boneWeights.empty(); }

    // Layout changes.
    void ResizeVertices(uint32_t vertexCount, uint32_t wantedMask, uint32_t recreateMask, const VertexChannelFormat formats[kShaderChannelCount],
        const VertexStreamsLayout& streams);
    void ResizeVerticesDefault(uint32_t vertexCount, uint32_t mask);
    void AddChannel(int32_t channel);
    void AddChannelWithFormat(int32_t channel, uint32_t format, uint32_t dimension);
    void RemoveChannel(int32_t channel);

    // Bounds.
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
    void SetLocalAABB(const AABB& aabb) { m_LocalAABB = aabb; }
    void ComputeBounds();
    void RecalculateBounds();
    void RecalculateSubMeshBounds(uint32_t subMesh);
    void RecomputeSubMeshVertexRange(uint32_t subMesh);

    // Invalidation and messages.
    void InvalidateDerivedData();
    void MarkChanged(uint32_t changedMask, bool indicesChanged);
    void SendMeshMessage(const MessageIdentifier& message);
    void AddUser(MeshUserNode& node, Object* owner);
    void AddListener(MeshListener& listener);

    // Device.
    void PrepareForDevice();
    void EnsureDeviceFormats();
    void UploadToDevice();

    // Load checks: false (reported with the mesh's name, geometry emptied) for vertex data shorter than
    // its layout, an index at or past the vertex count, or a sub-mesh range outside the index buffer.
    bool ValidateLoadedGeometry();
    // Makes a kit collision mesh from baked bytes on the reading thread and keeps it in the collision record.
    void KeepBakedCollisionMesh(bool convex, const dynamic_array<uint8_t>& bytes);

    uint8_t GetStateBits() const { return m_StateBits; }
    void SetStateBits(uint8_t bits) { m_StateBits = bits; }
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool GetKeepVertices() const { return m_KeepVertices; }
    // Edits reach the device only while the CPU copy is kept: a released copy would upload as nothing, and
    // the device buffers go on drawing what was loaded.
    bool CanUploadEdits() const { return m_IsReadable || m_KeepVertices; }
    void SetKeepVertices(bool keep) { m_KeepVertices = keep; }
    void SetKeepIndices(bool keep) { m_KeepIndices = keep; }
    uint8_t GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(uint8_t compression) { m_MeshCompression = compression; }
    uint32_t GetMeshID() const { return m_MeshID; }
    // Main thread: a mesh that was never awoken (built in code) takes its id on first use.
    uint32_t GetOrCreateMeshID();
    int32_t GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    void SetMeshUsageFlags(int32_t flags) { m_MeshUsageFlags = flags; }
    int32_t GetOwnerFilterID() const { return m_OwnerFilterID; }
    void SetOwnerFilterID(int32_t id) { m_OwnerFilterID = id; }
    BlendShapeData& GetBlendShapeData() { return m_Shapes; }
    const BlendShapeData& GetBlendShapeData() const { return m_Shapes; }
    dynamic_array<uint32_t>& GetBoneNameHashes() { return m_BoneNameHashes; }
    uint32_t GetRootBoneNameHash() const { return m_RootBoneNameHash; }
    void SetRootBoneNameHash(uint32_t hash) { m_RootBoneNameHash = hash; }
    MeshCollisionData& GetCollisionData() { return m_Collision; }

private:
    void ReleaseDeviceState();
    void DeleteOptionalBuffers();
    void NotifyBoundsChanged();
    bool ComputeSubMeshBounds(SubMesh& subMesh, StrideIterator positions);

    SharedMeshData* m_SharedData;
    SharedMeshData* m_SpareData = nullptr;
    MeshBuffers* m_Buffers;
    uint8_t m_MeshCompression = 0;
    bool m_IsReadable = true;
    bool m_KeepVertices = false;
    bool m_KeepIndices = false;
    uint8_t m_StateBits = kMeshVerticesChanged | kMeshIndicesChanged;
    AABB m_LocalAABB = ZeroAABB;
    BlendShapeData m_Shapes;
    dynamic_array<uint32_t> m_BoneNameHashes;
    dynamic_array<uint8_t> m_DerivedCache;
    uint32_t m_RootBoneNameHash = 0;
    int32_t m_CachedIndex = -1;
    GfxBuffer* m_OptionalBuffers[3] = {};
    MeshCollisionData m_Collision;
    int32_t m_MeshUsageFlags = 0;
    uint32_t m_MeshID = 0;
    MeshUserNode m_Users;          // sentinel of a circular list
    MeshListenerLink m_Listeners;  // head of a circular list
    int32_t m_OwnerFilterID = 0;
};

// The primitive count of n indices of a topology; 0 for unknown topologies.
uint32_t MeshTopologyPrimitiveCount(int32_t topology, uint32_t indexCount);

extern MessageIdentifier kDidModifyMesh;
extern MessageIdentifier kDidModifyMeshBounds;
extern MessageIdentifier kDidModifyMeshDelete;

// What a draw of a mesh binds: its index buffer, up to four vertex streams (its own, then a second
// mesh's) and the declaration for the channels asked.
struct MeshDrawBinding
{
    GfxBuffer* indexBuffer = nullptr;
    uint32_t streamCount = 0;
    MeshVertexStreamSlot streams[kMaxVertexStreams];
    VertexDeclaration* declaration = nullptr;
};
// False (binding cleared) when the mesh has no device format or no vertices; uploads pending edits of
// a mesh that keeps its CPU data first.
// Options other than 0 append the mesh's streams to what the binding holds (its index buffer stays);
// option bit 0 leaves out the default streams and the declaration.
enum : uint32_t
{
    kMeshBindingSkipDefaults = 1,
    kMeshBindingAppend = 2,
};
bool MeshGetDrawBinding(Mesh& mesh, MeshDrawBinding& binding, uint32_t channelsNeeded, Mesh* additionalStreams = nullptr, uint32_t options = 0);
// Appends, once per kind, the device's default stream for vertexCount vertices for each of the first
// eight channels that is needed, not present and supplied by the device (the capabilities' vertex
// channel mask), in the order MeshVertexFormat::BuildDeclarationLayout numbers them. A kind that finds
// none of the four slots free stays unbound.
void AddDefaultStreams(GfxDevice& device, MeshDrawBinding& binding, int32_t vertexCount, uint32_t channelsNeeded, uint32_t channelsPresent,
    bool floatDefaults = false);

// The device range of one sub-mesh, drawn once: quads as their triangulated copy. While a tessellation
// stage runs, quads go as they are (patches of four) and strips as their triangulated copy.
inline void MeshSubMeshDrawRange(const SubMesh& sub, DrawBuffersRange& range, bool tessellating = false)
{
    // Quads reach the device as the triangle list the upload made of them, unless they are patches for a
    // tessellation stage, which takes no strips.
    const bool triangulated = (sub.topology == kMeshTopologyQuadList && !tessellating) ||
                              (sub.topology == kMeshTopologyTriangleStrip && tessellating && sub.triangulatedIndexCount != 0);
    range = DrawBuffersRange();
    range.topology = triangulated ? kMeshTopologyTriangles : sub.topology;
    range.firstIndexByte = triangulated ? sub.triangulatedFirstByte : sub.firstByte;
    range.indexCount = triangulated ? sub.triangulatedIndexCount : sub.indexCount;
    range.firstVertex = sub.firstVertex;
    range.vertexCount = sub.vertexCount;
    range.instanceCount = 1;
}
// Whether the device's current pass has a tessellation stage.
bool DeviceIsTessellating(GfxDevice& device);
// MeshSubMeshDrawRange for the device's current pass; only quads and strips ask the device for its stages.
// Inline: every draw of a node drawn alone asks.
inline void MeshSubMeshDrawRangeForDevice(const SubMesh& sub, DrawBuffersRange& range, GfxDevice* device)
{
    const bool stagesMatter = sub.topology == kMeshTopologyQuadList || sub.topology == kMeshTopologyTriangleStrip;
    MeshSubMeshDrawRange(sub, range, stagesMatter && device != nullptr && DeviceIsTessellating(*device));
}

// Appends a triangle-list copy of every strip and quad-list sub-mesh to indices and records where it lies.
void ConvertSubMeshesToTriangles(dynamic_array<SubMesh>& subMeshes, dynamic_array<uint16_t>& indices);
