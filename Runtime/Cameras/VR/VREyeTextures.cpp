/*
 * Creates the textures that VR cameras render into, copies them to the device's own textures where
 * the two differ, and draws the mirror view on the screen. CreateEyeTextures copies the device
 * block's settings into members and decides between two modes: cameras render straight into the
 * device sets, or into one engine set that ResolveEyeTextures copies across. SelectSet must run
 * before the images are used, since GetEyeTexture, ResolveEyeTextures and DrawMirrorView work on
 * the sets it chose. Plug-in surfaces are asked for in AskForEyeSurface and returned in
 * GiveBackEyeSurface, whether the graphics back end or this class starts the exchange.
 */
#include "Runtime/Cameras/VR/VREyeTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"

namespace
{
// These bits arrive in the block's eyeTextureFlags. This one forces the engine set even when the
// device sets could be rendered into directly.
constexpr int32_t kFlagNeverDirect = 1 << 0;
// Leaves the flip-orientation flag off the textures, which in turn makes DrawMirrorView turn the
// image over.
constexpr int32_t kFlagNoFlipOrientation = 1 << 1;
// The same bit as kVREyeFlagArrayForMultiview in VRDeviceTypes.h; the two must stay equal.
constexpr int32_t kFlagArrayForMultiview = 1 << 2;
constexpr int32_t kFlagNoDoubleWideRounding = 1 << 3;
// Concerns the device sets only: in linear colour the engine set stays sRGB.
constexpr int32_t kFlagDeviceSetsNotSRGB = 1 << 4;
// Device textures keep the base size, so a render scale other than 1 needs an engine set.
constexpr int32_t kFlagDeviceIgnoresScale = 1 << 5;
constexpr uint32_t kEyeTextureHideFlags = 61;
constexpr uint32_t kSurfaceFlagSRGB = 0x4;

const char* const kEyeWords[2] = {"Left", "Right"};

RenderTexture* ActiveTarget() { return RenderTextureGetActive(0); }

// The result is the key ChoosePreferredLayout switches on: 1 gives double-wide, 2 gives array, 3
// gives array only if the device takes it for multiview, and anything else gives separate
// textures.
int32_t StereoPathCapability(int32_t stereoPath)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (stereoPath == 2)
        return caps.hasSinglePassStereo ? 2 : 0;
    if (stereoPath == 1)
        return caps.stereoMode;
    return 0;
}

} // namespace

// The entries must be added in ascending order of code, because MapDepthFormat searches them with
// lower_bound.
VREyeTextureManager::VREyeTextureManager()
{
    // Codes 0 default and 1 are 24-bit, 2 is 16-bit, 3 none.
    m_DepthFormatMap.push_back({0, kDepthFormat24Stencil});
    m_DepthFormatMap.push_back({1, kDepthFormat24Stencil});
    m_DepthFormatMap.push_back({2, kDepthFormat16});
    m_DepthFormatMap.push_back({3, kDepthFormatNone});
}

int32_t VREyeTextureManager::MapDepthFormat(int32_t code) const
{
    const auto it = std::lower_bound(m_DepthFormatMap.begin(), m_DepthFormatMap.end(), code,
        [](const std::pair<int32_t, int32_t>& entry, int32_t key) { return entry.first < key; });
    // lower_bound gives the first entry not below the code, so the match must be checked: code 7
    // reaches the end and code -1 stops at entry 0. Both report an error and fall back to 24 bits.
    if (it == m_DepthFormatMap.end() || it->first != code)
    {
        ErrorString("The assigned VR depth buffer format is invalid.  Defaulting to a 24 bit depth buffer.");
        return kDepthFormat24Stencil;
    }
    return it->second;
}

int32_t VREyeTextureManager::ChoosePreferredLayout(int32_t stereoPath, int32_t flags)
{
    switch (StereoPathCapability(stereoPath))
    {
    case 1:
        return kVRLayoutDoubleWide;
    case 2:
        return kVRLayoutArray;
    case 3:
        return (flags & kFlagArrayForMultiview) ? kVRLayoutArray : kVRLayoutSeparate;
    default:
        return kVRLayoutSeparate;
    }
}

// Layouts are bits. With supported 5 (separate and array) and preferred 2 (double-wide) the answer
// is 1, separate. With supported 6 and preferred 1 it is 6, two bits at once, of which CreateSet
// would take double-wide because it tests that first.
int32_t VREyeTextureManager::ChooseUsedLayout(int32_t supported, int32_t preferred)
{
    if (supported & preferred)
        return supported & preferred;
    if (supported & kVRLayoutSeparate)
        return kVRLayoutSeparate;
    return supported;
}

// Rounds to nearest with halves away from zero: 1001 at scale 0.5 is 500.5 and becomes 501.
int32_t VREyeTextureManager::ScaledSize(int32_t base, float scale)
{
    return static_cast<int32_t>(std::round(static_cast<double>(base) * static_cast<double>(scale)));
}

