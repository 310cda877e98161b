/*
 * Carries messages from native code into script methods along two routes. SendMessageToScripts
 * looks a method up by name on each script component of a game object and adapts one managed
 * argument to its parameter; plugin messages join this route once ConvertMessageValue has turned
 * their value into a managed object. DispatchScriptMessage takes a numeric engine message for one
 * behaviour, finds the method in its script cache and unpacks the argument from MessageData. Both
 * pass the method's result on to StartCoroutineFromResult, but only after checking that the
 * behaviour outlived the call, since the script may have destroyed it.
 */
#include "Runtime/ScriptingBridge/ScriptMessages.h"

#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/PluginMessageQueue.h"
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// The outermost value counts as level 1, so level 10 is still converted and a value on level 11
// becomes null.
const int32_t kMaxMessageValueNesting = 10;
int32_t s_ConversionDepth = 0;

// Counts in its constructor and destructor, so each return path of ConvertMessageValue lowers the
// depth again. The counter is one plain static, shared by all conversions.
struct ConversionDepth
{
    ConversionDepth() { ++s_ConversionDepth; }
    ~ConversionDepth() { --s_ConversionDepth; }
};

// T has to be the exact payload type of klass, because the value is written straight into the
// object's memory. Null comes back when no object could be created.
template<class T>
ScriptingObjectPtr Box(ScriptingClassPtr klass, T value)
{
    ScriptingObjectPtr boxed = ScriptingObjectNew(klass);
    if (boxed)
        *static_cast<T*>(ScriptingObjectUnbox(boxed)) = value;
    return boxed;
}

// Depends on the order of the type codes: every code from kTypeBoolean to kTypeR8 counts as
// primitive.
bool IsPrimitive(int32_t code) { return code >= mr::kTypeBoolean && code <= mr::kTypeR8; }

bool ClassFits(ScriptingClassPtr argument, ScriptingClassPtr parameter)
{
    return argument == parameter || ScriptingClassIsSubclassOf(argument, parameter);
}

// A call the caller cannot give the arguments the method requires is reported and not made.
void ReportArgumentMismatch(Object& behaviour, ScriptingObjectPtr instance, ScriptingMethodPtr method, bool withArgument)
{
    const char* name = ScriptingMethodGetName(method);
    // The name the script asset stores; an instance linked without a script is named by its class.
    const MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(&behaviour);
    CoreString className = script ? MonoBehaviourGetScriptClassName(*script) : CoreString();
    if (className.empty())
        className = ScriptingClassGetName(ScriptingObjectGetClass(instance));
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, behaviour.GetInstanceID(),
        "Failed to call function %s of class %s\nCalling function %s with %s but the function requires %d.", name, className.c_str(), name,
        withArgument ? "1 parameter" : "no parameters", ScriptingMethodGetParamCount(method));
}

// Puts the argument into the call as the parameter's type; false when it does not fit.
bool AddAdaptedArgument(ScriptCall& call, ScriptingTypePtr parameter, ScriptingObjectPtr argument)
{
    // Each false below is returned before anything was added to the call, so the caller can drop
    // the record and try another way.
    const int32_t code = ScriptingTypeGetKind(parameter);
    ScriptingClassPtr argumentClass = argument ? ScriptingObjectGetClass(argument) : nullptr;
    const int32_t argumentCode = argumentClass ? ScriptingTypeGetKind(ScriptingClassGetType(argumentClass)) : 0;
    if (IsPrimitive(code))
    {
        if (argumentClass == nullptr)
            return false;
        if (argumentCode == code)
        {
            // With equal types the parameter reads straight from the box; no copy is made, and the
            // argument has to stay alive until the invoke.
            ScriptCallAddArgKind6(call, ScriptingObjectUnbox(argument));
            return true;
        }
        void* payload = ScriptingObjectUnbox(argument);
        // Differing numbers go through double, which holds each int32_t and float exactly. An int
        // 7 reaches a float parameter as 7.0, and a float 2.9 reaches an int parameter as 2. Only
        // float, double and int32_t take part; a bool or a byte on either side gives false.
        double value;
        if (argumentCode == mr::kTypeR4)
            value = *static_cast<float*>(payload);
        else if (argumentCode == mr::kTypeR8)
            value = *static_cast<double*>(payload);
        else if (argumentCode == mr::kTypeI4)
            value = *static_cast<int32_t*>(payload);
        else
            return false;
        if (code == mr::kTypeR8)
            ScriptCallAddDouble(call, value);
        else if (code == mr::kTypeR4)
            ScriptCallAddFloat(call, static_cast<float>(value));
        else if (code == mr::kTypeI4)
            ScriptCallAddInt(call, static_cast<int32_t>(value)); // truncated toward zero
        else
            return false;
        return true;
    }
    switch (code)
    {
        case mr::kTypeString:
            if (argumentCode != mr::kTypeString)
                return false;
            ScriptCallAddObject(call, argument);
            return true;
        case mr::kTypeObject:
            ScriptCallAddObject(call, argument);
            return true;
        case mr::kTypeValueType:
            // A struct has to match exactly, as its bytes are passed by address and a different
            // layout would be misread.
            if (argumentClass == nullptr || argumentClass != ScriptingTypeGetClass(parameter))
                return false;
            ScriptCallAddArgKind6(call, ScriptingObjectUnbox(argument));
            return true;
        case mr::kTypeClass:
            if (argumentClass == nullptr || !ClassFits(argumentClass, ScriptingTypeGetClass(parameter)))
                return false;
            ScriptCallAddObject(call, argument);
            return true;
        default:
            return false;
    }
}
} // namespace

