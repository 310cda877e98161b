// The managed UI's rebuild pass: 1 000 images and 200 labels made dirty and rebuilt in one will-render call
// (meshes built, handed to their canvas renderers), against a plain loop that writes the same quads into a
// vertex array, measured in the same iterations. Goal: ratio_vs_plain_loop >= 0.3 (plain time / ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Modules/Text/Font.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;
using mr::Ref;
const int kDirtyImages = 1000;
const int kDirtyLabels = 200;

// The downcast is unchecked, so the scripting object behind the argument has to be a managed
// GameObject.
OrvixEngine::GameObject* ManagedObject(::GameObject* native) { return static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native)); }

// A dynamic font over the regular face, as the built-in one is.
::Font* MakeBenchFont(std::vector<::Object*>& made)
{
    ::Font* font = ObjectProduce<::Font>();
    // Each native object goes into the list as soon as it is produced. The caller frees the list's
    // contents at the end, so the returned font is not to be freed separately.
    made.push_back(font);
    font->SetFontSize(16);
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function instead of reading the file into a vector.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    impl.SetFontData(data.data(), data.size());
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Arial", kMemTempAlloc));
    impl.SetFontNames(names);
    Texture2D* texture = ObjectProduce<Texture2D>();
    made.push_back(texture);
    font->SetTexture(PPtr<Texture>(texture));
    // Runs last, once the face data, names, size and texture are all in place, so that waking the
    // font sees the finished setup.
    font->AwakeFromLoad(kDefaultAwakeFromLoad);
    return font;
}

// Twelve bytes of position, four of colour and eight of texture coordinates make 24 bytes a
// vertex, with no padding.
struct PlainUIVertex
{
    float position[3];
    uint8_t color[4];
    float uv[2];
};