// Returns true when the device wants no sets, since nothing failed. On false, textures made before
// the failure stay in their sets until DestroyEyeTextures.
bool VREyeTextureManager::CreateEyeTextures(VRDevice& device)
{
    VRDeviceBlock& block = device.GetBlock();
    // A plug-in's negative count is no sets at all, as 0 is.
    if (block.setCount <= 0)
        return true;
    // One missing dimension replaces both, with half the screen's width per eye and its full
    // height. The values are written back into the block, where the plug-in can read them.
    if (block.eyeWidth == 0 || block.eyeHeight == 0)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        block.eyeWidth = screen ? screen->GetWidth() / 2 : 0;
        block.eyeHeight = screen ? screen->GetHeight() : 0;
    }
    VREyeTextureManager* m = &device.EnsureEyeTextureManager();
    // Needed before any texture is made, because AskForEyeSurface reaches the plug-in through
    // m_Device.
    m->m_Device = &device;
    m->m_PreferredLayout = ChoosePreferredLayout(GetStereoRenderingPath(), block.eyeTextureFlags);
    m->m_LinearColor = GetActiveColorSpace() == 1;
    // The same condition under which ChoosePreferredLayout picks an array for capability 3;
    // multiview arrays have their own multisampling capability.
    const bool multiviewArray = StereoPathCapability(GetStereoRenderingPath()) == 3 && (block.eyeTextureFlags & kFlagArrayForMultiview);
    int32_t samples = 1;
    if (QualitySettings* q = GetQualitySettingsIfExists(); q && !q->GetLevels().empty())
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        const int32_t aa = q->GetCurrent().antiAliasing;
        // Multisampled render textures at all, not only where the render-to-texture extension spares the
        // resolve: Metal and OpenGL ES without it multisample their eye textures too.
        const bool capable = multiviewArray ? caps.hasMultiviewMSAA != 0 : caps.hasMSAA != 0;
        const bool deferred = GraphicsSettingsExists() && IsDeferredPath(GetGraphicsSettings().GetCurrentTierSettings().renderingPath);
        // Deferred rendering keeps one sample whatever the quality level asks for.
        if (aa >= 1 && !deferred && capable)
            samples = aa;
    }
    m->m_SampleCount = std::max(1, samples);
    m->m_Flags = block.eyeTextureFlags;
    m->m_ColorFormat = block.colorFormat;
    m->m_DepthFormatCode = block.depthFormatCode;
    m->m_SupportedLayouts = block.supportedLayouts;
    m->m_BaseWidth = static_cast<uint32_t>(block.eyeWidth);
    m->m_BaseHeight = static_cast<uint32_t>(block.eyeHeight);
    m->m_SetCount = static_cast<uint32_t>(block.setCount);
    m->m_RenderScale = std::clamp(device.GetRenderScale(), 0.01f, 10.0f);

    // The clears below change the active target, so it is remembered here and set back after them.
    RenderTexture* previous = ActiveTarget();
    const int32_t used = m->GetUsedLayout();
    bool ok;
    // Direct rendering needs three things: the used layout is the preferred one, the device does
    // not forbid it, and the scale is 1 or the device textures follow it. At scale 1.5 with
    // kFlagDeviceIgnoresScale, the device sets keep the base size and an engine set of 1.5 times
    // that size is rendered and resolved.
    m->m_EngineSetMode = !(used == m->m_PreferredLayout && !(m->m_Flags & kFlagNeverDirect)
        && (std::fabs(m->m_RenderScale - 1.0f) <= 1e-6f || !(m->m_Flags & kFlagDeviceIgnoresScale)));
    if (!m->m_EngineSetMode)
        ok = m->CreateDeviceSets(used, m->m_SampleCount);
    else
    {
        // Here the device sets only receive the resolved image, so one sample is enough; the
        // engine set carries the multisampling.
        ok = m->CreateDeviceSets(used, 1);
        if (ok)
            ok = m->CreateSet(m->m_PreferredLayout, false, m->m_SampleCount, 0, m->m_EngineSet, m->m_LinearColor);
    }

    if (GfxDevice* gfx = GetGfxDevicePtr())
    {
        // New textures have undefined contents until cleared. This also runs after a failed
        // creation, when slots may be empty, hence the tests.
        auto clear = [&](RenderTexture* t) {
            if (t && t->IsCreated())
            {
                RenderTextureSetActive(t, 0, -1, 0, 0);
                gfx->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
            }
        };
        for (VREyeTextureSet& s : m->m_DeviceSets)
            for (RenderTexture* t : s.textures)
                clear(t);
        for (RenderTexture* t : m->m_EngineSet.textures)
            clear(t);
        RenderTextureSetActive(previous, 0, -1, 0, 0);
    }
    device.WaitForGpu();
    return ok;
}

bool VREyeTextureManager::CreateDeviceSets(int32_t layout, int32_t samples)
{
    // Sized before any set is filled: DeviceSetIndex recognises a set by its address, so the
    // vector must not grow while textures are being made.
    m_DeviceSets.resize(m_SetCount);
    const bool sRGB = m_LinearColor && !(m_Flags & kFlagDeviceSetsNotSRGB);
    for (uint32_t i = 0; i < m_SetCount; ++i)
        if (!CreateSet(layout, true, samples, static_cast<int32_t>(i), m_DeviceSets[i], sRGB))
            return false;
    return true;
}

