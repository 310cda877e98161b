/*
 * Skins vertices on the GPU by running them through a generated vertex shader and capturing the
 * results with transform feedback. A pose update packs bone matrices into a TFMethod, which
 * carries them as plain uniforms, a uniform buffer or a texture, depending on the bone capacity.
 * Skin picks or builds a matching program and queues a job, and the job flagged as the frame's
 * last makes Run draw the whole queue. The programs, the queue and one fragment shader are
 * file-wide state, and queued jobs point into the program map, so both are cleared together.
 */
#include "Runtime/GfxDevice/opengles/SkinningGLES.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace
{
// The skinning containers are counted under label 54 with the transforms they serve.
constexpr MemoryLabel kSkinningCacheLabel = kMemTransform;

// The arguments are copied, but the pose and buffers they point to are not owned here and have to
// stay alive until Run has drawn the job.
struct SkinningJobGLES
{
    // Points into s_SkinningPrograms, whose map nodes keep their address when others are added.
    // Null when no program could be had, and Run then skips the job.
    const SkinningProgramGLES* program;
    GPUSkinningArgs args;
};

typedef std::map<uint64_t, SkinningProgramGLES, std::less<uint64_t>, LabelledAllocator<std::pair<const uint64_t, SkinningProgramGLES>, kSkinningCacheLabel>>
    SkinningProgramMap;
// Keyed by GL program; draws of one program keep their arrival order.
typedef std::multimap<GLuint, SkinningJobGLES, std::less<GLuint>, LabelledAllocator<std::pair<const GLuint, SkinningJobGLES>, kSkinningCacheLabel>>
    SkinningJobMap;

RuntimeStatic<SkinningProgramMap> s_SkinningPrograms(kSkinningCacheLabel, "GfxDevice", "SkinningPrograms");
RuntimeStatic<SkinningJobMap> s_SkinningJobs(kSkinningCacheLabel, "GfxDevice", "SkinningJobs");
// Shared by the skinning programs and compiled on first need; 0 means there is none yet.
GLuint s_SkinningFragmentShader = 0;

// A bone takes three vec4 uniforms, and ten vec4s are kept out of the budget. With 1024 components
// that gives (256 - 10) / 3 = 82, and since callers compare with a strict "less than", the largest
// capacity that passes in steps of 8 is 80.
int32_t UniformLimit() { return (GetGraphicsCaps().gles.maxVertexUniformComponents / 4 - 10) / 3; }
// A bone takes 48 bytes, three vec4s, in the block. A 16384-byte limit holds 341 bones, so a
// capacity of 336 fits and 344 does not.
bool BlockFits(int32_t bones)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.gles.hasUniformBuffers && caps.gles.maxUniformBlockSize / 48 >= bones;
}

// Keeps the bones in CPU memory and sends them only at Bind, because plain uniforms belong to a
// program and the program is not known when the pose is updated.
class UniformTFMethod : public TFMethod
{
public:
    UniformTFMethod() : TFMethod(kTFMethodUniform) {}
    float* Reserve(size_t floatCount) override
    {
        // The size has to match exactly, not just be large enough, since Bind derives the vec4
        // count from it.
        if (m_Floats.size() != floatCount)
            m_Floats.resize(floatCount);
        return m_Floats.data();
    }
    void Commit() override {}
    void Bind(GLint location) override
    {
        GLApi* api = GetCurrentGLApi();
        // glUniform4fv writes to the program in use, so Run calls UseProgram before Bind. A
        // location of -1 means the linked program has no such uniform, and nothing is sent.
        if (api && location >= 0)
            api->gl.glUniform4fv(location, static_cast<GLsizei>(m_Floats.size() / 4), m_Floats.data());
    }
    void Finish() override {}
    bool Supports(int32_t bones) const override { return bones < UniformLimit(); }

private:
    std::vector<float> m_Floats;
};

