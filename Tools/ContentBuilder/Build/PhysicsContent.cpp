#include "Tools/ContentBuilder/Build/PhysicsContent.h"

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
GameObject* AddChild(ObjectFileWriter& level, int64_t& id, const char* name, Transform& parent, const Vector3f& position)
{
    GameObject* go = level.CreateObject<GameObject>(id++);
    Transform* transform = level.CreateObject<Transform>(id++);
    if (!go || !transform)
        return nullptr;
    go->SetName(name);
    go->AddComponentNoAwake(transform);
    go->Activate();
    transform->SetStagedValues(position, Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    transform->SetParentInternal(&parent);
    parent.GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
    return go;
}

BoxCollider* AddBox(ObjectFileWriter& level, int64_t& id, GameObject& go, const Vector3f& size)
{
    BoxCollider* box = level.CreateObject<BoxCollider>(id++);
    if (!box)
        return nullptr;
    box->Reset();
    box->SetSize(size);
    go.AddComponentNoAwake(box);
    return box;
}
} // namespace

int32_t AddScenePhysics(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& platform)
{
    int64_t id = firstIdentifier;
    Transform& platformTransform = *platform.QueryComponent<Transform>();
    if (!AddBox(level, id, platform, Vector3f(4.0f, 0.5f, 4.0f)))
        return 0;
    PhysicMaterial* bouncy = level.CreateObject<PhysicMaterial>(id++);
    GameObject* ball = AddChild(level, id, "Ball", platformTransform, Vector3f(0.0f, 3.0f, 0.0f));
    if (!bouncy || !ball)
        return 0;
    bouncy->SetName("Bouncy");
    bouncy->Reset();
    bouncy->SetBounciness(0.6f);
    BoxCollider* ballBox = AddBox(level, id, *ball, Vector3f(0.5f, 0.5f, 0.5f));
    Rigidbody* body = level.CreateObject<Rigidbody>(id++);
    if (!ballBox || !body)
        return 0;
    ballBox->ApplyMaterial(PPtr<PhysicMaterial>(bouncy));
    body->Reset();
    body->SetCollisionDetection(1);
    ball->AddComponentNoAwake(body);
    GameObject* powerUp = AddChild(level, id, "PowerUp", platformTransform, Vector3f(1.5f, 1.0f, 0.0f));
    BoxCollider* zone = powerUp ? AddBox(level, id, *powerUp, Vector3f(0.5f, 0.5f, 0.5f)) : nullptr;
    if (!zone)
        return 0;
    zone->SetTrigger(true);
    return static_cast<int32_t>(id - firstIdentifier);
}
