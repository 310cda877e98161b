// The animation module as the player starts it: its interface, with every operation working, is there from
// engine start to shutdown. The runtime itself is set up by this executable's environment.
#include <gtest/gtest.h>

#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/AnimationClipRecords.h"
#include "Modules/Animation/AnimationCurveRecords.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Meshes/TrailRenderer.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptingBridge/MonoBehaviourPropertyBinding.h"
#include "Runtime/Sprites/SpriteRenderer.h"

// Follows one engine run from start to clean-up: first the interface and the registered bindings,
// then a sprite binding and a curve evaluator put to use, and at the end the withdrawal of what
// the start had installed.
TEST(AnimationModule, TheEngineStartInstallsTheInterfaceWithItsEvaluatorsAndShutdownWithdrawsIt)
{
    // Nothing has installed the interface yet; without this check the later one could not show
    // that the engine start does it.
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    ASSERT_TRUE(InitializeEngine());
    IAnimation* animation = GetAnimationInterface();
    ASSERT_NE(animation, nullptr);
    // Renderers posed by an Animator's skeleton reach its pose through the skinning hook.
    EXPECT_EQ(GetSkinnedMeshSkinningHook(), &ComputeAnimatorSkinMatrices);
    // Renderers bind their material slots, shader values and receive-shadows switch at the start.
    AnimationBindingCache* cache = GetAnimationBindingCache();
    // An assertion rather than an expectation, because the following lines dereference the cache.
    ASSERT_NE(cache, nullptr);
    for (int32_t kind : {kRendererBindingKind, kRendererMaterialBindingKind, kRendererGenericBindingKind, kTrailRendererBindingKind})
        EXPECT_NE(cache->GetHandler(kind), nullptr) << kind;
    // The loop above only shows that some handler exists for the kind; this ties it to the
    // renderer's own binding object.
    EXPECT_EQ(cache->GetHandler(kRendererGenericBindingKind), GetRendererGenericAnimationBinding());
    // Script components' enabled state is bound by their class initialiser, after the module started.
    ASSERT_NE(GetMonoBehaviourPropertyBinding(), nullptr);
    EXPECT_EQ(cache->GetHandler(kMonoBehaviourBindingKind), GetMonoBehaviourPropertyBinding());
    // So is the sprite renderer's: a clip's "m_Sprite" curve becomes a binding of its kind with no data word,
    // and swaps the renderer's sprite.
    ASSERT_NE(GetSpriteRendererAnimationBinding(), nullptr);
    EXPECT_EQ(cache->GetHandler(kSpriteRendererBindingKind), GetSpriteRendererAnimationBinding());
    GenericBinding spriteBinding;
    // A value other than 0, so that the check for 0 below proves the call wrote the field.
    spriteBinding.attribute = 77;
    ASSERT_TRUE(cache->GenerateCustomBinding(TypeOf(SpriteRenderer), "m_Sprite", true, spriteBinding));
    EXPECT_EQ(spriteBinding.customType, kSpriteRendererBindingKind);
    EXPECT_EQ(spriteBinding.attribute, 0u);
    {
        // The class list ends with a null pointer, which is how its length is known.
        const char* const classes[] = {"Transform", "SpriteRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Sheet", classes);
        Sprite* sprite = ObjectProduce<Sprite>();
        BoundProperty bound;
        // The lookup starts from the Transform of the animated object and fills in the bound
        // property. The returned value type is compared by address with the sprite's own.
        ASSERT_EQ(BindGenericObjectReference(*cache, spriteBinding, *go->QueryComponent<Transform>(), bound), &GetSpriteAnimationValueType());
        // References travel as instance IDs. The write is checked twice, on the renderer and by
        // reading back through the same bound property.
        BoundPropertySetObjectReference(bound, sprite->GetInstanceID());
        EXPECT_EQ(go->QueryComponent<SpriteRenderer>()->GetSpriteID(), sprite->GetInstanceID());
        EXPECT_EQ(BoundPropertyGetObjectReference(bound), sprite->GetInstanceID());
        // The game object goes first. The sprite was produced separately and is not part of its
        // hierarchy, so it needs its own destruction.
        DestroyGameObjectHierarchy(*go);
        DestroyObjectAndFree(sprite);
    }

    // Without a curve list there is nothing to evaluate, and the answer is null.
    EXPECT_EQ(animation->CreateAnimatedPropertyEvaluator(nullptr, nullptr), nullptr);
    FloatCurveList curves(kMemAnimation);
    curves.emplace_back().attribute = "level";
    IAnimatedPropertyEvaluator* evaluator = animation->CreateAnimatedPropertyEvaluator(&curves, nullptr);
    ASSERT_NE(evaluator, nullptr);
    // A null target with a curve present must be accepted too.
    evaluator->Evaluate(nullptr, 0.0f);
    // Takes the pointer by reference and clears it, which the next line checks.
    animation->DestroyAnimatedPropertyEvaluator(evaluator);
    EXPECT_EQ(evaluator, nullptr);

    CleanupEngine();
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    // The skinning hook and the three bindings have to go along with the interface, or a later
    // start would find stale ones.
    EXPECT_EQ(GetSkinnedMeshSkinningHook(), nullptr);
    EXPECT_EQ(GetRendererGenericAnimationBinding(), nullptr);
    EXPECT_EQ(GetMonoBehaviourPropertyBinding(), nullptr);
    EXPECT_EQ(GetSpriteRendererAnimationBinding(), nullptr);
}

