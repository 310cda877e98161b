// The tower: what a level's tables build, where the rings and column go, the rescue ring, and the drag.
#include "Game/Core/Tests/GameTestSupport.h"

#include <cmath>

#include "Game/Core/GameKeys.h"
#include "Game/Core/GameMath.h"
#include "Runtime/Foundation/Math/Random.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace GameTests
{
namespace
{
// Base fixture for the tower tests: a flow and a builder in a small scene, with every pool holding
// the same ring, so a pick has one possible result. BuildTower is called by each test, since most
// of them change the tables, the level or the seed first.
struct TowerFixture : GameFixture
{
    Ref<GameFlow> flow;
    Ref<TowerBuilder> tower;
    Ref<GameObject> ring;

    void SetUp() override
    {
        GameFixture::SetUp();
        flow = scene.With<GameFlow>("Ball");
        tower = scene.With<TowerBuilder>("Tower");
        ring = scene.Make("RingA");
        scene.Make("PieceA")->get_transform()->SetParent(ring->get_transform(), false);
        tower->RingPool0 = mr::New<TowerBuilder::ObjectList>();
        tower->RingPool0->Add(ring);
        for (auto* pool : {&tower->RingPool1, &tower->RingPool2, &tower->RingPool3})
        {
            *pool = mr::New<TowerBuilder::ObjectList>();
            (*pool)->Add(ring);
        }
        tower->FinishPrefab = scene.Make("Finish");
        tower->BonusPrefab = scene.Make("Bonus");
        tower->RescueRingPrefab = scene.Make("Rescue");
        tower->Column = scene.Make("Column");
        // BuildTower starts at this height and lowers it as it goes, so the expected heights below
        // are all 100 minus the pitches passed.
        tower->BuildHeight = 100.0f;
        // A table entry is divided by three, so {3} gives one ring of kind 0 at level 0, and the
        // empty tables give none of the other kinds.
        SetTables({3}, {}, {}, {});
    }
    void TearDown() override
    {
        // Some tests never build a tower, so the list may still be null here. Destroying an object
        // leaves its entry in the list, which keeps the index valid through the loop.
        if (tower && tower->Rings)
            for (int32_t i = 0; i < tower->Rings->get_Count(); ++i)
                Object::DestroyImmediate(tower->Rings->get_Item(i));
        GameFixture::TearDown();
    }
    void SetTables(std::initializer_list<int32_t> a, std::initializer_list<int32_t> b, std::initializer_list<int32_t> c, std::initializer_list<int32_t> d)
    {
        tower->Counts0 = Table(a);
        tower->Counts1 = Table(b);
        tower->Counts2 = Table(c);
        tower->Counts3 = Table(d);
    }
    // World yaw, so the tower's own rotation is included. Angles that went past a full turn have
    // to be compared through std::remainder.
    float YawOf(int32_t i) { return GameMath::Yaw(tower->Rings->get_Item(i)->get_transform()->get_rotation()); }
    float HeightOf(int32_t i) { return tower->Rings->get_Item(i)->get_transform()->get_position().y; }
    std::string NameOf(int32_t i) { return tower->Rings->get_Item(i)->get_name()->ToUtf8(); }
};

TEST_F(TowerFixture, OneRingAndTheFinishFromTheSmallestTables)
{
    tower->BuildTower();
    ASSERT_EQ(tower->Rings->get_Count(), 2);
    EXPECT_EQ(NameOf(0), "RingA(Clone)");
    EXPECT_EQ(NameOf(1), "Finish(Clone)");
    // The first ring is placed before any turn, so it shows the builder's starting yaw of -20.
    EXPECT_NEAR(YawOf(0), -20.0f, 1e-3f);
    EXPECT_FLOAT_EQ(HeightOf(0), 100.0f);
    EXPECT_FLOAT_EQ(HeightOf(1), 85.0f);
    EXPECT_EQ(tower->Rings->get_Item(0)->get_transform()->get_parent().Get(), tower->get_transform().Get());
    // One turn of 20 to 59 degrees each way after the ring, then 90 to 179 before the finish.
    const float turned = std::fabs(std::remainder(YawOf(1) + 20.0f, 360.0f));
    // The two turns may oppose each other: the least sum is 90 - 59 = 31, and the greatest, 59 +
    // 179 = 238, folds to 122. The bound of 20 therefore holds for any draw, and the test needs no
    // seed.
    EXPECT_GE(turned, 20.0f - 1e-3f);
    const Vector3 at = tower->Column->get_transform()->get_position();
    EXPECT_FLOAT_EQ(at.y, 85.0f * 0.5f + 45.0f);
    const Vector3 scale = tower->Column->get_transform()->get_localScale();
    EXPECT_FLOAT_EQ(scale.x, 9.9f);
    // The column reaches from 90 down to the finish at 85: its centre is 87.5 and its scale is
    // half the distance, 2.5.
    EXPECT_FLOAT_EQ(scale.y, (90.0f - 85.0f) * 0.5f);
}

// A behaviour record spelled from the format tables reads by name into the script's fields, and the
// script writes its part of the record back byte for byte.
TEST_F(TowerFixture, HandSpelledRecordReadsIntoTheBuilderAndWritesBackTheSameBytes)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "TowerBuilderRecord.hex"), stored));
    {
        MemoryCacheReader cache(stored.bytes.data(), stored.bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, stored.bytes.size());
        reader.SetOldBaseType(stored.tree.Root());
        // The script's fields are children of the root, so the reader has to stand inside it
        // before they can be found by name.
        ASSERT_NE(reader.EnterField("Base", "MonoBehaviour", nullptr, true), kFieldAbsent);
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindConvertingRead, false), &reader, tower.Get(), TowerBuilder::StaticClass(), nullptr);
        reader.LeaveField();
        // Checked before reading ends: a field taken with the wrong size would have run past the
        // stored bytes.
        EXPECT_FALSE(reader.GetCachedReader().IsOutOfBounds());
        reader.EndReading();
    }
    // SetUp gave the pools, tables, prefabs and height other values, so what follows shows that
    // the read replaced them: Counts0 goes from 3 to 5, the height from 100 to 40, and the ring in
    // pool 0 becomes an empty reference.
    ASSERT_TRUE(tower->RingPool0 && tower->RingPool1 && tower->Counts0 && tower->Counts3);
    EXPECT_EQ(tower->RingPool0->get_Count(), 1);
    EXPECT_FALSE(tower->RingPool0->get_Item(0));
    EXPECT_EQ(tower->RingPool1->get_Count(), 0);
    ASSERT_EQ(tower->Counts0->get_Count(), 1);
    EXPECT_EQ(tower->Counts0->get_Item(0), 5);
    EXPECT_EQ(tower->Counts3->get_Count(), 0);
    EXPECT_FALSE(tower->FinishPrefab);
    EXPECT_FALSE(tower->Column);
    EXPECT_EQ(tower->BuildHeight, 40.0f);
    EXPECT_EQ(tower->DragThreshold, 0.01f);
    EXPECT_EQ(tower->DragSensitivity, 360.0f);
    EXPECT_EQ(tower->MaxDragDelta, 50.0f);

    // The script's stored fields are the ones spelled, in order, after the behaviour's own four.
    TypeTree built(kMemTempAlloc);
    {
        TypeTreeBuilder builder(built, 0);
        builder.PushField("Base", "MonoBehaviour", nullptr, 0);
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, tower.Get(), TowerBuilder::StaticClass(), nullptr);
        builder.PopField();
    }
    // Name and type are joined into one string per field, so a single vector comparison checks
    // names, types and order together.
    std::vector<std::string> spelled, made;
    for (TypeTreeIterator it = stored.tree.Root().FirstChild(); it; it = it.Next())
        spelled.push_back(std::string(it.Name()) + ":" + it.Type());
    for (TypeTreeIterator it = built.Root().FirstChild(); it; it = it.Next())
        made.push_back(std::string(it.Name()) + ":" + it.Type());
    // Guards the begin() + 4 below, and makes sure there is at least one script field to compare.
    ASSERT_GT(spelled.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(spelled.begin() + 4, spelled.end()), made);

    dynamic_array<uint8_t> out(kMemTempAlloc);
    MemoryCacheWriter cache(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(cache);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, tower.Get(), TowerBuilder::StaticClass(), nullptr);
    ASSERT_TRUE(writer.CompleteWriting());
    // The record opens with the behaviour's own fields, which TransferManagedFields does not
    // write, so the comparison starts behind them.
    const size_t behaviourFields = 32;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), std::vector<uint8_t>(stored.bytes.begin() + behaviourFields, stored.bytes.end()));
}

