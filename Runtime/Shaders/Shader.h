#pragma once
// A shader asset. A read keeps the parsed form, the program data of the running device's platform (one
// LZ4 entry of the stored blob, decoded) and the dependency list; awaking builds the runtime form from
// them and frees both. A shader that cannot run shares the error shader's runtime form.
//
// Threads: main thread, but for the preparation after a read (the loading thread's, before the shader is
// registered) and the two per-frame queues, which pass application fills from any thread.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Shaders/SerializedShader.h"

struct RoziroVerShader;
struct RoziroVerPass;
class ProgramTextStore;

// The per-platform program tables and compressed blob a content build stores with a shader.
struct ShaderBuiltPrograms
{
    dynamic_array<uint32_t> platforms{kMemShader}, offsets{kMemShader}, compressedLengths{kMemShader}, decompressedLengths{kMemShader};
    dynamic_array<uint8_t> blob{kMemShader};
};

class Shader : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Shader, NamedObject)
    ~Shader() override;

    void ReleaseBeforeDestroy() override;
    // After a read: a shader still on the error shader's form waits to be made ready, so that one being
    // built before this one awakes builds it on the spot instead of taking the error shader's form.
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The parsed form's name once made ready, the object's stored name before.
    const char* GetName() const override { return m_ShaderName.empty() ? Super::GetName() : m_ShaderName.c_str(); }
    void SetName(const char* name) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Null once the runtime form consumed it.
    SerializedShader* GetParsedForm() { return m_ParsedForm; }
    const dynamic_array<uint8_t>& GetProgramData() const { return m_ProgramData; }
    // While the runtime form is built: where the texts of its program data go (null without program data).
    ProgramTextStore* GetProgramTextStore() const { return m_TextStore; }
    const dynamic_array<PPtr<Shader>>& GetDependencies() const { return m_Dependencies; }
    bool IsBaked() const { return m_ShaderIsBaked; }
    // Frees the parsed form and the program data (the runtime form holds what it needs).
    void ReleaseStoredForm();

    // The runtime form: the error shader's while this one is not ready or cannot run; null before the
    // error shader loaded.
    RoziroVerShader* GetRuntimeForm() const { return m_RuntimeForm; }
    // Builds the runtime form unless it is up to date.
    void EnsureReady();
    // Rebuilds the runtime form from the stored form (a shader whose stored form is gone keeps its form).
    void MakeReady();
    // The runtime form is its own (not the error shader's).
    bool IsLoaded() const;
    bool NeedsMakingReady() const { return m_NeedsMakingReady; }
    int32_t GetActiveSubShaderIndex() const;
    // The shadow-caster pass of the sub-shader (its own, else the shader's first), null when it casts none.
    RoziroVerPass* GetShadowCasterPass(int32_t subShaderIndex, int32_t* passIndex) const;
    // The first SHADOWCASTER pass over all sub-shaders (what materials key their shadow batching on).
    RoziroVerPass* GetFirstShadowCasterPass() const { return m_ShadowCasterPass; }
    int32_t FindSubShaderWithTag(int32_t tagName, int32_t tagValue) const;
    // Looks the shadow-caster pass up again (after the runtime form changed).
    void FindShadowCasterPass();
    // Switches to the error shader's form (a form of its own is destroyed).
    void ReplaceWithErrorForm();
    // Test and builder entry: adopts a parsed form (the shader owns it) with the running platform's program data.
    void SetStoredForm(SerializedShader* parsed, const dynamic_array<uint8_t>& programData);
    // Builder entry: what a write stores as the program tables and blob (nothing of the engine writes them).
    void SetBuiltPrograms(const ShaderBuiltPrograms& programs);
    void SetDependencies(const dynamic_array<PPtr<Shader>>& dependencies) { m_Dependencies = dependencies; }

    // Destroys its runtime form; the error shader's takes every shader sharing it along.
    void DestroyRuntimeForm();

