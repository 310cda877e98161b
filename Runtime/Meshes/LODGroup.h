/*
 * Keeps a group in two forms: the serialised fields, with renderers as stored references, and
 * m_Data, with resolved pointers, which the manager and the renderers use. Setters and Transfer
 * touch the stored form alone, so a change takes effect when AwakeFromLoad next registers the
 * group.
 */
#pragma once
// The component that ties renderers to levels of detail of one object: it hands the manager its levels and
// keeps its renderers' scene nodes told which levels they belong to.
#include <cstdint>

#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Transform/Transform.h"

class LODGroup : public Component
{
    ORVIX_DECLARE_OBJECT(LODGroup, Component)
public:
    ~LODGroup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(int32_t mode) override;
    void ReleaseBeforeDestroy() override;

    struct StoredLOD
    {
        // The manager divides the world size by this height: 0.25 with size 2 puts the level's far
        // limit at 8.
        float screenRelativeHeight = 0.0f;
        // Fraction of the gap up to the previous level's height in which the blend runs: heights
        // 0.5 and 0.25 with 0.4 start it at 0.35.
        float fadeTransitionWidth = 0.0f;
        dynamic_array<StoredReference<kRendererReferenceType>> renderers{kMemRenderer};
        static const char* GetTypeString() { return "LOD"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
            transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
            transfer.Transfer(renderers, "renderers");
        }
    };
    // The stored levels, finest first; they reach the manager when the group is activated.
    void SetLODs(const dynamic_array<StoredLOD>& lods) { m_LODs = lods; }
    void SetLocalReferencePoint(const Vector3f& point) { m_LocalReferencePoint = point; }
    void SetSize(float size) { m_Size = size; }
    void SetFadeMode(int32_t mode) { m_FadeMode = mode; }
    void SetAnimateCrossFading(bool animate) { m_AnimateCrossFading = animate ? 1 : 0; }
    const LODGroupData& GetData() const { return m_Data; }
    // Index 0 is the manager's placeholder record, which no group receives.
    bool IsRegistered() const { return m_Data.recordIndex != 0; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    void Register();
    void Unregister();

    Vector3f m_LocalReferencePoint = Vector3f::zero;
    float m_Size = 1.0f;
    int32_t m_FadeMode = kLODFadeModeNone;
    uint8_t m_AnimateCrossFading = 0;
    dynamic_array<StoredLOD> m_LODs{kMemRenderer};
    // The manager's record and the renderers hold this member's address, so it has to stay in
    // place while registered.
    LODGroupData m_Data;
};

template<class TransferFunction>
void LODGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    StoredVector3f point = {m_LocalReferencePoint.x, m_LocalReferencePoint.y, m_LocalReferencePoint.z};
    transfer.Transfer(point, "m_LocalReferencePoint");
    if constexpr (TransferFunction::IsReading())
        m_LocalReferencePoint = Vector3f(point.x, point.y, point.z);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_FadeMode, "m_FadeMode");
    transfer.Transfer(m_AnimateCrossFading, "m_AnimateCrossFading");
    // Pads after the one-byte flag, so that the level list starts aligned.
    transfer.Align();
    transfer.Transfer(m_LODs, "m_LODs");
}
