/*
 * Keeps a surface asset's frictions, bounciness and combine modes in step with the kit material
 * that mirrors them. Loading creates that material if the kit is available, then copies the stored
 * values into it. When the asset is the manager's default, the values also go to the kit's default
 * material. ReleaseBeforeDestroy gives the kit material back, as the destructor does not.
 */
#include "Modules/Physics/PhysicMaterial.h"

#include <algorithm>

#include "Modules/Physics/PhysicsManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
// NaN becomes 0.
float Clamp01(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }
bool IsManagersDefault(const PhysicMaterial* material)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager && manager->GetDefaultMaterial() == material;
}
} // namespace

PhysicMaterial::PhysicMaterial(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

PhysicMaterial::~PhysicMaterial() = default;

// Data saved under the old spelling still loads into the bounciness field.
void PhysicMaterial::InitializeClass() { RegisterRenamedField("PhysicMaterial", "bouncyness", "bounciness"); }

void PhysicMaterial::ReleaseBeforeDestroy()
{
    ReleaseKitMaterial();
    Super::ReleaseBeforeDestroy();
}

void PhysicMaterial::ReleaseKitMaterial()
{
    if (m_KitMaterial)
        m_KitMaterial->release();
    // Cleared so that a second release does nothing and a later AwakeFromLoad can create a new
    // one.
    m_KitMaterial = nullptr;
}

void PhysicMaterial::Reset()
{
    Super::Reset();
    m_FrictionCombine = 0;
    m_BounceCombine = 0;
    m_DynamicFriction = 0.6f;
    m_StaticFriction = 0.6f;
    m_Bounciness = 0.0f;
}

void PhysicMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    PxPhysics* physics = GetKitPhysics();
    // Loading again keeps the existing kit material, so shapes using it see the new values.
    if (!m_KitMaterial && physics)
    {
        m_KitMaterial = physics->createMaterial(m_StaticFriction, m_DynamicFriction, Clamp01(m_Bounciness));
        if (!m_KitMaterial)
            ErrorStringObject("Could not create Material. Maybe you have too many materials in your scene. Only 65535 are allowed.", GetInstanceID());
    }
    ApplyToKitMaterial();
    if (IsManagersDefault(this))
        ApplyToKitMaterial(GetKitDefaultMaterial());
}

void PhysicMaterial::ApplyToKitMaterial(PxMaterial* target) const
{
    // Does nothing when there is neither a target nor a kit material, as when loading without the
    // kit.
    PxMaterial* material = target ? target : m_KitMaterial;
    if (!material)
        return;
    // The kit judges the frictions itself: a negative one is refused there with its own report.
    material->setDynamicFriction(m_DynamicFriction);
    material->setStaticFriction(m_StaticFriction);
    material->setRestitution(Clamp01(m_Bounciness));
    material->setFrictionCombineMode(m_FrictionCombine);
    material->setRestitutionCombineMode(m_BounceCombine);
}

void PhysicMaterial::SetBounciness(float value)
{
    // Written as a negated range so that NaN is reported too; it is then stored as 0, while 1.5
    // becomes 1.
    if (!(value >= 0.0f && value <= 1.0f))
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Physics material %s cannot have bounciness = %f", GetName(),
            static_cast<double>(value));
        value = Clamp01(value);
    }
    m_Bounciness = value;
    if (m_KitMaterial)
        m_KitMaterial->setRestitution(value);
    if (IsManagersDefault(this))
        ApplyToKitMaterial(GetKitDefaultMaterial());
}

ORVIX_IMPLEMENT_CLASS_WITH(PhysicMaterial, &PhysicMaterial::InitializeClass, nullptr, nullptr, false)
