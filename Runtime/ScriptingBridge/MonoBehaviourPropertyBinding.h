#pragma once
// Clips animate a script component's enabled state through "m_Enabled"; its managed fields go through the
// animation system's own field evaluator.
#include "Runtime/Objects/GameObjects/AnimationBinding.h"

class IAnimation;

constexpr int32_t kMonoBehaviourBindingKind = 24;

const IAnimationBinding& GetMonoBehaviourPropertyBinding();
// Does nothing without an animation module.
void RegisterMonoBehaviourAnimationBinding(IAnimation* animation);
