/*
 * Builds the set-up record for a target switch and keeps the surrounding device state in step with
 * it. SetActiveRenderTargets does the full job: it fills in back-buffer surfaces, takes the
 * pending actions, resolves outgoing multisampled textures, switches, and then sets viewports and
 * projection flip. RenderTextureSetActive feeds it a single texture, while
 * SetRenderTargetsFromSurfaces goes to the device directly. The stereo state kept here steers the
 * choice of viewport, and the camera hooks may override that choice.
 */
#include "Runtime/Textures/RenderTargets.h"

#include <algorithm>
#include <cmath>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
int32_t g_StereoRenderingState = 0;

// Surfaces whose keep-actions bit is clear forget their pending actions once a switch took them.
constexpr uint32_t kSurfaceKeepsActions = 0x20;

void TakeActions(RenderSurfaceBase& surface, bool forceDontCare, uint8_t& load, uint8_t& store)
{
    // A forced don't-care replaces the load action with 2 but leaves the store action as the
    // surface has it. Clearing afterwards makes the actions good for one switch, so a later switch
    // doesn't repeat them.
    load = forceDontCare ? 2 : surface.loadAction;
    store = surface.storeAction;
    if (!(surface.flags & kSurfaceKeepsActions))
        surface.loadAction = surface.storeAction = 0;
}

void ScreenSize(GfxDevice& device, int32_t& width, int32_t& height)
{
    // The camera hook has the first say on the screen size. Without it the back buffer's size is
    // used, and 0 by 0 when there is no back buffer.
    const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
    if (ops && ops->screenSize)
    {
        ops->screenSize(width, height);
        return;
    }
    RenderSurfaceHandle back = device.GetBackBufferColorSurface();
    width = back ? back->width : 0;
    height = back ? back->height : 0;
}

RectInt ChooseViewport(GfxDevice& device, RenderSurfaceHandle first, RenderTexture* texture, int32_t w, int32_t h)
{
    // An off-screen target outside stereo gets its whole mip level. In the other cases the camera
    // hook may supply the viewport; if it declines, an off-screen texture in stereo gets its full
    // size and anything else gets the screen size.
    const bool backBuffer = first == nullptr || first->backBuffer;
    const int32_t stereo = g_StereoRenderingState;
    if (!backBuffer && stereo == 0)
        return RectInt{0, 0, w, h};
    const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
    RectInt viewport = {};
    // Off-screen targets with stereo state 0 have already returned, so the second argument is true
    // here exactly when the target is the back buffer.
    if (ops && ops->currentCameraViewport && ops->currentCameraViewport(texture, backBuffer || stereo == 0, w, h, viewport))
        return viewport;
    if (stereo != 0 && !backBuffer && texture)
        return RectInt{0, 0, texture->GetWidth(), texture->GetHeight()};
    int32_t screenWidth, screenHeight;
    ScreenSize(device, screenWidth, screenHeight);
    return RectInt{0, 0, screenWidth, screenHeight};
}
} // namespace

int32_t GetStereoRenderingState() { return g_StereoRenderingState; }
void SetStereoRenderingState(int32_t state) { g_StereoRenderingState = state; }

RenderTexture* RenderTextureGetIfCreated(RenderTexture* texture)
{
    if (!texture)
        return nullptr;
    texture->Create();
    return texture->IsCreated() ? texture : nullptr;
}

bool RenderTextureSetActive(RenderTexture* texture, int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, uint32_t flags)
{
    RenderTexture* created = RenderTextureGetIfCreated(texture);
    RenderSurfaceHandle color = nullptr, depth = nullptr;
    int32_t mip = 0;
    if (created)
    {
        color = created->GetColorSurface();
        depth = created->GetDepthSurface();
        mip = created->HasMipMap() ? mipLevel : 0;
    }
    // When creation failed, created is null and both handles stay null, so the callee treats the
    // switch as one to the back buffer in its viewport and flip decisions too.
    return SetActiveRenderTargets(1, &color, depth, &created, mip, cubeFace, depthSlice, flags);
}

void SetRenderTargetsFromSurfaces(GfxDevice& device, int32_t count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int32_t mipLevel,
    int32_t cubeFace, int32_t depthSlice, uint32_t flags)
{
    RenderTargetSetup setup = {};
    // A count of 0 is allowed here and gives a depth-only set-up, whereas SetActiveRenderTargets
    // raises the count to at least 1. The array must hold as many entries as the clamped count.
    setup.colorCount = std::clamp(count, 0, kMaxSupportedRenderTargets);
    for (int32_t i = 0; i < setup.colorCount; ++i)
    {
        setup.color[i] = colors[i];
        if (RenderSurfaceBase* surface = colors[i])
        {
            setup.colorLoadAction[i] = surface->loadAction;
            setup.colorStoreAction[i] = surface->storeAction;
            // The actions are cleared here whatever the surface's keep-actions bit says, unlike in
            // TakeActions.
            surface->loadAction = surface->storeAction = 0;
        }
    }
    setup.depth = depth;
    if (depth)
    {
        setup.depthLoadAction = depth->loadAction;
        setup.depthStoreAction = depth->storeAction;
        depth->loadAction = depth->storeAction = 0;
    }
    setup.mipLevel = mipLevel;
    setup.cubemapFace = cubeFace;
    setup.depthSlice = depthSlice;
    setup.flags = flags;
    device.SetRenderTargets(setup);
}

