/*
 * Chooses cross-promotion creatives and plays their cached videos into a raw image. A show event
 * starts a player's ShowRoutine, which steps ChooseCreative until the shared state is ready and
 * then hands the chosen creative to the surface. The surface only starts the preparation; its own
 * completion handler binds the texture, and the player's Prepared handler then reports the
 * creative as shown. Visible, Loading and Creative are the state through which Show and Hide steer
 * a routine already under way, so their order of changes matters.
 */
#include "Game/MerrowKit/KitCrossPromoPlayers.h"

#include "Game/MerrowKit/KitLog.h"

namespace MerrowKit
{
using OrvixEngine::Video::VideoPlayer;
using System::Collections::IEnumerator;

namespace
{

void PlayerError(const mr::ManagedException& e)
{
    // Without an events object the error is dropped, so a handler may call this at any stage of
    // the start-up.
    if (CrossPromo::Events)
        CrossPromo::Events->RaiseError(e.Get());
}

void LogAwakeFailure(const mr::ManagedException& e)
{
    System::Exception* ex = e.Get();
    CrossPromoWarning("A player could not wake: " + (ex ? Text(ex->get_Message()) : std::string("unknown failure")));
}
} // namespace

// Surface

void CrossPromoVideoSurface::Create(Ref<VideoPlayer> player, Ref<OrvixEngine::UI::RawImage> image)
{
    // The image stays disabled until PrepareCompleted has a texture for it. That texture starts at
    // zero by zero because the video's size is known only after preparation. The handler is added
    // here, before the players add theirs, so it runs first.
    Player = player;
    Image = image;
    Image->set_enabled(false);
    Player->add_prepareCompleted(VideoPlayer::VideoEventHandler::Create(this, &CrossPromoVideoSurface::PrepareCompleted));
    Texture = mr::New<OrvixEngine::RenderTexture>(0, 0, 24);
}

void CrossPromoVideoSurface::Play(Ref<CrossPromoCreative> creative)
{
    // A texture still created from an earlier video would keep its size, since PrepareCompleted
    // sets width and height only on one that is not created.
    if (Texture->IsCreated())
    {
        Texture->Release();
        Texture->DiscardContents();
    }
    // A null creative raises as well and is named "null" in the message. Raising before set_url
    // leaves the player's previous URL in place.
    if (!creative || !CreativeCache::Exists(creative->Video))
        KitRaise("The video of creative " + Text(creative ? creative->Label : nullptr) + " is not in the cache.");
    Player->set_url(String::Concat(CreativeCache::GetFolder(), mr::Str("/"), creative->Video));
    // Playback cannot be bound yet: the rest happens in PrepareCompleted once the player reports
    // that it is ready.
    Player->Prepare();
}

void CrossPromoVideoSurface::PrepareCompleted(Ref<VideoPlayer> player)
{
    // Without a frame texture both dimensions fall back to 0 instead of dereferencing null.
    Ref<OrvixEngine::Texture> frame = player->get_texture();
    const int32_t width = frame ? frame->get_width() : 0;
    const int32_t height = frame ? frame->get_height() : 0;
    if (!Texture->IsCreated())
    {
        Texture->set_width(width);
        Texture->set_height(height);
    }
    Texture->Create();
    Player->set_targetTexture(Texture);
    Image->set_texture(Texture);
    Image->set_enabled(true);
    // Created again on its next use, so the next creative may bring another size.
    Texture->Release();
    Texture->DiscardContents();
}

void CrossPromoVideoSurface::Stop()
{
    // Image and player are tested separately, so a missing image does not keep the player from
    // being stopped.
    if (OrvixEngine::Object::op_Implicit(Image))
        Image->set_enabled(false);
    if (OrvixEngine::Object::op_Implicit(Player))
        Player->Stop();
}

// Base

void CrossPromoVideoBase::Click() { CrossPromo::ClickCreative(Creative); }

// Sets Creative only when the state is ready, available and Visible still holds at that moment.
// Otherwise Creative keeps its value, which is why callers depend on Hide or Show having cleared
// it. Having nothing to show is reported as an error with a null exception.
MR_ITERATOR Ref<IEnumerator> CrossPromoVideoBase::ChooseCreative(Ref<CrossPromoVideoSurface>)
{
    // Yields null once per step for as long as the state is missing or not ready; there is no time
    // limit here.
    while (!CrossPromo::State || !CrossPromo::State->IsReady)
        co_yield nullptr;
    Ref<CrossPromoState> state = CrossPromo::State;
    if (!state->IsUnavailable())
    {
        if (Visible)
        {
            try
            {
                Creative = state->NextCreative();
                if (!Creative)
                    CrossPromo::Events->RaiseError(nullptr);
            }
            catch (const mr::ManagedException& e)
            {
                PlayerError(e);
            }
        }
    }
    else if (Visible)
        CrossPromo::Events->RaiseError(nullptr);
}

// The player that subscribed last becomes CurrentPlayer. The delegates are made once and kept, so
// Unsubscribe removes the same ones that were added. Show and Hide are virtual, so the base's
// member pointers reach the derived player's overrides.
void CrossPromoVideoBase::Subscribe()
{
    CrossPromo::CurrentPlayer = this;
    if (!m_Show)
    {
        m_Show = KitAction::Create(this, &CrossPromoVideoBase::Show);
        m_Hide = KitAction::Create(this, &CrossPromoVideoBase::Hide);
    }
    mr::EventAdd(CrossPromo::ShowEvent, m_Show);
    mr::EventAdd(CrossPromo::HideEvent, m_Hide);
}

void CrossPromoVideoBase::Unsubscribe()
{
    // Nothing was ever added if the delegates do not exist yet.
    if (!m_Show)
        return;
    mr::EventRemove(CrossPromo::ShowEvent, m_Show);
    mr::EventRemove(CrossPromo::HideEvent, m_Hide);
}

// Single player

void CrossPromoSinglePlayer::Awake()
{
    try
    {
        Ref<VideoPlayer> player = get_gameObject()->GetComponentOf<VideoPlayer>();
        Ref<OrvixEngine::UI::RawImage> image = get_gameObject()->GetComponentOf<OrvixEngine::UI::RawImage>();
        Label = get_gameObject()->GetComponentOf<OrvixEngine::UI::Text>();
        // Only the video player and the image are required; the label is optional and tested again
        // before use. The raise is caught below and logged, leaving Surface null, which Hide
        // checks for.
        if (!OrvixEngine::Object::op_Implicit(player) || !OrvixEngine::Object::op_Implicit(image))
            KitRaise("The player needs a video player and a raw image.");
        Surface = mr::New<CrossPromoVideoSurface>();
        Surface->Create(player, image);
        // Added after Surface->Create, so the image already has its texture when Prepared makes
        // the player visible.
        player->add_prepareCompleted(VideoPlayer::VideoEventHandler::Create(this, &CrossPromoSinglePlayer::Prepared));
        SetVisible(false);
    }
    catch (const mr::ManagedException& e)
    {
        LogAwakeFailure(e);
    }
}

void CrossPromoSinglePlayer::OnEnable() { Subscribe(); }
void CrossPromoSinglePlayer::OnDisable() { Unsubscribe(); }

void CrossPromoSinglePlayer::Show()
{
    // A routine is already choosing. Setting Visible again revives it after a Hide in the
    // meantime, without starting a second one.
    if (Loading)
    {
        Visible = true;
        return;
    }
    // Repeated shows are ignored until Hide clears Visible, so the creative on screen is not
    // replaced.
    if (Visible)
        return;
    StartCoroutine(ShowRoutine());
}

void CrossPromoSinglePlayer::Hide()
{
    Visible = false;
    // Clearing Creative also ends a routine that is past its choice, and keeps the next show from
    // reusing this one.
    Creative = nullptr;
    if (Surface)
        Surface->Stop();
    SetVisible(false);
}

void CrossPromoSinglePlayer::SetVisible(bool visible)
{
    if (OrvixEngine::Object::op_Implicit(Display))
        Display->set_enabled(visible);
    Ref<OrvixEngine::Transform> t = get_transform();
    if (t->get_childCount() > 0)
        t->GetChild(0)->get_gameObject()->SetActive(visible);
    if (OrvixEngine::Object::op_Implicit(ChildComponent))
        ChildComponent->set_enabled(visible);
}

// Runs when the video is ready, not when it is chosen, so a creative that fails to prepare is not
// reported as shown.
void CrossPromoSinglePlayer::Prepared(Ref<VideoPlayer>)
{
    SetVisible(true);
    if (CrossPromo::Events)
        CrossPromo::Events->RaiseShown(Creative);
}

MR_ITERATOR Ref<IEnumerator> CrossPromoSinglePlayer::ShowRoutine()
{
    Visible = true;
    Loading = true;
    co_yield OrvixEngine::WaitForEndOfFrame::New();
    // The inner iterator is stepped by hand and each of its values is yielded on, so its waits
    // become this routine's waits. When the loop ends, the choice is settled.
    for (Ref<IEnumerator> choose = ChooseCreative(Surface); choose->MoveNext();)
        co_yield choose->get_Current();
    Loading = false;
    // Hidden during the wait, or nothing to show. In the second case Visible stays true, so
    // another Show does nothing before a Hide.
    if (!Visible || !Creative)
        co_return;
    if (Creative->Game && !String::IsNullOrEmpty(Creative->Game->Name) && OrvixEngine::Object::op_Implicit(Label))
        Label->set_text(Creative->Game->Name);
    try
    {
        Surface->Play(Creative);
    }
    catch (const mr::ManagedException& e)
    {
        PlayerError(e);
    }
}

// Cycling player

void CrossPromoCyclingPlayer::Awake()
{
    try
    {
        Ref<VideoPlayer> player = get_gameObject()->GetComponentOf<VideoPlayer>();
        Ref<OrvixEngine::UI::RawImage> image = get_gameObject()->GetComponentOf<OrvixEngine::UI::RawImage>();
        if (!OrvixEngine::Object::op_Implicit(player) || !OrvixEngine::Object::op_Implicit(image))
            KitRaise("The player needs a video player and a raw image.");
        Surface = mr::New<CrossPromoVideoSurface>();
        Surface->Create(player, image);
        // The end of a video is what drives the cycle: VideoEnded calls Show, which chooses the
        // next creative.
        player->add_loopPointReached(VideoPlayer::VideoEventHandler::Create(this, &CrossPromoCyclingPlayer::VideoEnded));
        player->add_prepareCompleted(VideoPlayer::VideoEventHandler::Create(this, &CrossPromoCyclingPlayer::Prepared));
    }
    catch (const mr::ManagedException& e)
    {
        LogAwakeFailure(e);
    }
}

void CrossPromoCyclingPlayer::OnEnable()
{
    RetryExponent = 1;
    Subscribe();
}

void CrossPromoCyclingPlayer::OnDisable() { Unsubscribe(); }

void CrossPromoCyclingPlayer::Show()
{
    // Clearing the old creative first means a choice that yields nothing cannot replay it. With
    // Loading set, the running routine makes the choice.
    Creative = nullptr;
    Visible = true;
    if (!Loading)
        StartCoroutine(ShowRoutine());
}

void CrossPromoCyclingPlayer::Hide()
{
    Visible = false;
    RetryExponent = 1;
    if (Surface)
        Surface->Stop();
}

// Loading is cleared too, so the next Show starts a new routine even if an earlier one never
// reached its end.
void CrossPromoCyclingPlayer::Close()
{
    Loading = false;
    Hide();
}

void CrossPromoCyclingPlayer::VideoEnded(Ref<VideoPlayer>)
{
    // Hides the last frame until Prepared enables the image for the next video.
    Surface->Image->set_enabled(false);
    Show();
}

void CrossPromoCyclingPlayer::Prepared(Ref<VideoPlayer>)
{
    Surface->Image->set_enabled(true);
    if (CrossPromo::Events)
        CrossPromo::Events->RaiseShown(Creative);
}

MR_ITERATOR Ref<IEnumerator> CrossPromoCyclingPlayer::ShowRoutine()
{
    Loading = true;
    co_yield OrvixEngine::WaitForEndOfFrame::New();
    for (Ref<IEnumerator> choose = ChooseCreative(Surface); choose->MoveNext();)
        co_yield choose->get_Current();
    Loading = false;
    if (Visible && Creative)
    {
        // A successful choice ends the series of growing waits, so the next failure starts again
        // at two seconds.
        RetryExponent = 1;
        try
        {
            Surface->Play(Creative);
        }
        catch (const mr::ManagedException& e)
        {
            PlayerError(e);
        }
        co_return;
    }
    // While visible, only the surface stops and the exponent keeps its growth; when hidden, Hide
    // also sets it back to 1. Both ways lead to a retry.
    if (Visible)
        Surface->Stop();
    else
        Hide();
    StartCoroutine(RetryRoutine());
}

// Waits 2 to the power of RetryExponent seconds: 2, 4, 8 and so on up to 1024 at exponent 10. At
// 11 the routine ends without a retry, until OnEnable, Hide or a successful choice sets the
// exponent back to 1.
MR_ITERATOR Ref<IEnumerator> CrossPromoCyclingPlayer::RetryRoutine()
{
    if (RetryExponent > 10)
        co_return;
    co_yield OrvixEngine::WaitForSeconds::New(static_cast<float>(1 << RetryExponent));
    ++RetryExponent;
    // After the wait a hidden player holds the retry back, checking once per step until it is
    // shown again.
    while (!Visible)
        co_yield nullptr;
    Show();
}
} // namespace MerrowKit

