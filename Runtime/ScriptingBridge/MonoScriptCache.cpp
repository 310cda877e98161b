/*
 * Builds and hands out one record per managed script class, so that the engine can call script
 * methods by slot number instead of looking names up. MonoScriptCacheLookupOrCreate asks the
 * registry first and falls back to MonoScriptCacheCreate, which classifies the class, fills the
 * method table and then runs the registered callbacks. Modules must register their slots before a
 * record is built, since the table is filled once. A user of a record pairs
 * MonoScriptCacheAcquire, which also puts it in the registry, with MonoScriptCacheRelease, which
 * may lead to the registry's own reference being dropped.
 */
#include "Runtime/ScriptingBridge/MonoScriptCache.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
const char kCacheLogSource[] = "Runtime/Mono/MonoScriptCache";
const uint32_t kRejectionMode = 2052;

// Indexed by ScriptMethodSlot, so the order must follow that enum. Start and Main stand twice, at
// 5 and 6 and again at 11 and 12, and CheckFixedSlot treats the two places differently. The null
// entries, 22 to 28, are the slots RegisterScriptMethodSlot may fill.
const char* const kSlotNames[kScriptMethodSlotCount] = {"Update", "LateUpdate", "FixedUpdate", "Awake", "__internalAwake", "Start", "Main",
    "OnRenderObject", "OnEnable", "OnDisable", "OnDisableINTERNAL", "Start", "Main", "OnRenderImage", "OnDrawGizmos", "OnGUI", "OnValidate",
    "OnSerializeNetworkView", "OnNetworkInstantiate", "OnDestroy", "OnAudioFilterRead", "OnDidApplyAnimationProperties", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

// Claim on a free slot. The name is kept as the caller's pointer and not copied, so the string
// must stay alive as long as records are built.
struct ModuleSlot
{
    const char* name = nullptr;
    ScriptMethodSlotCheck check = nullptr;
};
ModuleSlot g_ModuleSlots[kScriptMethodSlotCount];

// Logs a refusal without raising, so building the record goes on with the slot left empty.
// Instance ID 0 stands in for a missing owner or manager.
void Reject(const std::string& message, Object* owner)
{
    MonoManager* manager = GetMonoManagerPtr();
    ReportLogMessage(message.c_str(), 0, kCacheLogSource, 0, kRejectionMode, owner ? owner->GetInstanceID() : 0, manager ? manager->GetInstanceID() : 0);
}

// Compares for the exact IEnumerator class: a method declared to return a type that implements it
// does not count as a coroutine. Without a MonoManager the answer is false.
bool ReturnsEnumerator(ScriptingMethodPtr method)
{
    const CorlibScriptingClasses* corlib = GetMonoManagerPtr() ? &GetMonoManagerScriptTable() : nullptr;
    return corlib && method->returnType && method->returnType == corlib->iEnumerator;
}

// A parameter carries its class directly or a getter that yields it; null when it has neither,
// which CheckScriptMethodSignature counts as a mismatch.
ScriptingClassPtr ParameterClass(const mr::MethodParameter& parameter)
{
    return parameter.typeClass ? parameter.typeClass : parameter.typeGetter ? parameter.typeGetter() : nullptr;
}
} // namespace

