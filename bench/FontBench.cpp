// A dynamic font's atlas fill: 2 000 distinct glyphs (Latin from the embedded face, CJK from an installed
// fallback family) rasterised and packed from an empty atlas, against FreeType loading and rendering the
// same glyphs from the same faces alone, measured in the same run. No device is current, so the uploads
// are left out of both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Modules/Text/Font.h"
#include "Modules/Text/FreeTypeLibrary.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
const char kFontBenchLatinFace[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char kFontBenchCJKFamily[] = "Droid Sans Fallback";
constexpr int32_t kFontBenchSize = 16;
constexpr int32_t kFontBenchGlyphs = 2000;

std::vector<uint8_t> FontBenchReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

static void BM_FontAtlasFill2000Glyphs(benchmark::State& state)
{
    EnsureBenchObjectModel();
    const std::vector<uint8_t> latin = FontBenchReadFile(kFontBenchLatinFace);
    Font* font = ObjectProduce<Font>();
    Texture2D* texture = ObjectProduce<Texture2D>();
    font->Reset();
    font->SetFontSize(kFontBenchSize);
    font->SetTexture(PPtr<Texture>(texture));
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    impl.SetFontData(latin.data(), latin.size());
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Arial", kMemTempAlloc));
    names.push_back(CoreString(kFontBenchCJKFamily, kMemTempAlloc));
    impl.SetFontNames(names);
    // Large enough for every glyph: the fill is timed, not the growth.
    impl.SetAtlasSize(1024, 1024);
    font->AwakeFromLoad(kDefaultAwakeFromLoad);

    // Printable Latin the embedded face has, then CJK ideographs to 2 000.
    std::vector<uint16_t> text;
    FT_Face latinFace = impl.FindFaceForCharacter(0, 'A');
    FT_Face cjkFace = impl.FindFaceForCharacter(0, 0x4E00);
    for (uint32_t c = 0x21; c < 0x600 && text.size() < 600; ++c)
        if (c != 0x7F && latinFace && FT_Get_Char_Index(latinFace, c) != 0)
            text.push_back(static_cast<uint16_t>(c));
    for (uint32_t c = 0x4E00; text.size() < static_cast<size_t>(kFontBenchGlyphs); ++c)
        text.push_back(static_cast<uint16_t>(c));
    if (latinFace == nullptr || cjkFace == nullptr || latinFace == cjkFace)
    {
        state.SkipWithError("the Liberation Sans and Droid Sans Fallback fonts are not installed");
        return;
    }

    double oursSeconds = 0, freetypeSeconds = 0;
    size_t glyphs = 0;
    for (auto _ : state)
    {
        impl.ResetCachedTexture();
        auto t0 = std::chrono::steady_clock::now();
        impl.RequestCharactersInTexture(text.data(), static_cast<int32_t>(text.size()), 0, 0, nullptr, 1.0f);
        auto t1 = std::chrono::steady_clock::now();
        glyphs = impl.GetCharacterRects().size();
        FT_Set_Transform(latinFace, nullptr, nullptr);
        FT_Set_Transform(cjkFace, nullptr, nullptr);
        SetFaceCharSize(latinFace, kFontBenchSize * 64);
        SetFaceCharSize(cjkFace, kFontBenchSize * 64);
        for (uint16_t c : text)
        {
            FT_Face face = FT_Get_Char_Index(latinFace, c) ? latinFace : cjkFace;
            if (FT_Load_Char(face, c, FT_LOAD_NO_HINTING) == 0)
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        freetypeSeconds += Seconds(t1, t2);
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    state.counters["ours_ms"] = oursSeconds * 1000.0 / state.iterations();
    state.counters["freetype_ms"] = freetypeSeconds * 1000.0 / state.iterations();
    state.counters["ratio_vs_freetype"] = oursSeconds > 0 ? freetypeSeconds / oursSeconds : 0;
    DestroyObjectAndFree(font);
    DestroyObjectAndFree(texture);
}
BENCHMARK(BM_FontAtlasFill2000Glyphs)->Unit(benchmark::kMillisecond);
