/*
 * Connects stored procedural materials to the one SubstanceSystem that generates their textures.
 * Loading fills the material's generation record with its package, image inputs and one output per
 * texture, then requests a generation by instance ID. A request goes to the system directly,
 * unless the material first has to clone its textures. The system reaches back through a single
 * host object, which looks up materials and textures and passes on the playing state. A record
 * holds a counted reference to its linked handle, so code that replaces or drops the record must
 * release that reference first.
 */
#include "Runtime/Shaders/ProceduralMaterial.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Shaders/ProceduralTexture.h"
#include "Runtime/Textures/ETCDecompression.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// Flags a stored material keeps; the rest describe one run.
constexpr uint32_t kStoredRecordFlags = kProceduralBakedSizeAndSeed | kProceduralKeepLinkedInPackage | kProceduralReadable;

// Holds one reference to each package's data by package ID. The map has no lock, so its callers
// must keep to one thread.
std::map<int32_t, std::shared_ptr<ProceduralPackageData>>& Packages()
{
    static std::map<int32_t, std::shared_ptr<ProceduralPackageData>> s_Packages;
    return s_Packages;
}

// The materials and textures as the system reaches them: objects of the registry, never loaded from here.
class ObjectHost final : public ProceduralMaterialHost
{
public:
    // Copies the object's name into the state on each lookup, so a rename reaches the system. The
    // returned pointer points into the material and lasts no longer than it does.
    ProceduralMaterialState* FindMaterial(int32_t id) override
    {
        ProceduralMaterial* material = dynamic_object_cast<ProceduralMaterial>(FindRegisteredObject(id));
        if (material == nullptr)
            return nullptr;
        material->GetState().name = material->GetName();
        return &material->GetState();
    }
    bool TextureExists(int32_t texture) override { return dynamic_object_cast<ProceduralTexture>(FindRegisteredObject(texture)) != nullptr; }
    void UploadGenerated(int32_t texture, const ProceduralGeneratedOutput& output) override
    {
        if (ProceduralTexture* target = dynamic_object_cast<ProceduralTexture>(FindRegisteredObject(texture)))
            ProceduralTextureUploadGenerated(*target, output);
    }
    // When the texture is not registered the record stays as it was, including its present value.
    void ApplyOutput(ProceduralOutputRecord& output) override
    {
        if (ProceduralTexture* texture = dynamic_object_cast<ProceduralTexture>(FindRegisteredObject(output.texture)))
        {
            ApplyOutputRecord(*texture, output);
            output.present = texture->m_HasGeneratedContent;
        }
    }
    // The worker asks too: it reads the copy the main thread refreshes.
    bool IsPlaying() override { return m_Playing.load(std::memory_order_acquire); }
    float GameTime() override { return GetTimeManagerPtr() ? GetTimeManager().GetCurTime() : 0.0f; }
    bool RequestThroughMaterial(int32_t id) override;
    ProceduralImageResult ExtractTextureImage(int32_t id, Image& destination) override
    {
        Texture* texture = dynamic_object_cast<Texture>(PPtrGetObject(id));
        if (texture == nullptr)
            return kProceduralImageMissing;
        // The sizes are raised to at least 1, so a texture of 0 x 16 still gets a 1 x 16
        // destination.
        destination.Allocate(std::max(texture->GetDataWidth(), 1), std::max(texture->GetDataHeight(), 1), kTexFormatRGBA32);
        // A failed extraction has two answers: a texture that holds its pixels in memory cannot be
        // decoded, while one without them is reported as not in memory.
        if (!texture->ExtractImage(destination, 2, 0))
            return KeepsPixels(*texture) ? kProceduralImageNotDecodable : kProceduralImageNotInMemory;
        if (texture->GetLightmapFormat() == 3)
            UnpackNormalMapPixels(destination.pixels, destination.width, destination.height);
        return kProceduralImageExtracted;
    }
    // The release store pairs with the acquire load in IsPlaying. The worker sees the flag as of
    // the latest refresh, which is why the entry points below refresh before they update or wait.
    void Refresh() { m_Playing.store(GetWorldPlayingFlag(), std::memory_order_release); }
    uint32_t InsertUploadFence() override
    {
        GfxDevice* device = GetGfxDevicePtr();
        return device ? device->InsertCPUFence() : 0;
    }
    // Without a threaded device worker there is no completed fence to compare, so the answer is
    // true at once. This also covers a null device, for which InsertUploadFence gave 0.
    bool UploadFencePassed(uint32_t fence) override
    {
        GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(GetGfxDevicePtr());
        GfxDeviceWorker* worker = client && client->IsThreaded() ? client->GetWorker() : nullptr;
        return worker == nullptr || !worker->IsThreaded() || GfxCPUFenceDone(worker->m_CompletedFence.load(), fence);
    }

private:
    // Texture types other than these two count as keeping no pixels, so a failed extraction from
    // them is reported as not in memory.
    static bool KeepsPixels(Texture& texture)
    {
        if (const Texture2D* plain = dynamic_object_cast<Texture2D>(&texture))
            return plain->GetTextureData() != nullptr;
        if (const ProceduralTexture* procedural = dynamic_object_cast<ProceduralTexture>(&texture))
            return !procedural->m_BakedData.empty();
        return false;
    }
    std::atomic<bool> m_Playing{false};
};

