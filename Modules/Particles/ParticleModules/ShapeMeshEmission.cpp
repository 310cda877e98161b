#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"
#include "Runtime/Foundation/Containers/ScratchList.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"

namespace shape_mesh_detail
{
constexpr size_t kMaxAreaLookup = 50;

void ClearCache(ShapeModule& s)
{
    s.meshTriangles.clear();
    s.areaLookup.clear();
    s.subMeshColors.clear();
    s.meshTotalArea = 0.0f;
    s.meshVertexSpan = 0;
}

inline Vector3f ReadVector(const StrideIterator& it, uint32_t i)
{
    float v[3];
    std::memcpy(v, it.pointer + static_cast<size_t>(i) * it.stride, sizeof(v));
    return Vector3f(v[0], v[1], v[2]);
}

inline uint32_t ScaleChannel(uint32_t c, uint32_t s)
{
    const uint32_t x = c * s + 128u;
    return (x + (x >> 8)) >> 8;
}

uint32_t MultiplyColor(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= ScaleChannel((a >> (8 * k)) & 0xFFu, (b >> (8 * k)) & 0xFFu) << (8 * k);
    return out;
}

// The weighted sum of three corner colours, saturating per channel.
uint32_t BlendColors(const uint32_t corners[3], const float w[3])
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
    {
        uint32_t sum = 0;
        for (int c = 0; c < 3; ++c)
            sum += ScaleChannel((corners[c] >> (8 * k)) & 0xFFu, static_cast<uint32_t>(std::clamp(w[c], 0.0f, 1.0f) * 255.0f));
        out |= std::min(sum, 255u) << (8 * k);
    }
    return out;
}

// How the acquired data stores vertex colours: not at all (or not used), four floats, or 32-bit words.
enum class CornerColors
{
    kNone,
    kFloats,
    kWords,
};

template<CornerColors kColors>
uint32_t ReadCornerColor(const StrideIterator& colors, uint32_t v)
{
    if constexpr (kColors == CornerColors::kWords)
    {
        uint32_t c;
        std::memcpy(&c, colors.pointer + static_cast<size_t>(v) * colors.stride, sizeof(c));
        return c;
    }
    else
    {
        float f[4];
        std::memcpy(f, colors.pointer + static_cast<size_t>(v) * colors.stride, sizeof(f));
        uint32_t c = 0;
        for (int k = 0; k < 4; ++k)
        {
            const float x = std::isnan(f[k]) ? 0.0f : std::clamp(f[k], 0.0f, 1.0f);
            c |= static_cast<uint32_t>(x * 255.0f + 0.5f) << (8 * k);
        }
        return c;
    }
}

// The triangle whose area range holds u * total, starting from the nearest lookup entry.
size_t FindTriangle(const ShapeModule& s, float u)
{
    const size_t triangles = s.meshTriangles.size();
    const float target = u * s.meshTotalArea;
    const size_t entries = s.areaLookup.size();
    float sum = 0.0f;
    size_t j = 0;
    if (entries > 0)
    {
        const size_t k = std::min(static_cast<size_t>(std::lround(u * static_cast<float>(entries))), entries - 1);
        sum = s.areaLookup[k].areaBefore;
        j = s.areaLookup[k].triangle;
    }
    if (sum <= target)
    {
        for (; j < triangles; ++j)
        {
            sum += s.meshTriangles[j].area;
            if (target <= sum)
                return j;
        }
    }
    else
    {
        while (j > 0)
        {
            sum -= s.meshTriangles[j - 1].area;
            --j;
            if (target > sum)
                return j;
        }
    }
    return 0;
}

// Looked up once at start-up (InstallShapeMeshEmission).
ShaderPropertyName gColorProperty = kShaderPropertyNameUnset, gTintColorProperty = kShaderPropertyNameUnset;

uint32_t MaterialColorBytes(Material& material)
{
    const ShaderPropertyName color = gColorProperty, tint = gTintColorProperty;
    const ShaderPropertyName name = MaterialHasProperty(material, color) ? color : (MaterialHasProperty(material, tint) ? tint : kShaderPropertyNameUnset);
    if (name == kShaderPropertyNameUnset)
        return 0xFFFFFFFFu;
    const ColorRGBA32 bytes = ColorRGBAToColorRGBA32(MaterialGetColor(material, name));
    uint32_t out;
    std::memcpy(&out, &bytes, sizeof(out));
    return out;
}

