// The animation module as the player starts it: its interface, with every operation working, is there from
// engine start to shutdown. The runtime itself is set up by this executable's environment.
#include <gtest/gtest.h>

#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/AnimationCurveRecords.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Meshes/TrailRenderer.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptingBridge/MonoBehaviourPropertyBinding.h"

TEST(AnimationModule, TheEngineStartInstallsTheInterfaceWithItsEvaluatorsAndShutdownWithdrawsIt)
{
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    ASSERT_TRUE(InitializeEngine());
    IAnimation* animation = GetAnimationInterface();
    ASSERT_NE(animation, nullptr);
    // Renderers posed by an Animator's skeleton reach its pose through the skinning hook.
    EXPECT_EQ(GetSkinnedMeshSkinningHook(), &ComputeAnimatorSkinMatrices);
    // Renderers bind their material slots, shader values and receive-shadows switch at the start.
    AnimationBindingCache* cache = GetAnimationBindingCache();
    ASSERT_NE(cache, nullptr);
    for (int32_t kind : {kRendererBindingKind, kRendererMaterialBindingKind, kRendererGenericBindingKind, kTrailRendererBindingKind})
        EXPECT_NE(cache->GetHandler(kind), nullptr) << kind;
    EXPECT_EQ(cache->GetHandler(kRendererGenericBindingKind), GetRendererGenericAnimationBinding());
    // Script components' enabled state is bound by their class initialiser, after the module started.
    ASSERT_NE(GetMonoBehaviourPropertyBinding(), nullptr);
    EXPECT_EQ(cache->GetHandler(kMonoBehaviourBindingKind), GetMonoBehaviourPropertyBinding());

    EXPECT_EQ(animation->CreateAnimatedPropertyEvaluator(nullptr, nullptr), nullptr);
    FloatCurveList curves(kMemAnimation);
    curves.emplace_back().attribute = "level";
    IAnimatedPropertyEvaluator* evaluator = animation->CreateAnimatedPropertyEvaluator(&curves, nullptr);
    ASSERT_NE(evaluator, nullptr);
    evaluator->Evaluate(nullptr, 0.0f);
    animation->DestroyAnimatedPropertyEvaluator(evaluator);
    EXPECT_EQ(evaluator, nullptr);

    CleanupEngine();
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    EXPECT_EQ(GetSkinnedMeshSkinningHook(), nullptr);
    EXPECT_EQ(GetRendererGenericAnimationBinding(), nullptr);
    EXPECT_EQ(GetMonoBehaviourPropertyBinding(), nullptr);
}

TEST(AnimationModule, RegistersItsHookStartAndCleanupLikeEveryModule)
{
    GlobalCallbacks callbacks;
    RegisterAnimationModule(callbacks);
    EXPECT_EQ(callbacks.perModuleHook.GetCount(), 1u);
    EXPECT_EQ(callbacks.initialize.GetCount(), 1u);
    EXPECT_EQ(callbacks.cleanup.GetCount(), 1u);
}
