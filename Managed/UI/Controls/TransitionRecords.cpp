/*
 * Compares the records behind a selectable control's look and navigation, supplies their stock
 * values, and describes each type to the managed runtime. Equality runs field by field: object
 * references go through one shared helper, colours through the engine's own operator, plain
 * numbers directly. The describe blocks list fields and methods by hand, so a member added in the
 * header stays unknown to the runtime until it is listed here too. Former names in those blocks
 * tie current fields to the names that stored data may still use.
 */
#include "Managed/UI/Controls/TransitionRecords.h"

#include "Managed/UI/Controls/Selectable.h"

namespace OrvixEngine::UI
{
namespace
{
// Taking the engine's base object lets neighbours and sprites share one comparison. Comparing raw
// pointers instead would tell a destroyed object from null, which the engine's equality does not.
bool SameReference(Ref<OrvixEngine::Object> a, Ref<OrvixEngine::Object> b) { return OrvixEngine::Object::op_Equality(a, b); }
// Takes levels on the 0 to 255 scale and stores them on the 0 to 1 scale: 200 becomes about 0.784,
// and an alpha of 128 about 0.502.
Color Grey(float level, float alpha) { return Color{level / 255.0f, level / 255.0f, level / 255.0f, alpha / 255.0f}; }
} // namespace

bool Navigation::Equals(const Navigation& other) const
{
    // The mode is tested first, so records with different modes never reach the object
    // comparisons. The neighbours count in every mode: two Automatic records that store different
    // neighbours are unequal.
    return m_Mode == other.m_Mode && SameReference(m_SelectOnUp, other.m_SelectOnUp) && SameReference(m_SelectOnDown, other.m_SelectOnDown) &&
        SameReference(m_SelectOnLeft, other.m_SelectOnLeft) && SameReference(m_SelectOnRight, other.m_SelectOnRight);
}

TransitionColors TransitionColors::get_defaults()
{
    // The values are matched to fields by position: normal, highlighted, pressed, disabled,
    // multiplier, fade time. The first four share one type, so reordering them in the struct would
    // swap colours without a compile error. Disabled is the pressed grey at about half alpha.
    return TransitionColors{Grey(255.0f, 255.0f), Grey(245.0f, 255.0f), Grey(200.0f, 255.0f), Grey(200.0f, 128.0f), 1.0f, 0.1f};
}

bool TransitionColors::Equals(const TransitionColors& other) const
{
    return m_Normal == other.m_Normal && m_Highlighted == other.m_Highlighted && m_Pressed == other.m_Pressed && m_Disabled == other.m_Disabled &&
        m_TintMultiplier == other.m_TintMultiplier && m_FadeDuration == other.m_FadeDuration;
}

bool TransitionColors::Equals(Ref<System::Object> other) const
{
    // Null and the class are ruled out before unboxing, because the unboxed bytes are only
    // meaningful for this exact type. A boxed value of another type gives false, not an exception.
    if (!other || other->GetClass() != mr::ClassOf<TransitionColors>::Get())
        return false;
    return Equals(mr::Unbox<TransitionColors>(other));
}

bool SpriteState::Equals(const SpriteState& other) const
{
    return SameReference(m_HighlightedSprite, other.m_HighlightedSprite) && SameReference(m_PressedSprite, other.m_PressedSprite) &&
        SameReference(m_DisabledSprite, other.m_DisabledSprite);
}

void TransitionTriggers::ctor()
{
    Super::ctor();
    // These are starting values set per instance; a setter changes the name for one record and
    // leaves the others alone.
    m_NormalName = mr::Lit<"Normal">();
    m_HighlightedName = mr::Lit<"Highlighted">();
    m_PressedName = mr::Lit<"Pressed">();
    m_DisabledName = mr::Lit<"Disabled">();
}

MR_DESCRIBE(TransitionTriggers, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_NormalName, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("normalTrigger");
    // Two former names lead to this one field, so data stored under either can reach it. Dropping
    // one of the strings would leave data stored under that name without a field.
    MR_FIELD(m_HighlightedName, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("highlightedTrigger").UI_FORMER_NAME("m_SelectedTrigger");
    MR_FIELD(m_PressedName, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("pressedTrigger");
    MR_FIELD(m_DisabledName, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("disabledTrigger");
    MR_CTOR();
    MR_METHOD(get_normalTrigger);
    MR_METHOD(set_normalTrigger);
    MR_METHOD(get_highlightedTrigger);
    MR_METHOD(set_highlightedTrigger);
    MR_METHOD(get_pressedTrigger);
    MR_METHOD(set_pressedTrigger);
    MR_METHOD(get_disabledTrigger);
    MR_METHOD(set_disabledTrigger);
}
} // namespace OrvixEngine::UI

using namespace OrvixEngine;
using namespace OrvixEngine::UI;

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::NavigationMode, kUIImage, kUINamespace)
{
    // Written by hand and not derived from the C++ enum, so names and numbers must be kept equal
    // to NavigationMode in the header.
    b.EnumValues({{"None", 0}, {"Horizontal", 1}, {"Vertical", 2}, {"Automatic", 3}, {"Explicit", 4}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::Navigation, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Mode, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_SelectOnUp, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("selectOnUp");
    MR_FIELD(m_SelectOnDown, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("selectOnDown");
    MR_FIELD(m_SelectOnLeft, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("selectOnLeft");
    MR_FIELD(m_SelectOnRight, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("selectOnRight");
    MR_METHOD(get_mode);
    MR_METHOD(set_mode);
    MR_METHOD(get_selectOnUp);
    MR_METHOD(set_selectOnUp);
    MR_METHOD(get_selectOnDown);
    MR_METHOD(set_selectOnDown);
    MR_METHOD(get_selectOnLeft);
    MR_METHOD(set_selectOnLeft);
    MR_METHOD(get_selectOnRight);
    MR_METHOD(set_selectOnRight);
    // A static method needs its flags spelled out; the instance accessors above rely on the
    // macro's default.
    MR_METHOD(get_defaultNavigation, mr::kMethodPublic | mr::kMethodStatic);
    b.template Method<static_cast<bool (Navigation::*)(const Navigation&) const>(&Navigation::Equals)>("Equals");
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::TransitionColors, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Normal, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("normalColor");
    MR_FIELD(m_Highlighted, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("highlightedColor").UI_FORMER_NAME("m_SelectedColor");
    MR_FIELD(m_Pressed, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("pressedColor");
    MR_FIELD(m_Disabled, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("disabledColor");
    // The range is metadata on the field and does not restrict set_tintMultiplier, which stores
    // what it is given. The stock multiplier of 1 sits at the lower bound.
    MR_FIELD(m_TintMultiplier, mr::kFieldPrivate).Attr<SerializeField>().Attr<RangeAttribute>([](RangeAttribute* a) {
        a->min = 1.0f;
        a->max = 5.0f;
    });
    MR_FIELD(m_FadeDuration, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("fadeDuration");
    MR_METHOD(get_normalColor);
    MR_METHOD(set_normalColor);
    MR_METHOD(get_highlightedColor);
    MR_METHOD(set_highlightedColor);
    MR_METHOD(get_pressedColor);
    MR_METHOD(set_pressedColor);
    MR_METHOD(get_disabledColor);
    MR_METHOD(set_disabledColor);
    MR_METHOD(get_tintMultiplier);
    MR_METHOD(set_tintMultiplier);
    MR_METHOD(get_fadeDuration);
    MR_METHOD(set_fadeDuration);
    MR_METHOD(get_defaults, mr::kMethodPublic | mr::kMethodStatic);
    // Equals has two overloads, so its bare address would be ambiguous; each cast picks one by
    // signature. Both are registered under the same name and differ only in their parameter.
    b.template Method<static_cast<bool (TransitionColors::*)(const TransitionColors&) const>(&TransitionColors::Equals)>("Equals");
    b.template Method<static_cast<bool (TransitionColors::*)(Ref<System::Object>) const>(&TransitionColors::Equals)>("Equals");
    MR_METHOD(op_Equality, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(op_Inequality, mr::kMethodPublic | mr::kMethodStatic);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::SpriteState, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_HighlightedSprite, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("highlightedSprite").UI_FORMER_NAME("m_SelectedSprite");
    MR_FIELD(m_PressedSprite, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("pressedSprite");
    MR_FIELD(m_DisabledSprite, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("disabledSprite");
    MR_METHOD(get_highlightedSprite);
    MR_METHOD(set_highlightedSprite);
    MR_METHOD(get_pressedSprite);
    MR_METHOD(set_pressedSprite);
    MR_METHOD(get_disabledSprite);
    MR_METHOD(set_disabledSprite);
    b.template Method<static_cast<bool (SpriteState::*)(const SpriteState&) const>(&SpriteState::Equals)>("Equals");
}
