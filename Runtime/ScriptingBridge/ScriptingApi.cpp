/*
 * Finds managed classes, methods and fields by name and answers questions about them, largely by
 * forwarding to the mr runtime. General class look-ups go through the MonoManager once there is
 * one and to the runtime's images before that, while the core-library look-ups read the
 * core-library image directly. The class found then feeds the method search, which walks from that
 * class towards its bases. The variants ending in OrLog add an error line for a miss but still
 * return null, so their callers have to test the result too. The mutable state held here is the
 * pair of callback lists, emptied during static initialisation.
 */
#include "Runtime/ScriptingBridge/ScriptingApi.h"

#include <cstdlib>
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

namespace
{
// constinit gives both lists constant initialisation, so they are valid objects before dynamic
// initialisers run in any unit.
constinit ScriptingCallbackList s_SetUpCallbacks;
constinit ScriptingCallbackList s_TearDownCallbacks;
} // namespace

ScriptingCallbackList& ScriptingSetUpCallbacks() { return s_SetUpCallbacks; }
ScriptingCallbackList& ScriptingTearDownCallbacks() { return s_TearDownCallbacks; }

// Empties both lists. A callback registered before this runs is forgotten, so registration has to
// come after this unit's static initialisation, and a later call would drop what has been
// registered since.
void InitScriptingApiStatics()
{
    s_SetUpCallbacks.Clear();
    s_TearDownCallbacks.Clear();
}

namespace
{
// Run as this unit's static initialisation; from then on the lists only grow.
[[maybe_unused]] const bool s_ScriptingApiStaticsReady = (InitScriptingApiStatics(), true);
} // namespace

// Either callback may be null and is then skipped. Each list is checked for duplicates on its own:
// registering (init, stop) and then (init, reset) leaves init once in the set-up list and both
// stop and reset in the tear-down list.
void RegisterScriptingCallbackPair(void (*setUp)(), void (*tearDown)())
{
    if (setUp && !ScriptingSetUpCallbacks().IsRegistered(setUp))
        ScriptingSetUpCallbacks().Register(setUp);
    if (tearDown && !ScriptingTearDownCallbacks().IsRegistered(tearDown))
        ScriptingTearDownCallbacks().Register(tearDown);
}

void RunScriptingSetUpCallbacks() { ScriptingSetUpCallbacks().Invoke(); }

// Passes the name on as it is; splitting a nested name at its slashes is the work of
// FindManagedClass, which calls this for the outermost part only.
ScriptingClassPtr ScriptingFindClass(const char* assembly, const char* nameSpace, const char* name)
{
    if (MonoManager* manager = GetMonoManagerPtr())
        return MonoManagerFindClass(*manager, assembly, nameSpace, name);
    // Before the manager exists, the runtime's images answer directly.
    return mr::FindClass(assembly, nameSpace, name);
}

// Accepts nested classes written with slashes. For "Outer/Inner/Leaf" it looks up "Outer" in the
// namespace, then "Inner" among the nested classes of Outer, then "Leaf" among those of Inner. A
// name without a slash takes the direct look-up.
ScriptingClassPtr FindManagedClass(const char* assembly, const char* nameSpace, const char* name)
{
    const char* slash = strchr(name, '/');
    if (slash == nullptr)
        return ScriptingFindClass(assembly, nameSpace, name);
    // The outer part is not terminated at the slash, so it is copied by its length to get a C
    // string for the look-up.
    CoreString outer(name, static_cast<size_t>(slash - name), kMemTempAlloc);
    ScriptingClassPtr klass = ScriptingFindClass(assembly, nameSpace, outer.c_str());
    // Ends in two ways: klass turns null when a level is missing, which makes the whole result
    // null, or slash turns null once the last part has been looked up.
    while (klass && slash)
    {
        const char* part = slash + 1;
        slash = strchr(part, '/');
        // Only the last part has no slash behind it; its length then runs to the end of the name.
        CoreString inner(part, slash ? static_cast<size_t>(slash - part) : strlen(part), kMemTempAlloc);
        klass = klass->FindNestedClass(inner.c_str());
    }
    return klass;
}

ScriptingClassPtr FindManagedClassOrLog(const char* assembly, const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = FindManagedClass(assembly, nameSpace, name);
    if (klass == nullptr)
        ErrorStringFormat("Unable to find type [%s]%s.%s", assembly, nameSpace, name);
    return klass;
}

