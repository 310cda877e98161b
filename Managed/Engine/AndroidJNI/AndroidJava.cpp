/*
 * Builds the managed view of Java on top of the raw calls: wrappers for objects and classes,
 * proxies that let managed objects stand in for Java interfaces, and the conversions and lookups a
 * call needs. A call derives a signature from its managed arguments, finds the member's identifier
 * by reflection or directly, fills jvalue slots, invokes the member and then releases the
 * temporary references. Wrappers hold global references, because local ones belong to the current
 * native frame. JavaFinally pairs work with the release that must follow it even when an exception
 * is raised, and pending Java exceptions come back as AndroidJavaError.
 */
#include "Managed/Engine/AndroidJNI/AndroidJava.h"

#include <exception>

#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/Debug.h"

namespace OrvixEngine
{
namespace
{
using mr::Lit;
using mr::Str;

// Marked noreturn because ToJavaArray and SignatureOfType end in a call to it without returning a
// value.
[[noreturn]] void Refuse(Ref<String> message) { mr::Raise(mr::New<System::Exception>(message).Get()); }

Ref<String> Concat(Ref<String> a, Ref<String> b, Ref<String> c) { return String::Concat(a, b, c); }

Ref<Array<jvalue>> NoJavaArguments() { return mr::NewArray<jvalue>(0); }

// A null argument array stands for one null argument.
JavaArguments OrOneNull(JavaArguments args) { return args ? args : mr::NewArray<System::Object>(1); }

Ref<String> SignatureOfType(Ref<System::Type> type, Ref<System::Object> value, bool valueIsType);
} // namespace

// ---- exceptions

void AndroidJavaError::ctor(Ref<String> message, Ref<String> javaStackTrace_)
{
    Super::ctor(message);
    javaStackTrace = javaStackTrace_;
}

// Puts the Java trace in front of the managed one with no separator added, so any line break
// between them has to be the Java text's own. A missing part counts as empty.
Ref<String> AndroidJavaError::get_StackTrace()
{
    Ref<String> managed = Super::get_StackTrace();
    return String::Concat(javaStackTrace ? javaStackTrace : String::GetEmpty(), managed ? managed : String::GetEmpty());
}

// Turns a pending Java exception into a managed AndroidJavaError and returns quietly when there is
// none. The message is the throwable's toString, and the Java trace is the text that
// android.util.Log formats for it.
void AndroidJNIChecked::CheckJavaException()
{
    IntPtr throwable = AndroidJNI::ExceptionOccurred();
    if (throwable == nullptr)
        return;
    // Must come before the lookups below, since JNI permits only a few calls, mostly releases,
    // while an exception is pending. The local reference in throwable stays usable after the
    // clear.
    AndroidJNI::ExceptionClear();
    // Declared outside the work so that the release step can see them; they stay null when a
    // lookup fails before reaching them.
    IntPtr throwableClass = nullptr, traceClass = nullptr;
    JavaFinally<void>(
        [&] {
            // The lookups here go through the raw AndroidJNI calls, which don't come back into
            // this check while it is still gathering the text of the first exception.
            throwableClass = AndroidJNI::FindClass(Lit<"java/lang/Throwable">());
            traceClass = AndroidJNI::FindClass(Lit<"android/util/Log">());
            IntPtr toString = AndroidJNI::GetMethodID(throwableClass, Lit<"toString">(), Lit<"()Ljava/lang/String;">());
            IntPtr traceText = AndroidJNI::GetStaticMethodID(traceClass, Lit<"getStackTraceString">(), Lit<"(Ljava/lang/Throwable;)Ljava/lang/String;">());
            Ref<String> message = AndroidJNI::CallStringMethod(throwable, toString, NoJavaArguments());
            Ref<Array<jvalue>> exceptionArgument = mr::NewArray<jvalue>(1);
            (*exceptionArgument)[0].l = throwable;
            Ref<String> javaTrace = AndroidJNI::CallStaticStringMethod(traceClass, traceText, exceptionArgument);
            // Raised inside the work step, so the three local references are released while this
            // exception is on its way out.
            mr::Raise(mr::New<AndroidJavaError>(message, javaTrace).Get());
        },
        [&] {
            DeleteLocalRefChecked(throwable);
            DeleteLocalRefChecked(throwableClass);
            DeleteLocalRefChecked(traceClass);
        });
}

// ---- references and wrappers

void AndroidJavaGlobalRef::ctor(IntPtr jobject)
{
    Super::ctor();
    disposed = false;
    // A null object gives a null handle without a Java call. AndroidJavaType relies on this for
    // its objectRef, which exists but refers to nothing.
    handle = jobject == nullptr ? nullptr : AndroidJNI::NewGlobalRef(jobject);
}

void AndroidJavaGlobalRef::Dispose()
{
    if (disposed)
        return;
    // Set before the delete, so a second Dispose, or one that follows a failed delete, doesn't
    // release the same handle again.
    disposed = true;
    AndroidJNIChecked::DeleteGlobalRefChecked(handle);
}

// Creates the Java object through the constructor whose signature fits the arguments: for one
// boxed 5 that is (I)V. The class is found first, because the constructor lookup and NewObject
// both take their class handle from classRef.
void AndroidJavaInstance::ctor(Ref<String> className, JavaArguments args)
{
    Super::ctor();
    DebugPrint(String::Concat(Lit<"Creating a Java object of class ">(), className));
    // From here on args isn't null, which the length loops in the signature, build and release
    // steps depend on. A null array becomes one null argument, so the signature is
    // (Ljava/lang/Object;)V.
    args = OrOneNull(args);
    Ref<AndroidJavaInstance> found = FindClass(className);
    JavaFinally<void>(
        [&] {
            classRef = mr::New<AndroidJavaGlobalRef>(found->GetRawObject());
            Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(args);
            JavaFinally<void>(
                [&] {
                    // The lookup sits inside the guarded step because the argument values already
                    // exist here, and a failed lookup must still release them.
                    IntPtr constructorID = _AndroidJNIHelper::FindConstructorId(GetRawClass(), _AndroidJNIHelper::SignatureOfArguments(args));
                    IntPtr created = AndroidJNIChecked::NewObject(GetRawClass(), constructorID, values);
                    objectRef = mr::New<AndroidJavaGlobalRef>(created);
                    // NewObject returns a local reference. It can go once objectRef holds a global
                    // one, and not before, or the new object could be collected.
                    AndroidJNIChecked::DeleteLocalRefChecked(created);
                },
                [&] { _AndroidJNIHelper::ReleaseArgumentValues(args, values); });
        },
        [&] { found->Dispose(); });
}

// Wraps an existing object and reads its class from Java. The wrapper takes its own global
// reference, so the caller still owns the handle it passed and has to release it if it is a local
// one.
void AndroidJavaInstance::ctor(IntPtr jobject)
{
    Super::ctor();
    // Checked before GetObjectClass, which requires a real object in JNI.
    if (jobject == nullptr)
        Refuse(Lit<"A Java object wrapper was given a null object handle.">());
    IntPtr jclass = AndroidJNIChecked::GetObjectClass(jobject);
    objectRef = mr::New<AndroidJavaGlobalRef>(jobject);
    classRef = mr::New<AndroidJavaGlobalRef>(jclass);
    AndroidJNIChecked::DeleteLocalRefChecked(jclass);
}

void AndroidJavaInstance::Dispose()
{
    // Either reference may be missing when a constructor raised before setting it. Calling Dispose
    // twice does no harm, because each global reference remembers that it was released.
    if (objectRef)
        objectRef->Dispose();
    if (classRef)
        classRef->Dispose();
    System::GC::SuppressFinalize(this);
}

void AndroidJavaInstance::CallVoid(Ref<String> methodName, JavaArguments args)
{
    args = OrOneNull(args);
    // Looked up before the argument values are built, so a method that isn't found raises while
    // there are no temporary references to release yet.
    IntPtr methodID = _AndroidJNIHelper::FindMethodId(GetRawClass(), methodName, _AndroidJNIHelper::SignatureOfArguments(args), false);
    Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(args);
    JavaFinally<void>([&] { AndroidJNIChecked::CallVoidMethod(GetRawObject(), methodID, values); },
                      [&] { _AndroidJNIHelper::ReleaseArgumentValues(args, values); });
}

// Works as CallVoid does, but asks for a static member and passes the class handle where the
// object would go.
void AndroidJavaInstance::CallStaticVoid(Ref<String> methodName, JavaArguments args)
{
    args = OrOneNull(args);
    IntPtr methodID = _AndroidJNIHelper::FindMethodId(GetRawClass(), methodName, _AndroidJNIHelper::SignatureOfArguments(args), true);
    Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(args);
    JavaFinally<void>([&] { AndroidJNIChecked::CallStaticVoidMethod(GetRawClass(), methodID, values); },
                      [&] { _AndroidJNIHelper::ReleaseArgumentValues(args, values); });
}

Ref<AndroidJavaInstance> AndroidJavaInstance::FindClass(Ref<String> name)
{
    // Class.forName expects dots, so java/lang/String becomes java.lang.String. A name already
    // written with dots goes through unchanged, and callers may use either form.
    Ref<System::Object> dotted = name->Replace(u'/', u'.');
    return get_JavaClassClass()->CallStatic<Ref<AndroidJavaInstance>>(Lit<"forName">(), mr::NewArray<System::Object>({dotted}));
}

Ref<AndroidJavaType> AndroidJavaInstance::get_JavaClassClass()
{
    MR_STATICS();
    // Left null when the construction raises, so that the next use tries again.
    if (!javaClassClass)
        javaClassClass = mr::New<AndroidJavaType>(AndroidJNIChecked::FindClass(Lit<"java/lang/Class">()));
    return javaClassClass;
}

// The flag only decides whether the text is logged; callers have already built the string by then.
// Keep costly formatting out of the arguments.
void AndroidJavaInstance::DebugPrint(Ref<String> msg)
{
    MR_STATICS();
    if (debugPrints)
        Debug::get_defaultLogger()->Log(LogType::Log, msg);
}

// Wraps a local reference and deletes it afterwards, so the handle must not be used once this
// returns. The delete also follows a failed construction, such as the refusal of a null handle.
Ref<AndroidJavaInstance> AndroidJavaInstance::AndroidJavaInstanceDeleteLocalRef(IntPtr jobject)
{
    return JavaFinally<Ref<AndroidJavaInstance>>([&] { return mr::New<AndroidJavaInstance>(jobject); },
                                                 [&] { AndroidJNIChecked::DeleteLocalRefChecked(jobject); });
}

// The counterpart for class handles, with the same transfer of ownership.
Ref<AndroidJavaType> AndroidJavaInstance::AndroidJavaTypeDeleteLocalRef(IntPtr jclass)
{
    return JavaFinally<Ref<AndroidJavaType>>([&] { return mr::New<AndroidJavaType>(jclass); },
                                             [&] { AndroidJNIChecked::DeleteLocalRefChecked(jclass); });
}

void AndroidJavaType::ctor(Ref<String> className)
{
    // The constructor of the base wrapper is passed over in favour of System::Object's, so the
    // base class's static state is initialized explicitly before its static helpers are used.
    AndroidJavaInstance::StaticClass()->EnsureInitialized();
    System::Object::ctor();
    DebugPrint(String::Concat(Lit<"Creating a Java class wrapper of ">(), className));
    Ref<AndroidJavaInstance> found = FindClass(className);
    JavaFinally<void>(
        [&] {
            classRef = mr::New<AndroidJavaGlobalRef>(found->GetRawObject());
            // A class wrapper has no instance behind it. The empty reference keeps objectRef
            // non-null, so code that reads the raw object gets a null handle rather than a null
            // wrapper.
            objectRef = mr::New<AndroidJavaGlobalRef>(IntPtr(nullptr));
        },
        [&] { found->Dispose(); });
}

void AndroidJavaType::ctor(IntPtr jclass)
{
    System::Object::ctor();
    if (jclass == nullptr)
        Refuse(Lit<"A Java class wrapper was given a null class handle.">());
    // Takes a global reference of its own; the caller keeps the handle it passed in.
    classRef = mr::New<AndroidJavaGlobalRef>(jclass);
    objectRef = mr::New<AndroidJavaGlobalRef>(IntPtr(nullptr));
}

void AndroidJavaProxy::cctor()
{
    // Stored first, because the method lookup below takes its class handle from this reference.
    systemClassRef = mr::New<AndroidJavaGlobalRef>(AndroidJNIChecked::FindClass(Lit<"java/lang/System">()));
    identityHashMethod = _AndroidJNIHelper::FindMethodId(AndroidJavaGlobalRef::op_Implicit(systemClassRef), Lit<"identityHashCode">(),
                                                         Lit<"(Ljava/lang/Object;)I">(), true);
}

void AndroidJavaProxy::ctor(Ref<String> javaInterfaceName) { ctor(mr::New<AndroidJavaType>(javaInterfaceName)); }

void AndroidJavaProxy::ctor(Ref<AndroidJavaType> javaInterfaceType)
{
    MR_STATICS();
    Super::ctor();
    javaInterface = javaInterfaceType;
}

Ref<AndroidJavaInstance> AndroidJavaProxy::GetProxy()
{
    // The Java side is made on first use and kept, so one managed proxy appears as the same Java
    // object in later calls. The local reference from CreateJavaProxy is released once the wrapper
    // has its global one.
    if (!proxyObject)
        proxyObject = AndroidJavaInstance::AndroidJavaInstanceDeleteLocalRef(AndroidJNIHelper::CreateJavaProxy(this));
    return proxyObject;
}

// Presents a task to Java as a Runnable; Java's call of run() is answered by the run method
// described for this class.
void AndroidJavaTaskProxy::ctor(Ref<AndroidJavaTask> runnable)
{
    Super::ctor(Lit<"java.lang.Runnable">());
    task = runnable;
}

// ---- reflection lookups

void AndroidJavaReflectionHelper::cctor()
{
    IntPtr helperClass = AndroidJNIChecked::FindClass(Lit<"org/orvix/engine/ReflectionHelper">());
    JavaFinally<void>(
        [&] {
            // The global reference comes first: the handle used for the lookups is taken from it,
            // and it keeps the class loaded, without which the stored method identifiers would
            // become invalid.
            helperClassRef = mr::New<AndroidJavaGlobalRef>(helperClass);
            IntPtr h = AndroidJavaGlobalRef::op_Implicit(helperClassRef);
            constructorMemberMethod =
                AndroidJNIChecked::GetStaticMethodID(h, Lit<"getConstructorID">(), Lit<"(Ljava/lang/Class;Ljava/lang/String;)Ljava/lang/reflect/Constructor;">());
            // The trailing Z is the static flag. It is the reason method and field lookups need
            // four argument slots where the constructor lookup needs two.
            methodMemberMethod = AndroidJNIChecked::GetStaticMethodID(
                h, Lit<"getMethodID">(), Lit<"(Ljava/lang/Class;Ljava/lang/String;Ljava/lang/String;Z)Ljava/lang/reflect/Method;">());
            fieldMemberMethod = AndroidJNIChecked::GetStaticMethodID(
                h, Lit<"getFieldID">(), Lit<"(Ljava/lang/Class;Ljava/lang/String;Ljava/lang/String;Z)Ljava/lang/reflect/Field;">());
            newProxyMethod = AndroidJNIChecked::GetStaticMethodID(h, Lit<"newProxyInstance">(), Lit<"(JLjava/lang/Class;)Ljava/lang/Object;">());
        },
        [&] { AndroidJNIChecked::DeleteLocalRefChecked(helperClass); });
}

namespace
{
// A checked static object call on the helper class with the class and new Java strings for the texts;
// the strings are deleted on every way out.
IntPtr CallReflectionHelper(IntPtr method, IntPtr jclass, Ref<String> name, Ref<String> signature, bool withStaticFlag, bool isStatic)
{
    // Slots are class, name, signature, flag for methods and fields, and class, signature for
    // constructors. With a name, next runs from 1 to 3 and the flag lands in slot 3; without one
    // the signature takes slot 1. A name therefore has to come together with withStaticFlag, as
    // the three callers arrange.
    Ref<Array<jvalue>> values = mr::NewArray<jvalue>(withStaticFlag ? 4 : 2);
    int32_t next = 0;
    (*values)[next++].l = jclass;
    return JavaFinally<IntPtr>(
        [&] {
            if (name)
                (*values)[next++].l = AndroidJNIChecked::NewStringUTF(name);
            (*values)[next++].l = AndroidJNIChecked::NewStringUTF(signature);
            // Written through z, the boolean member, because the Java parameter is a boolean and
            // not a reference.
            if (withStaticFlag)
                (*values)[next].z = isStatic;
            return AndroidJNIChecked::CallStaticObjectMethod(AndroidJavaGlobalRef::op_Implicit(AndroidJavaReflectionHelper::helperClassRef), method, values);
        },
        [&] {
            // Slot 0 is the caller's class handle and slot 3 holds the flag, so neither is a
            // reference to delete here. Slots not reached before an exception still hold the zero
            // of a new array.
            for (int32_t i = 1; i < values->get_Length(); ++i)
                if (!(withStaticFlag && i == 3))
                    AndroidJNIChecked::DeleteLocalRefChecked((*values)[i].l);
        });
}
} // namespace

IntPtr AndroidJavaReflectionHelper::GetConstructorMember(IntPtr jclass, Ref<String> signature)
{
    MR_STATICS();
    return CallReflectionHelper(constructorMemberMethod, jclass, nullptr, signature, false, false);
}

IntPtr AndroidJavaReflectionHelper::GetMethodMember(IntPtr jclass, Ref<String> methodName, Ref<String> signature, bool isStatic)
{
    MR_STATICS();
    return CallReflectionHelper(methodMemberMethod, jclass, methodName, signature, true, isStatic);
}

IntPtr AndroidJavaReflectionHelper::GetFieldMember(IntPtr jclass, Ref<String> fieldName, Ref<String> signature, bool isStatic)
{
    MR_STATICS();
    return CallReflectionHelper(fieldMemberMethod, jclass, fieldName, signature, true, isStatic);
}

namespace
{
// Steps 1 and 2 of a lookup: the member object from the reflection class, turned into an identifier.
template<class Member, class Identify>
IntPtr ReflectedId(Member member, Identify identify)
{
    // Outside the work step so that the release can see it. The identifier is taken first and the
    // member object deleted afterwards; a JNI identifier doesn't depend on that reference.
    IntPtr memberObject = nullptr;
    return JavaFinally<IntPtr>(
        [&] {
            memberObject = member();
            return identify(memberObject);
        },
        [&] { AndroidJNIChecked::DeleteLocalRefChecked(memberObject); });
}

// The reflection lookup, and the direct one when it raised; the first exception goes on when the direct
// one finds nothing.
template<class Reflected, class Direct>
IntPtr LookUp(Reflected reflected, Direct direct)
{
    try
    {
        // A null identifier returned without an exception is passed on as it is; only a managed
        // exception leads to the direct lookup.
        return reflected();
    }
    catch (const mr::ManagedException&)
    {
        // Kept aside because direct may raise and catch exceptions of its own before this one is
        // raised again.
        std::exception_ptr first = std::current_exception();
        IntPtr id = direct();
        if (id != nullptr)
            return id;
        std::rethrow_exception(first);
    }
}
} // namespace

IntPtr _AndroidJNIHelper::FindConstructorId(IntPtr jclass, Ref<String> signature)
{
    // Reflection comes first. The direct lookup uses <init>, the name JNI gives to constructors.
    return LookUp(
        [&] {
            return ReflectedId([&] { return AndroidJavaReflectionHelper::GetConstructorMember(jclass, signature); },
                               [](IntPtr m) { return AndroidJNIChecked::FromReflectedMethod(m); });
        },
        [&] { return AndroidJNIChecked::GetMethodID(jclass, Lit<"<init>">(), signature); });
}

IntPtr _AndroidJNIHelper::FindMethodId(IntPtr jclass, Ref<String> methodName, Ref<String> signature, bool isStatic)
{
    return LookUp(
        [&] {
            return ReflectedId([&] { return AndroidJavaReflectionHelper::GetMethodMember(jclass, methodName, signature, isStatic); },
                               [](IntPtr m) { return AndroidJNIChecked::FromReflectedMethod(m); });
        },
        [&]() -> IntPtr {
            // A failed direct lookup becomes a null identifier, which makes LookUp raise the
            // reflection failure again instead of this later one.
            try
            {
                return isStatic ? AndroidJNIChecked::GetStaticMethodID(jclass, methodName, signature) : AndroidJNIChecked::GetMethodID(jclass, methodName, signature);
            }
            catch (const mr::ManagedException&)
            {
                return 0;
            }
        });
}

// The isStatic flag has to reach both routes: the helper takes it as an argument, while JNI has
// separate calls for static and instance fields.
IntPtr _AndroidJNIHelper::FindFieldId(IntPtr jclass, Ref<String> fieldName, Ref<String> signature, bool isStatic)
{
    return LookUp(
        [&] {
            return ReflectedId([&] { return AndroidJavaReflectionHelper::GetFieldMember(jclass, fieldName, signature, isStatic); },
                               [](IntPtr m) { return AndroidJNIChecked::FromReflectedField(m); });
        },
        [&] { return isStatic ? AndroidJNIChecked::GetStaticFieldID(jclass, fieldName, signature) : AndroidJNIChecked::GetFieldID(jclass, fieldName, signature); });
}

// ---- conversion

Ref<Array<jvalue>> _AndroidJNIHelper::BuildArgumentValues(JavaArguments args)
{
    // New slots are zero, so a null argument can be skipped below and arrives in Java as null. The
    // result has one slot per argument in the same order, which ReleaseArgumentValues depends on.
    Ref<Array<jvalue>> values = mr::NewArray<jvalue>(args->get_Length());
    for (int32_t i = 0; i < args->get_Length(); ++i)
    {
        Ref<System::Object> obj = (*args)[i];
        jvalue& slot = (*values)[i];
        if (!obj)
            continue;
        // The order of the tests matters. A class wrapper must be recognized before the general
        // object wrapper, because its raw object is a null handle and Java should receive the
        // class. Strings, arrays and tasks produce new references here; wrappers and proxies lend
        // a handle they keep.
        mr::Class* k = obj->klass;
        if (k->IsPrimitive())
        {
            const void* p = mr::UnboxAddress(obj.Get());
            switch (k->typeCode)
            {
            case mr::kTypeBoolean: slot.z = *static_cast<const bool*>(p); break;
            // The bits are kept, not the number: a managed byte of 200 is seen by Java's signed
            // byte as -56.
            case mr::kTypeU1: slot.b = *static_cast<const uint8_t*>(p); break;
            case mr::kTypeI2: slot.s = *static_cast<const int16_t*>(p); break;
            case mr::kTypeI4: slot.i = *static_cast<const int32_t*>(p); break;
            case mr::kTypeI8: slot.j = *static_cast<const int64_t*>(p); break;
            case mr::kTypeR4: slot.f = *static_cast<const float*>(p); break;
            case mr::kTypeR8: slot.d = *static_cast<const double*>(p); break;
            case mr::kTypeChar: slot.c = *static_cast<const char16_t*>(p); break;
            default: break;
            }
        }
        else if (Ref<String> text = mr::As<String>(obj))
            slot.l = AndroidJNIChecked::NewStringUTF(text);
        else if (Ref<AndroidJavaType> type = mr::As<AndroidJavaType>(obj))
            slot.l = type->GetRawClass();
        else if (Ref<AndroidJavaInstance> instance = mr::As<AndroidJavaInstance>(obj))
            slot.l = instance->GetRawObject();
        else if (k->IsArray())
            slot.l = ToJavaArray(obj);
        else if (Ref<AndroidJavaProxy> proxy = mr::As<AndroidJavaProxy>(obj))
            slot.l = proxy->GetProxy()->GetRawObject();
        else if (Ref<AndroidJavaTask> task = mr::As<AndroidJavaTask>(obj))
            slot.l = MakeRunnableProxy(task);
        else
            Refuse(Concat(Lit<"An argument of type '">(), obj->GetType()->ToString(), Lit<"' cannot be passed to Java.">()));
    }
    return values;
}

// Deletes just the references BuildArgumentValues created, for strings, tasks and arrays. Handles
// from wrappers and from the cached object of a proxy still belong to those objects, and deleting
// them here would break later use. A new kind of argument that creates a reference has to be added
// to this test as well.
void _AndroidJNIHelper::ReleaseArgumentValues(JavaArguments args, Ref<Array<jvalue>> jniArgs)
{
    for (int32_t i = 0; i < args->get_Length(); ++i)
    {
        Ref<System::Object> obj = (*args)[i];
        if (mr::Is<String>(obj) || mr::Is<AndroidJavaTask>(obj) || (obj && obj->klass->IsArray()))
            AndroidJNIChecked::DeleteLocalRefChecked((*jniArgs)[i].l);
    }
}

// Copies a managed array into a new Java array and returns a local reference that the caller must
// delete. The element type picks the route: primitive, string or Java object wrapper; other
// element types are refused.
IntPtr _AndroidJNIHelper::ToJavaArray(Ref<System::Object> array)
{
    // The public conversion takes any object; one that is no array has no element type to go by.
    if (!array->klass->IsArray())
        Refuse(Concat(Lit<"A value of type '">(), array->GetType()->ToString(), Lit<"' is no array and cannot be passed to Java as one.">()));
    // The declared element type decides, not the contents, so an empty array still gets the right
    // Java type.
    mr::Class* element = array->klass->elementClass;
    if (element->IsPrimitive())
    {
        typedef AndroidJNIChecked C;
        switch (element->typeCode)
        {
        case mr::kTypeI4: return C::ToIntArray(mr::Cast<Array<int32_t>>(array));
        case mr::kTypeBoolean: return C::ToBooleanArray(mr::Cast<Array<bool>>(array));
        case mr::kTypeU1: return C::ToByteArray(mr::Cast<Array<uint8_t>>(array));
        case mr::kTypeI2: return C::ToShortArray(mr::Cast<Array<int16_t>>(array));
        case mr::kTypeI8: return C::ToLongArray(mr::Cast<Array<int64_t>>(array));
        case mr::kTypeR4: return C::ToFloatArray(mr::Cast<Array<float>>(array));
        case mr::kTypeR8: return C::ToDoubleArray(mr::Cast<Array<double>>(array));
        case mr::kTypeChar: return C::ToCharArray(mr::Cast<Array<char16_t>>(array));
        default: return 0;
        }
    }
    if (element == String::StaticClass())
    {
        Ref<Array<String>> texts = mr::Cast<Array<String>>(array);
        IntPtr stringClass = AndroidJNIChecked::FindClass(Lit<"java/lang/String">());
        IntPtr javaArray = AndroidJNI::NewObjectArray(texts->get_Length(), stringClass, 0);
        for (int32_t i = 0; i < texts->get_Length(); ++i)
        {
            // Each string's local reference is deleted within the loop, once the array refers to
            // the string. A long array would otherwise fill the limited local reference table.
            IntPtr text = AndroidJNIChecked::NewStringUTF((*texts)[i]);
            AndroidJNI::SetObjectArrayElement(javaArray, i, text);
            AndroidJNIChecked::DeleteLocalRefChecked(text);
        }
        AndroidJNIChecked::DeleteLocalRefChecked(stringClass);
        return javaArray;
    }
    if (element->HasParent(AndroidJavaInstance::StaticClass()))
    {
        Ref<Array<AndroidJavaInstance>> instances = mr::Cast<Array<AndroidJavaInstance>>(array);
        Ref<Array<IntPtr>> handles = mr::NewArray<IntPtr>(instances->get_Length());
        // Two variables because of ownership: elementClass may be borrowed from a wrapper, while
        // generalClass is set only when java/lang/Object was looked up here and has to be
        // released.
        IntPtr elementClass = nullptr, generalClass = nullptr;
        for (int32_t i = 0; i < instances->get_Length(); ++i)
        {
            Ref<AndroidJavaInstance> instance = (*instances)[i];
            // A null element keeps its zero handle and has no say in the element class.
            if (!instance)
                continue;
            (*handles)[i] = instance->GetRawObject();
            // The first non-null element proposes its class. The first one with a different class
            // handle switches to java/lang/Object, and after that neither branch runs again. With
            // handles A, A, B the class is A after two elements and Object after the third.
            if (elementClass == nullptr && generalClass == nullptr)
                elementClass = instance->GetRawClass();
            else if (generalClass == nullptr && instance->GetRawClass() != elementClass)
                elementClass = generalClass = AndroidJNIChecked::FindClass(Lit<"java/lang/Object">());
        }
        IntPtr javaArray = AndroidJNIChecked::ToObjectArray(handles, elementClass);
        // Released only after the array exists, because elementClass may be this same handle.
        AndroidJNIChecked::DeleteLocalRefChecked(generalClass);
        return javaArray;
    }
    Refuse(Concat(Lit<"An array of '">(), element->GetTypeObject()->ToString(), Lit<"' cannot be passed to Java.">()));
}

// Creates a new proxy per call, so passing one task twice gives two Java objects. The caller owns
// the returned reference; for call arguments ReleaseArgumentValues deletes it.
IntPtr _AndroidJNIHelper::MakeRunnableProxy(Ref<AndroidJavaTask> task)
{
    return AndroidJNIHelper::CreateJavaProxy(mr::New<AndroidJavaTaskProxy>(task));
}

namespace
{
Ref<String> ObjectSignatureOfName(Ref<String> javaName) { return Concat(Lit<"L">(), javaName, Lit<";">()); }

// Gives the JNI signature of one argument. With valueIsType the caller has only a type, so value
// can't be asked about its Java class and the answer is the general one. Otherwise value is the
// live object, and proxies and wrappers are described by what Java says about them.
Ref<String> SignatureOfType(Ref<System::Type> type, Ref<System::Object> value, bool valueIsType)
{
    mr::Class* k = type->GetClassDescriptor();
    if (k->IsPrimitive())
    {
        switch (k->typeCode)
        {
        case mr::kTypeI4: return Lit<"I">();
        case mr::kTypeBoolean: return Lit<"Z">();
        case mr::kTypeU1: return Lit<"B">();
        case mr::kTypeI2: return Lit<"S">();
        case mr::kTypeI8: return Lit<"J">();
        case mr::kTypeR4: return Lit<"F">();
        case mr::kTypeR8: return Lit<"D">();
        case mr::kTypeChar: return Lit<"C">();
        default: return String::GetEmpty();
        }
    }
    if (k == String::StaticClass())
        return Lit<"Ljava/lang/String;">();
    if (!valueIsType)
    {
        // A proxy is described by its Java interface, since the managed class means nothing to
        // Java. The class handle is wrapped as an ordinary object so that getName, an instance
        // method of java.lang.Class, can be called on it.
        if (Ref<AndroidJavaProxy> proxy = mr::As<AndroidJavaProxy>(value))
        {
            Ref<AndroidJavaInstance> javaInterface = mr::New<AndroidJavaInstance>(proxy->javaInterface->GetRawClass());
            return ObjectSignatureOfName(javaInterface->Call<Ref<String>>(Lit<"getName">(), mr::NewArray<System::Object>(0)));
        }
    }
    if (k == AndroidJavaTask::StaticClass())
        return Lit<"Ljava/lang/Runnable;">();
    // Has to stand before the test for the general wrapper, which would otherwise describe the
    // class wrapper as an ordinary object.
    if (k == AndroidJavaType::StaticClass())
        return Lit<"Ljava/lang/Class;">();
    if (k->HasParent(AndroidJavaInstance::StaticClass()))
    {
        if (valueIsType)
            return Lit<"Ljava/lang/Object;">();
        // The object itself is asked for its class, so the signature names the runtime class and
        // not a supertype that a method may declare.
        Ref<AndroidJavaInstance> javaClass = mr::Cast<AndroidJavaInstance>(value)->Call<Ref<AndroidJavaInstance>>(Lit<"getClass">(), mr::NewArray<System::Object>(0));
        return JavaFinally<Ref<String>>([&] { return ObjectSignatureOfName(javaClass->Call<Ref<String>>(Lit<"getName">(), mr::NewArray<System::Object>(0))); },
                                        [&] { javaClass->Dispose(); });
    }
    if (k->IsArray())
    {
        // Java has only arrays of arrays, so a rectangular array has no counterpart. A jagged one
        // has rank 1 at each level and passes.
        if (k->rank != 1)
            Refuse(Lit<"Only one-dimensional arrays have a Java signature.">());
        return String::Concat(Lit<"[">(), SignatureOfType(k->elementClass->GetTypeObject(), nullptr, true));
    }
    // Reached for a bare type as well as for a value, so value can be null here.
    Ref<String> valueText = value ? value->ToString() : Lit<"null">();
    Refuse(String::Join(String::GetEmpty(), mr::NewArray<String>({Lit<"The type '">(), type->ToString(), Lit<"' of '">(), valueText, Lit<"' has no Java signature.">()})));
}
} // namespace

Ref<String> _AndroidJNIHelper::SignatureOf(Ref<System::Object> obj)
{
    if (!obj)
        return Lit<"Ljava/lang/Object;">();
    // A System.Type passed as an argument stands for the type it names, so typeof(int) gives I,
    // just as a boxed int does.
    Ref<System::Type> asType = mr::As<System::Type>(obj);
    return SignatureOfType(asType ? asType : obj->GetType(), obj, bool(asType));
}

// The default result is V, which suits constructors and the void calls above.
Ref<String> _AndroidJNIHelper::SignatureOfArguments(JavaArguments args) { return SignatureOfArguments(args, Lit<"V">()); }

// Joins the argument signatures in order without separators, as JNI requires: a boxed int and a
// string with result V give (ILjava/lang/String;)V. The array must not be null, though its
// elements may be.
Ref<String> _AndroidJNIHelper::SignatureOfArguments(JavaArguments args, Ref<String> resultSignature)
{
    Ref<System::Text::StringBuilder> text = mr::New<System::Text::StringBuilder>();
    text->Append(Lit<"(">());
    for (int32_t i = 0; i < args->get_Length(); ++i)
        text->Append(SignatureOf((*args)[i]));
    text->Append(Lit<")">());
    text->Append(resultSignature);
    return text->ToString();
}

// ---- the public face

IntPtr AndroidJNIHelper::CreateJavaRunnable(Ref<AndroidJavaTask> task) { return _AndroidJNIHelper::MakeRunnableProxy(task); }
// The references in the returned slots belong to the caller, who passes the same args with them to
// DeleteJNIArgArray. That call works out what to delete from args, so the array must not be
// changed in between.
Ref<Array<jvalue>> AndroidJNIHelper::CreateJNIArgArray(Ref<Array<System::Object>> args) { return _AndroidJNIHelper::BuildArgumentValues(args); }
void AndroidJNIHelper::DeleteJNIArgArray(Ref<Array<System::Object>> args, Ref<Array<jvalue>> jniArgs) { _AndroidJNIHelper::ReleaseArgumentValues(args, jniArgs); }
// Returns a new local reference that the caller has to delete.
IntPtr AndroidJNIHelper::ConvertToJNIArray(Ref<System::Object> array) { return _AndroidJNIHelper::ToJavaArray(array); }
Ref<String> AndroidJNIHelper::GetSignature(Ref<System::Object> obj) { return _AndroidJNIHelper::SignatureOf(obj); }
Ref<String> AndroidJNIHelper::GetSignature(Ref<Array<System::Object>> args) { return _AndroidJNIHelper::SignatureOfArguments(args); }
IntPtr AndroidJNIHelper::GetConstructorID(IntPtr javaClass, Ref<String> signature) { return _AndroidJNIHelper::FindConstructorId(javaClass, signature); }
IntPtr AndroidJNIHelper::GetConstructorID(IntPtr javaClass, Ref<Array<System::Object>> args)
{
    // JNI treats constructors as returning void, so the V ending fits.
    return _AndroidJNIHelper::FindConstructorId(javaClass, _AndroidJNIHelper::SignatureOfArguments(args));
}
IntPtr AndroidJNIHelper::GetMethodID(IntPtr javaClass, Ref<String> methodName, Ref<String> signature, bool isStatic)
{
    return _AndroidJNIHelper::FindMethodId(javaClass, methodName, signature, isStatic);
}
IntPtr AndroidJNIHelper::GetMethodID(IntPtr javaClass, Ref<String> methodName, Ref<Array<System::Object>> args, bool isStatic)
{
    // The arguments say nothing about the result type, so the signature built here ends in V. The
    // overload above takes a full signature text.
    return _AndroidJNIHelper::FindMethodId(javaClass, methodName, _AndroidJNIHelper::SignatureOfArguments(args), isStatic);
}
IntPtr AndroidJNIHelper::GetFieldID(IntPtr javaClass, Ref<String> fieldName, Ref<String> signature, bool isStatic)
{
    return _AndroidJNIHelper::FindFieldId(javaClass, fieldName, signature, isStatic);
}

// ---- descriptions

MR_DESCRIBE(AndroidJavaError, kCoreModule, "OrvixEngine")
{
    // Has no counterpart in Java; it carries the text that get_StackTrace puts before the managed
    // trace.
    MR_FIELD(javaStackTrace, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>);
    MR_VIRTUAL(get_StackTrace);
}

MR_DESCRIBE(AndroidJNIChecked, kCoreModule, "OrvixEngine")
{
    MR_METHOD(CheckJavaException);
    MR_METHOD(DeleteLocalRefChecked);
    MR_METHOD(DeleteGlobalRefChecked);
// Only ORVIX_JNI_CALL entries become methods here. Helper entries and those listed as
// ORVIX_JNI_RAW_CALL expand to nothing, so this class describes no method for them.
#define ORVIX_JNI_HELPER_CALL(name, kind, result, parameters, arguments)
#define ORVIX_JNI_RAW_CALL(name, kind, result, parameters, arguments)
#define ORVIX_JNI_CALL(name, kind, result, parameters, arguments) MR_METHOD(name);
#include "Managed/Engine/AndroidJNI/AndroidJNICalls.def"
#undef ORVIX_JNI_HELPER_CALL
#undef ORVIX_JNI_RAW_CALL
#undef ORVIX_JNI_CALL
}

MR_DESCRIBE(AndroidJavaGlobalRef, kCoreModule, "OrvixEngine")
{
    MR_FIELD(disposed, mr::kFieldPrivate);
    MR_FIELD(handle, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(IntPtr);
    MR_METHOD(Dispose);
    MR_METHOD(op_Implicit);
}

MR_DESCRIBE(AndroidJavaInstance, kCoreModule, "OrvixEngine")
{
    MR_FIELD(objectRef, mr::kFieldAssembly);
    MR_FIELD(classRef, mr::kFieldAssembly);
    MR_STATIC_FIELD(debugPrints, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(javaClassClass, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    // The two constructors differ in ownership as well as in arguments: this one creates the Java
    // object, the next one wraps an object that already exists.
    MR_CTOR_OVERLOAD(Ref<String>, JavaArguments);
    MR_CTOR_OVERLOAD(IntPtr);
    MR_METHOD(Dispose);
    MR_METHOD(CallVoid, mr::kMethodPrivate);
    MR_METHOD(CallStaticVoid, mr::kMethodPrivate);
    MR_METHOD(GetRawObject);
    MR_METHOD(GetRawClass);
    MR_METHOD(FindClass, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(get_JavaClassClass, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(DebugPrint, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(AndroidJavaInstanceDeleteLocalRef, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(AndroidJavaTypeDeleteLocalRef, mr::kMethodPrivate | mr::kMethodStatic);
}

MR_DESCRIBE(AndroidJavaType, kCoreModule, "OrvixEngine")
{
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(IntPtr);
}

MR_DESCRIBE(AndroidJavaTask, kCoreModule, "OrvixEngine") { b.Method<&AndroidJavaTask::Invoke>("Invoke"); }

MR_DESCRIBE(AndroidJavaProxy, kCoreModule, "OrvixEngine")
{
    MR_FIELD(javaInterface, mr::kFieldPublic | mr::kFieldInitOnly);
    // Null until GetProxy first runs.
    MR_FIELD(proxyObject, mr::kFieldAssembly);
    MR_STATIC_FIELD(systemClassRef, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(identityHashMethod, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<AndroidJavaType>);
    MR_METHOD(GetProxy);
}

MR_DESCRIBE(AndroidJavaTaskProxy, kCoreModule, "OrvixEngine")
{
    MR_FIELD(task, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<AndroidJavaTask>);
    MR_METHOD(run);
}

MR_DESCRIBE(AndroidJavaReflectionHelper, kCoreModule, "OrvixEngine")
{
    // The identifiers below belong to the class this reference holds, so they are valid only as
    // long as it is kept.
    MR_STATIC_FIELD(helperClassRef, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(constructorMemberMethod, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(methodMemberMethod, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(fieldMemberMethod, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(newProxyMethod, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(GetConstructorMember);
    MR_METHOD(GetMethodMember);
    MR_METHOD(GetFieldMember);
    MR_METHOD(IsPrimitive);
    MR_METHOD(IsAssignableFrom);
}

MR_DESCRIBE(_AndroidJNIHelper, kCoreModule, "OrvixEngine")
{
    MR_METHOD(BuildArgumentValues);
    MR_METHOD(ReleaseArgumentValues);
    MR_METHOD(ToJavaArray);
    MR_METHOD(MakeRunnableProxy);
    MR_METHOD(SignatureOf);
    // Both overloads are described, each by its full type: the short one fills in V and the long
    // one takes the result signature.
    MR_STATIC_OVERLOAD(SignatureOfArguments, Ref<String>(JavaArguments));
    MR_STATIC_OVERLOAD(SignatureOfArguments, Ref<String>(JavaArguments, Ref<String>));
    MR_METHOD(FindConstructorId);
    MR_METHOD(FindMethodId);
    MR_METHOD(FindFieldId);
}
} // namespace OrvixEngine
