// Every bound call of the Java bridge binds and answers its zero value, whatever it is given.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Managed/Engine/AndroidJNI/AndroidJNI.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace AndroidJNITests
{
using namespace OrvixEngine;

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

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
    if constexpr (std::is_same_v<T, bool>)
        return true;
    else if constexpr (std::is_arithmetic_v<T>)
        return T(7);
    else if constexpr (std::is_same_v<T, Ref<String>>)
        return mr::Str("java/lang/String");
    else if constexpr (std::is_same_v<T, Ref<System::Object>>)
        return mr::New<System::Object>();
    else
        return mr::NewArray<typename T::Element::Element>(3);
}

template<class R>
bool IsZero(const R& result)
{
    if constexpr (IsRef<R>::value)
        return result.Get() == nullptr;
    else
        return result == R();
}

template<class R, class... P>
std::string CheckPlain(const char* name, R (*call)(P...), bool zeroArguments)
{
    RaisedException raised;
    bool zero = true;
    raised = RaisedBy([&] {
        if constexpr (std::is_void_v<R>)
            zeroArguments ? call(P()...) : call(Given<P>()...);
        else
            zero = IsZero(zeroArguments ? call(P()...) : call(Given<P>()...));
    });
    if (!raised.type.empty())
        return std::string(name) + " raised " + raised.Text() + "; ";
    return zero ? "" : std::string(name) + " answered something; ";
}

// The bound call behind a handle-answering method overwrites whatever the caller's handle held.
template<class... P>
std::string CheckHandle(const char* name, void (*call)(std::type_identity_t<P>..., intptr_t&), intptr_t (*wrapper)(P...), bool zeroArguments)
{
    intptr_t handle = 0x5eed;
    intptr_t wrapped = 1;
    RaisedException raised = RaisedBy([&] {
        zeroArguments ? call(P()..., handle) : call(Given<P>()..., handle);
        wrapped = zeroArguments ? wrapper(P()...) : wrapper(Given<P>()...);
    });
    if (!raised.type.empty())
        return std::string(name) + " raised " + raised.Text() + "; ";
    return handle == 0 && wrapped == 0 ? "" : std::string(name) + " left a handle; ";
}

#define ORVIX_JNI_CHECK_Plain(owner, name) failures += CheckPlain(#owner "::" #name, &owner::name, zeroArguments);
#define ORVIX_JNI_CHECK_Handle(owner, name) \
    failures += CheckHandle(#owner "::" #name, &owner::INTERNAL_CALL_##name, &owner::name, zeroArguments);

TEST(AndroidJNI, EveryBoundCallAnswersItsZeroValue)
{
    for (bool zeroArguments : {true, false})
    {
        std::string failures;
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_CHECK_##kind(AndroidJNIHelper, name)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) ORVIX_JNI_CHECK_##kind(AndroidJNI, name)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
        EXPECT_EQ(failures, "") << (zeroArguments ? "with zero arguments" : "with live arguments");
    }
}

TEST(AndroidJNI, CallsAreRegisteredUnderTheClassAndMethodName)
{
    for (const char* name : {"OrvixEngine.AndroidJNIHelper::set_debug", "OrvixEngine.AndroidJNIHelper::INTERNAL_CALL_CreateJavaProxy",
                             "OrvixEngine.AndroidJNI::INTERNAL_CALL_ExceptionOccurred", "OrvixEngine.AndroidJNI::GetArrayLength",
                             "OrvixEngine.AndroidJNI::CallStaticStringMethod"})
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;
    EXPECT_EQ(mr::FindInternalCall("OrvixEngine.AndroidJNI::FindClass"), nullptr);
}
} // namespace AndroidJNITests
