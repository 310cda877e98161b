// The game's own scripts, each beside its reference measured in the same iterations:
// - building the level-90 tower against instantiating the same prefabs at the same poses in a plain loop
//   (goal: ratio_vs_ref >= 0.9);
// - one frame of the game's updates (drag, ball and level, themes, camera) on a 60-ring tower: managed bytes
//   allocated per frame after the warm-up (goal: bytes_per_frame 0);
// - loading a 500-line text table against matching its lines with PCRE2 directly (goal: ratio_vs_ref >= 0.8).
// ratio_vs_ref = reference time / our time.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "Game/Core/CameraFollow.h"
#include "Game/Core/GameFlow.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Themes.h"
#include "Game/Core/TowerBuilder.h"
#include "Host/ManagedRuntime/Heap.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Host/ManagedRuntime/Metadata.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;
using mr::Ref;
typedef System::Collections::Generic::List<OrvixEngine::GameObject> ObjectList;
typedef System::Collections::Generic::List<int32_t> IntList;

// The managed runtime with the game's assembly, and the managers its scripts read.
bool EnsureGameScripts(benchmark::State& state)
{
    static const bool started = [] {
        EnsureBenchLoading();
        static BenchScratchFile metadata("global-metadata.dat");
        // The preferences the scripts read and write stay in the scratch folder.
        setenv("ORVIX_SANDBOX", metadata.folder.c_str(), 0);
        std::string error;
        if (!mr::WriteMetadataFile(metadata.path.c_str(), error))
            return false;
        // The engine's assembly opens from a file of its name in the managed folder.
        const std::string managed = metadata.folder + "/Managed";
        std::filesystem::create_directories(managed);
        if (FILE* facade = fopen((managed + "/OrvixEngine.dll").c_str(), "wb"))
            fclose(facade);
        if (!mr::IsInitialized() && !MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr))
            return false;
        mr::EnsureThreadAttached();
        MonoManager* manager = GetMonoManagerPtr() ? GetMonoManagerPtr() : ObjectProduce<MonoManager>();
        manager->m_AssemblyNames.clear();
        for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "OrvixEngine.PhysicsModule.dll", "Game.dll"})
            manager->m_AssemblyNames.push_back(CoreString(name));
        JsonSerializationModuleStart();
        manager->AwakeFromLoad(kDidLoadFromDisk);
        if (!GetGameManagerByIndex(kTimeManagerSlot))
        {
            TimeManager* time = ObjectProduce<TimeManager>();
            time->Reset();
            time->ResetTime(true);
            SetGameManager(kTimeManagerSlot, time);
        }
        if (!GetGameManagerByIndex(kTagManagerSlot))
        {
            TagManager* tags = ObjectProduce<TagManager>();
            tags->Reset();
            SetGameManager(kTagManagerSlot, tags);
        }
        return true;
    }();
    if (!started)
        state.SkipWithError("the managed runtime with the game's assembly did not start");
    else // another benchmark may have put its own list in the shared manager since
        UseBenchAssemblies({"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "OrvixEngine.PhysicsModule.dll", "Game.dll"});
    return started;
}

// A managed exception out of the scripts ends the benchmark with its class and message.
template<class Body>
void Guarded(benchmark::State& state, Body body)
{
    try
    {
        body();
    }
    catch (const mr::ManagedException& e)
    {
        static std::string text;
        Ref<String> message = e.Get()->get_Message();
        text = std::string(e.GetClass()->name.c_str()) + ": " + (message ? message->ToUtf8() : std::string());
        if (Ref<String> trace = e.Get()->get_StackTrace())
            text += "\n" + trace->ToUtf8();
        state.SkipWithError(text.c_str());
    }
}

Ref<IntList> Table(int32_t level, int32_t rings)
{
    Ref<IntList> table = mr::New<IntList>();
    for (int32_t i = 0; i <= TowerBuilder::kLastTableLevel; ++i)
        table->Add(i == level ? rings * 3 : 0);
    return table;
}

// A ring prefab of twelve pieces, a finish, a column, the ball with its flow, and the tower's builder
// holding tables that give the wanted number of rings at the wanted level.
struct GameScene
{
    std::vector<Ref<OrvixEngine::GameObject>> made;
    Ref<TowerBuilder> tower;
    Ref<GameFlow> flow;
    Ref<CameraFollow> camera;
    Ref<ThemeManager> themes;

    Ref<OrvixEngine::GameObject> Make(const char* name)
    {
        Ref<OrvixEngine::GameObject> go = mr::New<OrvixEngine::GameObject>(mr::Str(name));
        made.push_back(go);
        return go;
    }

    GameScene(int32_t level, int32_t ringsOfEachKind)
    {
        PlayerPrefsSetInt(CoreString("Level"), level);
        Ref<OrvixEngine::GameObject> ring = Make("Ring");
        for (int i = 0; i < 12; ++i)
            Make("Piece")->get_transform()->SetParent(ring->get_transform(), false);
        Ref<OrvixEngine::GameObject> ball = Make("Ball");
        ball->AddComponentOf<OrvixEngine::Rigidbody>();
        flow = ball->AddComponentOf<GameFlow>();
        flow->BallVisual = Make("BallVisual");
        flow->BallVisual->get_transform()->SetParent(ball->get_transform(), false);
        camera = Make("Camera")->AddComponentOf<CameraFollow>();
        camera->Target = ball;
        camera->HeightOffset = 10.0f;
        themes = Make("Themes")->AddComponentOf<ThemeManager>();
        tower = Make("Tower")->AddComponentOf<TowerBuilder>();
        for (Ref<ObjectList>* pool : {&tower->RingPool0, &tower->RingPool1, &tower->RingPool2, &tower->RingPool3})
        {
            *pool = mr::New<ObjectList>();
            (*pool)->Add(ring);
        }
        tower->Counts0 = Table(level, ringsOfEachKind);
        tower->Counts1 = Table(level, ringsOfEachKind);
        tower->Counts2 = Table(level, ringsOfEachKind);
        tower->Counts3 = Table(level, ringsOfEachKind);
        tower->FinishPrefab = Make("Finish");
        tower->BonusPrefab = Make("Bonus");
        tower->RescueRingPrefab = ring;
        tower->Column = Make("Column");
        tower->DragSamples = mr::New<System::Collections::Generic::List<float>>();
    }
    void Build(float height)
    {
        tower->BuildHeight = height;
        tower->BuildTower();
    }
    void DestroyRings()
    {
        for (int32_t i = 0; tower->Rings && i < tower->Rings->get_Count(); ++i)
            OrvixEngine::Object::DestroyImmediate(tower->Rings->get_Item(i));
        tower->Rings = nullptr;
    }
    ~GameScene()
    {
        DestroyRings();
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (OrvixEngine::Object::op_Implicit(*it))
                OrvixEngine::Object::DestroyImmediate(*it);
        PlayerPrefsDeleteAll();
    }
};

void BM_GameBuildLevel90Tower(benchmark::State& state)
{
    if (!EnsureGameScripts(state))
        return;
    mr::EnsureThreadAttached();
    Guarded(state, [&] {
        // Level 90 of the game's tables: 17, 11, 0 and 7 rings of the four kinds; here 9 of each, 36 and the finish.
        GameScene scene(TowerBuilder::kLastTableLevel, 9);
        const float top = 80.0f;
        std::vector<OrvixEngine::Vector3> positions;
        std::vector<OrvixEngine::Quaternion> rotations;
        std::vector<Ref<OrvixEngine::GameObject>> prefabs;
        double ours = 0, reference = 0;
        int64_t rings = 0;
        for (auto _ : state)
        {
            auto t0 = Clock::now();
            scene.Build(top);
            ours += Seconds(t0);
            // The same instantiations, at the poses the builder chose, in a plain loop.
            positions.clear();
            rotations.clear();
            prefabs.clear();
            for (int32_t i = 0; i < scene.tower->Rings->get_Count(); ++i)
            {
                Ref<OrvixEngine::Transform> t = scene.tower->Rings->get_Item(i)->get_transform();
                positions.push_back(t->get_position());
                rotations.push_back(t->get_rotation());
                prefabs.push_back(i + 1 < scene.tower->Rings->get_Count() ? scene.tower->RingPool0->get_Item(0) : scene.tower->FinishPrefab);
            }
            rings += scene.tower->Rings->get_Count();
            scene.DestroyRings();
            Ref<OrvixEngine::Transform> parent = scene.tower->get_transform();
            std::vector<Ref<OrvixEngine::Object>> copies;
            t0 = Clock::now();
            for (size_t i = 0; i < prefabs.size(); ++i)
                copies.push_back(OrvixEngine::Object::Instantiate(prefabs[i], positions[i], rotations[i], parent));
            reference += Seconds(t0);
            for (Ref<OrvixEngine::Object>& copy : copies)
                OrvixEngine::Object::DestroyImmediate(copy);
        }
        state.counters["rings"] = static_cast<double>(rings) / static_cast<double>(state.iterations());
        state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
        state.counters["ref_ms"] = reference * 1e3 / static_cast<double>(state.iterations());
        state.counters["ratio_vs_ref"] = ours > 0 ? reference / ours : 0;
    });
}
BENCHMARK(BM_GameBuildLevel90Tower)->UseRealTime();

void BM_GameFrameAllocations(benchmark::State& state)
{
    if (!EnsureGameScripts(state))
        return;
    mr::EnsureThreadAttached();
    Guarded(state, [&] {
        const int kFrames = 200;
        GameScene scene(0, 15);
        scene.Build(80.0f);
        scene.flow->Playing = true;
        scene.flow->InputEnabled = true;
        // A drag held across the screen, so the tower turns every frame.
        float x = 300.0f;
        auto frame = [&](bool down, bool up) {
            x -= 2.0f;
            scene.tower->Step(PointerFrame{OrvixEngine::Vector3{x, 400.0f, 0}, down, !down && !up, up, 640.0f}, 1.0f / 60.0f);
            scene.flow->Update();
            scene.themes->Update();
            scene.camera->LateUpdate();
        };
        frame(true, false);
        for (int i = 0; i < 30; ++i)
            frame(false, false);
        size_t allocated = 0;
        for (auto _ : state)
        {
            // Small objects come from per-thread free lists that the collector counts as they are refilled,
            // so the count is read over a run of frames.
            const size_t before = mr::GetTotalAllocatedBytes();
            for (int i = 0; i < kFrames; ++i)
                frame(false, false);
            allocated += mr::GetTotalAllocatedBytes() - before;
        }
        state.counters["rings"] = scene.tower->Rings->get_Count();
        state.counters["bytes_per_frame"] = static_cast<double>(allocated) / (static_cast<double>(state.iterations()) * kFrames);
    });
}
BENCHMARK(BM_GameFrameAllocations)->UseRealTime();

// A table of 500 lines of ten cells, some with doubled quotes.
std::string TableText()
{
    std::string text;
    for (int line = 0; line < 500; ++line)
    {
        text += "\"key" + std::to_string(line) + "\"";
        for (int cell = 0; cell < 9; ++cell)
            text += cell == 3 ? ",\"say \"\"" + std::to_string(cell) + "\"\" now\"" : ",\"text " + std::to_string(line * 9 + cell) + "\"";
        text += "\n";
    }
    return text;
}

// The reference: the same cells matched with PCRE2 over the UTF-16 text, each line's key and column kept.
size_t LoadWithPcre2(pcre2_code* code, pcre2_match_data* match, const std::u16string& text, int column)
{
    std::unordered_map<std::u16string, std::u16string> table;
    const PCRE2_SPTR16 units = reinterpret_cast<PCRE2_SPTR16>(text.data());
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string key, value;
        int cell = 0;
        size_t at = start;
        while (at < end && pcre2_match(code, units, end, at, 0, match, nullptr) >= 2)
        {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
            std::u16string found(text, ovector[2], ovector[3] - ovector[2]);
            for (size_t q = found.find(u"\"\""); q != std::u16string::npos; q = found.find(u"\"\"", q + 1))
                found.erase(q, 1);
            if (cell == 0)
                key = std::move(found);
            else if (cell == column + 1)
                value = std::move(found);
            ++cell;
            at = ovector[1] > at ? ovector[1] : at + 1;
        }
        if (cell > column + 1)
            table.emplace(std::move(key), std::move(value));
        start = end + 1;
    }
    return table.size();
}

