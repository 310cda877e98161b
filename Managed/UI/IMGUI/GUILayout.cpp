/*
 * Lays out automatic GUI controls by running the same script calls on several events. On the
 * layout event the calls record items in a tree of groups and return a placeholder; RunLayout or
 * RunScreenLayout then measures widths, places them, measures heights and places those. On later
 * events the same calls read the recorded rectangles back in order, so a script must repeat its
 * layout calls in the same sequence. s_Current points at the groups of the screen or window in
 * progress, and GUIAutoLayout passes the resulting rectangles on to the drawing calls in GUI.
 */
#include "Managed/UI/IMGUI/GUILayout.h"

#include <algorithm>
#include <cmath>

namespace OrvixEngine
{
namespace
{
typedef Ref<System::Array<GUISizeOption>> Options;

// The lower bound is tested first and the bounds are not put in order: Clamp(5, 10, 3) gives 10,
// while Clamp(20, 10, 3) gives 3.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The clamped t keeps the result between a and b, so an item is never interpolated outside its own
// minimum and maximum.
float Lerp(float a, float b, float t) { return a + (b - a) * Clamp(t, 0, 1); }
// To the nearest whole point, halves to the even neighbour.
float Round(float v) { return std::nearbyint(v); }

// A gap is recognised by identity with the one shared style, not by its settings. Until
// get_gapStyle has made that style, nothing counts as a gap.
bool IsGap(GUILayoutItem* item) { return GUILayoutUtility::s_GapStyle && item->m_ItemStyle.Get() == GUILayoutUtility::s_GapStyle.Get(); }
// Identity again: a separate style with the same settings is not empty. The difference decides
// whether a group keeps its children's margins inside its padding or hands them to its own outer
// margin.
bool IsEmptyStyle(const Ref<GUIStyle>& style) { return style.Get() == GUIStyle::get_emptyStyle().Get(); }

struct Margin
{
    int32_t left, right, top, bottom;
    int32_t Horizontal() const { return left + right; }
    int32_t Vertical() const { return top + bottom; }
};
Margin Read(const Ref<RectOffset>& o) { return Margin{o->get_left(), o->get_right(), o->get_top(), o->get_bottom()}; }

// For callers that cannot work without an event: throws when the GUI is used while none is
// current.
Ref<Event> CurrentEvent()
{
    Ref<Event> e = Event::get_currentEvent();
    if (!e)
        mr::ThrowNullReference();
    return e;
}

Options OneOption(Ref<GUISizeOption> option)
{
    Options options = mr::NewArray<GUISizeOption>(1);
    (*options)[0] = option;
    return options;
}

Ref<System::Type> PlainGroupType() { return GUILayoutItemGroup::StaticClass()->GetTypeObject(); }
} // namespace

// A null style falls back to the empty one here, while the overload with options throws on it.
void GUILayoutItem::ctor(float minW, float maxW, float minH, float maxH, Ref<GUIStyle> style)
{
    Super::ctor();
    minWidth = minW;
    maxWidth = maxW;
    minHeight = minH;
    maxHeight = maxH;
    set_style(style ? style : GUIStyle::get_emptyStyle());
}

void GUILayoutItem::ctor(float minW, float maxW, float minH, float maxH, Ref<GUIStyle> style, Options options)
{
    Super::ctor();
    minWidth = minW;
    maxWidth = maxW;
    minHeight = minH;
    maxHeight = maxH;
    if (!style)
        mr::ThrowNullReference();
    set_style(style);
    // Options come last, so they change the sizes passed in and override the stretch settings.
    TakeOptions(options);
}

// Stretch is held as a weight, and a style contributes 0 or 1. A fixed size rules stretching out:
// a style with fixed width 120 and stretchWidth set still gives 0.
void GUILayoutItem::TakeStyle(Ref<GUIStyle> style)
{
    stretchWidth = style->get_fixedWidth() == 0 && style->get_stretchWidth() ? 1 : 0;
    stretchHeight = style->get_fixedHeight() != 0 ? 0 : (style->get_stretchHeight() ? 1 : 0);
    m_ItemStyle = style;
}

// Applies the options in array order, so a later one wins a conflict. MinWidth 200 then MaxWidth
// 100 ends at 100 to 100; the other way round it ends at 200 to 200. A null array changes nothing,
// a null element throws.
void GUILayoutItem::TakeOptions(Options options)
{
    if (!options)
        return;
    for (int32_t i = 0; i < options->get_Length(); ++i)
    {
        Ref<GUISizeOption> option = (*options)[i];
        if (!option)
            mr::ThrowNullReference();
        switch (option->kind)
        {
        case GUISizeOptionKind::FixedWidth:
            minWidth = maxWidth = mr::Unbox<float>(option->value);
            // Equal minimum and maximum pin the size, and the cleared weight keeps the item out of
            // the sharing of spare room.
            stretchWidth = 0;
            break;
        case GUISizeOptionKind::FixedHeight:
            minHeight = maxHeight = mr::Unbox<float>(option->value);
            stretchHeight = 0;
            break;
        case GUISizeOptionKind::MinWidth:
            minWidth = mr::Unbox<float>(option->value);
            if (maxWidth < minWidth)
                maxWidth = minWidth;
            break;
        case GUISizeOptionKind::MaxWidth:
            maxWidth = mr::Unbox<float>(option->value);
            if (minWidth > maxWidth)
                minWidth = maxWidth;
            // A stretching item is given the room across its group without a clamp, so a maximum
            // holds only if the weight is cleared too. A minimum leaves the weight alone.
            stretchWidth = 0;
            break;
        case GUISizeOptionKind::MinHeight:
            minHeight = mr::Unbox<float>(option->value);
            if (maxHeight < minHeight)
                maxHeight = minHeight;
            break;
        case GUISizeOptionKind::MaxHeight:
            maxHeight = mr::Unbox<float>(option->value);
            if (minHeight > maxHeight)
                minHeight = maxHeight;
            stretchHeight = 0;
            break;
        case GUISizeOptionKind::StretchWidth:
            // Read as a whole-number weight, not a flag: StretchWidth stores 0 or 1, but
            // FlexibleGap stores 10000.
            stretchWidth = mr::Unbox<int32_t>(option->value);
            break;
        case GUISizeOptionKind::StretchHeight:
            stretchHeight = mr::Unbox<int32_t>(option->value);
            break;
        // Spacing ends up here for a plain item and is ignored; the group's override handles it.
        default:
            break;
        }
    }
    // A maximum of 0 means that none was given, so it must stay 0 for the measuring code to fill
    // in. Any other maximum is raised to the minimum: 150 to 100 becomes 150 to 150.
    if (maxWidth != 0 && maxWidth < minWidth)
        maxWidth = minWidth;
    if (maxHeight != 0 && maxHeight < minHeight)
        maxHeight = minHeight;
}

Ref<String> GUILayoutItem::DebugText()
{
    std::string text(static_cast<size_t>(std::max(s_DebugIndent, 0)), ' ');
    text += m_ItemStyle ? m_ItemStyle->get_name()->ToUtf8() : std::string("NULL");
    char line[256];
    // The write is bounded by the buffer, so a very long class name cuts the line short. A "(+)"
    // marks an axis with a non-zero stretch weight.
    std::snprintf(line, sizeof line, " %s: x: %g-%g   y: %g-%g   w: %g-%g%s   h: %g-%g%s", GetClass()->name.c_str(), rect.m_XMin,
        rect.m_XMin + rect.m_Width, rect.m_YMin, rect.m_YMin + rect.m_Height, minWidth, maxWidth, stretchWidth ? " (+)" : "", minHeight, maxHeight,
        stretchHeight ? " (+)" : "");
    text += line;
    return mr::Str(text.c_str());
}

void GUILayoutItemGroup::ctor()
{
    Super::ctor();
    items = mr::New<System::Collections::Generic::List<GUILayoutItem>>();
    isVertical = true;
    originAtZero = false;
    spacing = 0;
    // RunLayout takes -1 to mean that the group is not the root of a window.
    windowId = -1;
    m_NextIndex = 0;
    // These sums and the content sizes below are starting values only; measuring a group that has
    // children replaces them, and measuring an empty one leaves them.
    m_StretchSumX = m_StretchSumY = 100;
    m_MarginsInsideX = m_MarginsInsideY = false;
    m_ContentMinWidth = m_ContentMaxWidth = m_ContentMinHeight = m_ContentMaxHeight = 100;
    // The group owns this object, and TakeStyle copies the four sides into it. Measuring writes to
    // it later, which would change the style's own margin if the two were shared.
    m_OuterMargin = mr::New<RectOffset>();
    m_ItemStyle = GUIStyle::get_emptyStyle();
}

// Hands out the recorded items in the order they were added. With two items recorded, a third call
// finds index 2 and count 2 and throws, which is how a script that makes more layout calls than on
// the layout event is caught.
Ref<GUILayoutItem> GUILayoutItemGroup::NextItem()
{
    if (m_NextIndex < items->get_Count())
        return items->get_Item(m_NextIndex++);
    // Read directly rather than through CurrentEvent, so that a missing event still gives this
    // message instead of a null reference.
    Ref<Event> e = Event::get_currentEvent();
    std::string message = "Getting control " + std::to_string(m_NextIndex) + "'s position in a group with only " + std::to_string(items->get_Count()) +
        " controls when doing " + (e ? mr::Box(e->get_rawType())->ToString()->ToUtf8() : std::string("no event")) + ". Aborting the layout.";
    mr::ThrowArgument(message.c_str());
}

void GUILayoutItemGroup::TakeStyle(Ref<GUIStyle> style)
{
    Super::TakeStyle(style);
    Ref<RectOffset> margin = style->get_margin();
    m_OuterMargin->set_left(margin->get_left());
    m_OuterMargin->set_right(margin->get_right());
    m_OuterMargin->set_top(margin->get_top());
    m_OuterMargin->set_bottom(margin->get_bottom());
}

void GUILayoutItemGroup::TakeOptions(Options options)
{
    if (!options)
        return;
    // Runs first and throws on a null element, which is why the loop below uses each option
    // without checking it.
    Super::TakeOptions(options);
    for (int32_t i = 0; i < options->get_Length(); ++i)
    {
        Ref<GUISizeOption> option = (*options)[i];
        switch (option->kind)
        {
        case GUISizeOptionKind::FixedWidth:
        case GUISizeOptionKind::MinWidth:
        case GUISizeOptionKind::MaxWidth:
            m_MarginsInsideY = true;
            break;
        case GUISizeOptionKind::FixedHeight:
        case GUISizeOptionKind::MinHeight:
        case GUISizeOptionKind::MaxHeight:
            m_MarginsInsideX = true;
            break;
        case GUISizeOptionKind::Spacing:
            // Boxed as a whole number, unlike the sizes, so it has to be unboxed as one before it
            // becomes a float.
            spacing = static_cast<float>(mr::Unbox<int32_t>(option->value));
            break;
        default:
            break;
        }
    }
}

// Works from the leaves up: each child is measured first, then the group combines the results. A
// vertical group takes its widest child, a horizontal one the sum of its children. It leaves the
// content range and stretch sum that PlaceHorizontally needs, so it has to run before it.
void GUILayoutItemGroup::MeasureWidth()
{
    Ref<GUIStyle> style = m_ItemStyle;
    const int32_t n = items->get_Count();
    if (n == 0)
    {
        // With no children the width is the padding alone, replacing a size set earlier by
        // options.
        minWidth = maxWidth = static_cast<float>(style->get_padding()->get_horizontal());
        return;
    }
    m_ContentMinWidth = m_ContentMaxWidth = 0;
    m_StretchSumX = 0;
    int32_t leftMargin = 0, rightMargin = 0;
    if (isVertical)
    {
        bool first = true;
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<GUILayoutItem> item = items->get_Item(i);
            item->MeasureWidth();
            if (!IsGap(item.Get()))
            {
                const Margin m = Read(item->get_layoutMargin());
                // Keeps the smallest margin on each side, the part all children have in common.
                // Widths 100 and 80 with side margins 4 and 10 give 108 and 100; the larger, 108,
                // less the common 4 + 4 leaves a content width of 100.
                leftMargin = first ? m.left : std::min(m.left, leftMargin);
                rightMargin = first ? m.right : std::min(m.right, rightMargin);
                first = false;
                m_ContentMinWidth = std::max(item->minWidth + m.Horizontal(), m_ContentMinWidth);
                m_ContentMaxWidth = std::max(item->maxWidth + m.Horizontal(), m_ContentMaxWidth);
            }
            // Gaps count here although their margins and width are skipped above, so a gap's
            // weight still makes the group stretch.
            m_StretchSumX += item->stretchWidth;
        }
        m_ContentMinWidth -= static_cast<float>(leftMargin + rightMargin);
        m_ContentMaxWidth -= static_cast<float>(leftMargin + rightMargin);
    }
    else
    {
        int32_t lastMargin = 0;
        bool first = true;
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<GUILayoutItem> item = items->get_Item(i);
            item->MeasureWidth();
            if (!IsGap(item.Get()))
            {
                const Margin m = Read(item->get_layoutMargin());
                // Neighbouring margins overlap instead of adding up: a right margin of 4 followed
                // by a left margin of 6 puts 6 between the items. The first child adds nothing, as
                // its left margin belongs to the group's edge.
                const int32_t margin = first ? 0 : std::max(lastMargin, m.left);
                m_ContentMinWidth += item->minWidth + spacing + static_cast<float>(margin);
                m_ContentMaxWidth += item->maxWidth + spacing + static_cast<float>(margin);
                lastMargin = m.right;
                first = false;
            }
            else
            {
                // A gap adds its bare length. lastMargin is left as it was, so the margins on
                // either side of the gap still merge into one.
                m_ContentMinWidth += item->minWidth;
                m_ContentMaxWidth += item->maxWidth;
            }
            m_StretchSumX += item->stretchWidth;
        }
        // The loop added spacing once per item, one more than there are spaces between them. Three
        // items of 50 with spacing 5 and no margins come to 165, less 5 is 160.
        m_ContentMinWidth -= spacing;
        m_ContentMaxWidth -= spacing;
        leftMargin = items->get_Item(0)->get_layoutMargin()->get_left();
        rightMargin = lastMargin;
    }
    float leftPad = 0, rightPad = 0;
    // A group with a style of its own keeps its children's margins inside, using the larger of
    // padding and margin on each side: padding 5 with margin 8 gives 8, not 13. A group with the
    // empty style and no flag set has no padding and passes the margins out through m_OuterMargin
    // for its parent to apply.
    if (!IsEmptyStyle(style) || m_MarginsInsideX)
    {
        Ref<RectOffset> padding = style->get_padding();
        leftPad = static_cast<float>(std::max(padding->get_left(), leftMargin));
        rightPad = static_cast<float>(std::max(padding->get_right(), rightMargin));
    }
    else
    {
        m_OuterMargin->set_left(leftMargin);
        m_OuterMargin->set_right(rightMargin);
    }
    // A given minimum can grow but never cut into the content: with 100 given and 150 needed, the
    // result is 150.
    minWidth = std::max(minWidth, m_ContentMinWidth + leftPad + rightPad);
    // A maximum of 0 means the options set none, so the group takes its content's maximum and
    // inherits the weights of its children. With a maximum given, it does not stretch.
    if (maxWidth == 0)
    {
        stretchWidth += m_StretchSumX + (style->get_stretchWidth() ? 1 : 0);
        maxWidth = m_ContentMaxWidth + leftPad + rightPad;
    }
    else
        stretchWidth = 0;
    // The minimum wins over a smaller maximum, so MaxWidth 100 around content that needs 150 ends
    // at 150.
    maxWidth = std::max(maxWidth, minWidth);
    // The style's fixed width comes last and overrides both content and options.
    if (const float fixed = style->get_fixedWidth(); fixed != 0)
    {
        minWidth = maxWidth = fixed;
        stretchWidth = 0;
    }
}

