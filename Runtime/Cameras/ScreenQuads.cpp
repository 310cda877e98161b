/*
 * Draws rectangles of four vertices, most through the device's dynamic vertex buffer, while the
 * shader clear uses immediate mode. A frustum quad goes from corner rays to packed vertices to
 * DrawDynamicQuad, which uploads them, describes their layout and issues the draw. The pass has to
 * be applied before a quad is drawn, since its input mask supplies the required channels. The
 * clear and the per-eye quads set up their own unit-square matrices; the single-view quad uses
 * those the caller has loaded. The drawing functions report false when the buffer gives no chunk,
 * while the clear simply returns when its shader is not ready.
 */
#include "Runtime/Cameras/ScreenQuads.h"

#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/DrawHelpers.h"

namespace
{
constexpr uint32_t kPositionBit = 1u << kShaderChannelVertex;
constexpr uint32_t kNormalBit = 1u << kShaderChannelNormal;
constexpr uint32_t kColorBit = 1u << kShaderChannelColor;
constexpr uint32_t kTexCoordBit = 1u << kShaderChannelTexCoord0;

// The layouts the quads write: position, then a normal, a float colour or one texture coordinate.
VertexChannelsInfo QuadLayout(uint32_t channelMask)
{
    // The second channel begins at byte 12, after three 4-byte position floats. Normal, colour and
    // texture coordinate share that offset, so a mask should name just one of them: two would read
    // the same bytes.
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex] = {0, 0, kVertexFormatFloat32, 3};
    if (channelMask & kNormalBit)
        layout.channels[kShaderChannelNormal] = {0, 12, kVertexFormatFloat32, 3};
    if (channelMask & kColorBit)
        layout.channels[kShaderChannelColor] = {0, 12, kVertexFormatFloat32, 4};
    if (channelMask & kTexCoordBit)
        layout.channels[kShaderChannelTexCoord0] = {0, 12, kVertexFormatFloat32, 2};
    return layout;
}

} // namespace

int32_t ApplyPassWithValues(RoziroVerPass& pass, int32_t passIndex, SharedMaterialData& data, Shader* shader, const ShaderPropertySheet& values,
    ShaderPassContext& context)
{
    // The context belongs to the caller, so its keywords are put back after the pass whether or
    // not it applied. Otherwise this material's keywords would select variants in later draws.
    const ShaderKeywordSet keywords = context.keywords;
    // Keywords are only added: a context word of 1 and a material word of 4 give 5.
    for (int32_t i = 0; i < 4; ++i)
        context.keywords.words[i] |= data.keywords.words[i];
    const int32_t inputs = ApplyShaderPass(pass, static_cast<int32_t>(data.stateKey), values, context, shader, passIndex);
    context.keywords = keywords;
    return inputs;
}

bool DrawDynamicQuad(GfxDevice& device, const void* vertices, uint32_t stride, uint32_t channelMask, uint32_t requiredChannels)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    // The tests run in this order so that no chunk is asked of a missing buffer and no memory is
    // written without a pointer.
    if (vbo == nullptr || !vbo->GetChunk(stride, 4, 0, kPrimitiveQuads, &chunk) || chunk.vertices == nullptr)
        return false;
    // The data must be in the chunk before it is released, and the draw follows the release. A
    // stride of 24 copies 96 bytes.
    std::memcpy(chunk.vertices, vertices, static_cast<size_t>(stride) * 4);
    vbo->ReleaseChunk(chunk, 4, 0);
    VertexDeclaration* declaration = device.GetVertexDeclaration(QuadLayout(channelMask));
    vbo->DrawChunk(chunk, requiredChannels, channelMask, declaration, nullptr, 0);
    return true;
}

bool DrawBlitQuad(GfxDevice& device, const Rectf& uv, bool flip, uint32_t requiredChannels)
{
    DynamicVBOChunkHandle chunk;
    if (!FillQuadVertices(device, flip, uv, chunk))
        return false;
    DrawQuadVertices(device, chunk, requiredChannels);
    return true;
}

