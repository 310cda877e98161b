#include "Runtime/ScriptingBridge/Coroutine.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
ScriptingObjectPtr HandleTarget(ScriptingGCHandle handle) { return handle ? mr::GetHandleTarget(handle) : nullptr; }

void Unlink(Coroutine& c)
{
    if (c.previous)
        c.previous->next = c.next;
    else if (c.behaviour && c.behaviour->m_FirstCoroutine == &c)
        c.behaviour->m_FirstCoroutine = c.next;
    if (c.next)
        c.next->previous = c.previous;
    c.previous = c.next = nullptr;
}

// Freed only once out of the behaviour's list; the managed Coroutine object loses its record.
void Free(Coroutine* c)
{
    Unlink(*c);
    if (ScriptingObjectPtr wrapper = HandleTarget(c->wrapper))
        *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + 16) = nullptr;
    if (c->enumerator)
        mr::FreeHandle(c->enumerator);
    if (c->wrapper)
        mr::FreeHandle(c->wrapper);
    OrvixDelete(c, kMemMono);
}

void CleanupCoroutine(void* userData) { Free(static_cast<Coroutine*>(userData)); }

int32_t ContinueCoroutine(Object*, void* userData);

// What the step yielded decides when the next one runs.
void Schedule(Coroutine& c, ScriptingObjectPtr yielded)
{
    const int32_t id = c.behaviour->GetInstanceID();
    ScriptingClassPtr klass = yielded ? ScriptingObjectGetClass(yielded) : nullptr;
    float delay = 0.0f;
    int32_t mode = kRunDynamicFrameRate | kWaitForNextFrame;
    // Most steps yield null: the next frame, with no instruction classes to look up.
    if (klass == nullptr)
    {
        CallDelayed(&ContinueCoroutine, id, delay, &c, 0.0f, &CleanupCoroutine, mode);
        return;
    }
    ScriptingClassPtr seconds = FindCoreModuleClass("WaitForSeconds");
    if (klass && seconds && klass->HasParent(seconds))
    {
        delay = *reinterpret_cast<float*>(reinterpret_cast<char*>(yielded) + 16);
        if (delay != delay)
            ReportLogMessage("float.NaN has been passed into WaitForSeconds which will result in an infinite wait time.", 0, __FILE__, __LINE__,
                kLogModeError, id);
    }
    else if (klass && klass == FindCoreModuleClass("WaitForFixedUpdate"))
        mode = kRunAfterFixedUpdate;
    else if (klass && klass == FindCoreModuleClass("WaitForEndOfFrame"))
    {
        mode = kEndOfFrame;
        delay = -1.0f;
    }
    CallDelayed(&ContinueCoroutine, id, delay, &c, 0.0f, &CleanupCoroutine, mode);
}

// One step: true when the coroutine waits again (and was scheduled), false when it is over.
bool Step(Coroutine& c)
{
    ScriptingObjectPtr enumerator = HandleTarget(c.enumerator);
    if (enumerator == nullptr || c.stopped)
        return false;
    c.running = true;
    ScriptCall call;
    ScriptCallInitWithTarget(call, enumerator, c.moveNext);
    call.contextInstanceID = c.behaviour->GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    const bool more = ScriptCallInvokeBool(call, &exception);
    c.running = false;
    if (exception || !more || c.stopped || !c.behaviour->IsInstanceAlive())
        return false;
    ScriptCall get;
    ScriptCallInitWithTarget(get, enumerator, c.current);
    get.contextInstanceID = call.contextInstanceID;
    ScriptingObjectPtr yielded = ScriptCallInvoke(get, &exception);
    if (exception)
        return false;
    Schedule(c, yielded);
    return true;
}

int32_t ContinueCoroutine(Object*, void* userData) { return Step(*static_cast<Coroutine*>(userData)) ? 0 : 1; }

bool IsRecord(void* callUserData, void* record) { return callUserData == record; }

// A waiting record leaves the queue, whose clean-up frees it; a running one ends after its step.
void Stop(Coroutine& c)
{
    c.stopped = true;
    if (!c.running && c.behaviour)
        CancelCallDelayed(c.behaviour->GetInstanceID(), &ContinueCoroutine, &IsRecord, &c);
}
} // namespace

