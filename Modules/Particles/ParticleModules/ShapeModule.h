#pragma once
// The shape module: where new particles are born and which way they start, in the emitter's space moved,
// turned and scaled by the module's own transform.
#include <atomic>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Core/PPtr.h"

class Mesh;
class MeshRenderer;
// There is no skinned mesh renderer class yet: its reference is stored and handed on by name only.
struct ShapeSkinnedMeshRendererReference
{
    static const char* GetClassNameStatic() { return "SkinnedMeshRenderer"; }
};

enum ShapeType : int32_t
{
    kShapeSphere = 0,
    kShapeSphereSurface = 1, // legacy
    kShapeHemisphere = 2,
    kShapeHemisphereSurface = 3, // legacy
    kShapeCone = 4,
    kShapeBox = 5,
    kShapeMesh = 6,
    kShapeConeSurface = 7, // legacy
    kShapeConeVolume = 8,
    kShapeConeVolumeSurface = 9, // legacy
    kShapeCircle = 10,
    kShapeCircleRim = 11, // legacy
    kShapeEdge = 12,
    kShapeMeshRenderer = 13,
    kShapeSkinnedMeshRenderer = 14,
    kShapeBoxSurface = 15,
    kShapeBoxEdges = 16,
    kShapeDonut = 17,
};

enum ShapeParameterMode : int32_t
{
    kShapeParameterRandom = 0,
    kShapeParameterLoop = 1,
    kShapeParameterPingPong = 2,
    kShapeParameterBatchSpread = 3, // and any other value
};

// The radius or the arc: an extent and how a new particle's value along it is chosen.
struct ShapeMultiModeParameter
{
    ORVIX_DECLARE_SERIALIZE(MultiModeParameter)
    float value = 1.0f;
    int32_t mode = kShapeParameterRandom;
    // Above 0: values are quantised down to multiples of value * spread.
    float spread = 0.0f;
    // Phase speed over the system's normalised time (turns or length units per second).
    MinMaxCurve speed;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(mode, "mode");
        transfer.Transfer(spread, "spread");
        transfer.Transfer(speed, "speed");
    }
};

// The module's place in the list of users of the mesh it emits from, through which that mesh's change
// messages reach the particle system. A copy starts unlinked; the link leaves the list with its module.
struct ShapeMeshLink
{
    MeshUserNode node;
    ShapeMeshLink() = default;
    ShapeMeshLink(const ShapeMeshLink&) {}
    ShapeMeshLink& operator=(const ShapeMeshLink&) { return *this; }
    ~ShapeMeshLink() { node.Unlink(); }
};

// One triangle of the mesh cache: its area, its corners in the index buffer's order, and the slot of its
// sub-mesh among the sub-meshes the cache includes.
struct ShapeMeshTriangle
{
    float area;
    uint16_t vertexIndices[3];
    uint16_t subMeshSlot;
};
static_assert(sizeof(ShapeMeshTriangle) == 12, "a cached triangle is an area and four 16-bit words");

// The summed area of the sorted triangles before `triangle`: where the area search starts.
struct ShapeAreaLookupEntry
{
    float areaBefore;
    uint32_t triangle;
};

// A counted reference to the resolved mesh's shared data, held from the preparation before an update to the
// release after it: the update job reads vertices and indices that stay alive even if the mesh is destroyed
// meanwhile. The pointer is atomic because a spawner's job drops its sub-emitter's reference while the main
// thread prepares other systems. A copy starts empty; the last holder frees the data.
struct ShapeAcquiredMeshData
{
    std::atomic<SharedMeshData*> data{nullptr};
    ShapeAcquiredMeshData() = default;
    ShapeAcquiredMeshData(const ShapeAcquiredMeshData&) {}
    ShapeAcquiredMeshData& operator=(const ShapeAcquiredMeshData&) { return *this; }
    ~ShapeAcquiredMeshData() { Release(); }
    SharedMeshData* Get() const { return data.load(std::memory_order_acquire); }
    void Hold(SharedMeshData* record) { MeshSharedDataRelease(data.exchange(record, std::memory_order_acq_rel)); }
    void Release() { MeshSharedDataRelease(data.exchange(nullptr, std::memory_order_acq_rel)); }
};

class ShapeModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ShapeModule)
    ShapeModule();
    int32_t type = kShapeCone;
    float angle = 25.0f; // degrees
    float length = 5.0f;
    Vector3f boxThickness = Vector3f(0.0f, 0.0f, 0.0f);
    float radiusThickness = 1.0f;
    float donutRadius = 0.2f;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f rotation = Vector3f(0.0f, 0.0f, 0.0f); // degrees, about z, then x, then y
    Vector3f scale = Vector3f(1.0f, 1.0f, 1.0f);
    int32_t placementMode = 0; // on meshes: 0 vertices, 1 edges, 2 triangles
    PPtr<Mesh> mesh;
    PPtr<MeshRenderer> meshRenderer;
    PPtr<ShapeSkinnedMeshRendererReference> skinnedMeshRenderer;
    int32_t meshMaterialIndex = 0;
    float meshNormalOffset = 0.0f;
    bool useMeshMaterialIndex = false;
    bool useMeshColors = true;
    // Also read by the geometry jobs: mesh particles aligned to their direction turn the other way.
    bool alignToDirection = false;
    float randomDirectionAmount = 0.0f;
    float sphericalDirectionAmount = 0.0f;
    float randomPositionAmount = 0.0f;
    ShapeMultiModeParameter radius, arc;

    // Run-time: the loop phases at the end and at the start of the last step (radius in length units,
    // arc in turns), and the placement's generator; all restart with the system's seed.
    float radiusPhase = 0.0f, radiusPhasePrevious = 0.0f;
    float arcPhase = 0.0f, arcPhasePrevious = 0.0f;
    ParticleRandom4 random;

    // Mesh emission's state (see ShapeMeshEmission). The cache is built on the main thread from the resolved
    // mesh: its triangles sorted by area, largest first, the area lookup (built only off vertex placement),
    // and per included sub-mesh the colour that stands in for missing vertex colours.
    dynamic_array<ShapeMeshTriangle> meshTriangles;
    dynamic_array<ShapeAreaLookupEntry> areaLookup;
    dynamic_array<uint32_t> subMeshColors;
    float meshTotalArea = 0.0f;
    // The resolved mesh by instance identifier (0: none); one past the highest vertex index in the cache.
    int32_t meshCacheSource = 0;
    uint32_t meshVertexSpan = 0;
    // The resolved mesh's local bounds (a mesh renderer's, for that shape), recorded when the mesh is
    // resolved; the empty box without a mesh. The shape's contribution to the procedural bounds.
    AABB meshBounds = ZeroAABB;
    // The vertex and index data the update reads, and the system whose update preparation took it (main
    // thread only): a spawner preparing this module as its sub-emitter takes it for its own update.
    ShapeAcquiredMeshData acquiredMeshData;
    int32_t meshDataHolder = 0;
    ShapeMeshLink meshLink;
};

// Per lane: the shape-space points and directions of one group of four new particles from index `group`,
// finished into the simulation space: direction and position modifiers, the shape transform M, the
// emission orientation E. flags: bit 0 align to direction, bit 8 compute the rotation axis.
struct Matrix3x3f;
struct Matrix4x4f;
class ParticleStorage;
void ShapeFinishNewParticles(const Matrix3x3f& E, const Matrix4x4f& M, ParticleStorage& particles, size_t group, const float points[3][4],
    const float directions[3][4], ParticleRandom4& random, float randomDirection, float sphericalDirection, float randomPosition, uint32_t flags);
// The shape's transform in the emitter's space for a system whose shape scale is `shapeScale`.
void ShapeModuleTransform(const ShapeModule& shape, const Vector3f& shapeScale, Matrix4x4f& out);
