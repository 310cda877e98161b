/*
 * Carries procedural material requests from the main thread to one worker and brings the results
 * back. QueueSubstance sends an unlinked material through Link and Pack first; the Linked answer
 * makes HandleMain queue it again, this time as Generate. Update hands m_Requests over as a whole
 * batch only when the worker is idle, drains m_Results under a try-lock, serves the worker's image
 * requests and then integrates outputs. Commands own their snapshots, so each one must be applied,
 * passed on or freed. The worker can block on the main thread, so Update has to keep running until
 * the system is idle.
 */
#include "Runtime/Shaders/SubstanceSystem.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// Counts materials, not outputs: with 45 waiting, one update integrates 40 and the next the
// remaining 5.
constexpr size_t kIntegratedPerUpdate = 40;
constexpr size_t kKeptQueueStorage = 32;

void EmptyQueue(std::vector<SubstanceCommand>& queue)
{
    // Clearing keeps the storage for the next batch. Capacity up to 32 is retained; after a burst
    // that grew it to 64, say, the swap with an empty vector gives the memory back.
    queue.clear();
    if (queue.capacity() > kKeptQueueStorage)
        std::vector<SubstanceCommand>().swap(queue);
}

// Destroying the record may drop the last reference to its linked handle, which runs OnLastRelease
// and can append to m_Requests. Don't call this while holding a reference or iterator into that
// queue.
void FreeSnapshot(ProceduralGenerationRecord* snapshot)
{
    if (!snapshot)
        return;
    DestroyGenerationRecord(*snapshot);
    OrvixDelete(snapshot, kMemSubstance);
}
} // namespace

SubstanceSystem::SubstanceSystem(ProceduralMaterialHost& host) : m_Host(host), m_MainThread(std::this_thread::get_id())
{
    // The semaphores, the image source and the release hook have to be in place before the thread
    // starts, since the worker waits on m_Wake at once.
    m_Wake.Create();
    m_HandBack.Create();
    m_Generator.SetImageSource(this);
    SetLinkedHandleReleaseHook(&OnLastRelease, this);
    m_Worker = std::thread([this] { WorkerLoop(); });
    // Generation runs once the worker is there to take it.
    Send({kSubstanceCommandEnable, 0, 0, 0, nullptr, nullptr});
}

SubstanceSystem::~SubstanceSystem()
{
    // The flag is set before the signals so that a woken worker sees it. Both semaphores are
    // signalled because the worker may be asleep in WorkerLoop on one, or in FetchImage or
    // TakeResultLock on the other.
    m_Quit.store(true);
    m_Wake.Signal();
    m_HandBack.Signal();
    m_Worker.join();
    // Removed after the join and before the queues are freed: a handle released by FreeCommand
    // would otherwise reach OnLastRelease, which could add to m_Requests while it is being walked.
    SetLinkedHandleReleaseHook(nullptr, nullptr);
    for (const SubstanceCommand& c : m_Requests)
        FreeCommand(c);
    for (const SubstanceCommand& c : m_WorkerQueue)
        FreeCommand(c);
    for (const SubstanceCommand& c : m_Results)
        FreeCommand(c);
    // Snapshots whose Link command was handled but whose Pack never came belong to no command any
    // more, only to this list.
    for (ProceduralGenerationRecord* s : m_Packing)
        FreeSnapshot(s);
    m_Wake.Destroy();
    m_HandBack.Destroy();
}

// The kind decides which union member is live: linked for ReleaseHandle, snapshot for the five
// kinds below. A new command kind that owns a snapshot must be added here, or its snapshot leaks
// at shutdown.
void SubstanceSystem::FreeCommand(const SubstanceCommand& c)
{
    switch (c.kind)
    {
    case kSubstanceCommandReleaseHandle: DestroyLinkedHandle(c.linked); break;
    case kSubstanceCommandIdleBudget:
    case kSubstanceCommandGenerate:
    case kSubstanceCommandLink:
    case kSubstanceCommandLinked:
    case kSubstanceCommandApply: FreeSnapshot(c.snapshot); break;
    default: break;
    }
}

