// The typed views of animation nodes: each takes the handle of a node that scripts see as of its class (a
// state machine mixer as a mixer), keeps an invalid handle as it is and refuses one of another kind.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Managed/Engine/Animation/Animation.h"
#include "Host/ManagedRuntime/Marshal.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationPlayableCreation.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Meshes/PlayableGraph.h"

namespace
{
namespace Views = OrvixEngine::Animations;
using OrvixEngine::Playables::PlayableHandle;

// Carries a native handle over to the managed type of the same name: the record pointer as it is,
// the version cast to signed. The leading :: picks the native type, as the using declaration above
// makes the bare name mean the managed one.
PlayableHandle ManagedHandle(Playable& node)
{
    const ::PlayableHandle handle = node.GetHandle();
    return PlayableHandle{handle.record, static_cast<int32_t>(handle.version)};
}

// The exception a view's construction from the handle raises, "" when it takes it.
template<class View>
std::string Construct(PlayableHandle handle)
{
    // An exception leaves the lambda at ctor, so the comparison is reached only when the view took
    // the handle. A mismatch there is recorded as a failure of its own and does not change the
    // returned type, which stays "".
    return RaisedBy([&] {
        View view;
        view.ctor(handle);
        if (!PlayableHandle::op_Equality(view.GetHandle(), handle))
            ADD_FAILURE() << "the view keeps the handle it was made from";
    }).type;
}

TEST(AnimationPlayableViews, EachViewTakesTheNodesScriptsSeeAsOfItsClass)
{
    PlayableGraph* graph = PlayableGraph::Create();
    // Made by hand and then added, where the other nodes come from NewAnimationPlayable. Once it
    // is in the graph the test does not delete it; it is left to the graph like the rest.
    AnimatorControllerPlayable* controller = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    AddAnimationPlayableToGraph(*graph, *controller);
    const AnimationModuleScriptingClasses& classes = GetAnimationModuleScriptingClasses();
    const std::string cast = "System.InvalidCastException";
    struct Case
    {
        const char* node;
        Playable* playable;
        // The class scripts should see for the node. It need not match the native type: the state
        // machine mixer has the same class as the plain mixer.
        ScriptingClassPtr klass;
        // What constructing each view from the node's handle should raise, "" meaning the view
        // takes it. The mixer row, for example, has "" under mixer and the cast exception under
        // the other four.
        std::string clip, mixer, layerMixer, offset, controller;
    } cases[] = {
        {"clip", NewAnimationPlayable<AnimationClipPlayable>(*graph), classes.animationClipPlayable, "", cast, cast, cast, cast},
        {"mixer", NewAnimationPlayable<AnimationMixerPlayable>(*graph), classes.animationMixerPlayable, cast, "", cast, cast, cast},
        {"state machine mixer", NewAnimationPlayable<AnimationStateMachineMixerPlayable>(*graph), classes.animationMixerPlayable, cast, "", cast, cast, cast},
        {"layer mixer", NewAnimationPlayable<AnimationLayerMixerPlayable>(*graph), classes.animationLayerMixerPlayable, cast, cast, "", cast, cast},
        {"controller", controller, classes.animatorControllerPlayable, cast, cast, cast, cast, ""},
        // Scripts see a pose node as a plain playable.
        {"pose", NewAnimationPlayable<AnimationPosePlayable>(*graph), GetCoreModuleScriptingClasses().playable, cast, cast, cast, cast, cast},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.node);
        ASSERT_NE(c.playable, nullptr);
        ASSERT_NE(c.klass, nullptr);
        const PlayableHandle handle = ManagedHandle(*c.playable);
        EXPECT_EQ(PlayableHandle::GetPlayableTypeOf(const_cast<PlayableHandle&>(handle)).Get(), c.klass->GetTypeObject());
        EXPECT_TRUE(c.playable->IsType(c.klass));
        // No node in the table is of the offset class, so this is false in each row and shows that
        // IsType does not simply agree to everything. For the same reason the offset view refuses
        // each of the six handles.
        EXPECT_FALSE(c.playable->IsType(classes.animationOffsetPlayable));
        EXPECT_EQ(Construct<Views::AnimationClipPlayable>(handle), c.clip);
        EXPECT_EQ(Construct<Views::AnimationMixerPlayable>(handle), c.mixer);
        EXPECT_EQ(Construct<Views::AnimationLayerMixerPlayable>(handle), c.layerMixer);
        EXPECT_EQ(Construct<Views::AnimationOffsetPlayable>(handle), c.offset);
        EXPECT_EQ(Construct<Views::AnimatorControllerPlayable>(handle), c.controller);
    }
    // Five nodes from NewAnimationPlayable and the controller added by hand make 6. The views
    // constructed in the loop have added none.
    EXPECT_EQ(graph->GetPlayableCount(), 6);

