/*
 * Computes a node's rectangle and its local x and y from anchors, anchored position, size delta
 * and pivot. The public setters store a value and call UpdateRect, which recomputes through
 * UpdateRectInner and, when the rect changed, goes down into the child rect transforms. Reading
 * stored data or writing raw values sets m_RectDirty instead, and GetRect then does the work on
 * demand. Moves made through the transform come back through OnTransformChanged, which turns them
 * into a new anchored position. The file-level pointers hold the sprite, scripting and animation
 * hooks.
 */
#include "Runtime/Objects/Transform/RectTransform.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
const RectTransformSpriteOps* s_SpriteOps = nullptr;
const RectTransformScriptingOps* s_ScriptingOps = nullptr;
RectTransformPropertyBinding* s_PropertyBinding = nullptr;
const char kLocalPositionZ[] = "m_LocalPosition.z";
// Marks the nodes whose kept world corners a move, turn, scale or reparent made stale.
int32_t s_CornersSystem = -1;

int32_t Monotonic(float f)
{
    int32_t bits;
    memcpy(&bits, &f, 4);
    return bits < 0 ? static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(bits)) : bits;
}

bool SameVector(const Vector2f& a, const Vector2f& b) { return RectTransformFloatsEqual(a.x, b.x) && RectTransformFloatsEqual(a.y, b.y); }

void OnTransformChangedMessage(Component* receiver, int32_t, MessageData& data)
{
    static_cast<RectTransform*>(receiver)->OnTransformChanged(static_cast<uint32_t>(data.payload));
}
} // namespace

bool RectTransformFloatsEqual(float a, float b)
{
    // Values of opposite sign are equal just when a == b holds, which lets +0 and -0 match but
    // keeps tiny values on either side of zero apart.
    if (std::signbit(a) != std::signbit(b))
        return a == b;
    const int64_t d = static_cast<int64_t>(Monotonic(a)) - static_cast<int64_t>(Monotonic(b));
    return d <= 10 && d >= -10;
}

void SetRectTransformSpriteOps(const RectTransformSpriteOps* ops) { s_SpriteOps = ops; }
void SetRectTransformScriptingOps(const RectTransformScriptingOps* ops) { s_ScriptingOps = ops; }

void RectTransform::ReapplyDrivenProperties()
{
    if (GameManagerExists(kMonoManagerSlot) && s_ScriptingOps && s_ScriptingOps->reapplyDrivenProperties)
        s_ScriptingOps->reapplyDrivenProperties(*this);
}

RectTransform::RectTransform(MemoryLabel label, ObjectCreationMode mode) : Transform(label, mode)
{
    ResetRectDefaults();
}

RectTransform::~RectTransform() {}

void RectTransform::ResetRectDefaults()
{
    m_Rect = Rectf();
    m_AnchorMin = Vector2f(0.5f, 0.5f);
    m_AnchorMax = Vector2f(0.5f, 0.5f);
    m_AnchoredPosition = Vector2f(0.0f, 0.0f);
    m_SizeDelta = Vector2f(100.0f, 100.0f);
    m_Pivot = Vector2f(0.5f, 0.5f);
    m_RectDirty = true;
    TransformNoteGeometryChange();
}

void RectTransform::ClassInitialize()
{
    RegisterRenamedField("RectTransform", "m_Position", "m_AnchoredPosition");
    MessageHandler& handler = GetMessageHandler();
    if (!handler.IsResolved())
        handler.RegisterCallback(TypeOf(RectTransform), kTransformChanged, &OnTransformChangedMessage, kTransformChanged.parameterClass);
    if (IAnimation* animation = GetAnimationInterface())
    {
        if (s_PropertyBinding == nullptr)
            s_PropertyBinding = OrvixNew<RectTransformPropertyBinding>(kMemAnimation);
        animation->RegisterCustomBinding(TypeOf(RectTransform), kRectTransformBindingKind, s_PropertyBinding);
    }
    // The index doubles as a bit number in changedSystems, so GetWorldCorners can ask whether this
    // node moved since it last computed its corners.
    if (s_CornersSystem < 0 && GetTransformChangeDispatch())
        s_CornersSystem = TransformChangeDispatchRegisterDirectQuerySystem(kTransformKindsTRS);
}

void RectTransform::ClassCleanup()
{
    if (s_CornersSystem >= 0 && GetTransformChangeDispatch())
        TransformChangeDispatchUnregisterSystem(s_CornersSystem);
    s_CornersSystem = -1;
    OrvixDelete(s_PropertyBinding, kMemAnimation);
    s_PropertyBinding = nullptr;
}

void RectTransform::Reset()
{
    Super::Reset();
    ResetRectDefaults();
}

