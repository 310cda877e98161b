#pragma once
// The per-instance records beside a shared controller constant: the input the controller playable fills
// every frame, the memory that carries the state machines and the parameters from frame to frame, and the
// workspace with each state machine's scratch records.
#include <cstdint>

#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/ControllerMemory.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/StateMachine.h"

namespace kinetra
{
// Six floats per layer, filled by the controller playable.
struct ControllerLayerInput
{
    float m_Values[6] = {0, 0, 0, 0, 0, 0};
};

struct ControllerInput
{
    float m_Float = 1.0f;
    uint64_t m_Reserved[2] = {0, 0};
    ControllerLayerInput* m_LayerInputs = nullptr; // one per layer
};

struct ControllerWorkspace
{
    StateMachineWorkspace** m_StateMachineWorkspace = nullptr;
    StateMachineOutput** m_StateMachineOutput = nullptr;
    // One byte per boolean storage slot of the parameters; a state machine sets the triggers it consumed.
    uint8_t* m_TriggerResetMask = nullptr;
    uint32_t m_StateMachineCount = 0;
    int32_t* m_MotionSetScratch = nullptr; // one per motion set of the widest state machine
    uint32_t m_TriggerResetMaskCount = 0;
};

// A controller fit to play: layers present and naming state machines that exist, every state machine valid,
// and parameters whose defaults match their layout. Logs one error and returns false otherwise.
bool ValidateControllerConstant(const ControllerConstant& controller);

ControllerInput* CreateControllerInput(const ControllerConstant& controller, memory::Allocator& allocator);
void DestroyControllerInput(ControllerInput* input, memory::Allocator& allocator);
ControllerMemory* CreateControllerMemory(const ControllerConstant& controller, memory::Allocator& allocator);
void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& allocator);
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& controller, memory::Allocator& allocator);
void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& allocator);

// After every layer was evaluated: the triggers that fired transitions go back to false.
void ResetConsumedTriggers(ControllerWorkspace& workspace, ValueArray& values);

// A controller constant built at run time: its layer and state machine tables, then the constant.
void ReleaseControllerConstantArrays(ControllerConstant* controller, memory::Allocator& allocator);
void ReleaseIfPresent(void* block, memory::Allocator& allocator);

// Stored controllers may name the layers by their old names; the animation module's start-up registers this.
void RegisterControllerConstantRenames();
} // namespace kinetra
