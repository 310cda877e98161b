/*
 * Sets up and tears down the world the lighting tests run in. A global test environment is
 * registered while statics are initialised, with two hooks that first initialise the message
 * handler and later resolve it. The fixtures then build lights on game objects and hold a settings
 * manager in its global slot. What a test makes through the fixture is listed in made and
 * destroyed when the test ends.
 */
#include "Runtime/Lighting/Tests/LightingTestSupport.h"

#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture.h"

namespace
{
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace

void LightingTest::TearDown()
{
    // Counts down so the newest object goes first; testing i-- > 0 keeps the unsigned index from
    // wrapping when the list is empty.
    for (size_t i = made.size(); i-- > 0;)
        DestroyGameObjectHierarchy(*made[i]);
    made.clear();
}

Light* LightingTest::MakeLight(const char* name, int32_t type, const Vector3f& position, const Quaternionf& rotation)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName(name);
    Transform* transform = ObjectProduce<Transform>();
    go->AddComponentAtFront(transform);
    TransformSetPositionAndRotation(*transform, position, rotation);
    Light* light = ObjectProduce<Light>();
    light->Reset();
    // Set after Reset, so that the reset cannot replace the requested type.
    light->SetLightType(type);
    go->AddComponentInternal(light);
    made.push_back(go);
    // Activated last, when transform and light are both attached.
    go->Activate();
    return light;
}

void LightmapSettingsWorld::SetUp()
{
    settings = ObjectProduce<LightmapSettings>();
    settings->Reset();
    SetGameManager(kLightmapSettingsSlot, settings);
}

void LightmapSettingsWorld::TearDown()
{
    // The slot is emptied before the free, so it does not name a dead manager.
    SetGameManager(kLightmapSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    LightingTest::TearDown();
}

void DestroyBuiltinTextures()
{
    // Pointers are gathered first, because the names are looked up in the registry that
    // ResetBuiltinTextures clears.
    std::vector<Texture*> builtins;
    for (const char* name : {"OrvixNormalMap", "OrvixWhite", "OrvixBlack", "OrvixRandomRotation", "OrvixRed", "OrvixGrey", "OrvixGrayscaleRamp",
             "OrvixHalo", "OrvixAttenuation", "OrvixBlackCube", "OrvixDefault2D", "OrvixDefault3D", "OrvixDefault2DArray", "OrvixDefaultCubeArray",
             "OrvixDefaultCube", "OrvixDitherMask2D", "OrvixDitherMask3D", "OrvixNHxRoughness"})
        if (Texture* texture = FindBuiltinTexture(name))
            builtins.push_back(texture);
    ResetBuiltinTextures();
    for (Texture* texture : builtins)
        DestroyObjectAndFree(texture);
}