// The bones are written straight into a mapping of a pooled buffer that no draw still reads; where GL
// refuses the mapping they go through a CPU copy sent whole at the commit.
class UniformBufferTFMethod : public TFMethod
{
public:
    explicit UniformBufferTFMethod(DataBufferPoolGLES& pool) : TFMethod(kTFMethodUniformBuffer), m_Pool(pool) {}
    ~UniformBufferTFMethod() override
    {
        if (m_Buffer)
        {
            if (m_Mapped)
                m_Pool.Unmap(*m_Buffer);
            m_Pool.Release(m_Buffer);
        }
    }
    float* Reserve(size_t floatCount) override
    {
        // The old buffer goes back to the pool instead of being rewritten, as a queued or running
        // draw may still read it. It is still mapped here only if the previous Reserve had no
        // Commit after it.
        if (m_Buffer)
        {
            if (m_Mapped)
                m_Pool.Unmap(*m_Buffer);
            m_Pool.Release(m_Buffer);
        }
        m_Buffer = m_Pool.Acquire(floatCount * 4, 8, false);
        // The old contents are discarded by the invalidate flag, so whatever the caller leaves
        // unwritten is undefined.
        m_Mapped = m_Buffer ? static_cast<float*>(m_Pool.Map(*m_Buffer, 0, floatCount * 4, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)) : nullptr;
        if (m_Mapped)
            return m_Mapped;
        // Reached when there is no buffer or no mapping. The exact size matters because Commit
        // uploads the whole vector.
        m_Floats.resize(floatCount);
        return m_Floats.data();
    }
    void Commit() override
    {
        // Without a buffer the floats stay in the CPU copy and Bind does nothing.
        if (!m_Buffer)
            return;
        if (m_Mapped)
            m_Pool.Unmap(*m_Buffer);
        else
            m_Pool.Upload(*m_Buffer, 0, m_Floats.size() * 4, m_Floats.data());
        // Cleared so that the next Reserve or the destructor does not unmap the buffer a second
        // time.
        m_Mapped = nullptr;
        m_Buffer->writeFrame = m_Pool.GetCurrentFrame();
    }
    void Bind(GLint) override
    {
        // Binding point 0 is the one FindOrBuild assigns to MtxBlock, which is why the location
        // argument is not needed.
        if (GLApi* api = GetCurrentGLApi(); api && m_Buffer)
            api->BindUniformBuffer(0, m_Buffer->name);
    }
    void Finish() override
    {
        if (m_Buffer)
            m_Pool.MarkUsed(*m_Buffer);
    }
    bool Supports(int32_t bones) const override { return BlockFits(bones); }

private:
    DataBufferPoolGLES& m_Pool;
    DataBufferGLES* m_Buffer = nullptr;
    float* m_Mapped = nullptr;
    std::vector<float> m_Floats;
};

