// Draws: programs and their constant memory, the pipeline and depth-stencil caches, buffers and the
// scratch memory under them, and the draw calls with their statistics.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Containers/CityHash.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

namespace
{
// Constant blocks come from the scratch memory in multiples of this size, so many draws share one
// allocation: a need of 1 byte takes 0x40000 bytes, a need of 0x40001 takes 0x80000.
constexpr size_t kConstantBlockGranule = 0x40000;
// Vertex streams use the numbers 0 to 3; 4 is the extra stream from which channels absent from the
// declaration read their default value.
constexpr uint32_t kDefaultAttributeStream = 4;

// The division works for any non-zero step, not just powers of two. With a step of 64, 0 stays 0,
// 64 stays 64 and 65 becomes 128.
size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

// A topology without a case of its own is drawn as a triangle list, so an unknown value is not
// reported.
uint32_t MetalPrimitive(int32_t topology)
{
    switch (topology)
    {
    case kPrimitiveTriangleStrip: return host::MTLPrimitiveTypeTriangleStrip;
    case kPrimitiveLines: return host::MTLPrimitiveTypeLine;
    case kPrimitiveLineStrip: return host::MTLPrimitiveTypeLineStrip;
    case kPrimitivePoints: return host::MTLPrimitiveTypePoint;
    default: return host::MTLPrimitiveTypeTriangle; // quads arrive as triangle-list indices
    }
}

// Feeds the statistics, not the draw itself. Incomplete primitives are dropped by the integer
// division: 10 quad vertices give 10 / 4 * 2 = 4 triangles. The strips test n first because n is
// unsigned and a short strip would otherwise wrap to a huge count.
uint32_t PrimitiveCount(int32_t topology, uint32_t n)
{
    switch (topology)
    {
    case kPrimitiveTriangles: return n / 3;
    case kPrimitiveTriangleStrip: return n >= 2 ? n - 2 : 0;
    case kPrimitiveQuads: return n / 4 * 2;
    case kPrimitiveLines: return n / 2;
    case kPrimitiveLineStrip: return n >= 1 ? n - 1 : 0;
    case kPrimitivePoints: return n;
    default: return 0;
    }
}

// The row is the engine's format and the column the component count less one, so format 1 with 3
// components reads kTable[1][2]. The component count is tested first because 0 would index before
// the row.
uint32_t MetalVertexFormat(uint32_t format, uint32_t components)
{
    if (components < 1 || components > 4)
        return host::MTLVertexFormatInvalid;
    static const uint8_t kTable[13][4] = {
        {28, 29, 30, 31}, {0, 25, 26, 27}, {0, 7, 8, 9}, {0, 7, 8, 9}, {0, 10, 11, 12}, {0, 19, 20, 21}, {0, 22, 23, 24},
        {0, 1, 2, 3}, {0, 4, 5, 6}, {0, 13, 14, 15}, {0, 16, 17, 18}, {36, 37, 38, 39}, {32, 33, 34, 35},
    };
    return format < 13 ? kTable[format][components - 1] : static_cast<uint32_t>(host::MTLVertexFormatInvalid);
}

// Has 11 entries and no check of its own; GetPipeline tests the factor against 11 before it reads
// here.
const uint8_t kBlendFactors[11] = {0, 1, 6, 2, 7, 4, 3, 8, 9, 10, 5};
// Nine entries, with index 0 and index 8 giving the same function; the caller tests func < 9
// first.
const uint8_t kStencilCompare[9] = {7, 0, 1, 2, 3, 4, 5, 6, 7};
// Depth runs reversed: less becomes greater and so on.
const uint8_t kDepthCompare[9] = {7, 0, 4, 2, 6, 1, 5, 3, 7};
// Operations 0 to 4 pass through unchanged, and any larger value falls back to 0.
uint32_t BlendOperation(uint8_t op) { return op <= 4 ? op : 0; }
// The statistics' upload bits: 1 vertex data, 2 index data; compute buffers count as neither.
uint32_t UploadKind(int32_t target) { return GfxBufferIsVertexBuffer(target) ? 1u : target == kGfxBufferIndex ? 2u : 0u; }
} // namespace

// ---- constants

void GfxDeviceMetal::BeginConstantBlock(size_t need)
{
    // A need of 0 is raised to 1, since RoundUp would otherwise ask the scratch memory for an
    // empty block.
    const size_t size = RoundUp(std::max<size_t>(need, 1), kConstantBlockGranule);
    BufferRegion region;
    // The block starts on a 64-byte boundary, and the regions inside it are sized in steps of 64,
    // so buffer offsets keep that alignment.
    m_ConstantCpu = m_Scratch->Allocate(static_cast<uint32_t>(size), &region, 64);
    // A failed allocation leaves no block, a null CPU pointer and a size of 0; the writers and
    // binders test for these and do nothing.
    m_ConstantBlockRef = m_ConstantCpu ? region.buffer : host::Strong<host::MTLBuffer>();
    m_ConstantBlock = m_ConstantBlockRef.get();
    m_ConstantBlockOffset = region.offset;
    m_ConstantBlockSize = m_ConstantCpu ? size : 0;
    // Both restart at 0, so a caller that carries a region into the new block has to set its size
    // again, as CopyConstantRegionForward does.
    m_ConstantPosition = m_ConstantRegionSize = 0;
}

// Steps past the current region instead of reusing it, because draws already encoded may still
// read those bytes. The offsets are cleared because they belong to the programs of the region left
// behind.
void GfxDeviceMetal::NewConstantRegion()
{
    m_ConstantPosition += m_ConstantRegionSize;
    m_ConstantRegionSize = 0;
    memset(m_ConstantOffsets, 0, sizeof(m_ConstantOffsets));
}

void GfxDeviceMetal::FinishConstantLayout()
{
    // The size is a multiple of 64 so that the region after this one starts aligned as well.
    m_ConstantRegionSize = RoundUp(m_ConstantRegionSize, 64);
    if (!m_ConstantBlock || m_ConstantPosition + m_ConstantRegionSize > m_ConstantBlockSize)
        BeginConstantBlock(m_ConstantRegionSize);
}

// Writes the bytes behind the current region, in a new block if they do not fit. The region size
// is left for the caller to set, since the old one no longer describes what lies at the new
// position.
void GfxDeviceMetal::AppendConstantData(const void* bytes, size_t length)
{
    m_ConstantPosition += m_ConstantRegionSize;
    // The old block stays alive (held by the copy) until the bytes moved.
    host::Strong<host::MTLBuffer> keep = m_ConstantBlockRef;
    // An exact fit stays in the block: position 261888 plus 256 bytes ends at 262144, the size of
    // a block of one granule.
    if (!m_ConstantBlock || m_ConstantPosition + length > m_ConstantBlockSize)
        BeginConstantBlock(length);
    // Without a CPU pointer the allocation failed and the bytes are dropped.
    if (m_ConstantCpu)
        memmove(m_ConstantCpu + m_ConstantPosition, bytes, length);
}

// Constants already bound to an encoded draw must not change, yet the next draw may set just a few
// of its own. The region is therefore duplicated and the duplicate becomes current. The per-buffer
// offsets stay valid because they count from the start of the region.
void GfxDeviceMetal::CopyConstantRegionForward()
{
    if (m_ConstantRegionSize == 0 || !m_ConstantCpu)
        return;
    const size_t size = m_ConstantRegionSize;
    // Both the region and its copy must fit. With size 256 in a block of 262144, position 261632
    // still works, while 261888 goes to a new block.
    if (m_ConstantPosition + 2 * size <= m_ConstantBlockSize)
    {
        // The usual case: the copy goes right after the region in the same block.
        memcpy(m_ConstantCpu + m_ConstantPosition + size, m_ConstantCpu + m_ConstantPosition, size);
        // The region size stays as it is, since the copy has the same layout.
        m_ConstantPosition += size;
        return;
    }
    // The bytes are lifted out first because AppendConstantData may point m_ConstantCpu at another
    // block before it writes.
    std::vector<uint8_t> copy(m_ConstantCpu + m_ConstantPosition, m_ConstantCpu + m_ConstantPosition + size);
    AppendConstantData(copy.data(), size);
    // Starting a new block sets the region size to 0; without this line the following copy would
    // take the region for empty and return early.
    m_ConstantRegionSize = size;
}

// Gives the CPU address of a constant buffer in the current region. The address holds until the
// region moves on, so it must be fetched again after a commit. A bind index that was never laid
// out has offset 0 and yields the region's start, not null, so pass indexes from the stage's own
// table.
uint8_t* GfxDeviceMetal::ConstantDestination(int32_t stage, int32_t bindIndex)
{
    if (!m_ConstantCpu || stage < 0 || stage >= kShaderTypeCount || bindIndex < 0 || bindIndex >= 31)
        return nullptr;
    return m_ConstantCpu + m_ConstantPosition + m_ConstantOffsets[stage][bindIndex];
}

