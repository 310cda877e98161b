#include <gtest/gtest.h>

#include <memory>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"

// The root-motion pass writes the root transform's values and, when gravity weight is animated, the floats
// the input's value mask selects; every other value (here an int) is left to the animation pass.
TEST(AnimationClipPlayable, RootMotionPassWritesOnlyTheRootAndTheSelectedFloats)
{
    namespace test = orvix::animation::test;
    kinetra::memory::KinetraAllocator allocator(kMemAnimation);
    OwnedObject<AnimationClip> clip;
    ASSERT_TRUE(test::MakeDenseScaleClip(*clip, {test::ScaleTrack{"", 1.0f, 2.0f}, test::ScaleTrack{"Visual", 3.0f, 5.0f, 114, 7}}, 1.0f, 11));
    AnimationClip* clips[] = {clip.object};
    ClipSetBindings* bindings = BuildClipSetBindingsFromClips(clips, 1, allocator);
    ASSERT_NE(bindings, nullptr);

    // The set's root scale and float, and an int the clip does not drive.
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kLastType, 3, allocator);
    layout->m_ValueArray[0] = kinetra::ValueConstant{0, kinetra::kScaleType, 0};
    layout->m_ValueArray[1] = kinetra::ValueConstant{7, kinetra::kFloatType, 0};
    layout->m_ValueArray[2] = kinetra::ValueConstant{9, kinetra::kIntType, 0};
    kinetra::ValueArray* defaults = kinetra::CreateValueArray(layout, allocator);
    kinetra::ValueArrayMask* floats = kinetra::CreateValueArrayMask(layout, allocator);
    kinetra::FillValueArrayMask(*floats, 1);
    const PlayableEvalClipBinding entry{clip.object, 4, &bindings->animationSet->clips[0]};
    PlayableEvalConstant constant;
    constant.valueLayout = layout;
    constant.bindingLayout = layout;
    constant.defaultValues = defaults;
    constant.clipBindings = &entry;
    constant.clipBindingCount = 1;
    constant.rootScaleIndex = 0;
    constant.hasRootValues = true;

    const struct
    {
        bool gravityWeightActive;
        float floatValue;
        uint8_t floatMask;
    } cases[] = {{false, -1.0f, 0}, {true, 4.0f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gravityWeightActive);
        std::unique_ptr<AnimationClipPlayable> playable(new AnimationClipPlayable());
        playable->SetClip(clip.object);
        playable->AllocateBindings(constant);
        playable->SetTime(0.5);
        AnimationWorkspace* w = CreateWorkspace(layout, false, false, true, allocator);
        ASSERT_NE(w, nullptr);
        w->values->m_FloatValues[0] = -1.0f;
        w->values->m_IntValues[0] = 99;
        w->mask->m_IntValues[0] = 7;
        PlayableEvalInput input;
        input.gravityWeightActive = c.gravityWeightActive;
        input.valueMask = floats;
        PlayableEvalOutput output{w, false};
        playable->ProcessRootMotion(constant, input, output);
        EXPECT_NEAR(w->values->m_ScaleValues[0].y, 1.5f, 1e-4f);
        EXPECT_EQ(w->mask->m_ScaleValues[0], 1);
        EXPECT_NEAR(w->values->m_FloatValues[0], c.floatValue, 1e-4f);
        EXPECT_EQ(w->mask->m_FloatValues[0], c.floatMask);
        EXPECT_EQ(w->values->m_IntValues[0], 99);
        EXPECT_EQ(w->mask->m_IntValues[0], 0) << "the pass starts from a cleared mask";
        playable->DeallocateBindings();
        DestroyWorkspace(w, allocator);
    }
    kinetra::DestroyValueArrayMask(floats, allocator);
    kinetra::DestroyValueArray(defaults, allocator);
    kinetra::DestroyValueArrayConstant(layout, allocator);
    DestroyClipSetBindings(bindings, allocator);
}
