/*
 * Builds small skeletons, a human and an avatar in memory from constant tables. SkeletonFixture
 * collects nodes, ids, axes and local transforms in vectors, and Bind then points the skeleton and
 * pose records at them, so nodes and axes go in before Bind. HumanFixture walks the bone table
 * once, adds the finger chain, binds, and links the human to its own members. AvatarFixture copies
 * that finished skeleton one level deeper and records the index shift between the two.
 */
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/Kinetra/JointAxesMath.h"

namespace kinetra::humanoid_test
{
namespace
{
using namespace humanoid;

// The quaternion of the right-handed frame whose x and y axes are given (both unit, orthogonal).
V4 FrameQuat(V4 x, V4 y)
{
    // x, y and z are the columns of a rotation matrix. Each branch picks a quaternion component
    // that is well away from zero and divides by four times its size, since a tiny divisor would
    // ruin the other three.
    const V4 z = Cross(x, y);
    const float m00 = x.x, m11 = y.y, m22 = z.z;
    const float trace = m00 + m11 + m22;
    V4 q;
    if (trace > 0.0f)
    {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
    }
    else if (m00 > m11 && m00 > m22)
    {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
    }
    else if (m11 > m22)
    {
        // The left arm lands here: x = (-1, 0, 0) and y = (0, 1, 0) give z = (0, 0, -1) and a
        // trace of -1, for which the first formula would divide by zero. Instead s = 4 and q = (0,
        // 1, 0, 0), a half turn about y.
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
    }
    else
    {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
    }
    return Normalize(q);
}

// One row of the rest pose. The parent must be an earlier row, because the constructor reads the
// parent's results while it walks the table. Down the left leg the heights run 1.0, 0.95, 0.5,
// 0.05 and 0 at the toes.
struct BoneLayout
{
    int32_t parent; // human bone, -1 for the root node
    float x, y, z;  // offset from the parent bone
    V4 axis;        // bone direction
    V4 up;          // the frame's y axis
    uint32_t type;
};

const V4 kUp{0, 1, 0, 0}, kDown{0, -1, 0, 0}, kLeft{-1, 0, 0, 0}, kRight{1, 0, 0, 0}, kFront{0, 0, 1, 0}, kBack{0, 0, -1, 0};

// Left is -x, right +x, the body faces +z. The head looks along -y of its frame, the eyes along +x.
const BoneLayout kBones[25] = {
    {-1, 0.0f, 1.0f, 0.0f, kUp, kBack, 1},          // Hips
    {0, -0.1f, -0.05f, 0.0f, kDown, kFront, 1},     // LeftUpperLeg
    {0, 0.1f, -0.05f, 0.0f, kDown, kFront, 1},      // RightUpperLeg
    {1, 0.0f, -0.45f, 0.0f, kDown, kFront, 1},      // LeftLowerLeg
    {2, 0.0f, -0.45f, 0.0f, kDown, kFront, 1},      // RightLowerLeg
    {3, 0.0f, -0.45f, 0.0f, kFront, kUp, 1},        // LeftFoot
    {4, 0.0f, -0.45f, 0.0f, kFront, kUp, 1},        // RightFoot
    {0, 0.0f, 0.1f, 0.0f, kUp, kBack, 1},           // Spine
    {7, 0.0f, 0.15f, 0.0f, kUp, kBack, 1},          // Chest
    {8, 0.0f, 0.15f, 0.0f, kUp, kBack, 1},          // UpperChest
    {9, 0.0f, 0.15f, 0.0f, kUp, kBack, 1},          // Neck
    {10, 0.0f, 0.1f, 0.0f, kUp, kBack, 1},          // Head
    {9, -0.05f, 0.1f, 0.0f, kLeft, kUp, 1},         // LeftShoulder
    {9, 0.05f, 0.1f, 0.0f, kRight, kUp, 1},         // RightShoulder
    {12, -0.1f, 0.0f, 0.0f, kLeft, kUp, 1},         // LeftUpperArm
    {13, 0.1f, 0.0f, 0.0f, kRight, kUp, 1},         // RightUpperArm
    {14, -0.28f, 0.0f, 0.0f, kLeft, kUp, 1},        // LeftLowerArm
    {15, 0.28f, 0.0f, 0.0f, kRight, kUp, 1},        // RightLowerArm
    {16, -0.25f, 0.0f, 0.0f, kLeft, kUp, 1},        // LeftHand
    {17, 0.25f, 0.0f, 0.0f, kRight, kUp, 1},        // RightHand
    {5, 0.0f, -0.05f, 0.15f, kFront, kUp, 1},       // LeftToes
    {6, 0.0f, -0.05f, 0.15f, kFront, kUp, 1},       // RightToes
    {11, -0.03f, 0.08f, 0.08f, kFront, kUp, 1},     // LeftEye
    {11, 0.03f, 0.08f, 0.08f, kFront, kUp, 1},      // RightEye
    {11, 0.0f, 0.02f, 0.05f, kFront, kUp, 1},       // Jaw
};

// Indexed like kBones. Where a bone has a child in line with it, the length repeats that child's
// offset (upper leg 0.45, lower leg at y = -0.45), so change both together.
const float kBoneLength[25] = {0.1f, 0.45f, 0.45f, 0.45f, 0.45f, 0.1f, 0.1f, 0.15f, 0.15f, 0.15f, 0.1f, 0.1f, 0.1f,
                               0.1f, 0.28f, 0.28f, 0.25f, 0.25f, 0.1f, 0.1f, 0.05f, 0.05f, 0.02f, 0.02f, 0.05f};
} // namespace

// Nodes, ids and local grow in step, so one index serves all three. The id is 1000 plus that
// index. The push may reallocate the vectors, which leaves pointers set by an earlier Bind stale.
int32_t SkeletonFixture::AddNode(int32_t parent, float x, float y, float z, int32_t axesId)
{
    Node node;
    node.m_ParentId = parent;
    node.m_AxesId = axesId;
    nodes.push_back(node);
    ids.push_back(1000u + static_cast<uint32_t>(ids.size()));
    xform t;
    t.t = float3{x, y, z, 0.0f};
    local.push_back(t);
    return static_cast<int32_t>(nodes.size() - 1);
}

int32_t SkeletonFixture::AddAxes(const Axes& a)
{
    axes.push_back(a);
    return static_cast<int32_t>(axes.size() - 1);
}

// Run it again after any later AddNode or AddAxes. An empty vector is bound as null with a count
// of zero, as happens to the axes of the avatar's skeleton.
void SkeletonFixture::Bind()
{
    skeleton.m_NodeCount = static_cast<uint32_t>(nodes.size());
    skeleton.m_Node.Set(nodes.empty() ? nullptr : nodes.data());
    skeleton.m_ID.Set(ids.empty() ? nullptr : ids.data());
    skeleton.m_AxesCount = static_cast<uint32_t>(axes.size());
    skeleton.m_AxesArray.Set(axes.empty() ? nullptr : axes.data());
    pose.m_Count = static_cast<uint32_t>(local.size());
    pose.m_X.Set(local.empty() ? nullptr : local.data());
}

// The pose points into storage, not into local, so writing through it leaves the fixture's own
// transforms alone. Storage must not be resized or destroyed while the pose is in use.
SkeletonPose SkeletonFixture::MakePose(std::vector<xform>& storage) const
{
    storage = local;
    SkeletonPose p;
    p.m_Count = static_cast<uint32_t>(storage.size());
    p.m_X.Set(storage.data());
    return p;
}

HumanFixture::HumanFixture(std::vector<int32_t> absent)
{
    std::fill(std::begin(bone), std::end(bone), -1);
    std::fill(std::begin(finger), std::end(finger), -1);
    body.AddNode(-1, 0.0f, 0.0f, 0.0f);
    // Bones in table order have their parents before them, except that an absent parent hands its offset
    // on to its children.
    float offset[25][3];
    int32_t anchor[25]; // the nearest present ancestor bone the offset is relative to
    for (int32_t b = 0; b < 25; ++b)
    {
        const BoneLayout& layout = kBones[b];
        int32_t parent = layout.parent;
        float x = layout.x, y = layout.y, z = layout.z;
        // With UpperChest (9) absent, Neck gets y = 0.15 + 0.15 = 0.3 and hangs from Chest (8).
        // Runs of absent bones work too, since the parent's offset and anchor already include
        // whatever it took over.
        if (parent >= 0 && bone[parent] < 0)
        {
            x += offset[parent][0];
            y += offset[parent][1];
            z += offset[parent][2];
            parent = anchor[parent];
        }
        // Stored before the absence check, because children of an absent bone need these values
        // most.
        offset[b][0] = x;
        offset[b][1] = y;
        offset[b][2] = z;
        anchor[b] = parent;
        if (std::find(absent.begin(), absent.end(), b) != absent.end())
            continue;
        Axes a;
        a.m_PreQ = ToFloat4(FrameQuat(layout.axis, layout.up));
        a.m_PostQ = a.m_PreQ;
        a.m_Type = layout.type;
        a.m_Limit.m_Min = float3{-0.6f, -0.8f, -1.0f, 0.0f};
        a.m_Limit.m_Max = float3{0.6f, 0.8f, 1.0f, 0.0f};
        a.m_Length = kBoneLength[b];
        const int32_t axesId = body.AddAxes(a);
        // A bone with no present ancestor hangs from root node 0. That root has no axes, so a
        // bone's node index is its axes index plus one.
        bone[b] = body.AddNode(parent < 0 ? 0 : bone[parent], x, y, z, axesId);
    }
    // The left index finger: bends about z, spreads about y.
    int32_t parent = bone[18];
    const float length[3] = {0.08f, 0.03f, 0.02f};
    // Distance from the parent node to the phalanx being added: 0.1 from the hand, then 0.08 and
    // 0.03, the lengths of the phalanges before. The last length, 0.02, is used only as m_Length.
    float along = 0.1f;
    for (int32_t p = 0; p < 3; ++p)
    {
        Axes a;
        a.m_PreQ = ToFloat4(FrameQuat(kLeft, kUp));
        a.m_PostQ = a.m_PreQ;
        a.m_Type = 1;
        a.m_Limit.m_Min = float3{-0.5f, -0.5f, -1.5f, 0.0f};
        a.m_Limit.m_Max = float3{0.5f, 0.5f, 1.5f, 0.0f};
        a.m_Length = length[p];
        finger[p] = body.AddNode(parent, -along, 0.0f, 0.0f, body.AddAxes(a));
        parent = finger[p];
        along = length[p];
    }
    body.Bind();

    for (int32_t p = 0; p < 3; ++p)
        leftHand.m_HandBoneIndex[3 + p] = finger[p];
    // These pointers lead to sibling members, so a copied fixture would still refer to the first
    // one; hence the deleted copy operations.
    human.m_Skeleton.Set(&body.skeleton);
    human.m_SkeletonPose.Set(&body.pose);
    human.m_LeftHand.Set(&leftHand);
    human.m_RightHand.Set(&rightHand);
    human.m_HasLeftHand = true;
    human.m_HasRightHand = true;
    for (int32_t b = 0; b < 25; ++b)
        human.m_HumanBoneIndex[b] = bone[b];
}
} // namespace kinetra::humanoid_test

