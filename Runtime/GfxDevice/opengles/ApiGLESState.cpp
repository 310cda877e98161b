// The cached GL state: each operation compares with what it sent last and calls GL only on a change (or
// while the cache is invalid), and the reset to the back end's default state.
#include <cstring>

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

namespace
{
// The position in this table is the GLCapability value, and also the bit kept in m_EnabledCaps.
// GL_DEPTH_TEST, for example, stands at index 4 and is tracked as bit 0x10, so a new entry has to
// go at the same place here and in the enum.
const GLenum kCapabilityEnums[] = {
    GL_BLEND,
    GL_CULL_FACE,
    GL_DEBUG_OUTPUT,
    kGLDebugOutputSynchronous,
    GL_DEPTH_TEST,
    GL_DITHER,
    kGLFramebufferSRGB,
    kGLLineSmooth,
    kGLMultisample,
    GL_POLYGON_OFFSET_FILL,
    kGLPolygonOffsetLine,
    kGLRasterizerDiscard,
    GL_SAMPLE_ALPHA_TO_COVERAGE,
    GL_SCISSOR_TEST,
    GL_STENCIL_TEST,
    kGLTextureCubeMapSeamless,
    kGLProgramPointSize,
    kGLDepthClamp,
};
// This catches a missing or surplus entry, but not two entries in the wrong order. The bits live
// in 32-bit masks, so the count must not grow past 32.
static_assert(sizeof(kCapabilityEnums) / sizeof(kCapabilityEnums[0]) == kGLCapCount, "one GL capability per cached bit");

// Quads have no GL mode; points are GL_POINTS (0 as well).
const GLenum kTopologyModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, 0, GL_LINES, GL_LINE_STRIP, GL_POINTS};

// Indexed by GLBufferSlot. BindBuffer uses the same index for m_Buffers, so the order has to
// follow the enum.
const GLenum kBufferSlotTargets[kGLBufferSlotCount] = {
    GL_ELEMENT_ARRAY_BUFFER, GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, GL_COPY_READ_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER};
} // namespace

// Makes no GL call, so an object can be built before a context is current. ResetState does the GL
// side.
GLApi::GLApi() : gl()
{
    // kGLNoName means "unknown", which is different from 0, GL's own "nothing bound". A later bind
    // of 0 therefore still counts as a change.
    for (GLuint& b : m_Buffers)
        b = kGLNoName;
    for (int32_t target = 0; target < kGLBufferBaseCount; ++target)
        for (int32_t point = 0; point < BufferBasePoints(static_cast<GLBufferBase>(target)); ++point)
            BufferBaseCache(static_cast<GLBufferBase>(target))[point] = kGLNoName;
    for (int32_t i = 0; i < kGLMaxTextureUnits; ++i)
    {
        // Texture 0 on GL_TEXTURE_2D is what a new context has bound on each unit.
        m_Textures[i] = 0;
        m_TextureTargets[i] = GL_TEXTURE_2D;
        m_Samplers[i] = kGLNoName;
    }
}

GLenum GLApi::CapabilityEnum(GLCapability cap) { return kCapabilityEnums[cap]; }

// An index outside the table, negative ones included, falls back to triangles: 5 gives GL_POINTS,
// while 6 and -1 give GL_TRIANGLES.
GLenum GLApi::TopologyMode(int32_t topology)
{
    return topology >= 0 && topology < static_cast<int32_t>(sizeof(kTopologyModes) / sizeof(kTopologyModes[0])) ? kTopologyModes[topology] : GL_TRIANGLES;
}

// GL accepts only GL_PATCHES while a program with tessellation stages is in use, so the topology
// is ignored then. The flag comes from UseProgram, so the program must be set before the draw mode
// is asked for.
GLenum GLApi::DrawMode(int32_t topology) const { return m_ProgramHasTessellation ? GL_PATCHES : TopologyMode(topology); }