bool CheckScriptMethodSignature(ScriptingMethodPtr method, ScriptingClassPtr klass, const ScriptingClassPtr* expected, int32_t count, Object* owner)
{
    const std::string where = "Script error (" + klass->name + "): " + method->name + ".\n";
    // The count is settled first because the loop below indexes the method's parameters up to
    // count.
    if (method->GetParameterCount() != count)
    {
        Reject(where + "The function must have exactly " + std::to_string(count) + " parameters.\nThe function will be ignored.", owner);
        return false;
    }
    const CorlibScriptingClasses* corlib = GetMonoManagerPtr() ? &GetMonoManagerScriptTable() : nullptr;
    bool matches = true;
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingClassPtr parameter = ParameterClass(method->parameters[i]);
        // System.Object is accepted before the expected class is looked at, so it passes even when
        // that class was not found and is null.
        if (corlib && parameter == corlib->systemObject)
            continue;
        // The test runs from what is sent to what is declared. For a slot that sends a
        // RenderTexture, a parameter of one of its base classes passes, while a class derived from
        // RenderTexture fails.
        matches &= parameter && expected[i] && expected[i]->HasParent(parameter);
    }
    if (matches)
        return true;
    // Joins the expected names for the message, such as "A and B" for two classes; a class that
    // could not be found shows as "?".
    std::string names;
    for (int32_t i = 0; i < count; ++i)
        names += (i ? " and " : "") + (expected[i] ? expected[i]->GetFullName() : std::string("?"));
    Reject("Script error(" + klass->name + "): " + method->name + ".\nThe function parameters have to be of type: " + names + ".\nThe function will be ignored.",
        owner);
    return false;
}

namespace
{
// The method of a fixed slot, or null when the class's method of that name does not fit the slot.
ScriptingMethodPtr CheckFixedSlot(int32_t slot, ScriptingMethodPtr method, ScriptingClassPtr klass, Object* owner)
{
    // The slots whose callers hand over arguments take exactly those.
    switch (slot)
    {
        case kSlotOnAudioFilterRead:
        {
            // Without a MonoManager both expected classes are null and the method is refused, as
            // no parameter can then be matched.
            const CorlibScriptingClasses* corlib = GetMonoManagerPtr() ? &GetMonoManagerScriptTable() : nullptr;
            const ScriptingClassPtr expected[2] = {corlib ? corlib->singleArray : nullptr, corlib ? corlib->int32 : nullptr};
            return CheckScriptMethodSignature(method, klass, expected, 2, owner) ? method : nullptr;
        }
        case kSlotOnRenderImage:
        {
            const ScriptingClassPtr texture = FindCoreModuleClass("RenderTexture");
            const ScriptingClassPtr expected[2] = {texture, texture};
            return CheckScriptMethodSignature(method, klass, expected, 2, owner) ? method : nullptr;
        }
        case kSlotOnSerializeNetworkView:
        {
            // The stream alone, or the stream and the message's information.
            const ScriptingClassPtr expected[2] = {FindCoreModuleClass("BitStream"), FindCoreModuleClass("NetworkMessageInfo")};
            // One parameter is checked against the stream alone. Any other count is checked as
            // two, so a method with none or three is refused with a message that asks for two.
            const int32_t count = method->GetParameterCount() == 1 ? 1 : 2;
            return CheckScriptMethodSignature(method, klass, expected, count, owner) ? method : nullptr;
        }
        case kSlotOnNetworkInstantiate:
        {
            const ScriptingClassPtr expected[1] = {FindCoreModuleClass("NetworkMessageInfo")};
            return CheckScriptMethodSignature(method, klass, expected, 1, owner) ? method : nullptr;
        }
        default: break;
    }
    // The slots not handled above are called without arguments, so a parameter rules the method
    // out.
    if (method->GetParameterCount() > 0)
    {
        Reject("Script error (" + klass->name + "): " + method->name + "() can not take parameters.", owner);
        return nullptr;
    }
    if (ReturnsEnumerator(method))
    {
        // This is how a coroutine Start is told from a plain one. A Start that returns IEnumerator
        // leaves slot 5 null and fills slot 11; a plain Start fills both. Main does the same with
        // slots 6 and 12. No refusal is logged, since the method is still usable through the later
        // slot.
        if (slot == kSlotStartCheck || slot == kSlotMainCheck)
            return nullptr;
        if (slot != kSlotStart && slot != kSlotMain)
        {
            Reject("Script error (" + klass->name + "): " + method->name + "() can not be a coroutine.", owner);
            return nullptr;
        }
    }
    return method;
}

// An engine message's method: no parameter, or the one parameter the message hands over.
ScriptingMethodPtr CheckMessageMethod(const MessageIdentifier& message, ScriptingMethodPtr method, ScriptingClassPtr klass, Object* owner)
{
    // The notice comes before the parameter check and does not decide the result: the method can
    // still be accepted below.
    if (strcmp(message.name, "OnLevelWasLoaded") == 0)
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, owner ? owner->GetInstanceID() : 0, "%s was found on %s\n%s", message.name,
            klass->name.c_str(),
            "This message has been deprecated and will be removed in a later version of Orvix.\nAdd a delegate to SceneManager.sceneLoaded "
            "instead to get notifications after scene loading has completed");
    const int32_t count = method->GetParameterCount();
    if (count == 0)
        return method;
    std::string reason;
    // The message's parameter type is its engine type; the script parameter name, when given, names the
    // managed class that stands for it. An engine class parameter must be able to hold what is sent: the
    // message's class or one of its bases.
    const Type* type = message.parameterClass;
    // A message without a parameter type sends nothing, so a declared parameter could not be
    // filled. The later branch relies on type being non-null here.
    if (count == 1 && type == nullptr)
        reason = "The message may not have any parameters.\n";
    else if (count == 1)
    {
        ScriptingClassPtr parameter = method->parameters[0].typeClass;
        const CorlibScriptingClasses& corlib = GetMonoManagerScriptTable();
        const Type* native = parameter ? MonoManagerExactNativeType(GetMonoManager(), parameter) : nullptr;
        // Any one of four grounds is enough: System.Object, a message whose type is the
        // managed-object record, the managed class the message names, or a fitting engine type.
        // For the last, a message that sends a Transform fits a method declared with Component,
        // but not the other way round. The derivation test is made only when both types have a
        // runtime index.
        const bool accepted = parameter == corlib.systemObject || type == &g_NonObjectTypeRecord_MonoObject ||
                              (parameter && message.parameterTypeName && parameter == FindCoreModuleClass(message.parameterTypeName)) ||
                              (native && (native == type || (type->runtimeTypeIndex != kTypeIndexUnassigned &&
                                                                native->runtimeTypeIndex != kTypeIndexUnassigned && type->IsDerivedFrom(native))));
        if (accepted)
            return method;
        reason = std::string("This message parameter has to be of type: ") + (type->name ? type->name : "") + "\n";
    }
    else
        reason = "The message must have 0 or 1 parameters.\n";
    Reject(std::string("Script error: ") + message.name + "\n" + reason + "The message will be ignored.", owner);
    return nullptr;
}

