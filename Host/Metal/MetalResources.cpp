// Devices, buffers, textures, samplers, libraries, pipeline states, the framework bundle and the layer.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "Host/Metal/MetalInternal.h"
#include "Host/Metal/MetalShadingNatives.h"

namespace host
{
namespace
{

// Runs a Metal-style graphics API on the CPU: textures are zero-filled byte planes, shader
// functions resolve by name to registered C++ callables, and command buffers run on a worker
// thread or, in step mode, on the calling thread. Natives must be registered before a library
// hands out a function, because the lookup happens once, in the MTLFunction constructor. The
// device checks descriptors and answers bad ones with null, plus a recorded violation or an
// NSError. Committed buffers pass through one queue, and a finished drawable gives its texture
// back to the layer's pool. Native tables, GPU queue, violations, default device and layer each
// have their own mutex.
std::mutex s_NativeLock;
// The registries are function-local statics, built on first use, so a registration made from
// another static initialiser finds a live map whatever the initialisation order. They do no
// locking themselves: callers hold s_NativeLock.
std::map<std::string, MTLNativeVertexFunction>& NativeVertices()
{
    static std::map<std::string, MTLNativeVertexFunction> s_Map;
    return s_Map;
}
std::map<std::string, MTLNativeFragmentFunction>& NativeFragments()
{
    static std::map<std::string, MTLNativeFragmentFunction> s_Map;
    return s_Map;
}
std::map<std::string, MTLNativeVertexFactory>& VertexFactories()
{
    static std::map<std::string, MTLNativeVertexFactory> s_Map;
    return s_Map;
}
std::map<std::string, MTLNativeFragmentTargetsFactory>& TargetsFactories()
{
    static std::map<std::string, MTLNativeFragmentTargetsFactory> s_Map;
    return s_Map;
}
std::map<std::string, MTLNativeFragmentFactory>& FragmentFactories()
{
    static std::map<std::string, MTLNativeFragmentFactory> s_Map;
    return s_Map;
}

// The cast matters where char is signed: isalnum is undefined for negative values, which non-ASCII
// source bytes would give.
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
} // namespace


// ---- textures

MTLTextureDescriptor MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(uint32_t format, uint32_t width, uint32_t height, bool mipmapped)
{
    MTLTextureDescriptor d;
    d.pixelFormat = format;
    d.width = width;
    d.height = height;
    if (mipmapped)
    {
        // Counts halvings of the larger side down to 1, plus the base level. For 256 x 64 the size
        // runs 256, 128, ... 2, which is eight steps, so nine levels; the shorter side is clamped
        // to 1 by levelHeight on the way.
        uint32_t levels = 1;
        for (uint32_t size = std::max(width, height); size > 1; size >>= 1)
            ++levels;
        d.mipmapLevelCount = levels;
    }
    return d;
}

// Builds the descriptor through a class looked up at run time and then copies just the four shape
// fields, so everything else keeps the value the class gave it. A null from MTLNewDescriptor
// passes straight to the caller.
std::unique_ptr<MTLTextureDescriptor> MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
    const MTLClass* cls, uint32_t format, uint32_t width, uint32_t height, bool mipmapped)
{
    std::unique_ptr<MTLTextureDescriptor> d = MTLNewDescriptor<MTLTextureDescriptor>(cls);
    if (d)
    {
        const MTLTextureDescriptor shaped = texture2DDescriptorWithPixelFormat(format, width, height, mipmapped);
        d->pixelFormat = shaped.pixelFormat;
        d->width = shaped.width;
        d->height = shaped.height;
        d->mipmapLevelCount = shaped.mipmapLevelCount;
    }
    return d;
}

MTLTexture::MTLTexture(MTLDevice* device, const MTLTextureDescriptor& desc) : m_Device(device), m_Desc(desc), m_Format(desc.pixelFormat)
{
    // The storage and its block size must be set before the planes are sized, because
    // levelImageBytes reads both through m_Storage.
    m_Storage = std::make_shared<Storage>();
    m_Storage->desc = desc;
    MTLPixelFormatBlockInfo(desc.pixelFormat, m_Storage->blockWidth, m_Storage->blockHeight, m_Storage->blockBytes);
    const uint32_t slices = sliceCount();
    // One plane per level, slice and sample, ordered level first, then slice, then sample; all
    // depth layers of a 3D level share one plane. Level 1, slice 2 of a single-sampled cube is
    // plane 1 * 6 * 1 + 2 = 8. Texel repeats this formula, so the two must change together.
    m_Storage->planes.resize(static_cast<size_t>(desc.mipmapLevelCount) * slices * desc.sampleCount);
    for (uint32_t level = 0; level < desc.mipmapLevelCount; ++level)
        for (uint32_t s = 0; s < slices * desc.sampleCount; ++s)
            m_Storage->planes[level * slices * desc.sampleCount + s].assign(levelImageBytes(level) * levelDepth(level), 0);
    CacheGeometry();
}

// Makes a view: it shares the parent's storage through the shared_ptr, so writes through either
// are seen by both and the bytes live as long as the last of them. The arguments are relative to
// the parent; newTextureViewWithPixelFormat checks their range first.
MTLTexture::MTLTexture(MTLTexture& parent, uint32_t format, uint32_t type, uint32_t firstLevel, uint32_t levels, uint32_t firstSlice, uint32_t slices)
    : m_Device(parent.m_Device), m_Desc(parent.m_Desc), m_Format(format), m_Storage(parent.m_Storage)
{
    m_Desc.pixelFormat = format;
    m_Desc.textureType = type;
    // Offsets add up, so a view of a view still addresses the root storage: a parent starting at
    // level 1 and a view starting at its level 2 give level 3.
    m_FirstLevel = parent.m_FirstLevel + firstLevel;
    m_FirstSlice = parent.m_FirstSlice + firstSlice;
    m_Desc.width = parent.levelWidth(firstLevel);
    m_Desc.height = parent.levelHeight(firstLevel);
    m_Desc.mipmapLevelCount = levels;
    // A cube's arrayLength counts whole cubes, and sliceCount multiplies by six again: 12 slices
    // become length 2 and count as 12 once more.
    m_Desc.arrayLength = type == MTLTextureTypeCube ? std::max(1u, slices / 6) : slices;
    m_FramebufferOnly = parent.m_FramebufferOnly;
    CacheGeometry();
}