void ClearViewportWithShader(uint32_t clearFlags, const ColorRGBA& color, ShaderPassContext* context)
{
    GfxDevice* device = GetGfxDevicePtr();
    Shader* shader = GetClearShader();
    RoziroVerShader* form = shader && shader->IsLoaded() ? shader->GetRuntimeForm() : nullptr;
    // Exactly eight passes are demanded because the three flag bits index them directly, giving 0
    // to 7.
    if (device == nullptr || form == nullptr || form->GetSubShaderCount() == 0 || form->GetActiveSubShader().GetPassCount() != 8)
        return;
    // Colour and stencil together, 1 + 4, pick pass 5; higher bits are masked away.
    const int32_t passIndex = static_cast<int32_t>(clearFlags & 7);
    RoziroVerPass* pass = form->GetActiveSubShader().GetPass(passIndex);
    if (pass == nullptr)
        return;

    // These scope objects undo their changes when the function ends, so the caller's matrices
    // survive the clear.
    DeviceMatrixState matrices(*device);
    LoadOrthoMatrix(*device, -1.0f, 100.0f);
    SuspendStereoRenderingScope stereo(*device);
    if (device->IsStereoEnabled())
    {
        device->SaveStereoConstants();
        LoadOrthoMatrixStereo(*device, -1.0f, 100.0f);
    }

    ShaderPassContext& ctx = context ? *context : GetDefaultPassContext();
    // The pass may need to write stencil, so its state is allowed for this one application and the
    // caller's setting returns straight afterwards, even when the pass fails.
    const bool stencilAllowed = ctx.stencilStateAllowed;
    ctx.stencilStateAllowed = true;
    ShaderPropertySheet none(kMemTempAlloc);
    const int32_t inputs = ApplyShaderPass(*pass, 0, none, ctx, shader, passIndex);
    ctx.stencilStateAllowed = stencilAllowed;
    if (inputs != -1)
    {
        // In wireframe only the quad's edges would be cleared, so filling is forced for this draw
        // and the mode then restored.
        const bool wireframe = device->GetWireframe();
        device->SetWireframe(false);
        // The far plane of the projection: z -100 in an identity view.
        device->ImmediateBegin(kPrimitiveQuads, static_cast<int32_t>(kPositionBit | kColorBit));
        device->ImmediateColor(color.r, color.g, color.b, color.a);
        device->ImmediateVertex(0.0f, 0.0f, -100.0f);
        device->ImmediateVertex(0.0f, 1.0f, -100.0f);
        device->ImmediateVertex(1.0f, 1.0f, -100.0f);
        device->ImmediateVertex(1.0f, 0.0f, -100.0f);
        device->ImmediateEnd();
        device->SetWireframe(wireframe);
    }
    if (device->IsStereoEnabled())
        device->RestoreStereoConstants();
}

namespace
{
// Six packed floats, 24 bytes, with the normal at byte 12 as QuadLayout declares it. A reordered
// or added member needs a matching layout.
struct FrustumQuadVertex
{
    float x, y, z, nx, ny, nz;
};

bool DrawFrustumQuadVertices(GfxDevice& device, const Rectf& rect, const Vector3f corners[4], uint32_t requiredChannels)
{
    // The order must match that of the rays in corners. A rectangle at (0.25, 0.5) of size 0.5 by
    // 0.25 gives (0.25, 0.5), (0.25, 0.75), (0.75, 0.75), (0.75, 0.5).
    const float xs[4] = {rect.x, rect.x, rect.x + rect.width, rect.x + rect.width};
    const float ys[4] = {rect.y, rect.y + rect.height, rect.y + rect.height, rect.y};
    FrustumQuadVertex quad[4];
    for (int32_t i = 0; i < 4; ++i)
        quad[i] = {xs[i], ys[i], 0.0f, corners[i].x, corners[i].y, corners[i].z};
    // Callers that cannot say what their pass reads get both channels bound: the passes drawn over a
    // frustum quad read the view ray from its normal.
    return DrawDynamicQuad(
        device, quad, sizeof(FrustumQuadVertex), kPositionBit | kNormalBit, requiredChannels != 0 ? requiredChannels : kPositionBit | kNormalBit);
}

// One eye's quad: the rays come from that eye's projection, drawn with only that eye active (a single-pass
// draw otherwise lands in both eyes) in a unit-square view.
bool DrawEyeFrustumQuad(GfxDevice& device, Camera& camera, const Rectf& rect, int32_t eye, float distance, uint32_t requiredChannels)
{
    // Only the active-eye mask is restored on the way out. The eye's projection and view and the
    // world matrix keep the values set here.
    const uint32_t activeEyes = device.GetActiveStereoEyes();
    device.SetActiveStereoEyes(1u << eye);
    Matrix4x4f ortho;
    Matrix4x4SetOrtho(ortho, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    device.SetStereoMatrix(eye, kStereoMatrixProjection, ortho);
    device.SetStereoMatrix(eye, kStereoMatrixView, Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    Vector3f corners[4];
    camera.CalculateFrustumCorners(rect, eye, distance, corners);
    const bool drawn = DrawFrustumQuadVertices(device, rect, corners, requiredChannels);
    device.SetActiveStereoEyes(activeEyes);
    return drawn;
}
} // namespace

bool DrawFrustumQuad(GfxDevice& device, Camera& camera, const Rectf& rect, float distance, uint32_t requiredChannels, int32_t eye)
{
    if (eye == 0 || eye == 1)
        return DrawEyeFrustumQuad(device, camera, rect, eye, distance, requiredChannels);
    // Same corner order as in DrawFrustumQuadVertices, so ray i belongs to vertex i.
    const float xs[4] = {rect.x, rect.x, rect.x + rect.width, rect.x + rect.width};
    const float ys[4] = {rect.y, rect.y + rect.height, rect.y + rect.height, rect.y};
    Vector3f corners[4];
    for (int32_t i = 0; i < 4; ++i)
        corners[i] = camera.ViewportToCameraPoint(Vector3f(xs[i], ys[i], distance));
    return DrawFrustumQuadVertices(device, rect, corners, requiredChannels);
}

bool DrawFrustumQuadPerEye(GfxDevice& device, Camera& camera, const Rectf& rect, float distance, uint32_t requiredChannels)
{
    if (device.GetSinglePassStereo() == 0)
        return DrawFrustumQuad(device, camera, rect, distance, requiredChannels);
    // Both eyes are drawn before the results are combined, so a failure in the left one does not
    // skip the right.
    const bool left = DrawFrustumQuad(device, camera, rect, distance, requiredChannels, 0);
    const bool right = DrawFrustumQuad(device, camera, rect, distance, requiredChannels, 1);
    return left && right;
}