private:

    // Keeps only the entry of the running device's platform.
    void ReadProgramData(const dynamic_array<uint32_t>& platforms, const dynamic_array<uint32_t>& offsets, const dynamic_array<uint32_t>& compressedLengths,
        const dynamic_array<uint32_t>& decompressedLengths, const dynamic_array<uint8_t>& blob);

    RoziroVerShader* m_RuntimeForm = nullptr;
    RoziroVerPass* m_ShadowCasterPass = nullptr;
    int32_t m_ShadowCasterPassIndex = 0;
    CoreString m_ShaderName{kMemString};
    bool m_NeedsMakingReady = false;
    bool m_MakingReady = false;
    SerializedShader* m_ParsedForm = nullptr;
    dynamic_array<uint8_t> m_ProgramData{kMemDynamicArray};
    ProgramTextStore* m_TextStore = nullptr;
    dynamic_array<PPtr<Shader>> m_Dependencies{kMemShader};
    bool m_ShaderIsBaked = false;
    ShaderBuiltPrograms* m_BuiltPrograms = nullptr;
};

template<class TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (!TransferIsRemapping<TransferFunction>())
    {
        if (m_ParsedForm == nullptr)
            m_ParsedForm = OrvixNew<SerializedShader>(kMemShader);
        transfer.Transfer(*m_ParsedForm, "m_ParsedForm");
        // The tables and the blob live only for this transfer: a writer writes them empty unless a build gave them.
        dynamic_array<uint32_t> platforms(kMemTempAlloc), offsets(kMemTempAlloc), compressedLengths(kMemTempAlloc), decompressedLengths(kMemTempAlloc);
        dynamic_array<uint8_t> blob(kMemTempAlloc);
        if constexpr (TransferFunction::IsWriting())
            if (m_BuiltPrograms != nullptr)
            {
                platforms = m_BuiltPrograms->platforms;
                offsets = m_BuiltPrograms->offsets;
                compressedLengths = m_BuiltPrograms->compressedLengths;
                decompressedLengths = m_BuiltPrograms->decompressedLengths;
                blob = m_BuiltPrograms->blob;
            }
        TransferAnyStoredType(transfer, platforms, "platforms");
        transfer.Align();
        TransferAnyStoredType(transfer, offsets, "offsets");
        transfer.Align();
        TransferAnyStoredType(transfer, compressedLengths, "compressedLengths");
        transfer.Align();
        TransferAnyStoredType(transfer, decompressedLengths, "decompressedLengths");
        transfer.Align();
        TransferAnyStoredType(transfer, blob, "compressedBlob");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            ReadProgramData(platforms, offsets, compressedLengths, decompressedLengths, blob);
    }
    TransferStoredVector(transfer, m_Dependencies, "m_Dependencies");
    transfer.Align();
    if constexpr (!TransferIsRemapping<TransferFunction>())
    {
        bool baked = m_ShaderIsBaked;
        if constexpr (TransferFunction::IsWriting())
            baked = true;
        transfer.Transfer(baked, "m_ShaderIsBaked");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            m_ShaderIsBaked = baked;
    }
}

// The built-in error shader ("Internal-ErrorShader.shader"), loaded on first request; its runtime form is
// the shared default form from then on.
Shader* GetErrorShader();
Shader* GetErrorShaderIfLoaded();
// Installs a ready shader as the error shader (the built-in file's stands in otherwise); null forgets it.
void SetErrorShader(Shader* shader);
RoziroVerShader* GetErrorShaderRuntimeForm();
// "Internal-Clear.shader", loaded on first request.
Shader* GetClearShader();
// At graphics shut-down: forgets the shared default form and the cached built-in shaders.
void ShaderReleaseDefaultForm();

// A shader named by a UsePass, fallback or dependency of the shader being built: from its dependency list
// when baked, else by name (then recorded in the list). Made ready first when it waits for that.
Shader* ShaderFindReferenced(const char* name, dynamic_array<int32_t>& dependencies, bool baked);
// A shader by name through the project's registry (its legacy names too); without one, a loaded shader
// of that name. Null when none.
Shader* FindShaderByName(const char* name);

// Pass application reports shaders whose variants failed; the per-frame step trims or replaces them.
void ShaderQueueSupportRecheck(Shader* shader);
void ShaderQueueReplaceWithError(Shader* shader);
void ReinitializeAllShaders();
void ShaderQueuesCleanup();
