// The graphic raycaster: which graphics of its canvas are hit, in what order, and what blocks them.
#include <gtest/gtest.h>

#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/Tests/CanvasScene.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Managed/UI/Raycasting/PhysicsQueryCache.h"
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace UITests
{
namespace
{
typedef System::Collections::Generic::List<RaycastResult> Results;
using OrvixEngine::Display;

class RaycasterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        canvas = MakeCanvas(scene, "HUD");
        NativeCanvas(canvas).SetRenderMode(0);
        raycaster = UIScene::Add<GraphicRaycaster>(canvas->get_gameObject());
        system = UIScene::Add<EventSystem>(scene.Make("EventSystem"));
    }
    void TearDown() override
    {
        Ref<PhysicsQueryCache> physics = PhysicsQueryCache::get_Singleton();
        physics->ctor(); // binds the build's queries again
    }
    // The names of the hits at the point, front first, after a canvas pass.
    std::vector<std::string> HitsAt(float x, float y)
    {
        DrawCanvases();
        Ref<PointerEventRecord> record = PointerEventRecord::New(system);
        record->screenPoint = Vector2{x, y};
        last = mr::New<Results>();
        raycaster->AppendHits(record, last);
        std::vector<std::string> names;
        for (int32_t i = 0; i < last->get_Count(); ++i)
            names.push_back(NameOf(last->get_Item(i).m_GameObject));
        return names;
    }
    // The same without a canvas pass first: what moved since the last cast must be seen all the same.
    bool HitAt(float x, float y)
    {
        Ref<PointerEventRecord> record = PointerEventRecord::New(system);
        record->screenPoint = Vector2{x, y};
        last = mr::New<Results>();
        raycaster->AppendHits(record, last);
        return last->get_Count() > 0;
    }
    // The canvas drawn 10 units in front of a camera of its own, which is returned.
    Ref<OrvixEngine::Camera> UseCamera()
    {
        Ref<OrvixEngine::Camera> camera = UIScene::Add<OrvixEngine::Camera>(scene.Make("Eye"));
        ::Canvas& native = NativeCanvas(canvas);
        native.SetCameraInstanceID(static_cast<::Camera*>(camera->m_CachedNativePtr)->GetInstanceID());
        native.SetPlaneDistance(10.0f);
        native.SetRenderMode(1);
        return camera;
    }
    UIScene scene;
    Ref<OrvixEngine::Canvas> canvas;
    Ref<GraphicRaycaster> raycaster;
    Ref<EventSystem> system;
    Ref<Results> last;
};

typedef std::vector<std::string> Names;

TEST_F(RaycasterTest, OverlappingGraphicsComeFrontFirstAndOnlyThoseThatAcceptRaycasts)
{
    Ref<GameObject> root = canvas->get_gameObject();
    MakeSwatch(scene, "Back", root, 0, 0, 400, 300);
    MakeSwatch(scene, "Front", root, 100, 100, 400, 300);
    Ref<Swatch> ghost = MakeSwatch(scene, "Ghost", root, 0, 0, 800, 600);
    ghost->set_acceptsRaycasts(false);

    EXPECT_EQ(HitsAt(200, 200), (Names{"Front", "Back"}));
    EXPECT_GT(last->get_Item(0).graphicDepth, last->get_Item(1).graphicDepth);
    EXPECT_EQ(last->get_Item(1).appendIndex, 1.0f);
    EXPECT_EQ(last->get_Item(0).hitDistance, 0.0f) << "an overlay canvas reports distance 0";
    EXPECT_EQ(last->get_Item(0).raycaster, raycaster);
    EXPECT_EQ(HitsAt(50, 50), (Names{"Back"}));
    EXPECT_TRUE(HitsAt(700, 50).empty());

    // Cast into a list that already holds hits (another raycaster's): the indices go on from its count.
    Ref<PointerEventRecord> record = PointerEventRecord::New(system);
    record->screenPoint = Vector2{200, 200};
    raycaster->AppendHits(record, last);
    raycaster->AppendHits(record, last);
    ASSERT_EQ(last->get_Count(), 4);
    EXPECT_EQ(last->get_Item(2).appendIndex, 2.0f);
    EXPECT_EQ(last->get_Item(3).appendIndex, 3.0f);
    EXPECT_EQ(NameOf(last->get_Item(2).m_GameObject), "Front");
}

TEST_F(RaycasterTest, TheViewportEdgeStillHitsAndBeyondItNothingDoes)
{
    MakeSwatch(scene, "Wide", canvas->get_gameObject(), 0, 0, 900, 700);
    EXPECT_EQ(HitsAt(800, 300), (Names{"Wide"}));
    EXPECT_TRUE(HitsAt(800.5f, 300).empty());
    EXPECT_TRUE(HitsAt(NAN, 300).empty());
}

