// Command buffers and the three encoder kinds: every call is checked and recorded when it is made; its
// data work is queued and runs when the buffer executes on the GPU thread.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Host/Metal/MetalInternal.h"

namespace host
{
namespace
{
// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format string at each call.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // vsnprintf writes at most 256 bytes with the terminating zero, so longer text, such as one
    // holding a long label, is cut at 255 characters instead of overflowing the array.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Compares the address of the first texel, not the texture objects, so two objects laid over the
// same memory count as one. A null on either side never matches.
bool SameStorage(const MTLTexture* a, const MTLTexture* b) { return a && b && a->Texel(0, 0, 0, 0, 0) == b->Texel(0, 0, 0, 0, 0); }
} // namespace

// ---- command buffers

MTLCommandBuffer::MTLCommandBuffer(MTLDevice* device, uint64_t serial) : m_Device(device), m_Serial(serial) {}

Strong<MTLCommandBuffer> MTLCommandQueue::commandBuffer()
{
    // fetch_add returns the value before the addition, hence the + 1: a counter at 41 becomes 42
    // and this buffer gets serial 42. Being atomic, it gives buffers made at the same moment on
    // different threads different serials.
    const uint64_t serial = m_Device->m_Serial.fetch_add(1, std::memory_order_acq_rel) + 1;
    Strong<MTLCommandBuffer> buffer = Strong<MTLCommandBuffer>::Adopt(new MTLCommandBuffer(m_Device, serial));
    buffer->m_Queue = this;
    // Buffers execute in commit order; the queue itself keeps nothing.
    return buffer;
}

// Gate for calls that are legal only before commit. It relies on the order of the status values:
// enqueued lies below committed, scheduled and completed lie above it, so one comparison covers
// all the later states. On false a violation has already been added and the caller must leave the
// buffer unchanged.
bool MTLCommandBuffer::CheckOpen(const char* call)
{
    if (m_Status.load(std::memory_order_relaxed) >= MTLCommandBufferStatusCommitted)
    {
        m_Device->AddViolation(std::string(call) + ": the command buffer is already committed");
        return false;
    }
    return true;
}

// Callers need not test the trace setting for correctness, since the line is dropped here when
// tracing is off. Those that test it first do so to save building the text.
void MTLCommandBuffer::Record(const std::string& line)
{
    if (m_Device->m_Config.recordTrace)
        m_Trace.push_back(line);
}

void MTLCommandBuffer::enqueue()
{
    if (!CheckOpen("enqueue"))
        return;
    // An enqueued buffer still passes CheckOpen, so encoding can go on after this call and a
    // second enqueue is accepted as well.
    m_Status.store(MTLCommandBufferStatusEnqueued, std::memory_order_release);
}

void MTLCommandBuffer::commit()
{
    if (!CheckOpen("commit"))
        return;
    // An open encoder is reported but does not stop the commit. Calls made on that encoder
    // afterwards fail in CheckOpen, so its store actions can no longer be queued.
    if (m_OpenEncoder)
        m_Device->AddViolation("commit: an encoder is still open");
    // The status must be stored before Submit. Once submitted, the buffer can run on the GPU
    // thread, where Execute moves the status on to scheduled and completed; a store made
    // afterwards could set it back to committed.
    m_Status.store(MTLCommandBufferStatusCommitted, std::memory_order_release);
    m_Device->Submit(this);
}

// An uncommitted buffer is refused instead of waited for, because its status moves on in Execute
// and a wait for a buffer nobody submits might never end.
void MTLCommandBuffer::waitUntilScheduled()
{
    if (m_Status.load(std::memory_order_acquire) < MTLCommandBufferStatusCommitted)
    {
        m_Device->AddViolation("waitUntilScheduled: the command buffer is not committed");
        return;
    }
    m_Device->WaitFor(this, MTLCommandBufferStatusScheduled);
}

// Completed is stored in Execute after the queued work has run but before the handlers are called,
// so code that continues from here should not count on the handlers having finished.
void MTLCommandBuffer::waitUntilCompleted()
{
    if (m_Status.load(std::memory_order_acquire) < MTLCommandBufferStatusCommitted)
    {
        m_Device->AddViolation("waitUntilCompleted: the command buffer is not committed");
        return;
    }
    m_Device->WaitFor(this, MTLCommandBufferStatusCompleted);
}

// Handlers are called in the order they were added, on the thread that runs Execute. Refusing them
// after commit also keeps this list from changing while Execute walks through it.
void MTLCommandBuffer::addCompletedHandler(Handler handler)
{
    if (CheckOpen("addCompletedHandler"))
        m_Handlers.push_back(std::move(handler));
}

void MTLCommandBuffer::presentDrawable(MTLDrawable* drawable)
{
    if (!CheckOpen("presentDrawable"))
        return;
    if (!drawable)
    {
        m_Device->AddViolation("presentDrawable: no drawable");
        return;
    }
    Record("presentDrawable");
    // The drawable is told now, while the commands are being recorded, that a present is coming.
    // The present itself is queued below and so runs after the work already queued in this buffer.
    drawable->SchedulePresent();
    // The copy captured by the queued work keeps the drawable alive until Execute clears the work
    // list, even if the caller lets go of it right after this call.
    Strong<MTLDrawable> keep(drawable);
    Queue([keep] { keep->present(); });
}

// Returns null when the buffer is committed or another encoder is open. Faulty attachments are
// merely reported: the encoder is still created and the load actions are still queued, so one
// mistake in a pass does not make the following calls fail on a null encoder.
Strong<MTLRenderCommandEncoder> MTLCommandBuffer::renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor& pass)
{
    if (!CheckOpen("renderCommandEncoderWithDescriptor"))
        return nullptr;
    if (m_OpenEncoder)
    {
        m_Device->AddViolation("renderCommandEncoderWithDescriptor: another encoder is open");
        return nullptr;
    }
    // Attachments must agree in size and sample count, and CPU-only textures cannot be rendered into.
    int32_t width = -1, height = -1;
    std::string line = "render.begin";
    // Runs once per attachment slot and skips empty ones. Width -1 means that no attachment has
    // been seen yet, so the first one sets the size the others must match. Sizes are those of the
    // chosen mip level: level 1 of a 256 x 256 colour texture sets 128 x 128, and a 256 x 256
    // depth texture at level 0 is then reported as different.
    auto check = [&](const MTLRenderPassAttachmentDescriptor& a, const char* what, int32_t index) {
        if (!a.texture)
            return;
        const int32_t w = static_cast<int32_t>(a.texture->levelWidth(a.level)), h = static_cast<int32_t>(a.texture->levelHeight(a.level));
        if (a.level >= a.texture->mipmapLevelCount() || a.slice >= a.texture->sliceCount() || a.depthPlane >= a.texture->levelDepth(a.level))
            m_Device->AddViolation(Format("renderCommandEncoderWithDescriptor: %s %d level, slice or plane outside its texture", what, index));
        if (width < 0)
            width = w, height = h;
        else if (w != width || h != height)
            m_Device->AddViolation("renderCommandEncoderWithDescriptor: attachments differ in size");
        if (a.resolveTexture && a.resolveTexture->pixelFormat() != a.texture->pixelFormat())
            m_Device->AddViolation("renderCommandEncoderWithDescriptor: the resolve texture's format differs");
        // A resolving store action needs a resolve texture. The reverse, a resolve texture with a
        // plain store action, passes without a report.
        const bool resolving = a.storeAction == MTLStoreActionMultisampleResolve || a.storeAction == MTLStoreActionStoreAndMultisampleResolve;
        if (resolving && !a.resolveTexture)
            m_Device->AddViolation("renderCommandEncoderWithDescriptor: a resolve store action without a resolve texture");
        // Appends one part per attachment. A 640 x 480 colour texture in slot 0 with format 80,
        // load action 2 and store action 1 gives " color0=80/640x480 load2 store1".
        line += Format(" %s%d=%u/%ux%u load%u store%u%s", what, index, a.texture->pixelFormat(), w, h, a.loadAction, a.storeAction, a.resolveTexture ? " resolve" : "");
    };
    // Colour slots are checked before depth and stencil, so the lowest colour slot in use supplies
    // the reference size whenever there is one.
    for (int32_t i = 0; i < 8; ++i)
        check(pass.colorAttachments[i], "color", i);
    check(pass.depthAttachment, "depth", 0);
    check(pass.stencilAttachment, "stencil", 0);
    // Clear values follow after all the attachments, and just for those whose load action is a
    // clear, since the others do not use them.
    for (int32_t i = 0; i < 8; ++i)
        if (pass.colorAttachments[i].texture && pass.colorAttachments[i].loadAction == MTLLoadActionClear)
        {
            const MTLClearColor& c = pass.colorAttachments[i].clearColor;
            line += Format(" clear%d=%g,%g,%g,%g", i, c.red, c.green, c.blue, c.alpha);
        }
    if (pass.depthAttachment.texture && pass.depthAttachment.loadAction == MTLLoadActionClear)
        line += Format(" clearDepth=%g", pass.depthAttachment.clearDepth);
    if (pass.stencilAttachment.texture && pass.stencilAttachment.loadAction == MTLLoadActionClear)
        line += Format(" clearStencil=%u", pass.stencilAttachment.clearStencil);
    Record(line);
    Strong<MTLRenderCommandEncoder> encoder = Strong<MTLRenderCommandEncoder>::Adopt(new MTLRenderCommandEncoder(this, pass));
    // This is a plain pointer that does not own the encoder; the caller does. Both endEncoding and
    // the encoder's destructor reset it, which keeps it from pointing at a destroyed object.
    m_OpenEncoder = encoder.get();
    // The queued work captures its own copy of the descriptor, because the caller may change or
    // destroy the original before the buffer executes. Queuing it here, before the encoder is
    // handed out, makes the load actions run ahead of the pass's draws.
    MTLRenderPassDescriptor copy = pass;
    Queue([copy] { ExecuteLoadActions(copy); });
    return encoder;
}

