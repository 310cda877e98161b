// The shell's two hot loops. The keyboard's emoji test over 1 MiB of typed text against a plain loop of
// ICU's emoji property over the same code points; 10 000 game service completions queued from a worker
// and drained one per frame against a std::deque under a std::mutex carrying the same entries.
// ratio_vs_* = reference time / our time (same iterations).
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "Classes/UI/KeyboardDelegate.h"
#include "Modules/GameCenter/GameCenter.h"
#include "bench/BenchTiming.h"

namespace
{
typedef std::chrono::steady_clock Clock;

// Words as people type them: mostly ASCII, some accented letters, a little CJK, punctuation, no emoji
// (an emoji would end both scans early).
std::u16string TypedText(size_t bytes)
{
    static const char16_t* const kWords[] = {u"tower ", u"ring ", u"Gr\u00FC\u00DFe, ", u"na\u00EFve ", u"\u5854 ", u"level 12! ", u"caf\u00E9. ",
                                             u"\u00C5ngstr\u00F6m ", u"drop the ball? ", u"\u0444\u0438\u043D\u0438\u0448 "};
    std::u16string text;
    for (size_t i = 0; text.size() * sizeof(char16_t) < bytes; ++i)
        text += kWords[(i * 7) % (sizeof(kWords) / sizeof(kWords[0]))];
    return text;
}

bool IcuHasEmoji(const std::u16string& text)
{
    const UChar* s = reinterpret_cast<const UChar*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;)
    {
        UChar32 c;
        U16_NEXT(s, i, n, c);
        if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION))
            return true;
    }
    return false;
}
} // namespace

static void BM_KeyboardEmojiTest(benchmark::State& state)
{
    const std::u16string text = TypedText(1 << 20);
    double ours = 0, reference = 0;
    bool found = false;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        found |= StringContainsEmoji(text);
        const Clock::time_point t1 = Clock::now();
        found |= IcuHasEmoji(text);
        const Clock::time_point t2 = Clock::now();
        ours += Seconds(t0, t1);
        reference += Seconds(t1, t2);
    }
    benchmark::DoNotOptimize(found);
    state.counters["emoji_found"] = found ? 1 : 0;
    state.counters["ours_MiB_per_s"] = ours > 0 ? static_cast<double>(state.iterations()) * text.size() * sizeof(char16_t) / (1 << 20) / ours : 0;
    state.counters["ratio_vs_icu"] = ours > 0 ? reference / ours : 0;
}
BENCHMARK(BM_KeyboardEmojiTest)->Unit(benchmark::kMillisecond);

namespace
{
constexpr int kCompletions = 10000;

struct ReferenceEntry
{
    const char* method;
    GameCenterArguments arguments;
};
} // namespace

static void BM_GameCenterCompletionDrain(benchmark::State& state)
{
    GameCenterCallbackQueue& queue = GameCenterCallbackQueue::Get();
    queue.Clear();
    double ours = 0, reference = 0;
    size_t kept = 0;
    for (auto _ : state)
    {
        // Completions arrive from the kit's worker while nothing drains; each frame then takes one. Each is a
        // score report's completion without a callback, so the platform's wrapper runs and invokes nothing.
        const Clock::time_point t0 = Clock::now();
        std::thread([] {
            for (int i = 0; i < kCompletions; ++i)
                QueueGameCenterCallback("ScoreCallbackWrapper", {GameCenterObject(nullptr), GameCenterBool((i & 1) == 0)});
        }).join();
        while (queue.DrainOne())
        {
        }
        const Clock::time_point t1 = Clock::now();
        kept += queue.Size();

        std::deque<ReferenceEntry> entries;
        std::mutex mutex;
        int64_t delivered = 0;
        std::thread([&] {
            for (int i = 0; i < kCompletions; ++i)
            {
                ReferenceEntry entry{"ScoreCallbackWrapper", {GameCenterObject(nullptr), GameCenterBool((i & 1) == 0)}};
                std::lock_guard<std::mutex> lock(mutex);
                entries.push_back(std::move(entry));
            }
        }).join();
        for (;;)
        {
            ReferenceEntry entry;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (entries.empty())
                    break;
                entry = std::move(entries.front());
                entries.pop_front();
            }
            delivered += entry.arguments[1].value;
        }
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(delivered);
        ours += Seconds(t0, t1);
        reference += Seconds(t1, t2);
    }
    state.counters["kept_after_delivery"] = static_cast<double>(kept);
    state.counters["ratio_vs_deque"] = ours > 0 ? reference / ours : 0;
}
BENCHMARK(BM_GameCenterCompletionDrain)->Unit(benchmark::kMillisecond);
