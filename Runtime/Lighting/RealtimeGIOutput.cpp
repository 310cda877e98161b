// The solver's output textures: each system writes into its rectangle of its atlas's textures, which
// the frame update uploads and the lightmap settings hand to renderers as realtime lightmaps.
#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/gi/GISystemTextures.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/RealtimeGIDebug.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Lighting/SceneGIMapping.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
enum : int32_t
{
    kRGBXFormat = 4,
};

// A height of 1 gives the bytes of one tightly packed row and a size of 1 by 1 those of one texel,
// which is how pitches and offsets are found below: 512 texels of 8-bit RGBX make a row of 2048
// bytes.
uint64_t FormatBytes(int32_t width, int32_t height, int32_t format)
{
    return ComputeGfxFormatImageSize(width, height, GetGfxFormatOfTextureFormat(format, false));
}

// Atlas sets keep instance IDs instead of pointers, so a texture is looked up again at each use.
// An ID of 0, or one that does not lead to a Texture2D, gives null, and callers have to expect
// that.
Texture2D* Resolve(uint32_t instanceID)
{
    return instanceID != 0 ? dynamic_object_cast<Texture2D>(ResolveInstanceIdFast(static_cast<int32_t>(instanceID))) : nullptr;
}

// Null becomes 0, which Resolve turns back into null, so a failed build can be stored like any
// other result.
uint32_t InstanceIDOf(const Texture2D* texture) { return texture ? static_cast<uint32_t>(texture->GetInstanceID()) : 0u; }

// The system's 8-bit RGBX picture at its place in the atlas's RGB texture, converted to that texture's
// format and cut at its edges.
void CopyRGBImage(Texture2D& atlas, Geo::GeoRGBXTexture& rgb, int32_t x, int32_t y)
{
    ImageReference destination;
    if (!atlas.GetWritableImage(0, 0, destination))
        return;
    ImageReference source;
    ImageReferenceInit(source, rgb.GetWidth(), rgb.GetHeight(), static_cast<int32_t>(FormatBytes(rgb.GetWidth(), 1, kRGBXFormat)), kRGBXFormat,
        rgb.GetTexels());
    ImageBlitAt(destination, x, y, source);
}
} // namespace

Texture2D* BuildSystemTexture(int32_t width, int32_t height, int32_t kind, bool sharedExponent)
{
    // Shared exponent needs both the caller's wish and a device that can sample format 22, so the
    // texture's final format can differ from the one asked for.
    const bool sampleable = GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(22, false));
    const GISystemTextureDesc desc = GetGISystemTextureDesc(kind, sharedExponent && sampleable);
    Texture2D* texture = ObjectProduce<Texture2D>(kMemBaseObject);
    // Made by the runtime, never saved, and kept by an unload of unused assets.
    texture->SetHideFlags(kGISystemTextureHideFlags);
    if (!texture->InitTexture(width, height, desc.format, 0, 1, 1))
    {
        DestroyObjectAndFree(texture);
        return nullptr;
    }
    texture->SetName(MakeGISystemTextureName(width, height, desc).c_str());
    texture->SetLightmapFormat(desc.usageMode);
    texture->SetWrapMode(1);
    texture->SetColorSpaceNoApply(desc.storedColor);
    texture->UnshareTextureData();
    // The solver fills only the rectangles of its systems; without the clear, the texels between
    // them would show whatever the memory held.
    if (TextureImageData* data = texture->GetTextureData(); data && data->HasPixels())
        std::memset(data->GetData(), 0, static_cast<size_t>(texture->GetImageSize()));
    texture->Apply(false, false);
    if (desc.pointFilter)
        texture->SetFilterMode(0);
    return texture;
}

// The two references stand for the solver's two outputs, each of which joins the set through its
// own CreateSystemOutput call. A count that falls to 0 destroys nothing here: the set stays in the
// map until ReleaseUnused finds it.
AtlasedSystem::~AtlasedSystem()
{
    if (m_Atlas)
        m_Atlas->references.fetch_sub(2, std::memory_order_acq_rel);
}

