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
    float m_Seconds;
    void ctor(float seconds)
    {
        Super::ctor();
        m_Seconds = seconds;
    }
    static Ref<WaitForSeconds> New(float seconds) { return mr::New<WaitForSeconds>(seconds); }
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
class Coroutine : public YieldInstruction
{
    MR_CLASS(Coroutine, YieldInstruction)
    void* m_Ptr;
};
MR_ASSERT_OFFSET(Coroutine, m_Ptr, 16);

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
