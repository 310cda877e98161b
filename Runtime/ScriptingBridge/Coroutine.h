#pragma once
// Coroutines of script components: an enumerator stepped by the engine, each step waiting for what the
// last one yielded (the next frame, some seconds, the end of the frame, the next fixed step, another
// coroutine, an asynchronous operation). A record lives while it is referenced: by its creation until the
// first step ran, by each pending continuation (a delayed call, a waiter link, an operation's completion
// callback) and by a running step. It holds its managed objects only through GC handles.
#include <cstdint>

#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class AsyncOperation;
class MonoBehaviour;
namespace System::Collections
{
class IEnumerator;
}

// A step reads the record's first fields and what the queue reads of its entry, which follows them: on a
// record aligned to a cache line they share two lines, which the queue asks for ahead of the step.
struct alignas(64) Coroutine
{
    ::MonoBehaviour* behaviour; // null once stopped
    // The same object as the enumerator interface the step's helper takes, or null when it is not one.
    System::Collections::IEnumerator* iterator;
    // The step's managed helper and, when it can be called directly with the iterator, its own function.
    ScriptingMethodPtr invokeMoveNext;
    void (*invokeMoveNextEntry)();
    // The enumerator handle's target, read once: managed objects never move and the handle keeps it alive.
    ScriptingObjectPtr enumeratorObject;
    int32_t refCount;
    // A continuation may step the record itself, through invokeMoveNextEntry: the runtime's own iterator with the
    // helper's function, a behaviour, no operation callback and no coroutine link. Refreshed wherever a term changes.
    bool directStep;
    // The other flags share a byte, so that the record fits four cache lines.
    bool done : 1;
    bool chained : 1;
    bool runtimeIterator : 1; // the runtime's own iterator, whose Current is read without a call
    bool inList : 1;
    bool operationHold : 1; // asyncOperation's completion callback is set and holds a reference
    // A managed Coroutine names this record: once its references go the record stays, done, until the
    // wrapper's finaliser releases it, so that the wrapper never names freed memory.
    bool hasManagedWrapper : 1;
    // Where the direct step's helper writes MoveNext's answer: on the record's first line, so that the step
    // keeps no stack slot of its own.
    bool stepResult;
    // The queue entry of the pending continuation (a record waits on at most one delayed call at a time).
    DelayedCallEntry continuation;
    Coroutine* waiter;
    Coroutine* waitingFor;
    AsyncOperation* asyncOperation;
    Coroutine* previous;
    Coroutine* next;
    ScriptingGCHandle enumerator;
    // The managed Coroutine handed to the script, held strongly while the record is referenced, so that its
    // finaliser (on the finalizer thread) only ever meets a record that the main thread no longer touches.
    ScriptingGCHandle wrapper;
    ScriptingMethodPtr origin;
    ScriptingMethodPtr moveNext;
    ScriptingMethodPtr current;
};

// Starts a coroutine of the enumerator, running its first step now. False when it could not start (no
// MoveNext or Current) or its first step raised; *record is the record while it still runs, else null.
bool CoroutineCreate(::MonoBehaviour& behaviour, ScriptingObjectPtr enumerator, ScriptingMethodPtr origin, Coroutine** record);
// Calls the method with the argument adapted to its parameter (none: a call without arguments), reports an
// exception under the behaviour's instance ID, and continues a result of a method declared to return an
// enumerator as a coroutine: that coroutine while it still runs, else null.
Coroutine* CallScriptMethodOrCoroutine(::MonoBehaviour& behaviour, ScriptingMethodPtr method, ScriptingObjectPtr argument = nullptr);
// The coroutine of a called method's result when the method is declared to return an enumerator.
Coroutine* StartCoroutineFromResult(::MonoBehaviour& behaviour, ScriptingMethodPtr method, ScriptingObjectPtr result);
// Runs the enumerator's first step now; the managed Coroutine object, or null when it ended at once.
ScriptingObjectPtr StartCoroutineManaged(::MonoBehaviour& behaviour, ScriptingObjectPtr enumerator);
void StopAllCoroutines(::MonoBehaviour& behaviour);
// The first running coroutine (in start order) driven by the enumerator; a null one stops nothing.
void StopCoroutineByEnumerator(::MonoBehaviour& behaviour, ScriptingObjectPtr enumerator);
// Stops the record whichever behaviour runs it; only this behaviour's pending continuations are cancelled.
void StopCoroutineByRecord(::MonoBehaviour& behaviour, Coroutine* record);
// The managed Coroutine gives its record up: freed when nothing else references it, else at its last release.
void CoroutineReleaseFromManaged(Coroutine* record);
// The behaviour goes: every record is stopped and leaves its list.
void CleanupAllCoroutines(::MonoBehaviour& behaviour);
