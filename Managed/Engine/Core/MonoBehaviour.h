#pragma once
// The base of every script component, the yield instructions its coroutines wait on, and the handle a
// started coroutine gives back.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
using System::Collections::IEnumerator;

class YieldInstruction : public System::Object
{
    MR_CLASS(YieldInstruction, System::Object)
};

class WaitForSeconds : public YieldInstruction
{
    MR_CLASS(WaitForSeconds, YieldInstruction)
    float seconds;
    void ctor(float time)
    {
        Super::ctor();
        seconds = time;
    }
    static Ref<WaitForSeconds> New(float time) { return mr::New<WaitForSeconds>(time); }
};

class WaitForEndOfFrame : public YieldInstruction
{
    MR_CLASS(WaitForEndOfFrame, YieldInstruction)
    static Ref<WaitForEndOfFrame> New() { return mr::New<WaitForEndOfFrame>(); }
};

class WaitForFixedUpdate : public YieldInstruction
{
    MR_CLASS(WaitForFixedUpdate, YieldInstruction)
};

// A running coroutine: the engine's record behind m_Ptr, which the engine clears when the record goes.
// Collecting the handle gives the engine's hold back; a coroutine still running goes on.
class Coroutine : public YieldInstruction
{
    MR_CLASS(Coroutine, YieldInstruction)
    void* m_Ptr;
    ~Coroutine() noexcept(false) { ReleaseCoroutine(); }
    void ReleaseCoroutine() { MR_INTERNAL_CALL(ReleaseCoroutine, this); }
};
MR_ASSERT_OFFSET(Coroutine, m_Ptr, 16);

// An engine operation finishing in a later frame (scene loads, web requests). The engine calls
// InvokeCompletionEvent once it completed; collecting the wrapper gives the engine's operation back.
class AsyncOperation : public YieldInstruction
{
    MR_CLASS(AsyncOperation, YieldInstruction)
    typedef System::Action<Ref<AsyncOperation>> CompletedHandler;
    void* m_Ptr;
    Ref<CompletedHandler> m_completeCallback;

    ~AsyncOperation() noexcept(false) { InternalDestroy(); }
    void InternalDestroy() { MR_INTERNAL_CALL(InternalDestroy, this); }
    // Fires the callback at most once: it is cleared after a call that returned.
    void InvokeCompletionEvent()
    {
        if (!m_completeCallback)
            return;
        m_completeCallback->Invoke(this);
        m_completeCallback = nullptr;
    }
    void add_completed(Ref<CompletedHandler> value) { mr::EventAdd(m_completeCallback, value); }
    void remove_completed(Ref<CompletedHandler> value) { mr::EventRemove(m_completeCallback, value); }
};
MR_ASSERT_OFFSET(AsyncOperation, m_Ptr, 16);

// An asynchronous resource load, declared for scripts that name it; nothing here starts one. Its type
// reference keeps it from crossing to native code.
class ResourceRequest : public AsyncOperation
{
    MR_CLASS(ResourceRequest, AsyncOperation)
    Ref<String> m_Path;
    Ref<System::Type> m_Type;
};

// Asset-bundle loads, declared for scripts that name them; this player has no asset bundles.
class AssetBundleCreateRequest : public AsyncOperation
{
    MR_CLASS(AssetBundleCreateRequest, AsyncOperation)
};
class AssetBundleRequest : public AsyncOperation
{
    MR_CLASS(AssetBundleRequest, AsyncOperation)
};

// A wait decided by managed code: the runner steps it as a nested enumerator until keepWaiting is false.
class ScriptedYieldInstruction : public System::Object, public System::Collections::IEnumerator
{
    MR_CLASS(ScriptedYieldInstruction, System::Object)
    virtual bool get_keepWaiting() = 0;
    Ref<System::Object> get_Current() override { return nullptr; }
    bool MoveNext() override { return get_keepWaiting(); }
    void Reset() override {}
};

// Waits on the real-time clock, which the time scale does not slow.
class WaitForRealtimeSeconds : public ScriptedYieldInstruction
{
    MR_CLASS(WaitForRealtimeSeconds, ScriptedYieldInstruction)
    float waitTime;
    void ctor(float time);
    bool get_keepWaiting() override;
    static Ref<WaitForRealtimeSeconds> New(float seconds) { return mr::New<WaitForRealtimeSeconds>(seconds); }
};

class MonoBehaviour : public Behaviour
{
    MR_CLASS(MonoBehaviour, Behaviour)
    Ref<Coroutine> StartCoroutine(Ref<IEnumerator> routine) { return StartCoroutine_Auto_Internal(routine); }
    void StopCoroutine(Ref<IEnumerator> routine) { StopCoroutineViaEnumerator_Auto(routine); }
    void StopCoroutine(Ref<Coroutine> routine) { StopCoroutine_Auto(routine); }
    void Invoke(Ref<String> methodName, float time) { MR_INTERNAL_CALL(Invoke, this, methodName, time); }
    Ref<Coroutine> StartCoroutine_Auto_Internal(Ref<IEnumerator> routine) { MR_INTERNAL_CALL(StartCoroutine_Auto_Internal, this, routine); }
    void StopCoroutineViaEnumerator_Auto(Ref<IEnumerator> routine) { MR_INTERNAL_CALL(StopCoroutineViaEnumerator_Auto, this, routine); }
    void StopCoroutine_Auto(Ref<Coroutine> routine) { MR_INTERNAL_CALL(StopCoroutine_Auto, this, routine); }
};

// The managed helpers the engine calls to step a coroutine and to call a member it cannot call itself.
class SetupCoroutine : public System::Object
{
    MR_CLASS(SetupCoroutine, System::Object)
    static Ref<System::Object> InvokeMoveNext(Ref<IEnumerator> enumerator, void* returnValueAddress);
    static Ref<System::Object> InvokeMember(Ref<System::Object> behaviour, Ref<String> name, Ref<System::Object> variable);
};
} // namespace OrvixEngine