// Precomputes what Texel needs for each access. It reads m_Desc and m_Storage, so both
// constructors call it last; a later change to either would leave the cache stale.
void MTLTexture::CacheGeometry()
{
    m_Slices = sliceCount();
    const MTLTextureDescriptor& stored = m_Storage->desc;
    // Taken from the storage's descriptor, not the view's: the plane layout was fixed when the
    // storage was made, and a view with fewer slices must still step over all of the parent's
    // slices to reach the next level.
    m_StorageSlices = (stored.textureType == MTLTextureTypeCube ? 6 : 1) * std::max(1u, stored.arrayLength);
    m_Levels.clear();
    for (uint32_t level = 0; level < m_Desc.mipmapLevelCount; ++level)
        m_Levels.push_back({levelWidth(level), levelHeight(level), levelDepth(level), levelRowBytes(level), levelImageBytes(level)});
}

MTLTexture::~MTLTexture() = default;

uint32_t MTLTexture::sliceCount() const
{
    const uint32_t faces = m_Desc.textureType == MTLTextureTypeCube ? 6 : 1;
    return std::max(1u, m_Desc.arrayLength) * faces;
}
uint32_t MTLTexture::levelWidth(uint32_t level) const { return std::max(1u, m_Desc.width >> level); }
uint32_t MTLTexture::levelHeight(uint32_t level) const { return std::max(1u, m_Desc.height >> level); }
uint32_t MTLTexture::levelDepth(uint32_t level) const { return m_Desc.textureType == MTLTextureType3D ? std::max(1u, m_Desc.depth >> level) : 1u; }
// Every texel access of a draw or a clear comes here: formats of one texel per block, which every render
// target has, skip the divisions.
size_t MTLTexture::levelRowBytes(uint32_t level) const
{
    const Storage& s = *m_Storage;
    if (s.blockWidth == 1)
        return static_cast<size_t>(levelWidth(level)) * s.blockBytes;
    // Partial blocks count as whole ones: a level 10 texels wide in blocks 4 wide and 8 bytes
    // large takes (10 + 3) / 4 = 3 blocks, or 24 bytes.
    return static_cast<size_t>((levelWidth(level) + s.blockWidth - 1) / s.blockWidth) * s.blockBytes;
}
size_t MTLTexture::levelImageBytes(uint32_t level) const
{
    const Storage& s = *m_Storage;
    if (s.blockHeight == 1)
        return levelRowBytes(level) * levelHeight(level);
    return levelRowBytes(level) * ((levelHeight(level) + s.blockHeight - 1) / s.blockHeight);
}

// Turns view coordinates into a pointer into the shared planes, or null when a coordinate lies
// outside. ReadTexel turns that null into zeros and WriteTexel drops the write, so neither needs a
// range check of its own. For block formats the result is the start of the block that holds the
// texel.
uint8_t* MTLTexture::Texel(uint32_t level, uint32_t slice, uint32_t sample, uint32_t x, uint32_t y, uint32_t z) const
{
    if (level >= m_Levels.size() || slice >= m_Slices || sample >= m_Desc.sampleCount)
        return nullptr;
    const LevelGeometry& g = m_Levels[level];
    if (x >= g.width || y >= g.height || z >= g.depth)
        return nullptr;
    // The storage's own geometry: a view addresses its parent's planes.
    const Storage& s = *m_Storage;
    // The view's first level and slice are added here. A view starting at level 1 and slice 2 of a
    // single-sampled cube finds its level 0, slice 1 at plane (1 * 6 + 1 + 2) * 1 + 0 = 9.
    const size_t plane = (static_cast<size_t>(level + m_FirstLevel) * m_StorageSlices + slice + m_FirstSlice) * s.desc.sampleCount + sample;
    if (plane >= s.planes.size())
        return nullptr;
    // With 4 x 4 blocks of 8 bytes and 24-byte rows, texel (9, 5) is in block column 2 of block
    // row 1: 1 * 24 + 2 * 8 = 40.
    size_t offset = s.blockWidth == 1 && s.blockHeight == 1 ? y * g.rowBytes + static_cast<size_t>(x) * s.blockBytes
                                                            : (y / s.blockHeight) * g.rowBytes + (x / s.blockWidth) * s.blockBytes;
    if (z != 0)
        offset += static_cast<size_t>(z) * g.imageBytes;
    return const_cast<uint8_t*>(s.planes[plane].data()) + offset;
}

void MTLTexture::ReadTexel(uint32_t level, uint32_t slice, uint32_t sample, uint32_t x, uint32_t y, uint32_t z, float rgba[4]) const
{
    const uint8_t* p = Texel(level, slice, sample, x, y, z);
    if (!p)
    {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
        return;
    }
    // Decodes with the view's own format rather than the storage's, which is how two views can
    // read the same bytes differently.
    ReadTexelBytes(m_Format, p, rgba);
}

void MTLTexture::WriteTexel(uint32_t level, uint32_t slice, uint32_t sample, uint32_t x, uint32_t y, uint32_t z, const float rgba[4]) const
{
    if (uint8_t* p = Texel(level, slice, sample, x, y, z))
        WriteTexelBytes(m_Format, p, rgba);
}

// Bytes from one texel to the next in a row, or 0 for block formats, where stepping by texel is
// impossible. Callers must test for 0 before they walk a row by pointer.
uint32_t MTLTexture::TexelStride() const
{
    const Storage& s = *m_Storage;
    return s.blockWidth == 1 && s.blockHeight == 1 ? s.blockBytes : 0;
}

