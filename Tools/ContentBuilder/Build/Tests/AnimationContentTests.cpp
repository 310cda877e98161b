#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/AnimationContent.h"

namespace
{
AnimationClipDescription Squash()
{
    AnimationClipDescription d;
    d.name = "Squash";
    d.sampleRate = 10.0f;
    d.tracks.push_back({"Visual", kBindTransformScale, {{0.0f, Vector3f(1, 1, 1)}, {0.2f, Vector3f(1.2f, 0.6f, 1.2f)}, {0.4f, Vector3f(1, 1, 1)}}});
    d.tracks.push_back({"Visual", kBindTransformPosition, {{0.0f, Vector3f(0, 0.5f, 0)}}});
    d.events.push_back({0.2f, "OnSquash"});
    return d;
}
} // namespace

TEST(AnimationContent, CompilesTracksIntoDenseAndConstantCurvesInBindingOrder)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(CompileAnimationClip(Squash(), *clip));
    ASSERT_TRUE(clip->HasMuscleClip());
    EXPECT_FALSE(clip->m_Compressed);
    EXPECT_FLOAT_EQ(clip->GetLength(), 0.4f);
    const kinetra::ClipMuscleConstant& c = *clip->GetMuscleClip();
    for (int32_t index : c.m_IndexArray)
        EXPECT_EQ(index, -1);
    const kinetra::Clip& data = *c.m_Clip;
    EXPECT_EQ(data.m_DenseClip.m_CurveCount, 3u);
    EXPECT_EQ(data.m_DenseClip.m_FrameCount, 5);
    EXPECT_EQ(data.m_ConstantClip.dataSize, 3u);
    ASSERT_EQ(clip->m_ClipBindingConstant.genericBindings.size(), 2u);
    EXPECT_EQ(clip->m_ClipBindingConstant.genericBindings[0].attribute, uint32_t(kBindTransformScale)) << "the varying track first";
    EXPECT_EQ(clip->m_ClipBindingConstant.genericBindings[1].attribute, uint32_t(kBindTransformPosition));
    ASSERT_EQ(clip->m_Events.size(), 1u);
    // Everything lies in the one block the size reserved.
    EXPECT_EQ(clip->GetClipAllocator().GetFirstBlock(), clip->GetClipAllocator().GetLastBlock());
    EXPECT_GE(clip->m_MuscleClipSize, clip->GetClipAllocator().GetCursor() - clip->GetClipAllocator().GetFirstBlock()->data);

    ASSERT_TRUE(kinetra::ValidateClip(data));
    kinetra::memory::KinetraAllocator a(kMemAnimation);
    kinetra::ClipMemory* memory = kinetra::CreateClipMemory(data, 6, a);
    kinetra::ClipOutput* output = kinetra::CreateClipOutput(data, a);
    kinetra::EvaluateClip(data, 0.1f, *memory, *output);
    EXPECT_NEAR(output->m_Values[1], 0.8f, 1e-4f) << "halfway down the squash";
    EXPECT_NEAR(output->m_Values[4], 0.5f, 1e-6f) << "the constant position";
    kinetra::DestroyClipOutput(output, a);
    kinetra::DestroyClipMemory(memory, a);

    AnimationClipDescription bad = Squash();
    bad.tracks[0].keys.clear();
    LogCapture log;
    EXPECT_FALSE(CompileAnimationClip(bad, *clip));
    EXPECT_EQ(log.Count(), 1u);
    DestroyObjectAndFree(clip);
}