ObjectHost s_Host;
SubstanceSystem* s_System = nullptr;

// Marks the inputs and the record together, for cases where earlier results no longer serve:
// cloned textures, a dropped handle or a reload.
void ForceEveryInput(ProceduralGenerationRecord& record)
{
    for (ProceduralInputRecord& input : record.inputs)
        input.flags |= kProceduralInputForce;
    record.flags |= kProceduralRegenerateAll;
}

bool BakeAndDiscardWhilePlaying(const ProceduralGenerationRecord& record)
{
    return GetWorldPlayingFlag() && record.loadingBehaviour == kProceduralBakeAndDiscard;
}

// The stored key of the graph name. Changing it would stop existing materials from finding their
// graph when read.
const char* kPrototypeName = "m_PrototypeName";
} // namespace

// Goes through RequestProceduralGeneration rather than straight to the system, so a material that
// must clone its textures first still does so.
bool ObjectHost::RequestThroughMaterial(int32_t id)
{
    ProceduralMaterial* material = dynamic_object_cast<ProceduralMaterial>(FindRegisteredObject(id));
    if (material == nullptr)
        return false;
    RequestProceduralGeneration(*material);
    return true;
}

// ---- the system ----

SubstanceSystem* GetSubstanceSystem() { return s_System; }

SubstanceSystem& GetOrCreateSubstanceSystem()
{
    s_Host.Refresh();
    // The release store publishes the pointer only after construction is complete, for the acquire
    // load in SubstanceRaiseLoadCounter.
    if (s_System == nullptr)
        __atomic_store_n(&s_System, new SubstanceSystem(s_Host), __ATOMIC_RELEASE);
    return *s_System;
}

// Null is published before the delete, so code that looks the system up during its teardown finds
// none.
void DestroySubstanceSystem()
{
    SubstanceSystem* system = s_System;
    __atomic_store_n(&s_System, nullptr, __ATOMIC_RELEASE);
    delete system;
}

// The loading thread's entry: the system may be made on the main thread meanwhile.
void SubstanceRaiseLoadCounter()
{
    if (SubstanceSystem* system = __atomic_load_n(&s_System, __ATOMIC_ACQUIRE))
        system->RaiseLoadCounter();
}

void SubstanceQueueUpdate(bool skipAnimation)
{
    if (s_System == nullptr)
        return;
    s_Host.Refresh();
    s_System->Update(skipAnimation);
}

bool SubstanceIsBusy() { return s_System != nullptr && s_System->IsBusy(); }

void SubstanceWaitForQueue()
{
    if (s_System == nullptr)
        return;
    s_Host.Refresh();
    s_System->WaitForQueue();
}

// Null data removes the entry. Records that already share the package's data keep it alive until
// they let go of it.
void SetProceduralPackageData(int32_t package, std::shared_ptr<ProceduralPackageData> data)
{
    if (data)
        Packages()[package] = std::move(data);
    else
        Packages().erase(package);
}

// ID 0 means no package and gives null even if the map has an entry under 0.
std::shared_ptr<ProceduralPackageData> FindProceduralPackageData(int32_t package)
{
    auto found = Packages().find(package);
    return package != 0 && found != Packages().end() ? found->second : nullptr;
}

// ---- the class ----

ProceduralMaterial::ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

ProceduralMaterial::~ProceduralMaterial() { DestroyGenerationRecord(m_State.record); }

void ProceduralMaterial::Reset()
{
    Super::Reset();
    // Must come before the assignment below: that overwrites the raw linked pointer without
    // lowering its count, so the handle would never be freed.
    DestroyGenerationRecord(m_State.record);
    m_State = ProceduralMaterialState();
    m_Textures.clear();
}

