/*
 * Checks managed playable handles against native ones: what null, never created, live and deleted
 * handles answer, which exception each refusal raises, and how the engine's static entry points
 * call a managed asset. A managed handle is a record pointer and a signed version; ToNative turns
 * it into the native pair, so one node can be looked at from both sides. Deleted handles are made
 * by keeping the handle of a stack node past the end of its scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Meshes/Playables.h"
#include "Runtime/Meshes/Bindings/PlayableHandleChecks.h"
#include "Runtime/Meshes/Playable.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

using mr::Ref;
namespace mp = OrvixEngine::Playables;

namespace
{
// An asset whose playable is recognised by its version, 7. The address 0x40 is no real record, so
// the handle may be read and compared but must not be validated.
class Clip : public mp::PlayableAsset
{
    MR_CLASS(Clip, mp::PlayableAsset)
    mp::Playable CreatePlayable(mp::PlayableGraph, Ref<OrvixEngine::GameObject>) override
    {
        return mp::Playable{mp::PlayableHandle{reinterpret_cast<void*>(0x40), 7}};
    }
};
} // namespace
MR_DESCRIBE(Clip, "TestScripts.dll", "Kit") { MR_CTOR(); }

namespace
{
::PlayableHandle ToNative(const mp::PlayableHandle& h) { return ::PlayableHandle{static_cast<PlayableHandleRecord*>(h.m_Handle), static_cast<uint32_t>(h.m_Version)}; }

TEST(PlayableHandles, NullHandlesAndTheirChecks)
{
    const mp::PlayableHandle null = mp::PlayableHandle::get_Null();
    EXPECT_FALSE(mp::PlayableHandle::get_Null().IsValid());
    EXPECT_TRUE(mp::PlayableHandle::op_Equality(null, mp::PlayableHandle::get_Null()));
    // A zeroed handle must not equal the null handle, because the checks treat them differently:
    // below, null raises an ArgumentNullException and zeroed an ArgumentException.
    EXPECT_FALSE(mp::PlayableHandle::op_Equality(null, mp::PlayableHandle{nullptr, 0}));
    EXPECT_EQ(mp::PlayableOutputHandle::get_Null().m_Version, 2147483647);
    EXPECT_TRUE(mp::Playable::get_Null().Equals(mp::Playable{null}));

    EXPECT_EQ(RaisedBy([] { mp::PlayableHandle::get_Null().GetPlayableType(); }).type, "System.ArgumentNullException");
    const RaisedException zeroed = RaisedBy([] { mp::PlayableHandle{nullptr, 0}.GetPlayableType(); });
    EXPECT_EQ(zeroed.type, "System.ArgumentException");
    EXPECT_EQ(zeroed.message,
        "The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method");
}

// Never created, deleted and null handles against both answers to whether null is allowed.
TEST(PlayableHandles, ValidationByHandleKind)
{
    ::Playable live;
    ::PlayableHandle stale;
    {
        ::Playable gone;
        // Taken while the node is alive and kept after its destruction at the closing brace, so it
        // still has the old version.
        stale = gone.GetHandle();
    }
    // Without a record the version decides. With 5 the handle counts as null and allowNull settles
    // the matter; with 0 it was never created and is refused even where null is allowed.
    const struct
    {
        const char* what;
        ::PlayableHandle handle;
        bool allowNull;
        const char* raised;
    } cases[] = {
        {"live", live.GetHandle(), false, ""},
        {"null allowed", ::PlayableHandle{nullptr, 5}, true, ""},
        {"null refused", ::PlayableHandle{nullptr, 5}, false, "System.ArgumentNullException"},
        {"never created", ::PlayableHandle{nullptr, 0}, true, "System.ArgumentException"},
        {"deleted", stale, true, "System.InvalidOperationException"},
    };
    for (const auto& c : cases)
    {
        // Starts false, so a call that raises before it returns cannot look as if it had passed.
        bool passed = false;
        const RaisedException raised = RaisedBy([&] { passed = ValidatePlayableHandle(c.handle, c.allowNull); });
        EXPECT_EQ(raised.type, c.raised) << c.what;
        EXPECT_EQ(passed, raised.type.empty()) << c.what;
    }
}

TEST(PlayableHandles, LiveAndDeletedNodes)
{
    // Lives outside the node's scope so that the very same handle can be asked again after the
    // node is destroyed.
    mp::PlayableHandle handle{};
    {
        ::Playable node;
        const ::PlayableHandle native = node.GetHandle();
        handle = mp::PlayableHandle{native.record, static_cast<int32_t>(native.version)};
        EXPECT_TRUE(handle.IsValid());
        EXPECT_EQ(ToNative(handle).Get(), &node);
        Ref<System::Type> type = handle.GetPlayableType();
        EXPECT_EQ(ScriptingClassFromType(type.Get()), mr::ClassOf<mp::Playable>::Get());
    }
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(RaisedBy([&] { handle.GetPlayableType(); }).type, "System.InvalidOperationException");
}

TEST(PlayableAssets, EngineCallsByName)
{
    // Starts with something other than null, so the comparison proves that the call wrote the
    // result.
    mp::Playable result{mp::PlayableHandle{reinterpret_cast<void*>(1), 1}};
    mp::PlayableAsset::Internal_CreatePlayable(nullptr, mp::PlayableGraph{}, nullptr, &result);
    EXPECT_TRUE(result.Equals(mp::Playable::get_Null()));

    Ref<Clip> clip = OrvixEngine::ScriptableObject::CreateInstanceOf<Clip>();
    ASSERT_TRUE(clip);
    mp::PlayableAsset::Internal_CreatePlayable(clip, mp::PlayableGraph{}, nullptr, &result);
    EXPECT_EQ(result.GetHandle().m_Version, 7);
    double duration = 0.0;
    mp::PlayableAsset::Internal_GetPlayableAssetDuration(clip, &duration);
    // Clip gives no duration of its own, so this is the base class's answer, positive infinity.
    EXPECT_TRUE(std::isinf(duration) && duration > 0);

    // The reference still holds the managed object, but a destroyed asset counts as null: the
    // result must go from version 7 back to the null playable.
    OrvixEngine::Object::DestroyImmediate(clip);
    mp::PlayableAsset::Internal_CreatePlayable(clip, mp::PlayableGraph{}, nullptr, &result);
    EXPECT_TRUE(result.Equals(mp::Playable::get_Null()));
    EXPECT_EQ(RaisedBy([] { double d; mp::PlayableAsset::Internal_GetPlayableAssetDuration(nullptr, &d); }).type, "System.NullReferenceException");
}
} // namespace
