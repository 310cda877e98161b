// A scroll view over a vertical layout group of 50 items of 30: drags with the rubber band past the ends,
// the spring back and the inertia on virtual frame time, wheel scrolling, normalized positions, the bound
// scrollbar, and bars that hide and give their room to the viewport when the content fits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Layout/LinearLayoutGroup.h"
#include "Managed/UI/Layout/LayoutElement.h"
#include "Managed/UI/Layout/LayoutFitters.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"

namespace UITests
{
using namespace OrvixEngine::UI;
using OrvixEngine::RectTransform;
using OrvixEngine::Vector2;

namespace
{
// Play mode on a frame clock the test advances.
class PlayFrames
{
public:
    PlayFrames()
    {
        SetWorldPlayingFlag(true);
        SetTimeSinceStartupSource(&Now, this);
        m_Previous = GetGameManagerByIndex(kTimeManagerSlot);
        m_Time = ObjectProduce<TimeManager>();
        SetGameManager(kTimeManagerSlot, m_Time);
        m_Time->ResetTime(true);
        m_Time->Update();
    }
    ~PlayFrames()
    {
        SetGameManager(kTimeManagerSlot, m_Previous);
        DestroyObjectAndFree(m_Time);
        SetTimeSinceStartupSource(nullptr);
        SetWorldPlayingFlag(false);
    }
    PlayFrames(const PlayFrames&) = delete;
    PlayFrames& operator=(const PlayFrames&) = delete;
    void Advance(double seconds)
    {
        m_Seconds += seconds;
        m_Time->Update();
    }

private:
    static double Now(void* self) { return static_cast<PlayFrames*>(self)->m_Seconds; }
    double m_Seconds = 0.0;
    TimeManager* m_Time = nullptr;
    Object* m_Previous = nullptr;
};

Ref<RectTransform> Rect(UIScene& scene, const char* name, Ref<GameObject> parent, Vector2 anchorMin, Vector2 anchorMax, Vector2 sizeDelta)
{
    Ref<GameObject> go = scene.Make(name, parent);
    UIScene::Add<RectTransform>(go);
    Ref<RectTransform> rect = mr::Cast<RectTransform>(go->get_transform());
    rect->set_anchorMin(anchorMin);
    rect->set_anchorMax(anchorMax);
    rect->set_sizeDelta(sizeDelta);
    return rect;
}

Ref<PointerEventRecord> At(float x, float y)
{
    Ref<PointerEventRecord> record = PointerEventRecord::New(nullptr);
    record->screenPoint = Vector2{x, y};
    return record;
}

// A 200 x 200 view at the world origin; the content hangs from the view's top edge, stacked by a vertical
// group and sized by a content size fitter; a vertical bar sits at the right.
class ScrollRectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Ref<RectTransform> root = Rect(scene, "Scroll View", nullptr, {0.5f, 0.5f}, {0.5f, 0.5f}, {200, 200});
        viewport = Rect(scene, "Viewport", root->get_gameObject(), {0, 0}, {1, 1}, {0, 0});
        content = Rect(scene, "Content", viewport->get_gameObject(), {0, 1}, {1, 1}, {0, 0});
        content->set_pivot(Vector2{0.5f, 1.0f});
        UIScene::Add<VerticalLayoutGroup>(content->get_gameObject());
        UIScene::Add<ContentSizeFitter>(content->get_gameObject())->set_heightFit(SizeFit::FitPreferred);
        for (int32_t i = 0; i < 50; ++i)
            UIScene::Add<LayoutElement>(Rect(scene, "Item", content->get_gameObject(), {0, 1}, {0, 1}, {10, 10})->get_gameObject())
                ->set_preferredHeight(30);
        Ref<RectTransform> barRect = Rect(scene, "Scrollbar", root->get_gameObject(), {1, 0}, {1, 1}, {20, 0});
        barRect->set_pivot(Vector2{1, 1});
        Ref<RectTransform> area = Rect(scene, "Sliding Area", barRect->get_gameObject(), {0, 0}, {1, 1}, {0, 0});
        Ref<RectTransform> handle = Rect(scene, "Handle", area->get_gameObject(), {0, 0}, {1, 1}, {0, 0});
        bar = UIScene::Add<Scrollbar>(barRect->get_gameObject());
        bar->set_handleRect(handle);
        bar->set_direction(ScrollbarDirection::BottomToTop);
        view = UIScene::Add<ScrollRect>(root->get_gameObject());
        view->set_content(content);
        view->set_viewport(viewport);
        view->set_verticalScrollbar(bar);
        view->set_horizontal(false);
        OrvixEngine::Canvas::ForceUpdateCanvases();
    }
    void Frames(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            frames.Advance(1.0 / 60.0);
            view->LateUpdate();
        }
    }
    float ContentY() { return content->get_anchoredPosition().y; }

    PlayFrames frames;
    UIScene scene;
    Ref<RectTransform> viewport;
    Ref<RectTransform> content;
    Ref<Scrollbar> bar;
    Ref<ScrollRect> view;
};
} // namespace

