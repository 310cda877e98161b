#pragma once
// GPU skinning without compute shaders: a generated vertex program blends each source vertex's bone
// matrices and writes position, normal and tangent through transform feedback into the destination vertex
// buffer, with rasterisation off. Bones reach the program through plain uniforms, a uniform block or a
// three-texel-wide float texture, chosen by bone count against the driver's limits.
//
// Threads: the thread that owns the GL context.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

class DataBufferPoolGLES;
struct DataBufferGLES;
struct Matrix4x4f;

enum TFMethodKind : int32_t
{
    kTFMethodUniform = 0,
    kTFMethodUniformBuffer = 1,
    kTFMethodTexture = 2,
};

// One way of handing the bones (12 floats each: the first three rows of the bone's matrix) to GL.
class TFMethod
{
public:
    explicit TFMethod(int32_t kind) : m_Kind(kind) {}
    virtual ~TFMethod() = default;
    int32_t GetKind() const { return m_Kind; }
    // At least floatCount writable floats.
    virtual float* Reserve(size_t floatCount) = 0;
    virtual void Commit() = 0;
    virtual void Bind(GLint location) = 0;
    virtual void Finish() = 0;
    virtual bool Supports(int32_t boneCount) const = 0;

private:
    int32_t m_Kind;
};

// The bones of one skinned mesh; capacity is the bone count rounded up to a multiple of 8.
struct TransformFeedbackSkinPoseBuffer : public GPUSkinPoseBuffer
{
    TransformFeedbackSkinPoseBuffer() = default;
    TransformFeedbackSkinPoseBuffer(const TransformFeedbackSkinPoseBuffer&) = delete;
    TransformFeedbackSkinPoseBuffer& operator=(const TransformFeedbackSkinPoseBuffer&) = delete;
    ~TransformFeedbackSkinPoseBuffer() override; // deletes the method
    int32_t GetBoneCapacity() const override { return capacity; }
    int32_t capacity = 0;
    TFMethod* method = nullptr;
};

// The method the limits give a capacity: uniforms while three vec4 per bone plus ten reserved fit the vertex
// uniforms, else a uniform block while 48 bytes per bone fit, else a texture.
int32_t ChooseTFMethodKind(int32_t capacity);
TFMethod* CreateTFMethod(int32_t kind, GLApi& api, DataBufferPoolGLES& pool);
// Packs min(capacity, boneCount) bones and commits them; a method that cannot take the new capacity gives
// way to the one the limits choose.
void UpdateSkinPoseBuffer(GLApi& api, DataBufferPoolGLES& pool, TransformFeedbackSkinPoseBuffer& pose, const Matrix4x4f* bones, int32_t boneCount);
void DestroySkinPoseBuffer(TransformFeedbackSkinPoseBuffer* pose);

// A generated skinning program: its GL objects and where its bones go (uniform location or block index).
struct SkinningProgramGLES
{
    GLuint program;
    GLuint vertexShader;
    GLint bones;
};

// Deletes the shared fragment shader and every cached program with its vertex shader, and forgets the
// queued draws (the programs and the context go away together). The cache and the queue belong to the
// process: they come with the runtime's start-up and go with its clean-up.
void ClearSkinningProgramCache(GLApi& api);
size_t SkinningProgramCacheCount();
size_t SkinningQueuedJobCount();

// Builds the programs into the process's cache and runs the queued draws grouped by program.
class SkinningGLES
{
public:
    explicit SkinningGLES(GLApi& api) : m_Api(api) {}
    SkinningGLES(const SkinningGLES&) = delete;
    SkinningGLES& operator=(const SkinningGLES&) = delete;

    static uint64_t ProgramKey(int32_t capacity, int32_t methodKind, int32_t influences, uint32_t channels);
    // The vertex program text for a key's values (ES levels 1 to 4 get "300 es", desktop ones "150").
    static std::string VertexShaderText(int32_t capacity, int32_t methodKind, int32_t influences, uint32_t channels, bool es);
    // Queues one draw and, with args.lastThisFrame, runs every queued draw grouped by program.
    void Skin(const GPUSkinningArgs& args);

private:
    const SkinningProgramGLES* FindOrBuild(int32_t capacity, int32_t kind, int32_t influences, uint32_t channels);
    void Run();

    GLApi& m_Api;
};