// The emitting sub-meshes' colours from the mesh renderer's materials, in slot order (white for a plain mesh
// or with mesh colours off).
void RefreshSubMeshColors(ShapeModule& s, const Mesh& mesh)
{
    const MeshRenderer* renderer = s.type == kShapeMeshRenderer ? s.meshRenderer.Get() : nullptr;
    if (!s.useMeshColors || renderer == nullptr)
    {
        std::fill(s.subMeshColors.begin(), s.subMeshColors.end(), 0xFFFFFFFFu);
        return;
    }
    size_t slot = 0;
    for (uint32_t j = 0; j < mesh.GetSubMeshCount() && slot < s.subMeshColors.size(); ++j)
    {
        if (s.useMeshMaterialIndex && static_cast<int32_t>(j) != s.meshMaterialIndex)
            continue;
        uint32_t color = 0xFFFFFFFFu;
        if (static_cast<int32_t>(j) < renderer->GetMaterialCount())
            if (Material* material = renderer->GetMaterial(static_cast<int32_t>(j)).Get())
                color = MaterialColorBytes(*material);
        s.subMeshColors[slot++] = color;
    }
    std::fill(s.subMeshColors.begin() + static_cast<std::ptrdiff_t>(slot), s.subMeshColors.end(), 0xFFFFFFFFu);
}

// Every shape type but the two renderer ones names its mesh directly, so a shape switched to the mesh type
// later finds its cache already built.
Mesh* ResolveMesh(const ShapeModule& s)
{
    switch (s.type)
    {
    case kShapeMeshRenderer:
    {
        const MeshRenderer* renderer = s.meshRenderer.Get();
        return renderer != nullptr ? renderer->GetMesh() : nullptr;
    }
    case kShapeSkinnedMeshRenderer:
        // There is no skinned mesh renderer in this engine: that shape has no mesh to emit from.
        return nullptr;
    default: return s.mesh.Get();
    }
}

// The bounds the shape emits within: a mesh renderer's local bounds brought up to date, else the mesh's own.
AABB ResolvedMeshBounds(const ShapeModule& s, const Mesh* mesh)
{
    if (mesh == nullptr)
        return ZeroAABB;
    if (s.type == kShapeMeshRenderer)
        if (MeshRenderer* renderer = s.meshRenderer.Get())
            return renderer->GetLocalAABB();
    return mesh->GetLocalAABB();
}

// The mesh's messages come on the main thread, maybe while the owner's job, or a spawner's job placing on
// this module, reads the cache.
void SyncMeshReaders(ShapeModule& s)
{
    if (ParticleSystem* system = dynamic_object_cast<ParticleSystem>(s.meshLink.node.owner))
        system->SyncJob(true);
    if (s.acquiredMeshData.Get() != nullptr && s.meshDataHolder != 0)
        if (ParticleSystem* holder = dynamic_object_cast<ParticleSystem>(FindRegisteredObject(s.meshDataHolder)))
            holder->SyncJob(false);
}

// One lane's sample: the triangle, its corners' weights and, in vertex placement, the corner taken (else -1).
struct LaneSample
{
    const ShapeMeshTriangle* triangle;
    float w[3];
    int corner;
};

