/*
 * Builds a level's tower from its count tables and turns it with the pointer. BuildTower works
 * from the top down, with BuildYaw and BuildHeight as a cursor: Place reads them, Turn and the
 * pitches move them. Each draw comes from the global generator, so the order of calls decides the
 * level's shape. Start has to run before the first press, because it creates the sample list.
 * Afterwards Update gathers the input for Step, where ReadDrag changes Angle and Inertia before
 * the rotation is written.
 */
#include "Game/Core/TowerBuilder.h"

#include "Game/Core/GameFlow.h"
#include "Game/Core/GameKeys.h"
#include "Game/Core/GameMath.h"

using OrvixEngine::GameObject;
using OrvixEngine::Input;
using OrvixEngine::Object;
using OrvixEngine::Random;
using OrvixEngine::Vector3;

// Shared by all instances and rewritten by each BuildTower; the themes choose their palettes from
// it.
int32_t TowerBuilder::Level = 0;

namespace
{
const int32_t kBonusCohort = 6;
// Each pitch is the drop from a ring to the one below it: the first for kinds 0 and 1, the second
// for kind 2, the third for kind 3.
const float kRingPitch = 15.0f;
const float kDiscPitch = 17.5f;
const float kWidePitch = 18.0f;
const float kRescueYaw = 50.0f;
} // namespace

void TowerBuilder::Start()
{
    MR_FRAME();
    OrvixEngine::Application::set_targetFrameRate(60);
    DragSamples = mr::New<System::Collections::Generic::List<float>>();
    BuildTower();
}

Ref<TowerBuilder::ObjectList> TowerBuilder::Pool(int32_t kind)
{
    const Ref<ObjectList> pools[kKinds] = {RingPool0, RingPool1, RingPool2, RingPool3};
    return pools[kind];
}

int32_t TowerBuilder::RingCount(int32_t kind, int32_t level)
{
    const Ref<IntList> tables[kKinds] = {Counts0, Counts1, Counts2, Counts3};
    // Integer division: an entry of 8 gives 2 rings, and 2 gives none. The level must already be
    // limited to the table's range.
    return tables[kind]->get_Item(level) / 3;
}

// The sign is drawn before the angle, so the draws' order is the level's.
void TowerBuilder::Turn(int32_t low, int32_t high)
{
    // The draw is -5 to 4 and zero counts as positive, so both directions are equally likely. The
    // upper bound of the angle is excluded too: Turn(20, 60) gives 20 to 59.
    const float sign = GameMath::Sign(static_cast<float>(Random::RandomRangeInt(-5, 5)));
    BuildYaw += sign * static_cast<float>(Random::RandomRangeInt(low, high));
}

void TowerBuilder::Place(Ref<GameObject> prefab)
{
    Ref<Object> ring = Object::Instantiate(prefab, Vector3{0, BuildHeight, 0}, GameMath::Euler(0, BuildYaw, 0), get_transform());
    // Appending keeps Rings in order from the top down, with the finish last.
    Rings->Add(mr::Cast<GameObject>(ring));
}

void TowerBuilder::BuildTower()
{
    MR_FRAME();
    BuildYaw = -20.0f;
    // An edited preferences file may hold a negative level, which no table has: it would build no tower
    // and leave the player stuck, so it plays the first level.
    Level = OrvixEngine::PlayerPrefs::GetInt(mr::Str(GameKeys::kLevel), 0);
    if (Level < 0)
    {
        OrvixEngine::Debug::LogWarning(String::Format(mr::Lit<"The stored level {0} is no level; level 1 is played.">(), Level));
        Level = 0;
    }
    Rings = mr::New<ObjectList>();
    // Only the table index is limited. Level keeps its real value, so level 95 reads the last
    // entry but still counts as 95.
    const int32_t level = System::Math::Min(Level, kLastTableLevel);
    const int32_t n = RingCount(0, level) + RingCount(1, level) + RingCount(2, level) + RingCount(3, level);
    // Bonuses may follow rings below this index: with 30 rings, 0 to 23. With six rings or fewer
    // there are none.
    const int32_t lastBonus = n - 6;
    // One pass more than there are rings: at i == n no kind matches, and the finish is placed.
    for (int32_t i = 0; i <= n; ++i)
    {
        const int32_t c0 = RingCount(0, level);
        const int32_t c1 = RingCount(1, level);
        const int32_t c2 = RingCount(2, level);
        if (i < c0)
        {
            Ref<ObjectList> pool = Pool(0);
            Place(pool->get_Item(Random::RandomRangeInt(0, pool->get_Count())));
            Turn(20, 60);
            BuildHeight -= kRingPitch;
        }
        else if (i < c0 + c1)
        {
            Ref<ObjectList> pool = Pool(1);
            Place(pool->get_Item(Random::RandomRangeInt(0, pool->get_Count())));
            Turn(60, 80);
            BuildHeight -= kRingPitch;
        }
        else if (i < c0 + c1 + c2)
        {
            // Kinds 2 and 3 turn before placing, unlike kinds 0 and 1. Moving the call would
            // change both the yaw and the meaning of every later draw.
            Turn(80, 120);
            Ref<ObjectList> pool = Pool(2);
            Place(pool->get_Item(Random::RandomRangeInt(0, pool->get_Count())));
            BuildHeight -= kDiscPitch;
        }
        else if (i < c0 + c1 + c2 + RingCount(3, level))
        {
            Turn(90, 180);
            Ref<ObjectList> pool = Pool(3);
            Place(pool->get_Item(Random::RandomRangeInt(0, pool->get_Count())));
            BuildHeight -= kWidePitch;
        }
        else
        {
            Turn(90, 180);
            Place(FinishPrefab);
        }
        // The order of the conditions matters: the draw is made only in the bonus cohort and only
        // for these rings, so other players' levels use no additional draws. Values 0 to 4 of 100
        // give a chance of 5 percent.
        if (i < lastBonus && GameFlow::get_Instance()->CohortIndex == kBonusCohort && Random::RandomRangeInt(0, 100) <= 4)
            Object::Instantiate(BonusPrefab, Vector3{0, BuildHeight + 5.0f, 0}, GameMath::Euler(0, BuildYaw, 0), get_transform());
    }
    Ref<OrvixEngine::Transform> column = Column->get_transform();
    // Centre and half height of the span from 90 down to the finish: at a finish height of 85 they
    // are 87.5 and 2.5.
    column->set_position(Vector3{0, BuildHeight * 0.5f + 45.0f, 0});
    column->set_localScale(Vector3{9.9f, (90.0f - BuildHeight) * 0.5f, 9.9f});
}

