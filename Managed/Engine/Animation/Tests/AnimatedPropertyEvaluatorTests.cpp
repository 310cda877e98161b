// The animation module's hooks as scripts meet them: the two flags of every new script cache while the
// module is up, and evaluators that drive bool and floating-point fields of a managed object from curves.
#include <gtest/gtest.h>

#include <algorithm>

#include "Managed/Engine/Animation/Tests/AnimationAssemblySupport.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Modules/Animation/AnimationCurveRecords.h"
#include "Modules/Animation/AnimationModule.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"

namespace EvaluatorScripts
{
using mr::Ref;

// Checks that new script caches carry the state machine and sharing flags while the animation
// module is up, and that evaluators write curve values into a managed object's fields. The script
// classes come first, then their descriptions, through which the runtime finds fields, base
// classes and attributes by name. The fixture brings the module up before each test and hands out
// its interface. Each test builds its input with the helpers, calls through that interface and
// reads the results from the cache or the object.
struct Nested
{
    float amount;
};

// The evaluator's target: level, lit, weight and nested.amount can be driven by curves, while
// label is a string and must stay untouched.
class Gauge : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Gauge, OrvixEngine::MonoBehaviour)
    float level;
    bool lit;
    double weight;
    Ref<System::String> label;
    Nested nested;
};

// An intermediate base, so the classes below reach StateMachineBehaviour only through a second
// inheritance step.
class BaseState : public OrvixEngine::StateMachineBehaviour
{
    MR_CLASS(BaseState, OrvixEngine::StateMachineBehaviour)
};
class DerivedState : public BaseState
{
    MR_CLASS(DerivedState, BaseState)
};
// Kept apart from DerivedState so that its first cache is made while the module is down.
class LaterState : public BaseState
{
    MR_CLASS(LaterState, BaseState)
};
// Carries the sharing attribute without being a state machine behaviour.
class Tagged : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Tagged, OrvixEngine::MonoBehaviour)
};
} // namespace EvaluatorScripts

MR_DECLARE_VALUE_TYPE(EvaluatorScripts::Nested)
MR_DESCRIBE_VALUE_TYPE(EvaluatorScripts::Nested, "TestScripts.dll", "EvaluatorScripts") { MR_FIELD(amount); }
namespace EvaluatorScripts
{
MR_DESCRIBE(Gauge, "TestScripts.dll", "EvaluatorScripts")
{
    MR_CTOR();
    MR_FIELD(level);
    MR_FIELD(lit);
    MR_FIELD(weight);
    MR_FIELD(label);
    MR_FIELD(nested);
}
MR_DESCRIBE(BaseState, "TestScripts.dll", "EvaluatorScripts") { MR_CTOR(); }
MR_DESCRIBE(DerivedState, "TestScripts.dll", "EvaluatorScripts") { MR_CTOR(); }
MR_DESCRIBE(LaterState, "TestScripts.dll", "EvaluatorScripts") { MR_CTOR(); }
MR_DESCRIBE(Tagged, "TestScripts.dll", "EvaluatorScripts")
{
    MR_CTOR();
    // This attribute is what makes the shared flag true for Tagged; no other class here has it.
    b.Attr<OrvixEngine::SharedBetweenAnimatorsAttribute>();
}
} // namespace EvaluatorScripts

namespace
{
using namespace EvaluatorScripts;

// Keys are appended in the order given and are not sorted, so callers list them by rising time.
FloatCurve Curve(const char* attribute, std::initializer_list<std::pair<float, float>> keys)
{
    FloatCurve curve;
    curve.attribute = attribute;
    for (const auto& [time, value] : keys)
    {
        Keyframe key;
        KeyframeInit(key, time, value);
        curve.curve.m_Curve.push_back(key);
    }
    return curve;
}

struct Flags
{
    bool stateMachine;
    bool shared;
    // Lets one EXPECT_EQ compare both flags together.
    bool operator==(const Flags&) const = default;
};

// The flags are copied out before the reference is dropped, because the cache may not outlive it.
Flags FlagsOfNewCache(mr::Class* klass)
{
    MonoScriptCache* cache = MonoScriptCacheCreate(klass);
    const Flags flags{cache->isStateMachineBehaviour, cache->isSharedBetweenAnimators};
    MonoScriptCacheDropReference(cache);
    return flags;
}

class AnimationModuleHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The module's managed classes answer which scripts are behaviours and which are shared.
        MonoManager* manager = GetMonoManagerPtr();
        ASSERT_NE(manager, nullptr);
        EnsureAnimationAssemblyLoaded(*manager);
        // Noted before initialization, so that TearDown cleans up only a module this fixture
        // brought up itself.
        moduleWasUp = GetAnimationInterface() != nullptr;
        InitializeAnimationModule();
        animation = GetAnimationInterface();
        ASSERT_NE(animation, nullptr);
    }
    void TearDown() override
    {
        if (!moduleWasUp)
            CleanupAnimationModule();
    }

    bool moduleWasUp = false;
    // Valid until the module is cleaned up; a test that restarts the module must fetch it again.
    IAnimation* animation = nullptr;
};

