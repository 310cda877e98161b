#pragma once
// The Java bridge above the raw calls: checked twins that turn a pending Java exception into a managed
// one, argument, array and signature conversion, member lookup with a reflection fallback, and wrappers
// of Java objects, classes, proxies and runnables. Every raw call answers zero here, so these run on zero
// handles and their visible effect is the null-handle refusals.
#include <type_traits>

#include "Managed/Engine/AndroidJNI/AndroidJNI.h"

namespace OrvixEngine
{
typedef Ref<Array<System::Object>> JavaArguments;

// Runs body, then cleanup, also when body raised; cleanup's own exception replaces body's (finally).
template<class R, class Body, class Cleanup>
R JavaFinally(Body body, Cleanup cleanup)
{
    if constexpr (std::is_void_v<R>)
    {
        try
        {
            body();
        }
        catch (const mr::ManagedException&)
        {
            cleanup();
            throw;
        }
        cleanup();
    }
    else
    {
        R result;
        try
        {
            result = body();
        }
        catch (const mr::ManagedException&)
        {
            cleanup();
            throw;
        }
        cleanup();
        return result;
    }
}

class AndroidJavaError : public System::Exception
{
    MR_CLASS(AndroidJavaError, System::Exception)
    Ref<String> javaStackTrace;
    void ctor(Ref<String> message, Ref<String> javaStackTrace);
    // The Java frames first: they are where the failure happened.
    Ref<String> get_StackTrace() override;
};

class AndroidJNIChecked : public System::Object
{
    MR_CLASS(AndroidJNIChecked, System::Object)
    // Raises the pending Java exception, if any, as AndroidJavaError with its message and Java trace.
    static void CheckJavaException();
    static void DeleteLocalRefChecked(IntPtr localref)
    {
        if (localref != nullptr)
            AndroidJNI::DeleteLocalRef(localref);
    }
    static void DeleteGlobalRefChecked(IntPtr globalref)
    {
        if (globalref != nullptr)
            AndroidJNI::DeleteGlobalRef(globalref);
    }

#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments)
#define ORVIX_JNI_RAW_CALL(name, kind, result, parameters, arguments)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) \
    static result name parameters { return Checked<result>([&] { return AndroidJNI::name arguments; }); }
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_RAW_CALL
#undef ORVIX_JNI_CALL

private:
    // The raw call, then the exception check, which also runs when the raw call raised.
    template<class R, class F>
    static R Checked(F call)
    {
        return JavaFinally<R>(call, [] { CheckJavaException(); });
    }
};

class AndroidJavaGlobalRef : public System::Object
{
    MR_CLASS(AndroidJavaGlobalRef, System::Object)
    bool disposed;
    IntPtr handle;
    void ctor(IntPtr jobject);
    ~AndroidJavaGlobalRef() noexcept(false) { Dispose(); }
    void Dispose();
    static IntPtr op_Implicit(Ref<AndroidJavaGlobalRef> obj) { return obj->handle; }
};

class AndroidJavaType;

class AndroidJavaInstance : public System::Object
{
    MR_CLASS(AndroidJavaInstance, System::Object)
    Ref<AndroidJavaGlobalRef> objectRef;
    Ref<AndroidJavaGlobalRef> classRef;
    static inline bool debugPrints;
    static inline Ref<AndroidJavaType> javaClassClass;
    static void cctor() { debugPrints = false; }

    void ctor(Ref<String> className, JavaArguments args);
    void ctor(IntPtr jobject);
    void ctor() { Super::ctor(); }
    ~AndroidJavaInstance() noexcept(false) { Dispose(); }
    // A wrapper whose construction failed lacks one or both references: those are skipped.
    void Dispose();

    void CallVoid(Ref<String> methodName, JavaArguments args);
    void CallStaticVoid(Ref<String> methodName, JavaArguments args);
    // The typed forms pick the checked call of the result type R.
    template<class R>
    R Call(Ref<String> methodName, JavaArguments args);
    template<class R>
    R CallStatic(Ref<String> methodName, JavaArguments args);
    template<class T>
    T GetStatic(Ref<String> fieldName);
    template<class T>
    void Set(Ref<String> fieldName, T value);

    IntPtr GetRawObject() { return AndroidJavaGlobalRef::op_Implicit(objectRef); }
    IntPtr GetRawClass() { return AndroidJavaGlobalRef::op_Implicit(classRef); }

    // The class object of a name ('/' or '.' separated), found through the class-lookup class.
    static Ref<AndroidJavaInstance> FindClass(Ref<String> name);
    static Ref<AndroidJavaType> get_JavaClassClass();
    static void DebugPrint(Ref<String> msg);

