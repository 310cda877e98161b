#pragma once
// Creation of the animation nodes a controller builds its sub-graph from: each is made under the director's
// label, handed to its graph, and a node that cannot be evaluated off the main thread keeps the graph there.
class AnimationPlayable;
class AnimationClipPlayable;
class AnimationLayerMixerPlayable;
class AnimationMixerPlayable;
class AnimationPosePlayable;
class PlayableGraph;

// The graph takes the node, made by its caller (in a block of nodes or on its own).
void AddAnimationPlayableToGraph(PlayableGraph& graph, AnimationPlayable& playable);

// A clip, layer mixer, mixer, pose or state machine mixer node; null when the memory cannot be had.
template<class T>
T* NewAnimationPlayable(PlayableGraph& graph);