// Takes the first layout bit it finds, in the order separate, double-wide, array. Without any of
// them the set gets layout 0 and no textures, and this counts as success.
bool VREyeTextureManager::CreateSet(int32_t layout, bool deviceAllocated, int32_t samples, int32_t index, VREyeTextureSet& set, bool sRGB)
{
    const char* prefix = deviceAllocated ? "Device" : "Orvix";
    const float scale = deviceAllocated && (m_Flags & kFlagDeviceIgnoresScale) ? 1.0f : m_RenderScale;
    int32_t width = ScaledSize(static_cast<int32_t>(m_BaseWidth), scale);
    const int32_t height = ScaledSize(static_cast<int32_t>(m_BaseHeight), scale);
    char name[96];
    if (layout & kVRLayoutSeparate)
    {
        set.layout = kVRLayoutSeparate;
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            snprintf(name, sizeof(name), "RT%sEyeTexture%s%d", prefix, kEyeWords[eye], index);
            if (!CreateEyeTexture(set, eye, name, width, height, samples, 1, false, deviceAllocated, sRGB))
                return false;
        }
        return true;
    }
    if (layout & kVRLayoutDoubleWide)
    {
        set.layout = kVRLayoutDoubleWide;
        // Rounds the width of one eye up to a multiple of 128 before doubling: 1000 becomes (1000
        // + 127) / 128 * 128 = 1024, and the texture is 2048 wide.
        if (!(m_Flags & kFlagNoDoubleWideRounding))
            width = (width + 127) / 128 * 128;
        snprintf(name, sizeof(name), "RT%sEyeTextureDoubleWide%d", prefix, index);
        // Both eyes share slot 0 here and in the array layout; only separate sets fill slot 1.
        return CreateEyeTexture(set, 0, name, width * 2, height, samples, 2, false, deviceAllocated, sRGB);
    }
    if (layout & kVRLayoutArray)
    {
        set.layout = kVRLayoutArray;
        snprintf(name, sizeof(name), "RT%sEyeTextureArray%d", prefix, index);
        return CreateEyeTexture(set, 0, name, width, height, samples, 2, true, deviceAllocated, sRGB);
    }
    set.layout = 0;
    return true;
}

// An estimate of zero or less counts as not fitting. Sizes are cut off rather than rounded, so
// 1001 at scale 0.5 is tested as 500. Without a graphics device only the estimate decides.
bool VREyeTextureManager::FitsAtScale(float scale, int32_t volumeDepth, int32_t depthFormat, int32_t dimension, int32_t samples) const
{
    const int32_t w = static_cast<int32_t>(static_cast<float>(m_BaseWidth) * scale);
    const int32_t h = static_cast<int32_t>(static_cast<float>(m_BaseHeight) * scale);
    const int64_t bytes = EstimateRenderTextureMemory(w, h, volumeDepth, m_ColorFormat, depthFormat, dimension, false) * samples;
    GfxDevice* device = GetGfxDevicePtr();
    return bytes > 0 && (!device || device->IsRenderTargetSizeSupported(w, h));
}

bool VREyeTextureManager::EstimateFits(float scale) const
{
    const bool array = GetUsedLayout() == kVRLayoutArray;
    return FitsAtScale(scale, array ? 2 : 1, MapDepthFormat(m_DepthFormatCode), array ? 5 : 2, std::max(1, m_SampleCount));
}

// On failure the slot is left empty, so a set never keeps a pointer to a destroyed texture.
bool VREyeTextureManager::CreateEyeTexture(VREyeTextureSet& set, int32_t slot, const char* name, int32_t width, int32_t height,
    int32_t samples, int32_t usage, bool array, bool deviceAllocated, bool sRGB)
{
    // In engine set mode cameras draw into the engine set, and a device texture is only a copy
    // target that needs no depth buffer.
    const int32_t depth = deviceAllocated && m_EngineSetMode ? kDepthFormatNone : MapDepthFormat(m_DepthFormatCode);
    const int32_t volumeDepth = array ? 2 : 1;
    const int32_t dimension = array ? 5 : 2;
    if (!FitsAtScale(m_RenderScale, volumeDepth, depth, dimension, samples))
        return false;

    RenderTexture* texture = ObjectProduce<RenderTexture>(kMemBaseObject);
    texture->Reset();
    texture->SetHideFlags(kEyeTextureHideFlags);
    texture->SetName(name);
    RenderTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.antiAliasing = samples;
    desc.volumeDepth = volumeDepth;
    desc.colorFormat = m_ColorFormat;
    desc.depthFormat = depth;
    desc.dimension = dimension;
    desc.vrUsage = usage;
    desc.flags = kRTFlagEyeTexture | (sRGB ? kRTFlagSRGB : 0u) | ((m_Flags & kFlagNoFlipOrientation) ? 0u : kRTFlagFlipOrientation);
    texture->SetDesc(desc);
    texture->SetAllocateWithVRDevice(deviceAllocated);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // Stored before Create, because a back end may call CreateDeviceEyeSurface from inside it, and
    // that finds the slot through the textures in the sets.
    set.textures[slot] = texture;
    set.framebuffers[slot] = 0;
    // Without a graphics device nothing can be created yet, and the texture object alone counts as
    // success.
    bool created = true;
    if (GetGfxDevicePtr())
        created = texture->Create();
    // A back end that allocates with the VR device asked for the surface while creating it; one that
    // does not (the trace device of tests) leaves the engine's surface, and the set asks on its behalf.
    const size_t index = DeviceSetIndex(set);
    // A native surface already recorded means the back end has asked. For the engine set the index
    // equals the number of device sets, which keeps it out.
    if (created && deviceAllocated && index < m_DeviceSets.size() && !set.nativeSurfaces[slot] && texture->GetColorSurface())
        AskForEyeSurface(index, slot, texture->GetInstanceID(), *texture->GetColorSurface());
    // The device's framebuffer stands for the texture's surfaces: cameras rendering into the eye texture
    // draw into it.
    if (created && set.framebuffers[slot] != 0)
        GfxDeviceRegisterFramebuffer(texture->GetColorSurface(), texture->GetDepthSurface(), set.framebuffers[slot]);
    if (!created)
    {
        set.textures[slot] = nullptr;
        set.nativeSurfaces[slot] = nullptr;
        set.framebuffers[slot] = 0;
        DestroyObjectAndFree(texture);
    }
    return created;
}

