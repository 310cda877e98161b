/*
 * Exercises the path from a stored binding to a live property: handlers are registered in a cache
 * by custom type, a GenericBinding is resolved against a Transform into a BoundProperty, and
 * floats are then read and written through that property. The tests that need a cache build one of
 * their own on the stack, except the first, which swaps the process-wide animation interface out
 * and must put it back. Attribute names are hashed here with zlib, so the expected keys do not
 * come from the engine's own code.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
// Plain CRC-32 from seed 0 over the characters without the terminator, which is the form the cache
// is expected to match attribute names in.
uint32_t ZlibCrc(const char* text) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text)))); }

// A handler that keeps the last float written to it, so a test can see that a bound property
// really went through it. It accepts attribute 42 and answers null for others; value is mutable
// because the interface's setter is const.
class RecordingBinding final : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundCurve&) const override { return value; }
    void SetFloatValue(const BoundCurve&, float v) const override { value = v; }
    bool GenerateBinding(const char*, bool, BoundCurve&) const override { return false; }
    const AnimationValueType* BindValue(BoundCurve& bound) const override { return bound.attribute == 42 ? &kAnimationFloatValue : nullptr; }
    mutable float value = 0.0f;
};

// Owns one GameObject with a Transform and a Camera and destroys the whole hierarchy at scope end,
// so properties bound to it must not be used after the scene.
struct Scene
{
    GameObject* go;
    Transform* transform;
    Scene()
    {
        const char* components[] = {"Transform", "Camera", nullptr};
        go = CreateGameObjectWithComponents("Bound", components);
        transform = go->QueryComponent<Transform>();
    }
    ~Scene() { DestroyGameObjectHierarchy(*go); }
};

// The default path of 5 is not zero, which matters for the active flag: path 0 means the
// Animator's own object there. A custom type of 0 asks for no handler.
GenericBinding Binding(int32_t typeID, uint32_t attribute, uint32_t path = 5, uint8_t custom = 0)
{
    GenericBinding b;
    b.typeID = typeID;
    b.attribute = attribute;
    b.path = path;
    b.customType = custom;
    return b;
}
} // namespace

TEST(AnimationBindingCache, ModuleInstallsItsInterfaceAndTakesItBack)
{
    // The interface is process-wide and may already be installed, so it is saved first, cleared so
    // that the later check proves the start-up installed one, and restored on the last line for
    // the tests that follow.
    IAnimation* before = GetAnimationInterface();
    SetAnimationInterface(nullptr);
    InitializeAnimationModule();
    ASSERT_NE(GetAnimationInterface(), nullptr);
    ASSERT_NE(GetAnimationBindingCache(), nullptr);
    // The renderers register their own handlers at the engine's start (see the module start-up test).
    EXPECT_EQ(GetAnimationBindingCache()->GetHandler(21), nullptr);
    // A subsystem's handler reaches the cache through the interface.
    RecordingBinding handler;
    GetAnimationInterface()->RegisterCustomBinding(TypeOf(Transform), 21, &handler);
    EXPECT_EQ(GetAnimationBindingCache()->GetHandler(21), &handler);
    // Called while the local handler is still alive, since the cache holds a pointer to it until
    // the clean-up.
    CleanupAnimationModule();
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    EXPECT_EQ(GetAnimationBindingCache(), nullptr);
    SetAnimationInterface(before);
}

TEST(AnimationBindingCache, CustomTypesOutsideTheTableAreRefused)
{
    AnimationBindingCache cache;
    RecordingBinding handler;
    // Index 30 is accepted below and 31 is refused, so the limits are tested right at the edge as
    // well as far outside and below zero. Each refusal logs once and registers nothing.
    for (int32_t type : {31, 200, -1})
    {
        LogCapture log;
        EXPECT_FALSE(cache.RegisterCustomBinding(TypeOf(Transform), type, &handler)) << type;
        EXPECT_EQ(log.Count(), 1u) << type;
    }
    EXPECT_EQ(cache.GetRegistrationCount(), 0u);
    EXPECT_TRUE(cache.RegisterCustomBinding(TypeOf(Transform), 30, &handler));
    EXPECT_EQ(cache.GetHandler(30), &handler);
}

TEST(AnimationBindingCache, ResolvesCustomActiveAndNativeFieldBindings)
{
    AnimationBindingCache cache;
    RecordingBinding handler;
    cache.RegisterCustomBinding(TypeOf(Transform), 20, &handler);
    Scene scene;
    const int32_t transformID = TypeOf(Transform)->classID;
    const int32_t gameObjectID = TypeOf(GameObject)->classID;

    BoundProperty custom;
    ASSERT_EQ(BindGenericProperty(cache, Binding(transformID, 42, 5, 20), *scene.transform, custom), &kAnimationFloatValue);
    EXPECT_EQ(custom.kind, 20);
    BoundPropertySetFloat(custom, 3.0f);
    EXPECT_EQ(handler.value, 3.0f);
    EXPECT_EQ(BoundPropertyGetFloat(custom), 3.0f);
    BoundProperty unserved;
    EXPECT_EQ(BindGenericProperty(cache, Binding(transformID, 42, 5, 19), *scene.transform, unserved), nullptr) << "empty handler slot";
    EXPECT_EQ(unserved.kind, kBoundNone);

    // The two bindings that follow differ in their path alone: 0 is refused and 9 resolves,
    // although the same Transform is passed both times.
    const uint32_t active = ZlibCrc("m_IsActive");
    BoundProperty root;
    EXPECT_EQ(BindGenericProperty(cache, Binding(gameObjectID, active, 0), *scene.transform, root), nullptr) << "the Animator's own object";
    BoundProperty child;
    ASSERT_EQ(BindGenericProperty(cache, Binding(gameObjectID, active, 9), *scene.transform, child), &kAnimationBoolValue);
    EXPECT_EQ(child.kind, kBoundActive);
    EXPECT_EQ(BoundPropertyGetFloat(child), 1.0f);
    // A float counts as true by its magnitude against a small threshold: 0.0005 still switches the
    // object off, while -0.002 switches it on despite its sign.
    BoundPropertySetFloat(child, 0.0005f);
    EXPECT_FALSE(scene.go->IsSelfActive());
    BoundPropertySetFloat(child, -0.002f);
    EXPECT_TRUE(scene.go->IsSelfActive());
    // Bound again where the binding no longer resolves, the property is left unbound.
    EXPECT_EQ(BindGenericProperty(cache, Binding(gameObjectID, active, 0), *scene.transform, child), nullptr);
    EXPECT_EQ(child.kind, kBoundNone);
    EXPECT_EQ(child.target, nullptr);

    // A native float field of a component, by the hash of its stored name.
    Camera* camera = scene.go->QueryComponent<Camera>();
    BoundProperty field;
    // No handler is involved here: with custom type 0 the class and the CRC of the field's name
    // select the address inside the Camera.
    ASSERT_EQ(BindGenericProperty(cache, Binding(TypeOf(Camera)->classID, ZlibCrc("field of view")), *scene.transform, field), &kAnimationFloatValue);
    EXPECT_EQ(field.kind, kBoundFloat);
    EXPECT_TRUE(BoundPropertySetFloat(field, 30.0f));
    EXPECT_FALSE(BoundPropertySetFloat(field, 30.0f)) << "the same value again is no change";
    EXPECT_EQ(camera->GetFieldOfView(), 30.0f);
    EXPECT_EQ(cache.GetEngineTable(*camera), cache.GetEngineTable(*camera)) << "built once";
    BoundProperty missing;
    EXPECT_EQ(BindGenericProperty(cache, Binding(TypeOf(Camera)->classID, ZlibCrc("no such field")), *scene.transform, missing), nullptr);
}

TEST(AnimationBindingCache, BoolFieldsStoreTheTruthOfTheValue)
{
    // The property is filled in by hand, as a kind and an address are enough for the accessors.
    // The byte becomes exactly 1 for -0.002, and the later 1.0 returns false because the stored
    // truth is already the same.
    uint8_t byte = 0;
    BoundProperty bound;
    bound.kind = kBoundBool;
    bound.address = &byte;
    EXPECT_FALSE(BoundPropertySetFloat(bound, 0.0005f));
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(BoundPropertySetFloat(bound, -0.002f));
    EXPECT_EQ(byte, 1);
    EXPECT_FALSE(BoundPropertySetFloat(bound, 1.0f));
    EXPECT_EQ(BoundPropertyGetFloat(bound), 1.0f);
}