// Three textures in turn, so a pose update never overwrites the texture an earlier draw reads.
class TextureTFMethod : public TFMethod
{
public:
    // Only names are made here. The heights start at 0, so storage is allocated by the first
    // Commit that has bones.
    explicit TextureTFMethod(GLApi& api) : TFMethod(kTFMethodTexture), m_Api(api) { m_Api.gl.glGenTextures(3, m_Textures); }
    ~TextureTFMethod() override
    {
        for (GLuint& texture : m_Textures)
            DeleteGLTexture(m_Api, texture);
    }
    float* Reserve(size_t floatCount) override
    {
        // Twelve floats are one bone: three RGBA texels, which form one row of the texture.
        m_Bones = static_cast<int32_t>(floatCount / 12);
        // The vector only grows; Commit takes its row count from m_Bones, not from the vector's
        // size.
        if (m_Floats.size() < floatCount)
            m_Floats.resize(floatCount);
        return m_Floats.data();
    }
    void Commit() override
    {
        GLuint& texture = m_Textures[m_Ring];
        if (m_Heights[m_Ring] < static_cast<uint64_t>(m_Bones))
        {
            // glTexStorage2D makes immutable storage that cannot be resized, so more rows need a
            // new texture object.
            DeleteGLTexture(m_Api, texture);
            m_Api.gl.glGenTextures(1, &texture);
            m_Api.BindTexture(0, texture, GL_TEXTURE_2D);
            m_Api.gl.glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 3, m_Bones);
            // Each texel is a matrix row, and nearest filtering keeps neighbouring rows and bones
            // from being blended.
            m_Api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            m_Api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            m_Heights[m_Ring] = static_cast<uint64_t>(m_Bones);
        }
        m_Api.BindTexture(0, texture, GL_TEXTURE_2D);
        m_Api.gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 3, m_Bones, GL_RGBA, GL_FLOAT, m_Floats.data());
    }
    // Unit 0 matches the sampler value FindOrBuild stores in the program.
    void Bind(GLint) override { m_Api.BindTexture(0, m_Textures[m_Ring], GL_TEXTURE_2D); }
    void Finish() override
    {
        m_Api.BindTexture(m_Api.GetActiveUnit(), 0, GL_TEXTURE_2D);
        // The ring moves on after a draw, not after a Commit, so updates with no draw between them
        // rewrite the same texture.
        m_Ring = (m_Ring + 1) % 3;
    }
    // One texture row per bone makes the maximum texture height the bone limit.
    bool Supports(int32_t bones) const override { return GetGraphicsCaps().maxTextureSize >= bones; }
    GLuint CurrentTexture() const { return m_Textures[m_Ring]; }

private:
    GLApi& m_Api;
    std::vector<float> m_Floats;
    GLuint m_Textures[3] = {};
    int32_t m_Ring = 0;
    int32_t m_Bones = 0;
    uint64_t m_Heights[3] = {};
};
} // namespace

// Tries plain uniforms first, then a uniform block, and leaves the rest to the texture. With
// limits of 82 and 341 bones, a capacity of 80 gets uniforms, 88 to 336 the block and 344 the
// texture.
int32_t ChooseTFMethodKind(int32_t capacity)
{
    if (capacity < UniformLimit())
        return kTFMethodUniform;
    if (BlockFits(capacity))
        return kTFMethodUniformBuffer;
    return kTFMethodTexture;
}

// The caller owns the result and frees it with OrvixDelete under kMemGfxDevice. Kinds other than
// the two named ones give the texture method.
TFMethod* CreateTFMethod(int32_t kind, GLApi& api, DataBufferPoolGLES& pool)
{
    switch (kind)
    {
    case kTFMethodUniform: return OrvixNew<UniformTFMethod>(kMemGfxDevice);
    case kTFMethodUniformBuffer: return OrvixNew<UniformBufferTFMethod>(kMemGfxDevice, pool);
    default: return OrvixNew<TextureTFMethod>(kMemGfxDevice, api);
    }
}

// Refreshes a pose in the order the methods rely on: settle the capacity, make sure a method can
// hold it, Reserve, write, Commit. An existing method is kept as long as it supports the new
// capacity, even if ChooseTFMethodKind would now pick another.
void UpdateSkinPoseBuffer(GLApi& api, DataBufferPoolGLES& pool, TransformFeedbackSkinPoseBuffer& pose, const Matrix4x4f* bones, int32_t boneCount)
{
    boneCount = std::max(boneCount, 0);
    // Rounds up to a multiple of 8, so 13 bones give 16, 16 stay 16 and 0 stays 0. The capacity is
    // compiled into the shader and is part of the program key, so rounding lets poses of similar
    // size share programs.
    const int32_t capacity = (boneCount + 7) & ~7;
    if (capacity != pose.capacity && pose.method && !pose.method->Supports(capacity))
    {
        OrvixDelete(pose.method, kMemGfxDevice);
        pose.method = nullptr;
    }
    pose.capacity = capacity;
    if (!pose.method)
        pose.method = CreateTFMethod(ChooseTFMethodKind(capacity), api, pool);
    float* out = pose.method->Reserve(static_cast<size_t>(capacity) * 12);
    // The padding bones up to the capacity are not written, and null bones write nothing at all,
    // so vertices must only index bones that were supplied.
    const int32_t copied = bones ? std::min(capacity, boneCount) : 0;
    // Three rows of four floats are stored per bone; the shader adds the constant fourth row
    // itself.
    for (int32_t b = 0; b < copied; ++b)
        for (int32_t row = 0; row < 3; ++row)
            for (int32_t column = 0; column < 4; ++column)
                *out++ = bones[b].Get(row, column);
    pose.method->Commit();
}

