/*
 * Turns GLSL text into linked GL programs, learns from the driver which inputs they read, and
 * feeds them values at draw time. GlslProgramGLES::Create splits the text into stages, compiles
 * and links them, then reflects uniforms, blocks, samplers and buffers into m_Parameters, from
 * which the uniform cache is laid out. At draw time Bind makes the program current and ApplyValues
 * walks a packed parameter stream whose records index those same parameter lists, so the program
 * has to be current before values are sent. BlitProgramGLES is a separate small program that
 * copies a texture with one triangle and carries its own buffers and render states. Both share the
 * free helpers for compiling, linking and deleting, which mark a deleted GL name with kGLNoName.
 */
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslSourceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace
{
// Indexed by the stage number passed to CompileGLShader, so the order here has to match the
// kGLStage constants.
const GLenum kStageTypes[] = {GL_VERTEX_SHADER, GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER};

// Two values mean "no object": 0, which GL itself never hands out for a shader or program, and
// kGLNoName, which the delete helpers leave behind.
bool IsNoName(GLuint name) { return name == 0 || name == kGLNoName; }
} // namespace

// Doubles as the test for "is this a sampler": ReflectUniforms treats a result above 0 as a
// sampler and lets -1 fall through to the plain value types. A sampler type missing from the
// switch would therefore get no texture unit.
int32_t SamplerDimension(GLenum type)
{
    switch (type)
    {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_MULTISAMPLE:
    case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_2D_MULTISAMPLE:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE:
    case GL_SAMPLER_EXTERNAL_OES: return 2;
    case GL_SAMPLER_3D:
    case GL_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_3D: return 3;
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_CUBE: return 4;
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY: return 5;
    case GL_SAMPLER_CUBE_MAP_ARRAY: return 6;
    case GL_SAMPLER_BUFFER:
    case GL_INT_SAMPLER_BUFFER:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER: return 7;
    default: return -1;
    }
}

namespace
{
// Has to equal what SamplerDimension returns for the buffer samplers; ReflectUniforms compares the
// two to choose between a buffer and a texture parameter.
constexpr int32_t kBufferTextureDimension = 7;
// Top bit of a binding, marking it as the texture unit of a buffer texture rather than a storage
// buffer binding: unit 3 is stored as 0x80000003.
constexpr uint32_t kBufferTextureBinding = 0x80000000u;
// Conversions up to this size stay on the stack.
constexpr size_t kStackConversionBytes = 2000;
} // namespace

// Looks the GL type up in a table and leaves the outputs untouched when it returns false. GL names
// matrices columns first, so GL_FLOAT_MAT2x3 has 2 columns of 3 and is entered as rows 3, columns
// 2. A vector is one row: GL_FLOAT_VEC3 gives rows 1, columns 3.
bool DescribeValueType(GLenum type, GlslValueType& valueType, uint8_t& rows, uint8_t& columns)
{
    struct Entry
    {
        GLenum type;
        GlslValueType valueType;
        uint8_t rows, columns;
    };
    static const Entry kEntries[] = {
        {GL_FLOAT, kGlslFloat, 1, 1}, {GL_FLOAT_VEC2, kGlslFloat, 1, 2}, {GL_FLOAT_VEC3, kGlslFloat, 1, 3}, {GL_FLOAT_VEC4, kGlslFloat, 1, 4},
        {GL_INT, kGlslInt, 1, 1}, {GL_INT_VEC2, kGlslInt, 1, 2}, {GL_INT_VEC3, kGlslInt, 1, 3}, {GL_INT_VEC4, kGlslInt, 1, 4},
        {GL_UNSIGNED_INT, kGlslUInt, 1, 1}, {GL_UNSIGNED_INT_VEC2, kGlslUInt, 1, 2}, {GL_UNSIGNED_INT_VEC3, kGlslUInt, 1, 3}, {GL_UNSIGNED_INT_VEC4, kGlslUInt, 1, 4},
        {GL_BOOL, kGlslBool, 1, 1}, {GL_BOOL_VEC2, kGlslBool, 1, 2}, {GL_BOOL_VEC3, kGlslBool, 1, 3}, {GL_BOOL_VEC4, kGlslBool, 1, 4},
        {GL_FLOAT_MAT2, kGlslFloat, 2, 2}, {GL_FLOAT_MAT3, kGlslFloat, 3, 3}, {GL_FLOAT_MAT4, kGlslFloat, 4, 4},
        {GL_FLOAT_MAT2x3, kGlslFloat, 3, 2}, {GL_FLOAT_MAT2x4, kGlslFloat, 4, 2}, {GL_FLOAT_MAT3x2, kGlslFloat, 2, 3},
        {GL_FLOAT_MAT3x4, kGlslFloat, 4, 3}, {GL_FLOAT_MAT4x2, kGlslFloat, 2, 4}, {GL_FLOAT_MAT4x3, kGlslFloat, 3, 4},
    };
    for (const Entry& e : kEntries)
        if (e.type == type)
        {
            valueType = e.valueType;
            rows = e.rows;
            columns = e.columns;
            return true;
        }
    return false;
}

// Starts a compile without asking for its result; CheckGLShaderCompiled does that later. The
// source must be null-terminated because no length is passed, and GL copies it during
// glShaderSource, so a temporary string's c_str() is enough.
GLuint CompileGLShader(GLApi& api, int32_t stage, const char* source)
{
    const GLuint shader = api.gl.glCreateShader(kStageTypes[stage]);
    api.gl.glShaderSource(shader, 1, &source, nullptr);
    api.gl.glCompileShader(shader);
    return shader;
}

// Waits for the compile result. On failure it logs the driver's message, deletes the shader and
// overwrites the caller's variable with kGLNoName, which is why the name comes in by reference.
bool CheckGLShaderCompiled(GLApi& api, GLuint& shader)
{
    GLint status = 0;
    api.gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 1)
        return true;
    GLint length = 0;
    api.gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length > 0)
    {
        // The length GL reports counts the terminating null, so the buffer holds the whole
        // message, and c_str() stops at that null when printing.
        std::string log(static_cast<size_t>(length), '\0');
        api.gl.glGetShaderInfoLog(shader, length, nullptr, log.data());
        ConsolePrint("%s\n", log.c_str());
    }
    else
        ReportLogMessage("GLSL compilation failed, no infolog provided", 0, "", 0, kLogModeError, 0);
    DeleteGLShader(api, shader);
    return false;
}

// Attaches the stages that exist but does not link, because attribute locations bound with
// glBindAttribLocation take effect at the next link. The caller binds them first and links
// afterwards.
GLuint CreateGLProgram(GLApi& api, GLuint vertex, GLuint hull, GLuint domain, GLuint geometry, GLuint fragment)
{
    const GLuint program = api.gl.glCreateProgram();
    // The hint has to be set before the link for the driver to take it into account when the
    // program binary is fetched later.
    if (GetGraphicsCaps().gles.requestRetrievableBinary)
        api.gl.glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, 1);
    for (GLuint shader : {vertex, hull, domain, geometry, fragment})
        if (!IsNoName(shader))
            api.gl.glAttachShader(program, shader);
    return program;
}

// Links at once, unlike CreateGLProgram: a compute program has no vertex attributes to place
// beforehand.
GLuint CreateGLComputeProgram(GLApi& api, GLuint compute)
{
    const GLuint program = api.gl.glCreateProgram();
    api.gl.glAttachShader(program, compute);
    api.gl.glLinkProgram(program);
    return program;
}