// The counterpart of MeasureWidth with the axes exchanged: a vertical group sums, a horizontal one
// takes the tallest. It must run after PlaceHorizontally, because wrapped text works out its
// height from the width it was given.
void GUILayoutItemGroup::MeasureHeight()
{
    Ref<GUIStyle> style = m_ItemStyle;
    const int32_t n = items->get_Count();
    if (n == 0)
    {
        minHeight = maxHeight = static_cast<float>(style->get_padding()->get_vertical());
        return;
    }
    m_ContentMinHeight = m_ContentMaxHeight = 0;
    m_StretchSumY = 0;
    int32_t topMargin = 0, bottomMargin = 0;
    if (isVertical)
    {
        int32_t lastMargin = 0;
        bool first = true;
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<GUILayoutItem> item = items->get_Item(i);
            item->MeasureHeight();
            if (!IsGap(item.Get()))
            {
                const Margin m = Read(item->get_layoutMargin());
                // The same overlap as between columns: a bottom margin of 4 above a top margin of
                // 10 leaves 10 between the rows.
                const int32_t margin = first ? 0 : std::max(lastMargin, m.top);
                m_ContentMinHeight += item->minHeight + spacing + static_cast<float>(margin);
                m_ContentMaxHeight += item->maxHeight + spacing + static_cast<float>(margin);
                lastMargin = m.bottom;
                first = false;
            }
            else
            {
                m_ContentMinHeight += item->minHeight;
                m_ContentMaxHeight += item->maxHeight;
            }
            m_StretchSumY += item->stretchHeight;
        }
        // Takes back the one spacing too many added by the loop.
        m_ContentMinHeight -= spacing;
        m_ContentMaxHeight -= spacing;
        topMargin = items->get_Item(0)->get_layoutMargin()->get_top();
        bottomMargin = lastMargin;
    }
    else
    {
        bool first = true;
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<GUILayoutItem> item = items->get_Item(i);
            item->MeasureHeight();
            if (!IsGap(item.Get()))
            {
                const Margin m = Read(item->get_layoutMargin());
                topMargin = first ? m.top : std::min(m.top, topMargin);
                bottomMargin = first ? m.bottom : std::min(m.bottom, bottomMargin);
                first = false;
                // Margins are not counted in, unlike for the widths of a vertical group: heights
                // 20 and 30 give 30 whatever the margins are. Only the smallest top and bottom
                // margins are kept, for the group's edges.
                m_ContentMinHeight = std::max(item->minHeight, m_ContentMinHeight);
                m_ContentMaxHeight = std::max(item->maxHeight, m_ContentMaxHeight);
            }
            m_StretchSumY += item->stretchHeight;
        }
    }
    float topPad = 0, bottomPad = 0;
    if (!IsEmptyStyle(style) || m_MarginsInsideY)
    {
        Ref<RectOffset> padding = style->get_padding();
        topPad = static_cast<float>(std::max(padding->get_top(), topMargin));
        bottomPad = static_cast<float>(std::max(padding->get_bottom(), bottomMargin));
    }
    else
    {
        m_OuterMargin->set_top(topMargin);
        m_OuterMargin->set_bottom(bottomMargin);
    }
    minHeight = std::max(minHeight, m_ContentMinHeight + topPad + bottomPad);
    // As with the width, 0 means no maximum was given, and only then do the children's weights
    // pass up to the group.
    if (maxHeight == 0)
    {
        stretchHeight += m_StretchSumY + (style->get_stretchHeight() ? 1 : 0);
        maxHeight = m_ContentMaxHeight + topPad + bottomPad;
    }
    else
        stretchHeight = 0;
    maxHeight = std::max(maxHeight, minHeight);
    if (const float fixed = style->get_fixedHeight(); fixed != 0)
    {
        minHeight = maxHeight = fixed;
        stretchHeight = 0;
    }
}

