/*
 * Declares the dropdown together with its row component, its option data and the small listener
 * linking row toggles to it. The assigned references, the options and the selected index describe
 * the control, while the open list, catcher, rows, fade driver and ready flag are state built up
 * at run time. Options flow from m_OptionList into the caption through RefreshCaption and into the
 * rows through AddRow; a choice comes back through RowListener and OnRowChosen to the selected
 * index and its event. Virtual hooks create and destroy the pieces of the popup, so a subclass can
 * supply its own.
 */
#pragma once
// The selector control: a caption shows the selected option, and a click opens a list of every option
// copied from a template under the control, from which a tap picks one. The list draws on its own sorting
// canvas above the screen, with an invisible full-canvas catcher behind it that closes it on a tap elsewhere.
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Graphics/Tweens.h"

namespace OrvixEngine
{
class Canvas;
}

namespace OrvixEngine::UI
{
class Text;
class Toggle;
class Image;

class Dropdown : public Selectable, public IPointerClickReceiver, public ISubmitReceiver, public ICancelReceiver
{
    MR_CLASS(Dropdown, Selectable)

    // Put on each row of a shown list: hovering a row selects it, and cancel on a row closes the list.
    class DropdownRow : public MonoBehaviour, public IPointerEnterReceiver, public ICancelReceiver
    {
        // PrepareTemplate fills these references on the template's row, and OpenList and AddRow
        // work on the copies. Label and icon may be absent; the rect and toggle are required.
        MR_CLASS(DropdownRow, MonoBehaviour)
        Ref<Text> m_LabelText;
        Ref<Image> m_IconImage;
        Ref<RectTransform> m_RowRect;
        Ref<Toggle> m_Toggle;
        Ref<Text> get_labelText() { return m_LabelText; }
        void set_labelText(Ref<Text> value) { m_LabelText = value; }
        Ref<Image> get_iconImage() { return m_IconImage; }
        void set_iconImage(Ref<Image> value) { m_IconImage = value; }
        Ref<RectTransform> get_rowRect() { return m_RowRect; }
        void set_rowRect(Ref<RectTransform> value) { m_RowRect = value; }
        Ref<Toggle> get_toggle() { return m_Toggle; }
        void set_toggle(Ref<Toggle> value) { m_Toggle = value; }
        void ReceivePointerEnter(Ref<PointerEventRecord> record) override;
        void ReceiveCancel(Ref<UIEventRecord> record) override;
    };

    // One entry of the list. Label and sprite are independent and either may be null: a row or
    // caption without a sprite hides its icon.
    class DropdownOption : public System::Object
    {
        MR_CLASS(DropdownOption, System::Object)
        Ref<String> m_Label;
        Ref<Sprite> m_Sprite;
        void ctor() { Super::ctor(); }
        void ctor(Ref<String> label)
        {
            Super::ctor();
            m_Label = label;
        }
        void ctor(Ref<Sprite> sprite)
        {
            Super::ctor();
            m_Sprite = sprite;
        }
        void ctor(Ref<String> label, Ref<Sprite> sprite)
        {
            Super::ctor();
            m_Label = label;
            m_Sprite = sprite;
        }
        Ref<String> get_label() { return m_Label; }
        void set_label(Ref<String> value) { m_Label = value; }
        Ref<Sprite> get_sprite() { return m_Sprite; }
        void set_sprite(Ref<Sprite> value) { m_Sprite = value; }
    };
    typedef System::Collections::Generic::List<DropdownOption> OptionList;

    class DropdownOptionList : public System::Object
    {
        MR_CLASS(DropdownOptionList, System::Object)
        Ref<OptionList> m_Entries;
        // Starts with an empty list rather than null, since the dropdown reads the count without
        // checking the list itself.
        void ctor()
        {
            Super::ctor();
            m_Entries = mr::New<OptionList>();
        }
        Ref<OptionList> get_entries() { return m_Entries; }
        void set_entries(Ref<OptionList> value) { m_Entries = value; }
    };

    // Carries the index after clamping, not the value that was asked for.
    class DropdownSelectionEvent : public Events::OrvixEvent<int32_t>
    {
        MR_CLASS(DropdownSelectionEvent, Events::OrvixEvent<int32_t>)
    };

    typedef System::Collections::Generic::List<DropdownRow> RowList;

    // Hands a shown row's toggle to the dropdown when its value changes.
    class RowListener : public System::Object
    {
        MR_CLASS(RowListener, System::Object)
        Ref<Dropdown> m_Dropdown;
        Ref<DropdownRow> m_Row;
        // The new state is ignored: switching off the row that was on also counts as picking it.
        void OnValueChanged(bool) { m_Dropdown->OnRowChosen(m_Row->m_Toggle); }
    };

