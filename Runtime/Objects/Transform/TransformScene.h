#pragma once
// What the transform needs of the scene manager: which scene a new root joins, and the scene's list of
// root transforms. The scene manager installs the operations; without them no transform is in a scene.
#include <cstdint>

class RuntimeScene;
class Transform;

// Intrusive node of a scene's root-transform list, owned by the transform.
struct TransformSceneLink
{
    TransformSceneLink* previous = nullptr;
    TransformSceneLink* next = nullptr;
    Transform* owner = nullptr;
    bool IsLinked() const { return next != nullptr; }
};

struct TransformSceneOps
{
    // The scene being loaded (top of the loading stack), else the active scene; null when there is none.
    RuntimeScene* (*loadingOrActiveScene)();
    RuntimeScene* (*activeScene)();
    // Links a root transform into the scene's root list and stores the scene in the transform.
    void (*addRootTransform)(RuntimeScene* scene, Transform* transform);
    // Unlinks it and clears the transform's scene.
    void (*removeRootTransform)(Transform* transform);
    int32_t (*sceneHandle)(const RuntimeScene* scene);
};
void SetTransformSceneOps(const TransformSceneOps* ops);
const TransformSceneOps* GetTransformSceneOps();

void TransformAddToScene(RuntimeScene* scene, Transform& transform);
void TransformRemoveFromScene(Transform& transform);