// Hands the width down the tree. A vertical group offers every child the full inner width, while a
// horizontal one divides it up between them.
void GUILayoutItemGroup::PlaceHorizontally(float x, float width)
{
    Super::PlaceHorizontally(x, width);
    Ref<GUIStyle> style = m_ItemStyle;
    const Margin padding = Read(style->get_padding());
    // The children of an area are placed relative to its own corner. The base call above comes
    // first, so the group's own rect still has the real x.
    if (originAtZero)
        x = 0;
    const int32_t n = items->get_Count();
    if (isVertical)
    {
        const bool empty = IsEmptyStyle(style);
        // Undoes the group's own margin, because with the empty style that margin came from the
        // children, and each of them applies its own again below. With a group margin of 4 and x
        // at 4, x goes back to 0, and children with left margins 4 and 10 land at 4 and 10.
        if (empty)
        {
            const Margin m = Read(get_layoutMargin());
            x -= static_cast<float>(m.left);
            width += static_cast<float>(m.Horizontal());
        }
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<GUILayoutItem> item = items->get_Item(i);
            const Margin im = Read(item->get_layoutMargin());
            float ix, iw;
            if (empty)
            {
                ix = x + static_cast<float>(im.left);
                iw = width - static_cast<float>(im.Horizontal());
            }
            else
            {
                // The larger of margin and padding applies on each side. With width 100, padding 5
                // and margins of 8, the child starts 8 in and is offered 100 - 8 - 8 = 84.
                const int32_t left = std::max(im.left, padding.left);
                ix = x + static_cast<float>(left);
                iw = width - static_cast<float>(std::max(im.right, padding.right)) - static_cast<float>(left);
            }
            // A stretching child takes all that is offered, even beyond its maximum; any other is
            // held within its own range.
            item->PlaceHorizontally(ix, item->stretchWidth != 0 ? iw : Clamp(iw, item->minWidth, item->maxWidth));
        }
        return;
    }
    if (!IsEmptyStyle(style))
    {
        int32_t leftPad = padding.left, rightPad = padding.right;
        // An empty group gets this far, as there is no early return like the one in
        // PlaceVertically, so the first and last child may only be read after this check.
        if (n > 0)
        {
            leftPad = std::max(leftPad, items->get_Item(0)->get_layoutMargin()->get_left());
            rightPad = std::max(rightPad, items->get_Item(n - 1)->get_layoutMargin()->get_right());
        }
        width -= static_cast<float>(rightPad + leftPad);
        x += static_cast<float>(leftPad);
    }
    width -= spacing * static_cast<float>(n - 1);
    // Scale says how far the children grow from minimum to maximum. A content range of 100 to 200
    // in a width of 150 gives 0.5, so a child of 40 to 80 gets 60. When the range is empty, it
    // stays 0, which avoids a division by zero.
    float scale = 0;
    if (m_ContentMinWidth != m_ContentMaxWidth)
        scale = Clamp((width - m_ContentMinWidth) / (m_ContentMaxWidth - m_ContentMinWidth), 0, 1);
    // Room beyond every child's maximum is shared by weight. Width 260 over a content maximum of
    // 200 with weights adding up to 3 gives 20 per weight, so a child of weight 2 gets 40 more and
    // one of weight 0 none.
    float perWeight = 0;
    if (width > m_ContentMaxWidth && m_StretchSumX > 0)
        perWeight = (width - m_ContentMaxWidth) / static_cast<float>(m_StretchSumX);
    int32_t lastMargin = 0;
    bool first = true;
    for (int32_t i = 0; i < n; ++i)
    {
        Ref<GUILayoutItem> item = items->get_Item(i);
        float w = Lerp(item->minWidth, item->maxWidth, scale);
        if (!IsGap(item.Get()))
        {
            const Margin m = Read(item->get_layoutMargin());
            // The first child's left margin has already been applied at the group's edge, so
            // counting it here would indent it twice.
            const int32_t left = first ? 0 : m.left;
            x += static_cast<float>(std::max(lastMargin, left));
            lastMargin = m.right;
            first = false;
        }
        w += perWeight * static_cast<float>(item->stretchWidth);
        // Only the values handed to the child are rounded; x itself keeps its fraction so that
        // errors do not add up. Three items of 33.4 start at 0, 33.4 and 66.8, and are placed at
        // 0, 33 and 67.
        item->PlaceHorizontally(Round(x), Round(w));
        x += w + spacing;
    }
}

