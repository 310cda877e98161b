#pragma once
// The kit's ear: every update it gives the kit the listener's position, velocity and orientation. The
// listener enabled last is the one sources measure their distance from.
#include "Modules/Audio/AudioExtensionProperties.h"
#include "Modules/Audio/AudioSource.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

class AudioListener : public AudioBehaviour
{
    ORVIX_DECLARE_OBJECT(AudioListener, AudioBehaviour)
    ~AudioListener() override;

    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void Update() override;
    void FixedUpdate() override;
    static void InitializeClass();

    // Puts the game object's filters on the listener's effect group ("FX_IgnoreVol"), leaving those a
    // source plays; also run after a kit reload and when a component is added.
    void ApplyFilters();
    // Gives back the kit objects of the game object's filters (the kit is closing).
    void ReleaseFilters();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
    }

    const Vector3f& GetPosition() const { return m_LastPosition; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    // 1: at the fixed step (a rigid body moves it), 2: every frame; 0 until the first update decides.
    int32_t GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    // The transform's local-to-world matrix as of the listener's last attribute update (the frame a
    // spatializer hears from, even when the listener follows the fixed step).
    const Matrix4x4f& GetWorldMatrix() const { return m_WorldMatrix; }

    // The global listener volume: kept when the kit is not running, applied to the manager's volume groups.
    static void SetVolume(float volume);
    static float GetVolume();

    AudioExtensionPropertyList& GetExtensionProperties() { return m_ExtensionProperties; }

private:
    void DecideVelocityUpdateMode();
    void Update3DAttributes();

    Vector3f m_LastPosition = Vector3f(0, 0, 0);
    Vector3f m_Velocity = Vector3f(0, 0, 0);
    int32_t m_VelocityUpdateMode = 0;
    Matrix4x4f m_WorldMatrix = Matrix4x4f::identity;
    AudioExtensionPropertyList m_ExtensionProperties;
};
