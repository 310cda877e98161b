/*
 * Registers the sprite classes with the managed runtime and implements the atlas request event.
 * Listeners join through add_atlasRequested; RequestAtlas then passes them a tag and a delegate
 * bound to Register, through which a loaded atlas comes back. Both delegates live in static fields
 * shared by all callers.
 */
#include "Managed/Engine/Sprites/Sprites.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
MR_DESCRIBE(Sprite, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_rect);
    MR_METHOD(get_textureRect);
    MR_METHOD(get_border);
    MR_METHOD(get_texture);
    MR_METHOD(get_associatedAlphaSplitTexture);
    MR_METHOD(get_packed);
    MR_METHOD(get_pixelsPerUnit);
    MR_METHOD(INTERNAL_get_rect);
    MR_METHOD(INTERNAL_get_textureRect);
    MR_METHOD(INTERNAL_get_border);
}
MR_DESCRIBE(SpriteRenderer, kCoreModule, "OrvixEngine")
{
    MR_METHOD(set_color);
    MR_METHOD(INTERNAL_set_color);
}
namespace Sprites
{
MR_DESCRIBE(DataUtility, kCoreModule, "OrvixEngine.Sprites")
{
    MR_METHOD(GetInnerUV);
    MR_METHOD(GetOuterUV);
    MR_METHOD(GetPadding);
    MR_METHOD(GetMinSize);
    MR_METHOD(INTERNAL_CALL_GetInnerUV);
    MR_METHOD(INTERNAL_CALL_GetOuterUV);
    MR_METHOD(INTERNAL_CALL_GetPadding);
    MR_METHOD(Internal_GetMinSize);
}
} // namespace Sprites

namespace U2D
{
void SpriteAtlasManager::add_atlasRequested(Ref<RequestAtlasCallback> handler)
{
    MR_STATICS();
    mr::EventAdd(atlasRequested, handler);
}

void SpriteAtlasManager::remove_atlasRequested(Ref<RequestAtlasCallback> handler)
{
    MR_STATICS();
    mr::EventRemove(atlasRequested, handler);
}

bool SpriteAtlasManager::RequestAtlas(Ref<String> tag)
{
    MR_STATICS();
    // Read once into a local, so the null check and the call below use the same delegate even if
    // the event changes in between.
    Ref<RequestAtlasCallback> handler = atlasRequested;
    if (!handler)
        return false;
    // Built once and reused by later requests. Register is static, hence the null target.
    if (!s_RegisterDelegate)
        s_RegisterDelegate = System::Action<Ref<SpriteAtlas>>::Bind(StaticClass()->FindMethod("Register"), nullptr);
    handler->Invoke(tag, s_RegisterDelegate);
    // True says that listeners were asked, not that an atlas was registered.
    return true;
}

MR_DESCRIBE(SpriteAtlas, kCoreModule, "OrvixEngine.U2D") {}
MR_DESCRIBE(SpriteAtlasManager, kCoreModule, "OrvixEngine.U2D")
{
    MR_STATIC_FIELD(atlasRequested, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_RegisterDelegate, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(add_atlasRequested);
    MR_METHOD(remove_atlasRequested);
    // Described to the runtime as private, although the C++ declaration is public.
    MR_METHOD(RequestAtlas, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Register);
}
MR_DESCRIBE_NESTED(SpriteAtlasManager::RequestAtlasCallback, SpriteAtlasManager)
{
    b.template Method<&RequestAtlasCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
} // namespace U2D
} // namespace OrvixEngine
