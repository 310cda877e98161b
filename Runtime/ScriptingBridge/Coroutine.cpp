#include "Runtime/ScriptingBridge/Coroutine.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Continuations wait for the next frame unless the yielded instruction says otherwise.
constexpr int32_t kNextFrameMode = kRunDynamicFrameRate | kWaitForNextFrame;

void*& FirstField(ScriptingObjectPtr object) { return *reinterpret_cast<void**>(reinterpret_cast<char*>(object) + 16); }

static_assert(offsetof(Coroutine, continuation) + kDelayedCallEntryRunBytes <= 128, "a step's fields take more than two cache lines");
static_assert(sizeof(Coroutine) <= 256, "a record takes more than four cache lines");

// One flag for what ContinueCoroutine would otherwise test on every step. The helper's class must be
// initialised: the direct step does not ask again.
inline void RefreshDirectStep(Coroutine& c)
{
    c.directStep = c.runtimeIterator && c.invokeMoveNextEntry != nullptr && c.behaviour != nullptr && !c.operationHold && c.waitingFor == nullptr &&
        c.invokeMoveNext->klass->IsInitialized();
}

void Unlink(Coroutine& c)
{
    if (!c.inList)
        return;
    if (c.previous)
        c.previous->next = c.next;
    else if (c.behaviour && c.behaviour->m_FirstCoroutine == &c)
        c.behaviour->m_FirstCoroutine = c.next;
    if (c.next)
        c.next->previous = c.previous;
    else if (c.behaviour && c.behaviour->m_LastCoroutine == &c)
        c.behaviour->m_LastCoroutine = c.previous;
    c.previous = c.next = nullptr;
    c.inList = false;
}

void Append(MonoBehaviour& behaviour, Coroutine& c)
{
    c.previous = behaviour.m_LastCoroutine;
    c.next = nullptr;
    if (behaviour.m_LastCoroutine)
        behaviour.m_LastCoroutine->next = &c;
    else
        behaviour.m_FirstCoroutine = &c;
    behaviour.m_LastCoroutine = &c;
    c.inList = true;
}

void ReleaseOperation(Coroutine& c)
{
    if (AsyncOperation* op = c.asyncOperation)
    {
        c.asyncOperation = nullptr;
        // Cleared without running the clean-up: this record is the one going.
        AsyncOperationSetCompletionCallback(*op, nullptr, nullptr, nullptr, nullptr);
        op->Release();
    }
}

void CoroutineRelease(Coroutine& c)
{
    if (--c.refCount > 0)
        return;
    c.done = true;
    if (Coroutine* waiter = c.waiter)
    {
        c.waiter = nullptr;
        waiter->waitingFor = nullptr;
        RefreshDirectStep(*waiter);
        CoroutineRelease(*waiter);
    }
    if (Coroutine* target = c.waitingFor)
    {
        target->waiter = nullptr;
        c.waitingFor = nullptr;
        RefreshDirectStep(c);
    }
    Unlink(c);
    ReleaseOperation(c);
    if (c.enumerator)
        mr::FreeHandle(c.enumerator);
    c.enumerator = 0;
    c.enumeratorObject = nullptr;
    if (!c.hasManagedWrapper)
    {
        if (c.wrapper)
            mr::FreeHandle(c.wrapper);
        OrvixDelete(&c, kMemNewDelete);
        return;
    }
    // The wrapper frees the record; what it keeps names nothing that may go before it.
    c.behaviour = nullptr;
    c.directStep = false;
    // Letting the wrapper go is the last touch: its finaliser may run from here on.
    const ScriptingGCHandle wrapper = c.wrapper;
    c.wrapper = 0;
    if (wrapper)
        mr::FreeHandle(wrapper);
}

void CoroutineReleaseCallback(void* userData) { CoroutineRelease(*static_cast<Coroutine*>(userData)); }
// The clean-up an operation's completion runs: its callback's reference goes.
void ReleaseOperationHold(void* userData)
{
    Coroutine& c = *static_cast<Coroutine*>(userData);
    c.operationHold = false;
    RefreshDirectStep(c);
    CoroutineRelease(c);
}

int32_t ContinueCoroutine(Object* object, void* userData);
int32_t ContinueCoroutineUnheld(Object* object, void* userData);
void ContinueCoroutineForOperation(Object* object, void* userData) { ContinueCoroutineUnheld(object, userData); }