    // Wrap a local reference and delete it, also when the wrapping raised.
    static Ref<AndroidJavaInstance> AndroidJavaInstanceDeleteLocalRef(IntPtr jobject);
    static Ref<AndroidJavaType> AndroidJavaTypeDeleteLocalRef(IntPtr jclass);
};

class AndroidJavaType : public AndroidJavaInstance
{
    MR_CLASS(AndroidJavaType, AndroidJavaInstance)
    void ctor(Ref<String> className);
    void ctor(IntPtr jclass);
};

class AndroidJavaTask : public mr::DelegateOf<AndroidJavaTask, void>
{
    MR_CLASS(AndroidJavaTask, System::MulticastDelegate)
};

class AndroidJavaProxy : public System::Object
{
    MR_CLASS(AndroidJavaProxy, System::Object)
    Ref<AndroidJavaType> javaInterface;
    Ref<AndroidJavaInstance> proxyObject;
    static inline Ref<AndroidJavaGlobalRef> systemClassRef;
    static inline IntPtr identityHashMethod;
    static void cctor();

    void ctor(Ref<String> javaInterfaceName);
    void ctor(Ref<AndroidJavaType> javaInterfaceType);
    Ref<AndroidJavaInstance> GetProxy();
};

class AndroidJavaTaskProxy : public AndroidJavaProxy
{
    MR_CLASS(AndroidJavaTaskProxy, AndroidJavaProxy)
    Ref<AndroidJavaTask> task;
    void ctor(Ref<AndroidJavaTask> runnable);
    // What Java calls on the runnable interface.
    void run() { task->Invoke(); }
};

class AndroidJavaReflectionHelper : public System::Object
{
    MR_CLASS(AndroidJavaReflectionHelper, System::Object)
    static inline Ref<AndroidJavaGlobalRef> helperClassRef;
    static inline IntPtr constructorMemberMethod;
    static inline IntPtr methodMemberMethod;
    static inline IntPtr fieldMemberMethod;
    static inline IntPtr newProxyMethod; // looked up, never called
    static void cctor();

    static IntPtr GetConstructorMember(IntPtr jclass, Ref<String> signature);
    static IntPtr GetMethodMember(IntPtr jclass, Ref<String> methodName, Ref<String> signature, bool isStatic);
    static IntPtr GetFieldMember(IntPtr jclass, Ref<String> fieldName, Ref<String> signature, bool isStatic);
    static bool IsPrimitive(Ref<System::Type> t) { return t->get_IsPrimitive(); }
    static bool IsAssignableFrom(Ref<System::Type> t, Ref<System::Type> from) { return t->IsAssignableFrom(from); }
};

class _AndroidJNIHelper : public System::Object
{
    MR_CLASS(_AndroidJNIHelper, System::Object)
    static Ref<Array<jvalue>> BuildArgumentValues(JavaArguments args);
    static void ReleaseArgumentValues(JavaArguments args, Ref<Array<jvalue>> jniArgs);
    static IntPtr ToJavaArray(Ref<System::Object> array);
    static IntPtr MakeRunnableProxy(Ref<AndroidJavaTask> task);

    static Ref<String> SignatureOf(Ref<System::Object> obj);
    // "(" and each argument's signature, closed as a method without result.
    static Ref<String> SignatureOfArguments(JavaArguments args);
    // The same with the result's signature after ")".
    static Ref<String> SignatureOfArguments(JavaArguments args, Ref<String> resultSignature);
    template<class R>
    static Ref<String> SignatureOfResult();

