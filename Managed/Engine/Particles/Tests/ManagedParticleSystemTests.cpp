/*
 * Drives the managed particle system and checks the result on the native system behind it, on the
 * exceptions raised, or on the bytes that platform invocation produces. MakeEffect pairs a native
 * system with its managed wrapper, and ManagedGradient makes gradients whose end colours the
 * checks can recognise. The tests that build an effect destroy its game object themselves, one of
 * them midway, to see how calls on a gone system behave. All of them rely on the bridge
 * environment registered below.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Particles/Particles.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/Marshal.h"

using mr::Ref;
using OrvixEngine::Color;
typedef OrvixEngine::ParticleSystem ManagedSystem;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

// The two raw pointers dangle once the hierarchy is destroyed. The managed reference stays usable
// after that, which the gone-system test depends on.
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

// Overwrites the first two keys of the native gradient behind the new managed one. Evaluate(0)
// then gives the first colour and Evaluate(1) the last, as the marshalling test expects.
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
    // A reference into the native module, so each check below reads what the latest setter call
    // stored. It must not be used after the hierarchy is destroyed.
    MinMaxGradient& start = e.native->GetModules().initial.startColor;
    // A marker value: the converted colour carries a black minimum, so 0.2 surviving shows that
    // mode 0 did not copy it.
    start.minColor = ColorRGBA(0.2f, 0.2f, 0.2f, 1);

    // A plain colour: mode 0, the maximum colour only.
    e.managed->get_main().set_startColor(ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 0, 0, 1}));
    EXPECT_EQ(start.mode, kMinMaxGradientColor);
    EXPECT_EQ(start.maxColor.r, 1.0f);
    EXPECT_EQ(start.minColor.r, 0.2f) << "mode 0 leaves the minimum colour";
    // Storing the colour is not enough; the setter also has to mark the procedural state as
    // invalidated.
    EXPECT_EQ(e.native->GetState().proceduralInvalidated, 1);

    ManagedSystem::MinMaxGradient two = ManagedSystem::MinMaxGradient::op_Implicit(Color{0, 0, 1, 1});
    // A colour alone: no gradients, and opaque black as the minimum the mode leaves unused.
    EXPECT_TRUE(two.m_Mode == 0 && !two.m_GradientMin && !two.m_GradientMax);
    EXPECT_TRUE(two.m_ColorMin.r == 0 && two.m_ColorMin.g == 0 && two.m_ColorMin.b == 0 && two.m_ColorMin.a == 1);
    // Mode 2 takes both colours, so the green minimum and the blue maximum must both arrive.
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
    // The second number is the mode expected in the native record. The values 9 and -1 are both
    // stored as 3, so an unknown mode, negative or too large, ends up as the one that uses two
    // gradients. In the last case the maximum is null and becomes the default gradient, while the
    // green minimum is taken as given.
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
        // One channel tells the two apart: the supplied maximum starts red, so its green is 0,
        // while the default gradient starts with green at 1. The minimum is told apart by red in
        // the same way.
        EXPECT_EQ(start.maxGradient->m_Keys[0].g, c.withMax ? 0.0f : 1.0f);
        // The same native record carries over from case to case, so the minimum gradient is
        // checked only where the stored mode uses it.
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
    // Taken while the system is alive. The module keeps a reference to the managed wrapper, so the
    // setter call below reaches a wrapper whose native system is gone.
    ManagedSystem::MainModule module = e.managed->get_main();
    DestroyGameObjectHierarchy(*e.go);
    EXPECT_EQ(RaisedBy([&] { module.set_startColor(ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 1, 1, 1})); }).Text(),
        "System.NullReferenceException: Do not create your own module instances, get them from a ParticleSystem instance");
    // Play raises the same exception type but with an empty message, hence the text ending after
    // the colon and space.
    EXPECT_EQ(RaisedBy([&] { e.managed->Play(); }).Text(), "System.NullReferenceException: ");

    // A module that names no system at all must raise as well; only the exception type is compared
    // here.
    ManagedSystem::MainModule empty;
    empty.ctor(nullptr);
    EXPECT_EQ(RaisedBy([&] { empty.set_startColor(ManagedSystem::MinMaxGradient::op_Implicit(Color{1, 1, 1, 1})); }).type,
        "System.NullReferenceException");
}

// The main module is a view on its system and cannot cross; the start-colour record crosses with each
// gradient as its native pointer and comes back with gradients that only view those records.
TEST(ManagedParticleSystem, PlatformInvocationFormsOfTheRecords)
{
    alignas(16) unsigned char managed[64] = {};
    alignas(16) unsigned char native[64] = {};
    mr::Class* module = mr::ClassOf<ManagedSystem::MainModule>::Get();
    const std::string refused = "System.Runtime.InteropServices.MarshalDirectiveException: Cannot marshal field 'm_ParticleSystem' of type "
                                "'MainModule': Reference type field marshaling is not supported.";
    // Both directions are refused, and the message names the field that the class description
    // passes to MarshalRefusedAt.
    EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(module, managed, native); }).Text(), refused);
    EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(module, native, managed); }).Text(), refused);

    mr::Class* record = mr::ClassOf<ManagedSystem::MinMaxGradient>::Get();
    // 4 bytes of mode, 4 of padding, two 8-byte pointers and two 16-byte colours make 56.
    ASSERT_EQ(mr::NativeSizeOf(record), 56u);
    Ref<OrvixEngine::Gradient> owner = ManagedGradient(Color{1, 0, 0, 1}, Color{0, 0, 1, 1});
    ManagedSystem::MinMaxGradient value = ManagedSystem::MinMaxGradient::op_Implicit(Color{0.5f, 0.25f, 1, 1});
    value.m_Mode = 4;
    value.m_GradientMax = owner;
    mr::MarshalToNative(record, &value, native);
    int32_t mode;
    void* links[2];
    memcpy(&mode, native, sizeof(mode));
    // Bytes 8 to 15 hold the minimum gradient's pointer, null here, and bytes 16 to 23 the
    // maximum's.
    memcpy(links, native + 8, sizeof(links));
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(links[0], nullptr);
    EXPECT_EQ(links[1], owner->m_Ptr);
    // The two colours lie side by side from offset 24, so one comparison of 32 bytes covers both.
    EXPECT_EQ(memcmp(native + 24, &value.m_ColorMin, 32), 0);

    ManagedSystem::MinMaxGradient back{};
    mr::MarshalFromNative(record, native, &back);
    // Runs after the record was read back, so the checks below also show that the returned
    // gradient still works once the native form is cleaned up.
    mr::MarshalCleanup(record, native);
    memcpy(links, native + 8, sizeof(links));
    EXPECT_EQ(links[1], owner->m_Ptr) << "the clean-up releases nothing";
    EXPECT_EQ(back.m_Mode, 4);
    EXPECT_EQ(back.m_ColorMax.g, 0.25f);
    EXPECT_FALSE(back.m_GradientMin);
    ASSERT_TRUE(back.m_GradientMax);
    EXPECT_NE(back.m_GradientMax.Get(), owner.Get()) << "a new gradient";
    EXPECT_EQ(back.m_GradientMax->m_Ptr, owner->m_Ptr);
    EXPECT_EQ(back.m_GradientMax->Evaluate(0).r, 1.0f);

    // Collected gradients that came back leave the record to its owner: they free no engine memory.
    if (mr::HeapCollects())
    {
        void* const link = owner->m_Ptr;
        BaseAllocator* records = GetAllocatorForLabel(kMemNewDelete);
        // Collecting first gets rid of garbage left by earlier work. Otherwise its finalizers
        // could change the allocation count between the two readings.
        mr::CollectGarbage();
        mr::WaitForPendingFinalizers();
        const int32_t allocations = records->GetNumberOfAllocations();
        // Made on another thread, so that no stale word on this stack keeps them.
        std::thread([record, link] {
            mr::EnsureThreadAttached();
            alignas(16) unsigned char form[56] = {};
            // Both gradient slots point at the owner's record, so 16 rounds leave 32 gradients
            // viewing the same memory.
            memcpy(form + 8, &link, sizeof(link));
            memcpy(form + 16, &link, sizeof(link));
            for (int i = 0; i < 16; ++i)
            {
                ManagedSystem::MinMaxGradient views{};
                mr::MarshalFromNative(record, form, &views);
            }
        }).join();
        mr::CollectGarbage();
        mr::WaitForPendingFinalizers();
        // A view that freed the record when finalized would lower this count and leave the owner
        // pointing at released memory.
        EXPECT_EQ(records->GetNumberOfAllocations(), allocations);
        EXPECT_EQ(owner->m_Ptr, link);
        EXPECT_EQ(owner->Evaluate(1).b, 1.0f);
    }
}

TEST(ManagedParticleSystem, WrappersResolveUnderTheirFullNames)
{
    // The typed pointer selects the overload taking a bool, and it is constexpr because it serves
    // as a template argument below.
    constexpr void (ManagedSystem::*play)(bool) = &ManagedSystem::Play;
    EXPECT_EQ(mr::InternalCallNameOf(ManagedSystem::StaticClass(), &mr::detail::kMemberKey<play>), "OrvixEngine.ParticleSystem::Play(System.Boolean)");
    // A slash joins the nested record to its outer class, and the by-reference argument ends in an
    // ampersand.
    EXPECT_EQ(mr::InternalCallNameOf(mr::ClassOf<ManagedSystem::MainModule>::Get(), &mr::detail::kMemberKey<&ManagedSystem::MainModule::SetStartColor>),
        "OrvixEngine.ParticleSystem/MainModule::SetStartColor(OrvixEngine.ParticleSystem,OrvixEngine.ParticleSystem/MinMaxGradient&)");
}

TEST(ManagedParticleSystem, PlayStartsTheSystem)
{
    Effect e = MakeEffect();
    e.managed->Play();
    EXPECT_TRUE(e.native->IsPlaying());
    // A marker: a restart would move the time away from 1.25. The restart flag is cleared so that
    // the second Play meets a system that is simply playing.
    e.native->GetState().time = 1.25f;
    e.native->GetState().restartOnPlay = 0;
    e.managed->Play(false);
    EXPECT_EQ(e.native->GetState().time, 1.25f) << "a playing system goes on";
    DestroyGameObjectHierarchy(*e.go);
}
} // namespace