TEST_F(TowerFixture, TablesReadByLevelDividedByThree)
{
    const struct
    {
        // Each case gives the stored preference, the kind 0 table, the rings expected without the
        // finish, and the value Level should end with. In the last case level 1 reads the second
        // entry, 3, and so gets one ring.
        int32_t storedLevel;
        std::initializer_list<int32_t> kind0;
        int32_t rings;
        int32_t level;
    } cases[] = {
        {0, {2}, 0, 0},   // below 3: only the finish
        {0, {8}, 2, 0},   // 8 / 3 = 2
        {-4, {6}, 2, 0},  // an edited, negative level plays level 0
        {1, {0, 3}, 1, 1},
    };
    for (const auto& c : cases)
    {
        // Made anew for each case, so the count below covers one build only.
        LogCapture log;
        PlayerPrefsSetInt(GameKeys::kLevel, c.storedLevel);
        tower->Counts0 = Table(c.kind0);
        // The previous build left the height at its finish, and BuildTower does not reset it.
        tower->BuildHeight = 100.0f;
        tower->BuildTower();
        EXPECT_EQ(tower->Rings->get_Count(), c.rings + 1) << c.storedLevel;
        EXPECT_EQ(TowerBuilder::Level, c.level);
        EXPECT_EQ(log.Messages().size(), c.storedLevel < 0 ? 1u : 0u);
        if (c.storedLevel < 0 && !log.Messages().empty())
        {
            // The message counts levels from one, while Level counts from zero, so "level 1" is
            // Level 0.
            EXPECT_EQ(log.Messages()[0].message, "The stored level -4 is no level; level 1 is played.");
        }
        EXPECT_EQ(NameOf(c.rings), "Finish(Clone)");
        EXPECT_FLOAT_EQ(HeightOf(c.rings), 100.0f - 15.0f * static_cast<float>(c.rings));
        // BuildTower replaces the list without destroying the old clones, which would otherwise
        // stay under the tower through the next case.
        for (int32_t i = 0; i < tower->Rings->get_Count(); ++i)
            Object::DestroyImmediate(tower->Rings->get_Item(i));
    }
}

