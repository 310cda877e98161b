/*
 * Runs one on-screen text entry at a time for the engine, through a lazily created singleton that
 * owns a single-line field and a multi-line view. SetKeyboardParams picks and fills one of them,
 * then Show puts it into the view tree and begins editing. Keyboard notifications then place it,
 * reveal it and keep the active flag and covered area current. Done, Cancel and lost focus each
 * record a status before Hide ends the edit, and the text stays readable afterwards. The free
 * functions at the end forward the engine's calls and are installed as its callbacks.
 */
#include "Classes/UI/KeyboardDelegate.h"

#include <algorithm>
#include <cstdio>

#include "Classes/Orvix/OrvixAppController.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/TextEncoding.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
KeyboardDelegate* s_Keyboard = nullptr;
// The hide request lives outside the object, so it can be made before a keyboard exists; pending
// marks it as not yet taken up by UpdateInputHidden.
bool s_HideInputRequest = false;
bool s_HideInputPending = false;

// Indexed by the engine's keyboard type. Index 8 maps to 0; the other entries map to themselves.
const int64_t kKeyboardTypeForIndex[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 9, 10};
const int kReturnKeyDefault = 0;
const int kReturnKeyDone = 9;

// The view the edit view joins: the application's root view, else (before one exists, and in tests)
// the key window's root controller's view.
host::View* KeyboardRootView()
{
    if (AppControllerInstance && AppControllerInstance->RootView())
        return AppControllerInstance->RootView();
    host::Window* window = host::Window::KeyWindow();
    if (window && window->RootViewController())
        return window->RootViewController()->GetView().get();
    // The window itself is the last resort and may be null, so callers test the result.
    return window;
}

// Both inputs are reused from one entry to the next, so each of these traits is written every
// time; otherwise a secure entry would leave the following one secure. The return key is set apart
// from these, in UpdateInputHidden.
void ApplyTraits(host::TextInputView& input, int64_t keyboardType, int64_t autocorrection, int64_t appearance, bool secure)
{
    host::TextInputTraits& t = input.Traits();
    t.keyboardType = static_cast<int>(keyboardType);
    t.autocorrectionType = static_cast<int>(autocorrection);
    t.secureTextEntry = secure;
    t.keyboardAppearance = static_cast<int>(appearance);
    // URL, e-mail address and web search entries start in lower case.
    t.autocapitalizationType = keyboardType == 3 || keyboardType == 7 || keyboardType == 10 ? 0 : 2;
}

// The single code points that count as emoji on their own.
struct CodeRange
{
    // Both ends are inclusive.
    char16_t first, last;
};
// Must stay sorted and free of overlaps, because IsEmojiSingle searches it by halving.
const CodeRange kEmojiSingles[] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328}, {0x23CF, 0x23CF}, {0x23E9, 0x23F3},
    {0x23F8, 0x23FA}, {0x25AA, 0x25AB}, {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FE}, {0x2600, 0x2604},
    {0x260E, 0x260E}, {0x2611, 0x2611}, {0x2614, 0x2615}, {0x2618, 0x2618}, {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623}, {0x2626, 0x2626}, {0x262A, 0x262A}, {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2648, 0x2653},
    {0x2660, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668}, {0x267B, 0x267B}, {0x267F, 0x267F},
    {0x2692, 0x2694}, {0x2696, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C}, {0x26A0, 0x26A1}, {0x26AA, 0x26AB},
    {0x26B0, 0x26B1}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26C8, 0x26C8}, {0x26CE, 0x26CF}, {0x26D1, 0x26D1},
    {0x26D3, 0x26D4}, {0x26E9, 0x26EA}, {0x26F0, 0x26F5}, {0x26F7, 0x26FA}, {0x26FD, 0x26FD}, {0x2702, 0x2702},
    {0x2705, 0x2705}, {0x2708, 0x270D}, {0x270F, 0x270F}, {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716},
    {0x271D, 0x271D}, {0x2721, 0x2721}, {0x2728, 0x2728}, {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2763, 0x2764}, {0x2795, 0x2797},
    {0x27A1, 0x27A1}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299},
};

