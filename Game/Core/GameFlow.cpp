/*
 * Runs one level, from the ball's contacts and falls to scoring, winning, losing and the reload of
 * the scene. Contact judges a touched piece by its tag and raises requests that FixedUpdate turns
 * into velocities, while Update compares heights to see which ring the ball has fallen through.
 * Both paths share PassedRings, the index of the next ring in TowerBuilder's list, and Combo,
 * which sets what a ring pays. Win and Lose clear Playing, which shuts out further contacts.
 * Coroutines run up to their first wait inside StartCoroutine, so the order of lines around those
 * calls matters.
 */
#include "Game/Core/GameFlow.h"

#include <cmath>

#include "Game/Core/AnimatorStates.h"
#include "Game/Core/CameraFollow.h"
#include "Game/Core/GameKeys.h"
#include "Game/Core/KitAdGlue.h"
#include "Game/Core/GameMath.h"
#include "Game/Core/GameRun.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Game/Core/Screens.h"
#include "Game/Core/Themes.h"
#include "Game/Core/TowerBuilder.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Game/MerrowKit/KitFacade.h"
#include "Game/MerrowKit/KitLiterals.h"
#include "Game/MerrowKit/KitNativeHelpers.h"
#include "Game/Packages/Packages.h"
#include "Managed/Engine/GameCenter/SocialPlatform.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/Engine/Particles/Particles.h"

using OrvixEngine::Debug;
using OrvixEngine::GameObject;
using OrvixEngine::Object;
using OrvixEngine::PlayerPrefs;
using OrvixEngine::Random;
using OrvixEngine::Transform;
using OrvixEngine::Vector3;
using OrvixEngine::WaitForSeconds;
using System::Collections::IEnumerator;

// Static, so the score outlives the scene reload after a won level; LevelEnd sets it back to 0.
int32_t GameFlow::Score = 0;
const char GameFlow::kFinishTag[] = "Finish";
const char GameFlow::kDangerTag[] = "Danger";
const char GameFlow::kPowerUpTag[] = "PowerUp";

namespace
{
const int32_t kCoinCohort = 1;
const int32_t kFlyUpCohort = 3;
const int32_t kStoredCoinsCohort = 8;
const float kBounceSpeed = 60.0f;
const char kPopupPrefix[] = "+";
const char kWinEvent[] = "level_won";
const char kLevelParameter[] = "level";
const char kSeparator[] = " ";
const char kLeaderboard[] = "skivdorn.best";
// Compared for equality with GamesPlayed in Lose, so a count between two entries asks for nothing.
const int32_t kReviewMilestones[] = {5, 25, 100, 200, 500};

// The state from its start on layer 0 of the game object's animator; nothing without one.
void PlayAnimatorState(const Ref<GameObject>& target, const char* state)
{
    if (!target)
        return;
    if (Ref<OrvixEngine::Animator> animator = OrvixEngine::FastComponentOf<OrvixEngine::Animator>(target.Get()))
        animator->Play(mr::Str(state), 0, 0.0f);
}

Ref<String> Int(int32_t v) { return String::Format(mr::Str("{0}"), v); }
Ref<String> Key(const char* key) { return mr::Str(key); }
int32_t StoredInt(const char* key, int32_t fallback) { return PlayerPrefs::GetInt(Key(key), fallback); }
void Store(const char* key, int32_t value) { PlayerPrefs::TrySetInt(Key(key), value); }
Ref<Transform> TransformOf(Ref<GameObject> go) { return go->get_transform(); }
} // namespace

void GameFlow::ctor()
{
    Super::ctor();
    Lives = 3;
    Playing = true;
    Combo = 1;
    Spin = Vector3{0, 0, 0};
    // No real count has this value, so the first SetCounterLabel call for each label builds its
    // text, even for a count of 0.
    m_ShownLives = m_ShownScore = m_ShownCoins = INT32_MIN;
    m_Splats = mr::New<ObjectList>();
    // The position in the table is the cohort number: Awake looks the name up to get CohortIndex,
    // and SwitchCohort goes the other way and stores the name at an index.
    CohortTable = mr::NewArray<String>(kCohortCount);
    for (int32_t i = 0; i < kCohortCount; ++i)
        (*CohortTable)[i] = String::Format(mr::Str("cohort{0}"), i);
}

void GameFlow::Awake()
{
    MR_FRAME();
    KitAdGlue::get_Instance();
    // CohortIndex has to be known before Start, which uses it to decide whether stored coins are
    // read. If no name matches, it keeps the value it had.
    Ref<String> cohort = MerrowKit::KitFacade::GetCohort();
    // The last equal entry wins; a null cohort matches none.
    for (int32_t i = 0; i < kCohortCount; ++i)
        if (cohort && String::Equals((*CohortTable)[i], cohort))
            CohortIndex = i;
}

// Level counts from 0, so the factor is 1 on the first level and never multiplies the combo steps
// and thresholds by zero there. It is the step of a clean pass, the combo after a bounce and the
// unit of the fever and trail limits.
int32_t GameFlow::LevelFactor() { return TowerBuilder::Level + 1; }
// One object made at the first call and shared by all callers, so what Win and Lose write into it
// is still there after the scene is loaded again.
GameRunSummary& GetGameRunSummary()
{
    static GameRunSummary s_Summary;
    return s_Summary;
}

// Skin 10 gives the background a random colour at every bounce.
void GameFlow::SkinCheck()
{
    Ref<SkinSelector> skins = SkinSelector::get_Instance();
    Ref<ThemeManager> themes = skins && skins->Selected == 10 ? ThemeManager::get_Instance() : nullptr;
    if (themes)
        themes->RandomSpriteColour();
}

