/*
 * Converts text between encodings, edits it at a selection, and keeps one shared keyboard in step
 * with the input being edited. BeginEditing makes a view first responder and then hands it to the
 * Keyboard, which holds a plain pointer to it; EndEditing undoes both, and the destructor clears
 * the pointer. Typed text and the return, Done and Cancel presses go from the Keyboard to that
 * input or to a toolbar. Text is stored as UTF-16 while callers pass and receive UTF-8, so offsets
 * never count UTF-8 bytes.
 */
#include "Host/Platform/TextInput.h"
#include "Host/Platform/TextEncoding.h"

#include <algorithm>

#include "Host/Platform/Device.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/Screen.h"

namespace host
{
std::u16string UTF8ToUTF16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        // The lead byte's high bits give the number of continuation bytes, and its remaining low
        // bits start the code point. E2 82 AC has lead 1110, so cp starts as 2 with two bytes to
        // follow, and the loop below builds 0x20AC.
        if (c < 0x80)
            cp = c, extra = 0;
        else if ((c >> 5) == 6)
            cp = c & 0x1F, extra = 1;
        else if ((c >> 4) == 14)
            cp = c & 0x0F, extra = 2;
        else if ((c >> 3) == 30)
            cp = c & 0x07, extra = 3;
        else
        {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // i + extra is the index of the sequence's last byte, so reaching the size means the
        // string ends too early. One U+FFFD then stands for the whole remainder, and the loop
        // below never reads past the end.
        if (i + static_cast<size_t>(extra) >= s.size())
        {
            out.push_back(0xFFFD);
            break;
        }
        bool bad = false;
        for (int k = 1; k <= extra; ++k)
        {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc >> 6) != 2)
                bad = true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        // Well-formed bytes can still carry a forbidden value: a four-byte lead reaches 0x1FFFFF,
        // and ED A0 80 decodes to the surrogate 0xD800.
        if (bad || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(cp));
    }
    return out;
}

std::string UTF16ToUTF8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        uint32_t cp = s[i];
        // A high surrogate joins only with a low one right after it, and the ++i in the sum
        // consumes that second unit. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
        // surrogate left alone becomes U+FFFD, which keeps AppendUTF8's precondition.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        AppendUTF8(out, cp);
    }
    return out;
}

namespace
{
// Depth-first search in subview order. A hidden view ends its branch, so a toolbar inside a hidden
// parent isn't found even if it isn't hidden itself.
Toolbar* FindToolbar(View* view)
{
    if (!view || view->IsHidden())
        return nullptr;
    if (auto* toolbar = dynamic_cast<Toolbar*>(view))
        return toolbar;
    for (const auto& sub : view->Subviews())
        if (Toolbar* found = FindToolbar(sub.get()))
            return found;
    return nullptr;
}
} // namespace

TextInputView::TextInputView(const Rect& frame, bool multiline) : View(frame), m_Multiline(multiline)
{
}

TextInputView::~TextInputView()
{
    // The Keyboard doesn't own its input, so without this it would keep a dangling pointer when a
    // view dies while being edited.
    Keyboard::Get().Forget(this);
}

std::string TextInputView::Text() const
{
    return UTF16ToUTF8(m_Text);
}

void TextInputView::SetText(const std::string& utf8)
{
    m_Text = UTF8ToUTF16(utf8);
    m_Selection = {m_Text.size(), 0};
}

void TextInputView::SetSelectedRange(TextRange range)
{
    // The location is clamped first so that the subtraction below can't wrap around. With five
    // units of text, {3, 10} becomes {3, 2} and {9, 4} becomes {5, 0}.
    range.location = std::min(range.location, m_Text.size());
    range.length = std::min(range.length, m_Text.size() - range.location);
    m_Selection = range;
}

bool TextInputView::InsertText(const std::string& utf8)
{
    if (delegate && delegate->shouldChangeText && !delegate->shouldChangeText(*this, m_Selection, utf8))
        return false;
    std::u16string add = UTF8ToUTF16(utf8);
    m_Text.replace(m_Selection.location, m_Selection.length, add);
    // The caret lands after the new text, counted in UTF-16 units rather than in the bytes of the
    // argument. Replacing {1, 1} in "abc" with "xy" gives "axyc" and a caret at 3.
    m_Selection = {m_Selection.location + add.size(), 0};
    return true;
}

bool TextInputView::DeleteBackward()
{
    TextRange range = m_Selection;
    if (range.length == 0)
    {
        if (range.location == 0)
            return false;
        // A surrogate pair goes as one character.
        size_t n = range.location >= 2 && m_Text[range.location - 1] >= 0xDC00 && m_Text[range.location - 1] <= 0xDFFF ? 2 : 1;
        // The widened range is what the delegate is asked about and what gets erased. With "a" and
        // a surrogate pair the caret is at 3, so the range is {1, 2} and "a" remains.
        range = {range.location - n, n};
    }
    if (delegate && delegate->shouldChangeText && !delegate->shouldChangeText(*this, range, std::string()))
        return false;
    m_Text.erase(range.location, range.length);
    m_Selection = {range.location, 0};
    return true;
}

bool TextInputView::BeginEditing()
{
    // An input that is already first responder counts as success, without asking the delegate
    // again or posting another keyboard notification.
    if (IsFirstResponder())
        return true;
    if (delegate && delegate->shouldBeginEditing && !delegate->shouldBeginEditing(*this))
        return false;
    if (!BecomeFirstResponder())
        return false;
    Keyboard::Get().InputBegan(this);
    return true;
}