const uint8_t* GfxDeviceMetal::GetConstantRegion() const { return m_ConstantCpu ? m_ConstantCpu + m_ConstantPosition : nullptr; }

// Stage 0 means compute, kShaderVertex the vertex stage, and any other value binds to the fragment
// stage. Without a matching open encoder the call does nothing, so the binding has to be made
// again once there is one.
void GfxDeviceMetal::BindBuffer(int32_t stage, host::MTLBuffer* buffer, size_t offset, uint32_t index)
{
    if (stage == 0)
    {
        if (m_ComputeEncoder)
            m_ComputeEncoder->setBuffer(buffer, offset, index);
        return;
    }
    if (!m_RenderEncoder)
        return;
    if (stage == kShaderVertex)
        m_RenderEncoder->setVertexBuffer(buffer, offset, index);
    else
        m_RenderEncoder->setFragmentBuffer(buffer, offset, index);
}

// Works in two passes over the stages. The first records programs and tables and gives the
// constant buffers of all stages their offsets in one shared region; the second applies the
// parameter values, which need those offsets and the block to be settled.
void GfxDeviceMetal::SetShadersThreadable(const ShaderPrograms& programs)
{
    EnsureRenderPass();
    NewConstantRegion();
    m_HasDrawCallInfo = false;
    for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
    {
        // programClass is tested before the cast: a program of another class is not a
        // GpuProgramMetal and is treated like an empty stage.
        GpuProgram* p = programs.programs[stage];
        m_Programs[stage] = p && p->programClass == 2 ? static_cast<GpuProgramMetal*>(p) : nullptr;
        // A table is kept only beside a Metal program, so a non-null m_Params entry set here
        // implies a program. DestroySubProgram can later clear the table alone.
        m_Params[stage] = m_Programs[stage] ? programs.parameters[stage] : nullptr;
        if (!m_Programs[stage] || !m_Params[stage])
            continue;
        // Every buffer of the table takes its place in the region, bound or not; only a bound one is found by
        // its bind index later.
        for (const ConstantBuffer& cb : m_Params[stage]->constantBuffers)
        {
            if (cb.bindIndex >= 0 && cb.bindIndex < 31)
            {
                // Remembers whether some stage reads the draw-call info, so that WriteDrawCallInfo
                // can return at once for the other programs.
                m_HasDrawCallInfo |= cb.kind == kConstantBufferDeviceFilled && cb.name == GetStereoConstantBufferName(kStereoBufferDrawCallInfo);
                m_ConstantOffsets[stage][cb.bindIndex] = static_cast<uint32_t>(m_ConstantRegionSize);
            }
            // A negative size counts as 0, and the next buffer starts on a 64-byte step: sizes 100
            // and 16 get offsets 0 and 128, and the region ends at 192.
            m_ConstantRegionSize = RoundUp(m_ConstantRegionSize + static_cast<size_t>(std::max(cb.size, 0)), 64);
        }
    }
    FinishConstantLayout();
    if (m_ConstantCpu && m_ConstantRegionSize)
        memset(m_ConstantCpu + m_ConstantPosition, 0, m_ConstantRegionSize);
    for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
        if (m_Programs[stage] && m_Params[stage] && programs.parameterValues[stage] && programs.parameterValueSizes[stage] > 0)
            m_Programs[stage]->ApplyParameters(*this, *m_Params[stage], programs.parameterValues[stage], static_cast<size_t>(programs.parameterValueSizes[stage]));
}

// Writes into the current region in place. That is allowed because CommitConstantBuffers moves on
// to a copy after binding, so the current region is not the one the last draw reads.
void GfxDeviceMetal::SetShaderPropertiesCopied(const ShaderPropertySheet& properties)
{
    if (properties.GetCount() == 0)
        return;
    EnsureRenderPass();
    for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
        if (m_Programs[stage] && m_Params[stage])
        {
            // The scratch sheet is shared by the stages; without clearing it, the values of the
            // previous stage would be applied with this stage's table.
            m_Scratch2.Clear();
            WriteValuesFromSheet(*m_Params[stage], properties, m_Scratch2);
            m_Programs[stage]->ApplyParameters(*this, *m_Params[stage], m_Scratch2.Data(), m_Scratch2.Size());
        }
}

bool GfxDeviceMetal::IsShaderActive(int32_t shaderType)
{
    return shaderType >= 0 && shaderType < kShaderTypeCount && m_Programs[shaderType] != nullptr;
}

// Pipelines are cached by program address, so entries must go before the program does: a later
// program at the same address would otherwise find the old pipeline. The base class gets the
// program last, when neither the cache nor a stage refers to it.
void GfxDeviceMetal::DestroyGpuProgram(GpuProgram* program)
{
    // Erasing marks the bucket deleted and leaves the walk's iterator valid.
    for (auto it = m_Pipelines.begin(); it != m_Pipelines.end(); ++it)
        if (it->first.vertexProgram == program || it->first.fragmentProgram == program)
        {
            // Tested before the erase frees the pipeline. A stale pointer here could equal a
            // pipeline created later at the same address, and PrepareDraw would then not set it on
            // the encoder.
            if (it->second.get() == m_CurrentPipeline)
                m_CurrentPipeline = nullptr;
            m_Pipelines.erase(it);
        }
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
        if (m_Programs[stage] == program)
        {
            m_Programs[stage] = nullptr;
            m_Params[stage] = nullptr;
        }
    GfxThreadableDevice::DestroyGpuProgram(program);
}

void GfxDeviceMetal::DestroySubProgram(GpuProgramParameters* parameters)
{
    // Clearing the table alone turns off constant writes and bindings for that stage, because the
    // loops over the stages skip a null m_Params entry.
    if (parameters == nullptr)
        return;
    // A lent variant's program may stay current after its table goes.
    for (const GpuProgramParameters*& current : m_Params)
        if (current == parameters)
            current = nullptr;
    DeleteGpuProgramParameters(parameters);
}

void GfxDeviceMetal::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // The label of a fragment program also names the pipelines built with it. Pipelines already in
    // the cache keep the label they were created with.
    if (program && program->programClass == 2 && name)
        static_cast<GpuProgramMetal*>(program)->label = name;
}

// Copies the transforms straight into the current constant region, so it has to run before
// CommitConstantBuffers binds that region and moves on. The value and flag arrays are both indexed
// by the per-draw matrix group, and their order must match those constants.
void GfxDeviceMetal::WriteBuiltinMatrices()
{
    GetWorldViewMatrix();
    // The inverse is computed on first need and at most once per call, shared by the stages. If
    // the world matrix cannot be inverted, the shader receives a zero matrix.
    Matrix4x4f inverse = Matrix4x4f::zero;
    bool inverted = false;
    const Matrix4x4f* values[kPerDrawMatrixCount] = {&m_State.world, &inverse, &m_State.matrices[kBuiltinMatrixView],
        &m_State.matrices[kBuiltinMatrixInverseView], &m_State.matrices[kBuiltinMatrixProjection], &m_State.matrices[kBuiltinMatrixViewProjection]};
    // The object transforms change with every draw; the camera's groups only when the camera changed since
    // the last draw (setting programs writes them with the programs' values): bit 0 view, bit 1 projection.
    const uint32_t changes = GetTransformChanges();
    // View-projection depends on both bits. With changes equal to 2, a moved projection alone, the
    // two object matrices, the projection and the view-projection are written, while view and
    // inverse view are left.
    const bool written[kPerDrawMatrixCount] = {true, true, (changes & 1u) != 0, (changes & 1u) != 0, (changes & 2u) != 0, changes != 0};
    for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
    {
        const GpuProgramParameters* params = m_Params[stage];
        if (!params)
            continue;
        for (int32_t group = 0; group < kPerDrawMatrixCount; ++group)
        {
            const BuiltinMatrixParam& p = params->builtinMatrices[group];
            // A negative index or a tag of 0 means that the program does not read this matrix.
            if (!written[group] || p.index < 0 || p.cbTag == 0)
                continue;
            if (group == kPerDrawWorldToObject && !inverted)
            {
                inverted = true;
                if (!InvertAffineMatrix(m_State.world, inverse))
                    inverse = Matrix4x4f::zero;
            }
            // The tag packs the low 16 bits of the buffer's name below its size: 0x01000007
            // matches a buffer whose name ends in 0x0007 and whose size is 256. The first match
            // ends the search.
            for (const ConstantBuffer& cb : params->constantBuffers)
                if ((static_cast<uint32_t>(cb.name) & 0xFFFFu) == (p.cbTag & 0xFFFFu) && static_cast<uint32_t>(cb.size) == (p.cbTag >> 16))
                {
                    uint8_t* destination = ConstantDestination(stage, cb.bindIndex);
                    // A matrix is 64 bytes, and one that would run past the buffer is left out: in
                    // a 256-byte buffer index 192 still fits and 208 does not.
                    if (destination && p.index + 64 <= cb.size)
                        memcpy(destination + p.index, values[group]->GetPtr(), 64);
                    break;
                }
        }
    }
    // Cleared once all stages are done. Later draws may then skip the camera matrices, because the
    // copied region still carries the values written here.
    ClearTransformChanges();
}

