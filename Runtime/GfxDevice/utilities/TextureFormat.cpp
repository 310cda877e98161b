/*
 * Answers layout, naming and mapping questions about pixel formats, mostly from one table indexed
 * by graphics format. The table is built on first use: rows 1-52 are computed from thirteen
 * groups, short pair lists patch their mappings, and listed rows supply 0 and 53-145.
 * Texture-format sizes and predicates do not read it; they use switches, ranges and a byte table
 * of their own, so a changed format may need edits on both sides. kTextureFormats leads from
 * texture formats to graphics formats, and the textureFormat column leads back. Software decoding
 * goes through one shared pointer, which must be installed before an image can be decoded.
 */
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/StringBuilder.h"

namespace
{
// Values 0-3 pick a source component, while Z and O are 4 and 5, so "below 4" tells a real
// component from a constant. GetGfxFormatName relies on that when it spells out the letters.
constexpr uint32_t R = 0, G = 1, B = 2, A = 3, Z = kSwizzleZero, O = kSwizzleOne;

// The position is the output channel and the value is where it reads from. k000R, for instance,
// gives 0 for red, green and blue and takes alpha from source component 0.
struct Swizzle
{
    uint32_t c[4];
};
constexpr Swizzle kR001 = {{R, Z, Z, O}};
constexpr Swizzle kRG01 = {{R, G, Z, O}};
constexpr Swizzle kRGB1 = {{R, G, B, O}};
constexpr Swizzle kRGBA = {{R, G, B, A}};
constexpr Swizzle k0001 = {{Z, Z, Z, O}};
constexpr Swizzle k000R = {{Z, Z, Z, R}};
constexpr Swizzle kBGR1 = {{B, G, R, O}};
constexpr Swizzle kBGRA = {{B, G, R, A}};
constexpr Swizzle kARGB = {{A, R, G, B}};

// The marker for no render-texture format cannot be 0, because 0 is kRTFormatRGBA8, a real format.
constexpr uint32_t kNoRT = kRTFormatNone;

// The rows that are not generated: index, stored name, bytes, block edges, swizzle, fallback, alpha
// format, texture format, render-texture format, components, flags.
struct FixedRow
{
    // The constructor stores by this number, so the order of the list itself does not matter.
    int32_t index;
    const char* name;
    uint8_t bytes, bw, bh, bd;
    Swizzle swizzle;
    // fallback and alpha are graphics formats, that is, row indices into the same table. Zero
    // means none in the first three columns, but renderTexture uses kNoRT for that.
    uint32_t fallback, alpha, texture, renderTexture;
    uint8_t color, alphaCount;
    uint32_t flags;
};

// Flags are sums of the kFormatFlag bits: 29 on row 93 is 16 + 8 + 4 + 1, so unsigned, normalized,
// sRGB and compressed. For compressed rows the byte count covers a whole block; row 93 packs 4x4
// pixels into 8 bytes.
constexpr FixedRow kFixedRows[] = {
    {0, "", 0, 0, 0, 0, k0001, 0, 0, 0, kNoRT, 0, 0, 0},
    {53, "R5G6B5", 2, 1, 1, 1, kRGB1, 8, 55, 7, 4, 3, 0, 26},
    {54, "RGB5A1", 2, 1, 1, 1, kRGBA, 8, 55, 0, 6, 3, 1, 26},
    {55, "RGBA4", 2, 1, 1, 1, kRGBA, 8, 55, 13, 5, 3, 1, 26},
    {56, "RGB10A2", 4, 1, 1, 1, kRGBA, 0, 56, 0, 8, 3, 1, 26},
    {57, "RGB10A2", 4, 1, 1, 1, kRGBA, 0, 57, 0, kNoRT, 3, 1, 82},
    {58, "RGB10A2", 4, 1, 1, 1, kRGBA, 0, 58, 0, kNoRT, 3, 1, 98},
    {59, "RGB9E5", 4, 1, 1, 1, kRGB1, 47, 48, 22, kNoRT, 3, 0, 146},
    {60, "RG11B10", 4, 1, 1, 1, kRGB1, 47, 48, 0, 22, 3, 0, 146},
    {61, "", 1, 1, 1, 1, k000R, 8, 61, 1, kNoRT, 0, 1, 24},
    {62, "", 2, 1, 1, 1, k000R, 61, 62, 9, kNoRT, 0, 1, 24},
    {63, "", 3, 1, 1, 1, kBGR1, 3, 64, 8, kNoRT, 3, 0, 28},
    {64, "", 4, 1, 1, 1, kBGRA, 4, 64, 14, 20, 3, 1, 28},
    {65, "", 3, 1, 1, 1, kBGR1, 7, 66, 8, kNoRT, 3, 0, 24},
    {66, "", 4, 1, 1, 1, kBGRA, 8, 66, 14, 20, 3, 1, 24},
    {67, "", 3, 1, 1, 1, kBGR1, 11, 68, 0, kNoRT, 3, 0, 40},
    {68, "", 4, 1, 1, 1, kBGRA, 12, 68, 0, kNoRT, 3, 1, 40},
    {69, "", 3, 1, 1, 1, kBGR1, 15, 70, 0, kNoRT, 3, 0, 80},
    {70, "", 4, 1, 1, 1, kBGRA, 16, 70, 0, kNoRT, 3, 1, 80},
    {71, "", 3, 1, 1, 1, kBGR1, 19, 72, 0, kNoRT, 3, 0, 96},
    {72, "", 4, 1, 1, 1, kBGRA, 20, 72, 0, kNoRT, 3, 1, 96},
    {73, "B5G6B5", 2, 1, 1, 1, kBGR1, 53, 75, 0, kNoRT, 3, 0, 26},
    {74, "BGR5A1", 2, 1, 1, 1, kBGRA, 54, 75, 0, kNoRT, 3, 1, 26},
    {75, "BGRA4", 2, 1, 1, 1, kBGRA, 55, 75, 2, kNoRT, 3, 1, 26},
    {76, "BGR10A2", 4, 1, 1, 1, kBGRA, 56, 76, 0, kNoRT, 3, 1, 26},
    {77, "BGR10A2", 4, 1, 1, 1, kBGRA, 57, 77, 0, kNoRT, 3, 1, 82},
    {78, "BGR10A2XR", 4, 1, 1, 1, kBGRA, 0, 78, 0, kNoRT, 3, 1, 30},
    {79, "BGR10A2XR", 4, 1, 1, 1, kBGRA, 0, 79, 0, kNoRT, 3, 1, 26},
    {80, "BGR10XR", 4, 1, 1, 1, kBGR1, 0, 82, 0, kNoRT, 3, 0, 30},
    {81, "BGR10XR", 4, 1, 1, 1, kBGR1, 0, 83, 0, 27, 3, 0, 26},
    {82, "BGRA10XR", 8, 1, 1, 1, kBGRA, 0, 82, 0, kNoRT, 3, 1, 30},
    {83, "BGRA10XR", 8, 1, 1, 1, kBGRA, 0, 83, 0, 26, 3, 1, 26},
    {84, "", 4, 1, 1, 1, kARGB, 4, 84, 5, kNoRT, 3, 1, 28},
    {85, "", 4, 1, 1, 1, kARGB, 8, 85, 5, kNoRT, 3, 1, 24},
    {86, "", 16, 1, 1, 1, kARGB, 52, 86, 6, kNoRT, 3, 1, 160},
    {87, "D16 UInt", 2, 1, 1, 1, kRGBA, 0, 0, 0, kNoRT, 1, 0, 322},
    {88, "D24 UInt", 3, 1, 1, 1, kRGBA, 0, 0, 0, kNoRT, 1, 0, 322},
    {89, "D24 UInt S8 UInt", 4, 1, 1, 1, kRGBA, 0, 0, 0, kNoRT, 2, 0, 834},
    {90, "D32 SFloat", 4, 1, 1, 1, kRGBA, 0, 0, 0, kNoRT, 1, 0, 386},
    {91, "D32 SFloat S8 UInt", 8, 1, 1, 1, kRGBA, 0, 0, 0, kNoRT, 2, 0, 898},
    {92, "S8 UInt", 1, 1, 1, 1, kRGBA, 0, 0, 0, kNoRT, 1, 0, 578},
    {93, "DXT1", 8, 4, 4, 1, kRGB1, 4, 97, 10, kNoRT, 3, 0, 29},
    {94, "DXT1", 8, 4, 4, 1, kRGB1, 8, 98, 10, kNoRT, 3, 0, 25},
    {95, "DXT3", 16, 4, 4, 1, kRGBA, 4, 95, 11, kNoRT, 3, 1, 29},
    {96, "DXT3", 16, 4, 4, 1, kRGBA, 8, 96, 11, kNoRT, 3, 1, 25},
    {97, "DXT5", 16, 4, 4, 1, kRGBA, 4, 97, 12, kNoRT, 3, 1, 29},
    {98, "DXT5", 16, 4, 4, 1, kRGBA, 8, 98, 12, kNoRT, 3, 1, 25},
    {99, "BC4", 8, 4, 4, 1, kR001, 5, 0, 26, kNoRT, 1, 0, 25},
    {100, "BC4", 8, 4, 4, 1, kR001, 10, 0, 0, kNoRT, 1, 0, 41},
    {101, "BC5", 16, 4, 4, 1, kRG01, 6, 0, 27, kNoRT, 2, 0, 25},
    {102, "BC5", 16, 4, 4, 1, kRG01, 10, 0, 0, kNoRT, 2, 0, 41},
    {103, "BC6H", 16, 4, 4, 1, kRGB1, 48, 0, 24, kNoRT, 3, 0, 145},
    {104, "BC6H", 16, 4, 4, 1, kRGB1, 48, 0, 0, kNoRT, 3, 0, 161},
    {105, "BC7", 16, 4, 4, 1, kRGBA, 4, 105, 25, kNoRT, 3, 1, 29},
    {106, "BC7", 16, 4, 4, 1, kRGBA, 8, 106, 25, kNoRT, 3, 1, 25},
    {107, "PVRTC 2BPP", 32, 16, 8, 1, kRGB1, 4, 111, 30, kNoRT, 3, 0, 1053},
    {108, "PVRTC 2BPP", 32, 16, 8, 1, kRGB1, 8, 112, 30, kNoRT, 3, 0, 1049},
    {109, "PVRTC 4BPP", 32, 8, 8, 1, kRGB1, 4, 113, 32, kNoRT, 3, 0, 1053},
    {110, "PVRTC 4BPP", 32, 8, 8, 1, kRGB1, 8, 114, 32, kNoRT, 3, 0, 1049},
    {111, "PVRTC 2BPP", 32, 16, 8, 1, kRGBA, 4, 111, 31, kNoRT, 3, 1, 1053},
    {112, "PVRTC 2BPP", 32, 16, 8, 1, kRGBA, 8, 112, 31, kNoRT, 3, 1, 1049},
    {113, "PVRTC 4BPP", 32, 8, 8, 1, kRGBA, 4, 113, 33, kNoRT, 3, 1, 1053},
    {114, "PVRTC 4BPP", 32, 8, 8, 1, kRGBA, 8, 114, 33, kNoRT, 3, 1, 1049},
    {115, "ATC", 8, 4, 4, 1, kRGB1, 8, 116, 35, kNoRT, 3, 0, 25},
    {116, "ATC", 16, 4, 4, 1, kRGBA, 8, 116, 36, kNoRT, 3, 1, 25},
    {117, "ETC", 8, 4, 4, 1, kRGB1, 8, 123, 34, kNoRT, 3, 0, 1049},
    {118, "ETC2", 8, 4, 4, 1, kRGB1, 4, 122, 45, kNoRT, 3, 0, 1053},
    {119, "ETC2", 8, 4, 4, 1, kRGB1, 8, 123, 45, kNoRT, 3, 0, 1049},
    {120, "ETC2 punchthrough", 8, 4, 4, 1, kRGBA, 4, 122, 46, kNoRT, 3, 1, 1053},
    {121, "ETC2 punchthrough", 8, 4, 4, 1, kRGBA, 8, 123, 46, kNoRT, 3, 1, 1049},
    {122, "ETC2", 16, 4, 4, 1, kRGBA, 4, 122, 47, kNoRT, 3, 1, 1053},
    {123, "ETC2", 16, 4, 4, 1, kRGBA, 8, 123, 47, kNoRT, 3, 1, 1049},
    {124, "EAC", 8, 4, 4, 1, kR001, 5, 0, 41, kNoRT, 1, 0, 1049},
    {125, "EAC", 8, 4, 4, 1, kR001, 10, 0, 42, kNoRT, 1, 0, 1065},
    {126, "EAC", 16, 4, 4, 1, kRG01, 6, 0, 43, kNoRT, 2, 0, 1049},
    {127, "EAC", 16, 4, 4, 1, kRG01, 10, 0, 44, kNoRT, 2, 0, 1065},
    {128, "ASTC4X4", 16, 4, 4, 1, kRGBA, 4, 128, 48, kNoRT, 3, 1, 29},
    {129, "ASTC4X4", 16, 4, 4, 1, kRGBA, 8, 129, 48, kNoRT, 3, 1, 25},
    {130, "ASTC5X5", 16, 5, 5, 1, kRGBA, 4, 130, 49, kNoRT, 3, 1, 29},
    {131, "ASTC5X5", 16, 5, 5, 1, kRGBA, 8, 131, 49, kNoRT, 3, 1, 25},
    {132, "ASTC6X6", 16, 6, 6, 1, kRGBA, 4, 132, 50, kNoRT, 3, 1, 29},
    {133, "ASTC6X6", 16, 6, 6, 1, kRGBA, 8, 133, 50, kNoRT, 3, 1, 25},
    {134, "ASTC8X8", 16, 8, 8, 1, kRGBA, 4, 134, 51, kNoRT, 3, 1, 29},
    {135, "ASTC8X8", 16, 8, 8, 1, kRGBA, 8, 135, 51, kNoRT, 3, 1, 25},
    {136, "ASTC10X10", 16, 10, 10, 1, kRGBA, 4, 136, 52, kNoRT, 3, 1, 29},
    {137, "ASTC10X10", 16, 10, 10, 1, kRGBA, 8, 137, 52, kNoRT, 3, 1, 25},
    {138, "ASTC12X12", 16, 12, 12, 1, kRGBA, 4, 138, 53, kNoRT, 3, 1, 29},
    {139, "ASTC12X12", 16, 12, 12, 1, kRGBA, 8, 139, 53, kNoRT, 3, 1, 25},
    {140, "YUV", 2, 2, 2, 2, k0001, 0, 0, 21, kNoRT, 3, 0, 0},
    // The render-texture formats without a device format of their own carry RGBA4's layout, so that size
    // queries on them stay sane.
    {141, "RGBA4", 2, 1, 1, 1, kRGBA, 55, 141, 13, 7, 3, 1, 26},
    {142, "RGBA4", 2, 1, 1, 1, kRGBA, 55, 142, 13, 9, 3, 1, 26},
    {143, "RGBA4", 2, 1, 1, 1, kRGBA, 55, 0, 13, 1, 3, 1, 282},
    {144, "RGBA4", 2, 1, 1, 1, kRGBA, 55, 0, 13, 3, 3, 1, 282},
    {145, "Video", 2, 2, 2, 2, k0001, 0, 0, 0, 21, 3, 0, 0},
};
// The assert counts entries and does not look at their indices. Index 0 and each of 53-145 must
// appear exactly once, since a repeated index would keep the count right but leave another row
// unfilled.
static_assert(sizeof(kFixedRows) / sizeof(kFixedRows[0]) == kGfxFormatCount - 52, "rows 1-52 are generated, the rest are listed");

// What the four rows of a group share. A row's block size is componentBytes times its channel
// count, and the flags are copied unchanged.
struct Group
{
    uint8_t componentBytes;
    uint32_t flags;
};
// The thirteen generated groups of four rows (one to four channels each).
constexpr Group kGroups[13] = {
    {1, 28}, {1, 24}, {1, 40}, {1, 80}, {1, 96}, {2, 24}, {2, 40}, {2, 80}, {2, 96}, {4, 80}, {4, 96}, {2, 160}, {4, 160},
};
// Positions in kGroups of the two 4-byte integer groups, so reordering kGroups means changing
// these as well.
constexpr int32_t kGroupUInt32 = 9, kGroupSInt32 = 10;

struct FormatPair
{
    int32_t row;
    uint32_t value;
};
// Rows not listed keep 0, no texture format. Two rows may share a value: 4 and 8, the sRGB and
// linear variants, both map to 4.
constexpr FormatPair kGeneratedTextureFormats[] = {
    {3, 3}, {4, 4}, {5, 63}, {6, 62}, {7, 3}, {8, 4}, {45, 15}, {46, 16}, {48, 17}, {49, 18}, {50, 19}, {51, 23}, {52, 20},
};
// The entries for rows 4 and 8 are needed although their value is 0. Without them those rows would
// keep kRTFormatNone, which is 28.
constexpr FormatPair kGeneratedRenderTextureFormats[] = {
    {4, 0}, {5, 16}, {6, 25}, {8, 0}, {22, 23}, {24, 10}, {32, 24}, {41, 19}, {42, 18}, {44, 17}, {45, 15}, {46, 13}, {48, 2},
    {49, 14}, {50, 12}, {52, 11},
};

struct DescriptionTable
{
    TextureFormatDesc rows[kGfxFormatCount];

