/*
 * Shows the selected option in a caption and runs the popup list that changes it. A click or
 * submit reaches OpenList, which has PrepareTemplate fit out the template on first use, copies it,
 * adds a row per option, then sizes, places and fades in the result. A changed row toggle goes
 * through its RowListener to OnRowChosen, which stores the index with set_selectedIndex and calls
 * CloseList. Closing leaves destruction to a coroutine, so m_OpenList stays set during the
 * fade-out. Awake must run before a list can open, since it creates the fade driver.
 */
#include "Managed/UI/Controls/Dropdown.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Controls/Button.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/Graphics/ComponentQueries.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"

namespace OrvixEngine::UI
{
namespace
{
// Keeps a component that is already on the object, with its settings, and adds one only when none
// is there, so preparing a template again after a failed attempt adds no duplicates.
template<class T>
Ref<T> FindOrAddComponent(Ref<GameObject> go)
{
    Ref<T> found = go->GetComponentOf<T>();
    return Exists(found) ? found : go->AddComponentOf<T>();
}

// Ties the image's visibility to its sprite: an absent sprite disables the image, and a later call
// with a real one enables it again.
void ShowSprite(Ref<Image> image, Ref<Sprite> sprite)
{
    image->set_sourceSprite(sprite);
    image->set_enabled(Exists(image->get_sourceSprite()));
}

// The cast raises on a plain transform, unlike mr::As, which gives null. PrepareTemplate counts on
// that difference.
Ref<RectTransform> RectOf(Ref<Component> component) { return mr::Cast<RectTransform>(component->get_transform()); }
} // namespace

void Dropdown::cctor() { s_EmptyOption = mr::New<DropdownOption>(); }

// The members are filled before the base constructor runs, so anything called from there already
// finds an option list, an event and a row list.
void Dropdown::ctor()
{
    m_OptionList = mr::New<DropdownOptionList>();
    m_OnSelectionChanged = mr::New<DropdownSelectionEvent>();
    m_Rows = mr::New<RowList>();
    m_TemplateReady = false;
    Super::ctor();
}

void Dropdown::set_listTemplate(Ref<RectTransform> value)
{
    m_ListTemplate = value;
    RefreshCaption();
}
void Dropdown::set_captionLabel(Ref<Text> value)
{
    m_CaptionLabel = value;
    RefreshCaption();
}
void Dropdown::set_captionIcon(Ref<Image> value)
{
    m_CaptionIcon = value;
    RefreshCaption();
}
// Rows get this reference through the template row, which copies it in PrepareTemplate. It
// therefore has to be assigned before the first opening to reach the rows; the caption refresh
// does not touch them.
void Dropdown::set_rowLabel(Ref<Text> value)
{
    m_RowLabel = value;
    RefreshCaption();
}
void Dropdown::set_rowIcon(Ref<Image> value)
{
    m_RowIcon = value;
    RefreshCaption();
}
// Keeps the caller's list itself rather than a copy. Later edits made directly to that list change
// the options but not the caption until RefreshCaption is called.
void Dropdown::set_options(Ref<OptionList> value)
{
    m_OptionList->m_Entries = value;
    RefreshCaption();
}

void Dropdown::set_selectedIndex(int32_t value)
{
    Ref<OptionList> options = m_OptionList->m_Entries;
    // The requested value is compared, not the clamped one: asking for 7 of three options while 2 is
    // selected still raises the event.
    if (Application::get_isPlaying() && (value == m_SelectedIndex || options->get_Count() == 0))
        return;
    const int32_t last = options->get_Count() - 1;
    // Brings the index into range: with three options last is 2, so 7 becomes 2 and -4 becomes 0.
    m_SelectedIndex = value < 0 ? 0 : (value > last ? last : value);
    // Index and caption are both up to date before the event goes out, so a listener that reads
    // the dropdown sees the new selection.
    RefreshCaption();
    UISystemProfilerApi::AddMarker(mr::Lit<"Dropdown.selectedIndex">(), this);
    m_OnSelectionChanged->Invoke(m_SelectedIndex);
}

// Pushes the selected option into whichever caption parts are assigned. It changes no selection
// and raises no event, so it can be called after any edit of the options.
void Dropdown::RefreshCaption()
{
    Ref<OptionList> options = m_OptionList->m_Entries;
    Ref<String> label;
    Ref<Sprite> sprite;
    if (options->get_Count() > 0)
    {
        // Clamps a local copy only. If m_SelectedIndex is 5 and three options remain, the caption
        // shows option 2 while the stored index stays 5.
        const int32_t index = std::clamp(m_SelectedIndex, 0, options->get_Count() - 1);
        // A null entry in the list is tolerated here: label and sprite stay null, and the caption
        // goes blank.
        if (Ref<DropdownOption> option = options->get_Item(index))
        {
            label = option->m_Label;
            sprite = option->m_Sprite;
        }
    }
    else
    {
        label = s_EmptyOption->m_Label;
        sprite = s_EmptyOption->m_Sprite;
    }
    if (Exists(m_CaptionLabel))
        m_CaptionLabel->set_text(label ? label : mr::Lit<"">());
    if (Exists(m_CaptionIcon))
        ShowSprite(m_CaptionIcon, sprite);
}

// Adds the same option objects the caller holds, so changing one of them later changes it in both
// lists. The caption is refreshed because the first option added to an empty list becomes the one
// shown.
void Dropdown::AppendOptions(Ref<OptionList> options)
{
    m_OptionList->m_Entries->AddRange(options);
    RefreshCaption();
}

void Dropdown::AppendOptions(Ref<System::Collections::Generic::List<String>> labels)
{
    // Each string gets its own option with no sprite; the overload for sprites does the reverse
    // and leaves the label null.
    for (int32_t i = 0; i < labels->get_Count(); ++i)
        m_OptionList->m_Entries->Add(mr::New<DropdownOption>(labels->get_Item(i)));
    RefreshCaption();
}

void Dropdown::AppendOptions(Ref<System::Collections::Generic::List<Sprite>> sprites)
{
    for (int32_t i = 0; i < sprites->get_Count(); ++i)
        m_OptionList->m_Entries->Add(mr::New<DropdownOption>(sprites->get_Item(i)));
    RefreshCaption();
}

// Leaves m_SelectedIndex as it was and raises no event. If new options are added afterwards, the
// old index applies to them, clamped for display.
void Dropdown::RemoveAllOptions()
{
    m_OptionList->m_Entries->Clear();
    RefreshCaption();
}

// Both ways in rely on the checks at the top of OpenList, so a repeated click or submit while a
// list exists does nothing.
void Dropdown::ReceivePointerClick(Ref<PointerEventRecord>) { OpenList(); }
void Dropdown::ReceiveSubmit(Ref<UIEventRecord>) { OpenList(); }
void Dropdown::ReceiveCancel(Ref<UIEventRecord>) { CloseList(); }

void Dropdown::Awake()
{
    // FadeList plays its tweens on this driver, and binding it to the dropdown has to come before
    // the first Play.
    m_FadeDriver = mr::New<TweenDriver<FloatTween>>();
    m_FadeDriver->Bind(this);
    if (Exists(m_CaptionIcon))
        m_CaptionIcon->set_enabled(Exists(m_CaptionIcon->get_sourceSprite()));
    // The template is only a pattern to copy, so it is hidden from the start. OpenList and
    // PrepareTemplate switch it on briefly and off again.
    if (Exists(m_ListTemplate))
        m_ListTemplate->get_gameObject()->SetActive(false);
}

// Checks the template and equips it once, so that the copies made by OpenList already carry the
// row component, canvas, raycaster and canvas group. Success is reported only through
// m_TemplateReady; on a reported defect the template is hidden again and the next opening retries.
void Dropdown::PrepareTemplate()
{
    m_TemplateReady = false;
    if (!Exists(m_ListTemplate))
    {
        Debug::LogError(mr::Lit<"The dropdown's list template is not assigned.">(), this);
        return;
    }
    Ref<GameObject> templateObject = m_ListTemplate->get_gameObject();
    // The template is switched on for the component search and the set-up below, and hidden again
    // at the end.
    templateObject->SetActive(true);
    Ref<Toggle> toggle = mr::As<Toggle>(m_ListTemplate->GetComponentInChildren(Toggle::StaticClass()->GetTypeObject()));
    m_TemplateReady = true;

    const char* defect = nullptr;
    // The order of the tests matters: the first one rules out a missing toggle, which the later
    // ones dereference. A toggle on the template's own root is refused because the rows are made
    // by copying the toggle's object inside the list, not the list itself.
    if (!Exists(toggle) || toggle->get_transform() == Ref<Transform>(m_ListTemplate))
        defect = "The dropdown's list template has no row: it needs a toggle on a child object of the template.";
    else if (!mr::As<RectTransform>(toggle->get_transform()->get_parent()))
        defect = "The row toggle of the dropdown's list template needs a parent with a rect transform.";
    else if (Exists(m_RowLabel) && !m_RowLabel->get_transform()->IsChildOf(toggle->get_transform()))
        defect = "The dropdown's row label must lie under the row toggle of its list template.";
    else if (Exists(m_RowIcon) && !m_RowIcon->get_transform()->IsChildOf(toggle->get_transform()))
        defect = "The dropdown's row image must lie under the row toggle of its list template.";
    if (defect)
    {
        m_TemplateReady = false;
        Debug::LogError(mr::Str(defect), m_ListTemplate);
        templateObject->SetActive(false);
        return;
    }

    // Not ready until the row is made: a toggle on a plain transform raises below, and a ready flag left
    // standing would let the next opening copy a template whose row has no rect.
    m_TemplateReady = false;
    Ref<DropdownRow> row = toggle->get_gameObject()->AddComponentOf<DropdownRow>();
    row->m_LabelText = m_RowLabel;
    row->m_IconImage = m_RowIcon;
    row->m_Toggle = toggle;
    row->m_RowRect = RectOf(toggle);

    Ref<Canvas> canvas = FindOrAddComponent<Canvas>(templateObject);
    // Its own sorting puts the list above its surroundings. The click catcher later takes this
    // canvas's order minus one, so the two stay adjacent.
    canvas->set_overrideSorting(true);
    canvas->set_sortingOrder(kListSortingOrder);
    FindOrAddComponent<GraphicRaycaster>(templateObject);
    // FadeList and SetListAlpha fetch this group from the copied list without a null check, so the
    // template has to carry it.
    FindOrAddComponent<CanvasGroup>(templateObject);
    templateObject->SetActive(false);
    m_TemplateReady = true;
}

// Turns a toggle back into an option index by finding its position among the siblings. It runs on
// a change in either direction, so a tap on the row already selected, which switches it off,
// counts as choosing it.
void Dropdown::OnRowChosen(Ref<Toggle> toggle)
{
    // Switching the toggle back on raises its event again, which chooses the row from inside this call.
    if (!toggle->get_isOn())
        toggle->set_isOn(true);
    Ref<Transform> row = toggle->get_transform();
    Ref<Transform> content = row->get_parent();
    for (int32_t c = 0; c < content->get_childCount(); ++c)
    {
        if (content->GetChild(c) != row)
            continue;
        // Position 0 holds the row template.
        const int32_t index = c - 1;
        if (index < 0)
            return;
        // The selection is stored and announced before closing, so listeners run while the list
        // object still exists.
        set_selectedIndex(index);
        CloseList();
        return;
    }
}

Ref<GameObject> Dropdown::CreateListObject(Ref<GameObject> templateObject) { return Object::Instantiate(templateObject); }
void Dropdown::DestroyListObject(Ref<GameObject> list) { Object::Destroy(list); }
Ref<DropdownRow> Dropdown::CreateRow(Ref<DropdownRow> rowTemplate) { return Object::Instantiate(rowTemplate); }
void Dropdown::DestroyClickCatcher(Ref<GameObject> catcher) { Object::Destroy(catcher); }

// Builds an invisible button over the whole canvas, sorted just below the list, whose click calls
// CloseList. It reads the sorting from m_OpenList, so the list must exist before this is called.
Ref<GameObject> Dropdown::CreateClickCatcher(Ref<Canvas> rootCanvas)
{
    Ref<GameObject> catcher = mr::New<GameObject>(mr::Lit<"Dropdown Click Catcher">());
    Ref<RectTransform> rect = catcher->AddComponentOf<RectTransform>();
    rect->SetParent(rootCanvas->get_transform(), false);
    // Anchors at opposite corners with a zero size delta make the rectangle as large as the
    // canvas, and keep it so if the canvas is resized.
    rect->set_anchorMin(Vector2{0.0f, 0.0f});
    rect->set_anchorMax(Vector2{1.0f, 1.0f});
    rect->set_sizeDelta(Vector2{0.0f, 0.0f});

    Ref<Canvas> listCanvas = m_OpenList->GetComponentOf<Canvas>();
    Ref<Canvas> canvas = catcher->AddComponentOf<Canvas>();
    canvas->set_overrideSorting(true);
    canvas->set_sortingLayerID(listCanvas->get_sortingLayerID());
    // With the list at 30000 the catcher gets 29999: it covers what lies lower, while the rows
    // still receive their own clicks.
    canvas->set_sortingOrder(listCanvas->get_sortingOrder() - 1);
    catcher->AddComponentOf<GraphicRaycaster>();
    // The image has zero alpha, so nothing is seen, but it gives the button a graphic that clicks
    // can hit.
    catcher->AddComponentOf<Image>()->set_tintColor(Color{0.0f, 0.0f, 0.0f, 0.0f});
    catcher->AddComponentOf<Button>()->get_onClick()->AddListener(ClickEvent::Action::Create(this, &Dropdown::CloseList));
    return catcher;
}

void Dropdown::OpenList()
{
    // m_OpenList still exists while a closed list fades out, so a click in that time is ignored
    // rather than starting a second list.
    if (!IsActiveComponent() || !IsInteractable() || Exists(m_OpenList))
        return;
    if (!m_TemplateReady)
    {
        PrepareTemplate();
        if (!m_TemplateReady)
            return;
    }
    // The nearest enclosing canvas: the list goes on it, and the click catcher covers it.
    Ref<Canvas> rootCanvas;
    {
        PooledList<Component> canvases;
        GetComponentsInParents<Canvas>(get_gameObject(), canvases.Get());
        // Leaving here is harmless, because the template has not been switched on and nothing has
        // been created yet.
        if (canvases->get_Count() == 0)
            return;
        rootCanvas = mr::Cast<Canvas>(canvases->get_Item(0));
    }

    Ref<GameObject> templateObject = m_ListTemplate->get_gameObject();
    templateObject->SetActive(true);
    m_OpenList = CreateListObject(templateObject);
    m_OpenList->set_name(mr::Lit<"Dropdown List">());
    m_OpenList->SetActive(true);
    Ref<RectTransform> listRect = mr::Cast<RectTransform>(m_OpenList->get_transform());
    // Passing false keeps the local placement copied from the template, so the list appears where
    // the template was laid out.
    listRect->SetParent(m_ListTemplate->get_parent(), false);

    // This is the copied row inside the new list, not the one in the template, so the changes
    // below leave the template's row alone.
    Ref<DropdownRow> rowTemplate = mr::As<DropdownRow>(m_OpenList->GetComponentInChildren(DropdownRow::StaticClass()->GetTypeObject(), false));
    Ref<GameObject> content = rowTemplate->m_RowRect->get_parent()->get_gameObject();
    Ref<RectTransform> contentRect = mr::Cast<RectTransform>(content->get_transform());
    rowTemplate->get_gameObject()->SetActive(true);

    // Measured before any row is added or the content resized, because the insets describe the
    // template's own layout.
    const Rect contentArea = contentRect->get_rect();
    const Rect rowArea = rowTemplate->m_RowRect->get_rect();
    const Vector3 p = rowTemplate->m_RowRect->get_localPosition();
    // The insets are the gaps between row and content edges. With content from -28 to 0, a row
    // rect from -10 to 10 and p.y of -14, the row spans -24 to -4, giving a bottom inset of 4 and
    // a top inset of -4.
    const float bottomInset = rowArea.m_YMin - contentArea.m_YMin + p.y;
    const float topInset = rowArea.m_YMin + rowArea.m_Height - (contentArea.m_YMin + contentArea.m_Height) + p.y;
    const float rowHeight = rowArea.m_Height;

    m_Rows->Clear();
    Ref<Toggle> previous;
    Ref<OptionList> options = m_OptionList->m_Entries;
    for (int32_t i = 0; i < options->get_Count(); ++i)
    {
        // A separate listener per row lets the toggle's event, which carries only a bool, lead
        // back to the row it came from.
        Ref<RowListener> listener = mr::New<RowListener>();
        listener->m_Dropdown = this;
        Ref<DropdownRow> row = AddRow(options->get_Item(i), i == m_SelectedIndex, rowTemplate, m_Rows);
        if (!Exists(row))
            continue;
        listener->m_Row = row;
        Ref<Toggle> toggle = row->m_Toggle;
        // The state is set before the listener is attached. The other way round, marking the
        // current row would count as a choice and close the list while it is being built.
        toggle->set_isOn(i == m_SelectedIndex);
        toggle->get_onValueChanged()->AddListener(ToggleEvent::Action::Create(listener, &RowListener::OnValueChanged));
        if (toggle->get_isOn())
            toggle->Select();
        if (Exists(previous))
        {
            // Navigation is handled as a value: both copies are edited and written back below. A
            // middle row is visited twice, first as the later of a pair, gaining its up and left
            // links, then as the earlier, gaining down and right. The links do not wrap from last
            // to first.
            Navigation before = previous->get_navigation();
            Navigation here = toggle->get_navigation();
            before.m_Mode = NavigationMode::Explicit;
            here.m_Mode = NavigationMode::Explicit;
            before.m_SelectOnDown = toggle;
            before.m_SelectOnRight = toggle;
            here.m_SelectOnLeft = previous;
            here.m_SelectOnUp = previous;
            previous->set_navigation(before);
            toggle->set_navigation(here);
        }
        previous = toggle;
    }

    const int32_t count = m_Rows->get_Count();
    Vector2 contentSize = contentRect->get_sizeDelta();
    // The top inset is negative when there is a gap, hence the subtraction. Three rows of 20 with
    // insets 4 and -4 need 60 + 4 + 4 = 68.
    contentSize.y = rowHeight * static_cast<float>(count) + bottomInset - topInset;
    contentRect->set_sizeDelta(contentSize);
    // Shrinks a list taller than its content: 150 against 68 takes 82 off. A list shorter than its
    // content keeps the template's height.
    const float extra = listRect->get_rect().m_Height - contentRect->get_rect().m_Height;
    if (extra > 0.0f)
    {
        Vector2 listSize = listRect->get_sizeDelta();
        listSize.y -= extra;
        listRect->set_sizeDelta(listSize);
    }

    // Mirror the list on each axis it would leave the canvas on: one hanging off the bottom opens above.
    Ref<System::Array<Vector3>> corners = mr::NewArray<Vector3>(4);
    // The corners are taken after the shrinking, so a list that now fits is not flipped on account
    // of its former size.
    listRect->GetWorldCorners(corners);
    Ref<RectTransform> rootRect = mr::Cast<RectTransform>(rootCanvas->get_transform());
    const Rect rootArea = rootRect->get_rect();
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        const float low = axis == 0 ? rootArea.m_XMin : rootArea.m_YMin;
        const float high = low + (axis == 0 ? rootArea.m_Width : rootArea.m_Height);
        bool outside = false;
        for (int32_t k = 0; k < 4; ++k)
        {
            // Corners are compared in the canvas's own space. On a canvas spanning -300 to 300
            // vertically, a corner at -340 counts as outside, and one at exactly -300 does not.
            const Vector3 local = rootRect->InverseTransformPoint((*corners)[k]);
            const float v = axis == 0 ? local.x : local.y;
            if (v < low || v > high)
                outside = true;
        }
        if (outside)
            RectTransformUtility::FlipLayoutOnAxis(listRect, axis, false, false);
    }

