/*
 * Cooks mesh assets into PhysX triangle or convex meshes and gives a collider a shape made from
 * them. Geometry is extracted, checked and welded, then cooked into a stream from which the kit
 * mesh is created. Unscaled results are cached per mesh asset and shared between colliders, while
 * inflated, skewed or mirrored ones are cooked for a single collider and released once its shape
 * holds them. Cooks run one at a time under a single lock, because they change and restore
 * parameters on one shared cooking object. A collider that may not have a shape, such as a
 * non-convex trigger, queues a warning with the physics manager instead.
 */
#include "Modules/Physics/MeshCollider.h"

#include <algorithm>
#include <cmath>

#include "Modules/Physics/PhysicsGlue.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/GameObjects/VertexWeld.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"

namespace
{
const char kConcaveTriggerText[] = "Triggers on concave MeshColliders are not supported";
const char kNonConvexTriggerText[] =
    "Non-convex MeshCollider cannot be used as a trigger in Orvix 5.\nIf you want to use this mesh as a trigger you have to make the MeshCollider "
    "convex.";
const char kNonConvexBodyText[] =
    "Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Orvix 5.\nIf you want to use a non-convex mesh either make the "
    "Rigidbody kinematic or remove the Rigidbody component.";
const float kSmallestSkinWidth = 1e-20f;
const float kLargestSkinWidth = 3.4028233e38f;
const uint32_t kConvexVertexLimit = 256;

// Swaps the storage into a local that is destroyed on return, so the memory is given back along
// with the contents.
void FreeBytes(dynamic_array<uint8_t>& bytes)
{
    dynamic_array<uint8_t> empty(bytes.get_label());
    bytes.swap(empty);
}

// Keeps the width positive and finite: 0 becomes 1e-20, 0.01 stays as it is, and infinity becomes
// 3.4028233e38.
float ClampSkinWidth(float w)
{
    // NaN ends at the smallest width, like any width below it.
    if (!(w >= kSmallestSkinWidth))
        return kSmallestSkinWidth;
    return w > kLargestSkinWidth ? kLargestSkinWidth : w;
}

// Tells whether the world scale is more than three non-negative factors along the mesh's own axes,
// which is what the shared mesh gets through PxMeshScale. With the non-uniform bit set, a diagonal
// of (2, 1, 1) with 0.005 beside it gives false; a diagonal entry of -1, or 0.02 off the diagonal,
// gives true.
bool ScaleNeedsBaking(const Transform& transform)
{
    if ((TransformGetWorldScaleKind(transform) & kNonUniformScaleTransform) == 0)
        return false;
    const Matrix3x3f m = TransformGetWorldScaleMatrix(transform);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            const float v = m.Get(row, column);
            if (row == column ? v < 0.0f : std::fabs(v) > 0.01f)
                return true;
        }
    return false;
}

const char* TopologyName(int32_t topology)
{
    static const char* const kNames[] = {"Triangles", "TriangleStrip", "Quads", "Lines", "LineStrip", "Points"};
    return topology >= 0 && topology < 6 ? kNames[topology] : "Unknown type";
}

// The pointer carries no type, so the flag must match the one the mesh was created with. Only one
// reference is dropped; shapes that still use the mesh keep it alive.
void ReleaseKitMesh(void* mesh, bool convex)
{
    if (!mesh)
        return;
    if (convex)
        static_cast<PxConvexMesh*>(mesh)->release();
    else
        static_cast<PxTriangleMesh*>(mesh)->release();
}

// Frees a mesh's cooked meshes when the mesh goes; the mesh record only names them.
class CookedCacheOwner : public MeshListener
{
public:
    explicit CookedCacheOwner(Mesh& m) : mesh(&m) {}
    void OnMeshDeleted() override;
    void OnMeshBoundsChanged() override {}
    // Both slots are emptied together and the cached flag cleared, so the next CacheMesh call
    // cooks again and registers a new owner.
    void ReleaseKitMeshes()
    {
        MeshCollisionData& data = mesh->GetCollisionData();
        ReleaseKitMesh(data.triangleMesh, false);
        ReleaseKitMesh(data.convexMesh, true);
        data.triangleMesh = data.convexMesh = nullptr;
        data.sourceChanged = false;
        data.cached = false;
    }
    Mesh* mesh;
};