TEST_F(TowerFixture, LevelsPastTheTablesReadTheLastEntry)
{
    PlayerPrefsSetInt(GameKeys::kLevel, 95);
    tower->Counts0 = Table({});
    // Entry 90 is the one a level of 95 falls back to: 9 / 3 = 3 rings, plus the finish. Level
    // itself must stay 95, since only the table index is limited.
    tower->Counts0->set_Item(90, 9);
    tower->BuildTower();
    EXPECT_EQ(TowerBuilder::Level, 95);
    EXPECT_EQ(tower->Rings->get_Count(), 4);
}

TEST_F(TowerFixture, KindsStackWithTheirPitches)
{
    SetTables({3}, {3}, {3}, {3});
    tower->BuildTower();
    ASSERT_EQ(tower->Rings->get_Count(), 5);
    // The pitch is taken off after a ring is placed, so a ring's kind sets the gap below it: 15,
    // 15, 17.5 and 18. The last height is the finish.
    const float heights[] = {100.0f, 85.0f, 70.0f, 52.5f, 34.5f};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(HeightOf(i), heights[i]) << i;
}

// The level's draws come from the one global generator in a fixed order: kinds 0 and 1 pick and place before
// they turn, kinds 2 and 3 and the finish turn first; a turn draws its sign, then its angle.
TEST_F(TowerFixture, DrawsFollowEachKindsOrderOfPickPlaceAndTurn)
{
    // The generator is shared with everything else that draws, so its state is kept here and put
    // back at the end of the test.
    const RandomState saved = GetGlobalRandom();
    // With a second ring in each pool the pick becomes visible in the clone's name: index 0 is
    // RingA, index 1 is RingB.
    Ref<GameObject> other = scene.Make("RingB");
    for (const Ref<TowerBuilder::ObjectList>& pool : {tower->RingPool0, tower->RingPool1, tower->RingPool2, tower->RingPool3})
        pool->Add(other);
    SetTables({3}, {3}, {3}, {3});
    for (uint32_t seed = 1; seed <= 8; ++seed)
    {
        // What the builder should place, from the same draws replayed by hand.
        SeedGlobalRandom(seed);
        float yaw = -20.0f;
        // Mirrors the builder's Turn. The sign draw yields -5 to 4, and zero counts as positive,
        // so each direction has five of the ten values.
        const auto turn = [&yaw](int32_t low, int32_t high) {
            const float sign = OrvixEngine::Random::RandomRangeInt(-5, 5) >= 0 ? 1.0f : -1.0f;
            yaw += sign * static_cast<float>(OrvixEngine::Random::RandomRangeInt(low, high));
        };
        const auto pick = [] { return OrvixEngine::Random::RandomRangeInt(0, 2) == 0 ? std::string("RingA(Clone)") : std::string("RingB(Clone)"); };
        std::vector<std::pair<std::string, float>> expected;
        expected.emplace_back(pick(), yaw);
        turn(20, 60);
        expected.emplace_back(pick(), yaw);
        // Two turns in a row: kind 1 turns after its ring and kind 2 before its own, so both fall
        // between the second and third rings. No pick comes between them, and swapping any two
        // draws would shift all later ones.
        turn(60, 80);
        turn(80, 120);
        expected.emplace_back(pick(), yaw);
        turn(90, 180);
        expected.emplace_back(pick(), yaw);
        turn(90, 180);
        // The finish comes from a single prefab, so it turns but draws no pick.
        expected.emplace_back("Finish(Clone)", yaw);

        // Seeded again so that the builder starts from the same state as the replay. Four rings
        // are too few for bonus draws, which would otherwise break the match.
        SeedGlobalRandom(seed);
        tower->BuildHeight = 100.0f;
        tower->BuildTower();
        ASSERT_EQ(tower->Rings->get_Count(), 5);
        for (int32_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ(NameOf(i), expected[i].first) << "seed " << seed << ", ring " << i;
            EXPECT_NEAR(std::remainder(YawOf(i) - expected[i].second, 360.0f), 0.0f, 1e-3f) << "seed " << seed << ", ring " << i;
        }
        for (int32_t i = 0; i < tower->Rings->get_Count(); ++i)
            Object::DestroyImmediate(tower->Rings->get_Item(i));
    }
    GetGlobalRandom() = saved;
}

