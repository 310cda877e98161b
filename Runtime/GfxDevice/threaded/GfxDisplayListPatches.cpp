// The property values a display list takes at each call: resolved on the calling thread, carried behind
// the call (or written at once), and copied into the recorded bytes before the list plays.
#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceCommands.h"

namespace
{
// Bytes of one element, indexed by patch kind, so the order must follow the kinds' numbering. The
// texture's 12 bytes are the three 32-bit words ResolveTexture writes.
constexpr uint32_t kPatchElementBytes[kPatchKindCount] = {4, 16, 64, 12, 4};
// The sheet kinds share the patch kinds' numbering.
static_assert(int32_t(kShaderPropFloat) == int32_t(kPatchScalar) && int32_t(kShaderPropVector) == int32_t(kPatchVector) &&
        int32_t(kShaderPropMatrix) == int32_t(kPatchMatrix) &&
        int32_t(kShaderPropTexture) == int32_t(kPatchTexture) && int32_t(kShaderPropBuffer) == int32_t(kPatchBuffer),
    "patch kinds are sheet kinds");

// Both the code that packs values and the code that unpacks them step by this size, so they must
// share it. Only scalars, vectors and matrices scale with the count: a vector patch of 3 takes 48
// bytes, a texture patch 12 whatever its count.
uint32_t PatchSliceBytes(int32_t kind, const ParameterPatch& patch)
{
    return kind <= kPatchMatrix ? kPatchElementBytes[kind] * patch.count : kPatchElementBytes[kind];
}

// The sheet entry the patch names: the recorded entry while it still holds that property, else a lookup.
int32_t FindSheetEntry(const ShaderPropertySheet* sheet, const ParameterPatch& patch, int32_t kind)
{
    // Callers take -1 as "no value" and then leave the sheet alone, so a null sheet is allowed.
    if (sheet == nullptr)
        return -1;
    // The recorded index is only a shortcut. Its range is tested before the name is read, as the
    // sheet passed now may hold fewer entries.
    if (patch.sourceIndex >= 0 && patch.sourceIndex < sheet->GetCount() && sheet->GetName(patch.sourceIndex) == patch.name &&
        sheet->GetKind(patch.sourceIndex) == kind)
        return patch.sourceIndex;
    return sheet->Find(patch.name, kind);
}

bool IsBuiltin(int32_t name) { return name != -1 && GetShaderPropertyKindBits(name) != 0; }

// Fills exactly patch.count elements: first what the source holds, then defaults, so no slot keeps
// stale bytes.
void ResolveValue(int32_t kind, const ParameterPatch& patch, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* out)
{
    const uint32_t element = kPatchElementBytes[kind];
    const uint8_t* source = nullptr;
    int32_t available = 0;
    if (IsBuiltin(patch.name))
    {
        const uint32_t bits = GetShaderPropertyKindBits(patch.name);
        const int32_t index = GetBuiltinShaderPropertyIndex(patch.name);
        // Built-in vectors also serve scalar patches, while matrices pair only with matrices. On a
        // mismatch the source stays null and the whole slice gets defaults.
        if (bits == kShaderPropBuiltinVector && index < kBuiltinVectorCount && kind != kPatchMatrix)
        {
            source = reinterpret_cast<const uint8_t*>(&device.GetBuiltinVector(index));
            // The array size counts 16-byte vectors and is converted to elements of the patch: 2
            // vectors are 32 bytes, so 8 scalars or 2 vectors.
            available = GetBuiltinVectorArraySize(index) * 16 / static_cast<int32_t>(element);
        }
        else if (bits == kShaderPropBuiltinMatrix && index < kBuiltinMatrixCount && kind == kPatchMatrix)
        {
            source = reinterpret_cast<const uint8_t*>(&device.GetBuiltinMatrix(index));
            available = GetBuiltinMatrixArraySize(index);
        }
    }
    else
    {
        const int32_t entry = FindSheetEntry(sheet, patch, kind);
        if (entry >= 0)
        {
            source = sheet->GetValueData(entry);
            available = sheet->GetElementCount(entry);
        }
    }
    // A negative size becomes 0 before the cast, which would otherwise turn it into a huge count.
    // With a count of 4 and 2 available, 2 are copied and 2 filled below.
    const uint32_t copied = source ? std::min<uint32_t>(patch.count, static_cast<uint32_t>(std::max(available, 0))) : 0;
    if (copied)
        std::memcpy(out, source, static_cast<size_t>(copied) * element);
    for (uint32_t i = copied; i < patch.count; ++i)
    {
        uint8_t* slot = out + static_cast<size_t>(i) * element;
        if (kind == kPatchMatrix)
            std::memcpy(slot, &Matrix4x4f::identity, 64);
        else
            std::memset(slot, 0, element);
    }
}

// The record is unit, sampler, texture id. The sampler's low 16 bits are sign-extended, so 0xFFFF
// is stored as -1.
void ResolveTexture(const ParameterPatch& patch, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* out)
{
    int32_t record[3] = {patch.unit, static_cast<int16_t>(patch.sampler), 0};
    if (IsBuiltin(patch.name) && GetShaderPropertyKindBits(patch.name) == kShaderPropBuiltinTexture)
    {
        // An index past the device's table leaves the id at 0 and so takes the sheet lookup too.
        const int32_t index = GetBuiltinShaderPropertyIndex(patch.name);
        if (index < kBuiltinTextureCount)
            record[2] = device.GetBuiltinTexture(index).texture;
        // One the device lacks may come from the sheet, as the values were first written.
        if (record[2] == 0)
        {
            const int32_t entry = FindSheetEntry(sheet, patch, kShaderPropTexture);
            if (entry >= 0)
                record[2] = sheet->GetTexture(entry).textureID;
        }
    }
    else if (patch.sourceIndex < 0)
        record[0] = record[1] = 0;
    else
    {
        // A patch recorded without a sheet entry has its unit and sampler cleared above. Here they
        // are kept even when the lookup fails, and an entry whose texture id is 0 gets the default
        // for its dimension.
        const int32_t entry = FindSheetEntry(sheet, patch, kShaderPropTexture);
        if (entry >= 0)
        {
            const SheetTexture& texture = sheet->GetTexture(entry);
            record[2] = texture.textureID != 0 ? texture.textureID : GetDefaultTextureForDimension(texture.dimension);
        }
    }
    std::memcpy(out, record, sizeof(record));
}

// Writes handle 0 when the sheet is null or lacks the buffer.
void ResolveBuffer(const ParameterPatch& patch, const ShaderPropertySheet* sheet, uint8_t* out)
{
    int32_t handle = 0;
    const int32_t entry = FindSheetEntry(sheet, patch, kShaderPropBuffer);
    if (entry >= 0)
        std::memcpy(&handle, sheet->GetValueData(entry), 4);
    std::memcpy(out, &handle, 4);
}
} // namespace

