/*
 * Ties native objects to their managed counterparts and covers the bridge's work with managed
 * strings, arrays and exceptions. The link has two halves: the managed object holds the native
 * pointer in a slot at a fixed offset, and the native object holds a handle record that leads
 * back. ConnectScriptingWrapper sets both halves under the object registry lock, so a native
 * object ends up with one wrapper even when two threads ask at once. The object model reaches
 * these functions through tables of function pointers installed at static initialisation. The
 * Raise functions do not return to their caller.
 */
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

#include <cstdio>
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// Gives the slot itself as a reference, so the same helper serves reading and writing. The object
// must not be null and its class must have the slot at that offset; the callers here test for null
// first.
void*& CachedPtrField(ScriptingObjectPtr managed)
{
    return *reinterpret_cast<void**>(reinterpret_cast<char*>(managed) + kScriptingCachedPtrOffset);
}

int64_t OpsNewStrongHandle(void* managed) { return mr::NewStrongHandle(static_cast<ScriptingObjectPtr>(managed)); }
void* OpsGetHandleTarget(int64_t handle) { return ScriptingHandleTarget(handle); }
void OpsClearNativePointer(void* managed) { ScriptingObjectSetCachedPtr(static_cast<ScriptingObjectPtr>(managed), nullptr); }
// A handle of -1 stands for no handle throughout this code and must not reach the runtime's free.
void OpsReleaseHandle(int64_t handle)
{
    if (handle != -1)
        mr::FreeHandle(static_cast<mr::GCHandle>(handle));
}

// Filled by position, so the order has to follow the members of ScriptingObjectHandleOps.
const ScriptingObjectHandleOps s_HandleOps = {&OpsNewStrongHandle, &OpsGetHandleTarget, &OpsClearNativePointer, &OpsReleaseHandle};

// An operation's wrapper learns of its completion by name; what the wrapper's callback raises is reported.
void OpsInvokeCompletionEvent(void* wrapper)
{
    ScriptCall call;
    ScriptCallInitForObjectMethodName(call, static_cast<ScriptingObjectPtr>(wrapper), "InvokeCompletionEvent");
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}
void* OpsCachedPtr(void* managed) { return ScriptingObjectCachedPtr(static_cast<ScriptingObjectPtr>(managed)); }
const AsyncOperationScriptingOps s_AsyncOperationOps = {&OpsNewStrongHandle, &OpsGetHandleTarget, &OpsReleaseHandle, &OpsInvokeCompletionEvent, &OpsCachedPtr};

// The object model links through these from the first engine object on.
struct HandleOpsInstaller
{
    HandleOpsInstaller() { SetScriptingObjectHandleOps(&s_HandleOps); }
} s_HandleOpsInstaller;

// Searches OrvixEngine.dll, whereas FindCoreModuleClass in the API header searches the core
// module's assembly.
ScriptingClassPtr EngineClass(const char* name) { return ScriptingFindClass("OrvixEngine.dll", "OrvixEngine", name); }

// Messages are formatted into a fixed buffer as the engine's raisers always did: longer ones are cut.
constexpr size_t kRaiseBufferSize = 5120;

// Builds the exception and raises it. Code after a call to this is not reached, which is why the
// raisers below have no return.
[[noreturn]] void RaiseClass(ScriptingClassPtr klass, const char* message)
{
    mr::Raise(mr::CreateException(klass, mr::Str(message)));
}

// Falls back to System.Exception when the class is not found, so a raiser still has a class to
// raise.
ScriptingClassPtr CorlibClass(const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = mr::GetCorlibImage()->FindClass(nameSpace, name);
    return klass ? klass : mr::ClassOf<System::Exception>::Get();
}

// Declares the buffer in the calling function's own scope so that it outlives the inner block
// holding the va_list. It works only in a variadic function whose last named parameter is the one
// passed as format. The text keeps at most 5119 characters plus the terminator.
#define FORMAT_INTO(buffer, format) \
    char buffer[kRaiseBufferSize]; \
    { \
        va_list args; \
        va_start(args, format); \
        vsnprintf(buffer, sizeof(buffer), format, args); \
        va_end(args); \
    }
} // namespace

// Installs the same table as the static installer, for callers that need it in place at a moment
// of their choosing.
void InstallScriptingObjectHandleOps() { SetScriptingObjectHandleOps(&s_HandleOps); }
const AsyncOperationScriptingOps& ScriptingAsyncOperationOps() { return s_AsyncOperationOps; }