// A bounce leaves Combo at one factor and each clean pass adds another, so fever starts at the
// third clean pass after a bounce on any level: with factor 3 the combo goes 3, 6, 9, 12, and 12
// is above 9. The trails start one pass earlier, at 9, which is above 6.
bool GameFlow::InFever() { return Combo > 3 * LevelFactor() || PowerUp; }
bool GameFlow::InTrail() { return Combo > 2 * LevelFactor() || PowerUp; }

// The last ring is the finish and is landed on, not passed, hence the division by one less than
// the count: 5 passed of 11 rings gives 0.5. A tower of one ring or none counts as done, which
// also avoids dividing by zero.
float GameFlow::Progress()
{
    const int32_t r = TowerBuilder::get_Instance()->Rings->get_Count();
    return r <= 1 ? 1.0f : static_cast<float>(PassedRings) / static_cast<float>(r - 1);
}

// Null once every ring, the finish included, is passed or broken.
Ref<GameObject> GameFlow::CurrentRing()
{
    Ref<TowerBuilder::ObjectList> rings = TowerBuilder::get_Instance()->Rings;
    // Nothing here takes a broken ring out of the list, so the count of passed rings stays a valid
    // index: after 3 passed rings, item 3 is the fourth ring.
    return PassedRings >= 0 && PassedRings < rings->get_Count() ? rings->get_Item(PassedRings) : nullptr;
}

// Without an effect, a theme manager or its Target4 the particle system keeps the colour it
// already has.
void GameFlow::TintEffect(Target effect)
{
    Ref<ThemeManager> themes = ThemeManager::get_Instance();
    if (!effect || !themes || !themes->Target4)
        return;
    if (Ref<OrvixEngine::ParticleSystem> system = OrvixEngine::FastComponentOf<OrvixEngine::ParticleSystem>(effect.Get()))
        system->get_main().set_startColor(OrvixEngine::ParticleSystem::MinMaxGradient::op_Implicit(themes->Target4->GetColor(mr::Str(ThemeManager::kColorA))));
}

void GameFlow::PlayEffect(Target effect)
{
    // Tinted before it plays, because a start colour is given to particles as they are emitted and
    // would miss those already out.
    TintEffect(effect);
    if (Ref<OrvixEngine::ParticleSystem> system = effect ? OrvixEngine::FastComponentOf<OrvixEngine::ParticleSystem>(effect.Get()) : nullptr)
        system->Play();
}

// Scene references may be left empty; a null object is skipped, so callers need no test of their
// own.
void GameFlow::Show(Target object, bool shown)
{
    if (object)
        object->SetActive(shown);
}

void GameFlow::SetLabel(Target label, Ref<String> text) { SetLabelText(label, text); }

// Called each frame, so it makes a new string only when the value changes. The label's own text is
// compared too, so a label that something else has overwritten gets its count back even if the
// value stayed the same. The last two arguments are the memory of one label and must not be shared
// between labels.
void GameFlow::SetCounterLabel(Target label, int32_t value, int32_t& shown, Ref<String>& text)
{
    if (!label)
        return;
    Ref<OrvixEngine::UI::Text> ui = label->GetComponentOf<OrvixEngine::UI::Text>();
    if (value == shown && text && (!ui || String::Equals(ui->get_text(), text)))
        return;
    if (value != shown || !text)
    {
        shown = value;
        text = Int(value);
    }
    SetLabel(label, text);
}

void GameFlow::Start()
{
    MR_FRAME();
    MerrowKit::KitFacade::ShowCrossPromo(nullptr, nullptr);
    // An edited preferences file cannot unlock more than there is.
    UnlockedCount = System::Math::Clamp(StoredInt(GameKeys::kUnlockedCount, 0), 0, UnlockMarkers ? UnlockMarkers->get_Count() : 0);
    if (CohortIndex == kStoredCoinsCohort)
    {
        Coins = StoredInt(GameKeys::kCoins, 0);
        SetLabel(CoinsLabel, Int(Coins));
    }
    MissionTracker::get_Instance()->Progress(static_cast<int32_t>(MissionKind::GamesStarted), 1, false);
    // Comes after the coins and the unlocked count are read, since it compares the one with the
    // price found through the other.
    RefreshUnlocks();
    LastTouched = nullptr;
    SetLabel(BestLabel, String::Concat(Localisation::get_Instance()->Get(mr::Str("best")), mr::Str(kSeparator), Int(StoredInt(GameKeys::kBestScore, 0))));
    // Level 0 is shown as 1, with 2 as the level after it.
    SetLabel(LevelLabel, Int(TowerBuilder::Level + 1));
    SetLabel(NextLevelLabel, Int(TowerBuilder::Level + 2));
    SdkPackages::SocialSdk::Init(System::Action<>::Create(this, &GameFlow::SocialInitialised));
    AuthenticatePlayer();
    MerrowKit::KitFacade::OnGameStarted();
}

