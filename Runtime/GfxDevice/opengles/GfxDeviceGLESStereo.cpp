// The OpenGL ES device's uniform blocks and stereo rendering: the constant-buffer set behind program blocks
// and the device's own stereo blocks, the camera matrices written into the single view's block, the eye
// aliases, and draws per eye (two-pass) or with doubled instances (single-pass instanced).
#include <cstring>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

namespace
{
// GfxStereoBlock is uploaded byte for byte, so its layout has to match the uniform block that
// shaders declare.
constexpr int32_t kStereoBlockSize = static_cast<int32_t>(sizeof(GfxStereoBlock));
constexpr int32_t kEyeIndexSize = 16;

int32_t NameId(const char* name)
{
    ShaderPropertyName id = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(id, name);
    return id;
}

// Measures the byte offset of one eye's matrix on a static instance. The two eyes lie side by
// side, so eye 1 is one matrix further than eye 0.
int32_t Offset(Matrix4x4f (GfxStereoBlock::*field)[2], int32_t eye)
{
    static const GfxStereoBlock probe = {};
    return static_cast<int32_t>(reinterpret_cast<const char*>(&(probe.*field)[eye]) - reinterpret_cast<const char*>(&probe));
}
} // namespace

void GfxDeviceGLES::UpdateConstantBuffer(int32_t bufferNameId, int32_t size, const void* data) { m_ConstantBuffers.Update(bufferNameId, size, data); }

void GfxDeviceGLES::SetStereoConstantBuffers(int32_t leftNameId, int32_t rightNameId, int32_t nameId, int32_t size)
{
    m_ConstantBuffers.SetEyeVariants(leftNameId, rightNameId, nameId, size);
}

// Returns the handle that SetData takes, or -1 for a block without a size. SetupBuiltinBindings
// stores it per matrix, using the same -1 for no buffer.
int32_t GfxDeviceGLES::BindConstantBuffer(const ConstantBuffer& block)
{
    if (block.size <= 0)
        return -1;
    m_ConstantBuffers.Update(block.name, block.size, nullptr);
    return m_ConstantBuffers.SetBindPoint(block.name, block.size, block.bindIndex);
}

void GfxDeviceGLES::WriteConstants(int32_t handle, int32_t offset, const void* bytes, size_t length)
{
    m_ConstantBuffers.SetData(handle, offset, bytes, static_cast<int32_t>(length));
}

// Without uniform buffers none of this is created.
void GfxDeviceGLES::CreateStereoBuffers()
{
    if (!GetGraphicsCaps().gles.hasUniformBuffers)
        return;
    m_Stereo.CreateConstantBuffers();
    const int32_t zero[4] = {0, 0, 0, 0};
    const int32_t one[4] = {1, 0, 0, 0};
    const int32_t eyeIndex = NameId("OrvixStereoEyeIndex");
    const int32_t left = NameId("OrvixEyeIndex_Left");
    const int32_t right = NameId("OrvixEyeIndex_Right");
    m_ConstantBuffers.Update(eyeIndex, kEyeIndexSize, zero);
    m_ConstantBuffers.Update(left, kEyeIndexSize, zero);
    m_ConstantBuffers.Update(right, kEyeIndexSize, one);
    const int32_t bothEyes = NameId("OrvixStereoGlobals_LeftRight");
    // Both eyes get the same buffer here, because it already holds an array of two for each
    // matrix. The eye index below needs a separate buffer per eye, holding 0 for the left and 1
    // for the right.
    m_ConstantBuffers.SetEyeVariants(bothEyes, bothEyes, NameId("OrvixStereoGlobals"), kStereoBlockSize);
    m_ConstantBuffers.SetEyeVariants(left, right, eyeIndex, kEyeIndexSize);
    m_Stereo.currentEye = kStereoEyeSingleView;
}

// Keeps the handle that the StereoUpload methods and the camera setters write through, so it has
// to run before them. Other set numbers are ignored, here and in the uploads, which keeps the
// array index in range.
void GfxDeviceGLES::StereoCreateConstantBuffer(int32_t set, const char* name, int32_t size, const void* data)
{
    if (set == kStereoSetSingleView || set == kStereoSetBothEyes)
        m_StereoBuffers[set] = m_ConstantBuffers.Update(NameId(name), size, data);
}

void GfxDeviceGLES::StereoUploadBlock(int32_t set, const GfxStereoBlock& block)
{
    if (set == kStereoSetSingleView || set == kStereoSetBothEyes)
        m_ConstantBuffers.SetData(m_StereoBuffers[set], 0, &block, kStereoBlockSize);
}

// The offset is in bytes from the start of the block, and 64 is the size of sixteen floats.
void GfxDeviceGLES::StereoUploadMatrix(int32_t set, int32_t offset, const Matrix4x4f& matrix)
{
    if (set == kStereoSetSingleView || set == kStereoSetBothEyes)
        m_ConstantBuffers.SetData(m_StereoBuffers[set], offset, matrix.GetPtr(), 64);
}

void GfxDeviceGLES::StereoUploadVector(int32_t set, int32_t offset, const Vector4f& vector)
{
    const float v[4] = {vector.x, vector.y, vector.z, vector.w};
    if (set == kStereoSetSingleView || set == kStereoSetBothEyes)
        m_ConstantBuffers.SetData(m_StereoBuffers[set], offset, v, 16);
}

