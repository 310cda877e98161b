#include "Modules/Animation/AnimationPlayableCreation.h"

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

// What scripts see of each node kind (the typed views of the animation module). A state machine mixer is
// a mixer to them, and a pose node a plain playable.
ScriptingClassPtr AnimationClipPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationClipPlayable; }
ScriptingClassPtr AnimationMixerPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationMixerPlayable; }
ScriptingClassPtr AnimationLayerMixerPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationLayerMixerPlayable; }
ScriptingClassPtr AnimatorControllerPlayable::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animatorControllerPlayable; }
ScriptingClassPtr AnimationPlayableOutput::GetManagedClass() const { return GetAnimationModuleScriptingClasses().animationPlayableOutput; }
