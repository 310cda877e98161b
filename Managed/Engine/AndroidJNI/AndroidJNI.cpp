/*
 * Binds the managed declarations of the raw Java calls to host functions and describes
 * AndroidJNIHelper, AndroidJNI and jvalue to the runtime. The call list in AndroidJNICalls.def is
 * expanded once to register the entry points and again in both class descriptions, so a changed
 * entry reaches them together. A bound call packs its arguments through Put, hands them with its
 * name to the attached environment's Invoke, and turns the 64-bit answer back into the declared
 * result. Registration runs during static initialization, while the environment is looked up anew
 * on each call.
 */
#include "Managed/Engine/AndroidJNI/AndroidJava.h"

#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Host/JavaVM/JavaVM.h"
#include "Managed/Engine/Core/CoreModule.h"

namespace
{
using OrvixEngine::JValues;
using mr::Ref;
using System::String;

template<class T>
struct IsRef : std::false_type
{
};
template<class T>
struct IsRef<Ref<T>> : std::true_type
{
};
template<class T>
struct IsArrayRef : std::false_type
{
};
template<class E>
struct IsArrayRef<Ref<System::Array<E>>> : std::true_type
{
};

// Fractional values cross as the bits of a double, float included: 1.5f widens to 1.5 and travels
// as 0x3FF8000000000000. FromAnswer reads results the same way and narrows afterwards.
int64_t FloatingBits(double value)
{
    int64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void Put(host::java::Arguments& a, const Ref<String>& text) { a.texts.push_back(text ? text->ToUtf8() : std::string()); }
void Put(host::java::Arguments& a, const JValues& slots)
{
    // A slot goes over as its raw eight bytes without a type, so the receiver must read it by the
    // call's signature. A null array adds nothing, just like an empty one.
    if (slots)
        for (int32_t i = 0; i < slots->get_Length(); ++i)
        {
            int64_t bits;
            memcpy(&bits, &(*slots)[i], sizeof(bits));
            a.values.push_back(bits);
        }
}
// Takes what the two overloads above don't; on an equal match C++ prefers the non-templates. Texts
// go to a list of their own, so a handle, a name and a signature give one value and two texts.
// Other arrays pass only their length, and other objects only 1 or 0 for present or null.
template<class T>
void Put(host::java::Arguments& a, const T& value)
{
    if constexpr (std::is_floating_point_v<T>)
        a.values.push_back(FloatingBits(value));
    else if constexpr (std::is_pointer_v<T>)
        a.values.push_back(reinterpret_cast<intptr_t>(value));
    else if constexpr (IsArrayRef<T>::value)
        a.values.push_back(value ? value->get_Length() : 0);
    else if constexpr (IsRef<T>::value)
        a.values.push_back(value ? 1 : 0);
    else
        a.values.push_back(static_cast<int64_t>(value));
}

template<class R>
R FromAnswer(int64_t answer, const std::string& text)
{
    // The number says whether there is a text and the string holds it, so an empty Java string
    // stays distinct from null.
    if constexpr (std::is_same_v<R, Ref<String>>)
        return answer != 0 ? mr::Str(text) : nullptr;
    else if constexpr (IsRef<R>::value)
        return nullptr;
    else if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(static_cast<intptr_t>(answer));
    else if constexpr (std::is_same_v<R, bool>)
        return answer != 0;
    else if constexpr (std::is_floating_point_v<R>)
    {
        double value;
        memcpy(&value, &answer, sizeof(value));
        return static_cast<R>(value);
    }
    else
        return static_cast<R>(answer);
}

// A native with the managed declaration's own signature: what the attached Java environment answers, or
// zero when none is attached.
template<class F, class Name>
struct Answer;
template<class R, class... P, class Name>
struct Answer<R (*)(P...), Name>
{
    static R Call(P... arguments)
    {
        host::java::Environment* environment = host::java::AttachedEnvironment();
        if (environment == nullptr)
        {
            if constexpr (!std::is_void_v<R>)
                return R();
            else
                return;
        }
        host::java::Arguments a;
        (Put(a, arguments), ...);
        std::string text;
        const int64_t answer = environment->Invoke(Name::Get(), a, std::is_same_v<R, Ref<String>> ? &text : nullptr);
        if constexpr (!std::is_void_v<R>)
            return FromAnswer<R>(answer, text);
    }
};

// A native that answers through its trailing by-reference handle, which it always overwrites.
template<class F, class Name>
struct HandleAnswer;
template<class... P, class Name>
struct HandleAnswer<void (*)(P...), Name>
{
    template<class Tuple, size_t... I>
    static void PutLeading(host::java::Arguments& a, const Tuple& all, std::index_sequence<I...>)
    {
        (Put(a, std::get<I>(all)), ...);
    }
    static void Call(P... arguments)
    {
        // The tuple holds references, so writing its last element writes the caller's variable.
        // That element is the result and is left out of the arguments sent.
        auto all = std::forward_as_tuple(arguments...);
        OrvixEngine::IntPtr& result = std::get<sizeof...(P) - 1>(all);
        result = nullptr;
        host::java::Environment* environment = host::java::AttachedEnvironment();
        if (environment == nullptr)
            return;
        host::java::Arguments a;
        PutLeading(a, all, std::make_index_sequence<sizeof...(P) - 1>());
        result = reinterpret_cast<OrvixEngine::IntPtr>(static_cast<intptr_t>(environment->Invoke(Name::Get(), a, nullptr)));
    }
};

// The local struct carries the call's name as a type, which gives natives with equal signatures
// separate instantiations. The braces let the next expansion declare Name again.
#define ORVIX_JNI_NATIVE_Plain(owner, name) \
    { \
        struct Name \
        { \
            static const char* Get() { return #name; } \
        }; \
        mr::RegisterInternalCall("OrvixEngine." #owner "::" #name, mr::InternalCallEntryPoint<&Answer<decltype(&OrvixEngine::owner::name), Name>::Call>()); \
    }
// The runtime binds the INTERNAL_CALL_ name, while the environment is asked for the plain one.
#define ORVIX_JNI_NATIVE_Handle(owner, name) \
    { \
        struct Name \
        { \
            static const char* Get() { return #name; } \
        }; \
        mr::RegisterInternalCall("OrvixEngine." #owner "::INTERNAL_CALL_" #name, \
                                 mr::InternalCallEntryPoint<&HandleAnswer<decltype(&OrvixEngine::owner::INTERNAL_CALL_##name), Name>::Call>()); \
    }

// Registered at load, like every table of bound calls, before the runtime can start.
const bool s_Registered = [] {
// The kind column is pasted onto the macro name, so an entry of kind Handle expands through
// ORVIX_JNI_NATIVE_Handle.
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_NATIVE_##kind(AndroidJNIHelper, name)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_NATIVE_##kind(AndroidJNI, name)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
    return true;
}();
} // namespace

namespace OrvixEngine
{
#define ORVIX_JNI_DESCRIBE_Plain(name) MR_METHOD(name);
#define ORVIX_JNI_DESCRIBE_Handle(name) \
    MR_METHOD(INTERNAL_CALL_##name, mr::kMethodPrivate | mr::kMethodStatic); \
    MR_METHOD(name);

MR_DESCRIBE(AndroidJNIHelper, kCoreModule, "OrvixEngine")
{
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_DESCRIBE_##kind(name)
// Empty, so that the other class's entries in the shared list expand to nothing here.
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
    MR_METHOD(CreateJavaRunnable);
    MR_METHOD(CreateJNIArgArray);
    MR_METHOD(DeleteJNIArgArray);
    MR_METHOD(ConvertToJNIArray);
    // The address of an overloaded name is ambiguous by itself, so each overload is picked by its
    // full signature.
    MR_STATIC_OVERLOAD(GetSignature, Ref<String>(Ref<System::Object>));
    MR_STATIC_OVERLOAD(GetSignature, Ref<String>(Ref<Array<System::Object>>));
    MR_STATIC_OVERLOAD(GetConstructorID, IntPtr(IntPtr, Ref<String>));
    MR_STATIC_OVERLOAD(GetConstructorID, IntPtr(IntPtr, Ref<Array<System::Object>>));
    MR_STATIC_OVERLOAD(GetMethodID, IntPtr(IntPtr, Ref<String>, Ref<String>, bool));
    MR_STATIC_OVERLOAD(GetMethodID, IntPtr(IntPtr, Ref<String>, Ref<Array<System::Object>>, bool));
    MR_METHOD(GetFieldID);
}

MR_DESCRIBE(AndroidJNI, kCoreModule, "OrvixEngine")
{
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_DESCRIBE_##kind(name)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
}

} // namespace OrvixEngine

// The fields overlap in one eight-byte union. A field added here must keep that size, since Put
// copies a whole slot into an int64_t.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::jvalue, kCoreModule, "OrvixEngine")
{
    MR_FIELD(z);
    MR_FIELD(b);
    MR_FIELD(c);
    MR_FIELD(s);
    MR_FIELD(i);
    MR_FIELD(j);
    MR_FIELD(f);
    MR_FIELD(d);
    MR_FIELD(l);
}
