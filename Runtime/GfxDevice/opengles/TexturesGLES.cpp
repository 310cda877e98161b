/*
 * Creates, fills, samples, copies and deletes OpenGL ES textures, and keeps a record per texture
 * id that holds the GL name and the shape behind it. A whole upload checks its request, picks a
 * format the context can sample, gets a GL name through the record, then sends each slice's
 * levels, decoded or converted in a scratch buffer when the formats differ. Binding mostly runs
 * through the cache in GLApi, so code that calls glBindTexture directly puts the cached texture
 * back afterwards. Sparse textures have a second map under the same ids, which must hold an entry
 * before tiles can be uploaded.
 */
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// Dimensions are plain numbers here: 2 is a flat texture, 3 a volume, 4 a cube map, 5 an array and
// 6 a cube array, whose depth counts faces and so must be a multiple of six.
bool IsArrayDimension(int32_t dimension) { return dimension == 5 || dimension == 6; }

// Binds on the active unit, and rebinds what was there when done.
class ScopedTextureBind
{
public:
    ScopedTextureBind(GLApi& api, GLuint texture, GLenum target) : m_Api(api)
    {
        // A negative active unit means none has been chosen yet, and unit 0 stands in. The old
        // name and target are read before the new bind, because that bind replaces them in the
        // cache.
        m_Unit = api.GetActiveUnit() < 0 ? 0 : api.GetActiveUnit();
        m_Name = api.GetBoundTexture(m_Unit);
        m_Target = api.GetBoundTextureTarget(m_Unit);
        api.BindTexture(m_Unit, texture, target);
    }
    ~ScopedTextureBind() { m_Api.BindTexture(m_Unit, m_Name, m_Target); }

private:
    GLApi& m_Api;
    int32_t m_Unit;
    GLuint m_Name;
    GLenum m_Target;
};

// The mip count of an edge x edge image (levels down to 1 x 1).
int32_t MipCountOf(int32_t edge)
{
    // Halves the edge until it reaches 1: 4 gives 3 levels (4, 2, 1), and 12 gives 4 (12, 6, 3,
    // 1). An edge of 1 or less gives 1.
    int32_t count = 1;
    while (edge > 1)
    {
        edge >>= 1;
        ++count;
    }
    return count;
}

// A sparse texture's bind: on unit 0 through the device, left there; without a device on the active unit
// for the scope, restored after.
class SparseTextureBind
{
public:
    SparseTextureBind(GLApi& api, GfxDevice* device, TextureID id, GLuint texture)
    {
        if (device)
        {
            const GfxTextureParam binding = {0, 0, id};
            device->SetTextures(2, 1, &binding);
        }
        else
            m_Scoped.emplace(api, texture, GL_TEXTURE_2D);
    }

private:
    // Stays empty when the device made the bind, so that the destructor has nothing to restore in
    // that case.
    std::optional<ScopedTextureBind> m_Scoped;
};

typedef std::map<TextureID, SparseTextureGLES> SparseTextureMap;
SparseTextureMap* s_SparseTextures = nullptr;
void CreateSparseTextureMap(void*)
{
    // The check makes a second call harmless, which matters because both the runtime's start-up
    // and SparseTextures() call this.
    if (!s_SparseTextures)
        s_SparseTextures = OrvixNew<SparseTextureMap>(kMemGfxDevice);
}
void DestroySparseTextureMap(void*)
{
    OrvixDelete(s_SparseTextures, kMemGfxDevice);
    // Clearing the pointer lets CreateSparseTextureMap build a new map if the runtime starts again
    // or someone asks for the map later.
    s_SparseTextures = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_SparseTexturesRegistrar(&CreateSparseTextureMap, &DestroySparseTextureMap);

// A host that skips the runtime's start-up (a test) gets the map at first use.
SparseTextureMap& SparseTextures()
{
    CreateSparseTextureMap(nullptr);
    return *s_SparseTextures;
}

// What GL is told as internal format: the external one at OpenGL ES 2.0, which wants unsized formats.
GLint InternalOrFormat(const GLApi& api, const GLFormatDesc& desc)
{
    return static_cast<GLint>(api.GetLevel() == kGLES20 ? desc.format : desc.internalFormat);
}

// A compressed format the context cannot sample goes up as 8-bit RGBA, through the decoders the texture
// library installs.
bool NeedsDecoding(int32_t textureFormat, int32_t format)
{
    return IsCompressedTextureFormat(textureFormat) && !GetGraphicsCaps().IsFormatSampleable(format);
}

// The format a texture goes up in: its own where the context samples it; a compressed one decoded to 8-bit
// RGBA; an uncompressed one converted to the first of its format's fallbacks that the context samples and
// the pixel conversions reach (its own when there is none, so the context still gets what it was given).
int32_t UploadableFormat(int32_t textureFormat, int32_t format, bool sRGB)
{
    // Three outcomes: decoded RGBA for a compressed format the context cannot sample, the format
    // itself when it can be sampled, or a fallback. Callers compare the result with the format
    // they passed in, and any difference means the texels have to be rewritten before they are
    // uploaded.
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (NeedsDecoding(textureFormat, format))
        return GLFormatFromTextureFormat(kTexFormatRGBA32, sRGB);
    if (IsCompressedTextureFormat(textureFormat) || caps.IsFormatSampleable(format))
        return format;
    int32_t fallback = format;
    // Each step follows the fallback of the format reached so far, not of the first one. The limit
    // of 8 steps ends the walk even if the descriptions were to lead back to an earlier format.
    for (int32_t step = 0; step < 8; ++step)
    {
        fallback = static_cast<int32_t>(GetTextureFormatDescription(static_cast<GfxFormat>(fallback)).fallbackFormat);
        if (fallback <= 0 || fallback >= kGLFormatCount)
            break;
        const int32_t texture = static_cast<int32_t>(GetTextureFormatOfGfxFormat(static_cast<GfxFormat>(fallback)));
        // When either side is a half or float format the pair counts as reachable without looking
        // up a converter. Other pairs need a usable pixel converter, since ConvertLevel would
        // otherwise have no way to fill the destination.
        const bool reachable = IsHalfOrFloatFormat(textureFormat) || IsHalfOrFloatFormat(texture) || GetPixelConverter(textureFormat, texture).IsUsable();
        // A candidate also needs a known block size, to work out how much to upload, and an
        // uncompressed texture format of its own, because the conversion writes pixels and cannot
        // write blocks.
        if (caps.IsFormatSampleable(fallback) && GetGLFormatBlock(fallback).bytes != 0 && texture != 0 && !IsCompressedTextureFormat(texture) && reachable)
            return fallback;
    }
    return format;
}

// The texture format of what a level is converted to.
int32_t UploadTextureFormat(int32_t uploadFormat) { return static_cast<int32_t>(GetTextureFormatOfGfxFormat(static_cast<GfxFormat>(uploadFormat))); }

// The depth images of one level of an uncompressed format in another one, row by row.
void ConvertLevel(int32_t textureFormat, int32_t destinationFormat, int32_t width, int32_t height, int32_t depth, const uint8_t* source, uint8_t* destination)
{
    const int32_t destinationTexture = UploadTextureFormat(destinationFormat);
    // The depth images are treated as one tall image: a 16 x 16 x 4 level is converted as 16 x 64.
    // This holds because the images follow each other without gaps, with rows of exactly the bytes
    // their width needs.
    ImageReference from, to;
    ImageReferenceInit(from, width, height * depth, TextureFormatBytesForPixels(width, textureFormat), textureFormat, const_cast<uint8_t*>(source));
    ImageReferenceInit(to, width, height * depth, TextureFormatBytesForPixels(width, destinationTexture), destinationTexture, destination);
    PixelFormatRemap(from, to, 0);
}

// The depth images of one level, each decoded on its own; one the decoders cannot take is left transparent
// black so the upload still fills the level.
void DecodeLevel(int32_t textureFormat, int32_t format, int32_t width, int32_t height, int32_t depth, const uint8_t* source, uint8_t* rgba)
{
    // Input and output advance by different amounts per image: the first by the compressed size of
    // a width x height image, the second by 4 bytes for each pixel. An 8 x 8 image always takes
    // 256 bytes of output, whatever its compressed size.
    const size_t image = GetGLFormatLevelSize(format, width, height);
    const size_t decoded = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    for (int32_t z = 0; z < depth; ++z)
        if (!DecodeCompressedTexture(textureFormat, width, height, source + image * static_cast<size_t>(z), image, rgba + decoded * static_cast<size_t>(z)))
            memset(rgba + decoded * static_cast<size_t>(z), 0, decoded);
}

// Every slice's levels (slice i from data + stride × i, its levels in order), each level decoded or converted
// into the scratch first when the destination format differs from the source's. Answers the bytes uploaded.
size_t UploadLevelRange(GLApi& api, GLuint name, GLenum target, int32_t slices, int32_t textureFormat, int32_t sourceFormat, const uint8_t* data,
    size_t stride, int32_t destinationFormat, int32_t width, int32_t height, int32_t depth, int32_t mips, uint8_t* scratch)
{
    // The scratch must hold the converted level 0 of one slice with all its depth images. It is
    // overwritten for each level, which works because a level is handed to GL before the next one
    // is prepared. It is not touched when the two formats are equal.
    size_t uploaded = 0;
    for (int32_t slice = 0; slice < slices; ++slice)
    {
        const uint8_t* source = data + stride * static_cast<size_t>(slice);
        for (int32_t level = 0; level < mips; ++level)
        {
            // Each edge halves by itself and stops at 1, so a 5 x 3 image has levels of 5 x 3, 2 x
            // 1 and 1 x 1. The depth shrinks the same way, which is right for a volume; for arrays
            // and cubes the caller passes a depth of 1 and counts layers or faces as slices.
            const int32_t w = std::max(width >> level, 1), h = std::max(height >> level, 1), d = std::max(depth >> level, 1);
            const size_t sourceSize = GetGLFormatLevelSize(sourceFormat, w, h) * static_cast<size_t>(d);
            const uint8_t* texels = source;
            size_t size = sourceSize;
            if (destinationFormat != sourceFormat)
            {
                if (IsCompressedTextureFormat(textureFormat))
                    DecodeLevel(textureFormat, sourceFormat, w, h, d, source, scratch);
                else
                    ConvertLevel(textureFormat, destinationFormat, w, h, d, source, scratch);
                texels = scratch;
                size = GetGLFormatLevelSize(destinationFormat, w, h) * static_cast<size_t>(d);
            }
            UploadGLTextureLevel(api, name, target, slice, destinationFormat, level, w, h, d, size, texels);
            uploaded += size;
            // The source moves on by its own size, not by the converted one, because the data is
            // laid out in the source format throughout.
            source += sourceSize;
        }
    }
    return uploaded;
}
} // namespace

