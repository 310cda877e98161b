#pragma once
// The animation module's attachment to the engine: at start-up it creates the binding cache, installs its
// interface object (before the classes' start-up, so that every class that animates registers its
// binding handlers with it) and registers the renderers' handlers; at shutdown it takes all of it back.
#include <cstdint>

struct GlobalCallbacks;
class Object;
struct SkinPoseJob;

void RegisterAnimationModule(GlobalCallbacks& callbacks);
void InitializeAnimationModule();
void CleanupAnimationModule();

// Defined with the Animator: the skin pose of a job and the bone-to-avatar mapping. A build without the
// Animator skins nothing and binds no bones.
void ComputeAnimatorSkinMatrices(SkinPoseJob* job) __attribute__((weak));
bool AnimatorBindSkinnedMeshBones(Object& animator, const uint32_t* hashes, int32_t count, int16_t* out) __attribute__((weak));
