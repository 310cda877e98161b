/*
 * Keeps plain data with accessors that store and return without checks or notifications, so code
 * that changes a record must itself make the control react. Navigation, the colours and the
 * sprites are structs: a setter called on a copy changes that copy alone. The trigger names live
 * in a class and are shared through references. The struct fields have no initialisers, so a
 * usable colour or navigation record starts from the static defaults.
 */
#pragma once
// The records a selectable control carries: how navigation leaves it, the colours, sprites and animator
// trigger names of its visual states.
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class Selectable;

// Bits 1 and 2 allow the automatic search along the horizontal and vertical axis; Explicit uses the four
// neighbours as they are.
enum class NavigationMode : int32_t
{
    None = 0,
    Horizontal = 1,
    Vertical = 2,
    // Horizontal and Vertical combined, 1 | 2 = 3, so a test for either axis bit succeeds.
    // Explicit is 4 and shares no bit with them: 4 & 3 = 0.
    Automatic = 3,
    Explicit = 4,
};

struct Navigation
{
    // get_defaultNavigation fills the fields by position, so the mode must stay first.
    NavigationMode m_Mode;
    // Null means no neighbour on that side. Changing the mode leaves the four references in place,
    // so they are still there when the mode returns to Explicit.
    Ref<Selectable> m_SelectOnUp;
    Ref<Selectable> m_SelectOnDown;
    Ref<Selectable> m_SelectOnLeft;
    Ref<Selectable> m_SelectOnRight;

    NavigationMode get_mode() const { return m_Mode; }
    void set_mode(NavigationMode value) { m_Mode = value; }
    Ref<Selectable> get_selectOnUp() const { return m_SelectOnUp; }
    void set_selectOnUp(Ref<Selectable> value) { m_SelectOnUp = value; }
    Ref<Selectable> get_selectOnDown() const { return m_SelectOnDown; }
    void set_selectOnDown(Ref<Selectable> value) { m_SelectOnDown = value; }
    Ref<Selectable> get_selectOnLeft() const { return m_SelectOnLeft; }
    void set_selectOnLeft(Ref<Selectable> value) { m_SelectOnLeft = value; }
    Ref<Selectable> get_selectOnRight() const { return m_SelectOnRight; }
    void set_selectOnRight(Ref<Selectable> value) { m_SelectOnRight = value; }
    // Differs from a zeroed record, whose mode would be None.
    static Navigation get_defaultNavigation() { return Navigation{NavigationMode::Automatic, nullptr, nullptr, nullptr, nullptr}; }
    // Neighbours compare as engine objects: a destroyed one equals none.
    bool Equals(const Navigation& other) const;
};

// The colour of each visual state, a multiplier and the cross-fade time.
struct TransitionColors
{
    Color m_Normal;
    Color m_Highlighted;
    Color m_Pressed;
    Color m_Disabled;
    // Stored unclamped. A zeroed record holds 0 here, while get_defaults gives 1.
    float m_TintMultiplier;
    float m_FadeDuration;

    Color get_normalColor() const { return m_Normal; }
    void set_normalColor(Color value) { m_Normal = value; }
    Color get_highlightedColor() const { return m_Highlighted; }
    void set_highlightedColor(Color value) { m_Highlighted = value; }
    Color get_pressedColor() const { return m_Pressed; }
    void set_pressedColor(Color value) { m_Pressed = value; }
    Color get_disabledColor() const { return m_Disabled; }
    void set_disabledColor(Color value) { m_Disabled = value; }
    float get_tintMultiplier() const { return m_TintMultiplier; }
    void set_tintMultiplier(float value) { m_TintMultiplier = value; }
    float get_fadeDuration() const { return m_FadeDuration; }
    void set_fadeDuration(float value) { m_FadeDuration = value; }
    static TransitionColors get_defaults();
    // Colours by the engine's colour equality, the two numbers exactly.
    bool Equals(const TransitionColors& other) const;
    bool Equals(Ref<System::Object> other) const;
    static bool op_Equality(TransitionColors a, TransitionColors b) { return a.Equals(b); }
    // Negates the same Equals that op_Equality calls, so the two operators cannot disagree. The
    // arguments are copies, and neither operator changes the caller's records.
    static bool op_Inequality(TransitionColors a, TransitionColors b) { return !a.Equals(b); }
};

// Covers three states only: there is no sprite for the normal state, unlike the colours and the
// trigger names, which have four entries. Equality uses the engine's object comparison for each
// sprite.
struct SpriteState
{
    Ref<Sprite> m_HighlightedSprite;
    Ref<Sprite> m_PressedSprite;
    Ref<Sprite> m_DisabledSprite;

    Ref<Sprite> get_highlightedSprite() const { return m_HighlightedSprite; }
    void set_highlightedSprite(Ref<Sprite> value) { m_HighlightedSprite = value; }
    Ref<Sprite> get_pressedSprite() const { return m_PressedSprite; }
    void set_pressedSprite(Ref<Sprite> value) { m_PressedSprite = value; }
    Ref<Sprite> get_disabledSprite() const { return m_DisabledSprite; }
    void set_disabledSprite(Ref<Sprite> value) { m_DisabledSprite = value; }
    bool Equals(const SpriteState& other) const;
};

// The animator trigger names of the four visual states.
class TransitionTriggers : public System::Object
{
    MR_CLASS(TransitionTriggers, System::Object)
    Ref<String> m_NormalName;
    Ref<String> m_HighlightedName;
    Ref<String> m_PressedName;
    Ref<String> m_DisabledName;

    void ctor();
    Ref<String> get_normalTrigger() { return m_NormalName; }
    void set_normalTrigger(Ref<String> value) { m_NormalName = value; }
    Ref<String> get_highlightedTrigger() { return m_HighlightedName; }
    void set_highlightedTrigger(Ref<String> value) { m_HighlightedName = value; }
    Ref<String> get_pressedTrigger() { return m_PressedName; }
    void set_pressedTrigger(Ref<String> value) { m_PressedName = value; }
    Ref<String> get_disabledTrigger() { return m_DisabledName; }
    void set_disabledTrigger(Ref<String> value) { m_DisabledName = value; }
};
} // namespace OrvixEngine::UI

// These stand at global scope with full names, outside the namespace above. Each one pairs with an
// MR_DESCRIBE_VALUE_TYPE block in the .cpp, so a new value record needs both; the trigger class
// uses MR_CLASS in its body instead.
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::NavigationMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::Navigation)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::TransitionColors)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::SpriteState)
