/*
 * Builds the engine's small fallback textures on the CPU, uploads them and publishes them as
 * defaults per texture dimension and as the device's global shader textures.
 * InitializeBuiltinTextures drives this: plain 2D textures run through CreateBuiltinTexture2D,
 * which calls a generator once per pixel, while the dither masks, cube maps, volumes and arrays
 * are filled directly. The results share one record, g_Builtins, where a slot stays null if the
 * device lacks the feature or creation fails. Default IDs are read only after their textures
 * exist, and the globals are set last, from the finished slots.
 */
#include "Runtime/Textures/BuiltinTextures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"

namespace
{
constexpr uint32_t kBuiltinHideFlags = 61;
// Adds the flag that keeps them from being unloaded.
constexpr uint32_t kBuiltin2DHideFlags = 125;
// Colours are tagged sRGB; normal, rotation, ramp and lookup data are tagged linear, so that
// sampling does not bend their stored values.
constexpr int32_t kColorSpaceLinear = 0;
constexpr int32_t kColorSpaceSRGB = 1;
constexpr float kTwoPi = 6.28318530717958647692f;

enum BuiltinTexture : int32_t
{
    kNormalMap,
    kWhite,
    kBlack,
    kRandomRotation,
    kRed,
    kGrey,
    kGrayscaleRamp,
    kHalo,
    kAttenuation,
    kBlackCube,
    kDefault2D,
    kDefault3D,
    kDefault2DArray,
    kDefaultCubeArray,
    kDefaultCube,
    kDitherMask2D,
    kDitherMask3D,
    kNHxRoughness,
    kBuiltinCount,
};

constexpr SheetTexture kResetTexEnv = {0, 0, kTexDimAnyValue, 0, -1, -1, -1, -1};

struct BuiltinState
{
    bool initialized = false;
    Texture* textures[kBuiltinCount] = {};
    // Indexed by dimension: 2 is 2D, 3 is 3D, 4 a cube, 5 a 2D array, 6 a cube array. Entry 1
    // borrows the 2D default and entry 0 stays 0.
    TextureID defaults[7] = {};
    SheetTexture texEnvs[7] = {kResetTexEnv, kResetTexEnv, kResetTexEnv, kResetTexEnv, kResetTexEnv, kResetTexEnv, kResetTexEnv};
    // The random-rotation generator: advanced over every texture made from it.
    uint32_t x = 0, y = 1, z = 1812433254u, w = 1900727103u;
};
BuiltinState g_Builtins;

// A xorshift generator with 128 bits of state. Its fixed start makes the rotations the same in
// each run and after each reset; a state of four zeros would yield zeros for ever.
uint32_t NextRandom()
{
    BuiltinState& s = g_Builtins;
    const uint32_t t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
    return s.w;
}

uint8_t Quantize(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

void StoreWord(uint8_t* pixel, uint32_t word) { memcpy(pixel, &word, 4); }

// One value per pixel: 8-bit for Alpha8, 16-bit for Alpha16.
void StoreAlpha(uint8_t* pixel, int32_t format, float value)
{
    // Nothing is clamped here, so value must already lie in 0 to 1, as both generators that call
    // this ensure. 0.5 is stored as 32768 or as 128.
    if (format == kTexFormatAlpha16)
    {
        const uint16_t v = static_cast<uint16_t>(value * 65535.0f + 0.5f);
        memcpy(pixel, &v, 2);
    }
    else
        *pixel = static_cast<uint8_t>(value * 255.0f + 0.5f);
}

float LinearToSRGB(float v)
{
    if (v <= 0.0031308f)
        return 12.92f * v;
    if (v < 1.0f)
        return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return 1.0f;
}

// Called row by row, left to right; a generator must write exactly one pixel in the given format.
// Only GenerateConstant reads word.
typedef void (*PixelGenerator)(uint8_t* pixel, int32_t format, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t word);

void GenerateConstant(uint8_t* pixel, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t word) { StoreWord(pixel, word); }

void GenerateRamp(uint8_t* pixel, int32_t, int32_t x, int32_t, int32_t, int32_t, uint32_t)
{
    memset(pixel, static_cast<uint8_t>(x), 4);
}

void GenerateHalo(uint8_t* pixel, int32_t, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t)
{
    const int32_t hw = width / 2, hh = height / 2;
    // The half-pixel offset puts the centre between the two middle pixels: at width 64, columns 31
    // and 32 give -0.0156 and 0.0156. Brightness falls with the squared distance, and the corners
    // are held at 0.
    const float u = (x - hw + 0.5f) / hw, v = (y - hh + 0.5f) / hh;
    const float d = std::min(u * u + v * v, 1.0f);
    *pixel = static_cast<uint8_t>((1.0f - d) * 255.0f + 0.5f);
}

void GenerateAttenuation(uint8_t* pixel, int32_t format, int32_t x, int32_t, int32_t width, int32_t, uint32_t)
{
    float a = 0.0f;
    // The last pixel is left at 0, so with the clamped wrap set later, anything beyond the range
    // reads as unlit.
    if (x < width - 1)
    {
        const float t = static_cast<float>(x) / width;
        a = 1.0f / (1.0f + 25.0f * t);
        // From 0.64 on, a linear fade pulls the curve, which would otherwise end near 0.04, down
        // to 0. At x 819 of 1024, t is 0.8, so 0.048 times 0.556 gives 0.026.
        if (t >= 0.64f && t <= 1.0f)
            a *= 1.0f - (t - 0.64f) / 0.36f;
        else if (t > 1.0f)
            a = 0.0f;
    }
    StoreAlpha(pixel, format, a);
}

void GenerateRandomRotation(uint8_t* pixel, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t)
{
    const float angle = static_cast<float>(NextRandom() & 0x7FFFFF) * (1.0f / 8388608.0f) * kTwoPi;
    const float c = std::cos(angle), s = std::sin(angle);
    // A 2 x 2 rotation matrix (cos, -sin, sin, cos), each entry moved from -1..1 to 0..1; angle 0
    // gives 255, 128, 128, 255.
    pixel[0] = Quantize(c * 0.5f + 0.5f);
    pixel[1] = Quantize(0.5f - s * 0.5f);
    pixel[2] = Quantize(s * 0.5f + 0.5f);
    pixel[3] = pixel[0];
}

void GenerateNHxRoughness(uint8_t* pixel, int32_t format, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t)
{
    // Columns follow the fourth power of n, which crowds them towards 1: column 16 of 256 already
    // stands for n of about 0.5.
    const float n = std::pow(static_cast<float>(x) / (width - 1), 0.25f);
    const float r = y / (height - 0.5f);
    // The scale and offset keep the logarithm's argument between 0.03 and 0.998, so p stays
    // negative and the division below holds. The exponent e runs from about 3 million in row 0 to
    // 1.1 in row 63.
    const float p = std::log2((1.0f - r) * 0.968f + 0.03f);
    const float e = (10.0f / p) * (10.0f / p) * 0.25f;
    float v = std::pow(n, e) * (e + 2.0f) / kTwoPi / 445.72195f;
    // Encoded as sRGB by hand, while the texture is created as linear, so a sampler returns the
    // encoded value.
    v = LinearToSRGB(std::clamp(v, 0.0f, 1.0f));
    // Fades the peak column of the sharpest rows; at height 64 that is rows 0 to 3, scaled by 0,
    // 0.31, 0.63 and 0.94.
    if (x == width - 1 && r <= 0.05f)
        v *= r / 0.05f;
    StoreAlpha(pixel, format, v);
}

// 16 stacked 4 x 4 tiles lighting 0 ... 7, then 9 ... 16 pixels.
void FillDitherMask(uint8_t* bytes)
{
    // 0 to 7 occur once each and 9 fills the other eight places. Tile 3 lights the entries below
    // 3, three pixels; tile 8 lights those of 7 and up, one 7 and eight 9s, nine pixels.
    static const uint8_t kPattern[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};
    for (int32_t tile = 0; tile < 16; ++tile)
        for (int32_t j = 0; j < 16; ++j)
            bytes[tile * 16 + j] = (tile < 8 ? kPattern[j] < tile : kPattern[j] >= 15 - tile) ? 255 : 0;
}

// Returns null when InitTexture refuses, leaving nothing behind, so the caller's slot stays empty.
// Otherwise the texture comes back filled, uploaded and still readable.
Texture2D* CreateBuiltinTexture2D(const char* name, int32_t width, int32_t height, int32_t format, PixelGenerator generator, uint32_t word,
    int32_t colorSpace, bool mipMaps)
{
    Texture2D* texture = ObjectProduce<Texture2D>(kMemBaseObject);
    texture->SetHideFlags(kBuiltin2DHideFlags);
    if (!texture->InitTexture(width, height, format, mipMaps ? uint32_t(kTexture2DMipMaps) : 0u, 1, mipMaps ? -1 : 1))
    {
        DestroyObjectAndFree(texture);
        return nullptr;
    }
    texture->SetColorSpaceNoApply(colorSpace);
    texture->SetName(name);
    texture->GetSettingsForWriting().m_Aniso = 0;
    // Has to come before the data pointer is taken, so that the writes go to data this texture
    // does not share.
    texture->UnshareTextureData();
    uint8_t* pixel = texture->GetTextureData()->GetData();
    const int32_t bytes = TextureFormatBytesPerPixel(format);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x, pixel += bytes)
            generator(pixel, format, x, y, width, height, word);
    // Only the top level was written; with mipMaps set, Apply makes the smaller ones from it.
    texture->Apply(mipMaps, false);
    return texture;
}

// Lookup textures need this: with repeat, filtering at one edge would mix in the opposite one.
// ApplySettings is called because the settings change after the upload.
void ClampWraps(Texture& texture)
{
    GLTextureSettings& settings = texture.GetSettingsForWriting();
    settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = 1;
    texture.ApplySettings();
}

// For the dither masks, whose pixels are on or off; filtering would blend neighbouring pixels and
// tiles.
void UsePointFiltering(Texture& texture)
{
    texture.GetSettingsForWriting().m_FilterMode = 0;
    texture.GetSettingsForWriting().m_Aniso = 0;
    texture.ApplySettings();
}

Cubemap* CreateBuiltinCubemap(const char* name, uint32_t word)
{
    Cubemap* cube = ObjectProduce<Cubemap>(kMemBaseObject);
    cube->SetHideFlags(kBuiltinHideFlags);
    if (!cube->InitTexture(1, 1, kTexFormatRGBA32, 0, 6, 1))
    {
        DestroyObjectAndFree(cube);
        return nullptr;
    }
    cube->SetColorSpaceNoApply(kColorSpaceSRGB);
    cube->SetName(name);
    cube->UnshareTextureData();
    TextureImageData* data = cube->GetTextureData();
    for (int32_t face = 0; face < 6; ++face)
        StoreWord(data->GetLevel(face, 0), word);
    cube->UploadTexture();
    ClampWraps(*cube);
    return cube;
}

// Fills but does not upload: the caller still has to call Apply. pixels must hold GetDataSize
// bytes, 4 for the 1 x 1 x 1 RGBA32 volume and 256 for the 4 x 4 x 16 Alpha8 one.
Texture3D* CreateBuiltinVolume(const char* name, int32_t width, int32_t height, int32_t depth, int32_t format, const uint8_t* pixels)
{
    Texture3D* volume = ObjectProduce<Texture3D>(kMemBaseObject);
    volume->SetHideFlags(kBuiltinHideFlags);
    if (!volume->Create(width, height, depth, format, false))
    {
        DestroyObjectAndFree(volume);
        return nullptr;
    }
    volume->SetName(name);
    memcpy(volume->GetPixelData(), pixels, volume->GetDataSize());
    return volume;
}

TextureID IdOf(BuiltinTexture which) { return g_Builtins.textures[which] ? g_Builtins.textures[which]->GetTextureID() : 0; }

// The device's built-in shader textures, by their table index.
void SetGlobalBuiltinTextures()
{
    static const struct
    {
        int32_t index;
        BuiltinTexture texture;
    } kGlobals[] = {
        {0, kWhite}, {1, kBlack}, {2, kRed}, {3, kGrey}, {4, kGrey}, {5, kGrayscaleRamp}, {6, kGrayscaleRamp}, {7, kNormalMap},
        {8, kBlackCube}, {9, kBlack}, {10, kBlack}, {11, kBlack}, {12, kWhite}, {13, kBlack}, {14, kBlack}, {15, kBlack},
        {16, kDitherMask3D}, {17, kDitherMask2D}, {18, kRandomRotation}, {19, kNHxRoughness}, {20, kBlackCube},
    };
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    for (const auto& g : kGlobals)
    {
        const Texture* texture = g_Builtins.textures[g.texture];
        // A missing texture still writes its index, with ID 0 and dimension 0, as index 16 does on
        // a device without 3D textures.
        device->SetBuiltinTexture(g.index, texture ? static_cast<int32_t>(texture->GetTextureID()) : 0, texture ? texture->GetDimension() : 0);
    }
}
} // namespace