int32_t AllocateGLTexture(GLApi& api, GLuint texture, GLenum target, int32_t format, int32_t mips, int32_t width, int32_t height, int32_t depth)
{
    const GLFormatBlock& block = GetGLFormatBlock(format);
    int32_t levels = mips;
    if (mips >= 2)
    {
        // The chain is cut where a level would be narrower than one block. With blocks 4 wide,
        // belowBlock is 3, so 9 levels become 7 and the last one of a 256 wide texture is 256 >> 6
        // = 4. With 2 levels the answer is 1. For uncompressed formats with 1 wide blocks
        // belowBlock is 1 and the count stays as asked. Callers must use the returned count and
        // not upload beyond it.
        const int32_t belowBlock = MipCountOf(block.width);
        levels = mips < belowBlock ? 1 : mips - belowBlock + 1;
    }
    const GLFormatDesc& desc = api.translate.Get(format);
    const int32_t dimension = GLTextureDimension(target);
    ScopedTextureBind bind(api, texture, target);
    auto& gl = api.gl;
    if (GetGraphicsCaps().gles.hasTextureStorage)
    {
        GLint immutable = 0;
        // Immutable storage can be given only once, and a second attempt is a GL error. An upload
        // that repeats the shape of an earlier one arrives here with its storage in place and goes
        // on to replace just the texels.
        gl.glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        if (immutable)
            return levels;
    }
    // GL's default minification filter reads mip levels, so a texture with a single level would be
    // incomplete and could not be sampled. The filter therefore follows the level count.
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The base level needs OpenGL ES 3; the highest level is also reachable on 2.0 through an extension.
    if (GetGraphicsCaps().gles.hasTextureMaxLevel)
        gl.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    if (GetGraphicsCaps().hasMipLevelRange)
        gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    // Targets of other dimensions, such as buffer textures, get no storage here.
    if (dimension < 2 || dimension > 6)
        return levels;
    // Bit 0 of the flags marks formats that take immutable storage. One call then provides every
    // level and, for a cube map, all six faces, so the loop over faces further down is only for
    // the other formats.
    if (desc.flags & 1)
    {
        if (dimension == 3 || IsArrayDimension(dimension))
            gl.glTexStorage3D(target, levels, desc.internalFormat, width, height, depth);
        else
            gl.glTexStorage2D(target, levels, desc.internalFormat, width, height);
        return levels;
    }
    const bool threeD = dimension == 3 || IsArrayDimension(dimension);
    const int32_t faces = dimension == 4 ? 6 : 1;
    for (int32_t face = 0; face < faces; ++face)
    {
        // The six face targets are consecutive values starting at positive X, so face 3 is
        // negative Y. The general cube target is used for parameters and mipmaps but is not
        // accepted by the image calls.
        const GLenum faceTarget = dimension == 4 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face) : target;
        if (block.compressed)
        {
            if (threeD)
                gl.glCompressedTexImage3D(target, 0, desc.internalFormat, width, height, depth, 0, 0, nullptr);
            else
                gl.glCompressedTexImage2D(faceTarget, 0, desc.internalFormat, width, height, 0, 0, nullptr);
        }
        else if (threeD)
            gl.glTexImage3D(target, 0, InternalOrFormat(api, desc), width, height, depth, 0, desc.format, desc.type, nullptr);
        else
            gl.glTexImage2D(faceTarget, 0, InternalOrFormat(api, desc), width, height, 0, desc.format, desc.type, nullptr);
    }
    // Only level 0 was given storage: the driver makes the rest of the chain.
    if (mips > 1)
        gl.glGenerateMipmap(target);
    return levels;
}