    static IntPtr FindConstructorId(IntPtr jclass, Ref<String> signature);
    static IntPtr FindMethodId(IntPtr jclass, Ref<String> methodName, Ref<String> signature, bool isStatic);
    static IntPtr FindFieldId(IntPtr jclass, Ref<String> fieldName, Ref<String> signature, bool isStatic);
};

// ---- typed forms

template<class R>
Ref<String> _AndroidJNIHelper::SignatureOfResult()
{
    if constexpr (std::is_void_v<R>)
        return mr::Lit<"V">();
    else
        return SignatureOf(mr::TypeObjectOf<R>());
}

namespace JavaTyped
{
// A twin of the result type; an object result is wrapped, its local reference deleted.
template<class R>
R CallMethod(IntPtr obj, IntPtr methodID, Ref<Array<jvalue>> args, bool isStatic)
{
    typedef AndroidJNIChecked C;
#define ORVIX_JNI_TYPED(T, Kind) \
    if constexpr (std::is_same_v<R, T>) \
        return isStatic ? C::CallStatic##Kind##Method(obj, methodID, args) : C::Call##Kind##Method(obj, methodID, args); \
    else
    ORVIX_JNI_TYPED(void, Void)
    ORVIX_JNI_TYPED(bool, Boolean)
    ORVIX_JNI_TYPED(uint8_t, Byte)
    ORVIX_JNI_TYPED(char16_t, Char)
    ORVIX_JNI_TYPED(int16_t, Short)
    ORVIX_JNI_TYPED(int32_t, Int)
    ORVIX_JNI_TYPED(int64_t, Long)
    ORVIX_JNI_TYPED(float, Float)
    ORVIX_JNI_TYPED(double, Double)
    ORVIX_JNI_TYPED(Ref<String>, String)
    if constexpr (std::is_same_v<R, Ref<AndroidJavaInstance>>)
        return AndroidJavaInstance::AndroidJavaInstanceDeleteLocalRef(isStatic ? C::CallStaticObjectMethod(obj, methodID, args)
                                                                                  : C::CallObjectMethod(obj, methodID, args));
    else
        static_assert(std::is_same_v<R, void>, "no Java call answers this type");
#undef ORVIX_JNI_TYPED
}
} // namespace JavaTyped

template<class R>
R AndroidJavaInstance::Call(Ref<String> methodName, JavaArguments args)
{
    if (!args)
        args = mr::NewArray<System::Object>(1);
    IntPtr methodID = _AndroidJNIHelper::FindMethodId(GetRawClass(), methodName, _AndroidJNIHelper::SignatureOfArguments(args, _AndroidJNIHelper::SignatureOfResult<R>()), false);
    Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(args);
    return JavaFinally<R>([&] { return JavaTyped::CallMethod<R>(GetRawObject(), methodID, values, false); },
                          [&] { _AndroidJNIHelper::ReleaseArgumentValues(args, values); });
}

template<class R>
R AndroidJavaInstance::CallStatic(Ref<String> methodName, JavaArguments args)
{
    if (!args)
        args = mr::NewArray<System::Object>(1);
    IntPtr methodID = _AndroidJNIHelper::FindMethodId(GetRawClass(), methodName, _AndroidJNIHelper::SignatureOfArguments(args, _AndroidJNIHelper::SignatureOfResult<R>()), true);
    Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(args);
    return JavaFinally<R>([&] { return JavaTyped::CallMethod<R>(GetRawClass(), methodID, values, true); },
                          [&] { _AndroidJNIHelper::ReleaseArgumentValues(args, values); });
}

template<class T>
T AndroidJavaInstance::GetStatic(Ref<String> fieldName)
{
    typedef AndroidJNIChecked C;
    IntPtr fieldID = _AndroidJNIHelper::FindFieldId(GetRawClass(), fieldName, _AndroidJNIHelper::SignatureOfResult<T>(), true);
    IntPtr clazz = GetRawClass();
#define ORVIX_JNI_TYPED(Type, Kind) \
    if constexpr (std::is_same_v<T, Type>) \
        return C::GetStatic##Kind##Field(clazz, fieldID); \
    else
    ORVIX_JNI_TYPED(bool, Boolean)
    ORVIX_JNI_TYPED(uint8_t, Byte)
    ORVIX_JNI_TYPED(char16_t, Char)
    ORVIX_JNI_TYPED(int16_t, Short)
    ORVIX_JNI_TYPED(int32_t, Int)
    ORVIX_JNI_TYPED(int64_t, Long)
    ORVIX_JNI_TYPED(float, Float)
    ORVIX_JNI_TYPED(double, Double)
    ORVIX_JNI_TYPED(Ref<String>, String)
    if constexpr (std::is_same_v<T, Ref<AndroidJavaInstance>>)
        return AndroidJavaInstanceDeleteLocalRef(C::GetStaticObjectField(clazz, fieldID));
    else
        static_assert(std::is_same_v<T, bool>, "no Java field has this type");
#undef ORVIX_JNI_TYPED
}

template<class T>
void AndroidJavaInstance::Set(Ref<String> fieldName, T value)
{
    typedef AndroidJNIChecked C;
    IntPtr fieldID = _AndroidJNIHelper::FindFieldId(GetRawClass(), fieldName, _AndroidJNIHelper::SignatureOfResult<T>(), false);
    IntPtr obj = GetRawObject();
#define ORVIX_JNI_TYPED(Type, Kind) \
    if constexpr (std::is_same_v<T, Type>) \
        C::Set##Kind##Field(obj, fieldID, value); \
    else
    ORVIX_JNI_TYPED(bool, Boolean)
    ORVIX_JNI_TYPED(uint8_t, Byte)
    ORVIX_JNI_TYPED(char16_t, Char)
    ORVIX_JNI_TYPED(int16_t, Short)
    ORVIX_JNI_TYPED(int32_t, Int)
    ORVIX_JNI_TYPED(int64_t, Long)
    ORVIX_JNI_TYPED(float, Float)
    ORVIX_JNI_TYPED(double, Double)
    ORVIX_JNI_TYPED(Ref<String>, String)
    if constexpr (std::is_same_v<T, Ref<AndroidJavaInstance>>)
        C::SetObjectField(obj, fieldID, value ? value->GetRawObject() : 0);
    else
        static_assert(std::is_same_v<T, bool>, "no Java field has this type");
#undef ORVIX_JNI_TYPED
}
} // namespace OrvixEngine
