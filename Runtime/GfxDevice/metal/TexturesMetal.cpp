// Textures and samplers: records per identifier, uploads with the format conversions the pixel formats
// need, bindings that skip what an encoder already has, copies, and reading pixels into images.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// The smallest edge at which a format's levels are uploaded. CreateTexture turns it into a number
// of mips to leave off the end of the chain: 8 gives MipCountFor(8) - 1 = 3 levels. Formats not
// listed, ASTC's 48 to 59 among them, return 1 and lose none.
int32_t MinimumTextureSize(int32_t format)
{
    if (format == 30 || format == 31)
        return 16;
    if (format == 32 || format == 33 || format == 60 || format == 61)
        return 8;
    if ((format >= 10 && format <= 12) || (format >= 24 && format <= 27) || (format >= 34 && format <= 36) || (format >= 41 && format <= 47))
        return 4;
    return 1;
}

// Counts the levels of a full chain by halving with the remainder dropped: 16 gives 5, and 5 gives
// 3 (5, 2, 1). A size of 1 or less gives 1, so CreateTexture can subtract one from the result
// without going below zero.
int32_t MipCountFor(int32_t size)
{
    int32_t levels = 1;
    while (size > 1)
        size >>= 1, ++levels;
    return levels;
}

// Row bytes of w pixels; 0 for the PVRTC formats, which take none.
size_t RowBytes(int32_t format, int32_t width)
{
    if (format >= 30 && format <= 33)
        return 0;
    if (IsCompressedTextureFormat(format))
    {
        // A row here is a row of blocks: the size of an image as wide as asked and one block high.
        const int32_t edge = IsASTCTextureFormat(format) ? ASTCBlockEdge(format) : 4;
        return ComputeTextureSize(width, edge, format);
    }
    return static_cast<size_t>(TextureFormatBytesForPixels(width, format));
}

// The pixels in the upload format: the source itself when it already is, else converted into scratch (which
// holds at least the image in the upload format). A compressed source is decompressed to 8-bit RGBA; one
// without a decoder leaves the scratch zeroed, transparent black.
const uint8_t* ConvertForUpload(int32_t format, int32_t upload, int32_t width, int32_t height, const uint8_t* source, size_t sourceSize, uint8_t* scratch)
{
    // No conversion means scratch is not touched, so callers may pass null for it in that case.
    if (upload == format)
        return source;
    const size_t size = ComputeTextureSize(width, height, upload);
    if (IsCompressedTextureFormat(format))
    {
        if (!DecodeCompressedTexture(format, width, height, source, sourceSize, scratch))
            memset(scratch, 0, size);
        return scratch;
    }
    // Cleared first, so anything the remap leaves unwritten is zero. Only the size of this level
    // is cleared, which may be less than the scratch, since CreateTexture reuses one block for a
    // slice's levels.
    memset(scratch, 0, size);
    ImageReference from, to;
    // The same type describes the input and the output of the remap, hence the cast on the input.
    ImageReferenceInit(from, width, height, static_cast<int32_t>(RowBytes(format, width)), format, const_cast<uint8_t*>(source));
    ImageReferenceInit(to, width, height, static_cast<int32_t>(RowBytes(upload, width)), upload, scratch);
    PixelFormatRemap(from, to, 0);
    return scratch;
}

// Texture records come from pages of 255; a free record's first byte holds the index of the next free one.
// Pages are returned only when the pool goes, with the runtime's clean-up.
class TextureRecordPool
{
public:
    ~TextureRecordPool()
    {
        while (Page* page = m_Pages)
        {
            // The link sits inside the page, so it is read before the page is freed.
            m_Pages = page->next;
            ORVIX_FREE(kMemGfxDevice, page);
        }
    }

    TextureMetal* Allocate()
    {
        // The page used last for an allocation is tried first, then the one that last got a record
        // back. Only when both are full is the list walked, and only when that finds nothing is a
        // page added.
        Page* page = m_LastAllocated && m_LastAllocated->freeCount ? m_LastAllocated : m_LastFreed && m_LastFreed->freeCount ? m_LastFreed : nullptr;
        for (Page* p = m_Pages; !page && p; p = p->next)
            if (p->freeCount)
                page = p;
        if (!page)
            page = AddPage();
        // The slot's first byte is read before the record is constructed over it. On a new page
        // the head is 0 and slot 0 holds 1, so the first call hands out record 0 and leaves 1 as
        // the head.
        const uint8_t index = page->freeHead;
        uint8_t* slot = page->records[index];
        page->freeHead = slot[0];
        --page->freeCount;
        m_LastAllocated = page;
        return new (slot) TextureMetal();
    }

    void Free(TextureMetal* record)
    {
        uint8_t* slot = reinterpret_cast<uint8_t*>(record);
        // Looks for the page by address, the two remembered pages first. A pointer that lies in no
        // page is ignored.
        Page* page = Holds(m_LastFreed, slot) ? m_LastFreed : Holds(m_LastAllocated, slot) ? m_LastAllocated : nullptr;
        for (Page* p = m_Pages; !page && p; p = p->next)
            if (Holds(p, slot))
                page = p;
        if (!page)
            return;
        // The destructor has to run before the link is written, because the link takes over the
        // record's first byte. The freed slot becomes the head, so it is the next one handed out
        // from this page: freeing record 7 while the head is 12 stores 12 in slot 7 and makes 7
        // the head.
        record->~TextureMetal();
        slot[0] = page->freeHead;
        page->freeHead = static_cast<uint8_t>((slot - page->records[0]) / sizeof(TextureMetal));
        ++page->freeCount;
        m_LastFreed = page;
    }

private:
    // At 255, the indices 0 to 254 and the count both fit a byte. The end of the free chain links
    // to 255, which is no record; freeCount, not the link, says when a page is used up.
    static constexpr int32_t kRecordsPerPage = 255;
    struct Page
    {
        alignas(TextureMetal) uint8_t records[kRecordsPerPage][sizeof(TextureMetal)];
        Page* next;
        uint8_t freeHead;
        uint8_t freeCount;
    };
    // Accepts an address anywhere inside the records, not just at the start of one; Free relies on
    // being given the pointer Allocate returned.
    static bool Holds(const Page* page, const uint8_t* slot) { return page && slot >= page->records[0] && slot < page->records[kRecordsPerPage - 1] + sizeof(TextureMetal); }

    Page* AddPage()
    {
        // The memory is raw, so the fields are set by hand: record i links to i + 1, the head is 0
        // and the page goes to the front of the list.
        Page* page = static_cast<Page*>(ORVIX_MALLOC_ALIGNED(kMemGfxDevice, sizeof(Page), alignof(Page)));
        for (int32_t i = 0; i < kRecordsPerPage; ++i)
            page->records[i][0] = static_cast<uint8_t>(i + 1);
        page->freeHead = 0;
        page->freeCount = kRecordsPerPage;
        page->next = m_Pages;
        m_Pages = page;
        return page;
    }

