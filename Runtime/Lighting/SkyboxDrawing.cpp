/*
 * Draws a camera's sky as a cube or a finely cut sphere centred on it, with matrices that keep the
 * sky behind the scene. DrawSkybox is the full path: it saves the device's matrices, sets sky
 * ones, writes the sky's light values, draws through DrawSkyboxCubeFace or DrawSkyboxSphere and
 * puts the matrices back. Those two draw with whatever matrices are set, so a direct caller must
 * set them first. The vertex buffers are shared by all skies, made on the first draw that needs
 * them and kept until ReleaseSkyboxBuffers.
 */
#include "Runtime/Lighting/SkyboxDrawing.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightPassConstants.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
const uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// Position, colour and the first texture coordinate.
const uint32_t kSkyboxChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);

// The cube's vertices stay in memory for GetSkyboxCubeVertices and for refilling cubeBuffer. A
// null buffer pointer means not made yet, and sphereVertexCount holds only while sphereBuffer is
// set.
struct SkyboxStatics
{
    SkyboxCubeVertex cube[kSkyboxCubeVertexCount];
    GfxBuffer* cubeBuffer = nullptr;
    GfxBuffer* sphereBuffer = nullptr;
    uint32_t sphereVertexCount = 0;
};

SkyboxStatics MakeSkyboxStatics()
{
    SkyboxStatics made;
    // Corners of the faces +Z, -Z, +X, -X, +Y, -Y in that order, which is also the order of the
    // passes of a six-pass sky. Each face winds so that its front looks in at the centre, as the
    // sphere's triangles do; reversing a row would turn that face away from the camera.
    static const float kFaces[6][4][3] = {
        {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
        {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},
        {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    };
    static const int kCorners[6] = {0, 1, 2, 0, 2, 3};
    // Texture coordinates by drawn vertex, not by corner: they repeat the order of kCorners, so
    // corner 0 is (0, 1) and corner 2 is (1, 0) both times it appears. A change to one table needs
    // the same change in the other.
    static const float kUV[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
    for (int f = 0; f < 6; ++f)
        for (int v = 0; v < 6; ++v)
        {
            const float* p = kFaces[f][kCorners[v]];
            made.cube[f * 6 + v] = {Vector3f(p[0], p[1], p[2]), kOpaqueWhite, Vector2f(kUV[v][0], kUV[v][1])};
        }
    return made;
}

// Filled when the unit starts, like the cube's vertex format below; the buffers come on first draw.
SkyboxStatics s_Statics = MakeSkyboxStatics();

SkyboxStatics& Statics() { return s_Statics; }

// The cube shares the packed format of its three channels with every other user of that mask.
StaticVertexFormat s_CubeVertexFormat(kSkyboxChannels);

// In each row the third vector is the cross product of the first two. The third vectors run -X,
// +X, -Y, +Y, -Z, +Z, so the axes come in another order than in the cube's face table, and an
// index into one does not fit the other.
const CubemapFaceBasis kFaceBasis[6] = {
    {Vector3f(0, 0, -1), Vector3f(0, -1, 0), Vector3f(-1, 0, 0)},
    {Vector3f(0, 0, 1), Vector3f(0, -1, 0), Vector3f(1, 0, 0)},
    {Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0)},
    {Vector3f(1, 0, 0), Vector3f(0, 0, -1), Vector3f(0, 1, 0)},
    {Vector3f(1, 0, 0), Vector3f(0, -1, 0), Vector3f(0, 0, -1)},
    {Vector3f(-1, 0, 0), Vector3f(0, -1, 0), Vector3f(0, 0, 1)},
};

// Midpoint pushed back out to the unit sphere: (1, 0, 0) and (0, 1, 0) give (0.707, 0.707, 0).
// Without the normalising, subdivision would only cut the flat faces finer and never round them.
Vector3f Mid(const Vector3f& a, const Vector3f& b) { return Normalize(0.5f * a + 0.5f * b); }

struct Triangle
{
    Vector3f a, b, c;
};

// Replaces each triangle by four: one at each corner and one between the three midpoints. All four
// keep the winding of their parent.
void SubdivideUniformly(dynamic_array<Triangle>& triangles)
{
    dynamic_array<Triangle> next(kMemTempAlloc);
    next.reserve(triangles.size() * 4);
    for (const Triangle& t : triangles)
    {
        const Vector3f ab = Mid(t.a, t.b), bc = Mid(t.b, t.c), ca = Mid(t.c, t.a);
        next.push_back({t.a, ab, ca});
        next.push_back({ab, t.b, bc});
        next.push_back({bc, ca, ab});
        next.push_back({t.c, ca, bc});
    }
    triangles.swap(next);
}

// Triangles low over the horizon are cut in three towards the edge that runs most level.
void SubdivideHorizon(dynamic_array<Triangle>& triangles, float height)
{
    dynamic_array<Triangle> next(kMemTempAlloc);
    next.reserve(triangles.size() * 3);
    for (const Triangle& t : triangles)
    {
        // Heights are taken without sign, so the bands above and below the horizon are treated
        // alike. One corner beyond the height is enough to keep the triangle whole.
        if (std::max({std::fabs(t.a.y), std::fabs(t.b.y), std::fabs(t.c.y)}) > height)
        {
            next.push_back(t);
            continue;
        }
        // The apex is the corner opposite the edge with the smallest height difference. With
        // corner heights a 0, b 0.1 and c 0.4 the differences are 0.1, 0.3 and 0.4, so c is the
        // apex and a-b stays uncut. A tie for the smallest falls to the last branch, with b as
        // apex.
        const float ab = std::fabs(t.a.y - t.b.y), bc = std::fabs(t.b.y - t.c.y), ca = std::fabs(t.c.y - t.a.y);
        Vector3f apex, r, s;
        if (ab < bc && ab < ca)
            apex = t.c, r = t.a, s = t.b;
        else if (bc < ab && bc < ca)
            apex = t.a, r = t.b, s = t.c;
        else
            apex = t.b, r = t.c, s = t.a;
        const Vector3f m1 = Mid(apex, r), m2 = Mid(apex, s);
        next.push_back({apex, m1, m2});
        // Below the apex triangle a four-sided piece m1, r, s, m2 remains. It is split along its
        // shorter diagonal, which avoids needlessly thin triangles; both splits keep the winding.
        if (SqrMagnitude(m2 - r) > SqrMagnitude(m1 - s))
        {
            next.push_back({m1, r, s});
            next.push_back({m2, m1, s});
        }
        else
        {
            next.push_back({m2, m1, r});
            next.push_back({m2, r, s});
        }
    }
    triangles.swap(next);
}

// The sphere's format is the same channels with a three-component texture coordinate, made on first use.
MeshVertexFormat* SkyboxVertexFormat(bool sphere)
{
    if (!sphere)
        return s_CubeVertexFormat.Get();
    VertexChannelsInfo layout = VertexChannelLayoutFromMask(kSkyboxChannels);
    // The sphere's texture coordinate is a direction with three components, where the cube's has
    // two. The layout must match SkyboxSphereVertex, or the shader would read the wrong bytes.
    layout.channels[kShaderChannelTexCoord0].dimension = 3;
    return MeshVertexFormatManagerGetFormat(layout);
}

GfxBuffer* MakeVertexBuffer(GfxDevice& device, const void* data, uint32_t size, uint32_t stride)
{
    GfxBufferDesc desc = {};
    desc.size = size;
    desc.target = kGfxBufferVertex;
    desc.usage = 0; // static: written once
    desc.stride = stride;
    return device.CreateBuffer(desc, data, 0);
}

// Draws nothing when the buffer or the declaration could not be had, so callers pass on the result
// of MakeVertexBuffer unchecked.
void DrawVertices(GfxDevice& device, GfxBuffer* buffer, uint32_t stride, uint32_t first, uint32_t count, bool sphere)
{
    MeshVertexFormat* format = SkyboxVertexFormat(sphere);
    VertexDeclaration* declaration = format ? format->GetVertexDeclaration(device, kSkyboxChannels, nullptr) : nullptr;
    if (!buffer || !declaration)
        return;
    const VertexStreamSource stream = {buffer, stride, 0};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.firstVertex = first;
    range.vertexCount = count;
    range.instanceCount = 1;
    device.DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, kSkyboxChannels);
}

RoziroVerShader* RuntimeForm(Material& material)
{
    Shader* shader = MaterialGetShader(material);
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    // A form without sub-shaders counts as none, because the callers go straight on to take its
    // active sub-shader by reference.
    return form && form->GetSubShaderCount() > 0 ? form : nullptr;
}

RoziroVerSubShader* ActiveSubShader(Material& material)
{
    RoziroVerShader* form = RuntimeForm(material);
    return form ? &form->GetActiveSubShader() : nullptr;
}

bool ApplyPass(Material& material, int32_t pass) { return MaterialSetPass(material, pass, GetDefaultPassContext()) != -1; }
} // namespace

