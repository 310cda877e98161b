/*
 * Runs the managed side of the on-screen keyboard. Open allocates the object, and its constructor
 * packs the options into a record and hands that to the engine together with the two strings.
 * Platform support is decided here from a number list, while the selection is read from the
 * engine. The descriptors at the end register the class, its enum and its record with the managed
 * runtime.
 */
#include "Managed/Engine/Core/TouchScreenKeyboard.h"

#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/EngineServices.h"

namespace OrvixEngine
{

void TouchScreenKeyboard::ctor(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline, bool secure, bool alert,
                               Ref<String> textPlaceholder)
{
    Super::ctor();
    TouchScreenKeyboard_InternalConstructorHelperArguments arguments;
    // The enum is signed and the record field unsigned, so the value is boxed and converted
    // through System::Convert; Default arrives as 0.
    arguments.keyboardType = System::Convert::ToUInt32(mr::Box(keyboardType));
    arguments.autocorrection = autocorrection ? 1 : 0;
    arguments.multiline = multiline ? 1 : 0;
    arguments.secure = secure ? 1 : 0;
    arguments.alert = alert ? 1 : 0;
    // The strings travel beside the record, which holds numbers only.
    TouchScreenKeyboard_InternalConstructorHelper(arguments, text, textPlaceholder);
}

Ref<TouchScreenKeyboard> TouchScreenKeyboard::Open(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline, bool secure,
                                                   bool alert, Ref<String> textPlaceholder)
{
    // The shorter Open overloads all end in this one. It does not consult get_isSupported, so
    // callers ask that first.
    return mr::New<TouchScreenKeyboard>(text, keyboardType, autocorrection, multiline, secure, alert, textPlaceholder);
}

bool TouchScreenKeyboard::get_isSupported()
{
    switch (Application::get_platform())
    {
    // Platforms are matched by raw number; one that is not listed counts as unsupported until it
    // is added here.
    case 8: case 11: case 23: case 26: case 30: case 31: case 32:
        return true;
    default:
        return false;
    }
}

Vector2Int TouchScreenKeyboard::get_selection()
{
    int32_t start = 0, length = 0;
    // Both values start at 0 and are filled by reference. The second is a length, not an end: (3,
    // 4) covers characters 3 to 6.
    GetSelectionInternal(start, length);
    return Vector2Int{start, length};
}

MR_DESCRIBE(TouchScreenKeyboard, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>, TouchScreenKeyboardType, bool, bool, bool, bool, Ref<String>);
    // Open is overloaded, so each registered form is picked by its signature; only the longest and
    // the shortest are registered.
    MR_STATIC_OVERLOAD(Open, Ref<TouchScreenKeyboard>(Ref<String>, TouchScreenKeyboardType, bool, bool, bool, bool, Ref<String>));
    MR_STATIC_OVERLOAD(Open, Ref<TouchScreenKeyboard>(Ref<String>));
    MR_METHOD(get_isSupported);
    MR_METHOD(get_text);
    MR_METHOD(set_text);
    MR_METHOD(set_hideInput);
    MR_METHOD(get_active);
    MR_METHOD(set_active);
    MR_METHOD(get_done);
    MR_METHOD(get_wasCanceled);
    MR_METHOD(get_canGetSelection);
    MR_METHOD(get_selection);
    MR_METHOD(Destroy, mr::kMethodPrivate);
    MR_METHOD(TouchScreenKeyboard_InternalConstructorHelper, mr::kMethodPrivate);
    MR_METHOD(GetSelectionInternal, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TouchScreenKeyboardType, kCoreModule, "OrvixEngine") { b.EnumValues({{"Default", 0}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TouchScreenKeyboard_InternalConstructorHelperArguments, kCoreModule, "OrvixEngine")
{
    MR_FIELD(keyboardType);
    MR_FIELD(autocorrection);
    MR_FIELD(multiline);
    MR_FIELD(secure);
    MR_FIELD(alert);
}
