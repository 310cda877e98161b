/*
 * Turns a stretch of clip time into calls on script methods. The two pass functions bound the
 * loops that the window walk visits, FireAnimationEvents passes the selected events on, and
 * SendAnimationEvent finds the named method on the script components, builds its argument and
 * invokes it. The state and clip context travels on the event itself: it is set before the
 * argument is built, read when a managed event is filled, and cleared after the call. Since a
 * called method can destroy objects or change component lists, objects are held by reference and
 * resolved again after the call.
 */
#include "Modules/Animation/AnimationEvents.h"

#include <climits>
#include <cstring>

#include "Modules/Animation/AnimationClip.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

int32_t AnimationEventPassCount(float time, float length, bool looping)
{
    // The negated comparison also sends a NaN time here, giving one pass. A time of 2.5 in a
    // looping clip of length 1 goes on instead and gives floor(2.5) + 1 = 3 passes.
    if (!(time >= length) || length == 0.0f || !looping)
        return 1;
    // A negative length (a stored clip that stops before it starts) gives a count below 1 for times past
    // zero: no pass runs then.
    // In single precision, as the window itself: from 2^24 loops on the added loop is lost to rounding.
    const float passes = std::floor(time / length) + 1.0f;
    // Length -1 and time 0.5 give floor(-0.5) + 1 = 0 and end here; a NaN quotient fails the
    // comparison too.
    if (!(passes >= 1.0f))
        return 0;
    // Converting a float of 2^31 or more to int32_t is undefined, so larger counts and infinity
    // are capped before the cast.
    if (!(passes < 2147483648.0f))
        return INT32_MAX;
    return static_cast<int32_t>(passes);
}

int32_t AnimationEventFirstForwardPass(const dynamic_array<AnimationEvent>& events, float previous, float length, int32_t passes)
{
    // This also covers a NaN length, and it keeps the division below away from zero. With more
    // than one pass the list must not be empty, because its first element is read next; the window
    // walk returns early on an empty list.
    if (!(length > 0.0f) || passes <= 1)
        return 0;
    // The latest event decides: a pass whose latest event lies at or before the previous time has
    // nothing left to fire. With length 1, latest event 0.9 and previous time 10.2, floor(9.3) - 1
    // gives pass 8; passes 8 and 9 are walked without firing and pass 10 holds the first candidate
    // at 10.9.
    float latest = events[0].time;
    for (const AnimationEvent& event : events)
        latest = event.time > latest ? event.time : latest;
    // One pass early, so rounding of the pass starts never skips a pass that fires.
    const double first = std::floor(static_cast<double>((previous - latest) / length)) - 1.0;
    // A NaN fails this test as well and starts the walk at pass 0.
    if (!(first > 0.0))
        return 0;
    // The result is held to the last pass, so at least that one is walked, and the cast stays
    // within the integer range however large the quotient is.
    return first < static_cast<double>(passes - 1) ? static_cast<int32_t>(first) : passes - 1;
}

void FireAnimationEvents(AnimationClip& clip, const ClipEventSample& sample, Component& target)
{
    // The clip's own list is passed by reference, so the context pointers are written onto the
    // clip's events for the length of a call. They point into the sample, which must outlive this
    // walk. The legacy state is null here, which makes a managed event report source 2.
    ForEachAnimationEventInWindow(clip.m_Events, clip.GetLength(), clip.IsLooping(), sample, [&](AnimationEvent& event) {
        SendAnimationEvent(event, target, nullptr, &sample.stateInfo, &sample.clipInfo);
    });
}