// While the cache is invalid the GL call is made whatever the bit says, and the bit is recorded
// all the same. That is how ResetState builds a mask that matches the context.
void GLApi::Enable(GLCapability cap)
{
    const uint32_t bit = 1u << cap;
    if (m_CacheValid && (m_EnabledCaps & bit))
        return;
    gl.glEnable(kCapabilityEnums[cap]);
    m_EnabledCaps |= bit;
}

void GLApi::Disable(GLCapability cap)
{
    const uint32_t bit = 1u << cap;
    if (m_CacheValid && !(m_EnabledCaps & bit))
        return;
    gl.glDisable(kCapabilityEnums[cap]);
    m_EnabledCaps &= ~bit;
}

// The tessellation flag belongs to the program name. A repeated call for the bound program returns
// before looking at hasTessellation, so a program must come with the same flag each time.
void GLApi::UseProgram(GLuint program, bool hasTessellation)
{
    if (m_CacheValid && program == m_Program)
        return;
    m_Program = program;
    m_ProgramHasTessellation = hasTessellation;
    gl.glUseProgram(program);
}

// Sets the program together with the state that depends on it: the patch size and the clip planes.
void GLApi::SwitchProgram(GLuint program, bool hasTessellation, int32_t patchVertices, uint32_t clipPlanes)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (m_Program != program)
        UseProgram(program, hasTessellation);
    else if (caps.gles.rebindProgramWorkaround)
    {
        // Binding 0 first is what makes the second call reach GL. A plain UseProgram of the bound
        // name would be dropped by the cache, and these drivers need the program bound again.
        UseProgram(0);
        UseProgram(program, hasTessellation);
    }
    // The patch size has no effect on other programs, so it keeps its cached value until a
    // tessellated one is used.
    if (hasTessellation && (caps.shaderFeatureBits & kShaderFeatureTessellationDomain))
        SetPatchVertices(patchVertices);
    SetClipPlanes(clipPlanes);
    // The pointer is optional. When present, its flag is raised on each call, even if the program
    // was already bound.
    if (m_DrawStateChanged)
        *m_DrawStateChanged = 1;
}

// The slot is recorded along with the call, so code that binds a buffer with raw GL would leave
// m_Buffers wrong and a later bind could be skipped.
void GLApi::BindBuffer(GLBufferSlot slot, GLuint buffer)
{
    if (m_CacheValid && m_Buffers[slot] == buffer)
        return;
    m_Buffers[slot] = buffer;
    gl.glBindBuffer(kBufferSlotTargets[slot], buffer);
}

// The flag is raised even when BindBuffer finds the buffer already bound and sends nothing.
void GLApi::BindElementArrayBuffer(GLuint buffer)
{
    BindBuffer(kGLBufferElementArray, buffer);
    if (m_DrawStateChanged)
        *m_DrawStateChanged = 1;
}

// These counts are the bounds for the arrays that BufferBaseCache returns and must match their
// lengths. An unknown target has 0 points, so loops over it do nothing and range checks against it
// fail.
int32_t GLApi::BufferBasePoints(GLBufferBase target)
{
    static const int32_t kPoints[kGLBufferBaseCount] = {
        kGLMaxUniformBufferBindings, kGLMaxTransformFeedbackBindings, kGLMaxStorageBufferBindings, kGLMaxAtomicCounterBindings};
    return target >= 0 && target < kGLBufferBaseCount ? kPoints[target] : 0;
}

GLuint* GLApi::BufferBaseCache(GLBufferBase target)
{
    switch (target)
    {
    case kGLBufferBaseUniform: return m_UniformBuffers;
    case kGLBufferBaseTransformFeedback: return m_TransformFeedbackBuffers;
    case kGLBufferBaseStorage: return m_StorageBuffers;
    case kGLBufferBaseAtomicCounter: return m_AtomicCounterBuffers;
    default: return nullptr;
    }
}

// The range check also covers a bad target: its count is 0, so any point is refused before the
// null array could be indexed. kGLNoName here means "not known", not "nothing bound".
GLuint GLApi::GetBoundBufferBase(GLBufferBase target, int32_t point) const
{
    if (point < 0 || point >= BufferBasePoints(target))
        return kGLNoName;
    return const_cast<GLApi*>(this)->BufferBaseCache(target)[point];
}

