// A dynamic font's file bytes from outside (a font asset's data): the face is opened from memory, the text's
// glyphs are rasterised into the atlas (growing it when full) and looked up again. The first four bytes are
// the font size, the style and rendering mode, the glyph scale and the character padding, the next 16 are
// eight UTF-16 characters, the rest is the font file. A crash, a read outside the file or a glyph rectangle
// that is not finite is a fault; a file the rasteriser refuses falls back to the installed fonts.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Modules/Text/Font.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr size_t kHeadSize = 4 + 16;

bool StartOnce()
{
    SetConsoleHook([](int32_t, const char*, va_list) { return false; });
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    // A device that takes textures up to 512 texels: a hostile font can claim glyphs past any atlas, and
    // the engine's own 4096 limit would spend each such run clearing 16 MB of atlas on its way to the error.
    GetGraphicsCaps().maxTextureSize = 512;
    return true;
}

bool Finite(const Rectf& r) { return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_Started = StartOnce();
    if (!s_Started || size < kHeadSize)
        return 0;
    // Glyphs up to some 100 pixels: enough to fill and grow the atlas with eight of them, while larger ones
    // would spend each run clearing megabytes of atlas.
    const int32_t fontSize = 1 + data[0] % 48;
    const int32_t style = data[1] & 3;
    const float glyphScale = 0.25f + static_cast<float>(data[2] & 63) / 32.0f;
    uint16_t text[8];
    memcpy(text, data + 4, sizeof(text));

    Font* font = ObjectProduce<Font>();
    font->Reset();
    font->SetFontSize(fontSize);
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    impl.SetCharacterPadding(data[3] % 8);
    impl.SetFontRenderingMode((data[1] >> 2) & 3);
    impl.SetFontData(data + kHeadSize, size - kHeadSize);
    Texture2D* texture = ObjectProduce<Texture2D>();
    font->SetTexture(PPtr<Texture>(texture));
    font->AwakeFromLoad(kDefaultAwakeFromLoad);

    if (impl.RequestCharactersInTexture(text, 8, 0, style, nullptr, glyphScale))
        for (uint16_t code : text)
        {
            Rectf uv, vert;
            bool flipped = false;
            int32_t errors = 0;
            impl.GetCharacterInfo(code, 0, style, glyphScale, &errors, uv, vert, flipped);
            if (!Finite(uv) || !Finite(vert) || !std::isfinite(impl.GetCharacterAdvance(code, 0, style, glyphScale, &errors)))
                abort();
        }
    DestroyObjectAndFree(font);
    DestroyObjectAndFree(texture);
    return 0;
}
