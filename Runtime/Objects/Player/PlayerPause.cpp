/*
 * Holds the pause state and forwards pause requests to the installed handler; without one, a
 * request stores its state directly and the notify flag is dropped.
 */
#include "Runtime/Objects/Player/PlayerPause.h"

namespace
{
PlayerPauseState s_PauseState = kPlayerRunning;
PlayerPauseHandler s_PauseHandler = nullptr;
} // namespace

PlayerPauseState GetPlayerPause() { return s_PauseState; }
void StorePlayerPauseState(PlayerPauseState state) { s_PauseState = state; }
void SetPlayerPauseHandler(PlayerPauseHandler handler) { s_PauseHandler = handler; }

void RequestPlayerPause(PlayerPauseState state, bool notify)
{
    if (s_PauseHandler)
        s_PauseHandler(state, notify);
    else
        s_PauseState = state;
}
