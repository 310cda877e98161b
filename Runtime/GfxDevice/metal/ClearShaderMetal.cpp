// The device's own shaders: the clear quad drawn inside an open pass, and the final blit that draws one
// texture onto another (the off-screen frame onto the drawable). Their text is compiled like any
// program's; the software GPU runs them through natives registered under the same entry names.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

namespace
{
// Clears an open render pass by drawing a quad, and copies one texture onto another by drawing a
// second kind of quad. Both keep their shaders and buffers in one ClearShader object, made on
// first use and freed by DestroyClearShader. The clear goes through the device's ordinary state
// and draw calls, so it saves the engine's state first and puts it back afterwards. The blit
// bypasses that state: it ends the open render encoder and records a pass of its own. The native
// functions repeat in C++ what the Metal source does, so a change to one needs the same change in
// the other.
const char* const kClearSource = R"(#include <metal_stdlib>
using namespace metal;
struct Globals { float4x4 orvix_ObjectToWorld; float4x4 orvix_MatrixVP; };
struct ClearIn { float4 position [[attribute(0)]]; half4 color [[attribute(1)]]; };
struct ClearOut { float4 position [[position]]; half4 color; };
vertex ClearOut mtlClearVertexShader(ClearIn in [[stage_in]], constant Globals& g [[buffer(0)]])
{
    ClearOut out;
    out.position = g.orvix_MatrixVP * (g.orvix_ObjectToWorld * in.position);
    out.color = in.color;
    return out;
}
fragment half4 mtlClearFragmentShader(ClearOut in [[stage_in]]) { return in.color; }
)";

// Positions are already in clip space and need no matrix. One float4 carries x and y, then u and
// v, matching the 16-byte vertices that BlitTexture builds.
const char* const kBlitSource = R"(#include <metal_stdlib>
using namespace metal;
struct BlitIn { float4 positionAndUV [[attribute(0)]]; };
struct BlitOut { float4 position [[position]]; float2 uv; };
vertex BlitOut vprog(BlitIn in [[stage_in]])
{
    BlitOut out;
    out.position = float4(in.positionAndUV.xy, 0.0, 1.0);
    out.uv = in.positionAndUV.zw;
    return out;
}
fragment half4 fshader(BlitOut in [[stage_in]], texture2d<half> source [[texture(0)]])
{
    constexpr sampler linearClamp(address::clamp_to_edge, filter::linear);
    return source.sample(linearClamp, in.uv);
}
)";

// The element at row r and column c is m[4 * c + r]. An x translation of 5 sits in m[12], so the
// point (1, 0, 0, 1) under an otherwise identity matrix gets x = 1 + 5 = 6. The output must not be
// the input array, which is still being read while rows are written.
void MultiplyColumnMajor(const float* m, const float v[4], float out[4])
{
    for (int32_t r = 0; r < 4; ++r)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

// Must run before the shaders are used on the software GPU; the static flag makes repeated calls
// do nothing.
void RegisterNatives()
{
    static bool s_Registered = false;
    if (s_Registered)
        return;
    s_Registered = true;
    host::MTLRegisterNativeVertexFunction("mtlClearVertexShader", [](const host::MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, host::MTLNativeVertexOut& out) {
        float position[4], world[4];
        in.Attribute(0, vertex, instance, position);
        in.Attribute(1, vertex, instance, out.varyings[0]);
        size_t available = 0;
        const uint8_t* globals = in.Bytes(0, &available);
        // Two 4x4 float matrices take 128 bytes. With fewer bytes bound, the vertex is left
        // without a computed position.
        if (!globals || available < 128)
            return;
        float m[32];
        memcpy(m, globals, sizeof(m));
        // The world matrix comes first and the view-projection matrix, 16 floats further on,
        // second: the same order as in the Metal source.
        MultiplyColumnMajor(m, position, world);
        MultiplyColumnMajor(m + 16, world, out.position);
    });
    host::MTLRegisterNativeFragmentFunction("mtlClearFragmentShader", [](const host::MTLNativeStageInput&, const host::MTLNativeVertexOut& v, float color[4]) {
        memcpy(color, v.varyings[0], 16);
    });
    host::MTLRegisterNativeVertexFunction("vprog", [](const host::MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, host::MTLNativeVertexOut& out) {
        float a[4];
        in.Attribute(0, vertex, instance, a);
        out.position[0] = a[0];
        out.position[1] = a[1];
        out.position[2] = 0.0f;
        out.position[3] = 1.0f;
        // The texture coordinate travels in the first two values of varying 0, where the native
        // fshader reads it.
        out.varyings[0][0] = a[2];
        out.varyings[0][1] = a[3];
    });
    host::MTLRegisterNativeFragmentFunction("fshader", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut& v, float color[4]) {
        in.Sample(0, v.varyings[0][0], v.varyings[0][1], color);
    });
}
} // namespace