void GameFlow::Update()
{
    MR_FRAME();
    const float dt = OrvixEngine::Time::get_deltaTime();
    SetCounterLabel(LivesLabel, Lives, m_ShownLives, m_LivesText);
    SetCounterLabel(ScoreLabel, Score, m_ShownScore, m_ScoreText);
    SetCounterLabel(CoinsLabel, Coins, m_ShownCoins, m_CoinsText);
    if (Playing && BallVisual)
    {
        Ref<Transform> visual = TransformOf(BallVisual);
        // Each part of Spin lies between -1 and 1 and stands for up to 1000 degrees a second: 0.5
        // over a frame of 0.02 seconds turns the visual by 10 degrees. Only the visual turns, not
        // the body that collides.
        const Vector3 turn = GameMath::Scale(Spin, dt * 1000.0f);
        visual->set_localRotation(GameMath::Multiply(visual->get_localRotation(), GameMath::Euler(turn.x, turn.y, turn.z)));
    }
    // Takes off a share of what is left, 4% in a frame of 0.02 seconds, so the spin fades out
    // smoothly until NewSpin replaces it.
    Spin = GameMath::Lerp(Spin, Vector3{0, 0, 0}, dt * 2.0f);
    // Contact only counts the hits down; the power-up itself ends here, at the next frame. Further
    // contacts before that are still treated as powered and can take the count below zero, hence
    // the test for zero or less.
    if (PowerUpHits <= 0)
        PowerUp = false;
    const int32_t r = TowerBuilder::get_Instance()->Rings->get_Count();
    // Whole-number division: with 11 rings, 9 passed gives 0 and 10 passed gives 1, so the marker
    // appears once just the finish is left. Nothing here hides it again.
    if ((r <= 1 ? 1 : PassedRings / (r - 1)) == 1)
        Show(FinishMarker, true);
    // The drag moves from its top value to its bottom value with the share of rings passed, so the
    // ball falls differently further down the tower.
    GetComponentOf<OrvixEngine::Rigidbody>()->set_drag(GameMath::Lerp(DragAtTop, DragAtBottom, Progress()));

    Ref<GameObject> current = CurrentRing();
    // The ring counts as passed once the ball's centre is below the ring's own height. At most one
    // ring is taken per frame; a ball that has dropped past two has the second one counted in the
    // next frame.
    if (current && get_transform()->get_position().y < TransformOf(current)->get_position().y)
    {
        // Whether the ball bounced on this ring is read before the break-away detaches its pieces.
        const bool bouncedHere = Object::op_Implicit(LastTouched) && LastTouched->get_parent().Get() == TransformOf(current).Get();
        // Pitched by the combo as it stood before this pass changes it.
        PassSoundAtCombo();
        StartCoroutine(BreakAway(current));
        StartGame();
        Show(Hint, false);
        if (!bouncedHere)
        {
            SpawnPassEffect(TransformOf(current)->get_position());
            PassedRings += 1;
            // The popup and the score use the combo before it grows, and the popup also tests it
            // for the bonus, so both come before the increase. On the first level, clean passes
            // from a combo of 1 pay 1, 2 and 3.
            StartCoroutine(ScorePopup(Combo));
            Score += Combo;
            Combo += LevelFactor();
        }
        else
        {
            SpawnPassEffect(LastTouched->get_position());
            PassedRings += 1;
            // Here the reset comes before the scoring, so a ring the ball bounced on pays just the
            // level factor: 3 points on the third level, however long the streak was.
            Combo = LevelFactor();
            StartCoroutine(ScorePopup(Combo));
            Score += Combo;
        }
        // The piece belongs to a ring that is gone; the next contact must be judged as a first
        // touch.
        LastTouched = nullptr;
    }
    // Tints the effect just at the moment it is about to be switched on; once it is active the
    // test fails and the colour is left alone.
    if (FeverEffect && InFever() && !FeverEffect->get_activeSelf())
        TintEffect(FeverEffect);
    Show(FeverEffect, InFever());
    if (Ref<ThemeManager> themes = ThemeManager::get_Instance())
    {
        // One of the two is called every frame and not just when the state changes, so both must
        // bear being repeated.
        if (InFever())
            themes->FeverOn();
        else
            themes->FeverOff();
    }
    Show(Trail1, InTrail());
    Show(Trail2, InTrail());
    // With no lives left the material gives no bounce of its own, while otherwise it keeps most of
    // the speed; the fixed bounce from FixedUpdate is separate from this.
    if (BallMaterial)
        BallMaterial->set_bounciness(Lives != 0 ? 0.9f : 0.0f);
}

// Contacts leave requests, and the velocity is set here at the next physics step, replacing
// whatever the collision itself made of it. If both requests stand, the bounce is served in this
// step and the slam in the following one. That happens when a powered hit breaks a ring with hits
// to spare, because BreakRing asks for a bounce as well.
void GameFlow::FixedUpdate()
{
    Ref<OrvixEngine::Rigidbody> body = GetComponentOf<OrvixEngine::Rigidbody>();
    if (BounceRequested)
    {
        body->set_velocity(Vector3{0, kBounceSpeed, 0});
        BounceRequested = false;
    }
    else if (SlamRequested)
    {
        body->set_velocity(Vector3{0, -kBounceSpeed, 0});
        SlamRequested = false;
    }
}

void GameFlow::Splat(Ref<Transform> piece)
{
    if (!SplatPrefabs || SplatPrefabs->get_Count() == 0)
        return;
    // The upper bound is exclusive, so the count itself is never drawn as an index.
    Ref<GameObject> prefab = SplatPrefabs->get_Item(Random::RandomRangeInt(0, SplatPrefabs->get_Count()));
    const Vector3 ball = get_transform()->get_position();
    // The decal becomes a child of the touched piece, so it turns with the tower and leaves with
    // the piece when the ring breaks. It takes the ball's place sideways but the piece's height
    // plus 1.5.
    Ref<GameObject> splat =
        mr::Cast<GameObject>(Object::Instantiate(prefab, Vector3{ball.x, piece->get_position().y + 1.5f, ball.z}, GameMath::Identity(), piece));
    Ref<Transform> t = splat->get_transform();
    t->set_localScale(Vector3{0.001f, 0.001f, 0.001f});
    t->set_localRotation(GameMath::Euler(0, 0, static_cast<float>(Random::RandomRangeInt(-180, 180))));
    m_Splats->Add(splat);
    // New decals are added at the end, so item 0 is the oldest, and the number kept stays at
    // kMaxSplats however long the ball bounces.
    while (m_Splats->get_Count() > kMaxSplats)
    {
        // A decal whose ring broke away went with it.
        if (Ref<GameObject> oldest = m_Splats->get_Item(0); Object::op_Implicit(oldest))
            Object::Destroy(oldest);
        m_Splats->RemoveAt(0);
    }
}

