#pragma once
// A surface response asset: frictions, bounciness and their combine modes, mirrored in one kit material.
#include "Host/Physics/Physics.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

class PhysicMaterial : public NamedObject
{
    ORVIX_DECLARE_OBJECT(PhysicMaterial, NamedObject)
    ~PhysicMaterial() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Copies the values into target, or into the material's own kit material when target is null.
    void ApplyToKitMaterial(PxMaterial* target = nullptr) const;
    void SetBounciness(float value);
    // Stored values for the content build (both frictions the same).
    void SetFriction(float value) { m_DynamicFriction = m_StaticFriction = value; }
    void ReleaseKitMaterial();
    PxMaterial* GetKitMaterial() const { return m_KitMaterial; }

    float GetDynamicFriction() const { return m_DynamicFriction; }
    float GetStaticFriction() const { return m_StaticFriction; }
    float GetBounciness() const { return m_Bounciness; }
    int32_t GetFrictionCombine() const { return m_FrictionCombine; }
    int32_t GetBounceCombine() const { return m_BounceCombine; }

    static void InitializeClass();

private:
    int32_t m_FrictionCombine = 0;
    int32_t m_BounceCombine = 0;
    float m_DynamicFriction = 0.6f;
    float m_StaticFriction = 0.6f;
    float m_Bounciness = 0.0f;
    PxMaterial* m_KitMaterial = nullptr;
};

template<class TransferFunction>
void PhysicMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DynamicFriction, "dynamicFriction");
    transfer.Transfer(m_StaticFriction, "staticFriction");
    transfer.Transfer(m_Bounciness, "bounciness");
    transfer.Transfer(m_FrictionCombine, "frictionCombine");
    transfer.Transfer(m_BounceCombine, "bounceCombine");
}
