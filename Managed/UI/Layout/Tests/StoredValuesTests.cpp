// Scene data read into the UI components: values past their enumerations are kept as read without a warning,
// numbers that are not finite fall back to the defaults after loading, each with one warning.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Effects/MeshEffects.h"
#include "Managed/UI/Graphics/RawImage.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Layout/CanvasScaler.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Runtime/ScriptingBridge/JsonUtilityBindings.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Testing/LogCapture.h"

namespace StoredValuesTests
{
using namespace OrvixEngine;
using namespace OrvixEngine::UI;
using LayoutTests::LayoutScene;

const char* const kRefused = "is out of range or not a number; its default is used instead.";

// The stored fields of `target` read from `json` by the managed field reader, as scene data is.
void Read(Ref<System::Object> target, const char* json)
{
    JsonUtilityFromJsonInternal(ScriptingStringFromUtf8(json), target.Get(), nullptr);
}

TEST(StoredValues, EnumerationsPastTheirMembersAreKeptAsRead)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<GameObject> element = scene.MakeElement("Element", canvas);
    Ref<CanvasScaler> scaler = LayoutScene::Add<CanvasScaler>(canvas);
    Ref<GraphicRaycaster> raycaster = LayoutScene::Add<GraphicRaycaster>(canvas);
    Ref<Text> text = LayoutScene::Add<Text>(element);
    Ref<Selectable> selectable = LayoutScene::Add<Selectable>(element);
    struct Case
    {
        const char* name;
        Ref<System::Object> target;
        const char* json;
        std::function<bool()> holds;
        size_t warnings;
    };
    const Case cases[] = {
        // The scaler's modes stay as read: its scaling step has an answer for every value.
        {"scale mode", scaler, R"({"m_ScalingMode":7})", [&] { return static_cast<int>(scaler->get_scalingMode()) == 7; }, 0},
        {"good scale mode", scaler, R"({"m_ScalingMode":1})", [&] { return scaler->get_scalingMode() == ScalingMode::FollowScreenSize; }, 0},
        {"screen match mode", scaler, R"({"m_ScreenMatchMode":-2})", [&] { return static_cast<int>(scaler->get_screenMatchMode()) == -2; }, 0},
        {"physical unit", scaler, R"({"m_PhysicalUnit":5})", [&] { return static_cast<int>(scaler->get_physicalUnit()) == 5; }, 0},
        // So do the raycaster's blocker kinds: a kind it has no query for blocks nothing.
        {"blockers", raycaster, R"({"m_BlockerKinds":4})", [&] { return static_cast<int>(raycaster->get_blockingObjects()) == 4; }, 0},
        // And the selectable's: a transition kind with no look shows nothing, and the neighbour search reads
        // the mode's bits (5 searches sideways only).
        {"transition", selectable, R"({"m_Transition":4})", [&] { return static_cast<int>(selectable->m_Transition) == 4; }, 0},
        {"navigation mode", selectable, R"({"m_Navigation":{"m_Mode":5}})",
            [&] { return static_cast<int>(selectable->m_Navigation.m_Mode) == 5; }, 0},
        // And the label's font record: the text generator answers every style, anchor and overflow mode.
        {"font style and alignment", text, R"({"m_FontSettings":{"m_Style":4,"m_Anchor":9,"m_HorizontalMode":2,"m_VerticalMode":-1}})",
            [&] {
                Ref<FontSettings> f = text->m_FontSettings;
                return static_cast<int>(f->get_fontStyle()) == 4 && static_cast<int>(f->get_alignment()) == 9 && f->get_horizontalMode() == 2
                    && f->get_verticalMode() == -1;
            },
            0},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Read(c.target, c.json);
        EXPECT_TRUE(c.holds()) << c.name;
        EXPECT_EQ(LayoutTests::CountContaining(log, kRefused), c.warnings) << c.name;
    }
}