TEST_F(AnimationModuleHooks, NewScriptCachesCarryTheFlagsOnlyWhileTheModuleIsUp)
{
    EXPECT_EQ(FlagsOfNewCache(DerivedState::StaticClass()), (Flags{true, false}));
    EXPECT_EQ(FlagsOfNewCache(Tagged::StaticClass()), (Flags{false, true}));
    EXPECT_EQ(FlagsOfNewCache(Gauge::StaticClass()), (Flags{false, false}));

    CleanupAnimationModule();
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    EXPECT_EQ(FlagsOfNewCache(LaterState::StaticClass()), (Flags{false, false}));
    // Tagged was shared a moment ago, so the flag depends on the module at the time the cache is
    // made and is not remembered with the class.
    EXPECT_EQ(FlagsOfNewCache(Tagged::StaticClass()), (Flags{false, false}));
    // Brings the module back up, which TearDown expects, and shows that the earlier false answer
    // for LaterState does not stick.
    InitializeAnimationModule();
    animation = GetAnimationInterface();
    EXPECT_EQ(FlagsOfNewCache(LaterState::StaticClass()), (Flags{true, false}));
}

TEST_F(AnimationModuleHooks, AnEvaluatorWritesTheFieldsItsCurvesNameAndSkipsTheRest)
{
    Ref<Gauge> gauge = mr::New<Gauge>();
    FloatCurveList curves(kMemAnimation);
    curves.push_back(Curve("level", {{0.0f, 0.0f}, {1.0f, 2.0f}}));
    // A bool follows the size of the value, not its sign: 0.0005 at time 0 gives false, and -0.002
    // at time 1 gives true.
    curves.push_back(Curve("lit", {{0.0f, 0.0005f}, {1.0f, -0.002f}}));
    curves.push_back(Curve("label", {{0.0f, 1.0f}, {1.0f, 1.0f}})); // not a number: left out
    curves.push_back(Curve("weight", {{0.0f, 3.0f}}));              // one key: its value at every time
    // The dotted path reaches a field inside the embedded struct.
    curves.push_back(Curve("nested.amount", {{0.0f, 4.0f}, {1.0f, 8.0f}}));
    curves.push_back(Curve("missing", {{0.0f, 1.0f}}));

    IAnimatedPropertyEvaluator* evaluator = animation->CreateAnimatedPropertyEvaluator(&curves, gauge.Get());
    ASSERT_NE(evaluator, nullptr);
    // Each row holds a time and the values expected after it. Time -5 lies before the first key
    // and gives the first key's values. As it follows time 1, level must go back from 2 to 0 and
    // lit from true to false.
    const struct
    {
        float time;
        float level;
        bool lit;
        double weight;
        float amount;
    } frames[] = {{0.0f, 0.0f, false, 3.0, 4.0f}, {1.0f, 2.0f, true, 3.0, 8.0f}, {-5.0f, 0.0f, false, 3.0, 4.0f}};
    for (const auto& frame : frames)
    {
        SCOPED_TRACE(frame.time);
        evaluator->Evaluate(gauge.Get(), frame.time);
        EXPECT_FLOAT_EQ(gauge->level, frame.level);
        EXPECT_EQ(gauge->lit, frame.lit);
        EXPECT_EQ(gauge->weight, frame.weight);
        EXPECT_FLOAT_EQ(gauge->nested.amount, frame.amount);
        EXPECT_EQ(gauge->label.Get(), nullptr);
    }
    evaluator->Evaluate(nullptr, 1.0f); // no target data: nothing
    // Destroying also sets the caller's pointer to null, so the second call below receives null
    // and must do nothing.
    animation->DestroyAnimatedPropertyEvaluator(evaluator);
    EXPECT_EQ(evaluator, nullptr);
    animation->DestroyAnimatedPropertyEvaluator(evaluator);
    EXPECT_EQ(evaluator, nullptr);
}

TEST_F(AnimationModuleHooks, WithoutCurvesThereIsNoEvaluatorAndWithoutATargetItBindsNothing)
{
    EXPECT_EQ(animation->CreateAnimatedPropertyEvaluator(nullptr, nullptr), nullptr);
    FloatCurveList curves(kMemAnimation);
    curves.push_back(Curve("level", {{0.0f, 5.0f}}));
    // Fields are bound at creation from the target given there. Without one the evaluator exists
    // but has no field to write, even when Evaluate later gets a real object.
    IAnimatedPropertyEvaluator* evaluator = animation->CreateAnimatedPropertyEvaluator(&curves, nullptr);
    ASSERT_NE(evaluator, nullptr);
    Ref<Gauge> gauge = mr::New<Gauge>();
    // Differs from the curve's 5, so a write by the evaluator would show.
    gauge->level = 1.0f;
    evaluator->Evaluate(gauge.Get(), 0.0f);
    EXPECT_EQ(gauge->level, 1.0f);
    animation->DestroyAnimatedPropertyEvaluator(evaluator);
}
} // namespace
