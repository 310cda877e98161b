// Every bound call of the Java bridge binds and answers its zero value, whatever it is given.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Managed/Engine/AndroidJNI/AndroidJava.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace AndroidJNITests
{
using namespace OrvixEngine;

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

// Lets IsZero pick its comparison at compile time. The primary template says no for any type, and
// the specialisation after it says yes for Ref<T> alone.
template<class T>
struct IsRef : std::false_type
{
};
template<class T>
struct IsRef<Ref<T>> : std::true_type
{
};

// Arguments as unlike the zero answer as they come: live handles, set flags, real strings and arrays.
template<class T>
T Given()
{
    // The branches are tried in order and the unchosen ones are not instantiated for the given T.
    // The last branch can therefore name T::Element::Element, which exists for a reference to an
    // array: Ref<Array<jvalue>> yields an array of three jvalue. A parameter type that fits no
    // branch stops the build here, so a new kind of parameter needs its own branch.
    if constexpr (std::is_same_v<T, bool>)
        return true;
    else if constexpr (std::is_arithmetic_v<T>)
        return T(7);
    else if constexpr (std::is_same_v<T, Ref<String>>)
        return mr::Str("java/lang/String");
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(intptr_t(7));
    else if constexpr (std::is_same_v<T, Ref<AndroidJavaProxy>>)
        return mr::New<AndroidJavaProxy>(mr::New<AndroidJavaType>(reinterpret_cast<IntPtr>(intptr_t(9))));
    else
        return mr::NewArray<typename T::Element::Element>(3);
}

// A reference counts as zero when it points at nothing, so an empty array or empty string object
// is still an answer. Other results are compared with a value-initialised R, which is 0, false or
// a null pointer.
template<class R>
bool IsZero(const R& result)
{
    if constexpr (IsRef<R>::value)
        return result.Get() == nullptr;
    else
        return result == R();
}

// R and P are deduced from the bound method itself, so the arguments always fit its signature. The
// return value is a fragment of text, empty on success, which the caller appends to one string.
template<class R, class... P>
std::string CheckPlain(const char* name, R (*call)(P...), bool zeroArguments)
{
    // Both locals live outside the lambda because the call may leave it by raising. A void call
    // never touches zero, so it passes as long as it does not raise.
    RaisedException raised;
    bool zero = true;
    // The arguments are made inside the lambda too, so an exception from building a live argument
    // is reported under this call's name instead of ending the test.
    raised = RaisedBy([&] {
        if constexpr (std::is_void_v<R>)
            zeroArguments ? call(P()...) : call(Given<P>()...);
        else
            zero = IsZero(zeroArguments ? call(P()...) : call(Given<P>()...));
    });
    // This has to be looked at before zero, which is still true when the call raised and would
    // otherwise pass for a correct answer.
    if (!raised.type.empty())
        return std::string(name) + " raised " + raised.Text() + "; ";
    return zero ? "" : std::string(name) + " answered something; ";
}

// The bound call behind a handle-answering method overwrites whatever the caller's handle held.
template<class... P>
std::string CheckHandle(const char* name, void (*call)(std::type_identity_t<P>..., IntPtr&), IntPtr (*wrapper)(P...), bool zeroArguments)
{
    // A value no correct call may leave behind. Starting from null would let a call that never
    // writes its handle pass.
    IntPtr handle = reinterpret_cast<IntPtr>(intptr_t(0x5eed));
    IntPtr wrapped = reinterpret_cast<IntPtr>(intptr_t(1));
    // The bound call and its wrapper run under one guard. If the first raises, the wrapper is not
    // run and wrapped keeps its 1, which is why the raise is reported before either handle is
    // judged.
    RaisedException raised = RaisedBy([&] {
        // P comes from the wrapper's parameters alone. The bound call must take the same ones in
        // the same order, followed by the handle it writes to.
        zeroArguments ? call(P()..., handle) : call(Given<P>()..., handle);
        wrapped = zeroArguments ? wrapper(P()...) : wrapper(Given<P>()...);
    });
    if (!raised.type.empty())
        return std::string(name) + " raised " + raised.Text() + "; ";
    return handle == nullptr && wrapped == nullptr ? "" : std::string(name) + " left a handle; ";
}

// Expands to a statement that uses the names failures and zeroArguments, so both must be in scope
// wherever the call list is included.
#define ORVIX_JNI_CHECK_Plain(owner, name) failures += CheckPlain(#owner "::" #name, &owner::name, zeroArguments);
// Checks two functions for one list entry: the INTERNAL_CALL_ one that writes through a trailing
// handle, and the wrapper with the plain name that returns it.
#define ORVIX_JNI_CHECK_Handle(owner, name) \
    failures += CheckHandle(#owner "::" #name, &owner::INTERNAL_CALL_##name, &owner::name, zeroArguments);

// The calls come from the list in the .def file, so an entry added there is tested without a
// change here.
TEST(AndroidJNI, EveryBoundCallAnswersItsZeroValue)
{
    // Zero arguments show that null input does not raise. Live ones show that the zero answer is
    // not merely an argument handed back.
    for (bool zeroArguments : {true, false})
    {
        // Gathers the failures of the whole list, so one run names each failing call instead of
        // stopping at the first.
        std::string failures;
// The entry's kind is pasted onto the macro name, so Plain or Handle selects the check. The
// result, parameters and arguments of the entry are not used, as the templates read them from the
// function pointers.
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_CHECK_##kind(AndroidJNIHelper, name)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_CHECK_##kind(AndroidJNI, name)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
        EXPECT_EQ(failures, "") << (zeroArguments ? "with zero arguments" : "with live arguments");
    }
}

// These lookups give class and method without a parameter list; the full names are compared in
// BoundCallsResolveByTheirFullNames.
TEST(AndroidJNI, CallsAreRegisteredUnderTheClassAndMethodName)
{
    for (const char* name : {"OrvixEngine.AndroidJNIHelper::set_debug", "OrvixEngine.AndroidJNIHelper::INTERNAL_CALL_CreateJavaProxy",
                             "OrvixEngine.AndroidJNI::INTERNAL_CALL_ExceptionOccurred", "OrvixEngine.AndroidJNI::GetArrayLength",
                             "OrvixEngine.AndroidJNI::CallStaticStringMethod"})
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;
    // FindClass is the wrapper that returns the handle. The bound function is
    // INTERNAL_CALL_FindClass, so the plain name must not be found.
    EXPECT_EQ(mr::FindInternalCall("OrvixEngine.AndroidJNI::FindClass"), nullptr);
}
} // namespace AndroidJNITests

namespace AndroidJNITests
{
// The names the bound calls resolve by, parameter types and all: handles and identifiers cross as
// System.IntPtr, results that come back through a handle as a trailing System.IntPtr&.
TEST(AndroidJNI, BoundCallsResolveByTheirFullNames)
{
    mr::Class* helper = AndroidJNIHelper::StaticClass();
    mr::Class* jni = AndroidJNI::StaticClass();
    // Each row pairs a member's key with the literal name expected for it. The key is the address
    // of a variable instantiated for that very member, so renaming or removing the member breaks
    // the build, while a changed parameter type shows up as a different name.
    const struct
    {
        mr::Class* klass;
        const void* key;
        const char* name;
    } cases[] = {
        {helper, &mr::detail::kMemberKey<&AndroidJNIHelper::set_debug>, "OrvixEngine.AndroidJNIHelper::set_debug(System.Boolean)"},
        {helper, &mr::detail::kMemberKey<&AndroidJNIHelper::INTERNAL_CALL_CreateJavaProxy>,
            "OrvixEngine.AndroidJNIHelper::INTERNAL_CALL_CreateJavaProxy(OrvixEngine.AndroidJavaProxy,System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_FindClass>, "OrvixEngine.AndroidJNI::INTERNAL_CALL_FindClass(System.String,System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_ExceptionOccurred>, "OrvixEngine.AndroidJNI::INTERNAL_CALL_ExceptionOccurred(System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::ExceptionClear>, "OrvixEngine.AndroidJNI::ExceptionClear()"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::DeleteGlobalRef>, "OrvixEngine.AndroidJNI::DeleteGlobalRef(System.IntPtr)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_NewObject>,
            "OrvixEngine.AndroidJNI::INTERNAL_CALL_NewObject(System.IntPtr,System.IntPtr,OrvixEngine.jvalue[],System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_GetStaticMethodID>,
            "OrvixEngine.AndroidJNI::INTERNAL_CALL_GetStaticMethodID(System.IntPtr,System.String,System.String,System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::GetStringUTFChars>, "OrvixEngine.AndroidJNI::GetStringUTFChars(System.IntPtr)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::CallCharMethod>, "OrvixEngine.AndroidJNI::CallCharMethod(System.IntPtr,System.IntPtr,OrvixEngine.jvalue[])"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_CallStaticObjectMethod>,
            "OrvixEngine.AndroidJNI::INTERNAL_CALL_CallStaticObjectMethod(System.IntPtr,System.IntPtr,OrvixEngine.jvalue[],System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::SetObjectField>, "OrvixEngine.AndroidJNI::SetObjectField(System.IntPtr,System.IntPtr,System.IntPtr)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::SetLongField>, "OrvixEngine.AndroidJNI::SetLongField(System.IntPtr,System.IntPtr,System.Int64)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::GetStaticDoubleField>, "OrvixEngine.AndroidJNI::GetStaticDoubleField(System.IntPtr,System.IntPtr)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_ToCharArray>, "OrvixEngine.AndroidJNI::INTERNAL_CALL_ToCharArray(System.Char[],System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_ToObjectArray>,
            "OrvixEngine.AndroidJNI::INTERNAL_CALL_ToObjectArray(System.IntPtr[],System.IntPtr,System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::FromBooleanArray>, "OrvixEngine.AndroidJNI::FromBooleanArray(System.IntPtr)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_NewObjectArray>,
            "OrvixEngine.AndroidJNI::INTERNAL_CALL_NewObjectArray(System.Int32,System.IntPtr,System.IntPtr,System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::INTERNAL_CALL_GetObjectArrayElement>,
            "OrvixEngine.AndroidJNI::INTERNAL_CALL_GetObjectArrayElement(System.IntPtr,System.Int32,System.IntPtr&)"},
        {jni, &mr::detail::kMemberKey<&AndroidJNI::SetObjectArrayElement>, "OrvixEngine.AndroidJNI::SetObjectArrayElement(System.IntPtr,System.Int32,System.IntPtr)"},
    };
    // The name is looked up from class and key together, so a row must carry the class that
    // declares its member.
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
}
} // namespace AndroidJNITests
