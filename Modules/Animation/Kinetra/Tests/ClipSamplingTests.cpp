#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestRecords.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

using namespace kinetra;
using namespace kinetra::test;

namespace
{
std::vector<uint32_t> FixtureWords(const char* name)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, name));
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The two-frame stream (curves 0 and 1), the two-frame dense clip (curves 2 and 3) and one constant (curve 4).
class KinetraClipSampling : public testing::Test
{
protected:
    void SetUp() override
    {
        stream = FixtureWords("StreamedTwoFrames.hex");
        ASSERT_EQ(stream.size(), 21u);
        clip.m_StreamedClip.dataSize = uint32_t(stream.size());
        clip.m_StreamedClip.data.Set(stream.data());
        clip.m_StreamedClip.curveCount = 2;
        dense = FixtureWords("DenseTwoFrames.hex");
        ASSERT_EQ(dense.size(), 8u);
        memcpy(&clip.m_DenseClip.m_FrameCount, &dense[0], 4);
        memcpy(&clip.m_DenseClip.m_CurveCount, &dense[1], 4);
        memcpy(&clip.m_DenseClip.m_SampleRate, &dense[2], 4);
        memcpy(&clip.m_DenseClip.m_BeginTime, &dense[3], 4);
        clip.m_DenseClip.m_SampleArraySize = 4;
        clip.m_DenseClip.m_SampleArray.Set(reinterpret_cast<float*>(&dense[4]));
        clip.m_ConstantClip.dataSize = 1;
        clip.m_ConstantClip.data.Set(&constant);
    }
    void TearDown() override { EXPECT_EQ(heap.live, 0); }

    std::vector<uint32_t> stream, dense;
    float constant = 7.0f;
    Clip clip;
    CountingAllocator heap;
};

TEST_F(KinetraClipSampling, AllThreeFormsInCurveOrder)
{
    ASSERT_TRUE(ValidateClip(clip));
    ClipMemory* memory = CreateClipMemory(clip, ClipCurveCount(clip), heap);
    ClipOutput* output = CreateClipOutput(clip, heap);
    const float frame = 1.0f / 30.0f;
    const struct
    {
        float time;
        float values[5];
    } cases[] = {
        {0.5f, {0.5f, 2.0f, 3.0f, 5.0f, 7.0f}},          // past the last dense frame: the last frame
        {1.5f, {1.5f, 1.5f, 3.0f, 5.0f, 7.0f}},          // curve 1 took its second segment at 1.0
        {0.0f, {0.0f, 2.0f, 1.0f, 2.0f, 7.0f}},          // backwards: the cache restarts, dense frame 0 exactly
        {frame * 0.5f, {frame * 0.5f, 2.0f, 2.0f, 3.5f, 7.0f}},
        {-frame * 0.5f, {-frame * 0.5f, 2.0f, 0.0f, 0.5f, 7.0f}}, // less than a frame early: extrapolated
        {-frame * 2.0f, {-frame * 2.0f, 2.0f, 1.0f, 2.0f, 7.0f}}, // earlier: frame 0
    };
    for (const auto& c : cases)
    {
        EvaluateClip(clip, c.time, *memory, *output);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(output->m_Values[k], c.values[k], 1e-5f) << "time " << c.time << " curve " << k;
    }
    DestroyClipMemory(memory, heap);
    DestroyClipOutput(output, heap);
}

