// Render targets and passes: setting targets only records them; the pass (a render encoder) opens at the
// first draw or clear that needs one, with the recorded load and store intentions as its actions.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// The cast is unchecked, so every surface handed to this device must be a RenderSurfaceMetal. Null
// stays null, which lets callers cast first and test the result afterwards.
RenderSurfaceMetal* AsMetal(RenderSurfaceBase* surface) { return static_cast<RenderSurfaceMetal*>(surface); }

// The first 88 bytes: colour and depth pointers, count with mip, face with slice.
bool SameTargets(const RenderTargetSetup& a, const RenderTargetSetup& b) { return memcmp(&a, &b, offsetof(RenderTargetSetup, flags)) == 0; }

// The attachment's texture has to be set before this runs, because the level is clamped against
// that texture's own mip count: a recorded level of 5 on a texture with 3 levels becomes 2. The
// surface is read without a null test.
void ClampLevelAndSlice(host::MTLRenderPassAttachmentDescriptor& a, const RenderSurfaceBase* surface, const RenderTargetSetup& setup)
{
    const host::MTLTexture* t = a.texture.get();
    a.level = t ? static_cast<uint32_t>(std::clamp(setup.mipLevel, 0, static_cast<int32_t>(t->mipmapLevelCount()) - 1)) : 0;
    a.slice = a.depthPlane = 0;
    // The dimension decides which recorded field matters: 3 takes the depth slice as a depth
    // plane, 5 takes it as an array slice, and 4 takes the cube face, held to 0-5. Any other
    // dimension leaves both at 0, and a negative slice counts as 0.
    if (surface->dimension == 3)
        a.depthPlane = static_cast<uint32_t>(std::max(setup.depthSlice, 0));
    else if (surface->dimension == 5)
        a.slice = static_cast<uint32_t>(std::max(setup.depthSlice, 0));
    else if (surface->dimension == 4)
        a.slice = static_cast<uint32_t>(std::clamp(setup.cubemapFace, 0, 5));
}
} // namespace

RenderSurfaceHandle GfxDeviceMetal::GetActiveRenderColorSurface(int32_t index)
{
    // An index outside the slots gives null instead of reading past the array.
    return index >= 0 && index < kMaxSupportedRenderTargets ? m_Active.color[index] : nullptr;
}

// The size comes from colour target 0, or from depth when a pass has no first colour target. With
// neither, the rectangle is empty, so code that clips against it ends up with nothing. The result
// follows m_Active, so it must be asked for again whenever that changes.
RectInt GfxDeviceMetal::WholeTarget() const
{
    const RenderSurfaceBase* c = m_Active.color[0] ? m_Active.color[0] : m_Active.depth;
    if (!c)
        return RectInt{0, 0, 0, 0};
    // A level past the size's bits leaves one pixel (and no shift by the integer's width or more).
    const int32_t mip = std::clamp(m_Active.mipLevel, 0, 31);
    // A level halves the size by shifting: 1024 wide at level 3 is 128, and 4 wide at level 5
    // would be 0 and is raised to 1.
    return RectInt{0, 0, std::max(c->width >> mip, 1), std::max(c->height >> mip, 1)};
}

void GfxDeviceMetal::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    // The comparison stops before the flags field, so a setup that differs only from there on
    // changes nothing, and the pass that may be open carries on.
    if (SameTargets(setup, m_Active))
        return;
    m_FormatIndex = -1;
    ++m_Stats.renderTargetChanges;
    // No clear values are given here, so ApplySetup records transparent black, depth 0 and stencil
    // 0. They matter only where the setup's load action asks for a clear.
    ApplySetup(setup, nullptr, nullptr);
    // The stereo layer learns of the new targets once they are in place: drawing starts again at eye 0, in
    // that eye's viewport when each eye is drawn apart (the setup's whole-target one would else stay).
    if (const int32_t mode = GetSinglePassStereo(); mode >= 1 && mode <= 3)
    {
        if (mode == 1)
            StereoSetViewport(m_Stereo.viewports[0]);
        m_Stereo.currentEye = 0;
    }
}

// Replaces the recorded targets, in a fixed order: flags are compared and the old pass is ended
// while m_Active still names the old targets, and only then is the new setup copied in. No encoder
// is made here; OpenRenderPass does that later from what is recorded.
void GfxDeviceMetal::ApplySetup(const RenderTargetSetup& setup, const ColorRGBA* clearColors, const float* depthStencil)
{
    if (!GetMetalCaps().depthResolve)
    {
        // Multisampled surfaces leaving their slot drop the resolved-buffer flag.
        for (int32_t i = 0; i < m_Active.colorCount && i < kMaxSupportedRenderTargets; ++i)
            if (m_Active.color[i] && m_Active.color[i] != setup.color[i] && m_Active.color[i]->samples > 1)
                AsMetal(m_Active.color[i])->metalFlags = 0;
        if (m_Active.depth && m_Active.depth != setup.depth && m_Active.depth->samples > 1)
            AsMetal(m_Active.depth)->metalFlags = 0;
    }
    // The incoming side of the same rule: a multisampled surface entering a slot it did not hold
    // before starts with its flags cleared, so it is drawn multisampled until SetSurfaceFlags says
    // otherwise. It has to run before m_Active is overwritten, or nothing would look new.
    ResetResolvedBufferFlags(setup, m_Active, false);
    // Ending the pass reads m_Active to find targets that want their mips generated, so the old
    // setup must still be in place. The targets are kept because the next line replaces them
    // anyway.
    EndCurrentPass(true);
    m_Active = setup;
    m_PassOpen = false;
    // WholeTarget reads m_Active, so this works only after the new setup is copied. Any viewport
    // or scissor set earlier is lost with the old targets, and callers set theirs after the
    // targets.
    m_Viewport = m_Scissor = m_ViewportInForce = m_ScissorInForce = WholeTarget();
    // Slots past the setup's count, and every slot when no colours are passed, get transparent
    // black, so no clear colour of an earlier pass survives.
    for (int32_t i = 0; i < 8; ++i)
        m_ClearColors[i] = clearColors && i < setup.colorCount ? clearColors[i] : ColorRGBA(0, 0, 0, 0);
    m_ClearDepth = depthStencil ? depthStencil[0] : 0.0f;
    // The stencil value travels as the bits of an integer in the second word.
    m_ClearStencil = 0;
    if (depthStencil)
        memcpy(&m_ClearStencil, &depthStencil[1], sizeof(m_ClearStencil));
}

