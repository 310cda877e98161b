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

// Defined with the Animator: the skin matrices of a job, which is then released when it says so, and the
// mapping of bone name hashes onto the avatar's skeleton.
void ComputeAnimatorSkinMatrices(SkinPoseJob* job);
bool AnimatorBindSkinnedMeshBones(Object& animator, const uint32_t* hashes, int32_t count, int16_t* out);
// Binds every Animator again; run whenever the player's assemblies are opened, since bindings to script
// fields follow the managed classes.
void AnimatorRebindAll();