// Holds two independent sets of resources: the clear programs, covered by ready, and the blit
// objects, which have their own checks in BlitTexture.
struct GfxDeviceMetal::ClearShader
{
    GpuProgramMetal vertex;
    GpuProgramMetal fragment;
    GpuProgramParameters vertexParams;
    GpuProgramParameters fragmentParams;
    // True once both clear programs have compiled. DrawClearQuad draws nothing while it is false.
    bool ready = false;
    // Final blit.
    host::Strong<host::MTLFunction> blitVertex, blitFragment;
    host::Strong<host::MTLBuffer> quad, indices;
    // One pipeline is kept, for the target format in blitFormat, and is rebuilt when a blit meets
    // another format.
    host::Strong<host::MTLRenderPipelineState> blitPipeline;
    uint32_t blitFormat = 0;
    // Formats whose pipeline could not be made: reported once, not tried again.
    std::set<uint32_t> blitFailedFormats;
    host::Strong<host::MTLSamplerState> linear;
};

void GfxDeviceMetal::CreateClearShader()
{
    if (!m_ClearShader)
        m_ClearShader = new ClearShader();
    // Also called for each blit, so a finished shader must return quickly here.
    if (m_ClearShader->ready)
        return;
    RegisterNatives();
    ClearShader& c = *m_ClearShader;
    c.vertex.label = c.fragment.label = "Hidden/InternalClearMetal";
    // A failed compile leaves the shader unusable; the next clear tries again.
    c.ready = c.vertex.CreateBuiltin(1, kClearSource, "mtlClearVertexShader") && c.fragment.CreateBuiltin(2, kClearSource, "mtlClearFragmentShader");
    // The second test keeps the Globals buffer from being declared twice.
    if (!c.ready || c.vertexParams.constantBuffers.size() != 0)
        return;
    // Position and colour only: channel 0 reads attribute 0, channel 2 attribute 1.
    std::fill(std::begin(c.vertex.channelBindings), std::end(c.vertex.channelBindings), static_cast<int8_t>(-1));
    // Bindings left at -1 have no attribute, so channels other than these two feed nothing to the
    // shader.
    c.vertex.channelBindings[0] = 0;
    c.vertex.channelBindings[2] = 1;
    // 128 bytes hold two matrices of 64 bytes each, at offsets 0 and 64. Names and offsets must
    // match the Globals struct in the shader source.
    const int32_t globals = c.vertexParams.AddConstantBuffer("Globals", 128, 0);
    c.vertexParams.AddMatrixParam("orvix_ObjectToWorld", 0, 0, 0, 4, 4, globals, kValueParamMatrix, nullptr);
    c.vertexParams.AddMatrixParam("orvix_MatrixVP", 64, 0, 0, 4, 4, globals, kValueParamMatrix, nullptr);
    c.vertexParams.MakeReady();
    c.fragmentParams.MakeReady();
}

void GfxDeviceMetal::DestroyClearShader()
{
    // Deleting null does nothing. The pointer is cleared so that the next CreateClearShader makes
    // a new object.
    delete m_ClearShader;
    m_ClearShader = nullptr;
}

