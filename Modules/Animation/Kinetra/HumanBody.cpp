#include "Modules/Animation/Kinetra/HumanBody.h"

#include "Modules/Animation/Kinetra/Human.h"

namespace kinetra
{
namespace human
{
const float kBoneMass[kBoneCount] = {
    12.0f, 10.0f, 10.0f, 4.0f, 4.0f, 0.8f, 0.8f, 2.5f, 12.0f, 12.0f, 1.0f, 4.0f, 0.5f,
    0.5f, 2.0f, 2.0f, 1.5f, 1.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f,
};
} // namespace human

Human::Human()
{
    float total = 0.0f;
    for (float mass : human::kBoneMass)
        total += mass;
    for (uint32_t i = 0; i < human::kBoneCount; ++i)
    {
        m_HumanBoneIndex[i] = -1;
        m_ColliderIndex[i] = -1;
        m_HumanBoneMass[i] = human::kBoneMass[i] / total;
    }
}
} // namespace kinetra

namespace kinetra
{
void UpgradeHumanBoneIndexV1(int32_t (&boneIndex)[human::kBoneCount], uint32_t storedCount)
{
    if (storedCount > human::kBoneCount - 1)
        return;
    // UpperChest (bone 9) did not exist: the neck and everything after it move up one place.
    for (uint32_t i = human::kBoneCount - 1; i > 9; --i)
        boneIndex[i] = boneIndex[i - 1];
    boneIndex[9] = -1;
}
} // namespace kinetra