// The same division as PlaceHorizontally on the other axis: a horizontal group offers its full
// inner height to each child, a vertical one divides it. It uses the content range and stretch sum
// from MeasureHeight, which must have run first.
void GUILayoutItemGroup::PlaceVertically(float y, float height)
{
    Super::PlaceVertically(y, height);
    const int32_t n = items->get_Count();
    // Leaving early for an empty group is what allows the first and last child to be read
    // unchecked further down.
    if (n == 0)
        return;
    Ref<GUIStyle> style = m_ItemStyle;
    const Margin padding = Read(style->get_padding());
    if (originAtZero)
        y = 0;
    if (!isVertical)
    {
        const bool empty = IsEmptyStyle(style);
        // Steps back out of the margin taken from the children, as for the widths, before each
        // child applies its own top margin.
        if (empty)
        {
            const Margin m = Read(get_layoutMargin());
            y -= static_cast<float>(m.top);
            height += static_cast<float>(m.Vertical());
        }
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<GUILayoutItem> item = items->get_Item(i);
            const Margin im = Read(item->get_layoutMargin());
            float iy, ih;
            if (empty)
            {
                iy = y + static_cast<float>(im.top);
                ih = height - static_cast<float>(im.Vertical());
            }
            else
            {
                const int32_t top = std::max(im.top, padding.top);
                iy = y + static_cast<float>(top);
                ih = height - static_cast<float>(std::max(im.bottom, padding.bottom)) - static_cast<float>(top);
            }
            // Across the group a stretching child fills the height, while a button of 20 to 20 in
            // a row of 50 stays at 20.
            item->PlaceVertically(iy, item->stretchHeight != 0 ? ih : Clamp(ih, item->minHeight, item->maxHeight));
        }
        return;
    }
    if (!IsEmptyStyle(style))
    {
        int32_t topPad = padding.top, bottomPad = padding.bottom;
        topPad = std::max(topPad, items->get_Item(0)->get_layoutMargin()->get_top());
        bottomPad = std::max(bottomPad, items->get_Item(n - 1)->get_layoutMargin()->get_bottom());
        height -= static_cast<float>(bottomPad + topPad);
        y += static_cast<float>(topPad);
    }
    height -= spacing * static_cast<float>(n - 1);
    float scale = 0;
    // Heights between the content's minimum and maximum move all children by the same fraction of
    // their range; below the minimum they stay at their minimum and can run past the group's end.
    if (m_ContentMinHeight != m_ContentMaxHeight)
        scale = Clamp((height - m_ContentMinHeight) / (m_ContentMaxHeight - m_ContentMinHeight), 0, 1);
    float perWeight = 0;
    // With height 300, a content maximum of 200 and a single weight of 1, that child takes all of
    // the spare 100.
    if (height > m_ContentMaxHeight && m_StretchSumY > 0)
        perWeight = (height - m_ContentMaxHeight) / static_cast<float>(m_StretchSumY);
    int32_t lastMargin = 0;
    bool first = true;
    for (int32_t i = 0; i < n; ++i)
    {
        Ref<GUILayoutItem> item = items->get_Item(i);
        float h = Lerp(item->minHeight, item->maxHeight, scale);
        if (!IsGap(item.Get()))
        {
            const Margin m = Read(item->get_layoutMargin());
            const int32_t top = first ? 0 : m.top;
            y += static_cast<float>(std::max(lastMargin, top));
            lastMargin = m.bottom;
            first = false;
        }
        h += perWeight * static_cast<float>(item->stretchHeight);
        item->PlaceVertically(Round(y), Round(h));
        y += h + spacing;
    }
}