void AtlasedSystem::CommitOutput()
{
    Enlighten::SystemSolutionSpace* space = solutionSpace;
    if (!space || !space->HasOutputPending())
        return;
    // The pixels are written before the flags are set, so the next UploadDirty sends finished
    // output. With nothing pending the method has already returned and causes no upload.
    space->WriteOutput();
    if (!m_Atlas)
        return;
    // Only the solver's two outputs are flagged here, since the third texture is filled and
    // flagged in CreateSystemOutput. Both become dirty even if just one was written; valid is what
    // tells them apart.
    for (int32_t i = 0; i < 2; ++i)
    {
        m_Atlas->dirty[i] = true;
        m_Atlas->valid[i] = space->IsOutputWritten(i);
    }
}

// The block came from the Geo allocator through placement new, so the destructor is run by hand
// and the memory returned to that allocator, which plain delete would not do. The object must not
// be touched after this call.
void OrvixGPUTextureUpdater::Release()
{
    this->~OrvixGPUTextureUpdater();
    Geo::GeoGetMemoryAllocator().Free(this, "OrvixGPUTextureUpdater this");
}

void OrvixGPUTexture::Release()
{
    // The texture owns its updater and lets it go first, while m_Updater can still be read.
    if (m_Updater)
        m_Updater->Release();
    this->~OrvixGPUTexture();
    Geo::GeoFree(this, "OrvixGPUTexture this");
}

OrvixGPUTexture* CreateOrvixGPUTexture(int32_t outputIndex, uint8_t* texels, int32_t atlasSize, const Enlighten::RadSystemCore& core, int32_t irradianceFormat)
{
    // The texture format of each output, and the kit's code for it.
    const int32_t outputFormats[2] = {irradianceFormat, kRGBXFormat};
    const int32_t format = outputIndex == 0 ? outputFormats[0] : outputFormats[1];
    const int32_t code = outputIndex == 0 && irradianceFormat == 22 ? Enlighten::IGpuTextureUpdater::kFormatRGB9E5 : Enlighten::IGpuTextureUpdater::kFormatRGBM;
    // The pitch spans the whole atlas although width and height are the system's own: in a
    // 512-texel RGBX atlas the next row of a system 32 texels wide begins 2048 bytes on, not 128.
    // An atlasSize of 0, which CreateSystemOutput leaves when it has no place for the system,
    // gives a pitch of 0.
    const int32_t rowPitch = atlasSize > 0 ? static_cast<int32_t>(FormatBytes(atlasSize, 1, format)) : 0;
    void* updaterMemory = Geo::GeoGetMemoryAllocator().Allocate(sizeof(OrvixGPUTextureUpdater), 8, "OrvixGPUTextureUpdater");
    if (!updaterMemory)
        return nullptr;
    OrvixGPUTextureUpdater* updater =
        new (updaterMemory) OrvixGPUTextureUpdater(code, rowPitch, core.width, core.height, texels, GetActiveColorSpace(), outputIndex);
    void* memory = Geo::GeoAlloc(sizeof(OrvixGPUTexture), "OrvixGPUTexture");
    if (!memory)
    {
        // The updater has no owner yet, so it would leak if it were not released here.
        updater->Release();
        return nullptr;
    }
    return new (memory) OrvixGPUTexture(updater);
}