// Gives the size of the buffer ResolveDisplayListPatches fills. The result is 0 both for an empty
// list and for a total above 0x7FFFFFFF.
uint32_t DisplayListPatchBytes(const ParameterPatchList& patches)
{
    uint64_t bytes = 0;
    for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
        for (const ParameterPatch& patch : patches.patches[kind])
            bytes += PatchSliceBytes(kind, patch);
    return bytes <= 0x7FFFFFFFu ? static_cast<uint32_t>(bytes) : 0u;
}

namespace
{
void ResolvePatch(int32_t kind, const ParameterPatch& patch, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* out)
{
    if (kind <= kPatchMatrix)
        ResolveValue(kind, patch, sheet, device, out);
    else if (kind == kPatchTexture)
        ResolveTexture(patch, sheet, device, out);
    else
        ResolveBuffer(patch, sheet, out);
}
} // namespace

// Packs the values back to back, kind by kind, without their locations, so ApplyDisplayListPatches
// must walk the same list in the same order. A vector patch of 2 followed by a texture puts the
// texture at offset 32 and ends at 44.
void ResolveDisplayListPatches(const ParameterPatchList& patches, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* out)
{
    for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
        for (const ParameterPatch& patch : patches.patches[kind])
        {
            ResolvePatch(kind, patch, sheet, device, out);
            out += PatchSliceBytes(kind, patch);
        }
}

// Skips the packed buffer: each value goes straight to its patch's location in the recorded bytes.
void ResolveDisplayListPatchesInPlace(const ParameterPatchList& patches, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* bytes, uint32_t size)
{
    for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
        for (const ParameterPatch& patch : patches.patches[kind])
        {
            const uint32_t slice = PatchSliceBytes(kind, patch);
            // Location is compared first so that the subtraction can't wrap. With size 100 and
            // location 90, a 16-byte slice exceeds the 10 bytes left and is skipped.
            if (patch.location <= size && slice <= size - patch.location)
                ResolvePatch(kind, patch, sheet, device, bytes + patch.location);
        }
}

void ApplyDisplayListPatches(const ParameterPatchList& patches, const uint8_t* values, uint8_t* bytes, uint32_t size)
{
    for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
        for (const ParameterPatch& patch : patches.patches[kind])
        {
            const uint32_t slice = PatchSliceBytes(kind, patch);
            if (patch.location <= size && slice <= size - patch.location)
                std::memcpy(bytes + patch.location, values, slice);
            // Advances even when the patch was skipped, or every later patch would read its
            // neighbour's value.
            values += slice;
        }
}