// Sends one level of one face or layer. The face argument selects the cube face for a cube map and
// the layer for an array; other kinds ignore it. The size matters to the compressed calls alone,
// as GL works out the length of uncompressed data from the dimensions, format and type.
void UploadGLTextureLevel(GLApi& api, GLuint texture, GLenum target, int32_t face, int32_t format, int32_t level, int32_t width, int32_t height,
    int32_t depth, size_t size, const void* data)
{
    const GLFormatDesc& desc = api.translate.Get(format);
    const bool compressed = GetGLFormatBlock(format).compressed;
    const int32_t dimension = GLTextureDimension(target);
    const GLenum faceTarget = dimension == 4 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face) : target;
    const GLsizei bytes = static_cast<GLsizei>(size);
    ScopedTextureBind bind(api, texture, target);
    auto& gl = api.gl;
    // Arrays take this path whatever the format's flags say, so they must have been given storage
    // by AllocateGLTexture first. The layer goes in as the z offset, which leaves the other layers
    // untouched.
    if (IsArrayDimension(dimension))
    {
        if (compressed)
            gl.glCompressedTexSubImage3D(target, level, 0, 0, face, width, height, depth, desc.internalFormat, bytes, data);
        else
            gl.glTexSubImage3D(target, level, 0, 0, face, width, height, depth, desc.format, desc.type, data);
        return;
    }
    // Immutable storage may only be written through the SubImage calls, as redefining one of its
    // levels is an error. Formats without the flag use the full image calls below, which create
    // the level and fill it in one go, so they need no earlier allocation.
    if (desc.flags & 1)
    {
        if (compressed)
            gl.glCompressedTexSubImage2D(faceTarget, level, 0, 0, width, height, desc.internalFormat, bytes, data);
        else if (dimension == 3)
            gl.glTexSubImage3D(target, level, 0, 0, 0, width, height, depth, desc.format, desc.type, data);
        else
            gl.glTexSubImage2D(faceTarget, level, 0, 0, width, height, desc.format, desc.type, data);
        return;
    }
    if (compressed)
        gl.glCompressedTexImage2D(faceTarget, level, desc.internalFormat, width, height, 0, bytes, data);
    else if (dimension == 3)
        gl.glTexImage3D(target, level, InternalOrFormat(api, desc), width, height, depth, 0, desc.format, desc.type, data);
    else
        gl.glTexImage2D(faceTarget, level, InternalOrFormat(api, desc), width, height, 0, desc.format, desc.type, data);
}

// Replaces a rectangle of a level that already exists. The z offset and the depth are used for an
// uncompressed 3D texture only. A compressed region has to follow GL's block alignment, which is
// not checked here.
void UpdateGLTextureRegion(GLApi& api, GLuint texture, GLenum target, int32_t format, int32_t level, int32_t x, int32_t y, int32_t z,
    int32_t width, int32_t height, int32_t depth, size_t size, const void* data)
{
    const GLFormatDesc& desc = api.translate.Get(format);
    ScopedTextureBind bind(api, texture, target);
    if (GetGLFormatBlock(format).compressed)
        api.gl.glCompressedTexSubImage2D(target, level, x, y, width, height, desc.internalFormat, static_cast<GLsizei>(size), data);
    else if (target == GL_TEXTURE_3D)
        api.gl.glTexSubImage3D(target, level, x, y, z, width, height, depth, desc.format, desc.type, data);
    else
        api.gl.glTexSubImage2D(target, level, x, y, width, height, desc.format, desc.type, data);
}

namespace
{
// Desktop GL only; the OpenGL ES headers lack it.
constexpr GLenum kGLTextureLodBias = 0x8501;

// Modes are 0 repeat, 1 clamp, 2 mirror and 3 mirror once. A value outside that range becomes
// repeat, and mirror once becomes plain mirror on a context without it, so GL never receives an
// enum it would reject.
GLenum GLWrapMode(int32_t mode, const GraphicsCaps& caps)
{
    static const GLenum kWrap[] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT, GL_MIRROR_CLAMP_TO_EDGE_EXT};
    if (mode < 0 || mode > 3)
        mode = 0;
    if (mode == 3 && !caps.hasMirrorOnce)
        mode = 2;
    return kWrap[mode];
}
} // namespace

// Works on whatever texture is bound to the target on the active unit, so the caller has to bind
// it first. Settings that depend on a capability are skipped where the context lacks it, because
// setting an unknown parameter raises a GL error.
void ApplyGLSamplerSettings(GLApi& api, GLenum target, const GfxTextureSamplingSettings& settings, bool hasMips, int32_t srgbDecode)
{
    static const GLenum kMag[] = {GL_NEAREST, GL_LINEAR, GL_LINEAR};
    // The first index says whether the texture has mips, the second is the filter mode. Mode 2
    // with mips gives trilinear filtering, while without mips it is the same as mode 1, since a
    // mipmap filter would leave a one-level texture incomplete.
    static const GLenum kMin[2][3] = {{GL_NEAREST, GL_LINEAR, GL_LINEAR}, {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = api.gl;
    const int32_t filter = settings.filterMode >= 0 && settings.filterMode < 3 ? settings.filterMode : 0;
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(GLWrapMode(settings.wrapU, caps)));
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(GLWrapMode(settings.wrapV, caps)));
    if (caps.has3DTextures)
        gl.glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(GLWrapMode(settings.wrapW, caps)));
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(kMag[filter]));
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(kMin[hasMips ? 1 : 0][filter]));
    if (settings.anisoLevel > 0 && caps.hasAnisotropicFiltering)
        gl.glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(settings.anisoLevel, caps.maxAnisotropy));
    if (caps.isNotESLevel)
        gl.glTexParameterf(target, kGLTextureLodBias, settings.mipBias);
    if (caps.hasShadowSamplers)
    {
        // Mode 1 turns depth comparison off and mode 0 turns it on with less-or-equal. With other
        // values the texture keeps the comparison it had.
        if (settings.compareMode == 1)
            gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
        else if (settings.compareMode == 0)
        {
            gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            gl.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
    }
    if (caps.gles.hasSRGBDecode)
        gl.glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, srgbDecode == 0 ? GL_SKIP_DECODE_EXT : GL_DECODE_EXT);
}

// Unlike ApplyGLSamplerSettings, this uses the same filter for shrinking and enlarging and never a
// mipmap one, so a texture read through such a sampler is sampled at its base level.
GLuint CreateGLSamplerObject(GLApi& api, int32_t filter, int32_t wrapU, int32_t wrapV, int32_t wrapW, int32_t anisotropy)
{
    static const GLenum kFilter[] = {GL_NEAREST, GL_LINEAR, GL_LINEAR};
    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = api.gl;
    GLuint sampler = 0;
    gl.glGenSamplers(1, &sampler);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(GLWrapMode(wrapU, caps)));
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(GLWrapMode(wrapV, caps)));
    if (caps.has3DTextures)
        gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(GLWrapMode(wrapW, caps)));
    const GLenum f = kFilter[filter >= 0 && filter < 3 ? filter : 0];
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(f));
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(f));
    if (anisotropy > 0 && caps.hasAnisotropicFiltering)
        gl.glSamplerParameteri(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(anisotropy, caps.maxAnisotropy));
    return sampler;
}

void DeleteGLSamplerObject(GLApi& api, GLuint& sampler)
{
    // Both 0 and kGLNoName mean there is nothing to delete. The variable ends up as kGLNoName, so
    // a second call with it does nothing.
    if (sampler == 0 || sampler == kGLNoName)
        return;
    api.gl.glDeleteSamplers(1, &sampler);
    sampler = kGLNoName;
}

GLuint SamplerObjectsGLES::Get(GLApi& api, uint32_t key)
{
    // A key out of range gives sampler 0. Binding 0 to a unit makes GL use the sampling parameters
    // stored in the texture itself.
    if (key >= kGLSamplerKeyCount)
        return 0;
    GLuint& sampler = m_Samplers[key];
    // Samplers are made when first asked for and kept in the slot of their key. The key packs four
    // fields of two bits each: filter, then wrap U, V and W from the low end. Key 22 (binary 00 01
    // 01 10) is filter 2 with U and V clamped and W repeating. Anisotropy is not part of the key,
    // hence the fixed 0.
    if (sampler == 0)
        sampler = CreateGLSamplerObject(api, static_cast<int32_t>(key & 3u), static_cast<int32_t>((key >> 2) & 3u),
            static_cast<int32_t>((key >> 4) & 3u), static_cast<int32_t>((key >> 6) & 3u), 0);
    return sampler;
}

