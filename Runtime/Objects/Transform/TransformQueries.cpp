// World-space values composed from the local records along the parent indices, and the relationship
// and name-path queries over the children links.
#include <cmath>
#include <cstring>

#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// Works on the sign bit, so -0.0 counts as negative here.
bool Negative(float v) { return std::signbit(v); }

// Flips the rotation's axes as a mirrored parent level requires.
Quaternionf FlipForScale(Quaternionf q, const Vector3f& s)
{
    // Each axis component changes sign when the other two scale signs differ. For scale (-1, 1, 1)
    // x is kept while y and z are negated; for (-1, -1, -1) nothing changes. Applying the flip
    // twice restores the input, so the same function serves both the way to world space and the
    // way back.
    if (Negative(s.y) != Negative(s.z))
        q.x = -q.x;
    if (Negative(s.x) != Negative(s.z))
        q.y = -q.y;
    if (Negative(s.x) != Negative(s.y))
        q.z = -q.z;
    return q;
}

// A nearly flat axis yields 0 instead of a huge or infinite factor: 0.5 gives 2, 1e-10 gives 0.
// Inverse transforms therefore collapse such an axis to zero.
float InverseScale(float s) { return std::fabs(s) < 1e-9f ? 0.0f : 1.0f / s; }
Vector3f InverseScale(const Vector3f& s) { return Vector3f(InverseScale(s.x), InverseScale(s.y), InverseScale(s.z)); }