    for (int32_t i = 0; i < count; ++i)
    {
        Ref<RectTransform> r = m_Rows->get_Item(i)->m_RowRect;
        // Anchoring both edges to the content's bottom makes the vertical position a plain
        // distance from there to the row's pivot.
        r->set_anchorMin(Vector2{r->get_anchorMin().x, 0.0f});
        r->set_anchorMax(Vector2{r->get_anchorMax().x, 0.0f});
        // Option 0 goes on top. With three rows of 20, a bottom inset of 4 and a centred pivot,
        // the rows land at 54, 34 and 14.
        const float y = bottomInset + rowHeight * static_cast<float>(count - 1 - i) + rowHeight * r->get_pivot().y;
        r->set_anchoredPosition(Vector2{r->get_anchoredPosition().x, y});
        r->set_sizeDelta(Vector2{r->get_sizeDelta().x, rowHeight});
    }

    FadeList(kFadeSeconds, 0.0f, 1.0f);
    templateObject->SetActive(false);
    // The template row is hidden but stays as the first child, which the index arithmetic in
    // OnRowChosen depends on.
    rowTemplate->get_gameObject()->SetActive(false);
    m_ClickCatcher = CreateClickCatcher(rootCanvas);
}

// Makes one row beside the template row, fills in the parts it has and appends it to rows. The
// option must not be null. The toggle starts off; OpenList switches on the selected one.
Ref<DropdownRow> Dropdown::AddRow(Ref<DropdownOption> option, bool, Ref<DropdownRow> rowTemplate, Ref<RowList> rows)
{
    Ref<DropdownRow> row = CreateRow(rowTemplate);
    row->m_RowRect->SetParent(rowTemplate->m_RowRect->get_parent(), false);
    row->get_gameObject()->SetActive(true);
    // The number is the count of rows so far, so the third row with label Apple is named "Row 2:
    // Apple", and without a label just "Row 2".
    Ref<String> name = mr::Str("Row " + std::to_string(rows->get_Count()));
    if (option->m_Label)
        name = String::Concat(name, mr::Lit<": ">(), option->m_Label);
    row->get_gameObject()->set_name(name);
    if (Exists(row->m_Toggle))
        row->m_Toggle->set_isOn(false);
    if (Exists(row->m_LabelText))
        row->m_LabelText->set_text(option->m_Label);
    if (Exists(row->m_IconImage))
        ShowSprite(row->m_IconImage, option->m_Sprite);
    rows->Add(row);
    return row;
}