    // A handle that outlived its node names nothing: every view keeps it, as the null handle.
    const PlayableHandle stale = ManagedHandle(*cases[0].playable);
    graph->DestroyPlayable(cases[0].playable->GetHandle());
    graph->FlushDestroyedPlayables();
    // Two different kinds of invalid handle: the stale one still has a record pointer and a
    // version, the null one is the type's own null value.
    for (const PlayableHandle& invalid : {stale, PlayableHandle::get_Null()})
    {
        EXPECT_EQ(Construct<Views::AnimationClipPlayable>(invalid), "");
        EXPECT_EQ(Construct<Views::AnimationMixerPlayable>(invalid), "");
        EXPECT_EQ(Construct<Views::AnimatorControllerPlayable>(invalid), "");
    }

    // Asking such a handle for its type is refused, each kind of invalid handle with its own exception.
    const struct
    {
        // Each handle is put together from parts of the stale one to reach a different refusal. A
        // record with version 0 is an invalid argument, and a record with its outdated version is
        // a deleted playable. A null record counts as null even though its version is that of a
        // real node.
        PlayableHandle handle;
        const char* type;
        const char* message;
    } refused[] = {
        {PlayableHandle{stale.m_Handle, 0}, "System.ArgumentException",
            "The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method"},
        {stale, "System.InvalidOperationException", "The playable passed as an argument is invalid. It may have been deleted."},
        {PlayableHandle{nullptr, stale.m_Version}, "System.ArgumentNullException",
            "The playable passed as an argument is null. Call IsValid() on playables to verify that they are valid before you use them."},
    };
    for (const auto& r : refused)
    {
        const RaisedException raised = RaisedBy([&] { PlayableHandle::GetPlayableTypeOf(const_cast<PlayableHandle&>(r.handle)); });
        EXPECT_EQ(raised.type, r.type);
        // The null handle's text travels as the argument-null exception's parameter name, after its own message.
        EXPECT_NE(raised.message.find(r.message), std::string::npos) << raised.message;
    }
    // The graph is destroyed and the director manager processed straight away, so that no work for
    // it is left over for the next test.
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

TEST(AnimationPlayableViews, AControllerViewTakesAHandleOnceAndNullViewsHoldTheNullHandle)
{
    PlayableGraph* graph = PlayableGraph::Create();
    AnimatorControllerPlayable* controller = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    AddAnimationPlayableToGraph(*graph, *controller);
    const PlayableHandle handle = ManagedHandle(*controller);

    // A view obtained this way is a copy of the null value, so giving it a handle must leave the
    // shared null view as it was.
    Views::AnimatorControllerPlayable view = Views::AnimatorControllerPlayable::get_Null();
    EXPECT_TRUE(PlayableHandle::op_Equality(view.GetHandle(), PlayableHandle::get_Null()));
    view.SetHandle(handle);
    EXPECT_TRUE(PlayableHandle::op_Equality(view.GetHandle(), handle));
    // The first SetHandle worked because the view held the null handle. Now it holds a valid one,
    // and that alone decides the refusal.
    const RaisedException again = RaisedBy([&] { view.SetHandle(handle); });
    EXPECT_EQ(again.type, "System.InvalidOperationException") << "even with the same handle";
    // Built through ctor while the other got its handle from SetHandle; the two are equal because
    // the handle counts, not the way it was set.
    Views::AnimatorControllerPlayable same;
    same.ctor(handle);
    EXPECT_TRUE(view.Equals(same));
    // Fails as well if SetHandle above had changed the shared null view, as both would then hold
    // the controller's handle.
    EXPECT_FALSE(view.Equals(Views::AnimatorControllerPlayable::get_Null()));

    EXPECT_TRUE(PlayableHandle::op_Equality(Views::AnimationClipPlayable::get_Null().GetHandle(), PlayableHandle::get_Null()));
    EXPECT_TRUE(PlayableHandle::op_Equality(Views::AnimationMixerPlayable::get_Null().GetHandle(), PlayableHandle::get_Null()));
    EXPECT_TRUE(PlayableHandle::op_Equality(Views::AnimationLayerMixerPlayable::get_Null().GetHandle(), PlayableHandle::get_Null()));
    EXPECT_TRUE(PlayableHandle::op_Equality(Views::AnimationOffsetPlayable::get_Null().GetHandle(), PlayableHandle::get_Null()));
    EXPECT_TRUE(OrvixEngine::Playables::PlayableOutputHandle::op_Equality(Views::AnimationPlayableOutput::get_Null().GetHandle(),
        OrvixEngine::Playables::PlayableOutputHandle::get_Null()));

    // The Animator's output is what scripts see as an animation playable output.
    AnimationPlayableOutput* output = CreateAnimationPlayableOutput(*graph, "AnimatorOuput");
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->IsType(GetAnimationModuleScriptingClasses().animationPlayableOutput));
    // The general output class is refused, so the output reports its own specific class and not
    // the plain one.
    EXPECT_FALSE(output->IsType(GetCoreModuleScriptingClasses().playableOutput));
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}
} // namespace

