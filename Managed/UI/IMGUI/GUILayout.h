/*
 * Holds the layout tree and the static calls that build and read it. A group is itself an item, so
 * a whole tree is measured and placed through the same virtual calls, one axis at a time. Widths
 * are measured and placed before heights, because the height of wrapped text depends on the width
 * it was given. GUIAutoLayout is the front that forwards to GUILayoutUtility, whose static
 * s_Current is the layout state shared between calls.
 */
#pragma once
// Automatic layout of the immediate-mode GUI: items recorded on the layout event, measured bottom-up and
// placed top-down at the end of that pass, and read back in recording order on the later events; the
// per-object and per-window layout states; and the layout front scripts place controls with.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/UI/IMGUI/GUI.h"

namespace OrvixEngine
{
// The numbers are explicit and jump from 7 to 13, so they are not dense: a table indexed by kind
// would need 14 slots, not 9.
enum class GUISizeOptionKind : int32_t
{
    FixedWidth = 0,
    FixedHeight = 1,
    MinWidth = 2,
    MaxWidth = 3,
    MinHeight = 4,
    MaxHeight = 5,
    StretchWidth = 6,
    StretchHeight = 7,
    Spacing = 13,
};

// The constructor stores the pair without checking it, so the caller must box the type that fits
// the kind, such as a float for MinWidth but an integer for Spacing.
class GUISizeOption : public System::Object
{
    MR_CLASS(GUISizeOption, System::Object)
    GUISizeOptionKind kind;
    // A boxed float for the size kinds, a boxed integer for stretch and spacing.
    Ref<System::Object> value;

    void ctor(GUISizeOptionKind optionKind, Ref<System::Object> optionValue)
    {
        Super::ctor();
        kind = optionKind;
        value = optionValue;
    }
};

class GUILayoutItem : public System::Object
{
    MR_CLASS(GUILayoutItem, System::Object)
    float minWidth;
    float maxWidth;
    float minHeight;
    float maxHeight;
    Rect rect;
    int32_t stretchWidth;
    int32_t stretchHeight;
    Ref<GUIStyle> m_ItemStyle;
    static inline int32_t s_DebugIndent;

    // Leaves the item without a style. The base get_layoutMargin reads through m_ItemStyle, so
    // set_style has to run before a margin is asked for.
    void ctor() { Super::ctor(); }
    void ctor(float minW, float maxW, float minH, float maxH, Ref<GUIStyle> style);
    void ctor(float minW, float maxW, float minH, float maxH, Ref<GUIStyle> style, Ref<System::Array<GUISizeOption>> options);

    Ref<GUIStyle> get_style() { return m_ItemStyle; }
    // Stores the style first, then lets the virtual TakeStyle react, so a group runs its own
    // override. Writing m_ItemStyle directly skips that step.
    void set_style(Ref<GUIStyle> value)
    {
        m_ItemStyle = value;
        TakeStyle(value);
    }

    // An item's text form is its debug text: scripts print a layout tree by printing its top group.
    Ref<String> ToString() override { return DebugText(); }
    virtual Ref<String> DebugText();
    // Ask for margins through this call and not through the style: a group answers with its own
    // m_OuterMargin instead.
    virtual Ref<RectOffset> get_layoutMargin() { return m_ItemStyle->get_margin(); }
    // Empty because a plain item already has its minimum and maximum in its fields; types whose
    // size depends on children or text override it.
    virtual void MeasureWidth() {}
    virtual void MeasureHeight() {}
    // Sets the horizontal half of rect only and does not clamp. An item with maxWidth 50 placed
    // with x 10 and width 80 spans 10 to 90, so the caller must choose a width within the limits.
    virtual void PlaceHorizontally(float x, float width)
    {
        rect.m_XMin = x;
        rect.m_Width = width;
    }
    virtual void PlaceVertically(float y, float height)
    {
        rect.m_YMin = y;
        rect.m_Height = height;
    }
    virtual void TakeStyle(Ref<GUIStyle> style);
    virtual void TakeOptions(Ref<System::Array<GUISizeOption>> options);
};

class GUILayoutItemGroup : public GUILayoutItem
{
    MR_CLASS(GUILayoutItemGroup, GUILayoutItem)
    Ref<System::Collections::Generic::List<GUILayoutItem>> items;
    bool isVertical;
    bool originAtZero;
    float spacing;
    int32_t windowId;
    // Read position in items, separate for each group. Items are matched by order alone, so the
    // later events must ask for the same controls in the same sequence as the layout event.
    int32_t m_NextIndex;
    int32_t m_StretchSumX;
    int32_t m_StretchSumY;
    bool m_MarginsInsideX;
    bool m_MarginsInsideY;
    float m_ContentMinWidth;
    float m_ContentMaxWidth;
    float m_ContentMinHeight;
    float m_ContentMaxHeight;
    Ref<RectOffset> m_OuterMargin;

