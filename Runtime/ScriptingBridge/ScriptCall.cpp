/*
 * Builds one managed call as a plain record and runs it through mr::Invoke. An initialiser
 * resolves the method and resets the record, the add functions append arguments, and the invokes
 * hand the pointer array to the runtime. Values live in the record and their pointers aim at its
 * own slots, so a record has to be duplicated with ScriptCallCopyConstruct or ScriptCallAssign,
 * not byte by byte. A method that was not found is stored as null and turns the later invoke into
 * a no-op.
 */
#include "Runtime/ScriptingBridge/ScriptCall.h"

#include <cstring>
#include <utility>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// Sets everything an invoke reads, so the record may come uninitialised from the stack. Logging
// starts switched on; a caller that reports exceptions itself clears logExceptions afterwards.
void Prepare(ScriptCall& call, ScriptingObjectPtr target, ScriptingMethodPtr method)
{
    ScriptCallClearArgs(call);
    call.method = method;
    call.target = target;
    call.targetValue = nullptr;
    call.contextInstanceID = 0;
    call.logExceptions = 1;
}

// Every kind handed to AddValue has to be listed here. CopyArguments would otherwise copy a
// pointer into the source record, which dangles once that record is gone.
bool IsValueKind(int32_t kind)
{
    switch (kind)
    {
    case kScriptCallArgBool: case kScriptCallArgInt: case kScriptCallArgFloat: case kScriptCallArgDouble:
    case kScriptCallArgEnum: case kScriptCallArgLong: case kScriptCallArgIntPtr: case kScriptCallArgULong:
        return true;
    default:
        return false;
    }
}

bool Room(ScriptCall& call)
{
    if (call.argumentCount < kScriptCallMaxArguments)
        return true;
    ErrorString("A managed call record holds at most 12 arguments; the extra argument was dropped.");
    return false;
}

template<class T>
void AddValue(ScriptCall& call, T value, int32_t kind)
{
    if (!Room(call))
        return;
    int32_t i = call.argumentCount++;
    // memcpy fills only sizeof(T) bytes: an int32_t of -1 writes four 0xFF bytes, and without this
    // store the other four would keep leftovers of an earlier call.
    call.argumentValues[i] = 0;
    memcpy(&call.argumentValues[i], &value, sizeof(T));
    call.argumentPointers[i] = &call.argumentValues[i];
    call.argumentKinds[i] = kind;
}

// Stores the pointer as given and takes no copy of what it points at, so that memory has to stay
// valid until the invoke.
void AddPointer(ScriptCall& call, void* pointer, int32_t kind)
{
    if (!Room(call))
        return;
    int32_t i = call.argumentCount++;
    call.argumentPointers[i] = pointer;
    call.argumentKinds[i] = kind;
}

// Copies arguments only; the destination's method, target, context ID and logging flag stay as
// they were.
void CopyArguments(ScriptCall& destination, const ScriptCall& source)
{
    destination.argumentCount = 0;
    for (int32_t i = 0; i < source.argumentCount; ++i)
    {
        int32_t kind = source.argumentKinds[i];
        if (IsValueKind(kind))
        {
            destination.argumentValues[i] = source.argumentValues[i];
            // A bool is reduced to 0 or 1 by its lowest byte: 1 stays 1, while 0 and 2 both give
            // 0.
            if (kind == kScriptCallArgBool)
                destination.argumentValues[i] = (source.argumentValues[i] & 0xFF) == 1 ? 1 : 0;
            destination.argumentPointers[i] = &destination.argumentValues[i];
        }
        else
            destination.argumentPointers[i] = source.argumentPointers[i];
        destination.argumentKinds[i] = kind;
        ++destination.argumentCount;
    }
}
} // namespace

namespace
{
// Spelled out as separate stores: a memset of this size becomes a string instruction whose start-up
// costs more than the whole call it prepares.
template<size_t... I>
void ClearPointers(void** pointers, std::index_sequence<I...>)
{
    ((pointers[I] = nullptr), ...);
}
} // namespace