void RectTransform::SmartReset()
{
    Super::SmartReset();
    GameObject* go = GetGameObjectPtr();
    Component* renderer = go ? go->QueryComponentByType(TypeOf(SpriteRenderer)) : nullptr;
    if (renderer == nullptr)
        return;
    Rectf rect;
    float pixelsPerUnit = 0.0f;
    Vector2f boundsMin;
    if (s_SpriteOps && s_SpriteOps->spriteOf && s_SpriteOps->spriteOf(renderer, rect, pixelsPerUnit, boundsMin) && pixelsPerUnit != 0.0f)
    {
        // Pixels become local units, and the pivot goes where the sprite's own origin lies: 200 by
        // 100 pixels at 100 pixels per unit gives size (2, 1), and a bounds minimum of (-1, -0.5)
        // then gives pivot (0.5, 0.5).
        const Vector2f size(rect.width / pixelsPerUnit, rect.height / pixelsPerUnit);
        SetSizeDelta(size);
        if (size.x != 0.0f && size.y != 0.0f)
            SetPivot(Vector2f(-boundsMin.x / size.x, -boundsMin.y / size.y));
        return;
    }
    SetSizeDelta(Vector2f(1.0f, 1.0f));
}

namespace
{
// Stored anchors, position, size or pivot that are not finite would carry NaN into every corner and mesh below
// the rect: such a value takes its default, with a warning.
bool RefuseNonFinite(Vector2f& value, const Vector2f& fallback, const char* name, int32_t instanceID)
{
    if (std::isfinite(value.x) && std::isfinite(value.y))
        return false;
    value = fallback;
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, instanceID,
        "The stored %s of the rect transform is not a number; its default is used instead.", name);
    return true;
}
} // namespace

void RectTransform::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    const int32_t id = GetInstanceID();
    bool refused = RefuseNonFinite(m_AnchorMin, Vector2f(0.5f, 0.5f), "anchor minimum", id);
    // The call runs whatever refused already holds, so one bad field does not hide a later one and
    // each gets its own warning.
    refused |= RefuseNonFinite(m_AnchorMax, Vector2f(0.5f, 0.5f), "anchor maximum", id);
    refused |= RefuseNonFinite(m_AnchoredPosition, Vector2f(0.0f, 0.0f), "anchored position", id);
    refused |= RefuseNonFinite(m_SizeDelta, Vector2f(100.0f, 100.0f), "size", id);
    refused |= RefuseNonFinite(m_Pivot, Vector2f(0.5f, 0.5f), "pivot", id);
    if (refused)
    {
        m_RectDirty = true;
        TransformNoteGeometryChange();
    }
    // With one of these load flags set, the rect is not computed here and a dirty one waits for
    // GetRect. Other modes update at once and ask for driven values again.
    if ((mode & (kDidLoadFromDisk | kAwakeFromLoadQueue | kActivateAwakeFromLoad)) == 0)
    {
        UpdateRect(true);
        ReapplyDrivenProperties();
    }
}

void RectTransform::Deactivate(int32_t mode)
{
    Super::Deactivate(mode);
    ReapplyDrivenProperties();
}

void RectTransform::DidReplaceTransform(const Vector3f& replacedLocalPosition)
{
    const Vector2f anchored(replacedLocalPosition.x, replacedLocalPosition.y);
    ResetRectDefaults();
    SetAnchoredPositionRaw(anchored);
    m_RectDirty = true;
    TransformNoteGeometryChange();
    SmartReset();
}

void RectTransform::TakeMergedLocalValues(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    Super::TakeMergedLocalValues(position, rotation, scale);
    SetAnchoredPositionRaw(Vector2f(position.x, position.y));
    m_RectDirty = true;
    TransformNoteGeometryChange();
}

// The anchors pick two points of the parent's rect, and size delta is added to the span between
// them. With a parent rect of (-100, -50, 200, 100), anchors (0, 0) and (1, 1), size delta (-20,
// -10), anchored position zero and a centred pivot, the result is (-90, -45, 180, 90).
Rectf RectTransform::GetRectInParent()
{
    Rectf parentRect;
    if (RectTransform* parent = dynamic_object_cast<RectTransform>(GetParent()))
        parentRect = parent->GetRect();
    const Vector2f position(parentRect.x, parentRect.y);
    const Vector2f size(parentRect.width, parentRect.height);
    const Vector2f anchorMinPoint(position.x + size.x * m_AnchorMin.x, position.y + size.y * m_AnchorMin.y);
    const Vector2f anchorMaxPoint(position.x + size.x * m_AnchorMax.x, position.y + size.y * m_AnchorMax.y);
    const Vector2f minimum(anchorMinPoint.x + m_AnchoredPosition.x - m_SizeDelta.x * m_Pivot.x,
        anchorMinPoint.y + m_AnchoredPosition.y - m_SizeDelta.y * m_Pivot.y);
    return Rectf(minimum.x, minimum.y, anchorMaxPoint.x - anchorMinPoint.x + m_SizeDelta.x, anchorMaxPoint.y - anchorMinPoint.y + m_SizeDelta.y);
}

