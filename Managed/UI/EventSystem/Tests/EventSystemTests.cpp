// The event system: the current system, module activation and processing, selection, and hit ranking.
#include <gtest/gtest.h>

#include <cmath>

#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/EventSystem/InputModules.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace UITests
{
using namespace OrvixEngine::UI;

// A module whose answers the test sets; journals what the event system asks of it.
class ScriptedModule : public InputModuleBase
{
    MR_CLASS(ScriptedModule, InputModuleBase)
    bool supported;
    bool wants;
    Ref<System::String> label; // modules share their object's name
    void Note(const char* what) { s_Journal.push_back(label->ToUtf8() + ":" + what); }
    void ctor()
    {
        Super::ctor();
        supported = true;
    }
    void ProcessFrame() override { Note("process"); }
    bool IsSupported() override { return supported; }
    bool WantsActivation() override { return wants; }
    void Activate() override { Note("activate"); }
    void Deactivate() override { Note("deactivate"); }
};

// Selects another object from inside its own deselect handling.
class Grabby : public UIComponent, public IDeselectReceiver, public ISelectReceiver
{
    MR_CLASS(Grabby, UIComponent)
    Ref<GameObject> grab;
    void ReceiveDeselect(Ref<UIEventRecord> record) override
    {
        s_Journal.push_back(NameOf(get_gameObject()) + ":deselect");
        if (grab)
            EventSystem::get_currentSystem()->Select(grab, record);
    }
    void ReceiveSelect(Ref<UIEventRecord>) override { s_Journal.push_back(NameOf(get_gameObject()) + ":select"); }
};

// Appends the hits the test gives it; its priorities and camera are set by the test.
class ListRaycaster : public RaycasterBase
{
    MR_CLASS(ListRaycaster, RaycasterBase)
    typedef System::Collections::Generic::List<RaycastResult> Hits;
    Ref<Hits> hits;
    Ref<OrvixEngine::Camera> camera;
    int32_t sortOrder;
    int32_t renderOrder;
    void AppendHits(Ref<PointerEventRecord>, Ref<ResultList> results) override
    {
        for (int32_t i = 0; hits && i < hits->get_Count(); ++i)
        {
            RaycastResult hit = hits->get_Item(i);
            hit.raycaster = this;
            hit.appendIndex = static_cast<float>(results->get_Count());
            results->Add(hit);
        }
    }
    Ref<OrvixEngine::Camera> get_castCamera() override { return camera; }
    int32_t get_sortOrderPriority() override { return sortOrder; }
    int32_t get_renderOrderPriority() override { return renderOrder; }
};

MR_DESCRIBE(ScriptedModule, "TestScripts.dll", "UITests")
{
    MR_FIELD(supported);
    MR_FIELD(wants);
    MR_FIELD(label);
    MR_CTOR();
}
MR_DESCRIBE(Grabby, "TestScripts.dll", "UITests")
{
    b.Implements<IDeselectReceiver, ISelectReceiver>();
    MR_FIELD(grab);
    MR_CTOR();
}
MR_DESCRIBE(ListRaycaster, "TestScripts.dll", "UITests")
{
    MR_FIELD(hits);
    MR_FIELD(camera);
    MR_FIELD(sortOrder);
    MR_FIELD(renderOrder);
    MR_CTOR();
}

namespace
{
typedef std::vector<std::string> Lines;

Ref<ScriptedModule> Module(Ref<GameObject> go, const char* name, bool supported, bool wants)
{
    Ref<ScriptedModule> module = UIScene::Add<ScriptedModule>(go);
    module->label = mr::Str(name);
    module->supported = supported;
    module->wants = wants;
    return module;
}

TEST(EventSystem, OnlyTheCurrentSystemUpdatesAndTheSetterMovesAnEnabledOneToTheFront)
{
    UIScene scene;
    Ref<GameObject> a = scene.Make("SystemA");
    Ref<GameObject> b = scene.Make("SystemB");
    Ref<EventSystem> first = UIScene::Add<EventSystem>(a);
    Ref<EventSystem> second = UIScene::Add<EventSystem>(b);
    Module(a, "ModA", true, true);
    Module(b, "ModB", true, true);
    EXPECT_EQ(EventSystem::get_currentSystem(), first);

    first->Update();
    second->Update();
    first->Update();
    EXPECT_EQ(s_Journal, (Lines{"ModA:activate", "ModA:process"})) << "the frame of activation processes nothing";

    s_Journal.clear();
    EventSystem::set_currentSystem(second);
    first->Update();
    second->Update();
    EXPECT_EQ(s_Journal, (Lines{"ModB:activate"}));

    // A disabled system cannot be made current.
    first->set_enabled(false);
    EventSystem::set_currentSystem(first);
    EXPECT_EQ(EventSystem::get_currentSystem(), second);
}

TEST(EventSystem, ModulesActivateByWishOrElseTheFirstSupportedOne)
{
    struct Case
    {
        const char* name;
        bool aWants, bSupported, bWants;
        Lines firstFrame, secondFrame;
    };
    const Case cases[] = {
        {"nobody wants: the first supported becomes active", false, true, false, {"A:activate"}, {"A:process"}},
        {"a wish wins over order", false, true, true, {"B:activate"}, {"B:process"}},
        {"unsupported modules are never asked", false, false, true, {"A:activate"}, {"A:process"}},
    };
    for (const Case& c : cases)
    {
        UIScene scene;
        Ref<GameObject> go = scene.Make("System");
        Ref<EventSystem> system = UIScene::Add<EventSystem>(go);
        EventSystem::set_currentSystem(system);
        Module(go, "A", true, c.aWants);
        Module(go, "B", c.bSupported, c.bWants);
        system->Update();
        EXPECT_EQ(s_Journal, c.firstFrame) << c.name;
        s_Journal.clear();
        system->Update();
        EXPECT_EQ(s_Journal, c.secondFrame) << c.name;
    }
}

TEST(EventSystem, AModuleThatStartsWantingTakesOverAndTheOldOneIsDeactivated)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("System");
    Ref<EventSystem> system = UIScene::Add<EventSystem>(go);
    EventSystem::set_currentSystem(system);
    Module(go, "A", true, false);
    Ref<ScriptedModule> b = Module(go, "B", true, false);
    system->Update();
    b->wants = true;
    system->Update();
    system->Update();
    EXPECT_EQ(s_Journal, (Lines{"A:activate", "A:deactivate", "B:activate", "B:process"}));
    EXPECT_EQ(system->get_activeModule(), b);

    // Disabling the system deactivates its module.
    s_Journal.clear();
    system->set_enabled(false);
    EXPECT_EQ(s_Journal, (Lines{"B:deactivate"}));
    EXPECT_FALSE(system->IsPointerOverObject()) << "no active module";
}

TEST(EventSystem, SelectionSendsDeselectThenSelectAndRefusesReentry)
{
    UIScene scene;
    Ref<EventSystem> system = UIScene::Add<EventSystem>(scene.Make("System"));
    EventSystem::set_currentSystem(system);
    Ref<GameObject> one = scene.Make("One");
    Ref<GameObject> two = scene.Make("Two");
    Ref<GameObject> three = scene.Make("Three");
    Ref<Grabby> grabby = UIScene::Add<Grabby>(one);
    UIScene::Add<Grabby>(two);
    UIScene::Add<Grabby>(three);

    system->Select(one);
    system->Select(one);
    EXPECT_EQ(s_Journal, (Lines{"One:select"})) << "selecting the selection again sends nothing";

    s_Journal.clear();
    grabby->grab = three;
    LogCapture log;
    system->Select(two);
    EXPECT_EQ(s_Journal, (Lines{"One:deselect", "Two:select"}));
    EXPECT_EQ(log.Count(), 1u) << "the nested select is refused with an error";
    EXPECT_EQ(log.Messages()[0].instanceID, ScriptingObjectInstanceID(system.Get())) << "the event system is the error's context";
    EXPECT_NE(log.Messages()[0].instanceID, 0);
    EXPECT_EQ(system->get_selection(), two);
    EXPECT_FALSE(system->get_isSelecting());

    // The record's selection setter selects through its owner.
    s_Journal.clear();
    UIEventRecord::New(system)->set_selection(nullptr);
    EXPECT_EQ(s_Journal, (Lines{"Two:deselect"}));
    EXPECT_FALSE(system->get_selection());
}

class HitRanking : public ::testing::Test
{
protected:
    Ref<ListRaycaster> Raycaster(const char* name, int32_t sortOrder = 0, int32_t renderOrder = 0, float cameraDepth = NAN)
    {
        Ref<GameObject> go = scene.Make(name);
        Ref<ListRaycaster> raycaster = UIScene::Add<ListRaycaster>(go);
        raycaster->sortOrder = sortOrder;
        raycaster->renderOrder = renderOrder;
        if (!std::isnan(cameraDepth))
        {
            raycaster->camera = UIScene::Add<OrvixEngine::Camera>(go);
            static_cast<::Camera*>(raycaster->camera->m_CachedNativePtr)->SetDepth(cameraDepth);
        }
        return raycaster;
    }
    static RaycastResult Hit(Ref<GameObject> go, int32_t graphicDepth, float distance, int32_t orderInLayer = 0)
    {
        RaycastResult hit{};
        hit.m_GameObject = go;
        hit.graphicDepth = graphicDepth;
        hit.hitDistance = distance;
        hit.orderInLayer = orderInLayer;
        return hit;
    }
    static RaycastResult From(Ref<ListRaycaster> raycaster, RaycastResult hit, float appendIndex = 0.0f)
    {
        hit.raycaster = raycaster;
        hit.appendIndex = appendIndex;
        return hit;
    }
    UIScene scene;
};

TEST_F(HitRanking, KeysDecideInTheirOrder)
{
    Ref<GameObject> go = scene.Make("Target");
    Ref<ListRaycaster> plain = Raycaster("Plain");
    Ref<ListRaycaster> plainToo = Raycaster("PlainToo");
    Ref<ListRaycaster> front = Raycaster("Front", 0, 0, 5.0f);
    Ref<ListRaycaster> back = Raycaster("Back", 9, 9, 1.0f);
    Ref<ListRaycaster> sorted = Raycaster("Sorted", 3, 0);
    Ref<ListRaycaster> rendered = Raycaster("Rendered", 0, 3);
    struct Case
    {
        const char* name;
        RaycastResult first, second;
    };
    const Case cases[] = {
        {"the deeper camera first, before any other key", From(front, Hit(go, 0, 9.0f)), From(back, Hit(go, 9, 1.0f, 9))},
        {"the higher sort-order priority", From(sorted, Hit(go, 0, 9.0f)), From(plain, Hit(go, 9, 1.0f))},
        {"the higher render-order priority", From(rendered, Hit(go, 0, 9.0f)), From(plain, Hit(go, 9, 1.0f))},
        {"the higher order in layer", From(plain, Hit(go, 0, 9.0f, 2)), From(plainToo, Hit(go, 9, 1.0f, 1))},
        {"the higher graphic depth", From(plain, Hit(go, 2, 9.0f)), From(plain, Hit(go, 1, 1.0f))},
        {"the smaller distance", From(plain, Hit(go, 1, 1.0f), 5.0f), From(plain, Hit(go, 1, 2.0f), 1.0f)},
        {"a NaN distance before a number", From(plain, Hit(go, 1, NAN), 5.0f), From(plain, Hit(go, 1, 2.0f), 1.0f)},
        {"then the earlier append", From(plain, Hit(go, 1, 1.0f), 1.0f), From(plain, Hit(go, 1, 1.0f), 2.0f)},
        {"NaN distances are equal and leave it to the append index", From(plain, Hit(go, 1, NAN), 1.0f), From(plain, Hit(go, 1, NAN), 2.0f)},
    };
    for (const Case& c : cases)
    {
        EXPECT_LT(EventSystem::CompareHits(c.first, c.second), 0) << c.name;
        EXPECT_GT(EventSystem::CompareHits(c.second, c.first), 0) << c.name;
    }
    EXPECT_EQ(EventSystem::CompareHits(From(plain, Hit(go, 1, 1.0f), 1.0f), From(plain, Hit(go, 1, 1.0f), 1.0f)), 0);
}

TEST_F(HitRanking, GatheringAsksEveryEnabledRaycasterAndSortsTheHits)
{
    Ref<EventSystem> system = UIScene::Add<EventSystem>(scene.Make("System"));
    Ref<GameObject> near = scene.Make("Near");
    Ref<GameObject> far = scene.Make("Far");
    Ref<ListRaycaster> low = Raycaster("Low");
    Ref<ListRaycaster> high = Raycaster("High", 1);
    Ref<ListRaycaster> off = Raycaster("Off", 5);
    low->hits = mr::New<ListRaycaster::Hits>();
    low->hits->Add(Hit(far, 0, 2.0f));
    low->hits->Add(Hit(near, 0, 1.0f));
    high->hits = mr::New<ListRaycaster::Hits>();
    high->hits->Add(Hit(far, 0, 3.0f));
    off->hits = high->hits;
    off->set_enabled(false);

    Ref<ListRaycaster::Hits> results = mr::New<ListRaycaster::Hits>();
    results->Add(Hit(far, 0, 0.0f));
    system->GatherHits(PointerEventRecord::New(system), results);
    ASSERT_EQ(results->get_Count(), 3) << "the list is cleared first, the disabled raycaster is not asked";
    EXPECT_EQ(results->get_Item(0).raycaster, high);
    EXPECT_EQ(results->get_Item(1).m_GameObject, near);
    EXPECT_EQ(results->get_Item(2).m_GameObject, far);
    EXPECT_EQ(results->get_Item(2).appendIndex, 0.0f);
}

TEST(RaycasterRegistry, EnabledRaycastersAreListedOnceInEnableOrder)
{
    UIScene scene;
    Ref<ListRaycaster> a = UIScene::Add<ListRaycaster>(scene.Make("A"));
    UIScene::Add<ListRaycaster>(scene.Make("B"));
    auto listed = [] {
        std::vector<std::string> names;
        Ref<RaycasterRegistry::RaycasterList> all = RaycasterRegistry::All();
        for (int32_t i = 0; i < all->get_Count(); ++i)
            names.push_back(NameOf(all->get_Item(i)->get_gameObject()));
        return names;
    };
    RaycasterRegistry::Register(a);
    EXPECT_EQ(listed(), (Lines{"A", "B"}));
    a->set_enabled(false);
    RaycasterRegistry::Unregister(a);
    a->set_enabled(true);
    EXPECT_EQ(listed(), (Lines{"B", "A"}));
}

TEST(EventRecords, PressTargetChangesRememberThePreviousTargetAndResultsClear)
{
    UIScene scene;
    Ref<GameObject> button = scene.Make("Button");
    Ref<PointerEventRecord> record = PointerEventRecord::New(nullptr);
    EXPECT_EQ(record->pointerIdentifier, -1);
    EXPECT_TRUE(record->applyDragThreshold);
    EXPECT_EQ(record->hoveredObjects->get_Count(), 0);
    EXPECT_FALSE(record->get_hoverCamera()) << "no current hit, no camera asked";

    record->set_pressTarget(button);
    record->set_pressTarget(button);
    EXPECT_FALSE(record->previousPressTarget) << "the same target twice changes nothing";
    record->set_pressTarget(nullptr);
    EXPECT_EQ(record->previousPressTarget, button);

    RaycastResult hit{};
    EXPECT_EQ(hit.worldNormal.y, 0.0f);
    hit.ClearHit();
    EXPECT_EQ(hit.worldNormal.y, 1.0f);
    EXPECT_FALSE(hit.IsValidHit());
    EXPECT_EQ(hit.ToString()->ToUtf8(), "");

    Ref<ListRaycaster> raycaster = UIScene::Add<ListRaycaster>(scene.Make("Caster"));
    hit.m_GameObject = button;
    hit.raycaster = raycaster;
    EXPECT_TRUE(hit.IsValidHit());
    OrvixEngine::Object::DestroyImmediate(button);
    EXPECT_FALSE(hit.IsValidHit()) << "a hit object destroyed after the cast";
}

// The obsolete text of a member's mark, or empty without one.
std::string ObsoleteNote(const std::vector<mr::CustomAttribute>& attributes)
{
    for (const mr::CustomAttribute& a : attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
            return static_cast<System::ObsoleteAttribute*>(a.GetInstance())->get_Message()->ToUtf8();
    return "";
}

// Members kept only for old scripts carry a note naming what replaced them; the descriptors show what is
// abstract and what scripts may call.
TEST(EventRecords, KeptMembersAreMarkedObsoleteWithTheirNotes)
{
    const mr::Class* pointer = mr::ManagedClassOf<PointerEventRecord>();
    const struct
    {
        const mr::Field* field;
        const char* note;
    } fields[] = {
        {pointer->FindField("worldPosition"), "Use either pointerCurrentRaycast.worldPosition or pointerPressRaycast.worldPosition"},
        {pointer->FindField("worldNormal"), "Use either pointerCurrentRaycast.worldNormal or pointerPressRaycast.worldNormal"},
        {pointer->FindField("screenPoint"), ""},
    };
    for (const auto& row : fields)
    {
        ASSERT_NE(row.field, nullptr) << row.note;
        EXPECT_EQ(ObsoleteNote(row.field->attributes), row.note);
    }
    const struct
    {
        const mr::Method* method;
        const char* note;
    } methods[] = {
        {mr::ManagedClassOf<RaycasterBase>()->FindMethod("get_legacyPriority"), "Please use sortOrderPriority and renderOrderPriority"},
        {mr::ManagedClassOf<RaycasterBase>()->FindMethod("get_sortOrderPriority"), ""},
        {mr::ManagedClassOf<EventSystem>()->FindMethod("get_lastSelectedGameObject"), "lastSelectedGameObject is no longer supported"},
    };
    for (const auto& row : methods)
    {
        ASSERT_NE(row.method, nullptr) << row.note;
        EXPECT_EQ(ObsoleteNote(row.method->attributes), row.note);
    }
    // A raycaster's hits and camera are left to each raycaster.
    for (const char* name : {"AppendHits", "get_castCamera"})
    {
        const mr::Method* method = mr::ManagedClassOf<RaycasterBase>()->FindMethod(name);
        ASSERT_NE(method, nullptr) << name;
        EXPECT_TRUE(method->flags & mr::kMethodAbstract) << name;
    }
    EXPECT_FALSE(mr::ManagedClassOf<RaycasterBase>()->FindMethod("get_sortOrderPriority")->flags & mr::kMethodAbstract);
    // The first selection is also read from the name it was stored under before.
    const mr::Field* start = mr::ManagedClassOf<EventSystem>()->FindField("m_StartSelection");
    ASSERT_NE(start, nullptr);
    std::string former;
    for (const mr::CustomAttribute& a : start->attributes)
        if ((a.classGetter ? a.classGetter() : a.attributeClass) == mr::ManagedClassOf<OrvixEngine::Serialization::FormerlySerializedAsAttribute>())
            former = static_cast<OrvixEngine::Serialization::FormerlySerializedAsAttribute*>(a.GetInstance())->m_oldName->ToUtf8();
    EXPECT_EQ(former, "m_Selected");
    // The ranking of two hits is open to scripts.
    const mr::Method* compare = mr::ManagedClassOf<EventSystem>()->FindMethod("CompareHits");
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->flags & mr::kMethodAccessMask, mr::kMethodPublic);
}
} // namespace
// Every UI component sits at its place in the component menu, with its order there (orders may be shared).
TEST(ComponentMenu, TheUIComponentsCarryTheirMenuPathAndOrder)
{
    const struct
    {
        const char* className;
        const char* path;
        int32_t order;
    } rows[] = {
        {"EventSystem", "Event/Event System", 0},
        {"EventTrigger", "Event/Event Trigger", 0},
        {"StandaloneInputModule", "Event/Standalone Input Module", 0},
        {"TouchInputModule", "Event/Touch Input Module", 0},
        {"Physics2DRaycaster", "Event/Physics 2D Raycaster", 0},
        {"PhysicsRaycaster", "Event/Physics Raycaster", 0},
        {"GraphicRaycaster", "Event/Graphic Raycaster", 0},
        {"Text", "UI/Text", 10},
        {"Image", "UI/Image", 11},
        {"RawImage", "UI/Raw Image", 12},
        {"Mask", "UI/Mask", 13},
        {"RectMask2D", "UI/Rect Mask 2D", 13},
        {"Shadow", "UI/Effects/Shadow", 14},
        {"Outline", "UI/Effects/Outline", 15},
        {"PositionAsUV1", "UI/Effects/Position As UV1", 16},
        {"Button", "UI/Button", 30},
        {"InputField", "UI/Input Field", 31},
        {"Toggle", "UI/Toggle", 31},
        {"ToggleGroup", "UI/Toggle Group", 32},
        {"Slider", "UI/Slider", 33},
        {"Scrollbar", "UI/Scrollbar", 34},
        {"Dropdown", "UI/Dropdown", 35},
        {"ScrollRect", "UI/Scroll Rect", 37},
        {"Selectable", "UI/Selectable", 70},
        {"CanvasScaler", "Layout/Canvas Scaler", 101},
        {"LayoutElement", "Layout/Layout Element", 140},
        {"ContentSizeFitter", "Layout/Content Size Fitter", 141},
        {"AspectRatioFitter", "Layout/Aspect Ratio Fitter", 142},
        {"HorizontalLayoutGroup", "Layout/Horizontal Layout Group", 150},
        {"VerticalLayoutGroup", "Layout/Vertical Layout Group", 151},
        {"GridLayoutGroup", "Layout/Grid Layout Group", 152},
    };
    for (const auto& row : rows)
    {
        const mr::Class* klass = mr::FindClass(OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace, row.className);
        ASSERT_NE(klass, nullptr) << row.className;
        auto* entry = static_cast<OrvixEngine::ComponentMenuPath*>(klass->GetAttribute(OrvixEngine::ComponentMenuPath::StaticClass(), false));
        ASSERT_NE(entry, nullptr) << row.className;
        EXPECT_EQ(entry->menuPath->ToUtf8(), row.path) << row.className;
        EXPECT_EQ(entry->order, row.order) << row.className;
    }
}

} // namespace UITests
