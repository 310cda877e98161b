// The graphic raycaster over 1 000 images of one overlay canvas (a 40 x 25 grid over the 800 x 600 screen):
// 64 pointer positions cast per iteration, against a plain loop testing the same points against the same
// rectangles and sorting the hits by depth, measured in the same iterations.
// Goal: ratio_vs_plain_rects >= 0.3 (plain time / ours).
// The physics raycaster with a fixed hit buffer, 64 casts per iteration through three stacked colliders after a
// warm-up cast. Goal: bytes_per_cast 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Managed/UI/Raycasting/PhysicsRaycaster.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace raycastbench
{
using mr::Ref;
// Forty columns of 20 units span 800 and twenty-five rows of 24 span 600, so changing a count or a
// cell size alone no longer covers the screen the points are spread over.
const int kColumns = 40;
const int kRows = 25;
const float kCellWidth = 20.0f;
const float kCellHeight = 24.0f;
const int kPoints = 64;

// Position is the lower-left corner. Depth is the creation index, so a later image counts as lying
// above an earlier one.
struct PlainRect
{
    float x, y, width, height;
    int depth;
};

void BM_GraphicRaycastVsPlainRects(benchmark::State& state)
{
    if (!EnsureBenchUIRuntime())
    {
        state.SkipWithError("the managed runtime with the UI assemblies did not start");
        return;
    }
    // The device is a local object, so it has to stay installed only until the cleanup at the end
    // of this function.
    TraceGfxDevice device;
    ResetGraphicsCaps();
    SetGfxDevice(&device);
    OrvixEngine::UI::Graphic::StaticClass()->EnsureInitialized();

    const char* const canvasClasses[] = {"RectTransform", "Canvas", nullptr};
    ::GameObject* canvasObject = CreateGameObjectWithComponents("Canvas", canvasClasses);
    canvasObject->QueryComponent<::Canvas>()->SetRenderMode(kCanvasRenderModeOverlay);
    const char* const systemClasses[] = {"Transform", nullptr};
    ::GameObject* systemObject = CreateGameObjectWithComponents("EventSystem", systemClasses);
    const char* const elementClasses[] = {"RectTransform", "CanvasRenderer", nullptr};
    std::vector<PlainRect> rects;
    double ours = 0, plain = 0;
    size_t hits = 0;
    try
    {
        Ref<OrvixEngine::GameObject> canvasGo(static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(canvasObject)));
        Ref<OrvixEngine::UI::GraphicRaycaster> raycaster = canvasGo->AddComponentOf<OrvixEngine::UI::GraphicRaycaster>();
        Ref<OrvixEngine::GameObject> systemGo(static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(systemObject)));
        Ref<OrvixEngine::UI::EventSystem> system = systemGo->AddComponentOf<OrvixEngine::UI::EventSystem>();
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            ::GameObject* native = CreateGameObjectWithComponents("Image", elementClasses);
            TransformSetParent(*native->QueryComponent<Transform>(), canvasObject->QueryComponent<Transform>(), kLocalPositionStays);
            Ref<OrvixEngine::GameObject> go(static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native)));
            go->AddComponentOf<OrvixEngine::UI::Image>();
            Ref<OrvixEngine::RectTransform> rect = mr::Cast<OrvixEngine::RectTransform>(go->get_transform());
            // Each rectangle is one and a half cells wide and high, 30 by 36, so neighbours
            // overlap and a point can hit up to four of them. Index 41 is column 1, row 1: corner
            // (20, 24), depth 41.
            const PlainRect r{(i % kColumns) * kCellWidth, (i / kColumns) * kCellHeight, kCellWidth * 1.5f, kCellHeight * 1.5f, i};
            // With anchors and pivot all at the lower-left corner, the anchored position is the
            // rectangle's corner measured from the canvas's corner, the same numbers the plain
            // loop tests.
            rect->set_anchorMin(OrvixEngine::Vector2{0.0f, 0.0f});
            rect->set_anchorMax(OrvixEngine::Vector2{0.0f, 0.0f});
            rect->set_pivot(OrvixEngine::Vector2{0.0f, 0.0f});
            rect->set_anchoredPosition(OrvixEngine::Vector2{r.x, r.y});
            rect->set_sizeDelta(OrvixEngine::Vector2{r.width, r.height});
            rects.push_back(r);
        }
        // The frame's canvas work numbers the draw depths the raycaster sorts by.
        GetCanvasManagerPtr()->UpdateRootLayouts();
        GetCanvasManagerPtr()->WillRenderCanvases();

        typedef System::Collections::Generic::List<OrvixEngine::UI::RaycastResult> Results;
        Ref<Results> results = mr::New<Results>();
        Ref<OrvixEngine::UI::PointerEventRecord> record = OrvixEngine::UI::PointerEventRecord::New(system);
        std::vector<OrvixEngine::Vector2> points;
        // The strides scatter the points over the screen: p = 9 gives 873 % 800 + 0.5 = 73.5 and
        // 549.5. The half keeps them off the rectangles' edges, which lie on whole numbers, so how
        // a test treats its borders cannot change the hits.
        for (int p = 0; p < kPoints; ++p)
            points.push_back(OrvixEngine::Vector2{static_cast<float>((p * 97) % 800) + 0.5f, static_cast<float>((p * 61) % 600) + 0.5f});
        std::vector<const PlainRect*> plainHits;
        for (auto _ : state)
        {
            auto t0 = std::chrono::steady_clock::now();
            for (const OrvixEngine::Vector2& p : points)
            {
                // Hits are appended, so without clearing the list each cast would also count, and
                // sort among, those of earlier points.
                results->Clear();
                record->screenPoint = p;
                raycaster->AppendHits(record, results);
                // Both sides add to the same total, which is handed to the library after the loop
                // so that the compiler cannot drop the plain search as unused.
                hits += static_cast<size_t>(results->get_Count());
            }
            ours += Seconds(t0);

            t0 = std::chrono::steady_clock::now();
            for (const OrvixEngine::Vector2& p : points)
            {
                // The vector is declared outside the loop and keeps its capacity, so collecting
                // hits soon stops allocating.
                plainHits.clear();
                for (const PlainRect& r : rects)
                    if (p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height)
                        plainHits.push_back(&r);
                // Greatest depth first, topmost image in front. Point p = 4 is (388.5, 244.5) and
                // hits columns 18 and 19 in rows 9 and 10, giving depths 419, 418, 379, 378.
                // Depths are unique, so the order has no ties.
                std::sort(plainHits.begin(), plainHits.end(), [](const PlainRect* a, const PlainRect* b) { return a->depth > b->depth; });
                hits += plainHits.size();
            }
            plain += Seconds(t0);
        }
        benchmark::DoNotOptimize(hits);
    }
    catch (const mr::ManagedException&)
    {
        state.SkipWithError("a managed exception left the raycast");
    }
    // Milliseconds per iteration, that is for all 64 points and not for one cast.
    state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio_vs_plain_rects"] = ours > 0 ? plain / ours : 0;
    // The scene objects go first, while the device is still installed; only then is the global
    // pointer to the local device cleared.
    DestroyObjectChecked(systemObject, true);
    DestroyObjectChecked(canvasObject, true);
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}
BENCHMARK(BM_GraphicRaycastVsPlainRects)->Unit(benchmark::kMillisecond);
} // namespace raycastbench