Ref<String> GUILayoutItemGroup::DebugText()
{
    std::string text = Super::DebugText()->ToUtf8();
    text += " " + std::to_string(m_ContentMinHeight) + " {\n";
    // The indent is a shared static that the children's DebugText reads, so each level is printed
    // 4 spaces deeper. It is lowered again before returning, and the closing brace is written at
    // the outer level.
    s_DebugIndent += 4;
    for (int32_t i = 0; i < items->get_Count(); ++i)
        text += items->get_Item(i)->DebugText()->ToUtf8() + "\n---\n";
    text += std::string(static_cast<size_t>(std::max(s_DebugIndent - 4, 0)), ' ') + "}";
    s_DebugIndent -= 4;
    return mr::Str(text.c_str());
}

void GUIWrappedTextItem::ctor(Ref<GUIStyle> style, Ref<GUIContent> content, Options options)
{
    Super::ctor(0, 0, 0, 0, style);
    // A copy is needed because callers pass the shared scratch content, which the next control
    // overwrites long before this item is measured.
    m_Content = mr::New<GUIContent>(content);
    TakeOptions(options);
    // Remembers what the options set, with 0 for nothing. Measuring overwrites minHeight and
    // maxHeight, so they cannot tell later whether a height was given.
    m_GivenMinHeight = minHeight;
    m_GivenMaxHeight = maxHeight;
}

// Measures only what the options left open. MaxWidth 100 leaves the minimum at 0, so the text
// supplies just the minimum; FixedWidth sets both and skips measuring.
void GUIWrappedTextItem::MeasureWidth()
{
    if (minWidth != 0 && maxWidth != 0)
        return;
    float lo = 0, hi = 0;
    m_ItemStyle->MeasureMinMaxWidth(m_Content, lo, hi);
    if (minWidth == 0)
        minWidth = lo;
    if (maxWidth == 0)
        maxWidth = hi;
}

void GUIWrappedTextItem::MeasureHeight()
{
    if (m_GivenMinHeight != 0 && m_GivenMaxHeight != 0)
        return;
    // rect.m_Width is the width assigned by PlaceHorizontally, so measuring heights before placing
    // widths would wrap the text at the wrong width.
    const float h = m_ItemStyle->HeightForWidth(m_Content, rect.m_Width);
    minHeight = m_GivenMinHeight == 0 ? h : m_GivenMinHeight;
    maxHeight = m_GivenMaxHeight == 0 ? h : m_GivenMaxHeight;
}

// The root group sits at the bottom of the open stack. Areas are kept apart in freeGroups, whose
// children are laid out one by one and not as a row or column.
void GUILayoutState::ctor()
{
    Super::ctor();
    innerGroup = mr::New<GUILayoutItemGroup>();
    openGroups = mr::New<System::Collections::Generic::Stack<GUILayoutItemGroup>>();
    freeGroups = mr::New<GUILayoutItemGroup>();
    openGroups->Push(innerGroup);
}

void GUILayoutUtility::cctor()
{
    s_ScreenLayouts = mr::New<System::Collections::Generic::Dictionary<int32_t, GUILayoutState>>();
    s_WindowLayouts = mr::New<System::Collections::Generic::Dictionary<int32_t, GUILayoutState>>();
    s_Current = mr::New<GUILayoutState>();
    // Returned while no layout is known yet; callers get it on the layout event and on consumed
    // ones.
    s_PlaceholderRect = Rect{0, 0, 1, 1};
}

Ref<GUIStyle> GUILayoutUtility::get_gapStyle()
{
    MR_STATICS();
    if (!s_GapStyle)
        s_GapStyle = mr::New<GUIStyle>();
    // Set again on every call, so a gap stretches only when its options ask for it, even if the
    // shared style was changed in between.
    s_GapStyle->set_stretchWidth(false);
    return s_GapStyle;
}

// Screens and windows have separate maps, so a window and a component with the same id do not
// share a layout. An unknown id gets a fresh state, which is stored for the following events.
Ref<GUILayoutState> GUILayoutUtility::SelectLayoutState(int32_t id, bool isWindow)
{
    MR_STATICS();
    auto map = isWindow ? s_WindowLayouts : s_ScreenLayouts;
    Ref<GUILayoutState> state;
    if (!map->TryGetValue(id, state) || !state)
    {
        state = mr::New<GUILayoutState>();
        map->set_Item(id, state);
    }
    // s_Current stays the same object and is only pointed at the selected groups. The stack is
    // shared with the stored state, but moving s_Current->innerGroup into a nested group does not
    // touch state->innerGroup, which goes on naming the root.
    s_Current->innerGroup = state->innerGroup;
    s_Current->openGroups = state->openGroups;
    s_Current->freeGroups = state->freeGroups;
    return state;
}

namespace
{
void BeginStateLayout(Ref<GUILayoutState> state, int32_t windowId, Ref<GUIStyle> style, Options options, bool window)
{
    Ref<GUILayoutState> current = GUILayoutUtility::s_Current;
    // Only the layout event starts a new tree; any other event goes back to the one recorded under
    // this id.
    if (CurrentEvent()->get_type() == EventType::LayoutPass)
    {
        Ref<GUILayoutItemGroup> top = mr::New<GUILayoutItemGroup>();
        // The root of a screen keeps the empty style and the id -1 from its constructor.
        if (window)
        {
            top->set_style(style);
            top->windowId = windowId;
            if (options)
                top->TakeOptions(options);
        }
        state->innerGroup = top;
        current->innerGroup = top;
        // Clears the stack in place, which also drops groups left open when an earlier pass ended
        // before closing them.
        state->openGroups->Clear();
        state->openGroups->Push(top);
        state->freeGroups = mr::New<GUILayoutItemGroup>();
        current->freeGroups = state->freeGroups;
        current->openGroups = state->openGroups;
    }
    else
    {
        current->innerGroup = state->innerGroup;
        current->openGroups = state->openGroups;
        current->freeGroups = state->freeGroups;
    }
}
} // namespace

void GUILayoutUtility::BeginLayout(int32_t id) { BeginStateLayout(SelectLayoutState(id, false), -1, nullptr, nullptr, false); }

void GUILayoutUtility::BeginWindowLayout(int32_t windowId, Ref<GUIStyle> style, Options options)
{
    BeginStateLayout(SelectLayoutState(windowId, true), windowId, style, options, true);
}

// Widths are finished before heights because wrapped text needs its width first. The free areas
// follow, as they do not depend on the root.
void GUILayoutUtility::RunLayout()
{
    MR_STATICS();
    Ref<GUILayoutItemGroup> top = s_Current->innerGroup;
    if (top->windowId == -1)
    {
        const float ppp = GUIUtility::get_pixelsPerPoint();
        top->MeasureWidth();
        // Screen sizes are in pixels and layout in points: 1920 pixels at 2 per point are 960
        // points. The root takes no more than its own maximum, so a small layout does not spread
        // over the screen.
        top->PlaceHorizontally(0, std::min(static_cast<float>(Screen::get_width()) / ppp, top->maxWidth));
        top->MeasureHeight();
        top->PlaceVertically(0, std::min(static_cast<float>(Screen::get_height()) / ppp, top->maxHeight));
    }
    else
        LayoutOneGroup(top);
    LayoutFreeGroups(s_Current->freeGroups);
}