void MTLTexture::FillPlane(uint32_t level, uint32_t slice, uint32_t sample, uint8_t value) const
{
    // Texel (0, 0, 0) is the start of the plane, so the fill covers the whole level with all its
    // depth layers. The value is a raw byte, not a colour; a bad level, slice or sample does
    // nothing.
    if (uint8_t* p = Texel(level, slice, sample, 0, 0, 0))
        memset(p, value, levelImageBytes(level) * levelDepth(level));
}

// Guards the raw copies in replaceRegion and getBytes, which use Texel's result without a null
// test. The first fault found is recorded with the name of the call, and false tells the caller to
// copy nothing.
bool MTLTexture::CheckRegion(const char* call, const MTLRegion& region, uint32_t level, uint32_t slice, size_t bytesPerRow) const
{
    std::string fault;
    const Storage& s = *m_Storage;
    if (level >= m_Desc.mipmapLevelCount)
        fault = "mipmap level out of range";
    else if (slice >= sliceCount())
        fault = "slice out of range";
    else if (region.size.width == 0 || region.size.height == 0 || region.size.depth == 0 ||
             static_cast<uint64_t>(region.origin.x) + region.size.width > levelWidth(level) ||
             static_cast<uint64_t>(region.origin.y) + region.size.height > levelHeight(level) ||
             static_cast<uint64_t>(region.origin.z) + region.size.depth > levelDepth(level))
        fault = "region outside the mipmap level";
    else if (region.origin.x % s.blockWidth != 0 || region.origin.y % s.blockHeight != 0)
        fault = "region not on block boundaries";
    else if (bytesPerRow < static_cast<size_t>((region.size.width + s.blockWidth - 1) / s.blockWidth) * s.blockBytes)
        fault = "bytesPerRow smaller than a row of the region";
    if (fault.empty())
        return true;
    m_Device->AddViolation(std::string(call) + ": " + fault);
    return false;
}

void MTLTexture::replaceRegion(const MTLRegion& region, uint32_t level, uint32_t slice, const void* bytes, size_t bytesPerRow, size_t bytesPerImage)
{
    const Storage& s = *m_Storage;
    // Copies work in rows of blocks, not rows of texels. An 8 x 8 region in 4 x 4 blocks of 8
    // bytes is 2 rows of 16 bytes, and the second row goes to origin.y + 4.
    const size_t rowBytes = static_cast<size_t>((region.size.width + s.blockWidth - 1) / s.blockWidth) * s.blockBytes;
    const uint32_t rows = (region.size.height + s.blockHeight - 1) / s.blockHeight;
    // The PVRTC formats take no row or image sizes: their blocks are read packed.
    if (m_Format >= MTLPixelFormatPVRTC_RGB_2BPP && m_Format <= MTLPixelFormatPVRTC_RGBA_4BPP_sRGB)
    {
        if (bytesPerRow != 0 || bytesPerImage != 0)
        {
            m_Device->AddViolation("replaceRegion: bytesPerRow and bytesPerImage must be 0 for PVRTC formats");
            return;
        }
        // The packed sizes are filled in before CheckRegion, which would otherwise reject the
        // caller's 0 as smaller than a row.
        bytesPerRow = rowBytes;
        bytesPerImage = rowBytes * rows;
    }
    // Null bytes return quietly, without a violation. Past this point each Texel call below is
    // inside the level and cannot give null.
    if (!bytes || !CheckRegion("replaceRegion", region, level, slice, bytesPerRow))
        return;
    for (uint32_t z = 0; z < region.size.depth; ++z)
        for (uint32_t row = 0; row < rows; ++row)
            memcpy(Texel(level, slice, 0, region.origin.x, region.origin.y + row * s.blockHeight, region.origin.z + z),
                static_cast<const uint8_t*>(bytes) + z * bytesPerImage + row * bytesPerRow, rowBytes);
}

void MTLTexture::replaceRegion(const MTLRegion& region, uint32_t level, const void* bytes, size_t bytesPerRow)
{
    // The image stride of 0 lets PVRTC uploads pass the check for zero sizes. For other formats
    // each depth layer would start at the same source bytes, so this form suits regions of depth
    // 1.
    replaceRegion(region, level, 0, bytes, bytesPerRow, 0);
}

void MTLTexture::getBytes(void* bytes, size_t bytesPerRow, size_t bytesPerImage, const MTLRegion& region, uint32_t level, uint32_t slice) const
{
    // Refused by storage mode before the region is looked at. The destination is left untouched,
    // so a caller can't tell the refusal from the bytes alone; the violation is the sole sign.
    if (m_FramebufferOnly || m_Desc.storageMode == MTLStorageModeMemoryless || m_Desc.storageMode == MTLStorageModePrivate)
    {
        m_Device->AddViolation("getBytes: CPU read of a texture without CPU access");
        return;
    }
    if (!bytes || !CheckRegion("getBytes", region, level, slice, bytesPerRow))
        return;
    const Storage& s = *m_Storage;
    const size_t rowBytes = static_cast<size_t>((region.size.width + s.blockWidth - 1) / s.blockWidth) * s.blockBytes;
    const uint32_t rows = (region.size.height + s.blockHeight - 1) / s.blockHeight;
    for (uint32_t z = 0; z < region.size.depth; ++z)
        for (uint32_t row = 0; row < rows; ++row)
            memcpy(static_cast<uint8_t*>(bytes) + z * bytesPerImage + row * bytesPerRow,
                Texel(level, slice, 0, region.origin.x, region.origin.y + row * s.blockHeight, region.origin.z + z), rowBytes);
}

void MTLTexture::getBytes(void* bytes, size_t bytesPerRow, const MTLRegion& region, uint32_t level) const { getBytes(bytes, bytesPerRow, 0, region, level, 0); }