const SkyboxCubeVertex* GetSkyboxCubeVertices() { return Statics().cube; }

// Out-of-range faces are clamped rather than refused: -1 gives row 0 and 9 gives row 5.
const CubemapFaceBasis& GetCubemapFaceBasis(int32_t face) { return kFaceBasis[std::clamp(face, 0, 5)]; }

void BuildSkyboxSphere(dynamic_array<SkyboxSphereVertex>& out)
{
    // The start is an octahedron of eight triangles. Three uniform rounds make 8 * 4 * 4 * 4 = 512
    // of them before the horizon is refined.
    const Vector3f top(0, 1, 0), bottom(0, -1, 0), px(1, 0, 0), nx(-1, 0, 0), pz(0, 0, 1), nz(0, 0, -1);
    dynamic_array<Triangle> triangles(kMemTempAlloc);
    for (const Triangle& t : {Triangle{top, nz, px}, Triangle{top, px, pz}, Triangle{top, pz, nx}, Triangle{top, nx, nz},
             Triangle{bottom, px, nz}, Triangle{bottom, pz, px}, Triangle{bottom, nx, pz}, Triangle{bottom, nz, nx}})
        triangles.push_back(t);
    for (int round = 0; round < 3; ++round)
        SubdivideUniformly(triangles);
    // The wider band goes first, so that the narrower pass works on its pieces too: a triangle
    // close to the horizon can end as nine.
    SubdivideHorizon(triangles, 0.5f);
    SubdivideHorizon(triangles, 0.25f);
    out.clear();
    out.reserve(triangles.size() * 3);
    // Corners are written out unshared, three per triangle, as the draw uses no indices. On a unit
    // sphere the position is also the direction from the centre, so it serves as the texture
    // coordinate as well.
    for (const Triangle& t : triangles)
        for (const Vector3f& p : {t.a, t.b, t.c})
            out.push_back({p, kOpaqueWhite, p});
}