void GLApi::BindBufferBase(GLBufferBase target, int32_t point, GLuint buffer)
{
    static const GLenum kTargets[kGLBufferBaseCount] = {GL_UNIFORM_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER, GL_SHADER_STORAGE_BUFFER, GL_ATOMIC_COUNTER_BUFFER};
    if (target < 0 || target >= kGLBufferBaseCount || point < 0)
        return;
    // A point beyond the cached range is still bound, but without a cache entry. The call is
    // repeated each time, and GetBoundBufferBase can't report it.
    if (point >= BufferBasePoints(target))
    {
        gl.glBindBufferBase(kTargets[target], static_cast<GLuint>(point), buffer);
        return;
    }
    GLuint& cached = BufferBaseCache(target)[point];
    if (m_CacheValid && cached == buffer)
        return;
    cached = buffer;
    gl.glBindBufferBase(kTargets[target], static_cast<GLuint>(point), buffer);
}

// States are compared by address, not by content. A state object must not be edited in place while
// it is current, or the new values would not be sent. A null state leaves everything as it was.
void GLApi::ApplyStencil(const GLStencilState* state, int32_t reference)
{
    if (!state || (m_CacheValid && state == m_Stencil && reference == m_StencilRef))
        return;
    m_Stencil = state;
    m_StencilRef = reference;
    // source[0] switches the test, source[1] is the read mask and source[2] the write mask, the
    // masks being shared by both faces. Functions and masks are sent even with the test off, and
    // the write mask also limits stencil clears.
    if (state->source[0])
        Enable(kGLCapStencilTest);
    else
        Disable(kGLCapStencilTest);
    const GLuint readMask = state->source[1];
    gl.glStencilFuncSeparate(GL_FRONT, state->frontFunc, reference, readMask);
    gl.glStencilOpSeparate(GL_FRONT, state->frontFail, state->frontZFail, state->frontPass);
    gl.glStencilFuncSeparate(GL_BACK, state->backFunc, reference, readMask);
    gl.glStencilOpSeparate(GL_BACK, state->backFail, state->backZFail, state->backPass);
    gl.glStencilMask(state->source[2]);
}

// Mode 0 turns culling off, 1 culls front faces and any other value culls back faces.
void GLApi::SetCullMode(int32_t mode)
{
    if (m_CacheValid && mode == m_CullMode)
        return;
    m_CullMode = mode;
    if (mode == 0)
    {
        // GL keeps its old face setting here. That does no harm, because the next non-zero mode
        // differs from the cached 0 and sends its face again.
        Disable(kGLCapCullFace);
        return;
    }
    gl.glCullFace(mode == 1 ? GL_FRONT : GL_BACK);
    Enable(kGLCapCullFace);
}

void GLApi::SetWireframe(bool on)
{
    if (!GetGraphicsCaps().gles.hasPolygonMode || !gl.glPolygonMode)
        return;
    // m_Wireframe holds 0, 1 or -1 for unknown. As -1 equals neither value of the flag, the first
    // call after a reset is sent.
    if (m_CacheValid && m_Wireframe == static_cast<int8_t>(on))
        return;
    m_Wireframe = static_cast<int8_t>(on);
    if (on)
        Enable(kGLCapPolygonOffsetLine);
    else
        Disable(kGLCapPolygonOffsetLine);
    gl.glPolygonMode(GL_FRONT_AND_BACK, on ? kGLLine : kGLFill);
}

// Bit i of the mask stands for clip distance i, for the eight distances 0 to 7.
void GLApi::SetClipPlanes(uint32_t mask)
{
    if (!GetGraphicsCaps().gles.hasClipDistance)
        return;
    // Only differing bits are touched. Going from 0b0011 to 0b0110 gives 0b0101: plane 0 is
    // disabled, plane 2 enabled, and plane 1 left alone. With an invalid cache, 0xFF forces all
    // eight planes to be sent.
    const uint32_t changed = m_CacheValid ? (mask ^ m_ClipPlanes) : (mask | m_ClipPlanes | 0xFFu);
    for (uint32_t i = 0; i < 8 && (changed >> i); ++i)
        if ((changed >> i) & 1u)
        {
            if ((mask >> i) & 1u)
                gl.glEnable(GL_CLIP_DISTANCE0_EXT + i);
            else
                gl.glDisable(GL_CLIP_DISTANCE0_EXT + i);
        }
    m_ClipPlanes = mask;
}