// Returns the address of the system's first texel in the atlas texture of the given output, making
// the shared set and its textures on first need. atlasSize is set only on the way to a non-null
// result and is 0 on each earlier return.
uint8_t* GIAtlasTextures::CreateSystemOutput(const Hash128Value& inputSystemHash, AtlasedSystem& system, int32_t index, const EnlightenSceneMapping& mapping,
    const SystemCoreData& record, int32_t irradianceFormat, int32_t& atlasSize)
{
    atlasSize = 0;
    const EnlightenSystemInformation* info = nullptr;
    for (const EnlightenSystemInformation& s : mapping.m_Systems)
        if (memcmp(s.inputSystemHash.bytes, inputSystemHash.bytes, 16) == 0)
        {
            info = &s;
            break;
        }
    const bool inAtlas = info && info->atlasIndex >= 0 && static_cast<size_t>(info->atlasIndex) < mapping.m_SystemAtlases.size();
    const int32_t size = inAtlas ? mapping.m_SystemAtlases[static_cast<size_t>(info->atlasIndex)].atlasSize : 0;
    // The sums are done in 64 bits so that a large offset cannot wrap round and pass the check. In
    // an atlas of 512, a system 32 texels wide fits at offset 480 and is refused at 481.
    const int64_t width = record.systemCore ? record.systemCore->width : 0, height = record.systemCore ? record.systemCore->height : 0;
    // A rectangle outside its atlas would have the solver write past the atlas's pixels.
    const bool fits = inAtlas && size > 0 && info->atlasOffsetX >= 0 && info->atlasOffsetY >= 0 && int64_t(info->atlasOffsetX) + width <= size &&
                      int64_t(info->atlasOffsetY) + height <= size;
    if (!fits)
    {
        system.SetAtlas(nullptr);
        return nullptr;
    }
    const Hash128Value& atlasHash = mapping.m_SystemAtlases[static_cast<size_t>(info->atlasIndex)].atlasHash;
    // The lookup adds a null entry for a new hash, and the reference lets the new set be stored
    // straight into it. Systems with the same atlas hash thus share one set.
    AtlasTextureSet*& set = m_Sets[atlasHash];
    if (set)
        set->references.fetch_add(1, std::memory_order_acq_rel);
    else if (void* memory = ORVIX_MALLOC_ALIGNED(kMemGI, sizeof(AtlasTextureSet), 16))
        set = new (memory) AtlasTextureSet();
    Texture2D* texture = Resolve(set->textures[index]);
    if (!texture)
    {
        // A new texture is dirty, so its cleared pixels get uploaded, but not valid until
        // CommitOutput sees that the solver has written this output.
        texture = BuildSystemTexture(size, size, index == 0 ? kGITextureIrradiance : kGITextureDirectionality, irradianceFormat == 22);
        set->textures[index] = InstanceIDOf(texture);
        set->dirty[index] = true;
        set->valid[index] = false;
    }
    // The third texture has no solver output of its own and is handled along with output 1. It is
    // built once per set, and each system then copies its picture into its own rectangle.
    if (index == 1)
    {
        Texture2D* rgb = Resolve(set->textures[2]);
        if (!rgb)
            rgb = BuildSystemTexture(size, size, kGITextureDirectionality, false);
        if (rgb && record.rgbTexture)
            CopyRGBImage(*rgb, *record.rgbTexture, info->atlasOffsetX, info->atlasOffsetY);
        set->textures[2] = InstanceIDOf(rgb);
        // The pictures are whole once copied: nothing of the solver's is waited for.
        set->dirty[2] = set->valid[2] = true;
    }
    system.SetAtlas(set);
    if (!texture)
        return nullptr;
    texture->UnshareTextureData();
    TextureImageData* data = texture->GetTextureData();
    if (!data || !data->HasPixels())
        return nullptr;
    // The format is read back from the texture because BuildSystemTexture chooses it by what the
    // device can sample.
    const int32_t format = texture->GetTextureFormat();
    const uint64_t row = FormatBytes(size, 1, format);
    atlasSize = size;
    // Whole atlas rows down, then texels across: offset (64, 32) in a 512-texel atlas with 4 bytes
    // per texel is 32 * 2048 + 64 * 4 = 65792 bytes in.
    return data->GetData() + static_cast<uint64_t>(info->atlasOffsetY) * row + static_cast<uint64_t>(info->atlasOffsetX) * FormatBytes(1, 1, format);
}

Texture2D* GIAtlasTextures::GetTexture(const AtlasTextureSet& set, int32_t index)
{
    return index >= 0 && index < 3 ? Resolve(set.textures[index]) : nullptr;
}

AtlasTextureSet* GIAtlasTextures::Find(const Hash128Value& atlasHash) const
{
    // Indexing the map here would add a null set for an unknown hash, which UploadDirty would then
    // dereference.
    auto it = m_Sets.find(atlasHash);
    return it == m_Sets.end() ? nullptr : it->second;
}

