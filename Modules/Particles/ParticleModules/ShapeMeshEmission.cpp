#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"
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

struct BakedTriangle
{
    float area;
    uint16_t corners[3];
    uint16_t slot;
};

void ClearCache(ShapeModule& s)
{
    s.meshPositions.clear();
    s.meshNormals.clear();
    s.meshTriangleAreas.clear();
    s.meshCornerColors.clear();
    s.meshAreaLookup.clear();
    s.meshTriangleSlots.clear();
    s.meshSubMeshColors.clear();
    s.meshTotalArea = 0.0f;
    s.meshHasColors = false;
}

inline Vector3f ReadVector(const StrideIterator& it, uint32_t i)
{
    float v[3];
    std::memcpy(v, it.pointer + static_cast<size_t>(i) * it.stride, sizeof(v));
    return Vector3f(v[0], v[1], v[2]);
}

uint32_t ReadColor(const StrideIterator& floats, const StrideIterator& bytes, uint32_t i)
{
    if (bytes.pointer != nullptr)
    {
        uint32_t c;
        std::memcpy(&c, bytes.pointer + static_cast<size_t>(i) * bytes.stride, sizeof(c));
        return c;
    }
    float v[4];
    std::memcpy(v, floats.pointer + static_cast<size_t>(i) * floats.stride, sizeof(v));
    uint32_t c = 0;
    for (int k = 0; k < 4; ++k)
    {
        const float x = std::isnan(v[k]) ? 0.0f : std::clamp(v[k], 0.0f, 1.0f);
        c |= static_cast<uint32_t>(x * 255.0f + 0.5f) << (8 * k);
    }
    return c;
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
uint32_t BlendColors(const uint32_t* corners, const float w[3])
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

// The triangle whose area range holds u * total, starting from the nearest lookup entry.
size_t FindTriangle(const ShapeModule& s, float u)
{
    const size_t triangles = s.meshTriangleAreas.size();
    const float target = u * s.meshTotalArea;
    const size_t entries = s.meshAreaLookup.size() / 2;
    float sum = 0.0f;
    size_t j = 0;
    if (entries > 0)
    {
        const size_t k = std::min(static_cast<size_t>(std::lround(u * static_cast<float>(entries))), entries - 1);
        sum = s.meshAreaLookup[2 * k];
        j = static_cast<size_t>(s.meshAreaLookup[2 * k + 1]);
    }
    if (sum <= target)
    {
        for (; j < triangles; ++j)
        {
            sum += s.meshTriangleAreas[j];
            if (target <= sum)
                return j;
        }
    }
    else
    {
        while (j > 0)
        {
            sum -= s.meshTriangleAreas[j - 1];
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
    // A sub-emitter is prepared again for its own update while its spawner's job, already running, may be
    // placing particles on it: only a colour that changed is written, so that second pass writes nothing.
    auto store = [&s](size_t slot, uint32_t color) {
        if (s.meshSubMeshColors[slot] != color)
            s.meshSubMeshColors[slot] = color;
    };
    const MeshRenderer* renderer = s.type == kShapeMeshRenderer ? s.meshRenderer.Get() : nullptr;
    if (!s.useMeshColors || renderer == nullptr)
    {
        for (size_t slot = 0; slot < s.meshSubMeshColors.size(); ++slot)
            store(slot, 0xFFFFFFFFu);
        return;
    }
    size_t slot = 0;
    for (uint32_t j = 0; j < mesh.GetSubMeshCount() && slot < s.meshSubMeshColors.size(); ++j)
    {
        if (s.useMeshMaterialIndex && static_cast<int32_t>(j) != s.meshMaterialIndex)
            continue;
        uint32_t color = 0xFFFFFFFFu;
        if (static_cast<int32_t>(j) < renderer->GetMaterialCount())
            if (Material* material = renderer->GetMaterial(static_cast<int32_t>(j)).Get())
                color = MaterialColorBytes(*material);
        store(slot++, color);
    }
    for (; slot < s.meshSubMeshColors.size(); ++slot)
        store(slot, 0xFFFFFFFFu);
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

// The mesh's messages come on the main thread, maybe while the owner's job reads the cache.
void SyncMeshOwner(ShapeModule& s)
{
    if (ParticleSystem* system = dynamic_object_cast<ParticleSystem>(s.meshLink.node.owner))
        system->SyncJob(true);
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
    const uint32_t subMeshes = mesh->GetSubMeshCount();
    const uint32_t vertexCount = mesh->GetVertexCount();
    const StrideIterator positions = mesh->GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3);
    if (positions.pointer == nullptr)
    {
        s.meshCacheSource = 0;
        return false;
    }
    const StrideIterator normals = mesh->GetChannel(kShaderChannelNormal, kVertexFormatFloat32, 3);
    // Vertex colours are kept whatever "m_UseMeshColors" says now: the switch takes effect at emission.
    StrideIterator colorFloats = {nullptr, 0}, colorBytes = {nullptr, 0};
    colorBytes = mesh->GetChannel(kShaderChannelColor, kVertexFormatColor32, 4);
    if (colorBytes.pointer == nullptr)
        colorBytes = mesh->GetChannel(kShaderChannelColor, kVertexFormatUNorm8, 4);
    if (colorBytes.pointer == nullptr)
        colorFloats = mesh->GetChannel(kShaderChannelColor, kVertexFormatFloat32, 4);
    s.meshHasColors = colorBytes.pointer != nullptr || colorFloats.pointer != nullptr;

    // Every index is checked against the vertex count and every range against the index buffer: data from
    // a file or a bundle may point anywhere, and such a mesh emits nothing.
    dynamic_array<BakedTriangle> triangles(kMemTempAlloc);
    dynamic_array<uint16_t> strip(kMemTempAlloc);
    uint16_t slot = 0;
    const size_t indexBytes = mesh->GetSharedData().indexBuffer.size();
    for (uint32_t sm = 0; sm < subMeshes; ++sm)
    {
        if (s.useMeshMaterialIndex && static_cast<int32_t>(sm) != s.meshMaterialIndex)
            continue;
        const SubMesh& sub = mesh->GetSubMesh(sm);
        const uint16_t* indices = mesh->GetSubMeshIndexData(sm);
        const bool fits = indices != nullptr && (static_cast<uint64_t>(sub.firstByte) + static_cast<uint64_t>(sub.indexCount) * 2u <= indexBytes);
        const bool usable = sub.topology == kMeshTopologyTriangles || sub.topology == kMeshTopologyTriangleStrip;
        if (!fits || !usable)
        {
            ClearCache(s);
            s.meshCacheSource = 0;
            return false;
        }
        for (uint32_t i = 0; i < sub.indexCount; ++i)
            if (indices[i] >= vertexCount)
            {
                ClearCache(s);
                s.meshCacheSource = 0;
                return false;
            }
        const uint16_t* list = indices;
        uint32_t listCount = sub.indexCount - sub.indexCount % 3;
        if (sub.topology == kMeshTopologyTriangleStrip)
        {
            const int32_t n = sub.indexCount >= 3 ? CountTrianglesInStrip(indices, sub.indexCount) : 0;
            strip.resize_uninitialized(static_cast<size_t>(std::max(n, 0)) * 3);
            if (n > 0)
                StripToTriangles(indices, sub.indexCount, strip.data());
            list = strip.data();
            listCount = static_cast<uint32_t>(strip.size());
        }
        for (uint32_t t = 0; t + 2 < listCount; t += 3)
        {
            const uint16_t a = list[t], b = list[t + 1], c = list[t + 2];
            const Vector3f pa = ReadVector(positions, a), pb = ReadVector(positions, b), pc = ReadVector(positions, c);
            float area = TriangleArea(pa, pb, pc);
            area = std::isfinite(area) ? area : 0.0f;
            // Summed in the mesh's own order, before the sort.
            s.meshTotalArea += area;
            triangles.push_back(BakedTriangle{area, {a, b, c}, slot});
        }
        ++slot;
    }
    s.meshSubMeshColors.resize(slot, 0xFFFFFFFFu);
    std::sort(triangles.begin(), triangles.end(), [](const BakedTriangle& x, const BakedTriangle& y) { return x.area > y.area; });

    const size_t n = triangles.size();
    s.meshPositions.resize_uninitialized(n * 9);
    s.meshNormals.resize_uninitialized(n * 9);
    s.meshTriangleAreas.resize_uninitialized(n);
    s.meshCornerColors.resize_uninitialized(n * 3);
    s.meshTriangleSlots.resize_uninitialized(n);
    for (size_t t = 0; t < n; ++t)
    {
        s.meshTriangleAreas[t] = triangles[t].area;
        s.meshTriangleSlots[t] = triangles[t].slot;
        for (int c = 0; c < 3; ++c)
        {
            const uint16_t v = triangles[t].corners[c];
            const Vector3f p = ReadVector(positions, v);
            const Vector3f nn = normals.pointer != nullptr ? ReadVector(normals, v) : Vector3f::zero;
            for (int k = 0; k < 3; ++k)
            {
                s.meshPositions[t * 9 + c * 3 + k] = p[k];
                s.meshNormals[t * 9 + c * 3 + k] = nn[k];
            }
            // Without vertex colours the sub-mesh colours stand in (see meshSubMeshColors).
            s.meshCornerColors[t * 3 + c] = s.meshHasColors ? ReadColor(colorFloats, colorBytes, v) : 0xFFFFFFFFu;
        }
    }
    if (s.placementMode != 0 && n > 0)
    {
        const size_t entries = std::min(n, kMaxAreaLookup);
        const float step = s.meshTotalArea / static_cast<float>(entries);
        float sum = 0.0f;
        size_t j = 0;
        for (size_t k = 0; k < entries; ++k)
        {
            while (j < n && sum + s.meshTriangleAreas[j] <= static_cast<float>(k) * step)
                sum += s.meshTriangleAreas[j++];
            s.meshAreaLookup.push_back(sum);
            // j reaches n only when every triangle has zero area; the search then falls back to triangle 0.
            s.meshAreaLookup.push_back(static_cast<float>(j));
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

void ShapeMeshPrepare(ShapeModule& s, Object* owner)
{
    if (!ShapeTypeIsMesh(s.type))
        return;
    Mesh* mesh = ResolveMesh(s);
    const int32_t id = mesh != nullptr ? mesh->GetInstanceID() : 0;
    // A new placement mode needs no rebuild: without an area lookup the search walks from triangle 0.
    // Without a mesh, the refresh empties what a forgotten mesh left (its cache and bounds).
    const bool leftovers = !s.meshTriangleAreas.empty() || s.meshBounds.m_Center != Vector3f::zero || s.meshBounds.m_Extent != Vector3f::zero;
    if (id != s.meshCacheSource || (id == 0 && leftovers))
        ShapeMeshRefresh(s, owner);
    // A mesh that is not kept readable drops its vertices once it is on the device (maybe after this system
    // woke and built its cache): without positions it emits nothing, as if it were absent.
    else if (mesh != nullptr && mesh->GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3).pointer == nullptr)
        ShapeMeshBuildCache(s, mesh);
    if (mesh != nullptr && s.meshCacheSource != 0)
        RefreshSubMeshColors(s, *mesh);
}

void ShapeMeshPlace(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, uint32_t callFlags)
{
    ShapeModule& s = job.modules->shape;
    const size_t count = p.GetParticleCount();
    const size_t triangles = s.meshTriangleAreas.size();
    if (first >= count || triangles == 0 || s.meshCacheSource == 0)
        return;
    Matrix4x4f M;
    ShapeModuleTransform(s, job.state->shapeOnlyScale, M);
    Matrix3x3f E;
    Matrix3x3FromMatrix4x4(emission, E);
    const uint32_t flags = (s.alignToDirection ? 1u : 0u) | ((callFlags & 1u) != 0 ? 0x100u : 0u);
    const bool vertexColors = s.meshHasColors && s.useMeshColors;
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
            float w[3] = {0, 0, 0};
            size_t t;
            if (s.placementMode == 0)
            {
                t = bits[0][k] % triangles;
                w[bits[1][k] % 3] = 1.0f;
            }
            else
            {
                t = FindTriangle(s, ParticleRandomBitsToFloat(bits[0][k]));
                if (s.placementMode == 1)
                {
                    const float e = (1.0f - ParticleRandomBitsToFloat(bits[1][k])) * 3.0f;
                    auto c01 = [](float x) { return std::min(std::max(x, 0.0f), 1.0f); };
                    w[0] = c01(e - 2.0f) + c01(1.0f - e);
                    w[1] = c01(e) - c01(e - 1.0f);
                    w[2] = c01(e - 1.0f) - c01(e - 2.0f);
                }
                else
                {
                    float a = ParticleRandomBitsToFloat(bits[1][k]), b = ParticleRandomBitsToFloat(bits[2][k]);
                    if (a + b > 1.0f)
                        a = 1.0f - a, b = 1.0f - b;
                    w[0] = a, w[1] = b, w[2] = 1.0f - a - b;
                }
            }
            const float* cp = &s.meshPositions[t * 9];
            const float* cn = &s.meshNormals[t * 9];
            for (int axis = 0; axis < 3; ++axis)
            {
                const float n = w[0] * cn[axis] + w[1] * cn[3 + axis] + w[2] * cn[6 + axis];
                pt[axis][k] = w[0] * cp[axis] + w[1] * cp[3 + axis] + w[2] * cp[6 + axis] + n * s.meshNormalOffset;
                dir[axis][k] = n;
            }
            const uint32_t* corners = &s.meshCornerColors[t * 3];
            if (!vertexColors)
                colors[k] = s.meshSubMeshColors[s.meshTriangleSlots[t]];
            else
                colors[k] = s.placementMode == 0 ? corners[bits[1][k] % 3] : BlendColors(corners, w);
        }
        ShapeFinishNewParticles(E, M, p, g, pt, dir, s.random, s.randomDirectionAmount, s.sphericalDirectionAmount, s.randomPositionAmount, flags);
        for (size_t k = 0; k < 4 && g + k < count; ++k)
            p.color[g + k] = MultiplyColor(p.color[g + k], colors[k]);
    }
}

void InstallShapeMeshEmission(ParticleModuleHooks& hooks)
{
    ShaderPropertyNameInit(gColorProperty, "_Color");
    ShaderPropertyNameInit(gTintColorProperty, "_TintColor");
    // Only the reference is dropped: nothing is placed from then on, and the bounds (where the living
    // particles were born) stay until the next preparation resolves the shape again.
    hooks.shapeMeshDeleted = [](ShapeModule& shape) {
        SyncMeshOwner(shape);
        shape.meshCacheSource = 0;
    };
    // The cache is rebuilt from the mesh it was built from. When the shape now resolves to another mesh (a
    // renderer that switched meshes), the cache is emptied instead, so that the next preparation joins the
    // new mesh's users before it builds from it.
    hooks.shapeMeshModified = [](ShapeModule& shape) {
        SyncMeshOwner(shape);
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
