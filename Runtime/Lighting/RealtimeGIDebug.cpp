/*
 * Reads a system's realtime GI data back into a texture and draws one such texture over the
 * cameras' picture, with the lightmap UVs of the selected renderer. A system is named by its input
 * hash, which leads to its entry in the scene mapping and, through the runtime, to its loaded
 * record. Size query, readback and content hash take that hash and an image type, and can be used
 * without the view. The view is one shared object: until it is created, stepping and drawing it do
 * nothing. Each draw may advance the selection, compares the content hash, and reads the texture
 * again only if it changed.
 */
#include "Runtime/Lighting/RealtimeGIDebug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/gi/GIDebugDraw.h"
#include "Runtime/GfxDevice/gi/GISystemTextures.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Lighting/SceneGIMappingLookups.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DPixels.h"

namespace
{
GIDebugView* s_View = nullptr;

// A linear search by the raw bytes of the hash. The result points into the mapping of the current
// lightmap settings and is valid only as long as that mapping is unchanged.
const EnlightenSystemInformation* FindMappedSystem(const Hash128Value& inputHash)
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (!settings)
        return nullptr;
    for (const EnlightenSystemInformation& s : settings->GetSceneGIMapping().m_Systems)
        if (memcmp(s.inputSystemHash.bytes, inputHash.bytes, 16) == 0)
            return &s;
    return nullptr;
}

// Through the hash the system was registered under.
SystemCoreData* FindRecord(const Hash128Value& inputHash, const EnlightenRuntimeManager* runtime)
{
    if (!runtime)
        return nullptr;
    // The two halves of the input hash form the id the runtime registered the system under. The
    // record is stored under another hash, so the lookup takes two steps, and an unregistered
    // system gives null.
    const Geo::GeoGuid id{inputHash.Word(0), inputHash.Word(1)};
    const Hash128Value* radiosity = runtime->FindRadiosityHash(id);
    return radiosity ? const_cast<EnlightenRuntimeManager*>(runtime)->GetDataStore().FindSystem(*radiosity) : nullptr;
}

// The working images are made on their first request.
bool HasWorkingImage(SystemCoreData& record, bool albedo, const EnlightenRuntimeManager* runtime)
{
    // The return value is left aside on purpose: it covers five buffers, while the caller needs
    // just the one image tested below. The runtime must not be null here.
    const_cast<EnlightenRuntimeManager*>(runtime)->GetDataStore().EnsureRadiosityData(record);
    return albedo ? record.albedoTextureData != nullptr : record.emissiveTextureData != nullptr;
}

bool OutputSize(const SystemCoreData& record, int32_t& width, int32_t& height)
{
    // Without a core there is no output size, and width and height are then left as the caller set
    // them.
    return record.systemCore && Enlighten::GetTextureSize(record.systemCore, width, height);
}

// One input workspace point as the readback shows it.
struct InputWorkspacePointRecord
{
    uint32_t flags; // the kit point's 24 low flag bits, and bit 24
    ColorRGBA colour;
    float position[4];
    float extra[2];
};

// The workspace's points lit by a copy of the system's current input lighting, which the solver's worker
// makes; false without an update manager or when the copy cannot be had.
bool ReadInputWorkspacePoints(const Hash128Value& system, const Enlighten::InputWorkspace* input, const EnlightenRuntimeManager& runtime,
    dynamic_array<InputWorkspacePointRecord>& points)
{
    HLRTManager* manager = const_cast<HLRTManager*>(runtime.GetUpdateManager());
    if (!input || !manager)
        return false;
    Enlighten::CopyInputLightingBufferInfo info;
    info.system = Geo::GeoGuid{system.Word(0), system.Word(1)};
    // The size comes from the workspace, so the buffer matches the system whose lighting is copied
    // into it.
    info.size = Enlighten::CalcInputLightingBufferSize(input);
    info.destination = Geo::GeoAlloc(info.size, "InputLightingBuffer");
    if (!info.destination)
        return false;
    // Cleared first, so the points are lit by zeros and not by leftover memory if nothing is
    // copied.
    memset(info.destination, 0, info.size);
    manager->CopyInputLightingBuffer(info);
    // The copy is a command to the manager, so the queue is flushed before the loop reads the
    // buffer and before it is freed.
    manager->FlushCommands();
    const int32_t n = Enlighten::GetNumberOfPointsInInputWorkspace(input);
    // A negative count is taken as none. The call still succeeds, with an empty list.
    points.resize_uninitialized(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i)
    {
        Enlighten::InputWorkspaceDebugPoint point;
        Enlighten::InputWorkspaceLitDebugPoint lit;
        Enlighten::GetInputWorkspaceDebugPoint(input, &point, i);
        // A point that cannot be lit gets the default values, so the list keeps one record per
        // point and the order stays intact.
        if (!Enlighten::GetInputWorkspaceLitDebugPoint(input, &lit, i, info.destination))
            lit = Enlighten::InputWorkspaceLitDebugPoint();
        InputWorkspacePointRecord& record = points[static_cast<size_t>(i)];
        // The kit's upper 8 bits are dropped before bit 24 is set: 0x05000003 becomes 0x01000003.
        record.flags = (point.flags & 0xFFFFFFu) | (1u << 24);
        record.colour = ColorRGBA(lit.colour[0], lit.colour[1], lit.colour[2], 1.0f);
        memcpy(record.position, point.position, sizeof(record.position));
        memcpy(record.extra, point.extra, sizeof(record.extra));
    }
    Geo::GeoFree(info.destination, "InputLightingBuffer");
    return true;
}

