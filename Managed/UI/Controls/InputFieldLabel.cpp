// The input field's visible side: the label made from the value (composition inserted, masked, placeholder),
// the window of a long text that keeps the caret in view, the caret and selection quads drawn into a child
// of their own in the late graphic pass, and pointer presses and drags placing the caret.
#include <algorithm>
#include <string>

#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/InputModules.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Layout/LayoutElement.h"

namespace OrvixEngine::UI
{
namespace
{
// Heights run downward from topY. For the last line the leading is added back, so spacing below
// the text does not count against the space available: topY 0, height 20 and leading 3 give -17
// for the last line and -20 for an earlier one.
float LineBottom(const UILineInfo& line, bool last) { return line.topY - static_cast<float>(line.height) + (last ? line.leading : 0.0f); }

Ref<String> CaretObjectName(Ref<String> fieldName) { return String::Concat(fieldName, mr::Str(" Input Caret")); }
} // namespace

Ref<Mesh> InputField::get_caretMesh()
{
    // Made on first use and kept. Later rebuilds refill this same mesh instead of allocating
    // another.
    if (!m_CaretMesh)
        m_CaretMesh = mr::New<Mesh>();
    return m_CaretMesh;
}

// Lays out the whole text first, lets KeepCaretVisible choose a window from that layout, and gives
// the text component only the window. Indexes into the component's own generator therefore count
// from m_VisibleStart, while the caret and selection positions count from the start of the whole
// text.
void InputField::RefreshLabel()
{
    // The flag turns away a nested call made while the label is being changed below. It is set
    // only after this check and cleared on the last line, so a new early return in between would
    // block later refreshes.
    if (!Exists(m_TextDisplay) || !Exists(m_TextDisplay->get_font()) || m_InLabelUpdate)
        return;
    m_InLabelUpdate = true;
    Ref<String> full = m_Value;
    Ref<String> composition = get_currentComposition();
    if (composition && composition->get_Length() > 0)
    {
        // The clamp keeps both Substring calls in range when the anchor lies past a shortened
        // value. With "abcd", anchor 2 and composition "xy", the text becomes "abxycd"; m_Value
        // itself is not changed.
        const int32_t at = std::clamp(m_SelAnchor, 0, m_Value->get_Length());
        full = String::Concat(String::Concat(m_Value->Substring(0, at), composition), m_Value->Substring(at));
    }
    // One mask character stands for each UTF-16 unit, so the masked text has the same length and
    // indexes as the real one and the caret arithmetic needs no special case.
    Ref<String> shown = m_InputKind == InputKind::Masked ? String::FromUtf16(std::u16string(static_cast<size_t>(full->get_Length()), m_MaskChar)) : full;
    // Tested after the composition is inserted, so the placeholder goes away as soon as composing
    // starts, even while the value is still empty.
    const bool empty = full->get_Length() == 0;
    if (Exists(m_PlaceholderGraphic))
        m_PlaceholderGraphic->set_enabled(empty);
    if (!m_EditActive)
    {
        // Outside editing the window goes back to the start of the value. KeepCaretVisible then
        // cuts the end down to what fits.
        m_VisibleStart = 0;
        m_VisibleEnd = m_Value->get_Length();
    }
    if (!empty)
    {
        const Rect r = m_TextDisplay->get_ownRect()->get_rect();
        TextGenerationSettings settings = m_TextDisplay->MakeGenerationSettings(Vector2{r.get_width(), r.get_height()});
        // Characters beyond the rectangle must be laid out too, because KeepCaretVisible measures
        // lines and widths outside the current window to decide where it can move.
        settings.generateOutOfBounds = true;
        get_labelGenerator()->PopulateWithErrors(shown, settings, get_gameObject());
        // Must follow the populate call, since it reads the generator just filled, and precede the
        // Substring below, which uses the window it sets.
        KeepCaretVisible(get_focusInternal());
        const int32_t length = shown->get_Length();
        const int32_t start = std::clamp(m_VisibleStart, 0, length);
        // The end is held at or above the start, so the length passed to Substring is never
        // negative. With length 5, start 3 and a stale end of 9, two characters are shown.
        const int32_t end = std::clamp(std::min(m_VisibleEnd, length), start, length);
        shown = shown->Substring(start, end - start);
        RestartBlink();
    }
    else
    {
        // An edit that emptied the text leaves no window past its end.
        m_VisibleStart = m_VisibleEnd = 0;
    }
    m_TextDisplay->set_text(shown);
    MarkCaretDirty();
    m_InLabelUpdate = false;
}

// Moves m_VisibleStart and m_VisibleEnd so that pos falls inside them, by whole lines for
// multi-line text and by single characters otherwise. Positions are indexes into the full text
// held by the label generator, and sizes stay in that generator's units.
void InputField::KeepCaretVisible(int32_t pos)
{
    Ref<TextGenerator> g = get_labelGenerator();
    if (g->get_lineCount() <= 0)
        return;
    const Rect extents = g->get_rectExtents();
    if (get_isMultiLine())
    {
        Ref<TextGenerator::LineList> lines = g->get_lines();
        const int32_t n = lines->get_Count();
        const int32_t caretLine = LineOfChar(pos, g);
        int32_t startLine;
        float bottom;
        // The caret went below the window: its line becomes the last visible one, and the loop
        // near the end of this branch adds the lines above it that still fit.
        if (pos > m_VisibleEnd)
        {
            m_VisibleEnd = LineEndIndex(g, caretLine);
            bottom = LineBottom(lines->get_Item(caretLine), caretLine == n - 1);
            startLine = caretLine;
        }
        else
        {
            // The caret went above the window: its line becomes the first visible one. Otherwise
            // the present first line is kept, and the window is refilled downward from it.
            if (pos < m_VisibleStart)
                m_VisibleStart = LineStartIndex(g, caretLine);
            startLine = LineOfChar(m_VisibleStart, g);
            int32_t endLine = startLine;
            const float top0 = lines->get_Item(startLine).topY;
            bottom = LineBottom(lines->get_Item(endLine), endLine == n - 1);
            while (endLine < n - 1)
            {
                bottom = LineBottom(lines->get_Item(endLine + 1), endLine + 1 == n - 1);
                // On this exit bottom already belongs to the line that did not fit, so the upward
                // loop below finds no room and the first line stays put. Only when the text ends
                // early is there space for earlier lines.
                if (top0 - bottom > extents.get_height())
                    break;
                ++endLine;
            }
            m_VisibleEnd = LineEndIndex(g, endLine);
        }
        // Fills spare height with earlier lines, so text that lost lines at its end slides back
        // down instead of leaving a gap.
        while (startLine > 0 && lines->get_Item(startLine - 1).topY - bottom <= extents.get_height())
            --startLine;
        m_VisibleStart = LineStartIndex(g, startLine);
        return;
    }
    Ref<TextGenerator::CharacterList> chars = g->get_characters();
    // The window end may not pass the characters the generator counts as visible nor the length of
    // its list. Indexes outside the list measure as zero width.
    const int32_t v = std::min(g->get_characterCountVisible(), chars->get_Count());
    auto widthOf = [&](int32_t i) { return i >= 0 && i < chars->get_Count() ? chars->get_Item(i).charWidth : 0.0f; };
    if (m_VisibleEnd > v)
        m_VisibleEnd = v;
    float width = 0.0f;
    // The second condition covers a caret at the very end of text cut off on the left: the window
    // is rebuilt backward from the caret, so deleting there brings hidden characters back into
    // view.
    if (pos > m_VisibleEnd || (pos == m_VisibleEnd && m_VisibleStart > 0))
    {
        m_VisibleEnd = pos;
        // Takes characters leftward from the caret until the width is used up. With widths of 10,
        // an extent of 35 and pos 8, indexes 7, 6 and 5 fit and 4 does not.
        for (m_VisibleStart = pos - 1; m_VisibleStart >= 0; --m_VisibleStart)
        {
            if (width + widthOf(m_VisibleStart) > extents.get_width())
                break;
            width += widthOf(m_VisibleStart);
        }
        // The loop stops one index before the first character that fits, at 4 in that example or
        // at -1 when everything fitted, so one is added in both cases.
        m_VisibleStart += 1;
    }
    else
    {
        if (pos < m_VisibleStart)
            m_VisibleStart = pos;
        // The end is reset to the start so that the loop below measures the window afresh with
        // width still 0.
        m_VisibleEnd = m_VisibleStart;
    }
    // The width gathered in the backward walk carries over, so only the space left after it is
    // filled to the right of the caret.
    while (m_VisibleEnd < v)
    {
        width += widthOf(m_VisibleEnd);
        if (width > extents.get_width())
            break;
        ++m_VisibleEnd;
    }
}

// Gives the line under a point in the text's local space. The result can be -1 for a point above
// the first line, or the line count for one below the last; CharIndexAtPoint handles both.
int32_t InputField::LineAtHeight(Vector2 point, Ref<TextGenerator> g)
{
    if (m_LineMode == LineMode::OneLine)
        return 0;
    // Line data is in generator units, so the local height is scaled up once here rather than
    // scaling each line down.
    const float y = point.y * m_TextDisplay->get_pixelsPerUnit();
    float lastBottom = 0.0f;
    Ref<TextGenerator::LineList> lines = g->get_lines();
    for (int32_t i = 0; i < lines->get_Count(); ++i)
    {
        const UILineInfo line = lines->get_Item(i);
        const float top = line.topY;
        // The point lies in the gap above this line and goes to the nearer neighbour. With the
        // previous bottom at -20 and this top at -24 the middle is -22, so -21 picks the previous
        // line and -23 this one.
        if (y > top)
            return y > top - 0.5f * (top - lastBottom) ? i - 1 : i;
        const float bottom = top - static_cast<float>(line.height);
        if (y > bottom)
            return i;
        lastBottom = bottom;
    }
    return lines->get_Count();
}

// Returns an index within the displayed text, not the whole value; callers add m_VisibleStart.
int32_t InputField::CharIndexAtPoint(Vector2 point)
{
    Ref<TextGenerator> g = m_TextDisplay->get_generator();
    if (g->get_lineCount() <= 0)
        return 0;
    const float ppu = m_TextDisplay->get_pixelsPerUnit();
    const int32_t line = LineAtHeight(point, g);
    if (line < 0)
        return 0;
    if (line >= g->get_lineCount())
        return g->get_characterCountVisible();
    const int32_t start = g->get_lines()->get_Item(line).startCharIdx;
    const int32_t end = LineEndIndex(g, line);
    Ref<TextGenerator::CharacterList> chars = g->get_characters();
    for (int32_t i = start; i < end && i < g->get_characterCountVisible() && i < chars->get_Count(); ++i)
    {
        const UICharInfo c = chars->get_Item(i);
        const float cx = c.cursorPos.x / ppu;
        // Compares the distances to the character's left and right edges, so the caret lands on
        // the nearer side. For a character from 10 to 18, x 13 gives its own index and x 15 moves
        // on to the next.
        if (point.x - cx < cx + c.charWidth / ppu - point.x)
            return i;
    }
    return end;
}

void InputField::PerformRebuild(RebuildPhase phase)
{
    if (phase == RebuildPhase::LatePrepareRender)
        BuildCaretGeometry();
}

void InputField::BuildCaretGeometry()
{
    // When the mobile input is not hidden, no caret object is made and the mesh is left as it is.
    if (!get_hideMobileInput())
        return;
    if (!Exists(m_CaretRenderer) && Exists(m_TextDisplay))
    {
        Ref<GameObject> caret = mr::New<GameObject>(CaretObjectName(Component::get_transform()->get_name()));
        caret->AddComponentOf<RectTransform>();
        caret->AddComponentOf<CanvasRenderer>();
        caret->set_hideFlags(HideFlags(52));
        // The caret object becomes a sibling of the text, which is what lets AlignCaretRect copy
        // local values unchanged. As first sibling it is drawn before the text, so selection quads
        // lie behind the letters.
        caret->get_transform()->SetParent(m_TextDisplay->get_transform()->get_parent());
        caret->get_transform()->SetAsFirstSibling();
        caret->set_layer(get_gameObject()->get_layer());
        m_CaretRect = mr::Cast<RectTransform>(caret->get_transform());
        m_CaretRenderer = caret->GetComponentOf<CanvasRenderer>();
        RefreshCaretMaterial();
        // Keeps a layout group on the shared parent from giving the caret object a place of its
        // own.
        caret->AddComponentOf<LayoutElement>()->set_ignoreLayout(true);
        AlignCaretRect();
    }
    if (!Exists(m_CaretRenderer))
        return;
    FillCaretMesh(get_caretMesh());
    m_CaretRenderer->SetMesh(get_caretMesh());
}

void InputField::RefreshCaretMaterial()
{
    // The material passes through the text's own FilterMaterial, so the caret gets the same
    // material treatment as the text. With a white texture the vertex colour shows unaltered.
    if (Exists(m_TextDisplay) && Exists(m_CaretRenderer))
        m_CaretRenderer->SetMaterial(m_TextDisplay->FilterMaterial(Graphic::get_sharedDefaultMaterial()), Texture2D::get_whiteTexture());
}

void InputField::AlignCaretRect()
{
    if (!Exists(m_TextDisplay) || !Exists(m_CaretRect))
        return;
    Ref<RectTransform> from = m_TextDisplay->get_ownRect();
    Ref<RectTransform> to = m_CaretRect;
    // Values are written only if at least one differs, so a caret that is already aligned causes
    // no transform changes.
    if (to->get_localPosition() != from->get_localPosition() || to->get_localRotation() != from->get_localRotation()
        || to->get_localScale() != from->get_localScale() || to->get_anchorMin() != from->get_anchorMin() || to->get_anchorMax() != from->get_anchorMax()
        || to->get_anchoredPosition() != from->get_anchoredPosition() || to->get_sizeDelta() != from->get_sizeDelta() || to->get_pivot() != from->get_pivot())
    {
        to->set_localPosition(from->get_localPosition());
        to->set_localRotation(from->get_localRotation());
        to->set_localScale(from->get_localScale());
        to->set_anchorMin(from->get_anchorMin());
        to->set_anchorMax(from->get_anchorMax());
        to->set_anchoredPosition(from->get_anchoredPosition());
        to->set_sizeDelta(from->get_sizeDelta());
        to->set_pivot(from->get_pivot());
    }
}

void InputField::FillCaretMesh(Ref<Mesh> mesh)
{
    Ref<VertexHelper> builder = mr::New<VertexHelper>();
    struct DisposeAtEnd
    {
        Ref<VertexHelper> helper;
        // Destructors are noexcept by default; this one lets an exception from Dispose propagate
        // instead of ending the process.
        ~DisposeAtEnd() noexcept(false) { helper->Dispose(); }
    } disposer{builder};
    // When not editing, the builder stays empty, and filling the mesh from it removes the caret or
    // selection drawn before.
    if (m_EditActive)
    {
        const Vector2 offset = m_TextDisplay->AlignPointToPixels(Vector2{0.0f, 0.0f});
        if (!get_hasSelectionRange())
            DrawCaretQuad(builder, offset);
        else
            DrawSelectionRects(builder, offset);
    }
    builder->FillMesh(mesh);
}

void InputField::PrepareCaretQuad()
{
    // The four vertices are kept between rebuilds; DrawCaretQuad overwrites only their colour and
    // position.
    m_CaretQuad = mr::NewArray<UIVertex>(4);
    for (int32_t i = 0; i < 4; ++i)
    {
        UIVertex v = UIVertex::simpleVert;
        v.uv0 = Vector2{0.0f, 0.0f};
        (*m_CaretQuad)[i] = v;
    }
}

void InputField::DrawCaretQuad(Ref<VertexHelper> builder, Vector2 offset)
{
    if (!m_CaretShown)
        return;
    if (!m_CaretQuad)
        PrepareCaretQuad();
    const float thickness = static_cast<float>(m_CaretThickness);
    // Converts from the whole text to the displayed window; an anchor left of the window is drawn
    // at its first character.
    const int32_t pos = std::max(0, get_anchorInternal() - m_VisibleStart);
    Ref<TextGenerator> g = m_TextDisplay->get_generator();
    if (!g || g->get_lineCount() <= 0)
        return;
    const float ppu = m_TextDisplay->get_pixelsPerUnit();
    Ref<TextGenerator::CharacterList> chars = g->get_characters();
    // With no character at that index the caret falls back to x 0.
    float x = pos < g->get_characterCount() && pos < chars->get_Count() ? chars->get_Item(pos).cursorPos.x : 0.0f;
    x /= ppu;
    // Keeps the caret at the right edge when the laid-out position runs past the rectangle.
    const float right = m_TextDisplay->get_ownRect()->get_rect().get_xMax();
    if (x > right)
        x = right;
    const UILineInfo line = g->get_lines()->get_Item(LineOfChar(pos, g));
    const float top = line.topY / ppu;
    const float h = static_cast<float>(line.height) / ppu;
    const Color32 tint = Color32::op_Implicit(get_caretTint());
    const Vector3 corners[4] = {{x, top - h, 0.0f}, {x + thickness, top - h, 0.0f}, {x + thickness, top, 0.0f}, {x, top, 0.0f}};
    const bool shifted = offset != Vector2{0.0f, 0.0f};
    for (int32_t i = 0; i < 4; ++i)
    {
        UIVertex v = (*m_CaretQuad)[i];
        v.color = tint;
        v.position = corners[i];
        if (shifted)
        {
            v.position.x += offset.x;
            v.position.y += offset.y;
        }
        (*m_CaretQuad)[i] = v;
    }
    builder->AddUIVertexQuad(m_CaretQuad);

    // The position passed to the input source counts y down from the top, so it needs the height
    // of the display the canvas targets. An index of 0, or one outside the display list, uses the
    // main screen height.
    float screenHeight = static_cast<float>(Screen::get_height());
    Ref<Canvas> canvas = m_TextDisplay->get_owningCanvas();
    const int32_t display = Exists(canvas) ? canvas->get_targetDisplay() : 0;
    if (display > 0 && Display::displays && display < Display::displays->get_Length())
        screenHeight = static_cast<float>((*Display::displays)[display]->get_renderingHeight());
    Ref<InputSource> source = get_currentInputSource();
    if (Exists(source))
        source->set_compositionCursorPos(Vector2{x, screenHeight - top});
}

// Draws one rectangle per selected line. The range is made relative to the window and ordered, so
// it does not matter which way the selection was made: anchor 7, focus 3 and window start 2 give
// start 1 and last 4, both inclusive.
void InputField::DrawSelectionRects(Ref<VertexHelper> builder, Vector2 offset)
{
    const int32_t a = std::max(0, get_anchorInternal() - m_VisibleStart);
    const int32_t f = std::max(0, get_focusInternal() - m_VisibleStart);
    int32_t start = std::min(a, f);
    const int32_t last = std::max(a, f) - 1;
    Ref<TextGenerator> g = m_TextDisplay->get_generator();
    if (g->get_lineCount() <= 0)
        return;
    const float ppu = m_TextDisplay->get_pixelsPerUnit();
    Ref<TextGenerator::LineList> lines = g->get_lines();
    Ref<TextGenerator::CharacterList> chars = g->get_characters();
    int32_t line = LineOfChar(start, g);
    int32_t lineEnd = LineEndIndex(g, line);
    UIVertex vertex = UIVertex::simpleVert;
    vertex.uv0 = Vector2{0.0f, 0.0f};
    vertex.color = Color32::op_Implicit(m_SelectionTint);
    const Rect rect = m_TextDisplay->get_ownRect()->get_rect();
    for (int32_t i = start; i <= last && i < g->get_characterCount() && i < chars->get_Count(); ++i)
    {
        // A rectangle is emitted only at a line's end or at the last selected character; those
        // before it just lengthen the run that began at start.
        if (i != lineEnd && i != last)
            continue;
        const UICharInfo s = chars->get_Item(std::min(start, chars->get_Count() - 1));
        const UICharInfo e = chars->get_Item(i);
        const UILineInfo info = lines->get_Item(std::clamp(line, 0, lines->get_Count() - 1));
        const Vector2 p0{s.cursorPos.x / ppu, info.topY / ppu};
        Vector2 p1{(e.cursorPos.x + e.charWidth) / ppu, p0.y - static_cast<float>(info.height) / ppu};
        // A character the generator did not place has no position.
        if (p1.x > rect.get_xMax() || p1.x < rect.get_xMin())
            p1.x = rect.get_xMax();
        // Indexes begin after the vertices already added, so each line's two triangles refer to
        // its own four corners.
        const int32_t k = builder->get_currentVertCount();
        const Vector2 corners[4] = {{p0.x, p1.y}, {p1.x, p1.y}, {p1.x, p0.y}, {p0.x, p0.y}};
        for (const Vector2& c : corners)
        {
            vertex.position = Vector3{c.x + offset.x, c.y + offset.y, 0.0f};
            builder->AddVert(vertex);
        }
        builder->AddTriangle(k, k + 1, k + 2);
        builder->AddTriangle(k + 2, k + 3, k);
        // The next run begins on the following line, so line and lineEnd move along with start.
        start = i + 1;
        ++line;
        lineEnd = LineEndIndex(g, line);
    }
}

bool InputField::CanDragSelect(Ref<PointerEventRecord> record)
{
    return IsActiveComponent() && IsInteractable() && record->pointerButton == PointerButton::Left && Exists(m_TextDisplay) && !m_OpenKeyboard;
}

void InputField::OnPointerDown(Ref<PointerEventRecord> record)
{
    if (!CanDragSelect(record))
        return;
    Ref<EventSystem> system = EventSystem::get_currentSystem();
    if (Exists(system))
        system->Select(get_gameObject(), record);
    // Read before the base handler, so editing that begins inside that call does not count and the
    // press leaves the caret alone.
    const bool wasEditing = m_EditActive;
    Super::OnPointerDown(record);
    // On devices with a touch keyboard that is not yet active, the press only selects the field;
    // no caret is placed and the record is not marked used.
    if (TouchScreenKeyboard::get_isSupported() && (!m_OpenKeyboard || !m_OpenKeyboard->get_active()))
    {
        OnSelect(record);
        return;
    }
    if (wasEditing)
    {
        Vector2 local{0.0f, 0.0f};
        RectTransformUtility::ScreenPointToLocalPointInRectangle(m_TextDisplay->get_ownRect(), record->screenPoint, record->get_pressCamera(), local);
        // The hit index counts from the window: hit 3 in a window starting at 12 means character
        // 15. Setting anchor and focus to the same place drops any selection.
        const int32_t p = CharIndexAtPoint(local) + m_VisibleStart;
        set_anchorInternal(p);
        set_focusInternal(p);
    }
    RefreshLabel();
    record->MarkUsed();
}

void InputField::ReceiveBeginDrag(Ref<PointerEventRecord> record)
{
    if (CanDragSelect(record))
        m_Dragging = true;
}

void InputField::ReceiveEndDrag(Ref<PointerEventRecord> record)
{
    if (CanDragSelect(record))
        m_Dragging = false;
}

void InputField::ReceiveDrag(Ref<PointerEventRecord> record)
{
    if (!CanDragSelect(record))
        return;
    Ref<RectTransform> rect = m_TextDisplay->get_ownRect();
    Vector2 local{0.0f, 0.0f};
    RectTransformUtility::ScreenPointToLocalPointInRectangle(rect, record->screenPoint, record->get_pressCamera(), local);
    // Only the focus follows the pointer; the anchor stays where the press put it, and the
    // selection spans the two.
    set_focusInternal(CharIndexAtPoint(local) + m_VisibleStart);
    MarkCaretDirty();
    m_DragOutside = !RectTransformUtility::RectangleContainsScreenPoint(rect, record->screenPoint, record->get_pressCamera());
    // The handle stays set while the coroutine runs, so repeated drag events outside the rectangle
    // do not start a second one.
    if (m_DragOutside && !m_EdgeScrollRoutine)
        m_EdgeScrollRoutine = StartCoroutine(EdgeScrollSteps(record));
    record->MarkUsed();
}

// Keeps extending the selection while the pointer rests outside the text. The record is read anew
// at each step, so later pointer positions count; the loop ends when the drag ends or ReceiveDrag
// finds the pointer inside again.
MR_ITERATOR Ref<System::Collections::IEnumerator> InputField::EdgeScrollSteps(Ref<PointerEventRecord> record)
{
    while (m_Dragging && m_DragOutside)
    {
        Ref<RectTransform> rect = m_TextDisplay->get_ownRect();
        Vector2 local{0.0f, 0.0f};
        RectTransformUtility::ScreenPointToLocalPointInRectangle(rect, record->screenPoint, record->get_pressCamera(), local);
        const Rect r = rect->get_rect();
        if (get_isMultiLine())
        {
            if (local.y > r.get_yMax())
                MoveCaretUp(true, true);
            else if (local.y < r.get_yMin())
                MoveCaretDown(true, true);
        }
        else if (local.x < r.get_xMin())
            MoveCaretLeft(true, false);
        else if (local.x > r.get_xMax())
            MoveCaretRight(true, false);
        RefreshLabel();
        // Waits in real time, so a changed time scale has no effect: at most about 20 steps a
        // second for one-line fields and 10 for the others.
        co_yield WaitForRealtimeSeconds::New(m_LineMode == LineMode::OneLine ? 0.05f : 0.1f);
    }
    // Lets a later drag outside the rectangle start the coroutine again.
    m_EdgeScrollRoutine = nullptr;
}

Vector2 InputField::ScreenPointToLabelSpace(Vector2 screen)
{
    Ref<Canvas> canvas = m_TextDisplay->get_owningCanvas();
    if (!Exists(canvas))
        return screen;
    Ref<Transform> display = m_TextDisplay->get_transform();
    // In this mode the screen point is used directly as a world position. In the others a camera
    // ray is intersected with the plane of the text; without a camera the result is the local
    // origin.
    if (canvas->get_renderMode() == RenderMode(0))
    {
        const Vector3 p = display->InverseTransformPoint(Vector3{screen.x, screen.y, 0.0f});
        return Vector2{p.x, p.y};
    }
    Ref<Camera> camera = canvas->get_worldCamera();
    if (!Exists(camera))
        return Vector2{0.0f, 0.0f};
    const Ray ray = camera->ScreenPointToRay(Vector3{screen.x, screen.y, 0.0f});
    Plane plane{};
    plane.ctor(display->get_forward(), display->get_position());
    float distance = 0.0f;
    plane.Raycast(ray, distance);
    const Vector3 p = display->InverseTransformPoint(ray.GetPoint(distance));
    return Vector2{p.x, p.y};
}
} // namespace OrvixEngine::UI
