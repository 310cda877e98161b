// The internal calls of the managed Animator: play a state by hash, hash a name, set and reset triggers by
// name, and ask whether any playables are bound. Trigger failures stay silent; the status is the answer.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Animation/Animator.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
void Animator_Play(ScriptingObjectPtr self, int32_t stateNameHash, int32_t layer, float normalizedTime)
{
    NativeSelf<Animator>(self).Play(layer, static_cast<uint32_t>(stateNameHash), normalizedTime, 0.0f, 0.0f);
}

bool Animator_get_hasBoundPlayables(ScriptingObjectPtr self) { return NativeSelf<Animator>(self).HasBoundPlayables(); }

// The CRC-32 of the name's UTF-8 bytes, all of them (a name may hold a NUL); a null string reads as the
// empty one, whose hash is 0 as well.
int32_t Animator_StringToHash(ScriptingStringPtr name)
{
    const CoreString utf8 = ScriptingStringToCore(name);
    return static_cast<int32_t>(CRC32Compute(utf8.data(), utf8.size()));
}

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
        ORVIX_ICALL("OrvixEngine.Animator::Play", Animator_Play),
        ORVIX_ICALL("OrvixEngine.Animator::get_hasBoundPlayables", Animator_get_hasBoundPlayables),
        ORVIX_ICALL("OrvixEngine.Animator::StringToHash", Animator_StringToHash),
        ORVIX_ICALL("OrvixEngine.Animator::SetTriggerString", Animator_SetTriggerString),
        ORVIX_ICALL("OrvixEngine.Animator::ResetTriggerString", Animator_ResetTriggerString),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterAnimatorBindings)
} // namespace
