/*
 * Finds the passes of the video decode shader by name and draws with them, either converting
 * decoded planes into a render texture or compositing a finished picture as a quad. The shader and
 * its one material are loaded on first use, and every filled table entry points at that same
 * material, so values set for one draw are still there for the next. The getters renew a destroyed
 * material before they hand out an entry, which is why an entry should be fetched again for each
 * draw.
 */
#include "Modules/Video/VideoDecodeShader.h"

#include <strings.h>

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
const char* const kDecodeShaderName = "Hidden/VideoDecode";
// The position in this array is the index callers pass to the blits, so the order is part of the
// interface; index 3, for example, selects Flip_RGBA_To_RGBA.
const char* const kPassNames[7] = {"YCbCr_TO_RGB1", "YCbCrA_TO_RGBAFull", "YCbCrA_TO_RGBA", "Flip_RGBA_To_RGBA", "Flip_RGBASplit_To_RGBA",
    "Flip_SemiPlanarYCbCr_To_RGB1", "Flip_SemiPlanarYCbCrA_To_RGBA"};

struct VideoDecodeShader
{
    int32_t shader = 0;
    int32_t flag = 1;
    // By id: destroying every object, or a script destroying it, must not leave the tables on a freed one.
    int32_t material = 0;
};

VideoDecodeShader* s_Holders[3] = {};
VideoDecodePassEntry s_Passes[kVideoDecodePassCount];
bool s_TableBuilt = false;
VideoDecodePassEntry s_Composite;
bool s_CompositeBuilt = false;

ShaderPropertyName Property(const char* name)
{
    ShaderPropertyName property;
    ShaderPropertyNameInit(property, name);
    return property;
}

// Every blit and composite sets it: looked up once.
ShaderPropertyName AlphaParam()
{
    static const ShaderPropertyName name = Property("_AlphaParam");
    return name;
}

// Returns a holder even when the shader or material could not be had: the missing id is then 0 and
// an error is logged. Because the holder is kept, a failed load is not tried again on every call.
VideoDecodeShader* LoadVideoDecodeShader(const char* name)
{
    VideoDecodeShader* holder = OrvixNew<VideoDecodeShader>(kMemVideo);
    Shader* shader = FindShaderByName(name);
    holder->shader = shader != nullptr ? shader->GetInstanceID() : 0;
    Material* material = nullptr;
    if (shader != nullptr)
    {
        shader->EnsureReady();
        CreateCustomShaderMaterial(*shader, material, 1);
    }
    holder->material = material != nullptr ? material->GetInstanceID() : 0;
    if (material == nullptr)
        ErrorStringFormat("Could not find material %s", name);
    else if (holder->shader == 0)
        ErrorStringFormat("Material %s contains no shader.", name);
    else if (shader->GetRuntimeForm() == nullptr)
        ErrorStringFormat("Shader %s in material %s contains no internal shader.", shader->GetName(), name);
    return holder;
}

VideoDecodeShader* GetVideoDecodeShader()
{
    if (s_Holders[0] == nullptr)
        s_Holders[0] = LoadVideoDecodeShader(kDecodeShaderName);
    return s_Holders[0];
}

// A material the tables were built on and that is gone since is made again (once: a shader that is gone
// too leaves the holder without one, as at a first load without the shader), and the tables with it.
void RenewDestroyedMaterial()
{
    VideoDecodeShader*& holder = s_Holders[0];
    if (holder == nullptr || holder->material == 0 || HeldMaterial(holder->material) != nullptr)
        return;
    OrvixDelete(holder, kMemVideo);
    holder = LoadVideoDecodeShader(kDecodeShaderName);
    // Both tables still point at the destroyed material, so both must be rebuilt at their next
    // use.
    s_TableBuilt = false;
    s_CompositeBuilt = false;
}