// A render pass is one Metal pass over all its attachments; each subpass only changes which attachments
// the fragment functions write and read (the remapping words select the function variant).
void GfxDeviceMetal::BeginRenderPassImpl(const RenderPassSetup& rp)
{
    RenderTargetSetup setup = {};
    ColorRGBA clears[kMaxSupportedRenderTargets];
    float depthStencil[2] = {0.0f, 0.0f};
    for (int32_t i = 0; i < rp.attachmentCount && i < kMaxRenderPassAttachments; ++i)
    {
        const RenderPassAttachment& at = rp.attachments[i];
        // The depth attachment is taken out of the colour list, so the colours after it move down
        // one slot. With attachments colour, depth, colour, the third lands in colour slot 1.
        // MetalSubpassRemapWord makes the same shift when it turns attachment numbers into slots,
        // and the two must stay in step.
        if (i == rp.depthAttachment)
        {
            setup.depth = at.surface;
            setup.depthLoadAction = static_cast<uint8_t>(at.loadAction);
            setup.depthStoreAction = static_cast<uint8_t>(at.storeAction);
            depthStencil[0] = at.clearValue[0];
            // This word carries the stencil value as integer bits held in a float; it is passed on
            // untouched and unpacked in ApplySetup. Converting it as a number would change the
            // stencil.
            depthStencil[1] = at.clearValue[1];
            continue;
        }
        const int32_t c = setup.colorCount++;
        setup.color[c] = at.surface;
        setup.colorLoadAction[c] = static_cast<uint8_t>(at.loadAction);
        setup.colorStoreAction[c] = static_cast<uint8_t>(at.storeAction);
        clears[c] = ColorRGBA(at.clearValue[0], at.clearValue[1], at.clearValue[2], at.clearValue[3]);
    }
    // The first attachment's target word decides level, slice and face for the whole pass, since
    // the setup holds one of each for all its attachments.
    const uint32_t target = rp.attachmentCount > 0 ? rp.attachments[0].target : 0;
    // The left shift drops the higher fields and moves the field's top bit to the sign bit, and
    // the signed right shift brings it back with its sign. The word 0x30200005 gives slice 5,
    // level 2 and face 3; a slice field of all ones gives -1.
    setup.depthSlice = static_cast<int32_t>(target << 12) >> 12;
    // Three signed fields: the depth slice in bits 0-19, the mip level in 20-27, the cube face in 28-31.
    setup.mipLevel = static_cast<int32_t>(target << 4) >> 24;
    setup.cubemapFace = static_cast<int32_t>(target) >> 28;
    m_FormatIndex = -1;
    ++m_Stats.renderTargetChanges;
    ApplySetup(setup, clears, depthStencil);
    // NextSubPassImpl reads the current subpass index without advancing it, so the same call also
    // prepares the first subpass.
    NextSubPassImpl();
}

// Packs eight 4-bit fields, field i in bits 4i to 4i+3, each holding the colour slot that shader
// index i stands for. Indices past the count map to themselves. For outputs {2, 0} with the depth
// attachment at 1, attachment 2 becomes slot 1 and attachment 0 stays 0, so the word is
// 0x76543201.
uint32_t MetalSubpassRemapWord(const int32_t* attachments, int32_t count, int32_t depthAttachment, bool inputs)
{
    uint32_t word = 0;
    for (int32_t i = 0; i < 8; ++i)
    {
        int32_t field = i;
        if (i < count)
        {
            field = attachments[i];
            if (inputs && field == depthAttachment)
                field = 7;
            if (depthAttachment >= 0 && field > depthAttachment)
                --field;
        }
        // The mask keeps a field within its four bits, so a negative output entry is stored as 15
        // and cannot spill into its neighbours.
        word |= (static_cast<uint32_t>(field) & 0xFu) << (4 * i);
    }
    return word;
}

void GfxDeviceMetal::NextSubPassImpl()
{
    const int32_t p = m_CurrentSubPass;
    // An index outside the subpass list leaves the remap words as they were.
    if (p < 0 || p >= m_SubPassCount)
        return;
    const RenderPassSubPass& sub = m_SubPasses[p];
    m_RemapOutputs = MetalSubpassRemapWord(sub.colors, sub.colorCount, m_DepthAttachment, false);
    m_RemapInputs = MetalSubpassRemapWord(sub.inputs, sub.inputCount, m_DepthAttachment, true);
}

// Only the remapping stops here. The encoder stays open and the targets stay recorded, until a
// change of targets, a blit or a read-back ends them.
void GfxDeviceMetal::EndRenderPassImpl() { m_RemapInputs = m_RemapOutputs = kMetalNoRemapWord; }

namespace
{
// Adds or drops one reference on each of a surface's five textures, skipping empty ones. Releasing
// does not clear the pointers, so the caller must overwrite or null them straight after, or a
// second release would hit the same objects.
void RetainSurfaceTextures(RenderSurfaceBase* surface, bool retain)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    if (!s)
        return;
    for (host::MTLTexture* t : {s->texture, s->resolveTexture, s->stencilTexture, s->resolvedDepth, s->resolvedStencil})
        if (t)
            retain ? t->retain() : t->release();
}
} // namespace

// The device's back-buffer records are copies holding references of their own, so a drawable swapped
// into them, or a placeholder the shell replaces, is never released twice.
void GfxDeviceMetal::AdoptBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // The old references have to go before the base call, while the records still name the
    // textures they were counted for. The new ones are taken after it, on what the records name by
    // then. A null argument skips both halves for its record, which keeps the count balanced.
    if (color)
        RetainSurfaceTextures(m_BackBufferColor, false);
    if (depth)
        RetainSurfaceTextures(m_BackBufferDepth, false);
    GfxThreadableDevice::SetBackBufferColorDepthSurface(color, depth);
    if (color)
        RetainSurfaceTextures(m_BackBufferColor, true);
    if (depth)
        RetainSurfaceTextures(m_BackBufferDepth, true);
}

// Drops the records' references and then clears the pointers, so a second call finds nothing to
// release.
void GfxDeviceMetal::ReleaseBackBuffer()
{
    RetainSurfaceTextures(m_BackBufferColor, false);
    RetainSurfaceTextures(m_BackBufferDepth, false);
    for (RenderSurfaceBase* s : {m_BackBufferColor, m_BackBufferDepth})
        if (RenderSurfaceMetal* m = AsMetal(s))
            m->texture = m->resolveTexture = m->stencilTexture = m->resolvedDepth = m->resolvedStencil = nullptr;
}

void GfxDeviceMetal::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // The records are adopted before the pass ends, because EndCurrentPass(false) puts the
    // back-buffer records into the active setup.
    AdoptBackBuffer(color, depth);
    EndCurrentPass(false);
}