// A record stopped meanwhile (its behaviour gone or deactivated by the script it ran) is not continued.
inline __attribute__((always_inline)) void ScheduleContinuation(Coroutine& c, float delay, int32_t mode)
{
    if (c.behaviour == nullptr)
        return;
    ++c.refCount;
    CallDelayedWithEntry(c.continuation, &ContinueCoroutine, c.behaviour->GetInstanceID(), delay, &c, &CoroutineReleaseCallback, mode);
}

bool CoroutineStep(Coroutine& c, bool* raised = nullptr);
void ResumeWaiter(Coroutine& c);

// SetupCoroutine.InvokeMoveNext's native signature.
typedef mr::Ref<System::Object> (*MoveNextHelper)(mr::Ref<System::Collections::IEnumerator>, void*);

// What the step yielded decides when and on what the next step runs.
void CoroutineProcessCurrent(Coroutine& c, ScriptingObjectPtr enumerator)
{
    const int32_t id = c.behaviour->GetInstanceID();
    ScriptingObjectPtr yielded;
    if (c.runtimeIterator)
        yielded = static_cast<mr::CoroutineEnumerator*>(enumerator)->m_current.Get();
    else
    {
        ScriptCall get;
        ScriptCallInitWithMethod(get, c.current);
        // A value-type enumerator's getter runs on the boxed value's payload.
        if (ScriptingClassIsValueType(ScriptingMethodGetClass(c.current)))
            get.targetValue = reinterpret_cast<char*>(enumerator) + 16;
        else
            get.target = enumerator;
        get.contextInstanceID = id;
        ScriptingExceptionPtr exception = nullptr;
        yielded = ScriptCallInvoke(get, &exception);
        if (exception || c.behaviour == nullptr)
            return;
    }
    // Most steps yield null: the next frame, with no instruction classes to look at.
    MonoBehaviour& behaviour = *c.behaviour;
    if (yielded == nullptr)
    {
        ScheduleContinuation(c, 0.0f, kNextFrameMode);
        return;
    }
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    ScriptingClassPtr klass = ScriptingObjectGetClass(yielded);
    if (ScriptingClassHasParent(klass, core.waitForSeconds))
    {
        const float seconds = *reinterpret_cast<float*>(reinterpret_cast<char*>(yielded) + 16);
        if (seconds != seconds)
            ReportLogMessage("float.NaN has been passed into WaitForSeconds which will result in an infinite wait time.", 0, __FILE__, __LINE__,
                kLogModeError, id);
        ScheduleContinuation(c, seconds, kNextFrameMode);
    }
    else if (klass == core.waitForFixedUpdate)
        ScheduleContinuation(c, 0.0f, kRunAfterFixedUpdate);
    else if (klass == core.waitForEndOfFrame)
        ScheduleContinuation(c, -1.0f, kEndOfFrame);
    else if (ScriptingClassIsSubclassOf(klass, GetMonoManagerScriptTable().iEnumerator))
    {
        // The reference the waiter link will hold.
        ++c.refCount;
        Coroutine* nested = nullptr;
        if (!CoroutineCreate(behaviour, yielded, nullptr, &nested))
        {
            CoroutineRelease(c);
            return;
        }
        if (nested)
        {
            nested->chained = c.chained = true;
            nested->waiter = &c;
            c.waitingFor = nested;
            RefreshDirectStep(c);
        }
        else
        {
            // Finished within its first step: the link's reference becomes the next frame's.
            --c.refCount;
            ScheduleContinuation(c, 0.0f, kNextFrameMode);
        }
    }
    else if (ScriptingClassHasParent(klass, core.coroutine))
    {
        Coroutine* other = static_cast<Coroutine*>(FirstField(yielded));
        // A handle whose record is gone belongs to a coroutine that finished.
        if (other == nullptr || other->done)
            ContinueCoroutineUnheld(&behaviour, &c);
        else if (other->waiter)
            ReportLogMessage("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for another coroutine!", 0,
                __FILE__, __LINE__, kLogModeLog, id);
        else
        {
            ++c.refCount;
            other->waiter = &c;
            c.waitingFor = other;
            RefreshDirectStep(c);
        }
    }
    else if (AsyncOperation* op = ScriptingClassHasParent(klass, core.asyncOperation) ? static_cast<AsyncOperation*>(FirstField(yielded)) : nullptr)
    {
        if (op->IsDone())
            ScheduleContinuation(c, 0.0f, kNextFrameMode);
        else if (op->HasCompletionCallback())
        {
            ReportLogMessage("This asynchronous operation is already being yielded from another coroutine. An asynchronous operation can only be yielded once.",
                0, __FILE__, __LINE__, kLogModeError, id);
            ScheduleContinuation(c, 0.0f, kNextFrameMode);
        }
        else
        {
            // The completion callback holds a reference on the record, the record one on the operation.
            ++c.refCount;
            c.operationHold = true;
            RefreshDirectStep(c);
            AsyncOperationSetCompletionCallback(*op, &ContinueCoroutineForOperation, &behaviour, &c, &ReleaseOperationHold);
            if (c.asyncOperation)
                c.asyncOperation->Release();
            c.asyncOperation = op;
            op->AddRef();
        }
    }
    else
        ScheduleContinuation(c, 0.0f, kNextFrameMode);
}