bool IsEmojiSingle(char16_t c)
{
    // These bounds are the table's first and last values and must move with it if it grows at
    // either end.
    if (c < 0x00A9 || c > 0x3299)
        return false;
    const CodeRange* end = std::end(kEmojiSingles);
    // Finds the first range that ends at or after c; c is in the table only if that range also
    // starts at or before it. 0x2196 lands on 0x2194-0x2199 and matches, while 0x2150 lands on the
    // same range but lies before its start.
    const CodeRange* r = std::lower_bound(std::begin(kEmojiSingles), end, c, [](const CodeRange& range, char16_t v) { return range.last < v; });
    return r != end && c >= r->first;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Judges one composed sequence by its first two units; n must be at least 1, as s[0] is read
// unconditionally.
bool SequenceIsEmoji(const char16_t* s, size_t n)
{
    const char16_t a = s[0];
    const char16_t b = n > 1 ? s[1] : 0;
    if (IsHighSurrogate(a) && n >= 2)
    {
        // Joins a surrogate pair into its code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, which is inside the range tested next.
        const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(a) - 0xD800) << 10) + (static_cast<uint32_t>(b) - 0xDC00);
        if (cp >= 0x1D000 && cp <= 0x1F9FF)
            return true;
    }
    // A second unit of 0x20E3 turns even a plain digit into a keycap, so "1" followed by 0x20E3
    // counts although "1" alone does not.
    return (b == 0x20E3 && n >= 2) || IsEmojiSingle(a);
}

// Each test needs a unit that can start it; most typed text has none, and skips the break iterator.
bool MayHoldEmoji(const std::u16string& text)
{
    for (char16_t c : text)
        if (IsHighSurrogate(c) || c == 0x20E3 || IsEmojiSingle(c))
            return true;
    return false;
}
} // namespace

bool StringContainsEmoji(const std::u16string& text)
{
    if (!MayHoldEmoji(text))
        return false;
    bool found = false;
    // Each sequence overwrites found, so the callback returns false at the first match to stop
    // before a later plain sequence clears it.
    host::EnumerateComposedCharacterSequences(text, [&](size_t offset, size_t length) {
        found = SequenceIsEmoji(text.data() + offset, length);
        return !found;
    });
    return found;
}

// Has to come before anything that goes through Instance, since that creates the keyboard too and
// makes this call raise the assertion.
void KeyboardDelegate::Initialize()
{
    if (s_Keyboard)
    {
        host::RaiseAssertion("[KeyboardDelegate Initialize] called after creating keyboard");
        return;
    }
    s_Keyboard = new KeyboardDelegate();
}

KeyboardDelegate* KeyboardDelegate::Instance()
{
    if (!s_Keyboard)
        s_Keyboard = new KeyboardDelegate();
    return s_Keyboard;
}

bool KeyboardDelegate::Exists() { return s_Keyboard != nullptr; }

// The destructor runs while s_Keyboard is still set. Clearing the hide flags keeps an old request
// from reaching the next keyboard.
void KeyboardDelegate::Destroy()
{
    delete s_Keyboard;
    s_Keyboard = nullptr;
    s_HideInputRequest = false;
    s_HideInputPending = false;
}

// While m_Rotating is set, SystemHideKeyboard ignores hide notices, so a turn of the device does
// not end an active entry or empty its area. FinishReorientation must follow, or later hides are
// ignored as well.
void KeyboardDelegate::StartReorientation()
{
    if (s_Keyboard && s_Keyboard->m_Active)
        s_Keyboard->m_Rotating = true;
}

void KeyboardDelegate::FinishReorientation()
{
    if (s_Keyboard)
        s_Keyboard->m_Rotating = false;
}

