// Sliders and scrollbars: values clamped, rounded and quantised, the anchors that show them, presses that
// jump or keep the value, drags, the press repeat on the track, and navigation moves along the axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Managed/UI/Controls/Scrollbar.h"
#include "Managed/UI/Controls/Slider.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/Image.h"

namespace UITests
{
using namespace OrvixEngine::UI;
using OrvixEngine::RectTransform;
using OrvixEngine::Vector2;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A rect of the given size centred on its parent's centre (or the world origin for a root).
Ref<RectTransform> MakeRectIn(UIScene& scene, const char* name, Ref<GameObject> parent, Vector2 size)
{
    Ref<GameObject> go = scene.Make(name, parent);
    UIScene::Add<RectTransform>(go);
    Ref<RectTransform> rect = mr::Cast<RectTransform>(go->get_transform());
    rect->set_anchorMin(Vector2{0.5f, 0.5f});
    rect->set_anchorMax(Vector2{0.5f, 0.5f});
    rect->set_sizeDelta(size);
    return rect;
}

Ref<PointerEventRecord> Pointer(float x, float y, PointerButton button = PointerButton::Left)
{
    Ref<PointerEventRecord> record = PointerEventRecord::New(nullptr);
    record->screenPoint = Vector2{x, y};
    record->pointerButton = button;
    return record;
}

Ref<MoveEventRecord> Move(NavigationDirection direction)
{
    Ref<MoveEventRecord> record = MoveEventRecord::New(nullptr);
    record->moveDirection = direction;
    return record;
}

void ExpectAnchors(Ref<RectTransform> rect, Vector2 min, Vector2 max, const std::string& label)
{
    EXPECT_NEAR(rect->get_anchorMin().x, min.x, 1e-5f) << label;
    EXPECT_NEAR(rect->get_anchorMin().y, min.y, 1e-5f) << label;
    EXPECT_NEAR(rect->get_anchorMax().x, max.x, 1e-5f) << label;
    EXPECT_NEAR(rect->get_anchorMax().y, max.y, 1e-5f) << label;
}

// A slider 200 x 20 at the world origin: a fill area with a fill, a handle area with a 20-wide handle.
class SliderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Ref<RectTransform> root = MakeRectIn(scene, "Slider", nullptr, {200, 20});
        Ref<RectTransform> fillArea = MakeRectIn(scene, "Fill Area", root->get_gameObject(), {200, 20});
        fill = MakeRectIn(scene, "Fill", fillArea->get_gameObject(), {0, 0});
        Ref<RectTransform> handleArea = MakeRectIn(scene, "Handle Area", root->get_gameObject(), {200, 20});
        handle = MakeRectIn(scene, "Handle", handleArea->get_gameObject(), {20, 0});
        slider = UIScene::Add<Slider>(root->get_gameObject());
        slider->set_fillRect(fill);
        slider->set_handleRect(handle);
        std::vector<float>* heard = &values;
        slider->get_onValueChanged()->AddListener(SliderEvent::Action::Create([heard](float v) { heard->push_back(v); }));
    }
    UIScene scene;
    Ref<RectTransform> fill;
    Ref<RectTransform> handle;
    Ref<Slider> slider;
    std::vector<float> values;
};
} // namespace