// One step; false when the record went away during it.
bool CoroutineStep(Coroutine& c, bool* raised)
{
    ++c.refCount;
    bool more = false;
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr enumerator = c.enumeratorObject;
    const int32_t id = c.behaviour ? c.behaviour->GetInstanceID() : 0;
    // Through the managed helper, so that a stack trace ends at the coroutine's own frames.
    if (c.invokeMoveNextEntry)
    {
        // The helper's own function with the enumerator already cast: the same frames, no argument records.
        MoveNextHelper helper = reinterpret_cast<MoveNextHelper>(c.invokeMoveNextEntry);
        System::Collections::IEnumerator* iterator = c.iterator;
        mr::InvokeNative(c.invokeMoveNext, &exception, [helper, iterator, &more] { helper(iterator, &more); });
        if (exception)
            ReportManagedException(exception, id, nullptr, true);
    }
    else if (ScriptingMethodPtr invokeMoveNext = GetCoreModuleScriptingClasses().setupCoroutineInvokeMoveNext)
    {
        // The helper's two arguments as a call record would pass them, without preparing one every step.
        intptr_t moreAddress = reinterpret_cast<intptr_t>(&more);
        void* arguments[] = {enumerator, &moreAddress};
        mr::Invoke(invokeMoveNext, nullptr, arguments, &exception);
        if (exception)
            ReportManagedException(exception, id, nullptr, true);
    }
    else
    {
        ScriptCall call;
        ScriptCallInitWithTarget(call, enumerator, c.moveNext);
        call.contextInstanceID = id;
        more = ScriptCallInvokeBool(call, &exception);
    }
    if (raised)
        *raised = exception != nullptr;
    const int32_t count = c.refCount;
    CoroutineRelease(c);
    if (count == 1)
        return false;
    if (exception)
        return true;
    if (!more)
    {
        ResumeWaiter(c);
        return true;
    }
    if (c.behaviour)
        CoroutineProcessCurrent(c, enumerator);
    return true;
}

// A finished record's waiter goes on at once.
void ResumeWaiter(Coroutine& c)
{
    if (Coroutine* waiter = c.waiter)
    {
        c.waiter = nullptr;
        waiter->waitingFor = nullptr;
        RefreshDirectStep(*waiter);
        if (waiter->behaviour)
        {
            c.done = true;
            CoroutineStep(*waiter);
        }
        CoroutineRelease(*waiter);
    }
}

__attribute__((noinline)) void ReportContinueFailure() { ReportLogMessage("Coroutine continue failure", 0, __FILE__, __LINE__, kLogModeError, 0); }

// A continuation that holds no reference of its own (an operation's callback releases its own afterwards; a
// finished coroutine's handle continues at once).
int32_t ContinueCoroutineUnheld(Object* object, void* userData)
{
    Coroutine& c = *static_cast<Coroutine*>(userData);
    if (c.behaviour == object && object)
        return CoroutineStep(c) ? 1 : 0;
    ReportContinueFailure();
    return 1;
}

