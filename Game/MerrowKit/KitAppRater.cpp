/*
 * Counts on the kit's game-finished event to decide when the rating prompt appears, and turns the
 * answer of a platform rating dialog into callbacks. Start subscribes to KitCore, whose event
 * brings the number of games and the new-best flag to ShouldAsk. The minimum it compares with is
 * static and is set by Configure, so until that has run no finished game asks. The dialog's
 * receiver works apart from this: Open hands over its object name and stores the callbacks, and a
 * result or a dismissal runs one of them and then Closed.
 */
#include "Game/MerrowKit/KitAppRater.h"

#include "Game/MerrowKit/KitCore.h"
#include "Game/MerrowKit/KitLog.h"
#include "Game/Packages/Packages.h"
#include "Managed/Engine/AndroidJNI/AndroidJava.h"

namespace MerrowKit
{
namespace
{
using Literals::kFeedbackUrlEnd;
using Literals::kFeedbackUrlStart;
using Literals::kGoodRating;
using Literals::kRaterTexts;
using Literals::kRatingDialogClass;
using Literals::kRatingDialogShow;
using Literals::kRatingDialogTextEnd;
using Literals::kRatingDialogTextStart;
using Literals::kStoreUrlPrefix;
} // namespace

void KitAppRater::Awake() { OrvixEngine::Object::DontDestroyOnLoad(get_gameObject()); }

void KitAppRater::Start() { KitCore::SubscribeGameFinished(System::Action<int32_t, bool>::Create(this, &KitAppRater::OnGameFinished)); }

bool KitAppRater::ShouldAsk(int32_t minimumGames, int32_t gamesPlayed, bool newBest)
{
    // With a minimum of 5, game 5 asks in either case, game 7 asks only with a new best, and game
    // 4 never does. A minimum of 0 or less turns the question off.
    return minimumGames > 0 && gamesPlayed >= minimumGames && (newBest || gamesPlayed == minimumGames);
}

void KitAppRater::OnGameFinished(int32_t gamesPlayed, bool newBest)
{
    if (ShouldAsk(MinimumGames, gamesPlayed, newBest))
        Show();
}

void KitAppRater::Configure(Ref<String> appStoreId, int32_t delayAfterLaunch, int32_t delayBetween, int32_t minimumGames)
{
    MinimumGames = minimumGames;
    Ref<System::Array<int32_t>> conditions = mr::NewArray<int32_t>({1, 0, 0, delayAfterLaunch, delayAfterLaunch, delayBetween});
    Ref<System::Array<String>> texts = mr::NewArray<String>(5);
    // The first four texts come from the literal table; the fifth slot is filled with the empty
    // string so that no element stays null.
    for (int32_t i = 0; i < 4; ++i)
        (*texts)[i] = mr::Str(kRaterTexts[i]);
    (*texts)[4] = String::GetEmpty();
    SdkPackages::RaterSdk::Init(String::Concat(mr::Str(kStoreUrlPrefix), appStoreId), conditions, texts, true);
}

void KitAppRater::Show() { SdkPackages::RaterSdk::Show(); }
void KitAppRater::ForceShow() { SdkPackages::RaterSdk::ForceShow(); }
void KitAppRater::SetDialogOption(bool value) { SdkPackages::RaterSdk::SetCustomDialog(value); }

// Open passes this same name to the dialog, so the object must carry it before a result can be
// reported back.
void KitRatingDialogReceiver::Awake() { get_gameObject()->set_name(mr::Str(kObjectName)); }

void KitRatingDialogReceiver::Open(Ref<KitAction> rate, Ref<KitAction> later, Ref<KitAction> feedback)
{
    KitLog("Opening the rating dialog.");
    // The dialog is the other platform's; here the bridge has no Java to reach and raises before the
    // callbacks are taken, as the platform call comes first.
    Ref<String> text = String::Concat(mr::Str(kRatingDialogTextStart), OrvixEngine::Application::get_productName(), mr::Str(kRatingDialogTextEnd));
    Ref<OrvixEngine::AndroidJavaType> dialog = mr::New<OrvixEngine::AndroidJavaType>(mr::Str(kRatingDialogClass));
    dialog->CallStaticVoid(mr::Str(kRatingDialogShow), mr::NewArray<System::Object>({mr::Str(kObjectName), text}));
    // Stored only once the platform call has returned, so an Open that raises leaves the callbacks
    // of an earlier one in place.
    Rate = rate;
    Later = later;
    Feedback = feedback;
}

void KitRatingDialogReceiver::OnRatingResult(Ref<String> text)
{
    // Not a decimal integer: the format error goes to the caller and no callback runs.
    const int32_t stars = System::Int32::Parse(text);
    KitLog("Rating: " + std::to_string(stars) + ".");
    if (stars >= kGoodRating)
    {
        if (Rate)
            Rate->Invoke();
    }
    else
    {
        // The feedback callback runs before the page opens, so the game can react before the
        // player leaves for it.
        if (Feedback)
            Feedback->Invoke();
        KitLog("Opening the feedback page.");
        Ref<String> product = OrvixEngine::Application::get_productName();
        // Only spaces are escaped in the product name: "My Game" goes into the address as
        // "My%20Game".
        OrvixEngine::Application::OpenURL(String::Concat(mr::Str(kFeedbackUrlStart), product->Replace(mr::Str(" "), mr::Str("%20")), mr::Str(kFeedbackUrlEnd)));
    }
    // Reached after a good and a poor rating alike, with or without a callback set, so the closing
    // callback follows the specific one.
    Closed();
}

void KitRatingDialogReceiver::OnDismissed()
{
    KitLog("Rating dialog dismissed.");
    if (Later)
        Later->Invoke();
    Closed();
}

void KitRatingDialogReceiver::Closed()
{
    KitLog("Rating dialog closed.");
    if (ClosedCallback)
        ClosedCallback->Invoke();
}
} // namespace MerrowKit

using namespace MerrowKit;
MR_DESCRIBE(KitAppRater, "Game.dll", "MerrowKit")
{
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(OnGameFinished);
    MR_METHOD(ShouldAsk);
    MR_METHOD(Configure);
    MR_METHOD(Show);
    MR_METHOD(ForceShow);
    MR_METHOD(SetDialogOption);
}
MR_DESCRIBE(KitRatingDialogReceiver, "Game.dll", "MerrowKit")
{
    MR_FIELD(Rate);
    MR_FIELD(Later);
    MR_FIELD(Feedback);
    MR_FIELD(ClosedCallback);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Open);
    MR_METHOD(OnRatingResult);
    MR_METHOD(OnDismissed);
    MR_METHOD(Closed);
    MR_METHOD(SetClosedCallback);
}
