// The OpenGL ES device's random writes and compute: the random-write slots bound before each draw, the
// barrier bookkeeping of shader writes against the reads and uploads that follow, and compute programs
// where the driver has them.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/ComputeKernelRecord.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/GlslSourceGLES.h"

// Resources reach GL along two routes: random-write slots are stored by index and turned into
// bindings by BindRandomWriteTargetsForDraw, while a kernel's resources arrive in
// UpdateComputeResources, and both end in BindRandomWriteTexture or BindComputeBuffer. These
// compare a resource's lastWrite stamp with the barrier state to ask for a barrier, then stamp the
// coming write, and the dispatch calls flush what was asked, so resources have to be bound before
// the dispatch. Compute buffers are records found by id whose storage comes from the buffer pool
// on demand, which lets a record outlive its GL storage. Append counters move between a buffer's
// own four bytes and a slot in one shared buffer, with m_CounterOwners and each record's
// atomicSlot pointing at each other. Compute programs are compiled first, then resolved once into
// name, unit and offset tables that later binding and uniform calls rely on.
struct ComputeProgram
{
    GLuint program;
};

namespace
{
// Guards the fixed-size slot arrays. With kRandomWriteSlotCount slots the last usable index is the
// count minus one; anything else logs a warning and the caller leaves its state as it was.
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
    // The highest index is a high-water mark: it bounds the loops in ClearRandomWriteTargets and
    // BindRandomWriteTargetsForDraw. Setting slot 3 and then slot 1 leaves it at 3, so slot 3 is
    // still visited.
    m_RandomWrites.highest = std::max(m_RandomWrites.highest, index);
    m_RandomWrites.textures[index] = static_cast<int32_t>(texture);
    // A slot holds a texture or a buffer, not both. The draw-time loop tests the texture first, so
    // the other id has to be zeroed here or a stale entry would win over a newer one.
    m_RandomWrites.buffers[index] = 0;
}

void GfxDeviceGLES::SetRandomWriteTargetBuffer(int32_t index, ComputeBufferID buffer)
{
    if (!SlotInRange(index))
        return;
    // Storing id 0 also raises the mark; such a slot is visited before a draw but binds nothing.
    m_RandomWrites.highest = std::max(m_RandomWrites.highest, index);
    m_RandomWrites.buffers[index] = buffer;
    m_RandomWrites.textures[index] = 0;
}

void GfxDeviceGLES::ClearRandomWriteTargets()
{
    // Slots above the mark are already zero, so clearing up to it is enough. With the mark at -1
    // the loop does not run.
    for (int32_t i = 0; i <= m_RandomWrites.highest; ++i)
        m_RandomWrites.textures[i] = m_RandomWrites.buffers[i] = 0;
    m_RandomWrites.highest = -1;
}

// Binds level 0 of a texture to an image unit for reading and writing. Random-write slots, kernel
// outputs and the buffer-texture views of BindComputeBuffer come through here. An unknown id or a
// texture without a usable GL name leaves the unit's previous binding in place.
void GfxDeviceGLES::BindRandomWriteTexture(TextureID texture, int32_t unit)
{
    TextureGLES* record = texture != 0 ? m_Textures.Find(texture) : nullptr;
    if (record == nullptr || record->name == 0 || record->name == kGLNoName)
        return;
    GLuint name = record->name;
    GLenum format = record->internalFormat;
    // Images cannot be sRGB: such a texture is written through a linear view of its storage, made once.
    if (format == GL_SRGB8 || format == GL_SRGB8_ALPHA8)
    {
        const GLenum linear = format == GL_SRGB8 ? GL_RGB8 : GL_RGBA8;
        if (record->linearView == 0)
        {
            // Without texture views there is no linear alias to write through, so the function
            // leaves before the write stamp is taken and no later barrier is asked for a write
            // that cannot happen.
            if (!GetGraphicsCaps().gles.hasTextureView || m_Api.gl.glTextureView == nullptr)
                return;
            // glTextureView needs a name that was generated but never bound, so the name goes
            // straight from glGenTextures to the view call. It is kept in the record, and later
            // binds reuse it.
            m_Api.gl.glGenTextures(1, &record->linearView);
            // The layer count follows GL's rules for views: a cube map has exactly six faces, a 3D
            // texture counts as one layer whatever its depth, and other targets use the record's
            // depth, so an array of 8 slices gives 8.
            const GLuint layers = record->target == GL_TEXTURE_CUBE_MAP ? 6u : record->target == GL_TEXTURE_3D ? 1u : static_cast<GLuint>(record->depth);
            m_Api.gl.glTextureView(record->linearView, record->target, record->name, linear, 0, static_cast<GLuint>(record->mips), 0, layers);
        }
        name = record->linearView;
        format = linear;
    }
    // The need is judged against the previous write, so it has to come before the next line
    // replaces the stamp. In the opposite order the texture would be compared with the write that
    // is only now being set up.
    m_Barriers.NeedIfWrittenAfter(kBarrierImageAccess, record->lastWrite);
    record->lastWrite = m_Barriers.Sequence() + 1;
    // A plain 2D texture has one layer and is bound unlayered. Other targets are bound with
    // GL_TRUE, which exposes the whole level, all faces or slices, to the shader; the layer
    // argument of 0 is then ignored.
    const GLboolean layered = record->target == GL_TEXTURE_2D ? GL_FALSE : GL_TRUE;
    m_Api.gl.glBindImageTexture(static_cast<GLuint>(unit), name, 0, layered, 0, GL_READ_WRITE, format);
}

// Prepares for an upload into a texture that a shader may have written: it records the need for a
// texture-update barrier, which is issued when the barrier state is next flushed with that bit in
// its mask.
void GfxDeviceGLES::NoteTextureUpload(TextureID texture)
{
    // On drivers with this capability flag the device submits once before its first upload. The
    // member flag makes it a one-time cost for the device, not one per texture.
    if (GetGraphicsCaps().gles.finishBeforeFirstUpload && !m_FinishedBeforeUpload)
    {
        m_Api.Submit(1);
        m_FinishedBeforeUpload = true;
    }
    if (const TextureGLES* record = m_Textures.Find(texture))
        m_Barriers.NeedIfWrittenAfter(kBarrierTextureUpdate, record->lastWrite);
}