// Like RunLayout for a screen, but the root is given the whole screen even where its content needs
// less, so stretching items can reach the far edges.
void GUILayoutUtility::RunScreenLayout()
{
    MR_STATICS();
    Ref<GUILayoutItemGroup> top = s_Current->innerGroup;
    const float ppp = GUIUtility::get_pixelsPerPoint();
    top->MeasureWidth();
    top->PlaceHorizontally(0, static_cast<float>(Screen::get_width()) / ppp);
    top->MeasureHeight();
    top->PlaceVertically(0, static_cast<float>(Screen::get_height()) / ppp);
    LayoutFreeGroups(s_Current->freeGroups);
}

void GUILayoutUtility::LayoutFreeGroups(Ref<GUILayoutItemGroup> group)
{
    for (int32_t i = 0; i < group->items->get_Count(); ++i)
        LayoutOneGroup(mr::Cast<GUILayoutItemGroup>(group->items->get_Item(i)));
    // Puts the cursor back at the first area, ready for OpenArea to read them again on the next
    // event.
    group->RewindCursor();
}

void GUILayoutUtility::LayoutOneGroup(Ref<GUILayoutItemGroup> g)
{
    // The limits are saved first because measuring can raise them to fit the content. An area 200
    // wide with content needing 260 measures 260, and the clamp to 200 to 200 brings it back to
    // 200. Its position is the one already stored in rect.
    const float minW = g->minWidth, maxW = g->maxWidth;
    g->MeasureWidth();
    g->PlaceHorizontally(g->rect.m_XMin, Clamp(g->maxWidth, minW, maxW));
    const float minH = g->minHeight, maxH = g->maxHeight;
    g->MeasureHeight();
    g->PlaceVertically(g->rect.m_YMin, Clamp(g->maxHeight, minH, maxH));
}

// Rejects a null type or one not derived from GUILayoutItemGroup before creating anything, so the
// cast below cannot meet a foreign object.
Ref<GUILayoutItemGroup> GUILayoutUtility::CreateGroupOfType(Ref<System::Type> type)
{
    Ref<System::Type> groupType = PlainGroupType();
    if (!type || !groupType->IsAssignableFrom(type))
        mr::ThrowArgument("The type of a layout group must be GUILayoutItemGroup or derive from it.");
    return mr::Cast<GUILayoutItemGroup>(System::Activator::CreateInstance(type));
}

namespace
{
Ref<GUILayoutItemGroup> TakeRecordedGroup(Ref<GUILayoutItemGroup> from, const Ref<Event>& e)
{
    // The cast gives null when the item recorded at this place is a plain control, meaning the
    // script opened a group where the layout event had none.
    Ref<GUILayoutItemGroup> g = mr::As<GUILayoutItemGroup>(Ref<System::Object>(from->NextItem()));
    if (!g)
    {
        std::string message = "GUI Error: the layout group does not match the one recorded; control the layout by the same code on " +
            mr::Box(e->get_type())->ToString()->ToUtf8() + " as on the layout event.";
        mr::ThrowArgument(message.c_str());
    }
    // The children are read from the start again on every event that opens the group.
    g->RewindCursor();
    return g;
}

// A consumed event counts as recording for groups: once a control uses up the event, later groups
// are created fresh instead of being read back, so they cannot fail on a mismatch.
bool Records(EventType type) { return type == EventType::LayoutPass || type == EventType::Consumed; }
} // namespace

// On a recording event the new group joins the innermost open one; otherwise the next recorded
// group is taken from it. Either way it becomes the innermost group until CloseGroup, so the two
// calls must be paired.
Ref<GUILayoutItemGroup> GUILayoutUtility::OpenGroup(Ref<GUIStyle> style, Options options, Ref<System::Type> type)
{
    MR_STATICS();
    Ref<Event> e = CurrentEvent();
    Ref<GUILayoutItemGroup> g;
    if (Records(e->get_type()))
    {
        g = CreateGroupOfType(type);
        g->set_style(style);
        if (options)
            g->TakeOptions(options);
        s_Current->innerGroup->AddItem(g);
    }
    else
        g = TakeRecordedGroup(s_Current->innerGroup, e);
    s_Current->openGroups->Push(g);
    s_Current->innerGroup = g;
    return g;
}

void GUILayoutUtility::CloseGroup()
{
    MR_STATICS();
    // The type is not used, but a missing event throws here, before the stack is changed.
    CurrentEvent()->get_type();
    s_Current->openGroups->Pop();
    // Closing the last group leaves no inner group at all, so a further layout call needs a new
    // BeginLayout or an open area first.
    s_Current->innerGroup = s_Current->openGroups->get_Count() == 0 ? nullptr : s_Current->openGroups->Peek();
}

// Differs from OpenGroup in its parent: an area belongs to freeGroups, so it takes no room in the
// group around it. It still goes on the same stack, so that controls inside it are added to it.
Ref<GUILayoutItemGroup> GUILayoutUtility::OpenArea(Ref<GUIStyle> style, Ref<System::Type> type)
{
    MR_STATICS();
    Ref<Event> e = CurrentEvent();
    Ref<GUILayoutItemGroup> g;
    if (Records(e->get_type()))
    {
        g = CreateGroupOfType(type);
        g->set_style(style);
        s_Current->freeGroups->AddItem(g);
    }
    else
        g = TakeRecordedGroup(s_Current->freeGroups, e);
    s_Current->openGroups->Push(g);
    s_Current->innerGroup = g;
    return g;
}

Rect GUILayoutUtility::ReserveRect(Ref<GUIContent> content, Ref<GUIStyle> style, Options options)
{
    MR_STATICS();
    GUIUtility::RequireGUIPass();
    const EventType type = CurrentEvent()->get_type();
    // Does not advance the cursor, so controls after a consumed event neither use up recorded
    // items nor run out of them.
    if (type == EventType::Consumed)
        return s_PlaceholderRect;
    if (type != EventType::LayoutPass)
        return s_Current->innerGroup->NextItem()->rect;
    if (!style)
        mr::ThrowNullReference();
    // The height of wrapping text is unknown until its width is settled, so the item carries the
    // content along and measures itself during layout. Other styles are measured at once.
    if (style->get_heightDependsOnWidth())
        s_Current->innerGroup->AddItem(mr::New<GUIWrappedTextItem>(style, content, options));
    else
    {
        // Passes on the maximum sizes from the options, the last one winning, with 0 on an axis
        // that has none.
        Vector2 limits{0, 0};
        if (options)
            for (int32_t i = 0; i < options->get_Length(); ++i)
            {
                Ref<GUISizeOption> option = (*options)[i];
                if (option->kind == GUISizeOptionKind::MaxWidth)
                    limits.x = mr::Unbox<float>(option->value);
                else if (option->kind == GUISizeOptionKind::MaxHeight)
                    limits.y = mr::Unbox<float>(option->value);
            }
        const Vector2 size = style->MeasureSizeWithin(content, limits);
        // The measured size serves as minimum and maximum, and the options then adjust it: a text
        // 80 wide with MinWidth 120 ends at 120 to 120.
        s_Current->innerGroup->AddItem(mr::New<GUILayoutItem>(size.x, size.x, size.y, size.y, style, options));
    }
    return s_PlaceholderRect;
}

