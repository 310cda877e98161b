// The screen-space shadow mask: a directional light's cascaded map sampled once per screen pixel into a
// camera-sized texture, which receivers then read by screen position instead of choosing cascades.
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

#include <cmath>
#include <cstring>

namespace
{
enum : int32_t
{
    kRTFormatARGB32 = 0,
};

// By instance id: tests and scene unloads may destroy the object under us, which a pointer would miss.
int32_t s_MaterialID = 0;
// Limits the warning about missing support to one until the test reset clears it.
bool s_WarnedDisabled = false;

void DestroyScreenspaceMaterial()
{
    if (Material* m = HeldMaterial(s_MaterialID))
        DestroyObjectAndFree(m);
    // Cleared even if the object was already gone, so the old id is not looked up again.
    s_MaterialID = 0;
}

Material* ScreenspaceMaterial()
{
    // The static's initialiser runs once, so the shutdown callback is registered on first use and
    // not again on later calls.
    static const bool registered = (GetEngineCallbacks().beforePlayerShutdown.Register(&DestroyScreenspaceMaterial), true);
    (void)registered;
    return HeldBuiltinShaderMaterial(&GraphicsSettings::m_ScreenSpaceShadows, s_MaterialID, 1);
}

ShaderPropertyName ShadowMapName()
{
    static ShaderPropertyName name = kShaderPropertyNameUnset;
    if (name == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(name, "_ShadowMapTexture");
    return name;
}

// Returns the first pass whose ShadowmapFilter tag has the given value, or -1. Names are turned
// into ids once, so the loop compares integers.
int32_t FindPassWithFilter(RoziroVerSubShader& sub, const char* value)
{
    const int32_t tag = ShaderTagNameToId("ShadowmapFilter");
    const int32_t wanted = ShaderTagNameToId(value);
    for (int32_t i = 0; i < sub.GetPassCount(); ++i)
        if (sub.GetPass(i)->FindTag(tag) == wanted)
            return i;
    return -1;
}

// Every condition must hold for the soft filter; env.shadows at 1 still means a hard collect, even
// for a soft light.
bool SoftCollect(int32_t shadowType, const ShadowEnvironment& env)
{
    return env.hasShadows && env.hasSoftShadows && shadowType == kLightShadowsSoft && env.shadowDistance > 0.0f && !env.softShadowVeto &&
           env.shadows > 1 && env.softShadowSupport;
}

// A perspective projection set by hand cannot be rebuilt from interpolated rays.
bool NeedsInverseProjection(Camera& camera)
{
    if (camera.HasImplicitProjection())
        return false;
    const Matrix4x4f& p = camera.GetProjectionMatrix();
    // Tests the bottom row: an affine projection such as an orthographic one has 0, 0, 0, 1 and
    // returns false, while a usual perspective row of 0, 0, -1, 0 returns true.
    return p.Get(3, 0) != 0.0f || p.Get(3, 1) != 0.0f || p.Get(3, 2) != 0.0f || p.Get(3, 3) != 1.0f;
}

// Eleven tightly packed floats, 44 bytes. DrawMaskRect states the offsets 0, 12, 20 and 32 by
// hand, so a change to the order or size of a field must be made there too.
struct MaskVertex
{
    float x, y, z;
    float u, v;
    float rx, ry, rz;
    float sx, sy, sz;
};

// One full-target rectangle sampling u0..u1 of the screen, with the view-space far-plane corners of one
// eye as its rays and, for the instanced modes, those of the other eye as a second set.
bool DrawMaskRect(GfxDevice& device, const Vector3f corners[4], const Vector3f* otherCorners, float u0, float u1, uint32_t requiredChannels)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    // Without a chunk nothing is drawn and the target keeps its content.
    if (vbo == nullptr || !vbo->GetChunk(sizeof(MaskVertex), 4, 0, kPrimitiveQuads, &chunk) || chunk.vertices == nullptr)
        return false;
    // The same order as the corner arrays: bottom-left, bottom-right, top-right, top-left. Index k
    // pairs a position with its ray, so another order here would twist the interpolated rays.
    const float xs[4] = {0, 1, 1, 0}, ys[4] = {0, 0, 1, 1};
    MaskVertex quad[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        const Vector3f& c = corners[k];
        // Without a second set the own ray is repeated, which keeps the vertex fully initialised
        // although that channel is not declared.
        const Vector3f o = otherCorners ? otherCorners[k] : c;
        // Positions span the whole target while u covers only the requested part: u0 = 0.5 and u1
        // = 1 give 0.5 on the left and 1 on the right. The z of 0.1 lies within the -1 to 100
        // depth range of the ortho matrices loaded in this code.
        quad[k] = {xs[k], ys[k], 0.1f, u0 + (u1 - u0) * xs[k], ys[k], c.x, c.y, c.z, o.x, o.y, o.z};
    }
    std::memcpy(chunk.vertices, quad, sizeof(quad));
    // The chunk is given back with the count actually written, 4 vertices and no indices, before
    // it is drawn.
    vbo->ReleaseChunk(chunk, 4, 0);
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex] = {0, 0, kVertexFormatFloat32, 3};
    layout.channels[kShaderChannelTexCoord0] = {0, 12, kVertexFormatFloat32, 2};
    layout.channels[kShaderChannelTexCoord1] = {0, 20, kVertexFormatFloat32, 3};
    // This mask must name the same channels as the layout, so the second ray set is added to both
    // together.
    uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    if (otherCorners)
    {
        layout.channels[kShaderChannelTexCoord2] = {0, 32, kVertexFormatFloat32, 3};
        channels |= 1u << kShaderChannelTexCoord2;
    }
    vbo->DrawChunk(chunk, requiredChannels, channels, device.GetVertexDeclaration(layout), nullptr, 0);
    return true;
}