// Compiles and links one compute shader from source text and returns an owned handle, or null when
// compute is unsupported, the code is empty, or compiling or linking fails. DestroyComputeProgram
// releases the handle.
ComputeProgramHandle GfxDeviceGLES::CreateComputeProgram(const uint8_t* code, size_t size)
{
    if (!(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute) || code == nullptr || size == 0)
        return nullptr;
    // The code comes as bytes with a length and need not end in a zero; the string copy supplies
    // the terminator that c_str() hands to the compiler.
    const std::string text(reinterpret_cast<const char*>(code), size);
    GLuint shader = CompileGLShader(m_Api, kGLStageCompute, text.c_str());
    if (!CheckGLShaderCompiled(m_Api, shader))
        return nullptr;
    GLuint program = CreateGLComputeProgram(m_Api, shader);
    GLint linked = 0;
    m_Api.gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // The link result has been read by now and a linked program no longer needs its shader object,
    // so the shader is dropped on both the success and the failure path.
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

namespace
{
// Turns a GL name into the property id that kernel tables and parameters are keyed by, so that
// later matching compares integers instead of strings.
int32_t PropertyName(const std::string& text)
{
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, text.c_str());
    return name;
}

// Packs a reflected value for SetComputeUniform. The location argument is a uniform location for
// loose uniforms but a byte offset for members of a uniform block.
ComputeParameterRecord MakeParameter(int32_t name, GlslValueType type, int32_t location, int32_t arraySize, uint8_t rows, uint8_t columns)
{
    // Base type 0 is float, 2 is unsigned and everything else becomes 1, which is set through the
    // signed integer calls. SetComputeUniform branches on these same numbers.
    const int32_t baseType = type == kGlslUInt ? 2 : type == kGlslFloat ? 0 : 1;
    // An array size of zero or less is stored as 1, so a scalar counts as one element;
    // SetComputeUniform refuses sizes below 1.
    return {name, baseType, location, arraySize > 0 ? arraySize : 1, rows, columns};
}

// The name GL wrote into a buffer of the given size, or "" when it reported nothing usable.
std::string NameFrom(const std::string& buffer, GLsizei length)
{
    return std::string(buffer.data(), length > 0 && static_cast<size_t>(length) < buffer.size() ? static_cast<size_t>(length) : 0);
}

// Linear search by property id that returns the first match or null. The pointer refers into the
// vector and lasts only until the list grows or loses entries.
ComputeBindingRecord* FindBinding(std::vector<ComputeBindingRecord>& list, int32_t name)
{
    for (ComputeBindingRecord& entry : list)
        if (entry.name == name)
            return &entry;
    return nullptr;
}
} // namespace

// Tells image uniforms from samplers and plain values during reflection, covering the float, int
// and unsigned forms of six image shapes. A type not listed here goes on to DescribeValueType,
// which may turn it away.
bool IsGLImageType(GLenum type)
{
    switch (type)
    {
    case GL_IMAGE_2D: case GL_IMAGE_3D: case GL_IMAGE_CUBE: case GL_IMAGE_2D_ARRAY: case GL_IMAGE_BUFFER: case GL_IMAGE_CUBE_MAP_ARRAY:
    case GL_INT_IMAGE_2D: case GL_INT_IMAGE_3D: case GL_INT_IMAGE_CUBE: case GL_INT_IMAGE_2D_ARRAY: case GL_INT_IMAGE_BUFFER:
    case GL_INT_IMAGE_CUBE_MAP_ARRAY: case GL_UNSIGNED_INT_IMAGE_2D: case GL_UNSIGNED_INT_IMAGE_3D: case GL_UNSIGNED_INT_IMAGE_CUBE:
    case GL_UNSIGNED_INT_IMAGE_2D_ARRAY: case GL_UNSIGNED_INT_IMAGE_BUFFER: case GL_UNSIGNED_INT_IMAGE_CUBE_MAP_ARRAY: return true;
    default: return false;
    }
}


