#pragma once
// The view as billboard shaders want it: a horizontal tangent and normal, the camera position with its
// heading, and whether cards face the camera's position or only its direction. Shadow passes save the
// values, apply their own and put the saved ones back.
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderKeywords.h"

enum : int32_t
{
    kBuiltinVectorBillboardNormal = 105,
    kBuiltinVectorBillboardTangent = 106,
    kBuiltinVectorBillboardCameraParams = 107,
};

struct BillboardCameraBasis
{
    Vector3f tangent;
    Vector3f normal;
    float heading;
};

struct BillboardCameraState
{
    ShaderKeywordSet* keywords = nullptr;
    GfxDevice* device = nullptr;
    Vector4fPacked tangent = {};
    Vector4fPacked normal = {};
    Vector4fPacked cameraParams = {};
    bool faceCameraPosition = false;
    bool applied = false;
};

BillboardCameraBasis BillboardComputeCameraBasis(const Matrix4x4f& view);
// Writes the device's three billboard built-in vectors and sets or clears the keyword.
void BillboardSetCameraParams(ShaderKeywordSet& keywords, GfxDevice& device, bool faceCameraPosition, const Matrix4x4f& view,
    const Vector3f& cameraPosition);
void BillboardCameraStateSave(BillboardCameraState& state, ShaderKeywordSet& keywords, GfxDevice& device);
void BillboardCameraStateApply(BillboardCameraState& state, bool faceCameraPosition, const Matrix4x4f& view, const Vector3f& cameraPosition);
void BillboardCameraStateRestore(BillboardCameraState& state);

// The keyword's index (registered at start-up).
int32_t BillboardFaceCameraPositionKeyword();

// Run-time set-up and clean-up of the start-up values: the shader names, the keyword, the billboard
// vertex format (position, uv, four-wide second uv) and a one-byte Terrain allocation held meanwhile.
void BillboardRuntimeInitialize(void*);
void BillboardRuntimeCleanup(void*);
const void* BillboardPlaceholder();
class MeshVertexFormat;
const MeshVertexFormat* BillboardVertexFormat();