void SamplerObjectsGLES::DestroyAll(GLApi& api)
{
    for (GLuint& sampler : m_Samplers)
    {
        DeleteGLSamplerObject(api, sampler);
        // DeleteGLSamplerObject leaves kGLNoName in the slot, or nothing changed if it was empty.
        // Get takes only 0 to mean empty, so without this reset it would hand out kGLNoName as a
        // sampler.
        sampler = 0;
    }
}

// Empties the slots without any GL call, whereas DestroyAll also deletes the objects. Get makes
// new samplers afterwards.
void SamplerObjectsGLES::ForgetAll()
{
    for (GLuint& sampler : m_Samplers)
        sampler = 0;
}

int32_t SamplerObjectsGLES::Count() const
{
    int32_t count = 0;
    for (GLuint sampler : m_Samplers)
        count += sampler != 0 ? 1 : 0;
    return count;
}

void TextureUnitsGLES::Forget()
{
    // With no unit counted as used and no key known, the next Bind on a unit sends its texture
    // again and, where sampler objects are in use, its sampler too.
    for (Unit& u : m_Units)
        u = {0, kGLNoSamplerKey, GL_TEXTURE_2D, false};
    m_UsedUnits = 0;
}

// Gives a unit a texture and a sampler and skips the calls that would change nothing. A unit out
// of range is ignored. The unit becomes the active one even when both binds are skipped, so later
// calls that act on the active unit can rely on it.
void TextureUnitsGLES::Bind(GLApi& api, SamplerObjectsGLES& samplers, int32_t unit, GLuint name, GLenum target, uint32_t samplerKey)
{
    if (unit < 0 || unit >= kGLMaxTextureUnits)
        return;
    Unit& u = m_Units[unit];
    api.ActiveTextureUnit(unit);
    // Other users of the unit (the blit, skinning) bind their own sampler in the GL cache alone: the key
    // holds only while that cache still shows its sampler.
    if ((GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute) &&
        (!u.keyKnown || u.samplerKey != samplerKey || api.GetBoundSampler(unit) != samplers.Get(api, samplerKey)))
    {
        api.BindSampler(unit, samplers.Get(api, samplerKey));
        u.samplerKey = samplerKey;
        u.keyKnown = true;
    }
    // Units at or above the mark have not been bound since the last Forget, so their stored name
    // is not consulted and the bind always happens. A first bind on unit 3 raises the mark to 4.
    if (unit >= m_UsedUnits)
        m_UsedUnits = unit + 1;
    // A name deleted elsewhere (a surface's texture) was unbound in the GL cache and may come back for a new
    // texture, so the unit holds the name only while that cache agrees.
    else if (u.name == name && u.target == target && api.GetBoundTexture(unit) == name)
        return;
    api.BindTexture(unit, name, target);
    u.name = name;
    u.target = target;
}

void AttachGLTextureBuffer(GLApi& api, GLuint texture, uint32_t internalFormat, GLuint buffer)
{
    // The entry point is null on contexts without buffer textures, and then the call does nothing.
    if (!api.gl.glTexBuffer)
        return;
    ScopedTextureBind bind(api, texture, GL_TEXTURE_BUFFER);
    api.gl.glTexBuffer(GL_TEXTURE_BUFFER, internalFormat, buffer);
}

void CopyGLImage(GLApi& api, const GLImageCopy& c)
{
    if (!GetGraphicsCaps().copyTextureMask || !api.gl.glCopyImageSubData || c.slices < 1)
        return;
    // Each level halves the width and height of the region, down to 1, but the offsets are passed
    // unchanged for every level. The depth shrinks only for a 3D destination; for others each call
    // copies a single layer and the outer loop moves to the next one on both sides.
    const bool volume = c.destinationTarget == GL_TEXTURE_3D;
    for (int32_t slice = 0; slice < c.slices; ++slice)
        for (int32_t level = 0; level < c.levels; ++level)
            api.gl.glCopyImageSubData(c.sourceName, c.sourceTarget, c.sourceLevel + level, c.sourceX, c.sourceY, c.sourceZ + slice, c.destinationName,
                c.destinationTarget, c.destinationLevel + level, c.destinationX, c.destinationY, c.destinationZ + slice, std::max(c.width >> level, 1),
                std::max(c.height >> level, 1), volume ? std::max(c.depth >> level, 1) : 1);
}

// Fills the chain from the base level. GL needs that level to have storage, so this belongs after
// the upload of level 0.
void GenerateGLMipmaps(GLApi& api, GLuint texture, GLenum target)
{
    ScopedTextureBind bind(api, texture, target);
    api.gl.glGenerateMipmap(target);
}

void DeleteGLTexture(GLApi& api, GLuint& texture)
{
    if (texture == 0 || texture == kGLNoName)
        return;
    const int32_t active = api.GetActiveUnit();
    const int32_t units = std::min(GetGraphicsCaps().maxTextureUnits, kGLMaxTextureUnits);
    // The name is taken off each unit that holds it before it dies. GL may give the same number to
    // the next texture, and a cache still listing it would look as if the new texture were already
    // bound. These binds can change the active unit, which is why it was saved and is set again
    // afterwards.
    for (int32_t unit = 0; unit < units; ++unit)
        if (api.GetBoundTexture(unit) == texture)
            api.BindTexture(unit, 0, api.GetBoundTextureTarget(unit));
    if (active >= 0)
        api.ActiveTextureUnit(active);
    api.gl.glDeleteTextures(1, &texture);
    // Writing back through the reference marks the caller's variable as deleted, so deleting it
    // twice has no effect. A caller that wants 0 for "none" has to set that itself, as
    // DropLinearView does.
    texture = kGLNoName;
}