// A strong record answers from its cached pointer without asking the runtime. Any other record
// goes through its handle, and the result can be null once the object has been collected.
ScriptingObjectPtr ScriptingObjectHandleGetObject(const ScriptingObjectHandle& record)
{
    if (record.kind == ScriptingObjectHandle::kStrong)
        return static_cast<ScriptingObjectPtr>(record.cachedObject);
    if (record.handle == -1)
        return nullptr;
    return ScriptingHandleTarget(record.handle);
}

// Overwrites the record without freeing a handle it may hold, so a record in use has to go through
// ScriptingObjectHandleRelease first. A null object still sets the kind but leaves the record
// empty, with handle -1.
void ScriptingObjectHandleAcquire(ScriptingObjectHandle& record, ScriptingObjectPtr object, ScriptingObjectHandle::Kind kind)
{
    record.kind = kind;
    if (object == nullptr)
    {
        record.handle = -1;
        record.cachedObject = nullptr;
        return;
    }
    if (kind == ScriptingObjectHandle::kWeak)
    {
        record.handle = mr::NewWeakHandle(object);
        // The raw pointer is not kept for a weak record, since the handle does not keep the object
        // alive and the pointer could outlast it.
        record.cachedObject = nullptr;
    }
    else
    {
        record.handle = mr::NewStrongHandle(object);
        // Caching the pointer is sound here because the strong handle keeps the object alive for
        // as long as the record holds it.
        record.cachedObject = object;
    }
}

void ScriptingObjectHandleAcquireStrong(ScriptingObjectHandle& record, ScriptingObjectPtr object)
{
    ScriptingObjectHandleAcquire(record, object, ScriptingObjectHandle::kStrong);
}

void ScriptingObjectHandleRelease(ScriptingObjectHandle& record)
{
    if (record.handle != -1)
        mr::FreeHandle(static_cast<mr::GCHandle>(record.handle));
    // Resetting the record keeps the freed handle from being used or freed again through it.
    record = ScriptingObjectHandle();
}

ScriptingObjectPtr ScriptingHandleTarget(int64_t handle)
{
    return handle == -1 ? nullptr : mr::GetHandleTarget(static_cast<mr::GCHandle>(handle));
}

// Returns the wrapper already linked, or else makes one without running its constructor. The
// native type chain is walked from the most derived type upwards and the first type with a managed
// class decides: if Leaf has none but its base Mid has one, the wrapper is a Mid.
ScriptingObjectPtr ScriptingObjectForNative(Object* native)
{
    if (native == nullptr)
        return nullptr;
    if (ScriptingObjectPtr existing = ScriptingObjectHandleGetObject(native->GetScriptingObjectHandle()))
        return existing;
    // Such an object is responsible for its own managed side, so none is made for it here and the
    // caller gets null.
    if (native->ManagesOwnScriptingObject())
        return nullptr;
    // The walk stops short of the root Object type, so an object is not wrapped as a bare Object
    // when no more specific type has a class.
    for (const Type* t = native->GetType(); t && t != Object::GetTypeStatic(); t = t->base)
        if (ScriptingClassPtr klass = ScriptingClassForNativeType(t))
            return ScriptingCreateWrapperForNative(klass, native);
    return nullptr;
}

// 0 is the id for no object. An id whose object is not found gives null as well, because
// ScriptingObjectForNative accepts null.
ScriptingObjectPtr ScriptingObjectForInstanceID(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    return ScriptingObjectForNative(PPtrGetObject(instanceID));
}

void* ScriptingObjectCachedPtr(ScriptingObjectPtr managed) { return managed ? CachedPtrField(managed) : nullptr; }

// A null reference and a managed object whose native pointer has been cleared raise the same
// exception, so a caller that gets a result can use it without a test. The pointer is cast, not
// checked, so the slot must hold an Object.
Object* ScriptingObjectToNativeOrThrow(ScriptingObjectPtr managed)
{
    void* native = ScriptingObjectCachedPtr(managed);
    if (native == nullptr)
        RaiseNullReferenceEmpty();
    return static_cast<Object*>(native);
}

// Gives 0 both for null and for an object whose native side is gone, matching the id that
// ScriptingObjectForInstanceID turns into null.
int32_t ScriptingObjectInstanceID(ScriptingObjectPtr managed)
{
    Object* native = static_cast<Object*>(ScriptingObjectCachedPtr(managed));
    return native ? native->GetInstanceID() : 0;
}

void ScriptingObjectSetCachedPtr(ScriptingObjectPtr managed, void* native)
{
    if (managed)
        CachedPtrField(managed) = native;
}