// Fills the table from one name lookup over the class and its bases. The lookup holds a single
// method per name, so one overload is tried for a slot, and if it is refused the slot stays null.
void FillMethods(MonoScriptCache& cache, Object* owner)
{
    ScriptingClassPtr klass = cache.klass;
    const dynamic_array<MessageIdentifier*>& messages = GetMessageIdentifiers();
    // Fixed slots come first and the messages follow by their ID: with 29 fixed slots, message 4
    // lands at index 33. IDs must therefore stay below the number of messages.
    cache.methods.resize(kScriptMethodSlotCount + messages.size(), nullptr);
    // Derived first; walking backwards lets a derived method replace its base's and, within one class,
    // the first method of a name win.
    std::vector<ScriptingMethodPtr> collected;
    ScriptingClassPtr engineObject = FindCoreModuleClass("Object");
    for (ScriptingClassPtr c = klass; c; c = c->parent)
    {
        for (const mr::Method& m : c->methods)
            collected.push_back(&m);
        // The engine's Object class is the last one collected, which keeps the methods of its own
        // bases out of the lookup. If that class is not found the walk runs to the root.
        if (c == engineObject)
            break;
    }
    std::map<std::string, ScriptingMethodPtr> byName;
    for (auto it = collected.rbegin(); it != collected.rend(); ++it)
        if ((*it)->IsInstance())
            byName[(*it)->name] = *it;
    for (int32_t slot = 0; slot < kScriptMethodSlotCount; ++slot)
    {
        if (kSlotNames[slot] == nullptr)
        {
            const ModuleSlot& module = g_ModuleSlots[slot];
            auto found = module.name ? byName.find(module.name) : byName.end();
            if (found != byName.end())
                cache.methods[slot] = module.check(found->second, klass, owner);
            continue;
        }
        auto found = byName.find(kSlotNames[slot]);
        if (found != byName.end())
            cache.methods[slot] = CheckFixedSlot(slot, found->second, klass, owner);
    }
    for (const MessageIdentifier* message : messages)
    {
        // Messages that scripts do not receive keep a null entry, and a negative ID would index
        // into the fixed slots.
        if (message == nullptr || !(message->options & kMessageScriptsReceive) || message->messageID < 0)
            continue;
        auto found = byName.find(message->name);
        if (found != byName.end())
            cache.methods[kScriptMethodSlotCount + message->messageID] = CheckMessageMethod(*message, found->second, klass, owner);
    }
}

