/*
 * Checks the texture sheet module: which point of the sheet, as a fraction from 0 to 1, each
 * particle shows at its age, and how the module's settings are loaded, stored and bound. The sheet
 * tests share a fixture that holds one module and one particle store; a test changes settings,
 * gives the particles ages and then asks for positions, so ages must be set before positions are
 * read. The record tests need no particles and work on the stored bytes, the bindings of a whole
 * system, the texture name and the field layout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleModules/UVModule.h"
#include "Modules/Particles/ParticleStorage.h"

namespace
{
// GoogleTest builds a new fixture for each test, but within one test the module keeps its settings
// until it is reset and the particles stay until Ages is called again.
struct SheetFixture : ::testing::Test
{
    void SetUp() override { UVModuleResetToDefaults(uv); }
    // Particles at the given normalised ages (percent), seeds 1000 on.
    void Ages(std::initializer_list<float> ages)
    {
        // ASSERT_TRUE returns from this helper only; the calling test goes on after a failed
        // resize.
        ASSERT_TRUE(particles.Resize(ages.size()));
        size_t i = 0;
        for (float a : ages)
        {
            particles.ageNormalised[i] = a;
            // The seed depends on the index alone, so a second call gives particle i the same
            // random picks as the first.
            particles.randomSeed[i] = 1000 + uint32_t(i);
            ++i;
        }
    }
    std::vector<float> Positions()
    {
        std::vector<float> out(particles.GetParticleCount());
        UVModuleSheetPositions(uv, particles, out.data(), uint32_t(out.size()));
        return out;
    }
    // A position must be below 1 for the result to be a real cell: 0.9999 of 4 frames gives 3,
    // while exactly 1 would give 4, one past the last.
    int Cell(float position, int frames) { return int(std::floor(position * frames)); }

    UVModule uv;
    ParticleStorage particles;
};
} // namespace

TEST_F(SheetFixture, DefaultsRunOnceThroughTheSheetAndReachTheLastCell)
{
    EXPECT_EQ(uv.frameOverTime.mode, kMinMaxCurveCurve);
    EXPECT_FLOAT_EQ(uv.frameOverTime.scalar, 0.9999f);
    EXPECT_EQ(uv.sprites.size(), 1u);
    EXPECT_TRUE(uv.randomRow);
    EXPECT_EQ(uv.uvChannelMask, -1);
    uv.tilesX = 4;
    Ages({0.0f, 30.0f, 60.0f, 100.0f, 99.0f});
    const std::vector<float> p = Positions();
    // At age 60 the position is 0.59994, times 4 is 2.4, so cell 2. At age 100 it is 0.9999, times
    // 4 is 3.9996, so still cell 3; a scale of 1 would leave the sheet there.
    const int cells[] = {0, 1, 2, 3, 3};
    for (size_t i = 0; i < p.size(); ++i)
    {
        EXPECT_NEAR(p[i], 0.9999f * particles.ageNormalised[i] * 0.01f, 1e-5f) << i;
        EXPECT_EQ(Cell(p[i], 4), cells[i]) << i;
    }
    // Particle 2 has age 60: 2 x 0.59994 = 1.19988, whose fraction 0.19988 falls in cell 0 of 4.
    uv.cycles = 2.0f;
    EXPECT_EQ(Cell(Positions()[2], 4), 0) << "the second run starts over past half the life";
}

TEST_F(SheetFixture, ConstantCurvesAndSingleRows)
{
    ResetMinMaxCurve(uv.frameOverTime, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(uv.startFrame, kMinMaxCurveScalar, 0.5f);
    uv.tilesX = 2;
    uv.tilesY = 2;
    // With a frame curve of 0 the start alone counts: 0.5 of 2 x 2 cells is cell 2 at every age.
    Ages({0.0f, 50.0f, 100.0f});
    for (float v : Positions())
        EXPECT_EQ(Cell(v, 4), 2);
    // A start a hair below 0 (as a binding may set it) is the end of the sequence: the last cell, not the first.
    uv.startFrame.scalar = -1e-10f;
    for (float v : Positions())
    {
        // In floats 1 - 1e-10 rounds to exactly 1, so taking the fraction alone would give cell 4
        // of a sheet that ends at 3.
        EXPECT_LT(v, 1.0f);
        EXPECT_EQ(Cell(v, 4), 3);
    }
    // The same through the per-particle pass (a whole group and a tail).
    ResetMinMaxCurve(uv.frameOverTime, kMinMaxCurveCurve, 0.9999f);
    // At age 0 the curve adds nothing, so the sum is again the tiny negative start.
    Ages({0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    for (float v : Positions())
    {
        EXPECT_LT(v, 1.0f);
        EXPECT_EQ(Cell(v, 4), 3);
    }
    // Whole or undefined starts (past the range of an int, endless, not a number) show the first frame.
    for (float start : {3e9f, -3e9f, 8388609.0f, INFINITY, NAN})
    {
        // 8388609 is 2^23 + 1, where floats have no fraction bits left. Infinity minus its own
        // floor is NaN, so the last two starts need more than the plain fraction to end at 0.
        uv.startFrame.scalar = start;
        for (float v : Positions())
            EXPECT_EQ(v, 0.0f) << start;
    }

    // One row: the sequence stays within the row's cells.
    UVModuleResetToDefaults(uv);
    uv.tilesX = 4;
    uv.tilesY = 3;
    uv.animationType = 1;
    // Row 2 of a 4 x 3 sheet holds cells 8 to 11 of 12, which is the span from 2/3 to 1. At age
    // 100 the position is 2/3 + 0.9999 / 3, just under 1.
    uv.rowIndex = 2;
    uv.randomRow = false;
    Ages({0.0f, 25.0f, 50.0f, 75.0f, 100.0f, 10.0f, 90.0f});
    for (float v : Positions())
    {
        EXPECT_GE(v, 2.0f / 3.0f - 1e-6f);
        EXPECT_LT(v, 1.0f);
        EXPECT_GE(Cell(v, 12), 8);
        EXPECT_LE(Cell(v, 12), 11);
    }
    // The row now comes from each particle's seed, so only the upper end of the whole sheet can be
    // checked.
    uv.randomRow = true;
    for (float v : Positions())
        EXPECT_LT(Cell(v, 12), 12);
    // Sprite mode ignores the row settings.
    uv.mode = 1;
    // Particle 2 has age 50, so 0.9999 x 0.5 over the whole sheet, although animationType is still
    // 1.
    EXPECT_NEAR(Positions()[2], 0.49995f, 1e-5f);
}

// Every state of frameOverTime (each has its own pass), with a fixed or random start and each row choice,
// gives each particle what the per-particle formula gives: start at time 0 plus cycles x the frame curve at
// its age, its fraction placed in the row.
TEST_F(SheetFixture, EveryCurveStateMatchesThePerParticleFormula)
{
    // Captures by reference, so it follows whatever settings the current combination has put into
    // uv. Start, frame and row each draw with their own constant beside the seed, which keeps the
    // three picks apart.
    const auto reference = [&](size_t i) {
        const uint32_t seed = particles.randomSeed[i];
        const float v = EvaluateMinMaxCurve(uv.startFrame, 0.0f, DrawParticleRandom(seed, 0x56B3DBB0u)) +
                        uv.cycles * EvaluateMinMaxCurve(uv.frameOverTime, particles.ageNormalised[i] * 0.01f, DrawParticleRandom(seed, 0x13740583u));
        const float frac = v - std::floor(v);
        if (uv.mode == 1 || uv.animationType != 1)
            return frac;
        // The share of one row, here 4 x (1 / 12) = 1/3. The order of the operations matters,
        // because the results are compared for exact equality and another order may round
        // differently.
        const float h = float(uv.tilesX) * (1.0f / (float(uv.tilesX) * float(uv.tilesY)));
        const float row = uv.randomRow ? std::floor(float(uv.tilesY) * DrawParticleRandom(seed, 0xAF502044u)) : std::floor(float(uv.rowIndex));
        return row * h + h * frac;
    };
    // Sets up one state and returns true when the curve has, or lacks, its closed form as that
    // state needs. Without this check a state could quietly run through another state's pass.
    const auto frameState = [&](int state) {
        MinMaxCurve& c = uv.frameOverTime;
        switch (state)
        {
        case 0: ResetMinMaxCurve(c, kMinMaxCurveScalar, 0.3f); break;
        case 1:
            ResetMinMaxCurve(c, kMinMaxCurveRandomBetweenScalars, 0.6f);
            c.minScalar = 0.1f;
            break;
        case 2: ParticleTestCurve(c, 0.9f, {{0, 0.1f, 0, 2}, {0.4f, 0.5f, 1, 1}, {1, 0.8f, 0, 0}}); break;
        case 3:
            ParticleTestCurve(c, 0.9f, {{0, 0.2f, 1, 1}, {1, 1, 0, 0}});
            c.mode = kMinMaxCurveRandomBetweenCurves;
            ParticleTestSetKeys(MinMaxCurveGetMinCurve(c).curve, {{0, 0, 0, 0}, {1, 0.5f, 0, 0}});
            // The mode and the minimum keys were changed after the curve was set up, so the curve
            // is rebuilt before its closed form is asked for.
            c.Rebuild();
            break;
        default: // five keys: evaluated key by key
            ParticleTestCurve(c, 0.7f, {{0, 0, 1, 1}, {0.2f, 0.6f, 0, 0}, {0.5f, 0.3f, 0, 0}, {0.8f, 0.9f, 0, 0}, {1, 0.4f, 0, 0}});
            break;
        }
        return state == 2 || state == 3 ? c.IsOptimized() : !c.IsOptimized();
    };
    // Seven particles make a whole group of four and a tail of three, with both ends of the life
    // among them.
    Ages({0.0f, 13.0f, 27.0f, 50.0f, 64.0f, 88.0f, 100.0f});
    for (int state = 0; state < 5; ++state)
        for (int start = 0; start < 3; ++start)
            for (int row = 0; row < 3; ++row)
            {
                // Each of the 5 x 3 x 3 combinations starts from the defaults, so nothing is left
                // over from the one before.
                UVModuleResetToDefaults(uv);
                ASSERT_TRUE(frameState(state)) << state;
                // Start 0 keeps the default, 1 draws between 0.05 and 0.5, and 2 is a curve read
                // at time 0, which gives 0.25 x 0.4 = 0.1 at any age.
                if (start == 1)
                {
                    ResetMinMaxCurve(uv.startFrame, kMinMaxCurveRandomBetweenScalars, 0.5f);
                    uv.startFrame.minScalar = 0.05f;
                }
                else if (start == 2)
                    ParticleTestCurve(uv.startFrame, 0.25f, {{0, 0.4f, 0, 0}, {1, 1, 0, 0}});
                // Three runs take the sum past 1, so the fraction is put to use: state 2 ends at 3
                // x 0.9 x 0.8 = 2.16, which shows 0.16.
                uv.cycles = 3.0f;
                uv.tilesX = 4;
                uv.tilesY = 3;
                uv.animationType = row > 0 ? 1 : 0;
                uv.rowIndex = 1;
                uv.randomRow = row == 2;
                const std::vector<float> got = Positions();
                for (size_t i = 0; i < got.size(); ++i)
                    EXPECT_EQ(got[i], reference(i)) << "state " << state << " start " << start << " row " << row << " particle " << i;
            }
}

TEST_F(SheetFixture, LoadClamps)
{
    struct Case
    {
        // Six inputs, then what the check must leave. The row is limited by the corrected tile
        // count: 0 tiles become 1, so row 4 becomes 0. Cycles drop to a whole number of at least 1
        // (2.7 gives 2), and those that are not finite become 1.
        int32_t tilesY, rowIndex, type;
        float cycles, frameScalar, flip;
        int32_t wantTilesY, wantRow, wantType;
        float wantCycles, wantFrameScalar, wantFlip;
    } cases[] = {
        {3, 7, 5, 2.7f, 1.5f, 2.0f, 3, 2, 1, 2.0f, 0.9999f, 1.0f},
        {0, 4, -1, 0.0f, -1.0f, -1.0f, 1, 0, 0, 1.0f, 0.0f, 0.0f},
        {2, -3, 1, -3.0f, NAN, NAN, 2, 0, 1, 1.0f, 0.0f, 0.0f},
        {5, 1, 0, NAN, 0.5f, 0.25f, 5, 1, 0, 1.0f, 0.5f, 0.25f},
        {1, 0, 0, 3e7f, 0.0f, 0.0f, 1, 0, 0, 3e7f, 0.0f, 0.0f},
        {1, 0, 0, INFINITY, 0.0f, 0.0f, 1, 0, 0, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // Every case writes all the fields it checks, so the module needs no reset between cases.
        uv.tilesY = c.tilesY, uv.rowIndex = c.rowIndex, uv.animationType = c.type, uv.cycles = c.cycles;
        uv.frameOverTime.scalar = c.frameScalar, uv.flipU = c.flip, uv.flipV = c.flip;
        UVModuleCheckConsistency(uv);
        EXPECT_EQ(uv.tilesY, c.wantTilesY);
        EXPECT_EQ(uv.rowIndex, c.wantRow);
        EXPECT_EQ(uv.animationType, c.wantType);
        EXPECT_EQ(uv.cycles, c.wantCycles);
        EXPECT_FLOAT_EQ(uv.frameOverTime.scalar, c.wantFrameScalar);
        EXPECT_EQ(uv.flipU, c.wantFlip);
        EXPECT_EQ(uv.flipV, c.wantFlip);
    }
}

TEST(UVModuleRecord, StoredFormRoundTripsWithItsSpriteList)
{
    UVModule written;
    UVModuleResetToDefaults(written);
    written.enabled = true;
    written.mode = 1;
    written.tilesX = 3;
    written.cycles = 4.0f;
    written.randomRow = false;
    written.sprites.resize(3, UVModuleSprite());
    const std::vector<uint8_t> bytes = ParticleTestModuleBytes(written);
    UVModule read;
    // The defaults differ from what was written (a random row, one sprite), so a field the reader
    // skipped would show.
    UVModuleResetToDefaults(read);
    ASSERT_TRUE(ParticleTestReadModule(read, bytes));
    EXPECT_EQ(read.mode, 1);
    EXPECT_EQ(read.tilesX, 3);
    EXPECT_EQ(read.cycles, 4.0f);
    EXPECT_FALSE(read.randomRow);
    EXPECT_EQ(read.sprites.size(), 3u);
    // The list ends the record: a count, then one reference (file and path identifiers) per element.
    ASSERT_GE(bytes.size(), 4u + 12u * 3u);
    // Three references of 4 + 8 bytes make 36, and the count before them takes 4, so its lowest
    // byte lies 40 from the end.
    EXPECT_EQ(bytes[bytes.size() - 40], 3u);

    // A truncated record fails without reading past its end.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 6);
    // Six bytes less end the data inside the last 8-byte path identifier, while the count still
    // promises three elements.
    UVModule partial;
    UVModuleResetToDefaults(partial);
    EXPECT_FALSE(ParticleTestReadModule(partial, cut));
    EXPECT_GE(partial.tilesY, 1);
}

TEST(UVModuleRecord, BindingsRebuildTheScaleAndSkipTheClamp)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    UVModule& uv = system->GetModules().uv;
    const ParticleTableBindings& b = UVModulePropertyBindings();
    // Bindings are addressed by row number, so the order of the rows is part of what is checked.
    ASSERT_EQ(b.GetRowCount(), 5u);
    const char* paths[] = {"UVModule.enabled", "UVModule.frameOverTime.scalar", "UVModule.frameOverTime.minScalar",
        "UVModule.startFrame.scalar", "UVModule.startFrame.minScalar"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_STREQ(b.GetRows()[i].path, paths[i]);
    // 1.5 is above the 0.9999 that loading allows, and the binding keeps it. The evaluation below
    // sees it only if the curve's derived data was renewed as well.
    b.SetFloatValue(*system, 1, 1.5f);
    EXPECT_EQ(uv.frameOverTime.scalar, 1.5f);
    EXPECT_NEAR(EvaluateMinMaxCurve(uv.frameOverTime, 1.0f, 0.0f), 1.5f, 1e-5f);
    DestroyObjectAndFree(system);
}

TEST(UVModuleRecord, SpriteTextureNameIsResolvedAtStart)
{
    ShaderPropertyName mainTex = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(mainTex, "_MainTex");
    // Without this check two unset names would also compare equal below.
    EXPECT_NE(mainTex, kShaderPropertyNameUnset);
    EXPECT_EQ(UVModuleSpriteTextureName(), mainTex);
}

// The stored layout as files hold it: each field's name, type and alignment mark, the sprite list down to
// its element's reference.
TEST(UVModuleRecord, StoredLayoutNamesItsFieldsInOrder)
{
    UVModule uv;
    UVModuleResetToDefaults(uv);
    // The two identifiers under the sprite are the 12 bytes per element that the round trip test
    // counts.
    EXPECT_EQ(ParticleTestTreeOutline(ParticleTestModuleTree(uv)),
        "enabled bool align\n"
        "mode int\n"
        "frameOverTime MinMaxCurve\n"
        "startFrame MinMaxCurve\n"
        "tilesX int\n"
        "tilesY int\n"
        "animationType int\n"
        "rowIndex int\n"
        "cycles float\n"
        "uvChannelMask int\n"
        "flipU float\n"
        "flipV float\n"
        "randomRow bool align\n"
        "sprites vector align\n"
        "  Array Array\n"
        "    size int\n"
        "    data SpriteData\n"
        "      sprite PPtr<Object>\n"
        "        m_FileID int\n"
        "        m_PathID SInt64\n");
}
