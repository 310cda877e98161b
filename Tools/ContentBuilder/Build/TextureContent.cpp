#include "Tools/ContentBuilder/Build/TextureContent.h"

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// A vertical gradient from the tower's dusk blue at the bottom to a pale top, with full mips.
Texture2D* AddBackground(ObjectFileWriter& shared, int64_t id)
{
    constexpr int32_t kWidth = 64, kHeight = 128;
    Texture2D* texture = shared.CreateObject<Texture2D>(id);
    if (!texture || !texture->InitTexture(kWidth, kHeight, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1))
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
    texture->RebuildMipMap();
    texture->GetSettingsForWriting().m_WrapU = texture->GetSettingsForWriting().m_WrapV = 1;
    return texture;
}
} // namespace

int32_t AddSharedTextures(ObjectFileWriter& shared, int64_t firstIdentifier, PreloadData& preload)
{
    Texture2D* background = AddBackground(shared, firstIdentifier);
    if (!background)
        return 0;
    preload.GetAssetsInternal().push_back(PPtr<Object>(background));
    return 1;
}