// A label's font record written under the former field names is read into the current fields, and the
// sizes are brought into range after the read.
TEST(StoredValues, TheFontRecordReadsItsFormerNames)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Text> text = LayoutScene::Add<Text>(scene.MakeElement("Element", canvas));
    Read(text, R"({"m_FontSettings":{"fontSize":500,"fontStyle":2,"alignment":4,"richText":false,"m_AutoFitMin":600,"m_AutoFitMax":5}})");
    Ref<FontSettings> settings = text->m_FontSettings;
    EXPECT_EQ(settings->get_fontSize(), 300);
    EXPECT_EQ(settings->get_autoFitMin(), 300);
    EXPECT_EQ(settings->get_autoFitMax(), 300);
    EXPECT_EQ(settings->get_fontStyle(), FontStyle::Italic);
    EXPECT_EQ(settings->get_alignment(), TextAnchor::MiddleCenter);
    EXPECT_FALSE(settings->get_richText());
}

TEST(StoredValues, NumbersThatAreNotFiniteAreRefusedAfterLoading)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<GameObject> element = scene.MakeElement("Element", canvas);
    Ref<CanvasScaler> scaler = LayoutScene::Add<CanvasScaler>(canvas);
    Ref<RawImage> raw = LayoutScene::Add<RawImage>(element);
    Ref<Shadow> shadow = LayoutScene::Add<Shadow>(element);
    const float nan = std::nanf(""), inf = INFINITY;

    LogCapture log;
    scaler->m_ReferenceResolution = Vector2{750, nan};
    scaler->m_ReferencePixelsPerUnit = inf;
    scaler->m_WidthHeightBlend = 0.5f;
    scaler->OnAfterDeserialize();
    EXPECT_EQ(scaler->get_referenceResolution().x, 800.0f);
    EXPECT_EQ(scaler->get_referenceResolution().y, 600.0f);
    EXPECT_EQ(scaler->get_referencePixelsPerUnit(), 100.0f);
    EXPECT_EQ(scaler->get_matchWidthOrHeight(), 0.5f);

    raw->m_UVRect = Rect{0, 0, nan, 1};
    raw->OnAfterDeserialize();
    EXPECT_EQ(raw->get_uvRect().get_width(), 1.0f);

    // A distance past the setter's limit is clamped as the setter would; one that is no number is refused.
    shadow->m_EffectDistance = Vector2{-inf, 2};
    shadow->OnAfterDeserialize();
    EXPECT_EQ(shadow->get_effectDistance().x, 1.0f);
    EXPECT_EQ(shadow->get_effectDistance().y, -1.0f);
    shadow->m_EffectDistance = Vector2{900, 2};
    shadow->OnAfterDeserialize();
    EXPECT_EQ(shadow->get_effectDistance().x, 600.0f);
    EXPECT_EQ(shadow->get_effectDistance().y, 2.0f);

    EXPECT_EQ(LayoutTests::CountContaining(log, kRefused), 4u);
    EXPECT_EQ(LayoutTests::CountContaining(log, "The stored reference resolution of Canvas"), 1u);
}
} // namespace StoredValuesTests

namespace StoredValuesTests
{
// The records a selectable carries are stored with it, not only its plain fields.
TEST(StoredValues, ASelectablesRecordsAreReadWithIt)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Selectable> selectable = LayoutScene::Add<Selectable>(scene.MakeElement("Element", canvas));
    Read(selectable, R"({"m_Transition":2,"m_Colors":{"m_Normal":{"r":1,"g":0,"b":0,"a":1},"m_FadeDuration":0.5},"m_Navigation":{"m_Mode":4}})");
    EXPECT_EQ(selectable->m_Transition, Transition::SpriteSwap);
    EXPECT_EQ(selectable->m_Colors.m_Normal.g, 0.0f);
    EXPECT_EQ(selectable->m_Colors.m_FadeDuration, 0.5f);
    EXPECT_EQ(selectable->m_Navigation.m_Mode, NavigationMode::Explicit);
}
} // namespace StoredValuesTests
