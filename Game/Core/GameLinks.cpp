#include "Game/Core/GameLinks.h"

#include "Game/Core/GameFlow.h"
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
    links.getCohort = []() -> Text { return nullptr; };
    links.wakeAdGlue = [] {};
    links.gameStarted = [] {};
    links.gameFinished = [](float) {};
    links.customEvent = [](Text, Text, int32_t) {};
    links.showCrossPromo = [] {};
    links.showInterstitial = [](std::function<void()> done) { done(); };
    links.storeCohort = [](Text) {};
    links.socialInit = [] {};
    links.authenticatePlayer = [] {};
    links.reportScore = [](int64_t) {};
    links.requestReview = [] {};
    links.hapticImpact = [](int32_t) {};
    links.playParticles = [](Target effect) {
        if (effect)
            if (Ref<OrvixEngine::ParticleSystem> system = OrvixEngine::FastComponentOf<OrvixEngine::ParticleSystem>(effect.Get()))
                system->Play();
    };
    return links;
}

GameLinks& Links()
{
    static GameLinks s_Links = GameLinks::Defaults();
    return s_Links;
}

void SetGameLinks(const GameLinks& links) { Links() = links; }
