/*
 * Runs one frame by calling stored function pointers in slot order, and keeps the small state that
 * belongs to a frame. The slot list is included twice, once for its numbers and once for its
 * names, and compile-time checks tie both to the slot count. Slot numbers start at 1 and array
 * indices at 0, hence the repeated subtraction of 1.
 */
#include "Runtime/Objects/Player/PlayerLoop.h"

#include <type_traits>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Managers/TimeManager.h"

// With no constructor to run, a step stored by another unit's static initialiser cannot be wiped
// later by this one's.
static_assert(std::is_trivial_v<PlayerLoopHooks>, "all steps null at process start, before any constructor runs");

namespace
{
// The table must number its slots 1, 2, 3, ... with no gap.
constexpr int32_t kSlotNumbers[] = {
#define PLAYER_LOOP_SLOT(number, name) number,
#include "Runtime/Objects/Player/PlayerLoopSlots.def"
#undef PLAYER_LOOP_SLOT
};
constexpr bool SlotsAreConsecutive()
{
    // Numbers 1, 2, 4 fail at index 2, where 3 is expected; a gap would shift the names and steps
    // that follow.
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof(kSlotNumbers) / sizeof(kSlotNumbers[0])); ++i)
        if (kSlotNumbers[i] != i + 1)
            return false;
    return true;
}
static_assert(sizeof(kSlotNumbers) / sizeof(kSlotNumbers[0]) == kPlayerLoopSlotCount, "114 slots");
static_assert(SlotsAreConsecutive(), "slots numbered in order");

const char* const kSlotNames[kPlayerLoopSlotCount] = {
#define PLAYER_LOOP_SLOT(number, name) #name,
#include "Runtime/Objects/Player/PlayerLoopSlots.def"
#undef PLAYER_LOOP_SLOT
};

PlayerLoopHooks s_Hooks;
PlayerLoopFrameState s_FrameState;
bool s_InPlayerLoop = false;
bool s_FramePlaying = false;

const char kRecursionMessage[] =
    "An abnormal situation has occurred: the PlayerLoop internal function has been called recursively. Please contact "
    "Customer Support with a sample project so that we can reproduce the problem and troubleshoot it.";
const int32_t kRecursionMessageLine = 51;

bool ValidSlot(PlayerLoopSlot slot) { return slot >= kPlayerLoopFirstSlot && slot <= kPlayerLoopSlotCount; }

struct InPlayerLoopScope
{
    InPlayerLoopScope() { s_InPlayerLoop = true; }
    ~InPlayerLoopScope() { s_InPlayerLoop = false; }
    InPlayerLoopScope(const InPlayerLoopScope&) = delete;
    InPlayerLoopScope& operator=(const InPlayerLoopScope&) = delete;
};

// Both ends are inclusive. The pointer is read just before its call, so a step that sets or clears
// a later slot affects the same pass.
inline void RunSlots(PlayerLoopStep const* steps, int32_t first, int32_t last)
{
    for (int32_t slot = first; slot <= last; ++slot)
        if (PlayerLoopStep step = steps[slot - 1])
            step();
}
} // namespace

PlayerLoopHooks& GetPlayerLoopHooks() { return s_Hooks; }

void SetPlayerLoopStep(PlayerLoopSlot slot, PlayerLoopStep step)
{
    // Without this test slot 0 would write to index -1.
    if (!ValidSlot(slot))
    {
        ErrorStringFormat("Player loop slot %d does not exist (slots are 1 to %d).", static_cast<int>(slot), static_cast<int>(kPlayerLoopSlotCount));
        return;
    }
    s_Hooks.steps[slot - 1] = step;
}

void ClearPlayerLoopStep(PlayerLoopSlot slot) { SetPlayerLoopStep(slot, nullptr); }

PlayerLoopStep GetPlayerLoopStep(PlayerLoopSlot slot) { return ValidSlot(slot) ? s_Hooks.steps[slot - 1] : nullptr; }
const char* GetPlayerLoopSlotName(PlayerLoopSlot slot) { return ValidSlot(slot) ? kSlotNames[slot - 1] : ""; }
bool IsPlayerLoopFixedSlot(PlayerLoopSlot slot) { return slot >= kPlayerLoopFirstFixedSlot && slot <= kPlayerLoopLastFixedSlot; }

void PlayerLoop()
{
    // Returns before the scope object exists; otherwise the inner call's destructor would clear
    // the flag while the outer pass is still running.
    if (s_InPlayerLoop)
    {
        ReportLogMessage(kRecursionMessage, 0, "", kRecursionMessageLine, kLogModeError, 0);
        return;
    }
    InPlayerLoopScope scope;
    // Sampled once, so GetFramePlayingFlag keeps its answer for the whole pass even if a step
    // changes the world flag.
    s_FramePlaying = GetWorldPlayingFlag();
    const PlayerLoopStep* steps = s_Hooks.steps;
    // Slots 1 to 38 run once, then 39 to 52 once per due fixed step, possibly not at all, then 53
    // to 114 once. With three steps due, the 14 fixed slots run three times in a row.
    RunSlots(steps, kPlayerLoopFirstSlot, kPlayerLoopFirstFixedSlot - 1);
    while (TimeManagerStepFixedTime())
        RunSlots(steps, kPlayerLoopFirstFixedSlot, kPlayerLoopLastFixedSlot);
    RunSlots(steps, kPlayerLoopLastFixedSlot + 1, kPlayerLoopSlotCount);
}

bool IsInsidePlayerLoop() { return s_InPlayerLoop; }

PlayerLoopFrameState& GetPlayerLoopFrameState() { return s_FrameState; }
bool GetFramePlayingFlag() { return s_FramePlaying; }
void SetRenderingEnabled(bool enabled) { s_FrameState.renderingEnabled = enabled; }
bool IsRenderingEnabled() { return s_FrameState.renderingEnabled; }

int32_t GetTargetFrameRate() { return s_FrameState.targetFrameRate; }