using namespace MerrowKit;
MR_DESCRIBE(CrossPromoVideoSurface, "Game.dll", "MerrowKit")
{
    MR_FIELD(Image);
    MR_FIELD(Player);
    MR_FIELD(Texture);
    MR_CTOR();
    MR_METHOD(PrepareCompleted);
}
MR_DESCRIBE(CrossPromoVideoBase, "Game.dll", "MerrowKit")
{
    MR_FIELD(Creative, mr::kFieldNotSerialized);
    MR_FIELD(Visible, mr::kFieldNotSerialized);
    MR_FIELD(Loading, mr::kFieldNotSerialized);
    MR_FIELD(m_Show, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Hide, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_METHOD(Click);
}
MR_DESCRIBE(CrossPromoSinglePlayer, "Game.dll", "MerrowKit")
{
    MR_FIELD(Label, mr::kFieldNotSerialized);
    MR_FIELD(Surface, mr::kFieldNotSerialized);
    // Unlike Label and Surface, which Awake fills, these two carry no not-serialized mark.
    MR_FIELD(Display);
    MR_FIELD(ChildComponent);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(OnEnable, mr::kMethodPrivate);
    MR_METHOD(OnDisable, mr::kMethodPrivate);
    MR_METHOD(Prepared);
}
MR_DESCRIBE(CrossPromoCyclingPlayer, "Game.dll", "MerrowKit")
{
    MR_FIELD(Surface, mr::kFieldNotSerialized);
    MR_FIELD(RetryExponent, mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(OnEnable, mr::kMethodPrivate);
    MR_METHOD(OnDisable, mr::kMethodPrivate);
    MR_METHOD(Close);
    // Clears Loading alone, where Close also hides the player and resets the exponent.
    MR_METHOD(ResetLoading);
    MR_METHOD(VideoEnded);
    MR_METHOD(Prepared);
}
