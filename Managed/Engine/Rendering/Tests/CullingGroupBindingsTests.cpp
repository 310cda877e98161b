// A managed culling group frees its engine group once, whether disposed or found alive by its finaliser, and
// hands the engine's events to its callback in order.
#include <gtest/gtest.h>

#include <vector>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Rendering/CullingGroup.h"
#include "Managed/Engine/Rendering/Graphics.h"
#include "Host/ManagedRuntime/Heap.h"
#include "Host/ManagedRuntime/Marshal.h"
#include "Runtime/Lighting/CullingGroups.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Testing/LogCapture.h"

using mr::Ref;

namespace
{
const char kNotDisposed[] =
    "Culling group was not disposed. You have to call Dispose explicitly from the main thread. This will likely result in a crash.";

Ref<OrvixEngine::CullingGroup> ManagedGroup()
{
    Ref<OrvixEngine::CullingGroup> managed = mr::New<OrvixEngine::CullingGroup>();
    CullingGroup* native = CullingGroupCreate(nullptr, nullptr);
    CullingGroupSetEnabled(*native, true);
    managed->m_Ptr = native;
    return managed;
}

std::vector<int32_t> s_Heard;
} // namespace

TEST(CullingGroupBindings, DisposingOrFinalizingFreesTheGroupOnce)
{
    const int32_t before = GetCullingGroupCount();
    Ref<OrvixEngine::CullingGroup> disposed = ManagedGroup();
    Ref<OrvixEngine::CullingGroup> forgotten = ManagedGroup();
    ASSERT_EQ(GetCullingGroupCount(), before + 2);
    LogCapture log;
    disposed->Dispose();
    disposed->Dispose();
    EXPECT_EQ(disposed->m_Ptr, nullptr);
    EXPECT_EQ(GetCullingGroupCount(), before + 1);
    EXPECT_FALSE(log.Has(kNotDisposed));

    forgotten->FinalizerFailure();
    EXPECT_EQ(forgotten->m_Ptr, nullptr);
    EXPECT_EQ(GetCullingGroupCount(), before);
    EXPECT_TRUE(log.Has(kNotDisposed));
    log.Clear();
    forgotten->FinalizerFailure();
    EXPECT_FALSE(log.Has(kNotDisposed));
}

// The collector's finaliser of a group that was never disposed is what reports it and frees the engine
// group; a disposed group's finaliser has nothing left to do.
TEST(CullingGroupBindings, TheFinaliserReportsAndFreesOnlyAGroupNeverDisposed)
{
    mr::Class* klass = OrvixEngine::CullingGroup::StaticClass();
    ASSERT_NE(klass->finalize, nullptr) << "the collector would run no finaliser for a culling group";
    const int32_t before = GetCullingGroupCount();
    Ref<OrvixEngine::CullingGroup> disposed = ManagedGroup();
    disposed->Dispose();
    Ref<OrvixEngine::CullingGroup> forgotten = ManagedGroup();
    ASSERT_EQ(GetCullingGroupCount(), before + 1);
    LogCapture log;
    // Run as the finaliser thread would; the collector must not run them a second time.
    for (OrvixEngine::CullingGroup* group : {disposed.Get(), forgotten.Get()})
    {
        klass->finalize(group);
        mr::HeapSuppressFinalizer(group);
        EXPECT_EQ(log.Has(kNotDisposed), group == forgotten.Get());
    }
    EXPECT_EQ(GetCullingGroupCount(), before);
}

TEST(CullingGroupBindings, EventsReachTheCallbackUntilItRemovesItself)
{
    Ref<OrvixEngine::CullingGroup> group = mr::New<OrvixEngine::CullingGroup>();
    const OrvixEngine::CullingGroupEvent events[3] = {{4, 0, 0x80}, {7, 0x80, 1}, {9, 0, 1}};
    void* const address = const_cast<OrvixEngine::CullingGroupEvent*>(events);
    // The engine finds the method by name and hands it the events' address as a native pointer.
    EXPECT_EQ(mr::InternalCallNameOf(OrvixEngine::CullingGroup::StaticClass(), &mr::detail::kMemberKey<&OrvixEngine::CullingGroup::SendEvents>),
        "OrvixEngine.CullingGroup::SendEvents(OrvixEngine.CullingGroup,System.IntPtr,System.Int32)");
    OrvixEngine::CullingGroup::SendEvents(group, address, 3);
    s_Heard.clear();
    group->m_OnStateChanged = OrvixEngine::CullingGroup::CullingGroupStateCallback::Create([](OrvixEngine::CullingGroupEvent e) { s_Heard.push_back(e.m_Index); });
    OrvixEngine::CullingGroup::SendEvents(group, address, 0);
    EXPECT_TRUE(s_Heard.empty());
    OrvixEngine::CullingGroup::SendEvents(group, address, 3);
    EXPECT_EQ(s_Heard, (std::vector<int32_t>{4, 7, 9}));

    s_Heard.clear();
    static Ref<OrvixEngine::CullingGroup> s_Self;
    s_Self = group;
    group->m_OnStateChanged = OrvixEngine::CullingGroup::CullingGroupStateCallback::Create([](OrvixEngine::CullingGroupEvent e) {
        s_Heard.push_back(e.m_Index);
        s_Self->m_OnStateChanged = nullptr;
    });
    EXPECT_EQ(RaisedBy([&] { OrvixEngine::CullingGroup::SendEvents(group, address, 3); }).type, "System.NullReferenceException");
    EXPECT_EQ(s_Heard, (std::vector<int32_t>{4}));
    s_Self = nullptr;
    EXPECT_EQ(RaisedBy([&] { OrvixEngine::CullingGroup::SendEvents(nullptr, address, 3); }).type, "System.NullReferenceException");
}

