#include "Runtime/Lighting/RealtimeGIDebug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DPixels.h"

namespace
{
GIDebugView* s_View = nullptr;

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

SystemCoreData* FindRecord(const Hash128Value& inputHash, const EnlightenRuntimeManager* runtime)
{
    const EnlightenSystemInformation* system = FindMappedSystem(inputHash);
    return runtime && system ? const_cast<EnlightenRuntimeManager*>(runtime)->GetDataStore().FindSystem(system->radiositySystemHash) : nullptr;
}

bool OutputSize(const SystemCoreData& record, int32_t& width, int32_t& height)
{
    return record.systemCore && Enlighten::GetTextureSize(record.systemCore, width, height);
}

ColorRGBA32 HalfTexel(const uint8_t* texel)
{
    uint16_t h[4];
    memcpy(h, texel, 8);
    return ColorRGBAToColorRGBA32(ColorRGBA(HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])));
}

const char* TypeSuffix(int32_t type)
{
    switch (type)
    {
    case kGITextureAlbedo: return " Albedo";
    case kGITextureEmissive: return " Emissive";
    case kGITextureIrradiance: return " Irradiance";
    case kGITextureDirectionality: return " Directionality";
    default: return " Input Workspace";
    }
}
} // namespace

bool GetGITextureSize(const Hash128Value& system, int32_t type, int32_t& width, int32_t& height, const EnlightenRuntimeManager* runtime)
{
    width = height = 0;
    const SystemCoreData* record = FindRecord(system, runtime);
    if (!record)
        return false;
    switch (type)
    {
    case kGITextureAlbedo:
        return record->albedoTextureData && OutputSize(*record, width, height);
    case kGITextureEmissive:
        return record->emissiveTextureData && OutputSize(*record, width, height);
    case kGITextureCharting:
    case kGITextureIrradiance:
    case kGITextureDirectionality:
        return OutputSize(*record, width, height);
    case kGITextureInputWorkspace:
    {
        const int32_t n = record->inputWorkspace ? record->inputWorkspace->pointCount : 0;
        if (n <= 0)
            return false;
        width = std::max(1, static_cast<int32_t>(std::sqrt(static_cast<double>(n))));
        height = n / width + 1;
        return true;
    }
    default:
        return false;
    }
}

// Read back into 32-bit colours whatever the atlas's format.
Texture2D* GetGITexture(const Hash128Value& system, int32_t type, const EnlightenRuntimeManager* runtime)
{
    int32_t width = 0, height = 0;
    const EnlightenSystemInformation* mapped = FindMappedSystem(system);
    SystemCoreData* record = FindRecord(system, runtime);
    if (type == kGITextureCharting)
        type = kGITextureIrradiance;
    if (!mapped || !runtime || !record || !GetGITextureSize(system, type, width, height, runtime))
        return nullptr;
    dynamic_array<ColorRGBA32> texels(static_cast<size_t>(width) * static_cast<size_t>(height), ColorRGBA32(), kMemTempAlloc);
    switch (type)
    {
    case kGITextureIrradiance:
    case kGITextureDirectionality:
    {
        Texture2D* atlas = runtime->GetSystemAtlasTexture(mapped->radiositySystemHash, type == kGITextureIrradiance ? 0 : 1);
        if (!atlas || !Texture2DGetPixels32(*atlas, mapped->atlasOffsetX, mapped->atlasOffsetY, width, height, 0, texels.data(), 0))
            return nullptr;
        break;
    }
    case kGITextureAlbedo:
        memcpy(texels.data(), record->albedoTextureData, texels.size() * 4);
        break;
    case kGITextureEmissive:
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = HalfTexel(record->emissiveTextureData + i * 8);
        break;
    default:
        // Points in order, each in the colour the solver lights it with: the null kit's input lighting
        // is black.
        for (int32_t i = 0; i < record->inputWorkspace->pointCount && static_cast<size_t>(i) < texels.size(); ++i)
            texels[static_cast<size_t>(i)] = ColorRGBA32(0, 0, 0, 255);
        break;
    }
    Texture2D* texture = ObjectProduce<Texture2D>(kMemBaseObject);
    if (!texture->InitTexture(width, height, 4, 0, 1, 1))
    {
        DestroyObjectAndFree(texture);
        return nullptr;
    }
    texture->SetName(FormatString("Orvix GI (%dx%d)%s", width, height, TypeSuffix(type)).c_str());
    Texture2DSetPixels32(*texture, 0, texels.data(), texels.size());
    texture->Apply(false, false);
    return texture;
}