// Follows the same rule of one open encoder at a time as the render encoder, but queues nothing at
// its start: a blit pass has no load actions, and its copies are queued one by one.
Strong<MTLBlitCommandEncoder> MTLCommandBuffer::blitCommandEncoder()
{
    if (!CheckOpen("blitCommandEncoder"))
        return nullptr;
    if (m_OpenEncoder)
    {
        m_Device->AddViolation("blitCommandEncoder: another encoder is open");
        return nullptr;
    }
    Record("blit.begin");
    Strong<MTLBlitCommandEncoder> encoder = Strong<MTLBlitCommandEncoder>::Adopt(new MTLBlitCommandEncoder(this));
    m_OpenEncoder = encoder.get();
    return encoder;
}

Strong<MTLComputeCommandEncoder> MTLCommandBuffer::computeCommandEncoder()
{
    if (!CheckOpen("computeCommandEncoder"))
        return nullptr;
    if (m_OpenEncoder)
    {
        m_Device->AddViolation("computeCommandEncoder: another encoder is open");
        return nullptr;
    }
    Record("compute.begin");
    Strong<MTLComputeCommandEncoder> encoder = Strong<MTLComputeCommandEncoder>::Adopt(new MTLComputeCommandEncoder(this));
    m_OpenEncoder = encoder.get();
    return encoder;
}