// Starts the fade-out, removes the click catcher and gives the selection back to the dropdown.
// With no list open, as on a cancel at the control itself, only the last part has an effect.
void Dropdown::CloseList()
{
    if (Exists(m_OpenList))
    {
        FadeList(kFadeSeconds, 0.0f);
        if (IsActiveComponent())
            StartCoroutine(DestroyListAfter(kFadeSeconds));
    }
    // The catcher goes at once rather than after the fade, so the controls beneath it can be
    // clicked again immediately.
    if (Exists(m_ClickCatcher))
        DestroyClickCatcher(m_ClickCatcher);
    m_ClickCatcher = nullptr;
    Select();
}

// Starts from the alpha the list has now, so closing halfway through the fade-in continues from,
// say, 0.5 without a jump. Needs an existing m_OpenList.
void Dropdown::FadeList(float duration, float targetAlpha)
{
    FadeList(duration, m_OpenList->GetComponentOf<CanvasGroup>()->get_alpha(), targetAlpha);
}

void Dropdown::FadeList(float duration, float fromAlpha, float toAlpha)
{
    // With nothing to change no tween is started. NaN never equals itself, so a pair of NaNs is
    // tested separately.
    if (fromAlpha == toAlpha || (std::isnan(fromAlpha) && std::isnan(toAlpha)))
        return;
    FloatTween tween{};
    tween.m_Duration = duration;
    tween.m_FromValue = fromAlpha;
    tween.m_ToValue = toAlpha;
    // Unscaled time matches the real-time wait in DestroyListAfter, so fade and removal stay in
    // step even when game time is slowed or stopped.
    tween.m_UseUnscaledTime = true;
    tween.AddValueListener(Events::OrvixAction<float>::Create(this, &Dropdown::SetListAlpha));
    m_FadeDriver->Play(tween);
}