// Links the two objects unless the native one has a wrapper already, in which case that one is
// returned and managed stays unlinked. Callers must go on with the return value, not with the
// object they passed in.
ScriptingObjectPtr ConnectScriptingWrapper(ScriptingObjectPtr managed, Object* native)
{
    // The check and the link have to happen under one lock. Otherwise two threads could both find
    // no wrapper and each link its own, leaving two managed objects for one native object.
    Mutex::AutoLock lock(GetObjectRegistryLock());
    if (ScriptingObjectPtr existing = ScriptingObjectHandleGetObject(native->GetScriptingObjectHandle()))
        return existing;
    ScriptingObjectSetCachedPtr(managed, native);
    native->SetCachedScriptingObject(managed);
    return managed;
}

ScriptingObjectPtr ScriptingCreateWrapperForNative(ScriptingClassPtr klass, Object* native)
{
    // The object is allocated before the lock is taken. If another thread links first, this one is
    // simply left unused for the garbage collector.
    ScriptingObjectPtr managed = ScriptingObjectNew(klass);
    return managed ? ConnectScriptingWrapper(managed, native) : nullptr;
}

ScriptingObjectPtr ScriptingCreateWrapperForNativeAndConstruct(ScriptingClassPtr klass, Object* native, ScriptingExceptionPtr* exception)
{
    // Cleared before anything can fail, so a null result from a failed allocation is not mistaken
    // for one with an exception left from an earlier call.
    if (exception)
        *exception = nullptr;
    ScriptingObjectPtr fresh = ScriptingObjectNew(klass);
    if (fresh == nullptr)
        return nullptr;
    ScriptingObjectPtr linked = ConnectScriptingWrapper(fresh, native);
    // An object linked first has been constructed already; running its constructor again would reset it.
    if (linked == fresh)
        mr::RunDefaultConstructor(fresh, exception);
    // The wrapper is returned, and stays linked, even when its constructor raised; only the
    // exception tells the caller.
    return linked;
}

// Allocates without running a constructor. A managed exception raised while allocating is turned
// into null, so the callers here test the pointer and need no handler of their own.
ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    try
    {
        return mr::NewObject(klass);
    }
    catch (const mr::ManagedException&)
    {
        return nullptr;
    }
}

// The first argument is ignored.
ScriptingObjectPtr ScriptingObjectNewChecked(void*, ScriptingClassPtr klass) { return klass ? ScriptingObjectNew(klass) : nullptr; }

// A constructor that raises does not turn the result into null: the object comes back together
// with the exception, so check both.
ScriptingObjectPtr ScriptingObjectNewAndConstruct(ScriptingClassPtr klass, ScriptingExceptionPtr* exception)
{
    if (exception)
        *exception = nullptr;
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    if (object)
        mr::RunDefaultConstructor(object, exception);
    return object;
}

// For callers with nowhere to pass an exception: it is reported here, and the object is returned
// all the same.
ScriptingObjectPtr ScriptingObjectNewAndConstructLogged(ScriptingClassPtr klass)
{
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr object = ScriptingObjectNewAndConstruct(klass, &exception);
    if (exception)
        ReportManagedException(exception, 0, nullptr, true);
    return object;
}

void ScriptingObjectConstructLogged(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return;
    ScriptingExceptionPtr exception = nullptr;
    mr::RunDefaultConstructor(object, &exception);
    if (exception)
        ReportManagedException(exception, 0, nullptr, true);
}

// Reuses the record's object while it is alive and otherwise makes a new one, whose constructor is
// not run. The managed slot receives the address of the record, not of an Object, so the record
// must not move while the object uses it, and ScriptingObjectToNativeOrThrow does not fit such
// objects.
ScriptingObjectPtr ScriptingGetOrCreateObjectForHandle(ScriptingObjectHandle* record, ScriptingClassPtr klass)
{
    if (record == nullptr)
        return nullptr;
    if (record->handle != -1)
    {
        if (ScriptingObjectPtr existing = ScriptingObjectHandleGetObject(*record))
            return existing;
        // The handle's target is gone but the handle is still allocated. It is freed here because
        // the acquire below would overwrite it.
        ScriptingObjectHandleRelease(*record);
    }
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    if (object == nullptr)
        return nullptr;
    ScriptingObjectHandleAcquireStrong(*record, object);
    ScriptingObjectSetCachedPtr(object, record);
    return object;
}

// Null while there is no MonoManager, which means that ScriptingObjectForNative makes no wrappers
// before then.
ScriptingClassPtr ScriptingClassForNativeType(const Type* type)
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr || type == nullptr)
        return nullptr;
    return MonoManagerClassForRuntimeTypeIndex(*manager, type->runtimeTypeIndex);
}