void TowerBuilder::InsertRescueRing(int32_t index)
{
    MR_FRAME();
    // Only the number is reset; the transform keeps its old rotation until the next Step writes
    // it. The new ring's yaw is given in world space, so it does not depend on that rotation.
    Angle = 0;
    const float y = Rings->get_Item(index)->get_transform()->get_position().y;
    Ref<Object> ring = Object::Instantiate(RescueRingPrefab, Vector3{0, y, 0}, GameMath::Euler(0, kRescueYaw, 0), get_transform());
    // The ring that was at the index and those after it move up by one, so indices held from
    // before the call are off by one.
    Rings->Insert(index, mr::Cast<GameObject>(ring));
}

void TowerBuilder::Update()
{
    MR_FRAME();
    const PointerFrame pointer{Input::get_mousePosition(), Input::GetMouseButtonDown(0), Input::GetMouseButton(0), Input::GetMouseButtonUp(0),
        static_cast<float>(OrvixEngine::Screen::get_width())};
    Step(pointer, OrvixEngine::Time::get_deltaTime());
}

// Takes the pointer and the time as arguments, so a frame can be played without real input. While
// the game is not playing, drag and inertia both stand still.
void TowerBuilder::Step(const PointerFrame& pointer, float dt)
{
    if (!GameFlow::get_Instance()->Playing)
        return;
    ReadDrag(pointer);
    // Comes after the drag, so fresh inertia already decays in the release frame: at 60 frames a
    // second 240 becomes 220, which turns the tower by 220 / 60 degrees.
    Inertia = GameMath::Lerp(Inertia, 0.0f, dt * 5.0f);
    Angle += Inertia * dt;
    get_transform()->set_localRotation(GameMath::Euler(0, Angle, 0));
}

// The last pointer moves only in frames that press, hold or release with inertia, so the first held
// frame measures from the press point.
void TowerBuilder::ReadDrag(const PointerFrame& pointer)
{
    const Vector3 m = pointer.position;
    const float moved = m.x - LastPointer.x;
    const float d = GameMath::Clamp(std::fabs(moved), 0.0f, MaxDragDelta);
    const float s = GameMath::Sign(moved);
    if (!GameFlow::get_Instance()->InputEnabled)
        return;
    if (pointer.down)
    {
        DragSamples->Clear();
        Inertia = 0;
    }
    else if (pointer.held)
    {
        const float u = d / pointer.screenWidth;
        Inertia = 0;
        const float step = u * s * DragSensitivity;
        // The sample has the sign of the turn, opposite to the pointer. Movement of at most the
        // threshold share of the width is stored as zero, though Angle below still follows it.
        DragSamples->Add(u > DragThreshold ? -step : 0.0f);
        // Keeps the last four samples, so inertia reflects only the end of a swipe.
        if (DragSamples->get_Count() >= 5)
            DragSamples->RemoveAt(0);
        Angle -= step;
    }
    else if (pointer.up)
    {
        if (!(d > DragThreshold))
            return;
        float sum = 0;
        for (int32_t i = 0; i < DragSamples->get_Count(); ++i)
            sum += DragSamples->get_Item(i);
        // Four samples of 10 degrees give 240 degrees a second.
        Inertia = 6.0f * sum;
    }
    else
        return;
    LastPointer = OrvixEngine::Vector2{m.x, m.y};
}

MR_DESCRIBE(TowerBuilder, "Game.dll", "")
{
    MR_FIELD(RingPool0);
    MR_FIELD(RingPool1);
    MR_FIELD(RingPool2);
    MR_FIELD(RingPool3);
    MR_FIELD(Counts0);
    MR_FIELD(Counts1);
    MR_FIELD(Counts2);
    MR_FIELD(Counts3);
    MR_FIELD(FinishPrefab);
    MR_FIELD(BonusPrefab);
    MR_FIELD(RescueRingPrefab);
    MR_FIELD(Column);
    MR_FIELD(BuildHeight);
    MR_FIELD(DragThreshold);
    MR_FIELD(DragSensitivity);
    MR_FIELD(MaxDragDelta);
    MR_FIELD(Angle, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_FIELD(Inertia, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(Level);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(BuildTower);
    MR_METHOD(InsertRescueRing);
}