    Page* m_Pages = nullptr;
    // Neither hint can point to a freed page, because pages live as long as the pool.
    Page* m_LastAllocated = nullptr;
    Page* m_LastFreed = nullptr;
};

TextureRecordPool* s_TextureRecords = nullptr;

void CreateTextureRecordPool(void*)
{
    // Does nothing when the pool exists, so the registrar and TextureRecords can both call it, in
    // either order.
    if (!s_TextureRecords)
        s_TextureRecords = OrvixNew<TextureRecordPool>(kMemGfxDevice);
}
void DestroyTextureRecordPool(void*)
{
    OrvixDelete(s_TextureRecords, kMemGfxDevice);
    // Cleared so that a later TextureRecords call builds a new pool instead of using the deleted
    // one.
    s_TextureRecords = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_TextureRecordsRegistrar(&CreateTextureRecordPool, &DestroyTextureRecordPool);

// A host that skips the runtime's start-up (a test) gets the pool at first use.
TextureRecordPool& TextureRecords()
{
    CreateTextureRecordPool(nullptr);
    return *s_TextureRecords;
}

// Indexed by the engine's filter and wrap modes, giving the values Metal's sampler descriptor
// takes. Filter modes 1 and 2 share a min and mag filter and differ only in the mip filter; wrap
// modes 2 and 3 share one address mode.
const uint8_t kFilterMinMag[3] = {0, 1, 1};
const uint8_t kFilterMip[3] = {1, 1, 2};
const uint8_t kWrap[4] = {2, 0, 3, 3};
} // namespace

// Maps an engine texture format to Metal's pixel format number, or 0 when there is none.
// uploadFormat, when given, receives the layout the pixels must have on upload: the format itself
// except for 2, which goes up as 13, and 3, 5 and 8, which go up as 4. Outside ASTC the sRGB
// variant is the linear number plus one, so format 4 gives 70 or 71; formats without a variant
// ignore the flag.
uint32_t GetMetalPixelFormat(int32_t format, bool sRGB, int32_t* uploadFormat)
{
    if (uploadFormat)
        *uploadFormat = format;
    const uint32_t s = sRGB ? 1u : 0u;
    switch (format)
    {
    case 1: return 1;
    case 2:
        if (uploadFormat)
            *uploadFormat = 13;
        return 42;
    case 3:
    case 5:
    case 8:
        if (uploadFormat)
            *uploadFormat = 4;
        return 70 + s;
    case 4: return 70 + s;
    case 6:
    case 20: return 125;
    case 7: return 40;
    case 9: return 20;
    case 13: return 42;
    case 14: return 80 + s;
    case 15: return 25;
    case 16: return 65;
    case 17: return 115;
    case 18: return 55;
    case 19: return 105;
    case 21: return 240;
    case 22: return 93;
    case 30: return 160 + s;
    case 31: return 164 + s;
    case 32: return 162 + s;
    case 33: return 166 + s;
    case 41: return 170;
    case 42: return 172;
    case 43: return 174;
    case 44: return 176;
    case 45: return 180 + s;
    case 46: return 182 + s;
    case 47: return 178 + s;
    case 62: return 30 + s;
    case 63: return 10 + s;
    default: break;
    }
    // Column 0 is linear and column 1 sRGB. Formats 48 to 53 and 54 to 59 share the six rows: 55
    // gives row (55 - 48) % 6 = 1, so 206 or 188.
    static const uint8_t kAstc[6][2] = {{204, 186}, {206, 188}, {208, 190}, {212, 194}, {216, 198}, {218, 200}};
    if (format >= 48 && format <= 59)
        return kAstc[(format - 48) % 6][s];
    return 0;
}

// Lookups go through the shared identifier map under its reader lock, where platform code finds the
// records too; the device's own list only keeps the records it must return when it goes.
TextureMetal* GfxDeviceMetal::FindTexture(TextureID id) const
{
    if (TextureIdMap* map = GetTextureIdMap())
        return static_cast<TextureMetal*>(map->Query(id));
    // Without the shared map the device's own list answers, under its own lock. The lock covers
    // only the search, so the record may be used just until UnregisterTexture frees it.
    std::lock_guard<std::mutex> lock(m_TexturesLock);
    auto it = m_Textures.find(id);
    return it != m_Textures.end() ? it->second : nullptr;
}

host::MTLTexture* GfxDeviceMetal::LookupTexture(TextureID id) const
{
    const TextureMetal* t = FindTexture(id);
    return t ? t->texture.get() : nullptr;
}

// What reading a texture's contents outside a draw takes: a multisampled surface's resolved copy.
host::MTLTexture* GfxDeviceMetal::LookupTextureContents(TextureID id) const
{
    const TextureMetal* t = FindTexture(id);
    return !t ? nullptr : t->resolveTexture ? t->resolveTexture.get() : t->texture.get();
}

TextureMetal& GfxDeviceMetal::RegisterTexture(TextureID id, host::Strong<host::MTLTexture> texture)
{
    std::lock_guard<std::mutex> lock(m_TexturesLock);
    // A known identifier keeps its record, and with it the sampler key and engine format; only the
    // textures are replaced. The resolved copy is dropped here, so a caller that has one sets it
    // on the returned record afterwards, as RegisterSurfaceTexture does.
    TextureMetal*& record = m_Textures[id];
    if (!record)
        record = TextureRecords().Allocate();
    if (TextureIdMap* map = GetTextureIdMap(); map && map->Query(id) != record)
        map->Update(id, record);
    record->texture = std::move(texture);
    record->resolveTexture.reset();
    return *record;
}

void GfxDeviceMetal::UnregisterTexture(TextureID id)
{
    std::lock_guard<std::mutex> lock(m_TexturesLock);
    auto it = m_Textures.find(id);
    if (it == m_Textures.end())
        return;
    // The map entry goes before the record is freed; the other way round a lookup could return a
    // record already back in the pool.
    if (TextureIdMap* map = GetTextureIdMap())
        map->Remove(id);
    TextureRecords().Free(it->second);
    m_Textures.erase(it);
}

// A null texture under a known identifier leaves the record without one.
TextureID GfxDeviceMetal::RegisterSurfaceTexture(TextureID id, host::MTLTexture* texture, host::MTLTexture* resolve)
{
    // Identifier 0 asks for a new one, but only when there is a texture to put under it.
    if (id == 0)
    {
        if (!texture)
            return 0;
        id = CreateTextureID();
    }
    RegisterTexture(id, host::Strong<host::MTLTexture>(texture)).resolveTexture = host::Strong<host::MTLTexture>(resolve);
    return id;
}