namespace
{
using OrvixEngine::Playables::PlayableBinding;

// The null values and the binding's statics are static fields their types' static constructors set; a binding
// refuses to cross to native code, naming its type field.
TEST(PlayableStatics, NullValuesAndBindingDefaultsAreStaticFieldsAndABindingDoesNotMarshal)
{
    using OrvixEngine::Playables::PlayableOutput;
    using OrvixEngine::Playables::PlayableOutputHandle;
    EXPECT_TRUE(PlayableHandle::op_Equality(OrvixEngine::Playables::Playable::get_Null().GetHandle(), PlayableHandle::get_Null()));
    EXPECT_TRUE(PlayableOutputHandle::op_Equality(PlayableOutput::get_Null().GetHandle(), PlayableOutputHandle::get_Null()));
    for (mr::Class* klass : {mr::ClassOf<OrvixEngine::Playables::Playable>::Get(), mr::ClassOf<PlayableOutput>::Get(), mr::ClassOf<PlayableBinding>::Get()})
    {
        // Runs the type's static constructor if it has not run yet. The DefaultDuration check
        // below depends on this, as it reads the field through its raw address and nothing on that
        // path would start the constructor.
        klass->EnsureInitialized();
        bool hasStatic = false;
        for (const mr::Field& f : klass->fields)
            hasStatic |= f.IsStatic();
        EXPECT_TRUE(hasStatic) << klass->name;
    }
    const mr::Class* binding = mr::ClassOf<PlayableBinding>::Get();
    const mr::Field* duration = binding->FindField("DefaultDuration");
    // An ASSERT, because the address of a missing or non-static field must not be read in the next
    // line.
    ASSERT_TRUE(duration && duration->IsStatic());
    EXPECT_EQ(*static_cast<const double*>(duration->staticAddress), std::numeric_limits<double>::infinity());
    // None is an array that exists and has no elements, so code can loop over it without a null
    // check. The ASSERT comes first because the length is read through the reference.
    ASSERT_TRUE(PlayableBinding::None);
    EXPECT_EQ(PlayableBinding::None->get_Length(), 0);

    // Zeroed bytes will do for a binding here: the refusal comes from the type of one of its
    // fields, not from the value in it, so even a null reference there is refused.
    alignas(16) unsigned char managed[128] = {};
    alignas(16) unsigned char native[128] = {};
    const std::string expected = "System.Runtime.InteropServices.MarshalDirectiveException: Cannot marshal field '<sourceBindingType>k__BackingField' of "
                                 "type 'PlayableBinding': Reference type field marshaling is not supported.";
    // Both directions are tried, since each goes through its own function; the error text is the
    // same for the two.
    EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(mr::ClassOf<PlayableBinding>::Get(), managed, native); }).Text(), expected);
    EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(mr::ClassOf<PlayableBinding>::Get(), native, managed); }).Text(), expected);
}
} // namespace