void InitializeBuiltinTextures()
{
    BuiltinState& s = g_Builtins;
    // Without a device the flag stays false, so a later call can still do the work.
    if (s.initialized || !GetGfxDevicePtr())
        return;
    // Set before anything is made: textures that fail are not tried again until a reset.
    s.initialized = true;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t wideAlpha = caps.textureFormatSupport[kTexFormatAlpha16] ? kTexFormatAlpha16 : kTexFormatAlpha8;
    Texture** t = s.textures;
    // Low byte first this is 7F 7F FF FF, which decodes as 2v - 1 to roughly (0, 0, 1), a flat
    // normal.
    t[kNormalMap] = CreateBuiltinTexture2D("OrvixNormalMap", 4, 4, kTexFormatRGBA32, &GenerateConstant, 0xFFFF7F7Fu, kColorSpaceLinear, false);
    t[kWhite] = CreateBuiltinTexture2D("OrvixWhite", 4, 4, kTexFormatRGBA32, &GenerateConstant, 0xFFFFFFFFu, kColorSpaceSRGB, false);
    t[kBlack] = CreateBuiltinTexture2D("OrvixBlack", 4, 4, kTexFormatRGBA32, &GenerateConstant, 0, kColorSpaceSRGB, false);
    t[kRandomRotation] = CreateBuiltinTexture2D("OrvixRandomRotation", 16, 16, kTexFormatRGBA32, &GenerateRandomRotation, 0, kColorSpaceLinear, false);
    t[kRed] = CreateBuiltinTexture2D("OrvixRed", 4, 4, kTexFormatRGBA32, &GenerateConstant, 0x000000FFu, kColorSpaceSRGB, true);
    t[kGrey] = CreateBuiltinTexture2D("OrvixGrey", 4, 4, kTexFormatRGBA32, &GenerateConstant, 0x7F7F7F7Fu, kColorSpaceSRGB, false);
    t[kGrayscaleRamp] = CreateBuiltinTexture2D("OrvixGrayscaleRamp", 256, 2, kTexFormatRGBA32, &GenerateRamp, 0, kColorSpaceLinear, false);
    t[kHalo] = CreateBuiltinTexture2D("OrvixHalo", 64, 64, kTexFormatAlpha8, &GenerateHalo, 0, kColorSpaceLinear, false);
    t[kAttenuation] = CreateBuiltinTexture2D("OrvixAttenuation", 1024, 1, wideAlpha, &GenerateAttenuation, 0, kColorSpaceLinear, false);
    for (BuiltinTexture clamped : {kGrayscaleRamp, kHalo, kAttenuation})
        if (t[clamped])
            ClampWraps(*t[clamped]);
    t[kBlackCube] = CreateBuiltinCubemap("OrvixBlackCube", 0);
    t[kDefault2D] = CreateBuiltinTexture2D("OrvixDefault2D", 16, 16, kTexFormatRGBA32, &GenerateConstant, 0x80808080u, kColorSpaceSRGB, false);
    const uint8_t grey[4] = {128, 128, 128, 128};
    if (caps.has3DTextures)
        if (Texture3D* volume = CreateBuiltinVolume("OrvixDefault3D", 1, 1, 1, kTexFormatRGBA32, grey))
        {
            volume->SetColorSpaceNoApply(kColorSpaceSRGB);
            volume->Apply(false);
            t[kDefault3D] = volume;
        }
    if (DeviceSupports2DArrays())
    {
        Texture2DArray* array = ObjectProduce<Texture2DArray>(kMemBaseObject);
        array->SetHideFlags(kBuiltinHideFlags);
        if (array->Create(1, 1, 1, kTexFormatRGBA32, false))
        {
            array->SetName("OrvixDefault2DArray");
            array->SetColorSpaceNoApply(kColorSpaceSRGB);
            memcpy(array->GetPixelData(), grey, 4);
            array->Apply(false);
            t[kDefault2DArray] = array;
        }
        else
            DestroyObjectAndFree(array);
    }
    if (DeviceSupportsCubemapArrays())
    {
        CubemapArray* cubes = ObjectProduce<CubemapArray>(kMemBaseObject);
        cubes->SetHideFlags(kBuiltinHideFlags);
        if (cubes->InitTexture(1, 1, 1, kTexFormatRGBA32, false))
        {
            cubes->SetName("OrvixDefaultCubeArray");
            cubes->SetColorSpaceNoApply(kColorSpaceSRGB);
            memset(cubes->GetPixelData(), 128, cubes->GetDataSize());
            cubes->Apply(false);
            t[kDefaultCubeArray] = cubes;
        }
        else
            DestroyObjectAndFree(cubes);
    }
    t[kDefaultCube] = CreateBuiltinCubemap("OrvixDefaultCube", 0x80808080u);

    s.defaults[2] = IdOf(kDefault2D);
    s.defaults[3] = IdOf(kDefault3D);
    s.defaults[4] = IdOf(kDefaultCube);
    s.defaults[5] = IdOf(kDefault2DArray);
    s.defaults[6] = IdOf(kDefaultCubeArray);
    for (int32_t dimension = 0; dimension < 7; ++dimension)
    {
        SetDefaultTextureForDimension(dimension, static_cast<int32_t>(s.defaults[dimension]));
        s.texEnvs[dimension].textureID = static_cast<int32_t>(s.defaults[dimension]);
        s.texEnvs[dimension].dimension = dimension;
    }

    // One 256-byte pattern serves both masks: 4 x 64 pixels with the tiles stacked, and 4 x 4 x 16
    // with a tile per slice.
    uint8_t dither[256];
    FillDitherMask(dither);
    Texture2D* mask = ObjectProduce<Texture2D>(kMemBaseObject);
    mask->SetHideFlags(kBuiltin2DHideFlags);
    if (mask->InitTexture(4, 64, kTexFormatAlpha8, 0, 1, 1))
    {
        mask->SetName("OrvixDitherMask2D");
        mask->UnshareTextureData();
        memcpy(mask->GetTextureData()->GetData(), dither, sizeof(dither));
        mask->Apply(false, false);
        UsePointFiltering(*mask);
        t[kDitherMask2D] = mask;
    }
    else
        DestroyObjectAndFree(mask);
    if (caps.has3DTextures)
        if (Texture3D* volume = CreateBuiltinVolume("OrvixDitherMask3D", 4, 4, 16, kTexFormatAlpha8, dither))
        {
            volume->Apply(false);
            UsePointFiltering(*volume);
            t[kDitherMask3D] = volume;
        }
    t[kNHxRoughness] = CreateBuiltinTexture2D("OrvixNHxRoughness", 256, 64, wideAlpha, &GenerateNHxRoughness, 0, kColorSpaceLinear, false);
    if (t[kNHxRoughness])
        ClampWraps(*t[kNHxRoughness]);
    // Only now: the record of dimension 1 was filled while it had no default.
    s.defaults[1] = s.defaults[2];
    SetDefaultTextureForDimension(1, static_cast<int32_t>(s.defaults[1]));
    SetGlobalBuiltinTextures();
}

