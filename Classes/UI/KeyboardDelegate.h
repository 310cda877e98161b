#pragma once
// The shell's one on-screen keyboard: a single-line field in a toolbar with Done and Cancel, or a
// multi-line text view with the same buttons on its accessory toolbar, placed just above the system
// keyboard. The engine drives it through the C functions at the end (main thread only).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/Geometry.h"
#include "Host/Platform/TextInput.h"

enum KeyboardStatus : int32_t
{
    kKeyboardVisible = 0,
    kKeyboardDone = 1,
    kKeyboardCanceled = 2,
    kKeyboardLostFocus = 3,
};

struct KeyboardShowParams
{
    const char* text;        // may be null
    const char* placeholder;
    int64_t keyboardType;    // the platform's keyboard type
    int64_t autocorrectionType;
    int64_t keyboardAppearance;
    bool multiline;
    bool secure;
};

class KeyboardDelegate
{
public:
    static void Initialize();
    // Created on first use.
    static KeyboardDelegate* Instance();
    static bool Exists();
    // The application's end (and tests): the inputs leave the view tree and the singleton goes.
    static void Destroy();
    static void StartReorientation();
    static void FinishReorientation();

    ~KeyboardDelegate();

    void SetKeyboardParams(const KeyboardShowParams& params);
    void Show();
    void Hide();
    void TextInputDone();
    void TextInputCancel();
    void TextInputLostFocus();
    std::string GetText() const;
    void SetText(const std::string& text);
    void ShouldHideInput(bool hide);
    void UpdateInputHidden();
    void PositionInput(const host::Rect& keyboard, double x, double y);
    host::Rect QueryArea() const;
    host::TextRange QuerySelection() const;
    void SystemHideKeyboard();
    bool Active() const { return m_Active; }
    int32_t Status() const { return m_Status; }

    // What the tests look at.
    host::TextView* GetTextView() const { return m_TextView.get(); }
    host::TextField* GetTextField() const { return m_TextField.get(); }
    host::View* EditView() const { return m_EditView.get(); }
    host::Toolbar* FieldToolbar() const { return m_FieldToolbar.get(); }
    host::Toolbar* ViewToolbar() const { return m_ViewToolbar.get(); }

private:
    KeyboardDelegate();
    void CreateToolbar(const std::shared_ptr<host::View>& view, std::shared_ptr<host::Toolbar>& toolbar,
                       std::vector<std::shared_ptr<host::BarButtonItem>>& items);
    void KeyboardDidShow(const host::Dictionary& info);
    void KeyboardDidChangeFrame(const host::Dictionary& info);
    host::TextInputView* Input() const { return m_InputView.get(); }

    std::shared_ptr<host::TextView> m_TextView;
    std::shared_ptr<host::Toolbar> m_ViewToolbar;
    std::vector<std::shared_ptr<host::BarButtonItem>> m_ViewToolbarItems;
    std::shared_ptr<host::LayoutConstraint> m_WidthConstraint;
    std::shared_ptr<host::TextField> m_TextField;
    std::shared_ptr<host::Toolbar> m_FieldToolbar;
    std::vector<std::shared_ptr<host::BarButtonItem>> m_FieldToolbarItems;
    std::shared_ptr<host::TextInputView> m_InputView;
    std::shared_ptr<host::View> m_EditView;
    std::shared_ptr<host::TextInputDelegate> m_Delegate;
    host::Rect m_Area;
    std::string m_InitialText;
    int64_t m_KeyboardType = 0;
    bool m_Multiline = false;
    bool m_InputHidden = false;
    bool m_Active = false;
    int32_t m_Status = kKeyboardVisible;
    bool m_Rotating = false;
};

// Whether typed or pasted text holds an emoji (such text is refused whole).
bool StringContainsEmoji(const std::u16string& text);

// The engine's keyboard glue. Indices are the engine's: keyboard type 0-10, flags 0 or 1.
void ShowKeyboard(int32_t keyboardType, bool autocorrection, bool multiline, bool secure, bool alert, const char* text, const char* placeholder);
void KeyboardShow();
void KeyboardLostFocus();
void KeyboardSetText(const char* text);
std::string KeyboardGetText();
bool KeyboardIsActive();
bool KeyboardIsDone();
bool KeyboardWasCanceled();
bool KeyboardExists();
void KeyboardSetInputHidden(bool hide);
void KeyboardGetSelection(int32_t* location, int32_t* length);
// Fills the engine's record of shell keyboard calls.
void InstallKeyboardCallbacks();
