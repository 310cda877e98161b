// Scanning the cross-promotion's cache of 200 creatives (the list of cached videos, their cache keys and the
// stale check against the creatives) against a plain std::filesystem walk doing the same work, measured in
// the same run. ratio_vs_plain is the scan rate of ours over that of the plain walk (goal: >= 0.8).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_set>

#include "Game/MerrowKit/CrossPromoRecords.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "bench/BenchTiming.h"

namespace
{
namespace fs = std::filesystem;
constexpr int kCreatives = 200;

void BM_CrossPromoCacheScanVsFilesystemWalk(benchmark::State& state)
{
    mr::EnsureThreadAttached();
    const fs::path folder = fs::temp_directory_path() / ("bench-crosspromo-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    mr::Ref<MerrowKit::List<MerrowKit::CrossPromoCreative>> creatives = mr::New<MerrowKit::List<MerrowKit::CrossPromoCreative>>();
    std::unordered_set<std::string> plainKeys;
    for (int i = 0; i < kCreatives; ++i)
    {
        // Ten folders; one creative in ten is no longer in the configuration, so its file is stale.
        const std::string video = "promo" + std::to_string(i % 10) + "/creative" + std::to_string(i) + ".webm";
        fs::create_directories(folder / video.substr(0, video.find('/')));
        std::ofstream(folder / video) << "webm";
        if (i % 10 == 9)
            continue;
        mr::Ref<MerrowKit::CrossPromoCreative> c = mr::New<MerrowKit::CrossPromoCreative>();
        c->Video = mr::Str(video);
        creatives->Add(c);
        plainKeys.insert(MerrowKit::CrossPromoData::CacheKeyOf(video));
    }
    MerrowKit::CreativeCache::Folder = mr::Str(folder.string());
    double oursSeconds = 0, plainSeconds = 0;
    size_t oursStale = 0, plainStale = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        oursStale = MerrowKit::CreativeCache::StaleFiles(creatives).size();
        const auto t1 = std::chrono::steady_clock::now();
        // The plain walk: the files under the folder of the pattern's extension, keyed by the path under it.
        std::unordered_set<std::string> used;
        for (int32_t i = 0; i < creatives->get_Count(); ++i)
            used.insert(MerrowKit::CrossPromoData::CacheKeyOf(creatives->get_Item(i)->Video->ToUtf8()));
        plainStale = 0;
        const std::string prefix = folder.string() + "/";
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        {
            if (!e.is_regular_file() || e.path().extension() != ".webm")
                continue;
            const std::string path = e.path().string();
            plainStale += used.count(MerrowKit::CrossPromoData::CacheKeyOf(std::string_view(path).substr(prefix.size()))) ? 0 : 1;
        }
        const auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        plainSeconds += Seconds(t1, t2);
        benchmark::DoNotOptimize(oursStale);
        benchmark::DoNotOptimize(plainStale);
    }
    if (oursStale != plainStale || oursStale != static_cast<size_t>(kCreatives / 10))
        state.SkipWithError("the scans disagree");
    state.counters["ours_scans_per_s"] = oursSeconds > 0 ? state.iterations() / oursSeconds : 0;
    state.counters["plain_scans_per_s"] = plainSeconds > 0 ? state.iterations() / plainSeconds : 0;
    state.counters["ratio_vs_plain"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
    MerrowKit::CreativeCache::Folder = nullptr;
    fs::remove_all(folder);
}
BENCHMARK(BM_CrossPromoCacheScanVsFilesystemWalk)->Unit(benchmark::kMicrosecond);
} // namespace
