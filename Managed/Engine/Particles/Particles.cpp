/*
 * Describes the managed particle system and its two nested records to the scripting runtime. The
 * outer class goes through MR_DESCRIBE, while each record is described by hand so that it can be
 * placed under that class. A static registration hands the runtime the record's class getter;
 * Describe then sets the nesting and leaves the members to DescribeMembers.
 */
#include "Managed/Engine/Particles/Particles.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
MR_DESCRIBE(ParticleSystem, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_main);
    // Play has two overloads, so each is picked by its signature.
    MR_OVERLOAD(Play, void());
    MR_OVERLOAD(Play, void(bool));
}
} // namespace OrvixEngine

// The two records are nested in ParticleSystem: their names are "OrvixEngine.ParticleSystem/<Name>".
static mr::ClassRegistration s_MinMaxGradientRegistration{&mr::ClassOf<OrvixEngine::ParticleSystem::MinMaxGradient>::Get};
void mr::Describer<OrvixEngine::ParticleSystem::MinMaxGradient>::Describe(mr::ClassBuilder<OrvixEngine::ParticleSystem::MinMaxGradient>& b)
{
    b.NestedIn(mr::ClassOf<OrvixEngine::ParticleSystem>::Get(), "MinMaxGradient");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::ParticleSystem::MinMaxGradient>::DescribeMembers(mr::ClassBuilder<OrvixEngine::ParticleSystem::MinMaxGradient>& b)
{
    // The header asserts this layout: gradients at 8 and 16, colours at 24 and 40, 56 bytes in
    // all. Moving a field breaks that assertion.
    MR_FIELD(m_Mode);
    MR_FIELD(m_GradientMin);
    MR_FIELD(m_GradientMax);
    MR_FIELD(m_ColorMin);
    MR_FIELD(m_ColorMax);
    MR_METHOD(ctor);
    MR_METHOD(op_Implicit);
}

static mr::ClassRegistration s_MainModuleRegistration{&mr::ClassOf<OrvixEngine::ParticleSystem::MainModule>::Get};
void mr::Describer<OrvixEngine::ParticleSystem::MainModule>::Describe(mr::ClassBuilder<OrvixEngine::ParticleSystem::MainModule>& b)
{
    b.NestedIn(mr::ClassOf<OrvixEngine::ParticleSystem>::Get(), "MainModule");
    // A view holding a reference: platform invocation refuses it.
    b.MarshalRefusedAt("m_ParticleSystem");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::ParticleSystem::MainModule>::DescribeMembers(mr::ClassBuilder<OrvixEngine::ParticleSystem::MainModule>& b)
{
    MR_FIELD(m_ParticleSystem);
    MR_METHOD(ctor);
    MR_METHOD(set_startColor);
    MR_METHOD(SetStartColor);
}