// Returns the number of device sets when the set is not one of them, as for the engine set;
// callers compare against that size.
size_t VREyeTextureManager::DeviceSetIndex(const VREyeTextureSet& set) const
{
    size_t i = 0;
    while (i < m_DeviceSets.size() && &m_DeviceSets[i] != &set)
        ++i;
    return i;
}

// Here i is the device set and j the eye. The result is true only when the plug-in supplied a
// framebuffer of its own, not merely when it accepted the surface.
bool VREyeTextureManager::AskForEyeSurface(size_t i, int32_t j, intptr_t nativeId, RenderSurfaceBase& surface)
{
    VREyeTextureSet& set = m_DeviceSets[i];
    // Recorded before the plug-in is asked, so the surface is given back later even if the plug-in
    // refuses it, and CreateEyeTexture does not ask a second time.
    set.nativeSurfaces[j] = &surface;
    const VRDeviceBlock& block = m_Device->GetBlock();
    if (!block.CreateEyeSurface)
        return false;
    // The framebuffer starts at 0, so a plug-in that leaves the field alone counts as having none.
    VREyeSurfaceDesc desc = {0, 0, surface.width, surface.height, static_cast<uint8_t>((surface.flags & kSurfaceFlagSRGB) ? 1 : 0), 0};
    if (!block.CreateEyeSurface(j, static_cast<int32_t>(i), nativeId, GetUsedLayout(), &desc))
        return false;
    set.framebuffers[j] = desc.framebuffer;
    // Only the device's own framebuffer stands for the surface's storage: a device that gives none
    // leaves the engine to make it.
    return desc.framebuffer != 0;
}

// Finds the set and eye by texture ID. An ID of 0 is refused first, as it could match a texture
// that has no ID yet.
bool VREyeTextureManager::CreateDeviceEyeSurface(intptr_t nativeId, RenderSurfaceBase& surface)
{
    if (surface.textureID == 0)
        return false;
    for (size_t i = 0; i < m_DeviceSets.size(); ++i)
        for (int32_t j = 0; j < 2; ++j)
            if (const RenderTexture* texture = m_DeviceSets[i].textures[j]; texture && texture->GetTextureID() == surface.textureID)
                return AskForEyeSurface(i, j, nativeId, surface);
    return false;
}

bool VREyeTextureManager::GiveBackEyeSurface(size_t i, int32_t j)
{
    VREyeTextureSet& set = m_DeviceSets[i];
    RenderSurfaceBase* surface = set.nativeSurfaces[j];
    // Cleared before the plug-in is called, so the same surface is not given back again by
    // DestroySet.
    set.nativeSurfaces[j] = nullptr;
    const VRDeviceBlock& block = m_Device->GetBlock();
    return block.ReleaseEyeSurface && block.ReleaseEyeSurface(j, static_cast<int32_t>(i), surface);
}

// Matches by the address AskForEyeSurface recorded; false means the surface belongs to no device
// set.
bool VREyeTextureManager::ReleaseDeviceEyeSurface(RenderSurfaceBase& surface)
{
    for (size_t i = 0; i < m_DeviceSets.size(); ++i)
        for (int32_t j = 0; j < 2; ++j)
            if (m_DeviceSets[i].nativeSurfaces[j] == &surface)
                return GiveBackEyeSurface(i, j);
    return false;
}

// m_Device must still be valid, since destroying the sets calls the plug-in. The distortion
// material and meshes were made here and are destroyed explicitly; the shader was only looked up
// by name and is left alone.
VREyeTextureManager::~VREyeTextureManager()
{
    DestroyEyeTextures();
    if (Object* material = PPtrGetObject(m_DistortionMaterial))
        DestroyObjectAndFree(material);
    for (PPtr<Mesh>& mesh : m_DistortionMeshes)
    {
        if (Mesh* m = mesh.Get())
            DestroyObjectAndFree(m);
        mesh = PPtr<Mesh>();
    }
}

// Null until EnsureDistortion has built the mesh.
Mesh* VREyeTextureManager::GetDistortionMesh(int32_t eye) const { return m_DistortionMeshes[eye].Get(); }

Material* VREyeTextureManager::GetDistortionMaterial() const { return dynamic_object_cast<Material>(PPtrGetObject(m_DistortionMaterial)); }

