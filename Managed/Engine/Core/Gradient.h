#pragma once
// A colour gradient owning its native record: made with the object, freed by its finaliser; the engine
// never registers it.
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
class Gradient : public System::Object
{
    MR_CLASS(Gradient, System::Object)
    void* m_Ptr;

    void ctor()
    {
        Super::ctor();
        Init();
    }
    ~Gradient() noexcept(false) { Cleanup(); }
    Color Evaluate(float time)
    {
        Color value{};
        INTERNAL_CALL_Evaluate(this, time, value);
        return value;
    }
    void Init() { MR_INTERNAL_CALL(Init, this); }
    void Cleanup() { MR_INTERNAL_CALL(Cleanup, this); }
    static void INTERNAL_CALL_Evaluate(Ref<Gradient> self, float time, Color& value) { MR_INTERNAL_CALL(INTERNAL_CALL_Evaluate, self, time, value); }
    // What a native gradient pointer comes back from native code as: a gradient viewing that record,
    // which its first owner still frees, so two finalisers never free one record.
    static System::Object* FromNativeLink(void* link);
};
MR_ASSERT_OFFSET(Gradient, m_Ptr, 16);
} // namespace OrvixEngine
