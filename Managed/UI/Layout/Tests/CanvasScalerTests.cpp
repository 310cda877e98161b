// The canvas scaler's numbers: the screen-match blends, physical units, the stored setter limits, and what
// it hands to root, nested and world-space canvases.
#include <gtest/gtest.h>

#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/UI/Layout/CanvasScaler.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Testing/LogCapture.h"

namespace CanvasScalerTests
{
using OrvixEngine::Canvas;
using OrvixEngine::GameObject;
using OrvixEngine::Object;
using OrvixEngine::Font;
using namespace OrvixEngine;
using namespace OrvixEngine::UI;
using LayoutTests::LayoutScene;

// The screen is 1920 / 800 = 2.4 times the reference width and 1080 / 600 = 1.8 times its height.
// Blend 0 takes the width's ratio and blend 1 the height's. Half way is the geometric mean,
// sqrt(2.4 * 1.8) = 2.0785, not the plain average of 2.1.
TEST(CanvasScaler, ScreenMatchScales)
{
    struct Case
    {
        ScreenMatchMode mode;
        float blend, expected;
    } cases[] = {
        {ScreenMatchMode::BlendWidthHeight, 0.0f, 2.4f},
        {ScreenMatchMode::BlendWidthHeight, 1.0f, 1.8f},
        {ScreenMatchMode::BlendWidthHeight, 0.5f, 2.0785f},
        // The blend is clamped to 0..1.
        {ScreenMatchMode::BlendWidthHeight, 3.0f, 1.8f},
        {ScreenMatchMode::UseSmallerRatio, 0.5f, 1.8f},
        {ScreenMatchMode::UseLargerRatio, 0.5f, 2.4f},
    };
    for (const Case& c : cases)
    {
        bool unknown = false;
        EXPECT_NEAR(CanvasScaler::ScreenMatchScale(Vector2{1920, 1080}, Vector2{800, 600}, c.mode, c.blend, &unknown), c.expected, 1e-4f)
            << static_cast<int>(c.mode) << " blend " << c.blend;
        // A known mode must leave the flag as the caller set it or clear it; the flag starts out
        // false for each case.
        EXPECT_FALSE(unknown);
    }
    // An unknown mode scales by 0.
    bool unknown = false;
    // The cast makes a value outside the modes used above. The flag is checked together with the
    // 0, since the caller needs it to report the unknown mode.
    EXPECT_EQ(CanvasScaler::ScreenMatchScale(Vector2{1920, 1080}, Vector2{800, 600}, static_cast<ScreenMatchMode>(7), 0.0f, &unknown), 0.0f);
    EXPECT_TRUE(unknown);
}

TEST(CanvasScaler, UnitsPerInch)
{
    // The keys are the raw values of the unit enum. 5 and -1 lie outside the named units and give
    // 1, so a division by the result, as below, stays finite.
    const std::pair<int32_t, float> cases[] = {{0, 2.54f}, {1, 25.4f}, {2, 1.0f}, {3, 72.0f}, {4, 6.0f}, {5, 1.0f}, {-1, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CanvasScaler::UnitsPerInch(static_cast<PhysicalUnit>(c.first)), c.second) << c.first;
    // 326 dots per inch in points: 4.5278; sprites at 96 dpi give 75 reference pixels per unit.
    EXPECT_NEAR(326.0f / CanvasScaler::UnitsPerInch(PhysicalUnit::Points), 4.5278f, 1e-4f);
    // 96 / 72 = 1.3333, and a reference of 100 pixels divided by that gives the 75.
    EXPECT_NEAR(96.0f / CanvasScaler::UnitsPerInch(PhysicalUnit::Points), 1.3333f, 1e-4f);
}

TEST(CanvasScaler, SettersStoreTheirLimits)
{
    mr::EnsureThreadAttached();
    // This scaler is created without a game object or canvas, so the test sees only what the
    // setters store, not what a canvas receives.
    Ref<CanvasScaler> scaler = mr::New<CanvasScaler>();
    // The defaults are read before any setter runs.
    EXPECT_EQ(scaler->get_scalingMode(), ScalingMode::FixedPixelSize);
    EXPECT_EQ(scaler->get_referenceResolution(), (Vector2{800, 600}));
    EXPECT_EQ(scaler->get_physicalUnit(), PhysicalUnit::Points);
    scaler->set_scaleFactor(0.0f);
    EXPECT_FLOAT_EQ(scaler->get_scaleFactor(), 0.01f);
    scaler->set_defaultSpriteDPI(0.5f);
    EXPECT_FLOAT_EQ(scaler->get_defaultSpriteDPI(), 1.0f);
    // The reference is a divisor when the scale follows the screen, so a width of 0 is moved away
    // from zero. The sign is kept: 0 becomes 0.00001 and -0.000001 becomes -0.00001.
    scaler->set_referenceResolution(Vector2{0.0f, 600.0f});
    EXPECT_FLOAT_EQ(scaler->get_referenceResolution().x, 0.00001f);
    scaler->set_referenceResolution(Vector2{-0.000001f, 600.0f});
    EXPECT_FLOAT_EQ(scaler->get_referenceResolution().x, -0.00001f);
}

TEST(CanvasScaler, StoredFieldsCarryTheirTooltips)
{
    const std::pair<const char*, const char*> cases[] = {
        {"m_ScalingMode", "Determines how UI elements in the Canvas are scaled."},
        {"m_ReferencePixelsPerUnit", "If a sprite has this 'Pixels Per Unit' setting, then one pixel in the sprite will cover one unit in the UI."},
        {"m_ScaleFactor", "Scales all UI elements in the Canvas by this factor."},
        {"m_ReferenceResolution",
            "The resolution the UI layout is designed for. If the screen resolution is larger, the UI will be scaled up, and if it's smaller, the UI "
            "will be scaled down. This is done in accordance with the Screen Match Mode."},
        {"m_ScreenMatchMode", "A mode used to scale the canvas area if the aspect ratio of the current resolution doesn't fit the reference resolution."},
        {"m_WidthHeightBlend", "Determines if the scaling is using the width or height as reference, or a mix in between."},
        {"m_PhysicalUnit", "The physical unit to specify positions and sizes in."},
        {"m_FallbackDpi", "The DPI to assume if the screen DPI is not known."},
        {"m_SpriteDpi",
            "The pixels per inch to use for sprites that have a 'Pixels Per Unit' setting that matches the 'Reference Pixels Per Unit' setting."},
        {"m_BitmapPixelsPerUnit", "The amount of pixels per unit to use for dynamically created bitmaps in the UI, such as Text."},
    };
    for (const auto& c : cases)
    {
        const mr::Field* field = mr::ManagedClassOf<CanvasScaler>()->FindField(c.first);
        // Stops the test on a missing or renamed field before its attributes are read through a
        // null pointer.
        ASSERT_NE(field, nullptr) << c.first;
        std::string tooltip;
        for (const mr::CustomAttribute& a : field->attributes)
        {
            // An attribute names its class either through a getter or directly; the getter is used
            // when there is one. The class is compared before the cast below, as a field can carry
            // other attributes too.
            const mr::Class* klass = a.classGetter ? a.classGetter() : a.attributeClass;
            if (klass == mr::ManagedClassOf<TooltipAttribute>())
                tooltip = static_cast<TooltipAttribute*>(a.GetInstance())->tooltip->ToUtf8();
        }
        // A field without a tooltip leaves the text empty and fails here, with the field's name in
        // the message.
        EXPECT_EQ(tooltip, c.second) << c.first;
    }
}

TEST(CanvasScaler, DrivesOnlyRootCanvasesAndResetsThemWhenDisabled)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeCanvas("Root", RenderMode::ScreenSpaceOverlay);
    Ref<Canvas> canvas = root->GetComponentOf<Canvas>();
    Ref<CanvasScaler> scaler = LayoutScene::Add<CanvasScaler>(root);
    scaler->set_scaleFactor(2.0f);
    scaler->set_referencePixelsPerUnit(50.0f);
    // The canvas is checked only after Update, which the test calls itself instead of waiting for
    // a frame.
    scaler->Update();
    EXPECT_FLOAT_EQ(canvas->get_scaleFactor(), 2.0f);
    EXPECT_FLOAT_EQ(canvas->get_referencePixelsPerUnit(), 50.0f);

    // Following the screen: the screen's size over the reference.
    scaler->set_scalingMode(ScalingMode::FollowScreenSize);
    // Half the screen on both axes makes both ratios 2, so the expected scale does not depend on
    // the screen the test runs on, nor on the match mode or blend.
    scaler->set_referenceResolution(Vector2{static_cast<float>(Screen::get_width()) / 2, static_cast<float>(Screen::get_height()) / 2});
    scaler->Update();
    EXPECT_NEAR(canvas->get_scaleFactor(), 2.0f, 1e-4f);
    {
        LogCapture log;
        scaler->set_screenMatchMode(static_cast<ScreenMatchMode>(9));
        scaler->Update();
        // The second update meets the same unknown mode, yet the count below stays 1: the message
        // is not repeated on every update.
        scaler->Update();
        // The canvas keeps its own smallest scale for the 0 it is handed.
        EXPECT_LT(canvas->get_scaleFactor(), 0.01f);
        EXPECT_EQ(LayoutTests::CountContaining(log, "screen match mode 9 is unknown"), 1u);
    }

    // Disabled: the neutral values, not the ones the canvas had before.
    scaler->set_enabled(false);
    EXPECT_FLOAT_EQ(canvas->get_scaleFactor(), 1.0f);
    EXPECT_FLOAT_EQ(canvas->get_referencePixelsPerUnit(), 100.0f);

    // A nested canvas is never touched.
    Ref<GameObject> nested = scene.MakeCanvas("Nested", RenderMode::ScreenSpaceOverlay, root);
    Ref<Canvas> nestedCanvas = nested->GetComponentOf<Canvas>();
    Ref<CanvasScaler> nestedScaler = LayoutScene::Add<CanvasScaler>(nested);
    nestedScaler->set_scaleFactor(3.0f);
    nestedScaler->Update();
    // Only the absence of the scaler's 3 is checked; which scale a nested canvas reports is left
    // open.
    EXPECT_NE(nestedCanvas->get_scaleFactor(), 3.0f);

    // A world-space canvas takes the bitmap pixels per unit whatever the mode.
    Ref<GameObject> world = scene.MakeCanvas("World", RenderMode::WorldSpace);
    Ref<CanvasScaler> worldScaler = LayoutScene::Add<CanvasScaler>(world);
    // Following the screen would give a scale derived from the screen's size, so the 4 below shows
    // that the mode was passed over.
    worldScaler->set_scalingMode(ScalingMode::FollowScreenSize);
    worldScaler->set_dynamicPixelsPerUnit(4.0f);
    worldScaler->Update();
    EXPECT_FLOAT_EQ(world->GetComponentOf<Canvas>()->get_scaleFactor(), 4.0f);
}
// Pins the virtual slots: the six operations must follow one another, in this order, right after
// those of UIComponent. Adding a virtual before or between them, or reordering them, shifts the
// slots and fails the test.
TEST(CanvasScaler, ItsOwnOperationsTakeTheSlotsPastTheComponents)
{
    const char* const names[] = {"Update", "HandleScaling", "HandleWorldSpace", "HandleFixedPixelSize", "HandleFollowScreenSize", "HandleFixedPhysicalSize"};
    // The size of the base table is the first slot a derived class can add.
    const int32_t first = static_cast<int32_t>(UIComponent::StaticClass()->vtable.size());
    for (int32_t i = 0; i < 6; ++i)
    {
        const mr::Method* method = CanvasScaler::StaticClass()->FindMethod(names[i], 0);
        ASSERT_NE(method, nullptr) << names[i];
        EXPECT_EQ(method->slot, first + i) << names[i];
    }
}

TEST(CanvasScaler, RemembersOnlyValuesTheCanvasTook)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeCanvas("Root", RenderMode::ScreenSpaceOverlay);
    Ref<CanvasScaler> scaler = LayoutScene::Add<CanvasScaler>(root);
    // Only the canvas component is destroyed; the scaler and its game object live on, so the calls
    // below reach a scaler whose canvas is gone.
    Object::DestroyImmediate(root->GetComponentOf<Canvas>());
    // A write to a canvas that is gone raises; the scaler still holds the last values the canvas had.
    EXPECT_ANY_THROW(scaler->ApplyScaleFactor(2.0f));
    EXPECT_ANY_THROW(scaler->ApplyReferencePixelsPerUnit(50.0f));
    // The write has to raise before the new value is stored. Storing first would leave 2 and 50
    // here, values that no canvas ever received.
    EXPECT_FLOAT_EQ(scaler->m_AppliedScaleFactor, 1.0f);
    EXPECT_FLOAT_EQ(scaler->m_AppliedReferencePixelsPerUnit, 100.0f);
}
} // namespace CanvasScalerTests
