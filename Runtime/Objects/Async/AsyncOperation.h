#pragma once
// Work the engine starts now and finishes in a later frame (scene and asset loads, unloading, web
// requests). The base holds what all of them share: a thread-safe reference count that decides when the
// operation is deleted, a native completion callback with its cleanup, the link to the managed wrapper
// that scripts hold, and the completion step that fires both.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/WeakPtr.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/BaseObject.h"

class Object;

typedef void (*AsyncOperationCompletionCallback)(Object* target, void* userData);
typedef void (*AsyncOperationCleanupCallback)(void* userData);

// The scripting bridge's side of the managed wrapper; without it an operation never has one.
struct AsyncOperationScriptingOps
{
    int64_t (*newStrongHandle)(void* managedObject);
    void* (*getHandleTarget)(int64_t handle);
    void (*releaseHandle)(int64_t handle);
    // Calls the wrapper's "InvokeCompletionEvent"; a managed exception is reported by the bridge.
    void (*invokeCompletionEvent)(void* managedObject);
    // The native operation the wrapper points at (its first instance field); null when cleared.
    void* (*nativePointer)(void* managedObject);
};
void SetAsyncOperationScriptingOps(const AsyncOperationScriptingOps* ops);

class AsyncOperation : public ThreadSharedObject<AsyncOperation>
{
public:
    explicit AsyncOperation(MemoryLabel label);
    virtual ~AsyncOperation();
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    virtual bool IsDone() = 0;
    virtual float GetProgress() = 0;
    virtual int32_t GetPriority() { return 0; }
    virtual void SetPriority(int32_t) {}
    virtual bool GetAllowSceneActivation() { return true; }
    virtual void SetAllowSceneActivation(bool) {}

    bool HasCompletionCallback() const { return m_CompletionCallback != nullptr; }
    bool HasScriptingObject() const { return !m_ScriptingObject.IsNone(); }

private:
    friend void AsyncOperationSetCompletionCallback(AsyncOperation&, AsyncOperationCompletionCallback, Object*, void*, AsyncOperationCleanupCallback);
    friend void AsyncOperationSetScriptingObject(AsyncOperation&, void*);
    friend void AsyncOperationReleaseScriptingObject(AsyncOperation&);
    friend void AsyncOperationInvokeCompletion(AsyncOperation&);
    friend void AsyncOperationCancelCompletion(AsyncOperation&);

    AsyncOperationCompletionCallback m_CompletionCallback;
    AsyncOperationCleanupCallback m_CleanupCallback;
    void* m_UserData;
    int32_t m_TargetInstanceID;
    ScriptingObjectHandle m_ScriptingObject;
};

// Creates a derived operation under a label with one reference.
template<class T, class... Args>
T* CreateAsyncOperation(MemoryLabel label, Args&&... args)
{
    void* memory = AllocateWithLabel(sizeof(T), alignof(T) > 16 ? alignof(T) : 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    return memory ? new (memory) T(label, static_cast<Args&&>(args)...) : nullptr;
}

void AsyncOperationSetCompletionCallback(AsyncOperation& operation, AsyncOperationCompletionCallback callback, Object* target, void* userData,
    AsyncOperationCleanupCallback cleanup);
void AsyncOperationSetScriptingObject(AsyncOperation& operation, void* managedObject);
void AsyncOperationReleaseScriptingObject(AsyncOperation& operation);
void AsyncOperationInvokeCompletion(AsyncOperation& operation);
void AsyncOperationCancelCompletion(AsyncOperation& operation);
// Native side of the managed wrapper's finaliser ("OrvixEngine.AsyncOperation::InternalDestroy").
void AsyncOperationInternalDestroy(void* managedWrapper);