// Fills the device's own buffers, binds the region for the vertex and fragment stages and then
// makes a copy current. Whatever this draw should see must be in the region before the call; later
// writes reach the next draw.
void GfxDeviceMetal::CommitConstantBuffers()
{
    // Any current eye other than 1 is passed to the shader as 0.
    const int32_t eye = m_Stereo.currentEye == 1 ? 1 : 0;
    const int32_t globals = GetStereoConstantBufferName(kStereoBufferGlobals), eyeIndex = GetStereoConstantBufferName(kStereoBufferEyeIndex);
    for (int32_t stage = kShaderVertex; stage <= kShaderFragment; ++stage)
    {
        if (!m_Params[stage])
            continue;
        for (const ConstantBuffer& cb : m_Params[stage]->constantBuffers)
        {
            if (cb.bindIndex < 0 || cb.bindIndex >= 31 || !m_ConstantBlock)
                continue;
            // The buffers the device fills: both eyes' matrices (the block's layout is the buffer's) and the eye drawn.
            if (cb.kind == kConstantBufferDeviceFilled)
                if (uint8_t* destination = ConstantDestination(stage, cb.bindIndex))
                {
                    // The whole stereo block is copied, so a smaller buffer is left alone to keep
                    // the write inside its own space.
                    if (cb.name == globals && cb.size >= static_cast<int32_t>(sizeof(GfxStereoBlock)))
                    {
                        memcpy(destination, &m_Stereo.bothEyes, sizeof(GfxStereoBlock));
                        // Must follow the copy, which would otherwise put the untargeted eye's
                        // real matrices back over the zeros.
                        WriteUntargetedEye(destination, true);
                    }
                    else if (cb.name == eyeIndex && cb.size >= 4)
                        memcpy(destination, &eye, 4);
                }
            // Three offsets add up: the block within its Metal buffer, the region within the block
            // and the buffer within the region, for example 4096 + 512 + 128 = 4736.
            BindBuffer(stage, m_ConstantBlock, m_ConstantBlockOffset + m_ConstantPosition + m_ConstantOffsets[stage][cb.bindIndex],
                    static_cast<uint32_t>(cb.bindIndex));
        }
    }
    // The next draw writes into a copy; this one's bytes stay as bound.
    CopyConstantRegionForward();
}

// Instanced stereo with one eye left out of the eye mask: that eye's projection and view-projection are
// zero for the draw, so its instances collapse; after the draw the layer's values are written back.
int32_t GfxDeviceMetal::UntargetedStereoEye() const
{
    const int32_t mode = GetSinglePassStereo();
    const uint32_t mask = GetActiveStereoEyes() & 3u;
    // An empty mask counts as no eye left out, like a full one, and so do the modes that do not
    // instance the eyes.
    if ((mode != 2 && mode != 3) || mask == 3u || mask == 0u)
        return -1;
    // Here the mask has exactly one bit. Mask 1 draws eye 0 and leaves out eye 1; mask 2 leaves
    // out eye 0.
    return mask == 1u ? 1 : 0;
}

void GfxDeviceMetal::WriteUntargetedEye(uint8_t* globals, bool collapse) const
{
    // When no eye is left out nothing is written, so callers may call this for any draw.
    const int32_t eye = UntargetedStereoEye();
    if (eye < 0)
        return;
    const GfxStereoBlock& block = m_Stereo.bothEyes;
    const Matrix4x4f& projection = collapse ? Matrix4x4f::zero : block.deviceProjection[eye];
    const Matrix4x4f& viewProjection = collapse ? Matrix4x4f::zero : block.viewProjection[eye];
    // The block's device projections start at 0, its view-projections at 384; one 64-byte slot per eye.
    memcpy(globals + 64 * eye, projection.GetPtr(), 64);
    // For eye 1 the projection goes to byte 64 and the view-projection to 384 + 64 = 448.
    memcpy(globals + 384 + 64 * eye, viewProjection.GetPtr(), 64);
}

// Writes to the copy that became current at the commit, not to the bytes the draw was bound to.
// The encoded draw keeps its zeros, and the next one starts from the real matrices. A path that
// passed PrepareDraw should end here even if it draws nothing.
void GfxDeviceMetal::AfterDrawCall()
{
    if (UntargetedStereoEye() < 0 || !m_ConstantBlock)
        return;
    const int32_t globals = GetStereoConstantBufferName(kStereoBufferGlobals);
    for (int32_t stage = kShaderVertex; stage <= kShaderFragment; ++stage)
        if (m_Params[stage])
            for (const ConstantBuffer& cb : m_Params[stage]->constantBuffers)
                if (cb.kind == kConstantBufferDeviceFilled && cb.name == globals && cb.size >= static_cast<int32_t>(sizeof(GfxStereoBlock)))
                    if (uint8_t* destination = ConstantDestination(stage, cb.bindIndex))
                        WriteUntargetedEye(destination, false);
}

// Instance offset and count for programs that read them; the bytes stay as bound for this draw only.
void GfxDeviceMetal::WriteDrawCallInfo(uint32_t instanceOffset, uint32_t instanceCount)
{
    // Needs a region that CommitConstantBuffers has already bound, so it is called after
    // PrepareDraw.
    if (!m_HasDrawCallInfo || !m_ConstantBlock)
        return;
    const int32_t name = GetStereoConstantBufferName(kStereoBufferDrawCallInfo);
    const uint32_t info[2] = {instanceOffset, instanceCount};
    for (int32_t stage = kShaderVertex; stage <= kShaderFragment; ++stage)
        if (m_Params[stage])
            for (const ConstantBuffer& cb : m_Params[stage]->constantBuffers)
                if (cb.kind == kConstantBufferDeviceFilled && cb.name == name && cb.size >= 8 && cb.bindIndex >= 0 && cb.bindIndex < 31)
                    if (uint8_t* destination = ConstantDestination(stage, cb.bindIndex))
                    {
                        memcpy(destination, info, sizeof(info));
                        // The info lies in the copy made at the commit, while the encoder still
                        // points at the region before it. Only this buffer has to be bound again,
                        // as the others hold the same bytes in both.
                        BindBuffer(stage, m_ConstantBlock, m_ConstantBlockOffset + m_ConstantPosition + m_ConstantOffsets[stage][cb.bindIndex],
                            static_cast<uint32_t>(cb.bindIndex));
                    }
    // Gives the next range its own bytes; writing over these would change the info of a draw
    // already encoded.
    CopyConstantRegionForward();
}

// The order matters: the pass supplies the encoder for the bindings, and the matrices must be in
// the region before the commit binds it.
void GfxDeviceMetal::BeforeDrawCall()
{
    EnsureRenderPass();
    WriteBuiltinMatrices();
    CommitConstantBuffers();
    // The highest slot is -1 when no target is set, and the loop does not run. The slot number
    // serves directly as the fragment texture or buffer index.
    for (int32_t slot = 0; slot <= m_RandomWriteHighest; ++slot)
    {
        if (m_RandomWriteTextures[slot])
        {
            // An id that finds no texture leaves the slot as it is on the encoder.
            if (host::MTLTexture* t = LookupTexture(m_RandomWriteTextures[slot]))
                m_RenderEncoder->setFragmentTexture(t, static_cast<uint32_t>(slot));
        }
        else if (m_RandomWriteBuffers[slot])
        {
            // Bound as writable, so the buffer records a GPU write that later CPU access has to
            // wait for.
            BindComputeBuffer(kShaderFragment, m_RandomWriteBuffers[slot], static_cast<uint32_t>(slot), true);
        }
    }
}

// ---- pipelines

size_t PipelineKeyHashMetal::operator()(const PipelineKeyMetal& key) const
{
    // Hashes the raw bytes of the key, padding included. Keys must therefore be zeroed before they
    // are filled, as PrepareDraw does, or equal states would hash differently.
    return static_cast<size_t>(CityHash64(&key, sizeof(key)));
}