// Takes zero or one parameter. An argument for a method without parameters is ignored; a method
// with one parameter needs a non-null argument, and one with more is reported and not called. Null
// is returned for a refused call as well as for a throw, and only the throw fills the cell.
ScriptingObjectPtr CallScriptMethodWithArgument(Object& behaviour, ScriptingObjectPtr instance, ScriptingMethodPtr method,
    ScriptingObjectPtr argument, ScriptingExceptionPtr* exception)
{
    // The refusals below return before ScriptCallInvoke, which would otherwise do the clearing.
    if (exception)
        *exception = nullptr;
    const int32_t count = ScriptingMethodGetParamCount(method);
    ScriptCall call;
    ScriptCallInitWithTarget(call, instance, method);
    // The exception goes to the caller through the cell; SendMessageToScripts reports it, and
    // logging here would report it twice.
    call.logExceptions = 0;
    call.contextInstanceID = behaviour.GetInstanceID();
    if (count > 0 && (argument == nullptr || count > 1))
    {
        ReportArgumentMismatch(behaviour, instance, method, argument != nullptr);
        return nullptr;
    }
    if (count == 1 && !AddAdaptedArgument(call, ScriptingMethodGetParamType(method, 0), argument))
    {
        // The managed side converts what the engine cannot.
        ScriptingMethodPtr invokeMember = GetCoreModuleScriptingClasses().setupCoroutineInvokeMember;
        if (invokeMember == nullptr)
            return nullptr;
        // The first record is abandoned; this one passes the instance, the method's name and the
        // unconverted argument as three ordinary arguments.
        ScriptCall fallback;
        ScriptCallInitWithMethod(fallback, invokeMember);
        fallback.logExceptions = 0;
        fallback.contextInstanceID = behaviour.GetInstanceID();
        ScriptCallAddObject(fallback, instance);
        ScriptCallAddString(fallback, ScriptingStringFromUtf8(ScriptingMethodGetName(method)));
        ScriptCallAddObject(fallback, argument);
        return ScriptCallInvoke(fallback, exception);
    }
    return ScriptCallInvoke(call, exception);
}

// False means only that the method threw. With no instance, no method or a method that takes
// parameters, nothing is called and the answer is true.
bool CallScriptMethod(MonoBehaviour& behaviour, ScriptingMethodPtr method)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr || method == nullptr || ScriptingMethodGetParamCount(method) != 0)
        return true;
    ScriptingExceptionPtr exception = nullptr;
    behaviour.CallMethod(method, &exception);
    return exception == nullptr;
}

bool CallScriptMethodByName(MonoBehaviour& behaviour, const char* name)
{
    const MonoScriptCache* cache = behaviour.GetScriptCache();
    ScriptingMethodPtr method = cache ? ScriptingFindMethodWithFlags(cache->klass, name, kScriptingMethodNoArguments) : nullptr;
    if (method == nullptr)
        return false;
    // The outcome is ignored: true means that the method was found, even when it threw.
    CallScriptMethod(behaviour, method);
    return true;
}

