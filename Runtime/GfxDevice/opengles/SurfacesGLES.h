#pragma once
// The GL storage behind render surfaces: a texture (its record in the device's texture map) or a
// renderbuffer, with a separate stencil renderbuffer where depth and stencil cannot be packed; aliases
// of a surface share one storage count; the shell's own GL objects are wrapped as surfaces.
//
// Threads: the thread that owns the GL context; the storage count is atomic.
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"

class TextureMapGLES;
struct TextureGLES;
class GfxDevice;

// The surface's GLFormat: the stored one, or for a back-buffer surface the default render-texture format's
// (its sRGB entry when the surface is sRGB).
int32_t GetSurfaceGLFormat(const RenderSurfaceGLES& surface);

// The texture record of a surface with a texture id and no renderbuffer, made (with a GL name and the
// target of its dimension) when missing; null otherwise.
TextureGLES* PrepareSurfaceTexture(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface);
void InitSurface(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t format);
// srgbDecode is the decode index the texture-backed 2D storage samples with (1 decode, GL's own default).
// With a device, the surface's texture is first bound to unit 0 through it, so its texture state knows.
void AllocateSurfaceStorage(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t srgbDecode = 1, GfxDevice* device = nullptr);
// Both return true; a placeholder gets a record but no storage.
bool CreateColorSurfaceGLES(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t format, GfxDevice* device = nullptr);
bool CreateDepthSurfaceGLES(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface, int32_t format, GfxDevice* device = nullptr);
// Drops this alias; the last one deletes the texture and both renderbuffers.
void ReleaseSurfaceStorage(GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES& surface);
// The surface (a copy of another, with its own texture id) shares the source's storage.
void AliasSurface(TextureMapGLES& textures, RenderSurfaceGLES& surface, TextureID sourceTexture);

// The shell's surfaces: a placeholder record (no storage), or the shell's GL texture or renderbuffer of
// the given GL internal format wrapped in a surface record (made through the device when none is given).
struct ShellSurfaceDesc
{
    int32_t width;
    int32_t height;
    int32_t layers;
    int32_t samples;
    uint8_t backBuffer;
};
RenderSurfaceGLES* AllocSurfaceForShell(GfxDevice& device, bool color, const ShellSurfaceDesc& desc);
RenderSurfaceGLES* WrapShellSurface(GfxDevice& device, GLApi& api, TextureMapGLES& textures, RenderSurfaceGLES* surface, bool color,
    int32_t dimension, TextureID texture, GLuint renderbuffer, GLenum internalFormat, uint32_t flags, const ShellSurfaceDesc& desc);
// Registers a GL texture under the surface's texture id (a new id when it has none and the name is not 0);
// the id, or 0.
TextureID WrapGLTexture(GfxDevice& device, TextureMapGLES& textures, RenderSurfaceGLES* surface, GLuint name);