// Reads the linked program back from GL and fills the kernel's binding tables. With preResolved
// set, the image, texture and buffer lists already hold entries with their slots and only their
// units are corrected by name; otherwise these lists are rebuilt with slot -1. Constant buffers
// are shared through the list passed in, and loose uniforms are added to whatever parameters
// already holds.
void GfxDeviceGLES::ResolveComputeProgramResources(ComputeProgramHandle program, ComputeKernelRecord& kernel, ComputeConstantBufferList& constantBuffers,
    ComputeParameterList& parameters, bool preResolved)
{
    if (program == nullptr)
        return;
    if (!preResolved)
    {
        kernel.images.clear();
        kernel.imageCompanions.clear();
        kernel.textures.clear();
        kernel.buffers.clear();
    }
    kernel.constantBuffers.clear();
    auto& gl = m_Api.gl;
    const GLuint name = program->program;
    // The glUniform1i calls below write to the current program, so this one has to be current
    // before any sampler unit is assigned.
    m_Api.UseProgram(name);
    GLint groups[3] = {0, 0, 0};
    gl.glGetProgramiv(name, GL_COMPUTE_WORK_GROUP_SIZE, groups);
    for (int i = 0; i < 3; ++i)
        kernel.threadGroupSize[i] = groups[i];

    // Uniform blocks, each bound at its own index; the shader's constant buffer of the name is made on
    // first sight and its members filled once.
    GLint blockCount = 0, blockNameLength = 0;
    gl.glGetProgramiv(name, GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
    gl.glGetProgramiv(name, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH, &blockNameLength);
    // GL's maximum length includes the terminator, so this buffer fits the longest name. The lower
    // limit of 1 keeps the buffer from being empty when the program has no blocks.
    std::string text(static_cast<size_t>(std::max(blockNameLength, 1)), '\0');
    std::vector<size_t> blockIndices; // into constantBuffers.entries: pointers move as it grows
    std::vector<bool> fillMembers;
    for (GLint i = 0; i < blockCount; ++i)
    {
        GLsizei length = 0;
        gl.glGetActiveUniformBlockName(name, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length, text.data());
        GLint size = 0;
        gl.glGetActiveUniformBlockiv(name, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        const int32_t blockName = PropertyName(NameFrom(text, length));
        size_t index = 0;
        // Linear search for a constant buffer already known by this name, perhaps from an earlier
        // kernel. If the index reaches the end, the block is new and is appended with the size GL
        // reports.
        while (index < constantBuffers.entries.size() && constantBuffers.entries[index].name != blockName)
            ++index;
        if (index == constantBuffers.entries.size())
            constantBuffers.entries.push_back({blockName, size, {}});
        blockIndices.push_back(index);
        // Whether to fill is decided before any member is added. Testing for emptiness in the
        // uniform loop instead would stop after the first member, and filling a block that another
        // kernel has described would list its members twice.
        fillMembers.push_back(constantBuffers.entries[index].members.empty());
        // Block i is bound at point i, and the same i is stored as the kernel's binding, so a
        // buffer bound to that point reaches this block.
        gl.glUniformBlockBinding(name, static_cast<GLuint>(i), static_cast<GLuint>(i));
        kernel.constantBuffers.push_back({blockName, -1, i, {-1, -1}});
    }

    GLint count = 0, maxLength = 0;
    gl.glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &count);
    gl.glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    text.assign(static_cast<size_t>(std::max(maxLength, 1)), '\0');
    int32_t unit = 0;
    std::vector<std::pair<int32_t, int32_t>> images; // name, unit
    for (GLint index = 0; index < count; ++index)
    {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl.glGetActiveUniform(name, static_cast<GLuint>(index), static_cast<GLsizei>(text.size()), &length, &size, &type, text.data());
        const std::string glName = NameFrom(text, length);
        // Built-in variables can show up among the active uniforms; they have no property to set,
        // so they are skipped along with names GL did not report.
        if (glName.empty() || glName.compare(0, 3, "gl_") == 0)
            continue;
        const GlslUniformName parsed = ParseGlslUniformName(glName, size, type);
        if (parsed.rejected)
            continue;
        // The location is asked for with GL's full name, not the parsed one. It is -1 for a
        // uniform that lives in a block, which is how the value branch below tells the two kinds
        // apart.
        const GLint location = gl.glGetUniformLocation(name, glName.c_str());
        if (SamplerDimension(type) > 0)
        {
            // Samplers get units 0, 1, 2 and so on in the order GL lists them. The choice is
            // written into the program here, so the kernel table has to record the same unit.
            gl.glUniform1i(location, unit);
            const int32_t samplerName = PropertyName(parsed.name);
            if (!preResolved)
                kernel.textures.push_back({samplerName, -1, unit, {-1, -1}});
            else if (ComputeBindingRecord* entry = FindBinding(kernel.textures, samplerName))
                *entry = {entry->name, entry->slot, unit, {-1, -1}};
            else if (ComputeBindingRecord* buffer = FindBinding(kernel.buffers, samplerName))
                *buffer = {buffer->name, buffer->slot, unit, {-1, -1}};
            ++unit;
            continue;
        }
        if (IsGLImageType(type))
        {
            GLint imageUnit = 0;
            // OpenGL ES fixes image units in the shader's layout and does not allow glUniform1i on
            // them, so the unit is read back instead of assigned.
            gl.glGetUniformiv(name, location, &imageUnit);
            images.push_back({PropertyName(parsed.name), imageUnit});
            continue;
        }
        GlslValueType valueType;
        uint8_t rows = 0, columns = 0;
        if (!DescribeValueType(parsed.glType, valueType, rows, columns))
            continue; // atomic counters and the like: bound through their buffers
        const int32_t valueName = PropertyName(parsed.name);
        // A loose uniform is set by location. A block member has none, so it falls through and is
        // recorded by its byte offset inside the block.
        if (location != -1)
        {
            parameters.entries.push_back(MakeParameter(valueName, valueType, location, parsed.arraySize, rows, columns));
            continue;
        }
        const GLuint uniformIndex = static_cast<GLuint>(index);
        GLint block = -1, offset = 0;
        gl.glGetActiveUniformsiv(name, 1, &uniformIndex, GL_UNIFORM_BLOCK_INDEX, &block);
        gl.glGetActiveUniformsiv(name, 1, &uniformIndex, GL_UNIFORM_OFFSET, &offset);
        // Skips values outside a block, such as those whose location and block index are both -1,
        // and blocks whose members an earlier kernel has already listed.
        if (block < 0 || static_cast<size_t>(block) >= blockIndices.size() || !fillMembers[static_cast<size_t>(block)])
            continue;
        // The offset takes the place of the location: a member 16 bytes into its block is stored
        // with location 16. The entry is reached by index because push_back in the block loop may
        // have moved the elements.
        constantBuffers.entries[blockIndices[static_cast<size_t>(block)]].members.push_back(
            MakeParameter(valueName, valueType, offset, parsed.arraySize, rows, columns));
    }

    if (preResolved)
    {
        // Walks backwards so that an erase shifts only entries already visited. The
        // test-then-decrement form also copes with an empty list, where counting an unsigned index
        // down to zero would wrap.
        for (size_t i = kernel.images.size(); i-- > 0;)
        {
            auto match = std::find_if(images.begin(), images.end(), [&](const std::pair<int32_t, int32_t>& image) { return image.first == kernel.images[i].name; });
            if (match == images.end())
            {
                // The linked program does not use this image, so its record goes. The companion at
                // the same index goes with it, because the two lists are read in parallel.
                kernel.images.erase(kernel.images.begin() + static_cast<std::ptrdiff_t>(i));
                if (i < kernel.imageCompanions.size())
                    kernel.imageCompanions.erase(kernel.imageCompanions.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // Only the low 16 bits hold the unit; the high bits are flags and must survive. A
            // binding of 0x80000002 matched to unit 5 becomes 0x80000005.
            const uint32_t word = (static_cast<uint32_t>(kernel.images[i].binding) & 0xFFFF0000u) | (static_cast<uint32_t>(match->second) & 0xFFFFu);
            kernel.images[i].binding = static_cast<int32_t>(word);
            if (i < kernel.imageCompanions.size())
                kernel.imageCompanions[i] = match->second;
        }
    }
    else
        for (const auto& image : images)
        {
            kernel.images.push_back({image.first, -1, image.second, {-1, -1}});
            kernel.imageCompanions.push_back(-1);
        }

    // Storage buffers, at the bindings the program declares.
    GLint storageCount = 0, storageNameLength = 0;
    gl.glGetProgramInterfaceiv(name, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &storageCount);
    gl.glGetProgramInterfaceiv(name, GL_SHADER_STORAGE_BLOCK, GL_MAX_NAME_LENGTH, &storageNameLength);
    text.assign(static_cast<size_t>(std::max(storageNameLength, 1)), '\0');
    for (GLint i = 0; i < storageCount; ++i)
    {
        GLsizei length = 0;
        gl.glGetProgramResourceName(name, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length, text.data());
        const GLenum property = GL_BUFFER_BINDING;
        GLint binding = 0;
        gl.glGetProgramResourceiv(name, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), 1, &property, 1, nullptr, &binding);
        const int32_t bufferName = PropertyName(NameFrom(text, length));
        // Storage bindings come from the shader's layout, so they are copied and not assigned. In
        // a pre-resolved kernel, a block with no matching record is ignored.
        if (!preResolved)
            kernel.buffers.push_back({bufferName, -1, binding, {-1, -1}});
        else if (ComputeBindingRecord* entry = FindBinding(kernel.buffers, bufferName))
            entry->binding = binding;
    }
}

// Takes the handle by reference and nulls it, so a second call with the same variable does
// nothing.
void GfxDeviceGLES::DestroyComputeProgram(ComputeProgramHandle& program)
{
    if (program == nullptr)
        return;
    DeleteGLProgram(m_Api, program->program);
    OrvixDelete(program, kMemGfxDevice);
    program = nullptr;
}

// Runs the program on the resources bound so far. Binding only records which barriers are needed;
// the flush here issues them, so it has to stand between the last bind and the dispatch.
void GfxDeviceGLES::DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z)
{
    if (program == nullptr)
        return;
    m_Api.UseProgram(program->program);
    m_Barriers.SetMask(kBarrierMaskDispatch);
    m_Barriers.Flush(m_Api);
    m_Api.Dispatch(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z));
}

