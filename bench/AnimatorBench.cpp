// Instantiating an animated object: a game object with an Animator bound to a two-state controller (its
// graph, output, controller playable and mixer sub-graph), one director pass, then its destruction, against
// the same object without the Animator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "bench/BenchObjectModel.h"

namespace
{
AnimatorController* MakePopupController()
{
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerParameterDesc pop;
    pop.name = "Pop";
    pop.type = kinetra::kTriggerType;
    desc.parameters = {pop};
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc idle, shown;
    idle.name = "Idle";
    shown.name = "Shown";
    layer.states = {idle, shown};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    if (constant != nullptr)
        controller->SetControllerConstant(*constant, tos);
    return controller;
}

double ElapsedSeconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}
} // namespace

static void BM_AnimatorInstantiate(benchmark::State& state)
{
    EnsureBenchLoading();
    AnimatorController* controller = MakePopupController();
    const char* const animated[] = {"Transform", "Animator", nullptr};
    const char* const plain[] = {"Transform", nullptr};
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        GameObject* go = CreateGameObjectWithComponents("Popup", animated);
        if (Animator* animator = go->QueryComponent<Animator>())
            animator->SetController(controller);
        GetDirectorManager().FlushAndProcess();
        DestroyGameObjectHierarchy(*go);
        GetDirectorManager().FlushAndProcess();
        const auto t1 = std::chrono::steady_clock::now();
        GameObject* reference = CreateGameObjectWithComponents("Popup", plain);
        GetDirectorManager().FlushAndProcess();
        DestroyGameObjectHierarchy(*reference);
        GetDirectorManager().FlushAndProcess();
        const auto t2 = std::chrono::steady_clock::now();
        ours += ElapsedSeconds(t0, t1);
        theirs += ElapsedSeconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["ours_us_per_instance"] = benchmark::Counter(ours / double(state.iterations()) * 1e6);
    DestroyObjectAndFree(controller);
}
BENCHMARK(BM_AnimatorInstantiate)->Unit(benchmark::kMicrosecond);
