/*
 * Gives render surfaces their GL storage and takes it away again. InitSurface settles format,
 * sample count and a share count of one and readies the texture record. AllocateSurfaceStorage
 * then fills either that record's texture or a renderbuffer, and the create functions run the two
 * in that order. Aliases raise the shared count, and ReleaseSurfaceStorage frees the GL objects
 * only when the last holder lets go. The shell functions fill the same surface record around GL
 * objects handed in, or around none at all.
 */
#include "Runtime/GfxDevice/opengles/SurfacesGLES.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace
{
constexpr int32_t kGLFormatStencil8 = 92;

// The count starts at 1 for the surface that asks for it. ReleaseSurfaceStorage deletes it under
// the same memory label.
std::atomic<int32_t>* NewSharedCount() { return OrvixNew<std::atomic<int32_t>>(kMemGfxDevice, 1); }

// Halves the largest side until it reaches 1 and counts the levels: 256x64 with depth 1 starts
// from 256 and gives 9. Odd sizes round down at each step, so 5 goes 5, 2, 1 and gives 3. A depth
// of 0 counts as 1.
int32_t FullMipCount(int32_t width, int32_t height, int32_t depth)
{
    int32_t size = std::max(std::max(width, height), std::max(depth, 1));
    int32_t mips = 1;
    while (size > 1)
    {
        size >>= 1;
        ++mips;
    }
    return mips;
}

void MakePlaceholder(RenderSurfaceGLES& s, bool color, const ShellSurfaceDesc& desc)
{
    s.dimension = 2;
    s.colorSurface = color ? 1 : 0;
    s.width = desc.width;
    s.height = desc.height;
    s.backBuffer = desc.backBuffer;
    s.samples = 1;
    // Assigned rather than or-ed in, so flags the record had before are dropped.
    s.flags = kSurfaceGLESPlaceholder;
    s.sharedCount = NewSharedCount();
}
} // namespace

int32_t GetSurfaceGLFormat(const RenderSurfaceGLES& surface)
{
    // Only a back buffer goes on to the caps' default; another surface returns its stored format
    // even when that is 0.
    if (!surface.backBuffer)
        return surface.format;
    if (surface.format)
        return surface.format; // the shell said what its buffer holds
    const int32_t renderFormat = GetGraphicsCaps().gles.defaultRenderTextureFormat;
    const int32_t srgb = GLFormatFromRenderTextureFormat(renderFormat, true);
    // An sRGB lookup that gives 0 falls through to the linear entry instead of returning no
    // format.
    if ((surface.flags & kSurfaceGLESSRGB) && srgb != 0)
        return srgb;
    return GLFormatFromRenderTextureFormat(renderFormat, false);
}

TextureGLES* PrepareSurfaceTexture(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface)
{
    // A renderbuffer field of kGLNoName also rules the texture out: it asks for a renderbuffer
    // that AllocateSurfaceStorage has yet to make.
    if (surface.textureID == 0 || surface.renderbuffer != 0)
        return nullptr;
    TextureGLES& record = textures.FindOrCreateRecord(surface.textureID);
    // Both 0 and kGLNoName mean that no GL name exists yet. The target is set only along with a
    // new name, so a record that already has one keeps its target.
    if (record.name == 0 || record.name == kGLNoName)
    {
        api.gl.glGenTextures(1, &record.name);
        record.target = GLTextureTarget(surface.dimension);
    }
    return &record;
}

void InitSurface(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t format)
{
    surface.format = format;
    surface.sharedCount = NewSharedCount();
    // A driver limit below 1 is read as 1: asking for 8 samples gives 4 where maxSamples is 4, and
    // 1 where it is 0.
    surface.samples = std::min(surface.samples, std::max(GetGraphicsCaps().gles.maxSamples, 1));
    // The record has to be made here, because AllocateSurfaceStorage only looks it up and gives a
    // surface without one a renderbuffer instead.
    if (TextureGLES* record = PrepareSurfaceTexture(api, textures, surface))
    {
        record->format = format;
        record->engineFormat = 0;
    }
}

