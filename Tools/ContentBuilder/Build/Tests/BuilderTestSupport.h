#pragma once
// What the builder's tests share: every object a build (or a load of its data) made goes, game objects
// deactivated, then the managers, then game objects detached from their hierarchy before anything is freed.
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"

inline void DestroyAllBuiltObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    // Loaded scene objects leave as a destroy has them leave, inactive first: components that registered
    // with a manager (canvases with the canvas manager) take themselves off it.
    CollectObjectsOfType(TypeOf(GameObject), objects, true);
    for (Object* go : objects)
        if (static_cast<GameObject*>(go)->IsActive())
            static_cast<GameObject*>(go)->Deactivate();
    objects.clear();
    for (int32_t slot = 0; slot < kManagerCount; ++slot)
        SetGameManager(slot, nullptr);
    CollectObjectsOfType(TypeOf(GameObject), objects, true);
    for (Object* go : objects)
    {
        static_cast<GameObject*>(go)->WillDestroyGameObject();
        if (Transform* t = static_cast<GameObject*>(go)->QueryComponent<Transform>())
            TransformDetachForDestroy(*t);
    }
    objects.clear();
    for (const Type* type : {TypeOf(Component), TypeOf(GameObject), TypeOf(NamedObject), TypeOf(GameManager)})
        CollectObjectsOfType(type, objects, true);
    for (Object* object : objects)
    {
        object->SetIsPersistent(false);
        DestroyObjectAndFree(object);
    }
}