// Looks through the first subshader only and compares names without regard to case. When nothing
// matches, the entry keeps pass -1 and a null material, the state the blits test for.
VideoDecodePassEntry FindVideoDecodePass(VideoDecodeShader* holder, const char* passName)
{
    VideoDecodePassEntry entry;
    Shader* shader = holder->shader != 0 ? dynamic_object_cast<Shader>(PPtrGetObject(holder->shader)) : nullptr;
    RoziroVerShader* form = shader != nullptr && shader->IsLoaded() ? shader->GetRuntimeForm() : nullptr;
    Material* material = HeldMaterial(holder->material);
    if (material != nullptr && form != nullptr && form->GetSubShaderCount() > 0)
    {
        RoziroVerSubShader& sub = form->GetSubShader(0);
        for (int32_t i = 0; i < sub.GetPassCount(); ++i)
        {
            if (strcasecmp(sub.GetPass(i)->name.c_str(), passName) == 0)
            {
                entry.pass = i;
                entry.material = material;
                return entry;
            }
        }
    }
    ErrorStringFormat("Could not find video decode shader pass %s in shader %s", passName, shader != nullptr ? shader->GetName() : "<not found>");
    return entry;
}

void BuildTable()
{
    if (s_TableBuilt)
        return;
    VideoDecodeShader* holder = GetVideoDecodeShader();
    for (int32_t i = 0; i < 7; ++i)
        s_Passes[i] = FindVideoDecodePass(holder, kPassNames[i]);
    // These slots have no names to look up, so they start empty and a blit through them returns
    // false.
    for (int32_t i = 7; i < kVideoDecodePassCount; ++i)
        s_Passes[i] = VideoDecodePassEntry();
    // Set even when passes were missing, so their errors are logged once per build and not on
    // every blit.
    s_TableBuilt = true;
}

// The corners run round the edge from (x0, y0) by way of (x0, y1) and (x1, y1) to (x1, y0), each
// texture coordinate being set ahead of its vertex. v0 belongs to y0 and v1 to y1, so passing v0 =
// 1 and v1 = 0 turns the picture upside down.
void DrawQuad(GfxDevice& device, float x0, float y0, float x1, float y1, float z, float u0, float v0, float u1, float v1)
{
    device.ImmediateBegin(kPrimitiveQuads, -1);
    device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
    device.ImmediateTexCoordAll(u0, v0, 0.0f);
    device.ImmediateVertex(x0, y0, z);
    device.ImmediateTexCoordAll(u0, v1, 0.0f);
    device.ImmediateVertex(x0, y1, z);
    device.ImmediateTexCoordAll(u1, v1, 0.0f);
    device.ImmediateVertex(x1, y1, z);
    device.ImmediateTexCoordAll(u1, v0, 0.0f);
    device.ImmediateVertex(x1, y0, z);
    device.ImmediateEnd();
}
} // namespace

const VideoDecodePassEntry& GetVideoDecodePass(int32_t index)
{
    static const VideoDecodePassEntry s_None;
    // An index such as -1 or 13 gets the shared empty entry without loading anything.
    if (index < 0 || index >= kVideoDecodePassCount)
        return s_None;
    // Renewal has to come first: it clears s_TableBuilt, and only then does BuildTable refill the
    // entries.
    RenewDestroyedMaterial();
    BuildTable();
    return s_Passes[index];
}

const VideoDecodePassEntry& GetCompositePass()
{
    RenewDestroyedMaterial();
    if (!s_CompositeBuilt)
    {
        s_Composite = FindVideoDecodePass(GetVideoDecodeShader(), "Composite_RGBA_TO_RGBA");
        s_CompositeBuilt = true;
    }
    return s_Composite;
}

// Judges by pass 0 alone, and may load the shader and build the table as a side effect.
bool IsVideoDecodeShaderAvailable() { return GetVideoDecodePass(0).material != nullptr; }

