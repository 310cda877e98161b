#pragma once
// GLSL programs on OpenGL ES: the shader and program operations of the GL layer, the back end's GPU program
// (one linked program built from a variant's text: stages cut out, patched for the driver, attribute
// locations bound, uniforms reflected into the variant's parameters), the cached upload of a parameter value
// stream, and the built-in blit program.
//
// Threads: built, used and destroyed on the thread that owns the GL context.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"

class GfxDevice;
class GfxDeviceGLES;

// Shader stages of the GL layer.
enum GLShaderStage : int32_t
{
    kGLStageVertex = 0,
    kGLStageHull = 1,
    kGLStageDomain = 2,
    kGLStageGeometry = 3,
    kGLStageFragment = 4,
    kGLStageCompute = 5,
};

GLuint CompileGLShader(GLApi& api, int32_t stage, const char* source);
// Reports the failure (the log on the console, or an error without one) and deletes the shader.
bool CheckGLShaderCompiled(GLApi& api, GLuint& shader);
GLuint CreateGLProgram(GLApi& api, GLuint vertex, GLuint hull, GLuint domain, GLuint geometry, GLuint fragment);
// A compute program is linked at once, without the retrievable-binary hint of the others.
GLuint CreateGLComputeProgram(GLApi& api, GLuint compute);
bool CheckGLProgramLinked(GLApi& api, GLuint& program);
void DeleteGLShader(GLApi& api, GLuint& shader);
// Unbinds the program first when it is current.
void DeleteGLProgram(GLApi& api, GLuint& program);

// A reflected value uniform of the default block or of a uniform block.
enum GlslValueType : uint8_t
{
    kGlslFloat = 0,
    kGlslInt = 1,
    kGlslBool = 2,
    kGlslUInt = 5,
};
struct GlslUniform
{
    std::string name;
    GLint location;   // or the byte offset inside its block
    int32_t block;    // -1: the default block
    int32_t arraySize; // 0: not an array
    GlslValueType type;
    uint8_t rows, columns;
    uint8_t matrixFlags; // bit 0 matrix, bit 1 supplied as vectors
};
// The texture dimension a sampler type reads (7: a buffer texture); -1 for other types.
int32_t SamplerDimension(GLenum type);
// Value type, rows and columns of the value and matrix types; false for anything else.
bool DescribeValueType(GLenum type, GlslValueType& valueType, uint8_t& rows, uint8_t& columns);

struct GlslSampler
{
    std::string name;
    GLint location;
    int32_t unit;
    GLenum glType;
};
struct GlslUniformBlock
{
    std::string name;
    int32_t size;
    int32_t bindIndex;
    bool instancing; // "OrvixInstancing..." blocks
};

class GlslProgramGLES : public GpuProgram
{
public:
    explicit GlslProgramGLES(GLApi& api);
    ~GlslProgramGLES() override;

    // Builds from a variant's whole text (VERTEX/FRAGMENT/... blocks and common text). False, with the
    // compiler's or linker's report, when it does not build; name is shown in messages (the output's
    // shader name when none is given). With an output, a built program hands back its reflected
    // parameters (CreateOutputParameters) and vertex input mask, and the property names they use.
    bool Create(std::string_view text, const char* name = nullptr, CreateGpuProgramOutput* output = nullptr);

    GLuint GetProgram() const { return m_Program; }
    // Channel bit per bound attribute; -1 when the attributes did not all fit.
    int32_t GetVertexInputMask() const { return m_ChannelMask; }
    uint32_t GetClipDistanceMask() const { return m_ClipDistanceMask; }
    // The stages a successful build linked.
    bool IsBuilt() const { return m_IsBuilt != 0; }
    bool HasGeometryStage() const { return m_HasGeometryStage != 0; }
    bool HasHullStage() const { return m_HasHullStage != 0; }
    bool HasDomainStage() const { return m_HasDomainStage != 0; }
    bool HasTessellation() const { return m_HasHullStage != 0 || m_HasDomainStage != 0; }
    int32_t GetPatchVertexCount() const { return m_PatchVertexCount; }
    // The primitive the geometry stage takes (engine topology: 0 triangles, 1 strip, 3 lines, 4 line strip,
    // 5 points); -1 without a geometry stage.
    int32_t GetGeometryInputPrimitive() const { return m_GeometryInputPrimitive; }

    const std::vector<GlslUniform>& GetUniforms() const { return m_Uniforms; }
    const std::vector<GlslSampler>& GetSamplers() const { return m_Samplers; }
    const std::vector<GlslUniformBlock>& GetBlocks() const { return m_Blocks; }
    // Index of the uniform with the name, or -1.
    int32_t FindUniform(std::string_view name) const;