// As the direct dispatch, but the group counts are read by the GPU from a buffer at a byte offset.
// Nothing runs if the program is null or the buffer id is unknown.
void GfxDeviceGLES::DispatchComputeProgramIndirect(ComputeProgramHandle program, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    ComputeBufferGLES* arguments = program != nullptr ? FindComputeBuffer(argsBuffer) : nullptr;
    if (arguments == nullptr)
        return;
    DataBufferGLES* storage = EnsureComputeStorage(*arguments);
    // The counts may have been written by an earlier shader. The command need is recorded before
    // the flush, and the mask below gains the matching bit because the plain dispatch mask is
    // widened by it for this case.
    m_Barriers.NeedIfWrittenAfter(kBarrierCommand, arguments->lastWrite);
    m_Api.UseProgram(program->program);
    m_Barriers.SetMask(kBarrierMaskDispatch | BarrierStateGLES::Bit(kBarrierCommand));
    m_Barriers.Flush(m_Api);
    // Tells the pool that the GPU is about to read this storage, which the pool's in-flight check
    // relies on before storage is rewritten.
    GetBufferPool().MarkUsed(*storage);
    m_Api.DispatchIndirect(storage->name, argsOffset);
}

// Sets one loose uniform from raw bytes. The setters are the glProgramUniform family, which name
// their program, so the current program is neither needed nor changed.
void GfxDeviceGLES::SetComputeUniform(ComputeProgramHandle program, const ComputeParameterRecord& parameter, size_t size, const void* data)
{
    if (program == nullptr || data == nullptr)
        return;
    const int32_t rows = parameter.rows, columns = parameter.columns;
    if (columns < 1 || columns > 4 || rows < 1 || rows > 4 || parameter.arraySize < 1)
        return;
    // Sizes are compared in four-byte elements: a 4 by 4 matrix array of 2 expects 32 elements, or
    // 128 bytes. Extra data is dropped with a warning because the count passed to GL comes from
    // the record; too little is refused, since GL would read past the end of the data.
    const int64_t expected = static_cast<int64_t>(rows) * columns * parameter.arraySize;
    const int64_t given = static_cast<int64_t>(size / 4);
    if (given > expected)
        WarningStringFormat("ComputeShader: Trying to set uniform with %i elements whereas only %i were expected. The excess data is being discarded.",
            static_cast<int32_t>(given), static_cast<int32_t>(expected));
    else if (given < expected)
    {
        ErrorStringFormat("ComputeShader: Trying to set uniform with %i elements whereas %i were expected. Could not set uniform.", static_cast<int32_t>(given),
            static_cast<int32_t>(expected));
        return;
    }
    auto& gl = m_Api.gl;
    const GLuint name = program->program;
    const GLint location = parameter.location;
    const GLsizei count = parameter.arraySize;
    const float* f = static_cast<const float*>(data);
    if (parameter.baseType == 1)
    {
        const GLint* v = static_cast<const GLint*>(data);
        void (*const setters[4])(GLuint, GLint, GLsizei, const GLint*) = {gl.glProgramUniform1iv, gl.glProgramUniform2iv, gl.glProgramUniform3iv,
            gl.glProgramUniform4iv};
        // The column count selects the setter: 3 columns with an array size of 2 calls
        // glProgramUniform3iv with a count of 2.
        setters[columns - 1](name, location, count, v);
        return;
    }
    if (parameter.baseType == 2)
    {
        const GLuint* v = static_cast<const GLuint*>(data);
        void (*const setters[4])(GLuint, GLint, GLsizei, const GLuint*) = {gl.glProgramUniform1uiv, gl.glProgramUniform2uiv, gl.glProgramUniform3uiv,
            gl.glProgramUniform4uiv};
        setters[columns - 1](name, location, count, v);
        return;
    }
    if (rows == 1)
    {
        void (*const setters[4])(GLuint, GLint, GLsizei, const GLfloat*) = {gl.glProgramUniform1fv, gl.glProgramUniform2fv, gl.glProgramUniform3fv,
            gl.glProgramUniform4fv};
        setters[columns - 1](name, location, count, f);
        return;
    }
    typedef void (*MatrixSetter)(GLuint, GLint, GLsizei, GLboolean, const GLfloat*);
    // Indexed by rows minus 2 and columns minus 1, since single rows were handled above. Rows
    // count the vectors and columns their components: 2 rows of 3 columns picks
    // glProgramUniformMatrix2x3fv, which reads six floats per matrix. The null first column makes
    // a one-column matrix a no-op.
    const MatrixSetter matrices[3][4] = {
        {nullptr, gl.glProgramUniformMatrix2fv, gl.glProgramUniformMatrix2x3fv, gl.glProgramUniformMatrix2x4fv},
        {nullptr, gl.glProgramUniformMatrix3x2fv, gl.glProgramUniformMatrix3fv, gl.glProgramUniformMatrix3x4fv},
        {nullptr, gl.glProgramUniformMatrix4x2fv, gl.glProgramUniformMatrix4x3fv, gl.glProgramUniformMatrix4fv},
    };
    if (const MatrixSetter setter = matrices[rows - 2][columns - 1])
        setter(name, location, count, GL_FALSE, f);
}