TEST_F(SliderTest, ValuesAreClampedRoundedAndReportedOnce)
{
    struct Case
    {
        float min, max;
        bool whole;
        float input;
        float value, normalized;
    } cases[] = {
        {0, 10, false, 2.5f, 2.5f, 0.25f},
        {0, 10, true, 2.5f, 2, 0.2f},  // halves to even
        {0, 10, true, 3.5f, 4, 0.4f},
        {0, 10, false, 11, 10, 1},
        {5, 5, false, 7, 5, 0},        // no range: shows empty
        {5, 1, false, 3, 5, 0},        // the minimum above the maximum wins
        {0, 10, false, kNaN, 0, 0},    // refused: the value stays
    };
    for (const Case& c : cases)
    {
        slider->set_wholeNumbers(false);
        slider->set_minValue(0);
        slider->set_maxValue(10);
        slider->set_value(0);
        slider->set_minValue(c.min);
        slider->set_maxValue(c.max);
        slider->set_wholeNumbers(c.whole);
        slider->set_value(c.input);
        const std::string label = std::to_string(c.min) + ".." + std::to_string(c.max) + " <- " + std::to_string(c.input);
        EXPECT_FLOAT_EQ(slider->get_value(), c.value) << label;
        EXPECT_FLOAT_EQ(slider->get_normalizedValue(), c.normalized) << label;
        EXPECT_FALSE(std::isnan(fill->get_anchorMax().x)) << label;
    }
    values.clear();
    slider->set_minValue(0);
    slider->set_maxValue(1);
    slider->set_wholeNumbers(false);
    values.clear();
    slider->set_value(0.5f);
    slider->set_value(0.5f);
    EXPECT_EQ(values, (std::vector<float>{0.5f}));
    slider->SetValue(0.7f, false);
    EXPECT_EQ(values.size(), 1u) << "a silent set";
}

TEST_F(SliderTest, FillAndHandleShowTheValue)
{
    slider->set_value(0.25f);
    ExpectAnchors(fill, {0, 0}, {0.25f, 1}, "left to right fill");
    ExpectAnchors(handle, {0.25f, 0}, {0.25f, 1}, "left to right handle");
    slider->set_direction(Direction::RightToLeft);
    ExpectAnchors(fill, {0.75f, 0}, {1, 1}, "right to left fill");
    ExpectAnchors(handle, {0.75f, 0}, {0.75f, 1}, "right to left handle");
    slider->set_direction(Direction::BottomToTop);
    ExpectAnchors(fill, {0, 0}, {1, 0.25f}, "bottom to top fill");

    // A part-filled image shows the value by its fill fraction and keeps the whole area.
    Ref<Image> image = UIScene::Add<Image>(fill->get_gameObject());
    image->set_drawMode(ImageDrawMode::PartFilled);
    slider->set_fillRect(nullptr);
    slider->set_fillRect(fill);
    slider->set_value(0.6f);
    EXPECT_FLOAT_EQ(image->get_fillFraction(), 0.6f);
    ExpectAnchors(fill, {0, 0}, {1, 1}, "part-filled");
}

TEST_F(SliderTest, APressOnTheHandleKeepsTheValueAndBesideItJumps)
{
    slider->set_value(0.5f);
    slider->OnPointerDown(Pointer(3, 0));
    EXPECT_FLOAT_EQ(slider->get_value(), 0.5f) << "caught on the handle";
    slider->ReceiveDrag(Pointer(53, 0));
    EXPECT_FLOAT_EQ(slider->get_value(), 0.75f) << "moved by the pointer's travel";

    slider->OnPointerDown(Pointer(-50, 0));
    EXPECT_FLOAT_EQ(slider->get_value(), 0.25f) << "beside the handle: jumps to the pointer";
    slider->OnPointerDown(Pointer(90, 0, PointerButton::Right));
    slider->ReceiveDrag(Pointer(90, 0, PointerButton::Right));
    EXPECT_FLOAT_EQ(slider->get_value(), 0.25f) << "right button";

    Ref<PointerEventRecord> candidate = Pointer(0, 0);
    candidate->applyDragThreshold = true;
    slider->ReceiveDragCandidate(candidate);
    EXPECT_FALSE(candidate->applyDragThreshold);
}

