/*
 * Carries an asynchronous operation through its end: a native callback, that callback's cleanup,
 * and an event on the managed wrapper. Callers attach the callback and the wrapper beforehand.
 * Completion or cancellation then takes the callback off, so a second call finds nothing left to
 * run. The bridge table in s_Ops is shared by all operations and has to be set before a wrapper is
 * attached, because attaching without it stores nothing.
 */
#include "Runtime/Objects/Async/AsyncOperation.h"

namespace
{
const AsyncOperationScriptingOps* s_Ops = nullptr;
}

void SetAsyncOperationScriptingOps(const AsyncOperationScriptingOps* ops) { s_Ops = ops; }

AsyncOperation::AsyncOperation(MemoryLabel label)
    : ThreadSharedObject<AsyncOperation>(label)
    , m_CompletionCallback(nullptr)
    , m_CleanupCallback(nullptr)
    , m_UserData(nullptr)
    , m_TargetInstanceID(0)
{
}

AsyncOperation::~AsyncOperation()
{
    if (m_ScriptingObject.handle != -1)
        AsyncOperationReleaseScriptingObject(*this);
}

void AsyncOperationSetCompletionCallback(AsyncOperation& op, AsyncOperationCompletionCallback callback, Object* target, void* userData,
    AsyncOperationCleanupCallback cleanup)
{
    op.m_CompletionCallback = callback;
    // Keeping the ID instead of the pointer lets the target be destroyed while the operation is
    // pending. With 0, or an ID that no longer resolves, completion skips the callback but still
    // runs the cleanup.
    op.m_TargetInstanceID = target ? target->GetInstanceID() : 0;
    op.m_UserData = userData;
    op.m_CleanupCallback = cleanup;
}

void AsyncOperationSetScriptingObject(AsyncOperation& op, void* managedObject)
{
    // The handle already held goes first, so replacing a wrapper does not leak it, and passing
    // null simply detaches.
    AsyncOperationReleaseScriptingObject(op);
    if (managedObject == nullptr || s_Ops == nullptr || s_Ops->newStrongHandle == nullptr)
        return;
    op.m_ScriptingObject.handle = s_Ops->newStrongHandle(managedObject);
    op.m_ScriptingObject.kind = ScriptingObjectHandle::kStrong;
    op.m_ScriptingObject.cachedObject = managedObject;
}

void AsyncOperationReleaseScriptingObject(AsyncOperation& op)
{
    if (op.m_ScriptingObject.handle == -1)
        return;
    if (s_Ops && s_Ops->releaseHandle)
        s_Ops->releaseHandle(op.m_ScriptingObject.handle);
    op.m_ScriptingObject = ScriptingObjectHandle();
}

void AsyncOperationInvokeCompletion(AsyncOperation& op)
{
    if (op.m_CompletionCallback)
    {
        const AsyncOperationCompletionCallback callback = op.m_CompletionCallback;
        Object* target = op.m_TargetInstanceID != 0 ? PPtrGetObject(op.m_TargetInstanceID) : nullptr;
        // Cleared first: a callback that starts another wait on this operation must find it free.
        op.m_CompletionCallback = nullptr;
        if (target)
            callback(target, op.m_UserData);
        if (op.m_CleanupCallback)
            op.m_CleanupCallback(op.m_UserData);
    }
    ScriptingObjectHandle& h = op.m_ScriptingObject;
    void* wrapper = nullptr;
    // A strong handle keeps the wrapper alive, so the cached pointer serves without asking the
    // bridge; another kind must be resolved and may yield null.
    if (h.kind == ScriptingObjectHandle::kStrong)
        wrapper = h.cachedObject;
    else if (h.handle != -1 && s_Ops && s_Ops->getHandleTarget)
        wrapper = s_Ops->getHandleTarget(h.handle);
    if (wrapper == nullptr)
        return;
    if (s_Ops && s_Ops->invokeCompletionEvent)
        s_Ops->invokeCompletionEvent(wrapper);
    // Released after the event, since this handle is what holds the wrapper while the event runs.
    AsyncOperationReleaseScriptingObject(op);
}

void AsyncOperationCancelCompletion(AsyncOperation& op)
{
    // The callback doubles as the pending flag: without this check a second cancel would run the
    // cleanup again on the same user data.
    if (op.m_CompletionCallback == nullptr)
        return;
    op.m_CompletionCallback = nullptr;
    if (op.m_CleanupCallback)
        op.m_CleanupCallback(op.m_UserData);
}

void AsyncOperationInternalDestroy(void* managedWrapper)
{
    if (managedWrapper == nullptr || s_Ops == nullptr || s_Ops->nativePointer == nullptr)
        return;
    AsyncOperation* op = static_cast<AsyncOperation*>(s_Ops->nativePointer(managedWrapper));
    if (op == nullptr)
        return;
    // Done before Release, which may delete the operation.
    AsyncOperationReleaseScriptingObject(*op);
    op->Release();
}