// Compute constant buffers: pooled uniform buffers behind opaque handles.
struct ComputeConstantBuffer
{
    // Null while the handle has no storage, as after ReleaseComputeStorage; the next update takes
    // a buffer from the pool and fills it.
    DataBufferGLES* buffer;
    // The requested size, kept so that storage can be taken again at the same size after the old
    // buffer has gone.
    uint32_t size;
};

// Makes one handle per requested size and registers it in m_ComputeConstantBuffers, the set the
// update and destroy calls check handles against. Without compute support each output entry is set
// to null.
void GfxDeviceGLES::CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ComputeConstantBuffer** out)
{
    const bool compute = (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute) != 0;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = nullptr;
        if (!compute)
            continue;
        ComputeConstantBuffer* handle = OrvixNew<ComputeConstantBuffer>(kMemGfxDevice);
        handle->size = sizes[i];
        handle->buffer = GetBufferPool().Acquire(sizes[i], 8, false);
        m_ComputeConstantBuffers.insert(handle);
        out[i] = handle;
    }
}

void GfxDeviceGLES::DestroyComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers)
{
    for (int32_t i = 0; i < count; ++i)
    {
        auto found = m_ComputeConstantBuffers.find(buffers[i]);
        // Null entries and handles not in the set are passed over, so an array may be partly
        // filled or hold handles that were already destroyed.
        if (buffers[i] == nullptr || found == m_ComputeConstantBuffers.end())
            continue;
        if ((*found)->buffer)
            ReleaseToPool((*found)->buffer);
        OrvixDelete(*found, kMemGfxDevice);
        m_ComputeConstantBuffers.erase(found);
        buffers[i] = nullptr;
    }
}

// Uploads changed constant buffers and binds them to their points. A negative bind point or an
// unregistered handle is skipped, and an unchanged buffer is still bound because another kernel
// may have used the point since.
void GfxDeviceGLES::UpdateComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers, uint32_t dirtyMask, size_t, const uint8_t* data,
    const uint32_t* sizes, const uint32_t* offsets, const int32_t* bindPoints)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (bindPoints[i] < 0 || m_ComputeConstantBuffers.count(buffers[i]) == 0)
            continue;
        ComputeConstantBuffer& handle = *buffers[i];
        // A buffer without storage (new, or after a lost context) takes the values whatever the mask says.
        if ((dirtyMask & (1u << (i % 32))) || !handle.buffer)
        {
            // A buffer the GPU may still read is exchanged, never overwritten.
            if (handle.buffer && GetBufferPool().IsInFlight(*handle.buffer))
            {
                ReleaseToPool(handle.buffer);
                handle.buffer = nullptr;
            }
            if (!handle.buffer)
                handle.buffer = GetBufferPool().Acquire(handle.size, 8, false);
            // The copy is limited to the buffer's real size, so a caller's larger size cannot
            // write past the storage.
            GetBufferPool().Upload(*handle.buffer, 0, std::min<uint64_t>(sizes[i], handle.buffer->size), data + offsets[i]);
        }
        GetBufferPool().EnsureSize(*handle.buffer, handle.size);
        GetBufferPool().MarkUsed(*handle.buffer);
        m_Api.BindUniformBuffer(bindPoints[i], handle.buffer->name);
    }
}

// Binds a kernel's textures, input buffers and outputs ahead of a dispatch. Inputs are bound as
// not written and outputs as written, which decides whether the buffer's write stamp moves forward
// and later readers get a barrier.
void GfxDeviceGLES::UpdateComputeResources(const ComputeResourceBindings& bindings)
{
    for (int32_t i = 0; i < bindings.textureCount; ++i)
    {
        const TextureID id = bindings.textures[i];
        TextureGLES* record = id != 0 ? m_Textures.Find(id) : nullptr;
        if (record == nullptr || record->name == 0 || record->name == kGLNoName)
            continue;
        m_Barriers.NeedIfWrittenAfter(kBarrierTextureFetch, record->lastWrite);
        // A kernel's sampler descriptions run beside its textures; a texture without one samples by its own settings.
        const uint32_t key = bindings.samplers && i < bindings.samplerCount ? bindings.samplers[i] : kGLNoSamplerKey;
        // The unit is in the low 16 bits of the binding, so flag bits above it are masked away.
        m_TextureUnits.Bind(m_Api, m_Samplers, bindings.textureBindings[i] & 0xFFFF, record->name, record->target, key);
    }
    for (int32_t i = 0; i < bindings.bufferCount; ++i)
        BindComputeBuffer(bindings.buffers[i], static_cast<uint32_t>(bindings.bufferBindings[i]),
            bindings.bufferCounters ? bindings.bufferCounters[i] : kComputeNoCounter, true, false);
    for (int32_t i = 0; i < bindings.uavCount; ++i)
    {
        const uint32_t binding = static_cast<uint32_t>(bindings.uavBindings[i]);
        // Outputs mix textures and buffers in one list, and the flag in the binding tells them
        // apart. The mask drops the top bit to leave the image unit.
        if (binding & kComputeBindingTexture)
            BindRandomWriteTexture(static_cast<TextureID>(bindings.uavs[i]), static_cast<int32_t>(binding & 0x7FFFFFFFu));
        else
            BindComputeBuffer(bindings.uavs[i], binding, bindings.uavCounters ? bindings.uavCounters[i] : kComputeNoCounter, true, true);
    }
}

// Registers a buffer under a caller-chosen id with storage of its own, plus four bytes when it has
// a counter. Returns false for id 0, size 0 or a device without compute.
bool GfxDeviceGLES::CreateComputeBuffer(ComputeBufferID id, size_t size, bool counter, bool indirectArguments)
{
    if (id == 0 || size == 0 || !(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute))
        return false;
    // An id in use is destroyed first; overwriting the map entry would otherwise lose the old
    // record and its storage, and could leave a counter slot pointing at it.
    DestroyComputeBuffer(id);
    ComputeBufferGLES* record = OrvixNew<ComputeBufferGLES>(kMemGfxDevice);
    record->size = size;
    record->indirectArguments = indirectArguments;
    record->data = GetBufferPool().Acquire(size, 9, true);
    record->hasCounter = counter;
    if (counter)
        record->counter = GetBufferPool().Acquire(4, 9, true);
    m_ComputeBuffers[id] = record;
    return true;
}

