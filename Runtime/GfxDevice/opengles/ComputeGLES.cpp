/*
 * Keeps shader writes ordered with few glMemoryBarrier calls by comparing sequence numbers.
 * NeedIfWrittenAfter collects the kinds an operation needs, and Flush, called before that
 * operation, issues those the mask admits. Immediate bypasses both mask and pending set.
 */
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"

namespace
{
// Indexed by BarrierKindGLES, so the order must match; a kind without an entry would be zero and
// never become pending.
const uint32_t kBarrierBits[kBarrierKindCount] = {GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, GL_ELEMENT_ARRAY_BARRIER_BIT, GL_UNIFORM_BARRIER_BIT,
    GL_TEXTURE_FETCH_BARRIER_BIT, GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_COMMAND_BARRIER_BIT, GL_PIXEL_BUFFER_BARRIER_BIT,
    GL_TEXTURE_UPDATE_BARRIER_BIT, GL_BUFFER_UPDATE_BARRIER_BIT, GL_FRAMEBUFFER_BARRIER_BIT, GL_TRANSFORM_FEEDBACK_BARRIER_BIT,
    GL_ATOMIC_COUNTER_BARRIER_BIT, GL_SHADER_STORAGE_BARRIER_BIT};
} // namespace

uint32_t BarrierStateGLES::Bit(int32_t kind) { return kind >= 0 && kind < kBarrierKindCount ? kBarrierBits[kind] : 0u; }

void BarrierStateGLES::Reset()
{
    for (uint64_t& last : m_LastBarrier)
        last = 0;
    m_Sequence = 1;
    m_Pending = 0;
    m_Mask = kBarrierMaskDraw;
}

void BarrierStateGLES::NeedIfWrittenAfter(int32_t kind, uint64_t lastWrite)
{
    // Strictly less: a barrier stamped 5 covers write 5 but not write 6, and a resource never
    // written (0) needs none.
    if (kind >= 0 && kind < kBarrierKindCount && m_LastBarrier[kind] < lastWrite)
        m_Pending |= kBarrierBits[kind];
}

void BarrierStateGLES::Flush(GLApi& api)
{
    // Every flush starts a new operation, so that the writes bound for it (numbered sequence + 1 at bind
    // time) are older than any barrier of a later flush; with nothing pending the mask stays as set.
    if (m_Pending == 0)
    {
        ++m_Sequence;
        return;
    }
    // Masked-out kinds stay pending: a vertex attribute need survives a dispatch flush and is
    // issued at the next draw.
    const uint32_t issued = m_Pending & m_Mask;
    if (issued != 0)
    {
        api.gl.glMemoryBarrier(issued);
        for (int32_t kind = 0; kind < kBarrierKindCount; ++kind)
            if (issued & kBarrierBits[kind])
            {
                // Stamped before the increment, so the coming operation's own writes, numbered one
                // higher, still count as newer.
                m_LastBarrier[kind] = m_Sequence;
                m_Pending &= ~kBarrierBits[kind];
            }
    }
    ++m_Sequence;
    m_Mask = kBarrierMaskDraw;
}

void BarrierStateGLES::Immediate(GLApi& api, int32_t kind, uint64_t lastWrite)
{
    if (kind < 0 || kind >= kBarrierKindCount || m_LastBarrier[kind] >= lastWrite)
        return;
    api.gl.glMemoryBarrier(kBarrierBits[kind]);
    m_LastBarrier[kind] = m_Sequence;
    ++m_Sequence;
    m_Pending &= ~kBarrierBits[kind];
}
