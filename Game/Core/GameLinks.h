#pragma once
// The game's outward steps: the screens, the publisher kit, the social services, the store review, haptics
// and presentation (particle systems). Each entry is what the game calls at that step. The kit's entries
// (cross-promotion included), the store review and the haptics default to the kit's facade, the ad glue,
// the kit's review request and the haptics SDK; the entries whose classes are not here yet (the screens,
// social) do nothing, answer no and call a callback at once. The screens remove this record.
#include <functional>

#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"

struct GameLinks
{
    typedef mr::Ref<OrvixEngine::GameObject> Target;
    typedef mr::Ref<System::String> Text;

    // Screens.
    std::function<void()> startGame; // default: input enabled on the game flow
    std::function<void()> offerContinue;
    std::function<void()> showRewardPanel;
    std::function<void()> allUnlocked;
    std::function<void()> progressMarker;
    std::function<void(Text title, Text text)> messagePopup;

    // Kit.
    std::function<Text()> getCohort; // default: null, no cohort
    std::function<void()> wakeAdGlue;
    std::function<void()> gameStarted;
    std::function<void(float score)> gameFinished;
    std::function<void(Text name, Text parameter, int32_t value)> customEvent;
    std::function<void()> showCrossPromo;
    std::function<void(std::function<void()> done)> showInterstitial; // default: done at once
    std::function<void(Text cohort)> storeCohort;

    // Social services, store review, haptics.
    std::function<void()> socialInit;
    std::function<void()> authenticatePlayer;
    std::function<void(int64_t score)> reportScore;
    std::function<void()> requestReview;
    std::function<void(int32_t style)> hapticImpact;

    // Presentation on scene objects that stand for their components.
    std::function<void(Target system)> playParticles;

    // The defaults described above.
    static GameLinks Defaults();
};

// The links in use.
GameLinks& Links();
// Test seam: tests replace the links with a recorder and put the defaults back.
void SetGameLinks(const GameLinks& links);