// Asks for any argument count (-1), so among overloads the first one in the class's method list is
// returned, static or instance alike.
ScriptingMethodPtr FindManagedMethod(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    ScriptingClassPtr klass = FindManagedClass(assembly, nameSpace, className);
    return klass ? ScriptingFindMethodByNameAndArgCount(klass, method, -1) : nullptr;
}

// A missing class and a missing method give the same error line, so the message alone does not
// tell which of the two failed.
ScriptingMethodPtr FindManagedMethodOrLog(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    ScriptingMethodPtr m = FindManagedMethod(assembly, nameSpace, className, method);
    if (m == nullptr)
        ErrorStringFormat("Unable to find method %s in [%s]%s.%s", method, assembly, nameSpace, className);
    return m;
}

// Reads the core-library image directly, so it does not depend on the MonoManager existing.
ScriptingClassPtr FindCorlibClassOrLog(const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = mr::GetCorlibImage()->FindClass(nameSpace, name);
    if (klass == nullptr)
        ErrorStringFormat("Unable to find corlib type %s.%s", nameSpace, name);
    return klass;
}

ScriptingMethodPtr FindCorlibMethodOrLog(const char* nameSpace, const char* className, const char* method)
{
    ScriptingClassPtr klass = mr::GetCorlibImage()->FindClass(nameSpace, className);
    ScriptingMethodPtr m = klass ? ScriptingFindMethodByNameAndArgCount(klass, method, -1) : nullptr;
    if (m == nullptr)
        ErrorStringFormat("Unable to find method %s in corlib %s.%s", method, nameSpace, className);
    return m;
}

// A flag only ever rejects; with no filter flag set, every method passes. Setting both the
// static-only and the instance-only flag rejects every method, because each method fails one of
// the two tests.
bool MethodFilterAccepts(int32_t flags, bool isInstance, int32_t parameterCount)
{
    if ((flags & kScriptingMethodStaticOnly) && isInstance)
        return false;
    if ((flags & kScriptingMethodInstanceOnly) && !isInstance)
        return false;
    if ((flags & kScriptingMethodNoArguments) && parameterCount != 0)
        return false;
    return true;
}

// Searches klass first and then its parents, and within a class takes the first match in list
// order, so a derived method hides a base one of the same name. With an argCount of 1, an overload
// taking two arguments is passed over and the search goes on, if need be into the base classes. A
// null klass gives an empty result because the loop never starts.
ScriptingMethodSearchResult ScriptingFindMethod(ScriptingClassPtr klass, const char* name, int32_t argCount, int32_t flags)
{
    // The flag that stops the base search is left out of this mask: it limits where to look, not
    // which methods qualify.
    bool filtered = (flags & (kScriptingMethodInstanceOnly | kScriptingMethodStaticOnly | kScriptingMethodNoArguments)) != 0;
    for (ScriptingClassPtr c = klass; c; c = c->parent)
    {
        for (const mr::Method& m : c->methods)
        {
            // Generic definitions are skipped even when name and count match.
            if (m.name != name || (argCount != -1 && m.GetParameterCount() != argCount) || m.IsGenericDefinition())
                continue;
            // Without a filter the kind of method is not examined and isInstance is reported as 0,
            // also for instance methods.
            if (!filtered)
                return ScriptingMethodSearchResult{&m, 0};
            // A method the filter rejects does not end the search. With the no-arguments flag, a
            // derived Play(int) is passed over and a parameterless Play() in a base class is still
            // found.
            if (MethodFilterAccepts(flags, m.IsInstance(), m.GetParameterCount()))
                return ScriptingMethodSearchResult{&m, m.IsInstance() ? 1 : 0};
        }
        if (flags & kScriptingMethodDontSearchBaseClasses)
            break;
    }
    return ScriptingMethodSearchResult{nullptr, 0};
}

ScriptingMethodPtr ScriptingFindMethodByNameAndArgCount(ScriptingClassPtr klass, const char* name, int32_t argCount)
{
    return klass ? ScriptingFindMethod(klass, name, argCount, 0).method : nullptr;
}

ScriptingMethodPtr ScriptingFindMethodByName(ScriptingClassPtr klass, const char* name)
{
    return ScriptingFindMethodByNameAndArgCount(klass, name, -1);
}

