// The selectable base on its own: the animator triggers of the animation transition, the image setter
// that leaves the shown state alone, the automatic search, and what the class shows of its fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Animation/Animation.h"
#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Controls/Tests/AnimatorTestSupport.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/Image.h"

namespace UITests
{
using namespace OrvixEngine::UI;

// Journals the state transitions it is asked for.
class JournalSelectable : public Selectable
{
    MR_CLASS(JournalSelectable, Selectable)
    void DoStateTransition(SelectionState state, bool instant) override
    {
        ++transitions;
        Super::DoStateTransition(state, instant);
    }
    int32_t transitions;
};
MR_DESCRIBE(JournalSelectable, "TestScripts.dll", "UITests")
{
    MR_FIELD(transitions);
    MR_CTOR();
    MR_VIRTUAL(DoStateTransition);
}

namespace
{
class SelectableTest : public ::testing::Test
{
protected:
    // Which of the four state triggers the animator holds set, in state order.
    std::string SetTriggers()
    {
        std::string set;
        for (const char* name : {"Normal", "Highlighted", "Pressed", "Disabled"})
            if (StateTriggerIsSet(animator->m_CachedNativePtr, name))
                set += set.empty() ? name : std::string(" ") + name;
        return set;
    }
    UIScene scene;
    Ref<OrvixEngine::Animator> animator;
};
} // namespace

TEST_F(SelectableTest, TheAnimationTransitionResetsTheStateTriggersAndSetsTheNewStatesOne)
{
    Ref<GameObject> go = scene.Make("Animated");
    animator = UIScene::Add<OrvixEngine::Animator>(go);
    Ref<Selectable> selectable = UIScene::Add<Selectable>(go);
    ASSERT_EQ(selectable->get_animator(), animator);
    selectable->set_transition(Transition::Animation);
    Ref<PointerEventRecord> pointer = PointerEventRecord::New(nullptr);
    {
        // Without a controller nothing is bound: nothing fires and nothing complains.
        LogCapture log;
        selectable->ReceivePointerEnter(pointer);
        EXPECT_EQ(log.Count(), 0u);
    }
    void* controller = GiveStateTriggerController(animator->m_CachedNativePtr);
    selectable->ReceivePointerExit(pointer);
    EXPECT_EQ(SetTriggers(), "Normal");
    selectable->ReceivePointerEnter(pointer);
    EXPECT_EQ(SetTriggers(), "Highlighted") << "the normal trigger was reset";
    selectable->set_interactable(false);
    EXPECT_EQ(SetTriggers(), "Disabled");
    selectable->set_interactable(true);

    const struct
    {
        const char* what;
        bool animatorEnabled;
        Transition transition;
        const char* normalName;
    } quiet[] = {
        {"a disabled animator", false, Transition::Animation, "Normal"},
        {"another transition", true, Transition::ColorTint, "Normal"},
        {"an empty trigger name", true, Transition::Animation, ""},
    };
    for (const auto& row : quiet)
    {
        selectable->ReceivePointerEnter(pointer);
        const std::string before = SetTriggers();
        animator->set_enabled(row.animatorEnabled);
        selectable->get_animationTriggers()->set_normalTrigger(mr::Str(row.normalName));
        selectable->set_transition(row.transition);
        selectable->ReceivePointerExit(pointer);
        EXPECT_EQ(SetTriggers(), before) << row.what << " fires nothing";
        animator->set_enabled(true);
        selectable->get_animationTriggers()->set_normalTrigger(mr::Str("Normal"));
        selectable->set_transition(Transition::Animation);
    }
    OrvixEngine::Object::DestroyImmediate(go);
    FreeStateTriggerController(controller);
}

TEST_F(SelectableTest, SettingTheImageLeavesTheShownStateWhereSettingTheTargetGraphicReappliesIt)
{
    Ref<GameObject> go = scene.Make("Face");
    Ref<JournalSelectable> selectable = UIScene::Add<JournalSelectable>(go);
    Ref<Image> image = UIScene::Add<Image>(go);
    selectable->transitions = 0;
    selectable->set_image(image);
    EXPECT_EQ(selectable->get_targetGraphic(), image);
    EXPECT_EQ(selectable->transitions, 0);
    selectable->set_targetGraphic(nullptr);
    EXPECT_EQ(selectable->transitions, 1);
}

TEST_F(SelectableTest, AutomaticNavigationPrefersTheNearestInLineAndOnATieTheEarlierEnabled)
{
    auto at = [this](const char* name, float x, float y) {
        Ref<GameObject> go = scene.Make(name);
        go->get_transform()->set_position(OrvixEngine::Vector3{x, y, 0.0f});
        return UIScene::Add<Selectable>(go);
    };
    Ref<Selectable> origin = at("Origin", 0, 0);
    Ref<Selectable> a = at("A", 100, 0);
    Ref<Selectable> b = at("B", 100, 0);
    at("Diagonal", 50, 50); // along 50 over 5000: the same score as A and B
    at("Behind", -10, 0);
    EXPECT_EQ(NameOf(origin->FindSelectableOnRight()->get_gameObject()), "A");
    a->set_enabled(false);
    a->set_enabled(true);
    EXPECT_EQ(NameOf(origin->FindSelectableOnRight()->get_gameObject()), "B") << "A now comes after B in enabling order";
    EXPECT_EQ(NameOf(origin->FindSelectableOnLeft()->get_gameObject()), "Behind");
    Navigation none = Navigation::get_defaultNavigation();
    none.m_Mode = NavigationMode::None;
    b->set_navigation(none);
    EXPECT_EQ(NameOf(origin->FindSelectableOnRight()->get_gameObject()), "Diagonal") << "a selectable without navigation is passed over";
}

TEST(SelectableFields, TheInteractableFlagCarriesItsTooltipAndTheFlagsTheirAccessors)
{
    const mr::Field* field = mr::ManagedClassOf<Selectable>()->FindField("m_Interactable");
    ASSERT_NE(field, nullptr);
    const OrvixEngine::TooltipAttribute* tooltip = nullptr;
    for (const mr::CustomAttribute& a : field->attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<OrvixEngine::TooltipAttribute>())
            tooltip = static_cast<const OrvixEngine::TooltipAttribute*>(a.GetInstance());
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->tooltip->ToUtf8(), "Can the Selectable be interacted with?");
    // Subclasses written as scripts reach the pointer and selection flags through their accessors.
    const mr::Class* klass = mr::ManagedClassOf<Selectable>();
    for (const char* flag : {"isPointerInside", "isPointerDown", "hasSelection"})
    {
        EXPECT_NE(klass->FindMethod((std::string("get_") + flag).c_str(), 0), nullptr) << flag;
        EXPECT_NE(klass->FindMethod((std::string("set_") + flag).c_str(), 1), nullptr) << flag;
    }
    // Scripts name the transition kinds by the enumeration's own name.
    const mr::Class* transition = mr::FindClass(kUIImage, kUINamespace, "Transition");
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition, mr::ManagedClassOf<Transition>());
}
} // namespace UITests