TransformFeedbackSkinPoseBuffer::~TransformFeedbackSkinPoseBuffer() { OrvixDelete(method, kMemGfxDevice); }

void DestroySkinPoseBuffer(TransformFeedbackSkinPoseBuffer* pose)
{
    if (pose)
        OrvixDelete(pose, kMemGfxDevice);
}

// Packs channels into bits 0 to 15, influences into 16 to 18, the kind into 19 to 24 and the
// capacity above that. Capacity 16, four influences and channels 0x83 give 0x20040083 before the
// kind bits are added. Influences above 7 would spill into the kind.
uint64_t SkinningGLES::ProgramKey(int32_t capacity, int32_t methodKind, int32_t influences, uint32_t channels)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(capacity)) << 25) | (static_cast<uint64_t>(static_cast<uint32_t>(methodKind)) << 19) |
        (static_cast<uint64_t>(static_cast<uint32_t>(influences)) << 16) | (channels & 0xFFFFu);
}

// Builds the shader source for one key. Attribute locations, binding names and output names have
// to agree with Run and FindOrBuild, so a change here needs the same change there.
std::string SkinningGLES::VertexShaderText(int32_t capacity, int32_t kind, int32_t influences, uint32_t channels, bool es)
{
    const bool normals = (channels & 2u) != 0, tangents = (channels & 0x80u) != 0;
    const char* precision = es ? " highp " : " ";
    std::string s = "#version ";
    s += es ? "300 es\n" : "150\n";
    s += "\n";
    // GLSL 1.50 has no layout(location) for attributes without this extension.
    if (!es)
        s += "#extension GL_ARB_explicit_attrib_location : enable\n";
    s += "const int max_bone_count = " + std::to_string(capacity) + ";\nconst";
    s += precision;
    s += "float max_bone_count_inv = 1.0 / float(max_bone_count); \nconst";
    s += precision;
    s += "float half_texel = 0.5 * max_bone_count_inv; \nlayout(location=0) in vec3 in_vertex;\n";
    if (normals)
        s += "layout(location=1) in vec3 in_normal;\n";
    // Locations are packed without gaps, in the order in which Run numbers them. With normals,
    // tangents and four influences they are position 0, normal 1, indices 2, weights 3, tangent 4;
    // with one influence and no normals, indices are 1 and the tangent 2.
    const int32_t k = normals ? 2 : 1;
    int32_t t = k + 1;
    // Any other influence count is treated as a single bone with no weight attribute.
    if (influences == 2 || influences == 4)
    {
        const char* vec = influences == 2 ? "vec2" : "vec4";
        s += "layout(location=" + std::to_string(k) + ") in " + vec + " in_boneIndices;\n";
        s += "layout(location=" + std::to_string(k + 1) + ") in " + vec + " in_boneWeights;\n";
        t = k + 2;
    }
    else
        s += "layout(location=" + std::to_string(k) + ") in " + (es ? "highp float" : "float") + " in_boneIndices;\n";
    if (tangents)
        s += "layout(location=" + std::to_string(t) + ") in vec4 in_tangent;\n";
    s += "out vec3 out_pos;\n";
    if (normals)
        s += "out vec3 out_normal;\n";
    if (tangents)
        s += "out vec4 out_tangent;\n";
    s += "\n";
    if (kind == kTFMethodUniformBuffer)
        s += "uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n";
    else if (kind == kTFMethodTexture)
        s += "uniform sampler2D bones;\n";
    else
        s += "uniform vec4 bones[max_bone_count*3];\n";
    // Hides where the bones live from the rest of the shader. For the texture, 0.166, 0.5 and
    // 0.833 hit the centres of its three columns, and half_texel centres the row: bone 2 in a
    // texture of 8 rows is read at 2/8 + 1/16 = 0.3125.
    s += "#define GET_MATRIX(idx) ";
    if (kind == kTFMethodUniformBuffer)
        s += "mat4( Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], Matrices.bones[int(idx)*3 + 2]";
    else if (kind == kTFMethodTexture)
        s += "mat4(textureLod(bones, vec2(0.166, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
             "textureLod(bones, vec2(0.5, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
             "textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) ";
    else
        s += "mat4( bones[int(idx)*3 + 0], bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]";
    // The stored matrix rows become the columns of this mat4, so it is the transpose and vectors
    // have to stand on its left in the products below.
    s += ", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n";
    if (influences == 2 || influences == 4)
    {
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n";
        // Bones after the first are fetched only when their weight is above zero.
        s += "\tif(in_boneWeights[1] > 0.0)\n";
        s += "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.y) * in_boneWeights[1] ;\n ";
        if (influences == 4)
        {
            s += "\tif(in_boneWeights[2] > 0.0)\n";
            s += "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.z) * in_boneWeights[2] ;\n ";
            s += "\tif(in_boneWeights[3] > 0.0)\n";
            s += "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.w) * in_boneWeights[3] ;\n ";
        }
    }
    else
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n";
    s += "\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n";
    // A w of 0 keeps the bone's translation out of the normal, and out of the tangent below, whose
    // own w is passed through unchanged.
    if (normals)
        s += "\tout_normal = ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix).xyz;\n";
    if (tangents)
        s += "\tout_tangent = vec4( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix).xyz, in_tangent.w);\n";
    s += "}\n";
    return s;
}