KeyboardDelegate::KeyboardDelegate()
{
    // s_Keyboard is assigned only after this constructor returns, so the first instance passes the
    // check.
    if (s_Keyboard)
        host::RaiseAssertion("You can have only one instance of KeyboardDelegate");

    m_Delegate = std::make_shared<host::TextInputDelegate>();
    m_Delegate->shouldReturn = [this](host::TextInputView&) {
        TextInputDone();
        return true;
    };
    // The multi-line view gets its Done and Cancel here, as an accessory; the single-line field
    // already sits in a toolbar that has them.
    m_Delegate->shouldBeginEditing = [this](host::TextInputView& input) {
        if (input.IsMultiline())
            input.SetInputAccessoryView(m_ViewToolbar);
        return true;
    };
    // Refuses the whole replacement when any part of it is an emoji, so pasting "ok" with one
    // emoji inserts nothing.
    m_Delegate->shouldChangeText = [](host::TextInputView&, host::TextRange, const std::string& replacement) {
        return !StringContainsEmoji(host::UTF8ToUTF16(replacement));
    };

    m_TextView = std::make_shared<host::TextView>(host::Rect(0, 480, 480, 30));
    m_TextView->delegate = m_Delegate;
    m_TextView->SetFontSize(18);
    m_TextView->SetHidden(true);

    m_TextField = std::make_shared<host::TextField>(host::Rect(0, 0, 120, 30));
    m_TextField->delegate = m_Delegate;
    m_TextField->SetBorderStyle(3);
    m_TextField->SetFontSize(20);
    m_TextField->SetClearButtonMode(1);
    // Kept as a member because PositionInput changes its constant to fit the keyboard's width.
    m_WidthConstraint = std::make_shared<host::LayoutConstraint>(m_TextField->Frame().size.width);
    m_TextField->AddConstraint(m_WidthConstraint);

    CreateToolbar(nullptr, m_ViewToolbar, m_ViewToolbarItems);
    CreateToolbar(m_TextField, m_FieldToolbar, m_FieldToolbarItems);

    host::NotificationCenter& center = host::NotificationCenter::Default();
    // The callbacks capture this and are registered under it, which lets the destructor drop them
    // all with one call.
    center.AddObserver(this, host::kKeyboardDidShowNotification, nullptr, [this](const host::Notification& n) { KeyboardDidShow(n.userInfo); });
    center.AddObserver(this, host::kKeyboardWillHideNotification, nullptr, [this](const host::Notification&) { SystemHideKeyboard(); });
    center.AddObserver(this, host::kKeyboardDidChangeFrameNotification, nullptr, [this](const host::Notification& n) { KeyboardDidChangeFrame(n.userInfo); });
    center.AddObserver(this, host::kTextFieldTextDidEndEditingNotification, nullptr, [this](const host::Notification&) { TextInputDone(); });
}

KeyboardDelegate::~KeyboardDelegate()
{
    // Observers and delegates go before editing ends, so that EndEditing cannot call back into an
    // object being destroyed.
    host::NotificationCenter::Default().RemoveObserver(this);
    for (host::TextInputView* input : {static_cast<host::TextInputView*>(m_TextView.get()), static_cast<host::TextInputView*>(m_TextField.get())})
    {
        input->delegate.reset();
        if (input->IsFirstResponder())
            input->EndEditing();
    }
    if (m_EditView)
        m_EditView->RemoveFromSuperview();
    // The touch policies hold the toolbars; they let go of them with the keyboard.
    EngineSetViewTouchPolicy(m_ViewToolbar.get(), 2);
    EngineSetViewTouchPolicy(m_FieldToolbar.get(), 2);
}

// With a view the items are view, Done, Cancel; with null just the two buttons. The caller's
// vector keeps the items, whose actions capture this.
void KeyboardDelegate::CreateToolbar(const std::shared_ptr<host::View>& view, std::shared_ptr<host::Toolbar>& toolbar,
                                     std::vector<std::shared_ptr<host::BarButtonItem>>& items)
{
    toolbar = std::make_shared<host::Toolbar>(host::Rect(0, 160, 320, 40));
    // The game must not see touches on the keyboard's own buttons.
    EngineSetViewTouchPolicy(toolbar.get(), 0);
    toolbar->SetHidden(false);
    items.clear();
    if (view)
        items.push_back(std::make_shared<host::BarButtonItem>(view));
    items.push_back(std::make_shared<host::BarButtonItem>(host::BarButtonItem::kDone, [this] { TextInputDone(); }));
    items.push_back(std::make_shared<host::BarButtonItem>(host::BarButtonItem::kCancel, [this] { TextInputCancel(); }));
    toolbar->SetItems(items);
}