TEST_F(TowerFixture, BonusObjectsOnlyInTheirCohort)
{
    SetTables({30}, {}, {}, {});
    tower->BuildTower();
    // The column and the prefabs are not children of the tower, so the child count is exactly what
    // BuildTower instantiated.
    EXPECT_EQ(tower->get_transform()->get_childCount(), 11); // ten rings and the finish, no bonus
    EXPECT_EQ(flow->CohortIndex, 0);
}

// In the bonus cohort every ring above the last six draws for a bonus, so the draws move the later turns;
// a bonus stands 5 above the next ring's height at the next ring's yaw, never beside the last six rings.
TEST_F(TowerFixture, BonusDrawsOfTheirCohortPlaceBonusesAboveTheLastSixRings)
{
    const RandomState saved = GetGlobalRandom();
    SetTables({90}, {}, {}, {}); // thirty rings: bonuses may follow rings 0 to 23
    // The first counts bonuses found over all seeds, the second counts seeds whose two towers
    // differ in at least one yaw.
    int32_t bonuses = 0, divergent = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        std::vector<float> yaws[2];
        // The same seed is built once outside and once inside the bonus cohort, so any difference
        // in yaw comes from the additional draws.
        for (int32_t cohort : {0, 6})
        {
            flow->CohortIndex = cohort;
            SeedGlobalRandom(seed);
            tower->BuildHeight = 100.0f;
            tower->BuildTower();
            // Bonuses are instantiated but never added to Rings, so the count is the same for both
            // cohorts.
            ASSERT_EQ(tower->Rings->get_Count(), 31);
            for (int32_t i = 0; i < 31; ++i)
                yaws[cohort == 6].push_back(YawOf(i));
            Ref<OrvixEngine::Transform> t = tower->get_transform();
            // Walks backwards because destroying a bonus removes a child, which would shift the
            // ones after it.
            for (int32_t c = t->get_childCount() - 1; c >= 0; --c)
            {
                Ref<GameObject> child = t->GetChild(c)->get_gameObject();
                if (child->get_name()->ToUtf8() != "Bonus(Clone)")
                    continue;
                EXPECT_EQ(cohort, 6);
                ++bonuses;
                const Vector3 at = child->get_transform()->get_position();
                // Recovers the ring index from the height: a bonus at 90 stands 5 above 85, and
                // (100 - 85) / 15 = 1. This works because every ring here is kind 0, with a pitch
                // of 15.
                const int32_t next = static_cast<int32_t>(std::lround((100.0f - (at.y - 5.0f)) / 15.0f));
                EXPECT_FLOAT_EQ(at.y, HeightOf(next) + 5.0f);
                EXPECT_GE(next, 1);
                EXPECT_LE(next, 24) << "a bonus beside one of the last six rings";
                // Kind 0 turns right after placing, so the yaw at the bonus is already that of the
                // next ring.
                EXPECT_NEAR(std::remainder(GameMath::Yaw(child->get_transform()->get_rotation()) - YawOf(next), 360.0f), 0.0f, 1e-3f);
                // The loop over Rings below would not reach it, and it would be found again after
                // the next build.
                Object::DestroyImmediate(child);
            }
            for (int32_t i = 0; i < tower->Rings->get_Count(); ++i)
                Object::DestroyImmediate(tower->Rings->get_Item(i));
        }
        // The first two rings come before any bonus draw has moved a turn.
        EXPECT_FLOAT_EQ(yaws[0][1], yaws[1][1]);
        divergent += yaws[0] != yaws[1] ? 1 : 0;
    }
    GetGlobalRandom() = saved;
    // Without at least one bonus, the checks on position and yaw above would never have run.
    EXPECT_GT(bonuses, 0);
    EXPECT_EQ(divergent, 20);
}

