/*
 * Exercises what the particle modules share: random draws, a module's stored form, property
 * bindings, the table of module operations and the seeding of module generators. The tests run in
 * one global object environment, registered during static initialisation so that it exists before
 * the first test starts. Tests that need a system produce one, reach into its module set and
 * settings, and destroy it at the end. Bindings are tested twice, through a small local table for
 * the value rules and through the registered tables looked up by path hash. The last test steps
 * two systems side by side and compares their generators afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <zlib.h>

#include "Modules/Particles/ParticleModules/ParticleLanes.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystemPropertyBinding.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
// With the message handler, as at start-up: the mesh a shape emits from tells its system of changes.
ObjectTestEnvironmentHooks WithMessages()
{
    // Order matters between the two hooks: the first initialises the handler from the type
    // registry, the second resolves that same handler once the class initializers have run.
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = [] { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); };
    hooks.afterClassInitializers = [] { MessageHandlerResolve(GetMessageHandler()); };
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(WithMessages()));

// An independent reference for the path hashes: plain CRC-32 from zlib, started at 0. The length
// comes from strlen, so the terminating zero is not hashed, and a change of letter case gives a
// different hash.
uint32_t ZlibCrc(const char* path) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(path), static_cast<uInt>(std::strlen(path)))); }

TEST(ParticleModuleFramework, RandomDrawsStepOneGeneratorFromSeedPlusSalt)
{
    // Seed 0xFFFFFFFF makes the sum with the salt wrap: 0xFFFFFFFF + 0x9E3779B9 gives 0x9E3779B8
    // in 32 bits.
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 123456789u})
    {
        float three[3];
        DrawParticleRandom3(seed, 0x9E3779B9u, three);
        // The single draw must be the first of the three, so code that needs one value and code
        // that needs three agree on it for the same seed and salt.
        EXPECT_EQ(three[0], DrawParticleRandom(seed, 0x9E3779B9u));
        // The same generator stepped on: seeded with the wrapped sum, read 23 bits at a time.
        ParticleRandom random;
        random.Seed(seed + 0x9E3779B9u);
        for (float v : three)
        {
            // The mask keeps the low 23 bits and the factor scales them to 0..1. The largest
            // value, 8388607, times the factor rounds to exactly 1.0f, which is why the upper
            // bound below is inclusive.
            EXPECT_EQ(v, static_cast<float>(random.Next() & 0x7FFFFFu) * 1.192093e-7f);
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

#if PARTICLE_LANES
// The four-lane draw of the vector paths is the scalar draw, bit for bit, wrapping sums included.
TEST(ParticleModuleFramework, FourLaneDrawsMatchTheScalarDraw)
{
    // Two groups of four. 0x7FFFFFFF and 0x80000000 lie on either side of the sign bit, which
    // matters because SSE2 treats 32-bit lanes as signed when it converts or compares them.
    const uint32_t seeds[8] = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 123456789u, 0x7FFFFFFFu, 2654435761u, 42u};
    for (uint32_t salt : {0u, 0x9E3779B9u, 0xFFFFFFFFu})
        for (int first = 0; first < 8; first += 4)
        {
            float lanes[4];
            // The unaligned store is needed because a plain float array is not guaranteed the
            // 16-byte alignment that _mm_store_ps demands.
            _mm_storeu_ps(lanes, ParticleRandom4FromSeeds(seeds + first, salt));
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(lanes[k], DrawParticleRandom(seeds[first + k], salt)) << seeds[first + k] << " salt " << salt;
        }
}
#endif

TEST(ParticleModuleFramework, EnabledAloneStreamsAsFourBytes)
{
    SizeModule size;
    size.enabled = true;
    // With every entry of the table null, no module operation can add fields of its own, which
    // leaves the switch as the only thing to stream.
    ParticleModuleHooks none = {};
    SetParticleModuleHooks(&none);
    const std::vector<uint8_t> fixture = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "EnabledOnlyModule.hex"));
    // One byte for the bool and three of padding, since the switch is marked to align the stream
    // to four bytes.
    ASSERT_EQ(fixture.size(), 4u);
    EXPECT_EQ(ParticleTestModuleBytes(size), fixture);
    SizeModule read;
    // Starts as false so that the true expected below can only have come from the bytes.
    read.enabled = false;
    EXPECT_TRUE(ReadValueFromMemory(read, fixture.data(), fixture.size()));
    EXPECT_TRUE(read.enabled);
    SetParticleModuleHooks(nullptr);
}

TEST(ParticleModuleFramework, EachModuleIsOneFieldOfItsClassAndAnAbsentOneKeepsItsValuesButIsChecked)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    TypeTree built;
    BuildTypeTree(*system, "ParticleSystem", built, 0);
    // Node 0 is the root, so the search for the field starts at 1.
    uint32_t node = 1;
    while (node < built.NodeCount() && std::string(built.GetString(built.Node(node).m_NameStrOffset)) != "ClampVelocityModule")
        ++node;
    // Covers two failures at once: the name was not found (node equals the count), or it was found
    // on the last node, which leaves no child to look at.
    ASSERT_LT(node + 1, built.NodeCount());
    EXPECT_STREQ(built.GetString(built.Node(node).m_TypeStrOffset), "ClampVelocityModule");
    // Nodes are stored depth first, so a field's first child directly follows it; the level check
    // below confirms that this node is a child and not the next sibling.
    const TypeTreeNode& enabled = built.Node(node + 1);
    EXPECT_EQ(enabled.m_Level, built.Node(node).m_Level + 1);
    EXPECT_STREQ(built.GetString(enabled.m_NameStrOffset), "enabled");
    EXPECT_STREQ(built.GetString(enabled.m_TypeStrOffset), "bool");
    // The size is that of the value alone. The three padding bytes show only in the align flag.
    EXPECT_EQ(enabled.m_ByteSize, 1);
    EXPECT_NE(enabled.m_MetaFlag & kAlignBytesFlag, 0u);

    // A file that stores only the velocity module: every other module keeps what it held, and its check
    // after the transfer still runs.
    ParticleTestTree t("ParticleSystem", 5);
    // Add returns the new node's index, which then serves as the parent of the switch. The size is
    // -1 because a composite has no fixed size of its own here.
    const uint32_t velocity = t.Add(0, "VelocityModule", "VelocityModule", -1);
    t.Add(velocity, "enabled", "bool", 1, kAlignBytesFlag);
    ParticleTestBytes b;
    b.U8(1).U8(0).U8(0).U8(0);
    // These values are set before the read so that a kept value can be told from a reset one. The
    // dampen of 1.5 is out of range on purpose: it must come back as 1.0, which only the check
    // after the transfer can cause, as the bytes hold nothing for this module.
    ClampVelocityModule& clamp = system->GetModules().clampVelocity;
    clamp.separateAxis = true;
    clamp.dampen = 1.5f;
    ResetMinMaxCurve(clamp.drag, kMinMaxCurveScalar, 3.0f);
    ParticleTestConvertingRead(*system, "ParticleSystem", t.tree, b.data);
    EXPECT_TRUE(system->GetModules().velocity.enabled);
    EXPECT_TRUE(clamp.separateAxis);
    EXPECT_EQ(clamp.drag.scalar, 3.0f);
    EXPECT_EQ(clamp.dampen, 1.0f);
    DestroyObjectAndFree(system);
}

// A table over fields of every kind, read and written through the generic rules.
const ParticleBindingRow kTestRows[] = {
    PARTICLE_BIND_BOOL("Test.flag", emission.enabled),
    PARTICLE_BIND_INT("Test.tiles", uv.tilesX),
    PARTICLE_BIND_FLOAT("Test.multiplier", externalForces.multiplier),
    PARTICLE_BIND_CURVE("Test.curve", velocity.x),
    PARTICLE_BIND_GRADIENT("Test.color", color.gradient),
    PARTICLE_BIND_SETTINGS("Test.looping", kParticleBindingBool, looping),
};
// A value index is not the position in the list above, because a curve spans two indices and a
// gradient eight. Flag is 0, tiles 1, multiplier 2, the curve 3 (scalar) and 4 (lower constant),
// the gradient 5 to 8 (minColor) and 9 to 12 (maxColor), looping 13. The first index past the end
// is therefore 14.
const ParticleTableBindings kTestBindings(kTestRows);

TEST(ParticleModuleFramework, TableRowsFollowTheValueRules)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    ParticleSystemModuleSet& m = system->GetModules();
    struct Case
    {
        int64_t index;
        float set, read;
    };
    // The order of the cases counts. A bool goes by magnitude, not sign: 0.0009 still reads as off
    // and 0.002 as on. An int is cut towards zero, so -2.7 gives -2; NaN and 1e20 fit no int and
    // leave that -2 in place. Floats pass unchanged, infinity included. Looping is written last as
    // 1, which the direct check after the loop relies on.
    const Case cases[] = {
        {0, 0.0005f, 0.0f}, {0, -0.002f, 1.0f}, {0, 0.002f, 1.0f}, {0, -0.0009f, 0.0f},
        {1, 3.9f, 3.0f}, {1, -2.7f, -2.0f}, {1, std::nanf(""), -2.0f}, {1, 1e20f, -2.0f},
        {2, -1e9f, -1e9f}, {2, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
        {3, 4.0f, 4.0f}, {4, -3.0f, -3.0f},
        {5, 0.25f, 0.25f}, {8, 0.5f, 0.5f}, {9, 0.125f, 0.125f}, {12, 2.0f, 2.0f},
        {13, 0.0f, 0.0f}, {13, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        kTestBindings.SetFloatValue(*system, c.index, c.set);
        const float got = kTestBindings.GetFloatValue(*system, c.index);
        EXPECT_TRUE(got == c.read || (std::isnan(got) && std::isnan(c.read))) << "row " << c.index << " set " << c.set << " read " << got;
    }
    // The loop reads back through the same table, so a wrong offset used both ways would go
    // unnoticed there. Looking at the members themselves shows that the values landed in the right
    // fields.
    EXPECT_EQ(m.color.gradient.minColor.r, 0.25f);
    EXPECT_EQ(m.color.gradient.minColor.a, 0.5f);
    EXPECT_EQ(m.color.gradient.maxColor.r, 0.125f);
    EXPECT_EQ(m.color.gradient.maxColor.a, 2.0f);
    EXPECT_TRUE(system->GetSettings().looping);

    // Outside the table: reads 0, writes nothing.
    EXPECT_EQ(kTestBindings.GetFloatValue(*system, -1), 0.0f);
    EXPECT_EQ(kTestBindings.GetFloatValue(*system, 14), 0.0f);
    kTestBindings.SetFloatValue(*system, 14, 7.0f);
    DestroyObjectAndFree(system);
}

TEST(ParticleModuleFramework, CurveScaleRebuildsAtOnceAndLowerConstantLeavesTheFlag)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    MinMaxCurve& curve = system->GetModules().velocity.x;
    // With flat tangents the keys 1 and 3 meet halfway at 2, so the sample at 0.5 is about 2 under
    // scale 1 and about 4 once the scale is 2.
    ParticleTestCurve(curve, 1.0f, {Keyframe{0.0f, 1.0f, 0.0f, 0.0f}, Keyframe{1.0f, 3.0f, 0.0f, 0.0f}});
    ASSERT_TRUE(curve.IsOptimized());
    const float before = EvaluateMinMaxCurve(curve, 0.5f, 0.0f);
    kTestBindings.SetFloatValue(*system, 3, 2.0f);
    // Evaluated straight after the write with no Rebuild call in between, so the setter itself
    // must have refreshed the optimized form.
    EXPECT_NEAR(EvaluateMinMaxCurve(curve, 0.5f, 0.0f), 2.0f * before, 1e-5f);

    // These keys can be optimized, as asserted above, so a rebuild would turn the flag on again.
    // Clearing it first makes a rebuild visible.
    curve.SetOptimized(false);
    kTestBindings.SetFloatValue(*system, 4, 9.0f);
    EXPECT_FALSE(curve.IsOptimized()) << "the lower constant rebuilds nothing";
    EXPECT_EQ(curve.minScalar, 9.0f);
    DestroyObjectAndFree(system);
}

TEST(ParticleModuleFramework, RegisteredPathsHashAsCrc32AndSortBySignedHash)
{
    // The binding must be created before it is fetched, as the pointer is dereferenced at once.
    CreateParticleSystemPropertyBinding();
    const ParticleSystemPropertyBinding& binding = *GetParticleSystemPropertyBinding();
    EXPECT_NE(binding.FindModulePropertyBinding(ZlibCrc("EmissionModule.enabled")), nullptr);
    EXPECT_EQ(binding.FindModulePropertyBinding(ZlibCrc("emissionModule.enabled")), nullptr);
    EXPECT_EQ(binding.FindModulePropertyBinding(ZlibCrc("InitialModule.enabled")), nullptr) << "the main module has no switch";
    // Main module paths carry no module prefix, unlike "EmissionModule.enabled".
    const ModulePropertyBindingRecord* looping = binding.FindModulePropertyBinding(ZlibCrc("looping"));
    ASSERT_NE(looping, nullptr);
    EXPECT_EQ(looping->index, 0);

    // Every row of every table is there under its own index, and only those, served by the binding's own
    // copy of that module's table.
    size_t rows = 0;
// Expanded once per bindable module, with `rows` running on across the expansions. The two address
// checks require the table object to lie inside the binding itself, while its row array is the one
// the module's own table uses. Only bool rows get the bool value type; int rows are animated as
// floats like the rest.
#define PARTICLE_COUNT_TABLE(Class) \
    for (size_t i = 0; i < Class##PropertyBindings().GetRowCount(); ++i, ++rows) \
    { \
        const ParticleBindingRow& row = Class##PropertyBindings().GetRows()[i]; \
        const ModulePropertyBindingRecord* record = binding.FindModulePropertyBinding(ZlibCrc(row.path)); \
        ASSERT_NE(record, nullptr) << row.path; \
        EXPECT_EQ(static_cast<const ParticleTableBindings*>(record->bindings)->GetRows(), Class##PropertyBindings().GetRows()) << row.path; \
        EXPECT_GE(reinterpret_cast<const char*>(record->bindings), reinterpret_cast<const char*>(&binding)) << row.path; \
        EXPECT_LT(reinterpret_cast<const char*>(record->bindings), reinterpret_cast<const char*>(&binding + 1)) << row.path; \
        EXPECT_EQ(record->index, static_cast<int64_t>(i)) << row.path; \
        EXPECT_EQ(record->valueType, row.kind == kParticleBindingBool ? &kAnimationBoolValue : &kAnimationFloatValue) << row.path; \
    }
    // The lookups show that no row is missing; the total compared afterwards shows that no record
    // is left over.
    PARTICLE_BINDABLE_MODULES(PARTICLE_COUNT_TABLE)
#undef PARTICLE_COUNT_TABLE
    EXPECT_EQ(binding.GetRecords().size(), rows);
}
// An entry the modules leave empty silently runs the core's fallback (or nothing), so every operation and
// stage must be filled by some module, and every module with stored fields beyond its switch has its
// transfers and defaults.
TEST(ParticleModuleFramework, ModulesFillEveryOperation)
{
    const ParticleModuleHooks hooks = MakeParticleModuleHooks();
    // Left empty on purpose: the core's own pass serves (deaths' sub-emitter requests, the collision and
    // trigger messages).
    const std::set<std::string> servedByTheCore = {"particleDies", "sendMessages"};
// The included list expands these macros once per entry, so an operation or stage added there is
// tested without an edit here. A name in the exempt set passes before its hook is looked at.
#define PARTICLE_MODULE_OP(name, Return, params, args, fallback) EXPECT_TRUE(servedByTheCore.count(#name) || hooks.name != nullptr) << #name;
#define PARTICLE_MODULE_RANGE_STAGE(name, when, fallback) EXPECT_NE(hooks.stage[kParticleStage##name], nullptr) << "stage " #name;
#define PARTICLE_MODULE_SIZE_STAGE(name, when) EXPECT_NE(hooks.size[kParticleSizeStage##name], nullptr) << "size stage " #name;
#include "Modules/Particles/ParticleModuleOps.def"
// The last three lines are implications: a module whose flag is false in the list passes without
// its hook being examined, and one whose flag is true must have filled it. The reset and the five
// transfers are required of each listed module.
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) \
    EXPECT_NE(hooks.reset[kParticleModule##Class], nullptr) << #Class; \
    EXPECT_NE(hooks.transferBinaryStreamReader[kParticleModule##Class], nullptr) << #Class; \
    EXPECT_NE(hooks.transferBinaryStreamWriter[kParticleModule##Class], nullptr) << #Class; \
    EXPECT_NE(hooks.transferTypeTreeBuilder[kParticleModule##Class], nullptr) << #Class; \
    EXPECT_NE(hooks.transferConvertingReader[kParticleModule##Class], nullptr) << #Class; \
    EXPECT_NE(hooks.transferPPtrRemapper[kParticleModule##Class], nullptr) << #Class; \
    EXPECT_TRUE(!validates || hooks.checkConsistency[kParticleModule##Class] != nullptr) << #Class; \
    EXPECT_TRUE(!awakes || hooks.awake[kParticleModule##Class] != nullptr) << #Class; \
    EXPECT_TRUE(!restarts || hooks.restart[kParticleModule##Class] != nullptr) << #Class;
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
}

// Until a system seeds them, every module generator holds the state of seed 0, alike in every lane; the
// resets to defaults leave them so.
TEST(ParticleModuleFramework, NewModuleGeneratorsHoldSeedZeroInEveryLane)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    // Each word is the one before it times 0x6C078965 plus 1, in 32 bits: 0, then 1, then
    // 0x6C078966, then 0x714ACB3F.
    const uint32_t seedZero[4] = {0u, 1u, 0x6C078966u, 0x714ACB3Fu};
    ParticleSystemModuleSet fresh;
    // The first set has only been constructed, the second belongs to a produced system, so both
    // ways of coming into being are compared with the same state.
    const ParticleSystemModuleSet* const sets[] = {&fresh, &system->GetModules()};
    for (const ParticleSystemModuleSet* m : sets)
    {
        const struct
        {
            const char* name;
            const ParticleRandom4& random;
        } generators[] = {{"initial", m->initial.random}, {"shape", m->shape.random}, {"force", m->force.random}, {"collision", m->collision.random}};
        for (const auto& g : generators)
            for (int k = 0; k < 4; ++k)
            {
                // The generator keeps its state by word, four lanes to each, so the state of one
                // lane is a column gathered across x, y, z and w.
                const uint32_t lane[4] = {g.random.x[k], g.random.y[k], g.random.z[k], g.random.w[k]};
                EXPECT_EQ(std::memcmp(lane, seedZero, sizeof(lane)), 0) << g.name << " lane " << k;
            }
        EXPECT_EQ(std::memcmp(m->lights.lightRandom, seedZero, sizeof(seedZero)), 0);
    }
    DestroyObjectAndFree(system);
}

// The module generators start over from the seed the system has at its restart. A seed drawn after that and
// before the next step (a sub-emitter's own play draws one) leaves the step's draws on the restart's sequence.
TEST(ParticleModuleFramework, RestartSeedsTheModuleGeneratorsFromTheSeedOfThatMoment)
{
    LogCapture quiet; // the renderer the reset asks for is not linked here
    const char* components[] = {"Transform", "ParticleSystem", nullptr};
    auto make = [&](const char* name) {
        ParticleSystem* s = CreateGameObjectWithComponents(name, components)->QueryComponent<ParticleSystem>();
        ParticleSystemMainSettings& settings = s->GetSettings();
        // With automatic seeding left on, the two systems could restart from different seeds and
        // the comparison would mean nothing.
        settings.autoRandomSeed = false;
        settings.randomSeed = 1111u;
        settings.startDelay.scalar = 0.0f;
        ParticleSystemModuleSet& m = s->GetModules();
        // Ten seconds outlast the half second simulated, so no particle dies of age, and 20 per
        // second for 0.5 s gives about ten particles.
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 10.0f);
        ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 0.0f);
        m.emission.enabled = true;
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 20.0f);
        m.shape.enabled = true;
        m.force.enabled = m.force.randomizePerFrame = true;
        m.collision.enabled = true;
        m.lights.enabled = true;
        m.lights.ratio = 0.5f;
        // Must come after the settings above, because the generators take the seed that is set at
        // this moment, 1111 for both systems.
        s->RestartModules();
        return s;
    };
    ParticleSystem* moved = make("Moved");
    ParticleSystem* kept = make("Kept");
    // Changed after the restart and for one system only. If the step seeded again from the
    // settings, the two systems would part here.
    moved->GetSettings().randomSeed = 2222u;
    for (ParticleSystem* s : {moved, kept})
        ParticleSystemSimulate(*s, kParticleSimulateFixedStep, 0.5f);

    // More than four particles means that emission went beyond a single group of four lanes.
    ASSERT_GT(kept->GetParticleCount(), 4u);
    ASSERT_EQ(moved->GetParticleCount(), kept->GetParticleCount());
    const ParticleSystemModuleSet &a = moved->GetModules(), &b = kept->GetModules();
    const struct
    {
        const char* name;
        const void *moved, *kept;
        size_t size;
    } generators[] = {
        {"initial", &a.initial.random, &b.initial.random, sizeof(ParticleRandom4)},
        {"shape", &a.shape.random, &b.shape.random, sizeof(ParticleRandom4)},
        {"force", &a.force.random, &b.force.random, sizeof(ParticleRandom4)},
        {"collision", &a.collision.random, &b.collision.random, sizeof(ParticleRandom4)},
        {"lights", a.lights.lightRandom, b.lights.lightRandom, sizeof(a.lights.lightRandom)},
    };
    // Equal bytes after the step mean that both generators began alike and were advanced equally
    // often.
    for (const auto& g : generators)
        EXPECT_EQ(std::memcmp(g.moved, g.kept, g.size), 0) << g.name;
    // The particles' own seeds must match too, since later per-particle draws are derived from
    // them.
    for (size_t i = 0; i < kept->GetParticleCount(); ++i)
        EXPECT_EQ(moved->GetParticles().randomSeed[i], kept->GetParticles().randomSeed[i]) << i;
    DestroyGameObjectHierarchy(moved->GetGameObject());
    DestroyGameObjectHierarchy(kept->GetGameObject());
}
} // namespace
