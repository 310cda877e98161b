// The internal calls of the managed Animator: play a state by hash, hash a name, set and reset triggers by
// name, and ask whether any playables are bound. Trigger failures stay silent; the status is the answer.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Animation/Animator.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
void Animator_Play(ScriptingObjectPtr self, int32_t stateNameHash, int32_t layer, float normalizedTime)
{
    NativeSelf<Animator>(self).Play(layer, static_cast<uint32_t>(stateNameHash), normalizedTime, 0.0f, 0.0f);
}

bool Animator_get_hasBoundPlayables(ScriptingObjectPtr self) { return NativeSelf<Animator>(self).HasBoundPlayables(); }

// A null string reads as the empty one, whose hash is 0 as well.
int32_t Animator_StringToHash(ScriptingStringPtr name) { return Animator::StringToHash(ScriptingStringToCore(name).c_str()); }

void Animator_SetTriggerString(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    Animator& animator = NativeSelf<Animator>(self);
    animator.SetTrigger(static_cast<uint32_t>(Animator_StringToHash(name)));
}

void Animator_ResetTriggerString(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    Animator& animator = NativeSelf<Animator>(self);
    animator.ResetTrigger(static_cast<uint32_t>(Animator_StringToHash(name)));
}

void RegisterAnimatorBindings()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.Animator::Play(System.Int32,System.Int32,System.Single)", Animator_Play),
        ORVIX_ICALL("OrvixEngine.Animator::get_hasBoundPlayables()", Animator_get_hasBoundPlayables),
        ORVIX_ICALL("OrvixEngine.Animator::StringToHash(System.String)", Animator_StringToHash),
        ORVIX_ICALL("OrvixEngine.Animator::SetTriggerString(System.String)", Animator_SetTriggerString),
        ORVIX_ICALL("OrvixEngine.Animator::ResetTriggerString(System.String)", Animator_ResetTriggerString),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterAnimatorBindings)
} // namespace