// Prepares an entry without putting it on screen; Show does that. The strings are copied, so the
// caller's pointers need not outlive the call.
void KeyboardDelegate::SetKeyboardParams(const KeyboardShowParams& params)
{
    // The previous entry must go while m_InputView and m_EditView still name it. Its end may set
    // the status to done, which is why the status is reset last.
    if (m_Active)
        Hide();
    m_InitialText = params.text ? params.text : "";
    m_Multiline = params.multiline;
    m_KeyboardType = params.keyboardType;

    host::TextInputView& input = m_Multiline ? static_cast<host::TextInputView&>(*m_TextView) : static_cast<host::TextInputView&>(*m_TextField);
    if (m_Multiline)
        m_TextView->SetText(m_InitialText);
    else
    {
        m_TextField->SetText(m_InitialText);
        m_TextField->SetPlaceholder(params.placeholder ? params.placeholder : "");
    }
    ApplyTraits(input, params.keyboardType, params.autocorrectionType, params.keyboardAppearance, params.secure);
    // An empty selection at the end puts the caret after the initial text, so the text has to be
    // set first.
    input.SetSelectedRange({input.EndOfDocument(), 0});

    m_InputView = m_Multiline ? std::static_pointer_cast<host::TextInputView>(m_TextView) : std::static_pointer_cast<host::TextInputView>(m_TextField);
    // The view placed on screen is the text view itself, or for a single line the toolbar that
    // holds the field.
    m_EditView = m_Multiline ? std::static_pointer_cast<host::View>(m_TextView) : std::static_pointer_cast<host::View>(m_FieldToolbar);

    // Depends on m_KeyboardType, which is already set above.
    ShouldHideInput(s_HideInputRequest);
    m_Status = kKeyboardVisible;
    m_Active = true;
}

void KeyboardDelegate::Show()
{
    if (!m_EditView)
        return;
    // Stays hidden until the keyboard's notification leads to PositionInput, so it does not appear
    // at a stale place.
    m_EditView->SetHidden(true);
    if (host::View* root = KeyboardRootView())
        root->AddSubview(m_EditView);
    m_InputView->BeginEditing();
}

// Leaves m_InputView set, so GetText can still read the entry. m_Active is not touched here;
// SystemHideKeyboard updates it.
void KeyboardDelegate::Hide()
{
    if (!m_EditView)
        return;
    // Keep both alive: ending the edit can come back here through the end-of-editing notification.
    std::shared_ptr<host::TextInputView> input = m_InputView;
    std::shared_ptr<host::View> edit = m_EditView;
    input->EndEditing();
    edit->RemoveFromSuperview();
    edit->SetHidden(true);
}

void KeyboardDelegate::TextInputDone()
{
    // Only a visible entry becomes done. Cancelling ends the edit, whose notification arrives
    // here, and the check keeps the canceled status.
    if (m_Status == kKeyboardVisible)
        m_Status = kKeyboardDone;
    Hide();
}

void KeyboardDelegate::TextInputCancel()
{
    // Must precede Hide: with the status still visible, the end-of-editing notification would
    // record the entry as done.
    m_Status = kKeyboardCanceled;
    Hide();
}

void KeyboardDelegate::TextInputLostFocus()
{
    if (m_Status == kKeyboardVisible)
        m_Status = kKeyboardLostFocus;
    Hide();
}

std::string KeyboardDelegate::GetText() const
{
    // Cancelling gives back the text the entry started with, whatever was typed.
    if (m_Status == kKeyboardCanceled || !m_InputView)
        return m_InitialText;
    return m_InputView->Text();
}

void KeyboardDelegate::SetText(const std::string& text)
{
    if (!m_InputView)
        return;
    if (host::Device::Current().SystemVersionAtLeast("7.0") && !host::Device::Current().SystemVersionAtLeast("8.0"))
    {
        // The 7.x text field drops a plain assignment made while editing; typing over everything sticks.
        m_InputView->SetSelectedRange({m_InputView->BeginningOfDocument(), m_InputView->EndOfDocument()});
        m_InputView->InsertText(text);
    }
    m_InputView->SetText(text);
}