// A surface with a named texture record and no renderbuffer gets texture storage and returns
// early. Everything else falls through to the renderbuffers at the end.
void AllocateSurfaceStorage(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t srgbDecode, GfxDevice* device)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (device)
    {
        const GfxTextureParam binding = {0, 0, surface.textureID};
        device->SetTextures(2, 1, &binding);
    }
    TextureGLES* record = surface.textureID ? textures.Find(surface.textureID) : nullptr;
    if (record && record->name != 0 && record->name != kGLNoName && surface.renderbuffer == 0)
    {
        record->internalFormat = api.translate.Get(surface.format).internalFormat;
        const int32_t layers = std::max(surface.depth, 1);
        // An eye texture of a VR device that makes its own storage gets none from us.
        IVRDevice* vr = (surface.flags & kSurfaceAllocateWithVRDevice) ? GetVRDevice() : nullptr;
        // Kept because the VR device may put another name into the record during the next call.
        GLuint previous = record->name;
        const bool deviceStorage = vr && vr->CreateDeviceEyeSurface(static_cast<intptr_t>(record->name), surface);
        // A device that put its own texture under the id leaves ours to us to free.
        if (vr && (record = textures.Find(surface.textureID)) != nullptr && record->name != previous)
            DeleteGLTexture(api, previous);
        // The record was looked up again after the device call, since the map may have changed
        // under the old pointer. If the record is gone, there is nothing left to size or describe.
        if (!record)
            return;
        // Only storage made here can have a mip chain. Depth lengthens the chain for dimension 3
        // alone, as array layers do not shrink from level to level: 256x256 with 512 layers gets 9
        // levels, but 10 as a 3D texture.
        const int32_t mips =
            !deviceStorage && (surface.flags & kSurfaceGLESMips) ? FullMipCount(surface.width, surface.height, surface.dimension == 3 ? layers : 1) : 1;
        if (!deviceStorage)
            AllocateGLTexture(api, record->name, record->target, surface.format, mips, surface.width, surface.height, layers);
        record->format = surface.format;
        record->width = surface.width;
        record->height = surface.height;
        record->depth = surface.dimension == 4 ? 6 : layers;
        record->mips = mips;
        if (surface.dimension == 2)
        {
            // Render textures sample bilinear and clamped until their owner says otherwise.
            const int32_t unit = api.GetActiveUnit() < 0 ? 0 : api.GetActiveUnit();
            // Sampler settings go to the bound texture, so the unit's former texture and target
            // are remembered and put back afterwards.
            const GLuint previous = api.GetBoundTexture(unit);
            const GLenum previousTarget = api.GetBoundTextureTarget(unit);
            api.BindTexture(unit, record->name, record->target);
            GfxTextureSamplingSettings settings = {};
            settings.filterMode = 1;
            settings.anisoLevel = 1;
            settings.wrapU = settings.wrapV = settings.wrapW = 1;
            settings.compareMode = 2; // a depth texture's compare mode is its own
            ApplyGLSamplerSettings(api, record->target, settings, false, srgbDecode);
            api.BindTexture(unit, previous, previousTarget);
        }
        return;
    }
    // A renderbuffer that already has a real name is kept, so calling this again does not make a
    // second one.
    if (surface.renderbuffer == 0 || surface.renderbuffer == kGLNoName)
        surface.renderbuffer = CreateGLRenderbuffer(api, surface.samples, surface.format, surface.width, surface.height);
    // The extra stencil buffer takes the size and sample count of the main one, because GL wants
    // equal sample counts across a framebuffer's attachments.
    const GLFormatTraits traits = GetGLFormatTraits(surface.format);
    if (!caps.gles.hasPackedDepthStencil && !caps.gles.noStencilWithDepthWorkaround && (traits.hasDepth || traits.hasStencil) &&
        surface.stencilRenderbuffer == 0)
        surface.stencilRenderbuffer = CreateGLRenderbuffer(api, surface.samples, kGLFormatStencil8, surface.width, surface.height);
}

bool CreateColorSurfaceGLES(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t format, GfxDevice* device)
{
    InitSurface(api, textures, surface, format);
    // Placeholders have passed through InitSurface too, so they hold a share count and are
    // released by the same path as real surfaces.
    if (!IsPlaceholderSurface(&surface))
        AllocateSurfaceStorage(api, textures, surface, 1, device);
    return true;
}

