// The archive reader and writer against raw LZ4 on the same chunks, measured in the same run:
// - reading every node of a 16 MiB LZ4 archive through ArchiveStorageReader against LZ4_decompress_safe
//   of its blocks in a plain loop (read_vs_raw_lz4 >= 0.85), and four threads on different nodes
//   against one (four_threads_vs_one >= 3). On a loaded machine the four get less than a core each:
//   four_cpu_share is the part of their wall time they ran, four_cpu_vs_one their processor time against
//   the one thread's wall time (1 when sharing the reader costs nothing), so the ratio can be told from
//   the load;
// - packing with ArchiveStorageWriter against LZ4_compress_default over the same chunks
//   (pack_vs_raw_lz4 >= 0.95).
#include <benchmark/benchmark.h>

#include <chrono>
#include <atomic>
#include <ctime>
#include <cstdlib>
#include <lz4.h>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "bench/BenchObjectModel.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr size_t kTotal = 16u << 20;
constexpr size_t kNodes = 16;
constexpr uint32_t kChunk = 0x20000;

struct BenchArchive
{
    std::vector<char> data;
    BenchScratchFile scratch{"data.orvix3d"};
    std::string path = scratch.path;
    std::vector<std::vector<char>> blocks;

    BenchArchive()
    {
        static const char* const words[] = {"ring ", "tower ", "ball ", "level ", "score ", "platform ", "gap ", "bounce "};
        data.reserve(kTotal);
        uint32_t x = 2463534242u;
        while (data.size() < kTotal)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            for (const char* w = words[x & 7]; *w && data.size() < kTotal; ++w)
                data.push_back(*w);
            if ((x >> 8) % 3 == 0 && data.size() < kTotal)
                data.push_back(static_cast<char>('0' + (x >> 16) % 10));
        }
        if (GetFileSystem() == nullptr)
            CreateFileSystem();
        ArchiveBuildSettings settings;
        settings.blocksAtEnd = true;
        ArchiveStorageWriter writer(settings);
        for (size_t i = 0; i < kNodes; ++i)
        {
            const std::string name = "node" + std::to_string(i);
            writer.AddFile(name.c_str(), data.data() + i * (kTotal / kNodes), kTotal / kNodes);
        }
        if (!writer.WriteToFile(path.c_str()))
            abort();
        for (size_t at = 0; at < kTotal; at += kChunk)
        {
            std::vector<char> packed(LZ4_compressBound(static_cast<int>(kChunk)));
            const int n = LZ4_compress_default(data.data() + at, packed.data(), static_cast<int>(kChunk), static_cast<int>(packed.size()));
            packed.resize(static_cast<size_t>(n));
            blocks.push_back(std::move(packed));
        }
    }
};

BenchArchive& Archive()
{
    static BenchArchive archive;
    return archive;
}

// Each node read front to back in 64 KiB pieces, the way a serialized file is read through the file system.
bool ReadNodes(ArchiveStorageReader& reader, size_t first, size_t step, std::vector<char>& buffer)
{
    bool ok = true;
    for (size_t i = first; i < reader.GetNodes().size(); i += step)
    {
        const ArchiveNode& node = reader.GetNodes()[i];
        for (uint64_t at = 0; at < node.size; at += buffer.size())
        {
            uint64_t read = 0;
            const uint64_t want = std::min<uint64_t>(buffer.size(), node.size - at);
            ok &= reader.Read(node.offset + at, want, buffer.data(), &read) && read == want;
        }
    }
    benchmark::ClobberMemory();
    return ok;
}

// Four threads that each read every fourth node, one round each time Run is called. Between rounds they
// poll a round counter, yielding the processor to any other work (woken from a condition variable instead,
// they were off a processor for a third of a round of 5-6 ms on this machine's virtual processors), so a
// round begins for all four at once.
class FourReaders
{
public:
    struct Round
    {
        bool ok;
        double cpuSeconds;
    };

    explicit FourReaders(ArchiveStorageReader& reader)
        : m_Reader(reader)
    {
        for (size_t t = 0; t < 4; ++t)
            m_Threads.emplace_back([this, t] { Loop(t); });
    }

    Round Run()
    {
        m_Done.store(0, std::memory_order_relaxed);
        m_Failed.store(false, std::memory_order_relaxed);
        m_Round.fetch_add(1, std::memory_order_release);
        while (m_Done.load(std::memory_order_acquire) != 4)
            Pause();
        double cpu = 0;
        for (double c : m_Cpu)
            cpu += c;
        return Round{!m_Failed.load(std::memory_order_relaxed), cpu};
    }