// Returns true when the handle was queued for the worker to destroy, false when no command took it
// over. It can run on either thread, but only the main thread may queue, because m_Requests has no
// lock.
bool SubstanceSystem::OnLastRelease(LinkedSubstanceHandle* handle, void* user)
{
    SubstanceSystem& self = *static_cast<SubstanceSystem*>(user);
    {
        // The user entry goes in both cases, since the render pointer is the map's key and must
        // not outlive the handle.
        std::lock_guard<std::mutex> lock(self.m_UsersLock);
        self.m_HandleUsers.erase(handle->render);
    }
    // The worker may be computing with it (or switching its budget): it tears it down between commands.
    if (std::this_thread::get_id() != self.m_MainThread || self.m_WorkerBusy.load(std::memory_order_acquire) == 0)
        return false;
    SubstanceCommand c = {kSubstanceCommandReleaseHandle, 0, 0, 0, nullptr, nullptr};
    c.linked = handle;
    self.Send(c);
    return true;
}

void SubstanceSystem::AddHandleUser(SubstanceHandle* render, int32_t material)
{
    std::lock_guard<std::mutex> lock(m_UsersLock);
    m_HandleUsers[render].insert(material);
}

// Drops the whole entry with its last user, so the map holds no empty sets. An unknown handle is
// ignored.
void SubstanceSystem::RemoveHandleUser(SubstanceHandle* render, int32_t material)
{
    std::lock_guard<std::mutex> lock(m_UsersLock);
    auto found = m_HandleUsers.find(render);
    if (found == m_HandleUsers.end())
        return;
    found->second.erase(material);
    if (found->second.empty())
        m_HandleUsers.erase(found);
}

// Returns a copy, so the caller can walk the users after the lock is released; an unregistered
// handle gives an empty set.
std::set<int32_t> SubstanceSystem::HandleUsers(SubstanceHandle* render)
{
    std::lock_guard<std::mutex> lock(m_UsersLock);
    auto found = m_HandleUsers.find(render);
    return found != m_HandleUsers.end() ? found->second : std::set<int32_t>();
}

// Blocks the calling worker until ServeImageRequest has filled the destination. There is a single
// request slot, which is enough because the one worker waits here for its answer.
void SubstanceSystem::FetchImage(int32_t material, int32_t texture, Image& destination)
{
    if (m_Quit.load())
        return;
    m_ImageRequest = {material, texture, &destination};
    // The release store publishes m_ImageRequest; the acquiring exchange in ServeImageRequest
    // pairs with it, so the main thread reads a complete request.
    m_ImageRequested.store(1, std::memory_order_release);
    m_HandBack.WaitForSignal();
}

// Each path that takes a request must end by signalling m_HandBack, failures included, because the
// worker sleeps until then.
void SubstanceSystem::ServeImageRequest()
{
    int32_t expected = 1;
    // Taking the flag from 1 to 0 serves a request once; with no request waiting, the update
    // carries on.
    if (!m_ImageRequested.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        return;
    Image& destination = *m_ImageRequest.destination;
    const ProceduralImageResult result = m_Host.ExtractTextureImage(m_ImageRequest.texture, destination);
    if (result == kProceduralImageExtracted)
    {
        // The kit reads the top row first.
        ImageFlipVertical(destination);
        m_HandBack.Signal();
        return;
    }
    // A missing texture is replaced without a log message; the other two failures are reported
    // first.
    if (result != kProceduralImageMissing)
    {
        const ProceduralMaterialState* state = m_Host.FindMaterial(m_ImageRequest.material);
        const char* name = state ? state->name.c_str() : "";
        if (result == kProceduralImageNotInMemory)
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, m_ImageRequest.texture,
                "ProceduralMaterial(%s): Unexpected error (Texture input is not in RAM), try a reimport", name);
        else
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, m_ImageRequest.texture,
                "ProceduralMaterial(%s): Texture input is compressed in undecompressable format, you should switch it to RAW, then reimport the material", name);
    }
    // Failure still yields an image: an empty destination becomes a single RGBA32 pixel, while one
    // that already has data keeps its size and is painted over.
    if (!ImageHasData(destination))
        destination.Allocate(1, 1, kTexFormatRGBA32);
    ImageFill(destination, 0xFF0000FFu, kClearImageColor | kClearImageAlpha); // opaque red
    m_HandBack.Signal();
}

// Main thread only, as m_Requests is unlocked. The count goes up here and comes down in WorkerLoop
// after the command has been handled.
void SubstanceSystem::Send(const SubstanceCommand& command)
{
    m_Pending.fetch_add(1);
    m_Requests.push_back(command);
}

