#pragma once
// The player's pause state, which the layers below the player read, and the one way they ask the player to
// change it (the VR layer's soft pause while its device has no focus). The state changes only through the
// player's `SetPlayerPause`, which tells audio, video, the director and the screen.
#include <cstdint>

enum PlayerPauseState : int32_t
{
    kPlayerRunning = 0,
    // Paused while the application has no focus: a soft pause that never replaces a full one.
    kPlayerPausedNoFocus = 1,
    kPlayerPaused = 2,
};

PlayerPauseState GetPlayerPause();
// For the player's SetPlayerPause only: records the state it reached.
void StorePlayerPauseState(PlayerPauseState state);

// The player's SetPlayerPause, installed by the player's engine start-up; a request before it (a layer
// tested without the player) only records the state.
typedef void (*PlayerPauseHandler)(PlayerPauseState state, bool notify);
void SetPlayerPauseHandler(PlayerPauseHandler handler);
void RequestPlayerPause(PlayerPauseState state, bool notify);