void GfxDeviceMetal::ReleaseSurfaceTextureId(TextureID id) { UnregisterTexture(id); }

// Makes the texture for an identifier and uploads its data slice by slice, each slice with its
// mips from largest to smallest. dimension is 2 for 2D, 3 for 3D, 4 for a cube, 5 for a 2D array
// and 6 for a cube array; sliceStride is the distance in bytes between slices. A failure to make
// the texture unregisters the identifier, so that an earlier texture under it is not drawn in its
// place.
void GfxDeviceMetal::CreateTexture(TextureID id, int32_t dimension, int32_t format, const uint8_t* data, size_t dataSize, size_t sliceStride,
    int32_t width, int32_t height, int32_t depth, int32_t mipCount, int32_t colorSpace)
{
    // A texture of no size cannot be made; asking Metal for one is invalid, so it fails here the same way.
    if (width <= 0 || height <= 0 || depth <= 0)
    {
        UnregisterTexture(id);
        return;
    }
    // A compressed format the GPU cannot sample goes up as 8-bit RGBA, decompressed.
    int32_t lookup = format;
    if (IsCompressedTextureFormat(format) && !GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(format, false)))
    {
        WarnCompressedTextureDecompressed(format);
        lookup = kTexFormatRGBA32;
    }
    int32_t upload = lookup;
    // lookup, not format, decides the pixel format, so a decompressed texture is made and recorded
    // as RGBA32. A result of 0 means there is no pixel format for it.
    const uint32_t pixel = GetMetalPixelFormat(lookup, colorSpace == 1, &upload);
    if (pixel == 0)
    {
        UnregisterTexture(id);
        return;
    }
    const bool cube = dimension == 4 || dimension == 6;
    const bool array = dimension == 5 || dimension == 6;
    // Levels below the smallest edge are left out of the requested chain. A 64 by 64 2D texture of
    // format 33 with 7 mips has a smallest edge of 8, so 3 are skipped and 4 remain: 64, 32, 16
    // and 8. A cube in format 32 or 33 stops at 16 instead. The result is also held to the full
    // chain of the largest side, and is at least 1 even when more levels would be skipped than
    // were asked for.
    const int32_t smallest = cube && (upload == 32 || upload == 33) ? 16 : MinimumTextureSize(format);
    const int32_t skipped = MipCountFor(smallest) - 1;
    const int32_t full = MipCountFor(std::max({width, height, dimension == 3 ? depth : 1}));
    const int32_t mips = std::max(1, std::min(full, skipped < mipCount ? mipCount - skipped : 1));
    // Without a descriptor the fields go into a scratch one, no texture is requested, and the call
    // ends like any other failed creation.
    std::unique_ptr<host::MTLTextureDescriptor> descriptor = NewMetalDescriptor<host::MTLTextureDescriptor>(kMetalClassTextureDescriptor);
    host::MTLTextureDescriptor scratch;
    host::MTLTextureDescriptor& d = descriptor ? *descriptor : scratch;
    d.width = static_cast<uint32_t>(width);
    d.height = static_cast<uint32_t>(height);
    d.depth = dimension == 3 ? static_cast<uint32_t>(std::max(depth, 1)) : 1;
    d.pixelFormat = pixel;
    d.arrayLength = array ? static_cast<uint32_t>(std::max(depth, 1)) : 1;
    d.mipmapLevelCount = static_cast<uint32_t>(mips);
    // Render target and format view are asked for because the copies below draw into textures and
    // make views of them in another pixel format, and Metal wants such uses declared when the
    // texture is made.
    if (GetMetalCaps().descriptorUsage)
        d.usage = host::MTLTextureUsageShaderRead | host::MTLTextureUsageRenderTarget | host::MTLTextureUsagePixelFormatView;
    d.textureType = dimension == 3 ? host::MTLTextureType3D : dimension == 4 ? host::MTLTextureTypeCube : dimension == 5 ? host::MTLTextureType2DArray
                    : dimension == 6 ? host::MTLTextureTypeCube : host::MTLTextureType2D;
    host::Strong<host::MTLTexture> texture = descriptor ? m_MTLDevice->newTextureWithDescriptor(d) : host::Strong<host::MTLTexture>();
    if (!texture)
    {
        UnregisterTexture(id);
        return;
    }
    TextureMetal& record = RegisterTexture(id, texture);
    // IssuePluginCustomTextureUpdate reports this format to the plug-in and reads its pixels in
    // it.
    record.engineFormat = lookup;
    if (!data)
        return;
    // Cube faces count as slices, six to a cube, so a cube array of 3 has 18. The depth of a 3D
    // texture is not a slice count but the layers of each level, which halve with the mips down to
    // 1.
    const int32_t slices = dimension == 4 ? 6 : dimension == 5 ? std::max(depth, 1) : dimension == 6 ? 6 * std::max(depth, 1) : 1;
    const int32_t layers = dimension == 3 ? std::max(depth, 1) : 1;
    // Zero when no conversion is needed, which leaves converted null.
    const size_t scratchSize = upload != format ? static_cast<size_t>(ComputeTextureSize(width, height, upload)) : 0;
    for (int32_t slice = 0; slice < slices; ++slice)
    {
        // Mip 0 in the upload format holds every layer's conversion; it lives for the slice.
        uint8_t* converted = scratchSize ? static_cast<uint8_t*>(ORVIX_MALLOC_ALIGNED(kMemTempAlloc, scratchSize, 16)) : nullptr;
        // Each slice starts from its own stride, whatever the previous one consumed, so levels
        // left out of the chain above do not shift the next slice.
        const uint8_t* source = data + static_cast<size_t>(slice) * sliceStride;
        const uint8_t* end = data + dataSize;
        for (int32_t mip = 0; mip < mips; ++mip)
        {
            const int32_t w = std::max(width >> mip, 1), h = std::max(height >> mip, 1), zCount = std::max(layers >> mip, 1);
            // Source sizes are counted in the format of the data, since source moves through the
            // caller's bytes; the sizes given to replaceRegion are in the upload format.
            const size_t layerBytes = ComputeTextureSize(w, h, format);
            for (int32_t z = 0; z < zCount; ++z)
            {
                // Checked against the data first: a short upload stops before reading past it.
                if (source > end || layerBytes > static_cast<size_t>(end - source))
                {
                    // The texture stays registered with the levels uploaded so far; the scratch is
                    // freed by hand on the way out.
                    ErrorStringFormat("Metal: texture %d has %zu bytes of data, fewer than its size needs; the upload stops.", id, dataSize);
                    if (converted)
                        ORVIX_FREE(kMemTempAlloc, converted);
                    return;
                }
                const uint8_t* bytes = ConvertForUpload(format, upload, w, h, source, layerBytes, converted);
                const size_t rowBytes = RowBytes(upload, w);
                // For the PVRTC formats the row size is 0, and the image size is passed as 0 with
                // it.
                texture->replaceRegion({{0, 0, static_cast<uint32_t>(z)}, {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1}}, static_cast<uint32_t>(mip),
                    static_cast<uint32_t>(slice), bytes, rowBytes, rowBytes ? ComputeTextureSize(w, h, upload) : 0);
                source += layerBytes;
            }
        }
        if (converted)
            ORVIX_FREE(kMemTempAlloc, converted);
    }
}

