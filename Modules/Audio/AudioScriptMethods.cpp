/*
 * Carries audio events from native code into managed script methods. Each call takes its method
 * from the class table and gives up quietly if it is absent; otherwise it fills a ScriptCall,
 * adding the arguments in the order the method takes them, and invokes it. A script exception
 * lands in a local variable and goes no further, except that the clip reader turns it into a false
 * result.
 */
#include "Modules/Audio/AudioScriptMethods.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"

#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// The audio module's managed entry points come from its class table, found again when scripting is set up.
const AudioModuleScriptingClasses& Methods() { return GetAudioModuleScriptingClasses(); }
} // namespace

void AudioScriptMethodsInvokeConfigurationChanged(bool deviceWasChanged)
{
    ScriptingMethodPtr method = Methods().audioSettingsInvokeOnAudioConfigurationChanged;
    if (!method)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddBool(call, deviceWasChanged);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

void CallAudioSettingsOnAudioManagerUpdate()
{
    ScriptingMethodPtr method = Methods().audioSettingsInvokeOnAudioManagerUpdate;
    if (!method)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

// The source travels as an argument, not as the call's target, unlike the clip callbacks below.
void CallAudioSettingsOnAudioSourcePlay(Object& source)
{
    ScriptingMethodPtr method = Methods().audioSettingsInvokeOnAudioSourcePlay;
    // The managed object is looked up only if the method exists, so the single null test below
    // covers both.
    ScriptingObjectPtr managed = method ? ScriptingObjectForNative(&source) : nullptr;
    if (!managed)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddObject(call, managed);
    call.contextInstanceID = source.GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

// True requires the method, the clip's managed object and a run without an exception. After false,
// the caller cannot count on the array having been filled.
bool AudioScriptMethodsInvokeClipReader(Object& clip, ScriptingArrayPtr data)
{
    ScriptingMethodPtr method = Methods().audioClipInvokePCMReaderCallbackInternal;
    ScriptingObjectPtr managed = method ? ScriptingObjectForNative(&clip) : nullptr;
    if (!managed)
        return false;
    ScriptCall call;
    ScriptCallInitWithTarget(call, managed, method);
    ScriptCallAddObject(call, data);
    call.contextInstanceID = clip.GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
    return exception == nullptr;
}

// Runs on the clip's managed object like the reader, but returns nothing, so the caller cannot
// tell a skipped or failed call from a completed one.
void AudioScriptMethodsInvokeClipSetPosition(Object& clip, int32_t position)
{
    ScriptingMethodPtr method = Methods().audioClipInvokePCMSetPositionCallbackInternal;
    ScriptingObjectPtr managed = method ? ScriptingObjectForNative(&clip) : nullptr;
    if (!managed)
        return;
    ScriptCall call;
    ScriptCallInitWithTarget(call, managed, method);
    ScriptCallAddInt(call, position);
    call.contextInstanceID = clip.GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}