// Runs the recorded work in the order it was queued, then tells the outside world, then lets go of
// what was held. The steps depend on this order.
void MTLCommandBuffer::Execute()
{
    m_Status.store(MTLCommandBufferStatusScheduled, std::memory_order_release);
    for (std::function<void()>& work : m_Work)
        work();
    // Destroying the closures drops the strong references they captured, such as textures, buffers
    // and drawables. This happens before the completed status becomes visible.
    m_Work.clear();
    // The release order makes everything the work has written visible to a thread that reads this
    // status with acquire order, so results can be read on the CPU after that.
    m_Status.store(MTLCommandBufferStatusCompleted, std::memory_order_release);
    for (Handler& handler : m_Handlers)
        handler(this);
    // A handler may have captured a strong reference to this very buffer. Clearing the list breaks
    // that cycle, which would otherwise keep the buffer alive for good.
    m_Handlers.clear();
    // Resources bound through the encoders are held until here, thus through all the queued work
    // and the handlers.
    m_Retained.clear();
    m_Device->m_Completed.fetch_add(1, std::memory_order_acq_rel);
}

// ---- encoders

MTLCommandEncoder::MTLCommandEncoder(MTLCommandBuffer* buffer) : m_Buffer(buffer), m_KeepBuffer(buffer) {}

// Covers an encoder dropped without endEncoding. Resetting the pointer lets the command buffer
// open another encoder. For a render encoder the store actions are not queued in this case, since
// endEncoding is what queues them.
MTLCommandEncoder::~MTLCommandEncoder()
{
    if (m_Buffer->m_OpenEncoder == this)
    {
        Violation("an encoder was released without endEncoding");
        m_Buffer->m_OpenEncoder = nullptr;
    }
}

// First step of the encoder calls: it refuses an ended encoder, then a committed buffer, and then
// writes the trace line. Callers check their arguments after this, so a call rejected for a bad
// argument still shows in the trace. On false the caller must return without touching any state.
bool MTLCommandEncoder::Begin(const char* call, const std::string& arguments)
{
    if (m_Ended)
    {
        Violation(std::string(call) + ": the encoder has ended");
        return false;
    }
    if (!m_Buffer->CheckOpen(call))
        return false;
    if (m_Buffer->m_Device->m_Config.recordTrace)
        m_Buffer->Record(arguments.empty() ? std::string(call) : std::string(call) + " " + arguments);
    return true;
}

void MTLCommandEncoder::Violation(const std::string& text) const { m_Buffer->m_Device->AddViolation(text); }

void MTLCommandEncoder::endEncoding()
{
    // Begin has to come before m_Ended is set, as it refuses an ended encoder. A second
    // endEncoding is thus reported and does not queue the store actions twice.
    if (!Begin("endEncoding"))
        return;
    m_Ended = true;
    if (m_Buffer->m_OpenEncoder == this)
        m_Buffer->m_OpenEncoder = nullptr;
    // Only render passes have something to finish. Their store actions are queued at this point so
    // that they run after all the draws of the pass, and with a copy of the descriptor, as the
    // encoder may be gone by then.
    if (MTLRenderCommandEncoder* render = dynamic_cast<MTLRenderCommandEncoder*>(this))
    {
        MTLRenderPassDescriptor copy = render->passDescriptor();
        m_Buffer->Queue([copy] { ExecuteStoreActions(copy); });
    }
}

// Everything the next draw will use. The set calls change now, and each queued draw takes a full
// copy of it. The validation and trace flags are read from the device's configuration once, when
// the encoder is created; hasPipeline stays false until a pipeline has been accepted.
struct MTLRenderCommandEncoder::State
{
    MTLDrawSnapshot now;
    bool hasPipeline = false;
    bool validation = true;
    bool trace = true;
};

MTLRenderCommandEncoder::MTLRenderCommandEncoder(MTLCommandBuffer* buffer, const MTLRenderPassDescriptor& pass)
    : MTLCommandEncoder(buffer), m_Pass(pass), m_State(new State)
{
    m_State->now.pass = pass;
    m_State->validation = buffer->m_Device->m_Config.validation;
    m_State->trace = buffer->m_Device->m_Config.recordTrace;
    uint32_t width = 0, height = 0;
    // The starting viewport and scissor cover the whole attachment, taken from colour slot 0 or,
    // if that is empty, from depth. For a 640 x 480 level the viewport is 0, 0, 640, 480 with
    // depth 0 to 1, and the scissor is 0, 0, 640, 480.
    for (const MTLRenderPassAttachmentDescriptor* a : {static_cast<const MTLRenderPassAttachmentDescriptor*>(&pass.colorAttachments[0]),
             static_cast<const MTLRenderPassAttachmentDescriptor*>(&pass.depthAttachment)})
        if (a->texture)
        {
            width = a->texture->levelWidth(a->level);
            height = a->texture->levelHeight(a->level);
            break;
        }
    m_State->now.viewport = {0.0, 0.0, static_cast<double>(width), static_cast<double>(height), 0.0, 1.0};
    m_State->now.scissor = {0, 0, width, height};
}

MTLRenderCommandEncoder::~MTLRenderCommandEncoder() { delete m_State; }