// The count is remembered even where glPatchParameteri is missing, so later calls with the same
// count return early.
void GLApi::SetPatchVertices(int32_t count)
{
    if (m_CacheValid && count == m_PatchVertices)
        return;
    m_PatchVertices = count;
    if (gl.glPatchParameteri)
        gl.glPatchParameteri(GL_PATCH_VERTICES, count);
}

void GLApi::ActiveTextureUnit(int32_t unit)
{
    if (m_CacheValid && unit == m_ActiveUnit)
        return;
    m_ActiveUnit = unit;
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
}

// Returns early on a cache hit without selecting the unit. Code that goes on to edit the texture
// through the active unit has to call ActiveTextureUnit itself.
void GLApi::BindTexture(int32_t unit, GLuint texture, GLenum target)
{
    // The mask works as a modulo only while kGLMaxTextureUnits is a power of two. A unit equal to
    // that count wraps to 0 instead of indexing past the arrays.
    unit &= kGLMaxTextureUnits - 1;
    if (m_CacheValid && m_Textures[unit] == texture && m_TextureTargets[unit] == target)
        return;
    // glBindTexture acts on the active unit, so the unit has to be selected first.
    ActiveTextureUnit(unit);
    gl.glBindTexture(target, texture);
    m_Textures[unit] = texture;
    m_TextureTargets[unit] = target;
}

// glBindSampler takes the unit as an argument, so the active texture unit is neither needed nor
// changed.
void GLApi::BindSampler(int32_t unit, GLuint sampler)
{
    unit &= kGLMaxTextureUnits - 1;
    if (m_CacheValid && m_Samplers[unit] == sampler)
        return;
    m_Samplers[unit] = sampler;
    gl.glBindSampler(static_cast<GLuint>(unit), sampler);
}

// Binding 0 is the draw framebuffer and 1 the read framebuffer.
void GLApi::BindFramebuffer(int32_t binding, GLuint framebuffer)
{
    // Compared even while the cache is invalid: the reset sets both to "none" first.
    binding &= 1;
    if (m_Framebuffers[binding] == framebuffer)
        return;
    m_Framebuffers[binding] = framebuffer;
    const bool separate = GetGraphicsCaps().gles.hasSeparateReadDrawFramebuffers;
    gl.glBindFramebuffer(separate ? (binding == 0 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER) : GL_FRAMEBUFFER, framebuffer);
    // Plain GL_FRAMEBUFFER binds for drawing and reading at once, so the other slot has changed in
    // GL too and must be recorded.
    if (!separate)
        m_Framebuffers[binding ^ 1] = framebuffer;
}

namespace
{
// Says how one vertex format is read from memory and whether the shader sees it as a float, an
// integer or a normalised value.
struct GLVertexFormatDesc
{
    GLenum type;
    uint8_t kind; // 0 float, 1 integer, 2 normalised
};
// Indexed by the format number. The GL type alone does not tell formats apart: 2 and 7 both read
// unsigned bytes, but 255 reaches the shader as 1.0 with format 2 and as the integer 255 with
// format 7.
const GLVertexFormatDesc kVertexFormats[] = {{GL_FLOAT, 0}, {GL_HALF_FLOAT, 0}, {GL_UNSIGNED_BYTE, 2}, {GL_UNSIGNED_BYTE, 2}, {GL_BYTE, 2},
    {GL_UNSIGNED_SHORT, 2}, {GL_SHORT, 2}, {GL_UNSIGNED_BYTE, 1}, {GL_BYTE, 1}, {GL_UNSIGNED_SHORT, 1}, {GL_SHORT, 1}, {GL_UNSIGNED_INT, 1},
    {GL_INT, 1}};
static_assert(sizeof(kVertexFormats) / sizeof(kVertexFormats[0]) == 13, "one GL type per vertex format");
} // namespace