// The far-plane corners (bottom-left, bottom-right, top-right, top-left) in view space with z forward: the
// world points of the viewport's corners at the far distance taken into view space, so that each ray's
// slope is the view's (a point unprojected at a depth of its own would be nearer than the distance).
void MonoCorners(Camera& camera, Vector3f out[4])
{
    const float far = camera.GetFarClipPlane();
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    const float xs[4] = {0, 1, 1, 0}, ys[4] = {0, 0, 1, 1};
    for (int32_t k = 0; k < 4; ++k)
    {
        const Vector3f p = view.MultiplyPoint3(camera.ViewportToWorldPoint(Vector3f(xs[k], ys[k], far)));
        // Camera space looks along negative z; the flip makes the distance positive, as the rays
        // expect.
        out[k] = Vector3f(p.x, p.y, -p.z);
    }
}

void EyeCorners(Camera& camera, int32_t eye, Vector3f out[4])
{
    const float far = camera.GetFarClipPlane();
    if (camera.HasImplicitProjection())
    {
        // Half the height of the far plane is far times the tangent of half the field of view. At
        // 90 degrees, far 100 and aspect 1.5, s is 100 and r is 150. This branch does not use the
        // eye, so both eyes get the same rays.
        const float s = far * std::tan(camera.GetFieldOfView() * 0.5f * (3.1415927f / 180.0f)), r = s * camera.GetAspect();
        out[0] = Vector3f(-r, -s, far), out[1] = Vector3f(r, -s, far), out[2] = Vector3f(r, s, far), out[3] = Vector3f(-r, s, far);
        return;
    }
    Matrix4x4f inverse;
    // A projection without an inverse falls back to identity, so the steps below still work on
    // defined values.
    if (!InvertMatrixFull(camera.m_StereoProjectionMatrices[eye], inverse))
        inverse = Matrix4x4f::identity;
    const float xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
    for (int32_t k = 0; k < 4; ++k)
    {
        // One row of the inverse times the clip-space point (x, y, 0.95, 1). The depth need not be
        // that of the far plane, since the point is stretched to it afterwards.
        auto row = [&](int32_t r) { return inverse.Get(r, 0) * xs[k] + inverse.Get(r, 1) * ys[k] + inverse.Get(r, 2) * 0.95f + inverse.Get(r, 3); };
        const float w = row(3);
        // Such a w would make the division blow up, so this corner gets a zero ray.
        if (std::fabs(w) <= 1e-7f)
        {
            out[k] = Vector3f(0, 0, 0);
            continue;
        }
        const Vector3f p(row(0) / w, row(1) / w, -row(2) / w);
        // Stretches the point along its ray until z equals the far distance: (2, 1, 50) with far
        // 100 is scaled by 2 to (4, 2, 100).
        const float scale = p.z != 0.0f ? far / p.z : 0.0f;
        out[k] = Vector3f(p.x * scale, p.y * scale, p.z * scale);
    }
}
} // namespace

// Picks the pass by filter kind and by whether rays can be interpolated. Pass 0 serves the plain
// hard filter, which is not searched for, and is also the answer when nothing matches.
int32_t ChooseScreenspaceShadowPass(Shader& shader, bool soft, bool inverseProjection)
{
    RoziroVerShader* form = shader.GetRuntimeForm();
    // Checked first because the active subshader is fetched next and needs at least one to exist.
    if (form == nullptr || form->GetSubShaderCount() == 0)
        return 0;
    RoziroVerSubShader& sub = form->GetActiveSubShader();
    int32_t found = -1;
    if (soft && inverseProjection)
    {
        // A shader without the inverse-projection soft variant still gets soft filtering through
        // the ordinary pass.
        found = FindPassWithFilter(sub, "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS");
        if (found < 0)
            found = FindPassWithFilter(sub, "PCF_SOFT");
    }
    else if (soft)
        found = FindPassWithFilter(sub, "PCF_SOFT");
    else if (inverseProjection)
        found = FindPassWithFilter(sub, "HardShadow_FORCE_INV_PROJECTION_IN_PS");
    return found > 0 ? found : 0;
}