// Builds the distortion material and one mesh per eye on first use, and rebuilds the meshes
// whenever the plug-in reports a change. False means the distorted mirror cannot be drawn.
bool VREyeTextureManager::EnsureDistortion()
{
    VRDeviceBlock& block = m_Device->GetBlock();
    // Asked on every call, ahead of the early return, so a change is noticed even when both meshes
    // already exist.
    const bool changed = block.ConsumeDistortionChanged && block.ConsumeDistortionChanged();
    if (!changed && m_DistortionMeshes[0].Get() && m_DistortionMeshes[1].Get() && PPtrGetObject(m_DistortionMaterial))
        return true;
    if (!block.GetDistortionMesh)
        return false;
    if (!PPtrGetObject(m_DistortionMaterial))
    {
        // The lookup happens once even when it fails, so a missing shader is not searched for
        // again on each frame.
        if (!m_DistortionShaderLookedUp)
        {
            m_DistortionShader = FindShaderByName("Hidden/VR/Internal-VRDistortion");
            m_DistortionShaderLookedUp = true;
        }
        Shader* shader = m_DistortionShader.Get();
        if (!shader)
            return false;
        // If no material comes back, the meshes are still built; DrawMirrorView tests the material
        // itself.
        if (Material* material = MaterialCreate(shader, 125))
            m_DistortionMaterial = material->GetInstanceID();
    }
    // The default 40 by 40 grid has 1600 vertices and 6 * 39 * 39 = 9126 indices, two triangles
    // per cell. The largest grid that passes the check below holds 65536 vertices, for example 256
    // by 256, whose last index is 65535.
    const int32_t columns = block.distortionColumns > 0 ? block.distortionColumns : 40;
    const int32_t rows = block.distortionRows > 0 ? block.distortionRows : 40;
    // A grid the 16-bit indices cannot address is refused rather than wrapped.
    if (columns < 2 || rows < 2 || columns > 65536 || rows > 65536 || static_cast<int64_t>(columns) * rows > 65536)
        return false;
    const uint32_t vertexCount = static_cast<uint32_t>(columns * rows);
    const uint32_t indexCount = static_cast<uint32_t>(6 * (columns - 1) * (rows - 1));
    dynamic_array<float> xy(kMemTempAlloc), uv(kMemTempAlloc), positions(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    // Zeroed: whatever of the grid a plug-in leaves unwritten is a point at the eye's corner, never stray
    // bytes as vertices or indices.
    xy.resize(vertexCount * 2, 0.0f);
    uv.resize(vertexCount * 2, 0.0f);
    indices.resize(indexCount, 0);
    positions.resize_uninitialized(vertexCount * 3);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        block.GetDistortionMesh(eye, columns, rows, xy.data(), uv.data(), indices.data());
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            // Squeezes each eye into its half of a 0..1 wide screen: x = 0.4 lands at 0.2 for the
            // left eye and 0.7 for the right. This matches the 0..1 projection set in
            // DrawMirrorView.
            positions[v * 3 + 0] = xy[v * 2] * 0.5f + (eye == 1 ? 0.5f : 0.0f);
            positions[v * 3 + 1] = xy[v * 2 + 1];
            positions[v * 3 + 2] = 0.0f;
        }
        // An existing mesh is emptied and refilled rather than replaced, so m_DistortionMeshes
        // keeps its reference.
        Mesh* mesh = m_DistortionMeshes[eye].Get();
        if (!mesh)
        {
            mesh = ObjectProduce<Mesh>(kMemBaseObject);
            mesh->Reset();
            mesh->SetName("DistortMesh");
            mesh->SetHideFlags(kEyeTextureHideFlags);
            mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            m_DistortionMeshes[eye] = mesh;
        }
        else
            MeshClear(*mesh, false);
        MeshSetVertices(*mesh, positions.data(), vertexCount);
        MeshSetUVs(*mesh, 0, uv.data(), 2, vertexCount);
        MeshSetTriangles(*mesh, indices.data(), indexCount, 0, 0, kMeshIndices16);
        mesh->RecalculateBounds();
    }
    return true;
}

// Sets destroyed to true when a texture was freed and never back to false, so one flag can gather
// the result of several sets.
void VREyeTextureManager::DestroySet(VREyeTextureSet& set, bool& destroyed)
{
    const size_t index = DeviceSetIndex(set);
    for (int32_t j = 0; j < 2; ++j)
    {
        if (!set.textures[j])
            continue;
        // Unbinds first, so that the texture about to be destroyed is not the active target.
        if (GetGfxDevicePtr())
            RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        if (set.framebuffers[j] != 0)
        {
            // Must precede the destruction, because the registration is looked up by the texture's
            // own surfaces.
            GfxDeviceForgetFramebuffer(set.textures[j]->GetColorSurface(), set.textures[j]->GetDepthSurface());
            set.framebuffers[j] = 0;
        }
        // The back end gives the surface back as it destroys it; what it never asked for goes back here.
        DestroyObjectAndFree(set.textures[j]);
        set.textures[j] = nullptr;
        if (set.nativeSurfaces[j] && index < m_DeviceSets.size())
            GiveBackEyeSurface(index, j);
        set.nativeSurfaces[j] = nullptr;
        destroyed = true;
    }
    set.layout = 0;
}

// Can be called repeatedly; with nothing left to free it returns false.
bool VREyeTextureManager::DestroyEyeTextures()
{
    bool destroyed = false;
    if (m_EngineSetMode)
        DestroySet(m_EngineSet, destroyed);
    for (VREyeTextureSet& set : m_DeviceSets)
        DestroySet(set, destroyed);
    // Only after every set is destroyed, since giving a surface back indexes this vector. The
    // selected set pointers may point into it and are reset with it.
    m_DeviceSets.clear();
    m_CurrentSet = m_ResolveTarget = nullptr;
    return destroyed;
}

