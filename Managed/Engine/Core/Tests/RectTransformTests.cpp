// Rect transforms placed by offsets, edges and sizes over a native UI hierarchy; the re-apply request;
// rect offsets over their native margins record.
#include <gtest/gtest.h>

#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Testing/LogCapture.h"

namespace RectTransformTests
{
using mr::Ref;
using OrvixEngine::Rect;
using OrvixEngine::Vector2;
using OrvixEngine::Vector3;

// A parent with one child under it, removed again at the end of the scope. By default the parent
// has a rect of 200 by 100; given "Transform" instead, the cast in the constructor yields null, no
// size is set, and the child has a parent without a rect.
struct Hierarchy
{
    GameObject* parent;
    GameObject* child;
    Hierarchy(const char* parentComponent = "RectTransform")
    {
        // The lists of class names end with a null entry, which marks where they stop.
        const char* const parentClasses[] = {parentComponent, nullptr};
        const char* const childClasses[] = {"RectTransform", nullptr};
        parent = CreateGameObjectWithComponents("Parent", parentClasses);
        child = CreateGameObjectWithComponents("Child", childClasses);
        if (auto* rect = dynamic_cast<::RectTransform*>(parent->QueryComponent<::Transform>()))
            rect->SetSizeDelta(Vector2f(200, 100));
        TransformSetParent(*child->QueryComponent<::Transform>(), parent->QueryComponent<::Transform>(), 0);
    }
    ~Hierarchy()
    {
        DestroyObjectChecked(child, true);
        DestroyObjectChecked(parent, true);
    }
    // Goes from the native transform to its managed object. Repeated calls give the same object,
    // which the listener tests rely on when they compare addresses.
    Ref<OrvixEngine::RectTransform> Child()
    {
        return mr::Cast<OrvixEngine::RectTransform>(
            Ref<System::Object>(static_cast<System::Object*>(ScriptingObjectForNative(child->QueryComponent<::Transform>()))));
    }
};

// Uses a fixed tolerance because some expected values are 0, where a comparison relative to the
// value would leave almost no room.
bool Near(Vector2 v, float x, float y) { return std::abs(v.x - x) < 1e-4f && std::abs(v.y - y) < 1e-4f; }

TEST(RectTransforms, OffsetsAndEdgesPlaceTheElementInItsParent)
{
    Hierarchy h;
    Ref<OrvixEngine::RectTransform> rt = h.Child();
    rt->set_anchorMin(Vector2{0, 0});
    rt->set_anchorMax(Vector2{1, 1});
    rt->set_pivot(Vector2{0.5f, 0.5f});
    rt->set_sizeDelta(Vector2{0, 0});
    // With the anchors spread over the whole parent, the offsets are insets from its corners: the
    // width is 200 - 10 - 10 = 180 and the height 100 - 20 - 20 = 60. Equal insets on opposite
    // sides keep the centre pivot at position 0.
    rt->set_offsetMin(Vector2{10, 20});
    rt->set_offsetMax(Vector2{-10, -20});
    const Rect r = rt->get_rect();
    EXPECT_FLOAT_EQ(r.get_width(), 180);
    EXPECT_FLOAT_EQ(r.get_height(), 60);
    EXPECT_TRUE(Near(rt->get_anchoredPosition(), 0, 0));

    // Top edge, inset 5, size 40 with pivot y 0.5.
    rt->SetEdgeInsetAndSize(2, 5, 40);
    // Both y anchors move to the top edge, while the x anchors keep their spread from 0 to 1.
    EXPECT_TRUE(Near(rt->get_anchorMin(), 0, 1));
    EXPECT_TRUE(Near(rt->get_anchorMax(), 1, 1));
    EXPECT_FLOAT_EQ(rt->get_sizeDelta().y, 40);
    // Measured down from the top edge: the inset plus the part of the size above the pivot, -(5 +
    // 40 * 0.5) = -25.
    EXPECT_FLOAT_EQ(rt->get_anchoredPosition().y, -25);
    // Left edge: anchors x to 0, position from the low side.
    rt->set_pivot(Vector2{0.25f, 0.5f});
    rt->SetEdgeInsetAndSize(0, 3, 20);
    EXPECT_FLOAT_EQ(rt->get_anchorMax().x, 0);
    // From the left edge the position is positive and counts the part of the size below the pivot:
    // 0.25 * 20 + 3 = 8.
    EXPECT_FLOAT_EQ(rt->get_anchoredPosition().x, 0.25f * 20 + 3);

    // Keeping anchors (0 .. 1 of 200 wide) the size delta is what the parent does not give.
    rt->set_anchorMin(Vector2{0, 0});
    rt->set_anchorMax(Vector2{1, 1});
    rt->SetSizeKeepingAnchors(0, 150);
    // The anchors already span 200 * (1 - 0) = 200, so a width of 150 needs a size delta of 150 -
    // 200 = -50.
    EXPECT_FLOAT_EQ(rt->get_sizeDelta().x, -50);
    EXPECT_FLOAT_EQ(rt->get_rect().get_width(), 150);
    // The axis is 0 for x or 1 for y; 2 is refused with an exception.
    EXPECT_EQ(RaisedBy([&] { rt->SetSizeKeepingAnchors(2, 1); }).type, "System.IndexOutOfRangeException");
}

TEST(RectTransforms, APlainParentGivesNoSize)
{
    // A parent without a rect counts as size 0, so the delta is the full 30 even though the
    // anchors are spread from 0 to 1.
    Hierarchy h("Transform");
    Ref<OrvixEngine::RectTransform> rt = h.Child();
    rt->set_anchorMin(Vector2{0, 0});
    rt->set_anchorMax(Vector2{1, 1});
    rt->SetSizeKeepingAnchors(1, 30);
    EXPECT_FLOAT_EQ(rt->get_sizeDelta().y, 30);
}

// The parent property keeps the world placement, which a layout rarely wants: it warns, naming the element.
TEST(RectTransforms, AssigningTheParentPropertyWarnsAndStillReparents)
{
    SetMainThreadId(); // the log names a context object only on the main thread
    const char* const classes[] = {"RectTransform", nullptr};
    GameObject* other = CreateGameObjectWithComponents("Other", classes);
    ::Transform* otherTransform = other->QueryComponent<::Transform>();
    {
        // The inner scope destroys the child, by then placed under the other object, before that
        // object is destroyed below. The log capture starts after the set-up, so it counts just
        // what the assignment writes.
        Hierarchy h;
        Ref<OrvixEngine::RectTransform> rt = h.Child();
        LogCapture log;
        rt->set_parent(mr::Cast<OrvixEngine::Transform>(Ref<System::Object>(static_cast<System::Object*>(ScriptingObjectForNative(otherTransform)))));
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].type, kLogTypeWarning);
        // The warning points to the child's transform component, not to its game object.
        EXPECT_EQ(log.Messages()[0].instanceID, h.child->QueryComponent<::Transform>()->GetInstanceID());
        EXPECT_EQ(h.child->QueryComponent<::Transform>()->GetParent(), otherTransform);
    }
    DestroyObjectChecked(other, true);
}

