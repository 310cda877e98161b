/*
 * Fills the table of outward calls with its defaults and holds the one table in use. Kit steps go
 * to the facade, the interstitial goes through the ad glue, and steps with nothing to do get empty
 * lambdas, because calling an unset std::function throws. A table put in by SetGameLinks takes
 * effect at the next call made through Links().
 */
#include "Game/Core/GameLinks.h"

#include "Game/Core/GameFlow.h"
#include "Game/Core/KitAdGlue.h"
#include "Game/MerrowKit/KitFacade.h"
#include "Game/MerrowKit/KitNativeHelpers.h"
#include "Game/Packages/Packages.h"
#include "Managed/Engine/Particles/Particles.h"

GameLinks GameLinks::Defaults()
{
    GameLinks links;
    links.startGame = [] {
        if (mr::Ref<GameFlow> flow = GameFlow::get_Instance())
            flow->InputEnabled = true;
    };
    links.offerContinue = [] {};
    links.showRewardPanel = [] {};
    links.allUnlocked = [] {};
    links.progressMarker = [] {};
    links.messagePopup = [](Text, Text) {};
    links.getCohort = []() -> Text { return MerrowKit::KitFacade::GetCohort(); };
    // Fetched only for what the fetch itself does; the instance is not used.
    links.wakeAdGlue = [] { KitAdGlue::get_Instance(); };
    links.gameStarted = [] { MerrowKit::KitFacade::OnGameStarted(); };
    links.gameFinished = [](float score) { MerrowKit::KitFacade::OnGameFinished(score); };
    links.customEvent = [](Text name, Text parameter, int32_t value) {
        Ref<MerrowKit::KitParameters> parameters = mr::New<MerrowKit::KitParameters>();
        parameters->Add(parameter, mr::Box(value));
        MerrowKit::KitFacade::TrackCustomEvent(name, parameters);
    };
    links.showCrossPromo = [] { MerrowKit::KitFacade::ShowCrossPromo(nullptr, nullptr); };
    // The game does not wait for the interstitial: it reloads the scene right after asking.
    links.showInterstitial = [](std::function<void()> done) {
        if (Ref<KitAdGlue> glue = KitAdGlue::get_Instance())
            glue->ShowInterstitial();
        // Called outside the test, so the caller's next step runs with or without a glue.
        done();
    };
    links.storeCohort = [](Text) {};
    links.socialInit = [] {};
    links.authenticatePlayer = [] {};
    links.reportScore = [](int64_t) {};
    links.requestReview = [] { MerrowKit::KitStoreReviewRequestIfAvailable(); };
    links.hapticImpact = [](int32_t style) { SdkPackages::HapticsSdk::Impact(style); };
    links.playParticles = [](Target effect) {
        if (effect)
            if (Ref<OrvixEngine::ParticleSystem> system = OrvixEngine::FastComponentOf<OrvixEngine::ParticleSystem>(effect.Get()))
                system->Play();
    };
    return links;
}

GameLinks& Links()
{
    // Built at the first call, so the start-up order of other statics does not matter;
    // SetGameLinks assigns to this same object, so references already handed out see the new
    // entries.
    static GameLinks s_Links = GameLinks::Defaults();
    return s_Links;
}

void SetGameLinks(const GameLinks& links) { Links() = links; }