namespace
{
// The program writes colour 0 alone: the other targets are masked, so that a clear never leaves its colour
// (or an undefined one) in them.
GfxBlendStateDesc ClearBlendState(bool writeColor)
{
    GfxBlendStateDesc desc;
    // Zeroing gives every target an empty write mask. Only target 0 can then get a mask, so a
    // clear of depth or stencil alone changes no colour.
    memset(&desc, 0, sizeof(desc));
    for (GfxBlendTargetDesc& t : desc.targets)
        t.srcColor = t.srcAlpha = 1;
    desc.targets[0].writeMask = writeColor ? 15 : 0;
    return desc;
}

// Without a stencil clear the zeroed description is returned, with the stencil test off and
// nothing written.
GfxStencilStateDesc ClearStencilState(bool clearStencil)
{
    GfxStencilStateDesc desc;
    memset(&desc, 0, sizeof(desc));
    if (!clearStencil)
        return desc;
    // Every bit zeroed, whatever value was asked for.
    desc.stencilEnable = 1;
    // The full mask lets the zero operation reach all eight bits, not just those the engine last
    // used.
    desc.readMask = desc.writeMask = 0xFF;
    desc.frontFunc = desc.backFunc = 8; // always
    desc.frontPass = desc.backPass = 1; // zero
    return desc;
}
} // namespace

