// Reading a 64 MiB LZ4 block stream through the engine's decompressor interface against calling
// LZ4_decompress_safe directly on the same blocks, measured in the same run. The interface should keep
// at least 0.8 of the raw throughput (speed_vs_raw_lz4 >= 0.8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <lz4.h>
#include <vector>

#include "Runtime/Serialization/Compression/Compression.h"

namespace
{
// Generates compressible text, packs it into independent LZ4 blocks once, and then decodes the
// whole set through two paths into the same output buffer. The benchmark swaps which path goes
// first on each iteration and credits each measured interval to the path that ran in it. A block
// that fails or decodes to the wrong size marks the run as an error after the loop.
struct Lz4BlockStream
{
    // 64 MiB divides into exactly 512 blocks of 128 KiB. Packing and decoding both assume full
    // blocks, so kTotal must stay a multiple of kBlock.
    static constexpr size_t kTotal = 64u << 20;
    static constexpr size_t kBlock = 0x20000; // the archive writer's chunk

    std::vector<std::vector<char>> blocks;
    std::vector<char> output;

    Lz4BlockStream()
    {
        // Text-like data: words from a small vocabulary with varying numbers, so LZ4 works for its ratio.
        static const char* const words[] = {"ring ", "tower ", "ball ", "level ", "score ", "platform ", "gap ", "bounce "};
        std::vector<char> data;
        data.reserve(kTotal);
        // A fixed seed gives the same data on every run. It must not be zero, because the xorshift
        // steps would then yield zero forever.
        uint32_t x = 2463534242u;
        while (data.size() < kTotal)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const char* w = words[x & 7];
            // The size is checked per character, so the text may stop in the middle of a word but
            // ends at exactly kTotal.
            while (*w && data.size() < kTotal)
                data.push_back(*w++);
            if ((x >> 8) % 3 == 0 && data.size() < kTotal)
                data.push_back(static_cast<char>('0' + (x >> 16) % 10));
        }
        for (size_t at = 0; at < kTotal; at += kBlock)
        {
            // Reserves LZ4's worst-case size, then trims to the bytes written, because the
            // decoders take the vector's size as the compressed length.
            std::vector<char> packed(LZ4_compressBound(static_cast<int>(kBlock)));
            int n = LZ4_compress_default(data.data() + at, packed.data(), static_cast<int>(kBlock), static_cast<int>(packed.size()));
            packed.resize(static_cast<size_t>(n));
            blocks.push_back(std::move(packed));
        }
        output.resize(kTotal);
    }
};

Lz4BlockStream& Stream()
{
    // Built on the first call and kept, so repeated runs of the benchmark skip the generation and
    // packing.
    static Lz4BlockStream stream;
    return stream;
}
} // namespace

static void BM_Lz4BlockStreamThroughInterface(benchmark::State& state)
{
    Lz4BlockStream& s = Stream();
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4, kMemFile);
    double oursSeconds = 0, rawSeconds = 0;
    bool ok = true;
    auto ours = [&] {
        char* out = s.output.data();
        for (const std::vector<char>& b : s.blocks)
        {
            // Both values are passed by pointer, so they are set afresh for each block; produced
            // goes in as the room available and is compared afterwards.
            uint64_t in = b.size(), produced = Lz4BlockStream::kBlock;
            ok &= decompressor->Decompress(b.data(), &in, out, &produced) && produced == Lz4BlockStream::kBlock;
            out += Lz4BlockStream::kBlock;
        }
        benchmark::ClobberMemory();
    };
    auto raw = [&] {
        char* out = s.output.data();
        for (const std::vector<char>& b : s.blocks)
        {
            // A malformed block returns a negative number, so the one comparison catches both
            // errors and short output.
            int n = LZ4_decompress_safe(b.data(), out, static_cast<int>(b.size()), static_cast<int>(Lz4BlockStream::kBlock));
            ok &= n == static_cast<int>(Lz4BlockStream::kBlock);
            out += Lz4BlockStream::kBlock;
        }
        benchmark::ClobberMemory();
    };
    bool oursFirst = true;
    for (auto _ : state)
    {
        // Alternate the order so that neither side always runs on caches the other warmed.
        auto t0 = std::chrono::steady_clock::now();
        oursFirst ? ours() : raw();
        auto t1 = std::chrono::steady_clock::now();
        oursFirst ? raw() : ours();
        auto t2 = std::chrono::steady_clock::now();
        double first = std::chrono::duration<double>(t1 - t0).count();
        double second = std::chrono::duration<double>(t2 - t1).count();
        // On the second iteration raw runs first, so first goes to rawSeconds and second to
        // oursSeconds.
        oursSeconds += oursFirst ? first : second;
        rawSeconds += oursFirst ? second : first;
        oursFirst = !oursFirst;
    }
    OrvixDelete(decompressor, kMemFile);
    if (!ok)
        state.SkipWithError("a block failed to decode");
    double bytes = static_cast<double>(state.iterations()) * Lz4BlockStream::kTotal;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ours_GBps"] = oursSeconds > 0 ? bytes / oursSeconds / 1e9 : 0;
    state.counters["raw_lz4_GBps"] = rawSeconds > 0 ? bytes / rawSeconds / 1e9 : 0;
    // If raw takes 8 ms and the interface 10 ms, this is 0.8.
    state.counters["speed_vs_raw_lz4"] = oursSeconds > 0 ? rawSeconds / oursSeconds : 0;
}
BENCHMARK(BM_Lz4BlockStreamThroughInterface)->Unit(benchmark::kMillisecond);