TEST_F(ScrollRectTest, TheLaidOutContentScrollsFromTheTop)
{
    EXPECT_FLOAT_EQ(content->get_rect().get_height(), 1500);
    EXPECT_FLOAT_EQ(view->get_verticalNormalizedPosition(), 1) << "the top shows";
    EXPECT_NEAR(bar->get_size(), 200.0f / 1500.0f, 1e-5f);
    EXPECT_FLOAT_EQ(bar->get_value(), 1);

    view->set_verticalNormalizedPosition(0.5f);
    EXPECT_FLOAT_EQ(ContentY(), 650);
    Frames(1);
    EXPECT_FLOAT_EQ(bar->get_value(), 0.5f) << "the bar follows";
    bar->set_value(0);
    EXPECT_FLOAT_EQ(ContentY(), 1300) << "and the content follows the bar";
    // A change of no more than 0.01 in local position moves nothing.
    view->set_verticalNormalizedPosition(0.0f + 0.005f / 1300.0f);
    EXPECT_FLOAT_EQ(ContentY(), 1300);
}

TEST_F(ScrollRectTest, DragsMoveTheContentAndStretchPastTheEnds)
{
    view->ReceiveDragCandidate(At(0, 0));
    view->ReceiveBeginDrag(At(0, 0));
    view->ReceiveDrag(At(0, 100));
    EXPECT_FLOAT_EQ(ContentY(), 100);
    // One view size past the top: the rubber band gives (1 - 1 / 1.55) of it.
    view->ReceiveDrag(At(0, -200));
    EXPECT_NEAR(ContentY(), -(1.0f - 1.0f / 1.55f) * 200.0f, 1e-3f);
    Ref<PointerEventRecord> right = At(0, 50);
    right->pointerButton = PointerButton::Right;
    view->ReceiveDrag(right);
    EXPECT_NEAR(ContentY(), -70.97f, 1e-2f) << "only the left button drags";

    // Released, the spring pulls the content back on frame time and comes to rest.
    view->ReceiveEndDrag(At(0, -200));
    view->set_velocity(Vector2{0, 0});
    Frames(6);
    EXPECT_GT(ContentY(), -70.0f);
    EXPECT_LT(ContentY(), 0.0f);
    Frames(120);
    EXPECT_NEAR(ContentY(), 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(view->get_velocity().y, 0);
}

TEST_F(ScrollRectTest, InertiaDecaysOnFrameTime)
{
    view->set_verticalNormalizedPosition(0.5f);
    Frames(1);
    view->set_velocity(Vector2{0, 100});
    Frames(60);
    EXPECT_NEAR(view->get_velocity().y, 13.5f, 0.05f) << "0.135 of it kept after one second";
    const float y = ContentY();
    view->set_velocity(Vector2{0, 0.9f});
    Frames(1);
    EXPECT_FLOAT_EQ(view->get_velocity().y, 0) << "below one unit a second it stops";
    EXPECT_FLOAT_EQ(ContentY(), y) << "a frame ending at rest moves nothing";
}

TEST_F(ScrollRectTest, AFrameOfNoTimeWhileDraggingLeavesTheVelocityAsItWas)
{
    view->set_verticalNormalizedPosition(0.5f);
    Frames(1);
    view->ReceiveBeginDrag(At(0, 0));
    view->ReceiveDrag(At(0, 30));
    Frames(1);
    const float velocity = view->get_velocity().y;
    EXPECT_GT(velocity, 0.0f);
    view->ReceiveDrag(At(0, 60));
    frames.Advance(0.0);
    view->LateUpdate();
    EXPECT_EQ(view->get_velocity().y, velocity) << "no rate of change can be measured over no time";
    view->ReceiveEndDrag(At(0, 60));
    Frames(1);
    EXPECT_TRUE(std::isfinite(ContentY()));
}

TEST_F(ScrollRectTest, TheWheelScrollsAlongTheOnlyEnabledAxis)
{
    Ref<PointerEventRecord> wheel = At(0, 0);
    wheel->scrollAmount = Vector2{40, 0};
    view->ReceiveScroll(wheel);
    EXPECT_FLOAT_EQ(ContentY(), 40) << "a sideways wheel scrolls the vertical view";
    wheel->scrollAmount = Vector2{0, 15};
    view->set_scrollSensitivity(2);
    view->ReceiveScroll(wheel);
    EXPECT_FLOAT_EQ(ContentY(), 10);
    view->set_movementType(MovementType::Clamped);
    wheel->scrollAmount = Vector2{0, 100};
    view->ReceiveScroll(wheel);
    EXPECT_FLOAT_EQ(ContentY(), 0) << "clamped at the top";
}

TEST_F(ScrollRectTest, BarsHideAndTheViewportExpandsWhenTheContentFits)
{
    view->set_verticalScrollbarVisibility(ScrollbarVisibility::AutoHideAndExpandViewport);
    OrvixEngine::Canvas::ForceUpdateCanvases();
    Frames(1);
    EXPECT_TRUE(bar->get_gameObject()->get_activeSelf());
    EXPECT_FLOAT_EQ(viewport->get_rect().get_width(), 180) << "the bar takes its room";

    // Three items fit: content counts as view-sized and the bar is hidden; the scroll view's next layout
    // gives the viewport its room back.
    for (int32_t i = content->get_childCount(); i-- > 3;)
        OrvixEngine::Object::DestroyImmediate(content->GetChild(i)->get_gameObject());
    OrvixEngine::Canvas::ForceUpdateCanvases();
    Frames(2);
    EXPECT_FALSE(bar->get_gameObject()->get_activeSelf());
    EXPECT_FLOAT_EQ(bar->get_size(), 1);
    LayoutRebuilder::MarkLayoutForRebuild(view->get_rectTransform());
    OrvixEngine::Canvas::ForceUpdateCanvases();
    EXPECT_FLOAT_EQ(viewport->get_rect().get_width(), 200);
}

// Stored calls and scripts find the properties by their accessor names.
TEST(ScrollRectMethods, EveryPropertyIsReachableByName)
{
    const mr::Class* klass = mr::ManagedClassOf<ScrollRect>();
    for (const char* property : {"content", "horizontal", "vertical", "movementType", "elasticity", "inertia", "decelerationRate",
             "scrollSensitivity", "viewport", "horizontalScrollbar", "verticalScrollbar", "horizontalScrollbarVisibility",
             "verticalScrollbarVisibility", "horizontalScrollbarSpacing", "verticalScrollbarSpacing", "onValueChanged", "velocity",
             "normalizedPosition", "horizontalNormalizedPosition", "verticalNormalizedPosition"})
    {
        EXPECT_NE(klass->FindMethod((std::string("get_") + property).c_str(), 0), nullptr) << property;
        EXPECT_NE(klass->FindMethod((std::string("set_") + property).c_str(), 1), nullptr) << property;
    }
    EXPECT_NE(klass->FindMethod("get_viewRect", 0), nullptr);
    EXPECT_NE(klass->FindMethod("StopMovement", 0), nullptr);
}
} // namespace UITests
