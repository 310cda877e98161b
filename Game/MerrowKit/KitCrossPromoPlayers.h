#pragma once
// The cross-promotion players of the game's screens: a creative's cached video plays into a raw image
// through a render texture, and a tap opens the promoted game's store page. Players follow the kit's show
// and hide events; the single player plays one creative per show, the cycling one moves on whenever a
// video ends and retries with growing waits while nothing can be shown.
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Managed/Engine/Video/Video.h"
#include "Managed/UI/Graphics/RawImage.h"
#include "Managed/UI/Graphics/UIText.h"

namespace MerrowKit
{
class CrossPromoVideoSurface : public System::Object
{
    MR_CLASS(CrossPromoVideoSurface, System::Object)
    Ref<OrvixEngine::UI::RawImage> Image;
    Ref<OrvixEngine::Video::VideoPlayer> Player;
    Ref<OrvixEngine::RenderTexture> Texture;

    void ctor() { Super::ctor(); }
    void Create(Ref<OrvixEngine::Video::VideoPlayer> player, Ref<OrvixEngine::UI::RawImage> image);
    // Raises for a creative whose video is not cached.
    void Play(Ref<CrossPromoCreative> creative);
    void PrepareCompleted(Ref<OrvixEngine::Video::VideoPlayer> player);
    void Stop();
};

class CrossPromoVideoBase : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(CrossPromoVideoBase, OrvixEngine::MonoBehaviour)
    Ref<CrossPromoCreative> Creative;
    bool Visible;
    bool Loading;

    void Click();

protected:
    Ref<System::Collections::IEnumerator> ChooseCreative(Ref<CrossPromoVideoSurface> surface);
    void Subscribe();
    void Unsubscribe();
    virtual void Show() {}
    virtual void Hide() {}
    Ref<KitAction> m_Show, m_Hide;
};

class CrossPromoSinglePlayer : public CrossPromoVideoBase
{
    MR_CLASS(CrossPromoSinglePlayer, CrossPromoVideoBase)
    Ref<OrvixEngine::UI::Text> Label;
    Ref<CrossPromoVideoSurface> Surface;
    // Shown with the player: a component of this object and one of the second child (the content's).
    Ref<OrvixEngine::Behaviour> Display;
    Ref<OrvixEngine::Behaviour> ChildComponent;

    void Awake();
    void OnEnable();
    void OnDisable();
    void Show() override;
    void Hide() override;
    void SetVisible(bool visible);
    void Prepared(Ref<OrvixEngine::Video::VideoPlayer> player);

private:
    Ref<System::Collections::IEnumerator> ShowRoutine();
};

class CrossPromoCyclingPlayer : public CrossPromoVideoBase
{
    MR_CLASS(CrossPromoCyclingPlayer, CrossPromoVideoBase)
    Ref<CrossPromoVideoSurface> Surface;
    int32_t RetryExponent;

    void Awake();
    void OnEnable();
    void OnDisable();
    void Show() override;
    void Hide() override;
    void Close();
    void ResetLoading() { Loading = false; }
    void VideoEnded(Ref<OrvixEngine::Video::VideoPlayer> player);
    void Prepared(Ref<OrvixEngine::Video::VideoPlayer> player);

private:
    Ref<System::Collections::IEnumerator> ShowRoutine();
    Ref<System::Collections::IEnumerator> RetryRoutine();
};
} // namespace MerrowKit
