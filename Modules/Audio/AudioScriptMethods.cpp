#include "Modules/Audio/AudioScriptMethods.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
const char kAudioAssembly[] = "OrvixEngine.AudioModule.dll";

struct AudioScriptMethods
{
    ScriptingMethodPtr configurationChanged = nullptr;
    ScriptingMethodPtr managerUpdate = nullptr;
    ScriptingMethodPtr sourcePlay = nullptr;
    ScriptingMethodPtr pcmReader = nullptr;
    ScriptingMethodPtr pcmSetPosition = nullptr;
};
AudioScriptMethods* s_Methods = nullptr;

void LookUpMethods()
{
    if (s_Methods == nullptr)
        return;
    s_Methods->configurationChanged = FindManagedMethod(kAudioAssembly, "OrvixEngine", "AudioSettings", "InvokeOnAudioConfigurationChanged");
    s_Methods->managerUpdate = FindManagedMethod(kAudioAssembly, "OrvixEngine", "AudioSettings", "InvokeOnAudioManagerUpdate");
    s_Methods->sourcePlay = FindManagedMethod(kAudioAssembly, "OrvixEngine", "AudioSettings", "InvokeOnAudioSourcePlay");
    s_Methods->pcmReader = FindManagedMethod(kAudioAssembly, "OrvixEngine", "AudioClip", "InvokePCMReaderCallback_Internal");
    s_Methods->pcmSetPosition = FindManagedMethod(kAudioAssembly, "OrvixEngine", "AudioClip", "InvokePCMSetPositionCallback_Internal");
}

void ForgetMethods()
{
    OrvixDelete(s_Methods, kMemScriptManager);
    s_Methods = nullptr;
}

const AudioScriptMethods& Methods()
{
    if (s_Methods == nullptr)
    {
        s_Methods = OrvixNew<AudioScriptMethods>(kMemScriptManager);
        LookUpMethods();
        RegisterScriptingCallbackPair(&LookUpMethods, &ForgetMethods);
    }
    return *s_Methods;
}
} // namespace

void AudioScriptMethodsInvokeConfigurationChanged(bool deviceWasChanged)
{
    ScriptingMethodPtr method = Methods().configurationChanged;
    if (!method)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddBool(call, deviceWasChanged);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

void AudioScriptMethodsInvokeManagerUpdate()
{
    ScriptingMethodPtr method = Methods().managerUpdate;
    if (!method)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

void AudioScriptMethodsInvokeSourcePlay(Object& source)
{
    ScriptingMethodPtr method = Methods().sourcePlay;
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

bool AudioScriptMethodsInvokeClipReader(Object& clip, ScriptingArrayPtr data)
{
    ScriptingMethodPtr method = Methods().pcmReader;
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

void AudioScriptMethodsInvokeClipSetPosition(Object& clip, int32_t position)
{
    ScriptingMethodPtr method = Methods().pcmSetPosition;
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