    void ctor();
    // Appends without checking for duplicates and leaves m_NextIndex alone; the order of these
    // calls becomes the read order.
    void AddItem(Ref<GUILayoutItem> item) { items->Add(item); }
    Ref<GUILayoutItem> NextItem();
    // Resets this group only; nested groups keep their own cursors and need their own rewind.
    void RewindCursor() { m_NextIndex = 0; }

    Ref<String> DebugText() override;
    Ref<RectOffset> get_layoutMargin() override { return m_OuterMargin; }
    void MeasureWidth() override;
    void MeasureHeight() override;
    void PlaceHorizontally(float x, float width) override;
    void PlaceVertically(float y, float height) override;
    void TakeStyle(Ref<GUIStyle> style) override;
    void TakeOptions(Ref<System::Array<GUISizeOption>> options) override;
};

// An item whose height follows the width it is placed at (wrapped text).
class GUIWrappedTextItem : public GUILayoutItem
{
    MR_CLASS(GUIWrappedTextItem, GUILayoutItem)
    Ref<GUIContent> m_Content;
    float m_GivenMinHeight;
    float m_GivenMaxHeight;

    void ctor(Ref<GUIStyle> style, Ref<GUIContent> content, Ref<System::Array<GUISizeOption>> options);
    void MeasureWidth() override;
    // Needs the width already set by PlaceHorizontally: the same text takes more lines at 150 than
    // at 300.
    void MeasureHeight() override;
};

class GUILayoutState : public System::Object
{
    MR_CLASS(GUILayoutState, System::Object)
    Ref<GUILayoutItemGroup> innerGroup;
    // Last in, first out, so nested groups close in the reverse of the order they were opened.
    Ref<System::Collections::Generic::Stack<GUILayoutItemGroup>> openGroups;
    // A group used as a container, which gives it the same item list and read cursor as any other
    // group.
    Ref<GUILayoutItemGroup> freeGroups;

    void ctor();
};

class GUILayoutUtility : public System::Object
{
    MR_CLASS(GUILayoutUtility, System::Object)
    static inline Ref<System::Collections::Generic::Dictionary<int32_t, GUILayoutState>> s_ScreenLayouts;
    static inline Ref<System::Collections::Generic::Dictionary<int32_t, GUILayoutState>> s_WindowLayouts;
    // OpenGroup, CloseGroup and ReserveRect take no state argument, so the right state must be
    // selected before they are called.
    static inline Ref<GUILayoutState> s_Current;
    static inline Rect s_PlaceholderRect;
    static inline Ref<GUIStyle> s_GapStyle;
    static void cctor();

