#pragma once
// Textures on OpenGL ES: the GL layer's texture operations (allocate, upload a level, update a region,
// mipmaps, delete), the device's texture records by texture id, the checked uploads the device operations
// run, and read-back of the bound framebuffer into an image.
//
// Threads: the thread that owns the GL context.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

struct ImageReference;
class GfxDevice;

// Levels actually allocated (levels under one block are left out).
int32_t AllocateGLTexture(GLApi& api, GLuint texture, GLenum target, int32_t format, int32_t mips, int32_t width, int32_t height, int32_t depth);
void UploadGLTextureLevel(GLApi& api, GLuint texture, GLenum target, int32_t face, int32_t format, int32_t level, int32_t width, int32_t height,
    int32_t depth, size_t size, const void* data);
// A region of one level; z and depth count for 3D textures only.
void UpdateGLTextureRegion(GLApi& api, GLuint texture, GLenum target, int32_t format, int32_t level, int32_t x, int32_t y, int32_t z,
    int32_t width, int32_t height, int32_t depth, size_t size, const void* data);
void GenerateGLMipmaps(GLApi& api, GLuint texture, GLenum target);
// Copies levels x slices images where the caps report image copies, one call per slice and level; z is the
// first slice or face, or the first depth image of a volume. A volume destination's depth halves per level,
// every other copy is one image deep.
struct GLImageCopy
{
    GLuint sourceName;
    GLenum sourceTarget;
    GLuint destinationName;
    GLenum destinationTarget;
    int32_t levels, slices;
    int32_t sourceLevel, sourceX, sourceY, sourceZ;
    int32_t destinationLevel, destinationX, destinationY, destinationZ;
    int32_t width, height, depth;
};
void CopyGLImage(GLApi& api, const GLImageCopy& copy);
// Makes a buffer texture read the buffer's storage; the active unit's binding is left as it was.
void AttachGLTextureBuffer(GLApi& api, GLuint texture, uint32_t internalFormat, GLuint buffer);
// Unbinds it from every unit first; the name becomes kGLNoName.
void DeleteGLTexture(GLApi& api, GLuint& texture);

// The GL target of a texture name made outside the engine, for the dimension it was registered with. The
// way of finding it is chosen per dimension on first use by trying each way on test textures of every
// candidate target; with the standard target the only candidate, that target is the answer.
GLenum ProbeGLTextureTarget(GLApi& api, int32_t dimension, GLuint name);

// The sampling settings on the texture bound to target: wraps (mirror-once falls back to mirror without
// it; the third wrap with 3D textures), filters, anisotropy (clamped to the caps), mip bias (desktop levels),
// the shadow compare mode and the sRGB decode (0 skip, 1 decode) where the caps have them.
void ApplyGLSamplerSettings(GLApi& api, GLenum target, const GfxTextureSamplingSettings& settings, bool hasMips, int32_t srgbDecode);

// A sampler object: filter (minified without mips), wraps with the mirror-once fallback, anisotropy where
// above 0. Deleting skips 0 and kGLNoName and leaves kGLNoName.
GLuint CreateGLSamplerObject(GLApi& api, int32_t filter, int32_t wrapU, int32_t wrapV, int32_t wrapW, int32_t anisotropy);
void DeleteGLSamplerObject(GLApi& api, GLuint& sampler);

// Sampler keys: bits 0-1 filter, 2-3 wrap U, 4-5 wrap V, 6-7 wrap W. Keys of kGLSamplerKeyCount and above
// (kGLNoSamplerKey among them) name no sampler object.
constexpr uint32_t kGLSamplerKeyCount = 512;
constexpr uint32_t kGLNoSamplerKey = 0xFFFFFFFFu;

// The device's sampler objects by key, each made on first use and kept until the device goes.
class SamplerObjectsGLES
{
public:
    SamplerObjectsGLES() = default;
    SamplerObjectsGLES(const SamplerObjectsGLES&) = delete;
    SamplerObjectsGLES& operator=(const SamplerObjectsGLES&) = delete;

    // The key's sampler object, 0 for a key that names none.
    GLuint Get(GLApi& api, uint32_t key);
    void DestroyAll(GLApi& api);
    // After a lost context: the names are gone with it.
    void ForgetAll();
    int32_t Count() const;

private:
    GLuint m_Samplers[kGLSamplerKeyCount] = {};
};

// The device's own record of what it bound for programs on each unit, and how many units it has used. A
// unit takes the key's sampler object where compute programs run (a key naming none binds sampler 0, so the
// texture's own settings hold), only when the key changes.
class TextureUnitsGLES
{
public:
    TextureUnitsGLES() { Forget(); }

    void Bind(GLApi& api, SamplerObjectsGLES& samplers, int32_t unit, GLuint name, GLenum target, uint32_t samplerKey);
    // Names and keys are no longer known (state reset, context switch): the next bind on each unit goes through.
    void Forget();

    int32_t UsedUnits() const { return m_UsedUnits; }
    GLuint Name(int32_t unit) const { return m_Units[unit].name; }
    GLenum Target(int32_t unit) const { return m_Units[unit].target; }
    uint32_t SamplerKey(int32_t unit) const { return m_Units[unit].samplerKey; }

private:
    struct Unit
    {
        GLuint name;
        uint32_t samplerKey;
        GLenum target;
        bool keyKnown;
    };
    Unit m_Units[kGLMaxTextureUnits];
    int32_t m_UsedUnits;
};