Strong<MTLTexture> MTLTexture::newTextureViewWithPixelFormat(uint32_t format)
{
    // The plain form keeps the type and covers every level and slice of this texture, changing
    // just how the bytes are read.
    return newTextureViewWithPixelFormat(format, m_Desc.textureType, 0, m_Desc.mipmapLevelCount, 0, sliceCount());
}

Strong<MTLTexture> MTLTexture::newTextureViewWithPixelFormat(uint32_t format, uint32_t textureType, uint32_t firstLevel, uint32_t levelCount,
    uint32_t firstSlice, uint32_t slices)
{
    uint32_t bw, bh, bytes, pbw, pbh, pbytes;
    // The view reuses the parent's planes and row sizes, so both formats need the same block
    // width, height and byte count. Two 4-byte formats of one texel per block may stand in for
    // each other; a 4-byte and an 8-byte one may not.
    if (!MTLPixelFormatBlockInfo(format, bw, bh, bytes) || !MTLPixelFormatBlockInfo(m_Format, pbw, pbh, pbytes) || bytes != pbytes || bw != pbw ||
        bh != pbh)
    {
        m_Device->AddViolation("newTextureViewWithPixelFormat: the view's format differs in size from the texture's");
        return nullptr;
    }
    // The limits are those of this texture, which may itself be a view, and not those of the
    // storage.
    if (levelCount == 0 || firstLevel + levelCount > m_Desc.mipmapLevelCount || slices == 0 || firstSlice + slices > sliceCount())
    {
        m_Device->AddViolation("newTextureViewWithPixelFormat: levels or slices outside the texture");
        return nullptr;
    }
    return Strong<MTLTexture>::Adopt(new MTLTexture(*this, format, textureType, firstLevel, levelCount, firstSlice, slices));
}

// ---- natives, functions, libraries

void MTLRegisterNativeVertexFunction(const std::string& name, MTLNativeVertexFunction function)
{
    // Registering a name again replaces the earlier entry. The element stays at the same address
    // in the map, and MTLFunction objects keep pointers to it, so entries must not be erased while
    // functions exist.
    std::lock_guard<std::mutex> lock(s_NativeLock);
    NativeVertices()[name] = std::move(function);
}
void MTLRegisterNativeFragmentFunction(const std::string& name, MTLNativeFragmentFunction function)
{
    std::lock_guard<std::mutex> lock(s_NativeLock);
    NativeFragments()[name] = std::move(function);
}

// A factory builds a native from the library's source text instead of being one itself. It is
// consulted only when no fixed native has the name.
void MTLRegisterNativeVertexFactory(const std::string& name, MTLNativeVertexFactory factory)
{
    std::lock_guard<std::mutex> lock(s_NativeLock);
    VertexFactories()[name] = std::move(factory);
}
void MTLRegisterNativeFragmentFactory(const std::string& name, MTLNativeFragmentFactory factory)
{
    std::lock_guard<std::mutex> lock(s_NativeLock);
    FragmentFactories()[name] = std::move(factory);
}
void MTLRegisterNativeFragmentTargetsFactory(const std::string& name, MTLNativeFragmentTargetsFactory factory)
{
    std::lock_guard<std::mutex> lock(s_NativeLock);
    TargetsFactories()[name] = std::move(factory);
}

// Resolves the native once. A fixed native is used by pointer into the registry; one made by a
// factory is kept in this object and pointed to there, so the object must not be copied or moved
// by value. With no match the pointers stay null and the function still exists.
MTLFunction::MTLFunction(std::string name, uint32_t type, const std::string& source) : m_Name(std::move(name)), m_Type(type)
{
    // Held while the factories run too, and std::mutex is not recursive: a factory that registers
    // a native would deadlock.
    std::lock_guard<std::mutex> lock(s_NativeLock);
    if (type == MTLFunctionTypeVertex)
    {
        auto it = NativeVertices().find(m_Name);
        m_Vertex = it != NativeVertices().end() ? &it->second : nullptr;
        auto factory = VertexFactories().find(m_Name);
        // The assignment is also the test: a factory may decline a source by returning an empty
        // function, and m_Vertex then stays null.
        if (!m_Vertex && factory != VertexFactories().end() && (m_OwnVertex = factory->second(source)))
            m_Vertex = &m_OwnVertex;
    }
    else if (type == MTLFunctionTypeFragment)
    {
        auto it = NativeFragments().find(m_Name);
        m_Fragment = it != NativeFragments().end() ? &it->second : nullptr;
        auto factory = FragmentFactories().find(m_Name);
        if (!m_Fragment && factory != FragmentFactories().end() && (m_OwnFragment = factory->second(source)))
            m_Fragment = &m_OwnFragment;
        auto targets = TargetsFactories().find(m_Name);
        // The last choice, after a fixed native and a plain fragment factory. It sets m_Targets
        // and leaves m_Fragment null, so whoever runs the function must look at both.
        if (!m_Fragment && targets != TargetsFactories().end() && (m_OwnTargets = targets->second(source)))
            m_Targets = &m_OwnTargets;
    }
}

// Declarations are "vertex|fragment|kernel <return type> <name>(": the name is the identifier before the
// parenthesis, with nothing but type words between.
MTLLibrary::MTLLibrary(std::string source) : m_Source(std::move(source))
{
    static const char* const kWords[] = {"vertex", "fragment", "kernel"};
    const std::string& s = m_Source;
    for (size_t i = 0; i < s.size(); ++i)
    {
        // A keyword must start a word: the "vertex" inside "my_vertex" is passed over here, and
        // "vertexId" by the test of the character after it.
        if (i > 0 && IsIdentifierChar(s[i - 1]))
            continue;
        for (uint32_t w = 0; w < 3; ++w)
        {
            const size_t length = strlen(kWords[w]);
            if (s.compare(i, length, kWords[w]) != 0 || i + length >= s.size() || IsIdentifierChar(s[i + length]))
                continue;
            const size_t paren = s.find('(', i + length);
            if (paren == std::string::npos)
                continue;
            const std::string between = s.substr(i + length, paren - i - length);
            // One of these characters before the parenthesis means the keyword was not followed
            // directly by a function's header.
            if (between.find_first_of(";{}=") != std::string::npos)
                continue;
            size_t end = between.find_last_not_of(" \t\r\n");
            if (end == std::string::npos || !IsIdentifierChar(between[end]))
                continue;
            // Walks back over the name. For "vertex VSOut vs_main(" the text between is " VSOut
            // vs_main": end is 13, start becomes 7, and the first non-blank is at 1, so a type is
            // present. For "vertex foo(" both are 1 and it is skipped.
            size_t start = end;
            while (start > 0 && IsIdentifierChar(between[start - 1]))
                --start;
            // A type must stand between the word and the name.
            if (between.find_first_not_of(" \t\r\n") == start)
                continue;
            m_Names.push_back(between.substr(start, end - start + 1));
            // The position in kWords plus one is the function type, so vertex, fragment and kernel
            // give 1, 2 and 3; reordering the words would change the types.
            m_Types.push_back(w + 1);
        }
    }
}

