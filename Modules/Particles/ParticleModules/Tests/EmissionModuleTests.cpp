#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Runtime/Foundation/Math/Vector3.h"

namespace
{
// A stored emission record with any number of bursts, and an old layout with one rate and a type.
struct EmissionRecord
{
    ORVIX_DECLARE_SERIALIZE(EmissionModule)
    bool enabled = true;
    int16_t version = 4;
    MinMaxCurve rateOverTime, rateOverDistance, rate;
    int32_t burstCount = 0, type = 0;
    dynamic_array<ParticleBurst> bursts{kMemTempAlloc};
    float after = 0.0f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.SetVersion(version);
        if (version <= 2)
        {
            transfer.Transfer(type, "m_Type");
            transfer.Transfer(rate, "rate");
            return;
        }
        transfer.Transfer(rateOverTime, "rateOverTime");
        transfer.Transfer(rateOverDistance, "rateOverDistance");
        transfer.Transfer(burstCount, "m_BurstCount");
        transfer.Align();
        transfer.Transfer(bursts, "m_Bursts");
        transfer.Align();
    }
};

// What follows the module in a record, to show that reading stopped where it should.
struct EmissionThenMarker
{
    ORVIX_DECLARE_SERIALIZE(Pair)
    EmissionRecord record;
    EmissionModule module;
    int32_t marker = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (TransferFunction::IsReading())
            transfer.Transfer(module, "module");
        else
            transfer.Transfer(record, "module");
        transfer.Transfer(marker, "marker");
    }
};

TEST(EmissionModule, RateCarriesItsFractionFromStepToStep)
{
    ParticleModuleJob j;
    EmissionModule& m = j.modules.emission;
    ParticleEmissionState state;
    std::vector<uint64_t> counts;
    float t = 0.0f;
    for (int step = 0; step < 7; ++step, t += 0.016f)
    {
        uint64_t rate = 0;
        counts.push_back(EmitCountForTime(state, rate, m, t, t + 0.016f, 5.0f));
        EXPECT_EQ(rate, counts.back());
    }
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_NEAR(state.carry, 0.12f, 1e-4f);
    EXPECT_NEAR(state.spacing, 1.0f / 0.16f, 1e-3f);

    // A wrapped step counts the head [0, t1) and the tail [t0, length).
    ParticleEmissionState wrapped;
    uint64_t rate = 0;
    EmitCountForTime(wrapped, rate, m, 4.5f, 0.5f, 5.0f);
    EXPECT_EQ(rate, 10u);
}

TEST(EmissionModule, BurstsFireAtTheirTimesAndRepeatForTheirCycles)
{
    struct Case
    {
        uint32_t cycles;
        std::set<int> seconds;
    };
    const Case cases[] = {{3, {0, 1, 2}}, {0, {0, 1, 2, 3, 4}}, {1, {0}}};
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        EmissionModule& m = j.modules.emission;
        ResetMinMaxCurve(m.rateOverTime, kMinMaxCurveScalar, 0.0f);
        m.burstCount = 1;
        m.bursts[0].time = 0.0f;
        ResetMinMaxCurve(m.bursts[0].count, kMinMaxCurveScalar, 2.0f);
        m.bursts[0].cycleCount = c.cycles;
        m.bursts[0].repeatInterval = 1.0f;
        ParticleEmissionState state;
        std::set<int> fired;
        for (int step = 0; step < 49; ++step)
        {
            const float t0 = step * 0.1f, t1 = (step + 1) * 0.1f;
            uint64_t rate = 0;
            if (EmitCountForTime(state, rate, m, t0, t1, 5.0f) != 0)
                fired.insert(static_cast<int>(std::lround(t1 - 0.05f)));
        }
        EXPECT_EQ(fired, c.seconds) << c.cycles << " cycles";
    }
}

TEST(EmissionModule, BurstCountsAreWholeAndWithinTheirRange)
{
    ParticleEmissionState state;
    MinMaxCurve constant;
    ResetMinMaxCurve(constant, kMinMaxCurveScalar, 2.7f);
    EXPECT_EQ(DrawBurstCount(state, constant, 0.0f), 2u);
    MinMaxCurve range;
    ResetMinMaxCurve(range, kMinMaxCurveRandomBetweenScalars, 5.0f);
    range.minScalar = 2.0f;
    std::set<uint64_t> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(DrawBurstCount(state, range, 0.0f));
    EXPECT_EQ(seen, (std::set<uint64_t>{2, 3, 4, 5}));
}