// Called before work that needs an encoder. With flags 0 the colour, depth and stencil passed here
// are not used: the pass takes the recorded load actions and clear values.
void GfxDeviceMetal::EnsureRenderPass()
{
    if (!m_PassOpen)
        OpenRenderPass(0, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
}

// Swaps the display's current drawable into the surface. Returns false when there is no display to
// ask or the shell has no drawable, and then the surface keeps the texture it had.
bool GfxDeviceMetal::AcquireDisplayDrawable(RenderSurfaceMetal* s)
{
    if (!s || !s->displaySurface)
        return false;
    void* display = s->displaySurface;
    // Cleared before asking, so each time the display is set on the surface leads to one attempt,
    // whether or not it succeeds. Later passes go on with the texture already in place.
    s->displaySurface = nullptr;
    host::MTLTexture* drawable = ShellAcquireDrawable(display);
    if (!drawable)
        return false;
    // A surface with a resolve texture is multisampled: it keeps drawing into its own texture and
    // the drawable becomes the resolve target. Otherwise the drawable is the texture drawn into.
    host::MTLTexture*& slot = s->resolveTexture ? s->resolveTexture : s->texture;
    // The new reference is taken before the old one is dropped, so the object survives even if the
    // slot already holds this same drawable.
    drawable->retain();
    if (slot)
        slot->release();
    slot = drawable;
    // The buffer's identifier names what it renders into now.
    if (s->textureID)
        RegisterSurfaceTexture(s->textureID, s->texture, s->resolveTexture);
    return true;
}

// Builds the pass descriptor from m_Active, makes the encoder and resends the state an encoder
// forgets. The clear flags override the recorded load action and clear value of the attachments
// they name; the rest follow what was recorded. Without the descriptor class it returns with
// m_PassOpen still false, so callers cannot take an encoder for granted.
void GfxDeviceMetal::OpenRenderPass(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil)
{
    const MetalCaps& caps = GetMetalCaps();
    std::unique_ptr<host::MTLRenderPassDescriptor> passDescriptor = NewMetalDescriptor<host::MTLRenderPassDescriptor>(kMetalClassRenderPassDescriptor);
    if (!passDescriptor)
    {
        ConsolePrint("Metal: Error creating render pass: no render pass descriptor class\n");
        return;
    }
    host::MTLRenderPassDescriptor& pass = *passDescriptor;
    for (int32_t i = 0; i < m_Active.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        RenderSurfaceMetal* s = AsMetal(m_Active.color[i]);
        if (!s)
            continue;
        // The drawable is taken as late as possible; without one the proxy is drawn into.
        AcquireDisplayDrawable(s);
        if (!s->texture)
            continue;
        host::MTLRenderPassColorAttachmentDescriptor& a = pass.colorAttachments[i];
        a.texture = host::Strong<host::MTLTexture>(s->texture);
        host::MTLTexture* resolve = s->samples >= 2 ? s->resolveTexture : nullptr;
        // The surface is to be read through its resolved texture, but this GPU cannot keep the
        // samples and resolve in one store. The pass then draws straight into the single-sample
        // texture, and there is nothing left to resolve.
        if (resolve && (s->metalFlags & kSurfaceUseResolvedBuffer) && !caps.storeAndResolve)
        {
            a.texture = host::Strong<host::MTLTexture>(resolve);
            resolve = nullptr;
        }
        ClampLevelAndSlice(a, s, m_Active);
        // A clear by flag uses one colour for all targets; otherwise each slot has its own
        // recorded colour.
        const ColorRGBA& c = (flags & kGfxClearColor) ? color : m_ClearColors[i];
        a.clearColor = {c.r, c.g, c.b, c.a};
        const uint8_t load = m_Active.colorLoadAction[i];
        // Recorded load actions read as 1 for clear and 2 for don't care, and anything else loads.
        // The flag wins over all of them.
        a.loadAction = (flags & kGfxClearColor) || load == 1 ? host::MTLLoadActionClear : load == 2 ? host::MTLLoadActionDontCare : host::MTLLoadActionLoad;
        // Store action 3 discards and is tested first. After that, a resolve texture needs a
        // resolving store: where the GPU cannot do both, only the resolved copy is kept as the
        // pass ends.
        if (m_Active.colorStoreAction[i] == 3)
            a.storeAction = host::MTLStoreActionDontCare;
        else if (resolve)
            a.storeAction = caps.storeAndResolve ? host::MTLStoreActionStoreAndMultisampleResolve : host::MTLStoreActionMultisampleResolve;
        else
            a.storeAction = host::MTLStoreActionStore;
        if (resolve)
        {
            a.resolveTexture = host::Strong<host::MTLTexture>(resolve);
            // The resolve goes to the same level, slice and plane that the pass draws into.
            a.resolveLevel = a.level;
            a.resolveSlice = a.slice;
            a.resolveDepthPlane = a.depthPlane;
        }
    }
    RenderSurfaceMetal* d = AsMetal(m_Active.depth);
    // The single-sample depth is made on first need, and before the choice below looks for it. An
    // unset depth format is taken as 2, which also makes a stencil copy. Back-buffer surfaces get
    // none, and the choice then falls back to the surface's own texture.
    if (d && d->samples >= 2 && (d->metalFlags & kSurfaceUseResolvedBuffer) && !caps.storeAndResolve && !d->resolvedDepth)
        CreateResolvedDepthTextures(d, d->depthFormat != 0 ? d->depthFormat : 2);
    if (d)
    {
        if (d->samples >= 2)
            m_Active.depthStoreAction = 3; // multisampled depth is never stored
        const bool useResolved = (d->metalFlags & kSurfaceUseResolvedBuffer) && !caps.storeAndResolve;
        const uint8_t load = m_Active.depthLoadAction;
        const uint32_t loadAction = load == 1 ? host::MTLLoadActionClear : load == 2 ? host::MTLLoadActionDontCare : host::MTLLoadActionLoad;
        const uint32_t storeAction = m_Active.depthStoreAction == 3 ? host::MTLStoreActionDontCare : host::MTLStoreActionStore;
        if (host::MTLTexture* t = useResolved && d->resolvedDepth ? d->resolvedDepth : d->texture)
        {
            host::MTLRenderPassDepthAttachmentDescriptor& a = pass.depthAttachment;
            a.texture = host::Strong<host::MTLTexture>(t);
            ClampLevelAndSlice(a, d, m_Active);
            // Depth runs reversed on this device: the engine's d is sent as 1 - d.
            a.clearDepth = 1.0 - ((flags & kGfxClearDepth) ? depth : m_ClearDepth);
            a.loadAction = (flags & kGfxClearDepth) ? host::MTLLoadActionClear : loadAction;
            a.storeAction = storeAction;
            // A GPU that resolves depth but cannot also store fills the single-sample copy as the pass ends.
            if (t == d->texture && d->resolvedDepth && !(d->metalFlags & kSurfaceUseResolvedBuffer) && caps.depthResolve && !caps.storeAndResolve)
            {
                // This replaces the store action chosen above, even a discard: the samples are
                // dropped, but their resolved depth stays readable in resolvedDepth.
                a.storeAction = host::MTLStoreActionMultisampleResolve;
                a.resolveTexture = host::Strong<host::MTLTexture>(d->resolvedDepth);
                a.resolveLevel = a.level;
                a.resolveSlice = a.slice;
                a.resolveDepthPlane = a.depthPlane;
            }
        }
        // Stencil lives in a texture of its own rather than combined with depth, so it needs its
        // own attachment, with the load and store actions recorded for depth.
        if (host::MTLTexture* t = useResolved && d->resolvedStencil ? d->resolvedStencil : d->stencilTexture)
        {
            host::MTLRenderPassStencilAttachmentDescriptor& a = pass.stencilAttachment;
            a.texture = host::Strong<host::MTLTexture>(t);
            ClampLevelAndSlice(a, d, m_Active);
            a.clearStencil = static_cast<uint32_t>((flags & kGfxClearStencil) ? stencil : m_ClearStencil);
            a.loadAction = (flags & kGfxClearStencil) ? host::MTLLoadActionClear : loadAction;
            // The passes opened here resolve depth but not stencil, so the single-sample stencil
            // never received the multisampled values. It starts from the clear value, whatever
            // load action was recorded.
            if (d->resolvedStencil && (d->metalFlags & kSurfaceUseResolvedBuffer) && caps.depthResolve && !caps.storeAndResolve)
                a.loadAction = host::MTLLoadActionClear;
            a.storeAction = storeAction;
        }
    }
    // Known before the command buffer: it picks the queue the pass goes to.
    m_RendersToBackBuffer = m_Active.color[0] && m_Active.color[0]->backBuffer;
    EnsureCommandBuffer();
    // A command buffer takes one open encoder at a time, so the compute encoder has to end before
    // the render encoder is made.
    if (m_ComputeEncoder)
    {
        m_ComputeEncoder->endEncoding();
        m_ComputeEncoder.reset();
    }
    m_RenderEncoder = m_CommandBuffer->renderCommandEncoderWithDescriptor(pass);
    // What the last encoder had bound is gone with it: the device's own state invalidation (the base's
    // cull and backface settings stay), so states, pipelines and a stencil reference are sent again.
    m_RasterDirty = m_DepthStencilDirty = true;
    m_CurrentPipeline = nullptr;
    m_ComputePipelineSet = nullptr;
    m_StencilRef = -1;
    RebindAllTextures();
    m_PassOpen = true;
    // The viewport and scissor may have been set while no pass was open, when they were only
    // recorded; this is where they reach the encoder.
    SendViewportAndScissor();
}

// Closes the encoder and generates the mips of targets that ask for it. With no pass open it does
// nothing at all, so the targets stay as recorded even when keepTargets is false.
void GfxDeviceMetal::EndCurrentPass(bool keepTargets)
{
    if (!m_PassOpen)
        return;
    if (m_RenderEncoder)
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
    }
    // Mips are made by a blit encoder, which can start only once the render encoder has ended. A
    // surface needs both flags, having mips and generating them automatically. A multisampled one
    // uses its resolve texture, since the multisampled texture has a single level.
    for (int32_t i = 0; i < m_Active.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        RenderSurfaceMetal* s = AsMetal(m_Active.color[i]);
        if (s && s->texture && (s->flags & (kSurfaceHasMipmaps | kSurfaceAutoGenerateMips)) == (kSurfaceHasMipmaps | kSurfaceAutoGenerateMips))
        {
            host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
            blit->generateMipmapsForTexture(s->resolveTexture ? s->resolveTexture : s->texture);
            blit->endEncoding();
        }
    }
    // Without keepTargets, slot 0 and depth go back to the back buffer and the level to 0. This
    // must come before WholeTarget is read below.
    if (!keepTargets)
    {
        m_Active.color[0] = m_BackBufferColor;
        m_Active.depth = m_BackBufferDepth;
        m_Active.mipLevel = 0;
    }
    m_Viewport = m_Scissor = m_ViewportInForce = m_ScissorInForce = WholeTarget();
    m_PassOpen = false;
    m_FormatIndex = -1;
}

