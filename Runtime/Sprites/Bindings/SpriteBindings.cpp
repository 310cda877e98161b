// The internal calls of the managed Sprite, SpriteRenderer and Sprites.DataUtility classes.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteRenderer.h"

namespace
{
// Structs such as this rectangle reach managed code through an out pointer, while bools, floats
// and object references are returned directly. NativeSelf raises System.NullReferenceException
// once the native sprite is gone, so these getters carry no check of their own.
void Sprite_get_rect(ScriptingObjectPtr self, Rectf* out) { *out = NativeSelf<Sprite>(self).GetRect(); }
// A sprite without a texture gives scripts a null reference, not an exception.
ScriptingObjectPtr Sprite_get_texture(ScriptingObjectPtr self) { return ScriptingObjectForNative(NativeSelf<Sprite>(self).GetRenderData().texture.Get()); }
ScriptingObjectPtr Sprite_get_alphaTexture(ScriptingObjectPtr self)
{
    return ScriptingObjectForNative(NativeSelf<Sprite>(self).GetRenderData().alphaTexture.Get());
}
void Sprite_get_textureRect(ScriptingObjectPtr self, Rectf* out)
{
    // The masked test fails only for a sprite packed without the rectangle flag. An unpacked
    // sprite lacks kSpritePacked and passes, and one packed by rectangle keeps both bits and
    // passes too. The raise comes before the write, so out stays untouched in the failing case.
    const SpriteRenderData& rd = NativeSelf<Sprite>(self).GetRenderData();
    // A tightly packed sprite has no rectangle of its own in the atlas page.
    if ((rd.settingsRaw & (kSpritePacked | kSpritePackingRectangle)) == kSpritePacked)
        RaiseEngineException("Sprite is not rectangle-packed. TextureRect is invalid.");
    *out = rd.textureRect;
}
bool Sprite_get_packed(ScriptingObjectPtr self) { return (NativeSelf<Sprite>(self).GetRenderData().settingsRaw & kSpritePacked) != 0; }
void Sprite_get_border(ScriptingObjectPtr self, Vector4f* out) { *out = NativeSelf<Sprite>(self).GetBorder(); }
// One of the newer-style natives: a missing receiver is an argument error, not a null reference.
float Sprite_get_pixelsPerUnit(ScriptingObjectPtr self)
{
    // NativeOrNull gives null where NativeSelf would raise, which leaves the choice of exception
    // to this function.
    Sprite* sprite = NativeOrNull<Sprite>(self);
    // The raise has to leave the function, because the return after it uses sprite without a
    // further check.
    if (sprite == nullptr)
        RaiseArgumentNullException("_orvix_self");
    return sprite->GetPixelsToUnits();
}

void SpriteRenderer_set_color(ScriptingObjectPtr self, const ColorRGBA* color) { NativeSelf<SpriteRenderer>(self).SetColor(*color); }

// The sprite is an ordinary argument here, not a receiver, but it goes through NativeSelf all the
// same, so a destroyed sprite fails as it does in the Sprite getters.
void DataUtility_GetInnerUV(ScriptingObjectPtr sprite, Vector4f* out) { *out = NativeSelf<Sprite>(sprite).GetInnerUV(); }
void DataUtility_GetOuterUV(ScriptingObjectPtr sprite, Vector4f* out) { *out = NativeSelf<Sprite>(sprite).GetOuterUV(); }
void DataUtility_GetPadding(ScriptingObjectPtr sprite, Vector4f* out) { *out = NativeSelf<Sprite>(sprite).GetPadding(); }
void DataUtility_GetMinSize(ScriptingObjectPtr sprite, Vector2f* out) { *out = NativeSelf<Sprite>(sprite).GetMinSize(); }

void RegisterSpriteBindings()
{
    // The prefixes vary from entry to entry (INTERNAL_get_rect, INTERNAL_CALL_GetInnerUV,
    // Internal_GetMinSize), so a key cannot be derived from the name of the C++ function beside
    // it.
    static const InternalCallEntry kSpriteCalls[] = {
        ORVIX_ICALL("OrvixEngine.Sprite::INTERNAL_get_rect", Sprite_get_rect),
        ORVIX_ICALL("OrvixEngine.Sprite::get_texture", Sprite_get_texture),
        ORVIX_ICALL("OrvixEngine.Sprite::get_associatedAlphaSplitTexture", Sprite_get_alphaTexture),
        ORVIX_ICALL("OrvixEngine.Sprite::INTERNAL_get_textureRect", Sprite_get_textureRect),
        ORVIX_ICALL("OrvixEngine.Sprite::get_packed", Sprite_get_packed),
        ORVIX_ICALL("OrvixEngine.Sprite::INTERNAL_get_border", Sprite_get_border),
        ORVIX_ICALL("OrvixEngine.Sprite::get_pixelsPerUnit", Sprite_get_pixelsPerUnit),
        ORVIX_ICALL("OrvixEngine.SpriteRenderer::INTERNAL_set_color", SpriteRenderer_set_color),
        ORVIX_ICALL("OrvixEngine.Sprites.DataUtility::INTERNAL_CALL_GetInnerUV", DataUtility_GetInnerUV),
        ORVIX_ICALL("OrvixEngine.Sprites.DataUtility::INTERNAL_CALL_GetOuterUV", DataUtility_GetOuterUV),
        ORVIX_ICALL("OrvixEngine.Sprites.DataUtility::INTERNAL_CALL_GetPadding", DataUtility_GetPadding),
        ORVIX_ICALL("OrvixEngine.Sprites.DataUtility::Internal_GetMinSize", DataUtility_GetMinSize),
    };
    RegisterInternalCallTable(kSpriteCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterSpriteBindings)
} // namespace
