#pragma once
// A shader asset. A read keeps the parsed form, the program data of the running device's platform (one
// LZ4 entry of the stored blob, decoded) and the dependency list; the runtime form is built from them.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Shaders/SerializedShader.h"

class Shader : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Shader, NamedObject)
    ~Shader() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Null once the runtime form consumed it.
    SerializedShader* GetParsedForm() { return m_ParsedForm; }
    const dynamic_array<uint8_t>& GetProgramData() const { return m_ProgramData; }
    const dynamic_array<PPtr<Shader>>& GetDependencies() const { return m_Dependencies; }
    bool IsBaked() const { return m_ShaderIsBaked; }
    // Frees the parsed form and the program data (the runtime form holds what it needs).
    void ReleaseStoredForm();

private:
    // Keeps only the entry of the running device's platform.
    void ReadProgramData(const dynamic_array<uint32_t>& platforms, const dynamic_array<uint32_t>& offsets, const dynamic_array<uint32_t>& compressedLengths,
        const dynamic_array<uint32_t>& decompressedLengths, const dynamic_array<uint8_t>& blob);

    SerializedShader* m_ParsedForm = nullptr;
    dynamic_array<uint8_t> m_ProgramData{kMemDynamicArray};
    dynamic_array<PPtr<Shader>> m_Dependencies{kMemShader};
    bool m_ShaderIsBaked = false;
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
        // The tables and the blob live only for this transfer: a writer writes them empty.
        dynamic_array<uint32_t> platforms(kMemTempAlloc), offsets(kMemTempAlloc), compressedLengths(kMemTempAlloc), decompressedLengths(kMemTempAlloc);
        dynamic_array<uint8_t> blob(kMemTempAlloc);
        transfer.Transfer(platforms, "platforms");
        transfer.Align();
        transfer.Transfer(offsets, "offsets");
        transfer.Align();
        transfer.Transfer(compressedLengths, "compressedLengths");
        transfer.Align();
        transfer.Transfer(decompressedLengths, "decompressedLengths");
        transfer.Align();
        transfer.Transfer(blob, "compressedBlob");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            ReadProgramData(platforms, offsets, compressedLengths, decompressedLengths, blob);
    }
    transfer.Transfer(m_Dependencies, "m_Dependencies");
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