void MTLRenderCommandEncoder::setRenderPipelineState(MTLRenderPipelineState* state)
{
    if (!Begin("setRenderPipelineState", state ? state->descriptor().label : std::string()))
        return;
    if (!state)
    {
        Violation("setRenderPipelineState: no pipeline");
        return;
    }
    // Mismatches with the pass are reported one by one, but the pipeline is set all the same. A
    // null pipeline is the one case that leaves the earlier pipeline in place.
    if (m_State->validation)
    {
        const MTLRenderPipelineDescriptor& d = state->descriptor();
        // Zero means that no sample count is known yet. The colour attachments supply it, depth
        // steps in when there are none, and with neither the comparison is skipped.
        uint32_t samples = 0;
        for (int32_t i = 0; i < 8; ++i)
        {
            const MTLTexture* t = m_Pass.colorAttachments[i].texture.get();
            // An empty slot counts as the invalid format, so the comparison works both ways: the
            // pipeline must name a format where the pass has a texture and none where it has not.
            const uint32_t format = t ? t->pixelFormat() : MTLPixelFormatInvalid;
            if (format != d.colorAttachments[i].pixelFormat)
                Violation(Format("setRenderPipelineState: colour %d format %u differs from the pass's %u", i, d.colorAttachments[i].pixelFormat, format));
            if (t)
                samples = t->sampleCount();
        }
        const MTLTexture* depth = m_Pass.depthAttachment.texture.get();
        if ((depth ? depth->pixelFormat() : MTLPixelFormatInvalid) != d.depthAttachmentPixelFormat)
            Violation("setRenderPipelineState: the depth format differs from the pass's");
        const MTLTexture* stencil = m_Pass.stencilAttachment.texture.get();
        if ((stencil ? stencil->pixelFormat() : MTLPixelFormatInvalid) != d.stencilAttachmentPixelFormat)
            Violation("setRenderPipelineState: the stencil format differs from the pass's");
        if (depth && !samples)
            samples = depth->sampleCount();
        if (samples && samples != d.sampleCount)
            Violation(Format("setRenderPipelineState: sample count %u differs from the pass's %u", d.sampleCount, samples));
    }
    m_State->now.pipeline = Strong<MTLRenderPipelineState>(state);
    m_State->hasPipeline = true;
}

void MTLRenderCommandEncoder::setDepthStencilState(MTLDepthStencilState* state)
{
    std::string detail;
    // The text is built before Begin can test anything, so the trace flag is checked here to avoid
    // formatting it for nothing.
    if (m_State->trace && state)
    {
        const MTLDepthStencilDescriptor& d = state->descriptor();
        detail = Format("%s depth=%u stencil=%d front=%u back=%u", d.label.c_str(), d.depthCompareFunction, d.stencilEnabled ? 1 : 0,
            d.frontFaceStencil.stencilCompareFunction, d.backFaceStencil.stencilCompareFunction);
    }
    if (Begin("setDepthStencilState", detail))
        m_State->now.depthStencil = Strong<MTLDepthStencilState>(state);
}

void MTLRenderCommandEncoder::setStencilReferenceValue(uint32_t value)
{
    if (Begin("setStencilReferenceValue", m_State->trace ? Format("%u", value) : std::string()))
        m_State->now.stencilReference = value;
}

void MTLRenderCommandEncoder::setCullMode(uint32_t mode)
{
    if (Begin("setCullMode", m_State->trace ? Format("%u", mode) : std::string()))
        m_State->now.cullMode = mode;
}

void MTLRenderCommandEncoder::setFrontFacingWinding(uint32_t winding)
{
    if (Begin("setFrontFacingWinding", m_State->trace ? Format("%u", winding) : std::string()))
        m_State->now.winding = winding;
}

void MTLRenderCommandEncoder::setDepthBias(float bias, float slopeScale, float clamp)
{
    // The values go into the trace and not into the draw snapshot.
    Begin("setDepthBias", m_State->trace ? Format("%g %g %g", bias, slopeScale, clamp) : std::string());
}

void MTLRenderCommandEncoder::setTriangleFillMode(uint32_t mode) { Begin("setTriangleFillMode", m_State->trace ? Format("%u", mode) : std::string()); }

void MTLRenderCommandEncoder::setViewport(const MTLViewport& v)
{
    if (Begin("setViewport", m_State->trace ? Format("%g %g %g %g %g %g", v.originX, v.originY, v.width, v.height, v.znear, v.zfar) : std::string()))
        m_State->now.viewport = v;
}

void MTLRenderCommandEncoder::setScissorRect(const MTLScissorRect& r)
{
    if (!Begin("setScissorRect", m_State->trace ? Format("%u %u %u %u", r.x, r.y, r.width, r.height) : std::string()))
        return;
    const MTLViewport& whole = m_State->now.viewport;
    (void)whole;
    const MTLTexture* t = m_Pass.colorAttachments[0].texture ? m_Pass.colorAttachments[0].texture.get() : m_Pass.depthAttachment.texture.get();
    // The sums are widened to 64 bits so that they cannot wrap: x = 4294967295 with width 2 would
    // come out as 1 in 32 bits and pass the test.
    if (t && (static_cast<uint64_t>(r.x) + r.width > t->levelWidth(m_Pass.colorAttachments[0].level) ||
                 static_cast<uint64_t>(r.y) + r.height > t->levelHeight(m_Pass.colorAttachments[0].level)))
        Violation("setScissorRect: the rectangle leaves the render pass");
    // The rectangle is taken over even after a violation. The flag tells a rectangle set by the
    // caller from the full-size one the constructor put there.
    m_State->now.scissor = r;
    m_State->now.hasScissor = true;
}

// Checks that bytes starting at offset fit into the buffer. The offset is compared first, so the
// subtraction cannot wrap, and no sum is formed that could overflow. With 100 bytes and offset 96,
// 4 remain, and a size of 8 is refused. A null buffer passes, because binding null is allowed, so
// callers that need a buffer must test for it themselves. With validation off everything passes.
bool MTLRenderCommandEncoder::CheckBufferRange(const char* call, const MTLBuffer* buffer, size_t offset, size_t bytes)
{
    if (!m_State->validation)
        return true;
    if (buffer && (offset > buffer->length() || bytes > buffer->length() - offset))
    {
        Violation(Format("%s: offset %zu and size %zu leave the buffer of %zu bytes", call, offset, bytes, buffer->length()));
        return false;
    }
    return true;
}