const Rectf& RectTransform::GetRect()
{
    if (m_RectDirty)
        UpdateRect(false);
    return m_Rect;
}

const Vector3f* RectTransform::GetWorldCorners()
{
    // GetRect comes first because it may move a dirty node, and that has to happen before the
    // change bit is read.
    const Rectf r = GetRect();
    TransformHierarchy* h = GetHierarchy();
    const int32_t node = GetNodeIndex();
    const int32_t system = s_CornersSystem;
    const uint64_t bit = system >= 0 ? uint64_t(1) << system : 0;
    // The rect is compared as well as the change bit: a new size leaves the local position alone,
    // so the corners can move without the node being marked.
    if (h && bit && h == m_CornersHierarchy && node == m_CornersNode && (h->changedSystems[node] & bit) == 0 && r == m_CornersRect)
        return m_WorldCorners;
    const Vector3f local[4] = {Vector3f(r.x, r.y, 0), Vector3f(r.x, r.y + r.height, 0), Vector3f(r.x + r.width, r.y + r.height, 0),
        Vector3f(r.x + r.width, r.y, 0)};
    for (int i = 0; i < 4; ++i)
        m_WorldCorners[i] = TransformTransformPoint(*this, local[i]);
    m_CornersHierarchy = nullptr;
    if (h && bit && GetTransformChangeDispatch())
    {
        // Interest also refreshes the block's kind masks, so later moves mark the bit.
        TransformHierarchySetSystemInterested(*h, node, system, true);
        h->changedSystems[node] &= ~bit;
        m_CornersHierarchy = h;
        m_CornersNode = node;
        m_CornersRect = r;
    }
    return m_WorldCorners;
}

int RectTransform::UpdateRectInner()
{
    const Rectf inParent = GetRectInParent();
    const Vector3f local = TransformGetLocalPosition(*this);
    // This comes to the point at fraction m_Pivot between the two anchor points, plus the anchored
    // position. Size delta cancels out, so a resize does not move the node. The z is carried over
    // unchanged.
    const Vector3f derived(inParent.x + inParent.width * m_Pivot.x, inParent.y + inParent.height * m_Pivot.y, local.z);
    int changed = 0;
    if (derived != local)
    {
        TransformSetLocalPositionAndNotify(*this, derived, 0);
        if (GetHierarchy())
            TransformChangeDispatchQueueHierarchy(*GetHierarchy());
        changed |= 1;
    }
    const Rectf own(-inParent.width * m_Pivot.x, -inParent.height * m_Pivot.y, inParent.width, inParent.height);
    if (own != m_Rect)
    {
        m_Rect = own;
        TransformNoteGeometryChange();
        changed |= 2;
    }
    // Must be cleared before UpdateRect goes on to the children: they call GetRect on this node,
    // and a dirty flag would start the update over again.
    m_RectDirty = false;
    return changed;
}

void RectTransform::UpdateRect(bool sendMessages)
{
    const int changed = UpdateRectInner();
    // The load-or-layout flag makes OnTransformChanged ignore this move; otherwise a position
    // derived from the anchored position would be fed back into it.
    if ((changed & 1) && sendMessages)
        TransformSendTransformChanged(*this, kPositionChanged | kChangedByLoadOrLayout);
    // Children are placed in this node's own rect, which does not depend on where the node stands,
    // so a mere move stops here.
    if ((changed & 2) == 0)
        return;
    for (size_t i = 0; i < GetChildCount(); ++i)
        if (RectTransform* child = dynamic_object_cast<RectTransform>(GetChild(i)))
            child->UpdateRect(sendMessages);
    if (sendMessages)
    {
        MessageData data;
        GameObjectSendMessage(GetGameObjectPtr(), kRectTransformDimensionsChange, data);
    }
}

// A value within the float tolerance of the old one is dropped, not stored; a larger change
// updates the rect at once.
void RectTransform::SetVector(Vector2f& field, const Vector2f& value)
{
    if (SameVector(field, value))
        return;
    field = value;
    UpdateRect(true);
}

void RectTransform::SetAnchorMin(const Vector2f& value) { SetVector(m_AnchorMin, value); }
void RectTransform::SetAnchorMax(const Vector2f& value) { SetVector(m_AnchorMax, value); }
void RectTransform::SetAnchoredPosition(const Vector2f& value) { SetVector(m_AnchoredPosition, value); }
void RectTransform::SetSizeDelta(const Vector2f& value) { SetVector(m_SizeDelta, value); }
void RectTransform::SetPivot(const Vector2f& value) { SetVector(m_Pivot, value); }

