/*
 * Turns shader text into Metal functions and feeds a program's parameter values to the device.
 * CreateFromCode splits the stored bytes and passes the text to CreateFromSource, which compiles
 * it once without a remap to learn whether the program is usable. GetFunction later compiles the
 * same kept text for other remap keys and caches each success. ApplyParameters reads a value
 * stream whose order must match the parameter lists: loose values, each constant buffer, textures,
 * then buffers.
 */
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

namespace
{
// Sets a program's Metal device from the render-thread device, which is the Metal one when the factory
// is asked (program creation picks the family by renderer).
host::MTLDevice* CurrentMTLDevice()
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    return device && device->GetRenderer() == kRendererMetal ? static_cast<GfxDeviceMetal*>(device)->GetMTLDevice() : nullptr;
}

// Bounds-checked cursor over the value stream. A failed Word leaves position alone and clears ok
// for good; since the 0 it returns is also a valid word, callers must test ok.
struct StreamReader
{
    const uint8_t* position;
    const uint8_t* end;
    bool ok = true;
    uint32_t Word()
    {
        if (end - position < 4)
        {
            ok = false;
            return 0;
        }
        uint32_t v;
        memcpy(&v, position, 4);
        position += 4;
        return v;
    }
    bool Has(size_t bytes) const { return static_cast<size_t>(end - position) >= bytes; }
};

// The form a value takes in the buffer, by base type; returns the bytes written.
size_t WriteConverted(uint8_t* destination, int32_t type, float value)
{
    // The returned size is the step to the next value, so converted values are packed: four halves
    // take 8 bytes in the buffer but 16 in the stream.
    switch (type)
    {
    case 0: memcpy(destination, &value, 4); return 4;
    case 2: *destination = value != 0.0f ? 1 : 0; return 1;
    case 3:
    {
        const uint16_t h = MetalFloatToHalf(value);
        memcpy(destination, &h, 2);
        return 2;
    }
    case 4:
    {
        // Keeps the low 16 bits instead of clamping, so 70000.0 is stored as 4464. Truncation goes
        // toward zero: -1.5 becomes -1.
        const int16_t v = static_cast<int16_t>(static_cast<int32_t>(std::trunc(value)) & 0xFFFF);
        memcpy(destination, &v, 2);
        return 2;
    }
    default:
    {
        const int32_t v = static_cast<int32_t>(std::trunc(value));
        memcpy(destination, &v, 4);
        return 4;
    }
    }
}
} // namespace

// Works on the bit fields: 1.0f is 0x3F800000, so biased is 127, exponent is 15 and the result is
// 0x3C00.
uint16_t MetalFloatToHalf(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t biased = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity keeps a zero mantissa. A NaN gets bit 0x200, because its own bits could shift down
    // to zero and turn it into infinity.
    if (biased == 0xFF)
        return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? (0x200u | (mantissa >> 13)) : 0u));
    // 112 is the difference between the two exponent biases, 127 - 15.
    const int32_t exponent = static_cast<int32_t>(biased) - 112;
    // Exponent 31 is reserved for infinity, so 65536.0 ends here. Values from 65520.0 up to that
    // get there through the carry in the last return.
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (exponent <= 0)
    {
        // Below 2^-25 even rounding gives zero, so only the sign is left. At exactly 2^-25 the
        // exponent is -10, the shift is 24 and the result rounds up to 1.
        if (exponent < -10)
            return static_cast<uint16_t>(sign);
        // A subnormal half has no implied leading one, so the bit is made explicit before the
        // shift. For 2^-15 the exponent is 0, the shift 14 and the result 0x200.
        mantissa |= 0x800000u;
        const uint32_t shift = static_cast<uint32_t>(14 - exponent);
        return static_cast<uint16_t>(sign | ((mantissa + (1u << (shift - 1))) >> shift));
    }
    // Adding half a unit of the kept precision rounds ties away from zero; a carry moves into the exponent.
    return static_cast<uint16_t>(sign | (((static_cast<uint32_t>(exponent) << 23 | mantissa) + 0x1000u) >> 13));
}

GpuProgramMetal::GpuProgramMetal() { programClass = 2; }

bool GpuProgramMetal::CreateFromCode(int32_t programType, const uint8_t* code, size_t size, const char* shaderName)
{
    const char* name = shaderName ? shaderName : "<unknown>";
    uint32_t sourceOffset = 0;
    if (size >= 4)
        memcpy(&sourceOffset, code, 4);
    // The entry name lies between the offset word and the text, and its terminator too.
    const size_t nameEnd = size < sourceOffset ? size : sourceOffset;
    // Bounding the search by nameEnd guarantees that the C-string read of the entry name stops
    // before the text. With offset 10 it covers bytes 4 to 9; an offset of 4 or less leaves no
    // room for a name and is refused.
    const void* terminator = size > 4 && nameEnd > 4 ? memchr(code + 4, 0, nameEnd - 4) : nullptr;
    if (size < 4 || sourceOffset > size || !terminator)
    {
        ErrorStringFormat("Metal: shader '%s' has program code that cannot be read (source offset %u of %zu bytes).", name, sourceOffset, size);
        stage = programType == kGpuProgramMetalVS ? 1 : 2;
        notSupported = 1;
        return false;
    }
    const std::string entry(reinterpret_cast<const char*>(code + 4));
    // The test above lets an offset equal to the size through. This case keeps the entry name and,
    // unlike malformed code, prints no error.
    if (sourceOffset == size)
    {
        // No text: the program stays without a function.
        stage = programType == kGpuProgramMetalVS ? 1 : 2;
        entryName = entry;
        notSupported = 1;
        return false;
    }
    return CreateFromSource(programType, entry, std::string(reinterpret_cast<const char*>(code + sourceOffset), size - sourceOffset));
}