bool AreBuiltinTexturesInitialized() { return g_Builtins.initialized; }

void ResetBuiltinTextures()
{
    for (int32_t dimension = 0; dimension < 7; ++dimension)
        SetDefaultTextureForDimension(dimension, 0);
    g_Builtins = BuiltinState();
}

Texture2D* GetWhiteTexture() { return static_cast<Texture2D*>(g_Builtins.textures[kWhite]); }
Texture2D* GetBlackTexture() { return static_cast<Texture2D*>(g_Builtins.textures[kBlack]); }
Texture2D* GetBuiltinTextureSecondary() { return static_cast<Texture2D*>(g_Builtins.textures[kAttenuation]); }
Texture2D* GetHaloTexture() { return static_cast<Texture2D*>(g_Builtins.textures[kHalo]); }
Cubemap* GetBlackCubeTexture() { return static_cast<Cubemap*>(g_Builtins.textures[kBlackCube]); }
TextureID GetBlackTextureID() { return IdOf(kBlack); }
TextureID GetBlackCubeTextureID() { return IdOf(kBlackCube); }

TextureID GetDefaultTextureIDForDimension(int32_t dimension) { return dimension >= 0 && dimension < 7 ? g_Builtins.defaults[dimension] : 0; }

// The reference points into g_Builtins, so its contents change with initialisation and reset; copy
// the record to keep it.
const SheetTexture& GetDefaultTexEnvForDimension(int32_t dimension) { return g_Builtins.texEnvs[dimension >= 0 && dimension < 7 ? dimension : 0]; }

Texture* FindBuiltinTexture(const char* name)
{
    for (Texture* texture : g_Builtins.textures)
        if (texture && strcmp(texture->GetName(), name) == 0)
            return texture;
    return nullptr;
}
