#include "Game/Core/GameFlow.h"

#include "Game/Core/GameLinks.h"

int32_t GameFlow::Score = 0;

void GameFlow::ctor()
{
    Super::ctor();
    Lives = 3;
    Playing = true;
    Combo = 1;
    Spin = OrvixEngine::Vector3{0, 0, 0};
    CohortTable = mr::NewArray<String>(kCohortCount);
    for (int32_t i = 0; i < kCohortCount; ++i)
        (*CohortTable)[i] = String::Format(mr::Str("cohort{0}"), i);
}

void GameFlow::Awake()
{
    MR_FRAME();
    Links().wakeAdGlue();
    Ref<String> cohort = Links().getCohort();
    // The last equal entry wins; a null cohort matches none.
    for (int32_t i = 0; i < kCohortCount; ++i)
        if (cohort && String::Equals((*CohortTable)[i], cohort))
            CohortIndex = i;
}

MR_DESCRIBE(GameFlow, "Game.dll", "")
{
    MR_FIELD(Playing, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_FIELD(InputEnabled, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_FIELD(CohortIndex, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(Score);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
}