namespace kinetra::humanoid_test
{
AvatarFixture::AvatarFixture()
{
    avatarBody.AddNode(-1, 0.0f, 0.0f, 0.0f);
    // Replaces the default 1000, which the human root's copied id needs.
    avatarBody.ids[0] = 1;
    for (size_t i = 0; i < h.body.nodes.size(); ++i)
    {
        const xform& t = h.body.local[i];
        // Everything shifts by one: the human root's parent -1 becomes 0, the avatar root, and the
        // hips' parent 0 becomes 1.
        avatarBody.AddNode(h.body.nodes[i].m_ParentId + 1, t.t.x, t.t.y, t.t.z);
        avatarBody.ids.back() = h.body.ids[i];
        humanToAvatar.push_back(static_cast<int32_t>(i) + 1);
    }
    // The avatar's own placement of the human root differs from the human's.
    avatarBody.local[1].t = float3{0.0f, 0.05f, 0.0f, 0.0f};
    avatarBody.Bind();
    avatar.m_AvatarSkeleton.Set(&avatarBody.skeleton);
    avatar.m_AvatarSkeletonPose.Set(&avatarBody.pose);
    avatar.m_Human.Set(&h.human);
    avatar.m_HumanSkeletonIndexCount = static_cast<uint32_t>(humanToAvatar.size());
    avatar.m_HumanSkeletonIndexArray.Set(humanToAvatar.data());
}
} // namespace kinetra::humanoid_test