// Forward playback reads each frame once; the same time twice reads nothing; an earlier time restarts.
TEST_F(KinetraClipSampling, CacheSeeksForwardAndRestarts)
{
    ClipMemory* memory = CreateClipMemory(clip, 5, heap);
    float out[2];
    SampleStreamedClip(clip.m_StreamedClip, *memory, out, 0.5f);
    EXPECT_EQ(memory->m_StreamOffset, 4u * 12u); // past the first frame
    SampleStreamedClip(clip.m_StreamedClip, *memory, out, 0.5f);
    EXPECT_EQ(memory->m_StreamOffset, 4u * 12u);
    SampleStreamedClip(clip.m_StreamedClip, *memory, out, 2.0f);
    EXPECT_EQ(memory->m_StreamOffset, 4u * 19u); // the end frame is never passed
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    SampleStreamedClip(clip.m_StreamedClip, *memory, out, 1.0f);
    EXPECT_EQ(memory->m_StreamOffset, 4u * 19u); // restarted and read again from the first frame up to 1.0
    EXPECT_FLOAT_EQ(memory->m_LastTime, 1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
    // One entry of five floats per curve: the segment's start time, then c1 .. c4 as the key gave them.
    const float entries[2][5] = {{0.0f, 0.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f, -1.0f, 2.0f}};
    for (int curve = 0; curve < 2; ++curve)
        for (int field = 0; field < 5; ++field)
            EXPECT_EQ(memory->m_StreamedCache[curve * 5 + field], entries[curve][field]) << "curve " << curve << " field " << field;
    ClipMemory* clone = CloneClipMemory(*memory, heap);
    EXPECT_EQ(clone->m_CacheCount, 2u);
    EXPECT_EQ(clone->m_ConstantCount, 1u);
    EXPECT_EQ(clone->m_StreamOffset, 0u);
    EXPECT_TRUE(std::isinf(clone->m_LastTime));
    DestroyClipMemory(clone, heap);
    DestroyClipMemory(memory, heap);
}

TEST_F(KinetraClipSampling, ConstantOnlyClip)
{
    Clip constantOnly;
    float values[] = {1.0f, 2.0f, 3.0f};
    constantOnly.m_ConstantClip.dataSize = 3;
    constantOnly.m_ConstantClip.data.Set(values);
    ClipMemory* memory = CreateClipMemory(constantOnly, 3, heap);
    ClipOutput* output = CreateClipOutput(constantOnly, heap);
    EvaluateClip(constantOnly, 12.0f, *memory, *output);
    EXPECT_EQ(std::vector<float>(output->m_Values, output->m_Values + 3), std::vector<float>({1.0f, 2.0f, 3.0f}));
    DestroyClipMemory(memory, heap);
    DestroyClipOutput(output, heap);
}

TEST_F(KinetraClipSampling, ValidationRejectsMalformedClips)
{
    struct Case
    {
        const char* what;
        void (*breakIt)(Clip&, std::vector<uint32_t>&);
    };
    const Case cases[] = {
        {"key names a missing curve", [](Clip&, std::vector<uint32_t>& s) { s[7] = 2; }},
        {"key count past the stream", [](Clip&, std::vector<uint32_t>& s) { s[13] = 3; }},
        {"huge key count", [](Clip&, std::vector<uint32_t>& s) { s[1] = 0xFFFFFFFFu; }},
        {"frame header cut", [](Clip& c, std::vector<uint32_t>&) { c.m_StreamedClip.dataSize = 20; }},
        {"dense samples short", [](Clip& c, std::vector<uint32_t>&) { c.m_DenseClip.m_SampleArraySize = 3; }},
        {"dense frames overflow", [](Clip& c, std::vector<uint32_t>&) { c.m_DenseClip.m_FrameCount = 0x7FFFFFFF; c.m_DenseClip.m_CurveCount = 0xFFFFFFFFu; }},
        {"negative frames", [](Clip& c, std::vector<uint32_t>&) { c.m_DenseClip.m_FrameCount = -1; }},
        {"dense curves without frames", [](Clip& c, std::vector<uint32_t>&) { c.m_DenseClip.m_FrameCount = 0; }},
        {"rate not finite", [](Clip& c, std::vector<uint32_t>&) { c.m_DenseClip.m_SampleRate = INFINITY; }},
        {"stream missing", [](Clip& c, std::vector<uint32_t>&) { c.m_StreamedClip.data.Set(nullptr); }},
    };
    for (const Case& c : cases)
    {
        SetUp();
        c.breakIt(clip, stream);
        LogCapture log;
        EXPECT_FALSE(ValidateClip(clip)) << c.what;
        EXPECT_EQ(log.Count(), 1u) << c.what;
    }
}

TEST_F(KinetraClipSampling, MuscleConstantQueriesAndIndexCheck)
{
    ClipMuscleConstant muscle;
    muscle.m_Clip.Set(&clip);
    EXPECT_EQ(ClipCurveCount(muscle), 5u);
    EXPECT_FALSE(ClipHasMotionCurves(muscle) || ClipHasRootCurves(muscle) || ClipHasHumanCurves(muscle));
    muscle.m_IndexArray[3] = 0;
    muscle.m_IndexArray[13] = 4;
    EXPECT_TRUE(ClipHasMotionCurves(muscle));
    EXPECT_TRUE(ClipHasRootCurves(muscle));
    EXPECT_FALSE(ClipHasHumanCurves(muscle)); // motion and root curves only
    EXPECT_TRUE(ValidateClipMuscleConstant(muscle));
    muscle.m_IndexArray[60] = 5;
    LogCapture log;
    EXPECT_FALSE(ValidateClipMuscleConstant(muscle));
    EXPECT_EQ(log.Count(), 1u);
}

// Each entry of each range alone marks its range and no other: the scan goes in wide steps with a tail.
TEST_F(KinetraClipSampling, EveryIndexEntryMarksOnlyItsRange)
{
    for (uint32_t at = 0; at < kClipIndexArraySize; ++at)
        for (int32_t value : {0, 7, 0x7fffffff, -2})
        {
            ClipMuscleConstant muscle;
            muscle.m_IndexArray[at] = value;
            EXPECT_EQ(ClipHasMotionCurves(muscle), at < 7) << at << " " << value;
            EXPECT_EQ(ClipHasRootCurves(muscle), at >= 7 && at < 14) << at << " " << value;
            EXPECT_EQ(ClipHasHumanCurves(muscle), at >= 14) << at << " " << value;
        }
}

TEST_F(KinetraClipSampling, CreationFailuresLeaveNothing)
{
    for (int failAfter = 0; failAfter < 3; ++failAfter)
    {
        heap.failAfter = failAfter;
        DestroyClipMemory(CreateClipMemory(clip, 5, heap), heap);
        DestroyClipOutput(CreateClipOutput(clip, heap), heap);
    }
    heap.failAfter = -1;
}
// Keys of one frame may come in any curve order; runs of consecutive curves must fill the cache exactly as
// keys given one by one do.
TEST(KinetraClipSamplingOrder, KeyOrderWithinAFrameDoesNotChangeSamples)
{
    // 15 curves: a group of eight (where the processor has eight lanes), one of four and three alone.
    constexpr uint32_t kCurves = 15;
    auto word = [](float f) {
        uint32_t w;
        memcpy(&w, &f, 4);
        return w;
    };
    auto makeStream = [&](const uint32_t (&order)[kCurves]) {
        std::vector<uint32_t> words;
        for (uint32_t frame = 0; frame < 2; ++frame)
        {
            words.push_back(word(float(frame)));
            words.push_back(kCurves);
            for (uint32_t c : order)
            {
                words.push_back(c);
                for (uint32_t k = 0; k < 4; ++k)
                    words.push_back(word(0.25f * float(c) - 0.5f * float(k) + float(frame) - 0.125f * float(c * k % 3)));
            }
        }
        words.push_back(word(INFINITY));
        words.push_back(0);
        return words;
    };
    const uint32_t ascending[kCurves] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const uint32_t afterALoneKey[kCurves] = {14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12};
    const uint32_t brokenRun[kCurves] = {0, 1, 2, 13, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14};
    const uint32_t scattered[kCurves] = {5, 0, 13, 9, 2, 11, 7, 4, 14, 10, 1, 12, 6, 3, 8};
    std::vector<uint32_t> streams[] = {makeStream(ascending), makeStream(afterALoneKey), makeStream(brokenRun),
                                       makeStream(scattered)};
    constexpr int kOrders = int(std::size(streams));
    CountingAllocator heap;
    std::vector<float> samples[kOrders];
    for (int s = 0; s < kOrders; ++s)
    {
        Clip clip;
        clip.m_StreamedClip.dataSize = uint32_t(streams[s].size());
        clip.m_StreamedClip.data.Set(streams[s].data());
        clip.m_StreamedClip.curveCount = kCurves;
        ASSERT_TRUE(ValidateClip(clip));
        ClipMemory* memory = CreateClipMemory(clip, kCurves, heap);
        float out[kCurves];
        for (float t : {0.0f, 0.3f, 1.0f, 1.7f, 0.6f})
        {
            SampleStreamedClip(clip.m_StreamedClip, *memory, out, t);
            samples[s].insert(samples[s].end(), out, out + kCurves);
        }
        DestroyClipMemory(memory, heap);
    }
    for (int s = 1; s < kOrders; ++s)
        EXPECT_EQ(memcmp(samples[0].data(), samples[s].data(), samples[0].size() * sizeof(float)), 0) << "order " << s;
    // And every curve, in the vector lanes and the remainder alike, is its segment's cubic to the bit.
    size_t at = 0;
    for (float t : {0.0f, 0.3f, 1.0f, 1.7f, 0.6f})
    {
        const uint32_t frame = t < 1.0f ? 0 : 1;
        const float d = t - float(frame);
        for (uint32_t c = 0; c < kCurves; ++c, ++at)
        {
            float k[4];
            for (uint32_t j = 0; j < 4; ++j)
                k[j] = 0.25f * float(c) - 0.5f * float(j) + float(frame) - 0.125f * float(c * j % 3);
            const float expected = ((k[0] * d + k[1]) * d + k[2]) * d + k[3];
            EXPECT_EQ(samples[0][at], expected) << "time " << t << " curve " << c;
        }
    }
    EXPECT_EQ(heap.live, 0);
}

// The dense sampler mixes four curves a step and the rest one by one: every curve of every group and of the
// tail is its own two frames' mix, and nothing lands past the last curve.
TEST(KinetraClipSamplingDense, EveryCurveIsTheMixOfItsTwoFrames)
{
    constexpr int32_t kFrames = 3;
    constexpr float kBegin = 0.5f, kRate = 4.0f; // frames at 0.5, 0.75 and 1.0
    constexpr uint32_t kGuard = 4;
    const float guard = -999.0f;
    // Distinct per curve and frame, and each curve moves by its own step; every mix below is exact.
    auto sample = [](uint32_t curve, int32_t frame) { return 16.0f * float(curve) + 0.25f * float((frame + 1) * int32_t(curve + 1)); };
    const struct
    {
        const char* what;
        float time;
        int32_t a, b;
        float f;
    } times[] = {
        {"long before the first frame", -10.0f, 0, 0, 0.0f},
        {"a sample before the first frame", 0.25f, 0, 0, 0.0f},
        {"within a sample of the first frame: extrapolated", 0.375f, 0, 1, -0.5f},
        {"on the first frame", 0.5f, 0, 1, 0.0f},
        {"between the first two frames", 0.5625f, 0, 1, 0.25f},
        {"on a middle frame", 0.75f, 1, 2, 0.0f},
        {"between the last two frames", 0.875f, 1, 2, 0.5f},
        {"on the last frame", 1.0f, 2, 2, 0.0f},
        {"within a sample past the end", 1.125f, 2, 2, 0.5f},
        {"long past the end", 100.0f, 2, 2, 0.0f},
    };
    // One curve (tail only), one group, a group and a tail of one, of three, and two groups and a tail.
    for (uint32_t curves : {1u, 4u, 5u, 7u, 9u})
    {
        std::vector<float> samples;
        for (int32_t frame = 0; frame < kFrames; ++frame)
            for (uint32_t c = 0; c < curves; ++c)
                samples.push_back(sample(c, frame));
        Clip clip;
        clip.m_DenseClip.m_FrameCount = kFrames;
        clip.m_DenseClip.m_CurveCount = curves;
        clip.m_DenseClip.m_SampleRate = kRate;
        clip.m_DenseClip.m_BeginTime = kBegin;
        clip.m_DenseClip.m_SampleArraySize = uint32_t(samples.size());
        clip.m_DenseClip.m_SampleArray.Set(samples.data());
        ASSERT_TRUE(ValidateClip(clip)) << curves << " curves";
        for (const auto& t : times)
        {
            // Filled with the guard, so a curve left unwritten shows as well as one written past the end.
            std::vector<float> out(curves + kGuard, guard);
            SampleDenseClip(clip.m_DenseClip, out.data(), t.time);
            for (uint32_t c = 0; c < curves; ++c)
            {
                const float a = samples[size_t(t.a) * curves + c], b = samples[size_t(t.b) * curves + c];
                EXPECT_EQ(out[c], a + t.f * (b - a)) << curves << " curves, " << t.what << ", curve " << c;
            }
            for (uint32_t g = curves; g < curves + kGuard; ++g)
                EXPECT_EQ(out[g], guard) << curves << " curves, " << t.what << ": written past the last curve";
        }
    }
}
} // namespace
