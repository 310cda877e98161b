#include "Runtime/Lighting/Tests/LightingTestSupport.h"

#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"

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
    for (size_t i = made.size(); i-- > 0;)
        made[i]->Deactivate();
    for (size_t i = made.size(); i-- > 0;)
    {
        GameObject* go = made[i];
        dynamic_array<Object*> components(kMemTempAlloc);
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            components.push_back(go->GetComponentAtIndex(c));
        go->WillDestroyGameObject();
        if (Transform* t = go->QueryComponent<Transform>())
            TransformDetachForDestroy(*t);
        for (size_t c = components.size(); c-- > 0;)
            DestroyObjectAndFree(components[c]);
        DestroyObjectAndFree(go);
    }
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
    light->SetLightType(type);
    go->AddComponentInternal(light);
    made.push_back(go);
    go->Activate();
    return light;
}