// A step that yielded null outside its entry's own run: the next frame's call from the running pass when it
// may take the entry, else as any yield is continued.
__attribute__((noinline)) int32_t ContinueNextFrameElsewhere(Coroutine& c, ScriptingObjectPtr enumerator)
{
    if (DelayedCallManager* manager = DelayedCallManager::RunningPass())
        if (manager->CallNextFrameWithEntry(c.continuation, &ContinueCoroutine, c.behaviour->GetInstanceID(), &c, &CoroutineReleaseCallback))
            return 0;
    CoroutineProcessCurrent(c, enumerator);
    return 1;
}

// The step may have destroyed the object: its identifier is the one the queue found it by, which the record's
// entry keeps until the record schedules it again.
__attribute__((noinline)) void ReportStepException(const Coroutine& c, ScriptingExceptionPtr exception)
{
    ReportManagedException(exception, c.continuation.call.objectInstanceID, nullptr, true);
}

// A continuation whose record does not step directly, or whose object is not the record's.
__attribute__((noinline)) int32_t ContinueCoroutineGeneral(Object* object, Coroutine& c)
{
    if (c.behaviour != object || object == nullptr)
    {
        ReportContinueFailure();
        return 1;
    }
    return CoroutineStep(c) ? 1 : 0;
}

// The end of a direct step that finished, was stopped, or yielded something.
__attribute__((noinline)) int32_t ContinueAfterStep(Coroutine& c, bool more)
{
    if (!more)
    {
        ResumeWaiter(c);
        return 1;
    }
    if (c.behaviour != nullptr)
        CoroutineProcessCurrent(c, c.enumeratorObject);
    return 1;
}

// The delayed call's continuation. Its reference lasts until the clean-up the queue runs after this returns, and
// a record without a pending operation callback or a coroutine link has nothing else that a script could release
// during the step, so the step of the runtime's own iterator takes no reference of its own. A step that yields null again
// hands that reference to its next continuation instead of releasing it and taking another: it asks the queue to run
// its entry again next frame (or, when the entry is not the pass's, schedules it and returns 0), which runs no clean-up.
int32_t ContinueCoroutine(Object* object, void* userData)
{
    Coroutine& c = *static_cast<Coroutine*>(userData);
    // A record that steps directly has a behaviour: matching it says the object is there too. A thread the
    // runtime has not attached takes the general step, which attaches it.
    if (c.behaviour != object || !c.directStep || !mr::t_ThreadAttached) [[unlikely]]
        return ContinueCoroutineGeneral(object, c);
    // The helper and the iterator are read inside the call: fewer values live across it. The helper opens its
    // own frame, and writes its answer into the record whenever it returns (the continuation's reference keeps
    // the record; a step of it nested in this one has written and read its own answer before this one writes).
    if (!mr::InvokeReadySelfFramed([&c] { reinterpret_cast<MoveNextHelper>(c.invokeMoveNextEntry)(c.iterator, &c.stepResult); },
            [&c](ScriptingExceptionPtr exception) { ReportStepException(c, exception); })) [[unlikely]]
        return 1;
    const bool more = c.stepResult;
    // Most steps yield null again and come from the pass that ran this continuation's entry, which schedules it
    // again where it stands: that is the straight path, and the others leave it by tail calls, so that it keeps
    // only the record across the step.
    if (!more || c.behaviour == nullptr || static_cast<mr::CoroutineEnumerator*>(c.enumeratorObject)->m_current.Get() != nullptr) [[unlikely]]
        return ContinueAfterStep(c, more);
    if (DelayedCallManager::RunningEntry() != &c.continuation || c.continuation.linked) [[unlikely]]
        return ContinueNextFrameElsewhere(c, c.enumeratorObject);
    return kDelayedCallAgainNextFrame;
}

struct ChainMatch
{
    ScriptingObjectPtr enumerator;
    Coroutine* record;
};

bool DrivesEnumerator(void* callUserData, void* matchData)
{
    const Coroutine& c = *static_cast<Coroutine*>(callUserData);
    ScriptingObjectPtr enumerator = static_cast<ScriptingObjectPtr>(matchData);
    return c.enumeratorObject == enumerator || (c.chained && c.waiter && c.waiter->enumeratorObject == enumerator);
}