// Returns null for id 0 and for unknown ids, which the callers treat as nothing to do.
ComputeBufferGLES* GfxDeviceGLES::FindComputeBuffer(ComputeBufferID buffer)
{
    auto found = buffer != 0 ? m_ComputeBuffers.find(buffer) : m_ComputeBuffers.end();
    return found != m_ComputeBuffers.end() ? found->second : nullptr;
}

// Exposes a device buffer to compute under the id in its description. The record keeps a plain
// pointer to the buffer and no storage of its own, so the record has to be destroyed before the
// buffer is.
void GfxDeviceGLES::RegisterComputeBuffer(BufferGLES& buffer)
{
    const ComputeBufferID id = static_cast<ComputeBufferID>(buffer.GetDesc().skinningID);
    if (id == 0 || !buffer.IsCompute() || !buffer.GetDataBuffer())
        return;
    DestroyComputeBuffer(id);
    ComputeBufferGLES* record = OrvixNew<ComputeBufferGLES>(kMemGfxDevice);
    record->owner = &buffer;
    record->size = buffer.GetBufferSize();
    record->hasCounter = buffer.GetCounterBuffer() != nullptr;
    m_ComputeBuffers[id] = record;
}

// Returns the buffer's private four-byte counter, taking it from the pool if needed, or null when
// the buffer has no counter. While atomicSlot is 0 or more, the current value is in the shared
// buffer and this copy may be behind.
DataBufferGLES* GfxDeviceGLES::EnsureCounterStorage(ComputeBufferGLES& buffer)
{
    if (!buffer.hasCounter)
        return nullptr;
    if (buffer.owner)
        return buffer.owner->GetCounterBuffer();
    if (!buffer.counter)
        buffer.counter = GetBufferPool().Acquire(4, 9, true);
    GetBufferPool().EnsureSize(*buffer.counter, 4);
    return buffer.counter;
}

// Returns the storage to use now. Callers ask again on each use instead of keeping the pointer,
// because pooled storage may have been released and a device buffer may have changed its own.
DataBufferGLES* GfxDeviceGLES::EnsureComputeStorage(ComputeBufferGLES& buffer)
{
    // A device buffer's storage follows the buffer when a write exchanges it for a fresh one.
    if (buffer.owner)
        return buffer.owner->GetDataBuffer();
    if (!buffer.data)
        buffer.data = GetBufferPool().Acquire(buffer.size, 9, true);
    GetBufferPool().EnsureSize(*buffer.data, buffer.size);
    return buffer.data;
}

void GfxDeviceGLES::DestroyComputeBuffer(ComputeBufferID buffer)
{
    auto found = m_ComputeBuffers.find(buffer);
    if (found == m_ComputeBuffers.end())
        return;
    ComputeBufferGLES* record = found->second;
    m_ComputeBuffers.erase(found);
    // The shared counter slots hold plain pointers to records, so they are cleared before the
    // record is deleted; BindComputeCounter would otherwise write a displaced value through a dead
    // pointer.
    for (ComputeBufferGLES*& owner : m_CounterOwners)
        if (owner == record)
            owner = nullptr;
    // Null for a record with an owner, whose storage belongs to the device buffer and stays with
    // it.
    if (record->data)
        ReleaseToPool(record->data);
    if (record->counter)
        ReleaseToPool(record->counter);
    if (record->texture != 0)
        DeleteTexture(static_cast<TextureID>(record->texture));
    OrvixDelete(record, kMemGfxDevice);
}

// Hands pooled storage back. Without destroy, the records and handles stay valid and take new
// storage on their next use, though their contents are not carried over; with destroy, they are
// deleted as well.
void GfxDeviceGLES::ReleaseComputeStorage(bool destroy)
{
    for (auto& entry : m_ComputeBuffers)
    {
        ComputeBufferGLES& record = *entry.second;
        if (record.data)
            ReleaseToPool(record.data);
        if (record.counter)
            ReleaseToPool(record.counter);
        // Fresh storage is taken on the next use, from the pool the new context fills.
        record.data = nullptr;
        record.counter = nullptr;
        // The shared buffer is released below, so no counter may claim a slot in it. At -1 the
        // next bind loads the value from the buffer's own counter.
        record.atomicSlot = -1;
        if (destroy)
            OrvixDelete(entry.second, kMemGfxDevice);
    }
    for (ComputeConstantBuffer* handle : m_ComputeConstantBuffers)
    {
        if (handle->buffer)
            ReleaseToPool(handle->buffer);
        handle->buffer = nullptr;
        if (destroy)
            OrvixDelete(handle, kMemGfxDevice);
    }
    if (destroy)
    {
        // The loops above deleted the records but left their pointers in the containers, so both
        // containers are emptied before anything can look them up.
        m_ComputeBuffers.clear();
        m_ComputeConstantBuffers.clear();
    }
    if (m_SharedCounters)
        ReleaseToPool(m_SharedCounters);
    m_SharedCounters = nullptr;
    for (ComputeBufferGLES*& owner : m_CounterOwners)
        owner = nullptr;
}