TEST(AnimationModule, RegistersItsHookStartAndCleanupLikeEveryModule)
{
    // A local set of callbacks, so the counts begin at zero and the registration does not reach
    // the global ones.
    GlobalCallbacks callbacks;
    RegisterAnimationModule(callbacks);
    EXPECT_EQ(callbacks.perModuleHook.GetCount(), 1u);
    EXPECT_EQ(callbacks.initialize.GetCount(), 1u);
    EXPECT_EQ(callbacks.cleanup.GetCount(), 1u);
}

namespace
{
// Hands what a class registers with the animation module to one cache.
class CacheAnimation final : public IAnimation
{
public:
    // Keeps a reference, so the cache has to outlive this object. The test below declares the
    // cache first for that reason.
    explicit CacheAnimation(AnimationBindingCache& cache) : m_Cache(cache) {}
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    // The one operation that does real work: it passes the registration on unchanged. The others
    // answer false or null.
    void RegisterCustomBinding(const Type* type, int32_t kind, const IAnimationBinding* binding) override { m_Cache.RegisterCustomBinding(type, kind, binding); }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }

private:
    AnimationBindingCache& m_Cache;
};
} // namespace

// A sprite-sheet curve: only an object-reference curve of "m_Sprite" binds, under the sprite renderer's
// kind with custom data 0, and the bound property swaps the renderer's sprite.
TEST(AnimationModule, ASpriteCurveBindsTheSpriteRendererAndSwapsItsSprite)
{
    AnimationBindingCache cache;
    CacheAnimation animation(cache);
    // Remembers whether the binding already existed, so that the end of the test releases it only
    // if this test brought it up.
    const bool bindingWasUp = GetSpriteRendererAnimationBinding() != nullptr;
    RegisterSpriteRendererAnimationBinding(&animation);
    ASSERT_NE(GetSpriteRendererAnimationBinding(), nullptr);
    ASSERT_EQ(cache.GetHandler(kSpriteRendererBindingKind), GetSpriteRendererAnimationBinding());

    // Near misses that must not bind: the right name as a float curve, another sprite property,
    // the name with a suffix, and a colour channel.
    const struct
    {
        const char* attribute;
        bool objectReference;
    } refused[] = {{"m_Sprite", false}, {"m_SpriteTileMode", true}, {"m_Sprite.x", true}, {"m_Color.r", false}};
    for (const auto& r : refused)
    {
        GenericBinding none;
        EXPECT_FALSE(cache.GenerateCustomBinding(TypeOf(SpriteRenderer), r.attribute, r.objectReference, none)) << r.attribute;
    }
    GenericBinding sheet;
    // Preset to 99, so the 0 expected below must come from the call.
    sheet.attribute = 99;
    ASSERT_TRUE(cache.GenerateCustomBinding(TypeOf(SpriteRenderer), "m_Sprite", true, sheet));
    EXPECT_EQ(sheet.customType, kSpriteRendererBindingKind);
    EXPECT_EQ(sheet.attribute, 0u);
    EXPECT_EQ(sheet.isPPtrCurve, 1);
    EXPECT_EQ(sheet.typeID, TypeOf(SpriteRenderer)->classID);

    const char* components[] = {"Transform", "SpriteRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Sheet", components);
    SpriteRenderer* renderer = go->QueryComponent<SpriteRenderer>();
    Sprite* frame = ObjectProduce<Sprite>();
    BoundProperty bound;
    const AnimationValueType* type = BindGenericObjectReference(cache, sheet, *go->QueryComponent<Transform>(), bound);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->name, "Sprite");
    // The new renderer has no sprite yet, which reads as ID 0.
    EXPECT_EQ(BoundPropertyGetObjectReference(bound), 0);
    BoundPropertySetObjectReference(bound, frame->GetInstanceID());
    EXPECT_EQ(renderer->GetSpriteID(), frame->GetInstanceID());
    // Looks past the stored ID: the renderer's cached pointer must have followed the change as
    // well.
    EXPECT_EQ(renderer->GetCachedSprite(), frame);
    EXPECT_EQ(BoundPropertyGetObjectReference(bound), frame->GetInstanceID());

    DestroyGameObjectHierarchy(*go);
    DestroyObjectAndFree(frame);
    // If the binding was up before, it stays for whoever registered it.
    if (!bindingWasUp)
        ReleaseSpriteRendererAnimationBinding();
}
