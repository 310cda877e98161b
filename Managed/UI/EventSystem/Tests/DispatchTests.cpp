// Event dispatch: who receives a kind on an object and up its ancestry, guarded receivers, record checks.
#include <gtest/gtest.h>

#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace UITests
{
using namespace OrvixEngine::UI;

// Journals "object:kind" for down, click, move and select; throws on down when asked.
class Receiver : public UIComponent, public IPointerDownReceiver, public IPointerClickReceiver, public IMoveReceiver, public ISelectReceiver
{
    MR_CLASS(Receiver, UIComponent)
    bool throwOnDown;
    void Note(const char* kind) { s_Journal.push_back(NameOf(get_gameObject()) + ":" + kind); }
    void ReceivePointerDown(Ref<PointerEventRecord>) override
    {
        Note("down");
        if (throwOnDown)
            mr::ThrowInvalidOperation("receiver failed");
    }
    void ReceivePointerClick(Ref<PointerEventRecord>) override { Note("click"); }
    void ReceiveMove(Ref<MoveEventRecord>) override { Note("move"); }
    void ReceiveSelect(Ref<UIEventRecord>) override { Note("select"); }
};

// Sends down upward again from inside its own down handler, once.
class Resender : public UIComponent, public IPointerDownReceiver
{
    MR_CLASS(Resender, UIComponent)
    Ref<GameObject> from;
    void ReceivePointerDown(Ref<PointerEventRecord> record) override
    {
        s_Journal.push_back(NameOf(get_gameObject()) + ":down");
        Ref<GameObject> again = from;
        from = nullptr;
        if (again)
            EventDispatch::SendUpward(again, record, EventKind::PointerDown);
    }
};

MR_DESCRIBE(Receiver, "TestScripts.dll", "UITests")
{
    b.Implements<IPointerDownReceiver, IPointerClickReceiver, IMoveReceiver, ISelectReceiver>();
    MR_FIELD(throwOnDown);
    MR_CTOR();
}
MR_DESCRIBE(Resender, "TestScripts.dll", "UITests")
{
    b.Implements<IPointerDownReceiver>();
    MR_FIELD(from);
    MR_CTOR();
}

namespace
{
typedef std::vector<std::string> Lines;

Ref<PointerEventRecord> Pointer() { return PointerEventRecord::New(nullptr); }

TEST(EventDispatch, SendReachesEveryEnabledReceiverOfTheKindInComponentOrder)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("A");
    Ref<Receiver> first = UIScene::Add<Receiver>(go);
    Ref<Receiver> disabled = UIScene::Add<Receiver>(go);
    UIScene::Add<Receiver>(go);
    disabled->set_enabled(false);
    first->throwOnDown = true;
    {
        LogCapture log;
        EXPECT_TRUE(EventDispatch::Send(go, Pointer(), EventKind::PointerDown));
        EXPECT_EQ(log.Count(), 1u) << "the throwing receiver is logged, the one after it still runs";
    }
    EXPECT_EQ(s_Journal, (Lines{"A:down", "A:down"}));

    // An object without receivers of a kind, an inactive object and none deliver nothing.
    s_Journal.clear();
    EXPECT_FALSE(EventDispatch::Send(go, Pointer(), EventKind::Drag));
    go->SetActive(false);
    EXPECT_FALSE(EventDispatch::Send(go, Pointer(), EventKind::PointerDown));
    EXPECT_FALSE(EventDispatch::Send(nullptr, Pointer(), EventKind::PointerDown));
    EXPECT_TRUE(s_Journal.empty());
}

TEST(EventDispatch, UpwardSendingStopsAtTheFirstHandlingAncestor)
{
    UIScene scene;
    Ref<GameObject> top = scene.Make("Top");
    Ref<GameObject> parent = scene.Make("Parent", top);
    Ref<GameObject> child = scene.Make("Child", parent);
    UIScene::Add<Receiver>(top);
    UIScene::Add<Receiver>(parent);

    EXPECT_EQ(NameOf(EventDispatch::SendUpward(child, Pointer(), EventKind::PointerDown)), "Parent");
    EXPECT_EQ(s_Journal, (Lines{"Parent:down"}));
    EXPECT_EQ(NameOf(EventDispatch::FindReceiver(child, EventKind::PointerClick)), "Parent");
    EXPECT_EQ(NameOf(EventDispatch::FindReceiver(parent, EventKind::PointerClick)), "Parent") << "the root itself counts";
    EXPECT_FALSE(EventDispatch::FindReceiver(child, EventKind::Drag));
    EXPECT_FALSE(EventDispatch::SendUpward(nullptr, Pointer(), EventKind::PointerDown));
}

TEST(EventDispatch, AReceiverMaySendUpwardAgainWithoutBreakingTheOuterWalk)
{
    UIScene scene;
    Ref<GameObject> top = scene.Make("Top");
    Ref<GameObject> middle = scene.Make("Middle", top);
    Ref<GameObject> leaf = scene.Make("Leaf", middle);
    Ref<GameObject> other = scene.Make("Other");
    Ref<GameObject> otherChild = scene.Make("OtherChild", other);
    UIScene::Add<Receiver>(top);
    UIScene::Add<Receiver>(other);
    // While the leaf's receiver is off, the walk passes it and Middle and ends at Top.
    Ref<Resender> resender = UIScene::Add<Resender>(leaf);
    resender->from = otherChild;
    resender->set_enabled(false);
    EXPECT_EQ(NameOf(EventDispatch::SendUpward(leaf, Pointer(), EventKind::PointerDown)), "Top");
    EXPECT_EQ(s_Journal, (Lines{"Top:down"}));

    // With the leaf handling, its receiver walks another tree; the outer walk still answers with the leaf.
    s_Journal.clear();
    resender->set_enabled(true);
    EXPECT_EQ(NameOf(EventDispatch::SendUpward(leaf, Pointer(), EventKind::PointerDown)), "Leaf");
    EXPECT_EQ(s_Journal, (Lines{"Leaf:down", "Other:down"}));
}

// Every upward walk reuses one preallocated ancestry list; a deeper hierarchy grows it.
TEST(EventDispatch, UpwardWalksShareOneAncestryList)
{
    UIScene scene;
    Ref<GameObject> top = scene.Make("Top");
    UIScene::Add<Receiver>(top);
    Ref<GameObject> leaf = top;
    for (int i = 0; i < 40; ++i)
        leaf = scene.Make("Link", leaf);
    EventDispatch::SendUpward(scene.Make("Near", top), Pointer(), EventKind::PointerDown);
    Ref<System::Collections::Generic::List<OrvixEngine::Transform>> scratch = EventDispatch::s_AncestryScratch;
    ASSERT_TRUE(scratch);
    EXPECT_GE(scratch->get_Capacity(), 30);
    EXPECT_EQ(NameOf(EventDispatch::SendUpward(leaf, Pointer(), EventKind::PointerDown)), "Top");
    EXPECT_EQ(EventDispatch::s_AncestryScratch, scratch);
    EXPECT_EQ(scratch->get_Count(), 41);
}

// Scripts reach each kind's invoker through its own accessor; the invokers are made once.
TEST(EventDispatch, EveryKindHasAnAccessorForItsInvoker)
{
    const char* accessors[] = {"get_pointerEnterInvoker", "get_pointerExitInvoker", "get_pointerDownInvoker", "get_pointerUpInvoker",
        "get_pointerClickInvoker", "get_dragCandidateInvoker", "get_beginDragInvoker", "get_dragInvoker", "get_endDragInvoker",
        "get_dropInvoker", "get_scrollInvoker", "get_updateSelectedInvoker", "get_selectInvoker", "get_deselectInvoker", "get_moveInvoker",
        "get_submitInvoker", "get_cancelInvoker"};
    const mr::Class* dispatch = mr::ManagedClassOf<EventDispatch>();
    for (int32_t kind = 0; kind < static_cast<int32_t>(EventKind::Count); ++kind)
    {
        const mr::Method* accessor = dispatch->FindMethod(accessors[kind], 0);
        ASSERT_NE(accessor, nullptr) << accessors[kind];
        EXPECT_TRUE(accessor->IsStatic() && (accessor->flags & mr::kMethodAccessMask) == mr::kMethodPublic) << accessors[kind];
        EXPECT_EQ(EventDispatch::InvokerOf(static_cast<EventKind>(kind)), EventDispatch::InvokerOf(static_cast<EventKind>(kind)));
    }

    UIScene scene;
    Ref<Receiver> component = UIScene::Add<Receiver>(scene.Make("A"));
    Ref<IUIEventReceiver> receiver = static_cast<IPointerClickReceiver*>(component.Get());
    EventDispatch::get_pointerClickInvoker()->Invoke(receiver, Pointer());
    EventDispatch::get_selectInvoker()->Invoke(receiver, UIEventRecord::New(nullptr));
    EXPECT_EQ(s_Journal, (Lines{"A:click", "A:select"}));
    bool raised = false;
    try
    {
        EventDispatch::get_moveInvoker()->Invoke(receiver, UIEventRecord::New(nullptr));
    }
    catch (const mr::ManagedException& e)
    {
        raised = e.As<System::ArgumentException>() != nullptr;
    }
    EXPECT_TRUE(raised) << "a move invoker checks the record's class";
    EXPECT_EQ(s_Journal.size(), 2u);
}

TEST(EventDispatch, ARecordOfTheWrongClassReachesNoReceiver)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("A");
    UIScene::Add<Receiver>(go);
    UIScene::Add<Receiver>(go);
    LogCapture log;
    EXPECT_TRUE(EventDispatch::Send(go, UIEventRecord::New(nullptr), EventKind::Move)) << "the receivers were there";
    EXPECT_TRUE(s_Journal.empty());
    EXPECT_EQ(log.Count(), 2u) << "one error per receiver";
    // Select takes any UI record.
    EXPECT_TRUE(EventDispatch::Send(go, MoveEventRecord::New(nullptr), EventKind::Select));
    EXPECT_EQ(s_Journal, (Lines{"A:select", "A:select"}));

    // Scripts check a record against a type object.
    const mr::Method* check = mr::ManagedClassOf<EventDispatch>()->FindMethod("CheckRecordType", 2);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->IsStatic());
    Ref<MoveEventRecord> move = MoveEventRecord::New(nullptr);
    EXPECT_EQ(EventDispatch::CheckRecordType(move, mr::TypeObjectOf<UIEventRecord>()), move);
    bool raised = false;
    try
    {
        EventDispatch::CheckRecordType(UIEventRecord::New(nullptr), mr::TypeObjectOf<PointerEventRecord>());
    }
    catch (const mr::ManagedException& e)
    {
        raised = e.As<System::ArgumentException>() != nullptr;
    }
    EXPECT_TRUE(raised);
}

