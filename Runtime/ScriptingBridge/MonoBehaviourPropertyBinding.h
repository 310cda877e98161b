#pragma once
// Clips animate a script component's enabled state through "m_Enabled"; its managed fields go through the
// animation system's own field evaluator.
#include "Runtime/Objects/GameObjects/AnimationBinding.h"

class IAnimation;

constexpr int32_t kMonoBehaviourBindingKind = 24;

// Null until an animation module was there to register it with.
const IAnimationBinding* GetMonoBehaviourPropertyBinding();
// Does nothing without an animation module; makes the binding on first use.
void RegisterMonoBehaviourAnimationBinding(IAnimation* animation);
// The class clean-up's half: frees the binding.
void ReleaseMonoBehaviourAnimationBinding();