dynamic_array<CookedCacheOwner*>& CacheOwners()
{
    static dynamic_array<CookedCacheOwner*> s_Owners(kMemPhysics);
    return s_Owners;
}

CookedCacheOwner* FindCacheOwner(const Mesh& mesh)
{
    for (CookedCacheOwner* owner : CacheOwners())
        if (owner->mesh == &mesh)
            return owner;
    return nullptr;
}

// Fills the gap with the last entry, so the order of the list is not kept. The owner is deleted
// here, and callers must not touch it afterwards.
void ForgetCacheOwner(CookedCacheOwner* owner)
{
    dynamic_array<CookedCacheOwner*>& owners = CacheOwners();
    for (size_t i = 0; i < owners.size(); ++i)
        if (owners[i] == owner)
        {
            owners[i] = owners.back();
            owners.pop_back();
            break;
        }
    OrvixDelete(owner, kMemPhysics);
}

// The owner deletes itself in the second call, so the kit meshes must go first and nothing may
// follow.
void CookedCacheOwner::OnMeshDeleted()
{
    ReleaseKitMeshes();
    ForgetCacheOwner(this);
}

// Returns the mesh's shared kit mesh, cooking it on first use with no transform, so that colliders
// of different scales can use the same one. A failed cook leaves the slot null, and the next call
// tries again.
void* CacheMesh(Mesh& mesh, bool convex)
{
    MeshCollisionData& data = mesh.GetCollisionData();
    void*& slot = convex ? data.convexMesh : data.triangleMesh;
    // A mesh read with baked bytes arrives holding kit meshes the cache has not taken over yet.
    if (slot == nullptr)
        slot = CookToKitMesh(mesh, convex, false, Matrix4x4f::identity, 0, 0.0f);
    // One owner covers both slots. If the triangle mesh was cached first, a later convex cook
    // finds the flag set and adds no second listener.
    if (slot && !data.cached)
    {
        CookedCacheOwner* owner = OrvixNew<CookedCacheOwner>(kMemPhysics, mesh);
        mesh.AddListener(*owner);
        CacheOwners().push_back(owner);
        data.cached = true;
    }
    return slot;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Extraction and cooking

CoreString FormatMeshDescription(Mesh& mesh)
{
    CoreString text(kMemTempAlloc);
    if (Object* owner = PPtrGetObject(mesh.GetOwnerFilterID()))
        text = SceneHierarchyPath(owner);
    text.append(", Mesh asset path \"\" Mesh name \"");
    text.append(mesh.GetName());
    text.append("\"");
    return text;
}

namespace
{
void ReportMeshFailure(Mesh& mesh, const char* message)
{
    CoreString text(message, kMemTempAlloc);
    text.append(" ");
    text.append(FormatMeshDescription(mesh));
    ErrorStringObject(text.c_str(), mesh.GetInstanceID());
}
} // namespace

// Fills a welded list of triangles with 16-bit indices, whatever mix of lists and strips the
// sub-meshes use. A mesh without vertices fails silently; the other failures are logged against
// the mesh. On failure the output arrays may be partly filled and must not be used.
bool ExtractCollisionMesh(Mesh& mesh, dynamic_array<Vector3f>& vertices, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    const uint32_t vertexCount = mesh.GetVertexCount();
    if (vertexCount == 0)
        return false;
    const StrideIterator positions = mesh.GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3);
    if (!positions.pointer)
    {
        ReportMeshFailure(mesh, "CollisionMeshData couldn't be created because the mesh has been marked as non-accessible.");
        return false;
    }
    char message[512];
    vertices.resize_uninitialized(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const float* p = reinterpret_cast<const float*>(positions.pointer + static_cast<size_t>(v) * positions.stride);
        vertices[v] = Vector3f(p[0], p[1], p[2]);
        // A single NaN or infinity refuses the whole mesh, before any index is looked at.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        {
            snprintf(message, sizeof(message), "Failed extracting collision mesh because vertex at index %i contains a non-finite value (%f, %f, %f).",
                static_cast<int>(v), p[0], p[1], p[2]);
            ReportMeshFailure(mesh, message);
            return false;
        }
    }
    indices.clear();
    const SharedMeshData& shared = mesh.GetSharedData();
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
    {
        const SubMesh& sub = mesh.GetSubMesh(s);
        const uint16_t* data = mesh.GetSubMeshIndexData(s);
        // Counts the 16-bit indices that fit between the sub-mesh's first byte and the end of the
        // buffer: 60 bytes leave room for 30. A larger indexCount is refused, so the copies below
        // stay inside the buffer.
        const size_t available = data ? (shared.indexBuffer.size() - sub.firstByte) / 2 : 0;
        if (!data || sub.indexCount == 0 || sub.indexCount > available)
        {
            snprintf(message, sizeof(message), "Failed getting triangles. Submesh %u has no indices.", s);
            ReportMeshFailure(mesh, message);
            return false;
        }
        if (sub.topology == kMeshTopologyTriangles)
        {
            const size_t start = indices.size();
            // Rounds down to whole triangles, so 8 indices give 6 and the last two are dropped.
            indices.resize_uninitialized(start + sub.indexCount / 3 * 3);
            std::copy(data, data + sub.indexCount / 3 * 3, indices.data() + start);
        }
        else if (sub.topology == kMeshTopologyTriangleStrip)
        {
            const size_t start = indices.size();
            // The strip is counted first because the output must have its final size before
            // StripToTriangles writes into it.
            indices.resize_uninitialized(start + 3 * static_cast<size_t>(CountTrianglesInStrip(data, sub.indexCount)));
            StripToTriangles(data, sub.indexCount, indices.data() + start);
        }
        else
        {
            snprintf(message, sizeof(message), "Failed to extract collision data: Submesh %u uses unsupported primitive type \"%s\". Please use either \"%s\" or \"%s\".%s",
                s, TopologyName(sub.topology), "TriangleStrip", "Triangles",
                sub.topology == kMeshTopologyQuadList ? " Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings." : "");
            ReportMeshFailure(mesh, message);
            return false;
        }
    }
    // Refused rather than cut short: 16-bit indices cannot name more vertices.
    if (vertexCount > kWeldMaxVertices)
    {
        ReportMeshFailure(mesh, "Failed extracting collision mesh because it has more vertices than 16-bit indices can address.");
        return false;
    }
    // Runs once all sub-meshes are gathered, so one pass covers lists and strips alike. With 100
    // vertices, index 99 passes and 100 refuses the mesh.
    for (uint16_t index : indices)
        if (index >= vertexCount)
        {
            ReportMeshFailure(mesh, "Failed extracting collision mesh because an index lies past the vertices.");
            return false;
        }
    WeldVertices(vertices, indices, remap);
    return true;
}