template<CornerColors kColors>
void PlaceGroups(ShapeModule& s, ParticleStorage& p, size_t first, const SharedMeshData& data, const StrideIterator& colorChannel,
    const Matrix3x3f& E, const Matrix4x4f& M, uint32_t flags)
{
    const size_t count = p.GetParticleCount();
    const size_t triangles = s.meshTriangles.size();
    const VertexData& vertices = data.vertexData;
    const StrideIterator positions = vertices.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3);
    const StrideIterator normals = vertices.GetChannelChecked(kShaderChannelNormal, kVertexFormatFloat32, 3);
    for (size_t g = first; g < count; g += 4)
    {
        float pt[3][4] = {}, dir[3][4] = {};
        uint32_t colors[4];
        uint32_t bits[3][4];
        const int draws = s.placementMode == 2 ? 3 : 2;
        for (int d = 0; d < draws; ++d)
            ParticleRandom4Next(s.random, bits[d]);
        for (int k = 0; k < 4; ++k)
        {
            LaneSample lane = {nullptr, {0.0f, 0.0f, 0.0f}, -1};
            if (s.placementMode == 0)
            {
                lane.triangle = &s.meshTriangles[bits[0][k] % triangles];
                lane.corner = static_cast<int>(bits[1][k] % 3);
                lane.w[lane.corner] = 1.0f;
            }
            else
            {
                lane.triangle = &s.meshTriangles[FindTriangle(s, ParticleRandomBitsToFloat(bits[0][k]))];
                if (s.placementMode == 1)
                {
                    const float e = (1.0f - ParticleRandomBitsToFloat(bits[1][k])) * 3.0f;
                    auto c01 = [](float x) { return std::min(std::max(x, 0.0f), 1.0f); };
                    lane.w[0] = c01(e - 2.0f) + c01(1.0f - e);
                    lane.w[1] = c01(e) - c01(e - 1.0f);
                    lane.w[2] = c01(e - 1.0f) - c01(e - 2.0f);
                }
                else
                {
                    float a = ParticleRandomBitsToFloat(bits[1][k]), b = ParticleRandomBitsToFloat(bits[2][k]);
                    if (a + b > 1.0f)
                        a = 1.0f - a, b = 1.0f - b;
                    lane.w[0] = a, lane.w[1] = b, lane.w[2] = 1.0f - a - b;
                }
            }
            const uint16_t* v = lane.triangle->vertexIndices;
            Vector3f point = Vector3f::zero, normal = Vector3f::zero;
            for (int c = 0; c < 3; ++c)
            {
                if (lane.corner >= 0 && c != lane.corner)
                    continue;
                point += ReadVector(positions, v[c]) * lane.w[c];
                if (normals.pointer != nullptr)
                    normal += ReadVector(normals, v[c]) * lane.w[c];
            }
            for (int axis = 0; axis < 3; ++axis)
            {
                pt[axis][k] = point[axis] + normal[axis] * s.meshNormalOffset;
                dir[axis][k] = normal[axis];
            }
            if constexpr (kColors == CornerColors::kNone)
                colors[k] = s.subMeshColors[lane.triangle->subMeshSlot];
            else if (lane.corner >= 0)
                colors[k] = ReadCornerColor<kColors>(colorChannel, v[lane.corner]);
            else
            {
                const uint32_t corners[3] = {ReadCornerColor<kColors>(colorChannel, v[0]), ReadCornerColor<kColors>(colorChannel, v[1]),
                    ReadCornerColor<kColors>(colorChannel, v[2])};
                colors[k] = BlendColors(corners, lane.w);
            }
        }
        ShapeFinishNewParticles(E, M, p, g, pt, dir, s.random, s.randomDirectionAmount, s.sphericalDirectionAmount, s.randomPositionAmount, flags);
        for (size_t k = 0; k < 4 && g + k < count; ++k)
            p.color[g + k] = MultiplyColor(p.color[g + k], colors[k]);
    }
}
} // namespace shape_mesh_detail
using namespace shape_mesh_detail;

bool ShapeTypeIsMesh(int32_t shapeType) { return shapeType == 6 || shapeType == 13 || shapeType == 14; }

