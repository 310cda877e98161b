// Event triggers run the entries of the kind of each event the dispatcher sends them, in list order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/UI/EventSystem/EventDispatch.h"
#include "Managed/UI/EventSystem/EventTrigger.h"
#include "Host/ManagedRuntime/Invoke.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"

namespace UITests
{
using namespace OrvixEngine::UI;

namespace
{
Ref<TriggerEntry> Entry(TriggerKind kind, std::vector<std::string>* heard, const char* label)
{
    Ref<TriggerEntry> entry = mr::New<TriggerEntry>();
    entry->kind = kind;
    entry->callback->AddListener(TriggerCallback::Action::Create([heard, label](Ref<UIEventRecord>) { heard->push_back(label); }));
    return entry;
}

Ref<EventRecordRoot> RecordFor(EventKind kind)
{
    if (kind == EventKind::Move)
        return MoveEventRecord::New(nullptr);
    if (kind <= EventKind::Scroll)
        return PointerEventRecord::New(nullptr);
    return UIEventRecord::New(nullptr);
}
} // namespace

TEST(EventTrigger, EveryEventKindRunsItsOwnEntries)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("Trigger");
    Ref<EventTrigger> trigger = UIScene::Add<EventTrigger>(go);
    std::vector<std::string> heard;
    // No list yet: the first event makes an empty one and runs nothing.
    EXPECT_TRUE(EventDispatch::Send(go, RecordFor(EventKind::Submit), EventKind::Submit));
    ASSERT_TRUE(trigger->m_Entries);
    EXPECT_EQ(trigger->m_Entries->get_Count(), 0);
    EXPECT_EQ(mr::New<TriggerEntry>()->kind, TriggerKind::PointerClick);

    static const char* const kLabels[] = {"enter", "exit", "down", "up", "click", "candidate", "begin", "drag", "end", "drop",
        "scroll", "update", "select", "deselect", "move", "submit", "cancel"};
    for (int32_t k = 0; k < static_cast<int32_t>(EventKind::Count); ++k)
        trigger->get_triggers()->Add(Entry(static_cast<TriggerKind>(k), &heard, kLabels[k]));
    for (int32_t k = 0; k < static_cast<int32_t>(EventKind::Count); ++k)
    {
        heard.clear();
        const EventKind kind = static_cast<EventKind>(k);
        EventDispatch::Send(go, RecordFor(kind), kind);
        EXPECT_EQ(heard, (std::vector<std::string>{kLabels[k]})) << "kind " << k;
    }

    // Two entries of one kind both run, in list order; one without a callback is skipped.
    trigger->get_triggers()->Clear();
    trigger->get_triggers()->Add(Entry(TriggerKind::Drop, &heard, "first"));
    Ref<TriggerEntry> empty = mr::New<TriggerEntry>();
    empty->kind = TriggerKind::Drop;
    empty->callback = nullptr;
    trigger->get_triggers()->Add(empty);
    trigger->get_triggers()->Add(Entry(TriggerKind::Drop, &heard, "second"));
    heard.clear();
    EventDispatch::Send(go, RecordFor(EventKind::Drop), EventKind::Drop);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

// The old name of the entry list still reaches the same list from stored metadata, but is marked so that
// no new script builds against it.
TEST(EventTrigger, TheOldListNameIsAnErrorMarkedAliasOfTriggers)
{
    UIScene scene;
    Ref<EventTrigger> trigger = UIScene::Add<EventTrigger>(scene.Make("Trigger"));
    const mr::Class* klass = mr::ManagedClassOf<EventTrigger>();
    for (const char* name : {"get_delegates", "set_delegates"})
    {
        const mr::Method* method = klass->FindMethod(name);
        ASSERT_NE(method, nullptr) << name;
        const System::ObsoleteAttribute* mark = nullptr;
        for (const mr::CustomAttribute& a : method->attributes)
            if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
                mark = static_cast<System::ObsoleteAttribute*>(a.GetInstance());
        ASSERT_NE(mark, nullptr) << name;
        EXPECT_TRUE(const_cast<System::ObsoleteAttribute*>(mark)->get_IsError()) << name;
    }
    for (const char* name : {"get_triggers", "set_triggers"})
        EXPECT_FALSE(klass->FindMethod(name)->HasAttribute(mr::ManagedClassOf<System::ObsoleteAttribute>())) << name;
    mr::Exception* exception = nullptr;
    System::Object* list = mr::Invoke(klass->FindMethod("get_delegates"), trigger.Get(), nullptr, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(list, trigger->get_triggers().Get());
}
} // namespace UITests
