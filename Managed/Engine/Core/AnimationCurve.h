#pragma once
// A keyed float curve owned by its managed handle: made from the keys at construction, freed by the
// finalizer. Evaluation and editing are the engine's; the managed side only hands the keys over.
#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine
{
using mr::Ref;

struct Keyframe
{
    float m_Time;
    float m_Value;
    float m_InTangent;
    float m_OutTangent;

    void ctor(float time, float value)
    {
        m_Time = time;
        m_Value = value;
        m_InTangent = 0.0f;
        m_OutTangent = 0.0f;
    }
    float get_time() const { return m_Time; }
    float get_value() const { return m_Value; }
};
static_assert(sizeof(Keyframe) == 16, "keys are copied to the engine as raw 16-byte records");

class AnimationCurve : public System::Object
{
    MR_CLASS(AnimationCurve, System::Object)
    void* m_Ptr;

    void ctor(Ref<System::Array<Keyframe>> keys)
    {
        Super::ctor();
        Init(keys);
    }
    void ctor()
    {
        Super::ctor();
        Init(nullptr);
    }
    ~AnimationCurve() noexcept(false) { Cleanup(); }
    void Init(Ref<System::Array<Keyframe>> keys) { MR_INTERNAL_CALL(Init, this, keys); }
    void Cleanup() { MR_INTERNAL_CALL(Cleanup, this); }
};
MR_ASSERT_OFFSET(AnimationCurve, m_Ptr, 16);
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::Keyframe)
