#pragma once
// The engine's frame: one pass over a fixed sequence of step pointers, with the fixed-step block repeated
// once per due fixed time step. Subsystems store their steps during their initialisation and clear them
// at their shutdown; the loop calls every non-null step in slot order and knows nothing of what they do.
// The player's own steps (Runtime/Player/CorePlayerLoopSteps.h) fill their slots the same way.
#include <cstdint>

enum PlayerLoopSlot : int32_t
{
#define PLAYER_LOOP_SLOT(number, name) kPlayerLoop##name = number,
#include "Runtime/Objects/Player/PlayerLoopSlots.def"
#undef PLAYER_LOOP_SLOT
    kPlayerLoopFirstSlot = 1,
    kPlayerLoopSlotCount = 114,
    kPlayerLoopFirstFixedSlot = 39,
    kPlayerLoopLastFixedSlot = 52,
};

typedef void (*PlayerLoopStep)();

struct PlayerLoopHooks
{
    // Main steps, index = slot number - 1.
    PlayerLoopStep steps[kPlayerLoopSlotCount];
    // Run by the VRPostPresent step.
    PlayerLoopStep VRPostPresentStep;
    // Sub-steps called from inside core steps; each skipped when null.
    PlayerLoopStep TextMeshCacheTrim;
    PlayerLoopStep CanvasLayout;
    PlayerLoopStep CanvasWillRenderSend;
    PlayerLoopStep CanvasRenderOverlaysPass2;
    PlayerLoopStep CanvasRenderOverlaysPass1;
    void (*DisplayOverlays)(int displayIndex);
    void (*DisplayGUI)(int displayIndex);
    PlayerLoopStep VRBeforeRender;
    PlayerLoopStep BeforeRenderExtra1;
    PlayerLoopStep BeforeRenderExtra2;
    PlayerLoopStep ManagedBeforeRender;
    PlayerLoopStep VREndOfFrame;
    void (*PresentNotify)(bool beforePresent);
};

PlayerLoopHooks& GetPlayerLoopHooks();

// Stores or clears one main step; a slot outside 1..114 is reported and ignored.
void SetPlayerLoopStep(PlayerLoopSlot slot, PlayerLoopStep step);
void ClearPlayerLoopStep(PlayerLoopSlot slot);
PlayerLoopStep GetPlayerLoopStep(PlayerLoopSlot slot);
// The step's name ("FrameTimeUpdate"; "EmptyN" for slots nothing fills), "" outside 1..114.
const char* GetPlayerLoopSlotName(PlayerLoopSlot slot);
bool IsPlayerLoopFixedSlot(PlayerLoopSlot slot);

// One pass; main thread only. A call from inside a pass is reported and returns at once.
void PlayerLoop();
bool IsInsidePlayerLoop();

// Frame state.
struct PlayerLoopFrameState
{
    bool presentRequested = true;
    bool frameRendered = true;
    bool renderingEnabled = true;
    int32_t targetFrameRate = -1;
};
PlayerLoopFrameState& GetPlayerLoopFrameState();

bool GetFramePlayingFlag();
void SetRenderingEnabled(bool enabled);
bool IsRenderingEnabled();
// What scripts asked for (-1: the platform default); SetTargetFrameRate, which also re-times the shell's
// display link, is the shell services'.
int32_t GetTargetFrameRate();
