/*
 * Derives a horizontal tangent, normal and heading from a view matrix and hands them to billboard
 * shaders through three device vectors and one keyword. A pass that needs its own view calls save,
 * apply and restore in that order; restore does nothing if apply never ran. The file-level statics
 * hold start-up values that the registrar's two callbacks fill and drop, and the keyword index is
 * also looked up on demand.
 */
#include "Runtime/Meshes/Billboard/BillboardCamera.h"

#include <cmath>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Meshes/VertexData.h"

namespace
{
// Negative means not looked up yet; both the initialisation and the accessor can fill it.
int32_t s_FaceCameraKeyword = -1;
ShaderPropertyName s_PropertyNames[6] = {kShaderPropertyNameUnset, kShaderPropertyNameUnset, kShaderPropertyNameUnset, kShaderPropertyNameUnset,
    kShaderPropertyNameUnset, kShaderPropertyNameUnset};
MeshVertexFormat* s_VertexFormat = nullptr;
// Held for the life of the engine; nothing reads it.
void* s_Placeholder = nullptr;

// Materials and shaders name these; no engine code reads the last three.
const char* const kPropertyNames[6] = {"orvix_BillboardTangent", "orvix_BillboardNormal", "orvix_BillboardCameraParams", "orvix_BillboardInfo",
    "orvix_BillboardSize", "orvix_BillboardImageTexCoords"};

} // namespace

void BillboardRuntimeInitialize(void*)
{
    // A repeated initialisation without a clean-up between keeps the existing allocation instead
    // of leaking it.
    if (s_Placeholder == nullptr)
        s_Placeholder = ORVIX_MALLOC(kMemTerrain, 1);
    for (int i = 0; i < 6; ++i)
        ShaderPropertyNameInit(s_PropertyNames[i], kPropertyNames[i]);
    s_FaceCameraKeyword = ShaderKeywordFromName("BILLBOARD_FACE_CAMERA_POS");
    // Position, uv and a four-wide second uv set.
    VertexChannelsInfo layout = VertexChannelLayoutFromMask(0x19);
    // Has to precede the offset loop, which counts the widened dimension.
    layout.channels[kShaderChannelTexCoord1].dimension = 4;
    uint8_t offset = 0;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        if (layout.channels[c].dimension)
        {
            // Channels are packed in index order without gaps, and absent ones take no room. A
            // 12-byte position followed by an 8-byte uv would put the second uv set at 20.
            layout.channels[c].offset = offset;
            offset = static_cast<uint8_t>(offset + VertexFormatComponentSize(layout.channels[c].format) * layout.channels[c].dimension);
        }
    s_VertexFormat = MeshVertexFormatManagerGetFormat(layout);
}

void BillboardRuntimeCleanup(void*)
{
    if (s_Placeholder)
        FreeWithLabel(s_Placeholder, kMemTerrain);
    s_Placeholder = nullptr;
    // Only the pointer is dropped, as the format belongs to the vertex-format manager. The keyword
    // goes back to -1, so the next request looks it up again.
    s_VertexFormat = nullptr;
    s_FaceCameraKeyword = -1;
}

const void* BillboardPlaceholder() { return s_Placeholder; }
const MeshVertexFormat* BillboardVertexFormat() { return s_VertexFormat; }

namespace
{
// After the common order: the format comes from the vertex-format manager, which the initialisation makes
// at order 0 and whose clean-up must come after this one's.
RuntimeInitializeAndCleanupRegistrar s_BillboardRegistrar(&BillboardRuntimeInitialize, &BillboardRuntimeCleanup, 1);

Vector4fPacked Packed(const Vector3f& v, float w) { return Vector4fPacked{v.x, v.y, v.z, w}; }

// Shared by set and restore, so both write the same three vectors.
void WriteParams(GfxDevice& device, const Vector4fPacked& tangent, const Vector4fPacked& normal, const Vector4fPacked& camera)
{
    device.SetBuiltinVector(kBuiltinVectorBillboardTangent, tangent);
    device.SetBuiltinVector(kBuiltinVectorBillboardNormal, normal);
    device.SetBuiltinVector(kBuiltinVectorBillboardCameraParams, camera);
}

void SetKeyword(ShaderKeywordSet& keywords, bool on)
{
    const int32_t keyword = BillboardFaceCameraPositionKeyword();
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}
} // namespace