ColorRGBAf HalfTexel(const uint8_t* texel)
{
    uint16_t h[4];
    // The texel is copied out because a byte pointer need not be aligned for 16-bit reads.
    memcpy(h, texel, 8);
    return ColorRGBAf{HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])};
}


// The debug materials, made from their shaders on first use (see HeldMaterials.h).
struct GIDebugMaterials
{
    // Ids of the held materials, with 0 for one that has not been made.
    int32_t textureView = 0;
    int32_t color = 0;
    int32_t uvLayout = 0;
    // Shader property names shared by the three materials. They are looked up together, once.
    ShaderPropertyName mainTex = kShaderPropertyNameUnset, staticUV1 = kShaderPropertyNameUnset, decodeHDR = kShaderPropertyNameUnset,
                       toLinear = kShaderPropertyNameUnset, colorName = kShaderPropertyNameUnset;
};
GIDebugMaterials s_Materials;

Material* DebugMaterial(int32_t& held, const char* shaderName)
{
    Material* material = HeldMaterialOfShader(held, shaderName);
    // The first name stands for the whole group, so the five lookups run once, whichever material
    // is asked for first. The material may be null, and callers have to check it.
    if (s_Materials.mainTex == kShaderPropertyNameUnset)
    {
        ShaderPropertyNameInit(s_Materials.mainTex, "_MainTex");
        ShaderPropertyNameInit(s_Materials.staticUV1, "_StaticUV1");
        ShaderPropertyNameInit(s_Materials.decodeHDR, "_Decode_HDR");
        ShaderPropertyNameInit(s_Materials.toLinear, "_ConvertToLinearSpace");
        ShaderPropertyNameInit(s_Materials.colorName, "_Color");
    }
    return material;
}

// What the draw callbacks get through their untyped pointer. The renderer may be null. A lightmap
// index of 1 selects the realtime UVs, another index from 0 up the baked ones, and a negative one
// draws no layout.
struct DebugDraw
{
    Texture2D* texture;
    BaseRenderer* renderer;
    int32_t lightmapIndex;
};

// Returns the pass result, or -1 without a material; callers must not draw on -1. The first
// parameter is unused, which lets DrawGIBounds pass null.
int32_t SetupDebugColor(void*, const ColorRGBA& color)
{
    Material* m = DebugMaterial(s_Materials.color, "Unlit/Color");
    if (!m)
        return -1;
    MaterialSetColor(*m, s_Materials.colorName, color);
    return MaterialSetPass(*m, 0, GetDefaultPassContext());
}

int32_t SetupDebugTextureView(void* user, const GITextureViewSettings& settings)
{
    Material* m = DebugMaterial(s_Materials.textureView, "Hidden/GIDebug/TextureUV");
    if (!m)
        return -1;
    // The user pointer must be a DebugDraw, and its texture is the one shown.
    MaterialSetTexture(*m, s_Materials.mainTex, static_cast<DebugDraw*>(user)->texture);
    MaterialSetFloat(*m, s_Materials.staticUV1, settings.staticUV1);
    MaterialSetSheetVector(*m, s_Materials.decodeHDR, settings.decodeHDR);
    MaterialSetFloat(*m, s_Materials.toLinear, settings.convertToLinearSpace);
    return MaterialSetPass(*m, 0, GetDefaultPassContext());
}