// The engine counts y from the bottom of the back buffer and Metal from the top; other targets
// pass through unchanged. At height 600, y 100 with height 200 becomes y 300 with height 200. A
// rectangle reaching past the top edge is cut: y 500 with height 200 becomes y 0 with height 100.
RectInt GfxDeviceMetal::FlipForBackBuffer(const RectInt& rect) const
{
    const RenderSurfaceBase* c = m_Active.color[0];
    if (!c || !c->backBuffer)
        return rect;
    const int32_t h = c->height;
    RectInt r = rect;
    r.y = std::max(0, h - rect.y - rect.height);
    r.height = std::max(0, (h - rect.y) - r.y);
    return r;
}

void GfxDeviceMetal::SendViewportAndScissor()
{
    if (!m_RenderEncoder)
        return;
    const RectInt& v = m_ViewportInForce;
    m_RenderEncoder->setViewport({static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.width), static_cast<double>(v.height), 0.0, 1.0});
    // A new encoder's scissor already covers the whole target, so nothing is sent while the
    // scissor is off.
    if (m_ScissorEnabled)
        SendScissor();
}

void GfxDeviceMetal::SendScissor()
{
    if (!m_RenderEncoder)
        return;
    // Metal refuses a rectangle outside the pass: clip to the target.
    const RectInt whole = WholeTarget();
    // The far edges are clamped no lower than the near ones, so the sizes never go negative before
    // the unsigned cast. On an 800 wide target, x -10 with width 100 gives 0 to 90, and x 900
    // gives 800 to 800, which is empty.
    const int32_t x0 = std::clamp(m_ScissorInForce.x, 0, whole.width), y0 = std::clamp(m_ScissorInForce.y, 0, whole.height);
    const int32_t x1 = std::clamp(m_ScissorInForce.x + m_ScissorInForce.width, x0, whole.width);
    const int32_t y1 = std::clamp(m_ScissorInForce.y + m_ScissorInForce.height, y0, whole.height);
    m_RenderEncoder->setScissorRect({static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)});
}

// An eye's scissor: in force for the eye's draws, while the engine's own rectangle and switch stay as set.
void GfxDeviceMetal::StereoSetScissorRect(const RectInt& rect)
{
    m_ScissorInForce = FlipForBackBuffer(rect);
    if (m_PassOpen && m_ScissorEnabled)
        SendScissor();
}

void GfxDeviceMetal::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    // In this stereo mode each eye has its own viewport, so the engine's rectangle is recorded and
    // neither sent nor put in force.
    if (GetSinglePassStereo() == 1)
        return;
    m_ViewportInForce = FlipForBackBuffer(rect);
    if (m_PassOpen && m_RenderEncoder)
    {
        const RectInt& v = m_ViewportInForce;
        m_RenderEncoder->setViewport({static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.width), static_cast<double>(v.height), 0.0, 1.0});
    }
}