// Meshes are cooked on the loading thread (their post-load step) as well as the main thread; the cooking
// parameters are shared, so cooks take turns.
namespace
{
Mutex& CookingLock()
{
    static Mutex s_Lock;
    return s_Lock;
}
} // namespace

bool CookMesh(Mesh& mesh, bool convex, bool inflate, const Matrix4x4f& transform, int32_t transformFlags, PxOutputStream& stream)
{
    // CookToKitMesh and CookToBytes already hold this lock when they call here, so it has to let
    // the same thread in again.
    Mutex::AutoLock lock(CookingLock());
    PxCooking* cooking = GetKitCooking();
    if (!cooking)
        return false;
    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc), remap(kMemTempAlloc);
    if (!ExtractCollisionMesh(mesh, vertices, indices, remap))
        return false;
    // The transform is applied after the weld, so which vertices merge depends on the mesh's own
    // positions and not on a collider's scale.
    if (transformFlags != 0)
        for (Vector3f& v : vertices)
            v = transform.MultiplyPoint3(v);
    PxBoundedData points;
    points.count = static_cast<uint32_t>(vertices.size());
    points.stride = sizeof(Vector3f);
    points.data = vertices.data();
    // The hull is computed from the points alone. The indices are not passed on, yet a bad index
    // has already failed the extraction above.
    if (convex)
    {
        PxConvexMeshDesc desc;
        desc.points = points;
        desc.flags = PxConvexFlag::eCOMPUTE_CONVEX | (inflate ? PxConvexFlag::eINFLATE_CONVEX : 0u);
        desc.vertexLimit = kConvexVertexLimit;
        if (cooking->cookConvexMesh(desc, stream))
            return true;
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, mesh.GetInstanceID(),
            "Failed to create Convex Mesh from source mesh \"%s\". Source mesh is likely have too many smooth surface regions. Please reduce the surface "
            "smoothness of the source mesh. Alternatively turn on Inflate Mesh and increase the Skin Width sufficiently for this mesh.",
            mesh.GetName());
        return false;
    }
    PxTriangleMeshDesc desc;
    desc.points = points;
    desc.triangles.count = static_cast<uint32_t>(indices.size() / 3);
    // Six bytes are one triangle: three 16-bit indices.
    desc.triangles.stride = 6;
    desc.triangles.data = indices.data();
    desc.flags = PxMeshFlag::e16_BIT_INDICES | ((transformFlags & 4) ? PxMeshFlag::eFLIPNORMALS : 0u);
    return cooking->cookTriangleMesh(desc, stream);
}