namespace
{
constexpr GLenum kGLTextureTargetQuery = 0x1006; // GL_TEXTURE_TARGET
constexpr GLenum kGLTextureExternal = 0x8D65;    // GL_TEXTURE_EXTERNAL_OES

struct TargetCandidates
{
    GLenum targets[1 + kGLMaxExtraTextureTargets];
    int32_t count;
};

TargetCandidates CandidateTargets(const GLTextureTargetProbe& probe, int32_t dimension)
{
    // The standard target of the dimension always comes first, so targets[0] is what the methods
    // below fall back on when none of the candidates matches. The array has room for it plus the
    // largest number of extra targets.
    TargetCandidates c = {{GLTextureTarget(dimension)}, 1};
    for (int32_t i = 0; i < probe.extraTargetCount && i < kGLMaxExtraTextureTargets; ++i)
        c.targets[c.count++] = probe.extraTargets[i];
    return c;
}

// Asks the driver which target the name was made with. The answer is accepted only if it belongs
// to the requested dimension. If the query leaves 0, or the name is of another kind, the standard
// target is returned.
GLenum TargetByQuery(GLApi& api, int32_t dimension, GLuint name)
{
    const GLenum standard = GLTextureTarget(dimension);
    if (!GetGraphicsCaps().gles.hasDirectStateAccess || !api.gl.glGetTextureParameteriv)
        return standard;
    GLint target = 0;
    api.gl.glGetTextureParameteriv(name, kGLTextureTargetQuery, &target);
    return GLTextureDimension(static_cast<GLenum>(target)) == dimension ? static_cast<GLenum>(target) : standard;
}

// Binding a name to a target other than the one it was made with is an error.
GLenum TargetByBindError(GLApi& api, const TargetCandidates& candidates, GLuint name)
{
    // Errors raised by earlier calls would be taken for failed binds, so they are read off first.
    // The limit of 64 keeps this from looping forever on a context that goes on reporting errors.
    for (int32_t drained = 0; drained < 64 && api.gl.glGetError() != GL_NO_ERROR; ++drained)
    {
    }
    GLenum found = 0;
    for (int32_t i = 0; i < candidates.count && !found; ++i)
    {
        api.gl.glBindTexture(candidates.targets[i], name);
        if (api.gl.glGetError() == GL_NO_ERROR)
            found = candidates.targets[i];
    }
    const int32_t unit = std::max(api.GetActiveUnit(), 0);
    // The trial binds above went straight to GL and the cache knows nothing of them. Binding the
    // cached name again brings the two back into agreement.
    api.gl.glBindTexture(api.GetBoundTextureTarget(unit), api.GetBoundTexture(unit));
    return found ? found : candidates.targets[0];
}

// Attaches the name to a framebuffer under each candidate target and takes the first that makes it
// complete. Only dimensions 2 and 3 can be tested like this; others get the standard target. The
// texture needs a level 0 that can be rendered to, or no candidate will match.
GLenum TargetByFramebuffer(GLApi& api, int32_t dimension, const TargetCandidates& candidates, GLuint name)
{
    if (dimension != 2 && dimension != 3)
        return candidates.targets[0];
    // This is a reference into the API object, so the framebuffer is created once and used again
    // by later probes.
    GLFramebufferGLES& test = api.TestFramebuffer();
    if (test == kGLNoFramebuffer)
        test = CreateGLFramebuffer(api);
    const GLFramebufferGLES previous = GetBoundGLFramebuffer(api, 1);
    BindGLFramebuffer(api, 1, test);
    GLenum found = 0;
    for (int32_t i = 0; i < candidates.count && !found; ++i)
    {
        if (dimension == 2)
            api.gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, candidates.targets[i], name, 0);
        else if (api.gl.glFramebufferTexture3D)
            api.gl.glFramebufferTexture3D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, candidates.targets[i], name, 0, 0);
        if (api.gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
            found = candidates.targets[i];
    }
    BindGLFramebuffer(api, 1, previous);
    return found ? found : candidates.targets[0];
}

GLenum TargetByMethod(GLApi& api, GLTextureTargetMethod method, int32_t dimension, const TargetCandidates& candidates, GLuint name)
{
    switch (method)
    {
        case kGLTargetMethodQuery: return TargetByQuery(api, dimension, name);
        case kGLTargetMethodBindError: return TargetByBindError(api, candidates, name);
        case kGLTargetMethodFramebuffer: return TargetByFramebuffer(api, dimension, candidates, name);
        default: return candidates.targets[0];
    }
}

// The first way that tells every candidate's test texture its own target.
GLTextureTargetMethod ChooseTargetMethod(GLApi& api, int32_t dimension, const TargetCandidates& candidates)
{
    const int32_t unit = std::max(api.GetActiveUnit(), 0);
    const GLuint boundName = api.GetBoundTexture(unit);
    const GLenum boundTarget = api.GetBoundTextureTarget(unit);
    GLuint tests[1 + kGLMaxExtraTextureTargets] = {};
    for (int32_t i = 0; i < candidates.count; ++i)
    {
        api.gl.glGenTextures(1, &tests[i]);
        if (candidates.targets[i] != kGLTextureExternal)
            AllocateGLTexture(api, tests[i], candidates.targets[i], 7, 1, 1, 1, 1);
    }
    GLTextureTargetMethod chosen = kGLTargetMethodStandard;
    for (GLTextureTargetMethod method : {kGLTargetMethodQuery, kGLTargetMethodBindError, kGLTargetMethodFramebuffer})
    {
        bool all = true;
        // A method counts only if it is right for every candidate, and the first miss ends its
        // trial. The order of the list is the order of preference. If all three fail, the standard
        // method stays chosen and the probe then always answers targets[0].
        for (int32_t i = 0; i < candidates.count && all; ++i)
            all = TargetByMethod(api, method, dimension, candidates, tests[i]) == candidates.targets[i];
        if (all)
        {
            chosen = method;
            break;
        }
    }
    for (int32_t i = 0; i < candidates.count; ++i)
        DeleteGLTexture(api, tests[i]);
    // The trial may have changed what is bound, so the texture noted at the start is bound again
    // directly, leaving GL as it was on that unit.
    api.gl.glBindTexture(boundTarget, boundName);
    return chosen;
}
} // namespace

// Finds the target of a texture whose name came from elsewhere. An unknown dimension answers 0.
GLenum ProbeGLTextureTarget(GLApi& api, int32_t dimension, GLuint name)
{
    if (dimension < 0 || dimension >= kGLTextureDimensionCount)
        return 0;
    GLTextureTargetProbe& probe = api.TextureTargetProbe(dimension);
    const TargetCandidates candidates = CandidateTargets(probe, dimension);
    // The choice is stored per dimension, so the test textures are made at most once for each.
    // With a single candidate there is nothing to tell apart and no test is needed.
    if (probe.method == kGLTargetMethodUndecided)
        probe.method = candidates.count == 1 ? kGLTargetMethodStandard : ChooseTargetMethod(api, dimension, candidates);
    return TargetByMethod(api, probe.method, dimension, candidates, name);
}

// The record's fields in their order: name, random-write sequence, target, format, size, mips, internal
// format, linear view.
static_assert(offsetof(TextureGLES, lastWrite) < offsetof(TextureGLES, target) && offsetof(TextureGLES, target) < offsetof(TextureGLES, format) &&
        offsetof(TextureGLES, mips) < offsetof(TextureGLES, internalFormat) && offsetof(TextureGLES, internalFormat) < offsetof(TextureGLES, linearView),
    "texture record field order");

// A new record describes a 1 x 1 x 1 RGBA8 texture with no GL name. Its internal format of 0 shows
// that nothing has been uploaded yet, and UploadTexture relies on that to keep a newly made name.
TextureGLES MakeFreshTextureRecord()
{
    TextureGLES record = {};
    record.target = GL_TEXTURE_2D;
    record.format = kGLFormatRGBA8;
    record.width = record.height = record.depth = record.mips = 1;
    return record;
}

TextureMapGLES::TextureMapGLES(GLApi& api) : m_Api(api), m_Map(GetTextureIdMap())
{
    // The shared id map is used if there is one. Only a map made here is stored in m_OwnMap as
    // well, so the destructor leaves the shared one alone.
    if (!m_Map)
        m_Map = m_OwnMap = OrvixNew<TextureIdMap>(kMemGfxDevice);
}

TextureMapGLES::~TextureMapGLES()
{
    // Delete ends in Forget, which takes the id out of m_Ids, so the list shrinks with each turn.
    // This must come before the map is released, since Delete looks its records up there.
    while (!m_Ids.empty())
        Delete(m_Ids.back());
    OrvixDelete(m_OwnMap, kMemGfxDevice);
}

TextureGLES* TextureMapGLES::Find(TextureID id) { return static_cast<TextureGLES*>(m_Map->Query(id)); }

// The record is copied to the heap and belongs to this object until Forget frees it, so the
// pointer stays valid while other ids come and go. An id the map refuses gets the one static
// record, whose contents last until the next refusal. Callers check with Find first, so an id
// enters m_Ids once.
TextureGLES* TextureMapGLES::Insert(TextureID id, const TextureGLES& record)
{
    TextureGLES* made = OrvixNew<TextureGLES>(kMemGfxDevice, record);
    if (!m_Map->Update(id, made))
    {
        // A marker id cannot be mapped: the record still serves the caller but is not kept.
        static TextureGLES s_Unmapped;
        OrvixDelete(made, kMemGfxDevice);
        s_Unmapped = record;
        return &s_Unmapped;
    }
    m_Ids.push_back(id);
    return made;
}