void MTLRenderCommandEncoder::setVertexBuffer(MTLBuffer* buffer, size_t offset, uint32_t index)
{
    if (!Begin("setVertexBuffer", m_State->trace ? Format("%zu %u", offset, index) : std::string()))
        return;
    // Slots run from 0 to 30. Size 0 is passed because the length a shader will read is unknown
    // here, so an offset equal to the buffer's length is still accepted. After a failure the
    // earlier binding stays.
    if (index >= 31 || !CheckBufferRange("setVertexBuffer", buffer, offset, 0))
    {
        Violation("setVertexBuffer: bad index or offset");
        return;
    }
    m_State->now.buffers[0][index] = Strong<MTLBuffer>(buffer);
    m_State->now.offsets[0][index] = offset;
    // The slot drops its reference when something else is bound, so the command buffer keeps one
    // of its own until Execute has finished.
    if (buffer)
        m_Buffer->m_Retained.push_back(Strong<NSObject>(buffer));
}

void MTLRenderCommandEncoder::setFragmentBuffer(MTLBuffer* buffer, size_t offset, uint32_t index)
{
    if (!Begin("setFragmentBuffer", m_State->trace ? Format("%zu %u", offset, index) : std::string()))
        return;
    if (index >= 31 || !CheckBufferRange("setFragmentBuffer", buffer, offset, 0))
    {
        Violation("setFragmentBuffer: bad index or offset");
        return;
    }
    // Row 1 of the binding tables belongs to the fragment stage and row 0 to the vertex stage; the
    // textures and samplers below are laid out the same way.
    m_State->now.buffers[1][index] = Strong<MTLBuffer>(buffer);
    m_State->now.offsets[1][index] = offset;
    if (buffer)
        m_Buffer->m_Retained.push_back(Strong<NSObject>(buffer));
}

void MTLRenderCommandEncoder::setVertexBytes(const void* bytes, size_t length, uint32_t index)
{
    // Begin stands first in the condition, so the call is checked and traced even when the
    // arguments after it make the function return without binding anything.
    if (!Begin("setVertexBytes", m_State->trace ? Format("%zu %u", length, index) : std::string()) || index >= 31 || !bytes || length == 0)
        return;
    // The bytes go into a new buffer on each call, so the caller may reuse its memory at once and
    // draws queued earlier keep the values they were recorded with. The draw snapshots hold the
    // reference that keeps this buffer alive.
    Strong<MTLBuffer> copy = m_Buffer->m_Device->newBufferWithBytes(bytes, length, 0);
    m_State->now.buffers[0][index] = copy;
    m_State->now.offsets[0][index] = 0;
}

void MTLRenderCommandEncoder::setFragmentBytes(const void* bytes, size_t length, uint32_t index)
{
    if (!Begin("setFragmentBytes", m_State->trace ? Format("%zu %u", length, index) : std::string()) || index >= 31 || !bytes || length == 0)
        return;
    Strong<MTLBuffer> copy = m_Buffer->m_Device->newBufferWithBytes(bytes, length, 0);
    m_State->now.buffers[1][index] = copy;
    m_State->now.offsets[1][index] = 0;
}

void MTLRenderCommandEncoder::setVertexTexture(MTLTexture* texture, uint32_t index)
{
    // An index past the table is ignored without a violation, after the call has been traced.
    if (Begin("setVertexTexture", m_State->trace ? Format("%u", index) : std::string()) && index < 31)
        m_State->now.textures[0][index] = Strong<MTLTexture>(texture);
}

void MTLRenderCommandEncoder::setFragmentTexture(MTLTexture* texture, uint32_t index)
{
    if (!Begin("setFragmentTexture", m_State->trace ? Format("%u", index) : std::string()) || index >= 31)
        return;
    // Sampling a colour attachment while the pass draws into it would make the result depend on
    // drawing order. Since storage is compared, another texture object over the same memory is
    // caught too. The texture is bound even when this is reported.
    if (texture && m_State->validation)
        for (const MTLRenderPassColorAttachmentDescriptor& a : m_Pass.colorAttachments)
            if (SameStorage(a.texture.get(), texture))
                Violation("setFragmentTexture: the texture is an attachment of this pass");
    m_State->now.textures[1][index] = Strong<MTLTexture>(texture);
}

void MTLRenderCommandEncoder::setVertexSamplerState(MTLSamplerState* sampler, uint32_t index)
{
    // The sampler tables are smaller than those for buffers and textures: slots 0 to 15.
    if (Begin("setVertexSamplerState", m_State->trace ? Format("%u", index) : std::string()) && index < 16)
        m_State->now.samplers[0][index] = Strong<MTLSamplerState>(sampler);
}

void MTLRenderCommandEncoder::setFragmentSamplerState(MTLSamplerState* sampler, uint32_t index)
{
    if (Begin("setFragmentSamplerState", m_State->trace ? Format("%u", index) : std::string()) && index < 16)
        m_State->now.samplers[1][index] = Strong<MTLSamplerState>(sampler);
}

// The pipeline test applies even with validation off, because QueueDraw reads the pipeline without
// checking it. A draw must therefore pass through here first.
bool MTLRenderCommandEncoder::CheckDraw(const char* call)
{
    if (!m_State->hasPipeline)
    {
        Violation(std::string(call) + ": no render pipeline state set");
        return false;
    }
    if (!m_State->validation)
        return true;
    // Every buffer the vertex descriptor reads must be bound.
    const MTLRenderPipelineDescriptor& d = m_State->now.pipeline->descriptor();
    // The index is tested before it is used, so a buffer index of 31 or more is reported instead
    // of reading past the table. The first missing buffer ends the search and drops the draw.
    if (d.hasVertexDescriptor)
        for (const MTLVertexAttributeDescriptor& a : d.vertexDescriptor.attributes)
            if (a.format != MTLVertexFormatInvalid && (a.bufferIndex >= 31 || !m_State->now.buffers[0][a.bufferIndex]))
            {
                Violation(Format("%s: vertex buffer %u of the vertex descriptor is not bound", call, a.bufferIndex));
                return false;
            }
    return true;
}

