// Instantiating the score popup prefab (a root with an Animator growing it in, and its label child), playing
// its state and its first director frame, then its destruction, against a plain program spawning the same
// popup: the prefab without the Animator cloned, one animation record made for it (its track's target found
// by path, the scene's scale taken as the blend's base), the state played, the first frame sampled, blended
// and written with its change sent, then the record freed with the popup (goal <= 2); the clone alone stays
// reported as time_vs_plain_prefab.
// One animation frame: 200 Animators, each playing a 1 s dense clip on 5 transforms through a two-state
// controller, one director prepare and process, against a plain program doing the frame's required work
// on the same job system: one job per animator's graph advancing its state (time, loop, the state's
// transitions tested) and its layer weight, then one ranged batch sampling the clip, blending it in by the
// layer weight and writing the local scales, then each hierarchy's change send; with 1 and with 4 job
// workers (goals <= 1.5 and <= 0.5), with the bytes each Animator adds; and the same frame over a clip
// whose constant channels the Animator may leave out.
// Reading a clip of 100 rotation and 100 scale curves of 120 keys each from its binary stream, against
// copying the same bytes (the key arrays are read as one block each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>
#include <map>
#include <new>
#include <string>

#include "Modules/Animation/AnimationClipTransfer.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "bench/BenchObjectModel.h"

