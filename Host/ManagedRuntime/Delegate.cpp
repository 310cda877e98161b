/*
 * Combines, removes and compares delegates as flat lists of single calls, and runs asynchronous
 * delegate calls on detached worker threads. List edits flatten both operands, work on the entries
 * and rebuild a delegate, leaving the operands unchanged. An asynchronous call travels as one
 * AsyncResult: BeginAsyncCall fills it and queues a strong handle, a worker runs it and signals
 * its wait handle, and EndAsyncCall waits and hands back the frame or raises the stored exception.
 * The queue and the idle count are shared between threads and are touched only under the workers'
 * lock.
 */
#include "Host/ManagedRuntime/Delegate.h"

#include "Host/ManagedRuntime/SynchronizationContext.h"
#include "Host/ManagedRuntime/Threading.h"
#include "Host/ManagedRuntime/Type.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace System
{
using namespace mr;

MR_DESCRIBE(Delegate, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSerializable);
    MR_FIELD(m_target, kFieldPrivate);
    MR_FIELD(m_invocationList, kFieldPrivate);
    MR_METHOD(Combine);
    MR_METHOD(Remove);
    MR_METHOD(get_Target);
    MR_METHOD(get_Method);
    MR_METHOD(CreateDelegate);
}

MR_DESCRIBE(MulticastDelegate, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSerializable);
}

MR_DESCRIBE(IAsyncResult, "mscorlib.dll", "System")
{
    MR_VIRTUAL(get_AsyncState);
    MR_VIRTUAL(get_AsyncWaitHandle);
    MR_VIRTUAL(get_CompletedSynchronously);
    MR_VIRTUAL(get_IsCompleted);
}

MR_DESCRIBE(AsyncCallback, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSealed);
    // Besides Invoke this describes BeginInvoke and EndInvoke. The callback has no by-reference
    // parameter, so its EndInvoke takes just the result object.
    DescribeInvoke(b);
}

namespace Runtime::Remoting::Messaging
{
MR_DESCRIBE(AsyncResult, "mscorlib.dll", "System.Runtime.Remoting.Messaging")
{
    b.Implements<IAsyncResult>();
    MR_FIELD(m_asyncState, kFieldPrivate);
    MR_FIELD(m_asyncDelegate, kFieldPrivate);
    MR_FIELD(m_callback, kFieldPrivate);
    MR_FIELD(m_waitHandle, kFieldPrivate);
    MR_FIELD(m_exception, kFieldPrivate);
    MR_FIELD(m_completed, kFieldPrivate);
    MR_FIELD(m_endInvokeCalled, kFieldPrivate);
    MR_METHOD(get_AsyncState, kMethodPublic | kMethodVirtual);
    MR_METHOD(get_AsyncWaitHandle, kMethodPublic | kMethodVirtual);
    MR_METHOD(get_CompletedSynchronously, kMethodPublic | kMethodVirtual);
    MR_METHOD(get_IsCompleted, kMethodPublic | kMethodVirtual);
    MR_METHOD(get_AsyncDelegate);
    MR_METHOD(get_EndInvokeCalled);
}
} // namespace Runtime::Remoting::Messaging

MR_REGISTER_GENERIC_DEFINITION(Action)
MR_REGISTER_GENERIC_DEFINITION(Func)
MR_REGISTER_GENERIC_DEFINITION(Predicate)
MR_REGISTER_GENERIC_DEFINITION(Comparison)

static bool SameSingle(Delegate* a, Delegate* b)
{
    // Targets match by identity, not by their own Equals. The closure is compared over its full 32
    // bytes, so bytes past a short capture must hold the same values in both delegates; creation
    // relies on them starting zeroed.
    return a == b || (a->klass == b->klass && a->m_invoke == b->m_invoke && a->m_target.Get() == b->m_target.Get() &&
                         memcmp(a->m_closure, b->m_closure, Delegate::kClosureSize) == 0);
}

// A delegate without a list contributes itself, so callers treat single and combined delegates
// alike. Lists are built from flattened entries, so they never nest.
static void Flatten(Delegate* d, std::vector<Delegate*>& out)
{
    for (int32_t i = 0; i < d->GetInvocationCount(); ++i)
        out.push_back(d->GetInvocation(i));
}