bool SetActiveRenderTargets(int32_t count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture** textures, int32_t mipLevel,
    int32_t cubeFace, int32_t depthSlice, uint32_t flags)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return true;
    count = std::clamp(count, 1, kMaxSupportedRenderTargets);
    RenderTargetSetup setup = {};
    setup.colorCount = count;
    for (int32_t i = 0; i < count; ++i)
    {
        RenderSurfaceHandle surface = colors[i] ? colors[i] : device->GetBackBufferColorSurface();
        setup.color[i] = surface;
        if (surface)
            TakeActions(*surface, (flags & kRTSwitchDontCareColor) != 0, setup.colorLoadAction[i], setup.colorStoreAction[i]);
    }
    setup.depth = depth ? depth : device->GetBackBufferDepthSurface();
    if (setup.depth)
        TakeActions(*setup.depth, (flags & kRTSwitchDontCareDepth) != 0, setup.depthLoadAction, setup.depthStoreAction);

    RenderSurfaceHandle first = setup.color[0];
    const bool backBuffer = first == nullptr || first->backBuffer;
    const int32_t maxMip = backBuffer ? 0 : CalculateMipMapCount(first->width, first->height, 1) - 1;
    // The back buffer has only level 0. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp requires.
    setup.mipLevel = std::clamp(mipLevel, 0, std::max(maxMip, 0));
    setup.cubemapFace = cubeFace;
    setup.depthSlice = depthSlice;
    // Caller flags are renumbered for the device: don't-care colour 0x4 becomes 1, don't-care
    // depth 0x8 becomes 2 and resolve-staying 0x2 becomes 8. Pass-through and no-resolve keep
    // their values, and keep-viewport is left out because it is handled below. For example, 0x14
    // becomes 0x11.
    setup.flags = ((flags & kRTSwitchDontCareColor) ? 1u : 0u) | ((flags & kRTSwitchDontCareDepth) ? 2u : 0u) |
        ((flags & kRTSwitchResolveStaying) ? 8u : 0u) | (flags & (kRTSwitchPassThrough | kRTSwitchNoResolve));

    // Multisampled textures that stop being targets (or all, when asked) resolve before the switch.
    if (!(flags & kRTSwitchNoResolve))
    {
        // The loop asks the device for the targets still bound, so it has to run before
        // SetRenderTargets replaces them.
        const int32_t active = device->GetActiveRenderTargetCount();
        for (int32_t i = 0; i < active; ++i)
        {
            RenderSurfaceHandle current = device->GetActiveRenderColorSurface(i);
            if (!current)
                continue;
            const bool staying = std::find(setup.color, setup.color + count, current) != setup.color + count;
            if (staying && !(flags & kRTSwitchResolveStaying))
                continue;
            RenderTexture* owner = RenderTextureGetActive(i);
            if (owner && owner->GetAntiAliasing() >= 2 && !(owner->GetFlags() & kRTFlagNoResolvedColorSurface))
                owner->ResolveAntiAliasedSurface();
        }
    }

    device->SetRenderTargets(setup);

    // The size of the chosen mip level: 1920 by 1080 at level 2 gives 480 by 270. Neither side
    // drops below 1.
    const int32_t w = std::max((first ? first->width : 0) >> setup.mipLevel, 1);
    const int32_t h = std::max((first ? first->height : 0) >> setup.mipLevel, 1);
    RenderTexture* texture = textures ? textures[0] : nullptr;
    if (!(flags & kRTSwitchKeepViewport))
        device->SetViewport(ChooseViewport(*device, first, texture, w, h));
    // Double-wide single-pass stereo draws each eye into its own part of the target.
    const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
    if (device->GetSinglePassStereo() == 1 && ops && ops->stereoEyeViewport)
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            Rectf r;
            // An eye the hook declines keeps whatever stereo viewport the device already had.
            if (!ops->stereoEyeViewport(eye, g_StereoRenderingState != 0, r))
                continue;
            const auto half = [](float v) { return static_cast<int32_t>(std::floor(v + 0.5f)); };
            // The hook's rectangle is in fractions of the target and is rounded to the nearest
            // pixel: 0.5 of a 1001 wide target is 500.5, which becomes 501.
            device->SetStereoViewport(eye, RectInt{half(r.x * w), half(r.y * h), half(r.width * w), half(r.height * h)});
        }
    device->SetInvertProjection(!backBuffer && texture && texture->IsFlipped());
    return true;
}