// Cooks into a temporary stream and creates the kit mesh from it. The caller receives the
// reference and must release it or hand it to the cache. Null means the kit is not available, the
// cook failed or the mesh could not be created.
void* CookToKitMesh(Mesh& mesh, bool convex, bool inflate, const Matrix4x4f& transform, int32_t transformFlags, float skinWidth)
{
    Mutex::AutoLock lock(CookingLock());
    PxCooking* cooking = GetKitCooking();
    PxPhysics* physics = GetKitPhysics();
    if (!cooking || !physics)
        return nullptr;
    // The skin width can only be passed through the shared parameters. They are put back after a
    // failed cook as well, and the lock is held throughout, so no other cook sees this width.
    const PxCookingParams saved = cooking->getParams();
    PxCookingParams params = saved;
    params.skinWidth = skinWidth;
    cooking->setParams(params);
    MemoryStream stream(kMemTempAlloc);
    void* result = nullptr;
    if (CookMesh(mesh, convex, inflate, transform, transformFlags, stream))
        result = convex ? static_cast<void*>(physics->createConvexMesh(stream)) : static_cast<void*>(physics->createTriangleMesh(stream));
    cooking->setParams(saved);
    return result;
}

// Produces the cooked bytes without creating a kit mesh. When it returns false, the output array
// is empty and its storage released, so old bytes cannot be taken for a new result. The skin width
// is left as the shared parameters have it.
bool CookToBytes(Mesh& mesh, bool convex, bool inflate, bool platformFlag, dynamic_array<uint8_t>& out)
{
    Mutex::AutoLock lock(CookingLock());
    PxCooking* cooking = GetKitCooking();
    if (!cooking)
    {
        FreeBytes(out);
        return false;
    }
    const PxCookingParams saved = cooking->getParams();
    PxCookingParams params = saved;
    params.targetPlatform = platformFlag ? 2 : 0;
    cooking->setParams(params);
    MemoryStream stream(kMemTempAlloc);
    const bool cooked = CookMesh(mesh, convex, inflate, Matrix4x4f::identity, 0, stream);
    if (cooked)
        out.assign(stream.GetData(), stream.GetData() + stream.GetSize());
    else
        FreeBytes(out);
    cooking->setParams(saved);
    return cooked;
}

// Nothing is cooked here, so neither the cooking object nor its lock is needed. The caller owns
// the mesh that comes back, and the flag must match the kind of bytes given.
void* CreateKitMeshFromBytes(bool convex, const void* bytes, uint32_t size)
{
    PxPhysics* physics = GetKitPhysics();
    if (!physics)
        return nullptr;
    MemoryStream stream(bytes, size, kMemPhysics);
    return convex ? static_cast<void*>(physics->createConvexMesh(stream)) : static_cast<void*>(physics->createTriangleMesh(stream));
}

// The mesh returned by either function belongs to the cache, so callers must not release it. Null
// means it could not be cooked or created.
PxConvexMesh* CachedConvexMesh(Mesh& mesh) { return static_cast<PxConvexMesh*>(CacheMesh(mesh, true)); }
PxTriangleMesh* CachedTriangleMesh(Mesh& mesh) { return static_cast<PxTriangleMesh*>(CacheMesh(mesh, false)); }

// Drops the cached meshes while the mesh asset lives on. The listener has to leave the mesh's list
// before it is deleted, or the mesh would later notify freed memory. Without a registered owner
// nothing happens.
void ReleaseCookedMeshCache(Mesh& mesh)
{
    if (CookedCacheOwner* owner = FindCacheOwner(mesh))
    {
        owner->ReleaseKitMeshes();
        owner->Unlink();
        ForgetCacheOwner(owner);
    }
}