// Used by the worker; Update only tries the lock and never waits for it. Once m_Quit is set this
// can return without the lock, but by then the destructor is stopping the worker and touches
// m_Results only after the join.
void SubstanceSystem::TakeResultLock()
{
    for (;;)
    {
        int32_t expected = 0;
        if (m_ResultLock.compare_exchange_strong(expected, 1))
            return;
        // Asks Update to signal after it releases the lock. If Update checked the flag just before
        // this store, the worker sleeps until a later Update finds it.
        m_LockWaiter.store(1);
        m_HandBack.WaitForSignal();
        if (m_Quit.load())
            return;
    }
}

// Raises m_Pending while the worker's current command is still counted, so the total can't touch
// zero between a request and its answer.
void SubstanceSystem::SendResult(const SubstanceCommand& command)
{
    TakeResultLock();
    m_Pending.fetch_add(1);
    m_Results.push_back(command);
    ReleaseResultLock();
}

// Runs on the main thread, where the host can be asked about textures. Outputs with no texture, or
// whose texture is gone, are marked as not present in the copy; the material's own record is
// unchanged.
ProceduralGenerationRecord* SubstanceSystem::Snapshot(ProceduralMaterialState& state)
{
    ProceduralGenerationRecord* snapshot = OrvixNew<ProceduralGenerationRecord>(kMemSubstance);
    CopyGenerationRecord(*snapshot, state.record);
    for (ProceduralOutputRecord& output : snapshot->outputs)
        output.present = output.texture != 0 && m_Host.TextureExists(output.texture) ? output.present : 0;
    return snapshot;
}

void SubstanceSystem::RequestGeneration(int32_t material)
{
    ProceduralMaterialState* state = m_Host.FindMaterial(material);
    if (!state || (m_Host.IsPlaying() && state->record.loadingBehaviour == kProceduralBakeAndDiscard))
        return;
    // Raised once per request and lowered once by its outcome: a merge with a waiting request, a
    // NothingDone answer or the integration of its outputs.
    ++state->pending;
    QueueSubstance(material, false);
}

// With releaseOnly set, a linked material gets its decoded inputs freed and its handle's budget
// lowered instead of a generation. It doesn't raise the pending count itself, so HandleMain can
// call it again after linking on behalf of the original request.
void SubstanceSystem::QueueSubstance(int32_t material, bool releaseOnly)
{
    ProceduralMaterialState* state = m_Host.FindMaterial(material);
    if (!state || (state->record.flags & kProceduralFailed))
        return;
    // Reached from the per-frame update as well as from scripts: reported, never thrown through the update.
    if (state->record.flags & kProceduralFrozen)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, material,
            "ProceduralMaterial %s has been frozen with FreezeAndReleaseSourceData() and %s() cannot be used anymore.", state->name.c_str(), "QueueSubstance");
        return;
    }
    ProceduralGenerationRecord& record = state->record;
    if (record.linked && record.linked->render)
    {
        if (releaseOnly)
        {
            // The render handle may be shared, so the decoded input images of each material using
            // it are freed, not just this one's.
            for (int32_t user : HandleUsers(record.linked->render))
                if (ProceduralMaterialState* other = m_Host.FindMaterial(user))
                    for (ProceduralInputImage& image : other->record.inputImages)
                        image.FreeDecoded();
            // The budget belongs to the handle, not the material: one waiting command per linked
            // handle is enough, even if another material sent it.
            for (const SubstanceCommand& c : m_Requests)
                if (c.kind == kSubstanceCommandIdleBudget && c.snapshot && c.snapshot->linked == record.linked)
                    return;
            Send({kSubstanceCommandIdleBudget, material, 0, 0, Snapshot(*state), nullptr});
            return;
        }
        // A request already waiting for the worker takes the newer state instead.
        for (SubstanceCommand& c : m_Requests)
            if (c.kind == kSubstanceCommandGenerate && c.material == material)
            {
                // The old snapshot goes last: its release may queue a command.
                ProceduralGenerationRecord* old = c.snapshot;
                c.snapshot = Snapshot(*state);
                // Two requests now share one command and will be answered once, so the count
                // raised for the second is taken back: 2 becomes 1.
                --state->pending;
                // A command queued by this release may reallocate m_Requests, so neither c nor the
                // loop may be used afterwards.
                FreeSnapshot(old);
                return;
            }
        Send({kSubstanceCommandGenerate, material, 0, 0, Snapshot(*state), nullptr});
        return;
    }
    // Records that this link came from a generation request. PackQueued reads the flag from the
    // snapshot: without it, materials with behaviour 0 or 5 are linked during play but not
    // generated.
    if (m_Host.IsPlaying() && (record.loadingBehaviour == 0 || record.loadingBehaviour == 5))
        record.flags |= kProceduralGenerateWhilePlaying;
    // True means a link was already waiting, so this request merges with it and its count is taken
    // back. Bake-and-discard materials are left out during play because RequestGeneration didn't
    // raise their count.
    if (QueueForLinking(material) && !(m_Host.IsPlaying() && record.loadingBehaviour == kProceduralBakeAndDiscard))
        --state->pending;
}

