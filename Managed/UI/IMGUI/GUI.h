#pragma once
// The immediate-mode GUI's script side: the pass state that the native dispatch brackets every GUI call
// with (GUIUtility), the controls scripts call from OnGUI (GUI), the display mask a GUI method declares,
// and the exception that ends a pass quietly.
#include "Managed/UI/IMGUI/GUISkin.h"

namespace OrvixEngine
{
enum class FocusType : int32_t
{
    Keyboard = 1,
    Passive = 2,
};

// Put on a component's GUI method: the displays it draws on, one bit each.
class GUITargetAttribute : public System::Attribute
{
    MR_CLASS(GUITargetAttribute, System::Attribute)
    int32_t displayMask;

    void ctor() { ctor(-1); }
    void ctor(int32_t mask)
    {
        Super::ctor();
        displayMask = mask;
    }
    // Called by name by the native dispatch: the mask of the named method's attribute, -1 when none.
    static int32_t GetGUITargetAttrValue(Ref<System::Type> type, Ref<String> methodName);
};

// Thrown to leave a GUI pass or a window function without the exception being reported.
class GUIAbortException : public System::Exception
{
    MR_CLASS(GUIAbortException, System::Exception)
    void ctor() { Super::ctor(); }
};

class GUIUtility : public System::Object
{
    MR_CLASS(GUIUtility, System::Object)
    class CaptureCallback : public mr::DelegateOf<CaptureCallback, void>
    {
        MR_CLASS(CaptureCallback, System::MulticastDelegate)
    };
    class EventCallback : public mr::DelegateOf<EventCallback, bool, int32_t, void*>
    {
        MR_CLASS(EventCallback, System::MulticastDelegate)
    };
    class ExceptionCallback : public mr::DelegateOf<ExceptionCallback, bool, Ref<System::Exception>>
    {
        MR_CLASS(ExceptionCallback, System::MulticastDelegate)
    };

    static inline int32_t passSkinMode;
    static inline int32_t ownerInstanceId;
    // Optional hooks for a host; nothing in the engine registers one.
    static inline Ref<CaptureCallback> takeCaptureCallback;
    static inline Ref<CaptureCallback> releaseCaptureCallback;
    static inline Ref<EventCallback> processEventCallback;
    static inline Ref<ExceptionCallback> containerFailureCallback;

    static int32_t GetControlID(FocusType focus) { return GetControlID(0, focus); }
    static int32_t GetControlID(int32_t hint, FocusType focus) { MR_INTERNAL_CALL_OVERLOAD(int32_t (*)(int32_t, FocusType), GetControlID, hint, focus); }
    static int32_t get_hotControl() { return Internal_GetHotControl(); }
    static void set_hotControl(int32_t value) { Internal_SetHotControl(value); }
    static int32_t get_keyboardControl() { return Internal_GetKeyboardControl(); }
    static void set_keyboardControl(int32_t value) { Internal_SetKeyboardControl(value); }
    static int32_t get_guiDepth() { return Internal_GetGUIDepth(); }
    static float get_pixelsPerPoint() { return Internal_GetPixelsPerPoint(); }
    static Ref<String> get_systemCopyBuffer() { MR_INTERNAL_CALL(get_systemCopyBuffer); }
    static void set_systemCopyBuffer(Ref<String> value) { MR_INTERNAL_CALL(set_systemCopyBuffer, value); }
    static void set_mouseUsed(bool value) { MR_INTERNAL_CALL(set_mouseUsed, value); }
    static void set_textFieldInput(bool value) { MR_INTERNAL_CALL(set_textFieldInput, value); }
    static Ref<GUISkin> GetDefaultSkin();
    static void RequireGUIPass();
    static Ref<System::Object> GetControlState(Ref<System::Type> type, int32_t controlId);
    static int32_t GetGUITargetAttrValue(Ref<System::Type> type, Ref<String> methodName) { return GUITargetAttribute::GetGUITargetAttrValue(type, methodName); }

    // Called by name by the native GUI dispatch around every pass.
    static void BeginGUI(int32_t skinMode, int32_t instanceId, int32_t useLayout);
    static void EndGUI(int32_t layoutKind);
    static void ResetPassState();
    static bool EndGUIFromException(Ref<System::Exception> exception);
    static bool EndContainerGUIFromException(Ref<System::Exception> exception);
    static bool ProcessEvent(int32_t instanceId, void* nativeEvent);
    static void TakeCapture();
    static void RemoveCapture();
    // True for a GUIAbortException, also inside any number of target-invocation wrappers.
    static bool IsGUIAbort(Ref<System::Exception> exception);