void DrawScreenspaceShadowRects(Camera& camera, GfxDevice& device, bool stereo, uint32_t inputs)
{
    const int32_t mode = device.GetSinglePassStereo();
    if (stereo && mode != 0)
    {
        // Both eyes at once: each eye's rays, drawn through each eye's own plain matrices.
        Vector3f corners[2][4];
        // The stereo ortho matrices replace the per-eye constants, so these are saved here and
        // restored after the draws for whatever renders next.
        device.SaveStereoConstants();
        for (int32_t eye = 0; eye < 2; ++eye)
            EyeCorners(camera, eye, corners[eye]);
        LoadOrthoMatrixStereo(device, -1.0f, 100.0f);
        if (mode == 1)
        {
            // Side by side: each eye's half of the screen-space inputs, drawn into that eye alone.
            const uint32_t eyes = device.GetActiveStereoEyes();
            for (int32_t eye = 0; eye < 2; ++eye)
            {
                // One bit per eye: 1 for eye 0, which samples u from 0 to 0.5, and 2 for eye 1,
                // which samples 0.5 to 1. The earlier selection is put back after the loop.
                device.SetActiveStereoEyes(1u << eye);
                DrawMaskRect(device, corners[eye], nullptr, 0.5f * static_cast<float>(eye), 0.5f * static_cast<float>(eye) + 0.5f, inputs);
            }
            device.SetActiveStereoEyes(eyes);
        }
        else
            DrawMaskRect(device, corners[0], corners[1], 0.0f, 1.0f, inputs);
        device.RestoreStereoConstants();
        return;
    }
    Vector3f corners[4];
    if (stereo)
        EyeCorners(camera, 0, corners);
    else
        MonoCorners(camera, corners);
    DrawMaskRect(device, corners, nullptr, 0.0f, 1.0f, inputs);
}

