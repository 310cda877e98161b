/*
 * Declares the control, its enums and its events, with the small accessors defined inline. The
 * fields fall into two groups: settings that are saved with the object, and the state of a running
 * edit, which is not. The setting setters keep the content kind honest, so code that writes those
 * fields directly must do that itself. Selection indices are stored raw, and the index getters add
 * the length of the input-method composition, so the two forms must not be mixed.
 */
#pragma once
// The text-entry control: its value shown through a text display of its choosing, a placeholder while the
// value is empty, the content-kind presets, and the per-character validation that every edit path uses.
// Every caret and anchor index is kept inside the value, and a surrogate pair is never cut in two.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Core/TouchScreenKeyboard.h"
#include "Managed/Engine/Text/Text.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"
#include "Managed/UI/Graphics/VertexHelper.h"
#include "Managed/UI/EventSystem/EventReceivers.h"
#include "Managed/UI/IMGUI/Event.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
// These two are named only inside Ref in this header, so forward declarations are enough.
class Text;
class InputSource;

// Presets for input kind, keyboard, validation and sometimes line mode. The numbers index the
// preset table in ApplyContentKind and appear again in the type description, so a new kind has to
// be added in all three places.
enum class ContentKind : int32_t
{
    PlainText = 0,
    CorrectedText = 1,
    WholeNumber = 2,
    FractionNumber = 3,
    LettersDigits = 4,
    PersonName = 5,
    MailAddress = 6,
    Secret = 7,
    SecretDigits = 8,
    // Means that the settings were chosen one by one. It must stay outside the preset table,
    // because applying a preset would overwrite the setting that caused the switch.
    Tailored = 9,
};

// OneLine makes set_text drop line feeds and carriage returns; both multi-line modes keep them.
enum class LineMode : int32_t
{
    OneLine = 0,
    MultiLineReturnSubmits = 1,
    MultiLineReturnBreaks = 2,
};

// Separate from validation: SecretDigits combines Masked with the whole-number rule, while Secret
// combines it with any character. set_text does not consult this setting, so a masked field still
// stores its real text.
enum class InputKind : int32_t
{
    Plain = 0,
    Corrected = 1,
    Masked = 2,
};

// Each value other than AnyChar selects a rule in ValidateChar. AnyChar lets every character
// through and, with no script validator set, also spares set_text its per-character loop.
enum class ValidationKind : int32_t
{
    AnyChar = 0,
    WholeNumberChars = 1,
    FractionNumberChars = 2,
    LetterDigitChars = 3,
    NameChars = 4,
    MailChars = 5,
};

// ApplyKeyEvent returns this to tell its caller whether the edit goes on.
enum class KeyOutcome : int32_t
{
    KeepEditing = 0,
    EndEditing = 1,
};

// A named class of its own, so that it can be described as serializable and saved in a field.
// Listeners receive the field's value.
class EditEndEvent : public Events::OrvixEvent<Ref<String>>
{
    MR_CLASS(EditEndEvent, Events::OrvixEvent<Ref<String>>)
};

class TextChangeEvent : public Events::OrvixEvent<Ref<String>>
{
    MR_CLASS(TextChangeEvent, Events::OrvixEvent<Ref<String>>)
};

// (text so far, insertion index, character) -> the character to insert, or 0 to refuse it.
class CharValidator : public mr::DelegateOf<CharValidator, char16_t, Ref<String>, int32_t, char16_t>
{
    MR_CLASS(CharValidator, System::MulticastDelegate)
};