// Setting a rectangle also switches the scissor on. With no pass open it is only recorded, and the
// next pass sends it.
void GfxDeviceMetal::SetScissorRect(const RectInt& rect)
{
    m_Scissor = rect;
    m_ScissorEnabled = true;
    m_ScissorInForce = FlipForBackBuffer(rect);
    if (m_PassOpen)
        SendScissor();
}

void GfxDeviceMetal::DisableScissor()
{
    // A Metal encoder has no switch for the scissor, so turning it off means sending the whole
    // target as the rectangle. The engine's own m_Scissor is left as set.
    m_ScissorInForce = WholeTarget();
    if (m_PassOpen && m_RenderEncoder)
    {
        const RectInt& s = m_ScissorInForce;
        m_RenderEncoder->setScissorRect({0, 0, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height)});
    }
    m_ScissorEnabled = false;
}

void GfxDeviceMetal::Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil)
{
    if (!m_PassOpen)
    {
        // At pass start a clear is the load action alone.
        OpenRenderPass(clearFlags, color, depth, stencil);
        return;
    }
    // Load actions apply only as an encoder starts, so inside an open pass the clear has to be
    // drawn.
    DrawClearQuad(clearFlags, color, depth, stencil);
}

// Marks the surface's own record with load action 2, don't care. The actions already copied into
// m_Active are separate and stay as they are.
void GfxDeviceMetal::DiscardContents(RenderSurfaceHandle& surface)
{
    if (surface)
        surface->loadAction = 2;
}

// The active depth buffer into the target's depth texture, on a blit encoder.
void GfxDeviceMetal::ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle depth)
{
    const RenderSurfaceMetal* from = AsMetal(m_Active.depth);
    const RenderSurfaceMetal* to = AsMetal(depth);
    // A missing texture on either side, or a surface copied onto itself, makes this a no-op that
    // leaves the open pass alone.
    if (!from || !to || !from->texture || !to->texture || from == to)
        return;
    // A multisampled buffer goes through its single-sample copy, where it has one.
    host::MTLTexture* source = from->texture->sampleCount() != to->texture->sampleCount() ? from->resolvedDepth : from->texture;
    // A blit copies only between textures of equal sample count and pixel format, and a memoryless
    // texture has no stored contents to read. These tests come before the encoder is ended, so a
    // refused copy costs no pass.
    if (!source || source->sampleCount() != to->texture->sampleCount() || source->pixelFormat() != to->texture->pixelFormat() ||
        source->storageMode() == host::MTLStorageModeMemoryless)
        return;
    if (m_RenderEncoder)
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
    }
    host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
    // The copied area is the smallest of the source surface's size, the source texture and the
    // destination texture, and at least one pixel of the surface, so it stays inside both.
    const host::MTLSize size = {std::min(static_cast<uint32_t>(std::max(from->width, 1)), std::min(source->width(), to->texture->width())),
        std::min(static_cast<uint32_t>(std::max(from->height, 1)), std::min(source->height(), to->texture->height())), 1};
    blit->copyFromTexture(source, 0, 0, {0, 0, 0}, size, to->texture, 0, 0, {0, 0, 0});
    blit->endEncoding();
    // The pass is marked closed directly instead of through EndCurrentPass, so targets, viewport
    // and scissor stay recorded and the next draw opens a new encoder on the same targets.
    m_PassOpen = false;
}

void GfxDeviceMetal::GenerateMips(RenderSurfaceHandle surface)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    // Needs the mipmap flag but not the automatic one: this is the explicit request, while
    // EndCurrentPass serves the surfaces that ask for mips by themselves.
    if (!s || !(s->flags & kSurfaceHasMipmaps) || !s->texture)
        return;
    if (m_RenderEncoder)
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
    }
    host::Strong<host::MTLBlitCommandEncoder> blit = NewBlitEncoder();
    blit->generateMipmapsForTexture(s->resolveTexture ? s->resolveTexture : s->texture);
    blit->endEncoding();
    m_PassOpen = false;
}

void GfxDeviceMetal::SetSurfaceFlags(RenderSurfaceHandle surface, uint32_t flags)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    if (!s)
        return;
    // Where the GPU cannot store and resolve together, this flag changes which texture
    // OpenRenderPass attaches, and an open encoder's attachments are fixed. So the flag is refused
    // for an attached surface, while the other flags of the call still take effect.
    if ((flags & kSurfaceUseResolvedBuffer) && !GetMetalCaps().storeAndResolve && m_PassOpen && s->texture)
    {
        // What the encoder holds is the texture, whichever surface record (an alias too) brought it in.
        bool attached = m_Active.depth && AsMetal(m_Active.depth)->texture == s->texture;
        for (int32_t i = 0; i < m_Active.colorCount && i < kMaxSupportedRenderTargets; ++i)
            attached = attached || (m_Active.color[i] && AsMetal(m_Active.color[i])->texture == s->texture);
        if (attached)
        {
            ConsolePrint("Metal: Can't set kSurfaceUseResolvedBuffer surface flag after it has been set as an encoder attachment if "
                         "MTLStoreActionStoreAndMultisampleResolve is unsupported\n");
            flags &= ~static_cast<uint32_t>(kSurfaceUseResolvedBuffer);
        }
    }
    // The flags are replaced, not added to, so passing 0 is how a surface returns to its
    // multisampled texture.
    s->metalFlags = flags;
}

// ---- surfaces

uint32_t GetMetalRenderTexturePixelFormat(int32_t format, bool sRGB)
{
    // A 0 entry means the format has no Metal counterpart here, and CreateColorSurface then fails.
    // For the formats listed below, the sRGB variant is the next number: format 0 gives 80, or 81
    // with sRGB, while format 4 gives 40 either way.
    static const uint16_t kFormats[28] = {80, 0, 115, 0, 40, 42, 41, 70, 90, 92, 110, 125, 105, 65, 55, 25, 10, 123, 103, 53, 80, 0, 92, 60, 113, 30, 552, 554};
    if (format < 0 || format >= 28)
        return 0;
    const uint32_t pixel = kFormats[format];
    const bool hasSRGB = format == 0 || format == 7 || format == 16 || format == 20 || format == 25 || format == 26 || format == 27;
    return pixel + (sRGB && hasSRGB ? 1u : 0u);
}