void GameFlow::NewSpin()
{
    const float x = Random::Range(-1.0f, 1.0f);
    const float y = Random::Range(-1.0f, 1.0f);
    const float z = Random::Range(-1.0f, 1.0f);
    Spin = Vector3{x, y, z};
}

void GameFlow::PlayBounceState() { PlayAnimatorState(BallVisual, AnimatorStates::kBounce); }
// The combo is divided by the level factor, so equal streaks sound alike on all levels: a combo of
// 5 with factor 1 and one of 15 with factor 3 both give a pitch of 2.
void GameFlow::PassSoundAtCombo()
{
    if (PassSound)
        PassSound->set_pitch(static_cast<float>(Combo) * 0.2f / static_cast<float>(LevelFactor()) + 1.0f);
    PlaySound(PassSound);
}

// Scene content may leave a sound out; the rest of the step goes on without it.
void GameFlow::PlaySound(Ref<OrvixEngine::AudioSource> source)
{
    if (source)
        source->Play();
}

void GameFlow::SpawnPassEffect(Vector3 at)
{
    if (RingPassEffect)
        PlayEffect(mr::Cast<GameObject>(Object::Instantiate(RingPassEffect, at, GameMath::Euler(-90, 0, 0))));
}

void GameFlow::OnCollisionEnter(Ref<OrvixEngine::Collision> collision)
{
    MR_FRAME();
    Contact(collision->get_transform());
}

// Sorts a contact by power-up, tag and whether the same piece was touched last. A powered ball
// breaks whatever it hits except the finish; otherwise danger loses unless the streak is long
// enough to smash it, the finish wins, and plain pieces bounce the ball or are smashed by a long
// streak.
void GameFlow::Contact(Ref<Transform> piece)
{
    MR_FRAME();
    // One step may report several pieces at once (the ball on the seam of two finish pieces): once the
    // first has won or lost the level, the others must not win or lose it again.
    if (!Playing)
        return;
    Ref<String> tag = piece->get_gameObject()->get_tag();
    const int32_t factor = LevelFactor();
    if (PowerUp)
    {
        // The count starts at 4, so the first three hits leave 3, 2 and 1 and slam the ball on
        // downwards, while the fourth leaves 0 and ends in a bounce.
        PowerUpHits -= 1;
        if (String::Equals(tag, mr::Str(kFinishTag)))
        {
            Win();
            Combo = 0;
        }
        else
        {
            LastTouched = piece;
            // Raised before BreakRing, which pays the current combo: with factor 2 and a combo of
            // 4 this ring pays 6.
            Combo += factor;
            Splat(piece);
            SdkPackages::HapticsSdk::Impact(1);
            BreakRing(true);
            SkinCheck();
            NewSpin();
            if (PowerUpHits < 1)
            {
                BounceRequested = true;
                PlaySound(BounceSound);
            }
            else
            {
                SlamRequested = true;
                PlaySound(PassSound);
            }
            PlayBounceState();
        }
    }
    else
    {
        if (String::Equals(tag, mr::Str(kDangerTag)))
        {
            if (Combo > 3 * factor)
            {
                LastTouched = piece;
                // Set before BreakRing, so a smashed danger ring pays one level factor and not the
                // streak that broke it.
                Combo = factor;
                BreakRing(true);
            }
            else
                Lose();
        }
        // Still reached after the danger test above. When a danger piece has just been smashed,
        // LastTouched is already that piece, so control ends in the last branch, the one for a
        // repeated touch.
        if (String::Equals(tag, mr::Str(kFinishTag)))
        {
            Win();
            Combo = 0;
        }
        else if (LastTouched.Get() != piece.Get())
        {
            LastTouched = piece;
            if (Combo > 3 * factor)
            {
                // Broken before the combo is reset, so the ring pays the full streak: a combo of 5
                // on the first level adds 5 points.
                BreakRing(true);
                Combo = factor;
            }
            else
            {
                Combo = factor;
                Splat(piece);
                SkinCheck();
                SdkPackages::HapticsSdk::Impact(1);
                NewSpin();
                PlaySound(BounceSound);
                BounceRequested = true;
                PlayBounceState();
            }
        }
        else
        {
            // The ball has come down again on the piece it touched last. With lives left this is
            // one more bounce; with none it loses the level, which a first touch of a plain piece
            // does not do.
            Combo = factor;
            Splat(piece);
            SdkPackages::HapticsSdk::Impact(0);
            SkinCheck();
            NewSpin();
            BounceRequested = true;
            PlayBounceState();
            if (Lives != 0)
                PlaySound(BounceSound);
            else
                Lose();
        }
    }
    // Reached by all branches, so the impact shows at a win and a loss too.
    PlayEffect(ImpactParticles);
}