namespace
{
// Bit joined to the object mode flags while an event's method runs; restoring the saved flags
// afterwards removes it.
constexpr uint32_t kObjectModeInAnimationEvent = 1;
// Instance fields of managed objects start after the object header, where engine objects keep their
// cached native pointer.
constexpr int32_t kManagedInstanceFieldsOffset = kScriptingCachedPtrOffset;

ScriptingClassPtr ManagedAnimationEventClass()
{
    return GetAnimationModuleScriptingClasses().animationEvent;
}

// True for the class itself as well as for its subclasses, so a parameter declared as the base
// type is accepted.
bool ClassDerives(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    return klass == base || ScriptingClassIsSubclassOf(klass, base);
}

// Copies bytes, so neither the alignment of the payload nor its byte type matters. The caller must
// keep offset + sizeof(T) within the payload.
template<class T>
void PutEventField(uint8_t* payload, size_t offset, const T& value)
{
    memcpy(payload + offset, &value, sizeof(T));
}

// The argument the method's parameters ask for; false when they fit none of the event's arguments.
bool AddEventArgument(ScriptCall& call, const AnimationEvent& event, ScriptingMethodPtr method)
{
    // The tests run from exact types to broad ones: float, int, string, the event class, engine
    // objects, then enums. A method without parameters succeeds with nothing added to the call.
    const int32_t count = ScriptingMethodGetParamCount(method);
    if (count == 0)
        return true;
    if (count > 1)
        return false;
    ScriptingClassPtr parameter = ScriptingTypeGetClass(ScriptingMethodGetParamType(method, 0));
    if (parameter == nullptr)
        return false;
    const CorlibScriptingClasses& corlib = GetMonoManagerScriptTable();
    if (parameter == corlib.single)
    {
        ScriptCallAddFloat(call, event.floatParameter);
        return true;
    }
    if (parameter == corlib.int32)
    {
        ScriptCallAddInt(call, event.intParameter);
        return true;
    }
    if (parameter == corlib.string)
    {
        ScriptCallAddCString(call, event.data.c_str());
        return true;
    }
    ScriptingClassPtr eventClass = ManagedAnimationEventClass();
    if (eventClass != nullptr && parameter == eventClass)
    {
        ScriptingObjectPtr managed = ScriptingObjectNew(eventClass);
        if (managed == nullptr)
            return false;
        // The new object's pointer addresses its header; the field offsets used in the filling
        // function count from the first instance field behind it.
        AnimationEventToManaged(event, reinterpret_cast<uint8_t*>(managed) + kManagedInstanceFieldsOffset);
        ScriptCallAddObject(call, managed);
        return true;
    }
    ScriptingClassPtr engineObject = FindCoreModuleClass("Object");
    if (engineObject != nullptr && ClassDerives(parameter, engineObject))
    {
        // A reference that is unset or no longer resolves is passed as null, and the method is
        // still called.
        Object* referenced = event.objectReferenceParameter.Get();
        if (referenced == nullptr)
        {
            ScriptCallAddObject(call, nullptr);
            return true;
        }
        // The referenced object must fit the declared parameter. If the method asks for one engine
        // class and the event refers to an object of an unrelated one, neither branch returns, and
        // the enum test below leads to false.
        ScriptingObjectPtr wrapper = ScriptingObjectForNative(referenced);
        ScriptingClassPtr actual = wrapper ? ScriptingObjectGetClass(wrapper) : nullptr;
        if (actual != nullptr && ClassDerives(actual, parameter))
        {
            ScriptCallAddObject(call, wrapper);
            return true;
        }
    }
    // Enums share the event's integer argument with int parameters.
    if (ScriptingClassIsEnum(parameter))
    {
        ScriptCallAddEnum(call, event.intParameter);
        return true;
    }
    return false;
}

// The context pointers belong to the caller while the event stays in the clip, so they are dropped
// after the call or after a rejected argument rather than left to dangle.
void ClearContext(AnimationEvent& event)
{
    event.legacyState = nullptr;
    event.stateInfo = nullptr;
    event.clipInfo = nullptr;
}
} // namespace

