#include "Tools/ContentBuilder/Build/TextureContent.h"

#include <astcenc.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/ContentBuilder/Build/SpriteContent.h"

namespace
{
// A vertical gradient from the tower's dusk blue at the bottom to a pale top. Stretched over the whole view
// it is only ever magnified, so it samples its first level alone: it keeps no mips (a mipmapped filter makes
// a software rasterizer choose a level for every pixel of the screen) and takes no anisotropy (level 0 stays
// out of the quality level's forced minimum), neither of which would show.
Texture2D* AddBackground(ObjectFileWriter& shared, int64_t id)
{
    constexpr int32_t kWidth = 64, kHeight = 128;
    Texture2D* texture = shared.CreateObject<Texture2D>(id);
    if (!texture || !texture->InitTexture(kWidth, kHeight, kTexFormatRGBA32, 0, 1, -1))
        return nullptr;
    texture->SetName("BackgroundGradient");
    texture->SetReadable(false);
    ImageReference image;
    if (!texture->GetWritableImage(0, 0, image))
        return nullptr;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
        {
            uint8_t* p = image.Row(y) + x * 4;
            const int32_t t = y * 255 / (kHeight - 1);
            p[0] = static_cast<uint8_t>(24 + t * 180 / 255);
            p[1] = static_cast<uint8_t>(36 + t * 170 / 255);
            p[2] = static_cast<uint8_t>(92 + t * 150 / 255);
            p[3] = 255;
        }
    texture->GetSettingsForWriting().m_WrapU = texture->GetSettingsForWriting().m_WrapV = 1;
    texture->GetSettingsForWriting().m_Aniso = 0;
    return texture;
}

// The particles' dot: white, opaque in the middle and fading smoothly to clear at the rim, with full mips
// so that small particles stay soft rather than shimmer.
Texture2D* AddSoftDot(ObjectFileWriter& shared, int64_t id)
{
    constexpr int32_t kSide = 32;
    Texture2D* texture = shared.CreateObject<Texture2D>(id);
    if (!texture || !texture->InitTexture(kSide, kSide, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1))
        return nullptr;
    texture->SetName("ParticleSoftDot");
    ImageReference image;
    if (!texture->GetWritableImage(0, 0, image))
        return nullptr;
    constexpr float kHalf = kSide * 0.5f;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
        {
            const float dx = (x + 0.5f - kHalf) / kHalf, dy = (y + 0.5f - kHalf) / kHalf;
            const float edge = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
            // Smoothstep of the distance to the rim: no visible ring where the falloff starts.
            const float alpha = std::fmin(1.0f, edge * 1.6f);
            uint8_t* p = image.Row(y) + x * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(std::lround(alpha * alpha * (3.0f - 2.0f * alpha) * 255.0f));
        }
    texture->RebuildMipMap();
    texture->GetSettingsForWriting().m_WrapU = texture->GetSettingsForWriting().m_WrapV = 1;
    return texture;
}

// The texture's pixels go to the resource file; its record keeps where they are.
bool StreamPixels(Texture2D& texture, const char* outputFolder, dynamic_array<CoreString>& files)
{
    const TextureImageData* data = texture.GetTextureData();
    if (data == nullptr || !data->HasPixels())
        return false;
    // The images only: the record's spare bytes past them are not pixels.
    const size_t size = static_cast<size_t>(data->GetImageSize()) * static_cast<size_t>(data->GetImageCount());
    CoreString path(outputFolder);
    path += "/";
    path += kTextureResourceFile;
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool saved = out && size <= data->GetDataSize() && std::fwrite(data->GetData(), 1, size, out) == size;
    if (out)
        std::fclose(out);
    if (!saved)
    {
        ErrorStringFormat("The texture resource file '%s' could not be written.", path.c_str());
        return false;
    }
    StreamingInfo info;
    info.offset = 0;
    info.size = static_cast<uint32_t>(size);
    info.path = kTextureResourceFile;
    texture.SetStreamedPixels(info);
    files.push_back(CoreString(kTextureResourceFile));
    return true;
}

// A ball skin: stripes or dots of the skin's colour over white.
Texture2D* AddBallSkin(ObjectFileWriter& shared, int64_t id, const char* name, bool stripes, const uint8_t colour[3])
{
    constexpr int32_t kSide = 32;
    Texture2D* texture = shared.CreateObject<Texture2D>(id);
    if (!texture || !texture->InitTexture(kSide, kSide, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1))
        return nullptr;
    texture->SetName(name);
    ImageReference image;
    if (!texture->GetWritableImage(0, 0, image))
        return nullptr;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
        {
            const int32_t dx = x % 8 - 4, dy = y % 8 - 4;
            const bool marked = stripes ? (y / 4) % 2 == 0 : dx * dx + dy * dy <= 5;
            uint8_t* p = image.Row(y) + x * 4;
            for (int32_t c = 0; c < 3; ++c)
                p[c] = marked ? colour[c] : 245;
            p[3] = 255;
        }
    texture->RebuildMipMap();
    return texture;
}

// The sky around the tower: each face a gradient from the horizon's haze to the zenith's blue.
Cubemap* AddSkyCube(ObjectFileWriter& shared, int64_t id)
{
    constexpr int32_t kSide = 16;
    Cubemap* cube = shared.CreateObject<Cubemap>(id);
    if (!cube || !cube->InitTexture(kSide, kSide, kTexFormatRGBA32, 0, 6, 1))
        return nullptr;
    cube->SetName("SkyCube");
    cube->UnshareTextureData();
    TextureImageData* data = cube->GetTextureData();
    for (int32_t face = 0; face < 6; ++face)
    {
        uint8_t* pixels = data->GetLevel(face, 0);
        // Faces 2 and 3 look straight up and down.
        const float fixed = face == 2 ? 1.0f : face == 3 ? 0.0f : -1.0f;
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
            {
                const float t = fixed >= 0.0f ? fixed : static_cast<float>(y) / (kSide - 1);
                uint8_t* p = pixels + (y * kSide + x) * 4;
                p[0] = static_cast<uint8_t>(200 - 150 * t);
                p[1] = static_cast<uint8_t>(210 - 110 * t);
                p[2] = static_cast<uint8_t>(230 - 20 * t);
                p[3] = 255;
            }
    }
    return cube;
}

constexpr int32_t kSplatSide = 16;
constexpr int32_t kSplatCount = 4;

// Four paint splats side by side: a blob with lobes, each in its own colour, transparent around it.
std::vector<uint8_t> DrawSplats()
{
    const uint8_t colours[kSplatCount][3] = {{230, 60, 50}, {60, 170, 230}, {250, 200, 40}, {120, 210, 90}};
    std::vector<uint8_t> pixels(size_t(kSplatSide) * kSplatCount * kSplatSide * 4, 0);
    for (int32_t s = 0; s < kSplatCount; ++s)
        for (int32_t y = 0; y < kSplatSide; ++y)
            for (int32_t x = 0; x < kSplatSide; ++x)
            {
                const float dx = x - 7.5f, dy = y - 7.5f;
                const float angle = std::atan2(dy, dx);
                const float radius = 5.0f + 1.5f * std::sin(angle * static_cast<float>(3 + s));
                if (std::sqrt(dx * dx + dy * dy) > radius)
                    continue;
                uint8_t* p = &pixels[(size_t(y) * kSplatSide * kSplatCount + s * kSplatSide + x) * 4];
                std::memcpy(p, colours[s], 3);
                p[3] = 255;
            }
    return pixels;
}

// The splats' atlas, compressed here to ASTC 4x4 blocks, and one sprite per splat over it.
int32_t AddSplatAtlas(ObjectFileWriter& shared, int64_t id, PreloadData& preload)
{
    constexpr int32_t kWidth = kSplatSide * kSplatCount, kHeight = kSplatSide;
    std::vector<uint8_t> pixels = DrawSplats();
    std::vector<uint8_t> blocks(size_t(kWidth / 4) * (kHeight / 4) * 16);
    astcenc_config config;
    astcenc_context* context = nullptr;
    if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_MEDIUM, 0, &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
        return 0;
    void* slices[1] = {pixels.data()};
    astcenc_image image = {kWidth, kHeight, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const bool compressed = astcenc_compress_image(context, &image, &swizzle, blocks.data(), blocks.size(), 0) == ASTCENC_SUCCESS;
    astcenc_context_free(context);
    Texture2D* atlas = compressed ? shared.CreateObject<Texture2D>(id) : nullptr;
    if (!atlas || !atlas->InitTexture(kWidth, kHeight, kTexFormatASTC4X4, 0, 1, -1))
        return 0;
    atlas->SetName("SplatAtlas");
    atlas->UnshareTextureData();
    TextureImageData* data = atlas->GetTextureData();
    if (!data || data->GetImageSize() < blocks.size())
        return 0;
    std::memcpy(data->GetData(), blocks.data(), blocks.size());
    atlas->GetSettingsForWriting().m_WrapU = atlas->GetSettingsForWriting().m_WrapV = 1;
    preload.GetAssetsInternal().push_back(PPtr<Object>(atlas));
    for (int32_t s = 0; s < kSplatCount; ++s)
    {
        char name[16];
        snprintf(name, sizeof(name), "Splat%d", s + 1);
        Sprite* sprite = MakeQuadSprite(shared, id + 1 + s, name, *atlas, Rectf(static_cast<float>(s * kSplatSide), 0, kSplatSide, kSplatSide));
        if (!sprite)
            return 0;
        preload.GetAssetsInternal().push_back(PPtr<Object>(sprite));
    }
    return 1 + kSplatCount;
}
} // namespace

const char kTextureResourceFile[] = "sharedassets0.resS";

namespace
{
// By instance id: a texture freed with its build is not found again.
PPtr<Texture2D> s_Background, s_SoftDot;
}

Texture2D* FindBuiltTexture(const char* name)
{
    for (const PPtr<Texture2D>* built : {&s_Background, &s_SoftDot})
        if (Texture2D* texture = built->Get(); texture && std::strcmp(name, texture->GetName()) == 0)
            return texture;
    return nullptr;
}

int32_t AddSharedTextures(ObjectFileWriter& shared, int64_t firstIdentifier, PreloadData& preload, const char* outputFolder,
    dynamic_array<CoreString>& files)
{
    s_Background = s_SoftDot = PPtr<Texture2D>();
    Texture2D* background = AddBackground(shared, firstIdentifier);
    if (!background || !StreamPixels(*background, outputFolder, files))
        return 0;
    s_Background = PPtr<Texture2D>(background);
    preload.GetAssetsInternal().push_back(PPtr<Object>(background));
    const uint8_t red[3] = {220, 40, 40}, blue[3] = {40, 90, 220};
    Texture2D* stripes = AddBallSkin(shared, firstIdentifier + 1, "BallSkinStripes", true, red);
    Texture2D* dots = AddBallSkin(shared, firstIdentifier + 2, "BallSkinDots", false, blue);
    Cubemap* sky = AddSkyCube(shared, firstIdentifier + 3);
    if (!stripes || !dots || !sky)
        return 0;
    for (Object* object : {static_cast<Object*>(stripes), static_cast<Object*>(dots), static_cast<Object*>(sky)})
        preload.GetAssetsInternal().push_back(PPtr<Object>(object));
    const int32_t splats = AddSplatAtlas(shared, firstIdentifier + 4, preload);
    Texture2D* dot = splats ? AddSoftDot(shared, firstIdentifier + 4 + splats) : nullptr;
    if (!dot)
        return 0;
    s_SoftDot = PPtr<Texture2D>(dot);
    preload.GetAssetsInternal().push_back(PPtr<Object>(dot));
    return 5 + splats;
}