// Enabling the array and setting its pointer are cached separately, so an attribute that was only
// disabled and enabled again does not send its pointer twice.
void GLApi::SetVertexAttribute(int32_t index, GLuint buffer, int32_t format, int32_t components, uint64_t stride, uint64_t offset, bool asFloat)
{
    // The 13 is the length of kVertexFormats and has to grow with it.
    if (index < 0 || index >= kGLMaxVertexAttributes || format < 0 || format >= 13)
        return;
    const uint32_t bit = 1u << index;
    if (!m_CacheValid || !(m_EnabledAttributes & bit))
    {
        gl.glEnableVertexAttribArray(static_cast<GLuint>(index));
        m_EnabledAttributes |= bit;
    }
    AttributeEntry& e = m_Attributes[index];
    // The converting form is a format of its own to the cache.
    const int32_t cached = asFloat ? format | 0x100 : format;
    // Format 7 is stored as 7, and as 0x107 when converted to float, so switching between the two
    // sends the pointer again although buffer and layout are equal.
    if (m_CacheValid && e.buffer == buffer && e.format == cached && e.components == components && e.stride == stride && e.offset == offset)
        return;
    e = AttributeEntry{buffer, static_cast<uint16_t>(cached), static_cast<uint8_t>(components), stride, offset};
    // glVertexAttribPointer takes its buffer from whatever is bound to GL_ARRAY_BUFFER at that
    // moment, so this bind must come before it.
    BindBuffer(kGLBufferArray, buffer);
    const GLVertexFormatDesc& desc = kVertexFormats[format];
    // The OES half-float extension for ES 2.0 has its own enum value, different from the core
    // GL_HALF_FLOAT.
    const GLenum type = format == 1 && m_Level == kGLES20 ? kGLHalfFloatOES : desc.type;
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
    // The integer call keeps values as integers for integer shader inputs. Otherwise kind 1 goes
    // through the float call without normalising, so 200 arrives as 200.0.
    if (desc.kind == 1 && gl.glVertexAttribIPointer && !asFloat)
        gl.glVertexAttribIPointer(static_cast<GLuint>(index), components, type, static_cast<GLsizei>(stride), pointer);
    else
        gl.glVertexAttribPointer(static_cast<GLuint>(index), components, type, desc.kind == 2 ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(stride), pointer);
}

// The pointer entry in m_Attributes is kept, so enabling the same layout again costs one call.
void GLApi::DisableVertexAttribute(int32_t index)
{
    if (index < 0 || index >= kGLMaxVertexAttributes)
        return;
    const uint32_t bit = 1u << index;
    if (!m_CacheValid || (m_EnabledAttributes & bit))
        gl.glDisableVertexAttribArray(static_cast<GLuint>(index));
    m_EnabledAttributes &= ~bit;
}

// Vertex arrays are not shared between contexts, so the name is stored with the context that made
// it. Without the entry point the name stays 0.
GLVertexArrayGLES GLApi::CreateVertexArray()
{
    GLVertexArrayGLES vertexArray = {0, m_Context};
    if (gl.glGenVertexArrays)
        gl.glGenVertexArrays(1, &vertexArray.name);
    return vertexArray;
}

void GLApi::BindVertexArray(const GLVertexArrayGLES& vertexArray)
{
    // Two arrays named 0 count as equal whatever their contexts, since 0 is no created object in
    // either of them.
    if (m_CacheValid && ((vertexArray.name == 0 && m_VertexArray.name == 0) || vertexArray == m_VertexArray))
        return;
    m_VertexArray = vertexArray;
    if (gl.glBindVertexArray)
        gl.glBindVertexArray(vertexArray.context == m_Context ? vertexArray.name : kGLNoName);
}

// An array of another context is asked about as kGLNoName, because its number could belong to an
// unrelated array in this one.
bool GLApi::IsVertexArray(const GLVertexArrayGLES& vertexArray)
{
    return gl.glIsVertexArray && gl.glIsVertexArray(vertexArray.context == m_Context ? vertexArray.name : kGLNoName);
}