// The bases after Selectable are repeated in the class description and must match it. A method
// that overrides one of them is registered there as virtual.
class InputField : public Selectable,
                   public ILayoutElement,
                   public IUpdateSelectedReceiver,
                   public IPointerClickReceiver,
                   public ISubmitReceiver,
                   public IBeginDragReceiver,
                   public IDragReceiver,
                   public IEndDragReceiver,
                   public ICanvasRebuildable
{
    MR_CLASS(InputField, Selectable)
    Ref<Text> m_TextDisplay;
    Ref<Graphic> m_PlaceholderGraphic;
    // The preset last applied, or Tailored once a setting has departed from it. The settings
    // themselves live in their own fields, and this one only tells where they came from.
    ContentKind m_ContentKind;
    InputKind m_InputKind;
    char16_t m_MaskChar;
    TouchScreenKeyboardType m_KeyboardKind;
    LineMode m_LineMode;
    bool m_HideTouchInput;
    ValidationKind m_ValidationKind;
    // Counted in UTF-16 units, so a surrogate pair uses two. Zero means no limit, and the setter
    // turns negative numbers into zero.
    int32_t m_MaxChars;
    Ref<EditEndEvent> m_OnEditEnd;
    Ref<TextChangeEvent> m_TextChangeEvent;
    // Null unless a script sets it. When present, set_text asks it instead of ValidateChar.
    Ref<CharValidator> m_CharValidator;
    Color m_CaretTint;
    bool m_UseCaretTint;
    Color m_SelectionTint;
    // What set_text stores holds no NUL and, in a one-line field, no line break. Writing the field
    // directly skips those rules, the change event and the label refresh.
    Ref<String> m_Value;
    float m_BlinkRate;
    int32_t m_CaretThickness;
    bool m_IsReadOnly;

    // Tested for null before use; while it is set, set_text copies each new value to it.
    Ref<TouchScreenKeyboard> m_OpenKeyboard;
    // Raw indices into m_Value, without the composition. The anchor is the fixed end of the
    // selection and the focus the moving one, so the focus can be the smaller of the two. Equal
    // indices mean that nothing is selected.
    int32_t m_SelAnchor;
    int32_t m_SelFocus;
    Ref<RectTransform> m_CaretRect;
    Ref<System::Array<UIVertex>> m_CaretQuad;
    Ref<TextGenerator> m_LabelGenerator;
    Ref<CanvasRenderer> m_CaretRenderer;
    bool m_InLabelUpdate;
    Ref<Mesh> m_CaretMesh;
    bool m_EditActive;
    bool m_ActivatePending;
    bool m_Dragging;
    bool m_DragOutside;
    bool m_CaretShown;
    Ref<Coroutine> m_BlinkRoutine;
    float m_BlinkOrigin;
    int32_t m_VisibleStart;
    int32_t m_VisibleEnd;
    Ref<Coroutine> m_EdgeScrollRoutine;
    Ref<String> m_TextAtFocus;
    bool m_Cancelled;
    bool m_KeepHighlight;
    Ref<Event> m_PolledEvent;

    // The characters that end a word for the word-wise caret moves.
    static inline Ref<System::Array<char16_t>> s_WordBreakers;
    static void cctor();

    void ctor();

    Ref<String> get_text() { return m_Value; }
    void set_text(Ref<String> value);
    Ref<Text> get_textDisplay() { return m_TextDisplay; }
    Ref<Graphic> get_placeholderGraphic() { return m_PlaceholderGraphic; }
    ContentKind get_contentKind() { return m_ContentKind; }
    void set_contentKind(ContentKind value);
    LineMode get_lineMode() { return m_LineMode; }
    void set_lineMode(LineMode value);
    InputKind get_inputType() { return m_InputKind; }
    void set_inputType(InputKind value);
    TouchScreenKeyboardType get_keyboardType() { return m_KeyboardKind; }
    void set_keyboardType(TouchScreenKeyboardType value);
    ValidationKind get_validation() { return m_ValidationKind; }
    void set_validation(ValidationKind value);
    int32_t get_characterLimit() { return m_MaxChars; }
    void set_characterLimit(int32_t value);
    char16_t get_asteriskChar() { return m_MaskChar; }
    void set_asteriskChar(char16_t value);
    bool get_isReadOnly() { return m_IsReadOnly; }
    // Stores the flag and nothing else. set_text does not look at it, so scripts can still change
    // the value of a read-only field.
    void set_isReadOnly(bool value) { m_IsReadOnly = value; }
    bool get_isMultiLine() { return m_LineMode == LineMode::MultiLineReturnSubmits || m_LineMode == LineMode::MultiLineReturnBreaks; }
    bool get_hideMobileInput();
    // Kept on every platform, though the getter reports it only on some. Reading the property back
    // can therefore give true after false was set.
    void set_hideMobileInput(bool value) { m_HideTouchInput = value; }
    Ref<EditEndEvent> get_onEditEnd() { return m_OnEditEnd; }
    // Null is allowed, because FireEditEnd tests the event before invoking it.
    void set_onEditEnd(Ref<EditEndEvent> value) { m_OnEditEnd = value; }
    Ref<TextChangeEvent> get_onValueChanged() { return m_TextChangeEvent; }
    void set_onValueChanged(Ref<TextChangeEvent> value) { m_TextChangeEvent = value; }
    // The former name of onValueChanged, kept for scripts written against it.
    Ref<TextChangeEvent> get_onValueChange() { return m_TextChangeEvent; }
    void set_onValueChange(Ref<TextChangeEvent> value) { m_TextChangeEvent = value; }
    Ref<CharValidator> get_onValidateInput() { return m_CharValidator; }
    void set_onValidateInput(Ref<CharValidator> value) { m_CharValidator = value; }
    bool get_hasFocus() { return m_EditActive; }
    bool get_editCancelled() { return m_Cancelled; }
    Ref<TextGenerator> get_labelGenerator();
    Ref<Mesh> get_caretMesh();
    float get_blinkRate() { return m_BlinkRate; }
    void set_blinkRate(float value);
    int32_t get_caretThickness() { return m_CaretThickness; }
    void set_caretThickness(int32_t value);
    Color get_caretTint();
    void set_caretTint(Color value);
    bool get_useCaretTint() { return m_UseCaretTint; }
    void set_useCaretTint(bool value);
    Color get_selectionColor() { return m_SelectionTint; }
    void set_selectionColor(Color value);

    // Caret indices. The IME composition shows inside the label at the anchor, so the getters count it;
    // the setters store raw indices, kept inside the value and never between the halves of a pair.
    int32_t ClampCaret(int32_t index);
    // With a raw anchor of 2 and a composition of three characters this gives 5. The setter stores
    // what it is given after clamping and does not subtract the composition.
    int32_t get_anchorInternal() { return m_SelAnchor + CompositionLength(); }
    void set_anchorInternal(int32_t value) { m_SelAnchor = ClampCaret(value); }
    int32_t get_focusInternal() { return m_SelFocus + CompositionLength(); }
    void set_focusInternal(int32_t value) { m_SelFocus = ClampCaret(value); }
    // The composition counts in both indices alike: no need to ask the input source for it.
    bool get_hasSelectionRange() { return m_SelAnchor != m_SelFocus; }
    int32_t get_anchorIndex() { return get_anchorInternal(); }
    void set_anchorIndex(int32_t value);
    int32_t get_focusIndex() { return get_focusInternal(); }
    void set_focusIndex(int32_t value);
    // The caret is the focus end of the selection, so this equals get_focusIndex.
    int32_t get_caretIndex() { return m_SelFocus + CompositionLength(); }
    void set_caretIndex(int32_t value);

    Ref<InputSource> get_currentInputSource();
    Ref<String> get_currentComposition();
    // False where every edit goes through the touch keyboard.
    static bool EditsInPlace();
    static Ref<String> get_systemClipboard();
    static void set_systemClipboard(Ref<String> value);

    void SelectAllText();
    void MoveToStart(bool shift);
    void MoveToEnd(bool shift);
    void MoveCaretLeft(bool shift, bool word);
    void MoveCaretRight(bool shift, bool word);
    void MoveCaretUp(bool shift, bool toFirst);
    void MoveCaretDown(bool shift, bool toLast);
    void DeleteBehind();
    void DeleteAhead();
    void RemoveSelection();
    Ref<String> SelectedText();
    void InsertChar(char16_t c);
    virtual void AppendText(Ref<String> text);
    virtual void AppendChar(char16_t ch);
    bool IsDrawableChar(char16_t c);
    KeyOutcome ApplyKeyEvent(Ref<Event> event);
    // Drops the outcome, so a caller that must know whether the edit ended has to use
    // ApplyKeyEvent.
    void ProcessKeyEvent(Ref<Event> event) { ApplyKeyEvent(event); }
    void ReceiveUpdateSelected(Ref<UIEventRecord> record) override;

    // The life cycle of an edit: requested, begun at the next late update, fed by the touch keyboard.
    void ActivateEditing();
    void DeactivateEditing();
    void BeginEditingNow();
    void LateUpdate();
    void SyncCaretFromKeyboard();
    void ReceivePointerClick(Ref<PointerEventRecord> record) override;
    void OnSelect(Ref<UIEventRecord> record) override;
    void OnDeselect(Ref<UIEventRecord> record) override;
    void ReceiveSubmit(Ref<UIEventRecord> record) override;
    void DoStateTransition(SelectionState state, bool instant) override;
    void OnDisable() override;
    void RestartBlink();
    void EnsureBlinking();
    Ref<System::Collections::IEnumerator> BlinkSteps();
    void MarkCaretDirty();

    // The visible side: label, caret and selection geometry, pointer selection.
    void RefreshLabel();
    // Does the same as RefreshLabel, with no extra work in spite of the name.
    void ForceRefreshLabel() { RefreshLabel(); }
    void KeepCaretVisible(int32_t pos);
    int32_t LineAtHeight(Vector2 point, Ref<TextGenerator> g);
    int32_t CharIndexAtPoint(Vector2 point);
    void PerformRebuild(RebuildPhase phase) override;
    // The rebuild interface requires both notifications, but this control has nothing to do once
    // layout or graphics are finished.
    void NotifyLayoutDone() override {}
    void NotifyGraphicDone() override {}
    // The class name in front of the call matters: an unqualified get_transform would find this
    // override and call itself without end.
    Ref<Transform> get_transform() override { return Component::get_transform(); }
    bool HasBeenDestroyed() override { return UIComponent::HasBeenDestroyed(); }
    void BuildCaretGeometry();
    void RefreshCaretMaterial();
    void AlignCaretRect();
    void FillCaretMesh(Ref<Mesh> mesh);
    void PrepareCaretQuad();
    void DrawCaretQuad(Ref<VertexHelper> builder, Vector2 offset);
    void DrawSelectionRects(Ref<VertexHelper> builder, Vector2 offset);
    bool CanDragSelect(Ref<PointerEventRecord> record);
    void OnPointerDown(Ref<PointerEventRecord> record) override;
    void ReceiveBeginDrag(Ref<PointerEventRecord> record) override;
    void ReceiveDrag(Ref<PointerEventRecord> record) override;
    void ReceiveEndDrag(Ref<PointerEventRecord> record) override;
    Ref<System::Collections::IEnumerator> EdgeScrollSteps(Ref<PointerEventRecord> record);
    // Obsolete: nothing calls it any more (marked so in the class description).
    Vector2 ScreenPointToLabelSpace(Vector2 screen);
    void FireTextChanged();
    void FireEditEnd();
    void FireTextChangedAndRefresh();

    int32_t LineOfChar(int32_t index, Ref<TextGenerator> g);
    int32_t LineStartIndex(Ref<TextGenerator> g, int32_t line);
    int32_t LineEndIndex(Ref<TextGenerator> g, int32_t line);
    int32_t CharAboveCaret(int32_t orig, bool toFirst);
    int32_t CharBelowCaret(int32_t orig, bool toLast);

    // The built-in rules of the validation kind: the character to insert at pos, or 0.
    char16_t ValidateChar(Ref<String> text, int32_t pos, char16_t ch);

    // Sized from its text; it never stretches.
    void CalculateLayoutInputHorizontal() override {}
    void CalculateLayoutInputVertical() override {}
    float get_minWidth() override { return 0.0f; }
    float get_preferredWidth() override;
    float get_flexibleWidth() override { return -1.0f; }
    float get_minHeight() override { return 0.0f; }
    float get_preferredHeight() override;
    float get_flexibleHeight() override { return -1.0f; }
    int32_t get_layoutPriority() override { return 1; }

    void OnEnable() override;

private:
    void ApplyContentKind();
    void SetTailored();
    // Leaves the content kind alone when it is already Tailored or is one of the two given kinds.
    void SetTailoredUnlessKind(ContentKind a, ContentKind b);
    void ApplyLineWrapping();
    void AddDisplayListeners(bool add);
    // The amount the index getters add to the raw anchor and focus.
    int32_t CompositionLength();
    int32_t NextWordStart();
    int32_t PrevWordStart();
    // Steps over a surrogate pair as one character.
    int32_t StepLeft(int32_t index);
    int32_t StepRight(int32_t index);
};
} // namespace OrvixEngine::UI

// These stand outside the namespace and use full names. Each enum listed here has its matching
// description, with names and numbers, at the end of the source file.
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ContentKind)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::LineMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::InputKind)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ValidationKind)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::KeyOutcome)