// The renderer's lightmap UVs as positions, in wireframe over the texture.
void DrawDebugUVLayout(void* user)
{
    const DebugDraw& draw = *static_cast<DebugDraw*>(user);
    // Only mesh renderers have a layout to draw. Any other renderer leaves the mesh null and the
    // function returns below.
    MeshRenderer* renderer = draw.renderer ? dynamic_cast<MeshRenderer*>(draw.renderer) : nullptr;
    Mesh* mesh = renderer ? renderer->GetMesh() : nullptr;
    Material* m = DebugMaterial(s_Materials.uvLayout, "Hidden/GIDebug/UV1sAsPositions");
    if (!mesh || !m || draw.lightmapIndex < 0 || !IsGfxDeviceCreated())
        return;
    const bool realtime = draw.lightmapIndex == 1;
    // A renderer whose lightmap index is 0xFFFE or above has no baked lightmap placement to use,
    // so its UVs are drawn unscaled with no offset.
    Vector4f st = realtime ? renderer->m_DynamicLightmapST : renderer->m_LightmapIndex < 0xFFFE ? renderer->m_LightmapST : Vector4f(1, 1, 0, 0);
    // The view shows one system's texture, so realtime UVs are placed within the system, not the atlas.
    if (const LightmapSettings* settings = realtime ? GetLightmapSettings() : nullptr)
        if (const EnlightenRendererInformation* info = FindRendererInformation(settings->GetSceneGIMapping(), renderer->GetInstanceID()))
        {
            const StoredVector4f& inSystem = info->dynamicLightmapSTInSystem;
            st = Vector4f(inSystem.x, inSystem.y, inSystem.z, inSystem.w);
        }
    GfxDevice& device = GetGfxDevice();
    MaterialSetColor(*m, s_Materials.colorName, GetGIOverlayColor());
    MaterialSetFloat(*m, s_Materials.staticUV1, realtime ? 0.0f : 1.0f);
    SetGIScreenScaleOffset(device, st);
    // A pass that cannot be set ends the draw before wireframe is switched on, so the device is
    // not left in that mode.
    if (MaterialSetPass(*m, 0, GetDefaultPassContext()) == -1)
        return;
    device.SetWireframe(true);
    // Every sub-mesh, whatever materials the renderer has: the layout is the mesh's.
    for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        DrawMesh(device, *mesh, ~0u, static_cast<int32_t>(i));
    device.SetWireframe(false);
}
} // namespace

bool GetGITextureSize(const Hash128Value& system, int32_t type, int32_t& width, int32_t& height, const EnlightenRuntimeManager* runtime)
{
    // Cleared first, so an unknown system reports 0 by 0 along with false.
    width = height = 0;
    SystemCoreData* record = FindRecord(system, runtime);
    if (!record)
        return false;
    switch (type)
    {
    case kGITextureAlbedo:
    case kGITextureEmissive:
        // For these two types the query also creates the working images. GetGITexture relies on
        // that: it copies from them after the size query succeeded.
        return record->systemCore && HasWorkingImage(*record, type == kGITextureAlbedo, runtime) && OutputSize(*record, width, height);
    case kGITextureCharting:
    case kGITextureIrradiance:
    case kGITextureDirectionality:
        return OutputSize(*record, width, height);
    case kGITextureInputWorkspace:
    {
        const int32_t n = Enlighten::GetNumberOfPointsInInputWorkspace(record->inputWorkspace);
        if (n <= 0)
            return false;
        // The points have no layout of their own, so they are put into a roughly square grid. Ten
        // points give a width of 3 and a height of 10 / 3 + 1 = 4, which is 12 cells. The extra
        // row means the grid is never too small.
        width = std::max(1, static_cast<int32_t>(std::sqrt(static_cast<double>(n))));
        height = n / width + 1;
        return true;
    }
    default:
        return false;
    }
}