TEST_F(TowerFixture, RescueRingGoesAtTheIndexWithTheAngleReset)
{
    SetTables({30}, {}, {}, {});
    tower->BuildTower();
    ASSERT_EQ(tower->Rings->get_Count(), 11);
    Ref<GameObject> third = tower->Rings->get_Item(3);
    // Angle and the transform are set to match, as they are after a Step, so the test can tell
    // which of them the insertion changes.
    tower->Angle = 33.0f;
    tower->get_transform()->set_localRotation(GameMath::Euler(0, 33.0f, 0));
    tower->InsertRescueRing(3);
    EXPECT_EQ(tower->Rings->get_Count(), 12);
    EXPECT_EQ(NameOf(3), "Rescue(Clone)");
    // The ring that held the index moves down the list by one and keeps its height, so both stand
    // at 55.
    EXPECT_EQ(tower->Rings->get_Item(4).Get(), third.Get());
    EXPECT_FLOAT_EQ(HeightOf(3), HeightOf(4));
    EXPECT_FLOAT_EQ(tower->Angle, 0.0f);
    // The yaw is the world's: against the tower, still at its old angle, the ring stands at 50 - 33.
    EXPECT_NEAR(YawOf(3), 50.0f, 1e-3f);
    EXPECT_NEAR(GameMath::Yaw(tower->Rings->get_Item(3)->get_transform()->get_localRotation()), 17.0f, 1e-3f);
}

TEST_F(TowerFixture, CohortIsTheLastEqualEntryOfTheTable)
{
    const struct
    {
        // The comparison is exact and respects case, so "Cohort3" falls back to 0 just like an
        // unknown or empty name.
        const char* stored;
        int32_t index;
    } cases[] = {{"", 0}, {"cohort6", 6}, {"cohort10", 10}, {"unknown", 0}, {"Cohort3", 0}};
    for (const auto& c : cases)
    {
        recorder.StoreCohort(c.stored);
        Ref<GameFlow> other = scene.With<GameFlow>("Other");
        EXPECT_EQ(other->CohortIndex, c.index) << c.stored;
    }
    recorder.StoreCohort("cohort1");
    Ref<GameFlow> twice = scene.With<GameFlow>("Twice");
    (*twice->CohortTable)[4] = mr::Str("cohort1");
    // The table was changed after the component was made, so Awake is run by hand to look the
    // stored name up again. Entry 4 and then entry 7 win over the earlier matches.
    twice->Awake();
    EXPECT_EQ(twice->CohortIndex, 4);
    (*twice->CohortTable)[7] = mr::Str("cohort1");
    twice->Awake();
    EXPECT_EQ(twice->CohortIndex, 7);
}
} // namespace
} // namespace GameTests

