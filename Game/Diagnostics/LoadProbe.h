#pragma once
// A script component that shows the data road end to end: it is stored in the first scene with a value in
// each kind of stored field, logs what it read when it wakes, counts its first updates, steps a coroutine
// through each kind of wait, answers a message sent to its game object and logs each pause message.
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace Diagnostics
{
using mr::Ref;
using System::String;

class RingSpec : public System::Object
{
    MR_CLASS(RingSpec, System::Object)
    int32_t index;
    float gap;
};

class LoadProbe : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(LoadProbe, OrvixEngine::MonoBehaviour)
    int32_t m_Rings;
    Ref<String> m_Label;
    float m_Speed;
    Ref<System::Collections::Generic::List<int32_t>> m_Gaps;
    OrvixEngine::Vector3 m_Offset;
    Ref<RingSpec> m_Ring;
    Ref<OrvixEngine::Transform> m_Target;
    int32_t m_Updates; // not stored

    void Awake();
    void OnEnable();
    void Start();
    void Update();
    Ref<System::Collections::IEnumerator> Steps();
    void OnProbeMessage(Ref<String> text);
    void OnApplicationPause(bool paused);
};
} // namespace Diagnostics