Strong<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& name) const
{
    // Each call makes a new function and repeats the native lookup. If a name was found twice in
    // the source, the first one wins.
    for (size_t i = 0; i < m_Names.size(); ++i)
        if (m_Names[i] == name)
            return Strong<MTLFunction>::Adopt(new MTLFunction(name, m_Types[i], m_Source));
    return nullptr;
}

// ---- device

struct MTLDevice::Gpu
{
    // Guards queue and stop. It is released while a command buffer executes, so that other threads
    // can go on committing.
    std::mutex lock;
    std::condition_variable wake;    // the GPU thread: work or stop
    std::condition_variable changed; // waiters: a status moved on
    std::deque<Strong<MTLCommandBuffer>> queue;
    bool stop = false;
    std::thread thread;
    MTLRasterWorkers raster;
};

MTLDevice::MTLDevice(const MTLDeviceConfig& config) : m_Config(config), m_Gpu(new Gpu)
{
    // The thread starts in the body, once m_Config and m_Gpu are set, because GpuThread uses m_Gpu
    // at once. In step mode there is no thread and buffers run inside CompleteNext.
    if (!m_Config.stepMode)
        m_Gpu->thread = std::thread([this] { GpuThread(); });
}

MTLDevice::~MTLDevice()
{
    if (m_Gpu->thread.joinable())
    {
        {
            // Set under the lock so the thread can't miss it between testing its condition and
            // going to sleep. Buffers already queued still run before the join returns.
            std::lock_guard<std::mutex> lock(m_Gpu->lock);
            m_Gpu->stop = true;
        }
        m_Gpu->wake.notify_all();
        m_Gpu->thread.join();
    }
    // Step mode: what was never completed is dropped with its references.
    delete m_Gpu;
}

void MTLDevice::RunBands(uint32_t bands, const std::function<void(uint32_t)>& work) { m_Gpu->raster.Run(m_Config.rasterThreads, bands, work); }

// Capability queries answer from the configuration for the features it can switch off and say yes
// to every other selector, known or not.
bool MTLDevice::respondsToSelector(const char* selector) const
{
    if (strcmp(selector, "supportsTextureSampleCount:") == 0)
        return m_Config.respondsToSampleCount;
    return true;
}

bool MTLDevice::instancesRespondToSelector(const char* protocol, const char* selector) const
{
    if (strcmp(protocol, "MTLRenderCommandEncoder") == 0 && strcmp(selector, "setVertexBufferOffset:atIndex:") == 0)
        return m_Config.encoderHasSetVertexBufferOffset;
    if (strcmp(protocol, "MTLTexture") == 0 && strcmp(selector, "newTextureViewWithPixelFormat:textureType:levels:slices:") == 0)
        return m_Config.textureHasViewWithLevelsAndSlices;
    return true;
}

bool MTLDevice::classHasProperty(const char* className, const char* property) const
{
    if (strcmp(className, "MTLTextureDescriptor") == 0 && strcmp(property, "usage") == 0)
        return m_Config.textureDescriptorHasUsage;
    return true;
}

Strong<MTLCommandQueue> MTLDevice::newCommandQueue() { return Strong<MTLCommandQueue>::Adopt(new MTLCommandQueue(this)); }

Strong<MTLBuffer> MTLDevice::newBufferWithLength(size_t length, uint32_t options)
{
    if (length == 0)
        return nullptr;
    // Simulates running out of memory: a count of 2 makes the next two allocations return null and
    // the third succeed. Zero-length requests return earlier and don't use up the count;
    // newBufferWithBytes comes through here too.
    if (m_Config.failingBufferCount > 0)
    {
        --m_Config.failingBufferCount;
        return nullptr;
    }
    return Strong<MTLBuffer>::Adopt(new MTLBuffer(this, length, options));
}

Strong<MTLBuffer> MTLDevice::newBufferWithBytes(const void* bytes, size_t length, uint32_t options)
{
    Strong<MTLBuffer> buffer = newBufferWithLength(length, options);
    if (buffer && bytes)
        memcpy(buffer->contents(), bytes, length);
    return buffer;
}

Strong<MTLTexture> MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor& desc)
{
    uint32_t bw, bh, bytes;
    std::string fault;
    if (!MTLPixelFormatBlockInfo(desc.pixelFormat, bw, bh, bytes))
        fault = "unknown pixel format " + std::to_string(desc.pixelFormat);
    else if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.width > 16384 || desc.height > 16384 || desc.depth > 2048)
        fault = "size out of range";
    else if (desc.mipmapLevelCount == 0 || desc.mipmapLevelCount > 15 || (desc.mipmapLevelCount > 1 && desc.sampleCount > 1))
        fault = "mipmap level count out of range";
    else if (desc.sampleCount == 0 || desc.sampleCount > 8 || (desc.sampleCount > 1 && desc.textureType != MTLTextureType2DMultisample))
        fault = "sample count does not suit the texture type";
    else if (desc.arrayLength == 0 || desc.arrayLength > 2048)
        fault = "array length out of range";
    if (!fault.empty())
    {
        AddViolation("newTextureWithDescriptor: " + fault);
        return nullptr;
    }
    return Strong<MTLTexture>::Adopt(new MTLTexture(this, desc));
}

