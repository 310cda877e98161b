/*
 * Checks a shared controller constant and builds or frees the records that one playing instance
 * needs beside it. ValidateControllerConstant has to pass first, because the creators dereference
 * layers and state machines without testing them. The memory and workspace creators hang a new
 * block on their record before testing it, so on failure the matching destroy function can free a
 * half-built record and the caller gets null. During play the state machines mark consumed
 * triggers in one shared byte mask, which ResetConsumedTriggers carries over to the parameter
 * values and clears.
 */
#include "Modules/Animation/Kinetra/Controller.h"

#include <algorithm>

#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace kinetra
{
namespace
{
// Returns false so that a caller can report and refuse in one return statement. The number is
// printed right after the reason, so the reason has to end in the noun it belongs to; some callers
// pass an index, others a count.
bool RejectController(const char* reason, uint32_t index)
{
    ErrorStringFormat("The animator controller is invalid and is not played: %s %u.", reason, index);
    return false;
}

// Dereferences entry i without a test, so i must be below m_StateMachineCount and the entry must
// not be null.
const StateMachineConstant& ControllerStateMachine(const ControllerConstant& c, uint32_t i) { return *c.m_StateMachineArray[i]; }
} // namespace

// The checks build on one another: tables before their entries, and state machines before the
// layers that index them. Moving the layer loop up would let it read a state machine not yet known
// to exist.
bool ValidateControllerConstant(const ControllerConstant& c)
{
    // A null table is accepted with a count of zero, since the loops below then never index it.
    if (c.m_LayerCount != 0 && c.m_LayerArray.IsNull())
        return RejectController("its layer table is missing for layers", c.m_LayerCount);
    if (c.m_StateMachineCount != 0 && c.m_StateMachineArray.IsNull())
        return RejectController("its state machine table is missing for state machines", c.m_StateMachineCount);
    for (uint32_t i = 0; i < c.m_StateMachineCount; ++i)
    {
        if (c.m_StateMachineArray[i].IsNull())
            return RejectController("missing state machine", i);
        // Every motion set is played by a layer of its own; the stored count sizes a blend-tree workspace
        // per set, so a count no layer could use must not steer the allocation.
        if (ControllerStateMachine(c, i).m_MotionSetCount > c.m_LayerCount)
            return RejectController("a state machine has more motion sets than the controller has layers, state machine", i);
    }
    for (uint32_t i = 0; i < c.m_LayerCount; ++i)
    {
        const LayerConstant* layer = c.m_LayerArray[i].Get();
        // The null test stands first because the index test reads through layer. The bound tested
        // here is what lets the next check look the state machine up.
        if (layer == nullptr || layer->m_StateMachineIndex >= c.m_StateMachineCount)
            return RejectController("a layer is missing or names no state machine, layer", i);
        // For a state machine with two motion sets a layer may name set 0 or 1; a state machine
        // with none cannot be named by a layer at all.
        if (layer->m_StateMachineMotionSetIndex >= ControllerStateMachine(c, layer->m_StateMachineIndex).m_MotionSetCount)
            return RejectController("a layer names a motion set its state machine lacks, layer", i);
    }
    // ValidateStateMachine reports its own error.
    for (uint32_t i = 0; i < c.m_StateMachineCount; ++i)
        if (!ValidateStateMachine(ControllerStateMachine(c, i)))
            return false;
    const ValueArrayConstant* values = c.m_Values.Get();
    if (values != nullptr && !ValidateValueArrayConstant(*values, "animator controller parameters"))
        return false;
    // CreateControllerMemory sizes its array from m_Values and copies the defaults into it, so the
    // counts of all six storage kinds must agree. If the parameters hold two floats and one bool,
    // defaults with three floats are refused.
    if (const ValueArray* defaults = c.m_DefaultValues.Get())
    {
        const ValueArrayCounts counts = values ? CountValues(*values) : ValueArrayCounts();
        if (defaults->m_PositionCount != counts.position || defaults->m_QuaternionCount != counts.quaternion ||
            defaults->m_ScaleCount != counts.scale || defaults->m_FloatCount != counts.floats ||
            defaults->m_IntCount != counts.ints || defaults->m_BoolCount != counts.bools)
            return RejectController("its default parameter values do not match its parameters, of", values ? values->m_Count : 0);
    }
    return true;
}

// Returns null only when an allocation fails, and logs nothing itself. A controller without layers
// gets a valid input whose m_LayerInputs stays null.
ControllerInput* CreateControllerInput(const ControllerConstant& c, memory::Allocator& allocator)
{
    ControllerInput* input = allocator.Construct<ControllerInput>();
    if (input == nullptr || c.m_LayerCount == 0)
        return input;
    input->m_LayerInputs = allocator.ConstructArray<ControllerLayerInput>(c.m_LayerCount);
    if (input->m_LayerInputs == nullptr)
    {
        allocator.Deallocate(input);
        return nullptr;
    }
    return input;
}

void DestroyControllerInput(ControllerInput* input, memory::Allocator& allocator)
{
    if (input == nullptr)
        return;
    allocator.Deallocate(input->m_LayerInputs);
    allocator.Deallocate(input);
}

ControllerMemory* CreateControllerMemory(const ControllerConstant& c, memory::Allocator& allocator)
{
    ControllerMemory* memory = allocator.Construct<ControllerMemory>();
    if (memory == nullptr)
        return nullptr;
    // The counts are kept in the memory so that DestroyControllerMemory can walk the state machine
    // table without the constant. They are set before the table exists, which is why that function
    // tests the table before it loops.
    memory->m_LayerCount = c.m_LayerCount;
    memory->m_StateMachineCount = c.m_StateMachineCount;
    // Once ok turns false the remaining steps are skipped and control reaches the single cleanup
    // branch at the end.
    bool ok = true;
    if (c.m_StateMachineCount != 0)
    {
        OffsetPtr<StateMachineMemory>* table = allocator.ConstructArray<OffsetPtr<StateMachineMemory>>(c.m_StateMachineCount);
        memory->m_StateMachineMemory.Set(table);
        ok = table != nullptr;
    }
    if (ok && c.m_LayerCount != 0)
    {
        float* weights = allocator.ConstructArray<float>(c.m_LayerCount);
        memory->m_LayerWeights.Set(weights);
        ok = weights != nullptr;
    }
    if (ok)
    {
        // CreateValueArray has to return a record even when the controller has no parameter table,
        // since a null result ends the creation.
        ValueArray* values = CreateValueArray(c.m_Values.Get(), allocator);
        memory->m_Values.Set(values);
        ok = values != nullptr;
        if (ok && c.m_DefaultValues.Get() != nullptr)
            CopyValueArray(*c.m_DefaultValues, *values);
    }
    // The weights are the instance's own copy, so changing one later leaves the shared constant as
    // it was.
    for (uint32_t i = 0; ok && i < c.m_LayerCount; ++i)
        memory->m_LayerWeights[i] = c.m_LayerArray[i]->m_DefaultWeight;
    for (uint32_t i = 0; ok && i < c.m_StateMachineCount; ++i)
    {
        StateMachineMemory* sm = NewStateMachineMemory(ControllerStateMachine(c, i), allocator);
        memory->m_StateMachineMemory[i].Set(sm);
        ok = sm != nullptr;
    }
    if (!ok)
    {
        ErrorString("The animator controller's memory could not be allocated.");
        DestroyControllerMemory(memory, allocator);
        return nullptr;
    }
    return memory;
}

void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    // The records go before the table that points at them; the other way round their addresses
    // would be lost.
    if (OffsetPtr<StateMachineMemory>* table = memory->m_StateMachineMemory.Get())
        for (uint32_t i = 0; i < memory->m_StateMachineCount; ++i)
            FreeStateMachineMemory(table[i].Get(), allocator);
    if (ValueArray* values = memory->m_Values.Get())
        DestroyValueArray(values, allocator);
    allocator.Deallocate(memory->m_LayerWeights.Get());
    allocator.Deallocate(memory->m_StateMachineMemory.Get());
    allocator.Deallocate(memory);
}

ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& c, memory::Allocator& allocator)
{
    ControllerWorkspace* w = allocator.Construct<ControllerWorkspace>();
    if (w == nullptr)
        return nullptr;
    w->m_StateMachineCount = c.m_StateMachineCount;
    bool ok = true;
    if (c.m_StateMachineCount != 0)
    {
        w->m_StateMachineWorkspace = allocator.ConstructArray<StateMachineWorkspace*>(c.m_StateMachineCount);
        w->m_StateMachineOutput = allocator.ConstructArray<StateMachineOutput*>(c.m_StateMachineCount);
        ok = w->m_StateMachineWorkspace && w->m_StateMachineOutput;
    }
    // One scratch array serves all the state machines, so it is sized for the widest: motion set
    // counts of 1, 3 and 2 give three entries.
    uint32_t motionSets = 0;
    for (uint32_t i = 0; i < c.m_StateMachineCount; ++i)
        motionSets = std::max(motionSets, ControllerStateMachine(c, i).m_MotionSetCount);
    if (ok && motionSets != 0)
    {
        w->m_MotionSetScratch = allocator.ConstructArray<int32_t>(motionSets);
        ok = w->m_MotionSetScratch != nullptr;
    }
    const ValueArrayConstant* values = c.m_Values.Get();
    for (uint32_t i = 0; ok && i < c.m_StateMachineCount; ++i)
    {
        const StateMachineConstant& sm = ControllerStateMachine(c, i);
        // The output and the workspace of a state machine are built with the same leaf capacity,
        // so the two must be resized together.
        const uint32_t leaves = StateMachineLeafCapacity(sm);
        w->m_StateMachineOutput[i] = NewStateMachineOutput(sm, leaves, allocator);
        w->m_StateMachineWorkspace[i] = NewStateMachineWorkspace(sm, leaves, allocator);
        ok = w->m_StateMachineOutput[i] && w->m_StateMachineWorkspace[i];
    }
    // Bools and triggers share the boolean storage, so both count: parameters of type float, bool,
    // trigger and int need two mask bytes.
    uint32_t booleans = 0;
    for (uint32_t i = 0; values != nullptr && i < values->m_Count; ++i)
        if (values->m_ValueArray[i].m_Type == kBoolType || values->m_ValueArray[i].m_Type == kTriggerType)
            ++booleans;
    // Without booleans the mask stays null with a count of 0, and that pair is what the state
    // machines receive below.
    if (ok && booleans != 0)
    {
        w->m_TriggerResetMask = allocator.ConstructArray<uint8_t>(booleans);
        w->m_TriggerResetMaskCount = booleans;
        ok = w->m_TriggerResetMask != nullptr;
    }
    // Each state machine reads the parameters and marks the triggers it consumed in the shared bytes.
    for (uint32_t i = 0; ok && i < c.m_StateMachineCount; ++i)
    {
        StateMachineWorkspace& smw = *w->m_StateMachineWorkspace[i];
        // These pointers are borrowed. The value table belongs to the controller constant, which
        // therefore has to outlive this workspace, and the mask is freed once, by
        // DestroyControllerWorkspace.
        smw.m_Values = values;
        smw.m_TriggerResetMask = w->m_TriggerResetMask;
        smw.m_TriggerResetMaskCount = w->m_TriggerResetMaskCount;
    }
    if (!ok)
    {
        ErrorString("The animator controller's workspace could not be allocated.");
        DestroyControllerWorkspace(w, allocator);
        return nullptr;
    }
    return w;
}