bool IsRecordOrChainedTo(void* callUserData, void* matchData)
{
    const Coroutine* c = static_cast<Coroutine*>(callUserData);
    return c == matchData || (c->chained && c->waiter == matchData);
}

void CoroutineStop(Coroutine& c)
{
    Unlink(c);
    c.behaviour = nullptr;
    c.directStep = false;
    if (Coroutine* target = c.waitingFor)
    {
        target->waiter = nullptr;
        c.waitingFor = nullptr;
        CoroutineRelease(c);
    }
    else if (c.operationHold)
    {
        // The reference of an operation's callback that has not run yet, taken back with the callback: an operation
        // that completed already released its own, and the record keeps only its reference on the operation.
        c.operationHold = false;
        AsyncOperationSetCompletionCallback(*c.asyncOperation, nullptr, nullptr, nullptr, nullptr);
        CoroutineRelease(c);
    }
}

// Cancelling runs the continuations' clean-ups, which may release the record itself: it is held meanwhile.
void CancelAndStop(MonoBehaviour& behaviour, Coroutine& c, DelayedCallMatchFunction match, void* matchData)
{
    ++c.refCount;
    CancelCallDelayed(behaviour.GetInstanceID(), &ContinueCoroutine, match, matchData);
    if (c.behaviour == &behaviour)
        CoroutineStop(c);
    CoroutineRelease(c);
}
} // namespace

bool CoroutineCreate(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator, ScriptingMethodPtr origin, Coroutine** record)
{
    *record = nullptr;
    const CorlibScriptingClasses& corlib = GetMonoManagerScriptTable();
    // An object that is no enumerator has neither method of its own: nothing of it may run.
    ScriptingClassPtr klass = enumerator ? ScriptingObjectGetClass(enumerator) : nullptr;
    const bool iterates = klass && corlib.iEnumerator && klass->Implements(corlib.iEnumerator);
    ScriptingMethodPtr moveNext = iterates ? ScriptingObjectGetVirtualMethod(enumerator, corlib.iEnumeratorMoveNext) : nullptr;
    ScriptingMethodPtr current = iterates ? ScriptingObjectGetVirtualMethod(enumerator, corlib.iEnumeratorCurrent) : nullptr;
    if (moveNext == nullptr || current == nullptr)
    {
        if (origin)
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeLog, behaviour.GetInstanceID(), "Coroutine '%s' couldn't be started!",
                ScriptingMethodGetName(origin));
        else
            ReportLogMessage("Coroutine couldn't be started!", 0, __FILE__, __LINE__, kLogModeLog, behaviour.GetInstanceID());
        return false;
    }
    Coroutine* c = OrvixNew<Coroutine>(kMemNewDelete);
    const bool runtimeIterator = klass == mr::ClassOf<mr::CoroutineEnumerator>::Get();
    // Method descriptors live as long as the process: the helper found now is the one every step would find.
    System::Collections::IEnumerator* iterator = mr::InterfaceOf<System::Collections::IEnumerator>(enumerator);
    ScriptingMethodPtr invokeMoveNext = GetCoreModuleScriptingClasses().setupCoroutineInvokeMoveNext;
    MoveNextHelper helper = iterator ? mr::NativeEntry<MoveNextHelper>(invokeMoveNext) : nullptr;
    *c = Coroutine{};
    c->behaviour = &behaviour;
    c->iterator = iterator;
    c->invokeMoveNext = invokeMoveNext;
    c->invokeMoveNextEntry = reinterpret_cast<void (*)()>(helper);
    c->enumeratorObject = enumerator;
    c->refCount = 1;
    c->runtimeIterator = runtimeIterator;
    // A step reads the enumerator and resumes the runtime iterator's frame, neither of which moves.
    c->continuation.touches[0] = enumerator;
    c->continuation.touches[1] = runtimeIterator ? static_cast<mr::CoroutineEnumerator*>(enumerator)->m_frame : nullptr;
    RefreshDirectStep(*c);
    c->enumerator = mr::NewStrongHandle(enumerator);
    c->origin = origin;
    c->moveNext = moveNext;
    c->current = current;
    // Start order: a stop by enumerator takes the first started.
    Append(behaviour, *c);
    bool raised = false;
    CoroutineStep(*c, &raised);
    if (c->refCount > 1)
    {
        // The first step initialised the helper's class, if it was not yet.
        RefreshDirectStep(*c);
        CoroutineRelease(*c);
        *record = c;
        return true;
    }
    CoroutineRelease(*c);
    return !raised;
}

