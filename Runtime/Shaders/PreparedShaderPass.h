#pragma once
// A whole application of a pass for one material sheet, kept per thread: the same draw again is only the
// device calls. Kept when the selection is the remembered one, every stage's values are kept bytes, and
// the states come from the material's own record. The values are copied into the record, so a hit needs
// no look at the value slots, which other passes reuse.
//
// Inline: a material's draw goes through here, and MaterialSetPass stays one function on a hit.
// Threads: each thread reads and writes only its own records.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/ShaderPass.h"

struct PreparedShaderPass
{
    uint64_t pass = 0; // 0: empty
    uint64_t local = 0;
    uint32_t localVersion = 0;
    uint32_t epoch = 0;
    int32_t stateKey = 0;
    bool usesGlobal = false; // the global sheet is part of the key only when something kept read it
    uint64_t global = 0;
    uint32_t globalVersion = 0;
    uint64_t keywords[4] = {};
    ShaderPrograms programs = {};
    SelectedSubPrograms slots;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    const DeviceStencilState* stencil = nullptr;
    int32_t stencilRef = 0;
    int32_t result = -1;
    dynamic_array<uint8_t> values{kMemShader}; // every stage's bytes, programs.parameterValues point in here
};
constexpr uint32_t kPreparedShaderPassSlots = 32;
// The thread's records, on the heap (a thread's static storage comes out of its stack); null until the
// thread keeps its first pass.
inline thread_local PreparedShaderPass* t_PreparedShaderPasses = nullptr;

// The sheet identity is a counter, so its low bits already spread; the pass index, known before the pass
// itself is reached, separates a sheet's passes. The slot is only a place: the record's key says whose it is.
inline uint32_t PreparedShaderPassIndex(uint64_t local, int32_t passIndex)
{
    return (static_cast<uint32_t>(local) * 4 + static_cast<uint32_t>(passIndex)) & (kPreparedShaderPassSlots - 1);
}

// The kept application of the pass when nothing it was made from has changed, else null. The draw's
// keywords are the two sets together. Only drawing passes are ever kept.
[[gnu::always_inline]] inline const PreparedShaderPass* FindPreparedShaderPass(const RoziroVerPassState& st, int32_t passIndex, int32_t stateKey,
    const ShaderPropertySheet& material, const ShaderKeywordSet& a, const ShaderKeywordSet& b, const ShaderPropertySheet* global)
{
    const PreparedShaderPass* passes = t_PreparedShaderPasses;
    if (passes == nullptr)
        return nullptr;
    const uint64_t local = material.GetIdentity();
    const PreparedShaderPass& kept = passes[PreparedShaderPassIndex(local, passIndex)];
    // Written out and joined with | so the whole key costs one branch.
    const uint64_t differ = (kept.pass ^ st.identity) | (kept.local ^ local) | (kept.localVersion ^ material.GetVersion()) |
        (kept.epoch ^ RoziroVerProgram::GetCacheEpoch()) | static_cast<uint32_t>(kept.stateKey ^ stateKey) |
        (kept.keywords[0] ^ (a.words[0] | b.words[0])) | (kept.keywords[1] ^ (a.words[1] | b.words[1])) |
        (kept.keywords[2] ^ (a.words[2] | b.words[2])) | (kept.keywords[3] ^ (a.words[3] | b.words[3]));
    if (differ != 0)
        return nullptr;
    if (kept.usesGlobal &&
        (global != nullptr ? kept.global != global->GetIdentity() || kept.globalVersion != global->GetVersion() : kept.global != 0))
        return nullptr;
    return &kept;
}

[[gnu::always_inline]] inline int32_t ReplayPreparedShaderPass(const PreparedShaderPass& kept, const ShaderPropertySheet& material, const ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    device.RecordSetPass();
    if (device.IsThreadableDevice())
        static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(kept.programs);
    else
        device.SetShadersMainThread(kept.programs, &material, context.globalProperties);
    device.ClearTransformChanges();
    device.SetBlendState(kept.blend);
    device.SetDepthState(kept.depth);
    device.SetRasterState(kept.raster);
    if (context.stencilStateAllowed)
        device.SetStencilState(kept.stencil, kept.stencilRef);
    else
        device.SetStencilRef(kept.stencilRef);
    return kept.result;
}

// A material's draw: no selection reported, no state override.
[[gnu::always_inline]] inline int32_t ApplyMaterialShaderPass(RoziroVerPass& pass, int32_t passIndex, int32_t stateKey, const ShaderPropertySheet& material,
    const ShaderKeywordSet& addedKeywords, ShaderPassContext& context, Shader* shader)
{
    if (const PreparedShaderPass* kept =
            FindPreparedShaderPass(pass.state, passIndex, stateKey, material, context.keywords, addedKeywords, context.globalProperties))
        return ReplayPreparedShaderPass(*kept, material, context);
    return ApplyShaderPassWithKeywords(pass, stateKey, material, context, addedKeywords, shader, passIndex);
}