Strong<MTLSamplerState> MTLDevice::newSamplerStateWithDescriptor(const MTLSamplerDescriptor& desc)
{
    if (desc.maxAnisotropy < 1 || desc.maxAnisotropy > 16)
    {
        AddViolation("newSamplerStateWithDescriptor: anisotropy out of range");
        return nullptr;
    }
    return Strong<MTLSamplerState>::Adopt(new MTLSamplerState(desc));
}

Strong<MTLLibrary> MTLDevice::newLibraryWithSource(const std::string& source, const MTLCompileOptions&, NSError* error)
{
    // A source that holds the configured marker fails as if it did not compile. The marker is
    // tested for being empty first, since find reports an empty string as present in any text.
    if (!m_Config.failingLibraryMarker.empty() && source.find(m_Config.failingLibraryMarker) != std::string::npos)
    {
        if (error)
            *error = {"Compilation failed", "The program text holds an error directive."};
        return nullptr;
    }
    return Strong<MTLLibrary>::Adopt(new MTLLibrary(source));
}

Strong<MTLRenderPipelineState> MTLDevice::newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor& desc, NSError* error)
{
    std::string fault;
    // A vertex function is required, while a missing fragment function is accepted. Just the first
    // fault found is reported.
    if (!desc.vertexFunction || desc.vertexFunction->functionType() != MTLFunctionTypeVertex)
        fault = "no vertex function";
    else if (desc.fragmentFunction && desc.fragmentFunction->functionType() != MTLFunctionTypeFragment)
        fault = "the fragment function is not a fragment function";
    else if (!m_Config.failingPipelineFunction.empty() && desc.vertexFunction->name() == m_Config.failingPipelineFunction)
        fault = "the pipeline could not be linked";
    // The condition on fault skips the attachments when an earlier check failed and stops at the
    // first bad one, so a pipeline adds one violation at most. Unlike the other faults, this one
    // goes to both the violation list and the error.
    for (int32_t i = 0; i < 8 && fault.empty(); ++i)
        if (desc.colorAttachments[i].blendingEnabled && !MTLPixelFormatIsBlendable(desc.colorAttachments[i].pixelFormat))
        {
            AddViolation("newRenderPipelineStateWithDescriptor: blending on a format that does not blend");
            fault = "blending on a format that does not blend";
        }
    if (!fault.empty())
    {
        if (error)
            *error = {"Render pipeline state creation failed", fault};
        return nullptr;
    }
    return Strong<MTLRenderPipelineState>::Adopt(new MTLRenderPipelineState(desc));
}

Strong<MTLComputePipelineState> MTLDevice::newComputePipelineStateWithDescriptor(const MTLComputePipelineDescriptor& desc, NSError* error)
{
    if (!desc.computeFunction || desc.computeFunction->functionType() != MTLFunctionTypeKernel)
    {
        if (error)
            *error = {"Compute pipeline state creation failed", "no kernel function"};
        return nullptr;
    }
    return Strong<MTLComputePipelineState>::Adopt(new MTLComputePipelineState(desc.computeFunction, m_Config.maxTotalThreadsPerThreadgroup));
}

Strong<MTLDepthStencilState> MTLDevice::newDepthStencilStateWithDescriptor(const MTLDepthStencilDescriptor& desc)
{
    return Strong<MTLDepthStencilState>::Adopt(new MTLDepthStencilState(desc));
}

// With validation off the text is dropped, but callers still refuse the bad request: the setting
// changes what is reported, not what is accepted.
void MTLDevice::AddViolation(const std::string& text)
{
    if (!m_Config.validation)
        return;
    std::lock_guard<std::mutex> lock(m_ViolationLock);
    m_Violations.push_back(text);
}

std::vector<std::string> MTLDevice::Violations() const
{
    std::lock_guard<std::mutex> lock(m_ViolationLock);
    return m_Violations;
}

void MTLDevice::ClearViolations()
{
    std::lock_guard<std::mutex> lock(m_ViolationLock);
    m_Violations.clear();
}

std::vector<std::string> MTLDevice::TakeTrace()
{
    // The trace shares the violations' lock. Swapping empties it in the same step, so each entry
    // is handed out once, whereas Violations copies and keeps its list.
    std::lock_guard<std::mutex> lock(m_ViolationLock);
    std::vector<std::string> out;
    out.swap(m_Trace);
    return out;
}

void MTLDevice::Submit(MTLCommandBuffer* buffer)
{
    // The trace is written before the buffer is queued, so a buffer's entries are in place before
    // the GPU thread can run it. The two locks are taken one after the other, never nested.
    if (m_Config.recordTrace)
    {
        std::lock_guard<std::mutex> lock(m_ViolationLock);
        m_Trace.insert(m_Trace.end(), buffer->m_Trace.begin(), buffer->m_Trace.end());
        m_Trace.push_back("commit");
    }
    {
        std::lock_guard<std::mutex> lock(m_Gpu->lock);
        m_Gpu->queue.push_back(Strong<MTLCommandBuffer>(buffer));
        // Counted under the queue lock, so the number agrees with the queue when CompleteAll reads
        // it under the same lock.
        m_Committed.fetch_add(1, std::memory_order_acq_rel);
    }
    m_Gpu->wake.notify_one();
}

// Runs the oldest buffer on the calling thread and returns false when none is queued, which is
// what ends the loops in CompleteAll and WaitFor.
bool MTLDevice::CompleteNext()
{
    Strong<MTLCommandBuffer> next;
    {
        std::lock_guard<std::mutex> lock(m_Gpu->lock);
        if (m_Gpu->queue.empty())
            return false;
        next = m_Gpu->queue.front();
        m_Gpu->queue.pop_front();
    }
    next->Execute();
    m_Gpu->changed.notify_all();
    return true;
}