// The pointers have to be nulled because mr::Invoke gets the array without a count. Old values and
// kinds stay behind, as they are read only below argumentCount.
void ScriptCallClearArgs(ScriptCall& call)
{
    call.argumentCount = 0;
    ClearPointers(call.argumentPointers, std::make_index_sequence<kScriptCallMaxArguments>{});
}

void ScriptCallInitWithMethod(ScriptCall& call, ScriptingMethodPtr method) { Prepare(call, nullptr, method); }
void ScriptCallInitWithTarget(ScriptCall& call, ScriptingObjectPtr target, ScriptingMethodPtr method) { Prepare(call, target, method); }

void ScriptCallInitForObjectMethodName(ScriptCall& call, ScriptingObjectPtr object, const char* methodName)
{
    ScriptingMethodPtr method = object ? ScriptingFindMethodByNameAndArgCount(object->klass, methodName, -1) : nullptr;
    Prepare(call, object, method);
}

void ScriptCallInitForClassMethodName(ScriptCall& call, ScriptingClassPtr klass, const char* methodName)
{
    Prepare(call, nullptr, ScriptingFindMethodByNameAndArgCount(klass, methodName, -1));
}

void ScriptCallInitByNames(ScriptCall& call, const char* assembly, const char* nameSpace, const char* className, const char* methodName)
{
    Prepare(call, nullptr, ScriptingFindMethodInAssembly(assembly, nameSpace, className, methodName));
}

void ScriptCallAddBool(ScriptCall& call, bool value) { AddValue<uint8_t>(call, value ? 1 : 0, kScriptCallArgBool); }
void ScriptCallAddInt(ScriptCall& call, int32_t value) { AddValue(call, value, kScriptCallArgInt); }
void ScriptCallAddFloat(ScriptCall& call, float value) { AddValue(call, value, kScriptCallArgFloat); }
void ScriptCallAddDouble(ScriptCall& call, double value) { AddValue(call, value, kScriptCallArgDouble); }
void ScriptCallAddCString(ScriptCall& call, const char* text) { AddPointer(call, mr::String::FromUtf8(text ? text : "").Get(), kScriptCallArgString); }
void ScriptCallAddString(ScriptCall& call, ScriptingStringPtr string) { AddPointer(call, string, kScriptCallArgString); }
void ScriptCallAddObject(ScriptCall& call, ScriptingObjectPtr object) { AddPointer(call, object, kScriptCallArgObject); }
void ScriptCallAddArgKind6(ScriptCall& call, void* valueAddress) { AddPointer(call, valueAddress, kScriptCallArgValueAddress); }
void ScriptCallAddArgKind7(ScriptCall& call, void* reference) { AddPointer(call, reference, kScriptCallArgReference); }
void ScriptCallAddEnum(ScriptCall& call, int32_t value) { AddValue(call, value, kScriptCallArgEnum); }
void ScriptCallAddLong(ScriptCall& call, int64_t value) { AddValue(call, value, kScriptCallArgLong); }
void ScriptCallAddIntPtr(ScriptCall& call, intptr_t value) { AddValue(call, value, kScriptCallArgIntPtr); }
void ScriptCallAddULong(ScriptCall& call, uint64_t value) { AddValue(call, value, kScriptCallArgULong); }
void ScriptCallAddOutRef(ScriptCall& call, void* cell) { AddPointer(call, cell, kScriptCallArgOutRef); }

int32_t ScriptCallGetArgCount(const ScriptCall& call) { return call.argumentCount; }

// With five arguments and a method of three parameters, slots 3 and 4 become null and the count
// becomes 3. Too few arguments or a null method change nothing.
void ScriptCallClampArgCount(ScriptCall& call, ScriptingMethodPtr method)
{
    if (method && call.argumentCount > method->GetParameterCount())
    {
        for (int32_t i = method->GetParameterCount(); i < call.argumentCount; ++i)
            call.argumentPointers[i] = nullptr;
        call.argumentCount = method->GetParameterCount();
    }
}