// Calls ScriptingFindClass directly, so unlike FindManagedMethod it does not take apart a
// className with slashes in it.
ScriptingMethodPtr ScriptingFindMethodInAssembly(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    ScriptingClassPtr klass = ScriptingFindClass(assembly, nameSpace, className);
    return klass ? ScriptingFindMethodByNameAndArgCount(klass, method, -1) : nullptr;
}

// Walks the hierarchy itself and limits each inner search to one class by adding the flag that
// stops the base search. When the caller set that flag too, the result for the first class is
// final, found or not.
ScriptingMethodPtr ScriptingFindMethodWithFlags(ScriptingClassPtr klass, const char* name, int32_t flags)
{
    for (ScriptingClassPtr c = klass; c; c = c->parent)
    {
        ScriptingMethodPtr m = ScriptingFindMethod(c, name, -1, flags | kScriptingMethodDontSearchBaseClasses).method;
        if (m || (flags & kScriptingMethodDontSearchBaseClasses))
            return m;
    }
    return nullptr;
}

// The stop class itself is not searched, so methods it declares are not found. With a null
// stopClass, or one that is not an ancestor, the walk goes up to the root.
ScriptingMethodPtr FindManagedMethodInHierarchy(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass)
{
    for (ScriptingClassPtr c = klass; c && c != stopClass; c = c->parent)
        if (ScriptingMethodPtr m = ScriptingFindMethod(c, name, -1, kScriptingMethodDontSearchBaseClasses).method)
            return m;
    return nullptr;
}

// Climbs past generic instances and definitions: for a generic instance whose parent is the plain
// class Base, the result is Base. The stop class is tested before the generic check, so it is
// returned even when it is generic itself, and it is also the answer when the walk runs out of
// parents.
ScriptingClassPtr ScriptingFirstNonGenericClass(ScriptingClassPtr klass, ScriptingClassPtr stopClass)
{
    for (ScriptingClassPtr c = klass; c; c = c->parent)
    {
        if (c == stopClass)
            return stopClass;
        if (!c->IsGenericInstance() && !c->IsGenericDefinition())
            return c;
    }
    return stopClass;
}

// The image is compared as well as the name, so a class called List`1 in another assembly does not
// count. The number after the backquote is the count of type parameters.
bool IsCorlibListClass(ScriptingClassPtr klass)
{
    return klass && klass->name == "List`1" && klass->image == mr::GetCorlibImage();
}

bool IsCorlibDictionaryClass(ScriptingClassPtr klass)
{
    return klass && klass->name == "Dictionary`2" && klass->image == mr::GetCorlibImage();
}

// Picks the field by its position, not by its name, and so depends on the field order of the core
// library's list class. The size test keeps index 1 in range. The pointer refers into the class's
// own field list.
ScriptingFieldPtr GetListItemsField(ScriptingClassPtr klass)
{
    if (!IsCorlibListClass(klass) || klass->fields.size() < 2)
        return nullptr;
    return &klass->fields[1];
}

// The message is cut at 1023 characters plus the terminator. An enum without an element class is
// named by its own type instead.
CoreString FormatUnsupportedEnumFieldMessage(ScriptingFieldPtr field, ScriptingClassPtr enumClass)
{
    // Named by the integer type the enum stands on, which is what cannot be stored.
    char* typeName = ScriptingTypeGetName(enumClass->elementClass ? enumClass->elementClass : enumClass);
    char buffer[1024];
    snprintf(buffer, sizeof(buffer), "Unsupported enum type '%s' used for field '%s' in class '%s'", typeName,
        field->name.c_str(), field->declaringClass->name.c_str());
    // The name was allocated by ScriptingTypeGetName and may be freed only now, after snprintf has
    // copied it into the buffer.
    ScriptingFree(typeName);
    return CoreString(buffer);
}