int32_t GIAtlasTextures::UploadDirty()
{
    int32_t uploads = 0;
    for (auto& entry : m_Sets)
        for (int32_t i = 0; i < 3; ++i)
        {
            AtlasTextureSet& set = *entry.second;
            if (!set.dirty[i])
                continue;
            // The flag is cleared and counted before the texture is looked up, so the result is
            // the number of dirty flags handled, including those whose texture is gone.
            set.dirty[i] = false;
            ++uploads;
            if (Texture2D* texture = Resolve(set.textures[i]); texture && IsGfxDeviceCreated())
                texture->Apply(false, false);
        }
    return uploads;
}

// ReleaseUnused passes only sets whose count is 0, so the error can be reached only through
// ReleaseAll. The set itself is deleted in both cases.
void GIAtlasTextures::Destroy(AtlasTextureSet* set)
{
    // A set still in use goes without its textures: whoever uses them keeps them alive.
    if (set->references.load(std::memory_order_acquire) > 0)
        ErrorString("Attempting to release atlas texture that is in use. Cannot release texture.");
    else
        for (int32_t i = 0; i < 3; ++i)
            if (Texture2D* texture = Resolve(set->textures[i]))
                DestroyObjectAndFree(texture);
    OrvixDelete(set, kMemGI);
}

void GIAtlasTextures::ReleaseUnused()
{
    for (auto it = m_Sets.begin(); it != m_Sets.end();)
    {
        if (it->second->references.load(std::memory_order_acquire) > 0)
        {
            ++it;
            continue;
        }
        Destroy(it->second);
        // Erasing returns the next entry, so the iterator moves either here or by the increment
        // above, not by both.
        it = m_Sets.erase(it);
    }
}

void GIAtlasTextures::ReleaseAll()
{
    for (auto& entry : m_Sets)
        Destroy(entry.second);
    m_Sets.clear();
}

// The hash leads to a GUID, the GUID to the registered system and the system to its atlas set; a
// gap at any of these steps gives null.
Texture2D* EnlightenRuntimeManager::GetSystemAtlasTexture(const Hash128Value& radiositySystemHash, int32_t index) const
{
    const SortedHashEntry<Geo::GeoGuid>* it = m_RegisteredSystems.Find(radiositySystemHash);
    if (!it)
        return nullptr;
    const AtlasedSystem* system = FindRegisteredSystem(it->payload);
    return system && system->GetAtlas() ? GIAtlasTextures::GetTexture(*system->GetAtlas(), index) : nullptr;
}

void EnlightenRuntimeManager::PublishRealtimeLightmaps()
{
    LightmapSettings* settings = GetLightmapSettings();
    if (!settings)
        return;
    const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    dynamic_array<LightmapTextureIDs> triples(kMemTempAlloc);
    // Each atlas adds exactly one triple, even when its textures are missing, so a triple's
    // position stays equal to the atlas's index in the mapping.
    for (const EnlightenSystemAtlasInformation& atlas : mapping.m_SystemAtlases)
    {
        // The systems of an atlas share one texture set, so its first system is enough to find the
        // textures. An index out of range leaves all three null.
        const bool known = atlas.firstSystemId >= 0 && static_cast<size_t>(atlas.firstSystemId) < mapping.m_Systems.size();
        const EnlightenSystemInformation* system = known ? &mapping.m_Systems[static_cast<size_t>(atlas.firstSystemId)] : nullptr;
        Texture2D* textures[3] = {nullptr, nullptr, nullptr};
        if (system)
            for (int32_t i = 0; i < 3; ++i)
                textures[i] = GetSystemAtlasTexture(system->radiositySystemHash, i);
        if (!textures[0] && system)
            WarningStringFormat("GI output for inputsystem: %s (%s) is missing.", GIHashText(system->inputSystemHash).c_str(),
                GIHashText(system->radiositySystemHash).c_str());
        LightmapTextureIDs ids;
        // Missing textures are replaced by black ones, so renderers get an ID in each place.
        for (int32_t i = 0; i < 3; ++i)
            ids.ids[i] = GetTextureIDOrBlack(textures[i]);
        triples.push_back(ids);
    }
    settings->SetRealtimeLightmapTextureIDs(triples.data(), static_cast<int32_t>(triples.size()));
}
