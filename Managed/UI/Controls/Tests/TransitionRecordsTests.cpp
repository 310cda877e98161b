// The records of selectable controls: navigation, colour block and sprite state equality, defaults.
#include <gtest/gtest.h>

#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"

namespace UITests
{
using namespace OrvixEngine::UI;

namespace
{
TEST(TransitionRecords, NavigationComparesModesAndNeighboursAsEngineObjects)
{
    UIScene scene;
    Ref<Selectable> neighbour = UIScene::Add<Selectable>(scene.Make("Neighbour"));
    const Navigation automatic = Navigation::get_defaultNavigation();
    EXPECT_EQ(automatic.m_Mode, NavigationMode::Automatic);
    EXPECT_TRUE(automatic.Equals(Navigation::get_defaultNavigation()));

    Navigation left = automatic;
    left.m_SelectOnLeft = neighbour;
    EXPECT_FALSE(left.Equals(automatic));
    OrvixEngine::Object::DestroyImmediate(neighbour);
    EXPECT_TRUE(left.Equals(automatic)) << "a destroyed neighbour equals none";
    Navigation none = automatic;
    none.m_Mode = NavigationMode::None;
    EXPECT_FALSE(none.Equals(automatic));
}

TEST(TransitionRecords, ColourBlocksCompareColoursApproximatelyAndTimesExactly)
{
    const TransitionColors defaults = TransitionColors::get_defaults();
    EXPECT_FLOAT_EQ(defaults.m_Highlighted.r, 0.9607843f);
    EXPECT_FLOAT_EQ(defaults.m_Pressed.g, 0.78431374f);
    EXPECT_FLOAT_EQ(defaults.m_Disabled.a, 0.5019608f);
    EXPECT_EQ(defaults.m_TintMultiplier, 1.0f);
    EXPECT_FLOAT_EQ(defaults.m_FadeDuration, 0.1f);

    TransitionColors colour = defaults;
    colour.m_Pressed.b += 1e-6f;
    EXPECT_TRUE(TransitionColors::op_Equality(colour, defaults));
    TransitionColors fade = defaults;
    fade.m_FadeDuration += 1e-6f;
    EXPECT_TRUE(TransitionColors::op_Inequality(fade, defaults));
    EXPECT_TRUE(defaults.Equals(mr::Box(defaults)));
    EXPECT_FALSE(defaults.Equals(mr::Box(Navigation::get_defaultNavigation()))) << "another record type";
    EXPECT_FALSE(defaults.Equals(Ref<System::Object>(mr::Str("colours"))));

    // Scripts see both comparisons, and the multiplier's editing range.
    const mr::Class* block = mr::ManagedClassOf<TransitionColors>();
    int32_t typed = 0, general = 0;
    for (const mr::Method& m : block->methods)
        if (m.name == "Equals" && m.parameters.size() == 1 && m.parameters[0].typeGetter)
            (m.parameters[0].typeGetter() == block ? typed : general) += 1;
    EXPECT_EQ(typed, 1);
    EXPECT_EQ(general, 1);
    const mr::Field* multiplier = block->FindField("m_TintMultiplier");
    ASSERT_NE(multiplier, nullptr);
    const OrvixEngine::RangeAttribute* range = nullptr;
    for (const mr::CustomAttribute& a : multiplier->attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<OrvixEngine::RangeAttribute>())
            range = static_cast<const OrvixEngine::RangeAttribute*>(a.GetInstance());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->min, 1.0f);
    EXPECT_EQ(range->max, 5.0f);
}

TEST(TransitionRecords, TriggersStartWithOneNamePerState)
{
    Ref<TransitionTriggers> triggers = mr::New<TransitionTriggers>();
    const std::vector<std::string> names = {triggers->get_normalTrigger()->ToUtf8(), triggers->get_highlightedTrigger()->ToUtf8(),
        triggers->get_pressedTrigger()->ToUtf8(), triggers->get_disabledTrigger()->ToUtf8()};
    EXPECT_EQ(names, (std::vector<std::string>{"Normal", "Highlighted", "Pressed", "Disabled"}));
}
} // namespace
} // namespace UITests