    // The loop resets each generated row completely, so the fallback and mapping patches have to
    // come after it.
    DescriptionTable()
    {
        static constexpr Swizzle kChannelSwizzles[4] = {kR001, kRG01, kRGB1, kRGBA};
        for (int32_t group = 0; group < 13; ++group)
            for (int32_t channels = 1; channels <= 4; ++channels)
            {
                // Group g covers rows 1 + 4g to 4 + 4g. Group 11 with two channels gives 1 + 44 +
                // 1 = 46, and its four-channel row is 48. Moving a group within kGroups would
                // therefore renumber graphics formats.
                const int32_t index = 1 + 4 * group + (channels - 1);
                const int32_t fourChannelRow = 1 + 4 * group + 3;
                TextureFormatDesc& d = rows[index];
                // Clearing also sets textureFormat to 0, the value that unpatched rows keep.
                d = {};
                d.blockBytes = static_cast<uint8_t>(channels * kGroups[group].componentBytes);
                d.blockWidth = d.blockHeight = d.blockDepth = 1;
                for (int32_t c = 0; c < 4; ++c)
                    d.swizzle[c] = kChannelSwizzles[channels - 1].c[c];
                // Rows with one to three channels fall back to the four-channel row of their
                // group, so 46 falls back to 48. The four-channel row would name itself, so it
                // gets 0, and the 4-byte integer groups get 0 at every channel count.
                const bool noFallback = channels == 4 || group == kGroupUInt32 || group == kGroupSInt32;
                d.fallbackFormat = noFallback ? 0 : static_cast<uint32_t>(fourChannelRow);
                d.alphaFormat = static_cast<uint32_t>(fourChannelRow);
                d.renderTextureFormat = kRTFormatNone;
                // The fourth channel counts as alpha, so four channels are stored as 3 + 1 and the
                // two counts still add up to the channel count.
                d.colorComponents = static_cast<uint8_t>(channels == 4 ? 3 : channels);
                d.alphaComponents = channels == 4 ? 1 : 0;
                d.name = "";
                d.flags = kGroups[group].flags;
            }
        // Row 48 has four channels, so the loop gave it no fallback. This links the 2-byte float
        // group to the 4-byte one: 45 leads to 48, then to 52, where the chain ends.
        rows[48].fallbackFormat = 52;
        for (const FormatPair& p : kGeneratedTextureFormats)
            rows[p.row].textureFormat = p.value;
        for (const FormatPair& p : kGeneratedRenderTextureFormats)
            rows[p.row].renderTextureFormat = p.value;
        for (const FixedRow& f : kFixedRows)
        {
            TextureFormatDesc& d = rows[f.index];
            d.blockBytes = f.bytes;
            d.blockWidth = f.bw;
            d.blockHeight = f.bh;
            d.blockDepth = f.bd;
            for (int32_t c = 0; c < 4; ++c)
                d.swizzle[c] = f.swizzle.c[c];
            d.fallbackFormat = f.fallback;
            d.alphaFormat = f.alpha;
            d.textureFormat = f.texture;
            d.renderTextureFormat = f.renderTexture;
            d.colorComponents = f.color;
            d.alphaComponents = f.alphaCount;
            d.name = f.name;
            d.flags = f.flags;
        }
    }
};

// Texture format → linear graphics format, sRGB graphics format.
const uint8_t kTextureFormats[64][2] = {
    {0, 0}, {61, 0}, {75, 0}, {7, 3}, {8, 4}, {85, 84}, {86, 0}, {53, 0}, {65, 63}, {62, 0},
    {94, 93}, {96, 95}, {98, 97}, {55, 0}, {66, 64}, {45, 0}, {46, 0}, {48, 0}, {49, 0}, {50, 0},
    {52, 0}, {140, 0}, {59, 0}, {51, 0}, {103, 0}, {106, 105}, {99, 0}, {101, 0}, {94, 93}, {98, 97},
    {108, 107}, {112, 111}, {110, 109}, {114, 113}, {117, 118}, {115, 0}, {116, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {124, 0}, {125, 0}, {126, 0}, {127, 0}, {119, 118}, {121, 120}, {123, 122}, {129, 128}, {131, 130},
    {133, 132}, {135, 134}, {137, 136}, {139, 138}, {129, 128}, {131, 130}, {133, 132}, {135, 134}, {137, 136}, {139, 138},
    {117, 0}, {123, 0}, {6, 2}, {5, 1},
};
// Covers exactly the rows that carry kFormatFlagMinimumOneBlock, so keep the two in step. Rows 115
// and 116, between the ranges, are sized by whole blocks instead.
bool UsesBitsPerPixelRule(int32_t format)
{
    return (format >= 107 && format <= 114) || (format >= 117 && format <= 127);
}

// Rounds up for positive arguments: 5 pixels over an edge of 4 give (5 + 3) / 4 = 2 blocks. The
// sum is a plain int and has to fit in one.
int32_t CeilDiv(int32_t value, int32_t divisor) { return (value + divisor - 1) / divisor; }
} // namespace

const TextureFormatDesc& GetTextureFormatDescription(GfxFormat format)
{
    // A function-local static: built once under the compiler's thread-safe initialisation.
    static const DescriptionTable s_Table;
    return s_Table.rows[format];
}

uint8_t GetColorComponentCount(GfxFormat format) { return GetTextureFormatDescription(format).colorComponents; }
uint8_t GetAlphaComponentCount(GfxFormat format) { return GetTextureFormatDescription(format).alphaComponents; }

static bool HasFlag(GfxFormat format, uint32_t flag) { return (GetTextureFormatDescription(format).flags & flag) != 0; }

bool IsCompressedFormat(GfxFormat format) { return HasFlag(format, kFormatFlagCompressed); }
bool IsAlphaOnlyFormat(GfxFormat format)
{
    // Rows 61 and 62 are the ones that pass. Component counts decide, because their flags, 24, are
    // the same as those of ordinary colour rows such as 8.
    const TextureFormatDesc& d = GetTextureFormatDescription(format);
    return d.alphaComponents == 1 && d.colorComponents == 0;
}
// Rows 143 and 144 pass too: they have RGBA4's layout, but their flags, 282, include the depth
// bit, 256.
bool IsDepthFormat(GfxFormat format) { return HasFlag(format, kFormatFlagDepth); }
bool IsStencilFormat(GfxFormat format) { return HasFlag(format, kFormatFlagStencil); }
bool IsFloatFormat(GfxFormat format) { return HasFlag(format, kFormatFlagFloat); }

// Averages the block over its components with integer division, so the result is exact only where
// the components are equal in size. Row 60 gives 4 / 3 = 1, and a row without components gives 0
// instead of dividing by zero.
static uint32_t BytesPerComponent(const TextureFormatDesc& d)
{
    const uint32_t components = d.colorComponents + d.alphaComponents;
    return components == 0 ? 0 : d.blockBytes / components;
}

// The float flag alone does not settle the size, as packed and compressed rows carry it too. Row
// 90 passes with 4 / 1 = 4; row 103 gives 16 / 3 = 5 and so passes neither this test nor the
// 16-bit one.
bool IsFloat32Format(GfxFormat format)
{
    const TextureFormatDesc& d = GetTextureFormatDescription(format);
    return (d.flags & kFormatFlagFloat) && BytesPerComponent(d) == 4;
}
bool IsFloat16Format(GfxFormat format)
{
    const TextureFormatDesc& d = GetTextureFormatDescription(format);
    return (d.flags & kFormatFlagFloat) && BytesPerComponent(d) == 2;
}
bool IsIntegerTypedFormat(GfxFormat format)
{
    const uint32_t flags = GetTextureFormatDescription(format).flags;
    return (flags & kFormatFlagNormalized) == 0 || (flags & kFormatFlagInteger) != 0;
}
bool IsSRGBFormat(GfxFormat format) { return HasFlag(format, kFormatFlagSRGB); }
uint32_t GetBlockBytes(GfxFormat format) { return GetTextureFormatDescription(format).blockBytes; }

// The largest block edge serves as the floor for both directions: row 107 has 16x8 blocks, so its
// width and height are both raised to at least 16. Rows without the flag have a floor of 1.
int32_t GetMinimumDimension(GfxFormat format)
{
    const TextureFormatDesc& d = GetTextureFormatDescription(format);
    if ((d.flags & kFormatFlagMinimumOneBlock) == 0)
        return 1;
    return std::max({d.blockWidth, d.blockHeight, d.blockDepth});
}

uint64_t ComputeGfxFormatImageSize(int32_t width, int32_t height, GfxFormat format)
{
    if (width <= 0 || height <= 0)
        return 0;
    const TextureFormatDesc& d = GetTextureFormatDescription(format);
    const int32_t minimum = GetMinimumDimension(format);
    // Widening before the multiplication matters: 16384 x 16384 pixels at 16 bytes each are
    // 4294967296 bytes, one more than 32 bits can hold.
    const uint64_t w = static_cast<uint64_t>(std::max(width, minimum));
    const uint64_t h = static_cast<uint64_t>(std::max(height, minimum));
    if (UsesBitsPerPixelRule(format))
    {
        // Row 117 gives 8 * 8 / 4 / 4 = 4 bits. A 1x1 image was raised to 4x4 above, so it takes
        // 64 bits, or 8 bytes, which is one block. Formats in this rule need a whole number of
        // bits per pixel, or the division would lose some.
        const uint64_t bitsPerPixel = d.blockWidth == 0 || d.blockHeight == 0 ? 0 : (d.blockBytes * 8u / d.blockWidth) / d.blockHeight;
        return (bitsPerPixel * std::max<uint64_t>(w, d.blockWidth) * std::max<uint64_t>(h, d.blockHeight) + 7) / 8;
    }
    if (d.flags & kFormatFlagCompressed)
    {
        if (d.blockWidth == 0 || d.blockHeight == 0)
            return 0;
        // Counts whole blocks, since bits per pixel can be fractional: ASTC5X5 has 128 / 25 =
        // 5.12. A 16x16 image in it takes 4 x 4 blocks of 16 bytes, 256 in all.
        return ((h + d.blockHeight - 1) / d.blockHeight) * ((w + d.blockWidth - 1) / d.blockWidth) * d.blockBytes;
    }
    return w * h * d.blockBytes;
}

// One slice is sized and multiplied by the depth, so blockDepth plays no part and any padding is
// paid per slice.
uint64_t ComputeGfxFormatVolumeSize(int32_t width, int32_t height, int32_t depth, GfxFormat format)
{
    return depth <= 0 ? 0 : ComputeGfxFormatImageSize(width, height, format) * static_cast<uint64_t>(depth);
}

// No counterpart comes back as 0, not as kTexFormatNone, which is -1. The sRGB distinction is lost
// on the way: graphics formats 4 and 8 both give 4.
TextureFormat GetTextureFormatOfGfxFormat(GfxFormat format)
{
    return static_cast<TextureFormat>(GetTextureFormatDescription(format).textureFormat);
}

// Joins the channels, the size or stored name, and the number type. Row 8 becomes "RGBA8 UNorm",
// row 93 "RGB Compressed DXT1 sRGB" and row 61 "Alpha8 UNorm". Rows 0, 140 and 145 return early,
// because their swizzle has no component to spell.
CoreString GetGfxFormatName(GfxFormat format)
{
    if (format == kGfxFormatNone)
        return CoreString("None");
    if (format == 140 || format == 145)
        return CoreString("YUV");
    const TextureFormatDesc& d = GetTextureFormatDescription(format);
    CoreString name(kMemString);
    // Packed rows store their channels and sizes in the name, as in "R5G6B5", where one bit count
    // could not describe all channels. The computed bit count is skipped for them further down.
    if (d.flags & kFormatFlagPacked)
        name += d.name;
    else if (IsAlphaOnlyFormat(format))
        name += "Alpha";
    else
    {
        static const char* const kLetters[4] = {"R", "G", "B", "A"};
        // Letters follow the swizzle order and constants are left out, so a row with kBGR1 gives
        // "BGR".
        for (uint32_t component : d.swizzle)
            if (component < 4)
                name += kLetters[component];
    }
    if (d.flags & kFormatFlagCompressed)
    {
        name += " Compressed ";
        name += d.name;
    }
    else if ((d.flags & kFormatFlagPacked) == 0)
    {
        const uint32_t components = d.colorComponents + d.alphaComponents;
        StringBuilder bits(kMemTempAlloc);
        // Row 46 has 4 bytes and two components: 4 * 8 / 2 = 16, hence "RG16".
        bits.AppendUInt(components == 0 ? 0u : d.blockBytes * 8u / components);
        name += bits.ToString();
    }
    // Stored names such as "D32 SFloat S8 UInt" already contain their number types, so no suffix
    // is added.
    if (!IsDepthFormat(format) && !IsStencilFormat(format))
    {
        const uint32_t f = d.flags;
        const bool isUnsigned = (f & kFormatFlagUnsigned) != 0, isSigned = (f & kFormatFlagSigned) != 0;
        // The order of the tests matters. sRGB rows are also normalized and unsigned, and
        // IsIntegerTypedFormat accepts whatever lacks the normalized flag, floats included, so
        // both must be matched before the later branches.
        if (f & kFormatFlagSRGB)
            name += " sRGB";
        else if ((f & kFormatFlagFloat) && isUnsigned)
            name += " UFloat";
        else if ((f & kFormatFlagFloat) && isSigned)
            name += " SFloat";
        else if ((f & kFormatFlagNormalized) && isUnsigned)
            name += " UNorm";
        else if ((f & kFormatFlagNormalized) && isSigned)
            name += " SNorm";
        else if (IsIntegerTypedFormat(format) && isUnsigned)
            name += " UInt";
        else if (IsIntegerTypedFormat(format) && isSigned)
            name += " SInt";
    }
    return name;
}

void WarnFormatDecompressed(GfxFormat format)
{
    // The temporary CoreString lives until the whole call expression ends, so c_str() stays valid
    // while ConsolePrint runs.
    ConsolePrint("WARNING: %s format is not supported, decompressing texture\n", GetGfxFormatName(format).c_str());
}

namespace
{
// Only the pointer is kept, so the installed struct has to stay alive until it is replaced or
// uninstalled.
const CompressedTextureDecoding* s_CompressedTextureDecoding = nullptr;
}

void SetCompressedTextureDecoding(const CompressedTextureDecoding* decoding) { s_CompressedTextureDecoding = decoding; }

void WarnCompressedTextureDecompressed(int32_t format)
{
    // The fallback looks up the linear graphics format; a texture format that maps to none is
    // reported as "None".
    if (s_CompressedTextureDecoding && s_CompressedTextureDecoding->warn)
        s_CompressedTextureDecoding->warn(format);
    else
        WarnFormatDecompressed(GetGfxFormatOfTextureFormat(format, false));
}

bool DecodeCompressedTexture(int32_t format, int32_t width, int32_t height, const uint8_t* source, size_t sourceSize, uint8_t* rgba)
{
    // The checks run left to right, so a missing struct or a null decode entry gives false and
    // leaves rgba untouched.
    return s_CompressedTextureDecoding && s_CompressedTextureDecoding->decode && s_CompressedTextureDecoding->decode(format, width, height, source, sourceSize, rgba);
}

// The mask is 1 << usage and the bit is usage + 3: usage 2 gives bit 5 and mask 4. An unknown
// usage gets mask 0, which matches nothing when tested with &.
FormatUsageBit GetFormatUsageBit(int32_t usage)
{
    static const FormatUsageBit kBits[4] = {{3, 1}, {4, 2}, {5, 4}, {6, 8}};
    return usage >= 0 && usage < 4 ? kBits[usage] : FormatUsageBit{0, 0};
}

int32_t TextureFormatBytesPerPixel(int32_t format)
{
    // Compressed formats hold 0 because they have no whole-pixel size; ComputeTextureSize handles
    // them by block.
    static const uint8_t kBytes[64] = {
        0, 1, 2, 3, 4, 4, 16, 2, 3, 2, 0, 0, 0, 2, 4, 2, 4, 8, 4, 8,
        16, 2, 4, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 2, 1,
    };
    static const uint8_t kInternalBytes[3] = {4, 1, 2};
    if (format >= 0 && format < 64)
        return kBytes[format];
    if (format >= 1000 && format <= 1002)
        return kInternalBytes[format - 1000];
    return 0;
}

// The product is a 32-bit int, so it has to stay below 2^31. Compressed formats give 0.
int32_t TextureFormatBytesForPixels(int32_t pixels, int32_t format) { return pixels * TextureFormatBytesPerPixel(format); }

int32_t ASTCBlockEdge(int32_t format)
{
    static const int32_t kEdges[6] = {4, 5, 6, 8, 10, 12};
    // 48-53 and 54-59 repeat the same six edges in the same order: 59 gives (59 - 48) % 6 = 5,
    // edge 12.
    if (format >= 48 && format <= 59)
        return kEdges[(format - 48) % 6];
    return 0;
}

uint64_t ComputeTextureSize(int32_t width, int32_t height, int32_t format)
{
    if (width < 1 || height < 1)
        return 0;
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    // Number of 4x4 blocks with partial ones rounded up: 5x5 pixels give 2 x 2 = 4 blocks, so
    // format 10 takes 32 bytes.
    const uint64_t blocks4 = static_cast<uint64_t>(CeilDiv(width, 4)) * static_cast<uint64_t>(CeilDiv(height, 4));
    switch (format)
    {
    case 10: case 26: case 35:
        return blocks4 * 8;
    case 11: case 12: case 24: case 25: case 27: case 36:
        return blocks4 * 16;
    case 30: case 31:
        // Sizes below one 16x8 block are raised to it: 4x4 pixels cost 16 * 8 * 2 / 8 = 32 bytes.
        // The + 7 rounds bits up to whole bytes.
        return (std::max<uint64_t>(w, 16) * std::max<uint64_t>(h, 8) * 2 + 7) / 8;
    case 32: case 33:
        return (std::max<uint64_t>(w, 8) * std::max<uint64_t>(h, 8) * 4 + 7) / 8;
    case 34: case 41: case 42: case 45: case 46: case 60:
        return (std::max<uint64_t>(w, 4) * std::max<uint64_t>(h, 4) * 4 + 7) / 8;
    case 43: case 44: case 47: case 61:
        // These formats use 8 bits per pixel, so the pixel count is already the byte count.
        return std::max<uint64_t>(w, 4) * std::max<uint64_t>(h, 4);
    case 21:
        return w * h * 2;
    default:
        break;
    }
    // An edge of 0 means the format is not ASTC and falls through to the per-pixel size. Formats
    // with neither a case nor a table entry, such as 28, come out as 0 bytes.
    if (const int32_t edge = ASTCBlockEdge(format))
        return static_cast<uint64_t>(CeilDiv(width, edge)) * static_cast<uint64_t>(CeilDiv(height, edge)) * 16;
    return h * w * static_cast<uint64_t>(TextureFormatBytesPerPixel(format));
}

bool IsCompressedTextureFormat(int32_t format)
{
    return (format >= 10 && format <= 12) || (format >= 24 && format <= 36) || (format >= 41 && format <= 59);
}

bool IsImageFormat(int32_t format)
{
    // Having a per-pixel size is not enough to be accepted: 9 and 1001 have one and are still
    // refused.
    return (format >= 1 && format <= 8) || (format >= 13 && format <= 23) || format == 62 || format == 63 || format == 1000 || format == 1002;
}

bool IsPartiallyDecompressibleFormat(int32_t format) { return format == 34 || (format >= 45 && format <= 59); }
bool IsPVRTCTextureFormat(int32_t format) { return format >= 30 && format <= 33; }
bool IsASTCTextureFormat(int32_t format) { return format >= 48 && format <= 59; }

GfxFormat GetGfxFormatOfTextureFormat(int32_t format, bool sRGB)
{
    // The range check protects the table lookup and also turns 1000-1002 into kGfxFormatNone.
    if (format < 0 || format >= 64)
        return kGfxFormatNone;
    const uint8_t* entry = kTextureFormats[format];
    // Format 4 gives 8, or 4 with sRGB set. Format 18 has 0 in its sRGB column, so it gives 49
    // either way.
    return static_cast<GfxFormat>(sRGB && entry[1] ? entry[1] : entry[0]);
}
