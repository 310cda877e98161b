// The once-a-frame rebuild: phase order, depth order, queue rules, the clippers between the stages, and a
// frame that still ends cleanly when an element throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"
#include "Testing/LogCapture.h"

namespace RebuildTests
{
using namespace OrvixEngine;
using namespace OrvixEngine::UI;
using UITests::s_Journal;
using UITests::UIScene;
typedef std::vector<std::string> Lines;

class Element;
// What an element does besides journalling, set per test.
inline void (*s_OnRebuild)(Element*, RebuildPhase) = nullptr;

// A rebuildable that writes a "name:what" line for its rebuild and done calls and can be told to
// throw from three of its methods. Tests compare the whole journal, so a changed string here
// changes the expectations.
class Element : public System::Object, public ICanvasRebuildable
{
    MR_CLASS(Element, System::Object)
    Ref<Transform> m_Transform;
    Ref<String> m_Name;
    // Set by hand in the tests; nothing is really destroyed, the registry just gets this answer
    // from HasBeenDestroyed.
    bool m_Destroyed;
    bool m_ThrowOnRebuild;
    bool m_ThrowOnLayoutDone;
    bool m_ThrowOnTransform;

    static Ref<Element> Make(const char* name, Ref<Transform> transform = nullptr)
    {
        Ref<Element> e = mr::New<Element>();
        e->m_Name = mr::Str(name);
        e->m_Transform = transform;
        return e;
    }
    void Note(const std::string& what) { s_Journal.push_back(m_Name->ToUtf8() + ":" + what); }
    void PerformRebuild(RebuildPhase phase) override
    {
        // The phase goes in as its number, 0 to 2 for layout and 3 to 4 for graphics. It is noted
        // before the hook and the throw, so a failing element still shows that it was called.
        Note(std::to_string(int32_t(phase)));
        if (s_OnRebuild)
            s_OnRebuild(this, phase);
        if (m_ThrowOnRebuild)
            mr::ThrowInvalidOperation("rebuild failed");
    }
    Ref<Transform> get_transform() override
    {
        // Throwing here lets a test break the depth sort, which needs the transform.
        if (m_ThrowOnTransform)
            mr::ThrowInvalidOperation("no transform");
        return m_Transform;
    }
    void NotifyLayoutDone() override
    {
        // Noted before the throw, so the journal proves the call was made even when it fails.
        Note("layout done");
        if (m_ThrowOnLayoutDone)
            mr::ThrowInvalidOperation("notification failed");
    }
    void NotifyGraphicDone() override { Note("graphic done"); }
    bool HasBeenDestroyed() override { return m_Destroyed; }
};

class Clipper : public System::Object, public IClipProvider
{
    MR_CLASS(Clipper, System::Object)
    bool m_Throw;
    void ApplyClipping() override
    {
        // The line is written first, so a throwing clipper still leaves its place in the frame
        // visible.
        s_Journal.push_back("clip");
        if (m_Throw)
            mr::ThrowInvalidOperation("clipping failed");
    }
};

MR_DESCRIBE(Element, "TestScripts.dll", "RebuildTests")
{
    b.Implements<ICanvasRebuildable>();
    MR_FIELD(m_Transform);
    MR_FIELD(m_Name);
    MR_FIELD(m_Destroyed);
    MR_FIELD(m_ThrowOnRebuild);
    MR_FIELD(m_ThrowOnLayoutDone);
    MR_FIELD(m_ThrowOnTransform);
    MR_CTOR();
}
MR_DESCRIBE(Clipper, "TestScripts.dll", "RebuildTests")
{
    b.Implements<IClipProvider>();
    MR_FIELD(m_Throw);
    MR_CTOR();
}

namespace
{
void Frame()
{
    // Lines written while elements were being queued are dropped, so an expectation covers exactly
    // one frame.
    s_Journal.clear();
    Canvas::SendWillRenderCanvases();
}

// Every report made while it lives is a journal line "log", so its place among the notifications shows.
struct LogsInJournal
{
    // As a member it is built before the constructor body registers Record and destroyed after the
    // destructor body unregisters it.
    LogCapture silence;
    LogsInJournal() { GetEngineCallbacks().logCallbacks.Register(&Record, this); }
    // Must name the same function and context as the registration, or the callback would outlive
    // this object.
    ~LogsInJournal() { GetEngineCallbacks().logCallbacks.Unregister(&Record, this); }
    static void Record(void*, const LogEntry&, ::LogType, bool) { s_Journal.push_back("log"); }
};

// Installs the rebuild hook for one scope. The destructor resets it even when a failed ASSERT
// leaves the test early, so the hook cannot reach the next test.
struct Hook
{
    explicit Hook(void (*hook)(Element*, RebuildPhase)) { s_OnRebuild = hook; }
    ~Hook() { s_OnRebuild = nullptr; }
};

TEST(CanvasRebuildRegistry, AFrameRunsTheLayoutPhasesOuterFirstThenTheClippersThenTheGraphicPhases)
{
    UIScene scene;
    Ref<GameObject> outer = scene.Make("outer");
    Ref<GameObject> inner = scene.Make("inner", scene.Make("middle", outer));
    // "deep" sits two levels below "top" and is queued first, so a journal that starts with "top"
    // can come only from sorting by depth.
    Ref<Element> deep = Element::Make("deep", inner->get_transform());
    Ref<Element> top = Element::Make("top", outer->get_transform());
    Ref<Element> graphic = Element::Make("g");
    Ref<Clipper> clipper = mr::New<Clipper>();
    ActiveClipperRegistry::Register(clipper);
    // A null clipper adds nothing: the frames below show a single "clip" line and no failure.
    ActiveClipperRegistry::Register(nullptr);

    EXPECT_TRUE(CanvasRebuildRegistry::TryRegisterForLayoutRebuild(deep));
    EXPECT_TRUE(CanvasRebuildRegistry::TryRegisterForLayoutRebuild(top));
    EXPECT_FALSE(CanvasRebuildRegistry::TryRegisterForLayoutRebuild(deep)) << "queued once however often it asks";
    EXPECT_TRUE(CanvasRebuildRegistry::TryRegisterForGraphicRebuild(graphic));
    Frame();
    // A phase runs over the whole queue before the next one starts, so "top:0", "deep:0" come
    // before "top:1". The done lines follow the last phase of their stage, and the clipper runs
    // between the two stages.
    EXPECT_EQ(s_Journal, (Lines{"top:0", "deep:0", "top:1", "deep:1", "top:2", "deep:2", "top:layout done", "deep:layout done", "clip", "g:3",
                             "g:4", "g:graphic done"}));

    // Both queues are empty after the frame; the clipper still runs every frame.
    Frame();
    EXPECT_EQ(s_Journal, (Lines{"clip"}));
    ActiveClipperRegistry::Unregister(clipper);
    Frame();
    EXPECT_EQ(s_Journal, Lines{});
}

TEST(CanvasRebuildRegistry, QueueRulesInsideTheStages)
{
    Ref<Element> a = Element::Make("a");
    Ref<Element> late = Element::Make("late");
    Ref<Element> b = Element::Make("b");
    // Static because the hook is a plain function pointer, so its lambda cannot capture the
    // locals.
    static Ref<Element> s_Late, s_B;
    s_Late = late;
    s_B = b;
    // During the layout stage: a new layout element is appended and reached by the running pass; removing
    // one is refused on the layout side only. During PrepareRender a graphic registration is refused, and
    // a removal leaves the layout side before the graphic side refuses it.
    Hook hook([](Element* e, RebuildPhase phase) {
        if (e->m_Name->ToUtf8() == "a" && phase == RebuildPhase::PrepareLayout)
        {
            // Queued while phase 0 is running over a one-element queue, "late" still gets phases
            // 0, 1 and 2 in this frame.
            CanvasRebuildRegistry::RegisterForLayoutRebuild(s_Late);
            // The layout side refuses with a log line and keeps "a" queued, while the graphic side
            // lets go and answers "a:graphic done". That is why "a:1" and "a:2" still follow.
            CanvasRebuildRegistry::UnregisterFromRebuild(e);
        }
        if (e->m_Name->ToUtf8() == "b" && phase == RebuildPhase::PrepareRender)
        {
            EXPECT_TRUE(CanvasRebuildRegistry::IsRebuildingGraphics());
            // This refusal is the first "log" after "b:3".
            EXPECT_FALSE(CanvasRebuildRegistry::TryRegisterForGraphicRebuild(s_B));
            // Gives "b:layout done" and then the second "log". As the graphic side refused, "b"
            // stays queued and still gets phase 4 and its done call.
            CanvasRebuildRegistry::UnregisterFromRebuild(e);
        }
        if (phase == RebuildPhase::Layout)
        {
            EXPECT_TRUE(CanvasRebuildRegistry::IsRebuildingLayout());
        }
    });
    CanvasRebuildRegistry::RegisterForLayoutRebuild(a);
    CanvasRebuildRegistry::RegisterForGraphicRebuild(b);
    {
        // The inner scope ends the log recording before the journal is reused below.
        LogsInJournal logs;
        Frame();
    }
    EXPECT_EQ(s_Journal, (Lines{"a:0", "log", "a:graphic done", "late:0", "a:1", "late:1", "a:2", "late:2", "a:layout done", "late:layout done", "b:3",
                             "log", "b:layout done", "log", "b:4", "b:graphic done"}));
    EXPECT_FALSE(CanvasRebuildRegistry::IsRebuildingLayout());
    EXPECT_FALSE(CanvasRebuildRegistry::IsRebuildingGraphics());

    // Outside the stages, leaving the queues notifies both sides even when the element was in neither.
    s_Journal.clear();
    CanvasRebuildRegistry::UnregisterFromRebuild(a);
    EXPECT_EQ(s_Journal, (Lines{"a:layout done", "a:graphic done"}));
    EXPECT_EQ(RaisedBy([] { CanvasRebuildRegistry::UnregisterFromRebuild(nullptr); }).type, "System.NullReferenceException");
    // Statics outlive the test, so they are emptied to let go of the elements.
    s_Late = s_B = nullptr;
}

TEST(CanvasRebuildRegistry, DestroyedAndFailingElementsDoNotStopTheFrame)
{
    Ref<Element> gone = Element::Make("gone");
    Ref<Element> failing = Element::Make("failing");
    Ref<Element> fine = Element::Make("fine");
    failing->m_ThrowOnRebuild = true;
    CanvasRebuildRegistry::RegisterForLayoutRebuild(gone);
    CanvasRebuildRegistry::RegisterForGraphicRebuild(failing);
    CanvasRebuildRegistry::RegisterForGraphicRebuild(fine);
    // Marked after queuing, so the frame itself has to discover it. The element gets its
    // layout-done call but no rebuild phase.
    gone->m_Destroyed = true;
    {
        LogCapture log;
        Frame();
        // "failing" throws in phase 3 and again in phase 4, while "fine" still runs after it in
        // both.
        EXPECT_EQ(log.Count(), 2u) << "one exception per graphic phase";
    }
    EXPECT_EQ(s_Journal, (Lines{"gone:layout done", "failing:3", "fine:3", "failing:4", "fine:4", "failing:graphic done", "fine:graphic done"}));

    // A done-notification that throws is logged; the stage still ends, so later frames queue as usual.
    Ref<Element> bad = Element::Make("bad");
    bad->m_ThrowOnLayoutDone = true;
    CanvasRebuildRegistry::RegisterForLayoutRebuild(bad);
    CanvasRebuildRegistry::RegisterForLayoutRebuild(fine);
    {
        LogCapture log;
        Frame();
        EXPECT_EQ(log.Count(), 1u);
    }
    EXPECT_FALSE(CanvasRebuildRegistry::IsRebuildingLayout());
    // Switched off before the next frame, so that "bad" can complete normally there.
    bad->m_ThrowOnLayoutDone = false;
    EXPECT_TRUE(CanvasRebuildRegistry::TryRegisterForLayoutRebuild(bad)) << "the queue was cleared";
    EXPECT_TRUE(CanvasRebuildRegistry::TryRegisterForGraphicRebuild(bad));
    Frame();
    // "fine" is missing although it shared the earlier layout queue with "bad", which shows that
    // the whole queue was emptied despite the exception.
    EXPECT_EQ(s_Journal, (Lines{"bad:0", "bad:1", "bad:2", "bad:layout done", "bad:3", "bad:4", "bad:graphic done"}));

    // An element whose depth cannot be read fails the sort: logged, the queue runs unsorted, the stage ends.
    Ref<Element> rootless = Element::Make("rootless");
    rootless->m_ThrowOnTransform = true;
    CanvasRebuildRegistry::RegisterForLayoutRebuild(rootless);
    CanvasRebuildRegistry::RegisterForLayoutRebuild(fine);
    {
        LogCapture log;
        Frame();
        EXPECT_EQ(log.Count(), 1u);
    }
    // Counts are compared instead of the full journal, so this check does not depend on the order
    // of the unsorted queue.
    EXPECT_EQ(std::count(s_Journal.begin(), s_Journal.end(), "rootless:layout done"), 1);
    EXPECT_EQ(std::count(s_Journal.begin(), s_Journal.end(), "fine:layout done"), 1);
    EXPECT_TRUE(CanvasRebuildRegistry::TryRegisterForLayoutRebuild(fine)) << "the layout stage ended";
    // Runs off the registration made in the line above, so the next case starts with empty queues.
    Frame();

    // A destroyed element whose done-notification throws as it is dropped does not end the frame early.
    Ref<Element> dropped = Element::Make("dropped");
    dropped->m_ThrowOnLayoutDone = true;
    CanvasRebuildRegistry::RegisterForLayoutRebuild(dropped);
    CanvasRebuildRegistry::RegisterForGraphicRebuild(fine);
    dropped->m_Destroyed = true;
    {
        LogCapture log;
        Frame();
        EXPECT_EQ(log.Count(), 1u);
    }
    // No phase number appears for "dropped": its throwing done call was the one thing it received,
    // and the graphic stage went on to "fine".
    EXPECT_EQ(s_Journal, (Lines{"dropped:layout done", "fine:3", "fine:4", "fine:graphic done"}));

    // A clipper that throws every frame is logged and the graphic stage still runs.
    Ref<Clipper> broken = mr::New<Clipper>();
    broken->m_Throw = true;
    ActiveClipperRegistry::Register(broken);
    CanvasRebuildRegistry::RegisterForGraphicRebuild(fine);
    {
        LogCapture log;
        Frame();
        EXPECT_EQ(log.Count(), 1u);
    }
    // The registry is shared between tests, so a clipper left in it would add "clip" lines and
    // exceptions to later frames.
    ActiveClipperRegistry::Unregister(broken);
    EXPECT_EQ(s_Journal, (Lines{"clip", "fine:3", "fine:4", "fine:graphic done"}));
    EXPECT_FALSE(CanvasRebuildRegistry::IsRebuildingGraphics());
}

TEST(OrderedUniqueList, RemovalMovesTheLastItemIntoTheHole)
{
    typedef OrderedUniqueList<Element> List;
    Ref<List> list = mr::New<List>();
    Ref<Element> a = Element::Make("a"), b = Element::Make("b"), c = Element::Make("c"), d = Element::Make("d");
    for (const Ref<Element>& e : {a, b, c})
        EXPECT_TRUE(list->AddIfAbsent(e));
    EXPECT_FALSE(list->AddIfAbsent(b));
    // From [a, b, c], c moves into slot 0 and the list becomes [c, b]. Removal therefore does not
    // keep the order, and the index of the moved item has to be updated along with it.
    EXPECT_TRUE(list->Remove(a));
    EXPECT_FALSE(list->Remove(a));
    ASSERT_EQ(list->get_Count(), 2);
    EXPECT_EQ(list->get_Item(0), c);
    EXPECT_EQ(list->IndexOf(c), 0);
    EXPECT_EQ(list->IndexOf(b), 1);
    EXPECT_EQ(list->IndexOf(a), -1);

    // Replacing b gives [c, d]; the lookup must forget b as well as learn d.
    list->set_Item(1, d);
    EXPECT_FALSE(list->Contains(b));
    EXPECT_EQ(list->IndexOf(d), 1);
    // Add appends like AddIfAbsent, but raises on a duplicate where AddIfAbsent returns false.
    list->Add(a);
    // A duplicate is refused by the map and leaves the list as it was.
    EXPECT_EQ(RaisedBy([&] { list->Add(d); }).type, "System.ArgumentException");
    ASSERT_EQ(list->get_Count(), 3);
    EXPECT_EQ(list->IndexOf(a), 2);
    // Matches c and a in [c, d, a]. Taking c out brings a into slot 0, so that slot has to be
    // tested again before moving on; d ends up alone at index 0.
    list->RemoveAll(System::Predicate<Element>::Create([](Ref<Element> e) { return e->m_Name->ToUtf8() != "d"; }));
    ASSERT_EQ(list->get_Count(), 1);
    EXPECT_EQ(list->get_Item(0), d);
    EXPECT_EQ(list->IndexOf(d), 0);
    EXPECT_EQ(RaisedBy([&] { list->Insert(0, a); }).type, "System.NotSupportedException");
    EXPECT_EQ(RaisedBy([&] { list->GetEnumerator(); }).type, "System.NotImplementedException");
}
} // namespace
} // namespace RebuildTests