namespace
{
// The sky's near plane, pulled in a hundredfold from the camera's.
float SkyboxNearPlane(const Camera& camera) { return camera.GetNearClipPlane() * 0.01f; }

// Depth that never reaches the far plane.
void MakeSkyboxDepthInfinite(Matrix4x4f& m, float nearPlane)
{
    // With a perspective matrix, a point at distance d gets depth (1 - epsilon) - nearPlane * (2 -
    // epsilon) / d: exactly -1 at the near plane and approaching 0.999999 as d grows. The epsilon
    // holds the limit just short of 1, where rounding could otherwise get the sky clipped.
    const float epsilon = 0.000001f;
    m.Get(2, 2) = epsilon - 1.0f;
    m.Get(2, 3) = nearPlane * (epsilon - 2.0f);
    m.Get(3, 2) = -1.0f;
}
} // namespace

Matrix4x4f ComputeSkyboxProjection(Camera& camera)
{
    // The same near distance goes into the projection and the depth terms; a camera near plane of
    // 0.3 gives 0.003 here.
    const float nearPlane = SkyboxNearPlane(camera);
    // The camera's own projection, a script's included; an orthographic one has no frustum to keep.
    Matrix4x4f m = camera.GetOrthographic() ? Matrix4x4f::identity : camera.GetNonJitteredProjectionWithNear(nearPlane);
    MakeSkyboxDepthInfinite(m, nearPlane);
    return m;
}