TEST_F(SliderTest, MovesAlongTheAxisStepTheValue)
{
    struct Case
    {
        Direction direction;
        NavigationDirection move;
        float expected;
    } cases[] = {
        {Direction::LeftToRight, NavigationDirection::Right, 0.6f},
        {Direction::LeftToRight, NavigationDirection::Left, 0.4f},
        {Direction::RightToLeft, NavigationDirection::Left, 0.6f},
        {Direction::BottomToTop, NavigationDirection::Up, 0.6f},
        {Direction::TopToBottom, NavigationDirection::Down, 0.6f},
        {Direction::LeftToRight, NavigationDirection::Up, 0.5f}, // across the axis: navigation, not the value
    };
    for (const Case& c : cases)
    {
        slider->set_direction(c.direction);
        slider->set_value(0.5f);
        slider->OnMove(Move(c.move));
        EXPECT_NEAR(slider->get_value(), c.expected, 1e-6f) << static_cast<int32_t>(c.direction) << " moved " << static_cast<int32_t>(c.move);
    }
    slider->set_wholeNumbers(true);
    slider->set_maxValue(10);
    EXPECT_FLOAT_EQ(slider->get_stepSize(), 1);
    bool described = false;
    for (const mr::Method& m : mr::ManagedClassOf<Slider>()->methods)
        described = described || m.name == "get_stepSize";
    EXPECT_TRUE(described) << "scripts reach the step by reflection";
}

// An animation writes the stored value straight: it is clamped, shown, and reported when what was shown moved.
TEST_F(SliderTest, AnAnimatedValueIsClampedShownAndReported)
{
    slider->set_value(0.25f);
    values.clear();
    const struct
    {
        float animated;
        std::vector<float> heard;
        float shown;
    } cases[] = {
        {0.75f, {0.75f}, 0.75f},
        {0.75f, {}, 0.75f}, // nothing moved
        {5.0f, {1.0f}, 1.0f},
    };
    for (const auto& c : cases)
    {
        values.clear();
        slider->m_Value = c.animated;
        slider->OnDidApplyAnimationProperties();
        EXPECT_EQ(values, c.heard) << c.animated;
        EXPECT_FLOAT_EQ(fill->get_anchorMax().x, c.shown) << c.animated;
        EXPECT_FLOAT_EQ(handle->get_anchorMin().x, c.shown) << c.animated;
    }
}

// Turning the slider onto the other axis with its layouts swaps its own rect's width and height.
TEST_F(SliderTest, ADirectionWithItsLayoutsTurnsTheRect)
{
    Ref<RectTransform> own = mr::Cast<RectTransform>(slider->get_transform());
    slider->SetDirection(Direction::BottomToTop, false);
    EXPECT_FLOAT_EQ(own->get_sizeDelta().x, 200.0f) << "without the layouts only the direction changes";
    slider->SetDirection(Direction::LeftToRight, false);
    slider->SetDirection(Direction::BottomToTop, true);
    EXPECT_EQ(slider->get_direction(), Direction::BottomToTop);
    EXPECT_FLOAT_EQ(own->get_sizeDelta().x, 20.0f);
    EXPECT_FLOAT_EQ(own->get_sizeDelta().y, 200.0f);
    slider->set_value(0.25f);
    ExpectAnchors(fill, {0, 0}, {1, 0.25f}, "filled along the new axis");
}

namespace
{
// A scrollbar 200 x 20 at the world origin whose handle sits in a sliding area of the same size.
class ScrollbarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Ref<RectTransform> root = MakeRectIn(scene, "Scrollbar", nullptr, {200, 200});
        Ref<RectTransform> area = MakeRectIn(scene, "Sliding Area", root->get_gameObject(), {200, 200});
        handle = MakeRectIn(scene, "Handle", area->get_gameObject(), {0, 0});
        bar = UIScene::Add<Scrollbar>(root->get_gameObject());
        bar->set_handleRect(handle);
        std::vector<float>* heard = &values;
        bar->get_onValueChanged()->AddListener(ScrollbarEvent::Action::Create([heard](float v) { heard->push_back(v); }));
    }
    UIScene scene;
    Ref<RectTransform> handle;
    Ref<Scrollbar> bar;
    std::vector<float> values;
};
} // namespace

