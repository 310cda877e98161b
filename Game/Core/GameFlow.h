#pragma once
// The level's state and course on the ball: play flags, counters, the coin balance and the player's
// cohort, which switches optional features on (1 coin reward and prize wheel, 3 fly-up, confetti and
// progress marker, 6 bonus objects, 8 stored coins and coin continue, 10 missions).
#include "Game/Core/Singletons.h"

class GameFlow : public SceneSingleton<GameFlow>
{
    MR_CLASS(GameFlow, SceneSingleton<GameFlow>)
    static const int32_t kCohortCount = 11;

    bool Playing;
    bool InputEnabled;
    int32_t CohortIndex;
    int32_t Coins;
    int32_t Lives;
    int32_t PassedRings;
    int32_t Combo;
    OrvixEngine::Vector3 Spin;
    Ref<OrvixEngine::Transform> LastTouched;
    bool ContinueOffered;
    int32_t GamesPlayed;
    int32_t UnlockedCount;
    Ref<System::Array<String>> CohortTable;

    // The run's points: they carry over scene loads.
    static int32_t Score;

    void ctor();
    void Awake();
};
