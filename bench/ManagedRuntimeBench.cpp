// The managed runtime against its native references, measured in the same run: small-object allocation
// against malloc/free of the same size, a two-argument call through the invoke entry point against a
// direct C++ call, method look-up by name (each time, and through a cached pointer), and the start-up check of
// the metadata file against reading and hashing the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace BenchScripts
{
// A small managed object with two integers and a reference, used as the allocation unit, the call
// target and the look-up subject. The empty methods give the look-up by name other entries to tell
// apart from Update.
class Small : public System::Object
{
    MR_CLASS(Small, System::Object)
    int32_t a;
    int32_t b;
    mr::Ref<Small> next;
    // Reads a field as well as the arguments, so the call really depends on the instance.
    int32_t Add(int32_t x, int32_t y) { return x + y + a; }
    void M00() {}
    void M01() {}
    void M02() {}
    void M03() {}
    void M04() {}
    void M05() {}
    void M06() {}
    void M07() {}
    void Update() {}
};
} // namespace BenchScripts

// Describes the class to the runtime. Add and Update are found by name in the benchmarks below, so
// renaming or removing them here means changing those look-ups too.
MR_DESCRIBE(BenchScripts::Small, "BenchScripts.dll", "BenchScripts")
{
    MR_FIELD(a);
    MR_FIELD(b);
    MR_FIELD(next);
    MR_METHOD(M00);
    MR_METHOD(M01);
    MR_METHOD(M02);
    MR_METHOD(M03);
    MR_METHOD(M04);
    MR_METHOD(M05);
    MR_METHOD(M06);
    MR_METHOD(M07);
    MR_METHOD(Add);
    MR_METHOD(Update);
}

namespace
{
using BenchScripts::Small;
using Clock = std::chrono::steady_clock;
// Operations per timed batch in the allocation, invoke and look-up benchmarks; their counters
// divide by it.
constexpr int kManagedBatch = 64;


// Our side times allocation alone, while the reference times malloc together with free, since
// managed code has no matching release step.
void BM_ManagedAllocationVsMalloc(benchmark::State& state)
{
    mr::EnsureThreadAttached();
    void* blocks[kManagedBatch];
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < kManagedBatch; ++i)
            blocks[i] = mr::New<Small>().Get();
        benchmark::DoNotOptimize(blocks);
        ours += Seconds(t0);

        t0 = Clock::now();
        // Uses the C++ size of the same class, so both sides ask for an object of equal size.
        for (int i = 0; i < kManagedBatch; ++i)
            blocks[i] = malloc(sizeof(Small));
        // Makes the pointers count as used between malloc and free; otherwise the compiler may
        // remove the pair altogether.
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kManagedBatch; ++i)
            free(blocks[i]);
        reference += Seconds(t0);
    }
    state.counters["managed_ns"] = ours * 1e9 / (static_cast<double>(state.iterations()) * kManagedBatch);
    state.counters["malloc_free_ns"] = reference * 1e9 / (static_cast<double>(state.iterations()) * kManagedBatch);
    // Our time over the reference, so lower is better here: 20 ns against 40 ns gives 0.5.
    state.counters["ratio_vs_malloc"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ManagedAllocationVsMalloc);

// Kept out of line so that the reference pays for a real call.
__attribute__((noinline)) int32_t DirectAdd(Small* s, int32_t x, int32_t y) { return s->Add(x, y); }