Coroutine* StartCoroutineFromResult(MonoBehaviour& behaviour, ScriptingMethodPtr method, ScriptingObjectPtr result)
{
    Coroutine* record = nullptr;
    if (result && method && method->returnType == GetMonoManagerScriptTable().iEnumerator)
        CoroutineCreate(behaviour, result, method, &record);
    return record;
}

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
    Coroutine* c = nullptr;
    if (!CoroutineCreate(behaviour, enumerator, nullptr, &c) || c == nullptr)
        return nullptr;
    ScriptingClassPtr coroutineClass = GetCoreModuleScriptingClasses().coroutine;
    ScriptingObjectPtr wrapper = coroutineClass ? ScriptingObjectNew(coroutineClass) : nullptr;
    if (wrapper)
    {
        FirstField(wrapper) = c;
        c->hasManagedWrapper = true;
        c->wrapper = mr::NewStrongHandle(wrapper);
    }
    return wrapper;
}

Coroutine* CallScriptMethodOrCoroutine(MonoBehaviour& behaviour, ScriptingMethodPtr method, ScriptingObjectPtr argument)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr || method == nullptr)
        return nullptr;
    ScriptingExceptionPtr exception = nullptr;
    // The method may destroy the behaviour: nothing of it is read afterwards until the registry says it is there.
    const int32_t instanceID = behaviour.GetInstanceID();
    ScriptingObjectPtr result = CallScriptMethodWithArgument(behaviour, instance, method, argument, &exception);
    if (exception)
    {
        ReportManagedException(exception, instanceID, nullptr, true);
        return nullptr;
    }
    if (result == nullptr || !MonoBehaviourOutlivedCall(behaviour, instanceID) || !behaviour.IsInstanceAlive())
        return nullptr;
    return StartCoroutineFromResult(behaviour, method, result);
}

void StopAllCoroutines(MonoBehaviour& behaviour)
{
    if (behaviour.m_FirstCoroutine == nullptr)
        return;
    CancelCallDelayed(behaviour.GetInstanceID(), &ContinueCoroutine);
    while (Coroutine* c = behaviour.m_FirstCoroutine)
        CoroutineStop(*c);
}

void StopCoroutineByEnumerator(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator)
{
    if (enumerator == nullptr)
        return;
    for (Coroutine* c = behaviour.m_FirstCoroutine; c; c = c->next)
        if (c->enumeratorObject == enumerator)
        {
            CancelAndStop(behaviour, *c, &DrivesEnumerator, enumerator);
            return;
        }
    CancelCallDelayed(behaviour.GetInstanceID(), &ContinueCoroutine, &DrivesEnumerator, enumerator);
}

void StopCoroutineByRecord(MonoBehaviour& behaviour, Coroutine* record)
{
    // A record without references has finished and is only kept for its wrapper: there is nothing to stop.
    if (record == nullptr || record->refCount <= 0)
        return;
    // Another behaviour's record is stopped too; its own pending continuation then finds it stopped.
    ++record->refCount;
    CancelCallDelayed(behaviour.GetInstanceID(), &ContinueCoroutine, &IsRecordOrChainedTo, record);
    CoroutineStop(*record);
    CoroutineRelease(*record);
}

void CoroutineReleaseFromManaged(Coroutine* record)
{
    if (record == nullptr || !record->hasManagedWrapper)
        return;
    if (record->refCount > 0)
    {
        record->hasManagedWrapper = false;
        return;
    }
    if (record->inList)
        ReportLogMessage("coroutine->IsInList()", 0, __FILE__, __LINE__, kLogModeError, 0);
    OrvixDelete(record, kMemNewDelete);
}

void CleanupAllCoroutines(MonoBehaviour& behaviour)
{
    StopAllCoroutines(behaviour);
    // What is left waits on something else (an operation, another coroutine) and no longer names the behaviour.
    while (Coroutine* c = behaviour.m_FirstCoroutine)
    {
        Unlink(*c);
        c->behaviour = nullptr;
        c->directStep = false;
    }
}
