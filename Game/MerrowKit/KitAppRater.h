#pragma once
// The rating prompt: configured from the settings at start-up, asked after a game when the minimum of
// games is reached and the game set a new best (or is exactly the minimum), or directly by the game.
#include "Game/MerrowKit/KitAds.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace MerrowKit
{
class KitAppRater : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(KitAppRater, OrvixEngine::MonoBehaviour)
    static inline int32_t MinimumGames;

    void Awake();
    void Start();
    void OnGameFinished(int32_t gamesPlayed, bool newBest);
    // Whether a finished game asks for the prompt.
    static bool ShouldAsk(int32_t minimumGames, int32_t gamesPlayed, bool newBest);
    static void Configure(Ref<String> appStoreId, int32_t delayAfterLaunch, int32_t delayBetween, int32_t minimumGames);
    static void Show();
    static void ForceShow();
    static void SetDialogOption(bool value);
};

// The star-rating dialog's receiver (a platform dialog that reports back by object name).
class KitRatingDialogReceiver : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(KitRatingDialogReceiver, OrvixEngine::MonoBehaviour)
    static constexpr char kObjectName[] = "MerrowRatingReceiver";
    Ref<KitAction> Rate, Later, Feedback, ClosedCallback;

    void Awake();
    void Open(Ref<KitAction> rate, Ref<KitAction> later, Ref<KitAction> feedback);
    // A text that is not a decimal integer raises the format error.
    void OnRatingResult(Ref<String> text);
    void OnDismissed();
    void Closed();
    void SetClosedCallback(Ref<KitAction> callback) { ClosedCallback = callback; }
};
} // namespace MerrowKit