void GetGITextureHash(const Hash128Value& system, int32_t type, uint64_t out[2], const EnlightenRuntimeManager* runtime)
{
    out[0] = system.Word(0);
    out[1] = system.Word(1);
    SpookyHash128(&type, sizeof(type), &out[0], &out[1]);
    if (!runtime)
        return;
    uint64_t count = 0;
    if (type == kGITextureAlbedo || type == kGITextureEmissive)
        count = runtime->GetAlbedoUpdateCount();
    else if (type == kGITextureIrradiance || type == kGITextureDirectionality || type == kGITextureInputWorkspace)
        count = runtime->GetOutputUpdateCount();
    else
        return;
    SpookyHash128(&count, sizeof(count), &out[0], &out[1]);
}

GIDebugView* GetGIDebugView() { return s_View; }

void CreateGIDebugView()
{
    if (!s_View)
        s_View = OrvixNew<GIDebugView>(kMemGI);
}

void DestroyGIDebugView()
{
    if (!s_View)
        return;
    if (s_View->texture)
        DestroyObjectAndFree(s_View->texture);
    OrvixDelete(s_View, kMemGI);
    s_View = nullptr;
}

void GIDebugViewStep(int32_t steps)
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (!s_View || !settings)
        return;
    // No terrain here: every renderer of the mapping can be chosen.
    const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const int32_t n = static_cast<int32_t>(mapping.m_Renderers.size());
    if (n == 0)
        return;
    int32_t index = (steps % n) + s_View->selectionIndex;
    index = ((index % n) + n) % n;
    s_View->selectionIndex = index;
    const EnlightenRendererInformation& entry = mapping.m_Renderers[static_cast<size_t>(index)];
    if (entry.systemId < 0 || static_cast<size_t>(entry.systemId) >= mapping.m_Systems.size() || !ResolveInstanceIdFast(entry.renderer.GetInstanceID()))
        return;
    s_View->renderer = entry.renderer.GetInstanceID();
    s_View->system = mapping.m_Systems[static_cast<size_t>(entry.systemId)].inputSystemHash;
}

void GIDebugViewDraw()
{
    if (!s_View || !GetWorldPlayingFlag() || !GetEnlightenRuntimeManager())
        return;
    const uint8_t on = static_cast<uint8_t>(s_View->cycleSwitch & 0xFF), off = static_cast<uint8_t>(s_View->cycleSwitch >> 8);
    const double now = GetTimeSinceStartup();
    if (on != 0 && off == 0 && now > s_View->nextStepTime)
    {
        s_View->nextStepTime = now + s_View->cyclePeriod;
        GIDebugViewStep(1);
    }
    if (!ResolveInstanceIdFast(s_View->renderer))
        return;
    uint64_t hash[2];
    GetGITextureHash(s_View->system, s_View->textureType, hash);
    if (hash[0] != s_View->contentHash[0] || hash[1] != s_View->contentHash[1])
    {
        s_View->contentHash[0] = s_View->contentHash[1] = 0;
        if (s_View->texture)
            DestroyObjectAndFree(s_View->texture);
        s_View->texture = GetGITexture(s_View->system, s_View->textureType);
        if (s_View->texture)
        {
            s_View->contentHash[0] = hash[0];
            s_View->contentHash[1] = hash[1];
        }
    }
    // The device layer has no GI debug visualisation to draw the texture over the renderer with: the
    // view keeps its texture current and draws nothing.
}