// Takes the current ring out of play and pays the combo, which the caller has to set beforehand.
// When smashed is true the ball is asked to bounce; when false it falls on and the pass sound
// plays instead.
void GameFlow::BreakRing(bool smashed)
{
    MR_FRAME();
    Ref<GameObject> ring = CurrentRing();
    // Past the finish there is nothing left to break.
    if (!ring)
        return;
    PlayEffect(BreakParticles);
    StartCoroutine(ScorePopup(Combo));
    Score += Combo;
    SpawnPassEffect(TransformOf(ring)->get_position());
    Ref<Transform> root = TransformOf(ring);
    // The pieces get their new material while they are still children of the ring; BreakAway
    // detaches them as soon as it is started, and this loop would then find none.
    for (int32_t i = 0; i < root->get_childCount(); ++i)
        if (Ref<OrvixEngine::Renderer> renderer = root->GetChild(i)->GetComponentOf<OrvixEngine::Renderer>(); Object::op_Implicit(renderer))
            renderer->set_material(BrokenMaterial);
    StartCoroutine(BreakAway(ring));
    SdkPackages::HapticsSdk::Impact(1);
    if (smashed)
    {
        PlaySound(BounceSound);
        BounceRequested = true;
        PlayBounceState();
    }
    else
        PassSoundAtCombo();
    // Moves CurrentRing on to the next ring, so Update does not pay for this one a second time
    // when the ball falls below it.
    PassedRings += 1;
}

void GameFlow::OnTriggerEnter(Ref<OrvixEngine::Collider> other)
{
    MR_FRAME();
    if (String::Equals(other->get_gameObject()->get_tag(), mr::Str(kPowerUpTag)))
        ActivatePowerUp();
}

void GameFlow::ActivatePowerUp()
{
    PowerUp = true;
    // Must be above zero, or Update would switch the power-up off in the next frame. A second
    // pickup sets the count back to 4 and does not add to it.
    PowerUpHits = 4;
}

// Breaks up to five rings in a row without the ball touching them. The combo grows before each
// one, so from 1 on the first level they pay 2, 3, 4, 5 and 6. The wait runs on real time and so
// is not affected by a changed time scale.
MR_ITERATOR Ref<IEnumerator> GameFlow::BoostRings()
{
    for (int32_t i = 0; i < 5; ++i)
    {
        Combo += LevelFactor();
        BreakRing(false);
        co_yield OrvixEngine::WaitForRealtimeSeconds::New(0.15f);
    }
    PowerUp = false;
}

MR_ITERATOR Ref<IEnumerator> GameFlow::BreakAway(Ref<GameObject> ring)
{
    if (CohortIndex == kFlyUpCohort)
        if (Ref<UIManager> screens = UIManager::get_Instance())
            screens->PlayProgressMarker();
    // A ring's own animation would keep setting its pieces back while they fall.
    if (Ref<OrvixEngine::Animator> animator = OrvixEngine::FastComponentOf<OrvixEngine::Animator>(ring.Get()))
        animator->set_enabled(false);
    Ref<Transform> root = TransformOf(ring);
    auto pieces = mr::New<System::Collections::Generic::List<Transform>>();
    // The children are listed first, because detaching one changes the child count and the indices
    // of those after it.
    for (int32_t i = 0; i < root->get_childCount(); ++i)
        pieces->Add(root->GetChild(i));
    for (int32_t i = 0; i < pieces->get_Count(); ++i)
    {
        // Without their colliders the loose pieces cannot stop the ball or report a contact while
        // they fly.
        Ref<OrvixEngine::Collider> collider = pieces->get_Item(i)->GetComponentOf<OrvixEngine::Collider>();
        if (Object::op_Implicit(collider))
            collider->set_enabled(false);
    }
    for (int32_t i = 0; i < pieces->get_Count(); ++i)
        pieces->get_Item(i)->set_parent(nullptr);
    const float gravity = OrvixEngine::Physics::get_gravity().y;
    float elapsed = 0, fall = 0;
    while (elapsed < 1.0f)
    {
        const float dt = OrvixEngine::Time::get_deltaTime();
        elapsed += dt;
        // The fall speed is summed by hand and shared by all pieces: with a gravity of -10 and
        // frames of 0.02 seconds it grows by -0.2 a frame, to about -10 after the full second.
        fall += dt * gravity;
        for (int32_t i = 0; i < pieces->get_Count(); ++i)
        {
            Ref<Transform> p = pieces->get_Item(i);
            const OrvixEngine::Quaternion q = p->get_rotation();
            const Vector3 f = GameMath::Forward(q);
            // The piece flies along its own forward direction, with the vertical part left out so
            // that height comes from the fall speed alone. As the piece also tumbles, that
            // direction changes from frame to frame.
            p->set_position(GameMath::Add(p->get_position(), Vector3{f.x * dt * 100.0f, fall * dt, f.z * dt * 100.0f}));
            p->set_rotation(GameMath::Multiply(q, GameMath::Euler(dt * 45.0f, dt * 90.0f, dt * 20.0f)));
        }
        co_yield nullptr;
    }
    // The pieces are no longer children of the ring, so switching the ring off would not reach
    // them.
    for (int32_t i = 0; i < pieces->get_Count(); ++i)
        pieces->get_Item(i)->get_gameObject()->SetActive(false);
    ring->SetActive(false);
}

MR_ITERATOR Ref<IEnumerator> GameFlow::ScorePopup(int32_t value)
{
    if (!PopupPrefab)
        co_return;
    Ref<GameObject> popup = mr::Cast<GameObject>(Object::Instantiate(PopupPrefab, Vector3{0, 0, 0}, GameMath::Identity(), PopupParent));
    PlayAnimatorState(popup, AnimatorStates::kPopup);
    if (popup->get_transform()->get_childCount() > 0)
        SetLabel(popup->get_transform()->GetChild(0)->get_gameObject(), String::Concat(mr::Str(kPopupPrefix), Int(value)));
    Ref<GameObject> bonus;
    // An exact match, so the bonus shows at a combo of 3 and 5 on the first level and 6 and 10 on
    // the second, but not between. Combo is read here as it stands when the caller starts the
    // coroutine.
    if (BonusPopupPrefab && (Combo == 3 * LevelFactor() || Combo == 5 * LevelFactor()))
    {
        bonus = mr::Cast<GameObject>(Object::Instantiate(BonusPopupPrefab, Vector3{300, 0, 0}, GameMath::Identity(), PopupParent));
        PlayAnimatorState(bonus, AnimatorStates::kPopup);
    }
    co_yield WaitForSeconds::New(0.95f);
    Object::Destroy(popup);
    if (bonus)
        Object::Destroy(bonus);
}