void GfxDeviceMetal::UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height,
    int32_t format, int32_t mipCount, uint32_t uploadFlags, int32_t)
{
    // Only a 2D upload of no pixels is skipped; any other shape of size 0 fails creation and drops the record.
    if (width <= 0 || height <= 0)
        return;
    // Dimension 0 stands for 2D. A negative size becomes 0 before the cast, because as size_t it
    // would turn into a huge length and defeat the check against the end of the data.
    CreateTexture(texture, dimension == 0 ? 2 : dimension, format, data, static_cast<size_t>(std::max(dataSize, 0)), 0, width, height, 1, mipCount,
        (uploadFlags & kUploadTextureSRGB) ? 1 : 0);
}

void GfxDeviceMetal::UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
    int32_t mipCount, uint32_t uploadFlags)
{
    // The faces lie faceDataSize bytes apart, each with its own mips.
    CreateTexture(texture, 4, format, data, static_cast<size_t>(std::max(dataSize, 0)), static_cast<size_t>(std::max(faceDataSize, 0)), size, size, 1,
        mipCount, (uploadFlags & kUploadTextureSRGB) ? 1 : 0);
}

void GfxDeviceMetal::UploadTexture3D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t depth, int32_t format,
    int32_t mipCount, uint32_t)
{
    // The flags are not read: a 3D texture is made linear.
    CreateTexture(texture, 3, format, data, static_cast<size_t>(std::max(dataSize, 0)), 0, width, height, depth, mipCount, 0);
}

void GfxDeviceMetal::UploadTexture2DArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t height, int32_t depth,
    int32_t format, int32_t mipCount, uint32_t uploadFlags)
{
    // elementSize is both the distance between slices and, times the depth, the length of the
    // data.
    CreateTexture(texture, 5, format, data, elementSize * static_cast<size_t>(std::max(depth, 0)), elementSize, width, height, depth, mipCount, (uploadFlags & kUploadTextureSRGB) ? 1 : 0);
}

// An element is one face with its mip chain; the faces of each cube follow one another.
void GfxDeviceMetal::UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount, int32_t format,
    int32_t mipCount, uint32_t uploadFlags)
{
    CreateTexture(texture, 6, format, data, elementSize * 6 * static_cast<size_t>(std::max(cubeCount, 0)), elementSize, width, width, cubeCount, mipCount,
        (uploadFlags & kUploadTextureSRGB) ? 1 : 0);
}

// A texture made outside the engine (a native plug-in's) drawn under an engine identifier.
void GfxDeviceMetal::RegisterNativeTexture(TextureID texture, intptr_t nativeTexture, int32_t)
{
    if (texture == 0 || nativeTexture == 0)
        return;
    RegisterTexture(texture, host::Strong<host::MTLTexture>(reinterpret_cast<host::MTLTexture*>(nativeTexture)));
}

// Goes through DeleteTexture rather than UnregisterTexture, so that units remembering the
// identifier forget it too.
void GfxDeviceMetal::UnregisterNativeTexture(TextureID texture) { DeleteTexture(texture); }

void GfxDeviceMetal::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t mipLevel, int32_t x, int32_t y, int32_t width,
    int32_t height, int32_t format)
{
    TextureMetal* record = FindTexture(texture);
    if (!record || !record->texture || !data || width <= 0 || height <= 0 || x < 0 || y < 0 || mipLevel < 0)
        return;
    // A negative dataSize counts as 0 here, so it is rejected like any other region with too
    // little data.
    if (ComputeTextureSize(width, height, format) > static_cast<uint64_t>(std::max(dataSize, 0)))
    {
        ErrorStringFormat("Metal: a region upload to texture %d has %d bytes of data, fewer than its size needs.", texture, dataSize);
        return;
    }
    // The region goes in the form the texture was created in (RGB24 as RGBA32 and so on).
    int32_t upload = format;
    if (IsCompressedTextureFormat(format) && !GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(format, false)))
        upload = kTexFormatRGBA32; // the texture was made decompressed
    else
        GetMetalPixelFormat(format, false, &upload);
    // Empty when the pixels go up unchanged; ConvertForUpload then returns data itself.
    std::vector<uint8_t> converted(upload != format ? static_cast<size_t>(ComputeTextureSize(width, height, upload)) : 0);
    const uint8_t* bytes = ConvertForUpload(format, upload, width, height, data, static_cast<size_t>(dataSize), converted.data());
    const size_t rowBytes = RowBytes(upload, width);
    record->texture->replaceRegion(host::MTLRegionMake2D(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width), static_cast<uint32_t>(height)),
        static_cast<uint32_t>(mipLevel), bytes, rowBytes);
}

// The plug-in learns the texture's description at the begin event and may point the record at mip 0's
// pixels in the texture's engine format; the end event lets it release them.
void GfxDeviceMetal::IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, TextureUpdateParams* params)
{
    if (!callback || !params)
        return;
    const TextureID id = static_cast<TextureID>(params->textureId);
    const TextureMetal* record = FindTexture(id);
    if (!record || !record->texture)
        return;
    const int32_t format = record->engineFormat;
    const uint32_t width = record->texture->width(), height = record->texture->height();
    // Cleared so that a pointer left from an earlier update is not uploaded when the callback sets
    // none.
    params->texData = nullptr;
    params->format = static_cast<uint32_t>(format);
    params->width = width;
    params->height = height;
    // This device tells the plug-in the bytes of one pixel in that field, not of a row.
    params->rowPitch = static_cast<uint32_t>(TextureFormatBytesForPixels(1, format));
    callback(kGfxPluginEventTextureUpdateBegin, params);
    // The size and the upload use the values read before the callback, so what the plug-in writes
    // into the format or size fields changes nothing. An image whose size does not fit the int32_t
    // the upload takes is skipped, but the end event is sent all the same.
    const uint64_t size = ComputeTextureSize(static_cast<int32_t>(width), static_cast<int32_t>(height), format);
    if (params->texData && size > 0 && size <= static_cast<uint64_t>(INT32_MAX))
        UploadTextureSubData2D(id, static_cast<const uint8_t*>(params->texData), static_cast<int32_t>(size), 0, 0, 0, static_cast<int32_t>(width),
            static_cast<int32_t>(height), format);
    callback(kGfxPluginEventTextureUpdateEnd, params);
}