// Mirrors CheckGLShaderCompiled for programs: on failure the link log is reported, the program is
// deleted and the caller's variable becomes kGLNoName, not 0. Code that tests for 0 has to reset
// it first, as Create does.
bool CheckGLProgramLinked(GLApi& api, GLuint& program)
{
    GLint status = 0;
    api.gl.glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 1)
        return true;
    GLint length = 0;
    api.gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 0)
    {
        std::string log(static_cast<size_t>(length), '\0');
        api.gl.glGetProgramInfoLog(program, length, nullptr, log.data());
        ReportLogMessageFormat(0, "", 0, kLogModeError, 0, "-------- GLSL link error: %s\n\n", log.c_str());
    }
    else
        ReportLogMessage("-------- GLSL link failed, no info log provided.", 0, "", 0, kLogModeError, 0);
    DeleteGLProgram(api, program);
    return false;
}

// Can be called twice on the same variable, since the first call leaves kGLNoName and the second
// returns early.
void DeleteGLShader(GLApi& api, GLuint& shader)
{
    if (IsNoName(shader))
        return;
    api.gl.glDeleteShader(shader);
    shader = kGLNoName;
}

void DeleteGLProgram(GLApi& api, GLuint& program)
{
    if (IsNoName(program))
        return;
    // GL only flags a program for deletion while it is current, so it is unbound first. This also
    // clears the tracked current program; otherwise a later program given the same number would
    // look already bound and its switch could be skipped.
    if (api.GetCurrentProgram() == program)
        api.UseProgram(0);
    api.gl.glDeleteProgram(program);
    program = kGLNoName;
}

// The program starts out unsupported, and only the successful end of Create clears the flag, so
// every early return there leaves it set. The GLApi is kept by reference and is used again in the
// destructor, so it has to outlive this object.
GlslProgramGLES::GlslProgramGLES(GLApi& api) : m_Api(api)
{
    implKind = kGpuProgramImplGLES;
    notSupported = 1;
}

GlslProgramGLES::~GlslProgramGLES()
{
    for (GLuint& shader : m_Shaders)
        DeleteGLShader(m_Api, shader);
    DeleteGLProgram(m_Api, m_Program);
}

// Runs in a fixed order: build, make current, reflect, lay out the cache, fill the output. Each
// step reads what the one before produced. It returns false for empty text, a failed build or too
// many textures; in the last case the output has already been filled, but notSupported stays 1.
bool GlslProgramGLES::Create(std::string_view text, const char* name, CreateGpuProgramOutput* output)
{
    if (text.empty())
        return false;
    if (name == nullptr && output != nullptr)
        name = output->shaderName;
    const GlslStageTexts stages = SplitGlslStages(text);
    if (GetGraphicsCaps().gles.hasClipDistance)
        m_ClipDistanceMask = ScanClipDistanceMask(stages.vertex);
    if (!BuildProgram(stages.vertex, stages.fragment, stages.geometry, stages.hull, stages.domain))
    {
        ConsolePrint("Note: Creation of internal variant of shader '%s' failed.\n", name ? name : "<unknown>");
        // A failed link leaves kGLNoName here, while Bind and ApplyValues test for 0 to mean
        // "nothing to use".
        if (IsNoName(m_Program))
            m_Program = 0;
        return false;
    }
    // Reflection assigns texture units with glUniform1i, which writes to the current program, so
    // the program has to be current before ReflectUniforms runs.
    m_Api.UseProgram(m_Program, HasTessellation());
    ReflectUniforms(output ? output->usedPropertyNames : nullptr);
    // The device's buffers for the blocks the program reads exist from its creation on, not from its first draw.
    if (GfxDevice* device = GetRenderThreadGfxDevicePtr())
        for (const ConstantBuffer& block : m_Parameters.constantBuffers)
            device->UpdateConstantBuffer(block.name, block.size, nullptr);
    // The layout is derived from the finished parameter lists; ApplyValues later finds a value's
    // cache cells by its position in those lists, so they must not be reordered after this.
    BuildUniformCacheLayout(m_Cache, m_Parameters);
    if (output != nullptr)
    {
        output->vertexInputMask = m_ChannelMask;
        CreateOutputParameters(*output) = m_Parameters;
    }
    if (static_cast<int32_t>(m_Parameters.textureParams.size()) > GetGraphicsCaps().maxTextureUnits)
    {
        ConsolePrint("Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n", name ? name : "<unknown>");
        return false;
    }
    notSupported = 0;
    return true;
}

// Refuses stages the device can't run before any GL object is made, then compiles, checks, links
// and reads back what the draw needs. Slots of m_Shaders are 1 vertex, 2 fragment, 3 geometry, 4
// hull and 5 domain; slot 0 stays empty. Geometry, hull and domain text goes to the driver
// unpatched.
bool GlslProgramGLES::BuildProgram(const std::string& vertex, const std::string& fragment, const std::string& geometry, const std::string& hull, const std::string& domain)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    if (!geometry.empty() && !(caps.shaderFeatureBits & kShaderFeatureGeometry))
        return false;
    if ((!hull.empty() || !domain.empty()) && !(caps.shaderFeatureBits & kShaderFeatureTessellationDomain))
        return false;
    GlslPatchOptions options = {};
    options.esLevel = IsGLESLevel(m_Api.GetLevel());
    options.fragmentHighp = g.hasFragmentHighp;
    options.adreno = g.isAdreno;
    options.stripExternalImageExtension = !g.hasVertexTextures && g.isNVIDIA;
    if (!vertex.empty())
    {
        if (!g.hasVertexTextures && (vertex.find("texture2D") != std::string::npos || vertex.find("tex2D") != std::string::npos))
            ErrorString("GLES20: vprog textures are used, but not supported.\n");
        else
            m_Shaders[1] = CompileGLShader(m_Api, kGLStageVertex, PatchVertexSource(vertex, options).c_str());
    }
    if (!fragment.empty())
        m_Shaders[2] = CompileGLShader(m_Api, kGLStageFragment, PatchFragmentSource(fragment, options).c_str());
    if (!geometry.empty())
        m_Shaders[3] = CompileGLShader(m_Api, kGLStageGeometry, geometry.c_str());
    if (!hull.empty())
        m_Shaders[4] = CompileGLShader(m_Api, kGLStageHull, hull.c_str());
    if (!domain.empty())
        m_Shaders[5] = CompileGLShader(m_Api, kGLStageDomain, domain.c_str());
    // Every compile has been started before the first status query, since a query makes the driver
    // finish that shader; drivers that compile in parallel can overlap the work. The loop doesn't
    // stop at the first failure, so the errors of all stages are logged.
    bool compiled = true;
    for (int32_t i = 1; i < 6; ++i)
        if (m_Shaders[i] != 0 && !CheckGLShaderCompiled(m_Api, m_Shaders[i]))
            compiled = false;
    // Failed shaders were set to kGLNoName by the check; back to 0, the slot reads as empty again
    // for tests such as the one in the loop above.
    for (GLuint& shader : m_Shaders)
        if (shader == kGLNoName)
            shader = 0;
    if (!compiled)
        return false;
    // The argument order is vertex, hull, domain, geometry, fragment, which is not the order of
    // the slots.
    m_Program = CreateGLProgram(m_Api, m_Shaders[1], m_Shaders[4], m_Shaders[5], m_Shaders[3], m_Shaders[2]);
    // Has to stand between creating and linking the program, as bound locations are applied by the
    // link.
    BindAttributeLocations(vertex);
    m_Api.gl.glLinkProgram(m_Program);
    if (!CheckGLProgramLinked(m_Api, m_Program))
        return false;
    m_IsBuilt = m_IsBuiltCopy = 1;
    m_HasHullStage = !hull.empty();
    m_HasDomainStage = !domain.empty();
    m_HasGeometryStage = !geometry.empty();
    // GL reports the output patch size only for a program with a tessellation control stage. Bind
    // passes this count on with the program switch.
    if (m_HasHullStage)
        m_Api.gl.glGetProgramiv(m_Program, GL_TESS_CONTROL_OUTPUT_VERTICES, &m_PatchVertexCount);
    if (m_HasGeometryStage)
    {
        GLint input = 0;
        m_Api.gl.glGetProgramiv(m_Program, GL_GEOMETRY_INPUT_TYPE, &input);
        static const std::pair<GLint, int32_t> kInputs[] = {
            {GL_POINTS, kPrimitivePoints}, {GL_LINES, kPrimitiveLines}, {GL_LINE_STRIP, kPrimitiveLineStrip}, {GL_TRIANGLES, kPrimitiveTriangles},
            {GL_TRIANGLE_STRIP, kPrimitiveTriangleStrip}};
        // Stays -1 when GL reports an input type not in the table, such as lines or triangles with
        // adjacency, and the program is then deleted and the build fails.
        m_GeometryInputPrimitive = -1;
        for (const auto& entry : kInputs)
            if (entry.first == input)
                m_GeometryInputPrimitive = entry.second;
        if (m_GeometryInputPrimitive < 0)
        {
            ErrorString("GLSL shader program has a geometry shader with unsupported primitive input type");
            DeleteGLProgram(m_Api, m_Program);
            m_Program = 0;
            return false;
        }
    }
    return true;
}