namespace GameTests
{
namespace
{
// Drives Step with made-up pointer frames in place of real input. The screen is 1080 wide and the
// sensitivity 360, so 30 pixels turn the tower by 10 degrees.
struct DragFixture : TowerFixture
{
    const float dt = 1.0f / 60.0f;
    void SetUp() override
    {
        TowerFixture::SetUp();
        tower->DragThreshold = 0.01f;
        tower->DragSensitivity = 360.0f;
        tower->MaxDragDelta = 50.0f;
        // Start creates the sample list that a press clears, and builds the tower, so the tables
        // and pools from the base SetUp must already be there.
        tower->Start();
        flow->InputEnabled = true;
    }
    void Frame(float x, bool down, bool held, bool up) { tower->Step(PointerFrame{Vector3{x, 960, 0}, down, held, up, 1080.0f}, dt); }
    // A press frame reports the button as both down and held; the builder tests down first, so the
    // frame records the position without turning.
    void Press(float x) { Frame(x, true, true, false); }
    void Hold(float x) { Frame(x, false, true, false); }
    void Release(float x) { Frame(x, false, false, true); }
};

TEST_F(DragFixture, DraggingTurnsAgainstThePointerFromThePressPoint)
{
    Hold(0); // a held frame before any press measures from the origin
    const float before = tower->Angle;
    Press(900);
    Hold(870);
    // The pointer moved by -30, and 30 / 1080 * 360 = 10. The turn goes against the movement, so
    // Angle grows.
    EXPECT_NEAR(tower->Angle - before, 10.0f, 1e-4f);
    Hold(840);
    EXPECT_NEAR(tower->Angle - before, 20.0f, 1e-4f);
    Hold(840); // still: a zero sample, no turn
    EXPECT_NEAR(tower->Angle - before, 20.0f, 1e-4f);
    EXPECT_NEAR(GameMath::Yaw(tower->get_transform()->get_localRotation()), std::remainder(tower->Angle, 360.0f), 1e-3f);
}

TEST_F(DragFixture, ALongStepIsClampedToTheMaximumDelta)
{
    Press(900);
    Hold(100);
    // The pointer moved by 800, of which 50 count: about 16.7 degrees instead of 267.
    EXPECT_NEAR(tower->Angle, 50.0f / 1080.0f * 360.0f, 1e-4f);
}

TEST_F(DragFixture, ASwipeLeavesInertiaThatDiesAway)
{
    Press(900);
    for (float x : {870.f, 840.f, 810.f, 780.f, 750.f})
        Hold(x);
    // Five held frames were sampled, but the oldest is dropped as soon as a fifth is added.
    EXPECT_EQ(tower->DragSamples->get_Count(), 4);
    const float angle = tower->Angle;
    Release(720);
    // Four samples of +10 degrees, times six, then one frame of decay.
    const float inertia = 240.0f * (1.0f - 5.0f / 60.0f);
    EXPECT_NEAR(tower->Inertia, inertia, 1e-3f);
    EXPECT_NEAR(tower->Angle - angle, inertia / 60.0f, 1e-3f);
}

TEST_F(DragFixture, AStillReleaseOrStillHistoryLeavesNoInertia)
{
    Press(900);
    for (int i = 0; i < 4; ++i)
        Hold(900);
    Release(900);
    // The release did not move, so it returns before computing any inertia and leaves the zero set
    // by the held frames.
    EXPECT_FLOAT_EQ(tower->Inertia, 0.0f);
    Press(900);
    Hold(870);
    // Four still frames push the one sample of 10 degrees out of the list, so the sum at release
    // is zero.
    for (int i = 0; i < 4; ++i)
        Hold(870);
    Release(860); // moved at release, but every kept sample is zero
    EXPECT_FLOAT_EQ(tower->Inertia, 0.0f);
}

TEST_F(DragFixture, NothingMovesWhileNotPlayingOrBeforeInput)
{
    // Step returns before it reads the pointer at all while the game is not playing.
    flow->Playing = false;
    Press(900);
    Hold(870);
    EXPECT_FLOAT_EQ(tower->Angle, 0.0f);
    flow->Playing = true;
    flow->InputEnabled = false;
    Press(900);
    Hold(870);
    EXPECT_FLOAT_EQ(tower->Angle, 0.0f);
    // With input off the pointer is not recorded either.
    EXPECT_FLOAT_EQ(tower->LastPointer.x, 0.0f);
}
} // namespace
} // namespace GameTests
