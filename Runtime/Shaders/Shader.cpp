#include "Runtime/Shaders/Shader.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

Shader::Shader(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Shader::~Shader() { ReleaseStoredForm(); }

void Shader::ReleaseStoredForm()
{
    if (m_ParsedForm != nullptr)
        OrvixDelete(m_ParsedForm, kMemShader);
    m_ParsedForm = nullptr;
    m_ProgramData = dynamic_array<uint8_t>(kMemDynamicArray);
}

void Shader::ReadProgramData(const dynamic_array<uint32_t>& platforms, const dynamic_array<uint32_t>& offsets, const dynamic_array<uint32_t>& compressedLengths,
    const dynamic_array<uint32_t>& decompressedLengths, const dynamic_array<uint8_t>& blob)
{
    if (platforms.empty())
        return;
    const uint32_t index = SelectProgramPlatform(platforms);
    if (index >= decompressedLengths.size() || index >= compressedLengths.size() || index >= offsets.size())
        return;
    if (compressedLengths[index] == 0 || decompressedLengths[index] == 0 || offsets[index] >= blob.size())
        return;
    // A damaged entry leaves no program data: the sub-programs then report their missing entries.
    if (!DecompressProgramData(blob.data(), blob.size(), offsets[index], compressedLengths[index], decompressedLengths[index], m_ProgramData))
        WarningStringObject(FormatString("Shader '%s': its program data could not be decompressed.", GetName()).c_str(), GetInstanceID());
}

ORVIX_IMPLEMENT_CLASS(Shader, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Shader)