TEST_F(RaycasterTest, GraphicsFacingAwayAreSkippedWhileReversedOnesAreIgnored)
{
    Ref<Swatch> turned = MakeSwatch(scene, "Turned", canvas->get_gameObject(), 0, 0, 800, 600);
    // Turned about the vertical axis through its rectangle's middle, so it still covers the point.
    Ref<OrvixEngine::RectTransform> rect = mr::Cast<OrvixEngine::RectTransform>(turned->get_transform());
    rect->set_pivot(Vector2{0.5f, 0.5f});
    rect->set_anchoredPosition(Vector2{400, 300});
    rect->Rotate(0.0f, 180.0f, 0.0f);
    EXPECT_TRUE(HitsAt(400, 300).empty());
    raycaster->set_ignoreReversedGraphics(false);
    EXPECT_EQ(HitsAt(400, 300), (Names{"Turned"}));
}

// Facing is judged against the camera's view: a canvas that turns with its camera keeps facing it.
TEST_F(RaycasterTest, ACameraCanvasFacesTheWayItsCameraLooks)
{
    Ref<OrvixEngine::Camera> camera = UseCamera();
    camera->get_transform()->Rotate(0.0f, 180.0f, 0.0f);
    Ref<Swatch> panel = MakeSwatch(scene, "Panel", canvas->get_gameObject(), 0, 0, 800, 600);
    ASSERT_EQ(HitsAt(400, 300), (Names{"Panel"}));
    EXPECT_NEAR(last->get_Item(0).hitDistance, 10.0f, 1e-3f);

    Ref<OrvixEngine::RectTransform> rect = mr::Cast<OrvixEngine::RectTransform>(panel->get_transform());
    rect->set_pivot(Vector2{0.5f, 0.5f});
    rect->set_anchoredPosition(Vector2{400, 300});
    rect->Rotate(0.0f, 180.0f, 0.0f);
    EXPECT_TRUE(HitsAt(400, 300).empty()) << "turned away from the camera";
    raycaster->set_ignoreReversedGraphics(false);
    ASSERT_EQ(HitsAt(400, 300), (Names{"Panel"}));
    EXPECT_NEAR(last->get_Item(0).hitDistance, 10.0f, 1e-3f);
}

// A camera canvas 10 units in front of its camera, blockers at fixed distances, listed far first: the all-hits
// queries answer in no set order.
float s_Distance3D = 0.0f;
float s_Distance2D = 0.0f;
void InstallBlockers()
{
    typedef PhysicsQueryCache Q;
    Ref<Q> physics = Q::get_Singleton();
    physics->raycast3D = Q::RaycastSingleCallback::Create([](OrvixEngine::Ray, OrvixEngine::RaycastHit&, float, int32_t) { return false; });
    physics->raycast3DAll = Q::RaycastAllCallback::Create([](OrvixEngine::Ray, float, int32_t) {
        Ref<Q::Hits3D> hits = mr::NewArray<OrvixEngine::RaycastHit>(2);
        (*hits)[0].m_Distance = 500.0f;
        (*hits)[1].m_Distance = s_Distance3D;
        return hits;
    });
    physics->raycast2D = Q::Raycast2DCallback::Create([](Vector2, Vector2, float, int32_t) { return OrvixEngine::RaycastHit2D{}; });
    physics->getRayIntersectionAll = Q::RayIntersectionAllCallback::Create([](OrvixEngine::Ray, float, int32_t) {
        Ref<Q::Hits2D> hits = mr::NewArray<OrvixEngine::RaycastHit2D>(2);
        (*hits)[0].m_Distance = 500.0f;
        (*hits)[1].m_Distance = s_Distance2D;
        return hits;
    });
}