namespace
{
// One system's albedo, emission or lit input points as a width x height block of an image `stride` texels
// wide; emission goes to values as floats, the rest to texels.
bool FillSystemBlock(const Hash128Value& system, SystemCoreData& record, int32_t type, const EnlightenRuntimeManager& runtime, int32_t width,
    int32_t height, size_t stride, ColorRGBA32* texels, ColorRGBAf* values)
{
    // The target pointers already lead to the first texel of this block, not of the image. Only
    // the array that fits the type is touched, so the other may be null.
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    switch (type)
    {
    case kGITextureAlbedo:
        // Copied by rows, because the source rows lie close together while those of the target are
        // a full image width apart.
        for (size_t y = 0; y < h; ++y)
            memcpy(texels + y * stride, record.albedoTextureData + y * w * 4, w * 4);
        return true;
    case kGITextureEmissive:
        // Each source texel is 8 bytes. With a width of 16, the texel at column 3 of row 2 starts
        // at byte (2 * 16 + 3) * 8 = 280.
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                values[y * stride + x] = HalfTexel(record.emissiveTextureData + (y * w + x) * 8);
        return true;
    default:
    {
        // Points in order, each in the colour the solver lights it with.
        dynamic_array<InputWorkspacePointRecord> points(kMemTempAlloc);
        if (!ReadInputWorkspacePoints(system, record.inputWorkspace, runtime, points))
            return false;
        // Point 7 in a block 3 wide lands in row 2, column 1; in an image 6 wide that is index 13.
        // Cells after the last point keep the colour the image was filled with.
        for (size_t i = 0; i < points.size() && i < w * h; ++i)
            texels[(i / w) * stride + i % w] = ColorRGBAToColorRGBA32(points[i].colour);
        return true;
    }
    }
}
} // namespace