int SendAnimationEvent(AnimationEvent& event, Component& target, const void* legacyState, const AnimatorStateInfo* stateInfo,
    const AnimatorClipInfo* clipInfo)
{
    GameObject* gameObject = target.GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return 0;
    // Held as a reference and resolved at every step: if a called method destroys the game object,
    // the loop ends instead of reading a dead pointer.
    const PPtr<GameObject> owner(gameObject);
    // A called method may add or remove components: the list is read again by index at every step.
    for (size_t index = 0;; ++index)
    {
        GameObject* current = owner.Get();
        if (current == nullptr || index >= current->GetComponentCount())
            break;
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(current->GetComponentAtIndex(index));
        if (behaviour == nullptr)
            continue;
        ScriptingClassPtr scriptClass = MonoBehaviourGetClass(*behaviour);
        if (scriptClass == nullptr)
            continue;
        ScriptingMethodPtr method = FindScriptMethodCached(scriptClass, event.functionName.c_str());
        if (method == nullptr)
            continue;
        ScriptingObjectPtr instance = behaviour->GetInstance();
        if (instance == nullptr)
            continue;
        // Must precede AddEventArgument, which copies this context into the managed event when the
        // method takes one.
        event.legacyState = legacyState;
        event.stateInfo = stateInfo;
        event.clipInfo = clipInfo;
        ScriptCall call;
        ScriptCallInitWithTarget(call, instance, method);
        call.contextInstanceID = behaviour->GetInstanceID();
        // An unsuitable signature is logged against this behaviour and the walk goes on, so other
        // components with a fitting method still receive the event.
        if (!AddEventArgument(call, event, method))
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, behaviour->GetInstanceID(),
                "Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 or 1 parameters and the parameter can only be: "
                "string, float, int, enum, Object and AnimationEvent.",
                event.functionName.c_str(), ScriptingClassGetName(scriptClass));
            ClearContext(event);
            continue;
        }
        // The method may destroy the behaviour it runs on, so the raw pointer is not used after
        // the invoke; the reference is resolved again.
        const PPtr<MonoBehaviour> receiver(behaviour);
        // The earlier flags are saved and put back whole, so an event sent from inside another
        // event's method leaves the bit set for the outer call.
        const uint32_t previousMode = SwapObjectModeFlags(GetObjectModeFlags() | kObjectModeInAnimationEvent);
        ScriptingExceptionPtr exception = nullptr;
        ScriptingObjectPtr result = ScriptCallInvoke(call, &exception);
        SwapObjectModeFlags(previousMode);
        MonoBehaviour* alive = receiver.Get();
        // A coroutine starts when the declared return type is exactly IEnumerator. A method
        // declared to return another type is not started, even if the object it returns could be
        // enumerated. An exception, a null result or a destroyed receiver also prevents the start.
        if (exception == nullptr && result != nullptr && alive != nullptr && alive->IsInstanceAlive() &&
            ScriptingTypeGetClass(ScriptingMethodGetReturnType(method)) == GetMonoManagerScriptTable().iEnumerator)
            StartCoroutineManaged(*alive, result);
        ClearContext(event);
    }
    // The result tells that the game object was active, not that a method was found or succeeded.
    return 1;
}

// The offsets mirror the managed class's field order, with object references in eight-byte slots
// at 8, 16, 24 and 48. Changing that class means changing the offsets and the size constant
// together.
void AnimationEventToManaged(const AnimationEvent& event, uint8_t* payload)
{
    // Zeroing first means that absent state or clip information reads as zero in its slots.
    memset(payload, 0, kManagedAnimationEventSize);
    PutEventField(payload, 0, event.time);
    PutEventField(payload, 8, ScriptingStringFromUtf8(event.functionName.c_str()));
    PutEventField(payload, 16, ScriptingStringFromUtf8(event.data.c_str()));
    Object* referenced = event.objectReferenceParameter.Get();
    PutEventField(payload, 24, referenced ? ScriptingObjectForNative(referenced) : ScriptingObjectPtr(nullptr));
    PutEventField(payload, 32, event.floatParameter);
    PutEventField(payload, 36, event.intParameter);
    PutEventField(payload, 40, event.messageOptions);
    // The legacy state wins when both contexts are present; with neither, the source is 0.
    const int32_t source = event.legacyState ? 1 : event.clipInfo ? 2 : 0;
    PutEventField(payload, 44, source);
    // Legacy animation states have no managed face here: their slot stays null.
    PutEventField(payload, 48, ScriptingObjectPtr(nullptr));
    // The slot runs from 56 up to the clip ID at 92, so the record may take at most 36 bytes.
    if (event.stateInfo)
        memcpy(payload + 56, event.stateInfo, sizeof(AnimatorStateInfo));
    if (event.clipInfo)
    {
        // The ID is written only while it still resolves to an object; otherwise the managed side
        // sees 0, though the weight is kept.
        const int32_t clipID = PPtr<Object>(event.clipInfo->clipInstanceID).Get() ? event.clipInfo->clipInstanceID : 0;
        PutEventField(payload, 92, clipID);
        PutEventField(payload, 96, event.clipInfo->weight);
    }
}