// Makes a record without a GL texture, with its name still 0. FindOrCreate is the one that
// generates a name too.
TextureGLES& TextureMapGLES::FindOrCreateRecord(TextureID id)
{
    if (TextureGLES* found = Find(id))
        return *found;
    return *Insert(id, MakeFreshTextureRecord());
}

// For an id that is already known, the target argument is ignored and the record may have a
// different one. Callers have to compare it themselves, as UploadTexture and CreateSparseTexture
// do.
TextureGLES& TextureMapGLES::FindOrCreate(TextureID id, GLenum target)
{
    if (TextureGLES* found = Find(id))
        return *found;
    TextureGLES record = MakeFreshTextureRecord();
    record.target = target;
    m_Api.gl.glGenTextures(1, &record.name);
    return *Insert(id, record);
}

void TextureMapGLES::DropLinearView(TextureGLES& record)
{
    if (record.linearView != 0)
        DeleteGLTexture(m_Api, record.linearView);
    record.linearView = 0;
}

// Replaces or adds a record without calling GL. Names held by a record that is overwritten are not
// deleted, so they remain the concern of whoever created them.
void TextureMapGLES::Register(TextureID id, const TextureGLES& record)
{
    if (TextureGLES* found = Find(id))
        *found = record;
    else
        Insert(id, record);
}

void TextureMapGLES::Forget(TextureID id)
{
    TextureGLES* record = Find(id);
    if (!record)
        return;
    m_Map->Remove(id);
    OrvixDelete(record, kMemGfxDevice);
    for (size_t i = 0; i < m_Ids.size(); ++i)
        if (m_Ids[i] == id)
        {
            // The last id fills the gap, which avoids shifting the rest but does not keep the ids
            // in order. GL names are left alive here; Delete is the method that destroys them.
            m_Ids[i] = m_Ids.back();
            m_Ids.pop_back();
            break;
        }
}

void TextureMapGLES::Delete(TextureID id)
{
    TextureGLES* record = Find(id);
    if (!record)
    {
        Forget(id);
        return;
    }
    ForgetSparseTexture(id);
    // Other threads read records through the map: the record leaves it before its names die.
    GLuint name = record->name, linearView = record->linearView;
    Forget(id);
    if (linearView != 0)
        DeleteGLTexture(m_Api, linearView);
    DeleteGLTexture(m_Api, name);
}

// Uploads a whole texture. All checks come before the record is touched, so a refused upload
// creates no record and leaves an existing one as it was. A sliceStride of 0 means that the slices
// follow each other without gaps.
bool TextureMapGLES::UploadTexture(TextureID id, int32_t dimension, int32_t textureFormat, const uint8_t* data, size_t dataSize, int32_t width,
    int32_t height, int32_t depth, int32_t mips, bool sRGB, size_t sliceStride)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t format = GLFormatFromTextureFormat(textureFormat, sRGB);
    const GLenum target = GLTextureTarget(dimension);
    const bool array = IsArrayDimension(dimension);
    const bool supported = dimension == 2 || dimension == 4 || ((dimension == 3 || array) && m_Api.GetLevel() != kGLES20);
    if (format == kGLFormatNone || GetGLFormatBlock(format).bytes == 0 || !supported)
    {
        ErrorStringFormat("Texture %d has format %d, which the OpenGL ES device cannot upload; it is left empty.", id, textureFormat);
        return false;
    }
    // Slices each carry a whole mip chain: cube faces, array layers (six per cube of a cube array).
    const int32_t slices = dimension == 4 ? 6 : array ? depth : 1;
    const int32_t volume = dimension == 3 ? depth : 1;
    // Faces of cubes and cube arrays have their own size limit. The 32 level cap in the check
    // below also keeps the shifts by level inside the width of the type.
    const int32_t limit = dimension == 4 || dimension == 6 ? caps.maxCubeMapSize : caps.maxTextureSize;
    const bool badDepth = (dimension == 3 && (depth <= 0 || depth > caps.maxTextureSize)) ||
        (array && (depth <= 0 || depth > caps.maxTextureArraySlices || (dimension == 6 && depth % 6 != 0)));
    if (width <= 0 || height <= 0 || width > limit || height > limit || mips <= 0 || mips > 32 || badDepth)
    {
        ErrorStringFormat("Texture %d of %dx%dx%d with %d mip levels is outside what the OpenGL ES device takes (1 to %d); it is left empty.", id, width,
            height, depth, mips, limit);
        return false;
    }
    auto levelSize = [&](int32_t level) {
        return GetGLFormatLevelSize(format, std::max(width >> level, 1), std::max(height >> level, 1)) * static_cast<size_t>(std::max(volume >> level, 1));
    };
    size_t chain = 0;
    for (int32_t level = 0; level < mips; ++level)
        chain += levelSize(level);
    const size_t stride = sliceStride != 0 ? sliceStride : chain;
    // The last slice needs only its own chain, not a full stride. A 4 x 4 cube map with 3 levels
    // at 4 bytes per pixel has a chain of 64 + 16 + 4 = 84 bytes, so it needs 84 x 5 + 84 = 504
    // packed, or 128 x 5 + 84 = 724 with a stride of 128.
    const size_t needed = stride * static_cast<size_t>(slices - 1) + chain;
    if (!data || dataSize < needed)
    {
        ErrorStringFormat("Texture %d has %zu bytes of data where its %dx%d image with %d mip levels needs %zu; it is left empty.", id,
            data ? dataSize : 0, width, height, mips, needed);
        return false;
    }
    const int32_t uploadFormat = UploadableFormat(textureFormat, format, sRGB);
    const bool convert = uploadFormat != format;
    // Decoding a compressed texture is reported. An uncompressed one that found a fallback passes
    // without a message, and one that found none is uploaded as it is with a warning.
    if (convert && IsCompressedTextureFormat(textureFormat))
        WarnCompressedTextureDecompressed(textureFormat);
    else if (!caps.IsFormatSampleable(uploadFormat))
        WarningStringFormat("Texture %d uses format %d, which this device cannot sample.", id, textureFormat);

    TextureGLES& record = FindOrCreate(id, target);
    if (record.name == 0 || record.name == kGLNoName)
    {
        // A record known without a texture of its own (registered as name 0) must not fill GL's default one.
        m_Api.gl.glGenTextures(1, &record.name);
        record.target = target;
        // With the internal format at 0 the new name counts as having no storage, so the shape
        // check further down does not replace it straight away.
        record.internalFormat = 0;
    }
    else if (record.target != target)
    {
        // A texture id that changes kind gets a fresh GL texture.
        DropLinearView(record);
        DeleteGLTexture(m_Api, record.name);
        m_Api.gl.glGenTextures(1, &record.name);
        record.target = target;
    }
    // The record's depth is the real depth for a volume, 6 for a cube map, the layer count for an
    // array and 1 for a flat texture.
    const int32_t storedDepth = dimension == 3 ? depth : slices;
    // Array textures always take their storage whole first.
    const bool immutable = (m_Api.translate.Get(uploadFormat).flags & 1) != 0 || array;
    if (immutable && record.name != 0 &&
        (record.format != uploadFormat || record.width != width || record.height != height || record.depth != storedDepth || record.mips != mips) &&
        record.internalFormat != 0)
    {
        // Immutable storage cannot change shape: a new GL texture takes it.
        DropLinearView(record);
        DeleteGLTexture(m_Api, record.name);
        m_Api.gl.glGenTextures(1, &record.name);
    }
    record.format = uploadFormat;
    // After a conversion the record names the format that GL actually holds, not the one the
    // caller supplied.
    record.engineFormat = convert ? UploadTextureFormat(uploadFormat) : textureFormat;
    record.internalFormat = m_Api.translate.Get(uploadFormat).internalFormat;
    record.width = width;
    record.height = height;
    record.depth = storedDepth;
    int32_t levels = mips;
    if (immutable)
        levels = AllocateGLTexture(m_Api, record.name, target, uploadFormat, mips, width, height, dimension == 3 ? depth : array ? slices : 1);
    // AllocateGLTexture may have dropped levels smaller than a block, so the record keeps the
    // count that exists and the upload below stops there. The stride still comes from the full
    // chain, so later slices are found at the right place.
    record.mips = levels;
    // One scratch level serves every level and slice: level 0 of one slice, converted.
    dynamic_array<uint8_t> scratch(kMemTempAlloc);
    if (convert)
        scratch.resize(GetGLFormatLevelSize(uploadFormat, width, height) * static_cast<size_t>(volume));
    UploadLevelRange(m_Api, record.name, target, slices, textureFormat, format, data, stride, uploadFormat, width, height, volume, std::min(levels, mips),
        scratch.data());
    const bool swizzle = caps.gles.hasTextureSwizzle && !convert;
    // A mutable texture got its levels one by one and GL still expects a full chain down to 1 x 1.
    // Naming the last uploaded level makes a shorter chain complete. Textures given storage up
    // front had this handled in AllocateGLTexture. The swizzle is skipped after a conversion,
    // since the texels then no longer have the source format's layout.
    if ((!immutable && caps.gles.hasTextureMaxLevel) || swizzle)
    {
        ScopedTextureBind bind(m_Api, record.name, target);
        if (!immutable && caps.gles.hasTextureMaxLevel)
            m_Api.gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
        if (swizzle)
        {
            // The channels as the format's description reads them, except where GL's components hold alpha
            // first: those descriptions list the stored order (ARGB32, ARGBFloat) or the order from the low
            // bits (ARGB4444, which the 4-4-4-4 packing reads from the high ones).
            static const GLint kComponents[6] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_ZERO, GL_ONE};
            GLint sources[4] = {GL_GREEN, GL_BLUE, GL_ALPHA, GL_RED};
            const bool alphaFirst = format == 75 || format == 84 || format == 85 || format == 86; // BGRA4, ARGB8 (sRGB, linear), ARGB32F
            if (!alphaFirst)
                for (int32_t i = 0; i < 4; ++i)
                    sources[i] = kComponents[std::min<uint32_t>(GetTextureFormatDescription(static_cast<GfxFormat>(format)).swizzle[i], 5)];
            const GLenum names[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
            for (int32_t i = 0; i < 4; ++i)
                m_Api.gl.glTexParameteri(target, names[i], sources[i]);
        }
    }
    return true;
}