void DestroyControllerWorkspace(ControllerWorkspace* w, memory::Allocator& allocator)
{
    if (w == nullptr)
        return;
    // Either table can be null when creation stopped early, so each is tested before it is
    // indexed.
    for (uint32_t i = 0; i < w->m_StateMachineCount; ++i)
    {
        if (w->m_StateMachineOutput)
            FreeStateMachineOutput(w->m_StateMachineOutput[i], allocator);
        if (w->m_StateMachineWorkspace)
            FreeStateMachineWorkspace(w->m_StateMachineWorkspace[i], allocator);
    }
    allocator.Deallocate(w->m_MotionSetScratch);
    allocator.Deallocate(w->m_TriggerResetMask);
    allocator.Deallocate(w->m_StateMachineOutput);
    allocator.Deallocate(w->m_StateMachineWorkspace);
    allocator.Deallocate(w);
}

void ResetConsumedTriggers(ControllerWorkspace& workspace, ValueArray& values)
{
    // The smaller count bounds the loop, so a value array with fewer booleans than the mask is not
    // written past its end.
    const uint32_t count = std::min(workspace.m_TriggerResetMaskCount, values.m_BoolCount);
    for (uint32_t i = 0; i < count; ++i)
        if (workspace.m_TriggerResetMask[i])
        {
            // Mask byte i stands for boolean slot i, not for parameter i. The byte is cleared
            // along with the value; left set, it would switch the trigger off again after the next
            // evaluation.
            values.m_BoolValues[i] = false;
            workspace.m_TriggerResetMask[i] = 0;
        }
}

void ReleaseControllerConstantArrays(ControllerConstant* c, memory::Allocator& allocator)
{
    if (c == nullptr)
        return;
    // Only the two tables and the constant are freed, not the layers, state machines or values
    // they point at. The tables go first because their addresses are read from the constant.
    allocator.Deallocate(c->m_LayerArray.Get());
    allocator.Deallocate(c->m_StateMachineArray.Get());
    allocator.Deallocate(c);
}

// The block's type is lost in the void pointer, so anything the block owns has to be released
// before this call.
void ReleaseIfPresent(void* block, memory::Allocator& allocator)
{
    if (block != nullptr)
        allocator.Deallocate(block);
}

void RegisterControllerConstantRenames()
{
    // The count and the table are renamed as a pair; with only one of them mapped, the layer count
    // and the layer table would no longer agree.
    RegisterRenamedField("ControllerConstant", "m_HumanLayerCount", "m_LayerCount");
    RegisterRenamedField("ControllerConstant", "m_HumanLayerArray", "m_LayerArray");
}
} // namespace kinetra