TEST(RectTransforms, CornersGoRoundFromBottomLeftAndRefuseShortArrays)
{
    Hierarchy h;
    Ref<OrvixEngine::RectTransform> rt = h.Child();
    // With the pivot in the centre, a size of 100 by 50 puts the corners at 50 to either side and
    // 25 above and below.
    rt->set_sizeDelta(Vector2{100, 50});
    // One element more than needed: the fifth holds a marker that shows whether the call writes
    // past the four corners.
    auto corners = mr::NewArray<Vector3>(5);
    (*corners)[4] = Vector3{7, 7, 7};
    rt->GetLocalCorners(corners);
    const Vector3 expected[] = {{-50, -25, 0}, {-50, 25, 0}, {50, 25, 0}, {50, -25, 0}};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE((*corners)[i] == expected[i]) << i;
    EXPECT_EQ((*corners)[4].x, 7) << "only four elements are written";

    rt->set_position(Vector3{10, 0, 0});
    rt->GetWorldCorners(corners);
    // Moving the element by 10 along x shifts its bottom left corner from -50 to -40 in world
    // space.
    EXPECT_TRUE((*corners)[0] == (Vector3{-40, -25, 0}));

    LogCapture log;
    auto shortArray = mr::NewArray<Vector3>(3);
    // An array of three and a null array are both refused with a log entry, not an exception. The
    // two messages differ, and the short array keeps its zeros, so nothing is written partway.
    rt->GetLocalCorners(shortArray);
    rt->GetWorldCorners(nullptr);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_NE(log.Messages()[0].message, log.Messages()[1].message);
    EXPECT_EQ((*shortArray)[0].x, 0);
}

int s_Reapplied;
// Holds a reference to the last element passed, so each test that fills it sets it back to null at
// the end.
Ref<OrvixEngine::RectTransform> s_ReappliedWith;
void CountReapply(Ref<OrvixEngine::RectTransform> driven)
{
    ++s_Reapplied;
    s_ReappliedWith = driven;
}

