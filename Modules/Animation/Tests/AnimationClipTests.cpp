/*
 * Checks what an animation clip reports about itself: its length, speeds and looping, whether it
 * is a human motion, and what it tells the lists registered with it. The query tests fill the
 * fields of a default muscle clip or the float curves by hand and then ask the clip, so no
 * imported asset is needed. The human check relies on a global table of value names, which its
 * test builds when it finds the table empty. The last test registers a list whose handler logs
 * message names and follows one clip from renaming to destruction.
 */
#include <gtest/gtest.h>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/Kinetra/HumanValueNames.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Runtime/Objects/Transform/Transform.h"

#include <string>
#include <vector>

// Length, speeds and looping read constant fields, so a constant whose stored size is 0 still answers them;
// only the sampling side (`GetMuscleClip`) needs a non-zero size.
TEST(AnimationClip, ConstantFieldQueriesNeedOnlyTheConstant)
{
    // The expected length is stop time minus start time as set below, 2.0 - 0.5 = 1.5. These
    // numbers are exact in binary, so plain equality is enough.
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
        // Set last, so that the size of the row replaces whatever creating the constant left
        // there.
        clip->m_MuscleClipSize = c.size;
        EXPECT_EQ(clip->GetLength(), c.length);
        EXPECT_EQ(clip->GetAverageAngularSpeed(), c.constant ? 3.0f : 0.0f);
        EXPECT_EQ(clip->IsLooping(), c.looping);
        EXPECT_EQ(clip->GetMuscleClip() != nullptr, c.sampled);
    }
}

TEST(AnimationClip, ApparentSpeedGrowsWithTheSquareOfHalfTheAngularSpeed)
{
    // Without a constant the speed is 0. With one, the velocity has length 5 and half the angular
    // speed is 1, and the expected 10 is twice that length.
    OwnedObject<AnimationClip> clip;
    EXPECT_EQ(clip->GetApparentSpeed(), 0.0f);
    ASSERT_TRUE(clip->CreateDefaultMuscleClip(0));
    clip->m_MuscleClip->m_AverageSpeed = kinetra::MakeFloat3(3.0f, 4.0f, 0.0f);
    clip->m_MuscleClip->m_AverageAngularSpeed = 2.0f;
    EXPECT_EQ(clip->GetApparentSpeed(), 10.0f);
    EXPECT_EQ(clip->GetAverageSpeed(), Vector3f(3.0f, 4.0f, 0.0f));
}

// Motion and root values do not make a clip human, either in the constant's index array or, without a
// constant, in float curves on the Animator.
TEST(AnimationClip, OnlyBodyValuesMakeAHumanMotion)
{
    // The name table is global: it is cleared at the end only if it was built here, or an earlier
    // builder would lose it. bodyName refers into the table, so clearing has to wait until the
    // last case is done.
    const bool namesWereBuilt = !kinetra::HumanValueNames().empty();
    if (!namesWereBuilt)
        kinetra::InitializeHumanValueNames();
    const CoreString& bodyName = kinetra::HumanValueNames()[kinetra::kHumanValueGoalFirst];
    // Index entries 13 and 14 lie on either side of the border: 13 leaves the clip generic, 14
    // makes it human. The same body name counts on the Animator but not on the Transform.
    const struct
    {
        int32_t boundIndex; // -1: none
        const char* attribute;
        bool onAnimator;
        bool human;
    } cases[] = {
        {-1, nullptr, false, false},
        {0, nullptr, false, false},
        {13, nullptr, false, false},
        {14, nullptr, false, true},
        {160, nullptr, false, true},
        {-1, "RootT.x", true, false},
        {-1, "MotionQ.w", true, false},
        {-1, bodyName.c_str(), true, true},
        {-1, bodyName.c_str(), false, false},
        {-1, "NotAHumanValue", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.boundIndex << " " << (c.attribute ? c.attribute : "-") << " " << c.onAnimator);
        OwnedObject<AnimationClip> clip;
        if (c.attribute)
        {
            // Filled before the second curve is appended, since growing the array may move its
            // elements and invalidate this reference. Being unrelated, it also makes the search
            // look past the first curve.
            FloatCurve& curve = clip->m_FloatCurves.emplace_back();
            curve.attribute = "Unrelated";
            curve.classID = TypeOf(Animator);
            FloatCurve& tested = clip->m_FloatCurves.emplace_back();
            tested.attribute = c.attribute;
            tested.classID = c.onAnimator ? TypeOf(Animator) : TypeOf(Transform);
        }
        else
        {
            ASSERT_TRUE(clip->CreateDefaultMuscleClip(0));
            // -1 marks an unbound entry, so after this loop the entry set below is the sole bound
            // one.
            for (int32_t& entry : clip->m_MuscleClip->m_IndexArray)
                entry = -1;
            if (c.boundIndex >= 0)
                clip->m_MuscleClip->m_IndexArray[c.boundIndex] = 0;
        }
        EXPECT_EQ(clip->IsHumanMotion(), c.human);
    }
    if (!namesWereBuilt)
        kinetra::ClearHumanValueNames();
}

namespace
{
struct MessageLog
{
    std::vector<std::string> received;
    // The cast is unchecked: the context given to the ObjectUserList must be a MessageLog.
    static void Handle(ObjectUserList& receiver, const MessageIdentifier& message)
    {
        static_cast<MessageLog*>(receiver.GetContext())->received.push_back(message.name);
    }
};
} // namespace

TEST(AnimationClip, UsersHearOfRealChangesAndOfTheClipGoing)
{
    // Declared before the list that points to it, so it is destroyed after that list.
    MessageLog log;
    ObjectUserList user(nullptr, &MessageLog::Handle, &log);
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    // Named before the user is added, so this first change is not logged.
    clip->SetName("Walk");
    clip->AddObjectUser(user);

    clip->SetName("Walk");
    EXPECT_TRUE(log.received.empty()) << "the same name again";
    clip->SetName("Run");
    EXPECT_EQ(log.received, std::vector<std::string>{"OnDidModifyMotion"});
    clip->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The log still holds the message of the renaming, so AwakeFromLoad accounts for the second
    // entry.
    EXPECT_EQ(log.received.size(), 2u);

    const dynamic_array<int32_t> clips = clip->GetAnimationClips();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0], clip->GetInstanceID());
    EXPECT_EQ(clips.get_label(), kMemDynamicArray);

    log.received.clear();
    DestroyObjectAndFree(clip);
    EXPECT_EQ(log.received, std::vector<std::string>{"OnDidDeleteMotion"});
    // The dying clip has also removed itself from the user's list, which would otherwise keep a
    // link to freed memory.
    EXPECT_TRUE(user.empty());
}