// Cycles through the device sets by frame: counter 7 with three sets selects index 1. In engine
// set mode the rendered set stays the same and only the resolve target moves on.
void VREyeTextureManager::SelectSet(uint32_t frameCounter)
{
    if (m_DeviceSets.empty())
        return;
    const size_t index = frameCounter % m_DeviceSets.size();
    if (m_EngineSetMode)
    {
        m_CurrentSet = &m_EngineSet;
        m_ResolveTarget = &m_DeviceSets[index];
    }
    else
    {
        m_CurrentSet = &m_DeviceSets[index];
        m_ResolveTarget = nullptr;
    }
}

// Null before the first SelectSet. Any eye other than 1 is treated as the left one, and shared
// layouts return the same texture for both.
RenderTexture* VREyeTextureManager::GetEyeTexture(int32_t eye) const
{
    if (!m_CurrentSet)
        return nullptr;
    if (m_CurrentSet->layout == kVRLayoutSeparate)
        return m_CurrentSet->textures[eye == 1 ? 1 : 0];
    return m_CurrentSet->textures[0];
}

// Can be asked before a set is selected, when the used layout stands in. A base of 1000 by 1100 at
// scale 1.5 in the array layout gives 1500 by 1650 with two slices.
RenderTextureDesc VREyeTextureManager::GetEyeTextureDescriptor() const
{
    RenderTextureDesc d;
    const int32_t layout = m_CurrentSet ? m_CurrentSet->layout : GetUsedLayout();
    d.width = ScaledSize(static_cast<int32_t>(m_BaseWidth), m_RenderScale) * (layout == kVRLayoutDoubleWide ? 2 : 1);
    d.height = ScaledSize(static_cast<int32_t>(m_BaseHeight), m_RenderScale);
    d.antiAliasing = m_SampleCount;
    d.colorFormat = m_ColorFormat;
    d.depthFormat = MapDepthFormat(m_DepthFormatCode);
    d.vrUsage = layout == kVRLayoutSeparate ? 1 : 2;
    d.dimension = layout == kVRLayoutArray ? 5 : 2;
    d.volumeDepth = layout == kVRLayoutArray ? 2 : 1;
    uint32_t flags = 0x88;
    // Follows the same device flag that makes CreateEyeTexture leave out the flip orientation.
    if (m_Flags & kFlagNoFlipOrientation)
        flags &= ~0x80u;
    if (m_LinearColor)
        flags |= kRTFlagSRGB;
    d.flags = flags;
    return d;
}

namespace
{
// The rectangle of an eye inside a set of the given layout, and the slice it reads.
Rectf EyeRectInLayout(int32_t layout, int32_t eye)
{
    if (layout == kVRLayoutDoubleWide)
        return Rectf(eye == 0 ? 0.0f : 0.5f, 0.0f, 0.5f, 1.0f);
    return Rectf(0, 0, 1, 1);
}

// One rectangle of the source onto one rectangle of the destination (null: the screen), both in 0..1 of
// their textures: a quad per pass of the blit material on the unit square, the source's rectangle as its
// texture coordinates. The eye textures' own stereo and viewport mapping stay out of it.
void BlitRect(Texture* source, int32_t slice, RenderTexture* destination, int32_t destinationSlice, const Rectf& from, const Rectf& to, bool flip)
{
    GfxDevice* device = GetGfxDevicePtr();
    const bool array = source && source->GetDimension() == 5;
    // Array sources need a different variant of the blit material. Without a source, device or
    // material, the function returns before touching the active target.
    Material* material = source && device ? GetBlitMaterial(array ? 1 : 0) : nullptr;
    if (!material)
        return;
    static ShaderPropertyName sliceName = kShaderPropertyNameUnset, mainTex = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(sliceName, "_ArraySliceIndex");
    ShaderPropertyNameInit(mainTex, "_MainTex");
    if (array)
        MaterialSetFloat(*material, sliceName, static_cast<float>(slice));
    // The destination stays active afterwards; a caller that needs the earlier target must restore
    // it, as ResolveEyeTextures does.
    RenderTextureSetActive(destination, 0, -1, destinationSlice, 0);
    const bool hasMainTex = MaterialHasProperty(*material, mainTex);
    if (hasMainTex)
    {
        MaterialSetTexture(*material, mainTex, source);
        MaterialSetTextureScaleOffset(*material, mainTex, Vector2f(1, 1), Vector2f(0, 0));
    }
    // Taken before the matrices are changed, and put back when the function ends.
    DeviceMatrixState matrices(*device);
    SuspendStereoRenderingScope stereo(*device);
    LoadOrthoMatrix(*device, -1.0f, 100.0f);
    device->SetWorldMatrix(Matrix4x4f::identity);
    // Flipping swaps only the vertical texture coordinates: a source from 0 to 1 is read from 1 at
    // the bottom to 0 at the top.
    const float bottom = flip ? from.y + from.height : from.y;
    const float top = flip ? from.y : from.y + from.height;
    // Each row is x, y, z, u, v, the order declared by kQuadChannels, and the corners run around
    // the quad from the bottom left.
    const float quad[4][5] = {
        {to.x, to.y, 0.1f, from.x, bottom},
        {to.x, to.y + to.height, 0.1f, from.x, top},
        {to.x + to.width, to.y + to.height, 0.1f, from.x + from.width, top},
        {to.x + to.width, to.y, 0.1f, from.x + from.width, bottom},
    };
    constexpr uint32_t kQuadChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    const int32_t passes = MaterialGetPassCount(*material);
    for (int32_t p = 0; p < passes; ++p)
    {
        // A pass that cannot be set up (-1) is skipped, while a failed draw ends the loop.
        const int32_t channels = MaterialSetPass(*material, p, GetDefaultPassContext());
        if (channels != -1 && !DrawDynamicQuad(*device, quad, sizeof(quad[0]), kQuadChannels, static_cast<uint32_t>(channels)))
            break;
    }
    // The blit material outlives this call and would otherwise keep referring to an eye texture
    // that may be destroyed.
    if (hasMainTex)
        MaterialSetTexture(*material, mainTex, nullptr);
}

// Tells plug-ins that asked for eye-texture markers which texture is meant, in command order.
void SendEyeTextureMarker(uint32_t command, RenderTexture* texture, uint32_t param, uint32_t flags)
{
    // The query comes first, so no marker is built or sent unless a plug-in wants them.
    if (!NativePluginGraphicsQuery(kVRQueryWantsEyeTextureMarkers, 1))
        return;
    PluginCustomBlitParams marker = {};
    marker.command = command;
    marker.source = texture ? texture->GetTextureID() : 0;
    marker.destination = texture ? texture->GetColorSurface() : nullptr;
    marker.commandParam = param;
    marker.commandFlags = flags;
    NativePluginSendMarker(marker);
}

} // namespace