// Receivers are collected as the marker interface; scripts pass a list of it.
TEST(EventDispatch, ReceiversAreCollectedAsTheMarkerInterface)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("A");
    Ref<Receiver> first = UIScene::Add<Receiver>(go);
    Ref<Receiver> off = UIScene::Add<Receiver>(go);
    Ref<Resender> second = UIScene::Add<Resender>(go);
    off->set_enabled(false);
    typedef System::Collections::Generic::List<IUIEventReceiver> Receivers;
    Ref<Receivers> found = mr::New<Receivers>();
    EventDispatch::CollectReceivers(go, found, EventKind::PointerDown);
    ASSERT_EQ(found->get_Count(), 2);
    EXPECT_EQ(mr::ObjectOf(found->get_Item(0)), first.Get());
    EXPECT_EQ(mr::ObjectOf(found->get_Item(1)), second.Get());
    // A component with several kinds answers through the marker part of each.
    found->Clear();
    EventDispatch::CollectReceivers(go, found, EventKind::Select);
    ASSERT_EQ(found->get_Count(), 1);
    EXPECT_EQ(mr::ObjectOf(found->get_Item(0)), first.Get());

    const mr::Method* collect = mr::ManagedClassOf<EventDispatch>()->FindMethod("CollectReceivers", 3);
    ASSERT_NE(collect, nullptr);
    EXPECT_EQ(collect->parameters[1].typeClass, mr::ManagedClassOf<Receivers>());

    // Sending takes its list from the dispatcher's pool and gives it back empty.
    EXPECT_TRUE(EventDispatch::Send(go, Pointer(), EventKind::PointerDown));
    Ref<Receivers> pooled = EventDispatch::s_ReceiverListPool.Take();
    EXPECT_EQ(pooled->get_Count(), 0);
    EventDispatch::s_ReceiverListPool.Release(pooled);
}

TEST(EventDispatch, CollectingIntoNoListIsAnArgumentError)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("A");
    bool raised = false;
    try
    {
        EventDispatch::CollectReceivers(go, nullptr, EventKind::PointerDown);
    }
    catch (const mr::ManagedException& e)
    {
        raised = e.As<System::ArgumentException>() != nullptr;
    }
    EXPECT_TRUE(raised);
}
} // namespace
} // namespace UITests