// Turns the attachments into a small number that stands for their formats in the pipeline key. A
// negative m_FormatIndex means not known yet, so whoever changes the attachments has to reset it
// or pipelines of the wrong format will be picked.
uint32_t GfxDeviceMetal::GetFormatIndex()
{
    if (m_FormatIndex >= 0)
        return static_cast<uint32_t>(m_FormatIndex);
    // Entries 0 to 7 hold the color formats, 8 the depth format, 9 the stencil format and 10 the
    // sample count; the color count follows as entry 11. GetPipeline reads them back by these
    // positions.
    std::vector<uint16_t> key(11, 0);
    for (int32_t i = 0; i < m_Active.colorCount && i < 8; ++i)
        if (const RenderSurfaceMetal* s = static_cast<const RenderSurfaceMetal*>(m_Active.color[i]))
        {
            // A multisampled surface read through its resolved buffer, on a device that cannot
            // store and resolve together, is described by its resolve texture. Both the format and
            // the sample count then come from that texture.
            const host::MTLTexture* t = (s->samples >= 2 && s->resolveTexture && (s->metalFlags & kSurfaceUseResolvedBuffer) && !GetMetalCaps().storeAndResolve)
                                            ? s->resolveTexture
                                            : s->texture;
            key[i] = static_cast<uint16_t>(t ? t->pixelFormat() : 0);
            // Color target 0 decides the sample count; the depth texture decides it only when
            // there is no such target.
            if (i == 0)
                key[10] = static_cast<uint16_t>(t ? t->sampleCount() : 1);
        }
    if (const RenderSurfaceMetal* d = static_cast<const RenderSurfaceMetal*>(m_Active.depth))
    {
        key[8] = static_cast<uint16_t>(d->texture ? d->texture->pixelFormat() : 0);
        key[9] = static_cast<uint16_t>(d->stencilTexture ? d->stencilTexture->pixelFormat() : 0);
        if (!m_Active.color[0] && d->texture)
            key[10] = static_cast<uint16_t>(d->texture->sampleCount());
    }
    key.push_back(static_cast<uint16_t>(m_Active.colorCount));
    auto it = m_FormatKeys.find(key);
    if (it == m_FormatKeys.end())
    {
        // The number is the map's size before the insertion, which is also the position of the
        // pointer pushed below: the first combination gets 0, the second 1. The table points at
        // the map's own keys, so entries must not be erased while it is in use.
        it = m_FormatKeys.emplace(key, static_cast<uint32_t>(m_FormatKeys.size())).first;
        m_FormatTable.push_back(&it->first);
    }
    m_FormatIndex = static_cast<int32_t>(it->second);
    return it->second;
}

// Returns the cached pipeline or builds one. The blend settings are read from m_Blend and not from
// the key, so the key must have been filled from the current state. A null result means the draw
// has to be skipped.
host::MTLRenderPipelineState* GfxDeviceMetal::GetPipeline(const PipelineKeyMetal& key, const VertexDeclarationMetal* declaration, const uint32_t* strides)
{
    // A hit may hold null, the mark of an earlier failure.
    auto it = m_Pipelines.find(key);
    if (it != m_Pipelines.end())
        return it->second.get();
    GpuProgramMetal* vp = static_cast<GpuProgramMetal*>(const_cast<void*>(key.vertexProgram));
    GpuProgramMetal* fp = static_cast<GpuProgramMetal*>(const_cast<void*>(key.fragmentProgram));
    if (!vp || !fp)
        return nullptr;
    if (key.formatIndex >= m_FormatTable.size())
        return nullptr;
    const std::vector<uint16_t>* formats = m_FormatTable[key.formatIndex];
    std::unique_ptr<host::MTLRenderPipelineDescriptor> descriptor = NewMetalDescriptor<host::MTLRenderPipelineDescriptor>(kMetalClassRenderPipelineDescriptor);
    if (!descriptor)
    {
        ConsolePrint("Metal: Error creating pipeline state (%s): no render pipeline descriptor class\n", vp->entryName.c_str());
        // The empty entry keeps the lookup from failing, and the message from being printed, again
        // for every draw with this key.
        m_Pipelines.insert(std::make_pair(key, host::Strong<host::MTLRenderPipelineState>()));
        return nullptr;
    }
    host::MTLRenderPipelineDescriptor& d = *descriptor;
    d.depthAttachmentPixelFormat = (*formats)[8];
    d.stencilAttachmentPixelFormat = (*formats)[9];
    // The recorded count is 0 when there is no texture to take it from, and a pipeline needs at
    // least 1.
    d.sampleCount = std::max<uint32_t>((*formats)[10], 1);
    const GfxBlendStateDesc* blend = m_Blend ? &m_Blend->sourceState : nullptr;
    // Alpha to coverage has a meaning only with several samples per pixel, so it is dropped for
    // single-sampled targets.
    d.alphaToCoverageEnabled = d.sampleCount >= 2 && blend && blend->alphaToMask;
    const uint32_t colorCount = (*formats)[11];
    for (uint32_t i = 0; i < colorCount && i < 8; ++i)
    {
        host::MTLRenderPipelineColorAttachmentDescriptor& a = d.colorAttachments[i];
        a.pixelFormat = (*formats)[i];
        // An unused slot keeps the descriptor's defaults, as does each slot when no blend state is
        // set.
        if (!a.pixelFormat || !blend)
            continue;
        // Without separate targets, entry 0 of the blend state applies to all color attachments.
        const GfxBlendTargetDesc& t = blend->targets[blend->separateTargets ? i : 0];
        // A state that writes all channels and just replaces the destination equals an attachment
        // with blending off, so the slot can stay at its defaults and the format check below is
        // not needed.
        const bool isDefault = t.writeMask == 15 && t.srcColor == 1 && t.dstColor == 0 && t.srcAlpha == 1 && t.dstAlpha == 0 && t.colorOp == 0 && t.alphaOp == 0;
        if (isDefault)
            continue;
        if (!IsMetalPixelFormatBlendable(a.pixelFormat))
        {
            ConsolePrint("Metal: Blending not supported for format %d\n", static_cast<int32_t>(a.pixelFormat));
            continue;
        }
        a.blendingEnabled = true;
        // An unknown source factor becomes 1 and an unknown destination factor 0, which amounts to
        // plain replacement.
        a.sourceRGBBlendFactor = t.srcColor < 11 ? kBlendFactors[t.srcColor] : 1;
        a.destinationRGBBlendFactor = t.dstColor < 11 ? kBlendFactors[t.dstColor] : 0;
        a.sourceAlphaBlendFactor = t.srcAlpha < 11 ? kBlendFactors[t.srcAlpha] : 1;
        a.destinationAlphaBlendFactor = t.dstAlpha < 11 ? kBlendFactors[t.dstAlpha] : 0;
        a.rgbBlendOperation = BlendOperation(t.colorOp);
        a.alphaBlendOperation = BlendOperation(t.alphaOp);
        a.writeMask = t.writeMask;
    }
    d.vertexFunction = host::Strong<host::MTLFunction>(vp->GetFunction(kMetalNoRemap));
    // Both remaps travel in one 64-bit value, inputs in the low half and outputs in the high half:
    // inputs 3 and outputs 1 give 0x100000003. The casts come before the shift so that no bits are
    // lost.
    d.fragmentFunction = host::Strong<host::MTLFunction>(fp->GetFunction(static_cast<uint64_t>(key.remapInputs) | static_cast<uint64_t>(key.remapOutputs) << 32));
    d.label = fp->label;
    // The unpacking must mirror PrepareDraw: bits 1 to 5 hold the first vertex stream's buffer
    // index, bits 6 to 13 the channel mask.
    const uint32_t firstIndex = (key.packed >> 1) & 31u;
    const uint32_t mask = (key.packed >> 6) & 0xFFu;
    bool used[5] = {};
    // Draws without a declaration get no vertex descriptor, so their vertex program receives no
    // stream attributes.
    std::unique_ptr<host::MTLVertexDescriptor> vertexDescriptor =
        declaration ? NewMetalDescriptor<host::MTLVertexDescriptor>(kMetalClassVertexDescriptor) : nullptr;
    if (vertexDescriptor)
    {
        for (uint32_t channel = 0; channel < 8; ++channel)
        {
            if (!(mask & (1u << channel)))
                continue;
            VertexChannelDesc c = declaration->layout.channels[channel];
            // The declaration lacks this channel though the mask asks for it. It is pointed at the
            // start of the default stream with four components, so the shader input still has a
            // source.
            if (c.dimension == 0)
                c = VertexChannelDesc{kDefaultAttributeStream, 0, 0, 4};
            const int8_t attribute = vp->channelBindings[channel];
            // A negative binding means there is no attribute for the channel. The upper limits
            // keep the index inside the attribute list and the stream inside used[].
            if (attribute < 0 || attribute >= 31 || c.stream > kDefaultAttributeStream)
                continue;
            host::MTLVertexAttributeDescriptor& a = vertexDescriptor->attributes[attribute];
            a.format = MetalVertexFormat(c.format, c.dimension);
            a.offset = c.offset;
            // Streams follow the vertex program's own buffers: with a first index of 5, stream 2
            // is read from buffer index 7. BindStreams uses the same sum.
            a.bufferIndex = firstIndex + c.stream;
            used[c.stream] = true;
        }
        // A layout is set just for streams that some attribute reads and that have a stride.
        for (uint32_t stream = 0; stream < 4; ++stream)
            if (used[stream] && strides[stream])
                vertexDescriptor->layouts[firstIndex + stream] = {strides[stream], host::MTLVertexStepFunctionPerVertex, 1};
        // The constant step function with a rate of 0 makes all vertices read the same 16 bytes,
        // so the default buffer needs a single entry.
        if (used[kDefaultAttributeStream])
            vertexDescriptor->layouts[firstIndex + kDefaultAttributeStream] = {16, host::MTLVertexStepFunctionConstant, 0};
        d.vertexDescriptor = *vertexDescriptor;
        d.hasVertexDescriptor = true;
    }
    host::NSError error;
    host::Strong<host::MTLRenderPipelineState> state;
    // Without a vertex function no creation is attempted; the state stays null and is handled like
    // a failed creation.
    if (d.vertexFunction)
        state = m_MTLDevice->newRenderPipelineStateWithDescriptor(d, &error);
    if (!state)
        ConsolePrint("Metal: Error creating pipeline state (%s): %s\n%s", vp->entryName.c_str(), error.localizedDescription.c_str(), error.localizedFailureReason.c_str());
    // A failure is kept too: later draws with this key are skipped without another attempt.
    host::MTLRenderPipelineState* raw = state.get();
    // The raw pointer was taken before the move, which empties state. The cache owns the pipeline
    // from here on, and callers hold a borrowed pointer.
    m_Pipelines.insert(std::make_pair(key, std::move(state)));
    return raw;
}

