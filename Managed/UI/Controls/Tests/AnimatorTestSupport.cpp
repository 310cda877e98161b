/*
 * Builds a small animator controller in native code and reads its triggers back, so that control
 * tests can see which state trigger was fired. Animators and controllers cross the interface as
 * void pointers, which keeps native types out of the header.
 */
#include "Managed/UI/Controls/Tests/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Kinetra/NameKey.h"

namespace UITests
{
void* GiveStateTriggerController(void* nativeAnimator)
{
    orvix::animation::ControllerDesc desc;
    for (const char* name : {"Normal", "Highlighted", "Pressed", "Disabled"})
    {
        orvix::animation::ControllerParameterDesc trigger;
        trigger.name = name;
        trigger.type = kinetra::kTriggerType;
        desc.parameters.push_back(trigger);
    }
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    // The single state is given no transitions, so nothing described here uses up a trigger before
    // a test reads it.
    orvix::animation::ControllerStateDesc idle;
    idle.name = "Idle";
    layer.states = {idle};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    // A missing constant is caught before it is dereferenced. A failure is only recorded: the
    // function goes on and still hands the controller over.
    EXPECT_TRUE(constant && controller->SetControllerConstant(*constant, tos));
    static_cast<Animator*>(static_cast<::Object*>(nativeAnimator))->SetController(controller);
    return controller;
}

void FreeStateTriggerController(void* controller) { DestroyObjectAndFree(static_cast<AnimatorController*>(static_cast<::Object*>(controller))); }

// Triggers are read as booleans, by a key computed from the name. An animator without a playable
// answers false.
bool StateTriggerIsSet(void* nativeAnimator, const char* name)
{
    AnimatorControllerPlayable* playable = static_cast<Animator*>(static_cast<::Object*>(nativeAnimator))->GetControllerPlayable();
    bool set = false;
    if (playable)
        playable->GetBool(kinetra::ComputeNameKey(name), set);
    return set;
}
} // namespace UITests