// For items without content, such as gaps: the caller gives the range itself. Like the other
// overload it records on the layout event and reads back later.
Rect GUILayoutUtility::ReserveRect(float minWidth, float maxWidth, float minHeight, float maxHeight, Ref<GUIStyle> style, Options options)
{
    MR_STATICS();
    const EventType type = CurrentEvent()->get_type();
    if (type == EventType::Consumed)
        return s_PlaceholderRect;
    if (type == EventType::LayoutPass)
    {
        s_Current->innerGroup->AddItem(mr::New<GUILayoutItem>(minWidth, maxWidth, minHeight, maxHeight, style, options));
        return s_PlaceholderRect;
    }
    return s_Current->innerGroup->NextItem()->rect;
}

Ref<GUISizeOption> GUIAutoLayout::FixedWidth(float width) { return mr::New<GUISizeOption>(GUISizeOptionKind::FixedWidth, mr::Box(width)); }
Ref<GUISizeOption> GUIAutoLayout::FixedHeight(float height) { return mr::New<GUISizeOption>(GUISizeOptionKind::FixedHeight, mr::Box(height)); }
Ref<GUISizeOption> GUIAutoLayout::MinWidth(float width) { return mr::New<GUISizeOption>(GUISizeOptionKind::MinWidth, mr::Box(width)); }
// The boxed type must match what TakeOptions unboxes, so the flag is stored as a 1 or 0 of type
// int32_t, while the sizes above are boxed as floats.
Ref<GUISizeOption> GUIAutoLayout::StretchWidth(bool on) { return mr::New<GUISizeOption>(GUISizeOptionKind::StretchWidth, mr::Box<int32_t>(on ? 1 : 0)); }
Ref<GUISizeOption> GUIAutoLayout::StretchHeight(bool on) { return mr::New<GUISizeOption>(GUISizeOptionKind::StretchHeight, mr::Box<int32_t>(on ? 1 : 0)); }

void GUIAutoLayout::LayoutLabel(Ref<String> text, Options options)
{
    // The content is shared, so it has to be used up before anything calls Scratch again.
    // Reserving first and drawing second keeps to that.
    Ref<GUIContent> content = GUIContent::Scratch(text);
    Ref<GUIStyle> style = GUI::get_currentSkin()->get_labelStyle();
    GUI::LabelControl(GUILayoutUtility::ReserveRect(content, style, options), content, style);
}

bool GUIAutoLayout::LayoutButton(Ref<String> text, Options options)
{
    Ref<GUIContent> content = GUIContent::Scratch(text);
    Ref<GUIStyle> style = GUI::get_currentSkin()->get_buttonStyle();
    // On the layout event the button is handed the placeholder; its real rectangle comes from the
    // later events.
    return GUI::ButtonControl(GUILayoutUtility::ReserveRect(content, style, options), content, style);
}

// The gap runs in the direction of the open group and is 0 across it: Gap(10) is 10 high in a
// column and 10 wide in a row. The pass check comes first because the open group is read directly.
void GUIAutoLayout::Gap(float pixels)
{
    GUIUtility::RequireGUIPass();
    Ref<GUIStyle> gap = GUILayoutUtility::get_gapStyle();
    if (GUILayoutUtility::s_Current->innerGroup->isVertical)
        GUILayoutUtility::ReserveRect(0, pixels, gap, OneOption(FixedHeight(pixels)));
    else
        GUILayoutUtility::ReserveRect(pixels, 0, gap, OneOption(FixedWidth(pixels)));
}

void GUIAutoLayout::FlexibleGap()
{
    GUIUtility::RequireGUIPass();
    Ref<GUIStyle> gap = GUILayoutUtility::get_gapStyle();
    Ref<GUISizeOption> option = GUILayoutUtility::s_Current->innerGroup->isVertical ? StretchHeight(true) : StretchWidth(true);
    // The large weight lets the gap take nearly all spare room: beside one item of weight 1 it
    // gets 10000 of 10001 parts. Two flexible gaps share equally, so one on each side centres what
    // is between them.
    option->value = mr::Box<int32_t>(10000);
    GUILayoutUtility::ReserveRect(0, 0, gap, OneOption(option));
}

namespace
{
void BeginLine(Ref<GUIContent> content, Ref<GUIStyle> style, Options options, bool vertical)
{
    Ref<GUILayoutItemGroup> g = GUILayoutUtility::OpenGroup(style, options, PlainGroupType());
    // Groups start out vertical, and the direction is only used when the layout runs, so setting
    // it after opening is early enough.
    g->isVertical = vertical;
    // Draws nothing when there is neither a style nor a content. Both are tested by identity, so
    // an equal but separate blank content still draws a box.
    if (!(IsEmptyStyle(style) && content.Get() == GUIContent::get_blank().Get()))
        GUI::BoxControl(g->rect, content, style);
}
} // namespace

void GUIAutoLayout::BeginRow(Ref<GUIContent> content, Ref<GUIStyle> style, Options options) { BeginLine(content, style, options, false); }
void GUIAutoLayout::BeginColumn(Ref<GUIContent> content, Ref<GUIStyle> style, Options options) { BeginLine(content, style, options, true); }

void GUIAutoLayout::BeginScreenArea(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style)
{
    GUIUtility::RequireGUIPass();
    Ref<GUILayoutItemGroup> g = GUILayoutUtility::OpenArea(style, PlainGroupType());
    // Only the layout event sets the area's size and position; on later ones g->rect already holds
    // the finished result used for the clip below.
    if (CurrentEvent()->get_type() == EventType::LayoutPass)
    {
        g->originAtZero = true;
        // Equal limits fix the size, and LayoutOneGroup clamps the measured content back to them.
        g->minWidth = g->maxWidth = rect.m_Width;
        g->minHeight = g->maxHeight = rect.m_Height;
        // Moves the near corner while keeping the far edges where they were. The width and height
        // are provisional, since LayoutOneGroup places the area again at this corner with its own
        // size.
        const float right = g->rect.m_XMin + g->rect.m_Width, bottom = g->rect.m_YMin + g->rect.m_Height;
        g->rect = Rect{rect.m_XMin, rect.m_YMin, right - rect.m_XMin, bottom - rect.m_YMin};
    }
    GUI::BeginClipGroup(g->rect, content, style);
}

void GUIAutoLayout::EndScreenArea()
{
    GUIUtility::RequireGUIPass();
    if (CurrentEvent()->get_type() == EventType::Consumed)
        return;
    // Ending an area may be a script's first layout use: the layout statics are set up before they are read.
    GUILayoutUtility::StaticClass()->EnsureInitialized();
    Ref<GUILayoutState> current = GUILayoutUtility::s_Current;
    current->openGroups->Pop();
    // Unlike CloseGroup, an area always sits on some group: a stack emptied by the pop is an unbalanced
    // layout and fails before the clip is ended.
    current->innerGroup = current->openGroups->Peek();
    GUI::EndClipGroup();
}