void SetupSkyboxLighting(GfxDevice& device)
{
    const LightingBuiltins& b = GetLightingBuiltins();
    RenderSettings* settings = GetRenderSettingsPtr();
    Light* sun = settings ? settings->GetSunLight() : nullptr;
    // What the shaders get without a sun: a fixed direction and black. The direction also stands
    // when the sun's axis has no length, which avoids a division by zero.
    Vector4f direction(0, 0, -1, 0), color(0, 0, 0, 0);
    if (sun)
    {
        // The value written is the reversed forward axis, pointing towards the light, with w 0 for
        // a direction. It is divided by its length because a matrix axis may carry scale.
        const SharedLightData& d = sun->GetLightData();
        const Vector3f forward = d.m_LightToWorld.GetAxisZ();
        const float length = Magnitude(forward);
        if (length > 0.0f)
            direction = Vector4f(-forward.x / length, -forward.y / length, -forward.z / length, 0.0f);
        // While a reflection probe renders, the sky is drawn without the sun's colour.
        if (GetReflectionProbeRenderDepth() == 0)
            color = Vector4f(d.m_LinearColor.r, d.m_LinearColor.g, d.m_LinearColor.b, d.m_LinearColor.a);
    }
    SetBuiltinVectorValue(device, b.worldSpaceLightPos0, direction);
    SetBuiltinVectorValue(device, b.lightColor0, color);
    // Vertex lights and ambient are set to nothing, so that values left by objects drawn earlier
    // do not tint the sky. DrawSkybox restores matrices only; these values stay as written here.
    if (ShaderKeywordSet* keywords = GetLightingGlobalKeywords())
        SetupVertexLights(0, nullptr, device, *keywords);
    SphericalHarmonicsL2 none;
    SHClear(none);
    WriteAmbientSHConstants(device, none);
}

void DrawSkyboxCubeFace(Material& material, int32_t face)
{
    RoziroVerSubShader* sub = ActiveSubShader(material);
    GfxDevice* device = GetGfxDevicePtr();
    if (!sub || !device || face < 0 || face >= 6 || face >= sub->GetPassCount())
        return;
    SkyboxStatics& s = Statics();
    if (!s.cubeBuffer)
        s.cubeBuffer = MakeVertexBuffer(*device, s.cube, sizeof(s.cube), sizeof(SkyboxCubeVertex));
    // The face number is also the pass number. The kind is tested before the pass is applied, so a
    // skipped pass leaves the device's state alone.
    if (sub->GetPass(face)->kind != kPassKindNormal || !ApplyPass(material, face))
        return;
    // Each face owns six consecutive vertices: face 2 draws vertices 12 to 17.
    DrawVertices(*device, s.cubeBuffer, sizeof(SkyboxCubeVertex), static_cast<uint32_t>(face) * 6, 6, false);
}

void DrawSkyboxSphere(Material& material)
{
    RoziroVerSubShader* sub = ActiveSubShader(material);
    GfxDevice* device = GetGfxDevicePtr();
    if (!sub || !device)
        return;
    SkyboxStatics& s = Statics();
    if (!s.sphereBuffer)
    {
        dynamic_array<SkyboxSphereVertex> vertices(kMemTempAlloc);
        BuildSkyboxSphere(vertices);
        // The count must be kept with the buffer, since the vertices themselves are temporary and
        // later draws read only these two.
        s.sphereVertexCount = static_cast<uint32_t>(vertices.size());
        s.sphereBuffer = MakeVertexBuffer(*device, vertices.data(), s.sphereVertexCount * sizeof(SkyboxSphereVertex), sizeof(SkyboxSphereVertex));
    }
    // Every suitable pass draws the whole sphere, in pass order. ApplyPass stands last in the test
    // so that passes of another kind or light mode are never applied.
    for (int32_t i = 0; i < sub->GetPassCount(); ++i)
    {
        const RoziroVerPass& pass = *sub->GetPass(i);
        const bool lightMode = pass.passType == kLightModeAlways || pass.passType == kLightModeVertex || pass.passType == kLightModeForwardBase;
        if (pass.kind != kPassKindNormal || !lightMode || !ApplyPass(material, i))
            continue;
        DrawVertices(*device, s.sphereBuffer, sizeof(SkyboxSphereVertex), 0, s.sphereVertexCount, true);
    }
}