bool VideoDecodeBlit(int32_t index, Texture* source, RenderTexture* target)
{
    const VideoDecodePassEntry& entry = GetVideoDecodePass(index);
    if (entry.material == nullptr || entry.pass < 0)
        return false;
    // The composite draws with the same material and leaves its own alpha there; after a quad at
    // 0.5, a decode would otherwise run with 0.5 as well.
    MaterialSetFloat(*entry.material, AlphaParam(), 1.0f);
    DiscardContentsIfCreated(target, true, true);
    // The blit changes the active render target, so the current one is remembered and put back for
    // the caller.
    RenderTexture* previous = RenderTextureGetActive(0);
    GraphicsBlitWithMaterial(GetDefaultPassContext(), source, target, 0, *entry.material, entry.pass, kBlitSetRenderTarget | kBlitSetMainTexture, -1,
        Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    RenderTextureSetActive(previous, 0, 0, 0, 0);
    return true;
}

bool VideoDecodeBlitPlanes(int32_t index, Texture* luma, Texture* chroma, RenderTexture* target)
{
    const VideoDecodePassEntry& entry = GetVideoDecodePass(index);
    if (entry.material != nullptr)
        MaterialSetTexture(*entry.material, Property("_SecondTex"), chroma);
    return VideoDecodeBlit(index, luma, target);
}

bool VideoDecodeBlitThreePlanes(int32_t index, Texture* luma, Texture* blueDifference, Texture* redDifference, RenderTexture* target)
{
    const VideoDecodePassEntry& entry = GetVideoDecodePass(index);
    // Only the first three passes get a third texture; for the others redDifference is ignored and
    // the call amounts to a two-plane blit.
    if (index >= 0 && index <= 2 && entry.material != nullptr)
        MaterialSetTexture(*entry.material, Property("_ThirdTex"), redDifference);
    return VideoDecodeBlitPlanes(index, luma, blueDifference, target);
}

// Sets no render target, so the quad lands in whichever one is active.
bool VideoCompositeQuad(Texture* texture, float x0, float y0, float x1, float y1, float z, float u0, float v0, float u1, float v1, float alpha)
{
    const VideoDecodePassEntry& entry = GetCompositePass();
    GfxDevice* device = GetGfxDevicePtr();
    if (entry.material == nullptr || entry.pass < 0 || device == nullptr)
        return true;
    MaterialSetTexture(*entry.material, Property("_MainTex"), texture);
    MaterialSetFloat(*entry.material, AlphaParam(), alpha);
    if (MaterialSetPass(*entry.material, entry.pass, GetDefaultPassContext()) != -1)
        DrawQuad(*device, x0, y0, x1, y1, z, u0, v0, u1, v1);
    // Takes the caller's texture off the shared material, which would otherwise go on referring to
    // it after the draw.
    MaterialSetTexture(*entry.material, Property("_MainTex"), nullptr);
    return true;
}

void InitVideoDecodeShaders()
{
    BuildTable();
    GetCompositePass();
    EngineCallbackList& graphicsReady = GetEngineCallbacks().afterEngineInitGraphics;
    if (!graphicsReady.IsRegistered(&ResetPlatformDecodePasses))
        graphicsReady.Register(&ResetPlatformDecodePasses);
}

// Empties slots 7 and 8 while s_TableBuilt stays set, so the named passes before them keep their
// entries.
void ResetPlatformDecodePasses()
{
    s_Passes[7] = VideoDecodePassEntry();
    s_Passes[8] = VideoDecodePassEntry();
}

void ReleaseVideoDecodeShaders()
{
    for (VideoDecodeShader*& holder : s_Holders)
    {
        if (holder == nullptr)
            continue;
        // Looked up by id because the material may already have been destroyed; then only the
        // holder is left to free.
        if (Material* material = HeldMaterial(holder->material))
            DestroyObjectAndFree(material);
        OrvixDelete(holder, kMemVideo);
        holder = nullptr;
    }
    ClearVideoDecodePassTable();
    s_Composite = VideoDecodePassEntry();
    s_CompositeBuilt = false;
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&ResetPlatformDecodePasses);
}

// Leaves the holder and the composite entry alone, so the next lookup rebuilds the named entries
// on the same material if it still exists.
void ClearVideoDecodePassTable()
{
    for (VideoDecodePassEntry& entry : s_Passes)
        entry = VideoDecodePassEntry();
    s_TableBuilt = false;
}