TEST_F(ScrollbarTest, StepsQuantiseTheStoredValue)
{
    struct Case
    {
        int32_t steps;
        float stored, read, stepSize;
    } cases[] = {
        {5, 0.3f, 0.25f, 0.25f},
        {5, 0.375f, 0.5f, 0.25f}, // halves to the even step
        {5, 0.125f, 0, 0.25f},
        {0, 0.3f, 0.3f, 0.1f},
        {1, 0.3f, 0.3f, 0.1f},
        {0, 1.5f, 1, 0.1f},
        {0, -2, 0, 0.1f},
    };
    for (const Case& c : cases)
    {
        bar->set_numberOfSteps(c.steps);
        bar->Set(c.stored);
        EXPECT_FLOAT_EQ(bar->get_value(), c.read) << c.steps << " steps, " << c.stored;
        EXPECT_FLOAT_EQ(bar->get_stepSize(), c.stepSize) << c.steps << " steps";
    }
    bar->set_numberOfSteps(0);
    bar->Set(0.5f);
    values.clear();
    bar->Set(0.5f);
    bar->Set(kNaN);
    EXPECT_TRUE(values.empty()) << "the same value, and not a number";
    EXPECT_FLOAT_EQ(bar->get_value(), 0.5f);
    bar->Set(0.3f);
    bar->set_numberOfSteps(3);
    EXPECT_EQ(values, (std::vector<float>{0.3f, 0.5f})) << "new steps report the quantised value";
}

TEST_F(ScrollbarTest, TheHandleFollowsValueSizeAndDirection)
{
    struct Case
    {
        ScrollbarDirection direction;
        float value;
        Vector2 min, max;
    } cases[] = {
        {ScrollbarDirection::LeftToRight, 0.5f, {0.4f, 0}, {0.6f, 1}},
        {ScrollbarDirection::RightToLeft, 0.5f, {0.4f, 0}, {0.6f, 1}},
        {ScrollbarDirection::RightToLeft, 0, {0.8f, 0}, {1, 1}},
        {ScrollbarDirection::BottomToTop, 1, {0, 0.8f}, {1, 1}},
        {ScrollbarDirection::TopToBottom, 1, {0, 0}, {1, 0.2f}},
    };
    for (const Case& c : cases)
    {
        bar->set_direction(c.direction);
        bar->Set(c.value);
        ExpectAnchors(handle, c.min, c.max, std::to_string(static_cast<int32_t>(c.direction)) + " at " + std::to_string(c.value));
    }
    bar->set_size(3);
    EXPECT_FLOAT_EQ(bar->get_size(), 1);
    bar->set_size(kNaN);
    EXPECT_FLOAT_EQ(bar->get_size(), 1);
}

TEST_F(ScrollbarTest, DragsMoveTheHandleUnderThePointer)
{
    bar->Set(0);
    // Caught on the track at 60 from the left, the handle centre jumps under the pointer: its corner at 40
    // of the 160 it can travel.
    Ref<PointerEventRecord> drag = Pointer(-40, 0);
    bar->ReceiveBeginDrag(drag);
    bar->ReceiveDrag(drag);
    EXPECT_FLOAT_EQ(bar->get_value(), 0.25f);
    // Caught on the handle, it keeps its grip.
    bar->ReceiveBeginDrag(Pointer(-50, 0));
    bar->ReceiveDrag(Pointer(-10, 0));
    EXPECT_FLOAT_EQ(bar->get_value(), 0.5f);
    // A handle as large as the track cannot travel.
    bar->set_size(1);
    bar->ReceiveDrag(Pointer(90, 0));
    EXPECT_FLOAT_EQ(bar->get_value(), 0.5f);
}