host::MTLDepthStencilState* GfxDeviceMetal::GetDepthStencilState(bool hasDepth, bool hasStencil)
{
    // The interned state pointers, the invert-projection flag, has-depth and has-stencil; the rest stays zero
    // because keys compare as raw bytes.
    DepthStencilKeyMetal key = {};
    // The two pointers fill the first 16 bytes of the key, so the flags start at byte 16.
    const void* states[2] = {m_Depth, m_Stencil};
    memcpy(key.data(), states, sizeof(states));
    // Part of the key because the stencil faces below may be exchanged according to it.
    key[16] = GetInvertProjection() ? 1 : 0;
    key[17] = hasDepth ? 1 : 0;
    key[18] = hasStencil ? 1 : 0;
    auto it = m_DepthStencilStates.find(key);
    if (it != m_DepthStencilStates.end())
        return it->second.get();
    std::unique_ptr<host::MTLDepthStencilDescriptor> descriptor = NewMetalDescriptor<host::MTLDepthStencilDescriptor>(kMetalClassDepthStencilDescriptor);
    if (!descriptor)
    {
        m_DepthStencilStates.emplace(key, host::Strong<host::MTLDepthStencilState>());
        return nullptr;
    }
    host::MTLDepthStencilDescriptor& d = *descriptor;
    if (m_Depth)
    {
        const int32_t func = m_Depth->sourceState.depthFunc;
        // A compare function outside the table lets all fragments pass.
        d.depthCompareFunction = func >= 0 && func < 9 ? kDepthCompare[func] : static_cast<uint32_t>(host::MTLCompareFunctionAlways);
        // Writing is switched off without a depth attachment, whatever the state asks for.
        d.depthWriteEnabled = m_Depth->sourceState.depthWrite && hasDepth;
    }
    // A face whose compare function is 0 gets no descriptor of its own and so tests nothing.
    if (m_Stencil && hasStencil && (m_Stencil->sourceState.frontFunc || m_Stencil->sourceState.backFunc))
    {
        const GfxStencilStateDesc& s = m_Stencil->sourceState;
        auto face = [&](uint8_t func, uint8_t pass, uint8_t fail, uint8_t zfail, host::MTLStencilDescriptor& out) {
            out.stencilCompareFunction = func < 9 ? kStencilCompare[func] : static_cast<uint32_t>(host::MTLCompareFunctionAlways);
            // The mask keeps each operation in the range 0 to 7. Read and write masks are shared
            // by both faces.
            out.depthStencilPassOperation = pass & 7;
            out.stencilFailureOperation = fail & 7;
            out.depthFailureOperation = zfail & 7;
            out.readMask = s.readMask;
            out.writeMask = s.writeMask;
        };
        std::unique_ptr<host::MTLStencilDescriptor> front = NewMetalDescriptor<host::MTLStencilDescriptor>(kMetalClassStencilDescriptor);
        std::unique_ptr<host::MTLStencilDescriptor> back = NewMetalDescriptor<host::MTLStencilDescriptor>(kMetalClassStencilDescriptor);
        if (front && back)
        {
            if (s.frontFunc)
                face(s.frontFunc, s.frontPass, s.frontFail, s.frontZFail, *front);
            if (s.backFunc)
                face(s.backFunc, s.backPass, s.backFail, s.backZFail, *back);
            // Inverting the projection turns front faces into back faces. On devices that ask for
            // it, the two descriptors are swapped, so that each face keeps the test meant for it.
            const bool exchange = GetMetalCaps().exchangeStencilFaces && GetInvertProjection();
            d.frontFaceStencil = exchange ? *back : *front;
            d.backFaceStencil = exchange ? *front : *back;
        }
        d.stencilEnabled = true;
    }
    d.label = "DepthState_#" + std::to_string(m_DepthStencilStates.size());
    host::Strong<host::MTLDepthStencilState> state = m_MTLDevice->newDepthStencilStateWithDescriptor(d);
    host::MTLDepthStencilState* raw = state.get();
    // A failed creation is stored as null as well and not tried again for this key.
    m_DepthStencilStates.emplace(key, std::move(state));
    return raw;
}

// Common start of the draw calls: fills the key, finds the pipeline, commits the constants and
// sends the state that changed to the encoder. On false nothing may be drawn. On true the caller
// binds its streams from the index packed in the key and finishes with AfterDrawCall.
bool GfxDeviceMetal::PrepareDraw(VertexDeclaration* declaration, const VertexStreamSource* streams, int32_t streamCount, uint32_t channelMask,
    PipelineKeyMetal& key)
{
    const VertexDeclarationMetal* decl = reinterpret_cast<const VertexDeclarationMetal*>(declaration);
    const RenderSurfaceMetal* depth = static_cast<const RenderSurfaceMetal*>(m_Active.depth);
    // A depth surface whose creation failed counts as absent, for depth and for stencil.
    const bool hasDepth = depth && !(depth->flags & kSurfaceCreateFailed) && depth->texture;
    const bool hasStencil = depth && !(depth->flags & kSurfaceCreateFailed) && depth->stencilTexture;
    // The key is hashed as raw bytes, so padding and unused strides must be zero and not leftovers
    // from the stack.
    memset(&key, 0, sizeof(key));
    key.vertexProgram = m_Programs[kShaderVertex];
    key.fragmentProgram = m_Programs[kShaderFragment];
    key.declaration = decl;
    key.blend = m_Blend;
    key.remapInputs = m_RemapInputs;
    key.remapOutputs = m_RemapOutputs;
    uint32_t strides[4] = {};
    for (int32_t i = 0; i < streamCount && i < 4; ++i)
    {
        strides[i] = streams[i].stride;
        key.strides[i] = static_cast<uint8_t>(streams[i].stride);
    }
    // The default stream is needed as soon as one channel in the mask has dimension 0 in the
    // declaration. Without a declaration there are no channels to fill in.
    bool needsDefault = false;
    if (decl)
        for (uint32_t c = 0; c < 8; ++c)
            needsDefault = needsDefault || ((channelMask >> c) & 1u && decl->layout.channels[c].dimension == 0);
    uint32_t firstIndex = 0;
    // The streams start behind the vertex program's buffers: 2 buffer parameters and 3 constant
    // buffers put stream 0 at index 5.
    if (const GpuProgramParameters* vp = m_Params[kShaderVertex])
        firstIndex = static_cast<uint32_t>(vp->bufferParams.size() + vp->constantBuffers.size());
    // Bit 0 is the default-stream flag, bits 1 to 5 the first index and bits 6 to 13 the mask.
    // Default needed, index 3 and mask 5 give 1 + 6 + 320 = 327, and (327 >> 1) & 31 gives 3
    // again.
    key.packed = (needsDefault ? 1u : 0u) | ((firstIndex & 31u) << 1) | ((channelMask & 0xFFu) << 6);
    EnsureRenderPass();
    key.formatIndex = GetFormatIndex();
    host::MTLRenderPipelineState* pipeline = GetPipeline(key, decl, strides);
    // Tested before any constants are committed, so a skipped draw leaves the constant region and
    // the dirty flags as they were.
    if (!pipeline || !m_RenderEncoder)
        return false;
    BeforeDrawCall();
    if (pipeline != m_CurrentPipeline)
    {
        m_RenderEncoder->setRenderPipelineState(pipeline);
        m_CurrentPipeline = pipeline;
    }
    if (m_DepthStencilDirty)
    {
        m_DepthStencilDirty = false;
        host::MTLDepthStencilState* ds = GetDepthStencilState(hasDepth, hasStencil);
        // The state object goes to the encoder just when there is a depth texture. The stencil
        // reference is sent under the same dirty flag.
        if (hasDepth)
            m_RenderEncoder->setDepthStencilState(ds);
        m_RenderEncoder->setStencilReferenceValue(static_cast<uint32_t>(m_StencilRef));
    }
    // The flag stays raised while no raster state is set, so the state is sent with the first draw
    // that has one.
    if (m_RasterDirty && m_Raster)
    {
        m_RasterDirty = false;
        // A forced cull mode other than -1 overrides the one in the raster state.
        const int32_t cull = m_State.forceCullMode != -1 ? m_State.forceCullMode : m_Raster->sourceState.cullMode;
        m_RenderEncoder->setCullMode(cull == 1 ? host::MTLCullModeFront : cull == 2 ? host::MTLCullModeBack : host::MTLCullModeNone);
        // A user backface setting, a flipped target, mirroring and an inverted projection each
        // reverse the winding, so two of them cancel out. With none set the left side is true and
        // the right side false, which leaves clockwise; one set gives counter-clockwise when
        // culling is on.
        const bool flip = ((m_State.userBackfaceMode != 0) ^ IsTargetFlipped() ^ m_Mirrored ^ true) == (m_State.invertProjection != 0);
        m_RenderEncoder->setFrontFacingWinding(cull != 0 && flip ? host::MTLWindingCounterClockwise : host::MTLWindingClockwise);
        // Both biases are negated because depth runs reversed: what pushes a surface away in the
        // engine's terms lowers its depth value here.
        m_RenderEncoder->setDepthBias(-(m_Raster->sourceState.depthBias + m_State.globalDepthBias),
            -(m_Raster->sourceState.slopeScaledDepthBias + m_State.globalSlopeDepthBias), 0.0f);
        m_RenderEncoder->setTriangleFillMode(m_Wireframe ? host::MTLTriangleFillModeLines : host::MTLTriangleFillModeFill);
    }
    return true;
}