void KeyboardDelegate::ShouldHideInput(bool hide)
{
    // Only the flag changes here; UpdateInputHidden applies it to the views. Types 4, 5, 6 and 8
    // reach the default, so a hide request has no effect on them.
    switch (m_KeyboardType)
    {
    case 0: case 1: case 2: case 3: case 7: case 9: case 10:
        m_InputHidden = hide;
        break;
    default:
        // Pads without a return key would leave no way to see or finish the entry.
        m_InputHidden = false;
    }
}

void KeyboardDelegate::UpdateInputHidden()
{
    if (s_HideInputPending)
    {
        ShouldHideInput(s_HideInputRequest);
        s_HideInputPending = false;
    }
    // Hiding the field's toolbar takes its Done button away, so the return key, which also ends in
    // TextInputDone, takes over that role.
    m_TextField->Traits().returnKeyType = m_InputHidden ? kReturnKeyDone : kReturnKeyDefault;
    if (m_EditView)
        m_EditView->SetHidden(m_InputHidden);
    if (m_InputView)
        m_InputView->SetHidden(m_InputHidden);
}

// y is the keyboard's top edge in the root view, and the input is placed to end there. With y =
// 407, width 375 and no insets, the single-line bar spans 367 to 407 and its field is 375 - 174 =
// 201 wide.
void KeyboardDelegate::PositionInput(const host::Rect& r, double x, double y)
{
    host::View* root = KeyboardRootView();
    const host::EdgeInsets insets = root ? root->SafeAreaInsets() : host::EdgeInsets();
    const float left = static_cast<float>(insets.left), right = static_cast<float>(insets.right);
    const float width = static_cast<float>(r.size.width);
    if (m_EditView)
    {
        if (m_Multiline)
        {
            const float h = GetScreenDPI() > 300.0f ? 75.0f : 100.0f;
            m_EditView->SetFrame(host::Rect(left, y - h, width - left - right, h));
        }
        else
        {
            m_EditView->SetFrame(host::Rect(0, y - 40, width, 40));
            m_TextField->RemoveConstraint(m_WidthConstraint);
            host::Rect field = m_TextField->Frame();
            field.size.width = width - left - right - 174.0f;
            m_TextField->SetFrame(field);
            m_WidthConstraint->constant = field.size.width;
            m_TextField->AddConstraint(m_WidthConstraint);
        }
    }
    // Holds the system keyboard alone; QueryArea adds the input when it is visible.
    m_Area = host::Rect(x, y, r.size.width, r.size.height);
    UpdateInputHidden();
}

host::Rect KeyboardDelegate::QueryArea() const
{
    if (!m_EditView || m_EditView->IsHidden())
        return m_Area;
    // A keyboard at 407 with height 260 and a bar at 367 with height 40 give one area from 367
    // with height 300.
    return host::RectUnion(m_Area, m_EditView->Frame());
}

host::TextRange KeyboardDelegate::QuerySelection() const
{
    if (!m_InputView)
        return {};
    const host::TextRange selected = m_InputView->SelectedRange();
    // The location is made relative to the start of the document, so 0 means before the first
    // character.
    return {selected.location - m_InputView->BeginningOfDocument(), selected.length};
}

void KeyboardDelegate::SystemHideKeyboard()
{
    if (m_Rotating)
        return;
    // Asks the edit view, which for a single line is the toolbar and not the field.
    m_Active = m_EditView && m_EditView->IsFirstResponder();
    if (m_EditView)
        m_EditView->SetHidden(true);
    m_Area = host::Rect();
}

void KeyboardDelegate::KeyboardDidShow(const host::Dictionary& info)
{
    const host::Value* frame = info.Find(host::kKeyboardFrameEndUserInfoKey);
    host::View* root = KeyboardRootView();
    if (!frame || !m_InputView || !root)
        return;
    const host::Rect r = root->ConvertRectFromView(host::RectFromValue(*frame), nullptr);
    // The top edge is computed from the keyboard's height, as if it rested on the root view's
    // bottom: 667 - 260 = 407.
    PositionInput(r, r.origin.x, root->Frame().size.height - r.size.height);
    m_Active = true;
}