namespace raycastbench
{
void BM_PhysicsRaycastFixedBuffer(benchmark::State& state)
{
    if (!EnsureBenchUIRuntime())
    {
        state.SkipWithError("the managed runtime with the UI assemblies did not start");
        return;
    }
    // The manager in this slot is remembered so that the benchmark can run with a fresh one and
    // put the old one back.
    Object* previous = GetGameManagerByIndex(kPhysicsManagerSlot);
    PhysicsManager* physics = ObjectProduce<PhysicsManager>();
    SetGameManager(kPhysicsManagerSlot, physics);
    physics->Reset();
    physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    const char* const eyeClasses[] = {"Transform", "Camera", nullptr};
    ::GameObject* eye = CreateGameObjectWithComponents("Eye", eyeClasses);
    const char* const crateClasses[] = {"Transform", nullptr};
    // The crates share no parent, so each is recorded here to be destroyed by itself.
    std::vector<::GameObject*> crates;
    double bytes = 0;
    size_t hits = 0;
    try
    {
        for (int i = 0; i < 3; ++i)
        {
            ::GameObject* native = CreateGameObjectWithComponents("Crate", crateClasses);
            Ref<OrvixEngine::GameObject> go(static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native)));
            // The crates stand at z = 10, 20 and 30 on one line, so a single ray along it can pass
            // through all three.
            go->get_transform()->set_position(OrvixEngine::Vector3{0.0f, 0.0f, 10.0f * static_cast<float>(i + 1)});
            CoreString error;
            AddComponentByName(*native, "BoxCollider", &error);
            crates.push_back(native);
        }
        Ref<OrvixEngine::GameObject> eyeGo(static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(eye)));
        Ref<OrvixEngine::UI::PhysicsRaycaster> raycaster = eyeGo->AddComponentOf<OrvixEngine::UI::PhysicsRaycaster>();
        // Four slots hold the three expected hits with one to spare, so the buffer does not limit
        // the result.
        raycaster->set_hitCapacity(4);
        typedef System::Collections::Generic::List<OrvixEngine::UI::RaycastResult> Results;
        Ref<Results> results = mr::New<Results>();
        // No event system is made for this benchmark; the record is created without one and only
        // its screen point is set.
        Ref<OrvixEngine::UI::PointerEventRecord> record = OrvixEngine::UI::PointerEventRecord::New(nullptr);
        const OrvixEngine::Rect pixels = raycaster->get_castCamera()->get_pixelRect();
        // The middle of the camera's pixel rectangle: its minimum plus half its size, so the
        // rectangle need not start at zero. The point stays the same for all casts.
        record->screenPoint = OrvixEngine::Vector2{pixels.m_XMin + pixels.m_Width * 0.5f, pixels.m_YMin + pixels.m_Height * 0.5f};
        raycaster->AppendHits(record, results); // allocates the buffer
        for (auto _ : state)
        {
            // The counter is read around the 64 casts only, so allocations made by the setup or
            // the warm-up cast are not charged to them.
            const size_t before = mr::GetTotalAllocatedBytes();
            for (int p = 0; p < kPoints; ++p)
            {
                results->Clear();
                raycaster->AppendHits(record, results);
                hits += static_cast<size_t>(results->get_Count());
            }
            bytes += static_cast<double>(mr::GetTotalAllocatedBytes() - before);
        }
        benchmark::DoNotOptimize(hits);
    }
    catch (const mr::ManagedException&)
    {
        state.SkipWithError("a managed exception left the raycast");
    }
    // An average over iterations times 64 casts, so one allocation of 64 bytes in each iteration
    // would show up as 1.
    state.counters["bytes_per_cast"] = bytes / (static_cast<double>(state.iterations()) * kPoints);
    // Gives the byte figure its meaning: 3 says each ray went through all the crates, while 0
    // would mean the allocation count came from casts that hit nothing.
    state.counters["hits_per_cast"] = static_cast<double>(hits) / (static_cast<double>(state.iterations()) * kPoints);
    for (::GameObject* crate : crates)
        DestroyObjectChecked(crate, true);
    // Colliders and camera are destroyed while the benchmark's physics manager is still in its
    // slot. The previous manager is restored before this one is freed, so the slot does not point
    // at freed memory.
    DestroyObjectChecked(eye, true);
    SetGameManager(kPhysicsManagerSlot, previous);
    DestroyObjectAndFree(physics);
}
// The printed time is for one iteration of 64 casts, in the library's default unit.
BENCHMARK(BM_PhysicsRaycastFixedBuffer);
} // namespace raycastbench