// Asks for the class itself only; for a class that may have to be matched through its parents use
// ScriptingClassForNativeClass.
const Type* NativeTypeForScriptingClassExact(ScriptingClassPtr klass)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager && klass ? MonoManagerExactNativeType(*manager, klass) : nullptr;
}

// Returns the native type for a managed class by trying the name of the class and then those of
// its parents, for as long as they belong to the engine's Object hierarchy. Null when no name fits
// or the engine's Object class cannot be found.
const Type* ScriptingClassForNativeClass(ScriptingClassPtr klass)
{
    ScriptingClassPtr engineObject = EngineClass("Object");
    ScriptingClassPtr monoBehaviour = EngineClass("MonoBehaviour");
    ScriptingClassPtr scriptableObject = EngineClass("ScriptableObject");
    const Type* nativeMonoBehaviour = FindTypeByName("MonoBehaviour");
    for (ScriptingClassPtr c = klass; c && engineObject && c->HasParent(engineObject); c = c->parent)
    {
        // Managed ScriptableObject stands on the native MonoBehaviour type, so its own name is
        // replaced for the look-up.
        const char* name = c == scriptableObject ? "MonoBehaviour" : c->name.c_str();
        const Type* type = FindTypeByName(name);
        bool isScript = (monoBehaviour && c->HasParent(monoBehaviour)) || (scriptableObject && c->HasParent(scriptableObject));
        bool nativeIsBehaviour = type && nativeMonoBehaviour && type->IsDerivedFrom(nativeMonoBehaviour);
        // Guards against a script that shares its name with a native type. For a script class
        // Camera derived from MonoBehaviour, a native Camera type that is no MonoBehaviour is
        // refused, and the walk goes on to the parent until the kinds agree.
        if (type && nativeIsBehaviour == isScript)
            return type;
    }
    return nullptr;
}

// UTF-16 to UTF-8, lenient: a lone surrogate is encoded by itself.
static size_t ConvertUtf16(const char16_t* units, int32_t n, char* out) { return mr::Utf16ToUtf8(units, n, out); }

// Converts through a buffer of four bytes per UTF-16 unit, more than the three that one unit can
// need in UTF-8. Up to 499 units the buffer of 1996 bytes is on the stack; from 500 units, or 2000
// bytes, it is allocated. Null gives an empty string that carries the label.
CoreString ScriptingStringToCore(ScriptingStringPtr string, MemoryLabel label)
{
    if (string == nullptr)
        return CoreString(label);
    int32_t n = string->get_Length();
    CoreString result(label);
    if (n <= 499)
    {
        char buffer[4 * 499];
        size_t bytes = ConvertUtf16(string->Chars(), n, buffer);
        result.assign(buffer, bytes);
    }
    else
    {
        char* buffer = static_cast<char*>(ORVIX_MALLOC(kMemTempAlloc, 4 * static_cast<size_t>(n)));
        size_t bytes = ConvertUtf16(string->Chars(), n, buffer);
        result.assign(buffer, bytes);
        // Freed under the label it was allocated with, after assign has taken the bytes.
        ORVIX_FREE(kMemTempAlloc, buffer);
    }
    return result;
}

// A cell is the address of a string reference. A null cell and a cell holding null are treated
// alike here and in the two functions that follow.
CoreString ScriptingStringCellToCore(ScriptingStringPtr const* cell) { return ScriptingStringToCore(cell ? *cell : nullptr); }
int32_t ScriptingStringCellLength(ScriptingStringPtr const* cell) { return cell && *cell ? (*cell)->get_Length() : 0; }
const char16_t* ScriptingStringCellChars(ScriptingStringPtr const* cell) { return cell && *cell ? (*cell)->Chars() : nullptr; }
// Null text gives a managed string too, not a null reference.
ScriptingStringPtr ScriptingStringFromUtf8(const char* text) { return mr::String::FromUtf8(text ? text : "").Get(); }
ScriptingStringPtr ScriptingStringFromUtf8Len(const char* bytes, size_t length) { return mr::String::FromUtf8(bytes, length).Get(); }
int32_t ScriptingStringLength(ScriptingStringPtr string) { return string ? string->get_Length() : 0; }
const char16_t* ScriptingStringChars(ScriptingStringPtr string) { return string ? string->Chars() : nullptr; }

