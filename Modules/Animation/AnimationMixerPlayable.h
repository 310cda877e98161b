#pragma once
// Playables that combine their inputs: the mixer blends them by input weight; the layer mixer stacks them
// bottom to top, each layer overriding or adding to the layers below within its masks.
#include <cstdint>

#include "Modules/Animation/AnimationPlayable.h"

namespace kinetra
{
struct SkeletonMask;
struct ValueArrayWeight;
}

class AnimationMixerPlayable : public AnimationPlayable
{
public:
    AnimationMixerPlayable() { DeclarePlainFrameKind<AnimationMixerPlayable>(); }
    ScriptingClassPtr GetManagedClass() const override;
    void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void SampleClips() override;
};

struct TransformMaskEntry
{
    uint32_t pathHash;
    float weight;
};

struct LayerSettings
{
    // The layer's own copy (count, then {path hash, weight} entries), made by the runtime; or null.
    kinetra::SkeletonMask* transformMask = nullptr;
    HumanMask humanMask = kinetra::FullHumanPoseMask();
    float weight = 0.0f;
    uint8_t reserved = 0;
    bool additive = false;
};

class AnimationLayerMixerPlayable : public AnimationPlayable
{
public:
    AnimationLayerMixerPlayable() { DeclarePlainFrameKind<AnimationLayerMixerPlayable>(); }
    ~AnimationLayerMixerPlayable() override;
    // The layer arrays may refer to this playable's own inline storage.
    AnimationLayerMixerPlayable(const AnimationLayerMixerPlayable&) = delete;
    AnimationLayerMixerPlayable& operator=(const AnimationLayerMixerPlayable&) = delete;

    ScriptingClassPtr GetManagedClass() const override;
    bool SetInputCount(int32_t count) override;
    void SetInputWeight(int32_t index, float weight) override;
    void Cleanup() override;
    bool SetInputConnection(Playable* source, int32_t index) override;
    void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void SampleClips() override;
    void CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight) override;
    void AllocateBindings(const PlayableEvalConstant& constant) override;
    void DeallocateBindings() override;

    void ResetLayers() { Cleanup(); }
    const LayerSettings& GetLayer(int32_t index) const { return m_Layers[static_cast<size_t>(index)]; }
    LayerSettings& GetLayer(int32_t index) { return m_Layers[static_cast<size_t>(index)]; }
    void SetLayerWeight(int32_t index, float weight);
    void SetLayerAdditive(int32_t index, bool additive);
    // Keeps a copy of the transform mask (null or empty: no transform restriction).
    void SetLayerMask(int32_t index, const HumanMask& humanMask, const TransformMaskEntry* transformMask, uint32_t transformMaskCount);
    float GetLayerWeight(int32_t index) const { return m_Layers[static_cast<size_t>(index)].weight; }
    int32_t GetLayerCount() const { return static_cast<int32_t>(m_Layers.size()); }
    // The mixer's own: a caller reads it (the controller's capture of an interrupted pose) and writes none of it.
    AnimationWorkspace* GetLayerWorkspace(int32_t index) const
    {
        return index >= 0 && static_cast<size_t>(index) < m_LayerWorkspaces.size() ? m_LayerWorkspaces[static_cast<size_t>(index)] : nullptr;
    }
    // The values a bound layer may write, null when unbound.
    const kinetra::ValueArrayMask* GetLayerValueMask(int32_t index) const
    {
        return index >= 0 && index < m_LayerMaskCount ? m_LayerValueMasks[index] : nullptr;
    }

private:
    // One layer record per input; checked on every call into the mixer, so the check is inline.
    void SyncLayers()
    {
        if (m_Layers.size() != static_cast<size_t>(GetInputCount()))
            ResizeLayers();
    }
    void ResizeLayers();
    void ReleaseTransformMask(LayerSettings& layer);
    template<bool RootPass>
    void ProcessLayers(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output);

    dynamic_array<AnimationWorkspace*> m_LayerWorkspaces{kMemDynamicArray};
    kinetra::ValueArrayMask** m_LayerValueMasks = nullptr;
    int32_t m_LayerMaskCount = 0;
    // Layer 0's mask lets every value through (the layer has no transform mask): and-ing with it changes nothing.
    bool m_FirstLayerMaskFull = false;
    uint8_t* m_LayerRootMotion = nullptr;
    dynamic_array<LayerSettings> m_Layers{kMemDynamicArray};
    // A mixer of one layer (every controller of one layer has one) keeps that layer's settings and workspace
    // pointer here: the arrays refer to them rather than taking an allocation each. More layers move them out.
    LayerSettings m_InlineLayer;
    AnimationWorkspace* m_InlineWorkspace = nullptr;
    // Layer workspace 0's mask has every entry set, so or-ing the single layer's result into it changes
    // nothing. Cleared wherever the mixer writes that mask other than by or-ing.
    bool m_LayerPoseMaskFull = false;
};