namespace
{
// The description of a surface's own texture; a surface drawn through its resolved buffer is single-sample.
void DescribeSurfaceTexture(host::MTLTextureDescriptor& d, const RenderSurfaceMetal* s, uint32_t pixelFormat, bool depth)
{
    const MetalCaps& caps = GetMetalCaps();
    // Depth has no 3D form, so the depth buffer of a 3D surface is an ordinary 2D texture. The
    // sample count is held to 1-4, so a request for 8 gives 4.
    const int32_t dimension = depth && s->dimension == 3 ? 2 : s->dimension;
    const uint32_t samples = (s->metalFlags & kSurfaceUseResolvedBuffer) ? 1u : static_cast<uint32_t>(std::clamp(s->samples, 1, 4));
    d.pixelFormat = pixelFormat;
    d.width = static_cast<uint32_t>(std::max(s->width, 1));
    d.height = static_cast<uint32_t>(std::max(s->height, 1));
    d.textureType = dimension == 3 ? host::MTLTextureType3D : dimension == 4 ? host::MTLTextureTypeCube : dimension == 5 ? host::MTLTextureType2DArray
                    : samples > 1 ? host::MTLTextureType2DMultisample : host::MTLTextureType2D;
    if (dimension == 3)
        d.depth = static_cast<uint32_t>(std::max(s->depth, 1));
    if (dimension == 5)
        d.arrayLength = static_cast<uint32_t>(std::max(s->depth, 1));
    // Multisampled textures carry a single level. Otherwise the chain runs down to one pixel on
    // the largest side: 256 by 64 halves eight times, which makes 9 levels.
    if ((s->flags & kSurfaceHasMipmaps) && samples == 1)
    {
        uint32_t levels = 1;
        for (uint32_t size = std::max({d.width, d.height, d.depth}); size > 1; size >>= 1)
            ++levels;
        d.mipmapLevelCount = levels;
    }
    d.sampleCount = samples;
    if (caps.descriptorUsage)
        d.usage = host::MTLTextureUsageShaderRead | host::MTLTextureUsageRenderTarget | ((s->flags & kSurfaceRandomWrite) ? host::MTLTextureUsageShaderWrite : 0u);
    if (caps.memoryless && (s->flags & kSurfaceCreateMemoryless))
        d.storageMode = host::MTLStorageModeMemoryless;
}
} // namespace

// Makes the surface's own texture and whatever goes with it: a resolve texture for multisampled
// colour, or stencil and resolved copies for depth. Only a missing descriptor class or a failed
// main texture returns false; a companion that fails stays null, and users of these fields test
// for that. The fields are overwritten without a release, so they must be empty on entry.
bool GfxDeviceMetal::CreateSurfaceTextures(RenderSurfaceMetal* s, uint32_t pixelFormat, bool depth)
{
    const MetalCaps& caps = GetMetalCaps();
    std::unique_ptr<host::MTLTextureDescriptor> descriptor = NewMetalDescriptor<host::MTLTextureDescriptor>(kMetalClassTextureDescriptor);
    if (!descriptor)
        return false;
    host::MTLTextureDescriptor& d = *descriptor;
    DescribeSurfaceTexture(d, s, pixelFormat, depth);
    const uint32_t samples = d.sampleCount;
    host::Strong<host::MTLTexture> texture = m_MTLDevice->newTextureWithDescriptor(d);
    if (!texture)
        return false;
    // Resolve textures copy the main description as single-sample 2D. They have to outlive the
    // pass that fills them, so a memoryless surface still gets private storage for its resolve.
    auto resolveOf = [&](uint32_t format) {
        host::MTLTextureDescriptor r = d;
        r.pixelFormat = format;
        r.sampleCount = 1;
        r.textureType = host::MTLTextureType2D;
        if (r.storageMode == host::MTLStorageModeMemoryless)
            r.storageMode = host::MTLStorageModePrivate;
        return m_MTLDevice->newTextureWithDescriptor(r);
    };
    // The record holds raw pointers, and the local strong reference ends with this function, so
    // each stored texture takes a reference of its own. ReleaseSurfaceTextures gives it back.
    texture->retain();
    s->texture = texture.get();
    if (!depth)
    {
        if (samples > 1)
            if (host::Strong<host::MTLTexture> resolve = resolveOf(pixelFormat))
            {
                resolve->retain();
                s->resolveTexture = resolve.get();
            }
        if (s->textureID)
        {
            TextureMetal& record = RegisterTexture(s->textureID, texture);
            if (s->resolveTexture)
                record.resolveTexture = host::Strong<host::MTLTexture>(s->resolveTexture);
        }
        return true;
    }
    // Depth format 2 is the one with stencil. The stencil texture copies the depth description, so
    // size and sample count match, as attachments of one pass must.
    if (s->depthFormat == 2)
    {
        host::MTLTextureDescriptor st = d;
        st.pixelFormat = host::MTLPixelFormatStencil8;
        if (host::Strong<host::MTLTexture> stencil = m_MTLDevice->newTextureWithDescriptor(st))
        {
            stencil->retain();
            s->stencilTexture = stencil.get();
        }
    }
    if (samples > 1 && caps.depthResolve)
    {
        if (host::Strong<host::MTLTexture> resolved = resolveOf(host::MTLPixelFormatDepth32Float))
        {
            resolved->retain();
            s->resolvedDepth = resolved.get();
        }
        if (s->stencilTexture)
            if (host::Strong<host::MTLTexture> resolved = resolveOf(host::MTLPixelFormatStencil8))
            {
                resolved->retain();
                s->resolvedStencil = resolved.get();
            }
    }
    // Sampled by its identifier, a multisampled depth surface reads its resolved depth (never the stencil).
    if (s->textureID)
        RegisterTexture(s->textureID, texture).resolveTexture = host::Strong<host::MTLTexture>(s->resolvedDepth);
    // Without depth resolve on the GPU no resolved depth was made above. This call adds one if the
    // surface already carries kSurfaceUseResolvedBuffer; otherwise OpenRenderPass makes it when it
    // is first needed.
    if (!caps.depthResolve)
        CreateResolvedDepthTextures(s, s->depthFormat);
    return true;
}

// Records the depth format even when it then makes nothing. It skips back buffers, surfaces
// without the flag or without a texture, and those that already have a resolved depth, so repeated
// calls neither leak nor replace one.
void GfxDeviceMetal::CreateResolvedDepthTextures(RenderSurfaceMetal* s, int32_t depthFormat)
{
    s->depthFormat = depthFormat;
    if (s->backBuffer || !(s->metalFlags & kSurfaceUseResolvedBuffer) || !s->texture || s->resolvedDepth)
        return;
    std::unique_ptr<host::MTLTextureDescriptor> descriptor = NewMetalDescriptor<host::MTLTextureDescriptor>(kMetalClassTextureDescriptor);
    if (!descriptor)
        return;
    // The surface's own description, single-sample: the flag that asks for this texture says so.
    host::MTLTextureDescriptor& d = *descriptor;
    DescribeSurfaceTexture(d, s, host::MTLPixelFormatDepth32Float, true);
    if (host::Strong<host::MTLTexture> resolved = m_MTLDevice->newTextureWithDescriptor(d))
    {
        resolved->retain();
        s->resolvedDepth = resolved.get();
        s->resolvedDepth->label = s->texture->label;
    }
    if (depthFormat == 2)
    {
        d.pixelFormat = host::MTLPixelFormatStencil8;
        if (host::Strong<host::MTLTexture> resolved = m_MTLDevice->newTextureWithDescriptor(d))
        {
            resolved->retain();
            s->resolvedStencil = resolved.get();
            s->resolvedStencil->label = s->stencilTexture ? s->stencilTexture->label : s->texture->label;
        }
    }
}