void RectTransform::OnTransformChanged(uint32_t flags)
{
    if (flags & kParentChanged)
    {
        UpdateRect(true);
        return;
    }
    if ((flags & kPositionChanged) == 0 || (flags & (kChangedByLoadOrLayout | kSiblingOrderChanged)) != 0)
        return;
    const Rectf inParent = GetRectInParent();
    const Vector3f local = TransformGetLocalPosition(*this);
    const Vector2f derived(inParent.x + inParent.width * m_Pivot.x, inParent.y + inParent.height * m_Pivot.y);
    // With an anchored x of 10, a derived x of 10 and a local x set to 30, the anchored x becomes
    // 30. The update then derives 30 again, so the node stays put.
    SetAnchoredPosition(Vector2f(m_AnchoredPosition.x + (local.x - derived.x), m_AnchoredPosition.y + (local.y - derived.y)));
}

void RectTransform::SaveRectForReparent()
{
    // GetRect runs before the world position is read, since it may still have to move a dirty node
    // into place.
    const Rectf& rect = GetRect();
    m_SavedSize = Vector2f(rect.width, rect.height);
    m_SavedWorldPosition = TransformGetWorldPosition(*this);
}

void RectTransform::RestoreRectAfterReparent() { RestoreAfterReparent(m_SavedWorldPosition, m_SavedSize); }

void RectTransform::RestoreAfterReparent(const Vector3f& savedWorldPosition, const Vector2f& savedSize)
{
    const Rectf inParent = GetRectInParent();
    // The width is the anchor span plus size delta, so adding the shortfall restores the saved
    // size: with a span of 400, a delta of -20 and a saved width of 100, the delta becomes -300.
    m_SizeDelta.x += savedSize.x - inParent.width;
    m_SizeDelta.y += savedSize.y - inParent.height;
    // The node must sit where its new parent's anchors put it before its world position is
    // compared with the saved one.
    UpdateRectInner();
    const Vector3f d = savedWorldPosition - TransformGetWorldPosition(*this);
    const Matrix4x4f m = TransformGetWorldToLocalMatrix(GetParent() ? *GetParent() : static_cast<Transform&>(*this));
    // d is an offset, not a point, so the matrix's rotation and scale terms apply and its
    // translation is left out.
    m_AnchoredPosition.x += m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
    m_AnchoredPosition.y += m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
    UpdateRect(true);
}

float RectTransformPropertyBinding::GetFloatValue(const BoundCurve& bound) const
{
    RectTransform* target = dynamic_object_cast<RectTransform>(bound.targetObject);
    return target ? TransformGetLocalPosition(*target).z : 0.0f;
}

// Changes z alone. UpdateRectInner carries z over, so a later layout update keeps the animated
// value.
void RectTransformPropertyBinding::SetFloatValue(const BoundCurve& bound, float value) const
{
    RectTransform* target = dynamic_object_cast<RectTransform>(bound.targetObject);
    if (target == nullptr)
        return;
    Vector3f position = TransformGetLocalPosition(*target);
    if (position.z == value)
        return;
    position.z = value;
    TransformSetLocalPositionAndNotify(*target, position, 0);
    target->AwakeFromLoad(kFieldsChangedAwakeFromLoad);
}

bool RectTransformPropertyBinding::GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const
{
    if (isObjectReference || attributePath == nullptr || strcmp(attributePath, kLocalPositionZ) != 0)
        return false;
    out.attribute = AnimationPropertyHash(kLocalPositionZ);
    return true;
}

const AnimationValueType* RectTransformPropertyBinding::BindValue(BoundCurve& bound) const
{
    // The bound curve carries the hash, not the path, so this must be the same hash that
    // GenerateBinding stores.
    return bound.attribute == AnimationPropertyHash(kLocalPositionZ) ? &kAnimationFloatValue : nullptr;
}

const char* RectTransformPropertyBinding::CurveAttributeToPath(const char* path) const
{
    return path && strcmp(path, kLocalPositionZ) == 0 ? kLocalPositionZ : "";
}

int32_t RectTransformPropertyBinding::ListAnimatablePaths(const char** out, int32_t max) const
{
    // The count is returned even when out is null or has no room, so a caller can ask for it
    // first.
    if (out && max > 0)
        out[0] = kLocalPositionZ;
    return 1;
}

ORVIX_IMPLEMENT_CLASS_WITH(RectTransform, &RectTransform::ClassInitialize, nullptr, &RectTransform::ClassCleanup, true)