// An instance count of 0 or 1 takes the plain call and draws once.
void GLApi::DrawArrays(int32_t topology, int32_t first, int32_t count, int32_t instances)
{
    const GLenum mode = DrawMode(topology);
    if (instances > 1 && (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureInstancing))
        gl.glDrawArraysInstanced(mode, first, count, instances);
    else
        gl.glDrawArrays(mode, first, count);
}

// Indices are 16 bits wide. The byte offset counts from the start of the bound element array
// buffer, so that buffer must be bound first.
void GLApi::DrawIndexed(int32_t topology, uintptr_t byteOffset, int32_t count, int32_t baseVertex, int32_t instances)
{
    const GLenum mode = DrawMode(topology);
    const void* offset = reinterpret_cast<const void*>(byteOffset);
    const bool instanced = instances > 1 && (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureInstancing);
    // A base of 0 uses the calls without a base vertex, which don't depend on hasDrawBaseVertex.
    if (baseVertex != 0 && GetGraphicsCaps().gles.hasDrawBaseVertex)
    {
        if (instanced)
            gl.glDrawElementsInstancedBaseVertex(mode, count, GL_UNSIGNED_SHORT, offset, instances, baseVertex);
        else
            gl.glDrawElementsBaseVertex(mode, count, GL_UNSIGNED_SHORT, offset, baseVertex);
        return;
    }
    if (instanced)
        gl.glDrawElementsInstanced(mode, count, GL_UNSIGNED_SHORT, offset, instances);
    else
        gl.glDrawElements(mode, count, GL_UNSIGNED_SHORT, offset);
}

// GL takes only GL_POINTS, GL_LINES or GL_TRIANGLES as the captured kind, so the strip topologies
// 1 and 4 must not be passed here.
void GLApi::DrawArraysWithTransformFeedback(int32_t topology, int32_t count)
{
    // Capture takes the primitive kind of the topology; the draw itself still follows a tessellated program.
    gl.glBeginTransformFeedback(TopologyMode(topology));
    gl.glDrawArrays(DrawMode(topology), 0, count);
    gl.glEndTransformFeedback();
}

// The draw arguments are read from the buffer at byteOffset, so the buffer has to be bound to the
// indirect slot before the call.
void GLApi::DrawArraysIndirect(int32_t topology, GLuint buffer, uintptr_t byteOffset)
{
    BindBuffer(kGLBufferDrawIndirect, buffer);
    gl.glDrawArraysIndirect(DrawMode(topology), reinterpret_cast<const void*>(byteOffset));
}

void GLApi::DrawIndexedIndirect(int32_t topology, GLuint buffer, uintptr_t byteOffset)
{
    BindBuffer(kGLBufferDrawIndirect, buffer);
    gl.glDrawElementsIndirect(DrawMode(topology), GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(byteOffset));
}

// Uses the two copy slots so that the vertex and index bindings stay as they are. Both buffers
// remain bound there afterwards.
void GLApi::CopyBuffer(GLuint source, GLuint destination, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t size)
{
    BindBuffer(kGLBufferCopyWrite, destination);
    BindBuffer(kGLBufferCopyRead, source);
    gl.glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(sourceOffset), static_cast<GLintptr>(destinationOffset),
        static_cast<GLsizeiptr>(size));
}

void GLApi::Dispatch(uint32_t x, uint32_t y, uint32_t z) { gl.glDispatchCompute(x, y, z); }

void GLApi::DispatchIndirect(GLuint buffer, uintptr_t byteOffset)
{
    BindBuffer(kGLBufferDispatchIndirect, buffer);
    gl.glDispatchComputeIndirect(static_cast<GLintptr>(byteOffset));
}

