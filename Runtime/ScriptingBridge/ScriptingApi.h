/*
 * Gives the native side one set of free functions over the runtime's class, method, field, object
 * and thread pointers. The usual path is to find a class by name, find a method in it, and invoke
 * that method with ScriptingMethodInvoke. A look-up that finds nothing returns null, while many of
 * the later queries expect a pointer that is not null, so the test belongs between the two. The
 * only state behind these functions is the pair of callback lists.
 */
#pragma once
// The engine's road to the managed runtime: look-ups by name (with or without a logged error), the method
// search with its filter flags, tests of core-library classes, the set-up callbacks, and the runtime
// queries the rest of the bridge uses.
#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// Method filter flags of ScriptingFindMethod.
enum : int32_t
{
    // The values are single bits and can be combined with the or operator; 0 means any method,
    // with the base classes searched too.
    kScriptingMethodInstanceOnly = 1,
    kScriptingMethodStaticOnly = 2,
    kScriptingMethodNoArguments = 4,
    // Limits the search to the class given; the other three flags decide which methods qualify.
    kScriptingMethodDontSearchBaseClasses = 8,
};

// The outcome of ScriptingFindMethod; method is null when nothing matched.
struct ScriptingMethodSearchResult
{
    ScriptingMethodPtr method;
    // 1 for an instance method, but filled in only when the search had an instance, static or
    // no-arguments flag. After an unfiltered search it is 0 whatever the method is, so ask
    // ScriptingMethodIsInstance then.
    int32_t isInstance;
};

// Look-ups by name.
ScriptingClassPtr FindManagedClass(const char* assembly, const char* nameSpace, const char* name);
// Suits classes that are expected to exist: a miss is logged with the assembly, namespace and name
// asked for. Use the plain variant for optional ones.
ScriptingClassPtr FindManagedClassOrLog(const char* assembly, const char* nameSpace, const char* name);
ScriptingMethodPtr FindManagedMethod(const char* assembly, const char* nameSpace, const char* className, const char* method);
ScriptingMethodPtr FindManagedMethodOrLog(const char* assembly, const char* nameSpace, const char* className, const char* method);
ScriptingClassPtr FindCorlibClassOrLog(const char* nameSpace, const char* name);
ScriptingMethodPtr FindCorlibMethodOrLog(const char* nameSpace, const char* className, const char* method);
// The name must be that of a class directly in the namespace; pass nested names to
// FindManagedClass instead.
ScriptingClassPtr ScriptingFindClass(const char* assembly, const char* nameSpace, const char* name);
// A class of the OrvixEngine namespace in the engine's core module, or null.
inline ScriptingClassPtr FindCoreModuleClass(const char* name) { return FindManagedClass("OrvixEngine.CoreModule.dll", "OrvixEngine", name); }

// Method search.
ScriptingMethodSearchResult ScriptingFindMethod(ScriptingClassPtr klass, const char* name, int32_t argCount, int32_t flags);
// An argCount of -1 accepts any number of parameters; 0 asks for a parameterless method. A null
// class gives null.
ScriptingMethodPtr ScriptingFindMethodByNameAndArgCount(ScriptingClassPtr klass, const char* name, int32_t argCount);
ScriptingMethodPtr ScriptingFindMethodByName(ScriptingClassPtr klass, const char* name);
ScriptingMethodPtr ScriptingFindMethodInAssembly(const char* assembly, const char* nameSpace, const char* className, const char* method);
// Accepts any argument count; for parameterless methods only, add the no-arguments flag.
ScriptingMethodPtr ScriptingFindMethodWithFlags(ScriptingClassPtr klass, const char* name, int32_t flags);
// Takes the name before the class, the reverse of the other searches, and excludes stopClass from
// the search.
ScriptingMethodPtr FindManagedMethodInHierarchy(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass);
// Returns stopClass, which may be null, when no plain class comes before it.
ScriptingClassPtr ScriptingFirstNonGenericClass(ScriptingClassPtr klass, ScriptingClassPtr stopClass);
// The test ScriptingFindMethod applies to each candidate, usable by itself for a method described
// only by its kind and parameter count.
bool MethodFilterAccepts(int32_t flags, bool isInstance, int32_t parameterCount);

// Core-library class tests.
bool IsCorlibListClass(ScriptingClassPtr klass);
bool IsCorlibDictionaryClass(ScriptingClassPtr klass);
// Null unless the class passes IsCorlibListClass and has at least two fields.
ScriptingFieldPtr GetListItemsField(ScriptingClassPtr klass);
CoreString FormatUnsupportedEnumFieldMessage(ScriptingFieldPtr field, ScriptingClassPtr enumClass);

// Set-up callbacks: run in registration order when scripting is set up; tear-down ones are never run.
typedef FixedCallbackList<void()> ScriptingCallbackList;
// Returns the list itself by reference, so changes made through it affect later runs.
ScriptingCallbackList& ScriptingSetUpCallbacks();
ScriptingCallbackList& ScriptingTearDownCallbacks();
void InitScriptingApiStatics();
// Registering the same function twice has no effect the second time, so callers need not keep
// track.
void RegisterScriptingCallbackPair(void (*setUp)(), void (*tearDown)());
void RunScriptingSetUpCallbacks();