// The base vertex goes into the buffer offset and not into the draw: with a stride of 32 and base
// vertex 100, the stream starts 3200 bytes further on. Such a draw must not add the base vertex a
// second time. Streams without a Metal buffer are skipped, and the others keep their index.
void GfxDeviceMetal::BindStreams(const VertexStreamSource* streams, int32_t count, uint32_t firstIndex, uint32_t baseVertex)
{
    for (int32_t j = 0; j < count && j < 4; ++j)
    {
        BufferMetal* b = static_cast<BufferMetal*>(streams[j].buffer);
        if (!b || !b->GetMTLBuffer())
            continue;
        b->MarkUsed(static_cast<int32_t>(GetFrameNumber()));
        // The stride is widened to size_t first, so the product does not wrap at 32 bits.
        BindBuffer(kShaderVertex, b->GetMTLBuffer(), streams[j].offset + static_cast<size_t>(streams[j].stride) * baseVertex, firstIndex + static_cast<uint32_t>(j));
    }
}

// Counts are multiplied by the instances passed in, which already include the doubling for
// instanced stereo: 36 triangle-list indices with 2 instances add 24 triangles. The ranges of one
// call are separate draw calls but form a single batch.
void GfxDeviceMetal::CountDraw(int32_t topology, uint32_t count, uint32_t vertices, uint32_t instances, bool firstRange)
{
    ++m_Stats.drawCalls;
    const uint32_t primitives = instances * static_cast<uint32_t>(PrimitiveCount(topology, count));
    m_Stats.triangles += primitives;
    m_Stats.primitives += primitives;
    m_Stats.vertices += instances * vertices;
    if (firstRange)
        ++m_Stats.batches;
}

// Single-pass stereo: mode 1 draws once per eye in the eye mask with the eye's viewport and constants,
// mode 2 once with twice the instances (odd instances the right eye), modes 0 and 3 once.
template <class Draw>
void GfxDeviceMetal::ForEachStereoDraw(const Draw& draw, bool perEyeWhenInstanced)
{
    const int32_t mode = GetSinglePassStereo();
    // With perEyeWhenInstanced, mode 2 takes the per-eye loop below, where the shift stays 0 and
    // the instances are not doubled.
    if (mode != 1 && !(mode == 2 && perEyeWhenInstanced))
    {
        // Draws shift their instance count left by this, so 3 instances become 6 in mode 2. It is
        // set back afterwards so that it cannot affect later draws.
        m_StereoInstanceShift = mode == 2 ? 1 : 0;
        draw();
        m_StereoInstanceShift = 0;
        return;
    }
    const uint32_t mask = GetActiveStereoEyes() & 3u;
    // The plugin is asked only when both eyes are to be drawn; if it agrees, one draw without an
    // eye switch replaces the two.
    if (mode == 1 && mask == 3u && QueryExtensions(kPluginQueryStereoDrawOnce, 1))
    {
        draw();
        return;
    }
    // Before the first draw the switch needs no commit, because that draw's BeforeDrawCall binds
    // the constants itself.
    bool drawn = false;
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        if (!(mask & (1u << eye)))
            continue;
        // The current eye stays where the previous draw left it. After a draw for both eyes it is
        // 1, so the next one starts by switching back to 0.
        if (m_Stereo.currentEye != eye)
            SwitchStereoEye(drawn);
        draw();
        drawn = true;
    }
}

// Toggles to the other eye and brings viewport and scissor along, so it must be called just when
// the current eye is the wrong one.
void GfxDeviceMetal::SwitchStereoEye(bool commit)
{
    const int32_t eye = m_Stereo.currentEye == 0 ? 1 : 0;
    m_Stereo.currentEye = eye;
    StereoSetViewport(m_Stereo.viewports[eye]);
    if (m_ScissorEnabled)
        StereoSetScissorRect(m_Stereo.scissors[eye]);
    // Binding needs an open pass; the commit also writes the new eye's index into the buffers that
    // ask for it.
    if (commit && m_PassOpen)
        CommitConstantBuffers();
}

void GfxDeviceMetal::StereoSetViewport(const RectInt& rect)
{
    // The flipped rectangle is stored even when no pass is open, so the viewport in force is known
    // apart from the encoder.
    m_ViewportInForce = FlipForBackBuffer(rect);
    if (m_PassOpen && m_RenderEncoder)
    {
        const RectInt& v = m_ViewportInForce;
        m_RenderEncoder->setViewport({static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.width), static_cast<double>(v.height), 0.0, 1.0});
    }
}

void GfxDeviceMetal::DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges,
    int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask)
{
    ForEachStereoDraw([&] { StereoDrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask, false); });
}

void GfxDeviceMetal::StereoDrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges,
    int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask, bool)
{
    if (!declaration)
        return;
    PipelineKeyMetal key;
    // One preparation serves all ranges: pipeline, constants and state are the same for them, and
    // just streams, draw-call info and counts vary.
    if (!PrepareDraw(declaration, streams, streamCount, channelMask, key))
        return;
    const uint32_t firstIndex = (key.packed >> 1) & 31u;
    BufferMetal* indices = static_cast<BufferMetal*>(indexBuffer);
    if (indices)
        indices->MarkUsed(static_cast<int32_t>(GetFrameNumber()));
    // Held in 64 bits and started at -1, a value an unsigned base vertex cannot take, so the first
    // range binds its streams even with base vertex 0.
    int64_t previousBase = -1;
    for (int32_t r = 0; r < rangeCount; ++r)
    {
        const DrawBuffersRange& range = ranges[r];
        // An instance count of 0 means a plain draw and is passed on as 1. The shader sees the
        // count before it is doubled for stereo.
        WriteDrawCallInfo(range.instanceOffset, range.instanceCount ? range.instanceCount : 1);
        // Streams are bound again only when the base vertex differs from the previous range, since
        // it is part of their offsets.
        if (static_cast<int64_t>(range.baseVertex) != previousBase)
        {
            BindStreams(streams, streamCount, firstIndex, range.baseVertex);
            previousBase = range.baseVertex;
        }
        // The default attributes sit at the index after the four streams, where the pipeline's
        // vertex descriptor expects them.
        if (key.packed & 1u)
            BindBuffer(kShaderVertex, m_DefaultAttributes.get(), 0, firstIndex + kDefaultAttributeStream);
        const uint32_t instances = (range.instanceCount ? range.instanceCount : 1) << m_StereoInstanceShift;
        if (indices && indices->GetMTLBuffer())
            m_RenderEncoder->drawIndexedPrimitives(MetalPrimitive(range.topology), range.indexCount, host::MTLIndexTypeUInt16, indices->GetMTLBuffer(),
                range.firstIndexByte, instances);
        else
            m_RenderEncoder->drawPrimitives(MetalPrimitive(range.topology), range.firstVertex, range.vertexCount, instances);
        CountDraw(range.topology, indices ? range.indexCount : range.vertexCount, range.vertexCount, instances, r == 0);
    }
    // Runs once after the last range, because the ranges share the collapsed eye written at the
    // commit.
    AfterDrawCall();
}

