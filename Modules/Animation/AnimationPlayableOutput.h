#pragma once
// The graph output through which an Animator receives an animation sub-graph: it registers itself with
// its target while it has both a live source and a target, and schedules the Animator's two frame
// callbacks in the graph's phases.
#include <cstdint>

#include "Runtime/Meshes/PlayableGraph.h"

class Playable;

// What the output needs of its target (the Animator implements it).
class AnimationOutputTarget
{
public:
    // Ignored when the output is already bound.
    virtual void AddOutputBinding(class AnimationPlayableOutput& output) = 0;
    virtual void RemoveOutputBinding(class AnimationPlayableOutput& output) = 0;
    // The source is null when gone or marked destroyed.
    virtual void OnOutputSourceChanged(Playable* source, int32_t sourcePort) = 0;
    // 0 normal, 1 animate physics, 2 unscaled time.
    virtual int32_t GetUpdateMode() const = 0;
    // The frame passes ask this of every output's target each frame, far more cheaply than a dynamic cast.
    virtual class Animator* AsAnimator() { return nullptr; }

protected:
    ~AnimationOutputTarget() = default;
};

// The Animator's frame callbacks, defined with the Animator; an output of a build without it registers none.
void AnimatorPrepareCallback(PlayableOutput* const* outputs, int32_t count, int32_t stage) __attribute__((weak));
void AnimatorProcessCallback(PlayableOutput* const* outputs, int32_t count, int32_t stage) __attribute__((weak));
// Frees the evaluation jobs the Animator's frame keeps between frames (at the module's clean-up).
void AnimatorFrameReleaseJobs();

class AnimationPlayableOutput : public PlayableOutput
{
public:
    AnimationPlayableOutput(uint32_t nameHash, PlayableGraph& graph);
    ~AnimationPlayableOutput() override;

    void OnDestroy() override;
    int32_t GetKind() const override { return 0; }
    ScriptingClassPtr GetManagedClass() const override;
    void GetStageCallbacks(dynamic_array<PlayableStageCallbackEntry>& out) const override;
    bool SetSourcePlayable(Playable* playable) override;
    void SetSourcePort(int32_t port) override;
    void OnConnectionsChanged() override;
    void PrefetchFrame() const override;

    AnimationOutputTarget* GetTarget() const { return m_Target; }
    void SetTarget(AnimationOutputTarget* target);
    // The target goes: the output forgets it.
    void TargetDestroyed(AnimationOutputTarget* target);
    uint32_t GetNameHash() const { return m_NameHash; }
    int32_t GetSourcePort() const { return m_SourcePortValue; }

private:
    void Detach();
    void Attach();

    uint32_t m_NameHash;
    int32_t m_SourcePortValue = -1;
    AnimationOutputTarget* m_Target = nullptr;
};

// A new output named by the CRC-32 of the name, first in the graph's outputs; null when it cannot be had.
AnimationPlayableOutput* CreateAnimationPlayableOutput(PlayableGraph& graph, const char* name);

// Phases of the two callbacks for a target's update mode and the world's playing flag.
void AnimationOutputCallbackPhases(int32_t updateMode, bool playing, int32_t& preparePhase, int32_t& processPhase);