bool SendMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    if (!gameObject.IsActive())
        return false;
    // This only warns; the message is still sent.
    if (GetObjectModeFlags() & 4)
        ReportLogMessage("SendMessage cannot be called during Awake, CheckConsistency, or OnValidate.", 0, __FILE__, __LINE__, kLogModeWarning, 0);
    const Type* scriptType = TypeOf(MonoBehaviour);
    const int32_t gameObjectID = gameObject.GetInstanceID();
    bool called = false;
    // A script may add or remove components while it runs: the count is read again at every step.
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentAtIndex(i);
        // Compares for the exact native type, which is what makes the cast to MonoBehaviour below
        // valid.
        if (component == nullptr || component->GetType() != scriptType)
            continue;
        ScriptingObjectPtr instance = ScriptingObjectHandleGetObject(component->GetScriptingObjectHandle());
        if (instance == nullptr)
            continue;
        ScriptingMethodPtr method = FindScriptMethodCached(ScriptingObjectGetClass(instance), methodName);
        if (method == nullptr)
            continue;
        ScriptingExceptionPtr exception = nullptr;
        // The method may destroy its behaviour or the game object: both are asked for by identifier.
        const int32_t componentID = component->GetInstanceID();
        MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(component);
        ScriptingObjectPtr result = CallScriptMethodWithArgument(*component, instance, method, argument, &exception);
        if (exception)
            ReportManagedException(exception, componentID, nullptr, true);
        else if (MonoBehaviourOutlivedCall(behaviour, componentID) && behaviour.IsInstanceAlive())
            StartCoroutineFromResult(behaviour, method, result);
        // The pointer is compared too, so an identifier that now belongs to another object also
        // ends the loop. Going on would read the component list of a destroyed game object.
        if (FindRegisteredObject(gameObjectID) != &gameObject)
            return true;
        // Set once a method was found, even if it threw or its argument was refused.
        called = true;
    }
    return called;
}

ScriptingObjectPtr ConvertMessageValue(const PluginMessageValue& value)
{
    ConversionDepth depth;
    MonoManager* manager = GetMonoManagerPtr();
    if (s_ConversionDepth > kMaxMessageValueNesting || manager == nullptr)
        return nullptr;
    const CorlibScriptingClasses& corlib = manager->m_CorlibClasses;
    switch (value.type)
    {
        case kPluginValueInteger:
            return Box<int32_t>(corlib.int32, value.intValue);
        case kPluginValueFloat:
            return Box<float>(corlib.single, value.floatValue);
        case kPluginValueText:
            return ScriptingStringFromUtf8Len(value.text.text ? value.text.text : "", value.text.length);
        case kPluginValueArray:
        {
            const int32_t count = value.arrayCount > 0 ? value.arrayCount : 0;
            ScriptingArrayPtr array = ScriptingArrayCreate(corlib.systemObject, 8, count);
            // Elements recurse through this function, so each nested array goes one level deeper.
            // Without source elements the new array keeps its nulls.
            for (int32_t i = 0; array && value.array && i < count; ++i)
                ScriptingArraySetRef(array, i, ConvertMessageValue(value.array[i]));
            return array;
        }
        default:
            return nullptr;
    }
}

// The null check comes first, so nothing is converted for a missing target. A value that converts
// to null is sent as no argument, and a method with a parameter then reports a mismatch.
bool DeliverPluginMessageToScripts(GameObject* target, const char* methodName, const PluginMessageValue& value)
{
    return target && SendMessageToScripts(*target, methodName ? methodName : "", ConvertMessageValue(value));
}