// Shared end of the direct draws; the caller must have passed CheckDraw. For indexed draws count
// is the number of indices and first is 0; for the others the index buffer is null.
void MTLRenderCommandEncoder::QueueDraw(uint32_t type, uint32_t first, uint32_t count, uint32_t instances, Strong<MTLBuffer> indices, size_t indexOffset,
    uint32_t indexType, int32_t baseVertex)
{
    const MTLRenderPipelineDescriptor& d = m_State->now.pipeline->descriptor();
    // Only natives draw; other pipelines leave their record.
    if (!d.vertexFunction || !d.vertexFunction->nativeVertex() || !d.fragmentFunction ||
        (!d.fragmentFunction->nativeFragment() && !d.fragmentFunction->nativeFragmentTargets()))
        return;
    // Copying the whole state freezes it for this draw. Set calls made afterwards change the
    // encoder's own copy and leave draws already queued alone, and the strong references in the
    // copy keep the bound resources alive until it has run.
    MTLDrawSnapshot draw = m_State->now;
    draw.primitive = type;
    draw.first = first;
    draw.count = count;
    draw.instances = instances;
    draw.indices = std::move(indices);
    draw.indexOffset = indexOffset;
    draw.indexType = indexType;
    draw.baseVertex = baseVertex;
    m_Buffer->Queue([draw] { RasterizeDraw(draw); });
}

void MTLRenderCommandEncoder::drawPrimitives(uint32_t type, uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount)
{
    if (!Begin("drawPrimitives", m_State->trace ? Format("%u %u %u %u", type, vertexStart, vertexCount, instanceCount) : std::string()) || !CheckDraw("drawPrimitives"))
        return;
    QueueDraw(type, vertexStart, vertexCount, instanceCount, nullptr, 0, 0, 0);
}

void MTLRenderCommandEncoder::drawIndexedPrimitives(uint32_t type, uint32_t indexCount, uint32_t indexType, MTLBuffer* indexBuffer, size_t indexBufferOffset,
    uint32_t instanceCount, int32_t baseVertex, uint32_t baseInstance)
{
    // The base values are added to the trace just when one of them is not zero: base vertex 12
    // with base instance 0 gives " base 12 0", and a plain draw keeps the shorter line.
    const std::string base = baseVertex || baseInstance ? Format(" base %d %u", baseVertex, baseInstance) : std::string();
    if (!Begin("drawIndexedPrimitives", m_State->trace ? Format("%u %u %u %zu %u", type, indexCount, indexType, indexBufferOffset, instanceCount) + base : std::string()) ||
        !CheckDraw("drawIndexedPrimitives"))
        return;
    // Any index type other than the 32-bit one is counted as 2 bytes per index.
    const size_t indexBytes = indexType == MTLIndexTypeUInt32 ? 4 : 2;
    if (!indexBuffer)
    {
        Violation("drawIndexedPrimitives: no index buffer");
        return;
    }
    // Offset 6 is fine for 2-byte indices but refused for 4-byte ones, as 6 % 4 leaves 2.
    if (indexBufferOffset % indexBytes != 0)
    {
        Violation("drawIndexedPrimitives: the index buffer offset is not a multiple of the index size");
        return;
    }
    // The whole index range must fit: 36 indices of 2 bytes need 72 bytes, so offset 32 in a
    // buffer of 100 bytes, which leaves 68, is refused and the draw is dropped.
    if (!CheckBufferRange("drawIndexedPrimitives", indexBuffer, indexBufferOffset, indexBytes * indexCount))
        return;
    m_Buffer->m_Retained.push_back(Strong<NSObject>(indexBuffer));
    QueueDraw(type, 0, indexCount, instanceCount, Strong<MTLBuffer>(indexBuffer), indexBufferOffset, indexType, baseVertex);
}

void MTLRenderCommandEncoder::drawPrimitivesIndirect(uint32_t type, MTLBuffer* indirectBuffer, size_t indirectBufferOffset)
{
    if (!Begin("drawPrimitivesIndirect", m_State->trace ? Format("%u %zu", type, indirectBufferOffset) : std::string()) || !CheckDraw("drawPrimitivesIndirect"))
        return;
    // The 16 bytes from the offset on must lie in the buffer: in one of 64 bytes, offset 48 passes
    // and 52 does not. The null test is needed because CheckBufferRange lets null through.
    if (!indirectBuffer || !CheckBufferRange("drawPrimitivesIndirect", indirectBuffer, indirectBufferOffset, 16))
        Violation("drawPrimitivesIndirect: the arguments leave the buffer");
}

void MTLRenderCommandEncoder::drawIndexedPrimitivesIndirect(uint32_t type, uint32_t indexType, MTLBuffer* indexBuffer, size_t indexBufferOffset,
    MTLBuffer* indirectBuffer, size_t indirectBufferOffset)
{
    if (!Begin("drawIndexedPrimitivesIndirect", m_State->trace ? Format("%u %u %zu %zu", type, indexType, indexBufferOffset, indirectBufferOffset) : std::string()) ||
        !CheckDraw("drawIndexedPrimitivesIndirect"))
        return;
    if (!indexBuffer || !indirectBuffer || !CheckBufferRange("drawIndexedPrimitivesIndirect", indirectBuffer, indirectBufferOffset, 20))
        Violation("drawIndexedPrimitivesIndirect: missing buffers or arguments outside the buffer");
}