// A clear inside an open pass draws a quad over the whole target with the device's own programs and states
// between a save and a restore of everything the engine had set, so the next draw finds it as it was.
void GfxDeviceMetal::DrawClearQuad(uint32_t flags, const ColorRGBA& color, float depth, int32_t)
{
    CreateClearShader();
    // Without an open encoder there is no pass to draw into, and nothing has been saved or changed
    // yet.
    if (!m_ClearShader->ready || !m_RenderEncoder)
        return;
    ClearShader& c = *m_ClearShader;

    // Save: the constants the engine's programs hold, the states, the programs, the wireframe flag and the
    // matrices.
    std::vector<uint8_t> savedConstants;
    // The quad's own constants go through the same constant storage, so the engine's bytes are
    // copied out first.
    if (m_ConstantCpu && m_ConstantRegionSize)
        savedConstants.assign(m_ConstantCpu + m_ConstantPosition, m_ConstantCpu + m_ConstantPosition + m_ConstantRegionSize);
    const size_t savedRegionSize = m_ConstantRegionSize;
    const DeviceBlendState* blend = m_Blend;
    const DeviceRasterState* raster = m_Raster;
    const DeviceDepthState* depthState = m_Depth;
    const DeviceStencilState* stencilState = m_Stencil;
    const int32_t stencilRef = m_StencilRef;
    ShaderPrograms saved = {};
    // Programs and parameters are saved for all stages, since the quad sets just the vertex and
    // fragment ones and leaves the rest of its list null.
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
    {
        saved.programs[stage] = m_Programs[stage];
        saved.parameters[stage] = m_Params[stage];
    }
    const bool wireframe = m_Wireframe;
    Matrix4x4f matrices[kBuiltinMatrixCount];
    // The whole array is copied because the view, projection and view-projection entries are all
    // overwritten below.
    std::copy(std::begin(m_State.matrices), std::end(m_State.matrices), matrices);
    const Matrix4x4f world = m_State.world, projection = m_State.projection;
    // The engine's camera changes not yet drawn stay pending for its next draw.
    const uint32_t transformChanges = m_TransformChanges;

    ShaderPrograms clear = {};
    clear.programs[kShaderVertex] = &c.vertex;
    clear.programs[kShaderFragment] = &c.fragment;
    clear.parameters[kShaderVertex] = &c.vertexParams;
    clear.parameters[kShaderFragment] = &c.fragmentParams;
    SetShadersThreadable(clear);
    // Each flag only decides whether its part is written. The same quad is drawn for any mix of
    // colour, depth and stencil.
    SetBlendState(CreateBlendState(ClearBlendState((flags & kGfxClearColor) != 0)));
    SetDepthState(CreateDepthState(GfxDepthStateDesc{static_cast<uint8_t>((flags & kGfxClearDepth) ? 1 : 0), 8}));
    SetStencilState(CreateStencilState(ClearStencilState((flags & kGfxClearStencil) != 0)), 0);
    SetRasterState(CreateRasterState(GfxRasterStateDesc{0, 0.0f, 0.0f, 1, {}}));
    // In wireframe only the edges of the quad would be filled, leaving the inside of the target as
    // it was.
    SetWireframe(false);

    // The unit square in an orthographic view from -1 to 100; the quad lies at the depth asked for (the
    // far plane for the usual 1).
    Matrix4x4f ortho;
    Matrix4x4SetOrtho(ortho, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    // The projection is stored before the next line converts ortho to the device's form; the
    // builtin matrices further down get the converted one.
    m_State.projection = ortho;
    CalculateDeviceProjectionMatrix(ortho, false, m_State.invertProjection != 0);
    m_State.world = Matrix4x4f::identity;
    m_State.matrices[kBuiltinMatrixView] = Matrix4x4f::identity;
    m_State.matrices[kBuiltinMatrixProjection] = ortho;
    m_State.matrices[kBuiltinMatrixViewProjection] = ortho;
    m_State.worldViewDirty = 1;
    m_TransformChanges = 3; // the quad's draw writes this camera
    // Depth 0 gives z = 1 on the near plane, depth 1 gives z = -100 on the far plane, and depth
    // 0.5 gives -49.5, halfway between them. The view looks down negative z, hence the falling
    // values.
    const float z = 1.0f - 101.0f * depth;
    const RectInt whole = WholeTarget();
    // The engine's viewport may cover just part of the target, so the clear sets its own;
    // SendViewportAndScissor at the end sends the engine's again.
    m_RenderEncoder->setViewport({0.0, 0.0, static_cast<double>(whole.width), static_cast<double>(whole.height), 0.0, 1.0});
    ImmediateBegin(kPrimitiveQuads, 5);
    ImmediateColor(color.r, color.g, color.b, color.a);
    // The four corners run round the unit square, which the projection stretches over the whole
    // viewport.
    ImmediateVertex(0.0f, 0.0f, z);
    ImmediateVertex(0.0f, 1.0f, z);
    ImmediateVertex(1.0f, 1.0f, z);
    ImmediateVertex(1.0f, 0.0f, z);
    ImmediateEnd();

    // Restore.
    SetWireframe(wireframe);
    // The programs go back before the constants, whose size check below looks at the region as it
    // is after this call.
    SetShadersThreadable(saved);
    SetBlendState(blend);
    SetDepthState(depthState);
    SetStencilState(stencilState, stencilRef);
    SetRasterState(raster);
    // The bytes go to the region's current position, which the quad's draw may have moved. If the
    // size is no longer the saved one they are not copied, as they could run past its end.
    if (!savedConstants.empty() && m_ConstantCpu && m_ConstantRegionSize == savedRegionSize)
        memcpy(m_ConstantCpu + m_ConstantPosition, savedConstants.data(), savedConstants.size());
    std::copy(std::begin(matrices), std::end(matrices), m_State.matrices);
    m_State.world = world;
    m_State.projection = projection;
    // The combined matrix may have been worked out from the quad's identity matrices, so it is
    // marked stale again.
    m_State.worldViewDirty = 1;
    m_TransformChanges = transformChanges;
    // The builtin values last used were the quad's, so they are flagged as changed for the
    // engine's next draw.
    m_State.builtinValuesChanged = 1;
    SendViewportAndScissor();
}

// The plain form copies slice 0 and level 0 of both textures.
bool GfxDeviceMetal::BlitTexture(host::MTLTexture* source, host::MTLTexture* target, bool fit) { return BlitTexture(source, 0, 0, target, 0, 0, fit); }

// Returns true once the draw has been recorded in the command buffer, and false if the blit was
// skipped. Nothing here waits for the GPU.
bool GfxDeviceMetal::BlitTexture(host::MTLTexture* source, uint32_t sourceSlice, uint32_t sourceLevel, host::MTLTexture* target, uint32_t targetSlice,
    uint32_t targetLevel, bool fit)
{
    // The null tests come first, so the counts are never asked of a missing texture. Slice and
    // level are zero-based and must lie below their counts.
    if (!source || !target || sourceLevel >= source->mipmapLevelCount() || sourceSlice >= source->sliceCount() ||
        targetLevel >= target->mipmapLevelCount() || targetSlice >= target->sliceCount())
        return false;
    // The shader samples a plain 2D texture: another slice, level or kind is read through a view of it.
    host::Strong<host::MTLTexture> view(source);
    // A plain 2D source at slice 0 and level 0 skips this branch and works on devices without such
    // views.
    if (sourceSlice != 0 || sourceLevel != 0 || source->textureType() != host::MTLTextureType2D)
    {
        if (!GetMetalCaps().textureViewsWithLevels)
        {
            ConsolePrint("Metal: device doesn't support creating texture view with specific slice and level, skipping blit\n");
            return false;
        }
        // The view covers exactly one level and one slice, so the shader finds the wanted image at
        // level 0.
        view = source->newTextureViewWithPixelFormat(source->pixelFormat(), host::MTLTextureType2D, sourceLevel, 1, sourceSlice, 1);
        if (!view)
            return false;
    }
    // From here on source points at the texture the shader reads. The local view holds the
    // reference that keeps it alive for the rest of the call.
    source = view.get();
    CreateClearShader();
    // The object exists even if the clear programs failed to compile, and the blit does not look
    // at ready.
    ClearShader& c = *m_ClearShader;
    if (!c.blitVertex)
    {
        RegisterNatives();
        host::Strong<host::MTLLibrary> library = CompileMetalLibrary(*m_MTLDevice, kBlitSource, true, kMetalNoRemap);
        // Nothing has been stored at this point, so the next blit will try to compile again.
        if (!library)
            return false;
        c.blitVertex = GetMetalFunction(*library, "vprog");
        c.blitFragment = GetMetalFunction(*library, "fshader");
        // Each vertex is x, y, u, v. The top left corner (-1, 1) gets uv (0, 0) and the bottom
        // left (-1, -1) gets (0, 1), because clip space y points up while texture v runs down.
        const float quad[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0};
        // Two triangles, 0-1-2 and 2-3-0, share the diagonal between the top left and bottom right
        // corners.
        const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
        c.quad = m_MTLDevice->newBufferWithBytes(quad, sizeof(quad), 0);
        c.indices = m_MTLDevice->newBufferWithBytes(indices, sizeof(indices), 0);
        if (std::unique_ptr<host::MTLSamplerDescriptor> s = NewMetalDescriptor<host::MTLSamplerDescriptor>(kMetalClassSamplerDescriptor))
        {
            s->minFilter = s->magFilter = host::MTLSamplerMinMagFilterLinear;
            c.linear = m_MTLDevice->newSamplerStateWithDescriptor(*s);
        }
    }
    if (!c.blitVertex || !c.blitFragment)
        return false;
    if (c.blitFailedFormats.count(target->pixelFormat()))
        return false;
    // A matching format reuses the pipeline, so repeated blits to the same kind of target compile
    // nothing.
    if (!c.blitPipeline || c.blitFormat != target->pixelFormat())
    {
        std::unique_ptr<host::MTLRenderPipelineDescriptor> descriptor = NewMetalDescriptor<host::MTLRenderPipelineDescriptor>(kMetalClassRenderPipelineDescriptor);
        if (!descriptor)
            return false;
        host::MTLRenderPipelineDescriptor& d = *descriptor;
        d.vertexFunction = c.blitVertex;
        d.fragmentFunction = c.blitFragment;
        d.colorAttachments[0].pixelFormat = target->pixelFormat();
        d.hasVertexDescriptor = true;
        d.vertexDescriptor.attributes[0] = {host::MTLVertexFormatFloat4, 0, 0};
        // The stride is 16 bytes, the four floats of one vertex, and the layout steps once per
        // vertex.
        d.vertexDescriptor.layouts[0] = {16, host::MTLVertexStepFunctionPerVertex, 1};
        d.label = "Final Blit";
        host::NSError error;
        c.blitPipeline = m_MTLDevice->newRenderPipelineStateWithDescriptor(d, &error);
        c.blitFormat = target->pixelFormat();
        if (!c.blitPipeline)
        {
            // Remembering the format makes later blits to it stop at the test above, before a
            // descriptor is built or the message is printed again.
            c.blitFailedFormats.insert(target->pixelFormat());
            ConsolePrint("Metal: Error creating pipeline state: %s\n%s\n", error.localizedDescription.c_str(), error.localizedFailureReason.c_str());
            return false;
        }
    }
    // The blit needs an encoder of its own, and Metal allows one at a time on a command buffer, so
    // the engine's is ended first.
    if (m_RenderEncoder)
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
    }
    // The engine's pass is over from here on, even if a later step returns false.
    m_PassOpen = false;
    // Fitting keeps the source's aspect inside the target, with black bars, on whole pixels.
    const double targetWidth = target->levelWidth(targetLevel), targetHeight = target->levelHeight(targetLevel);
    double x = 0, y = 0, w = targetWidth, h = targetHeight;
    if (fit)
    {
        // Without fit the rectangle stays the full target, and the source is stretched to it.
        const RectInt fitted = FitRectCentered(static_cast<int32_t>(source->width()), static_cast<int32_t>(source->height()),
            static_cast<int32_t>(targetWidth), static_cast<int32_t>(targetHeight));
        x = fitted.x;
        y = fitted.y;
        w = fitted.width;
        h = fitted.height;
    }
    // True when the picture leaves part of the target uncovered, for instance y = 200 and h = 400
    // on a target 800 high. It decides both the load action and the viewport.
    const bool viewport = x != 0 || y != 0 || w != targetWidth || h != targetHeight;
    std::unique_ptr<host::MTLRenderPassDescriptor> passDescriptor = NewMetalDescriptor<host::MTLRenderPassDescriptor>(kMetalClassRenderPassDescriptor);
    if (!passDescriptor)
        return false;
    host::MTLRenderPassDescriptor& pass = *passDescriptor;
    pass.colorAttachments[0].texture = host::Strong<host::MTLTexture>(target);
    pass.colorAttachments[0].level = targetLevel;
    // Metal picks a layer of a 3D texture by depth plane; the other kinds use the slice index.
    if (target->textureType() == host::MTLTextureType3D)
        pass.colorAttachments[0].depthPlane = targetSlice;
    else
        pass.colorAttachments[0].slice = targetSlice;
    // The clear paints the bars black, since the quad will not touch them. A quad over the whole
    // target replaces every pixel, so the old contents need not be loaded.
    pass.colorAttachments[0].loadAction = viewport ? host::MTLLoadActionClear : host::MTLLoadActionDontCare;
    pass.colorAttachments[0].clearColor = {0.0, 0.0, 0.0, 1.0};
    pass.colorAttachments[0].storeAction = host::MTLStoreActionStore;
    EnsureCommandBuffer();
    host::Strong<host::MTLRenderCommandEncoder> encoder = m_CommandBuffer->renderCommandEncoderWithDescriptor(pass);
    if (!encoder)
        return false;
    // Without this call a new encoder's viewport covers the whole attachment, which is what an
    // unfitted blit wants.
    if (viewport)
        encoder->setViewport({x, y, w, h, 0.0, 1.0});
    encoder->setRenderPipelineState(c.blitPipeline.get());
    // With culling off, the winding of the two triangles does not matter.
    encoder->setCullMode(host::MTLCullModeNone);
    encoder->setVertexBuffer(c.quad.get(), 0, 0);
    encoder->setFragmentTexture(source, 0);
    encoder->setFragmentSamplerState(c.linear.get(), 0);
    encoder->drawIndexedPrimitives(host::MTLPrimitiveTypeTriangle, 6, host::MTLIndexTypeUInt16, c.indices.get(), 0);
    // Ended at once and never stored in m_RenderEncoder, so the device is left with no open render
    // encoder.
    encoder->endEncoding();
    return true;
}