namespace
{
// The score popup's controller: one state growing the popup in by its root scale.
AnimatorController* MakePopupController(AnimationClip* grow)
{
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc shown;
    shown.name = "popup";
    shown.clip = 0;
    layer.states = {shown};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    if (constant != nullptr)
        controller->SetControllerConstant(*constant, tos);
    controller->AnimationClips().push_back(PPtr<AnimationClip>(grow));
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    return controller;
}

// A popup prefab as the game's content holds it: a root with its label child, kept inactive as a prefab
// asset is, so only its clones play.
GameObject* MakePopupPrefab(AnimatorController* controller)
{
    const char* const animated[] = {"Transform", "Animator", nullptr};
    const char* const plain[] = {"Transform", nullptr};
    GameObject* root = CreateGameObjectWithComponents("ScorePopup", controller != nullptr ? animated : plain);
    GameObject* label = CreateGameObjectWithComponents("Label", plain);
    TransformSetParent(*label->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
    if (controller != nullptr)
        root->QueryComponent<Animator>()->SetController(controller);
    root->Deactivate();
    return root;
}

AnimatorController* MakeFrameController(AnimationClip* clip)
{
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc play, other;
    play.name = "Play";
    play.clip = 0;
    play.loop = true;
    other.name = "Other";
    other.clip = 0;
    layer.states = {play, other};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    if (constant != nullptr)
        controller->SetControllerConstant(*constant, tos);
    controller->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    return controller;
}

uint64_t AllocatedBytes()
{
    uint64_t total = 0;
    for (int i = 0; i < GetMemoryManagerAllocatorCount(); ++i)
        if (BaseAllocator* allocator = GetMemoryManagerAllocator(i))
            total += allocator->GetAllocatedMemorySize();
    return total;
}

double ElapsedSeconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The frame reference's animator: a looping one-layer state machine over a dense scale clip, as a plain
// program would keep it.
struct PlainTransition
{
    int32_t destination;
    float exitTime;
};
struct PlainState
{
    float speed;
    bool loop;
    const PlainTransition* transitions;
    int32_t transitionCount;
};
struct PlainAnimator
{
    const PlainState* states;
    int32_t state;
    float time;       // seconds into the state
    float layerWeight;
    float frameDelta;
    Transform* root;
    Transform* const* targets; // kTransforms of them
    float defaults[16];        // the scene's scales the layer blends over
};
struct PlainFrame
{
    PlainAnimator* animators;
    const float* samples;
    int32_t frames;
    int32_t channels;
    float length;
};

void PlainStateStep(void* userData, uint32_t index)
{
    PlainAnimator& a = static_cast<PlainFrame*>(userData)->animators[index];
    const float length = static_cast<PlainFrame*>(userData)->length;
    const PlainState& state = a.states[a.state];
    const float previous = a.time / length;
    a.time += a.frameDelta * state.speed;
    float normalized = a.time / length;
    for (int32_t t = 0; t < state.transitionCount; ++t)
        if (previous < state.transitions[t].exitTime && normalized >= state.transitions[t].exitTime)
        {
            a.state = state.transitions[t].destination;
            a.time = 0.0f;
            normalized = 0.0f;
            break;
        }
    if (state.loop && normalized >= 1.0f)
        a.time = std::fmod(a.time, length);
    a.layerWeight = 1.0f;
}

// The reference's split, kept as the engine's Animator passes had it before they took runs of per-thread
// blocks: the calling thread and each worker own an equal run of contiguous ranges of [0, items) and take
// their own first, then others' from the end; on this thread alone without a job system.
namespace
{
typedef void (*JobRangeFunction)(void* userData, uint32_t begin, uint32_t end);
struct ThreadRangesRun
{
    JobRangeFunction function;
    void* userData;
    uint32_t items;
    uint32_t perRange;
    uint32_t ranges;
    uint32_t threads; // the calling thread (slot 0) and the workers (slots 1..)
    std::atomic<bool> taken[kMaxJobsPerSplit];
};

void RunRangeOfThread(void* userData, uint32_t)
{
    ThreadRangesRun& run = *static_cast<ThreadRangesRun*>(userData);
    const uint32_t slot = static_cast<uint32_t>(JobQueueCurrentWorkerIndex(GetJobQueue()) + 1) % run.threads;
    // Each job runs one range: as many jobs as ranges, so every job finds one left.
    int32_t range = -1;
    for (uint32_t r = slot * run.ranges / run.threads; r < (slot + 1) * run.ranges / run.threads && range < 0; ++r)
        if (!run.taken[r].load(std::memory_order_relaxed) && !run.taken[r].exchange(true, std::memory_order_acq_rel))
            range = static_cast<int32_t>(r);
    for (int32_t r = static_cast<int32_t>(run.ranges) - 1; r >= 0 && range < 0; --r)
        if (!run.taken[r].load(std::memory_order_relaxed) && !run.taken[r].exchange(true, std::memory_order_acq_rel))
            range = r;
    if (range < 0)
        return;
    const uint32_t begin = static_cast<uint32_t>(range) * run.perRange;
    run.function(run.userData, begin, std::min(run.items, begin + run.perRange));
}

void RunJobRangesByThread(JobRangeFunction function, void* userData, uint32_t items, int32_t minimumPerJob)
{
    if (items == 0)
        return;
    const int32_t workers = GetJobQueueWorkerCount();
    const int32_t jobs = IsJobQueueCreated() ? CalculateJobCountForItemsWithWorkers(static_cast<int32_t>(items), minimumPerJob, workers) : 1;
    if (jobs > 1)
    {
        ThreadRangesRun run;
        run.function = function;
        run.userData = userData;
        run.items = items;
        run.perRange = (items + static_cast<uint32_t>(jobs) - 1) / static_cast<uint32_t>(jobs);
        run.ranges = (items + run.perRange - 1) / run.perRange;
        run.threads = static_cast<uint32_t>(workers) + 1;
        for (std::atomic<bool>& taken : run.taken)
            taken.store(false, std::memory_order_relaxed);
        JobCompletionFence fence;
        if (ScheduleJobForEach(fence, &RunRangeOfThread, &run, run.ranges))
        {
            SyncFence(fence);
            return;
        }
    }
    function(userData, 0, items);
}
} // namespace

void PlainSampleAndWrite(void* userData, uint32_t begin, uint32_t end)
{
    const PlainFrame& f = *static_cast<const PlainFrame*>(userData);
    const int32_t tracks = f.channels / 3;
    for (uint32_t i = begin; i < end; ++i)
    {
        const PlainAnimator& a = f.animators[i];
        const float position = std::min(a.time / f.length, 1.0f) * static_cast<float>(f.frames - 1);
        const int32_t frame = std::min(static_cast<int32_t>(position), f.frames - 2);
        const float u = position - static_cast<float>(frame);
        const float* sa = f.samples + frame * f.channels;
        const float* sb = sa + f.channels;
        const float w = a.layerWeight;
        for (int32_t t = 0; t < tracks; ++t)
        {
            float v[3];
            for (int32_t c = 0; c < 3; ++c)
            {
                const int32_t k = t * 3 + c;
                const float sample = sa[k] + (sb[k] - sa[k]) * u;
                v[c] = a.defaults[k] + (sample - a.defaults[k]) * w;
            }
            TransformSetLocalScaleAndNotify(*a.targets[t], Vector3f(v[0], v[1], v[2]), 0);
        }
    }
}

// The instantiation reference's animation record: one dense scale track, as a plain program keeps a
// spawned popup's growing.
struct PlainTrack
{
    const float* samples; // frames x 3
    int32_t frames;
    float length;
    uint32_t path; // the track's path hash below the root
};
struct PlainPopupAnimation
{
    const PlainTrack* track;
    Transform* target;
    int32_t state;
    float time;
    float defaults[3];
};

// The target of a path hash below the root: the root for the empty path, else the child of that name.
Transform* PlainFindTarget(Transform& root, uint32_t path)
{
    static const uint32_t kRootPath = CRC32Compute("", 0);
    if (path == kRootPath)
        return &root;
    for (size_t i = 0; i < root.GetChildCount(); ++i)
        if (Transform* child = root.GetChild(i))
        {
            const char* name = child->GetGameObject().GetName();
            if (CRC32Compute(name, std::strlen(name)) == path)
                return child;
        }
    return nullptr;
}

PlainPopupAnimation* PlainBindPopup(const PlainTrack& track, Transform& root)
{
    void* memory = AllocateWithLabel(sizeof(PlainPopupAnimation), alignof(PlainPopupAnimation), kMemAnimation, kAllocateOptionNone, __FILE__, __LINE__);
    PlainPopupAnimation* a = new (memory) PlainPopupAnimation{&track, PlainFindTarget(root, track.path), -1, 0.0f, {1.0f, 1.0f, 1.0f}};
    if (a->target != nullptr)
    {
        const Vector3f scale = TransformGetLocalScale(*a->target);
        a->defaults[0] = scale.x;
        a->defaults[1] = scale.y;
        a->defaults[2] = scale.z;
    }
    return a;
}

void PlainPlay(PlainPopupAnimation& a, const int32_t* stateHashes, int32_t count, int32_t hash)
{
    for (int32_t s = 0; s < count; ++s)
        if (stateHashes[s] == hash)
        {
            a.state = s;
            a.time = 0.0f;
        }
}

void PlainPopupFrame(PlainPopupAnimation& a, float delta)
{
    if (a.state < 0 || a.target == nullptr)
        return;
    const PlainTrack& t = *a.track;
    a.time = std::min(a.time + delta, t.length);
    const float position = a.time / t.length * static_cast<float>(t.frames - 1);
    const int32_t frame = std::min(static_cast<int32_t>(position), t.frames - 2);
    const float u = position - static_cast<float>(frame);
    const float* sa = t.samples + frame * 3;
    const float* sb = sa + 3;
    constexpr float kWeight = 1.0f;
    float v[3];
    for (int32_t c = 0; c < 3; ++c)
        v[c] = a.defaults[c] + (sa[c] + (sb[c] - sa[c]) * u - a.defaults[c]) * kWeight;
    TransformSetLocalScaleAndNotify(*a.target, Vector3f(v[0], v[1], v[2]), 0);
    TransformSendPendingChanges(*a.target, 0);
}
} // namespace

static void BM_AnimatorInstantiate(benchmark::State& state)
{
    constexpr float kDelta = 1.0f / 60.0f;
    EnsureBenchLoading();
    SetWorldPlayingFlag(true);
    AnimationClip* grow = ObjectProduce<AnimationClip>();
    constexpr int32_t kGrowFrames = 58;
    constexpr float kGrowLength = 0.95f;
    orvix::animation::test::MakeDenseScaleClip(*grow, {{"", 0.2f, 1.2f}}, kGrowLength, kGrowFrames);
    AnimatorController* controller = MakePopupController(grow);
    GameObject* animatedPrefab = MakePopupPrefab(controller);
    GameObject* plainPrefab = MakePopupPrefab(nullptr);
    DirectorManager& director = GetDirectorManager();
    const int32_t popupState = Animator::StringToHash("popup");
    // One spawn and its first frame: instantiate, play the popup state, one director prepare and process.
    auto spawn = [&](GameObject& prefab) {
        GameObject* popup = static_cast<GameObject*>(InstantiateObject(prefab, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1)));
        popup->Activate();
        if (Animator* animator = popup->QueryComponent<Animator>())
            animator->Play(-1, static_cast<uint32_t>(popupState), 0.0f);
        director.FrameStart(1.0f, kDelta, kDelta);
        director.RunStage(3);
        director.RunStage(4);
        DestroyGameObjectHierarchy(*popup);
        director.FlushAndProcess();
    };
    // The plain program's popup: the clip's one track and the controller's one state, found by name hash.
    const PlainTrack track{grow->m_MuscleClip->m_Clip->m_DenseClip.m_SampleArray.Get(), kGrowFrames, kGrowLength,
        grow->m_ClipBindingConstant.genericBindings[0].path};
    const int32_t plainStates[] = {popupState};
    auto spawnPlain = [&](GameObject& prefab) {
        GameObject* popup = static_cast<GameObject*>(InstantiateObject(prefab, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1)));
        popup->Activate();
        PlainPopupAnimation* animation = PlainBindPopup(track, *popup->QueryComponent<Transform>());
        PlainPlay(*animation, plainStates, 1, popupState);
        // The engine's frame runs its director stages whatever is spawned, as in the clone-only spawn.
        director.FrameStart(1.0f, kDelta, kDelta);
        director.RunStage(3);
        director.RunStage(4);
        PlainPopupFrame(*animation, kDelta);
        animation->~PlainPopupAnimation();
        FreeWithLabel(animation, kMemAnimation);
        DestroyGameObjectHierarchy(*popup);
        director.FlushAndProcess();
    };
    double ours = 0.0, theirs = 0.0, clones = 0.0;
    uint64_t ourAllocations = 0, theirAllocations = 0;
    for (auto _ : state)
    {
        const uint64_t a0 = GetThreadLastingAllocationCount();
        const auto t0 = std::chrono::steady_clock::now();
        spawn(*animatedPrefab);
        const auto t1 = std::chrono::steady_clock::now();
        const uint64_t a1 = GetThreadLastingAllocationCount();
        spawnPlain(*plainPrefab);
        const auto t2 = std::chrono::steady_clock::now();
        theirAllocations += GetThreadLastingAllocationCount() - a1;
        spawn(*plainPrefab);
        const auto t3 = std::chrono::steady_clock::now();
        ourAllocations += a1 - a0;
        ours += ElapsedSeconds(t0, t1);
        theirs += ElapsedSeconds(t1, t2);
        clones += ElapsedSeconds(t2, t3);
    }
    const double iterations = double(state.iterations());
    state.counters["time_vs_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["time_vs_plain_prefab"] = benchmark::Counter(clones > 0 ? ours / clones : 0);
    state.counters["ours_us_per_instance"] = benchmark::Counter(ours / iterations * 1e6);
    state.counters["reference_us_per_instance"] = benchmark::Counter(theirs / iterations * 1e6);
    state.counters["plain_prefab_us_per_instance"] = benchmark::Counter(clones / iterations * 1e6);
    // Lasting (non-temporary) allocations of each spawn on the main thread: what the heap's cost scales with.
    state.counters["allocations_per_instance"] = benchmark::Counter(double(ourAllocations) / iterations);
    state.counters["reference_allocations_per_instance"] = benchmark::Counter(double(theirAllocations) / iterations);
    DestroyGameObjectHierarchy(*animatedPrefab);
    DestroyGameObjectHierarchy(*plainPrefab);
    director.FlushAndProcess();
    DestroyObjectAndFree(controller);
    DestroyObjectAndFree(grow);
    SetWorldPlayingFlag(false);
}
BENCHMARK(BM_AnimatorInstantiate)->Unit(benchmark::kMicrosecond);