// The colour array is read only when the colour bit is set, so it may be null for a depth or
// stencil clear.
void GLApi::Clear(GLbitfield bits, const float color[4], bool alphaOnly, int32_t stencil, float depth)
{
    if (bits == 0)
        return;
    // glClear obeys the colour mask. It is opened for all channels again afterwards, whatever it
    // was before, so a caller that uses another mask has to set it again.
    if (alphaOnly)
        gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    if (bits & GL_COLOR_BUFFER_BIT)
        gl.glClearColor(color[0], color[1], color[2], color[3]);
    if (bits & GL_DEPTH_BUFFER_BIT)
    {
        // Desktop GL takes the clear depth as a double through glClearDepth, ES as a float through
        // glClearDepthf.
        if (GetGraphicsCaps().gles.clearDepthIsDesktop && gl.glClearDepth)
            gl.glClearDepth(depth);
        else
            gl.glClearDepthf(depth);
    }
    if (bits & GL_STENCIL_BUFFER_BIT)
        gl.glClearStencil(stencil);
    gl.glClear(bits);
    if (alphaOnly)
        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Kind 0 only pushes the commands to the GPU, kind 1 waits until they are done, and other values
// do nothing.
void GLApi::Submit(int32_t kind)
{
    if (kind == 0)
        gl.glFlush();
    else if (kind == 1)
        gl.glFinish();
}

void GLApi::InsertDebugMessage(const char* text)
{
    // The length of -1 tells GL that the text ends with a null character.
    if (GetGraphicsCaps().gles.hasKHRDebug && gl.glDebugMessageInsert && text)
        gl.glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 0, GL_DEBUG_SEVERITY_NOTIFICATION, -1, text);
}