// The device's record of one texture. A fresh record names no GL texture yet: 2D, RGBA8, 1 x 1, one mip.
struct TextureGLES
{
    GLuint name;
    uint64_t lastWrite;    // barrier sequence of the last shader write (0: never written by shaders)
    GLenum target;
    int32_t format;        // GLFormat
    int32_t width, height, depth;
    int32_t mips;
    GLenum internalFormat; // set when storage is made
    GLuint linearView;     // an sRGB texture's linear view for random writes (0: none made)
    int32_t engineFormat;  // the texture format it was uploaded in (0: made by the device or the shell)
};

class TextureIdMap;

// A sparse texture's tile table, one per texture id in a process-wide map (made at start-up, used on the
// thread that owns the GL context).
struct SparseTextureGLES
{
    int32_t id;
    int32_t width, height;
    int32_t tileWidth, tileHeight;
    int32_t mipTail; // first level of the mip tail
    int32_t format;  // GLFormat
};

// Texture ids onto their records, kept in the process-wide texture identifier map (the device's own map
// when none was created, as in tests) so every context and the shell's objects resolve the same ids. The
// records live until deleted or forgotten; the map owns them.
class TextureMapGLES
{
public:
    explicit TextureMapGLES(GLApi& api);
    ~TextureMapGLES();
    TextureMapGLES(const TextureMapGLES&) = delete;
    TextureMapGLES& operator=(const TextureMapGLES&) = delete;

    TextureGLES* Find(TextureID id);
    // The id's record, made (with a new GL name) on first use.
    TextureGLES& FindOrCreate(TextureID id, GLenum target);
    // The id's record, made fresh (without a GL name) on first use.
    TextureGLES& FindOrCreateRecord(TextureID id);
    // A copy of a record under another id: both ids name one GL texture (aliases, the shell's objects).
    void Register(TextureID id, const TextureGLES& record);
    // Drops the record and keeps the GL texture (someone else owns it).
    void Forget(TextureID id);
    // Deletes the record's linear view, if it has one.
    void DropLinearView(TextureGLES& record);
    void Delete(TextureID id);
    int32_t Count() const { return static_cast<int32_t>(m_Ids.size()); }

    // Sparse 2D textures: tile size (1 x 1 when the driver has none or the size is not a multiple of
    // the tile). A tile with data is committed and filled, without data decommitted; the mip tail is
    // resident from creation. With a device the texture is bound on unit 0 through it, so its binding
    // cache holds it; without one (a bare map) on the active unit, restored after.
    SparseTextureInfo CreateSparseTexture(TextureID id, int32_t width, int32_t height, int32_t textureFormat, int32_t mips, GfxDevice* device = nullptr);
    void UploadSparseTile(TextureID id, int32_t tileX, int32_t tileY, int32_t mip, const uint8_t* data, size_t dataSize, GfxDevice* device = nullptr);
    // Drops the id's sparse entry (texture deletion); whether it had one.
    bool ForgetSparseTexture(TextureID id);

    // Uploads a whole texture of the dimension (2D, 3D, cube, 2D array, cube array): mips levels of each
    // slice (1; 6 cube faces; depth array layers, six per cube of a cube array), engine texture format, data
    // of dataSize bytes laid out slice by slice, each slice's levels in order (a 3D level holds its depth
    // slices), slice i starting sliceStride × i bytes in (0: right after the one before). Refused with a
    // report and no GL call when a size is zero or above the device's limit, the format has no GL format,
    // or the data is shorter than the levels. A compressed format the context cannot sample goes up decoded
    // to 8-bit RGBA after the decompression warning, and the record names RGBA32; an uncompressed one goes up
    // converted to the first of its fallbacks the context samples, which the record then names.
    bool UploadTexture(TextureID id, int32_t dimension, int32_t textureFormat, const uint8_t* data, size_t dataSize, int32_t width,
        int32_t height, int32_t depth, int32_t mips, bool sRGB, size_t sliceStride = 0);
    // A region of one level of a 2D texture, checked the same way, decoded like a whole upload.
    bool UploadSubImage(TextureID id, int32_t textureFormat, const uint8_t* data, size_t dataSize, int32_t mip, int32_t x, int32_t y,
        int32_t width, int32_t height);

private:
    TextureGLES* Insert(TextureID id, const TextureGLES& record);
    GLApi& m_Api;
    TextureIdMap* m_Map;
    TextureIdMap* m_OwnMap = nullptr;
    std::vector<TextureID> m_Ids; // what this device put into the map
};
TextureGLES MakeFreshTextureRecord();

// Reads the bound read framebuffer (framebufferWidth x framebufferHeight) from (left, bottom) into the
// image at (destX, destY), as RGBA8 rows (RGBA32F rows for a floating-point framebuffer), the region clipped
// to both the image and the framebuffer so nothing is written outside the image. False when nothing of the
// region is left or the image's format cannot take the rows.
bool ReadbackImageGLES(GLApi& api, ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX,
    int32_t destY, int32_t framebufferWidth, int32_t framebufferHeight, bool floatSource = false);