// A negative amount spends coins, as UnlockNext does. Each change is stored at once, but nothing
// here keeps the total from going below zero, so the caller checks the price first.
void GameFlow::AddCoins(int32_t amount)
{
    Coins += amount;
    Store(GameKeys::kCoins, Coins);
}

void GameFlow::RefreshUnlocks()
{
    MR_FRAME();
    if (!UnlockMarkers || !UnlockPrices)
        return;
    for (int32_t i = 0; i < UnlockedCount && i < UnlockMarkers->get_Count(); ++i)
        Show(UnlockMarkers->get_Item(i), true);
    // The unlocked count is the index of the next price. It is read even when all markers are
    // unlocked, so the price list needs one entry more than the marker list: four prices for three
    // markers.
    const int32_t price = UnlockPrices->get_Item(UnlockedCount);
    Show(UnlockButton, Coins >= price);
    SetLabel(PriceLabel, Int(price));
}

void GameFlow::UnlockNext()
{
    MR_FRAME();
    const int32_t price = UnlockPrices->get_Item(UnlockedCount);
    // Comes before the test for markers left, so AllUnlocked is called only if the coins cover the
    // last price entry too.
    if (Coins < price)
        return;
    if (UnlockedCount < UnlockMarkers->get_Count())
    {
        AddCoins(-price);
        UnlockedCount += 1;
        Store(GameKeys::kUnlockedCount, UnlockedCount);
        RefreshUnlocks();
        // The count has already been raised, so the marker just bought is one below it.
        // RefreshUnlocks has to come first, since it activates the marker and an inactive object
        // plays no animation.
        PlayAnimatorState(UnlockMarkers->get_Item(UnlockedCount - 1), AnimatorStates::kUnlock);
    }
    else if (Ref<UIManager> screens = UIManager::get_Instance())
        screens->AllUnlocked();
}

void GameFlow::Lose()
{
    MR_FRAME();
    Combo = 0;
    Playing = false;
    // Freezes the ball where it is; Continue makes the body move again.
    GetComponentOf<OrvixEngine::Rigidbody>()->set_isKinematic(true);
    Debug::Log(String::Format(mr::Str("Level {0} lost with {1} points."), TowerBuilder::Level + 1, Score));
    GetGameRunSummary().levelReached = TowerBuilder::Level + 1;
    GetGameRunSummary().outcome = GameRunSummary::kLost;
    Show(GameOverPanel, true);
    PlaySound(LoseSound);
    // Flattens the ball; Continue sets its usual size again.
    get_transform()->set_localScale(Vector3{2.3f, 1.7f, 2.3f});
    // The hundredfold count is divided once: a fraction scaled afterwards shows 52% for 53 rings of 100.
    const int32_t r = TowerBuilder::get_Instance()->Rings->get_Count();
    const int32_t percent = r <= 1 ? 100 : static_cast<int32_t>(std::trunc(static_cast<float>(PassedRings * 100) / static_cast<float>(r - 1)));
    SetLabel(PercentLabel, String::Concat(String::Format(mr::Str("{0}%"), percent), mr::Str(kSeparator), Localisation::get_Instance()->Get(mr::Str("completed"))));
    if (PlayerPrefs::HasKey(Key(GameKeys::kGamesPlayed)))
        GamesPlayed = StoredInt(GameKeys::kGamesPlayed, 0);
    for (int32_t milestone : kReviewMilestones)
        if (GamesPlayed == milestone)
            MerrowKit::KitStoreReviewRequestIfAvailable();
    Show(Hint, false);
    // Remembered in this object, so the player gets one offer until the scene is loaded again.
    if (!ContinueOffered)
    {
        ContinueOffered = true;
        if (Ref<UIManager> screens = UIManager::get_Instance())
            screens->OfferContinue();
    }
    ReportScore(static_cast<float>(Score));
    // The score-only form counts a won game: a loss says so.
    MerrowKit::KitFacade::OnGameFinished(false, static_cast<float>(Score));
    // Only a higher score is a new best; equalling the old one changes nothing. A missing entry
    // counts as 0.
    if (StoredInt(GameKeys::kBestScore, 0) < Score)
    {
        Show(NewBestLabel, true);
        Store(GameKeys::kBestScore, Score);
        SetLabel(NewBestLabel, String::Concat(Localisation::get_Instance()->Get(mr::Str("new_best")), mr::Str(kSeparator), Int(Score)));
    }
    // Read back after the store above, so the mission sees the new best if there is one.
    MissionTracker::get_Instance()->Progress(static_cast<int32_t>(MissionKind::BestScore), StoredInt(GameKeys::kBestScore, 0), true);
}

