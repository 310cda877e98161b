/*
 * Looks up how a GI system texture is to be made from a constant table indexed by kind, and
 * formats its name from the size and the suffix found there.
 */
#include "Runtime/GfxDevice/gi/GISystemTextures.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
enum : int32_t
{
    kSharedExponentRGB = 22,
};
// The position in this table is the kind, so rows must keep their order and kind 8 its
// placeholder. Suffixes start with a space because the name format adds none.
const GISystemTextureDesc kDescs[] = {
    {" Charting", kTexFormatRGBA32, 1, 0, true},
    {" Albedo", kTexFormatRGBA32, 1, 0, true},
    {" Emissive fp16", kTexFormatRGBAHalf, 0, 0, true},
    {" Irradiance RGBM", kTexFormatRGBA32, 0, 2, false},
    {" Directionality RGBM", kTexFormatRGBA32, 0, 2, false},
    {" Baked", kTexFormatRGBA32, 1, 2, false},
    {" Baked Dir", kTexFormatRGBA32, 1, 0, false},
    {" Input Workspace", kTexFormatRGBA32, 1, 0, true},
    {"", kTexFormatRGBA32, 1, 0, false}, // 8 has no texture of its own
    {" Baked Albedo", kTexFormatARGB32, 1, 0, true},
    {" Baked Emissive fp16", kTexFormatRGBAHalf, 0, 0, true},
    {" Baked Charting", kTexFormatRGBA32, 1, 0, true},
    {" Baked Texel Validity", kTexFormatRGBA32, 1, 0, true},
};
} // namespace

GISystemTextureDesc GetGISystemTextureDesc(int32_t kind, bool sharedExponentFormat)
{
    // Checked before indexing, so a negative or too large kind never reaches the table.
    if (kind < 0 || kind == 8 || kind >= static_cast<int32_t>(sizeof(kDescs) / sizeof(kDescs[0])))
    {
        ErrorString("Explicitly handle all the GI texture types in BuildSystemTexture.");
        return kDescs[8];
    }
    // Shared-exponent texels need no RGBM decoding, hence usage mode 0 in place of the table's 2.
    if (kind == 3 && sharedExponentFormat)
        return GISystemTextureDesc{" Irradiance RGB9e5", kSharedExponentRGB, 0, 0, false};
    return kDescs[kind];
}

CoreString MakeGISystemTextureName(int32_t width, int32_t height, const GISystemTextureDesc& desc)
{
    return FormatString("Orvix GI (%dx%d)%s", width, height, desc.suffix);
}