FixedCallbackList<void(MonoScriptCache&)> s_CacheCreatedCallbacks;

// Order taken from the class's managed attribute; 0, the value for no order, when there is no
// attribute manager.
int32_t DefaultExecutionOrder(ScriptingClassPtr klass)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    return attributes ? attributes->CallGetDefaultExecutionOrderFor(klass) : 0;
}
} // namespace

// The count starts at 1 for the creator's reference, which becomes the registry's once the record
// is registered. Class and key are set by MonoScriptCacheCreate.
MonoScriptCache::MonoScriptCache()
    : referenceCount(1), klass(nullptr), methods(kMemDynamicArray), scriptType(kScriptTypeNotInitialized), key(0),
      isStateMachineBehaviour(false), isSharedBetweenAnimators(false), executionOrder(0), fieldCommands(nullptr)
{
}

bool RegisterScriptMethodSlot(int32_t slot, const char* name, ScriptMethodSlotCheck check)
{
    if (slot < 0 || slot >= kScriptMethodSlotCount || kSlotNames[slot] != nullptr || name == nullptr || check == nullptr)
        return false;
    ModuleSlot& module = g_ModuleSlots[slot];
    // Names are compared by content, so a module may register the same name again, which replaces
    // the check; a different name is turned down.
    if (module.name != nullptr && std::strcmp(module.name, name) != 0)
        return false;
    module.name = name;
    module.check = check;
    return true;
}

// A null class gives a key of all one bits, so every lookup for a missing class uses the same key.
uint64_t MonoScriptCacheKeyForClass(ScriptingClassPtr klass) { return ~static_cast<uint64_t>(reinterpret_cast<uintptr_t>(klass)); }

// The early returns below leave the method table empty, the order as passed in and the callbacks
// uncalled. Method() then answers null for any slot, so such a record can be asked like a full
// one.
MonoScriptCache* MonoScriptCacheCreate(ScriptingClassPtr klass, Object* owner, int32_t executionOrder)
{
    MonoScriptCache* cache = OrvixNew<MonoScriptCache>(kMemScriptManager);
    cache->klass = klass;
    cache->key = MonoScriptCacheKeyForClass(klass);
    cache->executionOrder = executionOrder;
    if (klass == nullptr)
    {
        cache->scriptType = kScriptTypeScriptMissing;
        return cache;
    }
    if (klass->IsAbstract() || klass->IsInterface())
    {
        cache->scriptType = kScriptTypeClassIsAbstract;
        return cache;
    }
    if (klass->IsGenericDefinition() || klass->IsGenericInstance())
    {
        cache->scriptType = kScriptTypeClassIsGeneric;
        return cache;
    }
    ScriptingClassPtr behaviour = FindCoreModuleClass("MonoBehaviour");
    ScriptingClassPtr scriptable = FindCoreModuleClass("ScriptableObject");
    if (behaviour && klass->HasParent(behaviour))
        cache->scriptType = kScriptTypeMonoBehaviour;
    else if (scriptable && klass->HasParent(scriptable))
        cache->scriptType = kScriptTypeScriptableObject;
    else
    {
        cache->scriptType = kScriptTypeClassNotDerived;
        return cache;
    }
    FillMethods(*cache, owner);
    // An order given by the caller wins; the attribute is asked only when that order is 0.
    if (cache->executionOrder == 0)
        cache->executionOrder = DefaultExecutionOrder(klass);
    // Runs after the table and the order are set, because callbacks are handed a finished record.
    s_CacheCreatedCallbacks.Invoke(*cache);
    return cache;
}

