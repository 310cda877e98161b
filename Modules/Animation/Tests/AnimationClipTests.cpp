#include <gtest/gtest.h>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"

// Length, speeds and looping read constant fields, so a constant whose stored size is 0 still answers them;
// only the sampling side (`GetMuscleClip`) needs a non-zero size.
TEST(AnimationClip, ConstantFieldQueriesNeedOnlyTheConstant)
{
    const struct
    {
        const char* name;
        bool constant;
        uint32_t size;
        bool loop;
        float length;
        bool looping, sampled;
    } cases[] = {
        {"no constant", false, 0, false, 0.0f, false, false},
        {"constant of size 0, looping", true, 0, true, 1.5f, true, false},
        {"constant of size 0, not looping", true, 0, false, 1.5f, false, false},
        {"stored constant, looping", true, 64, true, 1.5f, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OwnedObject<AnimationClip> clip;
        if (c.constant)
        {
            ASSERT_TRUE(clip->CreateDefaultMuscleClip(0));
            clip->m_MuscleClip->m_StartTime = 0.5f;
            clip->m_MuscleClip->m_StopTime = 2.0f;
            clip->m_MuscleClip->m_AverageAngularSpeed = 3.0f;
            clip->m_MuscleClip->m_LoopTime = c.loop;
        }
        clip->m_MuscleClipSize = c.size;
        EXPECT_EQ(clip->GetLength(), c.length);
        EXPECT_EQ(clip->GetAverageAngularSpeed(), c.constant ? 3.0f : 0.0f);
        EXPECT_EQ(clip->IsLooping(), c.looping);
        EXPECT_EQ(clip->GetMuscleClip() != nullptr, c.sampled);
    }
}