bool GpuProgramMetal::CreateFromSource(int32_t programType, const std::string& entry, const std::string& source)
{
    stage = programType == kGpuProgramMetalVS ? 1 : 2;
    implKind = stage; // the base's first field holds the stage too
    // Both strings must be stored before GetFunction runs, since it reads the members. Compiling
    // here exposes a bad shader at creation and leaves the plain function cached.
    text = source;
    entryName = entry;
    if (!GetFunction(kMetalNoRemap))
        notSupported = 1;
    return notSupported == 0;
}

bool GpuProgramMetal::CreateBuiltin(int32_t builtinStage, const std::string& source, const std::string& entry)
{
    // The two strings swap places between the signatures; as both have the same type, a mix-up
    // would compile unnoticed.
    return CreateFromSource(builtinStage == 1 ? kGpuProgramMetalVS : kGpuProgramMetalFS, entry, source);
}

host::MTLFunction* GpuProgramMetal::GetFunction(uint64_t remapKey)
{
    auto it = m_Functions.find(remapKey);
    if (it != m_Functions.end())
        return it->second.get();
    host::MTLDevice* device = CurrentMTLDevice();
    if (!device)
        return nullptr;
    host::Strong<host::MTLLibrary> library = CompileMetalLibrary(*device, text, true, remapKey);
    if (!library)
        return nullptr;
    host::Strong<host::MTLFunction> function = GetMetalFunction(*library, entryName);
    if (!function)
        return nullptr;
    // Taken before the move hands ownership to the map. Callers get a borrowed pointer that the
    // cache keeps alive as long as the program exists.
    host::MTLFunction* raw = function.get();
    m_Functions.emplace(remapKey, std::move(function));
    return raw;
}

host::Strong<host::MTLLibrary> CompileMetalLibrary(host::MTLDevice& device, const std::string& text, bool fastMath, uint64_t remapKey)
{
    // Without the options class the library compiles with the framework's defaults.
    std::unique_ptr<host::MTLCompileOptions> made = NewMetalDescriptor<host::MTLCompileOptions>(kMetalClassCompileOptions);
    const host::MTLCompileOptions defaults;
    if (made)
        made->fastMathEnabled = fastMath;
    // This is a reference, so made and defaults must both outlive the compile call.
    const host::MTLCompileOptions& options = made ? *made : defaults;
    std::string source;
    if (remapKey == kMetalNoRemap)
        source = text;
    else
    {
        // The key packs sixteen 4-bit entries, lowest first: 0 to 7 fill the first define, 8 to 15
        // the second. A key of 0x10 gives e[1] = 1 and zeros elsewhere.
        int32_t e[16];
        for (int32_t i = 0; i < 16; ++i)
            e[i] = static_cast<int32_t>((remapKey >> (4 * i)) & 0xF);
        // Entries are at most 15, so each line needs at most 46 characters and both fit with the
        // terminator.
        char header[160];
        snprintf(header, sizeof(header), "#define XLT_REMAP_I {%d,%d,%d,%d,%d,%d,%d,%d}\n#define XLT_REMAP_O {%d,%d,%d,%d,%d,%d,%d,%d}\n", e[0], e[1], e[2],
            e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13], e[14], e[15]);
        source = header + text;
    }
    host::NSError error;
    host::Strong<host::MTLLibrary> library = device.newLibraryWithSource(source, options, &error);
    // Warnings may fill error although a library was made, so the messages decide only the
    // printing. The printed text lacks the two define lines, so with a remap key the compiler's
    // line numbers run two higher than the printout.
    if (!error.localizedDescription.empty() || !error.localizedFailureReason.empty())
    {
        ConsolePrint("%s\n%s\n\n", error.localizedDescription.empty() ? "<unknown>" : error.localizedDescription.c_str(), error.localizedFailureReason.c_str());
        PrintLongMessageInLines(text.c_str());
    }
    return library;
}

host::Strong<host::MTLFunction> GetMetalFunction(host::MTLLibrary& library, const std::string& name)
{
    host::Strong<host::MTLFunction> function = library.newFunctionWithName(name);
    if (!function)
        ConsolePrint("Metal: Failed to get shader entry point '%s'\n", name.c_str());
    return function;
}

