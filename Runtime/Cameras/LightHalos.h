#pragma once
// Soft glow sprites around lights with the halo option on: one entry per such light, drawn for each
// camera as one triangle strip with the graphics settings' light-halo shader; near halos fade out.
#include <cstdint>

#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Transform;
struct CullingResults;

struct Halo
{
    Transform* transform = nullptr;
    Vector3f worldPosition = Vector3f(0, 0, 0);
    Vector3f viewPosition = Vector3f(0, 0, 0);
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
    float size = 1.0f;
    int32_t handle = 0;
    uint32_t layerMask = 1;
};

class HaloList
{
public:
    int32_t Add();
    void Update(int32_t handle, Transform* transform, const ColorRGBA32& color, uint32_t layerMask, float size);
    void Remove(int32_t handle);
    // A replacement render draws no halos.
    bool HasHalos(const CullingResults* results) const;
    // For the render manager's current camera, with its world-to-camera matrix.
    void Render(const CullingResults* results, const Matrix4x4f& view);

    size_t Size() const { return m_Halos.size(); }
    const Halo& At(size_t index) const { return m_Halos[index]; }

private:
    dynamic_array<Halo> m_Halos{kMemRenderer};
    int32_t m_Material = 0; // see HeldMaterials.h
};

HaloList& GetHaloList();

constexpr int32_t kHaloVertexCount = 21;
// One halo's 21 strip vertices in camera space around its view position, faded when near. For a stereo
// camera (its world position given) they are in world space, facing the camera, so each eye's view
// draws them.
void BuildHaloVertices(const Halo& halo, bool linearColorSpace, FlareVertex* out, const Vector3f* stereoCameraPosition = nullptr);