    void Stop()
    {
        m_Stop.store(true, std::memory_order_release);
        m_Round.fetch_add(1, std::memory_order_release);
        for (std::thread& t : m_Threads)
            t.join();
        m_Threads.clear();
    }

    ~FourReaders()
    {
        if (!m_Threads.empty())
            Stop();
    }

private:
    static void Pause() { __builtin_ia32_pause(); }

    void Loop(size_t first)
    {
        std::vector<char> own(65536);
        uint64_t seen = 0;
        for (;;)
        {
            uint64_t round;
            while ((round = m_Round.load(std::memory_order_acquire)) == seen)
                std::this_thread::yield();
            seen = round;
            if (m_Stop.load(std::memory_order_acquire))
                return;
            timespec a, b;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            if (!ReadNodes(m_Reader, first, 4, own))
                m_Failed.store(true, std::memory_order_relaxed);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            m_Cpu[first] = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
            m_Done.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    ArchiveStorageReader& m_Reader;
    std::vector<std::thread> m_Threads;
    alignas(64) std::atomic<uint64_t> m_Round{0};
    alignas(64) std::atomic<int> m_Done{0};
    std::atomic<bool> m_Failed{false}, m_Stop{false};
    double m_Cpu[4] = {};
};
} // namespace

static void BM_ArchiveReadEveryNode(benchmark::State& state)
{
    BenchArchive& a = Archive();
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    if (reader->ReadHeader(a.path.c_str()) != 0)
    {
        state.SkipWithError("the archive did not open");
        return;
    }
    std::vector<char> buffer(65536), output(kTotal);
    double oursSeconds = 0, rawSeconds = 0, fourSeconds = 0, cpuSeconds = 0;
    bool ok = true;

    // The four readers start, and take their buffers, before the first timed round and wait between rounds,
    // so that the timed part holds their reads and neither the threads' start nor their join.
    FourReaders four(*reader);
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        ok &= ReadNodes(*reader, 0, 1, buffer);
        auto t1 = Clock::now();
        char* out = output.data();
        for (const std::vector<char>& b : a.blocks)
        {
            ok &= LZ4_decompress_safe(b.data(), out, static_cast<int>(b.size()), static_cast<int>(kChunk)) == static_cast<int>(kChunk);
            out += kChunk;
        }
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        const FourReaders::Round round = four.Run();
        auto t3 = Clock::now();
        ok &= round.ok;
        cpuSeconds += round.cpuSeconds;
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
        fourSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    four.Stop();
    reader->ReleaseFile();
    reader->Release();
    if (!ok)
        state.SkipWithError("a read failed");
    const double bytes = static_cast<double>(state.iterations()) * kTotal;
    state.counters["ours_GBps"] = bytes / oursSeconds / 1e9;
    state.counters["raw_lz4_GBps"] = bytes / rawSeconds / 1e9;
    state.counters["read_vs_raw_lz4"] = rawSeconds / oursSeconds;
    state.counters["four_threads_vs_one"] = oursSeconds / fourSeconds;
    state.counters["four_cpu_vs_one"] = cpuSeconds / oursSeconds;
    state.counters["four_cpu_share"] = cpuSeconds / (4 * fourSeconds);
}
BENCHMARK(BM_ArchiveReadEveryNode)->Unit(benchmark::kMillisecond);

static void BM_ArchivePack(benchmark::State& state)
{
    BenchArchive& a = Archive();
    ArchiveBuildSettings settings;
    settings.blocksAtEnd = true;
    dynamic_array<uint8_t> out(kMemTempAlloc);
    std::vector<char> packed(LZ4_compressBound(static_cast<int>(kChunk)));
    double oursSeconds = 0, rawSeconds = 0;
    bool ok = true;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        {
            ArchiveStorageWriter writer(settings);
            writer.AddFile("data", a.data.data(), a.data.size());
            ok &= writer.Finish(out);
        }
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        size_t total = 0;
        for (size_t at = 0; at < kTotal; at += kChunk)
            total += static_cast<size_t>(
                LZ4_compress_default(a.data.data() + at, packed.data(), static_cast<int>(kChunk), static_cast<int>(packed.size())));
        benchmark::DoNotOptimize(total);
        auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    if (!ok)
        state.SkipWithError("packing failed");
    state.counters["pack_vs_raw_lz4"] = rawSeconds / oursSeconds;
}
BENCHMARK(BM_ArchivePack)->Unit(benchmark::kMillisecond);