void BM_InvokeVsDirectCall(benchmark::State& state)
{
    mr::EnsureThreadAttached();
    mr::Ref<Small> s = mr::New<Small>();
    const mr::Method* add = Small::StaticClass()->FindMethod("Add");
    int32_t x = 1, y = 2;
    // Invoke takes the address of each argument, so x and y must outlive the loop.
    void* args[] = {&x, &y};
    // A volatile pointer is loaded again for each call, which stops the compiler from resolving
    // the target and folding the addition.
    int32_t (*volatile direct)(Small*, int32_t, int32_t) = &DirectAdd;
    double ours = 0, reference = 0;
    int64_t sum = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < kManagedBatch; ++i)
        {
            // Reset for each call, so an exception from one call can't carry over into the next.
            System::Exception* e = nullptr;
            // The result comes back as an object and is unboxed here, so the measured time covers
            // returning the value as well as the call.
            sum += mr::Unbox<int32_t>(mr::Invoke(add, s.Get(), args, &e));
        }
        ours += Seconds(t0);
        t0 = Clock::now();
        for (int i = 0; i < kManagedBatch; ++i)
            sum += direct(s.Get(), x, y);
        reference += Seconds(t0);
    }
    benchmark::DoNotOptimize(sum);
    double calls = static_cast<double>(state.iterations()) * kManagedBatch;
    state.counters["invoke_ns"] = ours * 1e9 / calls;
    state.counters["direct_ns"] = reference * 1e9 / calls;
    // The difference, not a ratio: 50 ns invoked and 2 ns direct give 48 ns of overhead.
    state.counters["overhead_ns"] = (ours - reference) * 1e9 / calls;
}
BENCHMARK(BM_InvokeVsDirectCall);

void BM_MethodLookupByName(benchmark::State& state)
{
    mr::Class* klass = Small::StaticClass();
    // Static, so the pointer survives when the library runs this function again, and the cached
    // path looks the name up only once per process.
    static const mr::Method* s_Cached = nullptr;
    double cold = 0, cached = 0;
    const mr::Method* found = nullptr;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < kManagedBatch; ++i)
        {
            found = klass->FindMethod("Update");
            // Forces a result on each pass; without it the loop could shrink to a single look-up
            // or load.
            benchmark::DoNotOptimize(found);
        }
        cold += Seconds(t0);
        t0 = Clock::now();
        for (int i = 0; i < kManagedBatch; ++i)
        {
            // The null test stays inside the timed loop because a call site that caches its
            // pointer pays for it each time.
            if (s_Cached == nullptr)
                s_Cached = klass->FindMethod("Update");
            found = s_Cached;
            benchmark::DoNotOptimize(found);
        }
        cached += Seconds(t0);
    }
    double lookups = static_cast<double>(state.iterations()) * kManagedBatch;
    state.counters["by_name_ns"] = cold * 1e9 / lookups;
    state.counters["cached_ns"] = cached * 1e9 / lookups;
    state.counters["ratio_by_name_vs_cached"] = cached > 0 ? cold / cached : 0;
}
BENCHMARK(BM_MethodLookupByName);

// The check every start pays: read, hash, compare with the program's descriptors and collect the literals.
void BM_MetadataCheckVsReadAndHash(benchmark::State& state)
{
    // Static, so repeated runs of this function share one scratch file, which the code below
    // writes afresh before timing.
    static BenchScratchFile file("global-metadata.dat");
    std::string error;
    // Writing is setup and isn't timed. If it fails, the benchmark is skipped with the runtime's
    // own message.
    if (!mr::WriteMetadataFile(file.path.c_str(), error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::string> literals;
    std::string bytes;
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        if (!mr::CheckMetadataFile(file.path.c_str(), error, &literals))
        {
            // After reporting an error the loop must be left, so the counters below are not set.
            state.SkipWithError(error.c_str());
            return;
        }
        ours += Seconds(t0);

        t0 = Clock::now();
        // Empties the string for the next read, and the size after the last iteration gives
        // file_kb.
        bytes.clear();
        if (FILE* f = fopen(file.path.c_str(), "rb"))
        {
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
                bytes.append(buffer, n);
            fclose(f);
        }
        uint64_t h = 1469598103934665603ull;
        // Xor and then multiply, with unsigned wraparound. Each byte depends on the result of the
        // one before, so the hash runs strictly in order.
        for (unsigned char c : bytes)
            h = (h ^ c) * 1099511628211ull;
        benchmark::DoNotOptimize(h);
        reference += Seconds(t0);
    }
    const double n = static_cast<double>(state.iterations());
    // Microseconds per check, although the benchmark's own time column is set to milliseconds.
    state.counters["check_us"] = ours * 1e6 / n;
    state.counters["read_hash_us"] = reference * 1e6 / n;
    state.counters["file_kb"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["ratio_vs_read_hash"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_MetadataCheckVsReadAndHash)->Unit(benchmark::kMillisecond);
} // namespace
