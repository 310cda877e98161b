// JSON read of a 1 MiB document into records through the JSON transfer (in-situ parse + walk) against
// RapidJSON's own DOM parse of the same text. ratio_vs_ref = reference time / our time (same iterations).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"

namespace
{
struct Entry
{
    // The macro and the template Transfer below let one field list serve whichever transfer class
    // is passed in. The names given here must match the keys that MakeDocument writes.
    ORVIX_DECLARE_SERIALIZE(Entry)
    CoreString m_Name;
    int32_t m_Level = 0;
    float m_Score = 0;
    bool m_Enabled = false;
    dynamic_array<int32_t> m_Values;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Level, "m_Level");
        transfer.Transfer(m_Score, "m_Score");
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Transfer(m_Values, "m_Values");
    }
};

std::string MakeDocument()
{
    std::string text = "{\"m_Entries\":[";
    // An entry takes well under 200 bytes, so stopping 200 short lets the last one and the closing
    // brackets fit below 1 MiB.
    for (int i = 0; text.size() < (1u << 20) - 200; ++i)
    {
        if (i)
            text += ",";
        // For i = 3 this gives level 3, score 0.750000 and enabled true. Levels wrap after 96.
        text += "{\"m_Name\":\"entry number " + std::to_string(i) + "\",\"m_Level\":" + std::to_string(i % 97) +
                ",\"m_Score\":" + std::to_string(i * 0.25) + ",\"m_Enabled\":" + (i % 2 ? "true" : "false") +
                ",\"m_Values\":[1,2,3,4,5,6,7,8]}";
    }
    text += "]}";
    return text;
}

void JsonReadDocument(benchmark::State& state)
{
    // As in the player: the labelled allocators and the main thread's temp stack are set up.
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    const std::string text = MakeDocument();
    // One byte more than the text, for the terminating zero that the copy below brings along.
    std::vector<char> buffer(text.size() + 1);
    using Clock = std::chrono::steady_clock;
    double oursNs = 0, referenceNs = 0;
    size_t entries = 0;
    for (auto _ : state)
    {
        // The in-situ parse writes into its buffer, so each iteration needs a fresh copy, made
        // before the clock starts.
        memcpy(buffer.data(), text.c_str(), text.size() + 1);
        auto t0 = Clock::now();
        {
            // The inner scope destroys the list and the error string before t1, so teardown is
            // timed here as it is for the DOM document below.
            CoreString error;
            JsonTransferReader* reader = JsonTransferReader::CreateFromText(buffer.data(), error, 0);
            dynamic_array<Entry> list(kMemTempAlloc);
            reader->Transfer(list, "m_Entries");
            entries = list.size();
            JsonTransferReader::Destroy(reader);
        }
        auto t1 = Clock::now();
        {
            rapidjson::Document document;
            document.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
            benchmark::DoNotOptimize(document.IsObject());
        }
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        // Only our span is reported as the iteration's time, so copying and the reference parse
        // don't count.
        state.SetIterationTime(o * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    // Bytes per nanosecond times 1000 is MB per second: 1 byte/ns gives 1000.
    state.counters["ours_MBps"] = text.size() * n / oursNs * 1e3;
    state.counters["ref_MBps"] = text.size() * n / referenceNs * 1e3;
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
}
}

BENCHMARK(JsonReadDocument)->UseManualTime()->Unit(benchmark::kMillisecond);