void GfxDeviceMetal::DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    ForEachStereoDraw([&] {
        PipelineKeyMetal key;
        // With no declaration, no streams and an empty channel mask, the vertex program gets no
        // stream data and has to work from its ids and buffers.
        if (!PrepareDraw(nullptr, nullptr, 0, 0, key))
            return;
        // A count of 0 or less draws one instance, and a negative vertex count is taken as 0.
        const uint32_t instances = (instanceCount > 0 ? static_cast<uint32_t>(instanceCount) : 1) << m_StereoInstanceShift;
        m_RenderEncoder->drawPrimitives(MetalPrimitive(topology), 0, static_cast<uint32_t>(std::max(vertexCount, 0)), instances);
        AfterDrawCall();
        CountDraw(topology, static_cast<uint32_t>(std::max(vertexCount, 0)), static_cast<uint32_t>(std::max(vertexCount, 0)), instances, true);
    });
}

void GfxDeviceMetal::DrawIndexedNullGeometry(int32_t topology, GfxBuffer* indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t firstIndex)
{
    BufferMetal* indices = static_cast<BufferMetal*>(indexBuffer);
    if (!indices || !indices->GetMTLBuffer())
        return;
    ForEachStereoDraw([&] {
        PipelineKeyMetal key;
        if (!PrepareDraw(nullptr, nullptr, 0, 0, key))
            return;
        const uint32_t instances = (instanceCount > 0 ? static_cast<uint32_t>(instanceCount) : 1) << m_StereoInstanceShift;
        const uint32_t count = static_cast<uint32_t>(std::max(indexCount, 0));
        indices->MarkUsed(static_cast<int32_t>(GetFrameNumber()));
        m_RenderEncoder->drawIndexedPrimitives(MetalPrimitive(topology), count, host::MTLIndexTypeUInt16, indices->GetMTLBuffer(),
            static_cast<size_t>(std::max(firstIndex, 0)) * 2, instances);
        AfterDrawCall();
        CountDraw(topology, count, count, instances, true);
    });
}

// Without indirect draws the arguments are read on the CPU and drawn directly; an indexed draw honours
// its first index and base vertex as the GPU would.
void GfxDeviceMetal::DrawIndirect(GfxBuffer* indexBuffer, int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset, bool allowCpu,
    VertexDeclaration* declaration, const VertexStreamSource* streams, int32_t streamCount, uint32_t channelMask)
{
    BufferMetal* args = FindComputeBuffer(argsBuffer);
    if (!args)
        return;
    BufferMetal* indices = static_cast<BufferMetal*>(indexBuffer);
    // The arguments must lie inside their buffer's data, whoever reads them.
    const size_t words = indices ? 5 : 4;
    host::MTLBuffer* a = args->GetMTLBuffer();
    // The offset is compared first so that the subtraction cannot wrap. An indexed draw needs 20
    // bytes: in 40 bytes of data an offset of 20 is accepted and 24 is refused.
    if (argsOffset > args->GetDataSize() || args->GetDataSize() - argsOffset < words * 4)
        return;
    // The buffer's data may start inside a larger Metal buffer, so its bind offset is added to the
    // caller's offset.
    const size_t argsAt = args->GetDataBindOffset() + argsOffset;
    PipelineKeyMetal key;
    // PrepareDraw stands last because it changes encoder state and constants, which should not
    // happen for a draw refused on its index buffer.
    if ((indexBuffer && (!indices->GetMTLBuffer())) || !PrepareDraw(declaration, streams, streamCount, channelMask, key))
        return;
    if (declaration)
    {
        const uint32_t firstIndex = (key.packed >> 1) & 31u;
        // Streams are bound at base vertex 0, since the base vertex of an indexed draw comes from
        // the arguments.
        BindStreams(streams, streamCount, firstIndex, 0);
        if (key.packed & 1u)
            BindBuffer(kShaderVertex, m_DefaultAttributes.get(), 0, firstIndex + kDefaultAttributeStream);
        WriteDrawCallInfo(0, 1);
    }
    // With allowCpu false the GPU reads the arguments whatever the capability says; the procedural
    // callers pass it that way.
    if (GetMetalCaps().indirectDraws || !allowCpu)
    {
        if (indices)
            m_RenderEncoder->drawIndexedPrimitivesIndirect(MetalPrimitive(topology), host::MTLIndexTypeUInt16, indices->GetMTLBuffer(), 0, a, argsAt);
        else
            m_RenderEncoder->drawPrimitivesIndirect(MetalPrimitive(topology), a, argsAt);
        // Noted as a read by the current command buffer, so that a later CPU write to the
        // arguments can wait for it.
        args->RecordGpuUse(m_CommandBuffer.get(), false);
        AfterDrawCall();
        return;
    }
    // The instance count is taken as stored, as the GPU would: 0 draws nothing.
    uint32_t w[5] = {};
    memcpy(w, args->region.contents + argsAt, words * 4);
    const uint32_t instances = w[1];
    if (instances == 0)
    {
        // PrepareDraw may have zeroed the left-out eye's matrices, so they are restored even
        // though nothing is drawn.
        AfterDrawCall();
        return;
    }
    if (indices)
    {
        // Index count, instances, first index, base vertex (signed), base instance.
        int32_t baseVertex;
        // The word is copied into a signed variable bit for bit: 0xFFFFFFFF is base vertex -1.
        memcpy(&baseVertex, &w[3], 4);
        // The first index is counted in indices of 2 bytes, so 300 starts at byte 600.
        m_RenderEncoder->drawIndexedPrimitives(MetalPrimitive(topology), w[0], host::MTLIndexTypeUInt16, indices->GetMTLBuffer(), static_cast<size_t>(w[2]) * 2,
            instances, baseVertex, w[4]);
    }
    else
        m_RenderEncoder->drawPrimitives(MetalPrimitive(topology), w[2], w[0], instances);
    AfterDrawCall();
}

// Procedural draws repeat per eye only in the one-draw-per-eye mode; the arguments keep their instances.
void GfxDeviceMetal::DrawNullGeometryIndirect(int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    ForEachStereoDraw([&] { DrawIndirect(nullptr, topology, argsBuffer, argsOffset, false); });
}

// The instance count lives in the arguments, so instanced stereo draws once per eye too.
void GfxDeviceMetal::DrawBuffersIndirect(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, VertexDeclaration* declaration,
    uint32_t channelMask, int32_t primitiveType, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    if (!declaration || !FindComputeBuffer(argsBuffer))
        return;
    ForEachStereoDraw([&] { DrawIndirect(indexBuffer, primitiveType, argsBuffer, argsOffset, true, declaration, streams, streamCount, channelMask); }, true);
}

void GfxDeviceMetal::DrawIndexedNullGeometryIndirect(int32_t topology, GfxBuffer* indexBuffer, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    // DrawIndirect takes a null index buffer for a non-indexed draw with a different argument
    // layout, so the call is dropped here.
    if (indexBuffer)
        ForEachStereoDraw([&] { DrawIndirect(indexBuffer, topology, argsBuffer, argsOffset, false); });
}

// ---- buffers

GfxBuffer* GfxDeviceMetal::CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t)
{
    // The caller owns the result and gives it back through DeleteBuffer, which also takes it out
    // of the register.
    BufferMetal* b = new BufferMetal(m_ScratchContext, desc, initialData, false);
    RegisterBuffer(b);
    // A buffer created empty uploads nothing; its bytes are counted when they are written.
    if (initialData)
        m_Stats.AddBufferUpload(UploadKind(desc.target), desc.size);
    return b;
}

void GfxDeviceMetal::UpdateBuffer(GfxBuffer* buffer, const void* data, uint32_t)
{
    if (!buffer || buffer->GetBufferSize() == 0)
        return;
    // Replaces the content over the buffer's full size. The upload is counted only when there is
    // data.
    static_cast<BufferMetal*>(buffer)->Update(data, buffer->GetBufferSize());
    if (data)
        m_Stats.AddBufferUpload(UploadKind(buffer->GetDesc().target), buffer->GetBufferSize());
}