namespace
{
// The script's method for an engine message, when the behaviour has an instance that is no state machine.
ScriptingMethodPtr MessageMethod(MonoBehaviour& behaviour, int32_t messageID)
{
    MonoScriptCache* cache = behaviour.GetScriptCache();
    if (cache == nullptr || cache->isStateMachineBehaviour || !behaviour.IsInstanceAlive() || messageID < 0)
        return nullptr;
    // Message methods lie behind the fixed slots: message 3 is at kScriptMethodSlotCount + 3. A
    // negative ID would reach into the fixed slots, hence the check above.
    return cache->Method(kScriptMethodSlotCount + messageID);
}

// Puts the message's argument into the call; false when the call must not be made.
bool AddMessageArgument(ScriptCall& call, MonoBehaviour& behaviour, ScriptingMethodPtr method, const MessageData& data)
{
    // The type records are compared by address. A type that matches none of the records below has
    // its payload read as an Object pointer, so a new plain value type needs a branch of its own.
    const Type* type = data.parameterClass;
    // A message sent without its argument cannot fill the parameter: the runtime would read a value that
    // is not there.
    if (type == nullptr || type == &g_NonObjectTypeRecord_void)
    {
        ReportArgumentMismatch(behaviour, call.target, method, false);
        return false;
    }
    if (type == &g_NonObjectTypeRecord_int)
        ScriptCallAddInt(call, static_cast<int32_t>(data.payload));
    else if (type == &g_NonObjectTypeRecord_bool)
        ScriptCallAddBool(call, data.payload != 0);
    else if (type == &g_NonObjectTypeRecord_float)
    {
        float value;
        // The payload carries the float's bit pattern, not its value: 0x3F800000 has to become
        // 1.0, whereas a numeric cast would give 1065353216.
        const uint32_t bits = static_cast<uint32_t>(data.payload);
        memcpy(&value, &bits, sizeof(value));
        ScriptCallAddFloat(call, value);
    }
    else if (type == &g_NonObjectTypeRecord_Collision)
    {
        IPhysics* physics = GetPhysicsInterface();
        // Without a physics module the script receives null.
        ScriptCallAddObject(call, physics ? physics->CreateManagedCollision(reinterpret_cast<const void*>(data.payload)) : nullptr);
    }
    else if (type == &g_NonObjectTypeRecord_MonoObject)
    {
        // A managed object travels in data.extra, unlike the other kinds, which use data.payload.
        // A null object skips the class check and is passed on as null.
        ScriptingObjectPtr object = reinterpret_cast<ScriptingObjectPtr>(data.extra);
        ScriptingClassPtr expected = ScriptingMethodGetParamCount(method) > 0 ? ScriptingTypeGetClass(ScriptingMethodGetParamType(method, 0)) : nullptr;
        ScriptingClassPtr actual = object ? ScriptingObjectGetClass(object) : nullptr;
        if (actual && expected && !ClassFits(actual, expected))
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, behaviour.GetInstanceID(),
                "%s couldn't be called because the expected parameter %s doesn't match %s.", ScriptingMethodGetName(method),
                ScriptingClassGetName(expected), ScriptingClassGetName(actual));
            return false;
        }
        ScriptCallAddObject(call, object);
    }
    else
        ScriptCallAddObject(call, ScriptingObjectForNative(reinterpret_cast<Object*>(data.payload)));
    return true;
}
} // namespace

// receiver has to be a MonoBehaviour, as the cast is unchecked. A message without a matching
// method is dropped silently.
void DispatchScriptMessage(Component* receiver, int32_t messageID, MessageData& data)
{
    MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(receiver);
    ScriptingMethodPtr method = MessageMethod(behaviour, messageID);
    const MessageIdentifier* message = GetMessageIdentifierByID(messageID);
    if (method == nullptr || message == nullptr)
        return;
    if ((message->options & kMessageScriptsOnlyWhenEnabled) && !behaviour.GetEnabled())
        return;
    ScriptCall call;
    ScriptCallInitWithTarget(call, behaviour.GetInstance(), method);
    call.contextInstanceID = behaviour.GetInstanceID();
    // A method without parameter takes the message without its argument.
    if (ScriptingMethodGetParamCount(method) > 0 && !AddMessageArgument(call, behaviour, method, data))
        return;
    ScriptingExceptionPtr exception = nullptr;
    // The method may destroy the behaviour: the registry is asked before it is read again.
    const int32_t instanceID = behaviour.GetInstanceID();
    // logExceptions keeps its initial 1, so ScriptCallInvoke reports a throw itself and the cell
    // here only decides whether the result is looked at.
    ScriptingObjectPtr result = ScriptCallInvoke(call, &exception);
    if (exception == nullptr && MonoBehaviourOutlivedCall(behaviour, instanceID) && behaviour.IsInstanceAlive())
        StartCoroutineFromResult(behaviour, method, result);
}

// Looks only for the method. The enabled state is not considered, so DispatchScriptMessage may
// still skip a message this answers true for.
bool ScriptWillHandleMessage(Component* receiver, int32_t messageID, MessageData&)
{
    return MessageMethod(*static_cast<MonoBehaviour*>(receiver), messageID) != nullptr;
}