// A short or malformed stream stops the work at once: the position reached is returned and values
// already written stay in place.
const uint8_t* GpuProgramMetal::ApplyParameters(GfxDeviceMetal& device, const GpuProgramParameters& params, const uint8_t* values, size_t size)
{
    StreamReader in = {values, values + size};
    // One segment: records of (index, count) and values, up to the 0xFFFF index. destination null drops
    // the values (the loose segment: Metal programs have no buffer for them).
    auto walk = [&](const dynamic_array<ValueParameter>& list, uint8_t* destination, size_t capacity) -> bool {
        for (;;)
        {
            const uint32_t header = in.Word();
            if (!in.ok)
                return false;
            const uint32_t index = header & 0xFFFFu;
            if (index == kParamStreamEnd)
                return true;
            // The low half is the index and the high half the count: 0x00020003 means two elements
            // of parameter 3.
            const uint32_t count = header >> 16;
            // Without a known parameter the element size is unknown, so the rest of the segment
            // cannot be skipped.
            if (index >= list.size())
                return false;
            const ValueParameter& p = list[index];
            const bool matrix = (p.flags & kValueParamMatrix) != 0;
            // Sizes in the stream, where each value is a 4-byte float whatever its buffer type.
            // Three scalar halves take 12 bytes here and 6 in the buffer.
            const size_t elementBytes = matrix ? 64 : p.colCount == 1 ? 4 : 16;
            const size_t bytes = elementBytes * count;
            if (!in.Has(bytes))
                return false;
            if (destination)
            {
                // Values per element: 16 for a matrix, 1 for a scalar, 2 or 4 for a vector.
                const uint32_t perElement = matrix ? 16 : p.colCount == 1 ? 1 : p.colCount == 2 ? 2 : 4;
                const uint32_t valueCount = perElement * count;
                // Must agree with the sizes WriteConverted returns, because the capacity check
                // relies on them.
                const size_t valueBytes = p.type == 2 ? 1 : (p.type == 3 || p.type == 4) ? 2 : 4;
                // The unsigned cast turns a negative offset into a very large one, not an address
                // before the buffer.
                if (static_cast<size_t>(static_cast<uint32_t>(p.index)) + valueCount * valueBytes <= capacity)
                {
                    uint8_t* out = destination + p.index;
                    if (p.type == 0 && perElement != 2)
                        memcpy(out, in.position, valueCount * 4);
                    else
                        for (uint32_t i = 0; i < valueCount; ++i)
                        {
                            float v;
                            memcpy(&v, in.position + 4 * i, 4);
                            out += WriteConverted(out, p.type, v);
                        }
                }
            }
            // Moves on even when the values were dropped, so the next record is read from the
            // right place.
            in.position += bytes;
        }
    };
    if (!params.valueParams.empty() && !looseValuesReported)
    {
        // Values outside any constant buffer would have to be written somewhere: they are refused.
        looseValuesReported = true;
        ErrorStringFormat("Metal: program '%s' has %u values outside constant buffers; they are ignored.", entryName.c_str(),
            static_cast<uint32_t>(params.valueParams.size()));
    }
    if (!walk(params.valueParams, nullptr, 0))
        return in.position;
    for (const ConstantBuffer& cb : params.constantBuffers)
    {
        // A slot outside 0 to 30 gets no destination, but its segment is still walked because the
        // next buffer's records follow it.
        uint8_t* destination = cb.bindIndex >= 0 && cb.bindIndex < 31 ? device.ConstantDestination(stage, cb.bindIndex) : nullptr;
        if (!walk(cb.valueParams, destination, destination ? static_cast<size_t>(cb.size) : 0))
            return in.position;
    }
    const uint32_t textures = in.Word();
    // Testing the count against the bytes left before sizing the vector keeps a broken count from
    // requesting a huge allocation.
    if (!in.ok || !in.Has(static_cast<size_t>(textures) * sizeof(GfxTextureParam)))
        return in.position;
    if (textures != 0)
    {
        std::vector<GfxTextureParam> bindings(textures);
        memcpy(bindings.data(), in.position, textures * sizeof(GfxTextureParam));
        device.SetTextures(stage, static_cast<int32_t>(textures), bindings.data());
    }
    in.position += textures * sizeof(GfxTextureParam);
    for (;;)
    {
        const uint32_t index = in.Word();
        if (!in.ok || index == kParamStreamBuffersEnd)
            break;
        // If this word is missing it reads as 0, so nothing is bound and the next pass ends the
        // loop. An unknown index skips only its own pair.
        const uint32_t buffer = in.Word();
        if (buffer != 0 && index < params.bufferParams.size())
        {
            device.BindComputeBuffer(stage, static_cast<ComputeBufferID>(buffer), static_cast<uint32_t>(params.bufferParams[index].index), false);
        }
    }
    return in.position;
}

GpuProgram* CreateGpuProgramMetal(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    GpuProgramMetal* program = new GpuProgramMetal();
    // The result is dropped on purpose of the interface: a failed program is still returned, and
    // notSupported tells the caller.
    program->CreateFromCode(type, source.data, source.size, output.shaderName);
    return program;
}