// Node indices from the root down to `node`, in a small inline buffer (heap beyond 64 levels).
class PathToNode
{
public:
    // The parent links lead only upwards, so the first walk measures the depth and the second
    // fills the array from the back. A node of -1 would give an empty path.
    PathToNode(const TransformHierarchy& h, int32_t node) : m_Data(m_Inline), m_Count(0), m_Heap(nullptr)
    {
        size_t depth = 0;
        for (int32_t n = node; n != -1; n = h.parentIndices[n])
            ++depth;
        if (depth > kInline)
            m_Data = m_Heap = static_cast<int32_t*>(AllocateWithLabel(sizeof(int32_t) * depth, 4, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        m_Count = depth;
        for (int32_t n = node; n != -1; n = h.parentIndices[n])
            m_Data[--depth] = n;
    }
    ~PathToNode()
    {
        if (m_Heap)
            FreeWithLabel(m_Heap, kMemTempAlloc);
    }
    // m_Data may point into the object's own buffer and m_Heap is owned, so a memberwise copy
    // would dangle or free twice.
    PathToNode(const PathToNode&) = delete;
    PathToNode& operator=(const PathToNode&) = delete;
    size_t Count() const { return m_Count; }
    int32_t operator[](size_t i) const { return m_Data[i]; }

private:
    static const size_t kInline = 64;
    int32_t m_Inline[kInline];
    int32_t* m_Data;
    size_t m_Count;
    int32_t* m_Heap;
};

void RotationAndScale(const TransformTRS& trs, Matrix3x3f& out)
{
    // Multiplies each column by its axis scale, which is R * S: scale acts first, then rotation.
    QuaternionToMatrix3x3(trs.rotation, out);
    const float s[3] = {trs.scale.x, trs.scale.y, trs.scale.z};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out.Get(r, c) *= s[c];
}

// A level's inverse T R S: S^-1 R^T T(-p), inverse scales by the 1e-9 rule.
void InverseTRS(const TransformTRS& trs, Matrix4x4f& out)
{
    Matrix3x3f r;
    QuaternionToMatrix3x3(trs.rotation, r);
    const Vector3f inv = InverseScale(trs.scale);
    const float is[3] = {inv.x, inv.y, inv.z};
    out = Matrix4x4f::identity;
    // Reading r with swapped indices transposes the rotation, and scaling whole rows puts the
    // inverse scale on the left.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            out.Get(row, column) = r.Get(column, row) * is[row];
    const Vector3f p = trs.position;
    // The translation is built from the finished 3x3 part, so this loop has to follow the one
    // above.
    for (int row = 0; row < 3; ++row)
        out.Get(row, 3) = -(out.Get(row, 0) * p.x + out.Get(row, 1) * p.y + out.Get(row, 2) * p.z);
}


// Counts live TransformFind calls. The counter is shared with the searches that
// FindGameObjectByPath starts, so recursion passing through both functions is bounded as well; the
// destructor lowers it on every return path.
struct NestingGuard
{
    static inline int32_t depth = 0;
    NestingGuard() { ++depth; }
    ~NestingGuard() { --depth; }
    bool TooDeep() const { return depth > 2000; }
};
} // namespace

// Climbs from the node to the root, applying scale, rotation and translation of each ancestor.
// With local position (1, 0, 0) under an unrotated parent at (10, 0, 0) with scale 2, the result
// is 10 + 2 * 1 = 12 on x.
Vector3f TransformHierarchyGetWorldPosition(const TransformHierarchy& h, int32_t node)
{
    Vector3f p = h.localTRS[node].position;
    for (int32_t a = h.parentIndices[node]; a != -1; a = h.parentIndices[a])
    {
        const TransformTRS& trs = h.localTRS[a];
        p = trs.position + RotateVectorByQuat(trs.rotation, Scale(trs.scale, p));
    }
    return p;
}

// The node's own scale plays no part; only the ancestors' signs can mirror its rotation.
Quaternionf TransformHierarchyGetWorldRotation(const TransformHierarchy& h, int32_t node)
{
    Quaternionf q = h.localTRS[node].rotation;
    for (int32_t a = h.parentIndices[node]; a != -1; a = h.parentIndices[a])
    {
        const TransformTRS& trs = h.localTRS[a];
        q = trs.rotation * FlipForScale(q, trs.scale);
    }
    return q;
}

void TransformHierarchyGetLocalToWorldMatrix(const TransformHierarchy& h, int32_t node, Matrix4x4f& out)
{
    const TransformTRS& own = h.localTRS[node];
    Matrix4x4SetTRS(out, own.position, own.rotation, own.scale);
    for (int32_t a = h.parentIndices[node]; a != -1; a = h.parentIndices[a])
    {
        const TransformTRS& trs = h.localTRS[a];
        Matrix4x4f level;
        Matrix4x4SetTRS(level, trs.position, trs.rotation, trs.scale);
        // Each ancestor multiplies from the left, and `out` is both operand and result.
        MultiplyAffineMatrices(level, out, out);
    }
}

// One matrix multiplication per node is enough, because the list visits a parent before its
// children and out[parent] is already a world matrix. The output is indexed by slot and not by
// list position, so the array must reach the highest used slot; entries of free slots are not
// written. Node 0 must be in use.
void TransformHierarchyGetAllLocalToWorldMatrices(const TransformHierarchy& h, Matrix4x4f* out)
{
    for (int32_t n = 0; n != -1; n = h.nextIndices[n])
    {
        const TransformTRS& trs = h.localTRS[n];
        Matrix4x4SetTRS(out[n], trs.position, trs.rotation, trs.scale);
        const int32_t parent = h.parentIndices[n];
        if (parent != -1)
            MultiplyAffineMatrices(out[parent], out[n], out[n]);
    }
}

Matrix3x3f TransformHierarchyGetWorldRotationAndScale(const TransformHierarchy& h, int32_t node)
{
    Matrix3x3f w;
    RotationAndScale(h.localTRS[node], w);
    for (int32_t a = h.parentIndices[node]; a != -1; a = h.parentIndices[a])
    {
        Matrix3x3f level;
        RotationAndScale(h.localTRS[a], level);
        // The product lands in `level`, the left operand, and is copied back for the next
        // ancestor.
        Matrix3x3MultiplyInPlace(level, w);
        w = level;
    }
    return w;
}

// Turns a world position into the value the node's local position would need. The path ends at the
// parent, since the node's own record must not be undone. With a parent at (10, 0, 0) and scale 2,
// world x 12 becomes (12 - 10) / 2 = 1. For a root, world and parent space are the same.
Vector3f TransformWorldToParentPosition(const TransformHierarchy& h, int32_t node, const Vector3f& position)
{
    const int32_t parent = h.parentIndices[node];
    if (parent == -1)
        return position;
    PathToNode path(h, parent);
    Vector3f p = position;
    // Inverses have to be applied from the root down, the reverse of the composing order, hence
    // the stored path.
    for (size_t i = 0; i < path.Count(); ++i)
    {
        const TransformTRS& trs = h.localTRS[path[i]];
        p = Scale(InverseScale(trs.scale), RotateVectorByQuat(Conjugate(trs.rotation), p - trs.position));
    }
    return p;
}

Quaternionf TransformWorldToParentRotation(const TransformHierarchy& h, int32_t node, const Quaternionf& rotation)
{
    const int32_t parent = h.parentIndices[node];
    if (parent == -1)
        return rotation;
    PathToNode path(h, parent);
    Quaternionf q = rotation;
    for (size_t i = 0; i < path.Count(); ++i)
    {
        const TransformTRS& trs = h.localTRS[path[i]];
        // The forward walk flips and then rotates, so the way back removes the rotation first and
        // flips afterwards.
        q = FlipForScale(Conjugate(trs.rotation) * q, trs.scale);
    }
    return q;
}

// Unlike the two functions above, this path includes the node itself, so the results are relative
// to the node's own space. Both arguments are read as world values and overwritten.
void TransformWorldToLocalPositionAndRotation(const TransformHierarchy& h, int32_t node, Vector3f& position, Quaternionf& rotation)
{
    PathToNode path(h, node);
    for (size_t i = 0; i < path.Count(); ++i)
    {
        const TransformTRS& trs = h.localTRS[path[i]];
        position = Scale(InverseScale(trs.scale), RotateVectorByQuat(Conjugate(trs.rotation), position - trs.position));
        rotation = FlipForScale(Conjugate(trs.rotation) * rotation, trs.scale);
    }
}

namespace
{
// Queries on a transform that has no block yet read its staging values as a root's.
struct Block
{
    TransformHierarchy* h;
    int32_t node;
    explicit Block(const Transform& t)
    {
        // A read-only query can thus change the transform's storage. The callers still test `h`
        // for null afterwards and fall back to the staged values.
        TransformEnsureHierarchy(const_cast<Transform&>(t));
        h = t.GetHierarchy();
        node = t.GetNodeIndex();
    }
};
} // namespace

Vector3f TransformGetWorldPosition(const Transform& t)
{
    Block b(t);
    return b.h ? TransformHierarchyGetWorldPosition(*b.h, b.node) : t.GetStagedPosition();
}

Quaternionf TransformGetWorldRotation(const Transform& t)
{
    Block b(t);
    return b.h ? TransformHierarchyGetWorldRotation(*b.h, b.node) : t.GetStagedRotation();
}

// Gives the same results as the separate position and rotation queries, but in a single climb.
void TransformGetPositionAndRotation(const Transform& t, Vector3f& position, Quaternionf& rotation)
{
    Block b(t);
    if (b.h == nullptr)
    {
        position = t.GetStagedPosition();
        rotation = t.GetStagedRotation();
        return;
    }
    const TransformHierarchy& h = *b.h;
    position = h.localTRS[b.node].position;
    rotation = h.localTRS[b.node].rotation;
    for (int32_t a = h.parentIndices[b.node]; a != -1; a = h.parentIndices[a])
    {
        const TransformTRS& trs = h.localTRS[a];
        position = trs.position + RotateVectorByQuat(trs.rotation, Scale(trs.scale, position));
        rotation = trs.rotation * FlipForScale(rotation, trs.scale);
    }
}

Matrix3x3f TransformGetWorldRotationAndScale(const Transform& t)
{
    Block b(t);
    if (b.h)
        return TransformHierarchyGetWorldRotationAndScale(*b.h, b.node);
    TransformTRS trs = {t.GetStagedPosition(), 0.0f, t.GetStagedRotation(), t.GetStagedScale(), 0.0f};
    Matrix3x3f w;
    RotationAndScale(trs, w);
    return w;
}

// Removes the world rotation from the combined rotation and scale by multiplying with its
// transpose, which is the inverse for a unit rotation. Skew from a scaled parent above a rotated
// child remains as off-diagonal entries.
Matrix3x3f TransformGetWorldScaleMatrix(const Transform& t)
{
    Matrix3x3f inverseRotation;
    QuaternionToMatrix3x3(TransformGetWorldRotation(t), inverseRotation);
    Matrix3x3Transpose(inverseRotation);
    const Matrix3x3f w = TransformGetWorldRotationAndScale(t);
    Matrix3x3MultiplyInPlace(inverseRotation, w);
    return inverseRotation;
}

// Keeps only the diagonal, so any skew is dropped. A child of scale 1, turned 90 degrees about z
// under a parent scaled (2, 1, 1), reports about (1, 2, 1): the stretch lies along the child's y
// axis.
Vector3f TransformGetLossyScale(const Transform& t)
{
    const Matrix3x3f m = TransformGetWorldScaleMatrix(t);
    return Vector3f(m.Get(0, 0), m.Get(1, 1), m.Get(2, 2));
}

namespace
{
// The diagonal of R^T w alone, each entry summed as the full product sums it.
Vector3f LossyScaleDiagonal(const Quaternionf& rotation, const Matrix3x3f& w)
{
    Matrix3x3f r;
    QuaternionToMatrix3x3(rotation, r);
    float diagonal[3];
    for (int i = 0; i < 3; ++i)
        diagonal[i] = r.Get(0, i) * w.Get(0, i) + r.Get(1, i) * w.Get(1, i) + r.Get(2, i) * w.Get(2, i);
    return Vector3f(diagonal[0], diagonal[1], diagonal[2]);
}
} // namespace

void TransformHierarchyGetPositionRotationAndLossyScale(const TransformHierarchy& h, int32_t node, Vector3f& position, Quaternionf& rotation,
    Vector3f& scale)
{
    // The products of the three separate walks, in their order.
    Matrix3x3f w;
    position = h.localTRS[node].position;
    rotation = h.localTRS[node].rotation;
    if (h.parentIndices[node] == -1)
    {
        // A top node's world rotation is its own, so one rotation matrix serves both products, entry by
        // entry as RotationAndScale and LossyScaleDiagonal form them.
        Matrix3x3f r;
        QuaternionToMatrix3x3(rotation, r);
        const Vector3f& s = h.localTRS[node].scale;
        const float columns[3] = {s.x, s.y, s.z};
        float diagonal[3];
        // The parentheses keep the multiplication order of the general path, so that rounding
        // agrees with it.
        for (int i = 0; i < 3; ++i)
            diagonal[i] = r.Get(0, i) * (r.Get(0, i) * columns[i]) + r.Get(1, i) * (r.Get(1, i) * columns[i]) + r.Get(2, i) * (r.Get(2, i) * columns[i]);
        scale = Vector3f(diagonal[0], diagonal[1], diagonal[2]);
        return;
    }
    RotationAndScale(h.localTRS[node], w);
    for (int32_t a = h.parentIndices[node]; a != -1; a = h.parentIndices[a])
    {
        const TransformTRS& trs = h.localTRS[a];
        position = trs.position + RotateVectorByQuat(trs.rotation, Scale(trs.scale, position));
        rotation = trs.rotation * FlipForScale(rotation, trs.scale);
        Matrix3x3f level;
        RotationAndScale(trs, level);
        Matrix3x3MultiplyInPlace(level, w);
        w = level;
    }
    // Needs the finished world rotation, so it can run only after the climb.
    scale = LossyScaleDiagonal(rotation, w);
}

void TransformGetPositionRotationAndLossyScale(const Transform& t, Vector3f& position, Quaternionf& rotation, Vector3f& scale)
{
    Block b(t);
    if (b.h != nullptr)
    {
        TransformHierarchyGetPositionRotationAndLossyScale(*b.h, b.node, position, rotation, scale);
        return;
    }
    position = t.GetStagedPosition();
    rotation = t.GetStagedRotation();
    const TransformTRS trs = {position, 0.0f, rotation, t.GetStagedScale(), 0.0f};
    Matrix3x3f w;
    RotationAndScale(trs, w);
    scale = LossyScaleDiagonal(rotation, w);
}

void TransformGetLocalToWorldMatrix(const Transform& t, Matrix4x4f& out)
{
    Block b(t);
    if (b.h)
        TransformHierarchyGetLocalToWorldMatrix(*b.h, b.node, out);
    else
        Matrix4x4SetTRS(out, t.GetStagedPosition(), t.GetStagedRotation(), t.GetStagedScale());
}

Matrix4x4f TransformGetLocalToWorldMatrix(const Transform& t)
{
    Matrix4x4f m;
    TransformGetLocalToWorldMatrix(t, m);
    return m;
}

// The inverse of parent * local is local^-1 * parent^-1. The climb therefore multiplies each
// ancestor's inverse on the right, and no root-down path is needed.
Matrix4x4f TransformGetWorldToLocalMatrix(const Transform& t)
{
    Block b(t);
    Matrix4x4f n;
    if (b.h == nullptr)
    {
        TransformTRS trs = {t.GetStagedPosition(), 0.0f, t.GetStagedRotation(), t.GetStagedScale(), 0.0f};
        InverseTRS(trs, n);
        return n;
    }
    InverseTRS(b.h->localTRS[b.node], n);
    for (int32_t a = b.h->parentIndices[b.node]; a != -1; a = b.h->parentIndices[a])
    {
        Matrix4x4f level;
        InverseTRS(b.h->localTRS[a], level);
        MultiplyAffineMatrices(n, level, n);
    }
    return n;
}

// Only the axes lose their scale. The position still comes from the full climb, in which the
// ancestors' scales move it.
Matrix4x4f TransformGetLocalToWorldMatrixNoScale(const Transform& t)
{
    Vector3f p;
    Quaternionf q;
    TransformGetPositionAndRotation(t, p, q);
    Matrix4x4f m;
    Matrix4x4SetTR(m, p, q);
    return m;
}

Matrix4x4f TransformGetWorldToLocalMatrixNoScale(const Transform& t)
{
    Vector3f p;
    Quaternionf q;
    TransformGetPositionAndRotation(t, p, q);
    // Unit scale makes the inverse scale 1, leaving the transposed rotation and the negated,
    // rotated position.
    TransformTRS trs = {p, 0.0f, q, Vector3f::one, 0.0f};
    Matrix4x4f m;
    InverseTRS(trs, m);
    return m;
}

Vector3f TransformTransformPoint(const Transform& t, const Vector3f& point)
{
    Block b(t);
    if (b.h == nullptr)
        return t.GetStagedPosition() + RotateVectorByQuat(t.GetStagedRotation(), Scale(t.GetStagedScale(), point));
    Vector3f p = point;
    // Starts at the node itself, because the point is given in the node's own space and its record
    // applies too.
    for (int32_t a = b.node; a != -1; a = b.h->parentIndices[a])
    {
        const TransformTRS& trs = b.h->localTRS[a];
        p = trs.position + RotateVectorByQuat(trs.rotation, Scale(trs.scale, p));
    }
    return p;
}

// Undoes each level from the root down to and including the node. Along an axis whose scale is
// below the 1e-9 limit the point becomes 0, so a round trip does not restore it there.
Vector3f TransformInverseTransformPoint(const Transform& t, const Vector3f& point)
{
    Block b(t);
    if (b.h == nullptr)
        return Scale(InverseScale(t.GetStagedScale()), RotateVectorByQuat(Conjugate(t.GetStagedRotation()), point - t.GetStagedPosition()));
    PathToNode path(*b.h, b.node);
    Vector3f p = point;
    for (size_t i = 0; i < path.Count(); ++i)
    {
        const TransformTRS& trs = b.h->localTRS[path[i]];
        p = Scale(InverseScale(trs.scale), RotateVectorByQuat(Conjugate(trs.rotation), p - trs.position));
    }
    return p;
}

namespace
{
// Applies just the sign of the scale, so a direction is mirrored but keeps its length. The plain
// comparison treats -0.0 as not negative.
Vector3f NegateWhereNegative(Vector3f v, const Vector3f& s)
{
    if (s.x < 0.0f)
        v.x = -v.x;
    if (s.y < 0.0f)
        v.y = -v.y;
    if (s.z < 0.0f)
        v.z = -v.z;
    return v;
}
} // namespace

Vector3f TransformTransformDirection(const Transform& t, const Vector3f& direction)
{
    Block b(t);
    if (b.h == nullptr)
        return RotateVectorByQuat(t.GetStagedRotation(), direction);
    // The node's own scale is left out, even its sign; mirroring comes from ancestors alone.
    Vector3f v = RotateVectorByQuat(b.h->localTRS[b.node].rotation, direction);
    for (int32_t a = b.h->parentIndices[b.node]; a != -1; a = b.h->parentIndices[a])
    {
        const TransformTRS& trs = b.h->localTRS[a];
        v = RotateVectorByQuat(trs.rotation, NegateWhereNegative(v, trs.scale));
    }
    return v;
}

Vector3f TransformInverseTransformDirection(const Transform& t, const Vector3f& direction)
{
    Block b(t);
    if (b.h == nullptr)
        return RotateVectorByQuat(Conjugate(t.GetStagedRotation()), direction);
    PathToNode path(*b.h, b.node);
    Vector3f v = direction;
    // Stops before the last entry, the node itself, whose rotation is undone after the loop
    // without looking at its scale. For a root the loop does not run.
    for (size_t i = 0; i + 1 < path.Count(); ++i)
    {
        const TransformTRS& trs = b.h->localTRS[path[i]];
        v = NegateWhereNegative(RotateVectorByQuat(Conjugate(trs.rotation), v), trs.scale);
    }
    return RotateVectorByQuat(Conjugate(b.h->localTRS[b.node].rotation), v);
}

TransformScaleKind TransformGetWorldScaleKind(const Transform& t)
{
    Block b(t);
    if (b.h == nullptr)
        return TransformComputeScaleKind(t.GetStagedScale());
    int32_t k = b.h->scaleKinds[b.node];
    for (int32_t a = b.h->parentIndices[b.node]; a != -1; a = b.h->parentIndices[a])
    {
        const int32_t level = b.h->scaleKinds[a];
        // The uniform and non-uniform bits accumulate, while the mirror bit (4) toggles, so two
        // mirrored levels cancel: 6 with 6 gives 2. For 1 with 6 the result is 7.
        k = ((k | level) & ~4) | ((k ^ level) & 4);
    }
    // Non-uniform wins over uniform, which turns the 7 above into 6, a value the enum has.
    if (k & kNonUniformScaleTransform)
        k &= ~kUniformScaleTransform;
    return static_cast<TransformScaleKind>(k);
}

Transform& TransformGetRoot(Transform& transform)
{
    Transform* t = &transform;
    while (t->GetParent())
        t = t->GetParent();
    return *t;
}

// The walk starts at the transform itself, so a transform counts as a child of itself.
bool TransformIsChildOf(const Transform& transform, const Transform& other)
{
    for (const Transform* t = &transform; t; t = t->GetParent())
        if (t == &other)
            return true;
    return false;
}

// Counts the ancestors: a root has depth 0, its direct child 1.
int32_t TransformGetDepth(const Transform& transform)
{
    int32_t depth = 0;
    for (const Transform* t = transform.GetParent(); t; t = t->GetParent())
        ++depth;
    return depth;
}

namespace
{
bool NameEquals(const GameObject* go, const char* text, size_t length)
{
    if (go == nullptr)
        return false;
    const char* name = go->GetName();
    // The second test rejects longer names that share the prefix: with length 3, "Arm/Hand"
    // matches "Arm" but not "Armor". It stays within the name because a successful comparison has
    // already matched `length` characters.
    return strncmp(name, text, length) == 0 && name[length] == '\0';
}
} // namespace

// Resolves one path segment per call and recurses with the rest. An empty path gives the transform
// itself, so "Arm" and "Arm/" find the same child. Results are null when nothing matches, when the
// path is null, or when the nesting limit is exceeded.
Transform* TransformFind(Transform& t, const char* path, bool activeOnly)
{
    NestingGuard guard;
    if (guard.TooDeep() || path == nullptr)
        return nullptr;
    if (*path == '\0')
        return &t;
    // A leading slash leaves this transform behind and searches from objects without a parent.
    if (*path == '/')
        return FindGameObjectByPath(path);
    const char* slash = strchr(path, '/');
    const size_t length = slash ? static_cast<size_t>(slash - path) : strlen(path);
    const char* rest = slash ? slash + 1 : path + length;
    if (length == 2 && path[0] == '.' && path[1] == '.')
    {
        Transform* parent = t.GetParent();
        if (parent == nullptr)
            return nullptr;
        if (slash == nullptr)
            return parent;
        // The step upwards and all deeper levels search with the filter off, so activeOnly
        // concerns the direct children of the starting transform.
        return TransformFind(*parent, rest, false);
    }
    for (size_t i = 0; i < t.GetChildCount(); ++i)
    {
        Transform* child = t.GetChild(i);
        if (child == nullptr)
            continue;
        GameObject* go = child->GetGameObjectPtr();
        if (activeOnly && (go == nullptr || !go->IsActive()))
            continue;
        if (!NameEquals(go, path, length))
            continue;
        if (slash == nullptr)
            return child;
        // A failed search below one child does not end the loop. Siblings may share a name, and a
        // later one can still hold the rest of the path.
        if (Transform* found = TransformFind(*child, rest, false))
            return found;
    }
    return nullptr;
}

// With a leading slash the first segment must name an object without a parent; otherwise an object
// at any depth can start the path. An empty path or a lone slash finds nothing.
Transform* FindGameObjectByPath(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const bool rootOnly = *path == '/';
    if (rootOnly)
        ++path;
    if (*path == '\0')
        return nullptr;
    const char* slash = strchr(path, '/');
    const size_t length = slash ? static_cast<size_t>(slash - path) : strlen(path);
    GameObjectListNode* lists[2] = {&GameObject::GetActiveTaggedList(), &GameObject::GetActiveUntaggedList()};
    for (GameObjectListNode* sentinel : lists)
    {
        // The lists are circular, with the sentinel closing the ring; a null next link means there
        // is nothing to walk.
        if (sentinel->next == nullptr)
            continue;
        for (GameObjectListNode* node = sentinel->next; node != sentinel; node = node->next)
        {
            GameObject* go = node->owner;
            // NameEquals also rejects a null owner, so the pointer can be used from here on.
            if (!NameEquals(go, path, length))
                continue;
            Transform* transform = go->QueryComponent<Transform>();
            if (transform == nullptr || (rootOnly && transform->GetParent()))
                continue;
            const char* rest = slash ? slash + 1 : path + length;
            // Covers both a path without a slash and one ending in a slash.
            if (*rest == '\0')
                return transform;
            if (Transform* found = TransformFind(*transform, rest, true))
                return found;
        }
    }
    return nullptr;
}

// Joins the names from just below `stop` down to the transform, a form TransformFind accepts when
// called on `stop`. For Root/Arm/Hand with Root as `stop` the result is "Arm/Hand". If `stop` is
// null or not an ancestor, the path begins at the root; if it is the transform itself, the path is
// empty.
CoreString TransformGetPath(const Transform& transform, const Transform* stop)
{
    CoreString path(kMemString);
    path.reserve(512);
    const Transform* chain[256];
    dynamic_array<const Transform*> deep(kMemTempAlloc);
    size_t count = 0;
    for (const Transform* t = &transform; t && t != stop; t = t->GetParent())
    {
        // The first 256 levels sit on the stack and deeper ones spill over, so level 256 is
        // deep[0].
        if (count < 256)
            chain[count] = t;
        else
            deep.push_back(t);
        ++count;
    }
    // The chain was gathered from the leaf upwards, so it is written backwards. Index 0 is the
    // transform itself and gets no trailing slash.
    for (size_t i = count; i-- > 0;)
    {
        const Transform* t = i < 256 ? chain[i] : deep[i - 256];
        GameObject* go = t->GetGameObjectPtr();
        // A transform without a game object adds an empty name, but its separator is still
        // written.
        path += go ? go->GetName() : "";
        if (i != 0)
            path += "/";
    }
    return path;
}
