#pragma once
// Text entry: single-line fields and multi-line text views with the text-input traits, selections in UTF-16
// units, a delegate, toolbars with bar button items, and the system keyboard, which comes up when a text
// input becomes first responder and posts the keyboard notifications with its frame in window coordinates.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/Value.h"
#include "Host/Platform/View.h"

namespace host
{
struct TextRange
{
    size_t location = 0, length = 0;
    bool operator==(const TextRange& o) const { return location == o.location && length == o.length; }
};

struct TextInputTraits
{
    int keyboardType = 0;
    int autocorrectionType = 0;
    int autocapitalizationType = 2;
    int keyboardAppearance = 0;
    int returnKeyType = 0;
    bool secureTextEntry = false;
};

class TextInputView;

// Every method is optional; an empty one answers yes.
struct TextInputDelegate
{
    std::function<bool(TextInputView&)> shouldBeginEditing;
    std::function<bool(TextInputView&, TextRange, const std::string& replacement)> shouldChangeText;
    std::function<bool(TextInputView&)> shouldReturn;
    std::function<void(TextInputView&)> didEndEditing;
};

class TextInputView : public View
{
public:
    explicit TextInputView(const Rect& frame, bool multiline);
    ~TextInputView() override;

    bool IsMultiline() const { return m_Multiline; }
    std::string Text() const;
    // Setting the text moves the selection to the end and asks no delegate.
    void SetText(const std::string& utf8);
    const std::string& Placeholder() const { return m_Placeholder; }
    void SetPlaceholder(const std::string& text) { m_Placeholder = text; }
    TextInputTraits& Traits() { return m_Traits; }
    const TextInputTraits& Traits() const { return m_Traits; }
    double FontSize() const { return m_FontSize; }
    void SetFontSize(double size) { m_FontSize = size; }
    int BorderStyle() const { return m_BorderStyle; }
    void SetBorderStyle(int style) { m_BorderStyle = style; }
    int ClearButtonMode() const { return m_ClearButtonMode; }
    void SetClearButtonMode(int mode) { m_ClearButtonMode = mode; }

    // Document positions are UTF-16 offsets: the beginning is 0, the end the text's length.
    size_t BeginningOfDocument() const { return 0; }
    size_t EndOfDocument() const { return m_Text.size(); }
    TextRange SelectedRange() const { return m_Selection; }
    // Clamped to the document.
    void SetSelectedRange(TextRange range);
    // Replaces the selection as typing does, when the delegate allows; false when it refused.
    bool InsertText(const std::string& utf8);
    bool DeleteBackward();

    const std::shared_ptr<View>& InputAccessoryView() const { return m_Accessory; }
    void SetInputAccessoryView(std::shared_ptr<View> view) { m_Accessory = std::move(view); }
    std::shared_ptr<TextInputDelegate> delegate;

    bool CanBecomeFirstResponder() const override { return true; }
    // Editing begins (when the delegate agrees) and the keyboard comes up.
    bool BeginEditing();
    // Editing ends and the keyboard goes down.
    bool EndEditing();
    // The keyboard's return key: a field asks its delegate, a text view types a line break.
    void PressReturn();

private:
    bool m_Multiline;
    std::u16string m_Text;
    TextRange m_Selection;
    std::string m_Placeholder;
    TextInputTraits m_Traits;
    double m_FontSize = 17;
    int m_BorderStyle = 0;
    int m_ClearButtonMode = 0;
    std::shared_ptr<View> m_Accessory;
};

class TextField : public TextInputView
{
public:
    explicit TextField(const Rect& frame) : TextInputView(frame, false) {}
};

class TextView : public TextInputView
{
public:
    explicit TextView(const Rect& frame) : TextInputView(frame, true) {}
};

class BarButtonItem
{
public:
    enum SystemItem
    {
        kDone = 0,
        kCancel = 1,
        kCustom = -1
    };
    BarButtonItem(SystemItem item, std::function<void()> action) : systemItem(item), action(std::move(action)) {}
    explicit BarButtonItem(std::shared_ptr<View> view) : systemItem(kCustom), customView(std::move(view)) {}
    SystemItem systemItem;
    std::function<void()> action;
    std::shared_ptr<View> customView;
};

class Toolbar : public View
{
public:
    using View::View;
    // The custom views of the items become the toolbar's subviews.
    void SetItems(std::vector<std::shared_ptr<BarButtonItem>> items);
    const std::vector<std::shared_ptr<BarButtonItem>>& Items() const { return m_Items; }
    // Runs the action of the first item of that kind; false when there is none.
    bool Press(BarButtonItem::SystemItem item);

private:
    std::vector<std::shared_ptr<BarButtonItem>> m_Items;
};

// Rectangles in notification user info: four doubles.
Value MakeRectValue(const Rect& rect);
Rect RectFromValue(const Value& value);

class Keyboard
{
public:
    static Keyboard& Get();
    bool IsVisible() const { return m_Input != nullptr; }
    TextInputView* Input() const { return m_Input; }
    // Window coordinates: the bottom of the main screen, including the input's accessory view.
    Rect Frame() const;

    // From the script or a test: types into the input being edited (false when none or refused).
    bool TypeText(const std::string& utf8);
    void PressReturn();
    // The Done or Cancel of a toolbar the user sees (the accessory, else one in the key window); without
    // one, Done presses return and Cancel ends editing.
    void PressDone();
    void PressCancel();

    // Internal to the host: an input began or ended editing; the interface rotated.
    void InputBegan(TextInputView* input);
    void InputEnded(TextInputView* input);
    void InterfaceDidRotate();
    void Forget(TextInputView* input);
    void Reset() { m_Input = nullptr; }

private:
    void Post(const char* name);
    TextInputView* m_Input = nullptr;
};
} // namespace host
