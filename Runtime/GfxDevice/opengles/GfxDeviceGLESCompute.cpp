// The OpenGL ES device's random writes and compute: the random-write slots bound before each draw, the
// barrier bookkeeping of shader writes against the reads and uploads that follow, and compute programs
// where the driver has them.
#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"

struct ComputeProgram
{
    GLuint program;
};

namespace
{
bool SlotInRange(int32_t index)
{
    if (index >= 0 && index < kRandomWriteSlotCount)
        return true;
    WarningString("Random write target index out of bounds");
    return false;
}
} // namespace

void GfxDeviceGLES::SetRandomWriteTargetTexture(int32_t index, TextureID texture)
{
    if (!SlotInRange(index))
        return;
    m_RandomWrites.highest = std::max(m_RandomWrites.highest, index);
    m_RandomWrites.textures[index] = static_cast<int32_t>(texture);
    m_RandomWrites.buffers[index] = 0;
}

void GfxDeviceGLES::SetRandomWriteTargetBuffer(int32_t index, ComputeBufferID buffer)
{
    if (!SlotInRange(index))
        return;
    m_RandomWrites.highest = std::max(m_RandomWrites.highest, index);
    m_RandomWrites.buffers[index] = buffer;
    m_RandomWrites.textures[index] = 0;
}

void GfxDeviceGLES::ClearRandomWriteTargets()
{
    for (int32_t i = 0; i <= m_RandomWrites.highest; ++i)
        m_RandomWrites.textures[i] = m_RandomWrites.buffers[i] = 0;
    m_RandomWrites.highest = -1;
}

void GfxDeviceGLES::BindRandomWriteTexture(TextureID texture, int32_t unit)
{
    TextureGLES* record = texture != 0 ? m_Textures.Find(texture) : nullptr;
    if (record == nullptr || record->name == 0 || record->name == kGLNoName)
        return;
    // Images cannot be sRGB; those would need a linear view of the texture, which this device does not make.
    if (record->internalFormat == GL_SRGB8 || record->internalFormat == GL_SRGB8_ALPHA8)
        return;
    m_Barriers.NeedIfWrittenAfter(kBarrierImageAccess, record->lastWrite);
    record->lastWrite = m_Barriers.Sequence() + 1;
    const GLboolean layered = record->target == GL_TEXTURE_2D ? GL_FALSE : GL_TRUE;
    m_Api.gl.glBindImageTexture(static_cast<GLuint>(unit), record->name, 0, layered, 0, GL_READ_WRITE, record->internalFormat);
}

void GfxDeviceGLES::NoteTextureUpload(TextureID texture)
{
    if (const TextureGLES* record = m_Textures.Find(texture))
        m_Barriers.NeedIfWrittenAfter(kBarrierTextureUpdate, record->lastWrite);
}

ComputeProgramHandle GfxDeviceGLES::CreateComputeProgram(const uint8_t* code, size_t size)
{
    if (!(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute) || code == nullptr || size == 0)
        return nullptr;
    const std::string text(reinterpret_cast<const char*>(code), size);
    GLuint shader = CompileGLShader(m_Api, kGLStageCompute, text.c_str());
    if (!CheckGLShaderCompiled(m_Api, shader))
        return nullptr;
    GLuint program = CreateGLProgram(m_Api, 0, 0, 0, 0, 0);
    m_Api.gl.glAttachShader(program, shader);
    m_Api.gl.glLinkProgram(program);
    GLint linked = 0;
    m_Api.gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    DeleteGLShader(m_Api, shader);
    if (linked != 1)
    {
        ErrorString("ERROR: Unable to link compute shader!");
        DeleteGLProgram(m_Api, program);
        return nullptr;
    }
    ComputeProgram* result = OrvixNew<ComputeProgram>(kMemGfxDevice);
    result->program = program;
    return result;
}

void GfxDeviceGLES::DestroyComputeProgram(ComputeProgramHandle& program)
{
    if (program == nullptr)
        return;
    DeleteGLProgram(m_Api, program->program);
    OrvixDelete(program, kMemGfxDevice);
    program = nullptr;
}

void GfxDeviceGLES::DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z)
{
    if (program == nullptr)
        return;
    m_Api.UseProgram(program->program);
    m_Barriers.SetMask(kBarrierMaskDispatch);
    m_Barriers.Flush(m_Api);
    m_Api.Dispatch(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z));
}
