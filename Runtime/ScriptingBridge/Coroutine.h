#pragma once
// Coroutines of script components: an enumerator stepped by the engine, each step waiting for what the
// last one yielded (the next frame, some seconds, the end of the frame, the next fixed step) through the
// delayed-call queue. The record holds its managed objects only through GC handles.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class MonoBehaviour;

struct Coroutine
{
    Coroutine* previous;
    Coroutine* next;
    MonoBehaviour* behaviour;
    ScriptingGCHandle enumerator;
    ScriptingGCHandle wrapper; // the managed Coroutine object handed to the script, when made
    ScriptingMethodPtr moveNext;
    ScriptingMethodPtr current;
    bool running;
    bool stopped;
};

// Calls the method; one that returns an enumerator starts a coroutine of it.
ScriptingObjectPtr CallScriptMethodOrCoroutine(MonoBehaviour& behaviour, ScriptingMethodPtr method);
// Runs the enumerator's first step now; the managed Coroutine object, or null when it ended at once.
ScriptingObjectPtr StartCoroutineManaged(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator);
void StopAllCoroutines(MonoBehaviour& behaviour);
// The first running coroutine (in start order) driven by the enumerator; a null one stops nothing.
void StopCoroutineByEnumerator(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator);
// Only a record of this behaviour is stopped.
void StopCoroutineByRecord(MonoBehaviour& behaviour, Coroutine* record);
void CoroutineReleaseFromManaged(Coroutine* record);
// The behaviour goes: every record is unlinked and freed.
void CleanupAllCoroutines(MonoBehaviour& behaviour);