void GfxDeviceMetal::DeleteTexture(TextureID texture)
{
    // The units that remember the identifier are cleared. Otherwise a new texture registered under
    // the same identifier would compare equal in BindTexture and not reach the encoder.
    for (auto& stage : m_BoundTextures)
        for (TextureID& bound : stage)
            if (bound == texture)
                bound = 0;
    UnregisterTexture(texture);
}

void GfxDeviceMetal::SetTextureName(TextureID texture, const char* name)
{
    TextureMetal* t = FindTexture(texture);
    if (!t || !t->texture || !name)
        return;
    // The resolved copy's label is built from this one, so it carries the MSAA mark when the
    // texture does.
    t->texture->label = std::string(name) + (t->texture->sampleCount() > 1 ? " MSAA" : "");
    if (t->resolveTexture)
        t->resolveTexture->label = t->texture->label + " resolved";
}

void GfxDeviceMetal::SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings)
{
    TextureMetal* t = FindTexture(texture);
    if (!t)
        return;
    // The whole key is zeroed first because GetSamplerState compares all twelve bytes: a stray
    // byte would make a second sampler for the same settings. Filter and wraps are clamped to what
    // the tables can index; the anisotropy only to a byte, and GetSamplerState holds it to 16.
    memset(t->samplerKey, 0, sizeof(t->samplerKey));
    t->samplerKey[kSamplerKeyFilter] = static_cast<uint8_t>(std::clamp(settings.filterMode, 0, 2));
    t->samplerKey[kSamplerKeyWrapU] = static_cast<uint8_t>(std::clamp(settings.wrapU, 0, 3));
    t->samplerKey[kSamplerKeyWrapV] = static_cast<uint8_t>(std::clamp(settings.wrapV, 0, 3));
    t->samplerKey[kSamplerKeyWrapW] = static_cast<uint8_t>(std::clamp(settings.wrapW, 0, 3));
    t->samplerKey[kSamplerKeyAnisotropy] = static_cast<uint8_t>(std::clamp(settings.anisoLevel, 0, 255));
    t->samplerKey[kSamplerKeyFlags] = settings.compareMode ? 1 : 0;
}

// Returns the cached state for a key, making it on first use. m_Samplers owns the state, so the
// pointer is good while the entry is there. Failures are cached as null too, and are not tried
// again for that key.
host::MTLSamplerState* GfxDeviceMetal::GetSamplerState(const uint8_t key[12])
{
    std::vector<uint8_t> k(key, key + 12);
    auto it = m_Samplers.find(k);
    if (it != m_Samplers.end())
        return it->second.get();
    std::unique_ptr<host::MTLSamplerDescriptor> descriptor = NewMetalDescriptor<host::MTLSamplerDescriptor>(kMetalClassSamplerDescriptor);
    if (!descriptor)
    {
        m_Samplers.emplace(k, host::Strong<host::MTLSamplerState>());
        return nullptr;
    }
    host::MTLSamplerDescriptor& d = *descriptor;
    // The indices are limited again here, so that whatever the key holds stays inside the tables:
    // a filter of 7 reads entry 2, and the wraps are masked to 0 to 3.
    const uint8_t filter = std::min<uint8_t>(key[kSamplerKeyFilter], 2);
    d.minFilter = d.magFilter = kFilterMinMag[filter];
    d.mipFilter = kFilterMip[filter];
    // Zero leaves the descriptor's own default. Keys with 16 and 20 get separate entries that both
    // ask for 16.
    if (key[kSamplerKeyAnisotropy] != 0)
        d.maxAnisotropy = std::min<uint32_t>(key[kSamplerKeyAnisotropy], 16);
    const uint8_t wrapU = key[kSamplerKeyWrapU], wrapV = key[kSamplerKeyWrapV], wrapW = key[kSamplerKeyWrapW];
    d.sAddressMode = kWrap[wrapU & 3];
    d.tAddressMode = kWrap[wrapV & 3];
    d.rAddressMode = kWrap[wrapW & 3];
    host::Strong<host::MTLSamplerState> state = m_MTLDevice->newSamplerStateWithDescriptor(d);
    if (state)
        state->label = "Sampler_flt" + std::to_string(key[kSamplerKeyFilter]) + "_wrap" + std::to_string(wrapU) + std::to_string(wrapV) + std::to_string(wrapW);
    // Taken before the move empties state.
    host::MTLSamplerState* raw = state.get();
    m_Samplers.emplace(k, std::move(state));
    return raw;
}

host::MTLTexture* GfxDeviceMetal::DefaultTexture()
{
    // Made on first use and kept. When creation fails the record holds null and the next call
    // tries again.
    if (!m_DefaultTexture)
    {
        if (std::unique_ptr<host::MTLTextureDescriptor> d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
                GetMetalClass(kMetalClassTextureDescriptor), host::MTLPixelFormatRGBA8Unorm, 4, 4, false))
            m_DefaultTexture = m_MTLDevice->newTextureWithDescriptor(*d);
        // Transparent black.
        if (m_DefaultTexture)
        {
            const uint8_t zeros[4 * 4 * 4] = {};
            // Four pixels of four bytes make the row size of 16.
            m_DefaultTexture->replaceRegion(host::MTLRegionMake2D(0, 0, 4, 4), 0, zeros, 16);
        }
        m_DefaultRecord.texture = m_DefaultTexture;
        memset(m_DefaultRecord.samplerKey, 0, sizeof(m_DefaultRecord.samplerKey));
        m_DefaultRecord.samplerKey[kSamplerKeyWrapU] = m_DefaultRecord.samplerKey[kSamplerKeyWrapV] = m_DefaultRecord.samplerKey[kSamplerKeyWrapW] = 1; // clamped
    }
    return m_DefaultTexture.get();
}