// Returns the cached program for the key or compiles and links a new one. Failures return null and
// are not cached, so a later call with the same key tries again.
const SkinningProgramGLES* SkinningGLES::FindOrBuild(int32_t capacity, int32_t kind, int32_t influences, uint32_t channels)
{
    SkinningProgramMap* programs = s_SkinningPrograms.Get();
    if (!programs)
        return nullptr;
    const uint64_t key = ProgramKey(capacity, kind, influences, channels);
    auto found = programs->find(key);
    if (found != programs->end())
        return &found->second;
    const bool es = m_Api.GetLevel() >= 1 && m_Api.GetLevel() <= 4;
    // OpenGL ES 3.0 will not link a program without a fragment shader, so a trivial one is
    // attached although Run discards rasterization.
    if (s_SkinningFragmentShader == 0)
    {
        std::string text = std::string("#version ") + (es ? "300 es" : "150") + "\n\n";
        if (es)
            text += "precision lowp float;\n";
        text += "out vec4 outcol;\nvoid main(void) { outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n";
        GLuint shader = CompileGLShader(m_Api, kGLStageFragment, text.c_str());
        if (!CheckGLShaderCompiled(m_Api, shader))
        {
            ConsolePrint("ERROR: Unable to compile Transform Feedback fragment shader!\n");
            return nullptr;
        }
        s_SkinningFragmentShader = shader;
    }
    const std::string text = VertexShaderText(capacity, kind, influences, channels, es);
    GLuint vertex = CompileGLShader(m_Api, kGLStageVertex, text.c_str());
    if (!CheckGLShaderCompiled(m_Api, vertex))
    {
        ConsolePrint("ERROR: Unable to compile Transform Feedback vertex shader!\n");
        return nullptr;
    }
    GLuint program = CreateGLProgram(m_Api, vertex, 0, 0, 0, s_SkinningFragmentShader);
    // The list order is the order in the output vertex. Channels 0x83 give position, normal and
    // tangent at 12 + 12 + 16 = 40 bytes per vertex.
    const char* varyings[3];
    GLsizei count = 0;
    if (channels & 1u)
        varyings[count++] = "out_pos";
    if (channels & 2u)
        varyings[count++] = "out_normal";
    if (channels & 0x80u)
        varyings[count++] = "out_tangent";
    // Varyings take effect only at the next link, so this has to come before glLinkProgram.
    m_Api.gl.glTransformFeedbackVaryings(program, count, varyings, GL_INTERLEAVED_ATTRIBS);
    m_Api.gl.glLinkProgram(program);
    GLint linked = 0;
    m_Api.gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != 1)
    {
        ConsolePrint("ERROR: Unable to link Transform Feedback shader!\n");
        DeleteGLProgram(m_Api, program);
        DeleteGLShader(m_Api, vertex);
        return nullptr;
    }
    // The vertex shader is kept beside the program so that ClearSkinningProgramCache can delete
    // both.
    SkinningProgramGLES entry = {program, vertex, -1};
    if (kind == kTFMethodUniformBuffer)
    {
        // For this kind the field holds a block index, not a uniform location.
        entry.bones = static_cast<GLint>(m_Api.gl.glGetUniformBlockIndex(program, "MtxBlock"));
        m_Api.gl.glUniformBlockBinding(program, static_cast<GLuint>(entry.bones), 0);
    }
    else
    {
        entry.bones = m_Api.gl.glGetUniformLocation(program, "bones");
        if (kind == kTFMethodTexture)
        {
            // glUniform1i acts on the program in use. The sampler value stays with the program, so
            // setting it once here is enough.
            m_Api.UseProgram(program);
            m_Api.gl.glUniform1i(entry.bones, 0);
        }
    }
    return &programs->emplace(key, entry).first->second;
}