ScriptingClassPtr ScriptingClassFromName(ScriptingImagePtr image, const char* nameSpace, const char* name)
{
    return image ? image->FindClass(nameSpace, name) : nullptr;
}
// This query and those after it, down to ScriptingClassGetArrayElementSize, read through klass
// without a test, so the caller must pass a non-null class. The strings returned belong to the
// class and must not be freed.
const char* ScriptingClassGetName(ScriptingClassPtr klass) { return klass->name.c_str(); }
const char* ScriptingClassGetNamespace(ScriptingClassPtr klass) { return klass->nameSpace.c_str(); }
ScriptingClassPtr ScriptingClassGetParent(ScriptingClassPtr klass) { return klass->parent; }
ScriptingClassPtr ScriptingClassGetDeclaringType(ScriptingClassPtr klass) { return klass->declaringClass; }
ScriptingImagePtr ScriptingClassGetImage(ScriptingClassPtr klass) { return klass->image; }
const char* ScriptingClassGetAssemblyName(ScriptingClassPtr klass) { return klass->image ? klass->image->name.c_str() : ""; }
uint32_t ScriptingClassGetFlags(ScriptingClassPtr klass) { return klass->typeAttributes; }
bool ScriptingClassIsValueType(ScriptingClassPtr klass) { return klass->IsValueType(); }
bool ScriptingClassIsEnum(ScriptingClassPtr klass) { return klass->IsEnum(); }
// Null for a class that is not an enum, whereas elementClass by itself is also used for arrays.
ScriptingClassPtr ScriptingClassGetEnumBaseType(ScriptingClassPtr klass) { return klass->IsEnum() ? klass->elementClass : nullptr; }
bool ScriptingClassIsAbstract(ScriptingClassPtr klass) { return klass->IsAbstract(); }
bool ScriptingClassIsInterface(ScriptingClassPtr klass) { return klass->IsInterface(); }
bool ScriptingClassIsGeneric(ScriptingClassPtr klass) { return klass->IsGenericDefinition(); }
bool ScriptingClassIsInflated(ScriptingClassPtr klass) { return klass->IsGenericInstance(); }
int32_t ScriptingClassGetInstanceSize(ScriptingClassPtr klass) { return klass->instanceSize; }
int32_t ScriptingClassGetValueSize(ScriptingClassPtr klass) { return klass->valueSize; }
int32_t ScriptingClassGetArrayElementSize(ScriptingClassPtr klass) { return klass->GetElementSize(); }
bool ScriptingClassIsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr other) { return klass && klass->IsSubclassOf(other); }
bool ScriptingClassHasParent(ScriptingClassPtr klass, ScriptingClassPtr other) { return klass && klass->HasParent(other); }
bool ScriptingClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass)
{
    return klass && attributeClass && klass->HasAttribute(attributeClass, true);
}

// Appends to out without clearing it, so one vector can collect from several classes. Parents are
// not visited.
void ScriptingClassGetMethods(ScriptingClassPtr klass, std::vector<ScriptingMethodPtr>& out)
{
    // Iterating by reference matters: the address stored has to be that of the class's own
    // element, not of a loop copy that is gone after each turn.
    for (const mr::Method& m : klass->methods)
        out.push_back(&m);
}
void ScriptingClassGetFields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& out)
{
    for (const mr::Field& f : klass->fields)
        out.push_back(&f);
}
void ScriptingClassGetNestedTypes(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out)
{
    out.insert(out.end(), klass->nestedClasses.begin(), klass->nestedClasses.end());
}
// Looks through this class's field list only and does not climb to the parent, unlike the method
// search.
ScriptingFieldPtr ScriptingClassGetFieldByName(ScriptingClassPtr klass, const char* name)
{
    for (const mr::Field& f : klass->fields)
        if (f.name == name)
            return &f;
    return nullptr;
}
// A type and its class are the same pointer in this bridge, so the conversion is free in both
// directions.
ScriptingTypePtr ScriptingClassGetType(ScriptingClassPtr klass) { return klass; }
ScriptingSystemTypeObjectPtr ScriptingClassGetTypeObject(ScriptingClassPtr klass) { return klass ? klass->GetTypeObject() : nullptr; }
ScriptingClassPtr ScriptingClassFromType(ScriptingSystemTypeObjectPtr type) { return type ? type->GetClassDescriptor() : nullptr; }
// Handles single-dimension arrays only: any rank but 1 gives null, as does an element class
// without a means to make its array class.
ScriptingClassPtr ScriptingArrayClassOf(ScriptingClassPtr elementClass, int32_t rank)
{
    if (elementClass == nullptr || rank != 1 || elementClass->arrayClass == nullptr)
        return nullptr;
    return elementClass->arrayClass();
}