    static int32_t Internal_GetHotControl() { MR_INTERNAL_CALL(Internal_GetHotControl); }
    static void Internal_SetHotControl(int32_t value) { MR_INTERNAL_CALL(Internal_SetHotControl, value); }
    static int32_t Internal_GetKeyboardControl() { MR_INTERNAL_CALL(Internal_GetKeyboardControl); }
    static void Internal_SetKeyboardControl(int32_t value) { MR_INTERNAL_CALL(Internal_SetKeyboardControl, value); }
    static Ref<GUISkin> Internal_GetDefaultSkin(int32_t skinMode) { MR_INTERNAL_CALL(Internal_GetDefaultSkin, skinMode); }
    static void Internal_ExitGUI() { MR_INTERNAL_CALL(Internal_ExitGUI); }
    static int32_t Internal_GetGUIDepth() { MR_INTERNAL_CALL(Internal_GetGUIDepth); }
    static float Internal_GetPixelsPerPoint() { MR_INTERNAL_CALL(Internal_GetPixelsPerPoint); }
};

class GUI : public System::Object
{
    MR_CLASS(GUI, System::Object)
    class WindowFunction : public mr::DelegateOf<WindowFunction, void, int32_t>
    {
        MR_CLASS(WindowFunction, System::MulticastDelegate)
    };

    static inline Ref<GUISkin> s_Skin;
    static inline int32_t keyboardOwnerField;
    static inline int32_t boxHint;
    static inline int32_t groupHint;
    static void cctor();

    static Ref<GUISkin> get_currentSkin();
    static void set_currentSkin(Ref<GUISkin> value);
    // A null or destroyed skin stands for the default one; the skin stored becomes current for styles.
    static void SetSkinUnchecked(Ref<GUISkin> skin);
    static void set_changed(bool value) { MR_INTERNAL_CALL(set_changed, value); }

    static void Label(Rect rect, Ref<String> text);
    static bool Button(Rect rect, Ref<String> text);
    static void LabelControl(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style);
    static void BoxControl(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style);
    static bool ButtonControl(Rect rect, Ref<GUIContent> content)
    {
        GUIUtility::RequireGUIPass();
        return ButtonControl(rect, content, Skin()->get_buttonStyle());
    }
    static bool ButtonControl(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style);
    static void BeginClipGroup(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style) { BeginClipGroup(rect, content, style, Vector2{0, 0}); }
    static void BeginClipGroup(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style, Vector2 scrollOffset);
    static void EndClipGroup();
    static Ref<String> MaskedText(Ref<String> text, char16_t maskCharacter);
    // Edits the content's text in place; a negative maximum length never cuts.
    static void TextFieldControl(Rect rect, int32_t id, Ref<GUIContent> content, bool multiline, int32_t maxLength, Ref<GUIStyle> style)
    {
        TextFieldControl(rect, id, content, multiline, maxLength, style, nullptr, 0);
    }
    static void TextFieldControl(Rect rect, int32_t id, Ref<GUIContent> content, bool multiline, int32_t maxLength, Ref<GUIStyle> style, Ref<String> secretText)
    {
        TextFieldControl(rect, id, content, multiline, maxLength, style, secretText, 0);
    }
    static void TextFieldControl(Rect rect, int32_t id, Ref<GUIContent> content, bool multiline, int32_t maxLength, Ref<GUIStyle> style, Ref<String> secretText,
        char16_t maskCharacter);
    static Rect ShowModalWindow(int32_t id, Rect rect, Ref<WindowFunction> function, Ref<String> title, Ref<GUIStyle> style);
    static Rect RunModalWindow(int32_t id, Rect rect, Ref<WindowFunction> function, Ref<GUIContent> title, Ref<GUIStyle> style, Ref<GUISkin> skin);

    // Called by name by the native window code to run one window's function for the current event.
    static void CallWindowDelegate(Ref<WindowFunction> function, int32_t id, int32_t instanceId, Ref<GUISkin> skin, int32_t forceRect, float width,
        float height, Ref<GUIStyle> style);

    static void INTERNAL_CALL_DoLabel(Rect& rect, Ref<GUIContent> content, void* style) { MR_INTERNAL_CALL(INTERNAL_CALL_DoLabel, rect, content, style); }
    static bool INTERNAL_CALL_DoButton(Rect& rect, Ref<GUIContent> content, void* style) { MR_INTERNAL_CALL(INTERNAL_CALL_DoButton, rect, content, style); }
    static void INTERNAL_CALL_Internal_DoModalWindow(int32_t id, int32_t ownerId, Rect& rect, Ref<WindowFunction> function, Ref<GUIContent> title,
        Ref<GUIStyle> style, Ref<GUISkin> skin, Rect& result)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_DoModalWindow, id, ownerId, rect, function, title, style, skin, result);
    }

    // The stored skin, for code already inside a pass.
    static Ref<GUISkin> Skin();
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::FocusType)
