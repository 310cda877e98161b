#pragma once
// The fixed human body model every humanoid is described with.
#include <cstdint>

#include "Modules/Animation/Kinetra/HumanPose.h"

namespace kinetra::human
{
// Default bone masses before normalisation, in bone order; they sum to 82.5.
extern const float kBoneMass[kBoneCount];
} // namespace kinetra::human
