// A scroll view over a vertical layout group of 1 000 children of set heights: one layout rebuild of the
// content (its group places every child, its fitter sizes it) per iteration, against a plain loop that
// computes the same stack and places the same rectangles on the same rect transforms. Goal:
// ratio_vs_plain_loop >= 0.3 (plain time / ours). A steady-state rebuild allocates nothing: rebuild_bytes,
// the managed bytes one more immediate rebuild of the content allocates, is 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/Layout/LinearLayoutGroup.h"
#include "Managed/UI/Layout/LayoutElement.h"
#include "Managed/UI/Layout/LayoutFitters.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using mr::Ref;
using OrvixEngine::Vector2;
const int kLayoutChildren = 1000;

// Returns the managed transform and writes the native object through the last parameter, which
// must not be null. The caller needs the native one to parent further rects to it; a null parent
// leaves the new object at the top level.
Ref<OrvixEngine::RectTransform> NewRect(const char* name, ::GameObject* parent, ::GameObject** native)
{
    const char* const classes[] = {"RectTransform", nullptr};
    *native = CreateGameObjectWithComponents(name, classes);
    if (parent)
        TransformSetParent(*(*native)->QueryComponent<Transform>(), parent->QueryComponent<Transform>(), kLocalPositionStays);
    Ref<OrvixEngine::GameObject> go(static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(*native)));
    return mr::Cast<OrvixEngine::RectTransform>(go->get_transform());
}

void BM_ScrollViewLayoutVsPlainLoop(benchmark::State& state)
{
    using namespace OrvixEngine::UI;
    if (!EnsureBenchUIRuntime())
    {
        state.SkipWithError("the managed runtime with the UI assemblies did not start");
        return;
    }
    double ours = 0, plain = 0;
    ::GameObject* rootObject = nullptr;
    // The root's native pointer is declared outside the try block, so the cleanup can still reach
    // the tree when an exception ends the setup halfway.
    try
    {
        Ref<OrvixEngine::RectTransform> root = NewRect("Scroll View", nullptr, &rootObject);
        root->set_sizeDelta(Vector2{300, 400});
        ::GameObject* viewportObject = nullptr;
        Ref<OrvixEngine::RectTransform> viewport = NewRect("Viewport", rootObject, &viewportObject);
        // Anchors at opposite corners with a zero size delta make the viewport take exactly its
        // parent's size, 300 by 400 at this point.
        viewport->set_anchorMin(Vector2{0, 0});
        viewport->set_anchorMax(Vector2{1, 1});
        viewport->set_sizeDelta(Vector2{0, 0});
        ::GameObject* contentObject = nullptr;
        Ref<OrvixEngine::RectTransform> content = NewRect("Content", viewportObject, &contentObject);
        // Both vertical anchors sit at the parent's top edge and the pivot is at the content's own
        // top, so a change of height extends the content downwards and leaves its top in place.
        content->set_anchorMin(Vector2{0, 1});
        content->set_anchorMax(Vector2{1, 1});
        content->set_pivot(Vector2{0.5f, 1});
        Ref<VerticalLayoutGroup> group = content->get_gameObject()->AddComponentOf<VerticalLayoutGroup>();
        content->get_gameObject()->AddComponentOf<ContentSizeFitter>()->set_heightFit(SizeFit::FitPreferred);
        std::vector<float> heights;
        for (int i = 0; i < kLayoutChildren; ++i)
        {
            ::GameObject* childObject = nullptr;
            Ref<OrvixEngine::RectTransform> child = NewRect("Item", contentObject, &childObject);
            // Heights cycle through 20 to 26, so positions cannot be had by multiplying an index.
            // The thousand heights add up to 22,997.
            heights.push_back(static_cast<float>(20 + i % 7));
            child->get_gameObject()->AddComponentOf<LayoutElement>()->set_preferredHeight(heights.back());
        }
        Ref<ScrollRect> view = root->get_gameObject()->AddComponentOf<ScrollRect>();
        view->set_content(content);
        view->set_viewport(viewport);
        // The first layout of the new tree happens here, outside the timing.
        OrvixEngine::Canvas::SendWillRenderCanvases();

        typedef System::Collections::Generic::List<OrvixEngine::RectTransform> RectList;
        // The children are fetched and cast once, in sibling order, so the plain loop pays only
        // for computing and placing, not for looking them up.
        Ref<RectList> children = mr::New<RectList>();
        for (int32_t i = 0; i < content->get_childCount(); ++i)
            children->Add(mr::Cast<OrvixEngine::RectTransform>(content->GetChild(i)));
        int frame = 0;
        for (auto _ : state)
        {
            ++frame;
            // The gap switches between 1 and 0, so each iteration asks for a different layout than
            // the one before; repeating a value could leave nothing to rebuild.
            const float spacing = static_cast<float>(frame & 1);
            auto t0 = std::chrono::steady_clock::now();
            // This only changes the group's setting; the will-render call after it carries out the
            // layout, and both are timed together.
            group->set_itemGap(spacing);
            OrvixEngine::Canvas::SendWillRenderCanvases();
            ours += Seconds(t0);

            // The same stack computed in a plain loop and placed through the rect transforms' edge placement.
            t0 = std::chrono::steady_clock::now();
            // The sum is taken in a pass of its own, ahead of the placing, and sizes the content
            // at the end.
            float total = 0;
            for (float h : heights)
                total += h + spacing;
            const float width = root->get_rect().get_width();
            float pos = 0;
            for (int32_t i = 0; i < kLayoutChildren; ++i)
            {
                Ref<OrvixEngine::RectTransform> child = children->get_Item(i);
                const float h = heights[static_cast<size_t>(i)];
                // The first call fixes the child's horizontal extent, the second its vertical one,
                // as the arguments show: width, then running position and height.
                child->SetEdgeInsetAndSize(0, 0, width);
                child->SetEdgeInsetAndSize(2, pos, h);
                // With a gap of 1 and heights 20, 21 and 22, the children start at 0, 21 and 43,
                // and the fourth at 66.
                pos += h + spacing;
            }
            // The sum added one gap per child, but a stack has one gap fewer than children, so one
            // is taken off: 22,997 + 1000 - 1 = 23,996.
            content->SetSizeKeepingAnchors(1, total - spacing);
            plain += Seconds(t0);
        }
        // Measured after the timed loop, when earlier rebuilds have already warmed up whatever
        // they keep. An exception before this point leaves the counter out of the results.
        const size_t before = mr::GetTotalAllocatedBytes();
        LayoutRebuilder::ForceRebuildLayoutImmediate(content);
        state.counters["rebuild_bytes"] = static_cast<double>(mr::GetTotalAllocatedBytes() - before);
    }
    catch (const mr::ManagedException&)
    {
        state.SkipWithError("a managed exception left the layout rebuild");
    }
    state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio_vs_plain_loop"] = ours > 0 ? plain / ours : 0;
    // Still null if the first object could not be made. The viewport, the content and its items
    // hang below the root and are not destroyed separately.
    if (rootObject)
        DestroyObjectChecked(rootObject, true);
}
// The printed time covers both halves of an iteration; compare the two through the counters.
BENCHMARK(BM_ScrollViewLayoutVsPlainLoop)->Unit(benchmark::kMillisecond);
} // namespace