ScriptingObjectPtr StartCoroutineManaged(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator)
{
    if (enumerator == nullptr)
        RaiseNullReferenceFormatted("(null)");
    if (!behaviour.IsActive())
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, behaviour.GetInstanceID(),
            "Coroutine couldn't be started because the the game object '%s' is inactive!", behaviour.GetName());
        return nullptr;
    }
    const CorlibScriptingClasses& corlib = GetMonoManagerScriptTable();
    // An object that is no enumerator has neither method of its own: nothing of it may run.
    ScriptingClassPtr klass = ScriptingObjectGetClass(enumerator);
    const bool iterates = klass && corlib.iEnumerator && klass->Implements(corlib.iEnumerator);
    ScriptingMethodPtr moveNext = iterates ? ScriptingObjectGetVirtualMethod(enumerator, corlib.iEnumeratorMoveNext) : nullptr;
    ScriptingMethodPtr current = iterates ? ScriptingObjectGetVirtualMethod(enumerator, corlib.iEnumeratorCurrent) : nullptr;
    if (moveNext == nullptr || current == nullptr)
    {
        ReportLogMessage("Coroutine couldn't be started!", 0, __FILE__, __LINE__, kLogModeLog, behaviour.GetInstanceID());
        return nullptr;
    }
    Coroutine* c = OrvixNew<Coroutine>(kMemMono);
    *c = Coroutine{nullptr, nullptr, &behaviour, mr::NewStrongHandle(enumerator), 0, moveNext, current, false, false};
    // The list keeps start order: a stop by enumerator takes the first started.
    Coroutine** tail = &behaviour.m_FirstCoroutine;
    while (*tail)
    {
        c->previous = *tail;
        tail = &(*tail)->next;
    }
    *tail = c;
    ScriptingObjectPtr wrapper = nullptr;
    if (ScriptingClassPtr coroutineClass = FindCoreModuleClass("Coroutine"))
        if ((wrapper = ScriptingObjectNew(coroutineClass)))
        {
            *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + 16) = c;
            c->wrapper = mr::NewStrongHandle(wrapper);
        }
    if (!Step(*c))
    {
        Free(c);
        return nullptr;
    }
    return wrapper;
}

ScriptingObjectPtr CallScriptMethodOrCoroutine(MonoBehaviour& behaviour, ScriptingMethodPtr method)
{
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr result = behaviour.CallMethod(method, &exception);
    const CorlibScriptingClasses& corlib = GetMonoManagerScriptTable();
    if (exception || result == nullptr || method->returnType != corlib.iEnumerator || !behaviour.IsInstanceAlive())
        return result;
    return StartCoroutineManaged(behaviour, result);
}

void StopAllCoroutines(MonoBehaviour& behaviour)
{
    for (Coroutine* c = behaviour.m_FirstCoroutine; c; c = c->next)
        c->stopped = true;
    // Waiting records leave the queue and are freed by its clean-up; a running one ends after its step.
    CancelCallDelayed(behaviour.GetInstanceID(), &ContinueCoroutine);
}

void StopCoroutineByEnumerator(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator)
{
    if (enumerator == nullptr)
        return;
    for (Coroutine* c = behaviour.m_FirstCoroutine; c; c = c->next)
        if (!c->stopped && HandleTarget(c->enumerator) == enumerator)
        {
            Stop(*c);
            return;
        }
}

void StopCoroutineByRecord(MonoBehaviour& behaviour, Coroutine* record)
{
    for (Coroutine* c = behaviour.m_FirstCoroutine; c; c = c->next)
        if (c == record)
        {
            Stop(*c);
            return;
        }
}

// The record holds its managed Coroutine through a strong handle and clears the object's pointer when it
// is freed, so a wrapper can only be released once its record is gone: there is nothing left to free.
void CoroutineReleaseFromManaged(Coroutine*) {}

void CleanupAllCoroutines(MonoBehaviour& behaviour)
{
    StopAllCoroutines(behaviour);
    while (Coroutine* c = behaviour.m_FirstCoroutine)
    {
        Unlink(*c);
        c->behaviour = nullptr;
    }
}
