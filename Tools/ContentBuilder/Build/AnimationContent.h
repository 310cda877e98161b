#pragma once
// Animation clips as the build writes them: authored transform tracks compiled into the clip's stored
// curves and its runtime constant (varying values as dense samples, steady ones as constants), one
// generic binding per track in curve order, and the clip's events.
#include <cstdint>
#include <string>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Runtime/Foundation/Math/Vector3.h"

class ObjectFileWriter;

struct AnimationTrackKey
{
    float time;
    Vector3f value;
};

// One transform channel of one path; keys in ascending time, interpolated linearly.
struct AnimationTrackDescription
{
    std::string path; // below the animated root, "" for the root itself
    uint32_t channel = kBindTransformScale; // position, scale (rotation tracks are not authored here)
    std::vector<AnimationTrackKey> keys;
};

struct AnimationEventDescription
{
    float time = 0.0f;
    std::string function;
};

struct AnimationClipDescription
{
    std::string name;
    float sampleRate = 60.0f;
    bool loop = false;
    std::vector<AnimationTrackDescription> tracks;
    std::vector<AnimationEventDescription> events;
};

// Fills a new clip from the description; false (clip unchanged) for a track without keys, keys out of
// order, a channel other than position or scale, or a sample rate that is not positive.
bool CompileAnimationClip(const AnimationClipDescription& description, AnimationClip& clip);
// The clip written at the identifier; null when the description is refused (nothing written then).
AnimationClip* AddAnimationClip(ObjectFileWriter& file, int64_t identifier, const AnimationClipDescription& description);