void* GfxDeviceMetal::BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size)
{
    BufferMetal* b = static_cast<BufferMetal*>(buffer);
    // The size is compared with the space left after the offset, and not as a sum, so large values
    // cannot wrap past the check.
    if (!b || offset > b->GetAllocationSize() || size > b->GetAllocationSize() - offset)
        return nullptr;
    return b->BeginWrite(static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
}

void GfxDeviceMetal::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    if (!buffer)
        return;
    static_cast<BufferMetal*>(buffer)->EndWrite();
    // Counts the bytes the caller says it wrote, which may be fewer than BeginBufferWrite made
    // available.
    m_Stats.AddBufferUpload(UploadKind(buffer->GetDesc().target), bytesWritten);
}

void GfxDeviceMetal::DeleteBuffer(GfxBuffer* buffer)
{
    if (!buffer)
        return;
    // Taken out of the register first, so that no entry points at a deleted buffer.
    UnregisterBuffer(buffer);
    delete static_cast<BufferMetal*>(buffer);
}

void GfxDeviceMetal::SetBufferName(GfxBuffer* buffer, const char* name)
{
    if (buffer && name)
        static_cast<BufferMetal*>(buffer)->SetLabel(name);
}

void GfxDeviceMetal::CreateComputeBuffer(ComputeBufferID id, size_t size, bool counter)
{
    // Id 0 stands for no buffer, as in the random-write slots. The limit leaves room in a 32-bit
    // size for a 4-byte counter word.
    if (id == 0 || size == 0 || size > UINT32_MAX - 4)
        return;
    auto existing = m_ComputeBuffers.find(id);
    // Creating a buffer under an id in use replaces the old one, which is deleted first so that
    // the two never share the id.
    if (existing != m_ComputeBuffers.end())
        delete existing->second;
    // The pointer is not kept here: the buffer is found by its id in m_ComputeBuffers and deleted
    // through that entry.
    new BufferMetal(m_ScratchContext, GfxBufferDesc{static_cast<uint32_t>(size), kGfxBufferCompute, 1, 0}, nullptr, false, id, counter);
}

BufferMetal* GfxDeviceMetal::FindComputeBuffer(ComputeBufferID id) const
{
    auto it = m_ComputeBuffers.find(id);
    // A buffer without a Metal buffer counts as not found, so callers can use the Metal buffer of
    // the result without a test.
    return it != m_ComputeBuffers.end() && it->second->GetMTLBuffer() ? it->second : nullptr;
}

void GfxDeviceMetal::BindComputeBuffer(int32_t stage, ComputeBufferID id, uint32_t index, bool writable)
{
    BufferMetal* b = FindComputeBuffer(id);
    if (!b)
        return;
    BindBuffer(stage, b->GetMTLBuffer(), b->GetDataBindOffset(), index);
    // The use is noted against the current command buffer; the CPU functions for the buffer's data
    // and counter wait on these records.
    b->RecordGpuUse(m_CommandBuffer.get(), writable);
}

// A write waits for every GPU use of the buffer, so that no GPU write lands after it; it then moves to a
// fresh region if the old one may still be read.
void GfxDeviceMetal::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size, size_t offset)
{
    BufferMetal* b = FindComputeBuffer(buffer);
    // A range that leaves the data is refused as a whole, not shortened.
    if (!b || !data || offset > b->GetDataSize() || size > b->GetDataSize() - offset)
        return;
    b->WaitForCommandBuffer(b->GetDataCommandBuffer(), *this);
    b->WaitForCommandBuffer(b->GetCounterCommandBuffer(), *this);
    // Both records are dropped after the waits, so the next access does not wait again for
    // finished work.
    b->DropCommandBuffers(true, true);
    // BeginWrite counts from the start of the buffer's region, so the offset of the data within it
    // is added.
    if (uint8_t* destination = b->BeginWrite(static_cast<uint32_t>(b->GetDataOffset() + offset), static_cast<uint32_t>(size)))
        memcpy(destination, data, size);
    b->EndWrite();
}

// A read waits for the command buffer that last used the data, and stops at the data's end.
void GfxDeviceMetal::GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t size, size_t offset)
{
    BufferMetal* b = FindComputeBuffer(buffer);
    if (!b || !destination || offset > b->GetDataSize())
        return;
    b->WaitForCommandBuffer(b->GetDataCommandBuffer(), *this);
    // Only the data's record is dropped; the counter's stays, as nothing has waited for it.
    b->DropCommandBuffers(true, false);
    // The rest of the destination stays untouched when the request is too long: 64 bytes asked at
    // offset 48 of 100 bytes copy 52.
    memcpy(destination, b->region.contents + b->GetDataBindOffset() + offset, std::min<size_t>(size, b->GetDataSize() - offset));
}

// The counter word heads the buffer's region; a write waits for the GPU work that writes it.
void GfxDeviceMetal::SetComputeBufferCounterValue(ComputeBufferID buffer, uint32_t value)
{
    BufferMetal* b = FindComputeBuffer(buffer);
    if (!b || !b->HasCounter())
        return;
    b->WaitForCommandBuffer(b->GetCounterCommandBuffer(), *this);
    b->DropCommandBuffers(false, true);
    if (uint8_t* destination = b->BeginWrite(0, 4))
        memcpy(destination, &value, 4);
    b->EndWrite();
}

// The source's counter into the destination's data on the GPU, in the order of the recorded work.
void GfxDeviceMetal::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destinationOffset)
{
    BufferMetal* from = FindComputeBuffer(source);
    BufferMetal* to = FindComputeBuffer(destination);
    // The counter is one 4-byte word and has to fit at the destination offset.
    if (!from || !to || destinationOffset > to->GetDataSize() || to->GetDataSize() - destinationOffset < 4)
        return;
    // Metal allows one open encoder per command buffer, so the render pass ends before the blit
    // encoder is made.
    EndCurrentPass(true);
    host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
    // The source is read at the region's start, where the counter word lies, while the destination
    // offset counts from its data.
    blit->copyFromBuffer(from->GetMTLBuffer(), from->region.offset, to->GetMTLBuffer(), to->GetDataBindOffset() + destinationOffset, 4);
    blit->endEncoding();
    // Recorded as a write, so that GetComputeBufferData waits for the copied value.
    to->RecordGpuUse(m_CommandBuffer.get(), true);
}

// Native pointers go to code that may bind them this frame: the buffer counts as used now.
void* GfxDeviceMetal::GetNativeVertexBufferPointer(GfxBuffer* buffer)
{
    BufferMetal* b = static_cast<BufferMetal*>(buffer);
    if (!b)
        return nullptr;
    b->MarkUsed(static_cast<int32_t>(GetFrameNumber()));
    return b->GetMTLBuffer();
}

void* GfxDeviceMetal::GetNativeIndexBufferPointer(GfxBuffer* buffer) { return GetNativeVertexBufferPointer(buffer); }

void* GfxDeviceMetal::GetNativeComputeBufferPointer(ComputeBufferID buffer)
{
    BufferMetal* b = FindComputeBuffer(buffer);
    if (!b)
        return nullptr;
    b->MarkUsed(static_cast<int32_t>(GetFrameNumber()));
    return b->GetMTLBuffer();
}

void GfxDeviceMetal::FreeComputeBufferID(ComputeBufferID buffer)
{
    auto it = m_ComputeBuffers.find(buffer);
    if (it != m_ComputeBuffers.end())
        delete it->second; // leaves the registry
}

// ---- random-write targets

void GfxDeviceMetal::SetRandomWriteTargetTexture(int32_t index, TextureID texture)
{
    if (index < 0 || index > 7)
    {
        ErrorString("Random write target index out of bounds");
        return;
    }
    // The highest slot only grows until ClearRandomWriteTargets; empty slots below it are skipped
    // at the draw.
    m_RandomWriteHighest = std::max(m_RandomWriteHighest, index);
    m_RandomWriteTextures[index] = texture;
    // A slot holds either a texture or a buffer, so setting one kind removes the other.
    m_RandomWriteBuffers[index] = 0;
}

void GfxDeviceMetal::SetRandomWriteTargetBuffer(int32_t index, ComputeBufferID buffer)
{
    if (index < 0 || index > 7)
    {
        ErrorString("Random write target index out of bounds");
        return;
    }
    m_RandomWriteHighest = std::max(m_RandomWriteHighest, index);
    m_RandomWriteBuffers[index] = buffer;
    // BeforeDrawCall looks at the texture first; an old one left here would hide the buffer.
    m_RandomWriteTextures[index] = 0;
}

void GfxDeviceMetal::ClearRandomWriteTargets()
{
    // A value of 0 marks a slot as empty in both arrays.
    memset(m_RandomWriteBuffers, 0, sizeof(m_RandomWriteBuffers));
    memset(m_RandomWriteTextures, 0, sizeof(m_RandomWriteTextures));
    // With -1 the loop in BeforeDrawCall does not run at all; 0 would still visit the first slot.
    m_RandomWriteHighest = -1;
}