TEST_F(RaycasterTest, TheNearerBlockerDecidesWhenBothKindsBlock)
{
    UseCamera();
    MakeSwatch(scene, "Panel", canvas->get_gameObject(), 0, 0, 800, 600);
    InstallBlockers();

    struct Case
    {
        const char* name;
        BlockerKinds kinds;
        float at3D, at2D;
        bool hit;
    };
    const Case cases[] = {
        {"no blockers", BlockerKinds::NoBlockers, 5.0f, 5.0f, true},
        {"a near 3D blocker", BlockerKinds::Blockers3D, 5.0f, 50.0f, false},
        {"a far 2D blocker alone", BlockerKinds::Blockers2D, 5.0f, 50.0f, true},
        {"both: the near 3D one wins over a far 2D one", BlockerKinds::AllBlockers, 5.0f, 50.0f, false},
        {"both: the near 2D one wins over a far 3D one", BlockerKinds::AllBlockers, 50.0f, 5.0f, false},
        {"both far", BlockerKinds::AllBlockers, 50.0f, 50.0f, true},
        {"a kind past the four runs no query", static_cast<BlockerKinds>(4), 5.0f, 5.0f, true},
    };
    for (const Case& c : cases)
    {
        raycaster->set_blockingObjects(c.kinds);
        s_Distance3D = c.at3D;
        s_Distance2D = c.at2D;
        EXPECT_EQ(HitsAt(400, 300).size(), c.hit ? 1u : 0u) << c.name;
    }
    ASSERT_EQ(HitsAt(400, 300).size(), 1u);
    EXPECT_NEAR(last->get_Item(0).hitDistance, 10.0f, 1e-3f) << "the distance along the ray to the canvas plane";
}

TEST_F(RaycasterTest, ChangesBetweenCastsMoveTheHitsWithoutACanvasPass)
{
    typedef OrvixEngine::RectTransform RT;
    auto rectOf = [](Ref<Swatch> s) { return mr::Cast<RT>(s->get_transform()); };
    struct Case
    {
        const char* name;
        void (*change)(Ref<RT> item, Ref<RT> holder, Ref<RT> other);
        Vector2 before, after;
    };
    // The item is 50 x 20 at (100, 100) inside a holder at the origin; each change leaves `before` uncovered
    // and covers `after`.
    const Case cases[] = {
        {"moved", [](Ref<RT> item, Ref<RT>, Ref<RT>) { item->set_anchoredPosition(Vector2{400, 400}); }, {110, 110}, {410, 410}},
        {"resized", [](Ref<RT> item, Ref<RT>, Ref<RT>) { item->set_sizeDelta(Vector2{200, 5}); }, {140, 110}, {250, 102}},
        {"holder moved", [](Ref<RT>, Ref<RT> holder, Ref<RT>) { holder->set_anchoredPosition(Vector2{200, 0}); }, {110, 110}, {310, 110}},
        {"holder scaled", [](Ref<RT>, Ref<RT> holder, Ref<RT>) { holder->set_localScale(OrvixEngine::Vector3{2, 2, 1}); }, {110, 110}, {250, 210}},
        {"turned", [](Ref<RT> item, Ref<RT>, Ref<RT>) { item->Rotate(0.0f, 0.0f, 90.0f); }, {140, 110}, {90, 140}},
        {"reparented", [](Ref<RT> item, Ref<RT>, Ref<RT> other) { item->SetParent(other, false); }, {110, 110}, {410, 410}},
    };
    for (const Case& c : cases)
    {
        Ref<GameObject> root = canvas->get_gameObject();
        Ref<Swatch> holder = MakeSwatch(scene, "Holder", root, 0, 0, 800, 600);
        Ref<Swatch> other = MakeSwatch(scene, "Other", root, 300, 300, 10, 10);
        holder->set_acceptsRaycasts(false);
        other->set_acceptsRaycasts(false);
        Ref<Swatch> item = MakeSwatch(scene, "Item", holder->get_gameObject(), 100, 100, 50, 20);
        DrawCanvases();
        EXPECT_TRUE(HitAt(c.before.x, c.before.y)) << c.name;
        EXPECT_FALSE(HitAt(c.after.x, c.after.y)) << c.name;
        c.change(rectOf(item), rectOf(holder), rectOf(other));
        EXPECT_FALSE(HitAt(c.before.x, c.before.y)) << c.name;
        EXPECT_TRUE(HitAt(c.after.x, c.after.y)) << c.name;
        holder->get_gameObject()->SetActive(false);
        other->get_gameObject()->SetActive(false);
    }
    Ref<Swatch> lone = MakeSwatch(scene, "Lone", canvas->get_gameObject(), 0, 0, 100, 100);
    DrawCanvases();
    EXPECT_TRUE(HitAt(50, 50));
    lone->set_enabled(false);
    EXPECT_FALSE(HitAt(50, 50)) << "a graphic that left the canvas's list";
}

TEST_F(RaycasterTest, AnOverlayCanvasRanksByItsSortingOrderAndNeedsNoCamera)
{
    NativeCanvas(canvas).SetSortingOrder(7);
    EXPECT_EQ(raycaster->get_sortOrderPriority(), 7);
    EXPECT_FALSE(raycaster->get_castCamera());
    NativeCanvas(canvas).SetRenderMode(2);
    EXPECT_EQ(raycaster->get_sortOrderPriority(), INT32_MIN);
}