// Replaces a rectangle of one level of a flat texture. The id must already have a record with the
// GL_TEXTURE_2D target, as none is created here.
bool TextureMapGLES::UploadSubImage(TextureID id, int32_t textureFormat, const uint8_t* data, size_t dataSize, int32_t mip, int32_t x, int32_t y,
    int32_t width, int32_t height)
{
    TextureGLES* record = Find(id);
    const int32_t format = GLFormatFromTextureFormat(textureFormat, false);
    if (record && format != kGLFormatNone && (record->name == 0 || record->name == kGLNoName))
    {
        // As with whole uploads: a record without a texture of its own must not write into GL's default one.
        m_Api.gl.glGenTextures(1, &record->name);
        record->target = GL_TEXTURE_2D;
        record->internalFormat = 0;
    }
    if (!record || record->target != GL_TEXTURE_2D || format == kGLFormatNone)
    {
        ErrorStringFormat("Texture %d cannot take a region in format %d.", id, textureFormat);
        return false;
    }
    const int32_t levelWidth = std::max(record->width >> mip, 1);
    const int32_t levelHeight = std::max(record->height >> mip, 1);
    const size_t needed = GetGLFormatLevelSize(format, width, height);
    // The offset is taken from the level's size instead of being added to the region's, so huge
    // values cannot overflow. On a 64 wide level with x at 48, a width of 16 fits and 17 is
    // refused.
    if (mip < 0 || mip >= record->mips || x < 0 || y < 0 || width <= 0 || height <= 0 || width > levelWidth - x || height > levelHeight - y ||
        !data || dataSize < needed)
    {
        ErrorStringFormat("The region %dx%d at (%d, %d) of mip level %d does not fit texture %d or its data; nothing is uploaded.", width, height, x, y,
            mip, id);
        return false;
    }
    const int32_t uploadFormat = UploadableFormat(textureFormat, format, false);
    if (uploadFormat == format)
    {
        // Passes the bytes the region needs, not the size of the caller's buffer, so surplus data
        // is ignored.
        UpdateGLTextureRegion(m_Api, record->name, GL_TEXTURE_2D, format, mip, x, y, 0, width, height, 1, needed, data);
        return true;
    }
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    converted.resize(GetGLFormatLevelSize(uploadFormat, width, height));
    if (IsCompressedTextureFormat(textureFormat))
        DecodeLevel(textureFormat, format, width, height, 1, data, converted.data());
    else
        ConvertLevel(textureFormat, uploadFormat, width, height, 1, data, converted.data());
    UpdateGLTextureRegion(m_Api, record->name, GL_TEXTURE_2D, uploadFormat, mip, x, y, 0, width, height, 1, converted.size(), converted.data());
    return true;
}

// Reads from the framebuffer bound for reading into a part of the image. The answer is false, with
// the image unchanged, when nothing is left after clipping or no conversion to its format exists.
bool ReadbackImageGLES(GLApi& api, ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX,
    int32_t destY, int32_t framebufferWidth, int32_t framebufferHeight, bool floatSource)
{
    if (!image.pixels)
        return false;
    // Clip the source to the framebuffer, moving the destination with it, then the destination to the image.
    auto clip = [](int32_t& start, int32_t& size, int32_t& other, int32_t limit) {
        if (start < 0)
        {
            size += start;
            other -= start;
            start = 0;
        }
        if (size > limit - start)
            size = limit - start;
    };
    clip(left, width, destX, framebufferWidth);
    clip(bottom, height, destY, framebufferHeight);
    clip(destX, width, left, image.width);
    clip(destY, height, bottom, image.height);
    if (width <= 0 || height <= 0)
        return false;
    const int32_t sourceFormat = floatSource ? kTexFormatRGBAFloat : kTexFormatRGBA32;
    const size_t sourcePixel = floatSource ? 16 : 4;
    // GL delivers either RGBA bytes or RGBA floats. An image in that same format is copied, a byte
    // source uses the general converter, and a float source goes to half and float formats in one
    // step.
    PixelConverter converter;
    const bool direct = image.format == sourceFormat;
    if (!direct && !floatSource)
        converter = GetPixelConverter(sourceFormat, image.format);
    else if (!direct && IsHalfOrFloatFormat(image.format))
        converter.first = GetFloatToFloatRowFunction(sourceFormat, image.format);
    else if (!direct)
    {
        // Float rows reach the integer formats through ARGB32.
        converter.first = GetFloatToARGB32RowFunction(sourceFormat);
        if (image.format != kTexFormatARGB32)
        {
            // The second step starts from the ARGB32 pixels the first one produced, and these take
            // 4 bytes each in the temporary row.
            converter.twoStep = true;
            converter.second = GetPixelRowFunction(kTexFormatARGB32, image.format, kPixelRowConvert);
            converter.tempBytesPerPixel = 4;
        }
    }
    if (!direct && !converter.IsUsable())
        return false;
    dynamic_array<uint8_t> rows(kMemTempAlloc);
    rows.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * sourcePixel);
    // Rows must follow each other without padding, because the loop below finds them at multiples
    // of width times the pixel size.
    api.gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    api.gl.glReadPixels(left, bottom, width, height, GL_RGBA, floatSource ? GL_FLOAT : GL_UNSIGNED_BYTE, rows.data());
    const int32_t bytesPerPixel = static_cast<int32_t>(GetPixelFormatDesc(image.format).bytesPerPixel);
    // GL returns the bottom row first, so that row goes to destY and the following ones to higher
    // rows of the image, without a flip.
    for (int32_t row = 0; row < height; ++row)
    {
        uint8_t* destination = image.Row(destY + row) + static_cast<intptr_t>(destX) * bytesPerPixel;
        const uint8_t* source = rows.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * sourcePixel;
        if (direct)
            memcpy(destination, source, static_cast<size_t>(width) * sourcePixel);
        else
        {
            PixelRowJob job = {};
            job.destination = destination;
            job.source = source;
            job.count = static_cast<uint64_t>(width);
            RunPixelConverter(converter, job);
        }
    }
    return true;
}

