// Stream read of 10 000 records of a 12-field script (numbers, a flag, a vector, a string) through its field
// command list, against a native class with the same fields read by the same BinaryStreamReader (goal:
// ratio_vs_ref >= 0.6). The script makes a new managed string per record; the native record reuses its buffer.
// ratio_vs_ref = reference time / our time, both measured in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"

namespace BenchScripts
{
// The stream is written from this class and read back by both sides, so the order and widths of
// its fields have to agree with NativeTwelve::Transfer. A field added here needs a line in the
// description below and a matching read there.
class Twelve : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Twelve, OrvixEngine::MonoBehaviour)
    int32_t a, b, c;
    float d, e, f;
    bool g;
    OrvixEngine::Vector3 h;
    mr::Ref<System::String> i;
    int32_t j, k;
    float l;
};
MR_DESCRIBE(Twelve, "BenchScripts.dll", "BenchScripts")
{
    MR_FIELD(a);
    MR_FIELD(b);
    MR_FIELD(c);
    MR_FIELD(d);
    MR_FIELD(e);
    MR_FIELD(f);
    MR_FIELD(g);
    MR_FIELD(h);
    MR_FIELD(i);
    MR_FIELD(j);
    MR_FIELD(k);
    MR_FIELD(l);
    MR_CTOR();
}
} // namespace BenchScripts

namespace
{
const int kRecords = 10000;

// The same fields natively, read leaf by leaf like the script's commands.
struct NativeTwelve
{
    int32_t a, b, c;
    float d, e, f;
    // One byte, the width the script's bool takes in the stream.
    uint8_t g;
    float hx, hy, hz;
    CoreString i;
    int32_t j, k;
    float l;
    template<class T>
    void Transfer(T& t)
    {
        t.Transfer(a, "a");
        t.Transfer(b, "b");
        t.Transfer(c, "c");
        t.Transfer(d, "d");
        t.Transfer(e, "e");
        t.Transfer(f, "f");
        t.Transfer(g, "g");
        // Six four-byte values put the flag at offset 24 of a record. The align steps over the
        // padding that follows it, so hx is not read from offset 25.
        t.Align();
        t.Transfer(hx, "x");
        t.Transfer(hy, "y");
        t.Transfer(hz, "z");
        t.Transfer(i, "i");
        t.Transfer(j, "j");
        t.Transfer(k, "k");
        t.Transfer(l, "l");
    }
};

struct Fixture
{
    MonoScriptCache* cache = nullptr;
    mr::Ref<BenchScripts::Twelve> instance;
    dynamic_array<uint8_t> stream{kMemTempAlloc};
    Fixture()
    {
        // The runtime and the thread come first because what follows creates managed classes, an
        // object and a string. The assemblies are named before the command tables and the class
        // cache are built.
        EnsureBenchObjectModel();
        mr::EnsureThreadAttached();
        UseBenchAssemblies({"OrvixEngine.CoreModule.dll", "BenchScripts.dll"});
        BuildManagedFieldCommandTables();
        cache = MonoScriptCacheCreate(BenchScripts::Twelve::StaticClass());
        instance = mr::New<BenchScripts::Twelve>();
        instance->a = 1;
        instance->g = true;
        instance->h = OrvixEngine::Vector3{1, 2, 3};
        // A string with characters in it, so that each record read has text to turn into a managed
        // string.
        instance->i = mr::Str("twelve");
        MemoryCacheWriter out(stream);
        BinaryStreamWriter writer(0);
        writer.SetCachedWriter(out);
        // The one instance is written again and again, which gives equal records back to back. The
        // key differs from the one used for reading in its transfer kind alone.
        for (int n = 0; n < kRecords; ++n)
            TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, instance.Get(), instance->klass, cache);
        // Writing must be completed before the benchmark takes the stream's data and size.
        writer.CompleteWriting();
    }
};

void ScriptFieldsStreamRead(benchmark::State& state)
{
    // Static, so the stream is built once, outside the timed parts, even though the library may
    // call this function several times to settle the iteration count.
    static Fixture fixture;
    NativeTwelve native = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CoreString(kMemTempAlloc), 0, 0, 0};
    using Clock = std::chrono::steady_clock;
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        {
            MemoryCacheReader cache(fixture.stream.data(), fixture.stream.size());
            BinaryStreamReader reader(0);
            reader.SetCachedReader(cache, 0, fixture.stream.size());
            for (int n = 0; n < kRecords; ++n)
                TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, fixture.instance.Get(),
                    fixture.instance->klass, fixture.cache);
            // Handing the result to the library keeps the reads from being optimised away. The
            // reader's construction is timed on both sides.
            benchmark::DoNotOptimize(reader.EndReading());
        }
        auto t1 = Clock::now();
        {
            MemoryCacheReader cache(fixture.stream.data(), fixture.stream.size());
            BinaryStreamReader reader(0);
            reader.SetCachedReader(cache, 0, fixture.stream.size());
            for (int n = 0; n < kRecords; ++n)
                native.Transfer(reader);
            benchmark::DoNotOptimize(reader.EndReading());
        }
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        // Manual time is given in seconds, hence the factor, and covers the script's pass alone.
        state.SetIterationTime(o * 1e-9);
    }
    // A ratio of summed times, not a mean of ratios: 3 ms for the reference against 5 ms for the
    // script gives 0.6.
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
    state.counters["records"] = kRecords;
}
BENCHMARK(ScriptFieldsStreamRead)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