static Ref<Delegate> FromList(Class* klass, const std::vector<Delegate*>& list)
{
    if (list.empty())
        return nullptr;
    // A list of one gives back the existing single delegate, not a wrapper around it.
    if (list.size() == 1)
        return list[0];
    Delegate* d = static_cast<Delegate*>(NewObject(klass));
    // The combined delegate carries the last entry's target, method and thunk, so get_Target,
    // get_Method and GetHashCode answer for that entry. Invoke goes through the list instead of
    // these copies.
    Delegate* last = list.back();
    d->m_target = last->m_target;
    d->m_invoke = last->m_invoke;
    d->m_method = last->m_method;
    d->m_nativeFunction = last->m_nativeFunction;
    memcpy(d->m_closure, last->m_closure, Delegate::kClosureSize);
    d->m_invocationList = NewArray<Delegate>(static_cast<int32_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
        (*d->m_invocationList)[static_cast<int32_t>(i)] = list[i];
    return d;
}

Ref<Delegate> Delegate::Combine(Ref<Delegate> a, Ref<Delegate> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    // Entries are later called through one typed thunk signature, so lists of different delegate
    // classes must not mix. A null operand returns earlier and skips this check.
    if (a->klass != b->klass)
        ThrowArgument("Delegates must be of the same type.");
    std::vector<Delegate*> list;
    Flatten(a.Get(), list);
    Flatten(b.Get(), list);
    return FromList(a->klass, list);
}

Ref<Delegate> Delegate::Remove(Ref<Delegate> source, Ref<Delegate> value)
{
    if (!source || !value)
        return source;
    std::vector<Delegate*> list, remove;
    Flatten(source.Get(), list);
    Flatten(value.Get(), remove);
    // Tries the latest position first. With source A, B, A and value A, start begins at 3 and is
    // decremented to 2 before the first comparison, which matches and leaves A, B. A value longer
    // than the source starts at 0, so the loop never runs and source comes back unchanged.
    for (size_t start = list.size() >= remove.size() ? list.size() - remove.size() + 1 : 0; start-- > 0;)
    {
        bool match = true;
        for (size_t i = 0; i < remove.size() && match; ++i)
            match = SameSingle(list[start + i], remove[i]);
        if (match)
        {
            list.erase(list.begin() + static_cast<ptrdiff_t>(start), list.begin() + static_cast<ptrdiff_t>(start + remove.size()));
            return FromList(source->klass, list);
        }
    }
    return source;
}

Ref<Reflection::MethodInfo> Delegate::get_Method() { return m_method ? Reflection::MethodInfo::For(m_method) : nullptr; }

Ref<Delegate> Delegate::CreateDelegate(Ref<Type> type, Ref<Object> target, Ref<Reflection::MethodInfo> method)
{
    if (!type)
        ThrowArgumentNull("type");
    if (!method)
        ThrowArgumentNull("method");
    Class* klass = type->GetClassDescriptor();
    if (klass->bindDelegate == nullptr)
        ThrowArgument("Type must derive from Delegate.");
    // The class's own hook builds the delegate, since the typed thunk depends on a signature that
    // is unknown here.
    return static_cast<Delegate*>(klass->bindDelegate(method->_method, target.Get()));
}

bool Delegate::Equals(Ref<Object> other)
{
    Delegate* d = other && other->klass == klass ? static_cast<Delegate*>(other.Get()) : nullptr;
    if (d == nullptr || d->GetInvocationCount() != GetInvocationCount())
        return false;
    for (int32_t i = 0; i < GetInvocationCount(); ++i)
        if (!SameSingle(GetInvocation(i), d->GetInvocation(i)))
            return false;
    return true;
}

int32_t Delegate::GetHashCode()
{
    // Equal delegates have equal last entries, whose thunk and target are hashed here. The closure
    // is left out, so lambdas that differ only in captures share a hash yet compare unequal.
    uintptr_t h = reinterpret_cast<uintptr_t>(m_invoke) ^ reinterpret_cast<uintptr_t>(m_target.Get());
    return static_cast<int32_t>(h ^ (h >> 32));
}
} // namespace System

