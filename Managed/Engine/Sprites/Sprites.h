#pragma once
// The managed faces of sprites: a sprite's rectangle, texture, border and density, the tint of a sprite
// renderer, the texture coordinates, padding and minimum size the UI builds sliced images from, and the
// managed end of late-bound sprite atlases.
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Textures/Textures.h"

namespace OrvixEngine
{
class Sprite : public Object
{
    MR_CLASS(Sprite, Object)
    Rect get_rect()
    {
        Rect value{};
        INTERNAL_get_rect(value);
        return value;
    }
    Rect get_textureRect()
    {
        Rect value{};
        INTERNAL_get_textureRect(value);
        return value;
    }
    Vector4 get_border()
    {
        Vector4 value{};
        INTERNAL_get_border(value);
        return value;
    }
    Ref<Texture2D> get_texture() { MR_INTERNAL_CALL(get_texture, this); }
    Ref<Texture2D> get_associatedAlphaSplitTexture() { MR_INTERNAL_CALL(get_associatedAlphaSplitTexture, this); }
    bool get_packed() { MR_INTERNAL_CALL(get_packed, this); }
    float get_pixelsPerUnit() { MR_INTERNAL_CALL(get_pixelsPerUnit, this); }
    void INTERNAL_get_rect(Rect& value) { MR_INTERNAL_CALL(INTERNAL_get_rect, this, value); }
    void INTERNAL_get_textureRect(Rect& value) { MR_INTERNAL_CALL(INTERNAL_get_textureRect, this, value); }
    void INTERNAL_get_border(Vector4& value) { MR_INTERNAL_CALL(INTERNAL_get_border, this, value); }
};

class SpriteRenderer : public Renderer
{
    MR_CLASS(SpriteRenderer, Renderer)
    void set_color(Color value) { INTERNAL_set_color(value); }
    void INTERNAL_set_color(Color& value) { MR_INTERNAL_CALL(INTERNAL_set_color, this, value); }
};

namespace Sprites
{
class DataUtility : public System::Object
{
    MR_CLASS(DataUtility, System::Object)
    static Vector4 GetInnerUV(Ref<Sprite> sprite) { return Read(&INTERNAL_CALL_GetInnerUV, sprite); }
    static Vector4 GetOuterUV(Ref<Sprite> sprite) { return Read(&INTERNAL_CALL_GetOuterUV, sprite); }
    static Vector4 GetPadding(Ref<Sprite> sprite) { return Read(&INTERNAL_CALL_GetPadding, sprite); }
    static Vector2 GetMinSize(Ref<Sprite> sprite)
    {
        Vector2 value{};
        Internal_GetMinSize(sprite, value);
        return value;
    }
    static void INTERNAL_CALL_GetInnerUV(Ref<Sprite> sprite, Vector4& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetInnerUV, sprite, value); }
    static void INTERNAL_CALL_GetOuterUV(Ref<Sprite> sprite, Vector4& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetOuterUV, sprite, value); }
    static void INTERNAL_CALL_GetPadding(Ref<Sprite> sprite, Vector4& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetPadding, sprite, value); }
    static void Internal_GetMinSize(Ref<Sprite> sprite, Vector2& value) { MR_INTERNAL_CALL(Internal_GetMinSize, sprite, value); }

private:
    static Vector4 Read(void (*call)(Ref<Sprite>, Vector4&), Ref<Sprite> sprite)
    {
        Vector4 value{};
        call(sprite, value);
        return value;
    }
};
} // namespace Sprites

namespace U2D
{
class SpriteAtlas : public Object
{
    MR_CLASS(SpriteAtlas, Object)
};

// The engine asks scripts for atlases its sprites wait for, by tag; a listener loads the atlas and hands
// it to the action it was given.
class SpriteAtlasManager : public System::Object
{
    MR_CLASS(SpriteAtlasManager, System::Object)
    class RequestAtlasCallback : public mr::DelegateOf<RequestAtlasCallback, void, Ref<String>, Ref<System::Action<Ref<SpriteAtlas>>>>
    {
        MR_CLASS(RequestAtlasCallback, System::MulticastDelegate)
    };

    static inline Ref<RequestAtlasCallback> atlasRequested;
    // Bound to Register on the first request and kept.
    static inline Ref<System::Action<Ref<SpriteAtlas>>> s_RegisterDelegate;

    static void add_atlasRequested(Ref<RequestAtlasCallback> handler);
    static void remove_atlasRequested(Ref<RequestAtlasCallback> handler);
    // Called by the engine: false when nobody listens.
    static bool RequestAtlas(Ref<String> tag);
    static void Register(Ref<SpriteAtlas> spriteAtlas) { MR_INTERNAL_CALL(Register, spriteAtlas); }
};
} // namespace U2D
} // namespace OrvixEngine