// Binds one texture and, when sampler is 0 to 15, its sampler. stage is 0 for compute, 1 for
// vertex and 2 for fragment, as SetTextures maps them. False means that nothing was bound, because
// of the arguments or because no render encoder is open; compute returns true even without an
// encoder.
bool GfxDeviceMetal::BindTexture(int32_t stage, int32_t unit, int32_t sampler, TextureID id)
{
    if (id == 0 || unit < 0 || unit >= 32 || stage < 0 || stage > 2)
        return false;
    TextureMetal* record = FindTexture(id);
    // An unknown identifier binds the default texture, but is not remembered: once it is registered the
    // real texture must reach the encoder.
    const bool known = record != nullptr;
    if (!record)
    {
        DefaultTexture();
        record = &m_DefaultRecord;
    }
    host::MTLTexture* texture = record->resolveTexture ? record->resolveTexture.get() : record->texture.get();
    // What a unit remembers of the key: its first ten bytes, the last two zero.
    uint8_t key[12] = {};
    memcpy(key, record->samplerKey, 10);
    if (stage == 0)
    {
        // Compute binds are never skipped; the units still remember what they were given.
        if (m_ComputeEncoder)
        {
            m_ComputeEncoder->setTexture(texture, static_cast<uint32_t>(unit));
            m_BoundTextures[0][unit] = known ? id : 0;
            if (sampler >= 0 && sampler < 16)
            {
                m_ComputeEncoder->setSamplerState(GetSamplerState(key), static_cast<uint32_t>(sampler));
                memcpy(m_BoundSamplers[0][sampler], key, 12);
            }
        }
        return true;
    }
    if (!m_RenderEncoder)
        return false;
    // The unit's memory can be stale: ReleaseSurfaceTextureId drops a record without clearing the
    // units. An unknown identifier is therefore sent even when the unit remembers it, and the unit
    // goes back to 0.
    if (m_BoundTextures[stage][unit] != id || !known)
    {
        if (stage == kShaderVertex)
            m_RenderEncoder->setVertexTexture(texture, static_cast<uint32_t>(unit));
        else
            m_RenderEncoder->setFragmentTexture(texture, static_cast<uint32_t>(unit));
        m_BoundTextures[stage][unit] = known ? id : 0;
    }
    // A new encoder was given every sampler unit's remembered key, so an equal key is already there.
    if (sampler >= 0 && sampler < 16 && memcmp(m_BoundSamplers[stage][sampler], key, 12) != 0)
    {
        host::MTLSamplerState* state = GetSamplerState(key);
        if (stage == kShaderVertex)
            m_RenderEncoder->setVertexSamplerState(state, static_cast<uint32_t>(sampler));
        else
            m_RenderEncoder->setFragmentSamplerState(state, static_cast<uint32_t>(sampler));
        memcpy(m_BoundSamplers[stage][sampler], key, 12);
    }
    return true;
}

void GfxDeviceMetal::SetTextures(int32_t shaderType, int32_t count, const GfxTextureParam* textures)
{
    if (!textures)
        return;
    // Any type other than vertex or fragment counts as compute. The render pass has to be open
    // before the loop, since BindTexture refuses graphics stages without an encoder; for compute
    // none is opened.
    const int32_t stage = shaderType == kShaderVertex ? 1 : shaderType == kShaderFragment ? 2 : 0;
    if (stage != 0)
        EnsureRenderPass();
    for (int32_t i = 0; i < count; ++i)
        BindTexture(stage, textures[i].textureUnit, textures[i].samplerIndex, textures[i].texture);
}

void GfxDeviceMetal::RebindAllTextures()
{
    // Puts the remembered bindings onto a render encoder that does not have them yet. A unit whose
    // texture can no longer be found is set to 0, so a later bind of that identifier is sent
    // rather than skipped.
    if (!m_RenderEncoder)
        return;
    // Every texture first, then every sampler unit, each unit's vertex stage before its fragment stage.
    for (int32_t unit = 0; unit < 32; ++unit)
        for (int32_t stage = kShaderVertex; stage <= kShaderFragment; ++stage)
            // The texture the bind chose: a multisampled surface's resolved copy where it has one.
            if (const TextureMetal* record = m_BoundTextures[stage][unit] ? FindTexture(m_BoundTextures[stage][unit]) : nullptr;
                host::MTLTexture* t = record ? (record->resolveTexture ? record->resolveTexture.get() : record->texture.get()) : nullptr)
            {
                if (stage == kShaderVertex)
                    m_RenderEncoder->setVertexTexture(t, static_cast<uint32_t>(unit));
                else
                    m_RenderEncoder->setFragmentTexture(t, static_cast<uint32_t>(unit));
            }
            else
                m_BoundTextures[stage][unit] = 0;
    // Every unit, never-used ones with the all-zero key too: binds skip a key the unit remembers.
    for (int32_t unit = 0; unit < 16; ++unit)
    {
        m_RenderEncoder->setVertexSamplerState(GetSamplerState(m_BoundSamplers[kShaderVertex][unit]), static_cast<uint32_t>(unit));
        m_RenderEncoder->setFragmentSamplerState(GetSamplerState(m_BoundSamplers[kShaderFragment][unit]), static_cast<uint32_t>(unit));
    }
}

// ---- copies

// The pixel formats a texture copy or grab may draw into.
bool IsMetalPixelFormatColorRenderable(uint32_t format)
{
    // Between differing formats, CopyTextureLevels and CopyTextureRegion convert by drawing only
    // into these; for any other destination they copy through a view, and GrabIntoRenderTexture
    // goes through the CPU.
    static const uint16_t kRenderable[] = {10, 11, 20, 25, 30, 31, 40, 41, 42, 53, 55, 60, 65, 70, 71, 80, 81, 90, 92, 93, 103, 105, 110, 115, 123, 125, 552, 554};
    return std::find(std::begin(kRenderable), std::end(kRenderable), format) != std::end(kRenderable);
}

// The pixel formats a pipeline may blend into: the renderable ones less the integer formats and 32-bit
// float RGBA.
bool IsMetalPixelFormatBlendable(uint32_t format)
{
    // Every entry also stands in the renderable list, so a format added here belongs there too.
    static const uint16_t kBlendable[] = {10, 11, 20, 25, 30, 31, 40, 41, 42, 55, 60, 65, 70, 71, 80, 81, 90, 92, 93, 105, 110, 115, 552, 554};
    return std::find(std::begin(kBlendable), std::end(kBlendable), format) != std::end(kBlendable);
}

// The smallest width and height a copy of the format moves: its block, for the block-compressed formats.
uint32_t MetalMinimumCopySize(uint32_t format)
{
    switch (format)
    {
    case 160: case 161: case 164: case 165: return 16; // PVRTC 2 bpp
    case 162: case 163: case 166: case 167: return 8;  // PVRTC 4 bpp
    case 170: case 172: case 174: case 176: return 4;  // EAC
    default: break;
    }
    if (format >= 178 && format <= 183)
        return 4; // ETC2
    // ASTC, sRGB from 186 and linear 18 further on, by block width.
    static const uint8_t kASTCWidths[] = {4, 5, 5, 6, 6, 0, 8, 8, 8, 10, 10, 10, 10, 12, 12};
    // Both ranges are looked up with the same table: 194 - 186 and 212 - 204 are both 8, which
    // gives a width of 8. A zero marks a number with no format, and the search then falls through
    // to 1.
    for (const uint32_t first : {186u, 204u})
        if (format >= first && format < first + sizeof(kASTCWidths) && kASTCWidths[format - first] != 0)
            return kASTCWidths[format - first];
    return 1;
}

