// Pass application and property sheets against plain loops doing the same work, measured in the same run:
// - MaterialSetPass of a material with 8 properties (variant cached, a recording device) against a loop
//   writing the same values and the program handle into a buffer (plain_loop_vs_set_pass >= 0.25);
// - set and find of 64 names in a property sheet against a dense hash map of int to float
//   (sheet_vs_dense_hash >= 1);
// - 48 appends to a cleared sheet against pushes into plain arrays (plain_push_vs_append, ns_per_append);
// - loading a 32-variant shader (its stored bytes read, the program data decompressed, the entries decoded,
//   the runtime form built) against a bare LZ4_decompress_safe of its program data (raw_lz4_vs_load >= 0.33);
//   stored_form_kept tells whether a ready shader still holds its stored form or program data (goal 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <lz4.h>
#include <sparsehash/dense_hash_map>

#include <string>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Sets the length of kNames, the constant layout in MakeForm and the plain loop's work: 8
// properties of 4 floats are 32 floats, or 128 bytes.
constexpr int32_t kProperties = 8;

// Keeps what a pass hands over instead of logging it.
class RecordingDevice : public TraceGfxDevice
{
public:
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet*, const ShaderPropertySheet*) override
    {
        // Only the vertex stage is kept, and the two property sheets are ignored. The benchmark
        // later takes its program handle from here.
        program = programs.programs[kShaderVertex];
        const int32_t size = programs.parameterValueSizes[kShaderVertex];
        // An empty block, or one larger than the buffer, leaves the previous values in place. The
        // sign is tested first because a negative size would turn into a huge one in the cast.
        if (size > 0 && static_cast<size_t>(size) <= sizeof(values))
            memcpy(values, programs.parameterValues[kShaderVertex], static_cast<size_t>(size));
    }
    // Made by the program factory without a trace line: the device's own work stays out of the figures.
    GpuProgram* CreateGpuProgram(int32_t programType, const ProgramSource& source, CreateGpuProgramOutput& output) override
    {
        return GfxDevice::CreateGpuProgram(programType, source, output);
    }
    // Goes to the same base class that created the program, so creation and destruction stay a
    // pair.
    void DestroyGpuProgram(GpuProgram* program) override { GfxDevice::DestroyGpuProgram(program); }
    // Freed without a trace line too: a run of loads would otherwise grow the log by every variant's table.
    void DestroySubProgram(GpuProgramParameters* parameters) override { DeleteGpuProgramParameters(parameters); }
    // Labelling a program is the device's work too; the trace line it writes is left out with the rest.
    void SetGpuProgramName(GpuProgram*, const char*) override {}
    // Whatever the description says, the answer is the address of a member. The device owns these
    // four states, so the pointers hold as long as it lives, and two different descriptions cannot
    // be told apart by pointer.
    const DeviceBlendState* CreateBlendState(const GfxBlendStateDesc&) override { return &m_Blend; }
    const DeviceDepthState* CreateDepthState(const GfxDepthStateDesc&) override { return &m_Depth; }
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc&) override { return &m_Stencil; }
    const DeviceRasterState* CreateRasterState(const GfxRasterStateDesc&) override { return &m_Raster; }
    void SetBlendState(const DeviceBlendState* s) override { blend = s; }
    void SetDepthState(const DeviceDepthState* s) override { depth = s; }
    void SetRasterState(const DeviceRasterState* s) override { raster = s; }
    void SetStencilState(const DeviceStencilState* s, int32_t) override { stencil = s; }
    GpuProgram* program = nullptr;
    const void* blend = nullptr;
    const void* depth = nullptr;
    const void* raster = nullptr;
    const void* stencil = nullptr;
    uint8_t values[1024];

private:
    DeviceBlendState m_Blend = {};
    DeviceDepthState m_Depth = {};
    DeviceStencilState m_Stencil = {};
    DeviceRasterState m_Raster = {};
};

// Stands in for the real program factory: nothing is compiled and the type and source are ignored,
// so making a program costs one small allocation.
GpuProgram* MakeProgram(int32_t, const ProgramSource&, CreateGpuProgramOutput&)
{
    GpuProgram* program = new GpuProgram();
    program->implKind = kGpuProgramImplGLES;
    return program;
}

// The order matters: MakeForm declares the first four as colours and the rest as floats.
const char* const kNames[kProperties] = {"_C0", "_C1", "_C2", "_C3", "_F0", "_F1", "_F2", "_F3"};

