#pragma once
// Animation clips as the build writes them: authored transform tracks compiled into the clip's stored
// curves and its runtime constant (varying values as dense samples, steady ones as constants), one
// generic binding per track in curve order, and the clip's events. Controllers are compiled from a
// plain description into their constant and name table, and Animators play them.
#include <cstdint>
#include <string>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Animator;
class AnimatorController;
class GameObject;
class ObjectFileWriter;
struct Type;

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

struct AnimationFloatKey
{
    float time;
    float value;
};

// One float property of a component below the animated root, addressed by its attribute path as the
// component's animation bindings name it ("material._Color.a" on a renderer); interpolated linearly.
struct AnimationPropertyTrackDescription
{
    std::string path;
    const Type* type = nullptr;
    std::string attribute;
    std::vector<AnimationFloatKey> keys;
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
    std::vector<AnimationPropertyTrackDescription> properties;
    std::vector<AnimationEventDescription> events;
};

// Fills a new clip from the description; false (clip unchanged) for a track without keys, keys out of
// order, a channel other than position or scale, a property no animation binding of its class accepts
// (the animation module must be up), or a sample rate that is not positive.
bool CompileAnimationClip(const AnimationClipDescription& description, AnimationClip& clip);
// The clip written at the identifier; null when the description is refused (nothing written then).
AnimationClip* AddAnimationClip(ObjectFileWriter& file, int64_t identifier, const AnimationClipDescription& description);

// Fills the controller from the description, its states playing the clips by index; false (controller
// unchanged) for a controller without layers, a state's clip or a transition's destination out of
// range, or a constant that cannot be built.
bool CompileAnimatorController(const orvix::animation::ControllerDesc& description, const std::vector<AnimationClip*>& clips,
    AnimatorController& controller);
// The controller written at the identifier under the name; null when it is refused (nothing written then).
AnimatorController* AddAnimatorController(ObjectFileWriter& file, int64_t identifier, const char* name,
    const orvix::animation::ControllerDesc& description, const std::vector<AnimationClip*>& clips);
// An Animator written at the identifier on the game object, playing the controller; null when it cannot be made.
Animator* AddAnimator(ObjectFileWriter& file, int64_t identifier, GameObject& go, AnimatorController& controller);