// Irradiance in the shared-exponent format and emission (half floats) are read as floats, the rest as 32-bit
// colours. The first system of a chunked terrain stands for the whole terrain: its output is the grid's
// rectangle of the atlas (neighbouring chunks share their edge texels), its surfaces every chunk's block.
Texture2D* GetGITexture(const Hash128Value& system, int32_t type, const EnlightenRuntimeManager* runtime)
{
    int32_t width = 0, height = 0;
    const LightmapSettings* settings = GetLightmapSettings();
    const EnlightenSystemInformation* mapped = FindMappedSystem(system);
    SystemCoreData* record = FindRecord(system, runtime);
    const bool readable = type == kGITextureAlbedo || type == kGITextureEmissive || type == kGITextureIrradiance || type == kGITextureDirectionality ||
                          type == kGITextureInputWorkspace;
    // Charting has a size but no readback. The size query must come before any copying, since it
    // also makes the working images of the first system.
    if (!readable || !settings || !mapped || !runtime || !record || !GetGITextureSize(system, type, width, height, runtime) || width <= 0 || height <= 0)
        return nullptr;
    // The points are lit by the solver's current input lighting, which only an update manager holds.
    if (type == kGITextureInputWorkspace && !runtime->GetUpdateManager())
        return nullptr;
    const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const bool sharedExponent = type == kGITextureIrradiance && GetRealtimeGIIrradianceFormat() == 22;
    // While irradiance is shared-exponent, it and emission take the float path, which reads one system only.
    const bool floatPath = (type == kGITextureIrradiance || type == kGITextureEmissive) && GetRealtimeGIIrradianceFormat() == 22;
    // Emission is always read as floats: its texels are four half floats, not 32-bit colours.
    const bool floats = floatPath || type == kGITextureEmissive;
    const bool atlasOutput = type == kGITextureIrradiance || type == kGITextureDirectionality;
    int32_t chunksX = 1, chunksY = 1;
    // Only a terrain that is split into chunks passes this test. Emission is left out while
    // irradiance is shared-exponent, and then shows the single system asked for.
    const bool chunked =
        (atlasOutput || !floatPath) && GetTerrainChunkCounts(mapping, system, chunksX, chunksY) && chunksX > 0 && chunksY > 0;
    int64_t imageWidth = width, imageHeight = height;
    if (chunked)
    {
        // Three chunks of width 17 cover 3 * 16 + 1 = 49 texels of the atlas, because neighbours
        // share a column. Their surfaces share nothing and take 3 * 17 = 51.
        imageWidth = atlasOutput ? static_cast<int64_t>(chunksX) * (width - 1) + 1 : static_cast<int64_t>(chunksX) * width;
        imageHeight = atlasOutput ? static_cast<int64_t>(chunksY) * (height - 1) + 1 : static_cast<int64_t>(chunksY) * height;
        // The sides are checked before the product, which then fits in 64 bits. A grid too large
        // for 32-bit sizes gives no texture.
        if (imageWidth > INT32_MAX || imageHeight > INT32_MAX || imageWidth * imageHeight > INT32_MAX)
            return nullptr;
    }
    const size_t count = static_cast<size_t>(imageWidth) * static_cast<size_t>(imageHeight);
    dynamic_array<ColorRGBA32> texels(kMemTempAlloc);
    dynamic_array<ColorRGBAf> values(kMemTempAlloc);
    // The fill gives a defined value to texels that no system writes, such as the unused cells
    // after the last input point.
    if (floats)
        values.resize(count, ColorRGBAf{0, 0, 0, 0});
    else
        texels.resize(count, ColorRGBA32());
    if (atlasOutput)
    {
        // Irradiance is atlas texture 0, directionality 1. The offset is that of the first system,
        // and the rectangle read from there is as large as the whole grid.
        Texture2D* atlas = runtime->GetSystemAtlasTexture(mapped->radiositySystemHash, type == kGITextureIrradiance ? 0 : 1);
        const int32_t x = mapped->atlasOffsetX, y = mapped->atlasOffsetY, w = static_cast<int32_t>(imageWidth), h = static_cast<int32_t>(imageHeight);
        const bool read = atlas && (floats ? Texture2DGetPixels(*atlas, x, y, w, h, 0, values.data(), 0) : Texture2DGetPixels32(*atlas, x, y, w, h, 0, texels.data(), 0));
        if (!read)
            return nullptr;
    }
    else if (!chunked)
    {
        // A single system is a block as wide as the image, so the stride is its own width.
        if (!FillSystemBlock(system, *record, type, *runtime, width, height, static_cast<size_t>(width), texels.data(), values.data()))
            return nullptr;
    }
    else
    {
        // Every chunk's system fills its own block, at its column and row of the grid; each must have the
        // first chunk's size.
        const int32_t first = FindSystemIndexByHash(mapping, system);
        const EnlightenRendererInformation* terrain = GetRendererOfSystem(mapping, first);
        if (!terrain)
            return nullptr;
        const size_t stride = static_cast<size_t>(imageWidth);
        for (int32_t j = 0; j < chunksX * chunksY; ++j)
        {
            // The chunks of a terrain follow each other in the mapping, starting at the first
            // system. An index outside the list, as when the first system was not found, ends the
            // readback.
            const int32_t index = first + j;
            if (index < 0 || static_cast<size_t>(index) >= mapping.m_Systems.size())
                return nullptr;
            const Hash128Value& chunk = mapping.m_Systems[static_cast<size_t>(index)].inputSystemHash;
            SystemCoreData* chunkRecord = FindRecord(chunk, runtime);
            int32_t chunkWidth = 0, chunkHeight = 0;
            Vector4f placement;
            // A chunk of another size would not fit the grid. The size query also makes this
            // chunk's working images, which the fill below reads.
            if (!chunkRecord || !GetGITextureSize(chunk, type, chunkWidth, chunkHeight, runtime) || chunkWidth != width || chunkHeight != height ||
                !GetTerrainChunkScaleOffset(mapping, terrain->renderer.GetInstanceID(), chunk, placement))
                return nullptr;
            // The offset divided by the scale is the number of chunks before this one: 0.5 / 0.25
            // is column 2. Adding a half and rounding down absorbs small float errors. The row is
            // found the same way.
            const int32_t column = static_cast<int32_t>(std::floor(placement.z / placement.x + 0.5f));
            const int32_t row = static_cast<int32_t>(std::floor(placement.w / placement.y + 0.5f));
            // Column and row form a write position, so one outside the grid would write beyond the
            // image.
            if (column < 0 || column >= chunksX || row < 0 || row >= chunksY)
                return nullptr;
            // Full rows of chunks come first, then the chunks to the left. With chunks of 8 by 8,
            // three to a row, column 2 of row 1 starts at 1 * 8 * 24 + 2 * 8 = 208.
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(height) * stride + static_cast<size_t>(column) * static_cast<size_t>(width);
            if (!FillSystemBlock(chunk, *chunkRecord, type, *runtime, width, height, stride, floats ? nullptr : texels.data() + at,
                    floats ? values.data() + at : nullptr))
                return nullptr;
        }
    }
    // From here on the size is that of the whole image, no longer that of one chunk.
    width = static_cast<int32_t>(imageWidth);
    height = static_cast<int32_t>(imageHeight);
    Texture2D* texture = BuildSystemTexture(width, height, type, sharedExponent);
    if (!texture)
        return nullptr;
    if (floats)
        Texture2DSetPixels(*texture, 0, 0, width, height, count, values.data(), 0, 0);
    else
        Texture2DSetPixels32(*texture, 0, texels.data(), count);
    texture->Apply(false, false);
    // The texture now belongs to the caller. The view, for one, destroys it before it asks for the
    // next.
    return texture;
}