// Each pass removes the owner it took from the end of the list, which is what ends the loop.
void ReleaseAllCookedMeshCaches()
{
    while (!CacheOwners().empty())
        ReleaseCookedMeshCache(*CacheOwners().back()->mesh);
}

// ---------------------------------------------------------------------------------------------------
// The collider

MeshCollider::MeshCollider(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) { m_NonConvexWarning.collider = this; m_NonConvexWarning.isWarning = false; }

// The manager's warning queue links to a node inside this object, so the node must leave it before
// the memory goes.
MeshCollider::~MeshCollider() { m_NonConvexWarning.node.Unlink(); }

void MeshCollider::InitializeClass()
{
    // The collection of unused assets follows the physic material and the mesh directly.
    GCRegisterFastScan(TypeOf(MeshCollider), [](Object& object, bool persistent, GarbageCollectorThreadState& state) {
        MeshCollider& collider = static_cast<MeshCollider&>(object);
        if (persistent)
            GCMarkGameObjectOf(object, state);
        GCMarkInstanceID(collider.GetMaterial().GetInstanceID(), state);
        GCMarkInstanceID(collider.GetMesh().GetInstanceID(), state);
    });
    // A deleted mesh takes the shape down at once, while a modified one only marks the collider
    // and leaves its current shape in place.
    GetMessageHandler().RegisterCallback(TypeOf(MeshCollider), kDidModifyMeshDelete,
        [](Component* receiver, int32_t, MessageData&) { static_cast<MeshCollider*>(receiver)->ReleaseShape(); }, nullptr);
    GetMessageHandler().RegisterCallback(TypeOf(MeshCollider), kDidModifyMesh,
        [](Component* receiver, int32_t, MessageData&) { static_cast<MeshCollider*>(receiver)->MarkNeedsRebuild(); }, nullptr);
}

// Leaves the three lists that can point into this collider: the mesh's users, the body's mesh
// colliders and the manager's pending warnings.
void MeshCollider::UnlinkAll()
{
    m_MeshUser.Unlink();
    m_BodyLink.Unlink();
    m_NonConvexWarning.node.Unlink();
}

void MeshCollider::ReleaseBeforeDestroy()
{
    UnlinkAll();
    Super::ReleaseBeforeDestroy();
}

// Loading writes the fields directly, so an existing shape may no longer match them. Each setter
// is called with the value already stored and compares it with what the shape was built from. With
// no shape there is nothing to bring into line before the base class takes over.
void MeshCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (m_Shape)
    {
        // Convexity is settled first because a change rebuilds the shape from all current fields,
        // after which the mesh and width usually need no further work.
        if (m_Convex != (m_Shape->getGeometryType() == PxGeometryType::eCONVEXMESH))
            SetConvex(m_Convex);
        // Tested again because SetConvex releases the old shape before building, and the rebuild
        // may yield none.
        if (m_Shape)
        {
            SetMesh(m_Mesh);
            SetSkinWidth(m_SkinWidth);
        }
    }
    Super::AwakeFromLoad(mode);
}

void MeshCollider::CheckConsistency()
{
    Super::CheckConsistency();
    m_SkinWidth = ClampSkinWidth(m_SkinWidth);
}

void MeshCollider::Reset()
{
    Super::Reset();
    // Only an empty mesh reference is filled from the object's MeshFilter; one that is already set
    // stays.
    if (GetGameObjectPtr() && m_Mesh.IsNull())
        if (MeshFilter* filter = GetGameObject().QueryComponent<MeshFilter>())
        {
            const PPtr<Mesh> previous = m_Mesh;
            m_Mesh = PPtr<Mesh>(filter->GetSharedMeshID());
            if (m_Mesh != previous && GetGameObject().IsActive())
                CreateShape(nullptr);
        }
    m_Convex = false;
    m_InflateMesh = false;
    m_SkinWidth = 0.01f;
    // Set last, because a successful CreateShape above clears it. While it is set, SetMesh
    // rebuilds even when given the mesh already in use.
    m_NeedsRebuild = true;
}

// A trigger must be convex. SetConvex guards the same rule from the other side, so to go from a
// concave collider to a trigger, convex has to be turned on first.
void MeshCollider::SetTrigger(bool trigger)
{
    if (trigger && !m_Convex)
    {
        ErrorStringObject(kConcaveTriggerText, GetInstanceID());
        return;
    }
    Super::SetTrigger(trigger);
}