void BM_UIRebuildVsPlainLoop(benchmark::State& state)
{
    if (!EnsureBenchUIRuntime())
    {
        state.SkipWithError("the managed runtime with the UI assemblies did not start");
        return;
    }
    // The device lives on this function's stack, so the global device pointer has to be cleared
    // before the function returns.
    TraceGfxDevice device;
    ResetGraphicsCaps();
    // These limits are set after the reset, which would otherwise overwrite them.
    GetGraphicsCaps().maxTextureSize = 4096;
    GetGraphicsCaps().npotSupport = 2;
    SetGfxDevice(&device);
    std::vector<::Object*> made;
    ::Font* nativeFont = MakeBenchFont(made);
    Ref<OrvixEngine::Font> font(static_cast<OrvixEngine::Font*>(ScriptingObjectForNative(nativeFont)));

    const char* const canvasClasses[] = {"RectTransform", "Canvas", nullptr};
    ::GameObject* canvasObject = CreateGameObjectWithComponents("Canvas", canvasClasses);
    canvasObject->QueryComponent<::Canvas>()->SetRenderMode(kCanvasRenderModeOverlay);
    const char* const elementClasses[] = {"RectTransform", "CanvasRenderer", nullptr};
    typedef System::Collections::Generic::List<OrvixEngine::UI::Graphic> GraphicList;
    Ref<GraphicList> images = mr::New<GraphicList>();
    Ref<GraphicList> labels = mr::New<GraphicList>();
    // The graphics' shared vertex helper and mesh are class statics.
    OrvixEngine::UI::Graphic::StaticClass()->EnsureInitialized();
    double ours = 0, plain = 0;
    size_t vertices = 0;
    // Managed calls can throw, both while the scene is built and inside the timed loop. The catch
    // turns that into a skipped benchmark, and the cleanup below runs on either path.
    try
    {
        // One loop makes both kinds: indices 0 to 999 become images, 1000 to 1199 labels.
        for (int i = 0; i < kDirtyImages + kDirtyLabels; ++i)
        {
            ::GameObject* native = CreateGameObjectWithComponents(i < kDirtyImages ? "Image" : "Label", elementClasses);
            TransformSetParent(*native->QueryComponent<Transform>(), canvasObject->QueryComponent<Transform>(), kLocalPositionStays);
            Ref<OrvixEngine::GameObject> go(ManagedObject(native));
            if (i < kDirtyImages)
                images->Add(go->AddComponentOf<OrvixEngine::UI::Image>());
            else
            {
                Ref<OrvixEngine::UI::Text> text = go->AddComponentOf<OrvixEngine::UI::Text>();
                text->set_font(font);
                text->set_text(mr::Str("Level 12"));
                labels->Add(text);
            }
        }
        // An untimed first pass builds the new graphics, so the timed passes measure rebuilding
        // existing elements and not their first build.
        OrvixEngine::Canvas::SendWillRenderCanvases();
        std::vector<PlainUIVertex> plainVertices;
        int frame = 0;
        for (auto _ : state)
        {
            ++frame;
            // Green alternates so that consecutive iterations set different tints: frame 1 gives
            // 0.5, frame 2 gives 1.0. Setting an equal colour again could leave the images with
            // nothing to rebuild.
            const OrvixEngine::Color tint{1.0f, (frame & 1) ? 0.5f : 1.0f, 1.0f, 1.0f};
            auto t0 = Clock::now();
            for (int32_t i = 0; i < images->get_Count(); ++i)
                images->get_Item(i)->set_tintColor(tint);
            // The list holds the base type Graphic, so each entry is cast back to Text before its
            // string can be set; the cast is part of our measured time.
            for (int32_t i = 0; i < labels->get_Count(); ++i)
                mr::Cast<OrvixEngine::UI::Text>(labels->get_Item(i))->set_text(mr::Str((frame & 1) ? "Level 12" : "Level 13"));
            OrvixEngine::Canvas::SendWillRenderCanvases();
            ours += Seconds(t0);

            // The same quads written straight into a vertex array: one per image, one per glyph.
            t0 = Clock::now();
            // Clearing keeps the vector's capacity, so after the first iteration the plain loop
            // writes into storage it already has.
            plainVertices.clear();
            const uint8_t g = (frame & 1) ? 127 : 255;
            // Labels count as eight quads because both strings have eight characters: 1000 + 200 *
            // 8 = 2600 quads, or 10,400 vertices.
            for (int i = 0; i < kDirtyImages + kDirtyLabels * 8; ++i)
                for (int v = 0; v < 4; ++v)
                {
                    // The high bit of v picks the x side and the low bit the y side of a 10 by 10
                    // quad. For i = 120 the offset is (20, 2), so v = 3 lands at (30, 12).
                    const float x = static_cast<float>((v >> 1) * 10 + i % 50), y = static_cast<float>((v & 1) * 10 + i / 50);
                    plainVertices.push_back(PlainUIVertex{{x, y, 0.0f}, {255, g, 255, 255}, {static_cast<float>(v >> 1), static_cast<float>(v & 1)}});
                }
            plain += Seconds(t0);
            vertices = plainVertices.size();
        }
        benchmark::DoNotOptimize(vertices);
    }
    catch (const mr::ManagedException& raised)
    {
        state.SkipWithError("a managed exception left the rebuild");
    }
    state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain * 1e3 / static_cast<double>(state.iterations());
    // The guard gives 0 instead of a division by zero when an exception ended the run before
    // anything was timed.
    state.counters["ratio_vs_plain_loop"] = ours > 0 ? plain / ours : 0;
    // The elements were parented to the canvas object and are not destroyed one by one. The font
    // and texture follow the graphics that use them, and the device is detached last.
    DestroyObjectChecked(canvasObject, true);
    for (::Object* object : made)
        DestroyObjectAndFree(object);
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}
// Without manual time the printed time spans both our pass and the plain loop; the counters hold
// the separate figures.
BENCHMARK(BM_UIRebuildVsPlainLoop)->Unit(benchmark::kMillisecond);
} // namespace
