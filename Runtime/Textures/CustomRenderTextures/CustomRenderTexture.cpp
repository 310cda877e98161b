/*
 * Keeps a set of render textures whose contents are produced by materials, and redraws them once
 * per frame. Texture objects hold settings and derived zone arrays; their setters only mark state
 * or queue the texture with the single manager. The manager's Update then relinks dependencies,
 * steps each texture (creation, zones, second buffer, material hashes), runs the initialisations
 * and finally the updates in dependency order. Lists in the manager hold raw pointers, so a
 * texture must leave through Remove before it dies, while links between textures and to materials
 * are instance IDs resolved at each use.
 */
#include "Runtime/Textures/CustomRenderTextures/CustomRenderTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargetClear.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/TextureCopy.h"

namespace
{
constexpr uint32_t kHiddenNotSaved = 61;
constexpr int8_t kCompareAlways = 8;

// Null until CreateCustomRenderTextureManager runs and again after the destroy call, hence the
// check before each use by the textures and hooks.
CustomRenderTextureManager* s_Manager = nullptr;

struct PropertyIDs
{
    ShaderPropertyName centers = kShaderPropertyNameUnset, sizesAndRotations = kShaderPropertyNameUnset, primitiveIDs = kShaderPropertyNameUnset;
    ShaderPropertyName parameters = kShaderPropertyNameUnset, info = kShaderPropertyNameUnset;
    ShaderPropertyName self2D = kShaderPropertyNameUnset, self3D = kShaderPropertyNameUnset, selfCube = kShaderPropertyNameUnset;
    ShaderPropertyName color = kShaderPropertyNameUnset, mainTex = kShaderPropertyNameUnset;
};
PropertyIDs s_IDs;

// Runs from the manager's constructor, so the names are resolved before any pass can use them.
void ResolvePropertyIDs()
{
    ShaderPropertyNameInit(s_IDs.centers, "CustomRenderTextureCenters");
    ShaderPropertyNameInit(s_IDs.sizesAndRotations, "CustomRenderTextureSizesAndRotations");
    ShaderPropertyNameInit(s_IDs.primitiveIDs, "CustomRenderTexturePrimitiveIDs");
    ShaderPropertyNameInit(s_IDs.parameters, "CustomRenderTextureParameters");
    ShaderPropertyNameInit(s_IDs.info, "_CustomRenderTextureInfo");
    ShaderPropertyNameInit(s_IDs.self2D, "_SelfTexture2D");
    ShaderPropertyNameInit(s_IDs.self3D, "_SelfTexture3D");
    ShaderPropertyNameInit(s_IDs.selfCube, "_SelfTextureCube");
    ShaderPropertyNameInit(s_IDs.color, "_Color");
    ShaderPropertyNameInit(s_IDs.mainTex, "_MainTex");
}

// Zero and objects of another type both give null, so callers must test the result each time and
// not keep it.
template<class T>
T* Resolve(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_object_cast<T>(PPtrGetObject(instanceID)) : nullptr;
}

// The search is linear, but it keeps the list's order and makes repeated queueing in one frame
// harmless.
void AddUnique(dynamic_array<CustomRenderTexture*>& list, CustomRenderTexture* texture)
{
    if (std::find(list.begin(), list.end(), texture) == list.end())
        list.push_back(texture);
}

void Erase(dynamic_array<CustomRenderTexture*>& list, CustomRenderTexture* texture)
{
    list.erase(std::remove(list.begin(), list.end(), texture), list.end());
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// The texture

CustomRenderTexture::CustomRenderTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

CustomRenderTexture::~CustomRenderTexture() = default;

void CustomRenderTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (s_Manager)
        s_Manager->Add(*this);
}

// The manager must let go of its raw pointers first, and the second buffer must go while its ID is
// still known; the base class release comes last.
void CustomRenderTexture::ReleaseBeforeDestroy()
{
    if (s_Manager)
        s_Manager->Remove(*this);
    DropSecondBuffer();
    Super::ReleaseBeforeDestroy();
}

// The manager is not told of the change here. FrameStep compares material CRCs every frame and
// relinks and queues the texture when they differ.
void CustomRenderTexture::SetMaterial(Material* material) { m_Material = material ? material->GetInstanceID() : 0; }
Material* CustomRenderTexture::GetMaterial() const { return Resolve<Material>(m_Material); }
void CustomRenderTexture::SetInitializationMaterial(Material* material) { m_InitMaterial = material ? material->GetInstanceID() : 0; }
Material* CustomRenderTexture::GetInitializationMaterial() const { return Resolve<Material>(m_InitMaterial); }
Texture* CustomRenderTexture::GetInitializationTexture() const { return Resolve<Texture>(m_InitTexture); }
RenderTexture* CustomRenderTexture::GetSecondBuffer() const { return Resolve<RenderTexture>(m_SecondBuffer); }

void CustomRenderTexture::SetInitializationTexture(Texture* texture)
{
    // No hash watches this texture, unlike the materials, so the dependency change has to be
    // reported explicitly.
    m_InitTexture = texture ? texture->GetInstanceID() : 0;
    if (s_Manager)
        s_Manager->MarkDependenciesChanged(*this);
}

void CustomRenderTexture::SetInitializationMode(int32_t mode)
{
    m_InitMode = mode;
    // The mode decides which of the manager's per-frame lists holds the texture, so it has to be
    // filed again after the new value is stored.
    if (s_Manager)
        s_Manager->Refile(*this);
}

void CustomRenderTexture::SetUpdateMode(int32_t mode)
{
    m_UpdateMode = mode;
    if (s_Manager)
        s_Manager->Refile(*this);
}

void CustomRenderTexture::SetUpdateZoneSpace(int32_t space)
{
    m_UpdateZoneSpace = space;
    m_ZonesDirty = true;
}

void CustomRenderTexture::SetUpdateZones(const CustomRenderTextureUpdateZone* zones, int32_t count)
{
    // A negative count is treated as zero. An empty list does not mean that nothing is drawn:
    // RebuildZoneArrays then puts in one zone covering the whole texture.
    m_UpdateZones.assign(zones, zones + std::max(count, 0));
    m_ZonesDirty = true;
}

void CustomRenderTexture::SetWrapUpdateZones(bool wrap)
{
    m_WrapUpdateZones = wrap;
    m_ZonesDirty = true;
}

void CustomRenderTexture::Initialize()
{
    if (s_Manager)
        s_Manager->QueueInitialize(*this);
}

void CustomRenderTexture::Update()
{
    if (s_Manager)
        s_Manager->QueueUpdate(*this);
}

// Expands the zones into three parallel arrays, one entry per quad, plus batches that cut those
// arrays into consecutive draws. FrameStep calls it when m_ZonesDirty is set, before the passes
// read the arrays.
void CustomRenderTexture::RebuildZoneArrays()
{
    m_Centers.clear();
    m_SizesAndRotations.clear();
    m_PrimitiveIDs.clear();
    m_Batches.clear();
    if (m_UpdateZones.empty())
    {
        CustomRenderTextureUpdateZone whole;
        if (m_UpdateZoneSpace == kCustomTextureZoneSpacePixel)
        {
            // In pixel space a 256x128 texture gets centre (128, 64) and size (256, 128); in
            // normalised space the same zone is centre 0.5 and size 1.
            const Vector3f size(static_cast<float>(GetWidth()), static_cast<float>(GetHeight()), static_cast<float>(GetVolumeDepth()));
            whole.center = size * 0.5f;
            whole.size = size;
        }
        else
        {
            whole.center = Vector3f(0.5f, 0.5f, 0.5f);
            whole.size = Vector3f(1, 1, 1);
        }
        AddZone(whole, 0);
        m_ZonesDirty = false;
        return;
    }
    for (size_t i = 0; i < m_UpdateZones.size(); ++i)
    {
        AddZone(m_UpdateZones[i], static_cast<uint32_t>(i));
        // Copies directly follow their zone, so a later zone still draws over both.
        if (m_WrapUpdateZones)
            AddWrappedCopies(m_UpdateZones[i], static_cast<uint32_t>(i));
    }
    m_ZonesDirty = false;
}

// The three pushes must stay together: DrawUpdate walks the arrays with one running index, and the
// batches' zoneCount values must add up to the arrays' length.
void CustomRenderTexture::AddZone(const CustomRenderTextureUpdateZone& zone, uint32_t primitiveID)
{
    m_Centers.push_back(Vector4f(zone.center.x, zone.center.y, zone.center.z, 0.0f));
    m_SizesAndRotations.push_back(Vector4f(zone.size.x, zone.size.y, zone.size.z, zone.rotation));
    m_PrimitiveIDs.push_back(primitiveID);
    // Pass -1 means the texture's own shader pass, so -1 and an explicit m_ShaderPass count as the
    // same pass and can share a draw.
    const auto isDefault = [this](int32_t pass) { return pass == -1 || pass == m_ShaderPass; };
    if (!m_Batches.empty())
    {
        CustomRenderTextureZoneBatch& last = m_Batches.back();
        const bool samePass = last.pass == zone.passIndex || (isDefault(last.pass) && isDefault(zone.passIndex));
        // With m_ShaderPass 0, zones of passes -1, 0 and 1 give two batches, the first holding two
        // zones. A zone with needSwap opens a new batch, since the copy can happen only between
        // draws, but later zones without it may join that batch.
        if (last.zoneCount < kCustomTextureMaxZonesPerDraw && !zone.needSwap && samePass)
        {
            ++last.zoneCount;
            return;
        }
    }
    m_Batches.push_back({zone.passIndex, 1, zone.needSwap});
}

// Adds shifted duplicates of a zone that crosses an edge, so the part cut off appears on the
// opposite side. Up to eight copies are possible, corners included; z is not wrapped, and the
// copies keep the zone's primitive ID.
void CustomRenderTexture::AddWrappedCopies(const CustomRenderTextureUpdateZone& zone, uint32_t primitiveID)
{
    const bool pixels = m_UpdateZoneSpace == kCustomTextureZoneSpacePixel;
    const float width = pixels ? static_cast<float>(std::max(GetWidth(), 1)) : 1.0f;
    const float height = pixels ? static_cast<float>(std::max(GetHeight(), 1)) : 1.0f;
    // The overlap tests run in normalised units; the shifts are one texture in the zone's own units.
    const float x = zone.center.x / width, y = zone.center.y / height;
    const float halfX = zone.size.x / width * 0.5f, halfY = zone.size.y / height * 0.5f;
    // Half the diagonal is used in place of the half extents, so the rotation need not be looked
    // at. A zone may therefore get a copy that lies wholly outside: centre 0.88 with size 0.2 ends
    // at 0.98, yet r is about 0.141 and the test sees 1.02.
    const float r = std::sqrt(halfX * halfX + halfY * halfY);
    const bool right = x + r > 1.0f, left = x - r < 0.0f, top = y + r > 1.0f, bottom = y - r < 0.0f;
    const auto copy = [&](float dx, float dy) {
        // For a 256 pixel wide texture, a zone centred at x 250 that crosses the right edge gets a
        // copy at -6.
        CustomRenderTextureUpdateZone shifted = zone;
        shifted.center.x += dx * width;
        shifted.center.y += dy * height;
        AddZone(shifted, primitiveID);
    };
    if (right)
        copy(-1, 0);
    if (left)
        copy(1, 0);
    if (top)
        copy(0, -1);
    if (bottom)
        copy(0, 1);
    if (right && top)
        copy(-1, -1);
    if (right && bottom)
        copy(-1, 1);
    if (left && top)
        copy(1, -1);
    if (left && bottom)
        copy(1, 1);
}

// Gives the half-open range of slices that UpdatePass draws for a volume. Several zones yield one
// range spanning them all, gaps between them included.
void CustomRenderTexture::GetZoneSliceRange(int32_t& first, int32_t& end) const
{
    const int32_t depth = GetVolumeDepth();
    first = 0;
    end = depth;
    if (m_UpdateZones.empty())
        return;
    const float scale = m_UpdateZoneSpace == kCustomTextureZoneSpaceNormalized ? static_cast<float>(depth) : 1.0f;
    int32_t lowest = INT32_MAX, highest = INT32_MIN;
    for (const CustomRenderTextureUpdateZone& zone : m_UpdateZones)
    {
        // With depth 16, a normalised zone of centre 0.5 and size 0.25 starts at (0.5 - 0.125) *
        // 16 = 6 and stops at 10, so slices 6 to 9 are drawn.
        const int32_t start = static_cast<int32_t>((zone.center.z - zone.size.z * 0.5f) * scale);
        const int32_t stop = start + static_cast<int32_t>(zone.size.z * scale);
        lowest = std::min(lowest, start);
        highest = std::max(highest, stop);
    }
    // Zones reaching outside the volume draw only the slices it has.
    first = std::clamp(lowest, 0, depth);
    // The lower bound is first, not 0, so a range wholly outside the volume comes out empty and
    // never reversed.
    end = std::clamp(highest, first, depth);
}

// Brings the second buffer in line with the texture's current shape. It runs every frame and
// usually ends at the comparison; any mismatch replaces the buffer, whose old contents are lost.
void CustomRenderTexture::UpdateSecondBuffer()
{
    RenderTexture* second = GetSecondBuffer();
    if (!m_DoubleBuffered)
    {
        DropSecondBuffer();
        return;
    }
    // These flag bits are both compared and copied below. A bit compared but not copied could make
    // the buffer be rebuilt every frame.
    const uint32_t kCompared = kRTFlagMipMap | kRTFlagAutoGenerateMips | kRTFlagSRGB;
    if (second && second->GetWidth() == GetWidth() && second->GetHeight() == GetHeight() && second->GetVolumeDepth() == GetVolumeDepth() &&
        second->GetColorFormat() == GetColorFormat() && second->GetDimension() == GetDimension() &&
        (second->GetFlags() & kCompared) == (GetFlags() & kCompared) && second->GetDepthFormat() == GetDepthFormat())
        return;
    DropSecondBuffer();
    second = ObjectProduce<RenderTexture>();
    char name[256];
    // Long names are cut to fit the 256 byte array, terminator included.
    snprintf(name, sizeof(name), "%s_2", GetName());
    second->SetName(name);
    second->SetHideFlags(kHiddenNotSaved);
    // Only the shape the comparison above checks carries over; the rest keeps a new texture's defaults.
    const RenderTextureDesc own = GetDesc();
    RenderTextureDesc desc;
    desc.width = own.width;
    desc.height = own.height;
    desc.volumeDepth = own.volumeDepth;
    desc.colorFormat = own.colorFormat;
    desc.depthFormat = own.depthFormat;
    desc.dimension = own.dimension;
    // The default flags stay except for the compared bits, which are cleared and then taken from
    // this texture.
    desc.flags = (desc.flags & ~kCompared) | (own.flags & kCompared);
    second->SetDesc(desc);
    second->Create();
    // Only the ID is kept, so GetSecondBuffer resolves it again at each use.
    m_SecondBuffer = second->GetInstanceID();
}

// The dropped buffer is destroyed, not kept: nothing else refers to it.
void CustomRenderTexture::DropSecondBuffer()
{
    if (RenderTexture* second = GetSecondBuffer())
    {
        second->Release();
        DestroyObjectAndFree(second);
    }
    // Clearing the ID even when nothing was resolved makes a second call harmless.
    m_SecondBuffer = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Dependencies

void CustomRenderTextureManager::ComputeDependencies(CustomRenderTexture& texture)
{
    // Links are stored on both sides, so the back links must be removed while the old dependency
    // set is still there to name them.
    for (int32_t id : texture.m_Dependencies)
        if (CustomRenderTexture* former = Resolve<CustomRenderTexture>(id))
            former->m_Dependents.erase(texture.GetInstanceID());
    texture.m_Dependencies.clear();
    const auto link = [&texture](Texture* used) {
        CustomRenderTexture* other = dynamic_object_cast<CustomRenderTexture>(used);
        // A texture that samples itself gets no link, as it cannot be ordered before itself.
        if (other && other != &texture)
        {
            texture.m_Dependencies.insert(other->GetInstanceID());
            other->m_Dependents.insert(texture.GetInstanceID());
        }
    };
    link(texture.GetInitializationTexture());
    for (Material* material : {texture.GetMaterial(), texture.GetInitializationMaterial()})
    {
        Shader* shader = material ? MaterialGetShader(*material) : nullptr;
        SerializedShader* form = shader ? shader->GetParsedForm() : nullptr;
        // Without a material, shader or parsed form there are no properties to look through, and
        // the other material is still examined.
        if (!form)
            continue;
        for (const SerializedProperty& property : form->m_PropInfo.m_Props)
        {
            if (property.m_Type != kSerializedPropTexture)
                continue;
            // The name starts unset for each property, so every one is resolved afresh to its own
            // ID.
            ShaderPropertyName name = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(name, property.m_Name.c_str());
            link(MaterialGetTexture(*material, name));
        }
    }
}

// Reorders the list in place so that a texture follows what it samples. If A samples B, B samples
// C and the list is {A, C}, C leads, then the visit of A passes through the unlisted B, giving {C,
// A}.
void CustomRenderTextureManager::SortByDependencies(dynamic_array<CustomRenderTexture*>& list)
{
    // Depth first over the dependencies, through textures off the list too (a texture still comes after
    // what it reaches through them); a cycle is broken where it is met.
    dynamic_array<CustomRenderTexture*> sorted(kMemTempAlloc);
    const std::set<const CustomRenderTexture*> listed(list.begin(), list.end());
    std::set<const CustomRenderTexture*> visited;
    const auto visit = [&](auto& self, CustomRenderTexture* texture) -> void {
        // Marking before the recursion is what ends cycles. If A and B sample each other and A is
        // visited first, B finds A already marked and is pushed first, giving {B, A}.
        if (!visited.insert(texture).second)
            return;
        for (int32_t id : texture->m_Dependencies)
            if (CustomRenderTexture* dependency = Resolve<CustomRenderTexture>(id))
                self(self, dependency);
        // Textures met on the way but not on the list are walked through and never added, or they
        // would be drawn without having been queued.
        if (listed.count(texture))
            sorted.push_back(texture);
    };
    // Textures that sample no other custom render texture lead.
    for (CustomRenderTexture* texture : list)
        if (texture->m_Dependencies.empty() && visited.insert(texture).second)
            sorted.push_back(texture);
    for (CustomRenderTexture* texture : list)
        visit(visit, texture);
    list.assign(sorted.begin(), sorted.end());
}

// ---------------------------------------------------------------------------------------------------------
// The manager

CustomRenderTextureManager::CustomRenderTextureManager() { ResolvePropertyIDs(); }

CustomRenderTextureManager::~CustomRenderTextureManager()
{
    if (Material* blit = HeldMaterial(m_BlitMaterial))
        DestroyObjectAndFree(blit);
}

// Enters a texture on awake. m_All must be filled before Refile, which ignores unknown textures.
// Every new texture gets a first initialisation and update: realtime ones through the per-frame
// lists, the others through the one-shot lists.
void CustomRenderTextureManager::Add(CustomRenderTexture& texture)
{
    AddUnique(m_All, &texture);
    Refile(texture);
    QueueInitialize(texture);
    if (texture.m_UpdateMode != kCustomTextureModeRealtime)
        AddUnique(m_UpdateOnce, &texture);
    MarkDependenciesChanged(texture);
}

// Takes the texture off every list that holds its pointer and cuts its links both ways. Textures
// that sampled it are marked, so their dependencies are worked out again at the next Update.
void CustomRenderTextureManager::Remove(CustomRenderTexture& texture)
{
    for (dynamic_array<CustomRenderTexture*>* list : {&m_All, &m_InitOnce, &m_InitAlways, &m_UpdateAlways, &m_UpdateOnce, &m_DependenciesChanged})
        Erase(*list, &texture);
    const int32_t id = texture.GetInstanceID();
    for (int32_t other : texture.m_Dependencies)
        if (CustomRenderTexture* t = Resolve<CustomRenderTexture>(other))
            t->m_Dependents.erase(id);
    for (int32_t other : texture.m_Dependents)
        if (CustomRenderTexture* t = Resolve<CustomRenderTexture>(other))
        {
            t->m_Dependencies.erase(id);
            MarkDependenciesChanged(*t);
        }
    m_OrderDirty = true;
}

void CustomRenderTextureManager::Refile(CustomRenderTexture& texture)
{
    // The setters can run before the texture has been added; Add files it later with the modes it
    // has by then.
    if (std::find(m_All.begin(), m_All.end(), &texture) == m_All.end())
        return;
    Erase(m_InitAlways, &texture);
    Erase(m_UpdateAlways, &texture);
    if (texture.m_InitMode == kCustomTextureModeRealtime)
        m_InitAlways.push_back(&texture);
    if (texture.m_UpdateMode == kCustomTextureModeRealtime)
    {
        m_UpdateAlways.push_back(&texture);
        // The texture was appended at the end, which may be the wrong place in the sorted order.
        m_OrderDirty = true;
    }
}

void CustomRenderTextureManager::MarkDependenciesChanged(CustomRenderTexture& texture)
{
    AddUnique(m_DependenciesChanged, &texture);
    m_OrderDirty = true;
}

void CustomRenderTextureManager::QueueInitialize(CustomRenderTexture& texture)
{
    // Realtime textures are initialised every frame from m_InitAlways, so queueing them would do
    // the work twice. QueueUpdate follows the same rule.
    if (texture.m_InitMode != kCustomTextureModeRealtime)
        AddUnique(m_InitOnce, &texture);
}

void CustomRenderTextureManager::QueueUpdate(CustomRenderTexture& texture)
{
    if (texture.m_UpdateMode != kCustomTextureModeRealtime)
        AddUnique(m_UpdateOnce, &texture);
}

// Binds all three arrays at their full length, whereas DrawUpdate sets just as many entries as the
// batch has.
void CustomRenderTextureManager::SetDefaultZoneArrays(Material& material)
{
    const Vector4f zeros[kCustomTextureMaxZonesPerDraw] = {};
    const float ids[kCustomTextureMaxZonesPerDraw] = {};
    MaterialSetSheetArray(material, s_IDs.centers, kShaderPropVector, zeros, kCustomTextureMaxZonesPerDraw);
    MaterialSetSheetArray(material, s_IDs.sizesAndRotations, kShaderPropVector, zeros, kCustomTextureMaxZonesPerDraw);
    MaterialSetSheetArray(material, s_IDs.primitiveIDs, kShaderPropFloat, ids, kCustomTextureMaxZonesPerDraw);
}

void CustomRenderTextureManager::OnDeviceReset()
{
    PrepareResources();
    for (CustomRenderTexture* texture : m_All)
    {
        if (Material* material = texture->GetMaterial())
            SetDefaultZoneArrays(*material);
        // Both queue calls skip realtime modes, as the next frame's passes redo those anyway.
        QueueInitialize(*texture);
        QueueUpdate(*texture);
    }
}

// Called at every Update and returns at once when ready. As long as no depth state could be made,
// for example with no device yet, it tries again next frame.
void CustomRenderTextureManager::PrepareResources()
{
    if (m_ResourcesReady)
        return;
    HeldMaterialOfShader(m_BlitMaterial, "Hidden/BlitCopy");
    if (!m_DepthState)
        if (GfxDevice* device = GetGfxDevicePtr())
        {
            GfxDepthStateDesc desc = {};
            desc.depthWrite = 0;
            desc.depthFunc = kCompareAlways;
            m_DepthState = device->CreateDepthState(desc);
        }
    // Readiness depends on the depth state alone; the blit material is asked for again by
    // InitializeOne when it is needed.
    m_ResourcesReady = m_DepthState != nullptr;
}

void CustomRenderTextureManager::Update(bool force)
{
    TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the frame number moves on by one per call, so the check for a
    // repeated frame lets the call through, and no time passes for the update periods.
    Update(force, time ? time->GetFrameCount() : m_LastFrame + 1, time ? time->GetDeltaTime() : 0.0f);
}

void CustomRenderTextureManager::Update(bool force, int32_t frame, float deltaTime)
{
    // A second call in the same frame does nothing unless forced, so periods do not gain the same
    // delta twice.
    if (frame == m_LastFrame && !force)
        return;
    m_LastFrame = frame;
    PrepareResources();

    dynamic_array<CustomRenderTexture*> changed(kMemTempAlloc);
    // Swapping empties the member list before the work starts, so each mark is handled once.
    changed.swap(m_DependenciesChanged);
    for (CustomRenderTexture* texture : changed)
        ComputeDependencies(*texture);
    // The step may put textures on the update list, so it walks a copy.
    dynamic_array<CustomRenderTexture*> all(m_All);
    for (CustomRenderTexture* texture : all)
        FrameStep(*texture, deltaTime);

    // Initialisation comes before the updates, so a texture queued for both has its update drawn
    // over the initial contents and not wiped by them.
    InitializePass(m_InitOnce);
    InitializePass(m_InitAlways);
    UpdatePass(m_UpdateOnce, true);
    // The realtime list keeps its order from frame to frame and is sorted again only after a
    // change, while the one-shot list is built anew and sorted each time.
    UpdatePass(m_UpdateAlways, m_OrderDirty);
    // The one-shot lists are emptied only after both updating passes have run, which is what makes
    // a queued request count once.
    m_UpdateOnce.clear();
    m_InitOnce.clear();
    m_OrderDirty = false;
}

// Readies one texture for the passes: GPU resources, zone arrays, then the second buffer, all of
// which the drawing code takes as given.
void CustomRenderTextureManager::FrameStep(CustomRenderTexture& texture, float deltaTime)
{
    texture.m_TimeSinceLastUpdate += deltaTime;
    if (!texture.IsCreated())
        texture.Create();
    if (texture.m_ZonesDirty)
        texture.RebuildZoneArrays();
    texture.UpdateSecondBuffer();

    Material* material = texture.GetMaterial();
    // The initialisation material is hashed only while it is the chosen source; switching the
    // source therefore changes the hash and counts as a material change.
    Material* init = texture.m_InitSource == kCustomTextureInitFromMaterial ? texture.GetInitializationMaterial() : nullptr;
    const uint32_t hash = material ? MaterialComputeCRC(*material) : 0;
    const uint32_t initHash = init ? MaterialComputeCRC(*init) : 0;
    // A changed property may point to another texture, so the links are rebuilt along with the
    // order. A missing material hashes as 0.
    if (hash != texture.m_MaterialHash || initHash != texture.m_InitMaterialHash)
    {
        texture.m_MaterialHash = hash;
        texture.m_InitMaterialHash = initHash;
        ComputeDependencies(texture);
        m_OrderDirty = true;
        QueueUpdate(texture);
    }
}

namespace
{
// A cube takes six passes, a volume one per slice and anything else one. A volume of depth 0 takes
// none.
int32_t PassCount(const CustomRenderTexture& texture)
{
    switch (texture.GetDimension())
    {
    case 4:
        return 6;
    case 3:
        return std::max(texture.GetVolumeDepth(), 0);
    default:
        return 1;
    }
}

// Turns a pass number into a face for cubes or a slice for volumes, with -1 and 0 for the part
// that does not apply. The target may be the second buffer, but the dimension is read from the
// texture.
void MakeActive(RenderTexture* target, const CustomRenderTexture& texture, int32_t pass)
{
    const int32_t face = texture.GetDimension() == 4 ? pass : -1;
    const int32_t slice = texture.GetDimension() == 3 ? pass : 0;
    RenderTextureSetActive(target, 0, face, slice, 0);
}

// For slice 2 of a volume 8 deep this gives y = 0.25 and z = 1. The x component is left at 0 for
// the callers, which set it to 1 when zones are in pixels.
Vector4f Parameters(const CustomRenderTexture& texture, int32_t pass)
{
    const float depth = static_cast<float>(std::max(texture.GetVolumeDepth(), 1));
    return Vector4f(0.0f, static_cast<float>(pass) / depth, texture.GetDimension() == 3 ? 1.0f : 0.0f, 0.0f);
}
} // namespace

// Fills every face or slice of the listed textures, then puts the previously active target back.
void CustomRenderTextureManager::InitializePass(const dynamic_array<CustomRenderTexture*>& list)
{
    if (list.empty())
        return;
    RenderTexture* previous = RenderTextureGetActive(0);
    for (CustomRenderTexture* texture : list)
    {
        RenderTexture* second = texture->m_DoubleBuffered ? texture->GetSecondBuffer() : nullptr;
        const int32_t passes = PassCount(*texture);
        for (int32_t i = 0; i < passes; ++i)
        {
            MakeActive(second ? second : texture, *texture, i);
            InitializeOne(*texture, i);
            // Both buffers get the same initial contents, since a double buffered update samples
            // one while it draws into the other.
            if (second)
            {
                MakeActive(texture, *texture, i);
                InitializeOne(*texture, i);
            }
        }
    }
    RenderTextureSetActive(previous, 0, -1, 0, 0);
}

// Works on whatever target is active, so MakeActive must have been called for the same pass. The
// choice runs from material to source texture to plain clear.
void CustomRenderTextureManager::InitializeOne(CustomRenderTexture& texture, int32_t pass)
{
    RenderTexture* target = RenderTextureGetActive(0);
    const int32_t face = texture.GetDimension() == 4 ? pass : -1;
    const int32_t slice = texture.GetDimension() == 3 ? pass : 0;
    ShaderPassContext& context = GetDefaultPassContext();
    Material* init = texture.GetInitializationMaterial();
    // When the material is the chosen source but none is set, the code falls through to the
    // texture and then to the colour.
    if (texture.m_InitSource == kCustomTextureInitFromMaterial && init)
    {
        Vector4f parameters = Parameters(texture, pass);
        parameters.x = texture.m_UpdateZoneSpace == kCustomTextureZoneSpacePixel ? 1.0f : 0.0f;
        MaterialSetSheetVector(*init, s_IDs.parameters, parameters);
        MaterialSetSheetVector(*init, s_IDs.info,
            Vector4f(static_cast<float>(texture.GetWidth()), static_cast<float>(texture.GetHeight()), static_cast<float>(texture.GetVolumeDepth()),
                static_cast<float>(pass)));
        GraphicsBlitWithMaterial(context, nullptr, target, slice, *init, 0, kBlitSetRenderTarget, face, Vector2f(1, 1), Vector2f(0, 0));
        return;
    }
    if (Texture* source = texture.GetInitializationTexture())
    {
        // Without the blit material the texture is left as it is, not cleared in the blit's place.
        if (Material* blit = HeldMaterialOfShader(m_BlitMaterial, "Hidden/BlitCopy"))
        {
            MaterialSetColor(*blit, s_IDs.color, texture.m_InitColor);
            MaterialSetTexture(*blit, s_IDs.mainTex, source);
            GraphicsBlitWithMaterial(context, source, target, slice, *blit, 0, kBlitSetRenderTarget | kBlitSetMainTexture, face,
                Vector2f(1, 1), Vector2f(0, 0));
        }
        return;
    }
    ClearActiveRenderTarget(kGfxClearColor, texture.m_InitColor, 1.0f, 0, &context);
}

// Draws the due textures of a list, sorting it first when asked, then restores the previously
// active target.
void CustomRenderTextureManager::UpdatePass(dynamic_array<CustomRenderTexture*>& list, bool sort)
{
    if (list.empty())
        return;
    if (sort)
        SortByDependencies(list);
    RenderTexture* previous = RenderTextureGetActive(0);
    for (CustomRenderTexture* texture : list)
    {
        // With a period of 0.5 and frames of 0.2, the time reads 0.2, 0.4 and 0.6, so the third
        // frame draws. The time restarts from 0, and the extra 0.1 is not carried over.
        if (texture->m_UpdateMode == kCustomTextureModeRealtime && texture->m_UpdatePeriod > texture->m_TimeSinceLastUpdate)
            continue;
        texture->m_TimeSinceLastUpdate = 0.0f;
        RenderTexture* second = texture->m_DoubleBuffered ? texture->GetSecondBuffer() : nullptr;
        // The two buffers are matched before drawing, so the material samples the latest contents
        // and areas outside the zones are kept.
        if (second)
            CopyTextureWhole(second, texture);
        RenderTexture* target = second ? second : texture;
        if (texture->GetDimension() == 4)
        {
            for (int32_t face = 0; face < 6; ++face)
                if (texture->m_CubemapFaceMask & (1u << face))
                {
                    MakeActive(target, *texture, face);
                    DrawUpdate(*texture, face);
                }
        }
        else if (texture->GetDimension() == 3)
        {
            int32_t first = 0, end = 0;
            texture->GetZoneSliceRange(first, end);
            for (int32_t slice = first; slice < end; ++slice)
            {
                MakeActive(target, *texture, slice);
                DrawUpdate(*texture, slice);
            }
        }
        else
        {
            MakeActive(target, *texture, 0);
            DrawUpdate(*texture, 0);
        }
    }
    RenderTextureSetActive(previous, 0, -1, 0, 0);
}

// Draws all zone batches into the active face or slice. The pass number must match the one given
// to MakeActive, as it goes to the shader and is used to bind the target again after a swap.
void CustomRenderTextureManager::DrawUpdate(CustomRenderTexture& texture, int32_t pass)
{
    Material* material = texture.GetMaterial();
    GfxDevice* device = GetGfxDevicePtr();
    if (!material || !device)
        return;
    device->SetViewport(RectInt{0, 0, texture.GetWidth(), texture.GetHeight()});
    MaterialSetSheetVector(*material, s_IDs.info,
        Vector4f(static_cast<float>(texture.GetWidth()), static_cast<float>(texture.GetHeight()), static_cast<float>(texture.GetVolumeDepth()),
            static_cast<float>(pass)));
    Vector4f parameters = Parameters(texture, pass);
    parameters.x = texture.m_UpdateZoneSpace == kCustomTextureZoneSpacePixel ? 1.0f : 0.0f;
    MaterialSetSheetVector(*material, s_IDs.parameters, parameters);
    // Without double buffering the texture is itself the target, so it is not offered for
    // sampling.
    RenderTexture* self = texture.m_DoubleBuffered ? &texture : nullptr;
    // The slots that do not match the dimension are set to null, so a material shared by several
    // textures does not keep another one's self texture.
    MaterialSetTexture(*material, s_IDs.self2D, texture.GetDimension() == 2 ? self : nullptr);
    MaterialSetTexture(*material, s_IDs.self3D, texture.GetDimension() == 3 ? self : nullptr);
    MaterialSetTexture(*material, s_IDs.selfCube, texture.GetDimension() == 4 ? self : nullptr);
    if (m_DepthState)
        device->SetDepthState(m_DepthState);
    RenderTexture* second = texture.m_DoubleBuffered ? texture.GetSecondBuffer() : nullptr;
    ShaderPassContext& context = GetDefaultPassContext();
    // Index of the batch's first zone in the three arrays; it moves on by the number drawn.
    size_t zone = 0;
    for (size_t b = 0; b < texture.m_Batches.size(); ++b)
    {
        const CustomRenderTextureZoneBatch& batch = texture.m_Batches[b];
        // The first batch needs no copy, because UpdatePass has just matched the buffers. Without
        // a second buffer needSwap only splits the draws.
        if (b != 0 && batch.needSwap && second)
        {
            CopyTextureWhole(second, &texture);
            // The copy may have bound other targets; draw into the face or slice again.
            MakeActive(second, texture, pass);
        }
        // The count is held to the entries left in the arrays, so a batch cannot read past their
        // end.
        const int32_t count = std::min<int32_t>(batch.zoneCount, static_cast<int32_t>(texture.m_Centers.size() - zone));
        if (count <= 0)
            break;
        MaterialSetSheetArray(*material, s_IDs.centers, kShaderPropVector, &texture.m_Centers[zone], count);
        MaterialSetSheetArray(*material, s_IDs.sizesAndRotations, kShaderPropVector, &texture.m_SizesAndRotations[zone], count);
        // The shader reads the ids as the bit patterns of unsigned integers.
        MaterialSetSheetArray(*material, s_IDs.primitiveIDs, kShaderPropFloat, &texture.m_PrimitiveIDs[zone], count);
        MaterialSetPass(*material, batch.pass == -1 ? texture.m_ShaderPass : batch.pass, context);
        // Each zone is a quad of two triangles, six vertices with no vertex buffer: three zones
        // make 18.
        device->DrawNullGeometry(kPrimitiveTriangles, 6 * count, 1);
        zone += static_cast<size_t>(count);
    }
}

// ---------------------------------------------------------------------------------------------------------

CustomRenderTextureManager* GetCustomRenderTextureManager() { return s_Manager; }

namespace
{
// Runs before rendering and skips the frame when rendering is off or the device cannot draw;
// queued requests then wait on their lists.
void UpdateHook()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (s_Manager && IsRenderingEnabled() && device && device->IsValidState())
        s_Manager->Update(false);
}

// A lost device took the textures' contents: each is initialised and updated again.
void DeviceResetHook()
{
    if (s_Manager)
        s_Manager->OnDeviceReset();
}
} // namespace

// A second call returns early, so the manager is neither replaced nor the callback registered
// twice.
void CreateCustomRenderTextureManager()
{
    if (s_Manager)
        return;
    s_Manager = OrvixNew<CustomRenderTextureManager>(kMemTexture);
    GetPlayerLoopHooks().BeforeRenderExtra1 = &UpdateHook;
    GetGfxDeviceRecreatedCallbacks().Register(&DeviceResetHook);
}

// The callbacks are taken out before the manager is deleted, so neither can reach it afterwards.
void DestroyCustomRenderTextureManager()
{
    GetGfxDeviceRecreatedCallbacks().Unregister(&DeviceResetHook);
    // The slot holds a single function, so it is cleared only while it is still this one.
    if (GetPlayerLoopHooks().BeforeRenderExtra1 == &UpdateHook)
        GetPlayerLoopHooks().BeforeRenderExtra1 = nullptr;
    OrvixDelete(s_Manager, kMemTexture);
    s_Manager = nullptr;
}

namespace
{
void StartManager(void*) { CreateCustomRenderTextureManager(); }
void StopManager(void*) { DestroyCustomRenderTextureManager(); }
// A static object that hands the start and stop functions to the runtime's initialisation and
// cleanup.
RuntimeInitializeAndCleanupRegistrar s_Registrar(&StartManager, &StopManager);
} // namespace

ORVIX_IMPLEMENT_CLASS(CustomRenderTexture, false)
