/*
 * Declares the keyboard object, its option record and the thin wrappers that forward to the
 * engine. A shorter Open fills in defaults and ends in the seven-argument form, which constructs
 * the object and passes the record on through the internal constructor helper. Instance calls pass
 * the object itself, whereas the static ones concern the keyboard as a whole and need no instance.
 */
#pragma once
// The managed on-screen keyboard: opening packs the options into the engine's fixed record; the native
// record lives as long as the managed object, and every state read answers "nothing" once it is gone.
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
using mr::Ref;
using System::String;

enum class TouchScreenKeyboardType : int32_t
{
    Default = 0,
};

// Handed to the engine by reference, so field order and width are part of the contract. The
// switches are 32-bit 0 or 1 values instead of bool, which keeps the record at five equal fields,
// 20 bytes without padding.
struct TouchScreenKeyboard_InternalConstructorHelperArguments
{
    uint32_t keyboardType;
    uint32_t autocorrection;
    uint32_t multiline;
    uint32_t secure;
    uint32_t alert;
};

class TouchScreenKeyboard : public System::Object
{
    MR_CLASS(TouchScreenKeyboard, System::Object)
    intptr_t m_Ptr;

    void ctor(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline, bool secure, bool alert, Ref<String> textPlaceholder);
    // Destructors are noexcept by default, and an exception leaving one would end the process.
    // noexcept(false) lets an exception raised by Destroy reach the caller.
    ~TouchScreenKeyboard() noexcept(false) { Destroy(); }

    static Ref<TouchScreenKeyboard> Open(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline, bool secure, bool alert,
                                         Ref<String> textPlaceholder);
    static Ref<TouchScreenKeyboard> Open(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline, bool secure, bool alert)
    {
        return Open(text, keyboardType, autocorrection, multiline, secure, alert, mr::Str(""));
    }
    static Ref<TouchScreenKeyboard> Open(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline, bool secure)
    {
        return Open(text, keyboardType, autocorrection, multiline, secure, false, mr::Str(""));
    }
    static Ref<TouchScreenKeyboard> Open(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection, bool multiline)
    {
        return Open(text, keyboardType, autocorrection, multiline, false, false, mr::Str(""));
    }
    static Ref<TouchScreenKeyboard> Open(Ref<String> text, TouchScreenKeyboardType keyboardType, bool autocorrection)
    {
        return Open(text, keyboardType, autocorrection, false, false, false, mr::Str(""));
    }
    // Autocorrection is the one switch that defaults to true; multiline, secure and alert default
    // to false.
    static Ref<TouchScreenKeyboard> Open(Ref<String> text, TouchScreenKeyboardType keyboardType) { return Open(text, keyboardType, true); }
    // Open(text) becomes Open(text, Default), then Open(text, Default, true), and that calls the
    // full form with the remaining switches false.
    static Ref<TouchScreenKeyboard> Open(Ref<String> text) { return Open(text, TouchScreenKeyboardType::Default); }

    static bool get_isSupported();
    // The macro forms the whole body, including the returned value, so these wrappers have no
    // return statement of their own.
    Ref<String> get_text() { MR_INTERNAL_CALL(get_text, this); }
    void set_text(Ref<String> value) { MR_INTERNAL_CALL(set_text, this, value); }
    static void set_hideInput(bool value) { MR_INTERNAL_CALL(set_hideInput, value); }
    bool get_active() { MR_INTERNAL_CALL(get_active, this); }
    void set_active(bool value) { MR_INTERNAL_CALL(set_active, this, value); }
    bool get_done() { MR_INTERNAL_CALL(get_done, this); }
    bool get_wasCanceled() { MR_INTERNAL_CALL(get_wasCanceled, this); }
    static bool get_canGetSelection() { MR_INTERNAL_CALL(get_canGetSelection); }
    // (start, length)
    static Vector2Int get_selection();

    void Destroy() { MR_INTERNAL_CALL(Destroy, this); }
    // The record is taken by non-const reference, so the caller needs a named variable, as the
    // constructor has, and not a temporary.
    void TouchScreenKeyboard_InternalConstructorHelper(TouchScreenKeyboard_InternalConstructorHelperArguments& arguments, Ref<String> text, Ref<String> textPlaceholder)
    {
        MR_INTERNAL_CALL(TouchScreenKeyboard_InternalConstructorHelper, this, arguments, text, textPlaceholder);
    }
    static void GetSelectionInternal(int32_t& start, int32_t& length) { MR_INTERNAL_CALL(GetSelectionInternal, start, length); }
};
// A new field placed ahead of m_Ptr would shift it and trip this check.
MR_ASSERT_OFFSET(TouchScreenKeyboard, m_Ptr, 16);
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::TouchScreenKeyboardType)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TouchScreenKeyboard_InternalConstructorHelperArguments)