// Rebuilds even when the value is unchanged. AwakeFromLoad depends on that, since m_Convex already
// holds the loaded value when it calls here.
void MeshCollider::SetConvex(bool convex)
{
    if (!convex && m_IsTrigger)
    {
        ErrorStringObject(kConcaveTriggerText, GetInstanceID());
        return;
    }
    m_Convex = convex;
    if (GetGameObjectPtr() && GetGameObject().IsActive())
        CreateShape(nullptr);
}

// Compares with the mesh the shape was last built from and not with m_Mesh, which loading may
// already have overwritten. A pending rebuild overrides the match. On an inactive or disabled
// collider only the reference is stored.
void MeshCollider::SetMesh(PPtr<Mesh> mesh)
{
    if (mesh.GetInstanceID() == m_MeshInUse && !m_NeedsRebuild)
        return;
    m_Mesh = mesh;
    if (GetGameObjectPtr() && GetGameObject().IsActive() && GetEnabled())
        CreateShape(nullptr);
}

// The width affects a convex, inflated shape only, so other colliders just store it. The
// comparison uses the clamped value: going from 0 to -1 ends at 1e-20 both times and rebuilds
// nothing.
void MeshCollider::SetSkinWidth(float width)
{
    m_SkinWidth = ClampSkinWidth(width);
    if (m_Convex && m_InflateMesh && m_SkinWidth != m_SkinWidthInUse && GetGameObjectPtr() && GetGameObject().IsActive())
        CreateShape(nullptr);
}

// Finds or cooks the kit mesh for the current scale and tells the caller who owns it. With shared
// true it belongs to the cache and must be left alone; with shared false the caller has to release
// it once a shape has taken it. When null is returned, scale and shared are not to be relied on.
void* MeshCollider::AcquireShapeMesh(PxMeshScale& scale, bool& shared)
{
    Mesh* mesh = m_Mesh.Get();
    Transform* transform = TransformOf(*this);
    if (!mesh || !transform || mesh->GetVertexCount() == 0 || mesh->GetPrimitiveCount() == 0)
        return nullptr;
    if (m_InflateMesh)
        m_SkinWidthInUse = m_SkinWidth;
    const Matrix3x3f world = TransformGetWorldScaleMatrix(*transform);
    void* result = nullptr;
    // The cached mesh serves only if this collider adds nothing of its own: no inflation, whose
    // width differs per collider, and no skew or mirroring. It is also passed over once the source
    // has changed since it was cooked.
    if (!m_InflateMesh && !ScaleNeedsBaking(*transform) && !mesh->GetCollisionData().sourceChanged)
    {
        // The diagonal holds the factor for each axis, so a scale of (2, 1, 3) reaches the shape
        // as it is and the cached mesh stays unscaled.
        scale.scale = PxVec3(world.Get(0, 0), world.Get(1, 1), world.Get(2, 2));
        result = CacheMesh(*mesh, m_Convex);
        shared = true;
    }
    else
    {
        // Cooking reads the vertices again, which the cached path does not need when a kit mesh is
        // already there.
        if (!mesh->IsReadable())
        {
            ErrorStringObject("This MeshCollider requires the mesh to be marked as readable in order to be usable with the given transform.", GetInstanceID());
            return nullptr;
        }
        Matrix4x4f matrix;
        Matrix4x4FromMatrix3x3(world, matrix);
        result = CookToKitMesh(*mesh, m_Convex, m_InflateMesh, matrix, TransformGetWorldScaleKind(*transform), m_SkinWidth);
        // The scale is already in the cooked vertices. Passing it on would apply it twice, turning
        // a factor of 2 into 4.
        scale.scale = PxVec3(1, 1, 1);
        shared = false;
    }
    // A mesh cooked here is held by the caller until a shape takes its own reference; the old shape's
    // mesh goes with the old geometry.
    return result;
}

// Replaces any shape with one built from the current fields. If no mesh can be acquired, the
// collider is left without a shape and is not registered as a user of the mesh.
void MeshCollider::CreateShape(Rigidbody* skip)
{
    if (m_Shape)
        ReleaseShape();
    // Recorded before the attempt, so after a failure SetMesh still recognises this mesh and skips
    // it unless a rebuild is pending.
    m_MeshInUse = m_Mesh.GetInstanceID();
    m_InflationInUse = m_InflateMesh;
    PxMeshScale scale;
    bool shared = false;
    void* mesh = AcquireShapeMesh(scale, shared);
    if (!mesh)
        return;
    m_SharedMesh = shared;
    m_Mesh->AddUser(m_MeshUser, this);
    CreateWithMesh(mesh, skip, scale);
    // The shape keeps its own reference: a mesh cooked for this collider alone is let go here.
    if (!shared)
        ReleaseKitMesh(mesh, m_Convex);
    m_NeedsRebuild = false;
}