int32_t ScriptingTypeGetKind(ScriptingTypePtr type) { return type->typeCode; }
ScriptingClassPtr ScriptingTypeGetClass(ScriptingTypePtr type) { return type; }
ScriptingClassPtr ScriptingTypeGetClassOrElementClass(ScriptingTypePtr type) { return type->IsArray() ? type->elementClass : type; }
// Copies the name with its terminator, so "System.Int32" takes 13 bytes. The block comes from
// malloc and has to go back through free, which ScriptingFree does.
char* ScriptingTypeGetName(ScriptingTypePtr type)
{
    std::string name = type->GetFullName();
    char* out = static_cast<char*>(malloc(name.size() + 1));
    memcpy(out, name.c_str(), name.size() + 1);
    return out;
}
void ScriptingFree(void* memory) { free(memory); }

const char* ScriptingFieldGetName(ScriptingFieldPtr field) { return field->name.c_str(); }
uint32_t ScriptingFieldGetFlags(ScriptingFieldPtr field) { return field->flags; }
ScriptingClassPtr ScriptingFieldGetParent(ScriptingFieldPtr field) { return field->declaringClass; }
int32_t ScriptingFieldGetOffset(ScriptingFieldPtr field) { return field->offset; }
ScriptingTypePtr ScriptingFieldGetType(ScriptingFieldPtr field) { return field->typeClass; }
bool ScriptingFieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass) { return field->HasAttribute(attributeClass); }

const char* ScriptingMethodGetName(ScriptingMethodPtr method) { return method->name.c_str(); }
int32_t ScriptingMethodGetParamCount(ScriptingMethodPtr method) { return method->GetParameterCount(); }
// An index below zero or past the last parameter gives null instead of reading outside the
// parameter list.
ScriptingTypePtr ScriptingMethodGetParamType(ScriptingMethodPtr method, int32_t index)
{
    return index >= 0 && index < method->GetParameterCount() ? method->parameters[static_cast<size_t>(index)].typeClass : nullptr;
}
ScriptingTypePtr ScriptingMethodGetReturnType(ScriptingMethodPtr method) { return method->returnType; }
ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method) { return method->klass; }
bool ScriptingMethodIsInstance(ScriptingMethodPtr method) { return method->IsInstance(); }
bool ScriptingMethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attributeClass) { return method->HasAttribute(attributeClass); }
ScriptingObjectPtr ScriptingMethodInvoke(ScriptingMethodPtr method, void* target, void** arguments, ScriptingExceptionPtr* exception)
{
    return mr::Invoke(method, target, arguments, exception);
}

ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object) { return object ? object->klass : nullptr; }
void* ScriptingObjectUnbox(ScriptingObjectPtr object) { return mr::UnboxAddress(object); }
// Without an object there is no class to resolve an override in, so the method is handed back
// unchanged.
ScriptingMethodPtr ScriptingObjectGetVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method)
{
    return object ? object->klass->GetVirtualMethod(method) : method;
}

ScriptingImagePtr ScriptingGetCorlibImage() { return mr::GetCorlibImage(); }
ScriptingDomainPtr ScriptingGetDomain() { return mr::GetRootDomain(); }
ScriptingThreadPtr ScriptingThreadCurrent() { return mr::ThreadCurrent(); }
ScriptingThreadPtr ScriptingThreadAttach(ScriptingDomainPtr domain) { return mr::ThreadAttach(domain); }
void ScriptingThreadDetach(ScriptingThreadPtr thread) { mr::ThreadDetach(thread); }
bool ScriptingThreadIsAttached() { return mr::ThreadCurrent() != nullptr; }

void ScriptingCollectGarbage() { mr::CollectGarbage(); }

// The end hook comes before the begin hook in this signature and the two are swapped for the
// runtime's call. Both have the same type, so the compiler would not notice a mix-up.
mr::LivenessState* ScriptingLivenessBegin(ScriptingClassPtr filter, int32_t capacityHint, ScriptingLivenessReport report,
    void* userData, ScriptingLivenessHook endHook, ScriptingLivenessHook beginHook)
{
    return mr::LivenessBegin(filter, capacityHint, report, userData, beginHook, endHook);
}
void ScriptingLivenessFromRoot(ScriptingObjectPtr root, mr::LivenessState* state) { mr::LivenessFromRoot(root, state); }
void ScriptingLivenessFromStatics(mr::LivenessState* state) { mr::LivenessFromStatics(state); }
void ScriptingLivenessEnd(mr::LivenessState* state) { mr::LivenessEnd(state); }

void ScriptingShutdownNoOp() {}