template<class TransferFunction>
void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Textures, "m_Textures");
    // A remapping pass deals only with object references, so it stops after the textures; the rest
    // are plain values.
    if constexpr (!TransferIsRemapping<TransferFunction>())
    {
        ProceduralGenerationRecord& record = m_State.record;
        CoreString graph(record.graphName.c_str(), kMemSubstance);
        transfer.Transfer(graph, kPrototypeName);
        transfer.Transfer(record.loadingBehaviour, "m_LoadingBehavior");
        uint32_t flags = record.flags & kStoredRecordFlags;
        transfer.Transfer(flags, "m_Flags");
        transfer.Transfer(m_State.animationInterval, "m_AnimationUpdateRate");
        if constexpr (TransferFunction::IsReading())
        {
            record.graphName.assign(graph.c_str(), graph.size());
            // Takes only the stored bits from the data and keeps the run's own bits. With a stored
            // mask of 0x10A0, record flags 0x8020 and read flags 0x1080 give 0x8000 | 0x1080 =
            // 0x9080. A failed bit in the data is therefore ignored.
            record.flags = (record.flags & ~kStoredRecordFlags) | (flags & kStoredRecordFlags);
            if (record.loadingBehaviour < 0 || record.loadingBehaviour > 5)
                record.loadingBehaviour = 1;
        }
    }
}

// The failed flag is tested twice: once for an earlier failure and once for what the preparation
// finds. A failed material is neither animated nor requested, and nothing here clears the flag.
void ProceduralMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_State.record.material = GetInstanceID();
    m_State.name = GetName();
    if (m_State.record.flags & kProceduralFailed)
        return;
    PrepareProceduralOutputs(*this);
    if (m_State.record.flags & kProceduralFailed)
        return;
    // The system's update drives "$time" of the materials it lists.
    if (m_State.animationInterval > 0)
        GetOrCreateSubstanceSystem().AddAnimatedMaterial(GetInstanceID());
    RequestProceduralGeneration(*this);
}

ORVIX_IMPLEMENT_CLASS(ProceduralMaterial, false)
ORVIX_REGISTER_OBJECT_TRANSFER(ProceduralMaterial)

// ---- the operations ----

void RequestProceduralGeneration(ProceduralMaterial& material)
{
    ProceduralGenerationRecord& record = material.GetRecord();
    if (record.flags & kProceduralCloneBeforeRequest)
    {
        CloneProceduralTextures(material, true);
        return;
    }
    GetOrCreateSubstanceSystem().RequestGeneration(material.GetInstanceID());
}

void CloneProceduralTextures(ProceduralMaterial& material, bool rename)
{
    ProceduralGenerationRecord& record = material.GetRecord();
    // Cleared before anything else, or each later request would come back here and clone again.
    record.flags &= ~kProceduralCloneBeforeRequest;
    if (BakeAndDiscardWhilePlaying(record))
        return;
    for (PPtr<ProceduralTexture>& slot : material.m_Textures)
    {
        ProceduralTexture* source = slot.Get();
        ProceduralTexture* clone = source ? ProceduralTextureCreateFrom(*source, &material) : nullptr;
        // A missing source or a failed clone leaves an empty slot, which PrepareProceduralOutputs
        // then turns into a failed record.
        slot = PPtr<ProceduralTexture>(clone ? clone->GetInstanceID() : 0);
        if (clone && rename)
        {
            CoreString name(source->GetName(), kMemTempAlloc);
            name += " (Clone)";
            clone->SetName(name.c_str());
        }
    }
    ForceEveryInput(record);
    PrepareProceduralOutputs(material);
    if (record.loadingBehaviour == 0 || record.loadingBehaviour == 5)
        record.flags |= kProceduralGenerateWhilePlaying;
    if (!GetOrCreateSubstanceSystem().QueueForLinking(material.GetInstanceID()))
        ++material.GetState().pending;
}