TEST(EmissionModule, StoredBurstsBeyondTheSlotsAreSkippedAndValuesClamped)
{
    EmissionThenMarker written;
    written.record.burstCount = 12;
    for (int i = 0; i < 12; ++i)
    {
        ParticleBurst burst;
        burst.time = i == 0 ? -1.0f : 9.0f;
        ResetMinMaxCurve(burst.count, kMinMaxCurveScalar, i == 1 ? -4.0f : 3.9f);
        burst.cycleCount = 0xFFFFFFFFu;
        burst.repeatInterval = 0.0f;
        written.record.bursts.push_back(burst);
    }
    written.marker = 0x1234;
    const std::vector<uint8_t> bytes = ParticleTestModuleBytes(written);
    EmissionThenMarker read;
    ASSERT_TRUE(ReadValueFromMemory(read, bytes.data(), bytes.size()));
    EXPECT_EQ(read.marker, 0x1234) << "the extra bursts were read past, not into the next field";
    ParticleSystemMainSettings main;
    main.duration = 5.0f;
    ParticleTestCheckModule(read.module, main);
    const EmissionModule& m = read.module;
    EXPECT_EQ(m.burstCount, 8);
    EXPECT_EQ(m.bursts[0].time, 0.0f);
    EXPECT_EQ(m.bursts[2].time, 5.0f);
    EXPECT_EQ(m.bursts[1].count.scalar, 0.0f);
    EXPECT_EQ(m.bursts[2].count.scalar, 3.0f);
    EXPECT_EQ(m.bursts[3].cycleCount, 0u);
    EXPECT_EQ(m.bursts[3].repeatInterval, 0.01f);
}

// A stored burst that lacks its count curve: a slot it fills gets a fresh burst's count of 30.
struct BurstWithoutCount
{
    ORVIX_DECLARE_SERIALIZE(ParticleSystemEmissionBurst)
    float time = 0.5f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(time, "time");
    }
};

struct EmissionWithoutCounts
{
    ORVIX_DECLARE_SERIALIZE(EmissionModule)
    int32_t burstCount = 1;
    dynamic_array<BurstWithoutCount> bursts{kMemTempAlloc};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        bool enabled = true;
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.SetVersion(4);
        transfer.Transfer(burstCount, "m_BurstCount");
        transfer.Align();
        transfer.Transfer(bursts, "m_Bursts");
        transfer.Align();
    }
};

TEST(EmissionModule, AStoredBurstWithoutACountGetsTheDefaultCount)
{
    EmissionWithoutCounts stored;
    stored.bursts.resize(3);
    TypeTree tree;
    BuildTypeTree(stored, "EmissionModule", tree, 0);
    ParticleModuleJob j;
    EmissionModule& m = j.modules.emission;
    ResetMinMaxCurve(m.bursts[0].count, kMinMaxCurveScalar, 4.0f);
    ParticleTestConvertModule(m, tree, ParticleTestModuleBytes(stored));
    EXPECT_EQ(m.burstCount, 1);
    EXPECT_EQ(m.bursts[0].count.scalar, 4.0f) << "a slot in use keeps what the record lacks";
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ(m.bursts[i].time, 0.5f) << i;
        EXPECT_EQ(m.bursts[i].count.mode, kMinMaxCurveScalar) << i;
        EXPECT_EQ(m.bursts[i].count.scalar, 30.0f) << i;
    }
}

TEST(EmissionModule, VersionTwoTypeChoosesTheRate)
{
    struct Case
    {
        int32_t type;
        float overTime, overDistance;
    };
    for (const Case& c : {Case{1, 0.0f, 5.0f}, Case{0, 5.0f, 0.0f}})
    {
        EmissionRecord old;
        old.version = 2;
        old.type = c.type;
        ResetMinMaxCurve(old.rate, kMinMaxCurveScalar, 5.0f);
        TypeTree tree;
        BuildTypeTree(old, "EmissionModule", tree, 0);
        ParticleModuleJob j;
        j.modules.emission.burstCount = 2;
        ParticleTestConvertModule(j.modules.emission, tree, ParticleTestModuleBytes(old));
        EXPECT_EQ(j.modules.emission.rateOverTime.scalar, c.overTime);
        EXPECT_EQ(j.modules.emission.rateOverDistance.scalar, c.overDistance);
        EXPECT_EQ(j.modules.emission.burstCount, c.type != 0 ? 0 : 2);
    }
}

TEST(EmissionModule, BindingsListEveryBurstAndKeepTheCountInTheSlots)
{
    const ParticleTableBindings& bindings = EmissionModulePropertyBindings();
    ASSERT_EQ(bindings.GetRowCount(), 46u);
    EXPECT_EQ(std::string(bindings.GetRows()[6].path), "EmissionModule.m_Bursts.Array.data[0].countCurve.minScalar");
    EXPECT_EQ(std::string(bindings.GetRows()[28].path), "EmissionModule.m_Bursts.Array.data[7].time");
    EXPECT_EQ(std::string(bindings.GetRows()[29].path), "EmissionModule.m_Bursts.Array.data[0].cycleCount");
    EXPECT_EQ(std::string(bindings.GetRows()[45].path), "EmissionModule.m_BurstCount");

    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    struct Case
    {
        float set, read;
    };
    for (const Case& c : {Case{3.7f, 3.0f}, Case{20.0f, 8.0f}, Case{std::nanf(""), 8.0f}, Case{-2.0f, 0.0f}})
    {
        bindings.SetFloatValue(*system, 45, c.set);
        EXPECT_EQ(bindings.GetFloatValue(*system, 45), c.read) << c.set;
    }
    bindings.SetFloatValue(*system, 29, 4e9f);
    EXPECT_EQ(bindings.GetFloatValue(*system, 29), 4e9f) << "cycle counts are unsigned";
    DestroyObjectAndFree(system);
}
} // namespace