// A convex mesh is always passed on to become a shape. A triangle mesh gets one only as a
// non-trigger with no body or a kinematic one; under a non-kinematic body, or as a trigger, it
// ends without a shape and with a warning queued.
void MeshCollider::CreateWithMesh(void* mesh, Rigidbody* skip, const PxMeshScale& scale)
{
    if (!mesh)
        return;
    // A refused collider has no shape, so CreateShape did not call ReleaseShape and the last
    // attempt's warning may still be queued. It is withdrawn before this attempt decides afresh.
    m_NonConvexWarning.node.Unlink();
    if (m_Convex)
    {
        CreateWithGeometry(PxConvexMeshGeometry(static_cast<PxConvexMesh*>(mesh), scale), skip);
        return;
    }
    Rigidbody* body = FindOwningRigidbody(skip);
    // Linked before the kinematic test, so the body's list also names colliders that were refused
    // a shape.
    if (body)
        body->GetMeshColliders().PushBack(m_BodyLink);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (!body || body->GetIsKinematic())
    {
        if (!m_IsTrigger)
        {
            CreateWithGeometry(PxTriangleMeshGeometry(static_cast<PxTriangleMesh*>(mesh), scale), skip);
            return;
        }
        m_NonConvexWarning.text = kNonConvexTriggerText;
    }
    else
        m_NonConvexWarning.text = kNonConvexBodyText;
    if (manager)
        manager->LinkPendingWarning(m_NonConvexWarning);
}

// Also clears a pending rebuild. CreateShape calls this before it builds, so it must not rely on
// the flag surviving.
void MeshCollider::ReleaseShape()
{
    UnlinkAll();
    Super::ReleaseShape();
    m_NeedsRebuild = false;
}

// Swaps the geometry inside the existing shape, which keeps its actor, flags and filter data.
// Without a shape there is nothing to rescale.
void MeshCollider::OnScaleChanged()
{
    if (!m_Shape)
        return;
    PxMeshScale scale;
    bool shared = false;
    void* mesh = AcquireShapeMesh(scale, shared);
    // The shape keeps its previous geometry, and so its old scale, when no mesh fits the new one.
    if (!mesh)
    {
        WarningStringObject("Setting scale failed, ignoring request. Please check all scaling axes are non-zero.", GetInstanceID());
        return;
    }
    m_SharedMesh = shared;
    // setGeometry accepts only the type the shape already has, so the type is read from the shape.
    // The mesh was picked by m_Convex, which must agree with it for the cast to hold.
    if (m_Shape->getGeometryType() == PxGeometryType::eCONVEXMESH)
        m_Shape->setGeometry(PxConvexMeshGeometry(static_cast<PxConvexMesh*>(mesh), scale));
    else
        m_Shape->setGeometry(PxTriangleMeshGeometry(static_cast<PxTriangleMesh*>(mesh), scale));
    // The shape took its own reference in setGeometry, so the one from the cook is dropped only
    // now. Released earlier, the mesh would be gone before the shape could hold it.
    if (!shared)
        ReleaseKitMesh(mesh, m_Shape->getGeometryType() == PxGeometryType::eCONVEXMESH);
    // The body's mass properties depend on its shapes, so they are worked out again after the new
    // geometry is in place.
    UpdateBodyMass();
}

// Without a shape, a move is a chance to try again, for instance after a scale that could not be
// cooked. A new shape is built at the current pose, so nothing is left to follow.
void MeshCollider::OnPoseChanged(bool offsetChanged)
{
    if (!m_Shape)
    {
        if (GetGameObjectPtr() && GetGameObject().IsActive() && GetEnabled())
            CreateShape(nullptr);
        return;
    }
    FollowPose(offsetChanged);
}

ORVIX_IMPLEMENT_CLASS_WITH(MeshCollider, &MeshCollider::InitializeClass, nullptr, nullptr, false)