TEST_F(ScrollbarTest, HoldingTheTrackStepsTowardThePointerEachFrame)
{
    struct Case
    {
        ScrollbarDirection direction;
        float y;
        std::vector<float> expected;
    } cases[] = {
        {ScrollbarDirection::BottomToTop, 90, {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}}, // above the handle: up to the top
        {ScrollbarDirection::TopToBottom, -90, {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}}, // below: the handle moves down
        {ScrollbarDirection::BottomToTop, -30, {0.2f}}, // one step and the handle covers the pointer
    };
    for (const Case& c : cases)
    {
        bar->set_direction(c.direction);
        bar->Set(0);
        values.clear();
        Ref<PointerEventRecord> press = Pointer(0, c.y);
        bar->OnPointerDown(press);
        // The routine the press started took the first step; every frame takes one more.
        Ref<System::Collections::IEnumerator> frames = bar->ClickRepeat(press);
        for (int32_t frame = 0; frame < 6; ++frame)
            frames->MoveNext();
        bar->OnPointerUp(press);
        EXPECT_FALSE(frames->MoveNext()) << "released: the repeat ends";
        std::vector<float> rounded;
        for (float v : values)
            rounded.push_back(std::round(v * 100.0f) / 100.0f);
        EXPECT_EQ(rounded, c.expected) << static_cast<int32_t>(c.direction) << " pressed at " << c.y;
    }
    values.clear();
    bar->OnPointerDown(Pointer(0, 90, PointerButton::Right));
    EXPECT_TRUE(values.empty()) << "a right press neither drags nor repeats";
}

TEST_F(ScrollbarTest, ChangingDirectionFlipsTheLayoutOnlyWhenAsked)
{
    Ref<RectTransform> root = mr::Cast<RectTransform>(bar->get_transform());
    Ref<RectTransform> area = mr::Cast<RectTransform>(handle->get_parent());
    root->set_sizeDelta(Vector2{200, 20});
    root->set_pivot(Vector2{0.3f, 0.5f});
    area->set_anchoredPosition(Vector2{10, 0});
    struct Case
    {
        ScrollbarDirection direction;
        bool flip;
        Vector2 size, pivot, childPosition;
    } cases[] = {
        {ScrollbarDirection::RightToLeft, false, {200, 20}, {0.3f, 0.5f}, {10, 0}},
        {ScrollbarDirection::LeftToRight, true, {200, 20}, {0.7f, 0.5f}, {-10, 0}}, // reversal: mirrored on x
        {ScrollbarDirection::BottomToTop, true, {20, 200}, {0.5f, 0.7f}, {0, -10}}, // axis: transposed
        {ScrollbarDirection::TopToBottom, true, {20, 200}, {0.5f, 0.3f}, {0, 10}},
        {ScrollbarDirection::TopToBottom, true, {20, 200}, {0.5f, 0.3f}, {0, 10}}, // no change: no flip
    };
    for (const Case& c : cases)
    {
        bar->SetDirection(c.direction, c.flip);
        const std::string label = std::to_string(static_cast<int32_t>(c.direction)) + (c.flip ? " flipped" : "");
        EXPECT_EQ(bar->get_direction(), c.direction) << label;
        EXPECT_FLOAT_EQ(root->get_sizeDelta().x, c.size.x) << label;
        EXPECT_FLOAT_EQ(root->get_sizeDelta().y, c.size.y) << label;
        EXPECT_FLOAT_EQ(root->get_pivot().x, c.pivot.x) << label;
        EXPECT_FLOAT_EQ(root->get_pivot().y, c.pivot.y) << label;
        EXPECT_FLOAT_EQ(area->get_anchoredPosition().x, c.childPosition.x) << label << ": children move with the layout";
        EXPECT_FLOAT_EQ(area->get_anchoredPosition().y, c.childPosition.y) << label << ": children move with the layout";
    }
}

TEST_F(ScrollbarTest, MovesAlongTheAxisStepEvenPastANeighbour)
{
    Ref<RectTransform> other = MakeRectIn(scene, "Other", nullptr, {50, 50});
    other->set_anchoredPosition(Vector2{400, 0});
    UIScene::Add<Scrollbar>(other->get_gameObject());
    bar->set_numberOfSteps(5);
    bar->Set(0.5f);
    bar->OnMove(Move(NavigationDirection::Right));
    EXPECT_FLOAT_EQ(bar->get_value(), 0.75f);
    bar->set_direction(ScrollbarDirection::RightToLeft);
    bar->OnMove(Move(NavigationDirection::Right));
    EXPECT_FLOAT_EQ(bar->get_value(), 0.5f);
}
} // namespace UITests