// Gives consecutive locations, in table order, to the attributes whose names occur in the vertex
// text, and records their channels in m_ChannelMask. The mask is by channel, not location: if two
// attributes with channels 0 and 3 are found, they get locations 0 and 1 and the mask is 9. Create
// hands the mask out as vertexInputMask.
void GlslProgramGLES::BindAttributeLocations(const std::string& vertex)
{
    const int32_t maxAttributes = GetGraphicsCaps().gles.maxVertexAttributes;
    const GlslAttribute* table = GetGlslAttributeTable();
    int32_t location = 0;
    int32_t mask = 0;
    for (int32_t i = 0; i < kGlslAttributeCount; ++i)
    {
        // A plain text search, so a name counts wherever it appears in the source, and one that
        // the linker later drops still takes a location and a mask bit.
        if (vertex.find(table[i].name) == std::string::npos)
            continue;
        if (location >= maxAttributes)
        {
            ErrorStringFormat("Shader uses too many vertex attributes for this platform (max is %i)", maxAttributes);
            // With more attributes than locations, all bits are set instead of a partial mask; the
            // attributes bound so far keep their locations.
            m_ChannelMask = -1;
            return;
        }
        m_Api.gl.glBindAttribLocation(m_Program, static_cast<GLuint>(location++), table[i].name);
        mask |= 1 << table[i].channel;
    }
    m_ChannelMask = mask;
}