void GetGITextureHash(const Hash128Value& system, int32_t type, uint64_t out[2], const EnlightenRuntimeManager* runtime)
{
    // The system's two words are the seed, so the same type gives different hashes for different
    // systems.
    out[0] = system.Word(0);
    out[1] = system.Word(1);
    SpookyHash128(&type, sizeof(type), &out[0], &out[1]);
    if (!runtime)
        return;
    // The runtime's counts are 32-bit: the hash continues with their four bytes.
    int32_t count = 0;
    // The surfaces change with the albedo count, the outputs and the lit points with the output
    // count. Charting has no count, so its hash depends on system and type alone. Mixing in the
    // count makes the hash differ once new results are there.
    if (type == kGITextureAlbedo || type == kGITextureEmissive)
        count = runtime->GetAlbedoUpdateCount();
    else if (type == kGITextureIrradiance || type == kGITextureDirectionality || type == kGITextureInputWorkspace)
        count = runtime->GetOutputUpdateCount();
    else
        return;
    SpookyHash128(&count, sizeof(count), &out[0], &out[1]);
}

GIDebugView* GetGIDebugView() { return s_View; }

namespace
{
bool GIDebugViewExists() { return s_View != nullptr; }
// Cameras draw the view over their picture once their post-render scripts ran.
const RealtimeGICameraOps kDebugViewAfterCameras = {&GIDebugViewExists, &GIDebugViewDraw};
} // namespace

void CreateGIDebugView()
{
    // Calling this again keeps the existing view and only sets the hooks again. If memory runs out
    // the hooks are set all the same, and the existence test then answers false.
    if (!s_View)
        if (void* memory = ORVIX_MALLOC_ALIGNED(kMemGI, sizeof(GIDebugView), 16))
            s_View = new (memory) GIDebugView();
    SetRealtimeGICameraOps(&kDebugViewAfterCameras);
}

void DestroyGIDebugView()
{
    // Hooks set by someone else in the meantime stay in place. The view's own are taken out before
    // it is freed, so no camera can call into it afterwards.
    if (GetRealtimeGICameraOps() == &kDebugViewAfterCameras)
        SetRealtimeGICameraOps(nullptr);
    if (!s_View)
        return;
    if (s_View->texture)
        DestroyObjectAndFree(s_View->texture);
    OrvixDelete(s_View, kMemGI);
    s_View = nullptr;
    for (int32_t id : {s_Materials.textureView, s_Materials.color, s_Materials.uvLayout})
        if (Material* m = HeldMaterial(id))
            DestroyObjectAndFree(m);
    // With the ids back at 0, the materials are made anew the next time they are needed.
    s_Materials.textureView = s_Materials.color = s_Materials.uvLayout = 0;
}

void GIDebugViewStep(int32_t steps)
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (!s_View || !settings)
        return;
    // A chunked terrain is one renderer in every chunk's system: it is offered once, at the first
    // renderer of its first system, which stands for the whole grid.
    const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    dynamic_array<const EnlightenRendererInformation*> selectable(kMemTempAlloc);
    for (const EnlightenRendererInformation& entry : mapping.m_Renderers)
    {
        TerrainChunkGrid grid;
        // A renderer that is not a chunked terrain passes the first test. An entry of a terrain
        // passes only if it is the renderer found for the grid's first system.
        if (!FindTerrainChunks(mapping, entry.renderer.GetInstanceID(), grid) || GetRendererOfSystem(mapping, grid.firstSystem) == &entry)
            selectable.push_back(&entry);
    }
    const int32_t n = static_cast<int32_t>(selectable.size());
    if (n == 0)
        return;
    // Reducing the steps first keeps the sum small, whatever number comes in.
    int32_t index = (steps % n) + s_View->selectionIndex;
    // A remainder can be negative in C++, hence the second round. With 5 entries, selection 1 and
    // -3 steps, the sum is -2 and the index becomes 3.
    index = ((index % n) + n) % n;
    // Stored before the entry is checked. An entry that cannot be shown leaves the old picture in
    // place, but the next step moves on past it.
    s_View->selectionIndex = index;
    const EnlightenRendererInformation& entry = *selectable[static_cast<size_t>(index)];
    if (entry.systemId < 0 || static_cast<size_t>(entry.systemId) >= mapping.m_Systems.size() || !ResolveInstanceIdFast(entry.renderer.GetInstanceID()))
        return;
    // Renderer and system are set together, so the UV layout drawn belongs to the texture under
    // it.
    s_View->renderer = entry.renderer.GetInstanceID();
    s_View->system = mapping.m_Systems[static_cast<size_t>(entry.systemId)].inputSystemHash;
}