    static Ref<GUIStyle> get_gapStyle();
    // Screen and window states sit in separate dictionaries, so a window and an object with the
    // same id, say 5, do not share a layout.
    static Ref<GUILayoutState> SelectLayoutState(int32_t id, bool isWindow);
    static void BeginLayout(int32_t id);
    static void BeginWindowLayout(int32_t windowId, Ref<GUIStyle> style, Ref<System::Array<GUISizeOption>> options);
    static void RunLayout();
    static void RunScreenLayout();
    static void LayoutFreeGroups(Ref<GUILayoutItemGroup> group);
    static void LayoutOneGroup(Ref<GUILayoutItemGroup> group);
    static Ref<GUILayoutItemGroup> CreateGroupOfType(Ref<System::Type> type);
    static Ref<GUILayoutItemGroup> OpenGroup(Ref<GUIStyle> style, Ref<System::Array<GUISizeOption>> options, Ref<System::Type> type);
    static void CloseGroup();
    static Ref<GUILayoutItemGroup> OpenArea(Ref<GUIStyle> style, Ref<System::Type> type);
    // Passes null rather than an empty array, so the full overload must accept null as no options.
    static Rect ReserveRect(Ref<GUIContent> content, Ref<GUIStyle> style) { return ReserveRect(content, style, nullptr); }
    static Rect ReserveRect(Ref<GUIContent> content, Ref<GUIStyle> style, Ref<System::Array<GUISizeOption>> options);
    // Uses each size as both minimum and maximum: 120 by 20 becomes 120, 120, 20, 20, which leaves
    // no range between them.
    static Rect ReserveRect(float width, float height, Ref<GUIStyle> style, Ref<System::Array<GUISizeOption>> options)
    {
        return ReserveRect(width, width, height, height, style, options);
    }
    static Rect ReserveRect(float minWidth, float maxWidth, float minHeight, float maxHeight, Ref<GUIStyle> style, Ref<System::Array<GUISizeOption>> options);

    // The native window list of the current display: a window's rectangle ((0, 0, 0, 0) for none) and a
    // move that its next declaration keeps.
    static void INTERNAL_CALL_Internal_GetWindowRect(int32_t id, Rect& value) { MR_INTERNAL_CALL(INTERNAL_CALL_Internal_GetWindowRect, id, value); }
    static void INTERNAL_CALL_Internal_MoveWindow(int32_t id, Rect& rect) { MR_INTERNAL_CALL(INTERNAL_CALL_Internal_MoveWindow, id, rect); }
};

class GUIAutoLayout : public System::Object
{
    MR_CLASS(GUIAutoLayout, System::Object)
    typedef Ref<System::Array<GUISizeOption>> Options;

    static Ref<GUISizeOption> FixedWidth(float width);
    static Ref<GUISizeOption> FixedHeight(float height);
    static Ref<GUISizeOption> MinWidth(float width);
    static Ref<GUISizeOption> StretchWidth(bool on);
    static Ref<GUISizeOption> StretchHeight(bool on);

    static void LayoutLabel(Ref<String> text, Options options);
    static bool LayoutButton(Ref<String> text, Options options);
    static Ref<String> LayoutTextField(Ref<String> text, Ref<GUIStyle> style, Options options);
    static void Gap(float pixels);
    static void FlexibleGap();
    static void BeginRow(Options options) { BeginRow(GUIContent::get_blank(), GUIStyle::get_emptyStyle(), options); }
    static void BeginRow(Ref<GUIContent> content, Ref<GUIStyle> style, Options options);
    // The same call as EndColumn: it names no direction, so begin and end calls must be paired by
    // the caller.
    static void EndRow() { GUILayoutUtility::CloseGroup(); }
    static void BeginColumn(Options options) { BeginColumn(GUIContent::get_blank(), GUIStyle::get_emptyStyle(), options); }
    static void BeginColumn(Ref<GUIContent> content, Ref<GUIStyle> style, Options options);
    static void EndColumn() { GUILayoutUtility::CloseGroup(); }
    // The caller supplies the rectangle here, unlike a row or column, which takes only options.
    static void BeginScreenArea(Rect rect) { BeginScreenArea(rect, GUIContent::get_blank(), GUIStyle::get_emptyStyle()); }
    static void BeginScreenArea(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style);
    static void EndScreenArea();
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::GUISizeOptionKind)