bool ShapeMeshBuildCache(ShapeModule& s, const Mesh* mesh)
{
    ClearCache(s);
    s.meshCacheSource = mesh != nullptr ? mesh->GetInstanceID() : 0;
    if (mesh == nullptr)
        return false;
    auto unusable = [&s]() {
        ClearCache(s);
        s.meshCacheSource = 0;
        return false;
    };
    const uint32_t subMeshes = mesh->GetSubMeshCount();
    const uint32_t vertexCount = mesh->GetVertexCount();
    const StrideIterator positions = mesh->GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3);
    if (positions.pointer == nullptr)
        return unusable();

    // Counting pass. Every index is checked against the vertex count and every range against the index
    // buffer: data from a file or a bundle may point anywhere, and such a mesh emits nothing.
    auto included = [&s](uint32_t sm) { return !s.useMeshMaterialIndex || static_cast<int32_t>(sm) == s.meshMaterialIndex; };
    const size_t indexBytes = mesh->GetSharedData().indexBuffer.size();
    ScratchList<uint32_t, 256> counts;
    size_t total = 0;
    for (uint32_t sm = 0; sm < subMeshes; ++sm)
    {
        if (!included(sm))
            continue;
        const SubMesh& sub = mesh->GetSubMesh(sm);
        const uint16_t* indices = mesh->GetSubMeshIndexData(sm);
        // An empty sub-mesh added after the others starts right at the end of the indices: it has data,
        // only none of it, and adds no triangle.
        const bool emptyAtEnd = indexBytes > 0 && sub.firstByte == indexBytes && sub.indexCount == 0;
        const bool fits = emptyAtEnd ||
                          (indices != nullptr && (static_cast<uint64_t>(sub.firstByte) + static_cast<uint64_t>(sub.indexCount) * 2u <= indexBytes));
        const bool usable = sub.topology == kMeshTopologyTriangles || sub.topology == kMeshTopologyTriangleStrip;
        if (!fits || !usable)
            return unusable();
        for (uint32_t i = 0; i < sub.indexCount; ++i)
        {
            if (indices[i] >= vertexCount)
                return unusable();
            s.meshVertexSpan = std::max<uint32_t>(s.meshVertexSpan, indices[i] + 1u);
        }
        const uint32_t n = sub.topology == kMeshTopologyTriangles ? sub.indexCount / 3
                                                                  : static_cast<uint32_t>(std::max(sub.indexCount >= 3 ? CountTrianglesInStrip(indices, sub.indexCount) : 0, 0));
        counts.push_back(n);
        total += n;
    }

    // Filling pass: the k-th included sub-mesh is slot k; the total is summed in the mesh's own order.
    s.meshTriangles.resize_uninitialized(total);
    dynamic_array<uint16_t> strip(kMemTempAlloc);
    size_t t = 0;
    uint16_t slot = 0;
    for (uint32_t sm = 0; sm < subMeshes; ++sm)
    {
        if (!included(sm))
            continue;
        const SubMesh& sub = mesh->GetSubMesh(sm);
        const uint16_t* list = mesh->GetSubMeshIndexData(sm);
        if (sub.topology == kMeshTopologyTriangleStrip)
        {
            strip.resize_uninitialized(static_cast<size_t>(counts[slot]) * 3);
            if (counts[slot] > 0)
                StripToTriangles(list, sub.indexCount, strip.data());
            list = strip.data();
        }
        for (uint32_t i = 0; i < counts[slot]; ++i, ++t)
        {
            const uint16_t a = list[3 * i], b = list[3 * i + 1], c = list[3 * i + 2];
            const float area = TriangleArea(ReadVector(positions, a), ReadVector(positions, b), ReadVector(positions, c));
            s.meshTriangles[t] = ShapeMeshTriangle{std::isfinite(area) ? area : 0.0f, {a, b, c}, slot};
            s.meshTotalArea += s.meshTriangles[t].area;
        }
        ++slot;
    }
    s.subMeshColors.resize(slot, 0xFFFFFFFFu);
    std::sort(s.meshTriangles.begin(), s.meshTriangles.end(), [](const ShapeMeshTriangle& x, const ShapeMeshTriangle& y) { return x.area > y.area; });

    const size_t n = s.meshTriangles.size();
    if (s.placementMode != 0 && n > 0)
    {
        const size_t entries = std::min(n, kMaxAreaLookup);
        const float step = s.meshTotalArea / static_cast<float>(entries);
        float sum = 0.0f;
        size_t j = 0;
        s.areaLookup.resize_uninitialized(entries);
        for (size_t k = 0; k < entries; ++k)
        {
            while (j < n && sum + s.meshTriangles[j].area <= static_cast<float>(k) * step)
                sum += s.meshTriangles[j++].area;
            // j reaches n only when every triangle has zero area; the search then falls back to triangle 0.
            s.areaLookup[k] = ShapeAreaLookupEntry{sum, static_cast<uint32_t>(j)};
        }
    }
    return n > 0;
}

void ShapeMeshRefresh(ShapeModule& s, Object* owner)
{
    Mesh* mesh = ResolveMesh(s);
    // Joined even when the mesh is unusable: a change may make it usable.
    if (mesh != nullptr && owner != nullptr)
        mesh->AddUser(s.meshLink.node, owner);
    else
        s.meshLink.node.Unlink();
    s.meshBounds = ResolvedMeshBounds(s, mesh);
    // Limited against the mesh just resolved only; without sub-meshes the index ends at -1 and selects none.
    if (mesh != nullptr)
        s.meshMaterialIndex = std::min(std::max(s.meshMaterialIndex, 0), static_cast<int32_t>(mesh->GetSubMeshCount()) - 1);
    ShapeMeshBuildCache(s, mesh);
}

bool ShapeMeshPrepare(ShapeModule& s, Object* owner)
{
    // Data still held belongs to an update that has not given it back yet (a spawner's, for a sub-emitter).
    if (!ShapeTypeIsMesh(s.type) || s.acquiredMeshData.Get() != nullptr)
        return false;
    Mesh* mesh = ResolveMesh(s);
    const int32_t id = mesh != nullptr ? mesh->GetInstanceID() : 0;
    // A new placement mode needs no rebuild: without an area lookup the search walks from triangle 0.
    // Without a mesh, the refresh empties what a forgotten mesh left (its cache and bounds).
    const bool leftovers = !s.meshTriangles.empty() || s.meshBounds.m_Center != Vector3f::zero || s.meshBounds.m_Extent != Vector3f::zero;
    if (id != s.meshCacheSource || (id == 0 && leftovers))
        ShapeMeshRefresh(s, owner);
    // A mesh that is not kept readable drops its vertices once it is on the device (maybe after this system
    // woke and built its cache), and an edit that sent no change message may have shrunk them: the cache
    // must index vertices the data has, or the mesh emits nothing, as if it were absent.
    else if (mesh != nullptr &&
             (mesh->GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3).pointer == nullptr || mesh->GetVertexCount() < s.meshVertexSpan))
        ShapeMeshBuildCache(s, mesh);
    if (mesh == nullptr || s.meshCacheSource == 0)
        return false;
    s.acquiredMeshData.Hold(mesh->AcquireSharedData());
    RefreshSubMeshColors(s, *mesh);
    return true;
}