void PrepareProceduralOutputs(ProceduralMaterial& material)
{
    ProceduralGenerationRecord& record = material.GetRecord();
    if (material.m_Textures.empty())
    {
        record.flags |= kProceduralFailed;
        return;
    }
    std::shared_ptr<ProceduralPackageData> package = FindProceduralPackageData(material.m_PackageReference);
    if (!package)
    {
        material.m_PackageReference = 0;
        // Only the bake-and-discard behaviour may go on without a package; its record then carries
        // a null one.
        if (record.loadingBehaviour != kProceduralBakeAndDiscard)
        {
            record.flags |= kProceduralFailed;
            return;
        }
    }
    record.package = package;

    size_t images = 0;
    // The images counter advances for image inputs only. With kit types 0, 5, 0, 5 the second and
    // fourth inputs use inputImages 0 and 1.
    for (ProceduralInputRecord& input : record.inputs)
        if (input.kitType == 5)
        {
            if (input.texture != 0 && dynamic_object_cast<Texture>(PPtrGetObject(input.texture)) == nullptr)
                input.texture = 0;
            // Growing the vector may copy its entries, and a copy leaves decoded pixels behind, so
            // this must not run while a generation uses them.
            if (record.inputImages.size() <= images)
                record.inputImages.resize(images + 1);
            record.inputImages[images++].texture = input.texture;
        }

    // Output i belongs to texture slot i. New entries start from the empty record because the
    // default one has a nonzero format and mipmap count.
    record.outputs.resize(material.m_Textures.size(), EmptyProceduralOutputRecord());
    for (size_t i = 0; i < material.m_Textures.size(); ++i)
    {
        ProceduralTexture* texture = material.m_Textures[i].Get();
        if (texture == nullptr)
        {
            material.m_Textures[i] = PPtr<ProceduralTexture>();
            record.outputs[i] = EmptyProceduralOutputRecord();
            // One missing texture fails the whole material, but the loop goes on so that the
            // remaining outputs are still filled.
            record.flags |= kProceduralFailed;
            continue;
        }
        FillOutputRecord(record.outputs[i], texture);
        // Ownership is taken only when the recorded owner no longer resolves to an object, so a
        // texture shared by two materials stays with the first.
        if (PPtrGetObject(texture->m_Owner) == nullptr)
        {
            texture->m_Owner = material.GetInstanceID();
            texture->m_SubstanceMaterial = PPtr<ProceduralMaterial>(material.GetInstanceID());
        }
    }
}

void ProceduralMaterialSetInputValue(ProceduralMaterial& material, const char* text, const float value[4])
{
    ProceduralGenerationRecord& record = material.GetRecord();
    const bool wasBaked = (record.flags & kProceduralBakedSizeAndSeed) != 0;
    // Read before the value is set, because that change can drop the linked handle and with it the
    // way to its render handle.
    SubstanceHandle* render = record.linked ? record.linked->render : nullptr;
    SetProceduralInputValue(record, text ? text : "", value, GetWorldPlayingFlag(), material.GetName(), material.GetInstanceID());
    // A baked size or seed changed: the record let its handle go, so the material stops being one of the
    // handle's users (others of its batch keep it), and the next request links again from the package's data.
    if (wasBaked && !(record.flags & kProceduralBakedSizeAndSeed))
    {
        if (s_System && render)
            s_System->RemoveHandleUser(render, material.GetInstanceID());
        record.package = FindProceduralPackageData(material.m_PackageReference);
    }
}

// The material leaves the handle's users while the render handle can still be reached, since the
// release may destroy it. The package reference goes too, and inputs are forced because the values
// pushed into the old handle are lost with it.
void DropLinkedHandle(ProceduralMaterial& material)
{
    ProceduralGenerationRecord& record = material.GetRecord();
    if (record.linked == nullptr)
        return;
    if (s_System && record.linked->render)
        s_System->RemoveHandleUser(record.linked->render, material.GetInstanceID());
    ReleaseLinkedHandle(record.linked);
    record.linked = nullptr;
    record.package.reset();
    ForceEveryInput(record);
}

void ReloadAllProceduralMaterials(bool unloadTextures, bool regenerate)
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    CollectObjectsOfType(ProceduralMaterial::GetTypeStatic(), materials, true);
    if (materials.empty())
        return;
    // Lets running work finish before textures are unloaded and records changed; the wait at the
    // end returns only after the new requests are done.
    SubstanceWaitForQueue();
    for (Object* object : materials)
    {
        ProceduralMaterial& material = *static_cast<ProceduralMaterial*>(object);
        ProceduralGenerationRecord& record = material.GetRecord();
        // Turns false when a texture has neither baked nor generated pixels. With slots baked,
        // neither, generated, the first and third are unloaded but the material is not
        // regenerated. Empty slots do not count.
        bool keep = regenerate;
        if (unloadTextures)
            for (PPtr<ProceduralTexture>& slot : material.m_Textures)
            {
                ProceduralTexture* texture = slot.Get();
                if (texture == nullptr)
                    continue;
                const int32_t state = texture->m_Output.uploadState;
                if (state != kProceduralUploadBaked && state != kProceduralUploadGenerated)
                    keep = false;
                else
                {
                    texture->m_HasGeneratedContent = false;
                    texture->UnloadFromGfxDevice(false);
                }
            }
        record.flags |= kProceduralReloadRequested;
        if (keep && regenerate)
        {
            // These materials upload the textures' existing pixels again instead of asking for a
            // new generation.
            if (record.loadingBehaviour == kProceduralBakeAndDiscard)
            {
                for (PPtr<ProceduralTexture>& slot : material.m_Textures)
                    if (ProceduralTexture* texture = slot.Get())
                        texture->UploadToGfxDevice();
            }
            else
            {
                ForceEveryInput(record);
                RequestProceduralGeneration(material);
            }
        }
    }
    SubstanceWaitForQueue();
}
