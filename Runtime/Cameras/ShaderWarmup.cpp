#include "Runtime/Cameras/ShaderWarmup.h"

#include <cstring>

#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

namespace
{
// Positions, normals, colours, two texture coordinates and tangents: every input a pass may ask for.
constexpr uint32_t kWarmupChannels = 0x9F;
StaticVertexFormat s_WarmupVertexFormat(kWarmupChannels);
constexpr uint32_t kWarmupVertexSize = 60;
constexpr int32_t kPassTypeCount = 14;

void DrawVariant(GfxDevice& device, RoziroVerShader& form, Shader* shader, const ShaderVariantEntry& variant, ShaderPassContext& context,
    DynamicVBO& vbo, DynamicVBOChunkHandle& chunk, MeshVertexFormat* format)
{
    const int32_t maximumLOD = GetGlobalMaximumLOD();
    context.keywords = variant.keywords;
    for (int32_t s = 0; s < form.GetSubShaderCount(); ++s)
    {
        RoziroVerSubShader& sub = form.GetSubShader(s);
        if (sub.lod > maximumLOD)
            continue;
        for (int32_t p = 0; p < sub.GetPassCount(); ++p)
        {
            RoziroVerPass* pass = sub.GetPass(p);
            // Grab and use passes are not applied: a grab would copy the screen, a use pass is resolved at load.
            if (!pass || pass->passType != variant.passType || pass->kind != kPassKindNormal)
                continue;
            const int32_t inputs = ApplyShaderPass(*pass, 0, form.GetDefaultProperties(), context, shader, p);
            if (inputs == -1)
                continue;
            VertexDeclaration* declaration = format ? format->GetVertexDeclaration(device, static_cast<uint32_t>(inputs), nullptr) : nullptr;
            vbo.DrawChunk(chunk, static_cast<uint32_t>(inputs), kWarmupChannels, declaration, nullptr, 0);
        }
    }
}

// Every listed variant in an orthographic space of its own; the device's matrices are restored in the order
// that leaves the combined matrices and the world as they were.
void DrawVariants(GfxDevice& device, ShaderVariantCollection& set, DynamicVBO& vbo, DynamicVBOChunkHandle& chunk, MeshVertexFormat* format)
{
    DeviceMatrixState savedMatrices(device);
    LoadOrthoMatrix(device, -1.0f, 100.0f);
    ShaderPropertySheet globals(kMemTempAlloc, GetGlobalShaderProperties());
    ShaderPassContext context;
    context.globalProperties = &globals;
    for (auto& entry : set.GetShaders())
    {
        Shader* shader = entry.first.Get();
        RoziroVerShader* form = shader && shader->IsLoaded() ? shader->GetRuntimeForm() : nullptr;
        if (!form)
            continue;
        for (const ShaderVariantEntry& variant : entry.second.variants)
            if (variant.passType >= 0 && variant.passType < kPassTypeCount)
                DrawVariant(device, *form, shader, variant, context, vbo, chunk, format);
    }
}
} // namespace

void ShaderWarmup(ShaderVariantCollection& set)
{
    if (set.IsWarmedUp())
        return;
    set.SetWarmedUp();
    GfxDevice* device = GetGfxDevicePtr();
    if (set.GetShaders().empty() || !device)
        return;
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
    {
        device->BeginFrame();
        if (!device->IsInsideFrame())
        {
            device->EndFrame();
            return;
        }
    }

    // One all-zero triangle serves every draw. A device that gives no chunk (the null device) warms nothing:
    // what it would create is never drawn with.
    DynamicVBOChunkHandle chunk;
    DynamicVBO* vbo = device->GetDynamicVBO();
    if (vbo == nullptr || !vbo->GetChunk(kWarmupVertexSize, 3, 0, kPrimitiveTriangles, &chunk) || chunk.vertices == nullptr)
    {
        if (beganFrame)
            device->EndFrame();
        return;
    }
    std::memset(chunk.vertices, 0, 3 * kWarmupVertexSize);
    vbo->ReleaseChunk(chunk, 3, 0);
    DrawVariants(*device, set, *vbo, chunk, s_WarmupVertexFormat.Get());
    if (beganFrame)
        device->EndFrame();
}

void WarmupPreloadedShaders()
{
    if (!GraphicsSettingsExists())
        return;
    for (int32_t id : GetGraphicsSettings().GetPreloadedShaders())
        if (ShaderVariantCollection* set = dynamic_object_cast<ShaderVariantCollection>(PPtrGetObject(id)))
            ShaderWarmup(*set);
}
