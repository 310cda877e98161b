// 10 000 custom events, each serialised to its compact JSON line and grouped into blocks of 50 lines as the
// event blocks queue them, against RapidJSON's Writer writing the same objects into the same blocks.
// ratio_vs_rapidjson = reference time / our time (same iterations).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Modules/Networking/Analytics/OrvixAnalytics.h"
#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
constexpr int kEvents = 10000;
constexpr int kEventsPerBlock = 50;

using OrvixEngine::Analytics::UserCustomEvent;

// The caller owns the events and deletes them. Level and seconds vary from event to event: event
// 41 carries level 1 and seconds 20.5.
std::vector<UserCustomEvent*> MakeEvents()
{
    std::vector<UserCustomEvent*> events;
    for (int i = 0; i < kEvents; ++i)
    {
        UserCustomEvent* e = new UserCustomEvent("level_complete");
        e->ts = 1700000000000 + i;
        e->AddInt32("level", i % 40);
        e->AddDouble("seconds", i * 0.5);
        // 11 is the length of the text without its terminator.
        e->AddString("tower", "north spire", 11);
        events.push_back(e);
    }
    return events;
}

// The keys are spelled out by hand and the parameters looked up by name, so a change to the events
// in MakeEvents has to be repeated here.
void WriteReference(const UserCustomEvent& e, rapidjson::Writer<rapidjson::StringBuffer>& w)
{
    w.StartObject();
    w.Key("type");
    w.String("analytics.custom.v1");
    w.Key("msg");
    w.StartObject();
    w.Key("ts");
    w.Int64(e.ts);
    w.Key("name");
    w.String(e.customName.c_str());
    w.Key("custom_params");
    w.StartObject();
    w.Key("level");
    w.Int(e.parameters.at("level").value.i32);
    w.Key("seconds");
    w.Double(e.parameters.at("seconds").value.f64);
    w.Key("tower");
    w.String(e.parameters.at("tower").text.c_str());
    w.EndObject();
    w.EndObject();
    w.EndObject();
}

void AnalyticsCustomEventBlocks(benchmark::State& state)
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    const std::vector<UserCustomEvent*> events = MakeEvents();
    using Clock = std::chrono::steady_clock;
    double oursNs = 0, referenceNs = 0;
    size_t oursBytes = 0, referenceBytes = 0;
    for (auto _ : state)
    {
        // The inner scope closes before t1, so freeing the blocks counts as measured time; the
        // reference's scope does the same.
        auto t0 = Clock::now();
        {
            std::vector<CoreString> blocks;
            CoreString line;
            for (int i = 0; i < kEvents; ++i)
            {
                // Event 0 opens the first block, so back() has a block to refer to; events 50, 100
                // and so on open the next, 200 blocks in all.
                if (i % kEventsPerBlock == 0)
                    blocks.emplace_back();
                OrvixEngine::CloudWebService::SerializeEvent(*events[static_cast<size_t>(i)], line, 1, "analytics");
                blocks.back() += line;
                blocks.back() += "\n";
            }
            // Starts again on each iteration, so the counter reports the bytes of one pass, not
            // their sum over the run.
            oursBytes = 0;
            for (const CoreString& b : blocks)
                oursBytes += b.size();
        }
        auto t1 = Clock::now();
        {
            std::vector<std::string> blocks;
            rapidjson::StringBuffer buffer;
            for (int i = 0; i < kEvents; ++i)
            {
                if (i % kEventsPerBlock == 0)
                    blocks.emplace_back();
                // Clear keeps the buffer's memory for the next event, while the writer is made
                // anew because it tracks the state of a single root object.
                buffer.Clear();
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                WriteReference(*events[static_cast<size_t>(i)], writer);
                blocks.back().append(buffer.GetString(), buffer.GetSize());
                blocks.back() += "\n";
            }
            referenceBytes = 0;
            for (const std::string& b : blocks)
                referenceBytes += b.size();
        }
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        // Only our half is reported, converted from nanoseconds to seconds; UseManualTime on the
        // registration makes the library use this value, which keeps the reference's half out of
        // the benchmark's time.
        state.SetIterationTime(o * 1e-9);
    }
    for (UserCustomEvent* e : events)
        delete e;
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_bytes"] = static_cast<double>(oursBytes);
    state.counters["ref_bytes"] = static_cast<double>(referenceBytes);
    // At 5 ms per iteration this gives 10000 / 5e6 * 1e9, or 2 million events per second.
    state.counters["ours_events_per_s"] = kEvents * n / oursNs * 1e9;
    // Both sums cover the same iterations, so their count cancels out; a value above 1 means ours
    // is faster.
    state.counters["ratio_vs_rapidjson"] = referenceNs / oursNs;
}
} // namespace

BENCHMARK(AnalyticsCustomEventBlocks)->UseManualTime()->Unit(benchmark::kMillisecond);