bool TextInputView::EndEditing()
{
    if (!IsFirstResponder())
        return false;
    ResignFirstResponder();
    // The keyboard is told before the delegate, so the hide notifications for this input come
    // ahead of didEndEditing.
    Keyboard::Get().InputEnded(this);
    if (delegate && delegate->didEndEditing)
        delegate->didEndEditing(*this);
    if (!m_Multiline)
        NotificationCenter::Default().Post(kTextFieldTextDidEndEditingNotification, this);
    return true;
}

void TextInputView::PressReturn()
{
    if (m_Multiline)
        InsertText("\n");
    else if (delegate && delegate->shouldReturn)
        delegate->shouldReturn(*this);
}

void Toolbar::SetItems(std::vector<std::shared_ptr<BarButtonItem>> items)
{
    // A custom view that has since moved to another parent is left there; only those still in this
    // toolbar are removed.
    for (const auto& item : m_Items)
        if (item->customView && item->customView->Superview() == this)
            item->customView->RemoveFromSuperview();
    m_Items = std::move(items);
    for (const auto& item : m_Items)
        if (item->customView)
            AddSubview(item->customView);
}

bool Toolbar::Press(BarButtonItem::SystemItem kind)
{
    for (const auto& item : m_Items)
        if (item->systemItem == kind && item->action)
        {
            // The action is copied because it may call SetItems, which could destroy the item and
            // the function while it is running.
            auto action = item->action;
            action();
            return true;
        }
    return false;
}

Value MakeRectValue(const Rect& rect)
{
    return Value(Array{Value::Double(rect.origin.x), Value::Double(rect.origin.y), Value::Double(rect.size.width), Value::Double(rect.size.height)});
}

Rect RectFromValue(const Value& value)
{
    const Array& a = value.GetArray();
    if (a.size() != 4)
        return Rect();
    return Rect(a[0].DoubleValue(), a[1].DoubleValue(), a[2].DoubleValue(), a[3].DoubleValue());
}

Keyboard& Keyboard::Get()
{
    static Keyboard keyboard;
    return keyboard;
}

Rect Keyboard::Frame() const
{
    if (!m_Input)
        return Rect();
    Rect screen = Screen::Main()->Bounds();
    bool landscape = screen.size.width > screen.size.height;
    bool pad = Device::Current().Idiom() == kIdiomPad;
    // An accessory view adds its height on top of the keys. On a 320 by 480 non-pad screen with a
    // 44-high accessory, the height is 216 + 44 = 260 and the frame starts at y = 220.
    double height = pad ? (landscape ? 352 : 264) : (landscape ? 162 : 216);
    if (m_Input->InputAccessoryView())
        height += m_Input->InputAccessoryView()->Bounds().size.height;
    return Rect(0, screen.size.height - height, screen.size.width, height);
}

void Keyboard::Post(const char* name)
{
    Dictionary info;
    info.Set(kKeyboardFrameEndUserInfoKey, MakeRectValue(Frame()));
    NotificationCenter::Default().Post(name, nullptr, info);
}

void Keyboard::InputBegan(TextInputView* input)
{
    // Read before the assignment: moving from one input straight to another reports a frame
    // change, not a second show.
    bool wasVisible = m_Input != nullptr;
    m_Input = input;
    Post(wasVisible ? kKeyboardDidChangeFrameNotification : kKeyboardDidShowNotification);
}

void Keyboard::InputEnded(TextInputView* input)
{
    if (m_Input != input)
        return;
    // Frame() is empty once there is no input, so the last frame is taken first and used for both
    // notifications. IsVisible() is still true during the first and turns false before the second.
    Rect last = Frame();
    Dictionary info;
    info.Set(kKeyboardFrameEndUserInfoKey, MakeRectValue(last));
    NotificationCenter::Default().Post(kKeyboardWillHideNotification, nullptr, info);
    m_Input = nullptr;
    NotificationCenter::Default().Post(kKeyboardDidHideNotification, nullptr, info);
}

void Keyboard::Forget(TextInputView* input)
{
    // Only the pointer is dropped; no hide notification is posted.
    if (m_Input == input)
        m_Input = nullptr;
}

void Keyboard::InterfaceDidRotate()
{
    if (m_Input)
        Post(kKeyboardDidChangeFrameNotification);
}

bool Keyboard::TypeText(const std::string& utf8)
{
    return m_Input && m_Input->InsertText(utf8);
}

void Keyboard::PressReturn()
{
    if (m_Input)
        m_Input->PressReturn();
}

void Keyboard::PressDone()
{
    if (!m_Input)
        return;
    // An accessory toolbar takes precedence even if it has no Done item: the key window isn't
    // searched then, and the press falls through to return.
    Toolbar* toolbar = dynamic_cast<Toolbar*>(m_Input->InputAccessoryView().get());
    if (!toolbar)
        toolbar = FindToolbar(Window::KeyWindow());
    if (!toolbar || !toolbar->Press(BarButtonItem::kDone))
        PressReturn();
}

void Keyboard::PressCancel()
{
    if (!m_Input)
        return;
    Toolbar* toolbar = dynamic_cast<Toolbar*>(m_Input->InputAccessoryView().get());
    if (!toolbar)
        toolbar = FindToolbar(Window::KeyWindow());
    if (!toolbar || !toolbar->Press(BarButtonItem::kCancel))
        m_Input->EndEditing();
}
} // namespace host