// Compares bytes, not characters of a language. Where one string is the beginning of the other,
// the shorter sorts first: "ab" against "abc" agrees over 2 bytes and then gives -1 by size.
int StringCompare(const CoreString& a, const CoreString& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int r = memcmp(a.c_str(), b.c_str(), n);
    if (r != 0)
        return r;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The unnamed middle argument is ignored; the element size follows from the array class. Null when
// the element class has no array class.
ScriptingArrayPtr ScriptingArrayCreate(ScriptingClassPtr elementClass, int32_t, int32_t length)
{
    ScriptingClassPtr arrayClass = ScriptingArrayClassOf(elementClass, 1);
    return arrayClass ? mr::NewArrayOf(arrayClass, length) : nullptr;
}

// Nothing here compares the reference with the array's element class, so the caller has to pass an
// object that fits and an array that holds references.
void ScriptingArraySetRef(ScriptingArrayPtr array, int32_t index, ScriptingObjectPtr reference)
{
    *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(array, index)) = reference;
}

// Needs a non-null array; ScriptingArrayLengthSafe counts null as length 0.
int32_t ScriptingArrayLength(ScriptingArrayPtr array) { return array->GetLength(); }
int32_t ScriptingArrayLengthSafe(ScriptingArrayPtr array) { return array ? array->GetLength() : 0; }

// Copies the references in order, so klass must suit every object. With a count of 0 the objects
// pointer is not read and may be null.
ScriptingArrayPtr CreateManagedObjectArray(ScriptingObjectPtr const* objects, int32_t count, ScriptingClassPtr klass)
{
    ScriptingArrayPtr array = ScriptingArrayCreate(klass, 8, count);
    if (array)
        for (int32_t i = 0; i < count; ++i)
            ScriptingArraySetRef(array, i, objects[i]);
    return array;
}

void RaiseNullReferenceFormatted(const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    RaiseClass(CorlibClass("System", "NullReferenceException"), buffer);
}

void RaiseArgumentException(const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    RaiseClass(CorlibClass("System", "ArgumentException"), buffer);
}

void RaiseInvalidOperationException(const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    RaiseClass(CorlibClass("System", "InvalidOperationException"), buffer);
}

void RaiseIndexOutOfRange(const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    RaiseClass(CorlibClass("System", "IndexOutOfRangeException"), buffer);
}

// An unknown class name does not fail; the message is then raised as a plain System.Exception.
void RaiseSystemExceptionFormatted(const char* className, const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    RaiseClass(CorlibClass("System", className), buffer);
}

void RaiseCorlibExceptionFormatted(const char* nameSpace, const char* className, const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    RaiseClass(CorlibClass(nameSpace, className), buffer);
}

// Only builds the exception and returns it, for callers that hand it on or raise it later with
// ScriptingRaiseException.
ScriptingExceptionPtr CreateCorlibExceptionFormatted(const char* nameSpace, const char* className, const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    return mr::CreateException(CorlibClass(nameSpace, className), mr::Str(buffer));
}

void RaiseEngineException(const char* format, ...)
{
    FORMAT_INTO(buffer, format)
    ScriptingClassPtr klass = nullptr;
    // Without a manager, or when the class is not in that image, the exception raised is a
    // System.Exception, so the message still gets through.
    if (MonoManager* manager = GetMonoManagerPtr())
        klass = MonoManagerFindClassInImageAt(*manager, 1, "OrvixEngine", "OrvixException");
    RaiseClass(klass ? klass : mr::ClassOf<System::Exception>::Get(), buffer);
}
#undef FORMAT_INTO

void RaiseNullReferenceEmpty() { RaiseClass(CorlibClass("System", "NullReferenceException"), ""); }

// Carries the parameter's name in the exception's own field and gives no message text. It returns
// the exception; RaiseArgumentNullException is the variant that raises it.
ScriptingExceptionPtr ScriptingCreateArgumentNullException(const char* parameterName)
{
    auto* e = static_cast<System::ArgumentNullException*>(mr::CreateException(CorlibClass("System", "ArgumentNullException"), nullptr));
    e->m_paramName = mr::Str(parameterName ? parameterName : "");
    return e;
}

void RaiseArgumentNullException(const char* parameterName) { mr::Raise(ScriptingCreateArgumentNullException(parameterName)); }

// Hands the value back so that the check can be written inside an expression. Despite its name it
// raises a NullReferenceException, not an ArgumentNullException.
ScriptingObjectPtr RequireNonNullArgument(ScriptingObjectPtr value)
{
    if (value == nullptr)
        RaiseClass(CorlibClass("System", "NullReferenceException"), "(null)");
    return value;
}

void ScriptingRaiseException(ScriptingExceptionPtr exception) { mr::Raise(exception); }
