// The internal calls of the managed Texture, Texture2D and RenderTexture classes. Pixel access is refused
// as a whole for textures scripts may not read; render-texture setters log their own refusals once the
// surfaces exist.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DPixels.h"

namespace
{
// The colour as it crosses the managed boundary. SetPixel and GetPixelBilinear receive a pointer
// to it, so the field order and the 16 bytes must match the managed struct; both copy field by
// field, so ColorRGBAf itself may be laid out otherwise.
struct ManagedColor
{
    float r, g, b, a;
};
static_assert(sizeof(ManagedColor) == 16, "a managed colour is four floats");

// Takes the place of NativeSelf in the calls that touch pixels: it resolves the wrapper and raises
// a managed exception when the texture is not readable. Callers use the reference without a check
// of their own, which relies on RaiseEngineException not returning.
Texture2D& ReadableSelf(ScriptingObjectPtr self)
{
    Texture2D& texture = NativeSelf<Texture2D>(self);
    if (!texture.IsReadable())
        RaiseEngineException("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable in the "
                             "Texture Import Settings.",
            texture.GetName());
    return texture;
}

int32_t Texture_GetWidth(ScriptingObjectPtr self) { return NativeSelf<Texture>(self).GetDataWidth(); }
int32_t Texture_GetHeight(ScriptingObjectPtr self) { return NativeSelf<Texture>(self).GetDataHeight(); }
void Texture_set_filterMode(ScriptingObjectPtr self, int32_t mode) { NativeSelf<Texture>(self).SetFilterMode(mode); }
// Answers the U axis for the whole texture, so a texture with differing V or W wrap modes reports
// U alone.
int32_t Texture_get_wrapMode(ScriptingObjectPtr self) { return NativeSelf<Texture>(self).GetSettings().m_WrapU; }
void Texture_get_texelSize(ScriptingObjectPtr self, Vector2f* out)
{
    NativeSelf<Texture>(self).GetTexelSize(out->x, out->y);
}

// Makes the native texture behind a managed object that already exists. The wrapper is connected
// only once InitTexture has succeeded, so a refused size or format leaves the managed object
// without a native partner, and the colour space is set before AwakeFromLoad runs.
void Texture2D_Internal_Create(ScriptingObjectPtr self, int32_t width, int32_t height, int32_t format, bool mipChain, bool linear, intptr_t native)
{
    Texture2D* texture = ObjectProduce<Texture2D>(kMemBaseObject);
    texture->Reset();
    if (!texture->InitTexture(width, height, format, mipChain ? static_cast<uint32_t>(kTexture2DMipMaps) : 0u, 1, -1, native))
    {
        // No half-made texture stays behind.
        DestroyObjectAndFree(texture);
        // Raised after the clean-up because nothing below may run: texture has been freed and the
        // lines that follow use it.
        RaiseEngineException("Failed to create texture because of invalid parameters.");
    }
    // Counted as 0 linear and 1 sRGB, the reverse of QualitySettings_get_activeColorSpace, where 1
    // is linear. Passing one value for the other would swap the two.
    texture->SetStoredColorSpace(linear ? 0 : 1);
    ConnectScriptingWrapper(self, texture);
    texture->AwakeFromLoad(kAwakeFromLoadQueue);
}
// The pointer is null until InitializeBuiltinTextures has run, and null also if making the white
// texture failed.
ScriptingObjectPtr Texture2D_get_whiteTexture() { return ScriptingObjectForNative(GetWhiteTexture()); }
void Texture2D_SetPixel(ScriptingObjectPtr self, int32_t x, int32_t y, const ManagedColor* color)
{
    Texture2DSetPixel(ReadableSelf(self), 0, x, y, ColorRGBAf{color->r, color->g, color->b, color->a});
}
void Texture2D_GetPixelBilinear(ScriptingObjectPtr self, float u, float v, ManagedColor* out)
{
    const ColorRGBAf c = Texture2DGetPixelBilinear(ReadableSelf(self), 0, u, v);
    *out = ManagedColor{c.r, c.g, c.b, c.a};
}
// Apply passes the same readable check as the pixel calls, so a texture scripts may not read
// raises here before any upload starts.
void Texture2D_Apply(ScriptingObjectPtr self, bool updateMipMaps, bool makeNoLongerReadable)
{
    ReadableSelf(self).Apply(updateMipMaps, makeNoLongerReadable);
}
// Builds the option bits for Texture2DReadPixels from the device and the script's argument. Flip
// and mip rebuild are independent and may both be set; without a device the flip bit stays clear.
uint32_t ReadPixelsOptions(bool recalculateMipMaps)
{
    const GfxDevice* device = GetGfxDevicePtr();
    uint32_t options = device && device->ReadbackImagesFlipped() ? static_cast<uint32_t>(kReadPixelsFlip) : 0u;
    if (recalculateMipMaps)
        options |= kReadPixelsRebuildMips;
    return options;
}
void Texture2D_ReadPixels(ScriptingObjectPtr self, const Rectf* source, int32_t destinationX, int32_t destinationY, bool recalculateMipMaps)
{
    // Each component is cut towards zero on its own, not the rectangle's edges: x 10.6 with width
    // 20.6 reads columns 10 to 29, though the right edge lies at 31.2.
    Texture2DReadPixels(ReadableSelf(self), 0, static_cast<int32_t>(source->x), static_cast<int32_t>(source->y), static_cast<int32_t>(source->width),
        static_cast<int32_t>(source->height), destinationX, destinationY, ReadPixelsOptions(recalculateMipMaps));
}

// Takes no size or format: the object starts from Reset, and the setters below change it. No step
// here reports failure, so unlike Texture2D_Internal_Create there is no clean-up path.
void RenderTexture_Internal_CreateRenderTexture(ScriptingObjectPtr self)
{
    RenderTexture* texture = ObjectProduce<RenderTexture>(kMemBaseObject);
    texture->SetFlags(texture->GetFlags() | kRTFlagCreatedOnDemand);
    texture->Reset();
    ConnectScriptingWrapper(self, texture);
    texture->AwakeFromLoad(kAwakeFromLoadQueue);
}
// The pool settles size and sRGB in a copy: the caller's record stays as the script wrote it.
ScriptingObjectPtr RenderTexture_GetTemporary(const RenderTextureDesc* descriptor)
{
    RenderTextureDesc copy = *descriptor;
    return ScriptingObjectForNative(GetTemporaryRenderTexturePool().Get(copy));
}
// The texture is an argument rather than the object called on, so it is resolved with NativeOrNull
// and the pool may be handed null.
void RenderTexture_ReleaseTemporary(ScriptingObjectPtr texture) { GetTemporaryRenderTexturePool().Release(NativeOrNull<RenderTexture>(texture)); }
int32_t RenderTexture_GetWidth(ScriptingObjectPtr self) { return NativeSelf<RenderTexture>(self).GetWidth(); }
void RenderTexture_SetWidth(ScriptingObjectPtr self, int32_t value) { NativeSelf<RenderTexture>(self).SetWidth(value); }
int32_t RenderTexture_GetHeight(ScriptingObjectPtr self) { return NativeSelf<RenderTexture>(self).GetHeight(); }
void RenderTexture_SetHeight(ScriptingObjectPtr self, int32_t value) { NativeSelf<RenderTexture>(self).SetHeight(value); }
void RenderTexture_SetSRGBReadWrite(ScriptingObjectPtr self, bool sRGB) { NativeSelf<RenderTexture>(self).SetSRGBReadWrite(sRGB); }
void RenderTexture_set_depth(ScriptingObjectPtr self, int32_t bits)
{
    // Only three depth formats come out: 0 and below give none, 1 to 16 give 16 bits, and the rest
    // give 24 bits with stencil, so asking for 32 also yields kDepthFormat24Stencil.
    NativeSelf<RenderTexture>(self).SetDepthFormat(bits <= 0 ? kDepthFormatNone : (bits <= 16 ? kDepthFormat16 : kDepthFormat24Stencil));
}
void RenderTexture_set_format(ScriptingObjectPtr self, int32_t format) { NativeSelf<RenderTexture>(self).SetColorFormat(format); }
bool RenderTexture_Create(ScriptingObjectPtr self) { return NativeSelf<RenderTexture>(self).Create(); }
void RenderTexture_Release(ScriptingObjectPtr self) { NativeSelf<RenderTexture>(self).Release(); }
bool RenderTexture_IsCreated(ScriptingObjectPtr self)
{
    const RenderTexture& texture = NativeSelf<RenderTexture>(self);
    // Either surface is enough, so a target with just a depth surface counts as created.
    return texture.GetColorSurface() != nullptr || texture.GetDepthSurface() != nullptr;
}
void RenderTexture_DiscardContents(ScriptingObjectPtr self) { NativeSelf<RenderTexture>(self).DiscardContents(); }
void RenderTexture_set_active(ScriptingObjectPtr texture) { RenderTextureSetActive(NativeOrNull<RenderTexture>(texture), 0, -1, 0, 0); }
// 0 gamma, 1 linear, as the managed enum counts them (-1 before the player settings are loaded); a new
// render texture's sRGB setting follows it.
int32_t QualitySettings_get_activeColorSpace() { return GetActiveColorSpace(); }

void RegisterTextureBindings()
{
    // Pairs each managed method name with its function. The strings have to match the managed
    // declarations letter by letter, prefixes such as INTERNAL_CALL_ included; a new binding needs
    // an entry here to be registered. Being static, the entries outlive this function.
    static const InternalCallEntry kTextureCalls[] = {
        ORVIX_ICALL("OrvixEngine.Texture::Internal_GetWidth", Texture_GetWidth),
        ORVIX_ICALL("OrvixEngine.Texture::Internal_GetHeight", Texture_GetHeight),
        ORVIX_ICALL("OrvixEngine.Texture::set_filterMode", Texture_set_filterMode),
        ORVIX_ICALL("OrvixEngine.Texture::get_wrapMode", Texture_get_wrapMode),
        ORVIX_ICALL("OrvixEngine.Texture::INTERNAL_get_texelSize", Texture_get_texelSize),
        ORVIX_ICALL("OrvixEngine.Texture2D::Internal_Create", Texture2D_Internal_Create),
        ORVIX_ICALL("OrvixEngine.Texture2D::get_whiteTexture", Texture2D_get_whiteTexture),
        ORVIX_ICALL("OrvixEngine.Texture2D::INTERNAL_CALL_SetPixel", Texture2D_SetPixel),
        ORVIX_ICALL("OrvixEngine.Texture2D::INTERNAL_CALL_GetPixelBilinear", Texture2D_GetPixelBilinear),
        ORVIX_ICALL("OrvixEngine.Texture2D::Apply", Texture2D_Apply),
        ORVIX_ICALL("OrvixEngine.Texture2D::INTERNAL_CALL_ReadPixels", Texture2D_ReadPixels),
        ORVIX_ICALL("OrvixEngine.RenderTexture::Internal_CreateRenderTexture", RenderTexture_Internal_CreateRenderTexture),
        ORVIX_ICALL("OrvixEngine.RenderTexture::INTERNAL_CALL_GetTemporary_Internal", RenderTexture_GetTemporary),
        ORVIX_ICALL("OrvixEngine.RenderTexture::ReleaseTemporary", RenderTexture_ReleaseTemporary),
        ORVIX_ICALL("OrvixEngine.RenderTexture::Internal_GetWidth", RenderTexture_GetWidth),
        ORVIX_ICALL("OrvixEngine.RenderTexture::Internal_SetWidth", RenderTexture_SetWidth),
        ORVIX_ICALL("OrvixEngine.RenderTexture::Internal_GetHeight", RenderTexture_GetHeight),
        ORVIX_ICALL("OrvixEngine.RenderTexture::Internal_SetHeight", RenderTexture_SetHeight),
        ORVIX_ICALL("OrvixEngine.RenderTexture::Internal_SetSRGBReadWrite", RenderTexture_SetSRGBReadWrite),
        ORVIX_ICALL("OrvixEngine.RenderTexture::set_depth", RenderTexture_set_depth),
        ORVIX_ICALL("OrvixEngine.RenderTexture::set_format", RenderTexture_set_format),
        ORVIX_ICALL("OrvixEngine.RenderTexture::INTERNAL_CALL_Create", RenderTexture_Create),
        ORVIX_ICALL("OrvixEngine.RenderTexture::INTERNAL_CALL_Release", RenderTexture_Release),
        ORVIX_ICALL("OrvixEngine.RenderTexture::INTERNAL_CALL_IsCreated", RenderTexture_IsCreated),
        ORVIX_ICALL("OrvixEngine.RenderTexture::INTERNAL_CALL_DiscardContents", RenderTexture_DiscardContents),
        ORVIX_ICALL("OrvixEngine.RenderTexture::set_active", RenderTexture_set_active),
        ORVIX_ICALL("OrvixEngine.QualitySettings::get_activeColorSpace", QualitySettings_get_activeColorSpace),
    };
    RegisterInternalCallTable(kTextureCalls);
}
// Nothing else here calls RegisterTextureBindings; this line is what hooks the table into the
// runtime's registration.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterTextureBindings)
} // namespace