// Scene data written before the first two fields were renamed is read into them.
TEST_F(RaycasterTest, StoredDataUnderTheFormerFieldNamesIsRead)
{
    TypeTree tree(kMemTempAlloc);
    {
        TypeTreeBuilder builder(tree, 0);
        builder.PushField("Base", "MonoBehaviour", nullptr, 0);
        int32_t kinds = 0;
        bool ignore = false;
        builder.Transfer(kinds, "blockingObjects");
        builder.Transfer(ignore, "ignoreReversedGraphics");
        builder.PopField();
    }
    const uint8_t stored[] = {2, 0, 0, 0, 0}; // Blockers3D, then false
    MemoryCacheReader cache(stored, sizeof(stored));
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, sizeof(stored));
    reader.SetOldBaseType(tree.Root());
    TransferObjectConvertingRead(*static_cast<::Object*>(raycaster->m_CachedNativePtr), reader);
    EXPECT_FALSE(raycaster->get_ignoreReversedGraphics());
    EXPECT_EQ(raycaster->get_blockingObjects(), BlockerKinds::Blockers3D);
}

// Once the canvas is gone the raycaster hits nothing, and its priorities have no canvas to read.
TEST_F(RaycasterTest, ARaycasterWithoutALiveCanvasHitsNothing)
{
    MakeSwatch(scene, "Panel", canvas->get_gameObject(), 0, 0, 800, 600);
    ASSERT_EQ(HitsAt(400, 300).size(), 1u);
    ASSERT_EQ(DestroyObjectChecked(static_cast<::Object*>(canvas->m_CachedNativePtr), true), 1);
    EXPECT_FALSE(HitAt(400, 300));
    EXPECT_EQ(RaisedBy([&] { raycaster->get_sortOrderPriority(); }).type, "System.NullReferenceException");
    EXPECT_EQ(RaisedBy([&] { raycaster->get_renderOrderPriority(); }).type, "System.NullReferenceException");
}

// Without a camera the pointer is measured against the screen, or against the system size of the canvas's
// own display when that is a further display the engine lists (the displays here are 1600 x 1200, the
// screen 800 x 600).
TEST_F(RaycasterTest, ACameraLessCanvasMeasuresThePointerByItsOwnDisplay)
{
    ShellCallbacks& shell = GetShellCallbacks();
    const ShellCallbacks savedShell = shell;
    Ref<System::Array<Display>> savedDisplays = Display::displays;
    Ref<Display> savedMain = Display::_mainDisplay;
    shell.displaySystemSize = [](const void*, int32_t* w, int32_t* h) {
        *w = 1600;
        *h = 1200;
        return true;
    };
    int first = 0, second = 0;
    Display::RecreateDisplayList(mr::NewArray<void*>({&first, &second}));
    MakeSwatch(scene, "Wide", canvas->get_gameObject(), 0, 0, 1600, 1200);

    struct Case
    {
        int32_t display;
        float x;
        bool hit;
    };
    const Case cases[] = {
        {0, 800.0f, true},
        {0, 1000.0f, false}, // the main display is the screen, never its system size
        {1, 1000.0f, true},
        {1, 1600.5f, false},
        {2, 1000.0f, false}, // a display the engine does not list falls back to the screen
    };
    for (const Case& c : cases)
    {
        NativeCanvas(canvas).SetTargetDisplay(c.display);
        EXPECT_EQ(HitsAt(c.x, 300).size(), c.hit ? 1u : 0u) << "display " << c.display << " at " << c.x;
    }
    Display::displays = savedDisplays;
    Display::_mainDisplay = savedMain;
    shell = savedShell;
}

// A graphic whose renderer is gone (only a forced removal or a stored scene can do that) fails the cast
// wherever the pointer is, as it does with a camera, instead of being passed over by the cheap bounds.
TEST_F(RaycasterTest, AGraphicWithoutItsRendererFailsTheCastWhereverThePointerIs)
{
    Ref<GameObject> root = canvas->get_gameObject();
    MakeSwatch(scene, "Near", root, 0, 0, 100, 100);
    Ref<Swatch> bare = MakeSwatch(scene, "Bare", root, 400, 400, 50, 50);
    DrawCanvases();
    ASSERT_EQ(DestroyObjectChecked(static_cast<::Object*>(bare->get_ownCanvasRenderer()->m_CachedNativePtr), true), 1);
    EXPECT_EQ(RaisedBy([&] { HitAt(50, 50); }).type, "System.NullReferenceException");
    bare->get_gameObject()->SetActive(false);
    // The graphics collected before the failure are not left in the shared sorting list for the next cast.
    EXPECT_EQ(HitsAt(50, 50), (Names{"Near"}));
}
} // namespace
} // namespace UITests