void DrawSkybox(Material* material, Camera& camera)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    RoziroVerShader* form = material ? RuntimeForm(*material) : nullptr;
    if (!devicePtr || !form)
        return;
    RoziroVerSubShader* sub = &form->GetActiveSubShader();
    GfxDevice& device = *devicePtr;
    // Taken before anything is changed; the early return above therefore has nothing to restore.
    const Matrix4x4f savedWorld = device.GetWorldMatrix(), savedView = device.GetViewMatrix(), savedProjection = device.GetProjectionMatrix();
    // The eyes' matrices of a stereo render come back too: setting the single view writes into both.
    const bool stereo = device.IsStereoEnabled();
    // Filled, and read again at the end, only under the stereo flag taken above.
    Matrix4x4f eyeView[2], eyeProjection[2];
    if (stereo)
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            device.GetStereoMatrix(eye, kStereoMatrixView, eyeView[eye]);
            device.GetStereoMatrix(eye, kStereoMatrixProjection, eyeProjection[eye]);
        }
    Matrix4x4f world;
    const VRDevice* vr = camera.IsStereoEnabled() ? GetActiveVRDevice() : nullptr;
    if (vr && !vr->EngineDrawsStereoBackground())
    {
        // The device draws the stereo background itself: the eyes keep their projections, and the box's
        // corners stay just inside the far plane.
        const float scale = camera.GetFarClipPlane() * 0.99f * 0.57735026f;
        // A corner of the cube lies the square root of 3 times the scale from the centre: with a
        // far plane of 1000 the scale is about 571.6 and the corners are 990 away.
        Matrix4x4SetTRS(world, camera.GetPosition(), Quaternionf::identity, Vector3f(scale, scale, scale));
    }
    else
    {
        // Far enough that the whole box lies beyond the scene, and the infinite projection keeps it unclipped.
        const float scale = camera.GetFarClipPlane() * 10.0f;
        // The box moves with the camera but never turns with it, so the sky keeps its place
        // against the world's axes. A far plane of 1000 puts the cube's faces 10000 away.
        Matrix4x4SetTRS(world, camera.GetPosition(), Quaternionf::identity, Vector3f(scale, scale, scale));
        if (device.GetSinglePassStereo() != 0)
            // Both eyes draw at once: each keeps the camera's frustum of that eye, with the depth made
            // infinite (which replaces every term the near plane enters).
            for (int32_t eye = 0; eye < 2; ++eye)
            {
                Matrix4x4f projection = camera.GetStereoProjectionMatrix(eye);
                MakeSkyboxDepthInfinite(projection, SkyboxNearPlane(camera));
                device.SetStereoMatrix(eye, kStereoMatrixProjection, projection);
                device.SetStereoMatrix(eye, kStereoMatrixView, camera.GetStereoViewMatrix(eye));
            }
        else
        {
            device.SetProjectionMatrix(ComputeSkyboxProjection(camera));
            // The projection alone does not refresh the combined matrix.
            device.SetViewMatrix(savedView);
        }
    }
    device.SetWorldMatrix(world);
    SetupSkyboxLighting(device);
    // A six-pass sky is one pass per face, unless the shader has lighting passes: then it is no cube.
    if (sub->GetPassCount() == 6 && !form->hasLitPath)
        for (int32_t face = 0; face < 6; ++face)
            DrawSkyboxCubeFace(*material, face);
    else
        DrawSkyboxSphere(*material);
    // The order matters: the view follows the projection so that the combined matrix is refreshed
    // with both, and the eyes come last because the single view would overwrite them.
    device.SetProjectionMatrix(savedProjection);
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
    if (stereo)
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            device.SetStereoMatrix(eye, kStereoMatrixProjection, eyeProjection[eye]);
            device.SetStereoMatrix(eye, kStereoMatrixView, eyeView[eye]);
        }
}

// Clearing the pointers makes the next draw create its buffer anew instead of using a deleted one,
// so this can be called repeatedly. The cube's vertices in memory are kept.
void ReleaseSkyboxBuffers()
{
    SkyboxStatics& s = Statics();
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        if (s.cubeBuffer)
            device->DeleteBuffer(s.cubeBuffer);
        if (s.sphereBuffer)
            device->DeleteBuffer(s.sphereBuffer);
    }
    s.cubeBuffer = s.sphereBuffer = nullptr;
    s.sphereVertexCount = 0;
}
