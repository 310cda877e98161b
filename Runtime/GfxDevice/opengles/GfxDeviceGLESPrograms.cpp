// The OpenGL ES device's GPU programs: the draw's program made current with its parameter values, per-draw
// property sheets applied to it, and the built-in matrices sent before each draw when they changed.
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"

// The vertex slot stands for the whole set: a GL program is linked from all its stages, so the
// other slots are not read. With no program, or one of another implementation, nothing is current
// and sheets or matrices set later have no target.
void GfxDeviceGLES::SetShadersThreadable(const ShaderPrograms& programs)
{
    GpuProgram* program = programs.programs[kShaderVertex];
    const GpuProgramParameters* params = programs.parameters[kShaderVertex];
    if (program != nullptr && program->implKind == kGpuProgramImplGLES)
    {
        GlslProgramGLES* glsl = static_cast<GlslProgramGLES*>(program);
        if (glsl != m_Program)
        {
            // GL keeps uniforms per program: what the last one was sent, this one has not seen.
            m_MatricesDirty = true;
            // With all bits set, the next draw sends view, projection and view-projection again,
            // whether or not they changed.
            m_BuiltinMask = ~0u;
        }
        m_Program = glsl;
        m_ProgramParams = params;
        // Binding comes first, since plain uniform calls write to whichever program is current in
        // GL.
        glsl->Bind();
        m_ConstantBuffers.ResetBindPoints();
        const uint8_t* values = programs.parameterValues[kShaderVertex];
        const int32_t size = programs.parameterValueSizes[kShaderVertex];
        if (params != nullptr && values != nullptr && size > 0)
            glsl->ApplyValues(*params, values, static_cast<size_t>(size), *this, this);
        if (params != nullptr)
            for (const ConstantBuffer& block : params->constantBuffers)
                BindConstantBuffer(block);
    }
    else
    {
        m_Program = nullptr;
        m_ProgramParams = nullptr;
    }
    // Runs for both branches, so that the cached matrix entries follow the new parameter table, or
    // become null without one.
    SetupBuiltinBindings();
}

// Lays the sheet out as a value block in the current program's own table and applies it the way
// the program's own values are. It therefore has to follow SetShadersThreadable, whose values it
// overrides.
void GfxDeviceGLES::SetShaderPropertiesCopied(const ShaderPropertySheet& properties)
{
    if (properties.GetCount() == 0 || m_Program == nullptr || m_ProgramParams == nullptr)
        return;
    m_Scratch.Clear();
    WriteValuesFromSheet(*m_ProgramParams, properties, m_Scratch);
    m_Program->ApplyValues(*m_ProgramParams, m_Scratch.Data(), m_Scratch.Size(), *this, this);
}

bool GfxDeviceGLES::IsShaderActive(int32_t shaderType)
{
    if (m_Program == nullptr)
        return false;
    switch (shaderType)
    {
    case kShaderVertex:
    case kShaderFragment: return true;
    case kShaderGeometry: return m_Program->HasGeometryStage();
    case kShaderHull: return m_Program->HasHullStage();
    case kShaderDomain: return m_Program->HasDomainStage();
    default: return false;
    }
}

// The current program is dropped before the base class destroys it, because the next draw would
// otherwise reach it through m_Program.
void GfxDeviceGLES::DestroyGpuProgram(GpuProgram* program)
{
    if (program != nullptr && program == m_Program)
    {
        m_Program = nullptr;
        m_ProgramParams = nullptr;
        SetupBuiltinBindings();
    }
    GfxThreadableDevice::DestroyGpuProgram(program);
}

void GfxDeviceGLES::DestroySubProgram(GpuProgramParameters* parameters)
{
    if (parameters == nullptr)
        return;
    // A lent variant's program may stay current after its table goes.
    if (parameters == m_ProgramParams)
        m_ProgramParams = nullptr;
    DeleteGpuProgramParameters(parameters);
}

void GfxDeviceGLES::SetWorldMatrix(const Matrix4x4f& matrix)
{
    GfxThreadableDevice::SetWorldMatrix(matrix);
    m_MatricesDirty = true;
}