// Binds a compute buffer as storage block, sampled buffer texture or image, depending on the
// binding's top bits, and then its counter if one is given. The written flag stamps the buffer for
// later barriers.
void GfxDeviceGLES::BindComputeBuffer(ComputeBufferID handle, uint32_t binding, intptr_t counterInfo, bool markUsed, bool written)
{
    ComputeBufferGLES* record = FindComputeBuffer(handle);
    if (record == nullptr)
        return;
    DataBufferGLES* storage = EnsureComputeStorage(*record);
    // A buffer bound for its counter alone has no data binding.
    if (binding == kComputeBindingNone)
        ;
    else if (binding & 0xC0000000u)
    {
        // Through a buffer texture: a float4 view of the storage, made once. Without buffer textures
        // nothing is bound, but the buffer's use, writes and counter are kept as for any binding.
        const bool viewable = GetGraphicsCaps().gles.hasTextureBuffer && m_Api.gl.glTexBuffer != nullptr;
        if (viewable && record->texture == 0)
        {
            record->texture = static_cast<int32_t>(CreateTextureID());
            TextureGLES& view = m_Textures.FindOrCreate(static_cast<TextureID>(record->texture), GL_TEXTURE_BUFFER);
            view.format = 49;
            view.internalFormat = m_Api.translate.Get(49).internalFormat;
            AttachGLTextureBuffer(m_Api, view.name, view.internalFormat, storage->name);
        }
        if (!viewable)
            ;
        else if (binding & kComputeBindingTexture)
        {
            if (TextureGLES* view = m_Textures.Find(static_cast<TextureID>(record->texture)))
            {
                m_Barriers.NeedIfWrittenAfter(kBarrierTextureFetch, record->lastWrite);
                m_Api.BindTexture(static_cast<int32_t>(binding & 0xFFFFu), view->name, GL_TEXTURE_BUFFER);
            }
        }
        else
            BindRandomWriteTexture(static_cast<TextureID>(record->texture), static_cast<int32_t>(binding & 0x3FFFFFFFu));
    }
    else
        m_Api.BindBufferBase(kGLBufferBaseStorage, static_cast<int32_t>(binding), storage->name);
    if (markUsed)
        GetBufferPool().MarkUsed(*storage);
    // Judged against the write before this bind, so it precedes the new stamp below. It is asked
    // for reads as well, since a read after a shader write needs the barrier too.
    m_Barriers.NeedIfWrittenAfter(kBarrierShaderStorage, record->lastWrite);
    if (record->indirectArguments)
        m_Barriers.NeedIfWrittenAfter(kBarrierCommand, record->lastWrite);
    if (written)
        record->lastWrite = m_Barriers.Sequence() + 1;
    // The packed value holds the counter's binding in the high 32 bits and its byte offset in the
    // low 32. 0x0000000200000008 means binding 2, offset 8; a negative half means no counter.
    const int32_t counterBinding = static_cast<int32_t>(static_cast<uint64_t>(counterInfo) >> 32);
    const int32_t counterOffset = static_cast<int32_t>(static_cast<uint64_t>(counterInfo) & 0xFFFFFFFFu);
    if (counterBinding >= 0 && counterOffset >= 0 && EnsureCounterStorage(*record) != nullptr)
        BindComputeCounter(*record, counterBinding, counterOffset);
}

namespace
{
// Both numbers must be zero or more, since 0 is a valid binding and a valid offset; if either is
// negative the buffer is bound without a counter.
intptr_t CounterInfo(const BufferParameter& p) { return p.extra[0] < 0 || p.extra[1] < 0 ? kComputeNoCounter : MakeComputeCounterInfo(p.extra[0], p.extra[1]); }
} // namespace

// Binds a buffer that a draw's program reads, translating the reflected parameter into the form
// BindComputeBuffer takes. It is bound as not written, so the write stamp stays put.
void GfxDeviceGLES::BindProgramBuffer(uint32_t handle, const BufferParameter& parameter)
{
    // Binding -1: a counter without a storage block.
    const uint32_t binding = parameter.index == -1 ? kComputeBindingNone : static_cast<uint32_t>(parameter.index);
    BindComputeBuffer(static_cast<ComputeBufferID>(handle), binding, CounterInfo(parameter), true, false);
}

void GfxDeviceGLES::BindRandomWriteTargetsForDraw()
{
    // Buffer slots the program declares a storage block for, with the counter it lists for the slot.
    int32_t storageSlots = 0;
    if (m_ProgramParams)
        for (const BufferParameter& p : m_ProgramParams->bufferParams)
            if (p.index >= 0 && !(static_cast<uint32_t>(p.index) & 0x40000000u))
                storageSlots = std::max(storageSlots, p.index + 1);
    for (int32_t slot = 0; slot <= m_RandomWrites.highest; ++slot)
    {
        if (m_RandomWrites.textures[slot] != 0)
            BindRandomWriteTexture(static_cast<TextureID>(m_RandomWrites.textures[slot]), slot);
        else if (m_RandomWrites.buffers[slot] != 0 && slot < storageSlots)
        {
            intptr_t counter = kComputeNoCounter;
            // Reading m_ProgramParams without a test is sound here: storageSlots stays 0 when it
            // is null, and then no slot passes the condition above.
            for (const BufferParameter& p : m_ProgramParams->bufferParams)
                if (p.index == slot)
                    counter = CounterInfo(p);
            BindComputeBuffer(m_RandomWrites.buffers[slot], static_cast<uint32_t>(slot), counter, false, true);
        }
    }
}

// Counters live in one shared buffer while shaders use them, each at the byte offset its shader expects,
// so one atomic-counter binding serves them all; a counter displaced from its slot goes back to its own
// buffer first.
void GfxDeviceGLES::BindComputeCounter(ComputeBufferGLES& buffer, int32_t binding, int32_t offset)
{
    // Counters are four bytes each, so offset 12 is slot 3. The caller has already ruled out
    // negative offsets.
    const int32_t slot = offset / 4;
    if (slot >= kSharedCounterSlots)
        return;
    buffer.counterBinding = binding;
    buffer.counterOffset = offset;
    if (!m_SharedCounters)
        m_SharedCounters = GetBufferPool().Acquire(kSharedCounterSlots * 4, kDataBufferUsageCounterStorage, true);
    GetBufferPool().EnsureSize(*m_SharedCounters, kSharedCounterSlots * 4);
    ComputeBufferGLES* owner = m_CounterOwners[slot];
    if (owner != nullptr && owner != &buffer)
    {
        // The displaced counter's last shader increments must be visible before the copy reads
        // them, so this barrier is issued at once and not left for the flush. Its value then goes
        // from the shared slot to offset 0 of the owner's own buffer.
        m_Barriers.Immediate(m_Api, kBarrierAtomicCounter, owner->counterWrite);
        GetBufferPool().CopyFrom(*EnsureCounterStorage(*owner), *m_SharedCounters, static_cast<uint64_t>(slot) * 4, 0, 4);
        owner->atomicSlot = -1;
        m_CounterOwners[slot] = nullptr;
    }
    if (owner != &buffer)
    {
        m_Barriers.Immediate(m_Api, kBarrierAtomicCounter, buffer.counterWrite);
        // A counter already in another slot has its current value there, so it moves inside the
        // shared buffer: from slot 1 to slot 3 copies bytes 4 to 7 onto 12 to 15. A counter
        // without a slot is loaded from its own buffer.
        if (buffer.atomicSlot >= 0)
            GetBufferPool().CopyFrom(*m_SharedCounters, *m_SharedCounters, static_cast<uint64_t>(buffer.atomicSlot) * 4, static_cast<uint64_t>(slot) * 4, 4);
        else
            GetBufferPool().CopyFrom(*m_SharedCounters, *EnsureCounterStorage(buffer), 0, static_cast<uint64_t>(slot) * 4, 4);
    }
    else
        m_Barriers.NeedIfWrittenAfter(kBarrierAtomicCounter, buffer.counterWrite);
    buffer.counterWrite = m_Barriers.Sequence();
    // Gives up the old slot before atomicSlot is overwritten, and only if that slot still names
    // this buffer. Two slots naming one buffer would make a later displacement copy back an
    // outdated value.
    if (buffer.atomicSlot >= 0 && buffer.atomicSlot != slot && m_CounterOwners[buffer.atomicSlot] == &buffer)
        m_CounterOwners[buffer.atomicSlot] = nullptr;
    buffer.atomicSlot = slot;
    m_CounterOwners[slot] = &buffer;
    GetBufferPool().MarkUsed(*m_SharedCounters);
    m_Api.BindBufferBase(kGLBufferBaseAtomicCounter, static_cast<int32_t>(binding), m_SharedCounters->name);
}