// Sends the default state and makes the cache agree with it. It needs a current context, since it
// calls GL throughout, and a null argument stands for that current context.
void GLApi::ResetState(void* context)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    m_Context = context ? context : GetGLCurrentContext();
    m_OwnerThread = static_cast<uint64_t>(CurrentThreadId());
    // Invalid from here to the last line, so the setters below send their values even where the
    // cached ones happen to match.
    m_CacheValid = 0;
    m_EnabledCaps = 0;

    gl.glDisable(GL_DEPTH_TEST);
    Disable(kGLCapBlend);
    Disable(kGLCapSampleAlphaToCoverage);
    Disable(kGLCapStencilTest);
    Disable(kGLCapPolygonOffsetFill);
    Disable(kGLCapScissorTest);
    if (g.hasSRGBWriteControl)
        Disable(kGLCapFramebufferSRGB);
    Enable(kGLCapDither);
    if (IsGLDesktopLevel(m_Level) && caps.hasMSAA)
        Enable(kGLCapMultisample);
    if (g.hasSeamlessCubeMaps)
        Enable(kGLCapTextureCubeMapSeamless);
    if (g.hasProgramPointSize)
        Enable(kGLCapProgramPointSize);

    // The depth test is on but lets every fragment pass, and with the depth mask closed nothing is
    // written to the depth buffer.
    gl.glDepthMask(GL_FALSE);
    Enable(kGLCapDepthTest);
    gl.glDepthFunc(GL_ALWAYS);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    gl.glStencilFuncSeparate(GL_FRONT, GL_ALWAYS, 0, 0xFF);
    gl.glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_KEEP);
    gl.glStencilFuncSeparate(GL_BACK, GL_ALWAYS, 0, 0xFF);
    gl.glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_KEEP);
    gl.glStencilMask(0xFF);
    // The calls above bypassed ApplyStencil. No real state equals null, so the first one applied
    // is sent in full.
    m_Stencil = nullptr;
    m_StencilRef = -1;

    m_CullMode = -1;
    SetCullMode(2);
    // With clockwise triangles as front faces, the back-face culling set above drops the
    // counter-clockwise ones. GL's own default is the other way round.
    gl.glFrontFace(GL_CW);
    m_Wireframe = -1;
    SetWireframe(false);
    m_ClipPlanes = 0;
    SetClipPlanes(0);

    const int32_t units = caps.maxTextureUnits < kGLMaxTextureUnits ? caps.maxTextureUnits : kGLMaxTextureUnits;
    // Units beyond the device's count, or all of them without sampler objects, stay unknown
    // instead of claiming sampler 0.
    for (GLuint& s : m_Samplers)
        s = kGLNoName;
    if (g.hasSamplerObjects)
        for (int32_t unit = 0; unit < units; ++unit)
            BindSampler(unit, 0);

    if (g.bindBufferWorkaround)
        ResetGLBindBufferWorkaround();
    for (GLuint& b : m_Buffers)
        b = kGLNoName;
    BindBuffer(kGLBufferArray, 0);
    BindBuffer(kGLBufferElementArray, 0);
    // Targets that the context doesn't know would raise a GL error, so each optional one depends
    // on its capability.
    if (g.hasDrawIndirect)
        BindBuffer(kGLBufferDrawIndirect, 0);
    if (g.hasCopyBuffer)
    {
        BindBuffer(kGLBufferCopyRead, 0);
        BindBuffer(kGLBufferCopyWrite, 0);
    }
    // Points the reset does not reach stay unknown, so their first bind is issued.
    for (int32_t target = 0; target < kGLBufferBaseCount; ++target)
        for (int32_t point = 0; point < BufferBasePoints(static_cast<GLBufferBase>(target)); ++point)
            BufferBaseCache(static_cast<GLBufferBase>(target))[point] = kGLNoName;
    // Stops at the smaller of the device's limit and the cached range.
    const auto resetPoints = [&](GLBufferBase target, int32_t count) {
        for (int32_t i = 0; i < count && i < BufferBasePoints(target); ++i)
            BindBufferBase(target, i, 0);
    };
    if (g.hasUniformBuffers)
        resetPoints(kGLBufferBaseUniform, g.maxUniformBufferBindings);
    m_PatchVertices = -1;
    if (caps.hasTransformFeedbackSkinning)
        resetPoints(kGLBufferBaseTransformFeedback, g.maxTransformFeedbackBuffers);
    if (caps.shaderFeatureBits & kShaderFeatureCompute)
    {
        resetPoints(kGLBufferBaseStorage, g.maxStorageBufferBindings);
        resetPoints(kGLBufferBaseAtomicCounter, g.maxAtomicCounterBufferBindings);
        BindBuffer(kGLBufferDispatchIndirect, 0);
    }

    m_Program = 0;
    m_ProgramHasTessellation = 0;
    gl.glUseProgram(0);

    m_ActiveUnit = -1;
    // Runs downwards so that unit 0 is the active one at the end. Unit 0 is reset even when the
    // device reports no units.
    for (int32_t unit = (units > 0 ? units : 1) - 1; unit >= 0; --unit)
        BindTexture(unit, 0, GL_TEXTURE_2D);
    for (GLenum& target : m_TextureTargets)
        target = GL_TEXTURE_2D;

    // The unsigned subtraction makes one test of a range: levels 2 to 12 pass, while 0 and 1 wrap
    // round to huge numbers and fail.
    if (m_Level - 2u < 11u)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rows are taken as tightly packed. With GL's default alignment of 4, a row of five RGB
    // pixels, 15 bytes, would be expected to fill 16.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    m_Framebuffers[0] = m_Framebuffers[1] = kGLNoName;
    BindFramebuffer(0, m_DefaultFramebuffer);
    BindFramebuffer(1, 0);

    // The enabled attributes belong to the bound vertex array, so the default one has to be bound
    // before the loop below disables them.
    m_VertexArray = {kGLNoName, kGLNoContext};
    if (g.hasVertexArrayObjects)
        BindVertexArray(m_DefaultVertexArray);
    const int32_t attributes = g.maxVertexAttributes < kGLMaxVertexAttributes ? g.maxVertexAttributes : kGLMaxVertexAttributes;
    for (int32_t i = 0; i < attributes; ++i)
        gl.glDisableVertexAttribArray(static_cast<GLuint>(i));
    m_EnabledAttributes = 0;
    // Changing the buffer name is enough to make an entry miss, as no real buffer is called
    // kGLNoName.
    for (AttributeEntry& e : m_Attributes)
        e.buffer = kGLNoName;

    // Has to stay last: a setter that ran after it could skip a call on the strength of a value
    // not yet sent.
    m_CacheValid = 1;
}