// Called by the running tween, which may outlive the list, hence the check on each call.
void Dropdown::SetListAlpha(float alpha)
{
    if (Exists(m_OpenList))
        m_OpenList->GetComponentOf<CanvasGroup>()->set_alpha(alpha);
}

// Waits out the fade, offers the rows to the DestroyRow hook while they still exist, then removes
// the list object that contains them.
MR_ITERATOR Ref<System::Collections::IEnumerator> Dropdown::DestroyListAfter(float delay)
{
    co_yield WaitForRealtimeSeconds::New(delay);
    for (int32_t i = 0; i < m_Rows->get_Count(); ++i)
        if (Ref<DropdownRow> row = m_Rows->get_Item(i); Exists(row))
            DestroyRow(row);
    m_Rows->Clear();
    if (Exists(m_OpenList))
        DestroyListObject(m_OpenList);
    // Clearing this is what lets OpenList proceed again.
    m_OpenList = nullptr;
}

void Dropdown::DropdownRow::ReceivePointerEnter(Ref<PointerEventRecord>) { EventSystem::get_currentSystem()->Select(get_gameObject()); }

void Dropdown::DropdownRow::ReceiveCancel(Ref<UIEventRecord>)
{
    // The search upwards reaches the dropdown because the copied list has the same parent as the
    // template, which lies below the control.
    Ref<Dropdown> dropdown = mr::As<Dropdown>(GetComponentInParent(Dropdown::StaticClass()->GetTypeObject()));
    if (Exists(dropdown))
        dropdown->CloseList();
}

