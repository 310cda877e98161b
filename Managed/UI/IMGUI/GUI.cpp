#include "Managed/UI/IMGUI/GUI.h"

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/IMGUI/GUILayout.h"

namespace OrvixEngine
{
namespace
{
// Fixed control-identifier hints of boxes and clipped groups.
constexpr int32_t kBoxHint = 0x426f78, kGroupHint = 0x47727570;

bool IsPaint() { return Event::get_currentEvent()->get_type() == EventType::Paint; }

const mr::CustomAttribute* TargetAttributeOf(const mr::Method& method)
{
    for (const mr::CustomAttribute& attribute : method.attributes)
        if (attribute.attributeClass == GUITargetAttribute::StaticClass())
            return &attribute;
    return nullptr;
}
} // namespace

int32_t GUITargetAttribute::GetGUITargetAttrValue(Ref<System::Type> type, Ref<String> methodName)
{
    if (!type || !methodName)
        return -1;
    const std::string name = methodName->ToUtf8();
    // The method as the type sees it, then the methods it overrides: their attributes are inherited.
    bool found = false;
    for (const mr::Class* klass = type->GetClassDescriptor(); klass; klass = klass->parent)
        for (const mr::Method& method : klass->methods)
        {
            if (method.name != name || method.IsStatic())
                continue;
            found = true;
            if (const mr::CustomAttribute* attribute = TargetAttributeOf(method))
                return mr::Cast<GUITargetAttribute>(Ref<System::Object>(attribute->GetInstance()))->displayMask;
            if ((method.flags & mr::kMethodVirtual) == 0)
                return -1;
        }
    (void)found;
    return -1;
}

Ref<GUISkin> GUIUtility::GetDefaultSkin() { return mr::As<GUISkin>(Ref<System::Object>(Internal_GetDefaultSkin(passSkinMode))); }

void GUIUtility::RequireGUIPass()
{
    if (get_guiDepth() <= 0)
        mr::ThrowArgument("You can only call GUI functions from inside OnGUI.");
}

Ref<System::Object> GUIUtility::GetControlState(Ref<System::Type> type, int32_t controlId) { return GUIStateCache::GetStateObject(type, controlId); }

void GUIUtility::BeginGUI(int32_t skinMode, int32_t instanceId, int32_t useLayout)
{
    passSkinMode = skinMode;
    ownerInstanceId = instanceId;
    ResetPassState();
    if (useLayout != 0)
        GUILayoutUtility::BeginLayout(ownerInstanceId);
}

void GUIUtility::ResetPassState()
{
    GUI::set_currentSkin(nullptr); // through the setter: the default skin, and only inside a pass
    GUI::set_changed(false);
}

void GUIUtility::EndGUI(int32_t layoutKind)
{
    try
    {
        const EventType type = Event::get_currentEvent()->get_type();
        if (layoutKind != 0 && type == EventType::LayoutPass)
        {
            if (layoutKind == 1)
                GUILayoutUtility::RunLayout();
            else if (layoutKind == 2)
                GUILayoutUtility::RunScreenLayout();
        }
        GUILayoutUtility::SelectLayoutState(ownerInstanceId, false);
        GUIContent::ClearScratch();
    }
    catch (...)
    {
        Internal_ExitGUI();
        throw;
    }
    Internal_ExitGUI();
}

bool GUIUtility::EndGUIFromException(Ref<System::Exception> exception)
{
    Internal_ExitGUI();
    return IsGUIAbort(exception);
}

bool GUIUtility::EndContainerGUIFromException(Ref<System::Exception> exception)
{
    return containerFailureCallback ? containerFailureCallback->Invoke(exception) : false;
}

bool GUIUtility::ProcessEvent(int32_t instanceId, void* nativeEvent)
{
    return processEventCallback ? processEventCallback->Invoke(instanceId, nativeEvent) : false;
}

void GUIUtility::TakeCapture()
{
    if (takeCaptureCallback)
        takeCaptureCallback->Invoke();
}

void GUIUtility::RemoveCapture()
{
    if (releaseCaptureCallback)
        releaseCaptureCallback->Invoke();
}

bool GUIUtility::IsGUIAbort(Ref<System::Exception> exception)
{
    while (exception && exception->GetClass() == System::Reflection::TargetInvocationException::StaticClass() && exception->get_InnerException())
        exception = exception->get_InnerException();
    return exception && exception->GetClass() == GUIAbortException::StaticClass();
}

void GUI::cctor()
{
    keyboardOwnerField = -1;
    boxHint = kBoxHint;
    groupHint = kGroupHint;
}

Ref<GUISkin> GUI::get_currentSkin()
{
    GUIUtility::RequireGUIPass();
    return s_Skin;
}

void GUI::set_currentSkin(Ref<GUISkin> value)
{
    GUIUtility::RequireGUIPass();
    SetSkinUnchecked(value);
}

void GUI::SetSkinUnchecked(Ref<GUISkin> skin)
{
    MR_STATICS();
    if (!OrvixEngine::Object::op_Implicit(skin))
        skin = GUIUtility::GetDefaultSkin();
    s_Skin = skin;
    if (skin)
        skin->ApplySkinFont();
}

Ref<GUISkin> GUI::Skin()
{
    MR_STATICS();
    if (!s_Skin)
        mr::ThrowNullReference("There is no GUI skin in force.");
    return s_Skin;
}

void GUI::Label(Rect rect, Ref<String> text)
{
    GUIUtility::RequireGUIPass();
    LabelControl(rect, GUIContent::Scratch(text), Skin()->get_labelStyle());
}

bool GUI::Button(Rect rect, Ref<String> text)
{
    GUIUtility::RequireGUIPass();
    return ButtonControl(rect, GUIContent::Scratch(text));
}

void GUI::LabelControl(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style)
{
    GUIUtility::RequireGUIPass();
    if (!style)
        mr::ThrowNullReference();
    INTERNAL_CALL_DoLabel(rect, content, style->m_Handle);
}

void GUI::BoxControl(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style)
{
    MR_STATICS();
    GUIUtility::RequireGUIPass();
    const int32_t id = GUIUtility::GetControlID(boxHint, FocusType::Passive);
    if (IsPaint())
    {
        if (!style)
            mr::ThrowNullReference();
        style->DrawContent(rect, content, id, false);
    }
}

bool GUI::ButtonControl(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style)
{
    GUIUtility::RequireGUIPass();
    if (!style)
        mr::ThrowNullReference();
    return INTERNAL_CALL_DoButton(rect, content, style->m_Handle);
}

void GUI::BeginClipGroup(Rect rect, Ref<GUIContent> content, Ref<GUIStyle> style, Vector2 scrollOffset)
{
    MR_STATICS();
    GUIUtility::RequireGUIPass();
    const int32_t id = GUIUtility::GetControlID(groupHint, FocusType::Passive);
    if (!(content == GUIContent::get_blank() && style == GUIStyle::get_emptyStyle()))
    {
        Ref<Event> current = Event::get_currentEvent();
        if (current->get_type() == EventType::Paint)
        {
            if (!style)
                mr::ThrowNullReference();
            style->DrawContent(rect, content, id, false);
        }
        else if (rect.Contains(current->get_mousePosition()))
            GUIUtility::set_mouseUsed(true);
    }
    GUIClip::Push(rect, scrollOffset, Vector2{0, 0}, false);
}

void GUI::EndClipGroup()
{
    GUIUtility::RequireGUIPass();
    GUIClip::Pop();
}

Ref<String> GUI::MaskedText(Ref<String> text, char16_t maskCharacter)
{
    const EventType type = Event::get_currentEvent()->get_type();
    if (type != EventType::Paint && type != EventType::PointerDown)
        return text;
    std::u16string masked(static_cast<size_t>(text ? text->get_Length() : 0), maskCharacter);
    return String::FromUtf16(masked.data(), static_cast<int32_t>(masked.size()));
}

Rect GUI::ShowModalWindow(int32_t id, Rect rect, Ref<WindowFunction> function, Ref<String> title, Ref<GUIStyle> style)
{
    GUIUtility::RequireGUIPass();
    return RunModalWindow(id, rect, function, GUIContent::Scratch(title), style, Skin());
}

Rect GUI::RunModalWindow(int32_t id, Rect rect, Ref<WindowFunction> function, Ref<GUIContent> title, Ref<GUIStyle> style, Ref<GUISkin> skin)
{
    Rect result{};
    INTERNAL_CALL_Internal_DoModalWindow(id, GUIUtility::ownerInstanceId, rect, function, title, style, skin, result);
    return result;
}

void GUI::CallWindowDelegate(Ref<WindowFunction> function, int32_t id, int32_t, Ref<GUISkin> skin, int32_t forceRect, float width, float height,
    Ref<GUIStyle> style)
{
    MR_STATICS();
    GUILayoutUtility::SelectLayoutState(id, true);
    Ref<GUISkin> remembered = s_Skin;
    const bool layout = Event::get_currentEvent()->get_type() == EventType::LayoutPass;
    if (layout)
    {
        Ref<System::Array<GUISizeOption>> options;
        if (forceRect != 0)
        {
            options = mr::NewArray<GUISizeOption>(2);
            (*options)[0] = GUIAutoLayout::FixedWidth(width);
            (*options)[1] = GUIAutoLayout::FixedHeight(height);
        }
        GUILayoutUtility::BeginWindowLayout(id, style, options);
    }
    else
        GUILayoutUtility::BeginWindowLayout(id, GUIStyle::get_emptyStyle(), nullptr);
    SetSkinUnchecked(skin);
    function->Invoke(id);
    if (layout)
        GUILayoutUtility::RunLayout();
    SetSkinUnchecked(remembered);
}

MR_DESCRIBE(GUITargetAttribute, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(displayMask, mr::kFieldAssembly);
    MR_CTOR();
    MR_CTOR_OVERLOAD(int32_t);
    MR_METHOD(GetGUITargetAttrValue, mr::kMethodPrivate | mr::kMethodStatic);
}

MR_DESCRIBE(GUIAbortException, kIMGUIImage, "OrvixEngine") { MR_CTOR(); }

MR_DESCRIBE_NESTED(GUIUtility::CaptureCallback, GUIUtility)
{
    b.template Method<&CaptureCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE_NESTED(GUIUtility::EventCallback, GUIUtility)
{
    b.template Method<&EventCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE_NESTED(GUIUtility::ExceptionCallback, GUIUtility)
{
    b.template Method<&ExceptionCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}

MR_DESCRIBE(GUIUtility, kIMGUIImage, "OrvixEngine")
{
    MR_STATIC_FIELD(passSkinMode, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(ownerInstanceId, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(takeCaptureCallback, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(releaseCaptureCallback, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(processEventCallback, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(containerFailureCallback, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_OVERLOAD(GetControlID, int32_t(FocusType));
    MR_STATIC_OVERLOAD(GetControlID, int32_t(int32_t, FocusType));
    MR_METHOD(get_hotControl, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_hotControl, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_keyboardControl, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_keyboardControl, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_guiDepth, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_pixelsPerPoint, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_systemCopyBuffer, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_systemCopyBuffer, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_mouseUsed, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_textFieldInput, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(GetDefaultSkin, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(RequireGUIPass, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(GetControlState, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(GetGUITargetAttrValue, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BeginGUI, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ResetPassState, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(EndGUI, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(EndGUIFromException, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(EndContainerGUIFromException, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ProcessEvent, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(TakeCapture, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(RemoveCapture, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(IsGUIAbort, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetHotControl, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_SetHotControl, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetKeyboardControl, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_SetKeyboardControl, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetDefaultSkin, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_ExitGUI, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetGUIDepth, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetPixelsPerPoint, mr::kMethodPrivate | mr::kMethodStatic);
}

MR_DESCRIBE_NESTED(GUI::WindowFunction, GUI)
{
    b.template Method<&WindowFunction::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}

MR_DESCRIBE(GUI, kIMGUIImage, "OrvixEngine")
{
    MR_STATIC_FIELD(s_Skin, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(keyboardOwnerField, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(boxHint, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(groupHint, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_currentSkin, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_currentSkin, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(SetSkinUnchecked, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(set_changed, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Label, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Button, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(LabelControl, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BoxControl, mr::kMethodPublic | mr::kMethodStatic);
    MR_STATIC_OVERLOAD(ButtonControl, bool(Rect, Ref<GUIContent>));
    MR_STATIC_OVERLOAD(ButtonControl, bool(Rect, Ref<GUIContent>, Ref<GUIStyle>));
    MR_STATIC_OVERLOAD(BeginClipGroup, void(Rect, Ref<GUIContent>, Ref<GUIStyle>));
    MR_STATIC_OVERLOAD(BeginClipGroup, void(Rect, Ref<GUIContent>, Ref<GUIStyle>, Vector2));
    MR_METHOD(EndClipGroup, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(MaskedText, mr::kMethodPublic | mr::kMethodStatic);
    MR_STATIC_OVERLOAD(TextFieldControl, void(Rect, int32_t, Ref<GUIContent>, bool, int32_t, Ref<GUIStyle>));
    MR_STATIC_OVERLOAD(TextFieldControl, void(Rect, int32_t, Ref<GUIContent>, bool, int32_t, Ref<GUIStyle>, Ref<String>));
    MR_STATIC_OVERLOAD(TextFieldControl, void(Rect, int32_t, Ref<GUIContent>, bool, int32_t, Ref<GUIStyle>, Ref<String>, char16_t));
    MR_METHOD(ShowModalWindow, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(RunModalWindow, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(CallWindowDelegate, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_DoLabel, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_DoButton, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_DoModalWindow, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::FocusType, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    b.EnumValues({{"Keyboard", 1}, {"Passive", 2}});
}