namespace mr::detail
{
namespace
{
using System::Runtime::Remoting::Messaging::AsyncResult;

// Workers for asynchronous delegate calls. A worker that finds no queued call waits for the next one; a
// call queued while every worker is busy gets a new worker, so a call that waits for another queued call
// never waits behind it. Queued calls are held by strong handles: this memory is not scanned.
struct AsyncWorkers
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<GCHandle> queue;
    int32_t idle = 0;
};
AsyncWorkers& Workers()
{
    // Never deleted, because detached workers loop forever and may still use it while the process
    // exits.
    static AsyncWorkers* workers = new AsyncWorkers;
    return *workers;
}

// The order matters: the exception is stored first, then completion, then the signal, then the
// callback. A callback can therefore call EndInvoke on this result without blocking.
void RunAsyncCall(AsyncResult* call)
{
    try
    {
        call->m_run(call->m_asyncDelegate.Get(), call->m_frame);
    }
    catch (const ManagedException& e)
    {
        call->m_exception = e.Get();
    }
    // The wait handle's lock publishes the outcome to the thread that waits on it.
    __atomic_store_n(&call->m_completed, true, __ATOMIC_RELEASE);
    call->m_waitHandle->Set();
    if (Ref<System::AsyncCallback> callback = call->m_callback)
    {
        try
        {
            callback->Invoke(call);
        }
        catch (const ManagedException& e)
        {
            // Nothing on a worker can catch it.
            ReportUnhandledException(e.Get());
        }
    }
}

void AsyncWorkerLoop()
{
    EnsureThreadAttached();
    AsyncWorkers& w = Workers();
    for (;;)
    {
        GCHandle handle;
        {
            std::unique_lock<std::mutex> guard(w.lock);
            // A worker stays counted as idle from here until it has woken and retaken the lock, so
            // the count can include workers already due to take a queued call.
            ++w.idle;
            w.wake.wait(guard, [&w] { return !w.queue.empty(); });
            --w.idle;
            handle = w.queue.front();
            w.queue.pop_front();
        }
        // This thread's stack keeps the call alive from here on.
        AsyncResult* call = static_cast<AsyncResult*>(GetHandleTarget(handle));
        FreeHandle(handle);
        RunAsyncCall(call);
    }
}
} // namespace

Ref<System::IAsyncResult> BeginAsyncCall(Delegate* d, void* frame, void (*run)(Delegate*, void*), Ref<System::AsyncCallback> callback,
    Ref<System::Object> state)
{
    Ref<AsyncResult> call = static_cast<AsyncResult*>(NewObject(ClassOf<AsyncResult>::Get()));
    call->m_asyncDelegate = d;
    call->m_asyncState = state;
    call->m_callback = callback;
    // Manual reset keeps the event signalled, so EndInvoke still gets through after other code has
    // waited on the same handle.
    call->m_waitHandle = New<System::Threading::ManualResetEvent>(false);
    call->m_frame = frame;
    call->m_run = run;
    AsyncWorkers& w = Workers();
    bool startWorker;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        w.queue.push_back(NewStrongHandle(call.Get()));
        // Compares against the queue length, not zero, because a notified worker may not have
        // woken yet. With one idle worker, the first queued call gives 1 < 1 and starts nothing; a
        // second one queued before it wakes gives 1 < 2 and starts a thread.
        startWorker = w.idle < static_cast<int32_t>(w.queue.size());
    }
    if (startWorker)
        std::thread(&AsyncWorkerLoop).detach();
    // A new worker that is not waiting yet misses nothing: it checks the queue before it sleeps.
    w.wake.notify_one();
    return call;
}

void* EndAsyncCall(Delegate* d, Ref<System::IAsyncResult> result)
{
    if (!result)
        ThrowArgumentNull("result");
    System::Object* object = ObjectOf(result.Get());
    AsyncResult* call = object->klass == ClassOf<AsyncResult>::Get() ? static_cast<AsyncResult*>(object) : nullptr;
    // The delegate must be the very object the call was begun on; an equal one is refused. This
    // precedes the claim below, so a mismatched call does not use up the single EndInvoke.
    if (call == nullptr || call->m_asyncDelegate.Get() != d)
        ThrowInvalidOperation("The IAsyncResult object provided does not match this delegate.");
    // The exchange lets exactly one caller through. It happens before the wait, so a second caller
    // fails at once even while the first is still waiting.
    if (__atomic_exchange_n(&call->m_endInvokeCalled, true, __ATOMIC_ACQ_REL))
        ThrowInvalidOperation("EndInvoke can only be called once for each asynchronous operation.");
    call->m_waitHandle->WaitOne();
    if (call->m_exception)
        Raise(call->m_exception.Get());
    return call->m_frame;
}

// Appends to the name already set, so it must run once per class: Action with arity 2 gains the
// suffix `2. For Func the arity counts the result type too.
void NameDelegateInstance(Class* klass, size_t arity)
{
    // Action (no arguments) is not generic; the others are named by their arity.
    if (arity != 0)
        klass->name += "`" + std::to_string(arity);
}
} // namespace mr::detail