// Unless a test watches them, a group's events reach its managed owner's callback through the owner's
// handle record, and destroying the group releases that handle.
TEST(CullingGroupBindings, TheEnginesEventsReachTheOwnersCallback)
{
    Ref<OrvixEngine::CullingGroup> managed = mr::New<OrvixEngine::CullingGroup>();
    ScriptingObjectHandle owner;
    ScriptingObjectHandleAcquireStrong(owner, managed.Get());
    CullingGroup* native = CullingGroupCreate(&owner, nullptr);
    managed->m_Ptr = native;
    s_Heard.clear();
    managed->m_OnStateChanged = OrvixEngine::CullingGroup::CullingGroupStateCallback::Create([](OrvixEngine::CullingGroupEvent e) { s_Heard.push_back(e.m_Index); });
    const ::CullingGroupEvent events[2] = {{3, 0, 0x80, {}}, {8, 0x80, 0, {}}};
    SendCullingGroupEvents(*native, events, 2);
    EXPECT_EQ(s_Heard, (std::vector<int32_t>{3, 8}));
    managed->Dispose();
    EXPECT_TRUE(owner.IsNone()) << "the group released its owner's handle";
}

OrvixEngine::CullingGroupEvent s_NativeHeard{};
void NativeStateChanged(OrvixEngine::CullingGroupEvent e) { s_NativeHeard = e; }

// Its native form is the engine group and the callback as a native function, and it comes back the same way.
TEST(CullingGroupBindings, CrossesToNativeCodeAsItsGroupAndItsCallbacksFunction)
{
    typedef OrvixEngine::CullingGroup::CullingGroupStateCallback Callback;
    mr::Class* klass = mr::ClassOf<OrvixEngine::CullingGroup>::Get();
    ASSERT_EQ(mr::NativeSizeOf(klass), 2 * sizeof(void*));
    void* const function = reinterpret_cast<void*>(&NativeStateChanged);
    int engineGroup = 0;
    Ref<OrvixEngine::CullingGroup> group = mr::New<OrvixEngine::CullingGroup>();
    group->m_Ptr = &engineGroup;
    group->m_OnStateChanged = Callback::FromFunctionPointer(function);
    void* native[2] = {};
    mr::MarshalToNative(klass, group.Get(), native);
    EXPECT_EQ(native[0], &engineGroup);
    EXPECT_EQ(native[1], function);

    Ref<OrvixEngine::CullingGroup> back = mr::New<OrvixEngine::CullingGroup>();
    mr::MarshalFromNative(klass, native, back.Get());
    EXPECT_EQ(back->m_Ptr, &engineGroup);
    ASSERT_TRUE(back->m_OnStateChanged);
    s_NativeHeard = {};
    const OrvixEngine::CullingGroupEvent events[1] = {{5, 0, 0x80}};
    OrvixEngine::CullingGroup::SendEvents(back, const_cast<OrvixEngine::CullingGroupEvent*>(events), 1);
    EXPECT_EQ(s_NativeHeard.m_Index, 5);
    EXPECT_EQ(s_NativeHeard.m_ThisState, 0x80);

    group->m_OnStateChanged = nullptr;
    mr::MarshalToNative(klass, group.Get(), native);
    EXPECT_EQ(native[1], nullptr) << "no callback crosses as null";
    mr::MarshalFromNative(klass, native, back.Get());
    EXPECT_FALSE(back->m_OnStateChanged);
    // A script's own callback has no native function to become.
    group->m_OnStateChanged = Callback::Create([](OrvixEngine::CullingGroupEvent) {});
    EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(klass, group.Get(), native); }).type, "System.NotSupportedException");
    // Not engine groups: the finaliser must not free them.
    group->m_Ptr = nullptr;
    back->m_Ptr = nullptr;
}

TEST(RenderingBindings, InstancedDrawsTakeAtMost1023Instances)
{
    EXPECT_EQ(OrvixEngine::Graphics::Internal_GetMaxDrawMeshInstanceCount(), 1023);
}