void KeyboardDelegate::KeyboardDidChangeFrame(const host::Dictionary& info)
{
    m_Active = true;
    const host::Value* frame = info.Find(host::kKeyboardFrameEndUserInfoKey);
    host::View* root = KeyboardRootView();
    if (!frame || !root)
        return;
    const host::Rect r = root->ConvertRectFromView(host::RectFromValue(*frame), nullptr);
    // A keyboard whose top is at or below the root's bottom edge is off screen. With a root 667
    // high, 667 counts as hidden and 407 is placed. The hide path also recomputes the m_Active set
    // above, unless a rotation is under way.
    if (r.origin.y >= root->Bounds().size.height)
        SystemHideKeyboard();
    else
        PositionInput(r, r.origin.x, root->Frame().size.height - r.size.height);
}

void ShowKeyboard(int32_t keyboardType, bool autocorrection, bool multiline, bool secure, bool alert, const char* text, const char* placeholder)
{
    KeyboardShowParams params;
    params.text = text;
    params.placeholder = placeholder;
    // Indices outside the table, such as -1 or 11, fall back to type 0.
    params.keyboardType = keyboardType >= 0 && keyboardType < static_cast<int32_t>(std::size(kKeyboardTypeForIndex)) ? kKeyboardTypeForIndex[keyboardType] : 0;
    params.autocorrectionType = autocorrection ? 0 : 1;
    params.keyboardAppearance = alert ? 1 : 0;
    params.multiline = multiline;
    params.secure = secure;
    KeyboardDelegate::Instance()->SetKeyboardParams(params);
}

void KeyboardShow()
{
    // Does nothing without a keyboard, where calling Instance alone would create one.
    if (KeyboardDelegate::Exists())
        KeyboardDelegate::Instance()->Show();
}

void KeyboardLostFocus()
{
    if (KeyboardDelegate::Exists())
        KeyboardDelegate::Instance()->TextInputLostFocus();
}

void KeyboardSetText(const char* text) { KeyboardDelegate::Instance()->SetText(text ? text : ""); }
std::string KeyboardGetText() { return KeyboardDelegate::Instance()->GetText(); }
bool KeyboardIsActive() { return KeyboardDelegate::Exists() && KeyboardDelegate::Instance()->Active(); }
// Canceled and lost focus count as done too. A new keyboard starts out visible, so this is false
// before the first entry ends.
bool KeyboardIsDone() { return KeyboardDelegate::Instance()->Status() != kKeyboardVisible; }
bool KeyboardWasCanceled() { return KeyboardDelegate::Instance()->Status() == kKeyboardCanceled; }
bool KeyboardExists() { return KeyboardDelegate::Exists(); }

void KeyboardSetInputHidden(bool hide)
{
    s_HideInputRequest = hide;
    // An active keyboard takes the request at once; otherwise it waits for the next
    // SetKeyboardParams or UpdateInputHidden.
    s_HideInputPending = true;
    if (KeyboardDelegate::Exists() && KeyboardDelegate::Instance()->Active())
        KeyboardDelegate::Instance()->UpdateInputHidden();
}

void KeyboardGetSelection(int32_t* location, int32_t* length)
{
    host::TextRange range;
    if (KeyboardDelegate::Exists())
        range = KeyboardDelegate::Instance()->QuerySelection();
    *location = static_cast<int32_t>(range.location);
    *length = static_cast<int32_t>(range.length);
}

void InstallKeyboardCallbacks()
{
    ShellCallbacks& c = GetShellCallbacks();
    c.showKeyboard = &KeyboardShow;
    c.keyboardSetParams = &ShowKeyboard;
    c.keyboardLostFocus = &KeyboardLostFocus;
    c.keyboardSetText = &KeyboardSetText;
    c.keyboardText = [](size_t* length) {
        // Static so that the returned pointer outlives the call; the next call overwrites the
        // text, so the caller must use or copy it before then.
        static std::string text;
        text = KeyboardGetText();
        *length = text.size();
        return text.c_str();
    };
    c.keyboardIsActive = &KeyboardIsActive;
    c.keyboardIsDone = &KeyboardIsDone;
    c.keyboardWasCanceled = &KeyboardWasCanceled;
    c.keyboardExists = &KeyboardExists;
    c.keyboardSetInputHidden = &KeyboardSetInputHidden;
    c.keyboardSelection = &KeyboardGetSelection;
}