// Runtime queries.
ScriptingClassPtr ScriptingClassFromName(ScriptingImagePtr image, const char* nameSpace, const char* name);
const char* ScriptingClassGetName(ScriptingClassPtr klass);
const char* ScriptingClassGetNamespace(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassGetParent(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassGetDeclaringType(ScriptingClassPtr klass);
ScriptingImagePtr ScriptingClassGetImage(ScriptingClassPtr klass);
const char* ScriptingClassGetAssemblyName(ScriptingClassPtr klass);
uint32_t ScriptingClassGetFlags(ScriptingClassPtr klass);
bool ScriptingClassIsValueType(ScriptingClassPtr klass);
bool ScriptingClassIsEnum(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassGetEnumBaseType(ScriptingClassPtr klass);
bool ScriptingClassIsAbstract(ScriptingClassPtr klass);
bool ScriptingClassIsInterface(ScriptingClassPtr klass);
bool ScriptingClassIsGeneric(ScriptingClassPtr klass);
bool ScriptingClassIsInflated(ScriptingClassPtr klass);
int32_t ScriptingClassGetInstanceSize(ScriptingClassPtr klass);
int32_t ScriptingClassGetValueSize(ScriptingClassPtr klass);
int32_t ScriptingClassGetArrayElementSize(ScriptingClassPtr klass);
bool ScriptingClassIsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr other);
bool ScriptingClassHasParent(ScriptingClassPtr klass, ScriptingClassPtr other);
bool ScriptingClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass);
// The three collecting functions add to the end of out and leave what it already holds; clear it
// first for a fresh list.
void ScriptingClassGetMethods(ScriptingClassPtr klass, std::vector<ScriptingMethodPtr>& out);
void ScriptingClassGetFields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& out);
void ScriptingClassGetNestedTypes(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out);
ScriptingFieldPtr ScriptingClassGetFieldByName(ScriptingClassPtr klass, const char* name);
ScriptingTypePtr ScriptingClassGetType(ScriptingClassPtr klass);
// Together with ScriptingClassFromType this goes from a class to its managed type object and back;
// both pass null through.
ScriptingSystemTypeObjectPtr ScriptingClassGetTypeObject(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassFromType(ScriptingSystemTypeObjectPtr type);
// Only rank 1 is supported, so test the result for null before creating an array from it.
ScriptingClassPtr ScriptingArrayClassOf(ScriptingClassPtr elementClass, int32_t rank);

int32_t ScriptingTypeGetKind(ScriptingTypePtr type);
ScriptingClassPtr ScriptingTypeGetClass(ScriptingTypePtr type);
ScriptingClassPtr ScriptingTypeGetClassOrElementClass(ScriptingTypePtr type);
// An allocated full name; free it with ScriptingFree.
char* ScriptingTypeGetName(ScriptingTypePtr type);
// Frees with the C library's free, so pass only memory that came from malloc, such as the result
// of ScriptingTypeGetName.
void ScriptingFree(void* memory);

const char* ScriptingFieldGetName(ScriptingFieldPtr field);
uint32_t ScriptingFieldGetFlags(ScriptingFieldPtr field);
ScriptingClassPtr ScriptingFieldGetParent(ScriptingFieldPtr field);
int32_t ScriptingFieldGetOffset(ScriptingFieldPtr field);
ScriptingTypePtr ScriptingFieldGetType(ScriptingFieldPtr field);
bool ScriptingFieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass);

const char* ScriptingMethodGetName(ScriptingMethodPtr method);
int32_t ScriptingMethodGetParamCount(ScriptingMethodPtr method);
// Parameters are counted from 0; an index out of range gives null, so the result needs a test when
// the count is not known.
ScriptingTypePtr ScriptingMethodGetParamType(ScriptingMethodPtr method, int32_t index);
ScriptingTypePtr ScriptingMethodGetReturnType(ScriptingMethodPtr method);
ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method);
bool ScriptingMethodIsInstance(ScriptingMethodPtr method);
bool ScriptingMethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attributeClass);
ScriptingObjectPtr ScriptingMethodInvoke(ScriptingMethodPtr method, void* target, void** arguments, ScriptingExceptionPtr* exception);

ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object);
void* ScriptingObjectUnbox(ScriptingObjectPtr object);
// Resolves the method against the object's actual class, to be done before invoking when an
// override should run.
ScriptingMethodPtr ScriptingObjectGetVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method);

ScriptingImagePtr ScriptingGetCorlibImage();
ScriptingDomainPtr ScriptingGetDomain();
ScriptingThreadPtr ScriptingThreadCurrent();
ScriptingThreadPtr ScriptingThreadAttach(ScriptingDomainPtr domain);
void ScriptingThreadDetach(ScriptingThreadPtr thread);
bool ScriptingThreadIsAttached();

void ScriptingCollectGarbage();
// Receives the objects as a pointer and a count, together with the userData given to
// ScriptingLivenessBegin.
typedef void (*ScriptingLivenessReport)(ScriptingObjectPtr* objects, int32_t count, void* userData);
typedef void (*ScriptingLivenessHook)(void* userData);
// Begins a pass; the state returned is what the FromRoot and FromStatics calls take, and
// ScriptingLivenessEnd finishes it. Mind that endHook comes before beginHook.
mr::LivenessState* ScriptingLivenessBegin(ScriptingClassPtr filter, int32_t capacityHint, ScriptingLivenessReport report,
    void* userData, ScriptingLivenessHook endHook, ScriptingLivenessHook beginHook);
void ScriptingLivenessFromRoot(ScriptingObjectPtr root, mr::LivenessState* state);
void ScriptingLivenessFromStatics(mr::LivenessState* state);
void ScriptingLivenessEnd(mr::LivenessState* state);

void ScriptingShutdownNoOp();