static void BM_AnimatorFrame(benchmark::State& state)
{
    constexpr int kAnimators = 200, kTransforms = 5, kFrames = 61;
    constexpr float kDelta = 1.0f / 60.0f;
    EnsureBenchLoading();
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(static_cast<int32_t>(state.range(0)));
    state.counters["workers"] = benchmark::Counter(GetJobQueueWorkerCount());
    SetWorldPlayingFlag(true);

    AnimationClip* clip = ObjectProduce<AnimationClip>();
    std::vector<orvix::animation::test::ScaleTrack> tracks;
    for (int t = 0; t < kTransforms; ++t)
        tracks.push_back({"T" + std::to_string(t), 1.0f, 2.0f + static_cast<float>(t)});
    orvix::animation::test::MakeDenseScaleClip(*clip, tracks, 1.0f, kFrames, true);
    const float* samples = clip->m_MuscleClip->m_Clip->m_DenseClip.m_SampleArray.Get();
    AnimatorController* controller = MakeFrameController(clip);

    const char* const plain[] = {"Transform", nullptr};
    std::vector<GameObject*> roots;
    std::vector<Transform*> children;
    for (int a = 0; a < kAnimators; ++a)
    {
        GameObject* root = CreateGameObjectWithComponents("Animated", plain);
        roots.push_back(root);
        for (int t = 0; t < kTransforms; ++t)
        {
            GameObject* child = CreateGameObjectWithComponents(("T" + std::to_string(t)).c_str(), plain);
            TransformSetParent(*child->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
            children.push_back(child->QueryComponent<Transform>());
        }
    }
    // The reference's animators: two states of the controller's speed and loop, no transitions (as built),
    // blending over the scene's scales, taken before any Animator writes them.
    const PlainState plainStates[2] = {{1.0f, true, nullptr, 0}, {1.0f, false, nullptr, 0}};
    std::vector<PlainAnimator> plainAnimators(kAnimators);
    for (int a = 0; a < kAnimators; ++a)
    {
        PlainAnimator& p = plainAnimators[static_cast<size_t>(a)];
        p = PlainAnimator{plainStates, 0, 0.0f, 1.0f, kDelta, roots[static_cast<size_t>(a)]->QueryComponent<Transform>(),
            &children[static_cast<size_t>(a * kTransforms)], {}};
        for (int t = 0; t < kTransforms; ++t)
        {
            const Vector3f scale = TransformGetLocalScale(*children[static_cast<size_t>(a * kTransforms + t)]);
            p.defaults[t * 3] = scale.x;
            p.defaults[t * 3 + 1] = scale.y;
            p.defaults[t * 3 + 2] = scale.z;
        }
    }
    PlainFrame plainFrame{plainAnimators.data(), samples, kFrames, kTransforms * 3, 1.0f};

    DirectorManager& director = GetDirectorManager();
    const uint64_t before = AllocatedBytes();
    for (GameObject* root : roots)
        static_cast<Animator*>(AddComponentByName(*root, "Animator", nullptr))->SetController(controller);
    director.FrameStart(1.0f, kDelta, kDelta);
    director.RunStage(3);
    director.RunStage(4);
    const uint64_t after = AllocatedBytes();

    double ours = 0.0, theirs = 0.0, processStage = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        director.FrameStart(1.0f, kDelta, kDelta);
        director.RunStage(3);
        const auto t01 = std::chrono::steady_clock::now();
        director.RunStage(4);
        const auto t1 = std::chrono::steady_clock::now();
        processStage += ElapsedSeconds(t01, t1);
        JobCompletionFence fence;
        if (ScheduleJobForEach(fence, &PlainStateStep, &plainFrame, kAnimators))
            SyncFence(fence);
        RunJobRangesByThread(&PlainSampleAndWrite, &plainFrame, kAnimators, 8);
        for (const PlainAnimator& p : plainAnimators)
            TransformSendPendingChanges(*p.root, 0);
        const auto t2 = std::chrono::steady_clock::now();
        ours += ElapsedSeconds(t0, t1);
        theirs += ElapsedSeconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["ours_us_per_frame"] = benchmark::Counter(ours / double(state.iterations()) * 1e6);
    state.counters["reference_us_per_frame"] = benchmark::Counter(theirs / double(state.iterations()) * 1e6);
    // Of ours: the process stage (the Animators' evaluation, transform writes and property writes); the rest
    // is the director's evaluation and the Animators' prepare pass.
    state.counters["process_stage_us_per_frame"] = benchmark::Counter(processStage / double(state.iterations()) * 1e6);
    state.counters["bytes_per_animator"] = benchmark::Counter(after > before ? double(after - before) / kAnimators : 0.0);

    for (GameObject* root : roots)
        DestroyGameObjectHierarchy(*root);
    director.FlushAndProcess();
    DestroyObjectAndFree(controller);
    DestroyObjectAndFree(clip);
    SetWorldPlayingFlag(false);
    if (ownJobSystem)
        ShutdownJobSystem();
}
BENCHMARK(BM_AnimatorFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The same frame over a clip that moves the 5 transforms and holds their scales at the scene's values: with
// the constant-clip shortcut (argument 1) the scales are neither sampled nor blended nor written; without it
// (0) they are. Compare ours_us_per_frame of the two.
static void BM_AnimatorFrameConstantChannels(benchmark::State& state)
{
    constexpr int kAnimators = 200, kTransforms = 5, kFrames = 61;
    constexpr float kDelta = 1.0f / 60.0f;
    EnsureBenchLoading();
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(1);
    SetWorldPlayingFlag(true);

    AnimationClip* clip = ObjectProduce<AnimationClip>();
    std::vector<orvix::animation::test::ScaleTrack> moves, holds;
    for (int t = 0; t < kTransforms; ++t)
    {
        moves.push_back({"T" + std::to_string(t), 0.0f, 1.0f + static_cast<float>(t), 4, kBindTransformPosition});
        holds.push_back({"T" + std::to_string(t), 1.0f, 1.0f});
    }
    orvix::animation::test::MakeDenseScaleClip(*clip, moves, 1.0f, kFrames, true, holds);
    AnimatorController* controller = MakeFrameController(clip);

    const char* const plain[] = {"Transform", nullptr};
    std::vector<GameObject*> roots;
    for (int a = 0; a < kAnimators; ++a)
    {
        GameObject* root = CreateGameObjectWithComponents("Animated", plain);
        roots.push_back(root);
        for (int t = 0; t < kTransforms; ++t)
            TransformSetParent(*CreateGameObjectWithComponents(("T" + std::to_string(t)).c_str(), plain)->QueryComponent<Transform>(),
                root->QueryComponent<Transform>(), 0);
        Animator* animator = static_cast<Animator*>(AddComponentByName(*root, "Animator", nullptr));
        animator->SetAllowConstantClipSamplingOptimization(state.range(0) != 0);
        animator->SetController(controller);
    }
    DirectorManager& director = GetDirectorManager();
    director.FrameStart(1.0f, kDelta, kDelta);
    director.RunStage(3);
    director.RunStage(4);

    double ours = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        director.FrameStart(1.0f, kDelta, kDelta);
        director.RunStage(3);
        director.RunStage(4);
        ours += ElapsedSeconds(t0, std::chrono::steady_clock::now());
    }
    state.counters["ours_us_per_frame"] = benchmark::Counter(ours / double(state.iterations()) * 1e6);

    for (GameObject* root : roots)
        DestroyGameObjectHierarchy(*root);
    director.FlushAndProcess();
    DestroyObjectAndFree(controller);
    DestroyObjectAndFree(clip);
    SetWorldPlayingFlag(false);
    if (ownJobSystem)
        ShutdownJobSystem();
}
BENCHMARK(BM_AnimatorFrameConstantChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_AnimationClipRead(benchmark::State& state)
{
    constexpr int kCurves = 100, kKeys = 120;
    EnsureBenchLoading();
    AnimationClip* source = ObjectProduce<AnimationClip>();
    for (int c = 0; c < kCurves; ++c)
    {
        QuaternionCurve rotation;
        Vector3Curve scale;
        for (int k = 0; k < kKeys; ++k)
        {
            const float t = float(k) / 60.0f;
            rotation.curve.m_Curve.push_back(KeyframeQuaternion{t, Quaternionf(0, std::sin(t), 0, std::cos(t)), Quaternionf(0, 1, 0, 0), Quaternionf(0, 1, 0, 0)});
            scale.curve.m_Curve.push_back(KeyframeVector3{t, Vector3f(1, 1 + t, 1), Vector3f(0, 1, 0), Vector3f(0, 1, 0)});
        }
        source->m_RotationCurves.push_back(rotation);
        source->m_ScaleCurves.push_back(scale);
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteValueToMemory(*source, bytes);
    AnimationClip* read = ObjectProduce<AnimationClip>();
    std::vector<uint8_t> copy(bytes.size());
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        ReadValueFromMemory(*read, bytes.data(), bytes.size());
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        const auto t2 = std::chrono::steady_clock::now();
        ours += ElapsedSeconds(t0, t1);
        theirs += ElapsedSeconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["ours_us_per_read"] = benchmark::Counter(ours / double(state.iterations()) * 1e6);
    DestroyObjectAndFree(read);
    DestroyObjectAndFree(source);
}
BENCHMARK(BM_AnimationClipRead)->Unit(benchmark::kMicrosecond);