void BM_GameTextTableLoad(benchmark::State& state)
{
    if (!EnsureGameScripts(state))
        return;
    mr::EnsureThreadAttached();
    Guarded(state, [&] {
        const std::string utf8 = TableText();
        Ref<String> text = String::FromUtf8(utf8.data(), utf8.size());
        const std::u16string units(reinterpret_cast<const char16_t*>(text->Chars()), static_cast<size_t>(text->get_Length()));
        const char16_t pattern[] = u"\"((?:[^\"]|\"\")*)\"";
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset, nullptr);
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
        Ref<Localisation> table = mr::New<Localisation>();
        const int column = 4;
        double ours = 0, reference = 0;
        size_t entries = 0;
        for (auto _ : state)
        {
            auto t0 = Clock::now();
            table->LoadText(text, column);
            ours += Seconds(t0);
            entries += static_cast<size_t>(table->m_Table->get_Count());
            t0 = Clock::now();
            entries += LoadWithPcre2(code, match, units, column);
            reference += Seconds(t0);
        }
        pcre2_match_data_free(match);
        pcre2_code_free(code);
        state.counters["entries"] = static_cast<double>(entries) / (2.0 * static_cast<double>(state.iterations()));
        state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
        state.counters["ref_ms"] = reference * 1e3 / static_cast<double>(state.iterations());
        state.counters["ratio_vs_ref"] = ours > 0 ? reference / ours : 0;
    });
}
BENCHMARK(BM_GameTextTableLoad)->UseRealTime();
} // namespace
