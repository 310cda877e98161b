#pragma once
// The record through which every call from native code into managed code is made. Prepare it with a
// method (and a target for instance calls), add the arguments, invoke. A managed exception never crosses
// into native code: it comes back in the exception cell and, unless the caller cleared logExceptions, is
// reported with its stack trace and the context object's instance ID.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

enum ScriptCallArgumentKind : int32_t
{
    kScriptCallArgBool = 0,
    kScriptCallArgInt = 1,
    kScriptCallArgFloat = 2,
    kScriptCallArgDouble = 3,
    kScriptCallArgString = 4,
    kScriptCallArgObject = 5,
    kScriptCallArgValueAddress = 6,
    kScriptCallArgReference = 7,
    kScriptCallArgEnum = 8,
    kScriptCallArgLong = 9,
    kScriptCallArgIntPtr = 10,
    kScriptCallArgULong = 11,
    kScriptCallArgOutRef = 12,
};

constexpr int32_t kScriptCallMaxArguments = 12;

struct ScriptCall
{
    uint64_t argumentValues[kScriptCallMaxArguments];
    void* argumentPointers[kScriptCallMaxArguments];
    int32_t argumentKinds[kScriptCallMaxArguments];
    int32_t argumentCount;
    ScriptingMethodPtr method;
    ScriptingObjectPtr target;
    void* targetValue;
    int32_t contextInstanceID;
    uint8_t logExceptions;
};

void ScriptCallInitWithMethod(ScriptCall& call, ScriptingMethodPtr method);
void ScriptCallInitWithTarget(ScriptCall& call, ScriptingObjectPtr target, ScriptingMethodPtr method);
void ScriptCallInitForObjectMethodName(ScriptCall& call, ScriptingObjectPtr object, const char* methodName);
void ScriptCallInitForClassMethodName(ScriptCall& call, ScriptingClassPtr klass, const char* methodName);
void ScriptCallInitByNames(ScriptCall& call, const char* assembly, const char* nameSpace, const char* className, const char* methodName);
void ScriptCallClearArgs(ScriptCall& call);

// A thirteenth argument is refused (reported, not stored).
void ScriptCallAddBool(ScriptCall& call, bool value);
void ScriptCallAddInt(ScriptCall& call, int32_t value);
void ScriptCallAddFloat(ScriptCall& call, float value);
void ScriptCallAddDouble(ScriptCall& call, double value);
void ScriptCallAddCString(ScriptCall& call, const char* text);
void ScriptCallAddString(ScriptCall& call, ScriptingStringPtr string);
void ScriptCallAddObject(ScriptCall& call, ScriptingObjectPtr object);
void ScriptCallAddArgKind6(ScriptCall& call, void* valueAddress);
void ScriptCallAddArgKind7(ScriptCall& call, void* reference);
void ScriptCallAddEnum(ScriptCall& call, int32_t value);
void ScriptCallAddLong(ScriptCall& call, int64_t value);
void ScriptCallAddIntPtr(ScriptCall& call, intptr_t value);
void ScriptCallAddULong(ScriptCall& call, uint64_t value);
void ScriptCallAddOutRef(ScriptCall& call, void* cell);

int32_t ScriptCallGetArgCount(const ScriptCall& call);
void ScriptCallClampArgCount(ScriptCall& call, ScriptingMethodPtr method);
bool ScriptCallArgCountMatches(const ScriptCall& call, ScriptingMethodPtr method);
void ScriptCallCopyConstruct(ScriptCall& destination, const ScriptCall& source);
void ScriptCallAssign(ScriptCall& destination, const ScriptCall& source);

// A record without a method returns null with an empty cell.
ScriptingObjectPtr ScriptCallInvoke(ScriptCall& call, ScriptingExceptionPtr* exception);
bool ScriptCallInvokeBool(ScriptCall& call, ScriptingExceptionPtr* exception);
int32_t ScriptCallInvokeInt(ScriptCall& call, ScriptingExceptionPtr* exception);
ScriptingStringPtr ScriptCallInvokeString(ScriptCall& call, ScriptingExceptionPtr* exception);
ScriptingObjectPtr ScriptCallInvokeIfArgCountMatches(ScriptCall& call, ScriptingExceptionPtr* exception);

// Threads other than the main thread enter this scope before running managed code.
void ScriptingThreadAttachScopeEnter(ScriptingDomainPtr domain);
void ScriptingThreadAttachScopeExit();