void MTLDevice::CompleteAll()
{
    if (m_Config.stepMode)
    {
        while (CompleteNext())
        {
        }
        return;
    }
    // Buffers still being encoded are not waited for: only what was committed.
    std::unique_lock<std::mutex> lock(m_Gpu->lock);
    // A snapshot: with 5 committed and 3 completed the wait ends when the count reaches 5, and
    // buffers committed meanwhile don't prolong it.
    const uint64_t target = m_Committed.load(std::memory_order_acquire);
    m_Gpu->changed.wait(lock, [&] { return m_Completed.load(std::memory_order_acquire) >= target; });
}

size_t MTLDevice::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_Gpu->lock);
    // A buffer is popped before it executes, so the one now running is not counted.
    return m_Gpu->queue.size();
}

void MTLDevice::WaitFor(MTLCommandBuffer* buffer, uint32_t status)
{
    if (m_Config.stepMode)
    {
        // Deterministic: the buffers before it (and it) run now, on the waiting thread.
        while (buffer->status() < status && CompleteNext())
        {
        }
        return;
    }
    std::unique_lock<std::mutex> lock(m_Gpu->lock);
    m_Gpu->changed.wait(lock, [&] { return buffer->status() >= status; });
}

void MTLDevice::GpuThread()
{
    for (;;)
    {
        Strong<MTLCommandBuffer> next;
        {
            std::unique_lock<std::mutex> lock(m_Gpu->lock);
            m_Gpu->wake.wait(lock, [&] { return m_Gpu->stop || !m_Gpu->queue.empty(); });
            // Tests the queue, not stop: after a stop request the thread keeps going until the
            // queue is empty, so nobody waiting for a committed buffer is left asleep.
            if (m_Gpu->queue.empty())
                return;
            next = m_Gpu->queue.front();
            m_Gpu->queue.pop_front();
        }
        next->Execute();
        {
            // Under the lock, so a waiter between its check and its sleep cannot miss the change.
            std::lock_guard<std::mutex> lock(m_Gpu->lock);
        }
        m_Gpu->changed.notify_all();
    }
}

namespace
{
std::mutex s_DefaultLock;
MTLDeviceConfig s_DefaultConfig;
bool s_DefaultAvailable = true;
MTLDevice* s_Default = nullptr;
} // namespace

// Returns the one shared device, created on first use with the configuration of that moment. The
// pointer carries no added reference, and null means the device was configured as unavailable.
MTLDevice* MTLCreateSystemDefaultDevice()
{
    std::lock_guard<std::mutex> lock(s_DefaultLock);
    if (!s_DefaultAvailable)
        return nullptr;
    // The content's functions run as natives on the default device.
    MTLRegisterShadingNatives();
    if (!s_Default)
        s_Default = new MTLDevice(s_DefaultConfig);
    return s_Default;
}

// A new configuration does not reach a device that already exists; destroy it first. Availability
// acts at once: with false, creation returns null even while the old device is still alive.
void MTLSetSystemDefaultDeviceConfig(const MTLDeviceConfig& config, bool available)
{
    std::lock_guard<std::mutex> lock(s_DefaultLock);
    s_DefaultConfig = config;
    s_DefaultAvailable = available;
}

void MTLDestroySystemDefaultDevice()
{
    std::lock_guard<std::mutex> lock(s_DefaultLock);
    // Drops the shared reference and forgets the pointer, so the next creation call builds a new
    // device from the current configuration.
    if (s_Default)
        s_Default->release();
    s_Default = nullptr;
}

// ---- framework bundle

MTLFrameworkBundle* MTLFrameworkBundle::Get()
{
    static MTLFrameworkBundle s_Bundle;
    return &s_Bundle;
}