// Copies a run of slices and levels from one texture to another. When the formats differ, a
// single-sampled source is drawn into a destination that allows it; otherwise a blit moves the
// bytes, through a view if the formats differ. The source is read from its resolved copy where it
// has one; the destination is written directly.
void GfxDeviceMetal::CopyTextureLevels(TextureID source, TextureID destination, uint32_t sourceSlice, uint32_t sourceMip, uint32_t destinationSlice,
    uint32_t destinationMip, uint32_t slices, uint32_t mips)
{
    host::MTLTexture* from = LookupTextureContents(source);
    host::MTLTexture* to = LookupTexture(destination);
    if (!from || !to)
        return;
    // Only what both textures hold is copied.
    const uint32_t fromSlices = from->sliceCount(), toSlices = to->sliceCount();
    // Checked before the subtractions below, which are unsigned and would wrap. From slice 4 of 6,
    // a request for 6 slices is cut to 2.
    if (sourceSlice >= fromSlices || destinationSlice >= toSlices || sourceMip >= from->mipmapLevelCount() || destinationMip >= to->mipmapLevelCount())
        return;
    slices = std::min({slices, fromSlices - sourceSlice, toSlices - destinationSlice});
    mips = std::min({mips, from->mipmapLevelCount() - sourceMip, to->mipmapLevelCount() - destinationMip});
    host::Strong<host::MTLTexture> target(to);
    if (from->pixelFormat() != to->pixelFormat())
    {
        // A destination that can be drawn into converts by drawing; any other must take the bytes as they are.
        if (IsMetalPixelFormatColorRenderable(to->pixelFormat()) && from->sampleCount() == 1)
        {
            // Each slice and level is a blit of its own, and the function returns without opening
            // a blit encoder here.
            for (uint32_t e = 0; e < slices; ++e)
                for (uint32_t m = 0; m < mips; ++m)
                    BlitTexture(from, sourceSlice + e, sourceMip + m, to, destinationSlice + e, destinationMip + m, false);
            return;
        }
        // A blit copy wants the same pixel format on both sides, so the destination is seen
        // through a view in the source's format that shares its memory. Where views can name
        // levels and slices, the view starts at 0 and covers all of them, so the indices used
        // below still hold.
        target = GetMetalCaps().textureViewsWithLevels && toSlices >= fromSlices
                     ? to->newTextureViewWithPixelFormat(from->pixelFormat(), to->textureType(), 0, to->mipmapLevelCount(), 0, toSlices)
                     : to->newTextureViewWithPixelFormat(from->pixelFormat());
        if (!target)
            return;
    }
    // Metal allows one open encoder per command buffer, so the render pass has to end before the
    // blit encoder is made.
    EndCurrentPass(true);
    host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
    for (uint32_t e = 0; e < slices; ++e)
        for (uint32_t m = 0; m < mips; ++m)
        {
            const uint32_t s = sourceMip + m, d = destinationMip + m;
            const uint32_t block = MetalMinimumCopySize(from->pixelFormat());
            // The smaller of the two levels decides, but never less than a block: a 2 by 2 tail
            // level in a format of 4 by 4 blocks is copied as 4 by 4. Depth is at least 1.
            const host::MTLSize size = {std::max(std::min(from->levelWidth(s), target->levelWidth(d)), block),
                std::max(std::min(from->levelHeight(s), target->levelHeight(d)), block), std::max(std::min(from->levelDepth(s), target->levelDepth(d)), 1u)};
            blit->copyFromTexture(from, sourceSlice + e, s, {0, 0, 0}, size, target.get(), destinationSlice + e, d, {0, 0, 0});
        }
    blit->endEncoding();
}

void GfxDeviceMetal::CopyTexture(TextureID source, TextureID destination)
{
    // Asks for everything the source has; CopyTextureLevels cuts that to what the destination
    // holds.
    if (host::MTLTexture* from = LookupTextureContents(source))
        CopyTextureLevels(source, destination, 0, 0, 0, 0, from->sliceCount(), from->mipmapLevelCount());
}

void GfxDeviceMetal::CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t, TextureID destination, int32_t destinationElement,
    int32_t destinationMip, int32_t)
{
    // Tested while still signed, because a negative index cast to uint32_t would become a very
    // large one.
    if (sourceElement < 0 || sourceMip < 0 || destinationElement < 0 || destinationMip < 0)
        return;
    CopyTextureLevels(source, destination, static_cast<uint32_t>(sourceElement), static_cast<uint32_t>(sourceMip), static_cast<uint32_t>(destinationElement),
        static_cast<uint32_t>(destinationMip), 1, 1);
}

void GfxDeviceMetal::CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t, int32_t sourceX, int32_t sourceY, int32_t width,
    int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t, int32_t destinationX, int32_t destinationY)
{
    host::MTLTexture* from = LookupTextureContents(source);
    host::MTLTexture* to = LookupTexture(destination);
    if (!from || !to || width <= 0 || height <= 0 || sourceX < 0 || sourceY < 0 || destinationX < 0 || destinationY < 0 || sourceMip < 0 || destinationMip < 0 ||
        sourceElement < 0 || destinationElement < 0)
        return;
    host::Strong<host::MTLTexture> target(to);
    if (from->pixelFormat() != to->pixelFormat())
    {
        // Between formats a destination that can be drawn into takes the element's level whole, by drawing.
        if (IsMetalPixelFormatColorRenderable(to->pixelFormat()) && from->sampleCount() == 1)
        {
            BlitTexture(from, static_cast<uint32_t>(sourceElement), static_cast<uint32_t>(sourceMip), to, static_cast<uint32_t>(destinationElement),
                static_cast<uint32_t>(destinationMip), false);
            return;
        }
        // A destination that cannot be drawn into takes the bytes as they are, through a view in
        // the source's format.
        target = to->newTextureViewWithPixelFormat(from->pixelFormat());
        if (!target)
            return;
    }
    const uint32_t block = MetalMinimumCopySize(from->pixelFormat());
    EndCurrentPass(true);
    host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
    // Width and height are raised to at least one block, so a 2-pixel region in a format of
    // 4-pixel blocks asks for 4.
    blit->copyFromTexture(from, static_cast<uint32_t>(sourceElement), static_cast<uint32_t>(sourceMip), {static_cast<uint32_t>(sourceX), static_cast<uint32_t>(sourceY), 0},
        {std::max(static_cast<uint32_t>(width), block), std::max(static_cast<uint32_t>(height), block), 1}, target.get(), static_cast<uint32_t>(destinationElement),
        static_cast<uint32_t>(destinationMip), {static_cast<uint32_t>(destinationX), static_cast<uint32_t>(destinationY), 0});
    blit->endEncoding();
}

// ---- reading pixels into images