// One pass reading four colours and four floats.
SerializedShader* MakeForm()
{
    SerializedShader* form = OrvixNew<SerializedShader>(kMemShader);
    form->m_Name = "Bench/Eight";
    SerializedSubProgram sub;
    // Has to be the number the benchmarks put in acceptedProgramTypes, or the caps would not list
    // this program's type.
    sub.m_GpuProgramType = 4;
    const char code[] = "bench";
    // sizeof counts the terminating zero, so six bytes are stored for the five letters.
    sub.programCode.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code) + sizeof(code));
    for (int32_t i = 0; i < kProperties; ++i)
    {
        SerializedProperty prop;
        prop.m_Name = kNames[i];
        prop.m_Type = i < 4 ? kSerializedPropColor : kSerializedPropFloat;
        prop.m_DefValue[0] = 0.5f;
        form->m_PropInfo.m_Props.push_back(prop);
        // Each property gets a 16-byte slot, floats included: _C3 lies at 48 with four components,
        // _F0 at 64 with one and _F3 at 112. The block thus fits easily in
        // RecordingDevice::values.
        sub.AddVectorParam(CoreString(kNames[i]), i * 16, 0, 0, i < 4 ? 4 : 1);
    }
    SerializedPass pass;
    // Bits 1 and 2 match the two entries of programs filled below; a stage added there needs its
    // bit here.
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    pass.programs[1].m_SubPrograms.push_back(sub);
    pass.programs[2].m_SubPrograms.push_back(sub);
    SerializedSubShader subShader;
    // push_back copies, so the pass must be complete before it goes into the subshader, and the
    // subshader before it goes into the form.
    subShader.m_Passes.push_back(pass);
    form->m_SubShaders.push_back(subShader);
    return form;
}