namespace
{
void RequireRect(RequiresComponents* a) { a->m_Type0 = RectTransform::StaticClass()->GetTypeObject(); }
} // namespace

MR_DESCRIBE(Dropdown, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Dropdown", 35);
    b.Attr<RequiresComponents>(&RequireRect);
    b.Implements<IPointerClickReceiver, ISubmitReceiver, ICancelReceiver>();
    // The references, index, options and event carry SerializeField and are kept with the
    // component, although their metadata marks them private.
    MR_FIELD(m_ListTemplate, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CaptionLabel, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CaptionIcon, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_RowLabel, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_RowIcon, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_SelectedIndex, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_OptionList, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_OnSelectionChanged, mr::kFieldPrivate).Attr<SerializeField>();
    // From here on the fields are working state of an open list or its set-up, rebuilt while
    // running, and marked as not serialized.
    MR_FIELD(m_OpenList, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ClickCatcher, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Rows, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_FadeDriver, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_TemplateReady, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(s_EmptyOption, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_listTemplate);
    MR_METHOD(set_listTemplate);
    MR_METHOD(get_captionLabel);
    MR_METHOD(set_captionLabel);
    MR_METHOD(get_captionIcon);
    MR_METHOD(set_captionIcon);
    MR_METHOD(get_rowLabel);
    MR_METHOD(set_rowLabel);
    MR_METHOD(get_rowIcon);
    MR_METHOD(set_rowIcon);
    MR_METHOD(get_options);
    MR_METHOD(set_options);
    MR_METHOD(get_onSelectionChanged);
    MR_METHOD(set_onSelectionChanged);
    MR_METHOD(get_selectedIndex);
    MR_METHOD(set_selectedIndex);
    MR_METHOD(RefreshCaption);
    // An overloaded name needs its signature spelled out so that the right function is picked.
    MR_OVERLOAD(AppendOptions, void(Ref<OptionList>));
    MR_OVERLOAD(AppendOptions, void(Ref<System::Collections::Generic::List<String>>));
    MR_OVERLOAD(AppendOptions, void(Ref<System::Collections::Generic::List<Sprite>>));
    MR_METHOD(RemoveAllOptions);
    MR_VIRTUAL(ReceivePointerClick);
    MR_VIRTUAL(ReceiveSubmit);
    MR_VIRTUAL(ReceiveCancel);
    MR_VIRTUAL(Awake);
    // The creation and destruction hooks are registered as virtual, matching their declarations,
    // since a subclass may replace them.
    MR_VIRTUAL(CreateClickCatcher);
    MR_VIRTUAL(DestroyClickCatcher);
    MR_VIRTUAL(CreateListObject);
    MR_VIRTUAL(DestroyListObject);
    MR_VIRTUAL(CreateRow);
    MR_VIRTUAL(DestroyRow);
    MR_METHOD(PrepareTemplate, mr::kMethodPrivate);
    MR_METHOD(OnRowChosen, mr::kMethodPrivate);
    MR_METHOD(OpenList);
    MR_METHOD(CloseList);
    MR_METHOD(AddRow);
    MR_OVERLOAD(FadeList, void(float, float));
    MR_OVERLOAD(FadeList, void(float, float, float));
    MR_METHOD(SetListAlpha, mr::kMethodPrivate);
    MR_METHOD(DestroyListAfter, mr::kMethodPrivate);
}
MR_DESCRIBE_NESTED(Dropdown::DropdownOption, Dropdown)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Label, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Sprite, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<Sprite>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Sprite>);
    MR_METHOD(get_label);
    MR_METHOD(set_label);
    MR_METHOD(get_sprite);
    MR_METHOD(set_sprite);
}
// Both this wrapper and the options inside it are marked serializable, which m_OptionList needs
// for its contents to be kept along with it.
MR_DESCRIBE_NESTED(Dropdown::DropdownOptionList, Dropdown)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Entries, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_entries);
    MR_METHOD(set_entries);
}
MR_DESCRIBE_NESTED(Dropdown::DropdownSelectionEvent, Dropdown)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}
MR_DESCRIBE_NESTED(Dropdown::DropdownRow, Dropdown)
{
    b.Implements<IPointerEnterReceiver, ICancelReceiver>();
    MR_FIELD(m_LabelText, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_IconImage, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_RowRect, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Toggle, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_labelText);
    MR_METHOD(set_labelText);
    MR_METHOD(get_iconImage);
    MR_METHOD(set_iconImage);
    MR_METHOD(get_rowRect);
    MR_METHOD(set_rowRect);
    MR_METHOD(get_toggle);
    MR_METHOD(set_toggle);
    MR_VIRTUAL(ReceivePointerEnter);
    MR_VIRTUAL(ReceiveCancel);
}
// The listener's fields have no SerializeField: one is created per row at each opening and is of
// use only to that list.
MR_DESCRIBE_NESTED(Dropdown::RowListener, Dropdown)
{
    MR_FIELD(m_Dropdown, mr::kFieldPrivate);
    MR_FIELD(m_Row, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(OnValueChanged);
}
} // namespace OrvixEngine::UI