// Does nothing when cameras already rendered into the device's set, as there is no resolve target
// then.
void VREyeTextureManager::ResolveEyeTextures()
{
    if (!m_EngineSetMode || !m_ResolveTarget || !m_CurrentSet)
        return;
    // An array set has no second texture: its marker names the array itself.
    SendEyeTextureMarker(kVRMarkerResolve, m_ResolveTarget->layout == kVRLayoutSeparate ? m_ResolveTarget->textures[1] : m_ResolveTarget->textures[0],
        static_cast<uint32_t>(m_ResolveTarget->layout), 0);
    RenderTexture* previous = ActiveTarget();
    // An engine set stored upside down (the orientation flag on a device whose texture origin is not at
    // the top) is copied as it is; any other is turned over.
    const bool flip = !RenderTextureFlagsAreFlipped(GetEyeTextureDescriptor().flags);
    // The two sets may differ in layout, so rectangle and slice are chosen for each side. From an
    // engine array to a double-wide device set, the right eye goes from slice 1 to the half
    // starting at x = 0.5.
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        RenderTexture* destination = m_ResolveTarget->layout == kVRLayoutSeparate ? m_ResolveTarget->textures[eye] : m_ResolveTarget->textures[0];
        RenderTexture* source = m_CurrentSet->layout == kVRLayoutSeparate ? m_CurrentSet->textures[eye] : m_CurrentSet->textures[0];
        if (!destination || !source)
            continue;
        const Rectf d = EyeRectInLayout(m_ResolveTarget->layout, eye);
        const Rectf uv = EyeRectInLayout(m_CurrentSet->layout, eye);
        BlitRect(source, m_CurrentSet->layout == kVRLayoutArray ? eye : 0, destination, m_ResolveTarget->layout == kVRLayoutArray ? eye : 0, uv, d, flip);
    }
    RenderTextureSetActive(previous, 0, -1, 0, 0);
}

// Makes both rectangles the same shape in pixels, keeping the adjusted one centred. Letterboxing
// shrinks the destination and shows the whole source; otherwise the source is cropped and the
// destination stays full. All widths, heights and sizes must be non-zero, as they are divided by.
void VRFitMirrorRects(Rectf& source, Rectf& destination, float sourceWidth, float sourceHeight, float destinationWidth, float destinationHeight,
    bool letterbox)
{
    const float sourceAspect = (source.width * sourceWidth) / (source.height * sourceHeight);
    const float destinationAspect = (destination.width * destinationWidth) / (destination.height * destinationHeight);
    // Below 1 the source is narrower than the destination. A full 1000 by 1000 source on a 2000 by
    // 1000 screen gives 0.5: letterboxed, the destination becomes x 0.25, width 0.5; cropped, the
    // source becomes y 0.25, height 0.5. At exactly 1 neither changes.
    const float m = sourceAspect / destinationAspect;
    if (letterbox)
    {
        if (m <= 1.0f)
        {
            const float w = destination.width * m;
            destination.x += (destination.width - w) * 0.5f;
            destination.width = w;
        }
        else
        {
            // For a 2000 by 1000 source on a 1000 by 1000 screen m is 2, so the destination
            // becomes y 0.25, height 0.5.
            const float h = destination.height / m;
            destination.y += (destination.height - h) * 0.5f;
            destination.height = h;
        }
    }
    else if (m <= 1.0f)
    {
        const float h = source.height * m;
        source.y += (source.height - h) * 0.5f;
        source.height = h;
    }
    else
    {
        // With m = 2 the middle half of the source's width is kept, from x 0.25.
        const float w = source.width / m;
        source.x += (source.width - w) * 0.5f;
        source.width = w;
    }
}

