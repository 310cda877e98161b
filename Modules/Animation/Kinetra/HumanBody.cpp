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