void RegisterScriptCacheCreatedCallback(ScriptCacheCreatedCallback callback)
{
    // A second registration of the same callback is dropped, so it runs once per record.
    if (callback && !s_CacheCreatedCallbacks.IsRegistered(callback))
        s_CacheCreatedCallbacks.Register(callback);
}

void UnregisterScriptCacheCreatedCallback(ScriptCacheCreatedCallback callback) { s_CacheCreatedCallbacks.Unregister(callback); }

MonoScriptCache* MonoScriptCacheLookupOrCreate(ScriptingClassPtr klass, Object* owner, int32_t executionOrder)
{
    if (MonoScriptCache* found = MonoManagerFindScriptCache(MonoScriptCacheKeyForClass(klass)))
    {
        // An order of 0 means the caller has none and leaves the shared value alone; any other
        // value changes it for all users of the class.
        if (executionOrder != 0)
            found->executionOrder = executionOrder;
        return found;
    }
    return MonoScriptCacheCreate(klass, owner, executionOrder);
}

void MonoScriptCacheAcquire(MonoScriptCache& cache)
{
    // A fresh record goes from 1 to 2 here: one reference for the registry, one for the caller.
    // When the caller releases it the count is back at 1, and MonoScriptCacheRelease tells the
    // manager, which can then drop the last one.
    cache.referenceCount.fetch_add(1);
    MonoManagerRegisterScriptCache(cache);
}

bool MonoScriptCacheDropReference(MonoScriptCache* cache)
{
    // fetch_sub returns the count before the subtraction, so 1 means this call took the last
    // reference and must free the record.
    if (cache == nullptr || cache->referenceCount.fetch_sub(1) != 1)
        return false;
    DestroyFieldCommandListSet(cache->fieldCommands.load());
    OrvixDelete(cache, kMemScriptManager);
    return true;
}

void MonoScriptCacheRelease(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return;
    // The key is copied out first, because the record must not be read after the reference is
    // given up: another thread may free it from then on.
    const uint64_t key = cache->key;
    if (!MonoScriptCacheDropReference(cache))
        MonoManagerReleaseScriptCache(key);
}

bool IsValidScriptType(int32_t type) { return type >= 0 && type <= 2; }

CoreString ScriptTypeErrorMessage(int32_t type, const char* className)
{
    const char* name = className && className[0] ? className : "Unknown";
    const char* format;
    switch (type)
    {
        case kScriptTypeNotInitialized: format = "The class named '%s' is not yet initialized!"; break;
        case kScriptTypeClassNotDerived: format = "The class named '%s' is not derived from MonoBehaviour or ScriptableObject!"; break;
        case kScriptTypeClassMissing: format = "The class named '%s' does not exist!"; break;
        case kScriptTypeClassIsAbstract: format = "The class named '%s' is abstract. The script class can't be abstract!"; break;
        case kScriptTypeClassIsInterface: format = "The class named '%s' is an interface. The script can't be an interface!"; break;
        case kScriptTypeClassIsGeneric: format = "The class named '%s' is generic. Generic MonoBehaviours are not supported!"; break;
        // A missing script has no class to name, so this text is returned as it is. Types without
        // an error give an empty string.
        case kScriptTypeScriptMissing: return CoreString("The referenced script on this Behaviour is missing!");
        default: return CoreString();
    }
    // snprintf cuts the text to 511 characters plus the ending zero, so a very long class name
    // shortens the message.
    char buffer[512];
    snprintf(buffer, sizeof(buffer), format, name);
    return CoreString(buffer);
}