// Times rounds of MaterialSetPass on a warmed-up material, then the same number of rounds of plain
// writes, within each iteration. Device, caps and factory are global state, so they are set up
// before the shader is made and the device and factory are cleared again at the end.
void BM_MaterialSetPassVsPlainLoop(benchmark::State& state)
{
    EnsureBenchObjectModel();
    ResetGraphicsCaps();
    GetGraphicsCaps().gles.acceptedProgramTypes[0] = 4;
    GetGraphicsCaps().gles.acceptedProgramTypeCount = 1;
    // Lives on this function's stack while the two globals below point to it, which is why they
    // are set back to null before returning.
    RecordingDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    SetRenderThreadGfxDevice(&device);
    // Installed before the shader is made ready and the first pass is set, so that programs come
    // from MakeProgram.
    SetGpuProgramFactory(kGpuProgramFamilyGL, &MakeProgram);
    Shader* shader = ObjectProduce<Shader>();
    // The program data is empty because the form's subprograms carry their code themselves.
    shader->SetStoredForm(MakeForm(), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = MaterialCreate(shader);
    ShaderPassContext& context = GetDefaultPassContext();
    MaterialSetPass(*material, 0, context); // the variant is chosen and cached

    float reference[kProperties * 4] = {};
    uint8_t buffer[sizeof(reference) + sizeof(void*)];
    // Read after the warm-up call above, since applying the pass is what fills device.program.
    GpuProgram* handle = device.program;
    double oursSeconds = 0, referenceSeconds = 0;
    // Many calls between two clock reads, so the cost of reading the clock is spread over 256 of
    // them.
    constexpr int32_t kRounds = 256;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int32_t i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(MaterialSetPass(*material, 0, context));
        auto t1 = Clock::now();
        for (int32_t i = 0; i < kRounds; ++i)
        {
            // The values depend on the round, so the compiler cannot fill the array once and reuse
            // it.
            for (int32_t p = 0; p < kProperties * 4; ++p)
                reference[p] = static_cast<float>(p + i);
            memcpy(buffer, reference, sizeof(reference));
            memcpy(buffer + sizeof(reference), &handle, sizeof(handle));
            benchmark::DoNotOptimize(buffer);
            // Together with the line above, makes the compiler treat the buffer as read, so the
            // copies of every round are really done.
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    // This benchmark sets no manual time, so the time the library reports covers both halves; the
    // counter is what compares them.
    state.counters["plain_loop_vs_set_pass"] = referenceSeconds / oursSeconds;
    // The material goes before the shader it was made from, and both go while the device and the
    // factory are still installed.
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    SetGfxDevice(nullptr);
    SetRenderThreadGfxDevice(nullptr);
}
BENCHMARK(BM_MaterialSetPassVsPlainLoop)->Unit(benchmark::kMicrosecond);

void BM_SheetSetFindVsDenseHash(benchmark::State& state)
{
    EnsureBenchObjectModel();
    constexpr int32_t kNames64 = 64;
    std::vector<ShaderPropertyName> names;
    for (int32_t i = 0; i < kNames64; ++i)
    {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        // Names are turned into identifiers before timing, so neither side pays for handling the
        // text.
        ShaderPropertyNameInit(id, ("_Bench" + std::to_string(i)).c_str());
        names.push_back(id);
    }
    ShaderPropertySheet sheet(kMemTempAlloc);
    google::dense_hash_map<int, float> map;
    // dense_hash_map needs an empty key before the first insertion, and that key may never be
    // inserted. No name identifier may therefore be -1.
    map.set_empty_key(-1);
    double oursSeconds = 0, referenceSeconds = 0;
    float sum = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        // Neither container is cleared between iterations, so the first one inserts the 64 names
        // and later ones overwrite values already there.
        for (int32_t i = 0; i < kNames64; ++i)
            sheet.SetFloat(names[i], 0, static_cast<float>(i));
        for (int32_t i = 0; i < kNames64; ++i)
            sum += sheet.GetFloat(sheet.Find(names[i], kShaderPropFloat));
        auto t1 = Clock::now();
        for (int32_t i = 0; i < kNames64; ++i)
            map[names[i]] = static_cast<float>(i);
        // The result is used without comparing it to end(), which holds because the loop above has
        // just stored every one of these names.
        for (int32_t i = 0; i < kNames64; ++i)
            sum += map.find(names[i])->second;
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    // Using the sum after the loop keeps the lookups on both sides from being dropped.
    benchmark::DoNotOptimize(sum);
    state.counters["sheet_vs_dense_hash"] = referenceSeconds / oursSeconds;
}
BENCHMARK(BM_SheetSetFindVsDenseHash)->Unit(benchmark::kMicrosecond);

// A per-draw sheet built anew each time: 48 values appended, in kind order (each at the sheet's end) or
// cycling through the kinds (each at the end of its group), against pushing the same names and values into
// plain arrays.
void BM_SheetAppendVsPlainPush(benchmark::State& state)
{
    EnsureBenchObjectModel();
    constexpr int32_t kAppends = 48;
    const bool cycling = state.range(0) != 0;
    std::vector<ShaderPropertyName> names;
    std::vector<int32_t> kinds;
    for (int32_t i = 0; i < kAppends; ++i)
    {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, ("_Append" + std::to_string(i)).c_str());
        names.push_back(id);
        // Both forms give 16 values of each kind. In kind order, i * 3 / 48 is 0 up to i = 15, 1
        // up to 31 and 2 up to 47; cycling gives 0, 1, 2, 0 and so on.
        kinds.push_back(cycling ? i % 3 : i * 3 / kAppends);
    }
    ShaderPropertySheet sheet(kMemTempAlloc);
    dynamic_array<int32_t> plainNames(kMemTempAlloc);
    dynamic_array<uint8_t> plainValues(kMemTempAlloc);
    const Vector4f vector(1, 2, 3, 4);
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        // Clearing is timed on both sides. It also makes the appends below valid in every
        // iteration, as the names set in the previous one are gone.
        sheet.Clear(true);
        for (int32_t i = 0; i < kAppends; ++i)
        {
            // kSheetOptionNoLookup fits here because the sheet has just been cleared and the 48
            // names are distinct, so there is no earlier entry to find.
            if (kinds[i] == kShaderPropFloat)
                sheet.SetFloat(names[i], kSheetOptionNoLookup, 1.0f);
            else if (kinds[i] == kShaderPropVector)
                sheet.SetVector(names[i], vector, kSheetOptionNoLookup);
            else
                sheet.SetMatrix(names[i], Matrix4x4f::identity, kSheetOptionNoLookup);
        }
        benchmark::DoNotOptimize(sheet.GetValueBytes());
        auto t1 = Clock::now();
        plainNames.clear();
        plainValues.clear();
        for (int32_t i = 0; i < kAppends; ++i)
        {
            plainNames.push_back(names[i]);
            // Taken before the resize, as it is where the new value starts. The data pointer is
            // fetched after it, since growing may move the array.
            const size_t at = plainValues.size();
            // Floats, vectors and matrices take 4, 16 and 64 bytes, so 16 of each make 1344 bytes
            // per iteration.
            const size_t bytes = kinds[i] == kShaderPropFloat ? 4 : kinds[i] == kShaderPropVector ? 16 : 64;
            plainValues.resize_uninitialized(at + bytes);
            memcpy(plainValues.data() + at, kinds[i] == kShaderPropMatrix ? static_cast<const void*>(&Matrix4x4f::identity) : &vector, bytes);
        }
        benchmark::DoNotOptimize(plainValues.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    state.counters["plain_push_vs_append"] = referenceSeconds / oursSeconds;
    // The library divides this by the iteration count: 480 microseconds over 1000 iterations is
    // 10000 ns per append slot, reported as 10 ns.
    state.counters["ns_per_append"] = benchmark::Counter(oursSeconds * 1e9 / kAppends, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SheetAppendVsPlainPush)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Appends the four bytes in the machine's own order. memcpy is used so that the target needs no
// alignment.
void Put32(dynamic_array<uint8_t>& out, uint32_t value)
{
    const size_t at = out.size();
    out.resize_uninitialized(at + 4);
    memcpy(out.data() + at, &value, 4);
}
// Writes the unpadded length, then the bytes filled up with zeros to a multiple of four.
// "FOG_LINEAR" gives the length 10 and 12 bytes; an empty string gives a zero length and nothing
// more.
void PutBytes(dynamic_array<uint8_t>& out, const std::string& bytes)
{
    Put32(out, static_cast<uint32_t>(bytes.size()));
    const size_t at = out.size();
    out.resize_uninitialized(at + ((bytes.size() + 3) & ~size_t(3)));
    // Zeroing comes before the copy, so the padding has a fixed content and the text is not wiped.
    memset(out.data() + at, 0, out.size() - at);
    memcpy(out.data() + at, bytes.data(), bytes.size());
}

// One program-data entry: a GLSL ES text with its keywords, no stored parameters.
void AppendEntry(const std::vector<std::string>& keywords, const std::string& code, dynamic_array<uint8_t>& out)
{
    Put32(out, kBinarySubProgramMagic);
    // The same type number as m_GpuProgramType in the variant's record and as the accepted type in
    // the caps.
    Put32(out, 4);
    for (int32_t i = 0; i < 4; ++i)
        Put32(out, 0);
    // The count precedes the keywords, so it must equal the number of strings that follow. Every
    // piece of an entry is a multiple of four bytes long, which keeps the next entry's offset
    // aligned.
    Put32(out, static_cast<uint32_t>(keywords.size()));
    for (const std::string& k : keywords)
        PutBytes(out, k);
    PutBytes(out, code);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 1);
    PutBytes(out, "");
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
}

// One pass with five keyword pairs: 32 variants, each one entry of a program data of about 3 KiB texts,
// written through the engine's transfer with its LZ4 blob.
bool MakeThirtyTwoVariantShader(dynamic_array<uint8_t>& stored, ShaderBuiltPrograms& programs)
{
    // Bit k of the variant number switches on keyword k: variant 5 has DIRECTIONAL and
    // SHADOWS_DEPTH, variant 0 has none.
    const char* const kKeywords[5] = {"DIRECTIONAL", "FOG_LINEAR", "SHADOWS_DEPTH", "BENCH_A", "BENCH_B"};
    std::string body = "#version 300 es\nprecision highp float;\n";
    for (int32_t i = 0; i < 48; ++i)
        body += "uniform vec4 _Value" + std::to_string(i) + "; // lit by the main light, fogged linearly\n";
    body += "#ifdef VERTEX\nin vec4 in_POSITION0;\nvoid main() { gl_Position = in_POSITION0; }\n#endif\n";
    SerializedShader* form = OrvixNew<SerializedShader>(kMemShader);
    form->m_Name = "Bench/ThirtyTwo";
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    dynamic_array<uint8_t> data(kMemTempAlloc);
    // The data opens with the entry count and a table of offset and length pairs, written as zeros
    // and filled in as the entries are appended. It takes 4 + 64 * 4 = 260 bytes, so the first
    // entry starts at 260.
    Put32(data, 32);
    for (int32_t i = 0; i < 64; ++i)
        Put32(data, 0);
    for (uint32_t variant = 0; variant < 32; ++variant)
    {
        std::vector<std::string> keywords;
        std::string text, defines;
        for (int32_t k = 0; k < 5; ++k)
            if (variant & (1u << k))
            {
                keywords.push_back(kKeywords[k]);
                // Keywords are separated by single spaces, with none in front: variant 3 gives
                // "DIRECTIONAL FOG_LINEAR".
                text += (text.empty() ? "" : " ") + std::string(kKeywords[k]);
                defines += "#define " + std::string(kKeywords[k]) + " 1\n";
            }
        const uint32_t offset = static_cast<uint32_t>(data.size());
        // The first 16 characters are the #version line with its line break. GLSL wants that line
        // ahead of the code, so the defines are inserted right after it.
        AppendEntry(keywords, body.substr(0, 16) + defines + body.substr(16), data);
        const uint32_t length = static_cast<uint32_t>(data.size()) - offset;
        // Variant v has its offset at 4 + 8v and its length at 8 + 8v; for the last one these are
        // 252 and 256, ending where the entries begin. Offsets count from the start of the data,
        // table included.
        memcpy(data.data() + 4 + 8 * variant, &offset, 4);
        memcpy(data.data() + 8 + 8 * variant, &length, 4);
        SerializedSubProgram record;
        // Ties the record to its slot in the table above. Both stages use the same entry, as its
        // text serves them both.
        record.m_BlobIndex = variant;
        record.m_GpuProgramType = 4;
        KeywordSetFromText(text.c_str(), record.keywords);
        pass.programs[1].m_SubPrograms.push_back(record);
        pass.programs[2].m_SubPrograms.push_back(record);
    }
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    form->m_SubShaders.push_back(subShader);

    // The bound covers the worst case, so compression cannot run out of room; the blob is cut to
    // its real size afterwards.
    const int bound = LZ4_compressBound(static_cast<int>(data.size()));
    programs.blob.resize_uninitialized(static_cast<size_t>(bound));
    const int compressed = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(programs.blob.data()),
        static_cast<int>(data.size()), bound);
    if (compressed <= 0)
        return false;
    programs.blob.resize_uninitialized(static_cast<size_t>(compressed));
    // One platform with one compressed piece at offset 0, so each of these four lists gets a
    // single element and they stay parallel.
    programs.platforms.push_back(9);
    programs.offsets.push_back(0);
    programs.compressedLengths.push_back(static_cast<uint32_t>(compressed));
    programs.decompressedLengths.push_back(static_cast<uint32_t>(data.size()));
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
    shader->SetBuiltPrograms(programs);
    // The shader exists here just to be serialized: its bytes in stored are what the benchmark
    // loads, and the object itself is destroyed.
    const bool written = WriteValueToMemory(*shader, stored);
    DestroyObjectAndFree(shader);
    return written;
}

// Each iteration loads the stored shader from memory, destroys it, then decompresses the same blob
// on its own. The destruction falls between the two timed spans and counts for neither.
void BM_ShaderLoadVsRawLZ4(benchmark::State& state)
{
    EnsureBenchObjectModel();
    ResetGraphicsCaps();
    GetGraphicsCaps().gles.acceptedProgramTypes[0] = 4;
    GetGraphicsCaps().gles.acceptedProgramTypeCount = 1;
    RecordingDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    SetRenderThreadGfxDevice(&device);
    // The first variant's program is made at load: a plain one, so the device's own work stays out.
    SetGpuProgramFactory(kGpuProgramFamilyGL, &MakeProgram);
    dynamic_array<uint8_t> stored(kMemTempAlloc);
    ShaderBuiltPrograms programs;
    if (!MakeThirtyTwoVariantShader(stored, programs))
    {
        state.SkipWithError("the 32-variant shader could not be built");
        // The early return undoes the three global settings as well, because the device they refer
        // to ends with this function.
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        return;
    }
    // Sized once before timing, so the reference is the decompression alone with no allocation.
    std::vector<char> decompressed(programs.decompressedLengths[0]);
    double oursSeconds = 0, referenceSeconds = 0;
    bool kept = false;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        Shader* shader = ObjectProduce<Shader>();
        // A load is timed as a whole: making the object, reading its bytes and waking it.
        ReadValueFromMemory(*shader, stored.data(), stored.size());
        shader->AwakeFromLoad(kDidLoadFromDisk);
        auto t1 = Clock::now();
        // Checked after the clock has stopped. The flag is never reset, so a single load that
        // keeps either form makes the counter 1.
        kept |= shader->GetParsedForm() != nullptr || !shader->GetProgramData().empty();
        DestroyObjectAndFree(shader);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(programs.blob.data()), decompressed.data(),
            static_cast<int>(programs.compressedLengths[0]), static_cast<int>(decompressed.size())));
        auto t3 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t2, t3);
    }
    // Shows how much of a load the bare decompression would account for: 10 microseconds against a
    // load of 25 gives 0.4.
    state.counters["raw_lz4_vs_load"] = referenceSeconds / oursSeconds;
    // Both sides on their own, since a change of code layout can move either one.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["load_us"] = oursSeconds * 1e6 / iterations;
    state.counters["raw_lz4_us"] = referenceSeconds * 1e6 / iterations;
    state.counters["stored_form_kept"] = kept ? 1 : 0;
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    SetGfxDevice(nullptr);
    SetRenderThreadGfxDevice(nullptr);
}
BENCHMARK(BM_ShaderLoadVsRawLZ4)->Unit(benchmark::kMicrosecond);
} // namespace
