#pragma once
// The raw Java bridge of the core module. There is no Java environment on this system: the bound calls
// exist so that code naming them binds and runs, and each answers its zero value (AndroidJNICalls.def)
// unless a Java environment is attached to the host (Host/JavaVM; tests do).
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
using mr::Ref;
using System::Array;
using System::String;
// System.IntPtr: how Java's references and member identifiers cross, opaque to managed code.
typedef void* IntPtr;

// One argument of a Java call: the value in its first bytes, read by the type the signature names.
struct jvalue
{
    union
    {
        bool z;
        uint8_t b;
        char16_t c;
        int16_t s;
        int32_t i;
        int64_t j;
        float f;
        double d;
        IntPtr l;
    };
};
static_assert(sizeof(jvalue) == 8);
typedef Ref<Array<jvalue>> JValues;

#define ORVIX_JNI_WITH_RESULT(...) (__VA_ARGS__ __VA_OPT__(, ) IntPtr& value)
#define ORVIX_JNI_ARGUMENTS_WITH_RESULT(...) (__VA_ARGS__ __VA_OPT__(, ) value)
#define ORVIX_JNI_DECLARE_Plain(name, result, parameters, arguments) \
    static result name parameters { return mr::InternalCall<&Self::name, Self>::Invoke arguments; }
#define ORVIX_JNI_DECLARE_Handle(name, result, parameters, arguments) \
    static void INTERNAL_CALL_##name ORVIX_JNI_WITH_RESULT parameters \
    { \
        mr::InternalCall<&Self::INTERNAL_CALL_##name, Self>::Invoke ORVIX_JNI_ARGUMENTS_WITH_RESULT arguments; \
    } \
    static result name parameters \
    { \
        IntPtr value = nullptr; \
        INTERNAL_CALL_##name ORVIX_JNI_ARGUMENTS_WITH_RESULT arguments; \
        return value; \
    }

class AndroidJavaTask;
class AndroidJavaProxy;

class AndroidJNIHelper : public System::Object
{
    MR_CLASS(AndroidJNIHelper, System::Object)
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_DECLARE_##kind(name, result, parameters, arguments)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL

    // Forwarders to the conversions and lookups (AndroidJava.h); an argument array gives the signature.
    static IntPtr CreateJavaRunnable(Ref<AndroidJavaTask> task);
    static Ref<Array<jvalue>> CreateJNIArgArray(Ref<Array<System::Object>> args);
    static void DeleteJNIArgArray(Ref<Array<System::Object>> args, Ref<Array<jvalue>> jniArgs);
    static IntPtr ConvertToJNIArray(Ref<System::Object> array);
    static Ref<String> GetSignature(Ref<System::Object> obj);
    static Ref<String> GetSignature(Ref<Array<System::Object>> args);
    static IntPtr GetConstructorID(IntPtr javaClass, Ref<String> signature);
    static IntPtr GetConstructorID(IntPtr javaClass, Ref<Array<System::Object>> args);
    static IntPtr GetMethodID(IntPtr javaClass, Ref<String> methodName, Ref<String> signature, bool isStatic);
    static IntPtr GetMethodID(IntPtr javaClass, Ref<String> methodName, Ref<Array<System::Object>> args, bool isStatic);
    static IntPtr GetFieldID(IntPtr javaClass, Ref<String> fieldName, Ref<String> signature, bool isStatic);
};

class AndroidJNI : public System::Object
{
    MR_CLASS(AndroidJNI, System::Object)
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_DECLARE_##kind(name, result, parameters, arguments)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
};

#undef ORVIX_JNI_DECLARE_Plain
#undef ORVIX_JNI_DECLARE_Handle
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::jvalue)
