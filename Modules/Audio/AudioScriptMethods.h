#pragma once
// The managed audio methods the engine calls by name: the settings' configuration-changed, per-update and
// per-play hooks and the clip data callbacks. Looked up on first use and again whenever managed code is set
// up; a process without the audio assembly finds none and calls nothing.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

void AudioScriptMethodsInvokeConfigurationChanged(bool deviceWasChanged);
void CallAudioSettingsOnAudioManagerUpdate();
class Object;
// The source's managed object is made only when the method exists.
void CallAudioSettingsOnAudioSourcePlay(Object& source);
// A clip's sample reader fills the array; false when nothing was called or the call raised.
bool AudioScriptMethodsInvokeClipReader(Object& clip, ScriptingArrayPtr data);
void AudioScriptMethodsInvokeClipSetPosition(Object& clip, int32_t position);