// Asks the linked program for its uniform blocks, its uniforms and, where compute exists, its
// atomic counters and storage blocks, and fills m_Parameters from them. Blocks come first because
// members refer to them by GL index, and counters are collected during the uniform pass because
// storage blocks pick them up afterwards. Names added are also reported through usedNames, which
// may be null. The program must be current.
void GlslProgramGLES::ReflectUniforms(dynamic_array<int32_t>* usedNames)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    m_Uniforms.clear();
    m_Samplers.clear();
    m_Blocks.clear();
    m_Parameters = GpuProgramParameters();
    const bool uniformBuffers = caps.gles.hasUniformBuffers;
    // The parameter list's constant buffer of each GL block.
    std::vector<int32_t> blockBuffers;
    if (uniformBuffers)
    {
        GLint blocks = 0;
        m_Api.gl.glGetProgramiv(m_Program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        GLint nameLength = 0;
        m_Api.gl.glGetProgramiv(m_Program, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH, &nameLength);
        // GL's maximum length includes the terminating null. The buffer is at least one byte, so
        // the call below has valid storage even when there are no blocks.
        std::string name(static_cast<size_t>(nameLength > 0 ? nameLength : 1), '\0');
        for (GLint i = 0; i < blocks; ++i)
        {
            GLsizei length = 0;
            m_Api.gl.glGetActiveUniformBlockName(m_Program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, name.data());
            GLint size = 0;
            m_Api.gl.glGetActiveUniformBlockiv(m_Program, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            GlslUniformBlock block;
            // A usable length is shorter than the buffer, as the null takes a byte; anything else
            // yields an empty name rather than a read past the end.
            block.name.assign(name.data(), static_cast<size_t>(length > 0 && static_cast<size_t>(length) < name.size() ? length : 0));
            block.size = size;
            block.bindIndex = i;
            // A prefix test over the 15 characters of the literal, so names with anything after it
            // match as well.
            block.instancing = block.name.compare(0, 15, "OrvixInstancing") == 0;
            m_Blocks.push_back(block);
            const int32_t buffer = m_Parameters.AddConstantBuffer(block.name.c_str(), size, i);
            // Only the instancing blocks are special here; every other block, a stereo block too, takes the
            // stream's values for its members.
            if (block.instancing)
                m_Parameters.constantBuffers[static_cast<size_t>(buffer)].kind = kConstantBufferInstancing;
            // Maps GL's block index to the position AddConstantBuffer returned; members are
            // assigned through this table further down.
            blockBuffers.push_back(buffer);
            // Each block gets the binding point equal to its GL index, the same number stored as
            // bindIndex and given to AddConstantBuffer.
            m_Api.gl.glUniformBlockBinding(m_Program, static_cast<GLuint>(i), static_cast<GLuint>(i));
        }
    }

    // Atomic counters and storage blocks exist where compute does.
    const bool compute = (caps.shaderFeatureBits & kShaderFeatureCompute) != 0 && m_Api.gl.glGetProgramInterfaceiv && m_Api.gl.glGetProgramResourceiv;
    // Indexed by GL's atomic counter buffer index and holding the binding point the shader
    // declared for that buffer.
    std::vector<GLint> counterBindings;
    if (compute)
    {
        GLint buffers = 0;
        m_Api.gl.glGetProgramInterfaceiv(m_Program, GL_ATOMIC_COUNTER_BUFFER, GL_ACTIVE_RESOURCES, &buffers);
        const GLenum property = GL_BUFFER_BINDING;
        for (GLint i = 0; i < buffers; ++i)
        {
            GLint binding = -1;
            m_Api.gl.glGetProgramResourceiv(m_Program, GL_ATOMIC_COUNTER_BUFFER, static_cast<GLuint>(i), 1, &property, 1, nullptr, &binding);
            counterBindings.push_back(binding);
        }
        m_Parameters.storageNames.assign(counterBindings.begin(), counterBindings.end());
    }
    // Counters wait for the storage block of their name: {name, counter binding, offset}.
    struct PendingCounter
    {
        int32_t name, binding, offset;
    };
    std::vector<PendingCounter> counters;

    GLint count = 0;
    m_Api.gl.glGetProgramiv(m_Program, GL_ACTIVE_UNIFORMS, &count);
    // The name buffer is as long as the longest name, so long names never alias.
    GLint maxLength = 0;
    m_Api.gl.glGetProgramiv(m_Program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::string buffer(static_cast<size_t>(maxLength > 0 ? maxLength : 1), '\0');
    int32_t unit = 0;
    for (GLint index = 0; index < count; ++index)
    {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        m_Api.gl.glGetActiveUniform(m_Program, static_cast<GLuint>(index), static_cast<GLsizei>(buffer.size()), &length, &size, &type, buffer.data());
        const std::string_view glName(buffer.data(), static_cast<size_t>(length > 0 && static_cast<size_t>(length) < buffer.size() ? length : 0));
        // Built-in inputs such as gl_ variables are supplied by GL itself and take no parameter.
        if (glName.substr(0, 3) == "gl_")
            continue;
        const std::string nameText(glName);
        GLint location = m_Api.gl.glGetUniformLocation(m_Program, nameText.c_str());
        int32_t block = -1;
        // Members of a uniform block have no location. For them block becomes the block's index
        // and location is reused as the byte offset inside it, which is how ApplyValue later reads
        // the index of a block parameter. An atomic counter also comes through here and gets its
        // offset, with block still -1.
        if (location == -1 && uniformBuffers)
        {
            const GLuint uniformIndex = static_cast<GLuint>(index);
            GLint blockIndex = -1, offset = 0;
            m_Api.gl.glGetActiveUniformsiv(m_Program, 1, &uniformIndex, GL_UNIFORM_BLOCK_INDEX, &blockIndex);
            m_Api.gl.glGetActiveUniformsiv(m_Program, 1, &uniformIndex, GL_UNIFORM_OFFSET, &offset);
            block = blockIndex;
            location = offset;
        }
        // For uniforms outside a block this asks for the atomic counter buffer; GL answers -1 for
        // anything that isn't a counter, so ordinary uniforms keep block -1.
        if (block < 0 && compute)
        {
            const GLenum property = GL_ATOMIC_COUNTER_BUFFER_INDEX;
            m_Api.gl.glGetProgramResourceiv(m_Program, GL_UNIFORM, static_cast<GLuint>(index), 1, &property, 1, nullptr, &block);
        }
        const GlslUniformName parsed = ParseGlslUniformName(glName, size, type);
        if (parsed.rejected)
        {
            ErrorStringFormat("GLSL: unsupported array parameter '%s'", parsed.name.c_str());
            continue;
        }
        if (type == GL_UNSIGNED_INT_ATOMIC_COUNTER)
        {
            // The counter's name is the final one: an array of counters has lost its "[0]" by now.
            constexpr std::string_view kSuffix = "_counter";
            const std::string_view name = parsed.name;
            // The suffix has 8 characters, so 9 is the shortest name that leaves something in
            // front: "particles_counter" is filed under "particles" and waits for a storage block
            // of that name. Counters without the suffix are left out of the parameters.
            if (compute && name.size() >= 9 && name.substr(name.size() - kSuffix.size()) == kSuffix)
            {
                const std::string counterName(name.substr(0, name.size() - kSuffix.size()));
                ShaderPropertyName id = kShaderPropertyNameUnset;
                ShaderPropertyNameInit(id, counterName.c_str());
                // Here block holds a counter buffer index, not a uniform block index, and is
                // translated to the declared binding point; -1 if it lies outside the list.
                const GLint binding = block >= 0 && static_cast<size_t>(block) < counterBindings.size() ? counterBindings[static_cast<size_t>(block)] : -1;
                counters.push_back({id, binding, location});
            }
            continue;
        }
        if (IsGLImageType(parsed.glType))
        {
            GLint imageUnit = 0;
            // Image units are read back, not assigned: the shader fixes them with a binding
            // qualifier, and GLES does not let them be set with glUniform1i.
            m_Api.gl.glGetUniformiv(m_Program, location, &imageUnit);
            const bool bufferImage = parsed.glType == GL_IMAGE_BUFFER || parsed.glType == GL_INT_IMAGE_BUFFER || parsed.glType == GL_UNSIGNED_INT_IMAGE_BUFFER;
            // Bit 30 marks a buffer image, so unit 2 becomes 0x40000002, while any other image
            // keeps the plain unit number.
            const int32_t binding = static_cast<int32_t>(static_cast<uint32_t>(imageUnit) | (bufferImage ? 0x40000000u : 0u));
            m_Parameters.AddUAVParam(parsed.name.c_str(), binding, binding, usedNames);
            // storageBindings is a flat list of pairs, name then binding. The name is taken from
            // the entry AddUAVParam has just appended, so this has to follow that call directly.
            m_Parameters.storageBindings.push_back(m_Parameters.uavParams.back().name);
            m_Parameters.storageBindings.push_back(binding);
            continue;
        }
        if (const int32_t dimension = SamplerDimension(parsed.glType); dimension > 0)
        {
            // Texture units are handed out from 0 in the order GL lists the samplers and written
            // into the program once, so draws need only bind textures to those units.
            m_Api.gl.glUniform1i(location, unit);
            m_Samplers.push_back({parsed.name, location, unit, parsed.glType});
            if (dimension == kBufferTextureDimension)
                m_Parameters.AddBufferParam(parsed.name.c_str(), static_cast<int32_t>(static_cast<uint32_t>(unit) | kBufferTextureBinding), usedNames);
            else
                m_Parameters.AddTextureParam(parsed.name.c_str(), unit, -1, dimension, usedNames);
            ++unit;
            continue;
        }
        GlslUniform uniform;
        // Types that are neither samplers, images nor in the value table are skipped without a
        // message.
        if (!DescribeValueType(parsed.glType, uniform.type, uniform.rows, uniform.columns))
            continue;
        uniform.name = parsed.name;
        uniform.location = location;
        uniform.block = block;
        uniform.arraySize = parsed.arraySize;
        uniform.matrixFlags = parsed.matrixFlags;
        m_Uniforms.push_back(uniform);
        // cb stays -1 for a uniform in the default block; otherwise it is the constant buffer made
        // for its block.
        const int32_t cb = block >= 0 && static_cast<size_t>(block) < blockBuffers.size() ? blockBuffers[static_cast<size_t>(block)] : -1;
        if (block >= 0 && cb < 0)
            continue; // a block member GL listed outside the blocks it reported
        // The location argument becomes the parameter's index: a GL location in the default block,
        // a byte offset inside a uniform block.
        if (uniform.matrixFlags & kValueParamMatrix)
            m_Parameters.AddMatrixParam(uniform.name.c_str(), location, uniform.arraySize, uniform.type, uniform.rows, uniform.columns, cb,
                uniform.matrixFlags, usedNames);
        else
            m_Parameters.AddVectorParam(uniform.name.c_str(), location, uniform.arraySize, uniform.type, uniform.columns, cb, usedNames);
    }
    if (compute)
    {
        // Storage blocks by binding; a counter of the block's name rides with it, the rest stand alone.
        GLint blocks = 0, nameLength = 0;
        m_Api.gl.glGetProgramInterfaceiv(m_Program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &blocks);
        m_Api.gl.glGetProgramInterfaceiv(m_Program, GL_SHADER_STORAGE_BLOCK, GL_MAX_NAME_LENGTH, &nameLength);
        std::string text(static_cast<size_t>(nameLength > 0 ? nameLength : 1), '\0');
        std::vector<BufferParameter> table;
        std::vector<bool> filled;
        for (GLint i = 0; i < blocks; ++i)
        {
            GLsizei length = 0;
            m_Api.gl.glGetProgramResourceName(m_Program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length, text.data());
            const GLenum property = GL_BUFFER_BINDING;
            GLint binding = 0;
            m_Api.gl.glGetProgramResourceiv(m_Program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), 1, &property, 1, nullptr, &binding);
            // A binding outside the supported range is dropped here, which also bounds the resize
            // of the table below.
            if (binding < 0 || binding >= kGLMaxStorageBufferBindings)
                continue;
            const std::string blockName(text.data(), static_cast<size_t>(length > 0 && static_cast<size_t>(length) < text.size() ? length : 0));
            ShaderPropertyName id = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(id, blockName.c_str());
            // An extra of {-1, 0} says that no counter belongs to this block; a counter with the
            // same name replaces it with its binding and offset.
            BufferParameter entry{id, binding, {-1, 0}};
            for (auto c = counters.begin(); c != counters.end(); ++c)
                if (c->name == id)
                {
                    entry.extra[0] = c->binding;
                    entry.extra[1] = c->offset;
                    // A counter that found its block is removed so the last loop does not list it
                    // a second time. The break has to follow at once, because erasing invalidates
                    // the iterator.
                    counters.erase(c);
                    break;
                }
            // The table is indexed by binding, so gaps appear: blocks at bindings 0 and 3 make
            // four entries, with 1 and 2 holding the name -1. The filled flags keep those gaps out
            // of usedNames.
            if (table.size() <= static_cast<size_t>(binding))
            {
                table.resize(static_cast<size_t>(binding) + 1, BufferParameter{-1, 0, {-1, -1}});
                filled.resize(static_cast<size_t>(binding) + 1, false);
            }
            table[static_cast<size_t>(binding)] = entry;
            filled[static_cast<size_t>(binding)] = true;
        }
        for (size_t i = 0; i < table.size(); ++i)
        {
            m_Parameters.bufferParams.push_back(table[i]);
            if (filled[i] && usedNames)
                usedNames->push_back(table[i].name);
        }
        for (const PendingCounter& c : counters)
        {
            // What is left are counters without a storage block; they are stored with binding -1
            // and only their counter binding and offset.
            m_Parameters.bufferParams.push_back(BufferParameter{c.name, -1, {c.binding, c.offset}});
            if (usedNames)
                usedNames->push_back(c.name);
        }
    }
    m_Parameters.MakeReady();
}

// Linear search by the parsed name. The result is an index into m_Uniforms, the one SetValues
// takes, and not a GL location; -1 means the linked program has no such uniform.
int32_t GlslProgramGLES::FindUniform(std::string_view name) const
{
    for (size_t i = 0; i < m_Uniforms.size(); ++i)
        if (m_Uniforms[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

// Hands over the patch size and clip distance mask found at creation, so the program switch can
// update that state with it. ApplyValue relies on this having run, as glUniform calls act on the
// current program.
void GlslProgramGLES::Bind()
{
    if (m_Program == 0)
        return;
    m_Api.SwitchProgram(m_Program, HasTessellation(), m_PatchVertexCount, m_ClipDistanceMask);
}

// Tells whether GL already holds these words and, if not, stores them, so a false result obliges
// the caller to send the value. Cells are per program object, matching GL, where uniform values
// belong to the program.
bool GlslProgramGLES::SameAsCache(int32_t cacheOffset, const uint32_t* words, int32_t cells)
{
    // An offset of -1 means the value has no cells; it is then sent on every call and nothing is
    // remembered.
    if (cacheOffset < 0 || cells < 0 || static_cast<size_t>(cacheOffset) + static_cast<size_t>(cells) > m_Cache.cells.size())
        return false;
    // Longer values are always sent, but still remembered: a later short value is compared with what GL holds.
    uint32_t* cache = m_Cache.cells.data() + cacheOffset;
    if (cells <= 64 && memcmp(cache, words, static_cast<size_t>(cells) * sizeof(uint32_t)) == 0)
        return true;
    memcpy(cache, words, static_cast<size_t>(cells) * sizeof(uint32_t));
    return false;
}

namespace
{
// Scratch words for one conversion: on the stack when small, else temporary memory.
class ConversionBuffer
{
public:
    // The stack holds 2000 bytes, or 500 words: 55 packed 3x3 matrices need 495 words and fit, 56
    // need 504 and go to temporary memory. The pointer is valid only while this object lives.
    explicit ConversionBuffer(size_t words) : m_Words(m_Scratch.Take(words, words * sizeof(uint32_t) <= kStackConversionBytes)) {}
    uint32_t* Data() { return m_Words; }

private:
    // Declared before m_Words because members are initialised in declaration order and m_Words is
    // taken from it.
    ScratchArray<uint32_t, kStackConversionBytes / sizeof(uint32_t)> m_Scratch;
    uint32_t* m_Words;
};

// The stream carries all values as floats; this gives the 32 bits GL expects for the declared
// type. Integers truncate toward zero, so 2.7 becomes 2. For unsigned types a negative value or
// NaN becomes 0, since converting a negative float of -1 or below to unsigned is undefined in C++.
// Floats keep their bits.
uint32_t ConvertWord(float value, int32_t type)
{
    uint32_t word;
    if (type == kShaderParamUInt)
        word = value > 0.0f ? static_cast<uint32_t>(value) : 0u;
    else if (type == kShaderParamInt || type == kShaderParamBool)
    {
        const int32_t i = static_cast<int32_t>(value);
        memcpy(&word, &i, sizeof(word));
    }
    else
        memcpy(&word, &value, sizeof(word));
    return word;
}

// The index counts floats, not bytes. Copying the bytes avoids a misaligned read, as the stream
// pointer is only a byte pointer.
float ReadFloat(const uint8_t* data, size_t index)
{
    float value;
    memcpy(&value, data + index * sizeof(float), sizeof(value));
    return value;
}
} // namespace

// Sends one parameter either into a constant buffer (target set, p.index is a byte offset) or to
// the current program (target null, p.index is a GL location). The data is in stream layout:
// scalars 4 bytes apart, vectors 16, matrices 64. The caller clamps count to the declared array
// size. Only scalars and vectors outside blocks go through the cache.
void GlslProgramGLES::ApplyValue(const ValueParameter& p, int32_t cacheOffset, const uint8_t* data, int32_t count, ConstantBufferTargetGLES* target,
    int32_t handle)
{
    if (count <= 0)
        return;
    const bool block = target != nullptr;
    if (block && handle < 0)
        return;
    auto& gl = m_Api.gl;
    if (p.flags & kValueParamMatrix)
    {
        // Matrices bypass the value cache; only 3x3 and 4x4 are sent.
        if (p.rowCount == 4 && p.colCount == 4)
        {
            if (block)
                target->WriteConstants(handle, p.index, data, static_cast<size_t>(count) * 64);
            else if (p.flags & kValueParamMatrixAsVectors)
                gl.glUniform4fv(p.index, count * 4, reinterpret_cast<const float*>(data));
            else
                gl.glUniformMatrix4fv(p.index, count, GL_FALSE, reinterpret_cast<const float*>(data));
        }
        else if (p.rowCount == 3 && p.colCount == 3)
        {
            // The stream stores even a 3x3 matrix in 16 floats with four per column, so the fourth
            // float of each column and the whole last column are skipped. For the second matrix (m
            // = 1), column 2, row 1 is read from float 16 + 8 + 1 = 25 and written to 9 + 6 + 1 =
            // 16.
            ConversionBuffer packed(static_cast<size_t>(count) * 9);
            float* m3 = reinterpret_cast<float*>(packed.Data());
            for (int32_t m = 0; m < count; ++m)
                for (int32_t c = 0; c < 3; ++c)
                    for (int32_t r = 0; r < 3; ++r)
                        m3[m * 9 + c * 3 + r] = ReadFloat(data, static_cast<size_t>(m * 16 + c * 4 + r));
            if (block)
                target->WriteConstants(handle, p.index, m3, static_cast<size_t>(count) * 36);
            else if (p.flags & kValueParamMatrixAsVectors)
                gl.glUniform3fv(p.index, count * 3, m3);
            else
                gl.glUniformMatrix3fv(p.index, count, GL_FALSE, m3);
        }
        return;
    }
    // Clamped to 1 to 4, the widths the glUniform calls below can send.
    const int32_t columns = p.colCount < 1 ? 1 : p.colCount > 4 ? 4 : p.colCount;
    const size_t stride = columns == 1 ? 1 : 4; // scalars are 4 bytes apart in the stream, vectors 16
    if (block && columns > 1 && p.type == kShaderParamFloat)
    {
        // Float vectors are already in the block's layout: vec4-strided, one element packed.
        target->WriteConstants(handle, p.index, data, count == 1 ? static_cast<size_t>(columns) * 4 : static_cast<size_t>(count) * 16);
        return;
    }
    if (block)
    {
        // Block layout: one element packed, array elements (scalar arrays too) in 16-byte slots.
        const size_t slot = count == 1 ? static_cast<size_t>(columns) : 4;
        ConversionBuffer out(slot * static_cast<size_t>(count));
        uint32_t* words = out.Data();
        // Clears the padding, which the loop never writes. An array of two ivec3 takes 8 words, of
        // which words 3 and 7 are padding and go to the buffer as 0.
        memset(words, 0, slot * static_cast<size_t>(count) * sizeof(uint32_t));
        for (int32_t e = 0; e < count; ++e)
            for (int32_t c = 0; c < columns; ++c)
                words[static_cast<size_t>(e) * slot + static_cast<size_t>(c)] =
                    ConvertWord(ReadFloat(data, static_cast<size_t>(e) * stride + static_cast<size_t>(c)), p.type);
        target->WriteConstants(handle, p.index, words, slot * static_cast<size_t>(count) * sizeof(uint32_t));
        return;
    }
    // In the default block glUniform wants elements back to back, so a vec3 array uses three cells
    // per element here although the stream uses four.
    const int32_t cells = columns * count;
    ConversionBuffer packed(static_cast<size_t>(cells));
    uint32_t* words = packed.Data();
    if (columns == 1)
    {
        // Scalars are compared as the stream holds them, before an integer conversion.
        memcpy(words, data, static_cast<size_t>(cells) * sizeof(uint32_t));
        if (SameAsCache(cacheOffset, words, cells))
            return;
        // The conversion comes after the comparison because the cache holds the unconverted
        // floats; converting first would compare integer bits with float bits.
        if (p.type != kShaderParamFloat)
            for (int32_t e = 0; e < count; ++e)
                words[e] = ConvertWord(ReadFloat(data, static_cast<size_t>(e)), p.type);
    }
    else
    {
        // Drops the stream's padding: for a vec3 array, element 1, component 2 is read from float
        // 6 and lands in word 5. Unlike scalars, vectors are cached in their converted form.
        for (int32_t e = 0; e < count; ++e)
            for (int32_t c = 0; c < columns; ++c)
                words[e * columns + c] = ConvertWord(ReadFloat(data, static_cast<size_t>(e) * stride + static_cast<size_t>(c)), p.type);
        if (SameAsCache(cacheOffset, words, cells))
            return;
    }
    const GLint location = p.index;
    if (p.type == kShaderParamFloat)
    {
        const float* f = reinterpret_cast<const float*>(words);
        switch (columns)
        {
        case 1: gl.glUniform1fv(location, count, f); break;
        case 2: gl.glUniform2fv(location, count, f); break;
        case 3: gl.glUniform3fv(location, count, f); break;
        default: gl.glUniform4fv(location, count, f); break;
        }
    }
    else if (p.type == kShaderParamUInt)
    {
        const GLuint* v = words;
        switch (columns)
        {
        case 1: gl.glUniform1uiv(location, count, v); break;
        case 2: gl.glUniform2uiv(location, count, v); break;
        case 3: gl.glUniform3uiv(location, count, v); break;
        default: gl.glUniform4uiv(location, count, v); break;
        }
    }
    else
    {
        // Integers and booleans share these calls; GL accepts the integer variants for bool
        // uniforms.
        const GLint* v = reinterpret_cast<const GLint*>(words);
        switch (columns)
        {
        case 1: gl.glUniform1iv(location, count, v); break;
        case 2: gl.glUniform2iv(location, count, v); break;
        case 3: gl.glUniform3iv(location, count, v); break;
        default: gl.glUniform4iv(location, count, v); break;
        }
    }
}

// Sets a uniform by its FindUniform index, bypassing the stream but sharing the cache with it, so
// both paths agree on what GL holds. The data uses the stream's layout, with vector elements four
// floats apart even for vec2 and vec3. Calls with a bad index, no data or a count below 1 are
// ignored, and a count above the array size is cut down to it.
void GlslProgramGLES::SetValues(int32_t index, const float* data, int32_t count)
{
    if (index < 0 || index >= static_cast<int32_t>(m_Uniforms.size()) || count <= 0 || !data)
        return;
    const GlslUniform& u = m_Uniforms[static_cast<size_t>(index)];
    if (u.block >= 0)
        return; // block members are written into the device's constant buffers
    const int32_t capacity = u.arraySize > 1 ? u.arraySize : 1;
    if (count > capacity)
        count = capacity;
    const dynamic_array<ValueParameter>& list = m_Parameters.valueParams;
    // The position in valueParams is also the position in the cache offsets, as these parameters
    // come first there; the match is by GL location.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].index == u.location)
        {
            ApplyValue(list[i], m_Cache.offsets[i], reinterpret_cast<const uint8_t*>(data), count, nullptr, -1);
            return;
        }
    // The first two built-in matrices live only in the built-in table.
    if (u.matrixFlags & kValueParamMatrix)
    {
        // The type is left at zero, which is harmless since the matrix path of ApplyValue doesn't
        // read it. The cache offset of -1 goes unused for the same reason.
        ValueParameter p = {};
        p.index = u.location;
        p.rowCount = u.rows;
        p.colCount = u.columns;
        p.flags = u.matrixFlags;
        ApplyValue(p, -1, reinterpret_cast<const uint8_t*>(data), count, nullptr, -1);
    }
}

namespace
{
// Reads the stream within its size; any read past the end marks it malformed.
struct StreamReader
{
    const uint8_t* position;
    const uint8_t* end;
    bool ok = true;

    // Once ok is false this stays false whatever remains, so one failed read stops all later ones.
    bool Has(size_t bytes) const { return ok && static_cast<size_t>(end - position) >= bytes; }
    // Past the end it returns the marker that ends the buffer pairs, but callers still have to
    // test ok, since the returned word alone doesn't tell a real marker from a failed read.
    uint32_t Word()
    {
        if (!Has(4))
        {
            ok = false;
            return kParamStreamBuffersEnd;
        }
        uint32_t word;
        memcpy(&word, position, 4);
        position += 4;
        return word;
    }
};

// Stream bytes of one element: a scalar takes 4, a vector of any width 16, a matrix of any size
// 64. This has to agree with the strides ApplyValue reads with.
constexpr size_t kValueClassBytes[3] = {4, 16, 64};
size_t ElementBytes(const ValueParameter& p) { return kValueClassBytes[(p.flags & kValueParamMatrix) ? 2 : p.colCount == 1 ? 0 : 1]; }
} // namespace

// Reads the stream in its fixed order: default block values, one value block per constant buffer,
// texture bindings, buffer pairs, then samplers. There are no section offsets, so each part must
// be consumed exactly for the next to be found, and a malformed part ends the walk with everything
// before it already applied. The stream must have been written for the same params.
void GlslProgramGLES::ApplyValues(const GpuProgramParameters& params, const uint8_t* values, size_t size, GfxDevice& device, ConstantBufferTargetGLES* buffers)
{
    if (m_Program == 0 || values == nullptr)
        return;
    StreamReader in = {values, values + size};
    // One value block: the records of list, its cache cells from cacheBase on.
    // A block's records go to its buffer or nowhere (target null: the default block).
    auto applyBlock = [&](const dynamic_array<ValueParameter>& list, size_t cacheBase, ConstantBufferTargetGLES* target, int32_t handle, bool drop) {
        for (;;)
        {
            const uint32_t header = in.Word();
            if (!in.ok || header == kParamStreamEnd)
                return;
            // A header packs the index into the low 16 bits and the element count into the high
            // 16. 0x00020003 means two elements for parameter 3; if that is a vec3, 32 bytes of
            // data follow.
            const uint32_t index = header & 0xFFFFu;
            const int32_t count = static_cast<int32_t>(header >> 16);
            if (index >= list.size())
            {
                in.ok = false;
                return;
            }
            const ValueParameter& p = list[index];
            const size_t bytes = ElementBytes(p) * static_cast<size_t>(count);
            if (!in.Has(bytes))
            {
                in.ok = false;
                return;
            }
            // Only the number of elements applied is limited to the declared array size. The
            // position below still advances by the full count from the header, or the next header
            // would be read from the middle of the data.
            const int32_t capacity = p.arraySize > 1 ? p.arraySize : 1;
            const size_t cacheIndex = cacheBase + index;
            // Without a cell the offset is -1 and SameAsCache lets the value through to GL.
            const int32_t offset = cacheIndex < m_Cache.offsets.size() ? m_Cache.offsets[cacheIndex] : -1;
            if (!drop)
                ApplyValue(p, offset, in.position, count < capacity ? count : capacity, target, handle);
            in.position += bytes;
        }
    };
    applyBlock(params.valueParams, 0, nullptr, -1, false);
    // Bindings are reset once before the loop, which then binds this draw's buffers one after
    // another.
    if (buffers)
        buffers->ResetConstantBufferBindings();
    size_t cacheBase = params.valueParams.size();
    for (const ConstantBuffer& cb : params.constantBuffers)
    {
        if (!in.ok)
            return;
        // Without a device buffer the block's records are walked and dropped.
        const int32_t handle = buffers ? buffers->BindConstantBuffer(cb) : -1;
        // A buffer that couldn't be bound still has its records in the stream, so they are walked
        // with drop set to keep the position right for what follows.
        applyBlock(cb.valueParams, cacheBase, buffers, handle, handle < 0);
        // Cache offsets follow the parameter lists end to end: with 5 default values and a first
        // block of 3, the second block starts at 8.
        cacheBase += cb.valueParams.size();
    }
    if (!in.ok)
        return;
    const uint32_t textures = in.Word();
    if (!in.ok || !in.Has(static_cast<size_t>(textures) * sizeof(GfxTextureParam)))
        return;
    // ReadTextureBindings starts at the count word, so the position goes back by the 4 bytes just
    // read; it returns where the next section begins.
    in.position = ReadTextureBindings(in.position - 4, device, kShaderVertex);
    // Buffer pairs: storage buffers and buffer textures, bound at the bindings the program declares.
    for (;;)
    {
        const uint32_t index = in.Word();
        if (!in.ok || index == kParamStreamBuffersEnd)
            break;
        // The pair is read in full before it is judged, so a null handle or an index outside
        // bufferParams skips the binding without losing the place in the stream.
        const uint32_t handle = in.Word();
        if (in.ok && buffers && handle != 0 && index < params.bufferParams.size())
            buffers->BindProgramBuffer(handle, params.bufferParams[index]);
    }
    if (!in.ok)
        return;
    const uint32_t samplers = in.Word();
    // As with textures, the reader gets the position of the count itself. Samplers are the last
    // section, so nothing needs the position afterwards.
    if (in.ok && in.Has(static_cast<size_t>(samplers) * sizeof(uint64_t)))
        ReadSamplers(in.position - 4, device, kShaderVertex);
}

// Returns an object even when Create fails; such a program has notSupported still at 1. Null is
// returned only when no GLApi is current. The object is allocated with new and passes to the
// caller.
GpuProgram* CreateGlslProgramGLES(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    (void)type;
    GLApi* api = GetCurrentGLApi();
    if (api == nullptr)
        return nullptr;
    GlslProgramGLES* program = new GlslProgramGLES(*api);
    if (source.data != nullptr && source.size > 0)
        program->Create(std::string_view(reinterpret_cast<const char*>(source.data), source.size), nullptr, &output);
    return program;
}

// Assembles both blit stages from one body, with macros covering the differences in keywords
// between GLSL versions. With srgbMode 1 the colour is encoded from linear to sRGB in the shader.
// Kind 0 forces alpha to 1, and other kinds keep the alpha of the texture.
BlitProgramSources MakeBlitProgramSources(uint32_t level, int32_t kind, int32_t srgbMode)
{
    // The version directive has to come before everything but blanks and comments, so it leads the
    // text; for kGLES20 it is left out, which GLSL ES reads as version 1.00.
    const char* version = IsGLES3Level(level) ? "#version 300 es" : level == kGLES20 ? "" : "#version 150";
    const char* preamble = level == kGLES20
        ? "#define ATTRIBUTE_IN attribute\n#define VARYING_IN varying\n#define VARYING_OUT varying\n#define FRAG_COLOR gl_FragColor\n#define SAMPLE_TEXTURE_2D texture2D\n"
        : "#define ATTRIBUTE_IN in\n#define VARYING_IN in\n#define VARYING_OUT out\n#define DECLARE_FRAG_COLOR out vec4 fragColor\n#define FRAG_COLOR fragColor\n#define SAMPLE_TEXTURE_2D texture\n";
    // step gives 1 from 0.00313 upward and selects the power curve, and 0 below it, selecting the
    // linear part: an input of 0.002 becomes 0.002 * 12.92, about 0.0258.
    const char* function = srgbMode == 1
        ? "vec3 LinearToSRGB(vec3 c)\n{\n    return mix(c * 12.92, pow(c, vec3(0.41666)) * 1.055 - vec3(0.055), step(vec3(0.003130), c));\n}\n"
        : "";
    const char* expression = srgbMode == 1 ? (kind == 0 ? "vec4(LinearToSRGB(c.rgb), 1.0)" : "vec4(LinearToSRGB(c.rgb), c.a)")
                                           : (kind == 0 ? "vec4(c.rgb, 1.0)" : "c");
    // The vertex stage takes the position from xy and the texture coordinate from zw, then scales
    // and shifts it: uv * scale (zw of the uniform) + offset (xy).
    BlitProgramSources s;
    s.vertex = std::string(version) + "\n" + preamble +
        "\nprecision highp float;\nATTRIBUTE_IN vec4 vertex;\nuniform vec4 uvOffsetAndScale;\nVARYING_OUT vec2 texCoord;\nvoid main()\n{\n"
        "    gl_Position = vec4(vertex.xy, 0.0, 1.0);\n    texCoord = vertex.zw * uvOffsetAndScale.zw + uvOffsetAndScale.xy;\n}\n";
    s.fragment = std::string(version) + "\n" + preamble +
        "\nprecision mediump float;\nVARYING_IN vec2 texCoord;\n#ifdef DECLARE_FRAG_COLOR\n    DECLARE_FRAG_COLOR;\n#endif\nuniform sampler2D tex;\n" +
        function + "void main()\n{\n    vec4 c = SAMPLE_TEXTURE_2D(tex, texCoord);\n    FRAG_COLOR = " + expression + ";\n}\n";
    return s;
}

// Builds the program, buffers and states once; later calls return true at once, even with another
// kind or srgbMode, until Destroy has run. The triangle's uv is (position + 1) / 2, so the corner
// at x = 3 has u = 2, and the visible range from -1 to 1 maps exactly to 0 to 1.
bool BlitProgramGLES::Create(GfxDevice& device, int32_t kind, int32_t srgbMode)
{
    if (m_Program != 0)
        return true;
    const BlitProgramSources sources = MakeBlitProgramSources(m_Api.GetLevel(), kind, srgbMode);
    GLuint vertex = CompileGLShader(m_Api, kGLStageVertex, sources.vertex.c_str());
    GLuint fragment = CompileGLShader(m_Api, kGLStageFragment, sources.fragment.c_str());
    m_Program = CreateGLProgram(m_Api, vertex, 0, 0, 0, fragment);
    // Bound before the link so the position is at location 0, the attribute Draw sets up.
    m_Api.gl.glBindAttribLocation(m_Program, 0, "vertex");
    m_Api.gl.glLinkProgram(m_Program);
    // The linked program no longer needs the shader objects; GL keeps an attached shader alive
    // until its program is deleted.
    DeleteGLShader(m_Api, vertex);
    DeleteGLShader(m_Api, fragment);
    if (m_Program == 0)
        return false;
    m_TextureLocation = m_Api.gl.glGetUniformLocation(m_Program, "tex");
    m_OffsetScaleLocation = m_Api.gl.glGetUniformLocation(m_Program, "uvOffsetAndScale");
    // One triangle over the whole viewport: (x, y, u, v).
    static const float kVertices[12] = {-1, 3, 0, 2, -1, -1, 0, 0, 3, -1, 2, 0};
    static const uint16_t kIndices[3] = {0, 1, 2};
    m_Api.gl.glGenBuffers(1, &m_VertexBuffer);
    m_Api.BindBuffer(kGLBufferArray, m_VertexBuffer);
    m_Api.gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
    m_Api.gl.glGenBuffers(1, &m_IndexBuffer);
    m_Api.BindBuffer(kGLBufferElementArray, m_IndexBuffer);
    m_Api.gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
    // Leaves no index buffer bound, so later element buffer calls don't land on this one.
    m_Api.BindBuffer(kGLBufferElementArray, 0);

    // No depth test or write, no stencil, every channel written without blending, no culling.
    const GfxDepthStateDesc depth = {0, 0};
    m_DepthState = device.CreateDepthState(depth);
    GfxStencilStateDesc stencil = {};
    stencil.readMask = stencil.writeMask = 0xFF;
    stencil.frontFunc = stencil.backFunc = 8; // always
    m_StencilState = device.CreateStencilState(stencil);
    GfxBlendStateDesc blend = {};
    for (GfxBlendTargetDesc& t : blend.targets)
    {
        t.writeMask = 15;
        t.srcColor = t.srcAlpha = 1; // one
        t.dstColor = t.dstAlpha = 0; // zero
    }
    m_BlendState = device.CreateBlendState(blend);
    GfxRasterStateDesc raster = {};
    raster.depthClip = 1;
    m_RasterState = device.CreateRasterState(raster);
    return true;
}

// Deleting leaves kGLNoName in m_Program, but Create takes any nonzero value as "already built",
// so the fields are reset to 0 to let it build again.
void BlitProgramGLES::Destroy()
{
    DeleteGLProgram(m_Api, m_Program);
    for (GLuint* buffer : {&m_VertexBuffer, &m_IndexBuffer})
        if (*buffer != 0)
            DeleteGLBuffer(m_Api, *buffer);
    m_Program = m_VertexBuffer = m_IndexBuffer = 0;
    m_TextureLocation = m_OffsetScaleLocation = 0;
    m_DepthState = nullptr;
    m_StencilState = nullptr;
    m_BlendState = nullptr;
    m_RasterState = nullptr;
}

// Draws the triangle over the current viewport, sampling the part of the texture given as offset
// xy and scale zw. It does nothing before Create. Program, blend, depth, stencil and raster state
// remain as set here; a caller that needs its own has to set them again.
void BlitProgramGLES::Draw(GfxDeviceGLES& device, TextureID texture, const float offsetAndScale[4])
{
    if (m_Program == 0)
        return;
    // The program switch: no tessellation, no clip planes; drivers that lose a current program's state
    // get it bound afresh.
    if (m_Api.GetCurrentProgram() != m_Program)
        m_Api.UseProgram(m_Program);
    else if (GetGraphicsCaps().gles.rebindProgramWorkaround)
    {
        m_Api.UseProgram(0);
        m_Api.UseProgram(m_Program);
    }
    m_Api.SetClipPlanes(0);
    m_Api.SetVertexAttribute(0, m_VertexBuffer, 0, 4, 0, 0);
    m_Api.BindBuffer(kGLBufferElementArray, m_IndexBuffer);
    const TextureGLES* record = device.GetTextures().Find(texture);
    // An unknown texture binds name 0 to the 2D target, so a texture left on unit 0 by an earlier
    // draw isn't sampled by mistake.
    m_Api.BindTexture(0, record ? record->name : 0, record ? record->target : GL_TEXTURE_2D);
    // A sampler object on the unit would override the filtering and wrapping stored in the
    // texture, so unit 0 is cleared of one.
    if (GetGraphicsCaps().gles.hasSamplerObjects)
        m_Api.BindSampler(0, 0);
    m_Api.gl.glUniform1i(m_TextureLocation, 0);
    m_Api.gl.glUniform4fv(m_OffsetScaleLocation, 1, offsetAndScale);
    device.SetBlendState(m_BlendState);
    device.SetDepthState(m_DepthState);
    device.SetStencilState(m_StencilState, 0);
    device.SetRasterState(m_RasterState);
    m_Api.DrawIndexed(kPrimitiveTriangles, 0, 3, 0, 1);
    m_Api.BindBuffer(kGLBufferElementArray, 0);
}

// Offset 0 and scale 1 leave the triangle's coordinates as they are, so the whole texture covers
// the viewport.
void BlitProgramGLES::DrawFull(GfxDeviceGLES& device, TextureID texture)
{
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    Draw(device, texture, whole);
}

// Copies the pixel rectangle x, y, w, h of a texture that measures width by height, which must not
// be zero, into the destination. For a 256 by 128 texture and the rectangle 64, 32, 128, 64 the
// offset is 0.25, 0.25 and the scale 0.5, 0.5, so the visible uv runs from 0.25 to 0.75. Viewport
// and scissor are put back afterwards.
void BlitProgramGLES::DrawIntoRect(GfxDeviceGLES& device, int32_t width, int32_t height, TextureID texture, int32_t x, int32_t y, int32_t w,
    int32_t h, const RectInt& destination)
{
    const float offsetAndScale[4] = {static_cast<float>(x) / static_cast<float>(width), static_cast<float>(y) / static_cast<float>(height),
        static_cast<float>(w) / static_cast<float>(width), static_cast<float>(h) / static_cast<float>(height)};
    // Read before anything is changed, since the next calls overwrite this state in the device.
    const bool scissor = device.IsScissorEnabled();
    const RectInt scissorRect = device.GetScissorRect();
    const RectInt viewport = device.GetViewport();
    device.SetViewport(destination);
    // The caller's scissor rectangle was meant for its own drawing and could cut off part of the
    // destination.
    device.DisableScissor();
    Draw(device, texture, offsetAndScale);
    device.SetViewport(viewport);
    // The rectangle is set again only if scissoring was on, so a disabled scissor stays disabled.
    if (scissor)
        device.SetScissorRect(scissorRect);
}