    // Used both as the fade's length and as the delay before the list is destroyed, so the object
    // goes when it has become invisible.
    static constexpr float kFadeSeconds = 0.15f;
    // The sorting order of the list's canvas; the click catcher takes one less.
    static constexpr int32_t kListSortingOrder = 30000;

    Ref<RectTransform> m_ListTemplate;
    Ref<Text> m_CaptionLabel;
    Ref<Image> m_CaptionIcon;
    Ref<Text> m_RowLabel;
    Ref<Image> m_RowIcon;
    // Can lie beyond the end after options are removed. RefreshCaption clamps what it shows but
    // does not correct this field.
    int32_t m_SelectedIndex;
    Ref<DropdownOptionList> m_OptionList;
    Ref<DropdownSelectionEvent> m_OnSelectionChanged;
    // Also serves as the open flag: while it refers to a living object, OpenList refuses to start
    // another.
    Ref<GameObject> m_OpenList;
    Ref<GameObject> m_ClickCatcher;
    // Rows of the open list in option order, so entry 2 shows option 2. The hidden template row is
    // not among them.
    Ref<RowList> m_Rows;
    Ref<TweenDriver<FloatTween>> m_FadeDriver;
    // True once PrepareTemplate has succeeded, after which later openings skip the checks and
    // set-up.
    bool m_TemplateReady;

    static inline Ref<DropdownOption> s_EmptyOption;
    static void cctor();
    void ctor();

    Ref<RectTransform> get_listTemplate() { return m_ListTemplate; }
    void set_listTemplate(Ref<RectTransform> value);
    Ref<Text> get_captionLabel() { return m_CaptionLabel; }
    void set_captionLabel(Ref<Text> value);
    Ref<Image> get_captionIcon() { return m_CaptionIcon; }
    void set_captionIcon(Ref<Image> value);
    Ref<Text> get_rowLabel() { return m_RowLabel; }
    void set_rowLabel(Ref<Text> value);
    Ref<Image> get_rowIcon() { return m_RowIcon; }
    void set_rowIcon(Ref<Image> value);
    // Returns the live list. After adding or removing entries through it, call RefreshCaption, or
    // use AppendOptions and RemoveAllOptions, which do so themselves.
    Ref<OptionList> get_options() { return m_OptionList->m_Entries; }
    void set_options(Ref<OptionList> value);
    Ref<DropdownSelectionEvent> get_onSelectionChanged() { return m_OnSelectionChanged; }
    void set_onSelectionChanged(Ref<DropdownSelectionEvent> value) { m_OnSelectionChanged = value; }
    int32_t get_selectedIndex() { return m_SelectedIndex; }
    // During play, setting the current index again or setting any index without options is ignored
    // and raises no event.
    void set_selectedIndex(int32_t value);

    void RefreshCaption();
    void AppendOptions(Ref<OptionList> options);
    void AppendOptions(Ref<System::Collections::Generic::List<String>> labels);
    void AppendOptions(Ref<System::Collections::Generic::List<Sprite>> sprites);
    void RemoveAllOptions();

    void ReceivePointerClick(Ref<PointerEventRecord> record) override;
    void ReceiveSubmit(Ref<UIEventRecord> record) override;
    void ReceiveCancel(Ref<UIEventRecord> record) override;
    void Awake() override;

    // The list's factory hooks.
    virtual Ref<GameObject> CreateClickCatcher(Ref<Canvas> rootCanvas);
    // An override that keeps catchers or lists for reuse has to replace the matching create hook
    // as well; these defaults destroy the object.
    virtual void DestroyClickCatcher(Ref<GameObject> catcher);
    virtual Ref<GameObject> CreateListObject(Ref<GameObject> templateObject);
    virtual void DestroyListObject(Ref<GameObject> list);
    virtual Ref<DropdownRow> CreateRow(Ref<DropdownRow> rowTemplate);
    // Empty because rows are children of the list object and disappear with it. An override can
    // use it to take a row back before that happens.
    virtual void DestroyRow(Ref<DropdownRow>) {}

    void PrepareTemplate();
    void OnRowChosen(Ref<Toggle> toggle);
    void OpenList();
    void CloseList();
    Ref<DropdownRow> AddRow(Ref<DropdownOption> option, bool selected, Ref<DropdownRow> rowTemplate, Ref<RowList> rows);
    // The two-value form fades from the current alpha and is used for closing; opening names its
    // start value so that the list begins invisible.
    void FadeList(float duration, float targetAlpha);
    void FadeList(float duration, float fromAlpha, float toAlpha);
    void SetListAlpha(float alpha);
    // Has to be run with StartCoroutine: calling it alone only creates the iterator and destroys
    // nothing.
    Ref<System::Collections::IEnumerator> DestroyListAfter(float delay);
};
using DropdownRow = Dropdown::DropdownRow;
} // namespace OrvixEngine::UI