    // The parameters the reflection made (the record a caller gets a copy of).
    const GpuProgramParameters& GetParameters() const { return m_Parameters; }

    // Makes the program current (the cached program switch).
    void Bind();
    // Uploads the values of a parameter value stream written for params (this program's reflected
    // parameters or a copy), constant-buffer records into the target's buffers, then hands the textures
    // and samplers to the device. Nothing past size bytes is read; a malformed stream stops the walk.
    void ApplyValues(const GpuProgramParameters& params, const uint8_t* values, size_t size, GfxDevice& device, ConstantBufferTargetGLES* buffers);
    // Uploads a default-block uniform's values (elements 16 bytes apart for vectors, 64 for matrices),
    // skipping a value equal to the last one sent (up to 64 components). count is the element count.
    void SetValues(int32_t uniform, const float* data, int32_t count);

private:
    bool BuildProgram(const std::string& vertex, const std::string& fragment, const std::string& geometry, const std::string& hull, const std::string& domain);
    void BindAttributeLocations(const std::string& vertex);
    void ReflectUniforms(dynamic_array<int32_t>* usedNames);
    // One value record: default-block uniforms through glUniform*, block members into the target's buffer.
    void ApplyValue(const ValueParameter& p, int32_t cacheOffset, const uint8_t* data, int32_t count, ConstantBufferTargetGLES* target, int32_t handle);
    bool SameAsCache(int32_t cacheOffset, const uint32_t* words, int32_t cells);

    GLApi& m_Api;
    GLuint m_Shaders[6] = {}; // 0 unused, vertex, fragment, geometry, hull, domain
    uint8_t m_IsBuilt = 0, m_IsBuiltCopy = 0;
    uint8_t m_HasGeometryStage = 0, m_HasHullStage = 0, m_HasDomainStage = 0;
    GLuint m_Program = 0;
    int32_t m_ChannelMask = -1;
    uint32_t m_ClipDistanceMask = 0;
    int32_t m_PatchVertexCount = 0;
    int32_t m_GeometryInputPrimitive = -1;
    std::vector<GlslUniform> m_Uniforms;
    std::vector<GlslSampler> m_Samplers;
    std::vector<GlslUniformBlock> m_Blocks;
    GpuProgramParameters m_Parameters;
    UniformCacheLayout m_Cache; // last values sent; NaN at first so the first upload happens
};

// The GPU-program factory of the OpenGL family: a GLSL program on the current GLApi (null without one).
GpuProgram* CreateGlslProgramGLES(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output);

// The built-in program that draws a texture into the current framebuffer: kind 0 writes alpha 1 (the
// present blit), kind 1 keeps it (copies); sRGB mode 1 converts linear colour to sRGB.
struct BlitProgramSources
{
    std::string vertex;
    std::string fragment;
};
BlitProgramSources MakeBlitProgramSources(uint32_t level, int32_t kind, int32_t srgbMode);

class BlitProgramGLES
{
public:
    explicit BlitProgramGLES(GLApi& api) : m_Api(api) {}
    ~BlitProgramGLES() { Destroy(); }
    BlitProgramGLES(const BlitProgramGLES&) = delete;
    BlitProgramGLES& operator=(const BlitProgramGLES&) = delete;

    // Lazily: only while no program exists. True when one exists afterwards. The fixed states are the
    // device's objects, so drawing leaves the device's state cache true.
    bool Create(GfxDevice& device, int32_t kind, int32_t srgbMode);
    void Destroy();
    // Draws the texture over the current viewport with the source offset and scale (u, v, su, sv).
    void Draw(GfxDeviceGLES& device, TextureID texture, const float offsetAndScale[4]);
    void DrawFull(GfxDeviceGLES& device, TextureID texture);
    // The source rectangle (x, y, w, h) of a width x height texture into the destination rectangle; the
    // device's viewport and scissor are left as they were.
    void DrawIntoRect(GfxDeviceGLES& device, int32_t width, int32_t height, TextureID texture, int32_t x, int32_t y, int32_t w, int32_t h,
        const RectInt& destination);
    GLuint GetProgram() const { return m_Program; }

private:
    GLApi& m_Api;
    GLuint m_Program = 0;
    GLuint m_VertexBuffer = 0;
    GLuint m_IndexBuffer = 0;
    GLint m_TextureLocation = 0;
    GLint m_OffsetScaleLocation = 0;
    const DeviceDepthState* m_DepthState = nullptr;
    const DeviceStencilState* m_StencilState = nullptr;
    const DeviceBlendState* m_BlendState = nullptr;
    const DeviceRasterState* m_RasterState = nullptr;
};
