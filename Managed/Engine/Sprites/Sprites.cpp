#include "Managed/Engine/Sprites/Sprites.h"

namespace OrvixEngine
{
namespace
{
const char kCoreModule[] = "OrvixEngine.CoreModule.dll";
} // namespace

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
} // namespace OrvixEngine
