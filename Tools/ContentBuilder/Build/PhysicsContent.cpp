#include "Tools/ContentBuilder/Build/PhysicsContent.h"

#include "Modules/Physics/Collider.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Transform/Transform.h"

int32_t AddScenePhysics(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& platform)
{
    BoxCollider* box = level.CreateObject<BoxCollider>(firstIdentifier);
    if (!box)
        return 0;
    box->Reset();
    box->SetSize(Vector3f(4.0f, 0.5f, 4.0f));
    platform.AddComponentNoAwake(box);
    return 1;
}