// The block's mirrorMode picks the picture: 0 none, 1 the left eye, 2 the right eye, 3 both side
// by side, 4 both through the distortion meshes.
void VREyeTextureManager::DrawMirrorView()
{
    VRDeviceBlock& block = m_Device->GetBlock();
    // While a camera stack is rendering, only its last camera draws the mirror, so it appears once
    // and after the others.
    if (CameraStackState* stack = GetCurrentCameraStackState(); stack && stack->GetCurrentCamera() && !stack->IsLastCamera())
        return;
    if (block.mirrorMode == 0 || !m_CurrentSet || !m_CurrentSet->textures[0])
        return;
    GfxDevice* device = GetGfxDevicePtr();
    ScreenManager* screen = GetScreenManagerPtr();
    if (!device || !screen)
        return;
    SendEyeTextureMarker(kVRMarkerMirror, m_CurrentSet->textures[0], static_cast<uint32_t>(block.mirrorMode), block.mirrorLetterbox != 0 ? 1u : 0u);
    const float sw = static_cast<float>(screen->GetWidth()), sh = static_cast<float>(screen->GetHeight());
    Rectf eyeRects[2];
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        if (block.useMirrorRect)
        {
            const Rectf e = m_Device->GetEyeViewportRect(eye);
            // The mirror rectangle is given in fractions of the eye's viewport. With a full
            // viewport and {0.25, 0.25, 0.5, 0.5} the middle of the eye is shown; in a double-wide
            // texture the right eye's part then starts at 0.25 * 0.5 + 0.5 = 0.625 and is 0.25
            // wide.
            eyeRects[eye] = Rectf(e.x + e.width * block.mirrorRect[0], e.y + e.height * block.mirrorRect[1], e.width * block.mirrorRect[2],
                e.height * block.mirrorRect[3]);
            if (m_CurrentSet->layout == kVRLayoutDoubleWide)
            {
                eyeRects[eye].x = eyeRects[eye].x * 0.5f + (eye == 1 ? 0.5f : 0.0f);
                eyeRects[eye].width *= 0.5f;
            }
        }
        else
            eyeRects[eye] = m_Device->GetEyeRect(Rectf(0, 0, 1, 1), eye, 0);
    }
    // A null target is the screen.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    if (block.mirrorMode == 4)
    {
        // Cleared before the distortion is prepared, so the screen is left empty when the meshes
        // or material cannot be made.
        device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
        Material* material = EnsureDistortion() ? GetDistortionMaterial() : nullptr;
        if (!material)
            return;
        DeviceMatrixState matrices(*device);
        Matrix4x4f ortho;
        // Maps 0..1 to the whole screen, the range in which EnsureDistortion places the two
        // halves.
        Matrix4x4SetOrtho(ortho, 0, 1, 0, 1, -1, 100);
        device->SetProjectionMatrix(ortho);
        device->SetViewMatrix(Matrix4x4f::identity);
        ShaderPropertyName mainTex = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(mainTex, "_MainTex");
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            RenderTexture* texture = m_CurrentSet->layout == kVRLayoutSeparate ? m_CurrentSet->textures[eye] : m_CurrentSet->textures[0];
            MaterialSetTexture(*material, mainTex, texture);
            const int32_t channels = MaterialSetPass(*material, 0, GetDefaultPassContext());
            if (Mesh* mesh = m_DistortionMeshes[eye].Get(); channels != -1 && mesh)
                DrawMeshWithMatrix(*device, *mesh, static_cast<uint32_t>(channels), Matrix4x4f::identity, -1);
        }
        return;
    }
    const bool flip = (m_Flags & kFlagNoFlipOrientation) != 0;
    // The size of the whole texture serves every layout: CreateSet makes both separate textures
    // equally large, and in a double-wide one the source rectangle already covers only half the
    // width.
    const float textureWidth = static_cast<float>(m_CurrentSet->textures[0]->GetWidth());
    const float textureHeight = static_cast<float>(m_CurrentSet->textures[0]->GetHeight());
    // The destination is taken by value and the source copied, because VRFitMirrorRects changes
    // both in place.
    auto drawEye = [&](int32_t eye, Rectf destination) {
        Rectf source = eyeRects[eye];
        RenderTexture* texture = m_CurrentSet->layout == kVRLayoutSeparate ? m_CurrentSet->textures[eye] : m_CurrentSet->textures[0];
        if (!texture)
            return;
        VRFitMirrorRects(source, destination, textureWidth, textureHeight, sw, sh, block.mirrorLetterbox != 0);
        BlitRect(texture, m_CurrentSet->layout == kVRLayoutArray ? eye : 0, nullptr, 0, source, destination, flip);
    };
    // Each eye is fitted to its own half: on a 1920 by 1080 screen, to an area of 960 by 1080.
    if (block.mirrorMode == 3)
    {
        drawEye(0, Rectf(0, 0, 0.5f, 1));
        drawEye(1, Rectf(0.5f, 0, 0.5f, 1));
    }
    else if (block.mirrorMode == 1 || block.mirrorMode == 2)
        drawEye(block.mirrorMode == 1 ? 0 : 1, Rectf(0, 0, 1, 1));
}