void GameFlow::Win()
{
    MR_FRAME();
    Playing = false;
    GetComponentOf<OrvixEngine::Rigidbody>()->set_isKinematic(true);
    Debug::Log(String::Format(mr::Str("Level {0} won."), TowerBuilder::Level + 1));
    // Level still names the level just won. WinSequence raises it before its first wait, that is,
    // already inside the StartCoroutine call below, so all uses of the old number come before that
    // call.
    GetGameRunSummary().levelReached = TowerBuilder::Level + 1;
    GetGameRunSummary().outcome = GameRunSummary::kWon;
    if (CohortIndex == kFlyUpCohort)
        if (Ref<CameraFollow> camera = CameraFollow::get_Instance())
            camera->StopAndFlyUp();
    SetLabel(WinLabel, String::Format(mr::Str("Level {0} passed"), TowerBuilder::Level + 1));
    MissionTracker::get_Instance()->Progress(static_cast<int32_t>(MissionKind::LevelsCompleted), 1, false);
    StartCoroutine(WinSequence());
}

MR_ITERATOR Ref<IEnumerator> GameFlow::WinSequence()
{
    Ref<MerrowKit::KitParameters> parameters = mr::New<MerrowKit::KitParameters>();
    // The event carries the level counted from 0 and is filled before the increase: winning the
    // level shown as 3 sends 2.
    parameters->Add(mr::Str(kLevelParameter), mr::Box(TowerBuilder::Level));
    MerrowKit::KitFacade::TrackCustomEvent(mr::Str(kWinEvent), parameters);
    TowerBuilder::Level += 1;
    // Saved before the first wait, so the win is kept even if the game is closed during the
    // celebration.
    Store(GameKeys::kLevel, TowerBuilder::Level);
    if (CohortIndex == kFlyUpCohort && ConfettiPrefab)
    {
        const float y0 = get_transform()->get_position().y;
        // Ten bursts 5 units apart, the last 45 above the ball, take about a second in all, the
        // same time as the camera's flight upwards that Win has started.
        for (int32_t k = 0; k < 10; ++k)
        {
            Object::Instantiate(ConfettiPrefab, Vector3{0, y0 + 5.0f * static_cast<float>(k), 0}, GameMath::Identity());
            co_yield WaitForSeconds::New(0.1f);
        }
    }
    Show(WinPanel, true);
    co_yield WaitForSeconds::New(1.5f);
    if (CohortIndex == kCoinCohort)
    {
        if (Ref<UIManager> screens = UIManager::get_Instance())
            screens->ShowRewardPanel();
        // This cohort does not reload here; its scene is loaded by LevelEnd once NextLevel is
        // called.
        co_return;
    }
    // Without its prefab (logged) the glue is absent and the level goes on without an advertisement.
    if (Ref<KitAdGlue> glue = KitAdGlue::get_Instance())
        glue->ShowInterstitial();
    using OrvixEngine::SceneManagement::SceneManager;
    SceneManager::LoadScene(SceneManager::GetActiveScene().get_buildIndex());
}

void GameFlow::NextLevel() { StartCoroutine(LevelEnd()); }

MR_ITERATOR Ref<IEnumerator> GameFlow::LevelEnd()
{
    // Whole coins only, taken before Score is cleared below: 149 points give 2 coins, and fewer
    // than 50 give none and skip the reward display.
    const int32_t coinsWon = Score / 50;
    if (Score >= 50 && CohortIndex == kCoinCohort)
    {
        if (Ref<UIManager> screens = UIManager::get_Instance())
            Show(screens->ContinuePanel, false);
        Show(NewBestLabel, false);
        Show(PercentLabel, false);
        SetLabel(CoinRewardLabel, String::Concat(mr::Str(kPopupPrefix), Int(coinsWon)));
        Show(CoinReward, true);
        PlaySound(CoinSound);
        co_yield WaitForSeconds::New(0.5f);
        AddCoins(coinsWon);
        co_yield WaitForSeconds::New(0.5f);
    }
    // The stored count comes before the one in memory, which is used just when nothing is stored
    // yet.
    GamesPlayed = (PlayerPrefs::HasKey(Key(GameKeys::kGamesPlayed)) ? StoredInt(GameKeys::kGamesPlayed, 0) : GamesPlayed) + 1;
    Store(GameKeys::kGamesPlayed, GamesPlayed);
    Score = 0;
    // Without its prefab (logged) the glue is absent and the level goes on without an advertisement.
    if (Ref<KitAdGlue> glue = KitAdGlue::get_Instance())
        glue->ShowInterstitial();
    using OrvixEngine::SceneManagement::SceneManager;
    SceneManager::LoadScene(SceneManager::GetActiveScene().get_buildIndex());
}

// Undoes what Lose did to the ball and puts the game back a ring. The score is kept, while the
// combo stays at the 0 that Lose set.
void GameFlow::Continue()
{
    MR_FRAME();
    get_transform()->set_localScale(Vector3{1.816f, 1.816f, 1.816f});
    Playing = true;
    GetComponentOf<OrvixEngine::Rigidbody>()->set_isKinematic(false);
    Show(GameOverPanel, false);
    // A loss on the first ring has no ring above it: the rescue ring goes in at the top.
    PassedRings = System::Math::Max(0, PassedRings - 1);
    get_transform()->set_position(GameMath::Add(get_transform()->get_position(), Vector3{0, 20, 0}));
    TowerBuilder::get_Instance()->InsertRescueRing(PassedRings);
    // CameraFollow never moves the camera up by itself, so it is raised by the same 20 units as
    // the ball; otherwise the ball would sit too high in view until it had fallen back.
    if (Ref<OrvixEngine::Camera> camera = OrvixEngine::Camera::get_main())
        camera->get_transform()->set_position(GameMath::Add(camera->get_transform()->get_position(), Vector3{0, 20, 0}));
}

