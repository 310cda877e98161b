/*
 * Checks how particles come to carry lights: selection at emission marks particles in the light
 * bits, each update builds one record per marked particle from a template light, and culling
 * offers those records to a camera. The fixture drives these stages by hand through Spawn and
 * Step, while the later tests run whole particle systems. Records move between an active list and
 * a free pool, and a record still held by a camera's list stays out of the pool. Selection keeps a
 * random state and a carry between calls, so tests that predict it seed the module first. A
 * template has to be in place before an update can build anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "Modules/Particles/ParticleModules/LightsModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/SubModule.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
// Makes the light the records are built from. Range 5 and intensity 2 are the base of the numbers
// expected further down, and the id 77 is there to show that records do not take it over.
SharedLightData* NewTemplate(int32_t type)
{
    // Raw memory with the object constructed in place, so the allocation and the object carry the
    // same memory label.
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemParticles, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* d = new (memory) SharedLightData(kMemParticles);
    d->m_Type = type;
    d->m_Range = 5.0f;
    d->m_Intensity = 2.0f;
    // Three different channels, so a swapped one would show.
    d->m_Color = ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f);
    d->m_LightInstanceID = 77;
    return d;
}

struct LightsFixture : ::testing::Test
{
    void SetUp() override
    {
        LightsModuleResetToDefaults(lights());
        lights().enabled = true;
        // Selection writes into these bits, so they have to exist before the first Spawn.
        w.particles.EnsureLightBits();
    }
    LightsModule& lights() { return w.modules.lights; }
    // n particles at x = 0, 1, 2, ..., at rest, size 1, white and opaque, half way through their life.
    void Spawn(size_t n)
    {
        ParticleStorage& p = w.particles;
        // New particles go behind those already there, so a second call continues the row of x
        // positions.
        const size_t first = p.GetParticleCount();
        ASSERT_TRUE(p.Resize(first + n));
        for (size_t i = first; i < first + n; ++i)
        {
            p.positionX[i] = float(i), p.positionY[i] = p.positionZ[i] = 0.0f;
            p.velocityX[i] = p.velocityY[i] = p.velocityZ[i] = 0.0f;
            p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
            p.sizeX[i] = 1.0f;
            p.color[i] = 0xFFFFFFFFu;
            // The factor is odd, so the seeds stay different after being cut to 32 bits.
            p.randomSeed[i] = uint32_t(i * 2654435761u);
            // Ages are in percent of the lifetime; the inverse of 0.5 below makes that lifetime 2
            // s.
            p.ageNormalised[i] = 50.0f;
            p.inverseStartLifetime[i] = 0.5f;
        }
        // Selection runs over the new particles alone, once per call, as it would after an
        // emission. Earlier particles keep their bits.
        LightsModuleSelectParticles(lights(), p, first, n);
    }
    // One character per particle in storage order, so a failed comparison shows which particle
    // differs.
    std::string Bits() const
    {
        std::string s;
        for (size_t i = 0; i < w.particles.GetParticleCount(); ++i)
            s += w.particles.lightBits.Test(i) ? '1' : '0';
        return s;
    }
    void Step() { LightsModuleUpdate(lights(), w.job, w.particles); }

    ParticleModuleJob w;
};
} // namespace

TEST_F(LightsFixture, SelectionByRatioAndDistribution)
{
    struct Case
    {
        bool random;
        float ratio;
        const char* bits; // after emitting 3 and then 5 particles
    } cases[] = {
        {true, 0.0f, "00000000"},
        {false, 0.0f, "00000000"},
        {false, 0.5f, "01010101"}, // the carry survives between emissions
        {false, 0.25f, "00010001"},
        {true, 1.0f, "11111111"},
    };
    for (const Case& c : cases)
    {
        w.particles.Resize(0);
        // Each case starts from an empty storage and the same random state.
        LightsModuleSeedRandom(lights(), 12345u);
        lights().randomDistribution = c.random;
        lights().ratio = c.ratio;
        Spawn(3);
        // At ratio 0.5 the first three give 010 and leave a carry of 0.5, so the fourth particle
        // is lit at once. Were the carry dropped between the calls, the result would be 01001010.
        Spawn(5);
        EXPECT_EQ(Bits(), c.bits) << "random " << c.random << " ratio " << c.ratio;
    }

    // Random selection repeats after reseeding with the same seed.
    lights().randomDistribution = true;
    lights().ratio = 0.5f;
    std::string runs[2];
    for (std::string& run : runs)
    {
        w.particles.Resize(0);
        LightsModuleSeedRandom(lights(), 99u);
        Spawn(32);
        run = Bits();
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Two equal strings prove little if they are all ones or all zeros, so both must occur.
    EXPECT_NE(runs[0].find('1'), std::string::npos);
    EXPECT_NE(runs[0].find('0'), std::string::npos);

    // One new particle in a group of four: random selection draws for all four slots, the even carry
    // advances once and leaves the padding unlit.
    for (bool random : {true, false})
    {
        w.particles.Resize(0);
        LightsModuleSeedRandom(lights(), 7u);
        // A second module with the same seed serves as the prediction: its draws are the ones the
        // selection should make.
        LightsModule reference;
        LightsModuleSeedRandom(reference, 7u);
        lights().randomDistribution = random;
        // Even selection at ratio 1 would light all four slots if the padding were counted, so
        // 1000 shows that it is not.
        lights().ratio = random ? 0.5f : 1.0f;
        ASSERT_TRUE(w.particles.Resize(4));
        LightsModuleSelectParticles(lights(), w.particles, 0, 1);
        std::string expected;
        for (int k = 0; k < 4; ++k)
            expected += random ? (LightsModuleRandom(reference) <= 0.5f ? '1' : '0') : (k == 0 ? '1' : '0');
        EXPECT_EQ(Bits(), expected) << "random " << random;
        if (random)
        {
            // The next draws agree only if the selection used up four draws for its single
            // particle.
            EXPECT_EQ(LightsModuleRandom(lights()), LightsModuleRandom(reference));
        }
    }
}

TEST(LightsModuleRecord, StoredValuesClampAndBindingsFollowTheTable)
{
    LightsModule m;
    LightsModuleResetToDefaults(m);
    EXPECT_EQ(m.maxLights, 20);
    EXPECT_TRUE(m.randomDistribution && m.useParticleColor && m.sizeAffectsRange && m.alphaAffectsIntensity);
    EXPECT_EQ(m.range.scalar, 1.0f);
    struct Case
    {
        // The first three fields are written to a record and the last three are expected back. NaN
        // loads as 0 for both the ratio and the range.
        float ratio, rangeScalar;
        int32_t maxLights;
        float expectRatio, expectRange;
        int32_t expectMax;
    } cases[] = {
        {2.0f, -3.0f, -4, 1.0f, 0.0f, 0},
        {0.3f, 4.0f, 7, 0.3f, 4.0f, 7},
        {NAN, NAN, 0, 0.0f, 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        m.ratio = c.ratio, m.range.scalar = c.rangeScalar, m.maxLights = c.maxLights;
        // The default is true, so reading false proves that the flag came from the record. The
        // flag left at true shows that the two were not swapped.
        m.useParticleColor = false;
        LightsModule read;
        ASSERT_TRUE(ParticleTestReadModule(read, ParticleTestModuleBytes(m)));
        EXPECT_EQ(read.ratio, c.expectRatio);
        EXPECT_EQ(read.range.scalar, c.expectRange);
        EXPECT_EQ(read.maxLights, c.expectMax);
        EXPECT_FALSE(read.useParticleColor);
        EXPECT_TRUE(read.alphaAffectsIntensity);
    }

    const ParticleTableBindings& b = LightsModulePropertyBindings();
    ASSERT_EQ(b.GetRowCount(), 10u);
    // Values are set by row number, so a row added in the middle would move the ones behind it;
    // these names fix the order.
    EXPECT_STREQ(b.GetRows()[3].path, "LightsModule.useParticleColor");
    EXPECT_STREQ(b.GetRows()[7].path, "LightsModule.rangeCurve.minScalar");
    EXPECT_STREQ(b.GetRows()[9].path, "LightsModule.intensityCurve.minScalar");
    // Set through the binding, the ratio is stored as given.
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    b.SetFloatValue(*system, 1, 3.0f);
    // Stays at 3, whereas a ratio of 2 read from a record above came back as 1: limits apply on
    // loading, not in the setter.
    EXPECT_EQ(system->GetModules().lights.ratio, 3.0f);
    DestroyObjectAndFree(system);
}

TEST_F(LightsFixture, RecordsArePlacedColouredAndSizedFromTheirParticles)
{
    lights().templateLightData = NewTemplate(kLightPoint);
    lights().ratio = 1.0f;
    // Even distribution at ratio 1 lights both particles without using the random state.
    lights().randomDistribution = false;
    // The cube root of 8 x 1 x 1 is 2, which multiplies the ranges below.
    w.state.systemScale = Vector3f(8, 1, 1); // k = 2
    Spawn(2);
    // Changed after Spawn, which would overwrite it, and before the step that reads it.
    w.particles.sizeX[1] = 2.0f;
    w.particles.color[1] = 0x80FF0000u; // blue, alpha 128
    Step();
    ASSERT_EQ(lights().activeLights.size(), 2u);
    const SharedLightData& a = *lights().activeLights[0];
    const SharedLightData& b = *lights().activeLights[1];
    EXPECT_EQ(a.m_LightToWorld.GetPosition().x, 0.0f);
    EXPECT_EQ(b.m_LightToWorld.GetPosition().x, 1.0f);
    EXPECT_EQ(b.m_LightToWorld.m_Data[0], 1.0f) << "point lights are not turned";
    EXPECT_FLOAT_EQ(a.m_Range, 2.0f * 5.0f);
    // Scale 2 x template range 5 x particle size 2 = 20; the first particle has size 1 and gets
    // 10.
    EXPECT_FLOAT_EQ(b.m_Range, 2.0f * 10.0f);
    // The template's red is 0.5, so a red of 1 shows that the particle's colour replaces the
    // template's and is not multiplied with it.
    EXPECT_EQ(a.m_Color.r, 1.0f);
    EXPECT_FLOAT_EQ(b.m_Color.b, 1.0f);
    EXPECT_EQ(b.m_Color.r, 0.0f);
    EXPECT_FLOAT_EQ(a.m_Intensity, 2.0f);
    // An alpha of 128 out of 255 brings the template's intensity of 2 down to about 1.004.
    EXPECT_FLOAT_EQ(b.m_Intensity, 2.0f * 128.0f / 255.0f);
    // A record needs an id of its own, as several lights come from one template.
    EXPECT_NE(a.m_LightInstanceID, 77);
    EXPECT_EQ(a.m_Type, kLightPoint);

    // Without the particle's colour the template's stays; the next step reuses the pooled records.
    lights().useParticleColor = lights().alphaAffectsIntensity = lights().sizeAffectsRange = false;
    const SharedLightData* first = lights().activeLights[0];
    Step();
    ASSERT_EQ(lights().activeLights.size(), 2u);
    EXPECT_TRUE(lights().activeLights[0] == first || lights().activeLights[1] == first);
    EXPECT_EQ(lights().activeLights[0], first) << "the pool hands its records out in order, each particle keeping its own";
    EXPECT_EQ(lights().activeLights[0]->m_Color.g, 0.25f);
    EXPECT_FLOAT_EQ(lights().activeLights[1]->m_Intensity, 2.0f);
    // The second particle still has size 2, but with its influence turned off just scale 2 x range
    // 5 is left.
    EXPECT_FLOAT_EQ(lights().activeLights[1]->m_Range, 10.0f);
}

// A record taken back from the pool follows the template's settings as they are now, not as they were when
// the record was made.
TEST_F(LightsFixture, PooledRecordsFollowTheTemplatesCurrentSettings)
{
    SharedLightData* templ = NewTemplate(kLightSpot);
    lights().templateLightData = templ;
    lights().ratio = 1.0f;
    Spawn(1);
    // The first step makes the record, before the template is changed below.
    Step();
    ASSERT_EQ(lights().activeLights.size(), 1u);
    const SharedLightData* record = lights().activeLights[0];

    templ->m_RenderMode = kLightRenderModeImportant;
    // Set straight on the template data, with no setter to work anything out. The two
    // trigonometric values below are therefore written by hand to fit the angle of 60: cot 30° =
    // 1.732 and 1 / cos 30° = 1.155.
    templ->m_Lightmapping = 1;
    templ->m_BakingOutput.lightmappingMask = 3;
    templ->m_AreaSize = Vector2f(4.0f, 2.0f);
    templ->m_AreaRange = 6.5f;
    templ->m_SpotAngle = 60.0f;
    templ->m_SpotCotangent = 1.7320508f;
    templ->m_SpotInverseCosine = 1.1547005f;
    templ->m_BounceIntensity = 0.25f;
    templ->m_CullingMask = 0x10u;
    Step();
    ASSERT_EQ(lights().activeLights.size(), 1u);
    // The same address shows that the record came back from the pool. A newly made one would have
    // the new settings anyway and prove nothing.
    ASSERT_EQ(lights().activeLights[0], record);
    EXPECT_EQ(record->m_RenderMode, kLightRenderModeImportant);
    EXPECT_EQ(record->m_Lightmapping, 1);
    EXPECT_EQ(record->m_BakingOutput.lightmappingMask, 3);
    EXPECT_EQ(record->m_AreaSize.x, 4.0f);
    EXPECT_EQ(record->m_AreaSize.y, 2.0f);
    EXPECT_EQ(record->m_AreaRange, 6.5f);
    EXPECT_EQ(record->m_SpotAngle, 60.0f);
    EXPECT_EQ(record->m_SpotCotangent, 1.7320508f);
    EXPECT_EQ(record->m_SpotInverseCosine, 1.1547005f);
    EXPECT_EQ(record->m_BounceIntensity, 0.25f);
    EXPECT_EQ(record->m_CullingMask, 0x10u);
}

// A light's colour is its particle's displayed colour, tinted one particle at a time by the colour modules
// (c (g + 1) >> 8): a blue channel of 3 under half a tint keeps 1.
TEST_F(LightsFixture, ColoursComeFromTheColourModulesOneParticleForms)
{
    lights().templateLightData = NewTemplate(kLightPoint);
    lights().ratio = 1.0f;
    lights().randomDistribution = false;
    w.modules.color.enabled = w.modules.colorBySpeed.enabled = true;
    MinMaxGradientReset(w.modules.color.gradient, kMinMaxGradientColor);
    MinMaxGradientReset(w.modules.colorBySpeed.gradient, kMinMaxGradientColor);
    // Only blue is halved, to 128 in bytes.
    w.modules.colorBySpeed.gradient.maxColor = ColorRGBA(1.0f, 1.0f, 0.5f, 1.0f);
    Spawn(1);
    // Red is in the lowest byte and alpha in the highest, so this is a blue of 3 at full alpha.
    w.particles.color[0] = 0xFF030000u;
    Step();
    ASSERT_EQ(lights().activeLights.size(), 1u);
    // 3 x 129 >> 8 = 387 >> 8 = 1, where rounding 3 x 128 / 255 = 1.5 would give 2.
    EXPECT_FLOAT_EQ(lights().activeLights[0]->m_Color.b, 1.0f / 255.0f);
}

TEST_F(LightsFixture, TheLightTakesTheParticlesTintedColourRoundedAsOneParticle)
{
    lights().templateLightData = NewTemplate(kLightPoint);
    // Random distribution is still on here, but at ratio 1 it lights every particle.
    lights().ratio = 1.0f;
    ParticleSystemModuleSet& m = w.modules;
    for (MinMaxGradient* g : {&m.color.gradient, &m.colorBySpeed.gradient})
    {
        MinMaxGradientReset(*g, kMinMaxGradientColor);
        g->maxColor = ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f); // 128 in bytes
    }
    struct Case
    {
        // With both on, the tints follow one another: 255 x 129 >> 8 = 128, then 128 x 129 >> 8 =
        // 64.
        bool overLifetime, bySpeed;
        uint32_t particleColor;
        int expected; // every channel, in bytes
    } cases[] = {
        {true, false, 0xFFFFFFFFu, 128},
        {false, true, 0xFFFFFFFFu, 128},
        {true, true, 0xFFFFFFFFu, 64},
        // c (g + 1) >> 8: the bulk tint would round 1 x 128 / 255 up to 1.
        {false, true, 0x01010101u, 0},
        {false, false, 0x01010101u, 1},
    };
    for (const Case& c : cases)
    {
        m.color.enabled = c.overLifetime;
        m.colorBySpeed.enabled = c.bySpeed;
        // Emptied first, so the one new particle takes slot 0 and no light is left over from the
        // last case.
        w.particles.Resize(0);
        Spawn(1);
        w.particles.color[0] = c.particleColor;
        Step();
        ASSERT_EQ(lights().activeLights.size(), 1u);
        const SharedLightData& light = *lights().activeLights[0];
        EXPECT_EQ(light.m_Color.r, c.expected / 255.0f) << c.overLifetime << c.bySpeed << " colour " << c.particleColor;
        EXPECT_EQ(light.m_Color.a, c.expected / 255.0f);
        // The intensity follows the tinted alpha, not the particle's own: with both tints on it is
        // 2 x 64 / 255.
        EXPECT_FLOAT_EQ(light.m_Intensity, 2.0f * float(c.expected) / 255.0f);
    }
}

TEST_F(LightsFixture, SpotRecordsAimAlongVelocityOrTheSystemXAxis)
{
    lights().templateLightData = NewTemplate(kLightSpot);
    lights().ratio = 1.0f;
    // A quarter turn about y: the system's x axis points along world -z; the system sits at z = 10.
    Matrix4x4f turn = Matrix4x4f::identity;
    // Columns are stored one after another: entries 0 to 2 are the x axis, 8 to 10 the z axis and
    // 12 to 14 the position.
    turn.m_Data[0] = 0.0f, turn.m_Data[2] = -1.0f;
    turn.m_Data[8] = 1.0f, turn.m_Data[10] = 0.0f;
    turn.m_Data[14] = 10.0f;
    w.state.simulationToWorld = turn;
    Spawn(2);
    // Only the second particle moves, so the first has no velocity to aim along and falls back to
    // the system's x axis. A turn about y leaves straight up as it is.
    w.particles.velocityY[1] = 3.0f;
    Step();
    ASSERT_EQ(lights().activeLights.size(), 2u);
    // The light's forward (z) column: the system's x axis turned into the world, (0, 0, -1).
    const Matrix4x4f& rest = lights().activeLights[0]->m_LightToWorld;
    EXPECT_NEAR(rest.m_Data[8], 0.0f, 1e-5f);
    EXPECT_NEAR(rest.m_Data[10], -1.0f, 1e-5f);
    // The first particle is at the system's origin, so its light sits at the system's own z of 10.
    EXPECT_NEAR(rest.GetPosition().z, 10.0f, 1e-5f);
    const Matrix4x4f& up = lights().activeLights[1]->m_LightToWorld;
    EXPECT_NEAR(up.m_Data[9], 1.0f, 1e-5f) << "straight up needs the second up vector";
    // The inverse goes with it.
    const Vector3f back = lights().activeLights[1]->m_WorldToLight.MultiplyPoint3(up.GetPosition());
    // Taking the light's own position into its own space must give the origin.
    EXPECT_NEAR(Magnitude(back), 0.0f, 1e-4f);
}

TEST_F(LightsFixture, CullingOffersAtMostMaxLightsAndHeldRecordsStayActive)
{
    lights().templateLightData = NewTemplate(kLightPoint);
    lights().ratio = 1.0f;
    Spawn(10);
    Step();
    LightCameraPlane plane = {Vector3f(0, 0, 1), 0.0f, 1000.0f, false, 0xFFFFFFFFu};
    LightCullingCamera camera;
    struct Case
    {
        int32_t maxLights, lightType;
        // A limit of 0 means no limit, so all ten are offered. Asking for spot lights gives none,
        // since the records here are point lights.
        size_t offered;
    } cases[] = {{3, kLightPoint, 3}, {0, kLightPoint, 10}, {3, kLightSpot, 0}};
    for (const Case& c : cases)
    {
        lights().maxLights = c.maxLights;
        // A fresh list for each case. It goes out of scope at the end of the round and lets go of
        // its records, so nothing is held when the step further down counts them.
        ActiveLightList list;
        int32_t counter = 0;
        LightsModuleCullLights(lights(), plane, camera, list, counter, c.lightType);
        ASSERT_EQ(list.lights.size(), c.offered);
        EXPECT_EQ(counter, int32_t(c.offered));
        for (size_t i = 0; i < c.offered; ++i)
            EXPECT_EQ(list.lights[i].lightData, lights().activeLights[i]) << "in the order of the records";
    }
    {
        // While a camera holds three records, the next step takes seven from the pool and makes three anew.
        lights().maxLights = 3;
        ActiveLightList held;
        int32_t counter = 0;
        LightsModuleCullLights(lights(), plane, camera, held, counter, kLightPoint);
        Step();
        // Three held records stay active and the step needs ten more: seven come back through the
        // pool and three are new, so 3 + 10 = 13 and the pool is empty.
        EXPECT_EQ(lights().activeLights.size(), 13u);
        EXPECT_EQ(lights().freeLights.size(), 0u);
    }
    // The list has gone out of scope, so the 13 records can return; ten are taken again and three
    // stay free.
    Step();
    EXPECT_EQ(lights().activeLights.size(), 10u);
    EXPECT_EQ(lights().freeLights.size(), 3u);

    // A record too dim is never offered.
    lights().intensity.scalar = 0.0f;
    // A record gets its intensity when it is built, so the change needs a step before culling can
    // see it.
    Step();
    ActiveLightList list;
    int32_t counter = 0;
    LightsModuleCullLights(lights(), plane, camera, list, counter, kLightPoint);
    EXPECT_TRUE(list.lights.empty());
}

TEST_F(LightsFixture, ANewTemplateLightEmptiesThePools)
{
    Light* light = ObjectProduce<Light>();
    light->Reset();
    // The id is what the module compares to tell one template light from another.
    light->GetWritableLightData().m_LightInstanceID = 5;
    lights().light = PPtr<Light>(light);
    lights().ratio = 1.0f;
    // Copies the light's data into the template and remembers its id. The steps below build from
    // that template, not from the light itself.
    LightsModuleRefreshTemplate(lights());
    ASSERT_NE(lights().templateLightData, nullptr);
    EXPECT_EQ(lights().templateLightID, 5);
    Spawn(4);
    Step();
    Step();
    EXPECT_EQ(lights().activeLights.size(), 4u);
    LightsModuleRefreshTemplate(lights());
    EXPECT_EQ(lights().activeLights.size(), 4u) << "the same template keeps the pools";
    light->GetWritableLightData().m_LightInstanceID = 6;
    LightsModuleRefreshTemplate(lights());
    // Both lists are emptied as soon as the id differs, with no step in between, so no record of
    // the old light is left.
    EXPECT_TRUE(lights().activeLights.empty());
    EXPECT_TRUE(lights().freeLights.empty());

    // Without a template light nothing is built.
    lights().light = PPtr<Light>();
    LightsModuleRefreshTemplate(lights());
    Step();
    EXPECT_TRUE(lights().activeLights.empty());
    LightsModuleRelease(lights());
    DestroyObjectAndFree(light);
}

TEST(LightsModuleSystem, RecordsSitOnTheParticlesInEverySimulationSpace)
{
    // Made once outside the loop and used by both systems, so it is destroyed after them.
    Light* light = ObjectProduce<Light>();
    light->Reset();
    for (int32_t space : {kParticleSimulationWorld, kParticleSimulationLocal})
    {
        LogCapture quiet; // the renderer the reset asks for is not linked here
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Lit", components);
        // Away from the origin, so a record placed with untransformed local coordinates would sit
        // at x = 0 and fail.
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(5, 0, 0));
        ParticleSystem* s = go->QueryComponent<ParticleSystem>();
        ParticleSystemModuleSet& m = s->GetModules();
        s->GetSettings().startDelay.scalar = 0.0f;
        s->GetSettings().simulationSpace = space;
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 10.0f);
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveScalar, 1.0f);
        ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 0.0f);
        // Without a shape the particles start at the emitter itself and fly straight along z.
        m.shape.enabled = false;
        m.emission.enabled = true;
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 0.0f);
        // One burst of four at time 0 and no rate, so the number of particles is known. The
        // lifetime of 10 s keeps them alive through the 0.5 s.
        m.emission.burstCount = 1;
        m.emission.bursts[0].time = 0.0f;
        ResetMinMaxCurve(m.emission.bursts[0].count, kMinMaxCurveScalar, 4.0f);
        m.emission.bursts[0].cycleCount = 1;
        m.lights.enabled = true;
        m.lights.ratio = 1.0f;
        m.lights.light = PPtr<Light>(light);
        ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 0.5f);

        const ParticleStorage& p = s->GetParticles();
        ASSERT_EQ(p.GetParticleCount(), 4u) << space;
        ASSERT_EQ(m.lights.activeLights.size(), 4u) << space;
        for (size_t i = 0; i < 4; ++i)
        {
            // The particles fly along z from the emitter, which sits at x = 5 in the world.
            const Vector3f at = m.lights.activeLights[i]->m_LightToWorld.GetPosition();
            EXPECT_NEAR(at.x, 5.0f, 1e-4f) << "space " << space << " particle " << i;
            // The emitter is moved along x and not turned, so z is the same number in local and in
            // world space and can be compared directly.
            EXPECT_NEAR(at.z, p.positionZ[i], 1e-5f) << "space " << space << " particle " << i;
            // Half a second at speed 1 is a way of about 0.5. This makes sure the records follow
            // the moved particles, not the point of emission.
            EXPECT_GT(at.z, 0.4f);
        }
        DestroyGameObjectHierarchy(*go);
    }
    DestroyObjectAndFree(light);
}

// Emission fills whole groups of four; the even selection counts the new particles alone, so one particle an
// emission at ratio 0.5 still gives every other particle a light, and random selection draws for the whole
// group, from the system's seed: the particle of each emission takes the first of four draws.
TEST(LightsModuleSystem, SelectionCountsOnlyTheEmittedParticles)
{
    struct Case
    {
        bool random;
        // Three at 150 means a step of 0.02 s, so at a rate of 10 one particle comes every fifth
        // step.
        float rate; // one particle a step at 10, three at 150
    } cases[] = {{false, 10.0f}, {false, 150.0f}, {true, 10.0f}};
    for (const Case& c : cases)
    {
        LogCapture quiet; // the renderer the reset asks for is not linked here
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Lit", components);
        ParticleSystem* s = go->QueryComponent<ParticleSystem>();
        ParticleSystemModuleSet& m = s->GetModules();
        s->GetSettings().startDelay.scalar = 0.0f;
        // Long enough that nobody dies within the second. A death would move other particles into
        // the gap and break the order compared below.
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 10.0f);
        m.emission.enabled = true;
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, c.rate);
        m.lights.enabled = true;
        m.lights.randomDistribution = c.random;
        m.lights.ratio = 0.5f;
        ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 1.0f);

        const ParticleStorage& p = s->GetParticles();
        ASSERT_GT(p.GetParticleCount(), 8u) << c.rate;
        std::string bits, expected;
        LightsModule reference;
        // The prediction starts from the seed the system holds after the simulation, the same one
        // its selection was started from.
        LightsModuleSeedRandom(reference, s->GetSettings().randomSeed);
        for (size_t i = 0; i < p.GetParticleCount(); ++i)
        {
            bits += p.lightBits.Test(i) ? '1' : '0';
            // The carry reaches 1 on every second particle, so the odd indices are lit.
            bool on = i % 2 == 1;
            if (c.random)
            {
                on = LightsModuleRandom(reference) <= 0.5f;
                // The three draws for the padding of the group are thrown away, so the next
                // particle starts at the next group's first draw.
                for (int padding = 0; padding < 3; ++padding)
                    LightsModuleRandom(reference);
            }
            expected += on ? '1' : '0';
        }
        // Several particles an emission leave the group's last ones moved to the front: only the count holds.
        if (c.rate == 10.0f)
        {
            EXPECT_EQ(bits, expected) << "random " << c.random;
        }
        EXPECT_EQ(std::count(bits.begin(), bits.end(), '1'), std::count(expected.begin(), expected.end(), '1'))
            << "random " << c.random << " rate " << c.rate;
        DestroyGameObjectHierarchy(*go);
    }
}

// A sub-emitter's first particles after a restart are chosen in its spawner's job, before its own
// preparation: the spawner's restart has already started the child's selection from the child's seed of
// that moment, and a seed the child draws afterwards (its own play as a sub-emitter) changes nothing.
TEST(LightsModuleSystem, ASpawnersRestartSeedsItsChildsSelection)
{
    LogCapture quiet; // the renderer the reset asks for is not linked here
    const char* components[] = {"Transform", "ParticleSystem", nullptr};
    GameObject* parentObject = CreateGameObjectWithComponents("Parent", components);
    GameObject* childObject = CreateGameObjectWithComponents("Child", components);
    ParticleSystem* parent = parentObject->QueryComponent<ParticleSystem>();
    ParticleSystem* child = childObject->QueryComponent<ParticleSystem>();
    SubModule& sub = parent->GetModules().sub;
    sub.enabled = true;
    // Ties the child to the parent by its instance id; the parent's restart reaches the child
    // through this record.
    sub.subEmitters.push_back(SubEmitterRecord{child->GetInstanceID(), 0, 0});
    LightsModule& lights = child->GetModules().lights;
    lights.enabled = true;
    LightsModuleSeedRandom(lights, 1u);
    // With one draw taken from another seed, the state matches neither 4242 nor 777, so a restart
    // that left it alone would be noticed.
    LightsModuleRandom(lights); // a state left by an earlier play
    child->GetSettings().randomSeed = 4242u;
    // The child's seed is 4242 at this moment and becomes 777 just after. The order of these three
    // lines is what the test is about.
    parent->RestartModules();
    child->GetSettings().randomSeed = 777u;

    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    // The parent's preparation comes after the seed change; had it seeded the child again, the
    // state would follow 777.
    PrepareUpdateJobData(job);
    LightsModule reference;
    LightsModuleSeedRandom(reference, 4242u);
    // Compares the state itself, word by word, since drawing from it would change it.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(lights.lightRandom[k], reference.lightRandom[k]) << k;
    // The job was set up from the parent, so it is released while both objects still exist.
    ParticleModuleOps::releaseJob(job);
    DestroyGameObjectHierarchy(*childObject);
    DestroyGameObjectHierarchy(*parentObject);
}
