#pragma once
// Creation of the animation nodes a controller builds its sub-graph from: each is its own allocation under
// the director's label, handed to its graph, and a node that cannot be evaluated off the main thread keeps
// the graph there.
#include <new>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class AnimationPlayable;
class AnimationClipPlayable;
class AnimationLayerMixerPlayable;
class AnimationMixerPlayable;
class AnimationPosePlayable;
class PlayableGraph;

// The graph takes the node, made by its caller.
void AddAnimationPlayableToGraph(PlayableGraph& graph, AnimationPlayable& playable);

// A clip, layer mixer, mixer, pose or state machine mixer node, 16-aligned; null when the memory cannot be
// had. A constructor that throws leaves nothing behind: its memory is freed and the exception goes on.
template<class T>
T* NewAnimationPlayable(PlayableGraph& graph)
{
    static_assert(alignof(T) <= 16, "nodes are 16-aligned");
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemDirector, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    T* playable = nullptr;
    try
    {
        playable = new (memory) T();
    }
    catch (...)
    {
        FreeWithLabelNoExcept(memory, kMemDirector);
        throw;
    }
    AddAnimationPlayableToGraph(graph, *playable);
    return playable;
}
