#include <gtest/gtest.h>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Particles/Particles.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"

using mr::Ref;
using OrvixEngine::Color;
typedef OrvixEngine::ParticleSystem ManagedSystem;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

struct Effect
{
    GameObject* go;
    ParticleSystem* native;
    Ref<ManagedSystem> managed;
};

Effect MakeEffect()
{
    LogCapture log; // the renderer the reset adds is not linked here
    const char* components[] = {"Transform", "ParticleSystem", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Effect", components);
    ParticleSystem* native = go->QueryComponent<ParticleSystem>();
    return {go, native, Ref<ManagedSystem>(static_cast<ManagedSystem*>(ScriptingObjectForNative(native)))};
}

Ref<OrvixEngine::Gradient> ManagedGradient(Color first, Color last)
{
    Ref<OrvixEngine::Gradient> g = mr::New<OrvixEngine::Gradient>();
    Gradient& native = *static_cast<Gradient*>(g->m_Ptr);
    native.m_Keys[0] = ColorRGBA(first.r, first.g, first.b, first.a);
    native.m_Keys[1] = ColorRGBA(last.r, last.g, last.b, last.a);
    return g;
}

TEST(ManagedParticleSystem, StartColourTakesWhatItsModeUses)
{
    Effect e = MakeEffect();
    MinMaxGradient& start = e.native->GetModules().initial.startColor;
    start.minColor = ColorRGBA(0.2f, 0.2f, 0.2f, 1);

    // A plain colour: mode 0, the maximum colour only.
    e.managed->get_main().set_startColor(ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 0, 0, 1}));
    EXPECT_EQ(start.mode, kMinMaxGradientColor);
    EXPECT_EQ(start.maxColor.r, 1.0f);
    EXPECT_EQ(start.minColor.r, 0.2f) << "mode 0 leaves the minimum colour";
    EXPECT_EQ(e.native->GetState().proceduralInvalidated, 1);

    ManagedSystem::MinMaxGradient two = ManagedSystem::MinMaxGradient::op_Implicit(Color{0, 0, 1, 1});
    two.m_Mode = 2;
    two.m_ColorMin = Color{0, 1, 0, 1};
    e.managed->get_main().set_startColor(two);
    EXPECT_EQ(start.minColor.g, 1.0f);
    EXPECT_EQ(start.maxColor.b, 1.0f);

    // Gradient modes: a null managed gradient is the default gradient.
    struct Case
    {
        int32_t mode;
        uint16_t stored;
        bool withMax, withMin;
    };
    const Case cases[] = {{1, 1, false, false}, {4, 4, true, false}, {3, 3, true, true}, {9, 3, true, false}, {-1, 3, false, true}};
    for (const Case& c : cases)
    {
        ManagedSystem::MinMaxGradient value = ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 1, 1, 1});
        value.m_Mode = c.mode;
        value.m_GradientMax = c.withMax ? ManagedGradient(Color{1, 0, 0, 1}, Color{0, 0, 1, 1}) : nullptr;
        value.m_GradientMin = c.withMin ? ManagedGradient(Color{0, 1, 0, 1}, Color{0, 1, 0, 1}) : nullptr;
        e.managed->get_main().set_startColor(value);
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(start.mode, c.stored);
        ASSERT_NE(start.maxGradient, nullptr);
        EXPECT_EQ(start.maxGradient->m_Keys[0].g, c.withMax ? 0.0f : 1.0f);
        if (c.stored == 3)
        {
            ASSERT_NE(start.minGradient, nullptr);
            EXPECT_EQ(start.minGradient->m_Keys[0].r, c.withMin ? 0.0f : 1.0f);
        }
    }
    DestroyGameObjectHierarchy(*e.go);
}

TEST(ManagedParticleSystem, CallsOnAGoneSystemRaiseTheirExceptions)
{
    Effect e = MakeEffect();
    ManagedSystem::MainModule module = e.managed->get_main();
    DestroyGameObjectHierarchy(*e.go);
    EXPECT_EQ(RaisedBy([&] { module.set_startColor(ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 1, 1, 1})); }).Text(),
        "System.NullReferenceException: Do not create your own module instances, get them from a ParticleSystem instance");
    EXPECT_EQ(RaisedBy([&] { e.managed->Play(); }).Text(), "System.NullReferenceException: ");

    ManagedSystem::MainModule empty;
    empty.ctor(nullptr);
    EXPECT_EQ(RaisedBy([&] { empty.set_startColor(ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 1, 1, 1})); }).type,
        "System.NullReferenceException");
}

TEST(ManagedParticleSystem, PlayStartsTheSystem)
{
    Effect e = MakeEffect();
    e.managed->Play();
    EXPECT_TRUE(e.native->IsPlaying());
    e.native->GetState().time = 1.25f;
    e.native->GetState().restartOnPlay = 0;
    e.managed->Play(false);
    EXPECT_EQ(e.native->GetState().time, 1.25f) << "a playing system goes on";
    DestroyGameObjectHierarchy(*e.go);
}
} // namespace