// Hidden names win over replacements, and replacements over the built-in table; an unknown, hidden
// or null name gives null. The table is static, so pointers into it can be kept for the whole run.
const MTLClass* MTLFrameworkBundle::classNamed(const char* name) const
{
    static const MTLClass kClasses[] = {MTLClassOf<MTLDepthStencilDescriptor>("MTLDepthStencilDescriptor"),
        MTLClassOf<MTLStencilDescriptor>("MTLStencilDescriptor"), MTLClassOf<MTLRenderPipelineDescriptor>("MTLRenderPipelineDescriptor"),
        MTLClassOf<MTLComputePipelineDescriptor>("MTLComputePipelineDescriptor"),
        MTLClassOf<MTLRenderPipelineColorAttachmentDescriptor>("MTLRenderPipelineColorAttachmentDescriptor"),
        MTLClassOf<MTLRenderPassDescriptor>("MTLRenderPassDescriptor"), MTLClassOf<MTLRenderPassAttachmentDescriptor>("MTLRenderPassAttachmentDescriptor"),
        MTLClassOf<MTLRenderPassColorAttachmentDescriptor>("MTLRenderPassColorAttachmentDescriptor"),
        MTLClassOf<MTLRenderPassDepthAttachmentDescriptor>("MTLRenderPassDepthAttachmentDescriptor"),
        MTLClassOf<MTLRenderPassStencilAttachmentDescriptor>("MTLRenderPassStencilAttachmentDescriptor"),
        MTLClassOf<MTLSamplerDescriptor>("MTLSamplerDescriptor"), MTLClassOf<MTLVertexDescriptor>("MTLVertexDescriptor"),
        MTLClassOf<MTLVertexAttributeDescriptor>("MTLVertexAttributeDescriptor"),
        MTLClassOf<MTLVertexBufferLayoutDescriptor>("MTLVertexBufferLayoutDescriptor"), MTLClassOf<MTLTextureDescriptor>("MTLTextureDescriptor"),
        MTLClassOf<MTLCompileOptions>("MTLCompileOptions")};
    if (!name)
        return nullptr;
    for (const std::string& hidden : m_Hidden)
        if (hidden == name)
            return nullptr;
    for (const MTLClass* c : m_Replaced)
        if (strcmp(c->name, name) == 0)
            return c;
    for (const MTLClass& c : kClasses)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

void MTLFrameworkBundle::ReplaceClass(const char* name, const MTLClass* replacement)
{
    // Any earlier replacement goes first, so a null replacement restores the built-in class.
    // Lookup compares the replacement's own name, which must therefore equal the name passed here.
    // The pointer is stored as it is, so the class has to outlive its use in the bundle.
    m_Replaced.erase(std::remove_if(m_Replaced.begin(), m_Replaced.end(), [&](const MTLClass* c) { return strcmp(c->name, name) == 0; }), m_Replaced.end());
    if (replacement)
        m_Replaced.push_back(replacement);
}

void MTLFrameworkBundle::HideClass(const char* name, bool hidden)
{
    // Removing before adding keeps one entry at most, so hiding a class twice is undone by showing
    // it once.
    m_Hidden.erase(std::remove(m_Hidden.begin(), m_Hidden.end(), std::string(name)), m_Hidden.end());
    if (hidden)
        m_Hidden.push_back(name);
}

// ---- layer and drawables

MTLDrawable::MTLDrawable(CAMetalLayer* layer, Strong<MTLTexture> texture) : m_Layer(layer), m_Texture(std::move(texture)) {}

MTLDrawable::~MTLDrawable()
{
    // A drawable dropped without being presented still gives its texture back; otherwise its slot
    // would stay in use and nextDrawable would run out.
    if (!m_Presented.load(std::memory_order_acquire))
        m_Layer->Returned(m_Texture, false, 0);
}

void MTLDrawable::present()
{
    // The exchange lets just the first call through, so the texture is returned once however often
    // present is called, and the destructor then does nothing.
    if (m_Presented.exchange(true))
        return;
    m_Layer->Returned(m_Texture, true, m_Sequence);
}

void MTLDrawable::SchedulePresent()
{
    // 0 means no number yet. The layer's counter starts the numbers at 1 after a first fetch_add
    // from 0, and a second call keeps the number already given.
    if (m_Sequence == 0)
        m_Sequence = m_Layer->m_Scheduled.fetch_add(1, std::memory_order_acq_rel) + 1;
}

CAMetalLayer::~CAMetalLayer() = default;

// Hands out a pooled or new texture, with at most maximumDrawableCount in use. It can return null
// for several reasons, a timeout among them, so callers must be ready to skip a frame.
Strong<MTLDrawable> CAMetalLayer::nextDrawable()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // Waits up to a second for a slot, and releases m_Lock meanwhile so that Returned can run. The
    // conditions are tested again afterwards, because the wait may have timed out.
    if (!m_Unavailable && device && m_InUse >= maximumDrawableCount)
        m_Freed.wait_for(lock, std::chrono::seconds(1), [this] { return m_InUse < maximumDrawableCount; });
    if (m_Unavailable || !device || m_DrawableWidth == 0 || m_DrawableHeight == 0 || m_InUse >= maximumDrawableCount)
        return nullptr;
    if (m_PoolWidth != m_DrawableWidth || m_PoolHeight != m_DrawableHeight || m_PoolFormat != pixelFormat)
    {
        // The pool holds textures of one size and format. After a change from 640 x 480 to 1280 x
        // 720 the free ones go here, and those still out are turned away by Returned when they
        // come back.
        m_Free.clear();
        m_PoolWidth = m_DrawableWidth;
        m_PoolHeight = m_DrawableHeight;
        m_PoolFormat = pixelFormat;
    }
    Strong<MTLTexture> texture;
    if (!m_Free.empty())
    {
        texture = m_Free.back();
        m_Free.pop_back();
    }
    else
    {
        MTLTextureDescriptor desc = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(pixelFormat, m_DrawableWidth, m_DrawableHeight, false);
        desc.usage = MTLTextureUsageRenderTarget;
        texture = device->newTextureWithDescriptor(desc);
        if (!texture)
            return nullptr;
    }
    // Set on each hand-out, since a pooled texture still carries the setting from its last use.
    texture->SetFramebufferOnly(framebufferOnly);
    // Counted after the texture is certain, so a failed creation doesn't use up a slot.
    ++m_InUse;
    return Strong<MTLDrawable>::Adopt(new MTLDrawable(this, texture));
}

void CAMetalLayer::SetDrawableSize(uint32_t width, uint32_t height)
{
    // The new size takes effect at the next nextDrawable call; drawables already handed out keep
    // theirs.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_DrawableWidth = width;
    m_DrawableHeight = height;
}

uint32_t CAMetalLayer::DrawableWidth() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_DrawableWidth;
}

uint32_t CAMetalLayer::DrawableHeight() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_DrawableHeight;
}

void CAMetalLayer::SetFrameSink(FrameSink sink)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sink = std::move(sink);
}

// The single way back for a texture, presented or not. Just presented ones reach the sink and the
// presented count; both kinds free a slot.
void CAMetalLayer::Returned(Strong<MTLTexture> texture, bool presented, uint64_t sequence)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (presented)
    {
        m_PresentingSequence = sequence;
        // The sink runs with m_Lock held and before the texture can be reused, so it sees a
        // finished frame. It must not call the layer's locking methods, such as DrawableWidth, or
        // it would deadlock. The sequence is stored first so that it is current during the call.
        if (m_Sink)
            m_Sink(*texture);
        m_Presented.fetch_add(1, std::memory_order_acq_rel);
    }
    if (m_InUse > 0)
        --m_InUse;
    // A woken waiter can't go on until this function releases the lock, so it also finds the
    // texture that is put into the pool below.
    m_Freed.notify_all();
    if (texture->width() == m_PoolWidth && texture->height() == m_PoolHeight && texture->pixelFormat() == m_PoolFormat)
        m_Free.push_back(texture);
}
} // namespace host
