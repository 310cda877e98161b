#include "Managed/Engine/AndroidJNI/AndroidJNI.h"

#include <tuple>

namespace
{
const char kCoreModule[] = "OrvixEngine.CoreModule.dll";

// A native with the managed declaration's own signature: ignores its arguments and answers zero.
template<class F>
struct ZeroAnswer;
template<class R, class... P>
struct ZeroAnswer<R (*)(P...)>
{
    static R Call(P...)
    {
        if constexpr (!std::is_void_v<R>)
            return R();
    }
};

// A native whose only effect is a zero handle through its trailing by-reference result.
template<class F>
struct ZeroHandle;
template<class... P>
struct ZeroHandle<void (*)(P...)>
{
    static void Call(P... arguments) { std::get<sizeof...(P) - 1>(std::forward_as_tuple(arguments...)) = 0; }
};

#define ORVIX_JNI_NATIVE_Plain(owner, name) \
    mr::RegisterInternalCall("OrvixEngine." #owner "::" #name, reinterpret_cast<const void*>(&ZeroAnswer<decltype(&OrvixEngine::owner::name)>::Call));
#define ORVIX_JNI_NATIVE_Handle(owner, name) \
    mr::RegisterInternalCall("OrvixEngine." #owner "::INTERNAL_CALL_" #name, \
                             reinterpret_cast<const void*>(&ZeroHandle<decltype(&OrvixEngine::owner::INTERNAL_CALL_##name)>::Call));

// Registered at load, like every table of bound calls, before the runtime can start.
const bool s_Registered = [] {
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
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments)
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_CALL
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