bool ScriptCallArgCountMatches(const ScriptCall& call, ScriptingMethodPtr method)
{
    return method && call.argumentCount == method->GetParameterCount();
}

void ScriptCallCopyConstruct(ScriptCall& destination, const ScriptCall& source)
{
    // The destination may be raw memory, and CopyArguments writes only as many pointers as the
    // source has arguments.
    memset(destination.argumentPointers, 0, sizeof(destination.argumentPointers));
    CopyArguments(destination, source);
}

void ScriptCallAssign(ScriptCall& destination, const ScriptCall& source)
{
    // CopyArguments zeroes the destination's count before it loops up to the source's, so copying
    // a record onto itself would lose its arguments.
    if (&destination != &source)
        CopyArguments(destination, source);
}

ScriptingObjectPtr ScriptCallInvoke(ScriptCall& call, ScriptingExceptionPtr* exception)
{
    ScriptingExceptionPtr local = nullptr;
    ScriptingExceptionPtr& cell = exception ? *exception : local;
    // Cleared before anything can return, so an exception left in the caller's cell by an earlier
    // call is not taken for one of this call.
    cell = nullptr;
    if (call.method == nullptr)
        return nullptr;
    // target wins over targetValue, and a static method gets no instance even when one was set.
    void* instance = call.target ? static_cast<void*>(call.target) : call.targetValue;
    if (call.method->IsStatic())
        instance = nullptr;
    ScriptingObjectPtr result = mr::Invoke(call.method, instance, call.argumentPointers, &cell);
    if (cell == nullptr)
        return result;
    if (call.logExceptions)
        ReportManagedException(cell, call.contextInstanceID, nullptr, true);
    return nullptr;
}

// False stands for a false result, a null one and a throw alike; the exception cell tells the
// throw apart. The method has to return a bool, because the byte is read without a type check.
bool ScriptCallInvokeBool(ScriptCall& call, ScriptingExceptionPtr* exception)
{
    ScriptingExceptionPtr local = nullptr;
    ScriptingExceptionPtr* cell = exception ? exception : &local;
    ScriptingObjectPtr result = ScriptCallInvoke(call, cell);
    if (*cell || result == nullptr)
        return false;
    return *static_cast<uint8_t*>(mr::UnboxAddress(result)) != 0;
}

int32_t ScriptCallInvokeInt(ScriptCall& call, ScriptingExceptionPtr* exception)
{
    ScriptingExceptionPtr local = nullptr;
    ScriptingExceptionPtr* cell = exception ? exception : &local;
    ScriptingObjectPtr result = ScriptCallInvoke(call, cell);
    if (*cell || result == nullptr)
        return 0;
    int32_t value;
    memcpy(&value, mr::UnboxAddress(result), sizeof(value));
    return value;
}

ScriptingStringPtr ScriptCallInvokeString(ScriptCall& call, ScriptingExceptionPtr* exception)
{
    ScriptingObjectPtr result = ScriptCallInvoke(call, exception);
    return result && result->klass == mr::ClassOf<System::String>::Get() ? static_cast<ScriptingStringPtr>(result) : nullptr;
}

// A mismatch or a missing method returns before the invoke, so the exception cell is not written
// then.
ScriptingObjectPtr ScriptCallInvokeIfArgCountMatches(ScriptCall& call, ScriptingExceptionPtr* exception)
{
    if (!ScriptCallArgCountMatches(call, call.method))
        return nullptr;
    ScriptingExceptionPtr local = nullptr;
    return ScriptCallInvoke(call, exception ? exception : &local);
}

void ScriptingThreadAttachScopeEnter(ScriptingDomainPtr domain)
{
    if (CurrentThreadIsMainThread())
        return;
    if (mr::ThreadCurrent() == nullptr)
        mr::ThreadAttach(domain);
}

// A thread attached on entry stays attached after the scope ends.
void ScriptingThreadAttachScopeExit() {}