void DrawGIBounds(const Vector3f& centre, const Vector3f& extents)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f saved = device.GetWorldMatrix();
    // The bounds are given in world space, so the world matrix must be identity while they are
    // drawn. The saved matrix is put back even if the material could not be set.
    device.SetWorldMatrix(Matrix4x4f::identity);
    if (SetupDebugColor(nullptr, GetGIOverlayColor()) >= 0)
        DrawGIBoundsEdges(device, centre, extents);
    device.SetWorldMatrix(saved);
}

void GIDebugViewDraw()
{
    if (!s_View || !GetWorldPlayingFlag() || !GetEnlightenRuntimeManager())
        return;
    // Two switches share one value: the low byte turns cycling on, the next byte holds it. 0x0001
    // cycles, 0x0101 does not.
    const uint8_t on = static_cast<uint8_t>(s_View->cycleSwitch & 0xFF), off = static_cast<uint8_t>(s_View->cycleSwitch >> 8);
    const double now = GetTimeSinceStartup();
    if (on != 0 && off == 0 && now > s_View->nextStepTime)
    {
        // The next step is timed from now and not from the missed time, so a long pause leads to
        // one step and not to a burst.
        s_View->nextStepTime = now + s_View->cyclePeriod;
        GIDebugViewStep(1);
    }
    // Resolved after the step, so a new selection shows in the same draw. A renderer that no
    // longer exists ends the draw here.
    Object* rendererObject = ResolveInstanceIdFast(s_View->renderer);
    if (!rendererObject)
        return;
    uint64_t hash[2];
    // The hash is cheap compared with the readback and is taken on each draw. The texture is read
    // again only when system, type or update count differ from last time.
    GetGITextureHash(s_View->system, s_View->textureType, hash);
    if (hash[0] != s_View->contentHash[0] || hash[1] != s_View->contentHash[1])
    {
        s_View->contentHash[0] = s_View->contentHash[1] = 0;
        if (s_View->texture)
            DestroyObjectAndFree(s_View->texture);
        s_View->texture = GetGITexture(s_View->system, s_View->textureType);
        // A readback that failed is not tried again until the content changes.
        s_View->contentHash[0] = hash[0];
        s_View->contentHash[1] = hash[1];
    }
    if (!s_View->texture || !IsGfxDeviceCreated())
        return;
    Texture2D& texture = *s_View->texture;
    // The texture is kept between draws, so its own filter mode is noted here and restored after
    // the view has used another.
    const int32_t filter = texture.GetSettings().m_FilterMode;
    texture.SetFilterMode(s_View->filterMode);
    // Index 1 selects the realtime UVs, which match the realtime images shown here. The struct is
    // on the stack and is used only during the draw call below.
    DebugDraw draw{&texture, dynamic_cast<BaseRenderer*>(rendererObject), 1};
    // An object that is not a renderer has no UVs, so the layout callback is left out and only the
    // texture is drawn.
    const GIDebugDrawCallbacks callbacks = {&draw, &SetupDebugColor, &SetupDebugTextureView, draw.renderer ? &DrawDebugUVLayout : nullptr};
    GfxDevice& device = GetGfxDevice();
    // Without a screen the view fits the target being drawn.
    const ScreenManager* screen = GetScreenManagerPtr();
    const RectInt viewport = device.GetViewport();
    const int32_t width = screen ? screen->GetWidth() : viewport.width, height = screen ? screen->GetHeight() : viewport.height;
    const LightmapSettings* settings = GetLightmapSettings();
    // Without lightmap settings the decode values fall back to (1, 1, 0, 0).
    DrawGIDebugTexture(device, texture.GetDataWidth(), texture.GetDataHeight(), s_View->textureType, 1.0f, width, height,
        GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(22, false)),
        GetActiveColorSpace() == 0, settings ? settings->GetLightmapDecodeValues() : Vector4f(1, 1, 0, 0), callbacks);
    texture.SetFilterMode(filter);
}