// Draws the cascaded map into a screen mask and returns it wrapped in a new ShadowMapTexture, or
// null on failure. The map passed in is consumed: outside stereo it is released on the failure
// paths as well as on success, so the caller must not use it afterwards. On success the keywords
// in the context are left set for the receivers that read the mask.
ShadowMapTexture* CollectScreenspaceShadows(Camera& camera, CommandBufferEventLists* lightCommandBuffers, ShadowMapTexture* map, int32_t shadowType,
    int32_t projectionMode, ShaderPassContext& context, GfxDevice& device, const ShadowEnvironment& env, RenderNodeQueue& queue)
{
    // A stereo camera keeps the cascaded map for its other eye.
    const bool stereo = camera.IsStereoEnabled();
    auto giveBackMap = [&] {
        if (!stereo)
            ReleaseShadowMapTexture(device, map);
    };
    // Existence is tested first, as the settings are dereferenced right after.
    const bool enabled = GraphicsSettingsExists() && GetGraphicsSettings().m_ScreenSpaceShadows.m_Mode != 0;
    Material* material = enabled ? ScreenspaceMaterial() : nullptr;
    if (material == nullptr || map == nullptr)
    {
        // A null map alone returns without a message; the warning is about the missing material.
        if (!s_WarnedDisabled && material == nullptr)
        {
            WarningString("Screenspace cascaded shadow map support is disabled in graphics settings");
            s_WarnedDisabled = true;
        }
        giveBackMap();
        return nullptr;
    }
    ShaderKeywordSet& keywords = context.keywords;
    // Relies on the shadow keywords having consecutive numbers from depth to split spheres; one
    // placed outside that span would keep its state from earlier rendering.
    for (int32_t k = kKeywordShadowsDepth; k <= kKeywordShadowsSplitSpheres; ++k)
        keywords.Disable(k);
    // These keywords must be set before MaterialSetPass, which receives them through the context.
    const bool splitSpheres = shadowType != kLightShadowsNone && projectionMode == 1;
    if (splitSpheres)
        keywords.Enable(kKeywordShadowsSplitSpheres);
    keywords.Enable(kKeywordShadowsDepth);

    // The camera's own pixel size (the pool's screen size), as its depth texture has, so that a pixel of the
    // mask and of the depth it is made from are one; in stereo its share of the eye textures, an eye a slice
    // for arrays.
    int32_t width = -1, height = -1;
    bool array = false;
    VRDevice* vr = stereo ? GetActiveVRDevice() : nullptr;
    if (vr)
    {
        const RenderTextureDesc eye = vr->GetEyeTextureDescriptor();
        const Rectf viewport = camera.GetNormalizedViewportRect();
        // Rounds to the nearest pixel: half of an eye texture 1513 wide is 756.5 and becomes 757.
        // A tiny viewport can round to 0, in which case no mask is requested below.
        width = static_cast<int32_t>(std::floor(viewport.width * static_cast<float>(eye.width) + 0.5f));
        height = static_cast<int32_t>(std::floor(viewport.height * static_cast<float>(eye.height) + 0.5f));
        array = eye.dimension == 5;
    }
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    // No depth buffer is requested, as the mask is filled by one rectangle. For array eye textures
    // it gets two slices, one for each eye.
    RenderTexture* mask = pool && width != 0 && height != 0 ? GetTemporaryRenderTexture(*pool, width, height, kDepthFormatNone, kRTFormatARGB32,
                                                                array ? kTempRT2DArray : 0u, array ? 2 : 1, 1, 1, 0)
                                                          : nullptr;
    if (mask == nullptr)
    {
        giveBackMap();
        return nullptr;
    }
    mask->SetName("Screenspace ShadowMap");
    if (!RenderTextureSetActive(mask, 0, -1, array ? -1 : 0, 0))
    {
        // The mask has no other owner yet, so it goes back to the pool here.
        pool->Release(mask);
        giveBackMap();
        return nullptr;
    }
    // Covers the whole mask, whatever part of the screen the camera's own viewport takes up.
    device.SetViewport(RectInt{0, 0, mask->GetWidth(), mask->GetHeight()});
    device.Clear(kGfxClearColor, ColorRGBA(1, 0, 1, 0), 1.0f, 0);
    {
        DeviceMatrixState saved(device);
        LoadOrthoMatrix(device, -1.0f, 100.0f);
        device.SetWorldMatrix(Matrix4x4f::identity);
        MaterialSetTexture(*material, ShadowMapName(), map->renderTexture);
        // Runs with the mask as target and before the pass is set, so state changed by these
        // command buffers does not come between MaterialSetPass and the draw.
        ExecuteCommandBufferEvent(lightCommandBuffers, kLightEventBeforeScreenspaceMask, ~0u, context, GetCameraShaderProperties(), queue);
        Shader* shader = MaterialGetShader(*material);
        const int32_t pass = shader ? ChooseScreenspaceShadowPass(*shader, SoftCollect(shadowType, env), NeedsInverseProjection(camera)) : 0;
        const int32_t inputs = MaterialSetPass(*material, pass, context);
        // With -1 the draw is skipped and the mask keeps its clear colour. Otherwise the value
        // tells DrawChunk which vertex channels the pass requires.
        if (inputs != -1)
            DrawScreenspaceShadowRects(camera, device, vr != nullptr, static_cast<uint32_t>(inputs));
        // The map must not stay bound to a material that outlives it.
        MaterialSetTexture(*material, ShadowMapName(), nullptr);
    }
    // Not earlier, because the draw above samples the map.
    giveBackMap();

    // From here the keywords describe how receivers read the result, no longer how the mask is
    // made. Softness follows the light's type alone, while the pass choice above also weighed the
    // environment.
    if (shadowType == kLightShadowsSoft)
        keywords.Enable(kKeywordShadowsSoft);
    else
        keywords.Disable(kKeywordShadowsSoft);
    if (!splitSpheres)
        keywords.Disable(kKeywordShadowsSplitSpheres);
    // Receivers sample a screen texture instead of a depth or cube map, so those variants go off
    // and the screen one goes on. Split spheres stay on if they were in use.
    keywords.Disable(kKeywordShadowsDepth);
    keywords.Disable(kKeywordShadowsCube);
    keywords.Enable(kKeywordShadowsScreen);
    // Placed after the keyword switch, so these command buffers run with the receivers' set.
    ExecuteCommandBufferEvent(lightCommandBuffers, kLightEventAfterScreenspaceMask, ~0u, context, GetCameraShaderProperties(), queue);

    // The wrapper carries the pooled mask to the caller, so the mask is not released here. The
    // screen flag tells it apart from a light-space shadow map.
    ShadowMapTexture* out = OrvixNew<ShadowMapTexture>(kMemRenderer);
    out->renderTexture = mask;
    out->textureID = static_cast<int32_t>(mask->GetTextureID());
    out->width = mask->GetWidth();
    out->height = mask->GetHeight();
    out->format = kRTFormatARGB32;
    out->screen = true;
    return out;
}

// The flag outlives a single test, so a test that expects the warning has to clear it first.
void ResetScreenspaceShadowWarningForTests() { s_WarnedDisabled = false; }