bool GfxDeviceMetal::ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX, int32_t destY)
{
    RenderSurfaceMetal* s = static_cast<RenderSurfaceMetal*>(m_Active.color[0]);
    // A memoryless surface keeps nothing once its pass is over, so there is nothing to read.
    if (!s || !s->texture || s->texture->storageMode() == host::MTLStorageModeMemoryless || !ImageReferenceHasPixels(image))
        return false;
    // The destination rectangle must lie inside the image.
    if (destX < 0 || destY < 0 || width <= 0 || height <= 0 || destX + width > image.width || destY + height > image.height)
        return false;
    std::vector<uint8_t> pixels;
    int32_t format = 0;
    const bool read = ReadSurfacePixels(s, left, bottom, width, height, pixels, format);
    // Done before the result is looked at, so a failed read also goes through EnsureCommandBuffer
    // and leaves the pass marked closed.
    EnsureCommandBuffer();
    m_PassOpen = false;
    if (!read)
        return false;
    ImageReference from;
    ImageReferenceInit(from, width, height, TextureFormatBytesForPixels(width, format), format, pixels.data());
    // The rows are turned over in the temporary buffer, before the format conversion writes them
    // to the image.
    FlipImageVertically(from);
    ImageReference to;
    // A window into the caller's image: it starts destX pixels into row destY and keeps the
    // image's own row size, so the conversion leaves pixels outside the rectangle alone. In RGBA32
    // a destX of 2 moves the start by 8 bytes.
    ImageReferenceInit(to, width, height, image.rowBytes, image.format, image.Row(destY) + TextureFormatBytesForPixels(destX, image.format));
    PixelFormatRemap(from, to, 0);
    return true;
}

void GfxDeviceMetal::GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The encoder tested next and ended further down exists only once the pass is open.
    EnsureRenderPass();
    RenderSurfaceMetal* s = static_cast<RenderSurfaceMetal*>(m_Active.color[0]);
    RenderSurfaceMetal* d = static_cast<RenderSurfaceMetal*>(color);
    if (!m_RenderEncoder || !s || !d || !d->texture || width <= 0 || height <= 0)
        return;
    if (s->texture && s->texture->storageMode() == host::MTLStorageModeMemoryless)
    {
        ErrorString("Metal: Cannot grab pixels into RenderTexture from memoryless texture. Remove memoryless flag from Texture.");
        return;
    }
    // A multisampled surface is read from its resolved copy when it has one.
    host::MTLTexture* source = s->resolveTexture ? s->resolveTexture : s->texture;
    if (!source)
        return;
    if (source->framebufferOnly())
    {
        ErrorString("Metal: Cannot grab pixels into RenderTexture from restricted buffer. Uncheck 'Metal Restricted backbuffer Use' in PlayerSettings.");
        return;
    }
    // The grab breaks off the pass in progress. Before that, the load actions are set to 0 on the
    // surfaces and in m_Active alike, which keeps the two in step.
    s->loadAction = 0;
    m_Active.colorLoadAction[0] = 0;
    m_Active.depthLoadAction = 0;
    if (m_Active.depth)
        m_Active.depth->loadAction = 0;
    if (GetMetalCaps().storeAndResolve && s->samples > 1 && m_Active.depthStoreAction == 3)
        m_Active.depthStoreAction = 0;
    host::MTLTexture* target = d->texture;
    // The rows under the rectangle are those a viewport of it draws: the device flips that for the back
    // buffer only, so a render texture's rows count from the top of its memory.
    const bool bottomUp = s->backBuffer != 0;
    // For a back buffer 4 rows high, the bottom row (y 0, height 1) is row 4 - 0 - 1 = 3 of the
    // memory.
    const int32_t sourceY = bottomUp ? static_cast<int32_t>(source->height()) - y - height : y;
    if (source->pixelFormat() == target->pixelFormat())
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
        host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
        // A rectangle that leaves the source or does not fit the target copies nothing, but the
        // pass has ended all the same. The signs are tested before the casts to unsigned.
        if (x >= 0 && sourceY >= 0 && static_cast<uint32_t>(x + width) <= source->width() &&
            static_cast<uint32_t>(sourceY + height) <= source->height() && static_cast<uint32_t>(width) <= target->width() &&
            static_cast<uint32_t>(height) <= target->height())
            blit->copyFromTexture(source, 0, 0, {static_cast<uint32_t>(x), static_cast<uint32_t>(sourceY), 0}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1},
                target, 0, 0, {0, 0, 0});
        blit->endEncoding();
        // The render encoder is gone, so the pass must not count as open.
        m_PassOpen = false;
        return;
    }
    // The whole surface into a renderable texture of its size: the device copies and converts it. A region
    // the size of the destination but smaller than the source is only part of the surface: the CPU copies it.
    if (x == 0 && y == 0 && static_cast<uint32_t>(width) == target->width() && static_cast<uint32_t>(height) == target->height() &&
        static_cast<uint32_t>(width) == source->width() && static_cast<uint32_t>(height) == source->height() && s->textureID != 0 &&
        d->textureID != 0 && IsMetalPixelFormatColorRenderable(target->pixelFormat()))
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
        // The formats differ at this point, so CopyTextureLevels converts by drawing when the
        // source has one sample.
        CopyTexture(s->textureID, d->textureID);
        m_PassOpen = false;
        return;
    }
    std::vector<uint8_t> pixels;
    int32_t format = 0;
    // The last path reads the rows back, converts them and uploads them. A rectangle larger than
    // the target is still read but not written.
    if (ReadSurfaceRows(s, x, y, width, height, bottomUp, pixels, format) && static_cast<uint32_t>(width) <= target->width() && static_cast<uint32_t>(height) <= target->height())
    {
        // Converted to the destination's own format, whatever that is.
        int32_t targetFormat = -1;
        // The first format whose linear or sRGB number matches wins. Only formats that go up
        // unchanged are listed: 42 also belongs to format 2, but that one would need converting.
        // Without a match nothing is written.
        for (int32_t f : {4, 14, 17, 20, 15, 16, 18, 19, 1, 63, 62, 7, 13})
            if (GetMetalPixelFormat(f, false, nullptr) == target->pixelFormat() || GetMetalPixelFormat(f, true, nullptr) == target->pixelFormat())
            {
                targetFormat = f;
                break;
            }
        if (targetFormat >= 0)
        {
            std::vector<uint8_t> converted(ComputeTextureSize(width, height, targetFormat));
            ImageReference from, to;
            ImageReferenceInit(from, width, height, TextureFormatBytesForPixels(width, format), format, pixels.data());
            ImageReferenceInit(to, width, height, TextureFormatBytesForPixels(width, targetFormat), targetFormat, converted.data());
            PixelFormatRemap(from, to, 0);
            target->replaceRegion(host::MTLRegionMake2D(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)), 0, 0, converted.data(),
                static_cast<size_t>(TextureFormatBytesForPixels(width, targetFormat)), 0);
        }
    }
    // Runs whether or not pixels were copied, so each outcome of the read leaves the device in the
    // same state.
    EnsureCommandBuffer();
    m_PassOpen = false;
}