bool CreateDepthSurfaceGLES(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t format, GfxDevice* device)
{
    // The colour path serves depth as well, since the format alone decides what storage is made.
    CreateColorSurfaceGLES(api, textures, surface, format, device);
    TextureGLES* record = surface.textureID && surface.renderbuffer == 0 ? textures.Find(surface.textureID) : nullptr;
    // Multisampled textures are left out because GL accepts no sampler state, such as a compare
    // mode, on them.
    if (record && record->name != 0 && (surface.flags & kSurfaceGLESShadowCompare) && surface.samples < 2)
    {
        const int32_t unit = api.GetActiveUnit() < 0 ? 0 : api.GetActiveUnit();
        const GLuint previous = api.GetBoundTexture(unit);
        const GLenum previousTarget = api.GetBoundTextureTarget(unit);
        api.BindTexture(unit, record->name, record->target);
        // With LEQUAL a shadow sampler passes where the reference is not beyond the stored depth:
        // 0.4 against 0.5 gives 1, and 0.6 gives 0.
        api.gl.glTexParameteri(record->target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        api.gl.glTexParameteri(record->target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        api.BindTexture(unit, previous, previousTarget);
    }
    return true;
}

void ReleaseSurfaceStorage(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface)
{
    // Both ways out below clear the pointer, so releasing the same surface record twice does
    // nothing the second time.
    if (!surface.sharedCount)
        return;
    // fetch_sub returns the value before the subtraction. With two holders the first release sees
    // 2 - 1 = 1 and keeps the storage, and the second sees 1 - 1 = 0 and goes on to free it.
    if (surface.sharedCount->fetch_sub(1) - 1 > 0)
    {
        // Other aliases keep the storage; only this id's record goes.
        if (surface.textureID)
            textures.Forget(surface.textureID);
        surface.sharedCount = nullptr;
        return;
    }
    OrvixDelete(surface.sharedCount, kMemGfxDevice);
    surface.sharedCount = nullptr;
    // An eye surface the VR device takes back is its own to free: only our record of it goes.
    IVRDevice* vr = (surface.flags & kSurfaceAllocateWithVRDevice) ? GetVRDevice() : nullptr;
    // Only the last holder asks the device. If it declines, the texture is deleted like an
    // ordinary one.
    if (vr && vr->ReleaseDeviceEyeSurface(surface))
    {
        if (surface.textureID)
            textures.Forget(surface.textureID);
    }
    else if (surface.textureID)
        textures.Delete(surface.textureID);
    DeleteGLRenderbuffer(api, surface.renderbuffer);
    DeleteGLRenderbuffer(api, surface.stencilRenderbuffer);
    surface.renderbuffer = surface.stencilRenderbuffer = 0;
}

void AliasSurface(TextureMapGLES& textures, RenderSurfaceGLES& surface, TextureID sourceTexture)
{
    // The pointer came over with the copied surface, so this raises the source's own count.
    if (surface.sharedCount)
        surface.sharedCount->fetch_add(1);
    if (sourceTexture != 0)
        if (const TextureGLES* source = textures.Find(sourceTexture))
        {
            // Copied by value before Register changes the map the source record lives in. Both ids
            // then name one GL texture, which is why an early release forgets its id and does not
            // delete the texture.
            const TextureGLES copy = *source;
            textures.Register(surface.textureID, copy);
        }
}

RenderSurfaceGLES* AllocSurfaceForShell(GfxDevice& device, bool color, const ShellSurfaceDesc& desc)
{
    RenderSurfaceGLES* s = static_cast<RenderSurfaceGLES*>(device.AllocRenderSurface(color));
    MakePlaceholder(*s, color, desc);
    return s;
}

RenderSurfaceGLES* WrapShellSurface(GfxDevice& device, GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES* surface, bool color,
    int32_t dimension, TextureID texture, GLuint renderbuffer, GLenum internalFormat, uint32_t flags, const ShellSurfaceDesc& desc)
{
    const bool existed = surface != nullptr;
    RenderSurfaceGLES* s = surface ? surface : static_cast<RenderSurfaceGLES*>(device.AllocRenderSurface(color));
    // A placeholder returns before the given texture, renderbuffer and format are looked at.
    if (flags & kSurfaceGLESPlaceholder)
    {
        MakePlaceholder(*s, color, desc);
        return s;
    }
    s->textureID = texture;
    s->flags = flags;
    s->dimension = dimension;
    s->colorSurface = color ? 1 : 0;
    s->width = desc.width;
    s->height = desc.height;
    s->depth = desc.layers;
    s->samples = std::min(std::max(desc.samples, 1), std::max(GetGraphicsCaps().gles.maxSamples, 1));
    s->backBuffer = desc.backBuffer;
    // A memoryless surface has no contents to load or keep, where the caps make such surfaces.
    if ((flags & kSurfaceCreateMemoryless) && GetGraphicsCaps().hasMemorylessRenderTargets)
    {
        s->loadAction = 2;
        s->storeAction = 3;
    }
    s->sharedCount = NewSharedCount();
    s->renderbuffer = renderbuffer;
    s->format = GLFormatFromInternalFormat(internalFormat);
    s->stencilRenderbuffer = 0;
    // Runs after the texture id, renderbuffer and dimension are set, since these decide whether a
    // record is made and which target it gets.
    if (TextureGLES* record = PrepareSurfaceTexture(api, textures, *s))
    {
        record->format = s->format;
        // A surface created by this call records its texture as 1x1, while one passed in records
        // the shell's size.
        record->width = existed ? s->width : 1;
        record->height = existed ? s->height : 1;
        record->depth = 1;
        record->mips = 1;
    }
    return s;
}

TextureID WrapGLTexture(GfxDevice& device, TextureMapGLES& textures, RenderSurfaceGLES* surface, GLuint name)
{
    TextureID id = surface ? surface->textureID : 0;
    // Wrapping name 0 uses up no new id. A surface that already has an id still goes on, and its
    // record then holds name 0.
    if (id == 0 && name != 0)
        id = device.CreateTextureID();
    if (id == 0)
        return 0;
    TextureGLES& record = textures.FindOrCreateRecord(id);
    record.target = GL_TEXTURE_2D;
    record.name = name;
    record.format = surface ? surface->format : kGLFormatRGBA8;
    record.width = surface ? surface->width : 1;
    record.height = surface ? surface->height : 1;
    record.depth = 1;
    record.mips = 1;
    // Written back so that the next wrap for this surface finds the id and reuses it.
    if (surface)
        surface->textureID = id;
    return id;
}