void ShapeMeshRelease(ShapeModule& s) { s.acquiredMeshData.Release(); }

void ShapeMeshPlace(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, uint32_t callFlags)
{
    ShapeModule& s = job.modules->shape;
    const SharedMeshData* data = s.acquiredMeshData.Get();
    if (first >= p.GetParticleCount() || s.meshTriangles.empty() || s.meshCacheSource == 0 || data == nullptr)
        return;
    // The preparation matched the cache to this data; checked again as the job reads it.
    const VertexData& vertices = data->vertexData;
    if (vertices.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3).pointer == nullptr || vertices.GetVertexCount() < s.meshVertexSpan)
        return;
    Matrix4x4f M;
    ShapeModuleTransform(s, job.state->shapeOnlyScale, M);
    Matrix3x3f E;
    Matrix3x3FromMatrix4x4(emission, E);
    const uint32_t flags = (s.alignToDirection ? 1u : 0u) | ((callFlags & 1u) != 0 ? 0x100u : 0u);
    // Four floats are converted to bytes, any other format is taken as 8-bit RGBA words; a channel narrower
    // than what is read counts as none.
    const ChannelInfo& color = vertices.GetChannel(kShaderChannelColor);
    const uint32_t colorBytes = VertexFormatComponentSize(color.format) * color.dimension;
    const bool floats = color.format == kVertexFormatFloat32;
    const StrideIterator channel = s.useMeshColors && color.dimension != 0 && colorBytes >= (floats ? 16u : 4u)
                                       ? vertices.GetChannelIterator(kShaderChannelColor)
                                       : StrideIterator{nullptr, 0};
    if (channel.pointer == nullptr)
        PlaceGroups<CornerColors::kNone>(s, p, first, *data, channel, E, M, flags);
    else if (floats)
        PlaceGroups<CornerColors::kFloats>(s, p, first, *data, channel, E, M, flags);
    else
        PlaceGroups<CornerColors::kWords>(s, p, first, *data, channel, E, M, flags);
}

void InstallShapeMeshEmission(ParticleModuleHooks& hooks)
{
    ShaderPropertyNameInit(gColorProperty, "_Color");
    ShaderPropertyNameInit(gTintColorProperty, "_TintColor");
    // Only the reference is dropped: nothing is placed from then on, and the bounds (where the living
    // particles were born) stay until the next preparation resolves the shape again.
    hooks.shapeMeshDeleted = [](ShapeModule& shape) {
        SyncMeshReaders(shape);
        shape.meshCacheSource = 0;
    };
    // The cache is rebuilt from the mesh it was built from. When the shape now resolves to another mesh (a
    // renderer that switched meshes), the cache is emptied instead, so that the next preparation joins the
    // new mesh's users before it builds from it.
    hooks.shapeMeshModified = [](ShapeModule& shape) {
        SyncMeshReaders(shape);
        Mesh* mesh = ResolveMesh(shape);
        const bool same = mesh != nullptr && mesh->GetInstanceID() == shape.meshCacheSource;
        ShapeMeshBuildCache(shape, same ? mesh : nullptr);
    };
    hooks.shapeReleaseMeshLink = [](ShapeModule& shape) { shape.meshLink.node.Unlink(); };
    // Woken after loading: the mesh is resolved and its cache built before the first update, so the
    // procedural bounds and the limited sub-mesh index are there at once.
    hooks.shapeAwake = [](ShapeModule& shape, ParticleSystem& system) {
        system.SyncJob(false);
        ShapeMeshRefresh(shape, &system);
    };
    // A mesh renderer shape emits where that renderer is; there is no skinned mesh renderer here.
    hooks.shapeRendererTransform = [](ParticleSystem& system) -> Transform* {
        const ShapeModule& shape = system.GetModules().shape;
        const MeshRenderer* renderer = shape.type == kShapeMeshRenderer ? shape.meshRenderer.Get() : nullptr;
        return renderer != nullptr ? renderer->GetGameObject().QueryComponent<Transform>() : nullptr;
    };
}