// Clears the flags of multisampled surfaces that are new to their slot, or of all incoming ones
// when forced. The comparison goes slot by slot, so a surface that moves from slot 1 to slot 0
// counts as new. Single-sample surfaces keep their flags.
void GfxDeviceMetal::ResetResolvedBufferFlags(const RenderTargetSetup& incoming, const RenderTargetSetup& previous, bool force)
{
    for (int32_t i = 0; i < incoming.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        RenderSurfaceMetal* s = AsMetal(incoming.color[i]);
        const bool isNew = i >= previous.colorCount || previous.color[i] != incoming.color[i];
        if (s && s->samples > 1 && (force || isNew))
            s->metalFlags = 0;
    }
    RenderSurfaceMetal* d = AsMetal(incoming.depth);
    if (d && d->samples > 1 && (force || previous.depth != incoming.depth))
        d->metalFlags = 0;
}

bool GfxDeviceMetal::CreateColorSurface(RenderSurfaceBase* surface, int32_t format)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    // Back-buffer surfaces succeed without a texture, because theirs comes from the display side,
    // as in AcquireDisplayDrawable.
    if (s->backBuffer || (s->flags & kSurfaceBackBufferKind))
        return true;
    const uint32_t pixel = GetMetalRenderTexturePixelFormat(format, (s->flags & kSurfaceSRGB) != 0);
    if (pixel == 0 || !CreateSurfaceTextures(s, pixel, false))
        return false;
    // A VR device's eye texture: the device learns of the texture it presents from.
    if (IVRDevice* vr = (s->flags & kSurfaceAllocateWithVRDevice) ? GetVRDevice() : nullptr)
        vr->CreateDeviceEyeSurface(reinterpret_cast<intptr_t>(s->texture), *surface);
    return true;
}

bool GfxDeviceMetal::CreateDepthSurface(RenderSurfaceBase* surface, int32_t format)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    // Stored before the textures are made, because CreateSurfaceTextures reads it to decide on
    // stencil. Format 0 means no depth and counts as success with no texture.
    s->depthFormat = format;
    if (s->backBuffer || (s->flags & kSurfaceBackBufferKind) || format == 0)
        return true;
    return CreateSurfaceTextures(s, host::MTLPixelFormatDepth32Float, true);
}

void GfxDeviceMetal::DestroyRenderSurfacePlatform(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    if (!s)
        return;
    // A surface still among the active targets has its pass ended first, so no open encoder is
    // left drawing into it and the back buffer takes its place.
    for (int32_t i = 0; i < kMaxSupportedRenderTargets; ++i)
        if (m_Active.color[i] == surface)
            EndCurrentPass(false);
    if (m_Active.depth == surface)
        EndCurrentPass(false);
    // The VR device lets go of its eye surface while the record still holds the texture.
    if (IVRDevice* vr = (s->flags & kSurfaceAllocateWithVRDevice) ? GetVRDevice() : nullptr)
        vr->ReleaseDeviceEyeSurface(*surface);
    // Deleted as the device deletes any texture: units that hold the identifier forget it too.
    if (s->textureID && !s->backBuffer)
        DeleteTexture(s->textureID);
    ReleaseSurfaceTextures(s);
}

// Clearing each pointer after its release makes a second call harmless, which matters because
// destroying a surface and later deallocating its record both come through here.
void GfxDeviceMetal::ReleaseSurfaceTextures(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    for (host::MTLTexture** t : {&s->texture, &s->resolveTexture, &s->stencilTexture, &s->resolvedDepth, &s->resolvedStencil})
    {
        if (*t)
            (*t)->release();
        *t = nullptr;
    }
}

void GfxDeviceMetal::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    if (!surface)
        return;
    // The references must be given back while the record still exists; the base call disposes of
    // it.
    ReleaseSurfaceTextures(surface);
    GfxThreadableDevice::DeallocRenderSurface(surface);
}

void GfxDeviceMetal::AliasRenderSurface(RenderSurfaceBase* surface, uint32_t)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    if (!s || s->backBuffer)
        return;
    // Each record releases what it holds when it is destroyed.
    for (host::MTLTexture* t : {s->texture, s->resolveTexture, s->stencilTexture, s->resolvedDepth, s->resolvedStencil})
        if (t)
            t->retain();
    // The alias has an identifier of its own, which must be registered for the same textures
    // before anything can sample through it.
    if (s->textureID && s->texture)
    {
        TextureMetal& record = RegisterTexture(s->textureID, host::Strong<host::MTLTexture>(s->texture));
        if (s->resolveTexture)
            record.resolveTexture = host::Strong<host::MTLTexture>(s->resolveTexture);
    }
}

// The labels build on each other, so the main texture is named first. A surface named Main with 4
// samples gets "Main MSAA", and its resolve texture "Main MSAA resolved". The stencil shares the
// main label, or takes the bare name when there is no main texture.
void GfxDeviceMetal::SetRenderSurfaceName(RenderSurfaceHandle surface, const char* name)
{
    RenderSurfaceMetal* s = AsMetal(surface);
    if (!s || s->backBuffer || !name)
        return;
    if (s->texture)
        s->texture->label = std::string(name) + (s->samples > 1 ? " MSAA" : "");
    if (s->stencilTexture)
        s->stencilTexture->label = s->texture ? s->texture->label : name;
    if (s->resolveTexture && s->texture)
        s->resolveTexture->label = s->texture->label + " resolved";
    if (s->resolvedDepth && s->texture)
        s->resolvedDepth->label = s->texture->label + " resolved";
    if (s->resolvedStencil && s->stencilTexture)
        s->resolvedStencil->label = s->stencilTexture->label + " resolved";
}

