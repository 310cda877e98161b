#include "Modules/Animation/AnimationPlayableCreation.h"

#include <new>

#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Meshes/PlayableGraph.h"

void AddAnimationPlayableToGraph(PlayableGraph& graph, AnimationPlayable& playable)
{
    graph.AddPlayable(&playable);
    if (!playable.CanRunOnWorker())
        graph.RequireMainThread();
}

template<class T>
T* NewAnimationPlayable(PlayableGraph& graph)
{
    static_assert(alignof(T) <= 16, "nodes are 16-aligned");
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemDirector, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    T* playable = new (memory) T();
    AddAnimationPlayableToGraph(graph, *playable);
    return playable;
}
template AnimationClipPlayable* NewAnimationPlayable<AnimationClipPlayable>(PlayableGraph&);
template AnimationLayerMixerPlayable* NewAnimationPlayable<AnimationLayerMixerPlayable>(PlayableGraph&);
template AnimationMixerPlayable* NewAnimationPlayable<AnimationMixerPlayable>(PlayableGraph&);
template AnimationPosePlayable* NewAnimationPlayable<AnimationPosePlayable>(PlayableGraph&);
template AnimationStateMachineMixerPlayable* NewAnimationPlayable<AnimationStateMachineMixerPlayable>(PlayableGraph&);


// What scripts see of each node kind (the typed views of the animation module). A state machine mixer is
// a mixer to them, and a pose node a plain playable.
ScriptingClassPtr AnimationClipPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationClipPlayable; }
ScriptingClassPtr AnimationMixerPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationMixerPlayable; }
ScriptingClassPtr AnimationLayerMixerPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationLayerMixerPlayable; }
ScriptingClassPtr AnimatorControllerPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animatorControllerPlayable; }
ScriptingClassPtr AnimationPlayableOutput::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationPlayableOutput; }