MR_DESCRIBE(GUISizeOption, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(kind, mr::kFieldAssembly);
    MR_FIELD(value, mr::kFieldAssembly);
    MR_CTOR_OVERLOAD(GUISizeOptionKind, Ref<System::Object>);
}

MR_DESCRIBE(GUILayoutItem, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(minWidth, mr::kFieldAssembly);
    MR_FIELD(maxWidth, mr::kFieldAssembly);
    MR_FIELD(minHeight, mr::kFieldAssembly);
    MR_FIELD(maxHeight, mr::kFieldAssembly);
    MR_FIELD(rect, mr::kFieldAssembly);
    MR_FIELD(stretchWidth, mr::kFieldAssembly);
    MR_FIELD(stretchHeight, mr::kFieldAssembly);
    MR_FIELD(m_ItemStyle, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_DebugIndent, mr::kFieldAssembly | mr::kFieldStatic);
    MR_CTOR();
    MR_CTOR_OVERLOAD(float, float, float, float, Ref<GUIStyle>);
    MR_CTOR_OVERLOAD(float, float, float, float, Ref<GUIStyle>, Options);
    MR_METHOD(get_style);
    MR_METHOD(set_style);
    MR_VIRTUAL(ToString);
    MR_VIRTUAL(get_layoutMargin);
    MR_VIRTUAL(MeasureWidth);
    MR_VIRTUAL(MeasureHeight);
    MR_VIRTUAL(PlaceHorizontally);
    MR_VIRTUAL(PlaceVertically);
    MR_VIRTUAL(TakeStyle);
    MR_VIRTUAL(TakeOptions);
}

MR_DESCRIBE(GUILayoutItemGroup, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(items, mr::kFieldAssembly);
    MR_FIELD(isVertical, mr::kFieldAssembly);
    MR_FIELD(originAtZero, mr::kFieldAssembly);
    MR_FIELD(spacing, mr::kFieldAssembly);
    MR_FIELD(windowId, mr::kFieldAssembly);
    MR_FIELD(m_NextIndex, mr::kFieldPrivate);
    MR_FIELD(m_StretchSumX, mr::kFieldPrivate);
    MR_FIELD(m_StretchSumY, mr::kFieldPrivate);
    MR_FIELD(m_MarginsInsideX, mr::kFieldPrivate);
    MR_FIELD(m_MarginsInsideY, mr::kFieldPrivate);
    MR_FIELD(m_ContentMinWidth, mr::kFieldPrivate);
    MR_FIELD(m_ContentMaxWidth, mr::kFieldPrivate);
    MR_FIELD(m_ContentMinHeight, mr::kFieldPrivate);
    MR_FIELD(m_ContentMaxHeight, mr::kFieldPrivate);
    MR_FIELD(m_OuterMargin, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(AddItem);
    MR_METHOD(NextItem);
    MR_METHOD(RewindCursor);
    MR_VIRTUAL(ToString);
    MR_VIRTUAL(get_layoutMargin);
    MR_VIRTUAL(MeasureWidth);
    MR_VIRTUAL(MeasureHeight);
    MR_VIRTUAL(PlaceHorizontally);
    MR_VIRTUAL(PlaceVertically);
    MR_VIRTUAL(TakeStyle);
    MR_VIRTUAL(TakeOptions);
}

MR_DESCRIBE(GUIWrappedTextItem, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(m_Content, mr::kFieldPrivate);
    MR_FIELD(m_GivenMinHeight, mr::kFieldPrivate);
    MR_FIELD(m_GivenMaxHeight, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<GUIStyle>, Ref<GUIContent>, Options);
    MR_VIRTUAL(MeasureWidth);
    MR_VIRTUAL(MeasureHeight);
}

MR_DESCRIBE(GUILayoutState, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(innerGroup, mr::kFieldAssembly);
    MR_FIELD(openGroups, mr::kFieldAssembly);
    MR_FIELD(freeGroups, mr::kFieldAssembly);
    MR_CTOR();
}

MR_DESCRIBE(GUILayoutUtility, kIMGUIImage, "OrvixEngine")
{
    MR_STATIC_FIELD(s_ScreenLayouts, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_WindowLayouts, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_Current, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(s_PlaceholderRect, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_GapStyle, mr::kFieldAssembly | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_gapStyle, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(SelectLayoutState, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BeginLayout, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BeginWindowLayout, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(RunLayout, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(RunScreenLayout, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_GetWindowRect, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_MoveWindow, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(LayoutFreeGroups, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(LayoutOneGroup, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(CreateGroupOfType, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(OpenGroup, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(CloseGroup, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(OpenArea, mr::kMethodPublic | mr::kMethodStatic);
    // Overloads are registered by their full signature, as the shared name alone would not tell
    // them apart.
    MR_STATIC_OVERLOAD(ReserveRect, Rect(Ref<GUIContent>, Ref<GUIStyle>));
    MR_STATIC_OVERLOAD(ReserveRect, Rect(Ref<GUIContent>, Ref<GUIStyle>, Options));
    MR_STATIC_OVERLOAD(ReserveRect, Rect(float, float, Ref<GUIStyle>, Options));
    MR_STATIC_OVERLOAD(ReserveRect, Rect(float, float, float, float, Ref<GUIStyle>, Options));
}

MR_DESCRIBE(GUIAutoLayout, kIMGUIImage, "OrvixEngine")
{
    MR_METHOD(FixedWidth, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(FixedHeight, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(MinWidth, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(StretchWidth, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(StretchHeight, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(LayoutLabel, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(LayoutButton, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(LayoutTextField, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Gap, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(FlexibleGap, mr::kMethodPublic | mr::kMethodStatic);
    MR_STATIC_OVERLOAD(BeginRow, void(Options));
    MR_STATIC_OVERLOAD(BeginRow, void(Ref<GUIContent>, Ref<GUIStyle>, Options));
    MR_METHOD(EndRow, mr::kMethodPublic | mr::kMethodStatic);
    MR_STATIC_OVERLOAD(BeginColumn, void(Options));
    MR_STATIC_OVERLOAD(BeginColumn, void(Ref<GUIContent>, Ref<GUIStyle>, Options));
    MR_METHOD(EndColumn, mr::kMethodPublic | mr::kMethodStatic);
    MR_STATIC_OVERLOAD(BeginScreenArea, void(Rect));
    MR_STATIC_OVERLOAD(BeginScreenArea, void(Rect, Ref<GUIContent>, Ref<GUIStyle>));
    MR_METHOD(EndScreenArea, mr::kMethodPublic | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::GUISizeOptionKind, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    // The numbers are not consecutive: after StretchHeight at 7, Spacing is 13, so a value cannot
    // be worked out from its place in the list.
    b.EnumValues({{"FixedWidth", 0}, {"FixedHeight", 1}, {"MinWidth", 2}, {"MaxWidth", 3}, {"MinHeight", 4}, {"MaxHeight", 5}, {"StretchWidth", 6},
        {"StretchHeight", 7}, {"Spacing", 13}});
}