void GfxDeviceGLES::StereoSetViewport(const RectInt& rect) { GetFramebuffers().SetViewport(rect); }

// The rectangle is stored first, because ReapplyStereoMode reads it back from m_Stereo when
// two-pass stereo is active.
void GfxDeviceGLES::SetStereoViewport(int32_t eye, const RectInt& rect)
{
    SetStereoViewportStored(eye, rect, true);
    ReapplyStereoMode();
}

// New targets or a new eye viewport start the active mode over: two-pass stereo from the left eye.
void GfxDeviceGLES::ReapplyStereoMode()
{
    const int32_t mode = m_State.singlePassStereo;
    if (mode == 0)
        return;
    // Only two-pass stereo (1) draws through the left eye's viewport here; modes 2 and 3 just go
    // back to eye 0.
    if (mode == 1)
        StereoSetViewport(m_Stereo.viewports[0]);
    if (mode >= 1 && mode <= 3)
        m_Stereo.currentEye = 0;
    m_State.stateChanged = 1;
}

void GfxDeviceGLES::StereoEnableScissor()
{
    if (!m_ScissorEnabled)
    {
        m_Api.Enable(kGLCapScissorTest);
        m_ScissorEnabled = true;
    }
}

void GfxDeviceGLES::StereoSetScissorRect(const RectInt& rect) { GetFramebuffers().SetScissor(rect); }

void GfxDeviceGLES::StereoSetupEyeConstants(int32_t eye, bool apply)
{
    if (apply)
        m_ConstantBuffers.UploadAndBind(eye, true);
}

void GfxDeviceGLES::StereoDrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges,
    int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask, bool)
{
    DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
}

// The single view's block follows the device's camera matrices.
void GfxDeviceGLES::SetViewMatrix(const Matrix4x4f& matrix)
{
    // The base call comes first: the block is filled from m_State, where it leaves the view and
    // its inverse, and not from the argument.
    GfxThreadableDevice::SetViewMatrix(matrix);
    const int32_t single = m_StereoBuffers[kStereoSetSingleView];
    m_ConstantBuffers.SetData(single, Offset(&GfxStereoBlock::view, 0), m_State.matrices[kBuiltinMatrixView].GetPtr(), 64);
    m_ConstantBuffers.SetData(single, Offset(&GfxStereoBlock::inverseView, 0), m_State.matrices[kBuiltinMatrixInverseView].GetPtr(), 64);
}

void GfxDeviceGLES::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // As with the view, the block takes the matrix the base stored in m_State, so the order
    // matters.
    GfxThreadableDevice::SetProjectionMatrix(matrix);
    m_ConstantBuffers.SetData(m_StereoBuffers[kStereoSetSingleView], Offset(&GfxStereoBlock::deviceProjection, 0),
        m_State.matrices[kBuiltinMatrixProjection].GetPtr(), 64);
}

void GfxDeviceGLES::UpdateViewProjectionMatrix()
{
    GfxThreadableDevice::UpdateViewProjectionMatrix();
    m_ConstantBuffers.SetData(m_StereoBuffers[kStereoSetSingleView], Offset(&GfxStereoBlock::viewProjection, 0),
        m_State.matrices[kBuiltinMatrixViewProjection].GetPtr(), 64);
}

// Moves two-pass stereo to its other eye: 0 becomes 1, anything else becomes 0. Viewport, scissor
// and eye constants have to change together, or the second pass would draw with the first eye's
// settings.
void GfxDeviceGLES::SwitchEye()
{
    const int32_t eye = m_Stereo.currentEye == 0 ? 1 : 0;
    m_Stereo.currentEye = eye;
    StereoSetViewport(m_Stereo.viewports[eye]);
    if (m_ScissorEnabled)
        StereoSetScissorRect(m_Stereo.scissors[eye]);
    m_ConstantBuffers.UploadAndBind(eye, false);
}

// In the single-pass modes a draw covers both eyes. When just one is targeted, the other's
// projections are zeroed, which puts its vertices at clip position zero so that they cover no
// pixels. Passing false writes the real matrices back.
void GfxDeviceGLES::CollapseUntargetedEye(bool collapse)
{
    const int32_t mode = m_State.singlePassStereo;
    const uint32_t mask = GetActiveStereoEyes() & 3u;
    if ((mode != 2 && mode != 3) || mask == 3 || mask == 0)
        return;
    // Mask 1 targets the left eye, so eye 1 is collapsed; mask 2 collapses eye 0.
    const int32_t other = mask == 1 ? 1 : 0;
    const int32_t buffer = m_StereoBuffers[kStereoSetBothEyes];
    // The CPU copy is never zeroed here, which is what makes restoring possible.
    const GfxStereoBlock& shadow = m_Stereo.bothEyes;
    const Matrix4x4f& projection = collapse ? Matrix4x4f::zero : shadow.deviceProjection[other];
    const Matrix4x4f& viewProjection = collapse ? Matrix4x4f::zero : shadow.viewProjection[other];
    m_ConstantBuffers.SetData(buffer, Offset(&GfxStereoBlock::deviceProjection, other), projection.GetPtr(), 64);
    m_ConstantBuffers.SetData(buffer, Offset(&GfxStereoBlock::viewProjection, other), viewProjection.GetPtr(), 64);
}

// The after-draw half of the pair; SendBuiltinMatrices does the collapsing before the draw.
void GfxDeviceGLES::UpdateStereoInstancingConstants() { CollapseUntargetedEye(false); }
