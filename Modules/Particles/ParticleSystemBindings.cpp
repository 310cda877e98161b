// The internal calls of the managed ParticleSystem: playing a system (and those below it) and setting the
// main module's start colour from the managed colour record.
#include <cstddef>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
// The managed start-colour record as the natives read it.
struct ManagedMinMaxGradient
{
    int32_t mode; // 0 colour, 1 gradient, 2 two colours, 3 two gradients, 4 random colour
    ScriptingObjectPtr minGradient;
    ScriptingObjectPtr maxGradient;
    ColorRGBA minColor;
    ColorRGBA maxColor;
};
static_assert(offsetof(ManagedMinMaxGradient, minGradient) == 8 && offsetof(ManagedMinMaxGradient, maxGradient) == 16 &&
        offsetof(ManagedMinMaxGradient, minColor) == 24 && offsetof(ManagedMinMaxGradient, maxColor) == 40 && sizeof(ManagedMinMaxGradient) == 56,
    "the managed record's layout");

// A managed gradient keeps its native gradient in its first field; none, or a null gradient, reads as
// the default gradient.
void CopyManagedGradient(Gradient& to, ScriptingObjectPtr managed)
{
    const Gradient* native = managed ? *reinterpret_cast<Gradient* const*>(reinterpret_cast<const char*>(managed) + kScriptingCachedPtrOffset) : nullptr;
    to = native ? *native : Gradient();
}

void ParticleSystemMainModuleSetStartColor(ScriptingObjectPtr system, const ManagedMinMaxGradient* value)
{
    ParticleSystem* native = NativeOrNull<ParticleSystem>(system);
    if (native == nullptr)
        RaiseNullReferenceFormatted("%s", "Do not create your own module instances, get them from a ParticleSystem instance");
    native->SyncJob(true);
    // A mode the record cannot name reads as two gradients, the form that uses the most of it.
    const uint16_t mode = value->mode >= 0 && value->mode <= 4 ? static_cast<uint16_t>(value->mode) : static_cast<uint16_t>(kMinMaxGradientRandomBetweenGradients);
    MinMaxGradient& color = native->GetModules().initial.startColor;
    MinMaxGradientSetMode(color, mode);
    switch (mode)
    {
    case kMinMaxGradientColor:
        color.maxColor = value->maxColor;
        break;
    case kMinMaxGradientRandomBetweenColors:
        color.minColor = value->minColor;
        color.maxColor = value->maxColor;
        break;
    case kMinMaxGradientGradient:
    case kMinMaxGradientRandomColor:
        CopyManagedGradient(MinMaxGradientGetMaxGradient(color), value->maxGradient);
        break;
    default:
        CopyManagedGradient(MinMaxGradientGetMinGradient(color), value->minGradient);
        CopyManagedGradient(MinMaxGradientGetMaxGradient(color), value->maxGradient);
        break;
    }
    native->GetState().proceduralInvalidated = 1;
}

void ParticleSystemPlay(ScriptingObjectPtr system, bool withChildren)
{
    ParticleSystemPlayFromScript(NativeSelf<ParticleSystem>(system), withChildren);
}

// One registrar per call, as the generated registration list expects.
void RegisterParticleSystemMainModuleSetStartColor()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.ParticleSystem/MainModule::SetStartColor", ParticleSystemMainModuleSetStartColor),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterParticleSystemMainModuleSetStartColor)

void RegisterParticleSystemPlay()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.ParticleSystem::Play", ParticleSystemPlay),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterParticleSystemPlay)
} // namespace
