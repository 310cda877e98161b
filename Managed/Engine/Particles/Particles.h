#pragma once
// The managed face of particle systems as the game uses it: play a system (with the systems below it or
// not) and set its main module's start colour. The main module is a view naming its system; every change
// goes to the native system.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
class ParticleSystem : public Component
{
    MR_CLASS(ParticleSystem, Component)

    struct MinMaxGradient
    {
        typedef MinMaxGradient Self;
        int32_t m_Mode;
        Ref<Gradient> m_GradientMin;
        Ref<Gradient> m_GradientMax;
        Color m_ColorMin;
        Color m_ColorMax;

        // A single colour: mode 0, no gradients, black as the unused minimum.
        void ctor(Color color)
        {
            m_Mode = 0;
            m_GradientMin = nullptr;
            m_GradientMax = nullptr;
            m_ColorMin = Color{0, 0, 0, 1};
            m_ColorMax = color;
        }
        static MinMaxGradient op_Implicit(Color color)
        {
            MinMaxGradient value;
            value.ctor(color);
            return value;
        }
    };

    struct MainModule
    {
        typedef MainModule Self;
        Ref<ParticleSystem> m_ParticleSystem;

        void ctor(Ref<ParticleSystem> particleSystem) { m_ParticleSystem = particleSystem; }
        void set_startColor(MinMaxGradient value) { SetStartColor(m_ParticleSystem, value); }
        static void SetStartColor(Ref<ParticleSystem> system, MinMaxGradient& value) { MR_INTERNAL_CALL(SetStartColor, system, value); }
    };

    MainModule get_main()
    {
        MainModule module;
        module.ctor(Ref<ParticleSystem>(this));
        return module;
    }
    void Play() { Play(true); }
    void Play(bool withChildren) { MR_INTERNAL_CALL_OVERLOAD(PlayWithChildren, Play, this, withChildren); }

private:
    typedef void (ParticleSystem::*PlayWithChildren)(bool);
};

static_assert(offsetof(ParticleSystem::MinMaxGradient, m_GradientMin) == 8 && offsetof(ParticleSystem::MinMaxGradient, m_GradientMax) == 16 &&
        offsetof(ParticleSystem::MinMaxGradient, m_ColorMin) == 24 && offsetof(ParticleSystem::MinMaxGradient, m_ColorMax) == 40 &&
        sizeof(ParticleSystem::MinMaxGradient) == 56,
    "the start-colour record as the native side reads it");
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::ParticleSystem::MinMaxGradient)
MR_DECLARE_VALUE_TYPE(OrvixEngine::ParticleSystem::MainModule)