void MTLBlitCommandEncoder::copyFromTexture(MTLTexture* source, uint32_t sourceSlice, uint32_t sourceLevel, MTLOrigin so, MTLSize size, MTLTexture* destination,
    uint32_t destinationSlice, uint32_t destinationLevel, MTLOrigin dOrigin)
{
    if (!Begin("copyFromTexture", Format("%u %u %u,%u %ux%u -> %u %u %u,%u", sourceSlice, sourceLevel, so.x, so.y, size.width, size.height, destinationSlice,
                                      destinationLevel, dOrigin.x, dOrigin.y)))
        return;
    if (!source || !destination)
    {
        Violation("copyFromTexture: missing texture");
        return;
    }
    // The queued copy moves raw bytes and converts nothing, so both textures must share one
    // format. The sample counts must agree for a like reason: the copy goes sample by sample with
    // the source's count.
    if (source->pixelFormat() != destination->pixelFormat())
    {
        Violation("copyFromTexture: the formats differ");
        return;
    }
    if (source->sampleCount() != destination->sampleCount())
    {
        Violation("copyFromTexture: the sample counts differ");
        return;
    }
    // True if the box lies within an existing level and slice. Level is tested first, before it is
    // used to ask for sizes. Zero width or height fails, while depth 0 is accepted and copied as a
    // single plane. The 64-bit sums keep a large origin from wrapping round to a small value.
    auto inside = [](const MTLTexture* t, uint32_t slice, uint32_t level, MTLOrigin o, MTLSize s) {
        return level < t->mipmapLevelCount() && slice < t->sliceCount() && s.width && s.height && static_cast<uint64_t>(o.x) + s.width <= t->levelWidth(level) &&
               static_cast<uint64_t>(o.y) + s.height <= t->levelHeight(level) && static_cast<uint64_t>(o.z) + s.depth <= t->levelDepth(level);
    };
    if (!inside(source, sourceSlice, sourceLevel, so, size) || !inside(destination, destinationSlice, destinationLevel, dOrigin, size))
    {
        Violation("copyFromTexture: the region leaves a texture");
        return;
    }
    // Strong references for the closure, which captures by value: the caller's pointers, sizes and
    // origins need not outlive this call.
    Strong<MTLTexture> from(source), to(destination);
    m_Buffer->Queue([=] {
        uint32_t bw, bh, bytes;
        MTLPixelFormatBlockInfo(from->pixelFormat(), bw, bh, bytes);
        // Rounds up to whole blocks, since compressed formats store blocks and not single texels.
        // With blocks 4 wide and 8 bytes each, a width of 10 gives (10 + 3) / 4 = 3 blocks, or 24
        // bytes per row.
        const size_t rowBytes = ((size.width + bw - 1) / bw) * bytes;
        // Addresses are looked up anew for each sample, plane and row, so the two textures may
        // have different row strides. Rows advance by the block height: with blocks 4 high, a
        // height of 10 visits y = 0, 4 and 8. memmove is used because source and destination may
        // be the same texture.
        for (uint32_t sample = 0; sample < from->sampleCount(); ++sample)
            for (uint32_t z = 0; z < std::max(1u, size.depth); ++z)
                for (uint32_t y = 0; y < size.height; y += bh)
                    memmove(to->Texel(destinationLevel, destinationSlice, sample, dOrigin.x, dOrigin.y + y, dOrigin.z + z),
                        from->Texel(sourceLevel, sourceSlice, sample, so.x, so.y + y, so.z + z), rowBytes);
    });
}

void MTLBlitCommandEncoder::copyFromBuffer(MTLBuffer* source, size_t sourceOffset, MTLBuffer* destination, size_t destinationOffset, size_t size)
{
    if (!Begin("copyFromBuffer", Format("%zu -> %zu %zu", sourceOffset, destinationOffset, size)))
        return;
    // Comparing the size with what remains after the offset avoids a sum that could overflow. In a
    // buffer of 256 bytes, offset 200 leaves 56, so a size of 64 is refused.
    if (!source || !destination || sourceOffset > source->length() || size > source->length() - sourceOffset || destinationOffset > destination->length() ||
        size > destination->length() - destinationOffset)
    {
        Violation("copyFromBuffer: the range leaves a buffer");
        return;
    }
    Strong<MTLBuffer> from(source), to(destination);
    // The bytes are read when the work runs, so the copy sees what earlier work in this command
    // buffer has written. memmove allows both ranges to overlap within one buffer.
    m_Buffer->Queue([=] { memmove(static_cast<uint8_t*>(to->contents()) + destinationOffset, static_cast<const uint8_t*>(from->contents()) + sourceOffset, size); });
}

void MTLBlitCommandEncoder::copyFromBufferToTexture(MTLBuffer* source, size_t sourceOffset, size_t bytesPerRow, size_t bytesPerImage, MTLSize size,
    MTLTexture* destination, uint32_t slice, uint32_t level, MTLOrigin origin)
{
    if (!Begin("copyFromBufferToTexture", Format("%zu %zu %ux%u -> %u %u", sourceOffset, bytesPerRow, size.width, size.height, slice, level)))
        return;
    if (!source || !destination)
    {
        Violation("copyFromBufferToTexture: missing buffer or texture");
        return;
    }
    const size_t depth = std::max(1u, size.depth);
    // The last image and the last row need no padding after them, so just the steps before them
    // count at full stride. Four rows over the full width of a level with 256 bytes per row, at a
    // stride of 512 and depth 1, need 3 * 512 + 256 = 1792 bytes, not 2048. The maximum with 1
    // prevents a division by zero.
    const size_t needed = (depth - 1) * bytesPerImage + (size.height - 1) * bytesPerRow + destination->levelRowBytes(level) * size.width / std::max(1u, destination->levelWidth(level));
    if (sourceOffset > source->length() || needed > source->length() - sourceOffset)
    {
        Violation("copyFromBufferToTexture: the source range leaves the buffer");
        return;
    }
    Strong<MTLBuffer> from(source);
    Strong<MTLTexture> to(destination);
    const MTLRegion region = {origin, size};
    // The source address is formed when the work runs, and the captured reference keeps the buffer
    // alive until then.
    m_Buffer->Queue([=] { to->replaceRegion(region, level, slice, static_cast<const uint8_t*>(from->contents()) + sourceOffset, bytesPerRow, bytesPerImage); });
}