TEST(RectTransforms, ReapplyRequestsReachTheListenersUntilRemoved)
{
    using OrvixEngine::RectTransform;
    Hierarchy h;
    s_Reapplied = 0;
    RectTransform::SendReapplyDrivenProperties(h.Child()); // nobody listens
    auto handler = RectTransform::ReapplyDrivenProperties::Create(&CountReapply);
    RectTransform::add_reapplyRequested(handler);
    // Adding the same handler twice is not merged into one: a single request then calls it twice,
    // and it takes two removals to empty the event.
    RectTransform::add_reapplyRequested(handler);
    RectTransform::SendReapplyDrivenProperties(h.Child());
    EXPECT_EQ(s_Reapplied, 2);
    EXPECT_EQ(s_ReappliedWith.Get(), h.Child().Get());
    RectTransform::remove_reapplyRequested(handler);
    RectTransform::remove_reapplyRequested(handler);
    EXPECT_EQ(RectTransform::reapplyRequested.Get(), nullptr);
    s_ReappliedWith = nullptr;
}

// The engine's own requests: an awake that updates the rect, and every deactivation.
TEST(RectTransforms, AwakeAndDeactivationAskTheListenersToReapply)
{
    using OrvixEngine::RectTransform;
    Hierarchy h;
    // The cast needs no check because Hierarchy gives the child a RectTransform whatever the
    // parent has.
    auto* native = static_cast<::RectTransform*>(h.child->QueryComponent<::Transform>());
    auto handler = RectTransform::ReapplyDrivenProperties::Create(&CountReapply);
    RectTransform::add_reapplyRequested(handler);
    s_Reapplied = 0;
    native->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(s_Reapplied, 1);
    EXPECT_EQ(s_ReappliedWith.Get(), h.Child().Get());
    // This awake mode does not ask for a re-apply, so the count stays at 1 until the deactivation
    // raises it to 2.
    native->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(s_Reapplied, 1);
    native->Deactivate(0);
    EXPECT_EQ(s_Reapplied, 2);
    RectTransform::remove_reapplyRequested(handler);
    s_ReappliedWith = nullptr;
}

TEST(RectTransforms, RectOffsetsOwnOrBorrowTheirMargins)
{
    // Made without a style, this offset has a margins record of its own, which starts at zero and
    // is released by Cleanup below.
    Ref<OrvixEngine::RectOffset> offset = mr::New<OrvixEngine::RectOffset>();
    EXPECT_EQ(offset->get_horizontal(), 0);
    offset->set_left(1);
    offset->set_right(2);
    offset->set_top(3);
    offset->set_bottom(4);
    EXPECT_EQ(offset->get_horizontal(), 3);
    EXPECT_EQ(offset->get_vertical(), 7);
    Rect rect;
    rect.ctor(10, 20, 100, 50);
    // The left and top margins move the corner to 10 + 1 = 11 and 20 + 3 = 23; the sums of
    // opposite margins shrink the size to 100 - 3 = 97 and 50 - 7 = 43.
    const Rect inner = offset->Remove(rect);
    EXPECT_TRUE(inner.get_x() == 11 && inner.get_y() == 23 && inner.get_width() == 97 && inner.get_height() == 43);
    EXPECT_EQ(offset->ToString()->ToUtf8(), "(left:1, right:2, top:3, bottom:4)");

    // An engine-made offset reads its style's record; its finalizer leaves the record to the style.
    static int32_t styleRecord[4] = {5, 6, 7, 8};
    Ref<System::Object> style = mr::New<System::Object>();
    Ref<OrvixEngine::RectOffset> borrowed = mr::New<OrvixEngine::RectOffset>(style, static_cast<void*>(styleRecord));
    // The vertical margin is the sum of the record's last two entries, 7 + 8 = 15, so the values
    // are read straight from the style's memory.
    EXPECT_EQ(borrowed->get_vertical(), 15);
    EXPECT_EQ(borrowed->sourceStyle.Get(), style.Get()) << "the finalizer frees only a record without a style";

    offset->Cleanup();
    // With the handle cleared, reading a margin raises a managed null reference exception instead
    // of reaching for the released record.
    offset->nativeHandle = nullptr;
    EXPECT_EQ(RaisedBy([&] { offset->get_left(); }).Text(), "System.NullReferenceException: GetRef");
}
} // namespace RectTransformTests