// Writes CPU data into a compute buffer after waiting out earlier shader writes with an immediate
// barrier. A size of 0 stands for the buffer's full size, which fits only at offset 0.
void GfxDeviceGLES::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size, size_t offset)
{
    ComputeBufferGLES* record = FindComputeBuffer(buffer);
    if (record == nullptr || data == nullptr)
        return;
    if (size == 0)
        size = record->size;
    // The offset is tested first so that the subtraction cannot wrap, and subtracting avoids the
    // overflow that offset plus size could have. In a 64-byte buffer, 32 bytes at offset 48 are
    // refused because only 16 remain.
    if (offset > record->size || size > record->size - offset)
    {
        ErrorStringFormat("Compute buffer %d holds %llu bytes; a write of %zu at %zu is refused.", buffer, static_cast<unsigned long long>(record->size), size,
            offset);
        return;
    }
    m_Barriers.Immediate(m_Api, kBarrierBufferUpdate, record->lastWrite);
    DataBufferGLES* storage = EnsureComputeStorage(*record);
    GetBufferPool().Upload(*storage, offset, size, data);
    record->lastWrite = m_Barriers.Sequence();
    m_Barriers.NeedIfWrittenAfter(kBarrierBufferUpdate, record->lastWrite);
}

// Copies buffer contents to CPU memory. A bad range, a size of 0 or a failed mapping returns
// quietly and leaves the destination untouched, so a caller cannot tell from the call whether data
// arrived.
void GfxDeviceGLES::GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t size, size_t offset)
{
    ComputeBufferGLES* record = FindComputeBuffer(buffer);
    if (record == nullptr || destination == nullptr || offset > record->size || size > record->size - offset || size == 0)
        return;
    // Shader writes have to be made visible before the map, so the barrier is issued immediately
    // here.
    m_Barriers.Immediate(m_Api, kBarrierBufferUpdate, record->lastWrite);
    DataBufferGLES* storage = EnsureComputeStorage(*record);
    DataBufferPoolGLES& pool = GetBufferPool();
    // Mapped for reading only, the unmap leaves the write frame alone; a refused mapping has nothing to unmap.
    if (const void* mapped = pool.Map(*storage, offset, size, GL_MAP_READ_BIT))
    {
        memcpy(destination, mapped, size);
        pool.Unmap(*storage);
    }
}

// Sets a counter's value from the CPU. It is written to the buffer's own copy and, while the
// counter holds a shared slot, to that slot as well, since shaders use the shared one.
void GfxDeviceGLES::SetComputeBufferCounterValue(ComputeBufferID buffer, uint32_t value)
{
    ComputeBufferGLES* record = FindComputeBuffer(buffer);
    DataBufferGLES* counter = record ? EnsureCounterStorage(*record) : nullptr;
    if (counter == nullptr)
        return;
    GetBufferPool().Upload(*counter, 0, 4, &value);
    if (record->atomicSlot >= 0 && m_SharedCounters)
    {
        m_Barriers.Immediate(m_Api, kBarrierAtomicCounter, record->counterWrite);
        GetBufferPool().Upload(*m_SharedCounters, static_cast<uint64_t>(record->atomicSlot) * 4, 4, &value);
    }
}

// Copies a buffer's counter into another buffer as four bytes, for instance as a count in indirect
// arguments. It needs a counter that has been bound before, and room at the target: in a 16-byte
// buffer offset 12 fits and 13 does not.
void GfxDeviceGLES::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destinationOffset)
{
    ComputeBufferGLES* from = FindComputeBuffer(source);
    ComputeBufferGLES* to = FindComputeBuffer(destination);
    if (from == nullptr || to == nullptr || EnsureCounterStorage(*from) == nullptr || from->counterBinding < 0 || !m_SharedCounters ||
        destinationOffset > to->size || to->size - destinationOffset < 4)
        return;
    m_Barriers.Immediate(m_Api, kBarrierBufferUpdate, from->lastWrite);
    m_Barriers.Immediate(m_Api, kBarrierAtomicCounter, from->lastWrite);
    m_Barriers.Immediate(m_Api, kBarrierBufferUpdate, to->lastWrite);
    DataBufferGLES* storage = EnsureComputeStorage(*to);
    // The value is read from wherever it currently lives: the shared buffer while the source still
    // owns its slot, or its own buffer once it has been displaced.
    if (from->atomicSlot >= 0 && m_CounterOwners[from->atomicSlot] == from)
        GetBufferPool().CopyFrom(*storage, *m_SharedCounters, static_cast<uint64_t>(from->counterOffset), destinationOffset, 4);
    else
        GetBufferPool().CopyFrom(*storage, *EnsureCounterStorage(*from), 0, destinationOffset, 4);
    to->lastWrite = m_Barriers.Sequence();
}

// Returns the GL buffer name widened to a pointer, not an address to read from. It does not take
// new storage, so a buffer whose storage has been released gives null until its next use.
void* GfxDeviceGLES::GetNativeComputeBufferPointer(ComputeBufferID buffer)
{
    ComputeBufferGLES* record = FindComputeBuffer(buffer);
    const DataBufferGLES* storage = record ? (record->owner ? record->owner->GetDataBuffer() : record->data) : nullptr;
    return storage ? reinterpret_cast<void*>(static_cast<uintptr_t>(storage->name)) : nullptr;
}
