#pragma once
// Records shared by the controller, the clip playables and event firing: a state's information as scripts
// see it, a playing clip with its weight, and the per-update sample a clip playable hands to event firing.
#include <cstdint>

class AnimationClip;

// Nine 32-bit words, the layout scripts read.
struct AnimatorStateInfo
{
    uint32_t nameHash = 0;
    uint32_t pathHash = 0;
    uint32_t fullPathHash = 0;
    float normalizedTime = 0.0f;
    float length = 0.0f;
    float speed = 0.0f;
    float speedMultiplier = 0.0f;
    uint32_t tagHash = 0;
    int32_t loop = 0;
};
static_assert(sizeof(AnimatorStateInfo) == 36, "scripts read nine words");

struct AnimatorClipInfo
{
    int32_t clipInstanceID = 0;
    float weight = 0.0f;
};
static_assert(sizeof(AnimatorClipInfo) == 8, "scripts read an id and a weight");

struct ClipEventSample
{
    AnimationClip* clip = nullptr;
    float time = 0.0f;
    float previousTime = 0.0f;
    AnimatorStateInfo stateInfo;
    AnimatorClipInfo clipInfo;
    float speed = 1.0f;
    bool fireAtEnd = true;
};