// Finds once per program where each built-in matrix goes, so that a draw need not search. A
// negative index means the program does not use that matrix.
void GfxDeviceGLES::SetupBuiltinBindings()
{
    for (int32_t i = 0; i < kPerDrawMatrixCount; ++i)
    {
        const BuiltinMatrixParam* p = m_ProgramParams ? &m_ProgramParams->builtinMatrices[i] : nullptr;
        m_Builtins[i] = p != nullptr && p->index >= 0 ? p : nullptr;
        m_BuiltinBuffers[i] = -1;
        // A zero tag marks a plain uniform. Otherwise the tag 0x01000012 finds the block of 256
        // bytes whose name ends in 0x0012.
        if (m_Builtins[i] == nullptr || p->cbTag == 0)
            continue;
        // The tag names the block by the low half of its name and its size.
        for (const ConstantBuffer& block : m_ProgramParams->constantBuffers)
            if ((static_cast<uint32_t>(block.name) & 0xFFFFu) == (p->cbTag & 0xFFFFu) && static_cast<uint32_t>(block.size) == (p->cbTag >> 16))
            {
                m_BuiltinBuffers[i] = BindConstantBuffer(block);
                break;
            }
    }
}

// The index is a byte offset when the matrix lives in a block and a uniform location otherwise.
// Entries that are not 4x4 are skipped.
void GfxDeviceGLES::SendBuiltinMatrix(int32_t which, const Matrix4x4f& matrix)
{
    const BuiltinMatrixParam* p = m_Builtins[which];
    if (p == nullptr || p->rowCount != 4 || p->colCount != 4)
        return;
    if (p->cbTag != 0)
        m_ConstantBuffers.SetData(m_BuiltinBuffers[which], p->index, matrix.GetPtr(), 64);
    else if (p->asVectorArray)
        m_Api.gl.glUniform4fv(p->index, 4, matrix.GetPtr());
    else
        m_Api.gl.glUniformMatrix4fv(p->index, 1, GL_FALSE, matrix.GetPtr());
}

void GfxDeviceGLES::SendBuiltinMatrices()
{
    // The base's changes since the last draw count too (a client clears them after setting programs).
    m_BuiltinMask |= m_TransformChanges;
    ClearTransformChanges();
    if (m_Program != nullptr && m_Program->GetProgram() != 0)
    {
        if (m_Api.GetCurrentProgram() != m_Program->GetProgram())
            m_Program->Bind();
        GetWorldViewMatrix();
        if (m_MatricesDirty)
        {
            SendBuiltinMatrix(kPerDrawObjectToWorld, m_State.world);
            if (m_Builtins[kPerDrawWorldToObject])
            {
                Matrix4x4f inverse;
                // A world matrix without an inverse sends zeros instead of leaving the last
                // object's inverse in place.
                if (!InvertAffineMatrix(m_State.world, inverse))
                    inverse = Matrix4x4f::zero;
                SendBuiltinMatrix(kPerDrawWorldToObject, inverse);
            }
        }
        // Bit 1 stands for the view and bit 2 for the projection. View-projection depends on both,
        // so any bit sends it: a mask of 2 sends projection and view-projection.
        if (m_BuiltinMask != 0)
        {
            if (m_BuiltinMask & 1u)
            {
                SendBuiltinMatrix(kPerDrawMatrixV, m_State.matrices[kBuiltinMatrixView]);
                SendBuiltinMatrix(kPerDrawMatrixInvV, m_State.matrices[kBuiltinMatrixInverseView]);
            }
            if (m_BuiltinMask & 2u)
                SendBuiltinMatrix(kPerDrawProjection, m_State.matrices[kBuiltinMatrixProjection]);
            SendBuiltinMatrix(kPerDrawMatrixVP, m_State.matrices[kBuiltinMatrixViewProjection]);
        }
        // Cleared only after sending: without a usable program the changes wait for a later draw.
        m_BuiltinMask = 0;
        m_MatricesDirty = false;
    }
    // Has to precede the upload, which carries the zeroed matrices to the buffer this draw reads.
    CollapseUntargetedEye(true);
    m_ConstantBuffers.UploadAndBind(m_Stereo.currentEye, false);
    if (!(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureRandomWrite))
        return;
    BindRandomWriteTargetsForDraw();
    m_Barriers.Flush(m_Api);
}