// In the editor the score is logged but not sent. The fraction is cut off in both places.
void GameFlow::ReportScore(float score)
{
    Debug::Log(String::Format(mr::Str("Score {0} reported."), static_cast<int32_t>(score)));
    if (!OrvixEngine::Application::get_isEditor())
        OrvixEngine::SocialPlatforms::SocialApi::ReportScore(static_cast<int64_t>(score), mr::Str(kLeaderboard), System::Action<bool>::Create(this, &GameFlow::ScoreReported));
}

void GameFlow::AuthenticatePlayer()
{
    // Start runs again with each loaded scene, so a player who is already signed in is not asked a
    // second time.
    if (!OrvixEngine::Application::get_isEditor())
        if (Ref<OrvixEngine::SocialPlatforms::SocialLocalUser> user = OrvixEngine::SocialPlatforms::SocialApi::get_localUser(); user && !user->get_authenticated())
            user->Authenticate(System::Action<bool>::Create(this, &GameFlow::PlayerAuthenticated));
}

void GameFlow::StartGame()
{
    // Without a screen manager there is no one to hand the start to, so input is opened directly.
    if (Ref<UIManager> screens = UIManager::get_Instance())
        screens->StartGame();
    else
        InputEnabled = true;
}

void GameFlow::SocialInitialised()
{
    if (SdkPackages::SocialSdk::IsInitialized())
        SdkPackages::SocialSdk::ActivateApp();
    else
        Debug::Log(mr::Str("The social login is not initialised."));
}

void GameFlow::PlayerAuthenticated(bool success) { Debug::Log(String::Format(mr::Str("Player authenticated: {0}."), success)); }
void GameFlow::ScoreReported(bool success) { Debug::Log(String::Format(mr::Str("Score report sent: {0}."), success)); }

void GameFlow::SwitchCohort(int32_t index)
{
    // Wipes all stored progress, coins and best score included. It has to come before the cohort
    // is written, or that entry would be lost with the rest. The index must lie within
    // CohortTable.
    PlayerPrefs::DeleteAll();
    PlayerPrefs::SetString(mr::Str(MerrowKit::Literals::kCohortKey), (*CohortTable)[index]);
    using OrvixEngine::SceneManagement::SceneManager;
    SceneManager::LoadScene(SceneManager::GetActiveScene().get_buildIndex());
}

MR_DESCRIBE(GameFlow, "Game.dll", "")
{
    // For fields that hold the state of a run: they are public but not serialized, so their values
    // come from code and not from the scene.
    const uint32_t runTime = mr::kFieldPublic | mr::kFieldNotSerialized;
    MR_FIELD(Playing, runTime);
    MR_FIELD(InputEnabled, runTime);
    MR_FIELD(CohortIndex, runTime);
    MR_FIELD(Coins, runTime);
    MR_FIELD(Lives, runTime);
    MR_FIELD(PassedRings, runTime);
    MR_FIELD(Combo, runTime);
    MR_FIELD(DragAtTop);
    MR_FIELD(DragAtBottom);
    MR_FIELD(BallMaterial);
    MR_FIELD(SplatPrefabs);
    MR_FIELD(RingPassEffect);
    MR_FIELD(BrokenMaterial);
    MR_FIELD(BallVisual);
    MR_FIELD(PopupPrefab);
    MR_FIELD(BonusPopupPrefab);
    MR_FIELD(PopupParent);
    MR_FIELD(PassSound);
    MR_FIELD(BounceSound);
    MR_FIELD(ImpactParticles);
    MR_FIELD(BreakParticles);
    MR_FIELD(FeverEffect);
    MR_FIELD(Trail1);
    MR_FIELD(Trail2);
    MR_FIELD(FinishMarker);
    MR_FIELD(Hint);
    MR_FIELD(LivesLabel);
    MR_FIELD(ScoreLabel);
    MR_FIELD(CoinsLabel);
    MR_FIELD(UnlockMarkers);
    MR_FIELD(UnlockPrices);
    MR_FIELD(UnlockButton);
    MR_FIELD(PriceLabel);
    MR_FIELD(GameOverPanel);
    MR_FIELD(WinPanel);
    MR_FIELD(LevelLabel);
    MR_FIELD(NextLevelLabel);
    MR_FIELD(BestLabel);
    MR_FIELD(NewBestLabel);
    MR_FIELD(PercentLabel);
    MR_FIELD(WinLabel);
    MR_FIELD(CoinRewardLabel);
    MR_FIELD(CoinReward);
    MR_FIELD(CoinSound);
    MR_FIELD(LoseSound);
    MR_FIELD(ConfettiPrefab);
    MR_FIELD(ProgressImage);
    MR_STATIC_FIELD(Score);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(FixedUpdate, mr::kMethodPrivate);
    MR_METHOD(OnCollisionEnter, mr::kMethodPrivate);
    MR_METHOD(OnTriggerEnter, mr::kMethodPrivate);
    MR_METHOD(BreakRing);
    MR_METHOD(ActivatePowerUp);
    MR_METHOD(BoostRings);
    MR_METHOD(AddCoins);
    MR_METHOD(RefreshUnlocks);
    MR_METHOD(UnlockNext);
    MR_METHOD(Lose);
    MR_METHOD(Win);
    MR_METHOD(Continue);
    MR_METHOD(NextLevel);
    MR_METHOD(ReportScore);
    MR_METHOD(AuthenticatePlayer);
    MR_METHOD(SwitchToCohort0);
    MR_METHOD(SwitchToCohort1);
    MR_METHOD(SwitchToCohort2);
    MR_METHOD(SwitchToCohort3);
    MR_METHOD(DoNothing);
    MR_METHOD(SocialInitialised, mr::kMethodPrivate);
    MR_METHOD(PlayerAuthenticated, mr::kMethodPrivate);
    MR_METHOD(ScoreReported, mr::kMethodPrivate);
}
