#pragma once
// The link between engine objects and their managed counterparts, handle records, the string and array
// conversions every internal call uses, and the raisers of managed exceptions (none of which returns).
#include <cstdarg>
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// The managed destroy for native callers: refused outside play mode and for objects that may not go; a
// delay of 0 or less disables the behaviours at once and destroys at the next delayed-call pass.
void DestroyObjectFromScript(int32_t instanceID, float delay);

// The cached native pointer: the first instance field of every managed engine object (byte 16).
constexpr int32_t kScriptingCachedPtrOffset = 16;

// Link between native and managed objects.
ScriptingObjectPtr ScriptingObjectForNative(Object* native);
ScriptingObjectPtr ScriptingObjectForInstanceID(int32_t instanceID);
void* ScriptingObjectCachedPtr(ScriptingObjectPtr managed);
Object* ScriptingObjectToNativeOrThrow(ScriptingObjectPtr managed);
int32_t ScriptingObjectInstanceID(ScriptingObjectPtr managed);
void ScriptingObjectSetCachedPtr(ScriptingObjectPtr managed, void* native);
ScriptingObjectPtr ConnectScriptingWrapper(ScriptingObjectPtr managed, Object* native);
ScriptingObjectPtr ScriptingCreateWrapperForNative(ScriptingClassPtr klass, Object* native);
ScriptingObjectPtr ScriptingCreateWrapperForNativeAndConstruct(ScriptingClassPtr klass, Object* native, ScriptingExceptionPtr* exception);
ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass);
ScriptingObjectPtr ScriptingObjectNewChecked(void* ignored, ScriptingClassPtr klass);
ScriptingObjectPtr ScriptingObjectNewAndConstruct(ScriptingClassPtr klass, ScriptingExceptionPtr* exception);
ScriptingObjectPtr ScriptingObjectNewAndConstructLogged(ScriptingClassPtr klass);
void ScriptingObjectConstructLogged(ScriptingObjectPtr object);
ScriptingObjectPtr ScriptingGetOrCreateObjectForHandle(ScriptingObjectHandle* record, ScriptingClassPtr klass);

// Handle records.
ScriptingObjectPtr ScriptingObjectHandleGetObject(const ScriptingObjectHandle& record);
void ScriptingObjectHandleAcquire(ScriptingObjectHandle& record, ScriptingObjectPtr object, ScriptingObjectHandle::Kind kind);
void ScriptingObjectHandleAcquireStrong(ScriptingObjectHandle& record, ScriptingObjectPtr object);
void ScriptingObjectHandleRelease(ScriptingObjectHandle& record);
ScriptingObjectPtr ScriptingHandleTarget(int64_t handle);
// Installs the handle operations the object model calls when it links and destroys objects.
void InstallScriptingObjectHandleOps();
// What asynchronous operations need of their managed wrappers (installed with the engine's hooks).
const struct AsyncOperationScriptingOps& ScriptingAsyncOperationOps();

// Class mapping (tables of the MonoManager).
ScriptingClassPtr ScriptingClassForNativeType(const Type* type);
const Type* NativeTypeForScriptingClassExact(ScriptingClassPtr klass);
const Type* ScriptingClassForNativeClass(ScriptingClassPtr klass);

// Strings.
// UTF-8 text under the given label: scratch conversions pass TempAlloc, so nothing lasting is allocated.
CoreString ScriptingStringToCore(ScriptingStringPtr string, MemoryLabel label = kMemString);
CoreString ScriptingStringCellToCore(ScriptingStringPtr const* cell);
int32_t ScriptingStringCellLength(ScriptingStringPtr const* cell);
const char16_t* ScriptingStringCellChars(ScriptingStringPtr const* cell);
ScriptingStringPtr ScriptingStringFromUtf8(const char* text);
ScriptingStringPtr ScriptingStringFromUtf8Len(const char* bytes, size_t length);
int32_t ScriptingStringLength(ScriptingStringPtr string);
const char16_t* ScriptingStringChars(ScriptingStringPtr string);
int StringCompare(const CoreString& a, const CoreString& b);

// Arrays.
ScriptingArrayPtr ScriptingArrayCreate(ScriptingClassPtr elementClass, int32_t elementSize, int32_t length);
inline void* ScriptingArrayElementPtr(ScriptingArrayPtr array, int32_t index, int32_t elementSize)
{
    return reinterpret_cast<char*>(array) + 32 + static_cast<int64_t>(index) * elementSize;
}
inline void* ScriptingArrayElementPtr8(ScriptingArrayPtr array, int32_t index) { return ScriptingArrayElementPtr(array, index, 8); }
void ScriptingArraySetRef(ScriptingArrayPtr array, int32_t index, ScriptingObjectPtr reference);
int32_t ScriptingArrayLength(ScriptingArrayPtr array);
int32_t ScriptingArrayLengthSafe(ScriptingArrayPtr array);
ScriptingArrayPtr CreateManagedObjectArray(ScriptingObjectPtr const* objects, int32_t count, ScriptingClassPtr klass);

// Raisers: managed exceptions thrown from native code. None of them returns.
[[noreturn]] void RaiseNullReferenceFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseInvalidOperationException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseIndexOutOfRange(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseSystemExceptionFormatted(const char* className, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void RaiseCorlibExceptionFormatted(const char* nameSpace, const char* className, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ScriptingExceptionPtr CreateCorlibExceptionFormatted(const char* nameSpace, const char* className, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void RaiseEngineException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseNullReferenceEmpty();
[[noreturn]] void RaiseArgumentNullException(const char* parameterName);
ScriptingExceptionPtr ScriptingCreateArgumentNullException(const char* parameterName);
ScriptingObjectPtr RequireNonNullArgument(ScriptingObjectPtr value);
[[noreturn]] void ScriptingRaiseException(ScriptingExceptionPtr exception);
