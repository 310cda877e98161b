/*
 * Checks how a rect transform derives its rectangle and position from anchors, size and pivot, and
 * how those values hold up through loading, reparenting and the replacement of a plain transform.
 * Test objects start as plain transforms and become rect transforms when the component is added;
 * the tests then drive them through setters and read back rects, positions and recorded messages.
 * Some tests swap shared hooks, namely the scripting ops, the manager slot and the animation
 * interface, and have to put them back before they end. The recorders are globals too, so they are
 * cleared right before the step under test.
 */
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Core/Tests/RecordingTransfer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Objects/Transform/Tests/TransformTestSupport.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Testing/LogCapture.h"

// A component with no behaviour of its own. The replacement test adds only this type and expects a
// RectTransform to arrive with it.
class Canvas : public Component
{
    ORVIX_DECLARE_OBJECT(Canvas, Component)
};
Canvas::Canvas(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
ORVIX_IMPLEMENT_CLASS(Canvas, true)

namespace
{
// Makes a plain transform first and then adds RectTransform, which takes the plain one's place.
// Parenting comes last so that T(go) already yields the rect transform; linked earlier, each
// helper call would also depend on the replacement keeping its links.
GameObject* MakeRect(const char* name, Transform* parent = nullptr, bool listener = false)
{
    GameObject* go = MakeTransformObject(name, nullptr, listener);
    CoreString error;
    AddComponentWithDependencies(*go, TypeOf(RectTransform), nullptr, &error);
    EXPECT_TRUE(error.empty()) << error.c_str();
    if (parent)
        TransformSetParent(T(go), parent, 0);
    return go;
}
// The cast is unchecked, so the object must already hold a RectTransform. Asking for Transform
// finds it because RectTransform derives from it.
RectTransform& R(GameObject* go) { return *static_cast<RectTransform*>(go->QueryComponent<Transform>()); }

// Steps through neighbouring floats by adding to the bit pattern: for a finite value each added
// unit is the next representable number away from zero. 10.0f is 0x41200000, so 5 steps give
// 0x41200005, about 10.000005. The value must be far enough from the largest float not to step
// into infinity.
float UlpsAway(float value, int ulps)
{
    int32_t bits;
    memcpy(&bits, &value, 4);
    bits += ulps;
    memcpy(&value, &bits, 4);
    return value;
}
} // namespace

TEST_F(TransformTest, RectLayoutFollowsAnchorsAndParent)
{
    GameObject* plainParent = MakeTransformObject("plain");
    GameObject* a = MakeRect("a", &T(plainParent));
    // Depth is no part of the layout: z = 7 must survive while x and y come from the anchors. The
    // plain parent has no rectangle to offer, so the rect is just the default 100 by 100 around a
    // centred pivot, starting at -0.5 * 100 = -50.
    TransformSetLocalPosition(R(a), Vector3f(0, 0, 7));
    EXPECT_EQ(R(a).GetRect(), Rectf(-50, -50, 100, 100));
    EXPECT_EQ(TransformGetLocalPosition(R(a)), Vector3f(0, 0, 7));

    GameObject* parent = MakeRect("parent");
    R(parent).SetSizeDelta(Vector2f(200, 100));
    EXPECT_EQ(R(parent).GetRect(), Rectf(-100, -50, 200, 100));
    GameObject* child = MakeRect("child", &R(parent));
    // With anchors at 0 and 1 the child spans the whole parent, and the size delta is added on
    // top: 200 * (1 - 0) + 0 = 200 wide and 100 high.
    R(child).SetAnchorMin(Vector2f(0, 0));
    R(child).SetAnchorMax(Vector2f(1, 1));
    R(child).SetSizeDelta(Vector2f(0, 0));
    EXPECT_EQ(R(child).GetRect(), Rectf(-100, -50, 200, 100));
    EXPECT_EQ(TransformGetLocalPosition(R(child)), Vector3f(0, 0, 0));

    // The parent's size flows down.
    R(parent).SetSizeDelta(Vector2f(300, 100));
    EXPECT_EQ(R(child).GetRect().width, 300.0f);
}

TEST_F(TransformTest, RectSettersIgnoreTinyChangesAndPositionFlowsBack)
{
    GameObject* go = MakeRect("go", nullptr, true);
    R(go).SetAnchoredPosition(Vector2f(10, 20));
    g_Received.clear();
    // Five float steps count as no change, so the stored value stays exactly 10 and no message
    // goes out; eleven steps, checked below, do count.
    R(go).SetAnchoredPosition(Vector2f(UlpsAway(10, 5), 20));
    EXPECT_EQ(R(go).GetAnchoredPosition(), Vector2f(10, 20));
    EXPECT_TRUE(g_Received.empty());
    // The two zeros have bit patterns that differ by the sign bit, so a bare comparison of bit
    // distance would call them far apart.
    EXPECT_TRUE(RectTransformFloatsEqual(0.0f, -0.0f));
    EXPECT_FALSE(RectTransformFloatsEqual(10.0f, UlpsAway(10, 11)));

    // Moving the local position directly is carried back into the anchored position: (10, 20) +
    // (3, 4) = (13, 24).
    TransformSetLocalPosition(R(go), TransformGetLocalPosition(R(go)) + Vector3f(3, 4, 0));
    EXPECT_EQ(R(go).GetAnchoredPosition(), Vector2f(13, 24));
    // A change from layout does not move the anchored position.
    R(go).OnTransformChanged(kPositionChanged | kChangedByLoadOrLayout);
    EXPECT_EQ(R(go).GetAnchoredPosition(), Vector2f(13, 24));
}

TEST_F(TransformTest, RectReplacesTheTransformAndKeepsItsPlace)
{
    GameObject* parent = MakeTransformObject("parent");
    GameObject* go = MakeTransformObject("go", &T(parent));
    MakeTransformObject("kid", &T(go));
    TransformSetLocalPosition(T(go), Vector3f(5, 6, 7));
    CoreString error;
    // The call returns the requested canvas, not the rect transform that came along with it. The
    // rect transform takes over slot 0, so the count is 2 and not 3, and the old parent, child and
    // position must all have moved to it.
    Component* canvas = AddComponentWithDependencies(*go, TypeOf(Canvas), nullptr, &error);
    ASSERT_TRUE(canvas != nullptr) << error.c_str();
    EXPECT_EQ(canvas->GetType(), TypeOf(Canvas));
    ASSERT_EQ(go->GetComponentCount(), 2u);
    RectTransform* rect = dynamic_object_cast<RectTransform>(go->GetComponentAtIndex(0));
    ASSERT_TRUE(rect != nullptr);
    EXPECT_EQ(rect->GetParent(), &T(parent));
    EXPECT_EQ(rect->GetChildCount(), 1u);
    EXPECT_EQ(rect->GetChild(0)->GetParent(), rect);
    EXPECT_EQ(rect->GetAnchoredPosition(), Vector2f(5, 6));
    EXPECT_EQ(TransformGetLocalPosition(*rect), Vector3f(5, 6, 7));
    EXPECT_TRUE(HierarchyIsConsistent(*rect));
}

TEST_F(TransformTest, RectKeepsSizeAndWorldPositionAcrossAWorldKeepingReparent)
{
    GameObject* a = MakeRect("a");
    R(a).SetSizeDelta(Vector2f(400, 400));
    GameObject* b = MakeRect("b");
    R(b).SetSizeDelta(Vector2f(50, 50));
    TransformSetLocalPosition(R(b), Vector3f(30, 40, 0));
    GameObject* c = MakeRect("c", &R(a));
    R(c).SetAnchorMin(Vector2f(0, 0));
    R(c).SetAnchorMax(Vector2f(1, 1));
    // Stretched over a, c is 400 - 100 = 300 wide. Under b, which is 50 wide, the same 300 needs a
    // size delta of 250, so the reparent has to rewrite the delta as well as the position.
    R(c).SetSizeDelta(Vector2f(-100, -100));
    const Vector3f world = TransformGetWorldPosition(R(c));
    ASSERT_TRUE(TransformSetParent(R(c), &R(b), kWorldPositionStays));
    EXPECT_FLOAT_EQ(R(c).GetRect().width, 300.0f);
    const Vector3f after = TransformGetWorldPosition(R(c));
    EXPECT_NEAR(after.x, world.x, 1e-3f);
    EXPECT_NEAR(after.y, world.y, 1e-3f);
}

TEST_F(TransformTest, RectStoredFieldsAndBinding)
{
    GameObject* go = MakeRect("go");
    // Leaving out the hierarchy drops the child list and the parent link, which is why the scale
    // runs straight into the anchors in the text searched for.
    RecordingDescriber describe(kTransferLeaveOutHierarchy);
    R(go).Transfer(describe);
    const std::string text = describe.Describe();
    EXPECT_NE(text.find("m_LocalScale Vector3f\n  x float\n  y float\n  z float\nm_AnchorMin Vector2f\n  x float\n  y float\nm_AnchorMax Vector2f"),
        std::string::npos);
    EXPECT_NE(text.find("m_SizeDelta Vector2f\n  x float\n  y float\nm_Pivot Vector2f\n  x float\n  y float\n"), std::string::npos);
    uint32_t count = 0;
    const char* const* old = GetOldFieldNames("RectTransform", "m_AnchoredPosition", count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(old[0], "m_Position");

    RectTransformPropertyBinding binding;
    BoundCurve bound;
    // Only the z component can be bound here, and only with false as the second argument; x and y
    // belong to the anchored position.
    EXPECT_FALSE(binding.GenerateBinding("m_LocalPosition.y", false, bound));
    EXPECT_FALSE(binding.GenerateBinding("m_LocalPosition.z", true, bound));
    ASSERT_TRUE(binding.GenerateBinding("m_LocalPosition.z", false, bound));
    EXPECT_EQ(binding.BindValue(bound), &kAnimationFloatValue);
    bound.targetObject = &R(go);
    binding.SetFloatValue(bound, 4.5f);
    EXPECT_EQ(binding.GetFloatValue(bound), 4.5f);
    // A bound target that is not a RectTransform reads as 0 instead of being cast, even though the
    // rect on the same object holds 4.5.
    bound.targetObject = go;
    EXPECT_EQ(binding.GetFloatValue(bound), 0.0f);
}

TEST_F(TransformTest, RectValuesThatAreNotNumbersAreRefusedWhenLoaded)
{
    GameObject* go = MakeRect("go");
    RectTransform& rect = R(go);
    rect.SetAnchorMin(Vector2f(0.0f, 0.0f));
    // The setters let values that are not finite through; the check sits in the awake. One bad
    // component resets the whole vector, so the good y of 1 is lost with the NaN x, and a width of
    // 40 is lost with the infinite height. The anchor minimum and the pivot are finite and stay.
    rect.SetAnchorMax(Vector2f(std::nanf(""), 1.0f));
    rect.SetSizeDelta(Vector2f(40.0f, INFINITY));
    rect.SetPivot(Vector2f(0.0f, 1.0f));
    LogCapture log;
    rect.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(rect.GetAnchorMin(), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(rect.GetAnchorMax(), Vector2f(0.5f, 0.5f));
    EXPECT_EQ(rect.GetSizeDelta(), Vector2f(100.0f, 100.0f));
    EXPECT_EQ(rect.GetPivot(), Vector2f(0.0f, 1.0f));
    EXPECT_EQ(log.Count("The stored anchor maximum of the rect transform is not a number; its default is used instead."), 1u);
    EXPECT_EQ(log.Count("The stored size of the rect transform is not a number; its default is used instead."), 1u);
    EXPECT_EQ(log.Count(), 2u);
    const Rectf r = rect.GetRect();
    EXPECT_TRUE(std::isfinite(r.width) && std::isfinite(r.height));
}

TEST_F(TransformTest, RectWorldCornersKeptAcrossQueriesFollowEveryChange)
{
    GameObject* root = MakeRect("root");
    GameObject* holder = MakeRect("holder", &R(root));
    GameObject* other = MakeRect("other", &R(root));
    TransformSetLocalPosition(R(other), Vector3f(-300, 20, 0));
    GameObject* item = MakeRect("item", &R(holder));
    R(item).SetSizeDelta(Vector2f(40, 10));
    // Works the corners out anew from the rect and compares them with the kept ones, in the order
    // lower left, upper left, upper right, lower right. For a centred 40 by 10 rect the local
    // corners are (-20, -5), (-20, 5), (20, 5) and (20, -5).
    auto expectFresh = [&](const char* what) {
        const Rectf r = R(item).GetRect();
        const Vector3f local[4] = {Vector3f(r.x, r.y, 0), Vector3f(r.x, r.y + r.height, 0), Vector3f(r.x + r.width, r.y + r.height, 0),
            Vector3f(r.x + r.width, r.y, 0)};
        const Vector3f* kept = R(item).GetWorldCorners();
        for (int i = 0; i < 4; ++i)
        {
            const Vector3f fresh = TransformTransformPoint(R(item), local[i]);
            EXPECT_NEAR(kept[i].x, fresh.x, 1e-4f) << what << " corner " << i;
            EXPECT_NEAR(kept[i].y, fresh.y, 1e-4f) << what << " corner " << i;
            EXPECT_NEAR(kept[i].z, fresh.z, 1e-4f) << what << " corner " << i;
        }
    };
    struct Case
    {
        const char* name;
        void (*change)(GameObject* item, GameObject* holder, GameObject* root, GameObject* other);
    };
    // The cases run on the same objects and are not undone, so their order matters: changes to
    // holder must come before item is moved under other, and changes to root before item becomes a
    // root itself.
    const Case cases[] = {
        {"item moved", [](GameObject* i, GameObject*, GameObject*, GameObject*) { R(i).SetAnchoredPosition(Vector2f(15, -5)); }},
        {"item resized", [](GameObject* i, GameObject*, GameObject*, GameObject*) { R(i).SetSizeDelta(Vector2f(70, 30)); }},
        {"item pivot", [](GameObject* i, GameObject*, GameObject*, GameObject*) { R(i).SetPivot(Vector2f(0, 1)); }},
        {"item turned", [](GameObject* i, GameObject*, GameObject*, GameObject*) { TransformSetLocalRotation(R(i), Quaternionf(0, 0, std::sin(0.25f), std::cos(0.25f))); }},
        {"holder moved", [](GameObject*, GameObject* h, GameObject*, GameObject*) { TransformSetLocalPosition(R(h), Vector3f(100, 50, 3)); }},
        {"holder resized", [](GameObject* i, GameObject* h, GameObject*, GameObject*) {
             // Spread anchors make item's rect take a share of holder's size, so that resizing
             // holder changes item's rect too.
             R(i).SetAnchorMax(Vector2f(1, 1));
             R(h).SetSizeDelta(Vector2f(500, 20));
         }},
        {"root scaled", [](GameObject*, GameObject*, GameObject* r, GameObject*) { TransformSetLocalScale(R(r), Vector3f(2, 3, 1)); }},
        {"root turned", [](GameObject*, GameObject*, GameObject* r, GameObject*) { TransformSetLocalRotation(R(r), Quaternionf(0, std::sin(0.15f), 0, std::cos(0.15f))); }},
        {"reparented", [](GameObject* i, GameObject*, GameObject*, GameObject* o) { TransformSetParent(R(i), &R(o), 0); }},
        {"moved to its own root", [](GameObject* i, GameObject*, GameObject*, GameObject*) { TransformSetParent(R(i), nullptr, 0); }},
    };
    expectFresh("first");
    for (const Case& c : cases)
    {
        const uint64_t before = TransformGeometryChangeCount();
        // Fills the kept corners just before the change, so a change that failed to outdate them
        // would show up as old values in the comparison below.
        R(item).GetWorldCorners();
        c.change(item, holder, root, other);
        EXPECT_GT(TransformGeometryChangeCount(), before) << c.name;
        expectFresh(c.name);
    }
}

namespace
{
// A global because the scripting ops hold a plain function pointer, which cannot carry state of
// its own.
std::vector<RectTransform*> g_Reapplied;
void RecordReapply(RectTransform& rect) { g_Reapplied.push_back(&rect); }
const RectTransformScriptingOps kRecordReapply = {&RecordReapply};
} // namespace

// Layout is asked to set its driven values again after an awake that updates the rect and on every
// deactivation, and only while the script manager exists.
TEST_F(TransformTest, RectAsksForItsDrivenValuesAgainWhileScriptsRun)
{
    GameObject* go = MakeRect("r");
    RectTransform& rect = R(go);
    SetRectTransformScriptingOps(&kRecordReapply);
    g_Reapplied.clear();
    rect.AwakeFromLoad(kDefaultAwakeFromLoad);
    rect.Deactivate(0);
    EXPECT_TRUE(g_Reapplied.empty()) << "no script manager";

    // Any non-null object in the slot is enough for this test; the rect's own game object is used
    // to fill it.
    SetGameManager(kMonoManagerSlot, go);
    const struct
    {
        AwakeFromLoadMode mode;
        size_t calls;
    } awakes[] = {{kDefaultAwakeFromLoad, 1}, {kDidLoadFromDisk, 0}, {kAwakeFromLoadQueue, 0}, {kActivateAwakeFromLoad, 0},
        {kFieldsChangedAwakeFromLoad, 1}};
    for (const auto& awake : awakes)
    {
        g_Reapplied.clear();
        rect.AwakeFromLoad(awake.mode);
        EXPECT_EQ(g_Reapplied.size(), awake.calls) << "mode " << awake.mode;
    }
    g_Reapplied.clear();
    rect.Deactivate(2);
    EXPECT_EQ(g_Reapplied, std::vector<RectTransform*>{&rect});
    // Both hooks outlive the test, so they are emptied here; otherwise later tests would still see
    // this game object as manager and go on recording.
    SetGameManager(kMonoManagerSlot, nullptr);
    SetRectTransformScriptingOps(nullptr);
}

namespace
{
// Keeps the arguments of the last custom binding registered. The starting values, null and -1,
// show when no registration has happened.
struct BindingRecorder : IAnimation
{
    const Type* type = nullptr;
    int32_t kind = -1;
    const IAnimationBinding* binding = nullptr;
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type* t, int32_t k, const IAnimationBinding* b) override
    {
        type = t;
        kind = k;
        binding = b;
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*&) override {}
};
} // namespace

// The class initialiser makes the binding under the animation label and registers it when an animation
// system exists; the clean-up frees it.
TEST_F(TransformTest, RectBindingIsMadeForTheAnimationSystem)
{
    IAnimation* previous = GetAnimationInterface();
    BindingRecorder recorder;
    SetAnimationInterface(&recorder);
    // Clean-up goes first so that the existing binding is freed before the initialiser makes a new
    // one, this time with the recorder in place.
    RectTransform::ClassCleanup();
    RectTransform::ClassInitialize();
    EXPECT_EQ(recorder.type, TypeOf(RectTransform));
    EXPECT_EQ(recorder.kind, 28);
    ASSERT_NE(recorder.binding, nullptr);
    EXPECT_TRUE(GetAllocatorForLabel(kMemAnimation)->Contains(recorder.binding));
    BoundCurve bound;
    EXPECT_TRUE(recorder.binding->GenerateBinding("m_LocalPosition.z", false, bound));
    // The recorder is a local, so the earlier interface goes back first and the class is then set
    // up again. The new binding is registered with that interface if there is one, and
    // recorder.binding must not be used after the clean-up.
    SetAnimationInterface(previous);
    RectTransform::ClassCleanup();
    RectTransform::ClassInitialize();
}
