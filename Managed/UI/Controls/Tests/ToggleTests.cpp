// Toggles alone and in groups: the value event on every switch, exclusivity in registration order, the
// last toggle on refusing to go off, moving between groups, and the check mark following the state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/Graphic.h"

namespace UITests
{
using namespace OrvixEngine::UI;

// A plain quad for the check mark.
class CheckQuad : public Graphic
{
    MR_CLASS(CheckQuad, Graphic)
};
MR_DESCRIBE(CheckQuad, "TestScripts.dll", "UITests") { MR_CTOR(); }

namespace
{
class ToggleTest : public ::testing::Test
{
protected:
    Ref<Toggle> MakeToggle(const char* name, bool on = false)
    {
        Ref<GameObject> go = scene.Make(name);
        Ref<Toggle> toggle = UIScene::Add<Toggle>(go);
        toggle->set_isOn(on);
        std::vector<std::string>* heard = &journal;
        const std::string label = name;
        names.push_back(label);
        const size_t index = names.size() - 1;
        std::vector<std::string>* known = &names;
        toggle->get_onValueChanged()->AddListener(ToggleEvent::Action::Create([heard, known, index](bool value) {
            heard->push_back((*known)[index] + (value ? " on" : " off"));
        }));
        return toggle;
    }
    Ref<ToggleGroup> MakeGroup(bool allowSwitchOff)
    {
        Ref<ToggleGroup> group = UIScene::Add<ToggleGroup>(scene.Make("Group"));
        group->set_allowSwitchOff(allowSwitchOff);
        return group;
    }
    static void Click(Ref<Toggle> toggle, PointerButton button = PointerButton::Left)
    {
        Ref<PointerEventRecord> record = PointerEventRecord::New(nullptr);
        record->pointerButton = button;
        toggle->ReceivePointerClick(record);
    }
    UIScene scene;
    std::vector<std::string> journal;
    std::vector<std::string> names;
};
} // namespace

TEST_F(ToggleTest, SwitchesOnClickAndSubmitAndReportsRealChanges)
{
    Ref<Toggle> toggle = MakeToggle("A");
    Click(toggle);
    Click(toggle, PointerButton::Right);
    toggle->ReceiveSubmit(UIEventRecord::New(nullptr));
    toggle->set_isOn(false);
    toggle->set_interactable(false);
    Click(toggle);
    toggle->SetIsOn(true, false);
    EXPECT_EQ(journal, (std::vector<std::string>{"A on", "A off"})) << "right clicks, the same value, a disabled control and a silent set raise nothing";
    EXPECT_TRUE(toggle->get_isOn());
}

TEST_F(ToggleTest, AGroupKeepsOneToggleOn)
{
    Ref<ToggleGroup> group = MakeGroup(false);
    Ref<Toggle> a = MakeToggle("A", true);
    Ref<Toggle> b = MakeToggle("B");
    Ref<Toggle> c = MakeToggle("C", true);
    a->set_group(group);
    b->set_group(group);
    c->set_group(group);
    EXPECT_FALSE(a->get_isOn()) << "C joined while on";
    journal.clear();

    Click(b);
    EXPECT_EQ(journal, (std::vector<std::string>{"C off", "B on"})) << "the others go off first, in registration order";
    journal.clear();
    Click(b);
    EXPECT_TRUE(b->get_isOn());
    EXPECT_EQ(journal, (std::vector<std::string>{"B on"})) << "the last one on stays on and still reports";

    journal.clear();
    group->SetAllTogglesOff();
    EXPECT_FALSE(group->AnyTogglesOn());
    EXPECT_FALSE(group->get_allowSwitchOff());
    EXPECT_EQ(journal, (std::vector<std::string>{"B off"}));

    group->set_allowSwitchOff(true);
    Click(a);
    Click(a);
    EXPECT_FALSE(group->AnyTogglesOn());
    Click(c);
    Ref<System::Collections::IEnumerator> on = group->ActiveToggles();
    ASSERT_TRUE(on->MoveNext());
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(mr::Cast<Toggle>(on->get_Current()), c));
    EXPECT_FALSE(on->MoveNext());
}

TEST_F(ToggleTest, MovingAndDisablingChangeTheRegistration)
{
    Ref<ToggleGroup> first = MakeGroup(true);
    Ref<ToggleGroup> second = MakeGroup(true);
    Ref<Toggle> a = MakeToggle("A", true);
    Ref<Toggle> b = MakeToggle("B", true);
    a->set_group(first);
    b->set_group(second);
    a->set_group(second);
    EXPECT_FALSE(b->get_isOn()) << "the new group turns its other toggles off";
    EXPECT_FALSE(first->AnyTogglesOn()) << "the old group no longer lists it";
    EXPECT_THROW(first->NotifyToggleOn(a), mr::ManagedException);

    // A disabled toggle keeps its group and is no longer registered.
    a->set_enabled(false);
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(a->get_group(), second));
    EXPECT_FALSE(second->AnyTogglesOn());
    a->set_enabled(true);
    EXPECT_TRUE(second->AnyTogglesOn());
}

TEST_F(ToggleTest, TheCheckMarkShowsTheState)
{
    Ref<GameObject> mark = scene.Make("Check");
    UIScene::Add<OrvixEngine::RectTransform>(mark);
    Ref<OrvixEngine::CanvasRenderer> renderer = UIScene::Add<OrvixEngine::CanvasRenderer>(mark);
    Ref<CheckQuad> check = UIScene::Add<CheckQuad>(mark);
    Ref<Toggle> toggle = MakeToggle("A");
    toggle->set_toggleTransition(ToggleTransition::None);
    toggle->set_graphic(check);
    toggle->set_isOn(true);
    EXPECT_FLOAT_EQ(renderer->GetColor().a, 1.0f);
    toggle->set_isOn(false);
    EXPECT_FLOAT_EQ(renderer->GetColor().a, 0.0f);

    // An animation that showed the mark is undone, listeners told.
    journal.clear();
    renderer->SetColor(OrvixEngine::Color{1, 1, 1, 1});
    toggle->OnDidApplyAnimationProperties();
    EXPECT_FALSE(toggle->get_isOn());
    EXPECT_EQ(journal, (std::vector<std::string>{"A off"}));
}
// The state's stored field is read under its former name too, and carries its inspector tooltip.
TEST(ToggleField, TheStateFieldKeepsItsFormerNameAndTooltip)
{
    const mr::Field* isOn = mr::ManagedClassOf<Toggle>()->FindField("m_IsOn");
    ASSERT_NE(isOn, nullptr);
    std::string former, tooltip;
    for (const mr::CustomAttribute& a : isOn->attributes)
    {
        const mr::Class* klass = a.classGetter ? a.classGetter() : a.attributeClass;
        if (klass == mr::ManagedClassOf<OrvixEngine::Serialization::FormerlySerializedAsAttribute>())
            former = static_cast<OrvixEngine::Serialization::FormerlySerializedAsAttribute*>(a.GetInstance())->m_oldName->ToUtf8();
        if (klass == mr::ManagedClassOf<OrvixEngine::TooltipAttribute>())
            tooltip = static_cast<OrvixEngine::TooltipAttribute*>(a.GetInstance())->tooltip->ToUtf8();
    }
    EXPECT_EQ(former, "m_IsActive");
    EXPECT_EQ(tooltip, "Is the toggle currently on or off?");
}
} // namespace UITests
