// Rect transforms: offsets, corners and edge placement over the bound values; the re-apply request the
// layout components listen to; rect offsets.
#include "Managed/Engine/Core/RectTransform.h"

#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/Debug.h"

namespace
{
const char kLocalCornersTooShort[] = "GetLocalCorners needs an array of at least four elements.";
const char kWorldCornersTooShort[] = "GetWorldCorners needs an array of at least four elements.";
const char kRectOffsetFormat[] = "(left:{0}, right:{1}, top:{2}, bottom:{3})";
} // namespace

namespace OrvixEngine
{
// Subscribes without a lock: it combines the handler with the last delegate seen and stores the
// result only if the field still holds that delegate. CompareExchange returns what it found; if
// that is something else, another thread got in first, and the loop combines again from there, so
// neither subscription is lost.
void RectTransform::add_reapplyRequested(Ref<ReapplyDrivenProperties> value)
{
    MR_STATICS();
    Ref<ReapplyDrivenProperties> seen = reapplyRequested;
    for (;;)
    {
        Ref<ReapplyDrivenProperties> before = seen;
        Ref<ReapplyDrivenProperties> combined = mr::Cast<ReapplyDrivenProperties>(System::Delegate::Combine(before, value));
        seen = System::Threading::Interlocked::CompareExchange(reapplyRequested, combined, before);
        // References are compared, not delegate values, because the exchange itself tests the
        // reference.
        if (seen.Get() == before.Get())
            return;
    }
}

// The same retry loop as in add_reapplyRequested. Delegate::Remove takes out the last matching
// entry, returns the list unchanged when there is none, and returns null once no handler is left,
// the case SendReapplyDrivenProperties tests for.
void RectTransform::remove_reapplyRequested(Ref<ReapplyDrivenProperties> value)
{
    MR_STATICS();
    Ref<ReapplyDrivenProperties> seen = reapplyRequested;
    for (;;)
    {
        Ref<ReapplyDrivenProperties> before = seen;
        Ref<ReapplyDrivenProperties> rest = mr::Cast<ReapplyDrivenProperties>(System::Delegate::Remove(before, value));
        seen = System::Threading::Interlocked::CompareExchange(reapplyRequested, rest, before);
        if (seen.Get() == before.Get())
            return;
    }
}

void RectTransform::SendReapplyDrivenProperties(Ref<RectTransform> driven)
{
    MR_STATICS();
    // Read once into a local, so the delegate tested for null is the one invoked even if another
    // thread unsubscribes in between.
    if (Ref<ReapplyDrivenProperties> handler = reapplyRequested)
        handler->Invoke(driven);
}

// Moves the lower left corner to value and keeps the upper right one in place. That corner lies at
// anchoredPosition - sizeDelta * pivot, and o is how far it has to move. With position (0, 0),
// size (100, 100) and pivot (0.5, 0.5) it is at (-50, -50); value (-30, -50) gives o = (20, 0),
// size (80, 100) and position (10, 0), so the right edge stays at 10 + 40 = 50.
void RectTransform::set_offsetMin(Vector2 value)
{
    const Vector2 o = value - (get_anchoredPosition() - Vector2::Scale(get_sizeDelta(), get_pivot()));
    set_sizeDelta(get_sizeDelta() - o);
    set_anchoredPosition(get_anchoredPosition() + Vector2::Scale(o, Vector2::get_one() - get_pivot()));
}

// The mirror case: the upper right corner moves and the lower left one stays, so o is added to the
// size and the position shifts by o * pivot. From the same start, value (70, 50) gives o = (20,
// 0), size (120, 100) and position (10, 0), and the left edge stays at 10 - 60 = -50.
void RectTransform::set_offsetMax(Vector2 value)
{
    const Vector2 o = value - (get_anchoredPosition() + Vector2::Scale(get_sizeDelta(), Vector2::get_one() - get_pivot()));
    set_sizeDelta(get_sizeDelta() + o);
    set_anchoredPosition(get_anchoredPosition() + Vector2::Scale(o, get_pivot()));
}

void RectTransform::GetLocalCorners(Ref<System::Array<Vector3>> fourCornersArray)
{
    // A null or short array is reported and nothing is written; in a longer one only elements 0 to
    // 3 are written.
    if (!fourCornersArray || fourCornersArray->get_Length() < 4)
    {
        Debug::LogError(mr::Str(kLocalCornersTooShort));
        return;
    }
    // The corners run lower left, upper left, upper right, lower right. A rect at (-50, -20) of
    // 100 by 40 gives (-50, -20), (-50, 20), (50, 20), (50, -20), all with z 0.
    const Rect r = get_rect();
    const float x = r.get_x();
    const float y = r.get_y();
    const float xMax = x + r.get_width();
    const float yMax = y + r.get_height();
    (*fourCornersArray)[0] = Vector3{x, y, 0.0f};
    (*fourCornersArray)[1] = Vector3{x, yMax, 0.0f};
    (*fourCornersArray)[2] = Vector3{xMax, yMax, 0.0f};
    (*fourCornersArray)[3] = Vector3{xMax, y, 0.0f};
}

void RectTransform::GetWorldCorners(Ref<System::Array<Vector3>> fourCornersArray)
{
    // Tested here too, because GetLocalCorners merely returns on a bad array and the loop below
    // would then index into it.
    if (!fourCornersArray || fourCornersArray->get_Length() < 4)
    {
        Debug::LogError(mr::Str(kWorldCornersTooShort));
        return;
    }
    // The caller's array first holds the local corners, and the loop replaces each in place.
    GetLocalCorners(fourCornersArray);
    Ref<Transform> transform = get_transform();
    for (int32_t i = 0; i < 4; ++i)
        (*fourCornersArray)[i] = transform->TransformPoint((*fourCornersArray)[i]);
}

// Pins both anchors of one axis to the chosen parent edge, then sets the size and places the rect
// inset units inward from that edge. The other axis keeps its values.
void RectTransform::SetEdgeInsetAndSize(int32_t edge, float inset, float size)
{
    // Top (2) gives axis 1 and the far end, so anchor 1; bottom (3) gives axis 1 and anchor 0. A
    // code other than 1, 2 or 3 is handled as left.
    const int32_t axis = (edge == 2 || edge == 3) ? 1 : 0;
    const bool end = edge == 1 || edge == 2;
    const float anchor = end ? 1.0f : 0.0f;

    Vector2 v = get_anchorMin();
    v.set_Item(axis, anchor);
    set_anchorMin(v);
    v = get_anchorMax();
    v.set_Item(axis, anchor);
    set_anchorMax(v);

    // With both anchors equal on this axis the parent's size adds nothing, so sizeDelta is the
    // size itself.
    Vector2 sizeDelta = get_sizeDelta();
    sizeDelta.set_Item(axis, size);
    set_sizeDelta(sizeDelta);

    Vector2 position = get_anchoredPosition();
    const float pivot = get_pivot().get_Item(axis);
    // The position is that of the pivot, so the part of the rect between edge and pivot is added
    // to the inset. With inset 10, size 100 and pivot 0.25, left gives 10 + 25 = 35 and right
    // gives -10 - 75 = -85.
    position.set_Item(axis, end ? -inset - (1.0f - pivot) * size : inset + pivot * size);
    set_anchoredPosition(position);
}

void RectTransform::SetSizeKeepingAnchors(int32_t axis, float size)
{
    // Stays zero when there is no parent or it is not a RectTransform; sizeDelta then becomes size
    // itself.
    Vector2 parentSize{0, 0};
    if (Ref<RectTransform> parent = mr::As<RectTransform>(get_parent()); Object::op_Implicit(parent))
    {
        const Rect r = parent->get_rect();
        parentSize = Vector2{r.get_width(), r.get_height()};
    }
    Vector2 sizeDelta = get_sizeDelta();
    sizeDelta.set_Item(axis, size - parentSize.get_Item(axis) * (get_anchorMax().get_Item(axis) - get_anchorMin().get_Item(axis)));
    set_sizeDelta(sizeDelta);
}

Ref<String> RectOffset::ToString()
{
    // The boxed values must keep the order of the format's placeholders: left, right, top, bottom.
    return System::String::Format(mr::Str(kRectOffsetFormat),
        mr::NewArray<System::Object>({mr::Box(get_left()), mr::Box(get_right()), mr::Box(get_top()), mr::Box(get_bottom())}));
}

MR_DESCRIBE(RectTransform, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(reapplyRequested, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_METHOD(add_reapplyRequested);
    MR_METHOD(remove_reapplyRequested);
    MR_METHOD(SendReapplyDrivenProperties, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(get_rect);
    MR_METHOD(get_anchorMin);
    MR_METHOD(set_anchorMin);
    MR_METHOD(get_anchorMax);
    MR_METHOD(set_anchorMax);
    MR_METHOD(get_anchoredPosition);
    MR_METHOD(set_anchoredPosition);
    MR_METHOD(get_sizeDelta);
    MR_METHOD(set_sizeDelta);
    MR_METHOD(get_pivot);
    MR_METHOD(set_pivot);
    MR_METHOD(set_offsetMin);
    MR_METHOD(set_offsetMax);
    MR_METHOD(GetLocalCorners);
    MR_METHOD(GetWorldCorners);
    MR_METHOD(SetEdgeInsetAndSize);
    MR_METHOD(SetSizeKeepingAnchors);
    MR_METHOD(INTERNAL_get_rect, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_get_anchorMin, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_anchorMin, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_get_anchorMax, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_anchorMax, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_get_anchoredPosition, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_anchoredPosition, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_get_sizeDelta, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_sizeDelta, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_get_pivot, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_pivot, mr::kMethodPrivate);
}
MR_DESCRIBE_NESTED(RectTransform::ReapplyDrivenProperties, RectTransform)
{
    b.template Method<&ReapplyDrivenProperties::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE(RectOffset, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(nativeHandle, mr::kFieldAssembly);
    MR_FIELD(sourceStyle, mr::kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<System::Object>, void*);
    MR_VIRTUAL(ToString);
    MR_METHOD(Remove);
    MR_METHOD(Init, mr::kMethodPrivate);
    MR_METHOD(Cleanup, mr::kMethodPrivate);
    MR_METHOD(get_left);
    MR_METHOD(set_left);
    MR_METHOD(get_right);
    MR_METHOD(set_right);
    MR_METHOD(get_top);
    MR_METHOD(set_top);
    MR_METHOD(get_bottom);
    MR_METHOD(set_bottom);
    MR_METHOD(get_horizontal);
    MR_METHOD(get_vertical);
    MR_METHOD(INTERNAL_CALL_Remove, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::DrivenTransformProperties, kCoreModule, "OrvixEngine")
{
    // Repeats the enum in the header by hand, so the two must change together. Combined entries
    // are written out: Anchors is 0x100 + 0x200 + 0x400 + 0x800 = 0xF00.
    b.EnumValues({{"None", 0}, {"All", -1}, {"AnchoredPositionX", 0x2}, {"AnchoredPositionY", 0x4}, {"AnchorMinX", 0x100}, {"AnchorMinY", 0x200},
        {"AnchorMaxX", 0x400}, {"AnchorMaxY", 0x800}, {"SizeDeltaX", 0x1000}, {"SizeDeltaY", 0x2000}, {"AnchoredPosition", 0x6}, {"Anchors", 0xF00},
        {"SizeDelta", 0x3000}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::DrivenPropertiesTracker, kCoreModule, "OrvixEngine")
{
    MR_METHOD(Add);
    MR_METHOD(Clear);
}