// Gives a texture sparse storage and answers the size of its tiles, or 1 x 1 if it was refused.
// The old entry is removed first, so after a refusal UploadSparseTile finds none and does nothing.
SparseTextureInfo TextureMapGLES::CreateSparseTexture(TextureID id, int32_t width, int32_t height, int32_t textureFormat, int32_t mips, GfxDevice* device)
{
    ForgetSparseTexture(id);
    const SparseTextureInfo refused = {1, 1};
    const int32_t format = GLFormatFromTextureFormat(textureFormat, false);
    if (format == kGLFormatNone || width <= 0 || height <= 0 || mips <= 0 || mips > 32)
        return refused;
    TextureGLES& record = FindOrCreate(id, GL_TEXTURE_2D);
    if (record.target != GL_TEXTURE_2D)
        return refused;
    // The record describes the texture even when the driver then refuses the sparse storage.
    const GLFormatDesc& desc = m_Api.translate.Get(format);
    record.format = format;
    record.engineFormat = textureFormat;
    record.width = width;
    record.height = height;
    record.depth = 1;
    record.mips = mips;
    // The parameter and storage calls below act on the bound texture, so this object has to live
    // until the end of the method.
    SparseTextureBind bind(m_Api, device, id, record.name);
    if (!GetGraphicsCaps().hasSparseTextures || !m_Api.gl.glTexPageCommitment)
        return refused;
    GLint tileWidth = 0, tileHeight = 0;
    m_Api.gl.glGetInternalformativ(GL_TEXTURE_2D, desc.internalFormat, GL_VIRTUAL_PAGE_SIZE_X_EXT, 1, &tileWidth);
    m_Api.gl.glGetInternalformativ(GL_TEXTURE_2D, desc.internalFormat, GL_VIRTUAL_PAGE_SIZE_Y_EXT, 1, &tileHeight);
    // The size must be a whole number of tiles: with 128 wide tiles 256 passes, while 300 leaves
    // 44 and is refused. A tile size of -1 passes any texture size. One still at 0, because the
    // driver reported nothing, refuses, as width and height are above 0 here.
    auto fits = [](GLint tile, int32_t size) { return tile == -1 || (tile > 0 && size % tile == 0) || (tile == 0 && size == 0); };
    if (!fits(tileWidth, width) || !fits(tileHeight, height))
    {
        ErrorStringFormat("Sparse textures on OpenGL must be multiple of tile size. Tile size for this format is %ix%i; trying to create texture of size %ix%i",
            tileWidth, tileHeight, width, height);
        return refused;
    }
    record.internalFormat = desc.internalFormat;
    // The texture has to be marked sparse before it gets its storage, because storage that is
    // already immutable cannot be turned sparse.
    m_Api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SPARSE_EXT, GL_TRUE);
    m_Api.gl.glTexStorage2D(GL_TEXTURE_2D, mips, desc.internalFormat, width, height);
    // Starting at mips means that if the query writes nothing, all levels count as made of tiles.
    GLint sparseLevels = mips;
    m_Api.gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_NUM_SPARSE_LEVELS_EXT, &sparseLevels);
    // Levels from sparseLevels on form the tail, which cannot be managed tile by tile, so its
    // memory is committed here. For a 1024 wide texture with 3 sparse levels the call covers level
    // 3 at 1024 >> 3 = 128. UploadSparseTile then commits pages only for the levels before the
    // tail.
    if (sparseLevels < mips)
        m_Api.gl.glTexPageCommitment(GL_TEXTURE_2D, sparseLevels, 0, 0, 0, std::max(width >> sparseLevels, 1), std::max(height >> sparseLevels, 1), 1, GL_TRUE);
    SparseTextures()[id] = SparseTextureGLES{id, width, height, tileWidth, tileHeight, sparseLevels, format};
    return SparseTextureInfo{tileWidth, tileHeight};
}

// Fills one tile, or gives its memory back when data is null. Requests for an id without sparse
// storage, or for a tile or level outside the texture, are ignored without a message.
void TextureMapGLES::UploadSparseTile(TextureID id, int32_t tileX, int32_t tileY, int32_t mip, const uint8_t* data, size_t dataSize, GfxDevice* device)
{
    const auto found = SparseTextures().find(id);
    TextureGLES* record = Find(id);
    if (found == SparseTextures().end() || !record || mip < 0 || mip >= record->mips || tileX < 0 || tileY < 0)
        return;
    const SparseTextureGLES& e = found->second;
    const int32_t levelWidth = std::max(e.width >> mip, 1), levelHeight = std::max(e.height >> mip, 1);
    const int32_t x = e.tileWidth * tileX, y = e.tileHeight * tileY;
    if (x >= levelWidth || y >= levelHeight)
        return;
    // The last tile of a row or column may reach past the level's edge, so the upload is clipped.
    // On a 192 wide level with 128 wide tiles, tile 1 starts at 128 and is 64 wide. The data is
    // then expected to hold the clipped size, with no padding.
    const int32_t width = std::min(e.tileWidth, levelWidth - x), height = std::min(e.tileHeight, levelHeight - y);
    SparseTextureBind bind(m_Api, device, id, record->name);
    // The page has to be committed before texels are written, as writes to uncommitted pages are
    // lost. In the tail nothing is committed or released, so null data has no effect there.
    if (mip < e.mipTail)
        m_Api.gl.glTexPageCommitment(GL_TEXTURE_2D, mip, x, y, 0, e.tileWidth, e.tileHeight, 1, data ? GL_TRUE : GL_FALSE);
    if (!data)
        return;
    const size_t needed = GetGLFormatLevelSize(e.format, width, height);
    if (dataSize < needed)
    {
        ErrorStringFormat("Sparse texture %d's tile (%d, %d) of mip level %d has %zu bytes where it needs %zu; it is left empty.", id, tileX, tileY, mip,
            dataSize, needed);
        return;
    }
    UpdateGLTextureRegion(m_Api, record->name, GL_TEXTURE_2D, e.format, mip, x, y, 0, width, height, 1, needed, data);
}

// Removes only the entry with the tile layout and answers whether there was one. The GL texture
// and its record stay.
bool TextureMapGLES::ForgetSparseTexture(TextureID id) { return SparseTextures().erase(id) != 0; }