// Metal resolves a multisampled surface as its pass stores: the target's identifier only has to name the
// source's single-sample texture, which keeps the pass open and copies nothing.
void GfxDeviceMetal::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    RenderSurfaceMetal* from = AsMetal(source);
    RenderSurfaceMetal* to = AsMetal(destination);
    // Without an identifier there is nothing to point at the source, so the call does nothing.
    if (!from || !to || to->textureID == 0)
        return;
    // A source without a resolve texture lends its own texture. Either way the destination's
    // identifier names the live texture, not a snapshot, so later drawing into the source shows
    // through it.
    host::MTLTexture* resolved = from->resolveTexture ? from->resolveTexture : from->texture;
    if (!resolved)
        return;
    // A unit that holds the identifier must reach the encoder again with the texture it now names.
    for (auto& stage : m_BoundTextures)
        for (TextureID& bound : stage)
            if (bound == to->textureID)
                bound = 0;
    RegisterTexture(to->textureID, host::Strong<host::MTLTexture>(resolved));
}

// ---- read-back

bool GfxDeviceMetal::ReadSurfacePixels(RenderSurfaceMetal* s, int32_t x, int32_t y, int32_t width, int32_t height, std::vector<uint8_t>& pixels,
    int32_t& format)
{
    // Rows are counted from the bottom unless the projection is inverted. This affects only where
    // y is measured from; the rows themselves always come out top-down.
    return ReadSurfaceRows(s, x, y, width, height, !GetInvertProjection(), pixels, format);
}

bool GfxDeviceMetal::ReadSurfaceRows(RenderSurfaceMetal* s, int32_t x, int32_t y, int32_t width, int32_t height, bool bottomUp,
    std::vector<uint8_t>& pixels, int32_t& format)
{
    // The pass that reopens must keep what was drawn: colour target 0 and the depth target load, whichever
    // surface is read.
    if (m_Active.color[0])
        m_Active.color[0]->loadAction = 0;
    // OpenRenderPass takes its load actions from m_Active, not from the surface records, so the
    // setup's copies need changing as well.
    m_Active.colorLoadAction[0] = 0;
    m_Active.depthLoadAction = 0;
    if (m_Active.depth)
        m_Active.depth->loadAction = 0;
    host::MTLTexture* source = s->resolveTexture ? s->resolveTexture : s->texture;
    if (m_RenderEncoder)
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
    }
    m_PassOpen = false;
    // getBytes reads the texture's memory from the CPU and has no place in the command buffer's
    // order, so the recorded drawing must be committed first. This happens even when there turns
    // out to be no source.
    CommitCommandBuffer(2);
    if (!source)
        return false;
    // A 100-row read at y 0 of a 600-row texture starts at row 500. The conversion precedes the
    // range test, so a read past the top edge shows up as a negative y and is refused.
    if (bottomUp)
        y = static_cast<int32_t>(source->height()) - y - height;
    const uint32_t pixel = source->pixelFormat();
    // Pixel formats not named here are reported as 14 with 4 bytes per pixel. The format chosen
    // also sets the row size used for the buffer and for getBytes.
    format = pixel == 70 || pixel == 71 ? 4 : pixel == 115 ? 17 : pixel == 125 ? 20 : 14;
    const size_t bpp = format == 17 ? 8 : format == 20 ? 16 : 4;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || static_cast<uint32_t>(x + width) > source->width() || static_cast<uint32_t>(y + height) > source->height())
        return false;
    pixels.assign(bpp * width * height, 0);
    // A framebuffer-only texture cannot be read by the CPU. The buffer is already sized and zeroed
    // at this point, so callers must go by the return value and not by whether it is empty.
    if (source->framebufferOnly())
    {
        ErrorString("Metal: Cannot read pixels from restricted buffer. Uncheck 'Metal Restricted backbuffer Use' in PlayerSettings.");
        return false;
    }
    const host::MTLRegion region = host::MTLRegionMake2D(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const int32_t face = GetActiveCubeFace();
    if (s->dimension == 4 && face >= 0)
        source->getBytes(pixels.data(), bpp * width, 0, region, 0, static_cast<uint32_t>(face));
    else
        source->getBytes(pixels.data(), bpp * width, region, 0);
    return true;
}

bool GfxDeviceMetal::CaptureScreenshot(int32_t left, int32_t bottom, int32_t width, int32_t height, uint8_t* rgba)
{
    ShellPrepareMainDisplaySurface(m_BackBufferColor, m_BackBufferDepth);
    RenderSurfaceMetal* s = AsMetal(m_BackBufferColor);
    std::vector<uint8_t> pixels;
    int32_t format = 0;
    const bool read = s && rgba && ReadSurfacePixels(s, left, bottom, width, height, pixels, format);
    // Reading committed the previous command buffer, so a new one is made before either return,
    // and the device goes on with one in place whether or not the read worked.
    EnsureCommandBuffer();
    if (!read)
        return false;
    // Rows come top-down from the texture; the caller's image runs bottom-up, 8-bit RGBA.
    ImageReference from, to;
    // This reference works on the pixel buffer itself, so the flip below happens in place, and
    // PixelFormatRemap then converts into the caller's memory. That memory must hold 4 * width *
    // height bytes.
    ImageReferenceInit(from, width, height, TextureFormatBytesForPixels(width, format), format, pixels.data());
    FlipImageVertically(from);
    ImageReferenceInit(to, width, height, 4 * width, kTexFormatRGBA32, rgba);
    PixelFormatRemap(from, to, 0);
    return true;
}

// Makes a back-buffer record with no textures; SetMetalSurfaceTexture supplies the main one and
// DeleteMetalDisplaySurface frees the record. The back-buffer marks make CreateColorSurface and
// CreateDepthSurface leave it alone.
RenderSurfaceMetal* NewMetalDisplaySurface(bool color, int32_t width, int32_t height)
{
    RenderSurfaceMetal* s = new RenderSurfaceMetal();
    // Every byte is zeroed, so the texture pointers are null and the flags 0, whatever defaults
    // the type sets for itself. Fields must therefore be filled in after this line.
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->width = width;
    s->height = height;
    s->depth = 1;
    s->samples = 1;
    s->dimension = 2;
    s->colorSurface = color ? 1 : 0;
    s->backBuffer = 1;
    s->flags = kSurfaceBackBufferKind;
    return s;
}

// Swaps the main texture and its reference; null just drops the old one. The new texture is
// retained before the old is released, so it cannot vanish if the old one was what kept it alive.
void SetMetalSurfaceTexture(RenderSurfaceMetal* surface, host::MTLTexture* texture)
{
    if (!surface || surface->texture == texture)
        return;
    if (texture)
        texture->retain();
    if (surface->texture)
        surface->texture->release();
    surface->texture = texture;
}

// Gives back all references and frees the record without going through the device: no pass is
// ended and no identifier is deleted, so the surface must no longer be among the active targets.
void DeleteMetalDisplaySurface(RenderSurfaceMetal* surface)
{
    if (!surface)
        return;
    for (host::MTLTexture* t : {surface->texture, surface->resolveTexture, surface->stencilTexture, surface->resolvedDepth, surface->resolvedStencil})
        if (t)
            t->release();
    delete surface;
}