// False covers two cases: a new link was queued, or none was needed because the material is gone,
// failed or already linked.
bool SubstanceSystem::QueueForLinking(int32_t material)
{
    ProceduralMaterialState* state = m_Host.FindMaterial(material);
    if (!state || (state->record.flags & kProceduralFailed) || (state->record.linked && state->record.linked->render))
        return false;
    // Only links still in m_Requests are found; one already handed to the worker doesn't stop a
    // second. The waiting snapshot isn't refreshed, as ApplySnapshot keeps the material's newer
    // input values.
    for (const SubstanceCommand& c : m_Requests)
        if (c.kind == kSubstanceCommandLink && c.material == material)
            return true;
    Send({kSubstanceCommandLink, material, 0, 0, Snapshot(*state), nullptr});
    // Makes the next Update send one Pack for all the links queued since the last.
    m_LinkRequests.fetch_add(1);
    return false;
}

// Takes ownership of the snapshot and frees it even when the material no longer exists.
void SubstanceSystem::ApplySnapshot(ProceduralGenerationRecord* snapshot)
{
    if (ProceduralMaterialState* state = m_Host.FindMaterial(snapshot->material))
    {
        // Values set while the snapshot was away are kept.
        const std::vector<ProceduralInputRecord> kept = state->record.inputs;
        CopyGenerationRecord(state->record, *snapshot);
        // Inputs are matched by position, and the bound covers a snapshot whose input count
        // differs from the live record's.
        for (size_t i = 0; i < kept.size() && i < state->record.inputs.size(); ++i)
        {
            memcpy(state->record.inputs[i].value, kept[i].value, sizeof(kept[i].value));
            state->record.inputs[i].texture = kept[i].texture;
            state->record.inputs[i].text = kept[i].text;
        }
        for (ProceduralOutputRecord& output : state->record.outputs)
            m_Host.ApplyOutput(output);
    }
    FreeSnapshot(snapshot);
}

// Output commands fall through to the default: their pixels travel in the integration map, and the
// command only counts towards m_Pending until it is drained.
void SubstanceSystem::HandleMain(const SubstanceCommand& c)
{
    switch (c.kind)
    {
    case kSubstanceCommandAddUser: AddHandleUser(c.render, c.material); break;
    case kSubstanceCommandError:
    {
        ProceduralMaterialState* state = m_Host.FindMaterial(c.material);
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, state ? c.material : 0, "%s Material(%s) Error Code (%u)", c.message ? c.message : "",
            state ? state->name.c_str() : "INVALID", c.code);
        break;
    }
    case kSubstanceCommandRequeue:
        // Queues the release-only form, which ends in an IdleBudget command for the handle.
        if (m_Host.FindMaterial(c.material))
            QueueSubstance(c.material, true);
        break;
    case kSubstanceCommandLinked:
    {
        // Read first, because ApplySnapshot frees the snapshot. The material is then looked up
        // again before it is queued for generation.
        const int32_t material = c.snapshot->material;
        ApplySnapshot(c.snapshot);
        if (m_Host.FindMaterial(material))
            QueueSubstance(material, false);
        break;
    }
    case kSubstanceCommandApply: ApplySnapshot(c.snapshot); break;
    case kSubstanceCommandNothingDone:
        if (ProceduralMaterialState* state = m_Host.FindMaterial(c.material))
            --state->pending;
        break;
    default: break;
    }
}