// Looks the keyword up on first use, so callers get a valid index even before the initialisation
// or after the clean-up.
int32_t BillboardFaceCameraPositionKeyword()
{
    if (s_FaceCameraKeyword < 0)
        s_FaceCameraKeyword = ShaderKeywordFromName("BILLBOARD_FACE_CAMERA_POS");
    return s_FaceCameraKeyword;
}

BillboardCameraBasis BillboardComputeCameraBasis(const Matrix4x4f& view)
{
    // The third row is the camera's forward axis in world space; up is world up.
    const Vector3f forward(view.Get(2, 0), view.Get(2, 1), view.Get(2, 2));
    BillboardCameraBasis basis;
    // The forward axis crossed with world up: level, and at right angles to forward. Its length is
    // that of forward's horizontal part, so it shrinks as the view tilts up or down.
    const Vector3f t(-forward.z, 0.0f, forward.x);
    if (SqrMagnitude(t) > 1e-6f)
        basis.tangent = t / Magnitude(t);
    else
        basis.tangent = Vector3f(view.Get(0, 0), view.Get(0, 1), view.Get(0, 2));
    // A quarter turn of the tangent about the vertical, which gives forward flattened to the
    // ground. A third row of (0, 0, 1) gives tangent (-1, 0, 0), normal (0, 0, 1) and heading
    // pi/2.
    const Vector3f n(basis.tangent.z, 0.0f, -basis.tangent.x);
    const float length = Magnitude(n);
    // A fallback tangent with neither x nor z would give length 0; the normal then stays zero
    // instead of being divided by it.
    basis.normal = length > 0.0f ? n / length : n;
    basis.heading = std::atan2(-basis.tangent.x, basis.tangent.z);
    // atan2 returns -pi to pi, and this moves the negative half up by a full turn. Tangent (1, 0,
    // 0) gives -pi/2, stored as about 4.712.
    if (basis.heading < 0.0f)
        basis.heading += 6.2831855f;
    return basis;
}

void BillboardSetCameraParams(ShaderKeywordSet& keywords, GfxDevice& device, bool faceCameraPosition, const Matrix4x4f& view,
    const Vector3f& cameraPosition)
{
    SetKeyword(keywords, faceCameraPosition);
    const BillboardCameraBasis basis = BillboardComputeCameraBasis(view);
    // The heading travels in the camera position's w; the two directions carry 0 there.
    WriteParams(device, Packed(basis.tangent, 0.0f), Packed(basis.normal, 0.0f), Packed(cameraPosition, basis.heading));
}

// Keeps pointers to the keyword set and device, so both must outlive the state. Clearing the
// applied flag lets a state be reused without an old apply triggering a restore.
void BillboardCameraStateSave(BillboardCameraState& state, ShaderKeywordSet& keywords, GfxDevice& device)
{
    state.keywords = &keywords;
    state.device = &device;
    state.tangent = device.GetBuiltinVector(kBuiltinVectorBillboardTangent);
    state.normal = device.GetBuiltinVector(kBuiltinVectorBillboardNormal);
    state.cameraParams = device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams);
    state.faceCameraPosition = keywords.IsEnabled(BillboardFaceCameraPositionKeyword());
    state.applied = false;
}

// Needs a saved state, since it goes through the stored pointers. The saved values are not
// touched, so several applies can follow one save and restore still returns to the values from
// before the first.
void BillboardCameraStateApply(BillboardCameraState& state, bool faceCameraPosition, const Matrix4x4f& view, const Vector3f& cameraPosition)
{
    BillboardSetCameraParams(*state.keywords, *state.device, faceCameraPosition, view, cameraPosition);
    state.applied = true;
}

void BillboardCameraStateRestore(BillboardCameraState& state)
{
    // Without an apply the device and keyword were not changed through this state, so there is
    // nothing to put back.
    if (!state.applied)
        return;
    SetKeyword(*state.keywords, state.faceCameraPosition);
    WriteParams(*state.device, state.tangent, state.normal, state.cameraParams);
}
