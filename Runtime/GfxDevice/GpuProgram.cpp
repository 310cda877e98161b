/*
 * Creation turns a stored program type and its bytes into a GpuProgram by matching the type's
 * family to the render-thread device's renderer and calling the factory installed for that family.
 * The release store that installs a factory pairs with the acquire load that fetches it.
 * IsGpuProgramTypeUnsupported applies the same renderer and accepted-type tests, so the two must
 * change together. The shader level is worked out from feature bits alone.
 */
#include "Runtime/GfxDevice/GpuProgram.h"

#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
std::atomic<GpuProgramFactory> s_Factories[kGpuProgramFamilyCount] = {};

bool IsGLRenderer(int32_t renderer)
{
    return renderer == kGfxRendererOpenGLES2 || renderer == kGfxRendererOpenGLES3 || renderer == kGfxRendererOpenGLES31;
}

// A GL renderer is not enough: the type must also be listed in the device's capabilities. The scan
// stops at the array's capacity even if the count claims more.
bool IsAcceptedGLType(int32_t type)
{
    const GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    for (int32_t i = 0; i < gles.acceptedProgramTypeCount && i < kMaxAcceptedProgramTypes; ++i)
        if (gles.acceptedProgramTypes[i] == type)
            return true;
    return false;
}

int32_t CurrentRenderer()
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    return device ? device->GetRenderer() : kGfxRendererNull;
}

bool HasAll(uint32_t bits, uint32_t mask) { return (bits & mask) == mask; }
} // namespace

GpuProgram::GpuProgram() { memset(channelBindings, -1, sizeof(channelBindings)); }
GpuProgram::~GpuProgram() = default;

CreateGpuProgramOutput::CreateGpuProgramOutput(dynamic_array<int32_t>* usedNames) : usedPropertyNames(usedNames)
{
    // Each byte becomes 0xFF, so each signed entry reads -1 until a back end fills it.
    memset(channelBindingsLow, -1, sizeof(channelBindingsLow));
    memset(channelBindingsHigh, -1, sizeof(channelBindingsHigh));
}

CreateGpuProgramOutput::~CreateGpuProgramOutput()
{
    // The table comes from OrvixNew and has no owner word in front of it, so it must not go
    // through DeleteGpuProgramParameters.
    if (parameters != nullptr)
        OrvixDelete(parameters, kMemShader);
}

// A second call deletes the former table, so a reference from an earlier call dangles.
GpuProgramParameters& CreateOutputParameters(CreateGpuProgramOutput& output)
{
    if (output.parameters != nullptr)
        OrvixDelete(output.parameters, kMemShader);
    output.parameters = OrvixNew<GpuProgramParameters>(kMemShader);
    return *output.parameters;
}

void SetGpuProgramFactory(GpuProgramFamily family, GpuProgramFactory factory)
{
    if (family >= 0 && family < kGpuProgramFamilyCount)
        s_Factories[family].store(factory, std::memory_order_release);
}

GpuProgram* CreateGpuProgramFromBlob(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    const int32_t renderer = CurrentRenderer();
    // These types give null in silence; type 0, for instance, matches no branch and reaches the
    // warning below.
    if (type == kGpuProgramNone || (type >= kGpuProgramOtherFirst && type <= kGpuProgramOtherLast) || type == kGpuProgramOtherPlatform)
        return nullptr;
    if (type >= kGpuProgramGLFirst && type <= kGpuProgramGLLast)
    {
        const GpuProgramFactory factory = s_Factories[kGpuProgramFamilyGL].load(std::memory_order_acquire);
        if (factory == nullptr || !IsGLRenderer(renderer) || !IsAcceptedGLType(type))
            return nullptr;
        return factory(type, source, output);
    }
    if (type == kGpuProgramMetalVS || type == kGpuProgramMetalFS)
    {
        const GpuProgramFactory factory = s_Factories[kGpuProgramFamilyMetal].load(std::memory_order_acquire);
        if (factory == nullptr || renderer != kGfxRendererMetal)
            return nullptr;
        GpuProgram* program = factory(type, source, output);
        if (program != nullptr)
        {
            // The two halves make up the 32 entries; whatever the factory left unset stays -1.
            memcpy(program->channelBindings, output.channelBindingsLow, 16);
            memcpy(program->channelBindings + 16, output.channelBindingsHigh, 16);
        }
        return program;
    }
    WarningString("GpuProgram creation error: shader program type is unrecognised. You might have a precompiled shader asset from an old Orvix version.");
    return nullptr;
}

bool IsGpuProgramTypeUnsupported(int32_t type)
{
    const int32_t renderer = CurrentRenderer();
    if (renderer == kGfxRendererNull)
        return false;
    if (type == kGpuProgramNone)
        return true;
    if (type >= kGpuProgramGLFirst && type <= kGpuProgramGLLast)
        return !(IsGLRenderer(renderer) && IsAcceptedGLType(type));
    if ((type >= kGpuProgramOtherFirst && type <= kGpuProgramOtherLast) || type == kGpuProgramOtherPlatform)
        return true;
    if (type == kGpuProgramMetalVS || type == kGpuProgramMetalFS)
        return renderer != kGfxRendererMetal;
    // An unrecognised type is not called unsupported, so it is creation that reports it.
    return false;
}

bool IsArrayParameterName(const char* name, int32_t nameLength, int32_t arraySize, bool* endsWithZeroIndex)
{
    // Something must precede the suffix: "a[0]" with length 4 counts, a bare "[0]" does not.
    const bool zeroIndex = name != nullptr && nameLength >= 4 && memcmp(name + nameLength - 3, "[0]", 3) == 0;
    if (endsWithZeroIndex)
        *endsWithZeroIndex = zeroIndex;
    return zeroIndex || arraySize > 1;
}

// The level is an index into kLevels, -1 until something matches. Whole masks are tried in rising
// order and the last match wins; single bits can then only raise the result. 0x21 gives index 1,
// hence 25; 0x1FF7 gives 4, hence 40; 0x10 alone meets no mask but is raised to 2, hence 30.
int32_t ShaderLevelFromCapabilities(uint32_t bits)
{
    int32_t level = (bits & 1) ? 0 : -1;
    const struct
    {
        uint32_t mask;
        int32_t level;
    } kMasks[] = {{0x21, 1}, {0xE3, 2}, {0xFF7, 3}, {0x1FF7, 4}, {0x3DFF7, 7}};
    for (const auto& m : kMasks)
        if (HasAll(bits, m.mask))
            level = m.level;
    if (level < 4 && HasAll(bits, 0xCFF7))
        level = 5;
    if (level <= 6)
    {
        if (HasAll(bits, 0x31FF7))
            level = 6;
        if (HasAll(bits, 0x24000))
            level = 7;
        else
        {
            auto raise = [&level](int32_t to) { level = level < to ? to : level; };
            if (bits & 0x10)
                raise(2);
            if (bits & 0xC00)
                raise(3);
            if (bits & 0x1000)
                raise(4);
            if (bits & 0x4000)
                raise(5);
            if (bits & 0x20000)
                raise(6);
            if (bits & 0x40000)
                level = 7;
        }
    }
    // No matching bit at all reads as 30, while bit 0 alone reads as 20.
    if (level < 0)
        level = 2;
    static const int32_t kLevels[8] = {20, 25, 30, 35, 40, 45, 46, 50};
    return kLevels[level];
}