void SubstanceSystem::HandleWorker(const SubstanceCommand& c)
{
    switch (c.kind)
    {
    case kSubstanceCommandIdleBudget:
        if (c.snapshot && c.snapshot->linked)
            SetSubstanceMemoryBudget(*c.snapshot->linked, false, m_Generator.ProcessorSetting(), m_Generator.ProcessorCount());
        FreeSnapshot(c.snapshot);
        break;
    case kSubstanceCommandPack: PackQueued(); break;
    case kSubstanceCommandEnable: m_GenerationEnabled.store(1); break;
    case kSubstanceCommandGenerate: GenerateSnapshot(c.snapshot); break;
    // Links are only collected here; the Pack command that follows them in the queue processes
    // them together.
    case kSubstanceCommandLink: m_Packing.push_back(c.snapshot); break;
    case kSubstanceCommandFence:
        // The system is idle only once the render thread has taken the uploaded pixels. The device belongs
        // to the main thread, whose update tells which awaited fence has been passed.
        if (c.code != 0)
        {
            // Update polls this value. For fence 7, it asks the host about 7 and stores 7 in
            // m_PassedFence once passed, which ends the loop. Checking m_Quit lets the destructor
            // join a worker waiting here.
            m_AwaitedFence.store(c.code);
            while (m_PassedFence.load() != c.code && !m_Quit.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_AwaitedFence.store(0);
        }
        // Lowered only after the wait, so IsBusy stays true until the uploads are through.
        m_OutstandingFences.fetch_sub(1);
        break;
    case kSubstanceCommandReleaseHandle: DestroyLinkedHandle(c.linked); break;
    case kSubstanceCommandAddUser: AddHandleUser(c.render, c.material); break;
    default: break;
    }
}

void SubstanceSystem::PackQueued()
{
    // A Pack can find nothing to do, for instance when an earlier Pack already took the links.
    if (m_Packing.empty())
        return;
    PackSubstances(m_Generator.GetKit(), m_Packing);
    bool requeue = false;
    // Sampled once, so the whole batch is judged by the same play state.
    const bool playing = m_Host.IsPlaying();
    for (ProceduralGenerationRecord* s : m_Packing)
    {
        // Sent ahead of the record's own result, so the main thread knows the material as a user
        // of the handle before it applies the snapshot or queues more work.
        if (!(s->flags & kProceduralFailed) && s->linked && s->linked->render)
        {
            SubstanceCommand user = {kSubstanceCommandAddUser, s->material, 0, 0, nullptr, nullptr};
            user.render = s->linked->render;
            SendResult(user);
        }
        // Held records were linked during play without a generation request. They are answered
        // with Apply, like failed ones, which stores the linked record but starts no generation.
        const bool held = !(s->flags & kProceduralGenerateWhilePlaying) && playing && (s->loadingBehaviour == 0 || s->loadingBehaviour == 5);
        if ((s->flags & kProceduralFailed) || held)
            SendResult({kSubstanceCommandApply, s->material, 0, 0, s, nullptr});
        else
        {
            SendResult({kSubstanceCommandLinked, s->material, 0, 0, s, nullptr});
            requeue |= s->loadingBehaviour != 0 && s->loadingBehaviour != 5;
        }
    }
    if (requeue)
        SendResult({kSubstanceCommandRequeue, m_Packing.back()->material, 0, 0, nullptr, nullptr});
    m_Packing.clear();
}

void SubstanceSystem::GenerateSnapshot(ProceduralGenerationRecord* s)
{
    if (!m_GenerationEnabled.load())
    {
        // Until the Enable command has run, requests are answered without computing, so the
        // material's pending count still comes down.
        SendResult({kSubstanceCommandNothingDone, s->material, 0, 0, nullptr, nullptr});
        FreeSnapshot(s);
        return;
    }
    const bool computed = m_Generator.GenerateRecord(*s);
    const int32_t material = s->material;
    // Held across the whole answer, so Update sees the errors, the record and the outputs together
    // or not at all. The generation itself runs before this, leaving the main thread free to drain
    // earlier results.
    TakeResultLock();
    for (const ProceduralKitError& e : m_Generator.Errors())
    {
        m_Pending.fetch_add(1);
        m_Results.push_back({kSubstanceCommandError, e.material, 0, e.code, nullptr, e.message});
    }
    m_Generator.Errors().clear();
    m_Pending.fetch_add(1);
    // The record precedes its outputs. Update handles commands before it calls Integrate, so the
    // material has its new record when the pixels are uploaded.
    m_Results.push_back({kSubstanceCommandApply, material, 0, 0, s, nullptr});
    // Counted per generation, not per output: a run producing three textures still lowers the
    // material's pending count by one.
    if (computed && !m_Generator.GeneratedOutputs().empty())
        ++m_IntegrationGenerations[material];
    // A computation that produced nothing (its start failed) is answered too, or the request stays pending.
    if (computed && !m_Generator.GeneratedOutputs().empty())
        for (auto& generated : m_Generator.GeneratedOutputs())
        {
            // Outputs travel by value in the integration map: the command names the texture, the map entry is filled here.
            m_Pending.fetch_add(1);
            m_Results.push_back({kSubstanceCommandOutput, material, generated.first, 0, nullptr, nullptr});
            m_Integration[material].push_back({generated.first, std::move(generated.second)});
            m_OutstandingOutputs.fetch_add(1);
        }
    else
    {
        m_Pending.fetch_add(1);
        m_Results.push_back({kSubstanceCommandNothingDone, material, 0, 0, nullptr, nullptr});
    }
    m_Generator.GeneratedOutputs().clear();
    ReleaseResultLock();
}

// The worker owns m_WorkerQueue while m_WorkerBusy is 1. Update fills the queue only after
// changing the flag from 0 to 1, and the release store at the end hands it back emptied.
void SubstanceSystem::WorkerLoop()
{
    for (;;)
    {
        m_Wake.WaitForSignal();
        if (m_Quit.load())
            return;
        for (const SubstanceCommand& c : m_WorkerQueue)
        {
            HandleWorker(c);
            // Lowered after handling, so any results the command sent are already counted.
            m_Pending.fetch_sub(1);
        }
        EmptyQueue(m_WorkerQueue);
        m_WorkerBusy.store(0, std::memory_order_release);
    }
}

void SubstanceSystem::Integrate()
{
    size_t done = 0;
    bool integrated = false;
    for (auto it = m_MainIntegration.begin(); it != m_MainIntegration.end() && done < kIntegratedPerUpdate; ++done)
    {
        ProceduralMaterialState* state = m_Host.FindMaterial(it->first);
        // Entries from AddGeneratedOutput have no generation count and are treated as one. If the
        // worker finished a material twice before this update, the count is 2 and pending drops by
        // 2.
        int32_t generations = 1;
        if (auto g = m_MainIntegrationGenerations.find(it->first); g != m_MainIntegrationGenerations.end())
        {
            generations = std::max(1, g->second);
            m_MainIntegrationGenerations.erase(g);
        }
        for (auto& entry : it->second)
        {
            // Outputs for a deleted material or texture are dropped, but still counted off below;
            // otherwise IsBusy would stay true.
            if (state && m_Host.TextureExists(entry.first))
                m_Host.UploadGenerated(entry.first, entry.second);
            m_OutstandingOutputs.fetch_sub(1);
        }
        if (state)
        {
            // The flag makes sure each material lowers its handle's shared counter once, on its
            // first integrated results.
            if (state->record.flags & kProceduralAwaitingFirstResults)
            {
                state->record.flags &= ~kProceduralAwaitingFirstResults;
                if (state->record.linked)
                    state->record.linked->awaitingFirstResults.fetch_sub(1);
            }
            state->pending -= generations;
        }
        integrated = true;
        it = m_MainIntegration.erase(it);
    }
    // Waits until no output is left, including those still in the worker's map, so one fence
    // covers a run spread over several updates. The fence counter rises before the command is
    // sent.
    if (integrated && m_OutstandingOutputs.load() == 0)
    {
        m_OutstandingFences.fetch_add(1);
        ++m_FencesSent;
        Send({kSubstanceCommandFence, 0, 0, m_Host.InsertUploadFence(), nullptr, nullptr});
    }
}

void SubstanceSystem::UpdateProceduralAnimation(int32_t material, float time)
{
    ProceduralMaterialState* state = m_Host.FindMaterial(material);
    if (!state || state->animationInterval <= 0)
        return;
    // Due when the interval has passed or the clock went backwards. With an interval of 100 ms and
    // a last time of 2.0, 2.05 is too early, while 2.15 and 1.0 both trigger.
    if (!(time < state->lastAnimationTime || time > state->lastAnimationTime + static_cast<float>(state->animationInterval) / 1000.0f))
        return;
    state->lastAnimationTime = time;
    const float value[4] = {time, 0, 0, 0};
    SetProceduralInputValue(state->record, "$time", value, m_Host.IsPlaying(), state->name.c_str(), material);
    // True means the material made the request itself, so a second one here would count it twice.
    if (!m_Host.RequestThroughMaterial(material))
        RequestGeneration(material);
}

void SubstanceSystem::AddAnimatedMaterial(int32_t material)
{
    // A material woken again stays listed once: it is animated once per update.
    if (std::find(m_Animated.begin(), m_Animated.end(), material) == m_Animated.end())
        m_Animated.push_back(material);
}

void SubstanceSystem::Update(bool skipAnimation)
{
    // Sent before the hand-over below, behind the links already queued. A link queued later in
    // this update waits for the Pack of the next one.
    if (m_LinkRequests.exchange(0) > 0)
        Send({kSubstanceCommandPack, 0, 0, 0, nullptr, nullptr});
    int32_t expected = 0;
    // A failed try means the worker is publishing results; they are picked up in a later update
    // instead of stalling this one.
    if (m_ResultLock.compare_exchange_strong(expected, 1))
    {
        // The result queue gets the spare storage back, so a batch of up to 32 results allocates nothing.
        std::vector<SubstanceCommand> results;
        results.swap(m_SpareResults);
        results.swap(m_Results);
        // The outputs the worker announced join the main thread's integration map with their commands.
        for (auto& entry : m_Integration)
        {
            auto& into = m_MainIntegration[entry.first];
            for (auto& output : entry.second)
                into.push_back(std::move(output));
        }
        m_Integration.clear();
        for (const auto& entry : m_IntegrationGenerations)
            m_MainIntegrationGenerations[entry.first] += entry.second;
        m_IntegrationGenerations.clear();
        ReleaseResultLock();
        // Signals only if the worker registered as a waiter, and only after the release, so the
        // woken worker can take the lock.
        int32_t waiter = 1;
        if (m_LockWaiter.compare_exchange_strong(waiter, 0))
            m_HandBack.Signal();
        // Handled outside the lock, from a local queue, so the worker can publish further results
        // meanwhile.
        for (const SubstanceCommand& c : results)
        {
            HandleMain(c);
            m_Pending.fetch_sub(1);
        }
        EmptyQueue(results);
        if (m_SpareResults.capacity() == 0)
            m_SpareResults.swap(results);
    }
    expected = 0;
    // While the worker is busy, requests stay in m_Requests, where QueueSubstance and
    // QueueForLinking can still merge new ones into them. The acquire sees the queue the worker
    // emptied.
    if (!m_Requests.empty() && m_WorkerBusy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        m_WorkerQueue.swap(m_Requests);
        EmptyQueue(m_Requests);
        m_Wake.Signal();
    }
    ServeImageRequest();
    if (const uint32_t fence = m_AwaitedFence.load(); fence != 0 && m_Host.UploadFencePassed(fence))
        m_PassedFence.store(fence);
    // New "$time" requests during WaitForQueue could keep the system busy for ever, so animation
    // pauses while it waits.
    if (!m_Waiting.load() && !skipAnimation && m_Host.IsPlaying())
    {
        const float time = m_Host.GameTime();
        // The index advances only past living materials; after an erase the next one has moved
        // into the same slot.
        for (size_t i = 0; i < m_Animated.size();)
            if (!m_Host.FindMaterial(m_Animated[i]))
                m_Animated.erase(m_Animated.begin() + static_cast<std::ptrdiff_t>(i));
            else
                UpdateProceduralAnimation(m_Animated[i++], time);
    }
    Integrate();
}

// Adds to the main thread's map directly, without a command or the result lock. The outstanding
// count keeps IsBusy true until Integrate has dealt with the output.
void SubstanceSystem::AddGeneratedOutput(int32_t material, int32_t texture, ProceduralGeneratedOutput output)
{
    m_MainIntegration[material].push_back({texture, std::move(output)});
    m_OutstandingOutputs.fetch_add(1);
}

// Commands and results, outputs awaiting integration, and fences are counted separately, because a
// drained result can leave outputs behind and integrated outputs can leave a fence.
bool SubstanceSystem::IsBusy() const { return m_Pending.load() > 0 || m_OutstandingOutputs.load() > 0 || m_OutstandingFences.load() > 0; }

// Called from another thread, this returns only if the main thread goes on calling Update.
void SubstanceSystem::WaitForQueue()
{
    // Another thread only polls: the queues and the materials belong to the main thread's update.
    const bool onMain = std::this_thread::get_id() == m_MainThread;
    m_Waiting.store(true);
    while (IsBusy())
    {
        if (onMain)
            Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_Waiting.store(false);
}
