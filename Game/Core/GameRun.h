#pragma once
// What a run of the game came to, for the player's closing summary: the last level played (from 1) and
// how it ended. Kept by the level flow; plain data, read after the engine stopped.
#include <cstdint>

struct GameRunSummary
{
    enum Outcome : int32_t
    {
        kNotEnded = 0,
        kWon = 1,
        kLost = 2,
    };
    int32_t levelReached = 0; // 0: no level ended
    Outcome outcome = kNotEnded;
};

GameRunSummary& GetGameRunSummary();
