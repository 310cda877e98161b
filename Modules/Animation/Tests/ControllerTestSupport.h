#pragma once
// Controllers for the animation tests, built from descriptions the way the content builder builds them.
#include <map>
#include <string>

#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"

namespace orvix::animation::test
{
inline ControllerStateDesc State(const char* name, int32_t clip, std::vector<ControllerTransitionDesc> transitions = {})
{
    ControllerStateDesc state;
    state.name = name;
    state.clip = clip;
    state.transitions = std::move(transitions);
    return state;
}

inline ControllerParameterDesc Parameter(const char* name, uint32_t type)
{
    ControllerParameterDesc parameter;
    parameter.name = name;
    parameter.type = type;
    return parameter;
}

// A controller object holding the described constant; the caller destroys it.
inline AnimatorController* MakeController(const ControllerDesc& desc)
{
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = BuildControllerConstant(desc, scratch, tos);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    if (constant == nullptr || !controller->SetControllerConstant(*constant, tos))
        return controller;
    return controller;
}
} // namespace orvix::animation::test