void MTLBlitCommandEncoder::generateMipmapsForTexture(MTLTexture* texture)
{
    if (!Begin("generateMipmapsForTexture"))
        return;
    if (!texture)
    {
        Violation("generateMipmapsForTexture: no texture");
        return;
    }
    Strong<MTLTexture> t(texture);
    // Each level is the 2 x 2 box average of the one above it.
    m_Buffer->Queue([t] {
        // Levels must be filled from 1 upwards, as each one reads the level just written. Level 0
        // is never changed, and a texture with a single level is left as it is.
        for (uint32_t level = 1; level < t->mipmapLevelCount(); ++level)
            for (uint32_t slice = 0; slice < t->sliceCount(); ++slice)
                for (uint32_t z = 0; z < t->levelDepth(level); ++z)
                    for (uint32_t y = 0; y < t->levelHeight(level); ++y)
                        for (uint32_t x = 0; x < t->levelWidth(level); ++x)
                        {
                            float sum[4] = {}, texel[4];
                            int32_t n = 0;
                            for (uint32_t dy = 0; dy < 2; ++dy)
                                for (uint32_t dx = 0; dx < 2; ++dx)
                                {
                                    // Clamping repeats the last texel when the level above is just
                                    // 1 texel wide or high: for width 1, dx = 1 would read column
                                    // 1 and reads column 0 again. Four samples are still summed,
                                    // so the average keeps its weight.
                                    const uint32_t sx = std::min(x * 2 + dx, t->levelWidth(level - 1) - 1);
                                    const uint32_t sy = std::min(y * 2 + dy, t->levelHeight(level - 1) - 1);
                                    // Depth is not averaged: plane z reads plane z * 2 of the
                                    // level above, clamped to its last plane.
                                    t->ReadTexel(level - 1, slice, 0, sx, sy, std::min(z * 2, t->levelDepth(level - 1) - 1), texel);
                                    for (int32_t c = 0; c < 4; ++c)
                                        sum[c] += texel[c];
                                    ++n;
                                }
                            for (float& c : sum)
                                c /= static_cast<float>(n);
                            t->WriteTexel(level, slice, 0, x, y, z, sum);
                        }
    });
}

void MTLComputeCommandEncoder::setComputePipelineState(MTLComputePipelineState* state)
{
    // A null pipeline is accepted here and reported by the next dispatch.
    if (Begin("setComputePipelineState"))
        m_Pipeline = Strong<MTLComputePipelineState>(state);
}

void MTLComputeCommandEncoder::setBuffer(MTLBuffer* buffer, size_t offset, uint32_t index)
{
    if (!Begin("setBuffer", Format("%zu %u", offset, index)))
        return;
    // For compute, a binding is checked and the buffer kept alive until the command buffer has
    // executed; the slot itself is not stored. A null buffer with a valid index does nothing
    // further.
    if (index >= 31 || (buffer && offset > buffer->length()))
        Violation("setBuffer: bad index or offset");
    else if (buffer)
        m_Buffer->m_Retained.push_back(Strong<NSObject>(buffer));
}

void MTLComputeCommandEncoder::setTexture(MTLTexture* texture, uint32_t index)
{
    if (Begin("setTexture", Format("%u", index)) && texture)
        m_Buffer->m_Retained.push_back(Strong<NSObject>(texture));
}

void MTLComputeCommandEncoder::setSamplerState(MTLSamplerState* sampler, uint32_t index)
{
    if (Begin("setSamplerState", Format("%u", index)) && sampler)
        m_Buffer->m_Retained.push_back(Strong<NSObject>(sampler));
}

void MTLComputeCommandEncoder::dispatchThreadgroups(MTLSize groups, MTLSize threads)
{
    if (!Begin("dispatchThreadgroups", Format("%u %u %u / %u %u %u", groups.width, groups.height, groups.depth, threads.width, threads.height, threads.depth)))
        return;
    // A dispatch is checked and traced, and queues no work. The product is formed in 64 bits
    // because 2048 * 2048 * 1024 is exactly 4294967296, which would wrap to 0 in 32 bits and pass
    // the limit.
    if (!m_Pipeline)
        Violation("dispatchThreadgroups: no compute pipeline state set");
    else if (static_cast<uint64_t>(threads.width) * threads.height * threads.depth > m_Pipeline->maxTotalThreadsPerThreadgroup())
        Violation("dispatchThreadgroups: more threads per group than the pipeline allows");
}

void MTLComputeCommandEncoder::dispatchThreadgroupsWithIndirectBuffer(MTLBuffer* buffer, size_t offset, MTLSize threads)
{
    if (!Begin("dispatchThreadgroupsWithIndirectBuffer", Format("%zu / %u %u %u", offset, threads.width, threads.height, threads.depth)))
        return;
    // The tests form one chain, so at most one violation is added and the pipeline is not read
    // when it is null. At least 12 bytes must remain after the offset: in a buffer of 256 bytes,
    // offset 244 passes and 248 does not.
    if (!m_Pipeline)
        Violation("dispatchThreadgroupsWithIndirectBuffer: no compute pipeline state set");
    else if (!buffer || offset > buffer->length() || buffer->length() - offset < 12)
        Violation("dispatchThreadgroupsWithIndirectBuffer: the arguments leave the buffer");
    else if (static_cast<uint64_t>(threads.width) * threads.height * threads.depth > m_Pipeline->maxTotalThreadsPerThreadgroup())
        Violation("dispatchThreadgroupsWithIndirectBuffer: more threads per group than the pipeline allows");
}
} // namespace host