// Queues the draw, and with lastThisFrame set flushes all queued jobs. The program is chosen from
// the pose's capacity and kind now, while Run binds the pose's method later, so the two must still
// match at the flush.
void SkinningGLES::Skin(const GPUSkinningArgs& args)
{
    const TransformFeedbackSkinPoseBuffer* pose = static_cast<const TransformFeedbackSkinPoseBuffer*>(args.poseBuffer);
    SkinningJobMap* jobs = s_SkinningJobs.Get();
    if (!jobs)
        return;
    const SkinningProgramGLES* program = nullptr;
    if (pose && pose->method)
        program = FindOrBuild(pose->capacity, pose->method->GetKind(), args.bonesPerVertex, args.channelMask);
    // A job without a program is queued too, under key 0, and Run passes over it.
    jobs->emplace(program ? program->program : 0u, SkinningJobGLES{program, args});
    if (args.lastThisFrame)
        Run();
}

// Draws the jobs grouped by program, then empties the queue and unbinds what it used.
void SkinningGLES::Run()
{
    SkinningJobMap& jobs = *s_SkinningJobs.Get();
    DataBufferPoolGLES& pool = DataBufferPoolGLES::Get(m_Api);
    // Only the captured vertices matter, so nothing needs to reach the rasterizer.
    m_Api.Enable(kGLCapRasterizerDiscard);
    for (auto& entry : jobs)
    {
        const SkinningJobGLES& job = entry.second;
        const GPUSkinningArgs& a = job.args;
        TransformFeedbackSkinPoseBuffer* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(a.poseBuffer);
        if (!job.program || !pose || !pose->method || !a.destination || !a.source.buffer || !a.skinBuffer)
            continue;
        BufferGLES* destination = static_cast<BufferGLES*>(a.destination);
        DataBufferGLES* out = destination->GetDataBuffer();
        DataBufferGLES* source = static_cast<BufferGLES*>(a.source.buffer)->GetDataBuffer();
        DataBufferGLES* skin = static_cast<BufferGLES*>(a.skinBuffer)->GetDataBuffer();
        if (!out || !source || !skin)
            continue;
        // Transform feedback cannot grow a buffer, so room for the whole destination has to exist
        // before the draw.
        pool.EnsureSize(*out, destination->GetBufferSize());
        m_Api.BindBufferBase(kGLBufferBaseTransformFeedback, 0, out->name);
        // Has to come before Bind, which for plain uniforms writes into the current program.
        m_Api.UseProgram(job.program->program);
        pose->method->Bind(job.program->bones);

        const bool normals = (a.channelMask & 2u) != 0, tangents = (a.channelMask & 0x80u) != 0;
        const uint64_t stride = a.source.stride, base = a.source.offset;
        m_Api.SetVertexAttribute(0, source->name, 0, 3, stride, base);
        // Counts up exactly as VertexShaderText assigns its layout locations.
        int32_t location = 1;
        if (normals)
            m_Api.SetVertexAttribute(location++, source->name, 0, 3, stride, base + 12);
        const int32_t influences = a.bonesPerVertex;
        // Each skin vertex holds its weights first and then its indices, four bytes apiece. With
        // four influences the weights fill bytes 0 to 15 and the indices 16 to 31, hence stride
        // 32; a single influence has only the index.
        const uint64_t skinStride = influences == 1 ? 4 : influences == 2 ? 16 : influences == 4 ? 32 : 1;
        if (influences == 2 || influences == 4)
        {
            m_Api.SetVertexAttribute(location++, skin->name, 11, influences, skinStride, static_cast<uint64_t>(influences) * 4, true);
            m_Api.SetVertexAttribute(location++, skin->name, 0, influences, skinStride, 0);
        }
        else
            m_Api.SetVertexAttribute(location++, skin->name, 11, 1, skinStride, 0, true);
        // The tangent follows the 12-byte position, and the 12-byte normal if there is one.
        if (tangents)
            m_Api.SetVertexAttribute(location++, source->name, 0, 4, stride, base + (normals ? 24 : 12));
        // Attributes left enabled by an earlier draw could still refer to other buffers, so the
        // unused locations are switched off.
        for (int32_t i = location; i < kGLMaxVertexAttributes && i < GetGraphicsCaps().gles.maxVertexAttributes; ++i)
            m_Api.DisableVertexAttribute(i);

        // Points give one captured vertex for each input vertex, in the same order, with none
        // repeated as triangles would.
        m_Api.DrawArraysWithTransformFeedback(kPrimitivePoints, a.vertexCount);
        // Comes after the draw, since it marks the bone buffer as used or moves the texture ring
        // on.
        pose->method->Finish();
        pool.MarkUsed(*source);
        pool.MarkUsed(*skin);
        pool.MarkUsed(*out);
        out->writeFrame = pool.GetCurrentFrame();
    }
    jobs.clear();
    m_Api.Disable(kGLCapRasterizerDiscard);
    if (GetGraphicsCaps().gles.hasUniformBuffers)
        m_Api.BindUniformBuffer(0, 0);
    m_Api.BindBufferBase(kGLBufferBaseTransformFeedback, 0, 0);
}

// Frees the GL objects and forgets their names, so the next FindOrBuild starts afresh.
void ClearSkinningProgramCache(GLApi& api)
{
    if (s_SkinningFragmentShader != 0)
        DeleteGLShader(api, s_SkinningFragmentShader);
    s_SkinningFragmentShader = 0;
    if (SkinningProgramMap* programs = s_SkinningPrograms.Get())
    {
        for (auto& entry : *programs)
        {
            DeleteGLProgram(api, entry.second.program);
            DeleteGLShader(api, entry.second.vertexShader);
        }
        programs->clear();
    }
    // Queued jobs hold pointers into the map just cleared, so they are dropped undrawn.
    if (SkinningJobMap* jobs = s_SkinningJobs.Get())
        jobs->clear();
}

size_t SkinningProgramCacheCount()
{
    SkinningProgramMap* programs = s_SkinningPrograms.Get();
    return programs ? programs->size() : 0;
}

size_t SkinningQueuedJobCount()
{
    SkinningJobMap* jobs = s_SkinningJobs.Get();
    return jobs ? jobs->size() : 0;
}
