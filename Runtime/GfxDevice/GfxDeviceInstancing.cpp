/*
 * Draws many objects with few calls by packing their per-instance values into arrays.
 * BuildInstancingProps reads a pass's instancing constant buffers to learn which values vary,
 * their sizes and how many instances fit. DrawInstancedNodes then cuts a node list into batches,
 * fills a sheet for each through CreateInstanceSheet and FillInstanceData, and issues one draw per
 * run of equal geometry. DrawMeshInstanced does the same for a single geometry whose arrays come
 * from a user's sheet. Both read the property description without changing it, so it has to be
 * built first.
 */
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

namespace
{
// Indexed by InstancingProp kind: 0 is a property that is read but not instanced, 1 a float, 2 a
// vector, 3 a matrix. Kinds 1 to 3 are the sheet kind plus one, hence the conversions by one
// further down.
constexpr int32_t kKindBytes[4] = {0, 4, 16, 64};
// Same order as the builtin indices, the name table in GetInstancingNames and the bits of
// builtinMask; a change to one must be made in the others.
constexpr int32_t kBuiltinSheetKinds[kInstancingBuiltinCount] = {kShaderPropFloat, kShaderPropVector, kShaderPropVector, kShaderPropMatrix, kShaderPropMatrix};

int32_t BuiltinIndex(ShaderPropertyName name)
{
    const InstancingNames& names = GetInstancingNames();
    for (int32_t i = 0; i < kInstancingBuiltinCount; ++i)
        if (names.builtins[i] == name)
            return i;
    return -1;
}

// Sorted by identifier, the first entry of each identifier kept.
void SortUnique(std::vector<InstancingProp>& props)
{
    // Stability matters: BuildInstancingProps appends its kind 0 entries last, so where a name
    // occurs twice the per-instance entry survives.
    std::stable_sort(props.begin(), props.end(), [](const InstancingProp& a, const InstancingProp& b) { return a.name < b.name; });
    props.erase(std::unique(props.begin(), props.end(), [](const InstancingProp& a, const InstancingProp& b) { return a.name == b.name; }), props.end());
}

const InstancingProp* FindProp(const InstancingProps& props, ShaderPropertyName name)
{
    // The binary search relies on the order left by SortUnique.
    auto found = std::lower_bound(props.props.begin(), props.props.end(), name, [](const InstancingProp& p, ShaderPropertyName n) { return p.name < n; });
    return found != props.props.end() && found->name == name ? &*found : nullptr;
}

// A world matrix that cannot be inverted, such as one with zero scale, yields identity, so the
// instance arrays never receive an unset matrix.
Matrix4x4f InverseOrIdentity(const Matrix4x4f& world)
{
    Matrix4x4f inverse;
    return InvertAffineMatrix(world, inverse) ? inverse : Matrix4x4f::identity;
}

// Reads as unsupported until UpdateInstancingSupport has run. Relaxed order is enough because no
// other data is published through the flag.
std::atomic<uint8_t> s_InstancingSupported{0};

// After the property-name registry (order 0).
void InitializeInstancing(void*)
{
    // Resolves the names at startup instead of during the first draw.
    GetInstancingNames();
    GetEngineCallbacks().graphicsCapsReady.Register(&UpdateInstancingSupport);
}
void CleanupInstancing(void*) { GetEngineCallbacks().graphicsCapsReady.Unregister(&UpdateInstancingSupport); }
RuntimeInitializeAndCleanupRegistrar s_InstancingRegistrar(&InitializeInstancing, &CleanupInstancing, 1);
} // namespace

bool IsInstancingSupported() { return s_InstancingSupported.load(std::memory_order_relaxed) != 0; }

void UpdateInstancingSupport()
{
    s_InstancingSupported.store((GetGraphicsCaps().shaderFeatureBits & kShaderFeatureInstancing) != 0 ? 1 : 0, std::memory_order_relaxed);
}

const InstancingNames& GetInstancingNames()
{
    // The function-local static is initialised once, even when several threads make the first call
    // together.
    static const InstancingNames s_Names = [] {
        InstancingNames n;
        static const char* const kNames[kInstancingBuiltinCount] = {"orvix_LODFadeArray", "orvix_SpriteFlipArray", "orvix_SpriteRendererColorArray",
            "orvix_ObjectToWorldArray", "orvix_WorldToObjectArray"};
        for (int32_t i = 0; i < kInstancingBuiltinCount; ++i)
            ShaderPropertyNameInit(n.builtins[i], kNames[i]);
        ShaderPropertyNameInit(n.baseInstanceID, "orvix_BaseInstanceID");
        return n;
    }();
    return s_Names;
}

// The default sheet is not touched, so a rebuild keeps the one that was set.
void ClearInstancingProps(InstancingProps& props)
{
    props.maxInstances = 0;
    props.builtinMask = 0;
    props.propertyCount = 0;
    props.bytesPerInstance = 0;
    props.props.clear();
}

void BuildInstancingProps(InstancingProps& props, const GpuProgramParameters* const stages[6])
{
    ClearInstancingProps(props);
    for (int32_t s = 0; s < 6; ++s)
    {
        if (!stages[s])
            continue;
        for (const ConstantBuffer& cb : stages[s]->constantBuffers)
        {
            if (cb.kind != kConstantBufferInstancing)
                continue;
            for (const ValueParameter& p : cb.valueParams)
            {
                // A parameter that is not an array holds one value for the whole draw and cannot
                // vary by instance.
                if (p.arraySize == 0)
                    continue;
                // The shortest array sets the limit: with arrays of 500 and 125 elements, a draw
                // may hold 125 instances. Zero means that none has been seen yet.
                props.maxInstances = props.maxInstances == 0 ? p.arraySize : std::min(props.maxInstances, p.arraySize);
                const int32_t builtin = BuiltinIndex(p.name);
                if (builtin >= 0)
                    props.builtinMask |= 1u << builtin;
                else
                    props.props.push_back({p.name, (p.flags & kValueParamMatrix) ? 3 : (p.colCount == 1 ? 1 : 2)});
            }
        }
    }
    // With no instanced array, maxInstances stays 0, and both draw functions return early on that.
    if (props.maxInstances == 0)
        return;
    // A property declared in several stages must count once, so duplicates go before the count and
    // the byte size are taken. Builtins need no such step, as setting a mask bit twice changes
    // nothing.
    SortUnique(props.props);
    props.propertyCount = static_cast<int32_t>(props.props.size()) + std::popcount(props.builtinMask);
    int32_t bytes = 0;
    for (const InstancingProp& p : props.props)
        bytes += kKindBytes[p.kind];
    bytes += (props.builtinMask & 1u) ? 4 : 0;
    // Mask 6 covers the two vector builtins and 24 the two matrices. One float property with both
    // matrices gives 4 + 2 * 64 = 132 bytes per instance and a property count of 3.
    bytes += 16 * std::popcount(props.builtinMask & 6u) + 64 * std::popcount(props.builtinMask & 24u);
    props.bytesPerInstance = bytes;
    // Everything else the pass reads, so a renderer's sheet that overrides it is not instanced.
    for (int32_t s = 0; s < 6; ++s)
    {
        if (!stages[s])
            continue;
        // Added after the count and size were computed, so these kind 0 entries take no room in
        // the instance sheets.
        for (const ValueParameter& p : stages[s]->valueParams)
            props.props.push_back({p.name, 0});
        for (const ConstantBuffer& cb : stages[s]->constantBuffers)
            if (cb.kind != kConstantBufferInstancing)
                for (const ValueParameter& p : cb.valueParams)
                    props.props.push_back({p.name, 0});
    }
    // The list needs sorting again for FindProp. A name that is also per-instance keeps its
    // earlier entry with the real kind.
    SortUnique(props.props);
}

// Tells whether a renderer's own sheet can be spread over instance arrays. Arrays and kinds above
// matrix are refused outright. A property the pass does not read does no harm, one it reads
// outside the instancing buffers rules the sheet out, and a per-instance one must match in kind:
// an entry of kind 2 accepts sheet kind 1 only.
bool IsSheetInstanceCompatible(const InstancingProps& props, const ShaderPropertySheet& sheet)
{
    for (int32_t i = 0; i < sheet.GetCount(); ++i)
    {
        const int32_t kind = sheet.GetKind(i);
        if (kind > kShaderPropMatrix || sheet.GetElementCount(i) != 1)
            return false;
        if (const InstancingProp* p = FindProp(props, sheet.GetName(i)); p && (p->kind == 0 || p->kind != kind + 1))
            return false;
    }
    return true;
}

// The caller owns the returned sheet and must release it. The arrays are only laid out here; their
// values are written afterwards.
ShaderPropertySheet* CreateInstanceSheet(const InstancingProps& props, int32_t instanceCount)
{
    ShaderPropertySheet* sheet = OrvixNew<ShaderPropertySheet>(kMemTempJobAlloc, kMemTempJobAlloc);
    sheet->Reserve(props.propertyCount);
    // Room for the whole batch is reserved up front: 100 instances of 132 bytes ask for 13200.
    sheet->ReserveValues(static_cast<uint32_t>(std::max(instanceCount, 0) * props.bytesPerInstance));
    for (const InstancingProp& p : props.props)
        if (p.kind >= 1)
            sheet->AddArray(p.name, p.kind - 1, instanceCount);
    const InstancingNames& names = GetInstancingNames();
    for (int32_t i = 0; i < kInstancingBuiltinCount; ++i)
        if (props.builtinMask & (1u << i))
            sheet->AddArray(names.builtins[i], kBuiltinSheetKinds[i], instanceCount);
    return sheet;
}

// Values of zero or below are returned with the sign flipped: -0.3 gives 0.3. Positive ones are
// rounded down to sixteenths and capped at 15/16, so 0.7 gives 11/16 = 0.6875 and 1.0 gives
// 0.9375.
float InstancingLODFade(float value)
{
    if (value <= 0.0f)
        return -value;
    return std::min(std::floor(16.0f * value), 15.0f) / 16.0f;
}

void FillInstanceData(const InstancingProps& props, ShaderPropertySheet& sheet, int32_t firstInstance, const InstancingListEntry* entries, int32_t count,
    const InstancingNode* nodes)
{
    if (count <= 0)
        return;
    // Property positions are looked up in the first node's sheet and reused for the whole run, so
    // the entries must share one sheet layout. DrawInstancedNodes ensures this by cutting runs
    // where the layout hash changes.
    const ShaderPropertySheet* first = nodes[entries[0].node].sheet;
    for (int32_t i = 0; i < sheet.GetCount(); ++i)
    {
        const ShaderPropertyName name = sheet.GetName(i);
        const int32_t kind = sheet.GetKind(i);
        const size_t size = static_cast<size_t>(GetShaderPropertyElementSize(kind));
        uint8_t* out = sheet.GetValueData(i) + size * static_cast<size_t>(firstInstance);
        const int32_t builtin = BuiltinIndex(name);
        // The loop body runs for builtins alone; other properties fall through to the sheet lookup
        // below.
        for (int32_t k = 0; k < count && builtin >= 0; ++k)
        {
            const InstancingNode& node = nodes[entries[k].node];
            uint8_t* element = out + size * static_cast<size_t>(k);
            switch (builtin)
            {
            case kInstancingLODFade:
            {
                const float fade = InstancingLODFade(node.lodFade);
                memcpy(element, &fade, 4);
                break;
            }
            case kInstancingSpriteFlip:
            {
                // Maps a flip value of 0 to a factor of 1 and a flip value of 1 to -1.
                const float flip[3] = {1.0f - 2.0f * node.flipX, 1.0f - 2.0f * node.flipY, 0.0f};
                memcpy(element, flip, sizeof(flip));
                break;
            }
            case kInstancingSpriteColor: memcpy(element, &node.spriteColor, 16); break;
            case kInstancingObjectToWorld: memcpy(element, &node.world, 64); break;
            default:
            {
                const Matrix4x4f inverse = InverseOrIdentity(node.world);
                memcpy(element, &inverse, 64);
                break;
            }
            }
        }
        if (builtin >= 0)
            continue;
        const int32_t own = first ? first->Find(name, kind) : -1;
        // The default sheet is searched only when the run's own sheet lacks the property. If
        // neither has it, the elements are zeroed.
        const int32_t fallback = own < 0 && props.defaultSheet ? props.defaultSheet->Find(name, kind) : -1;
        for (int32_t k = 0; k < count; ++k)
        {
            uint8_t* element = out + size * static_cast<size_t>(k);
            const ShaderPropertySheet* source = nodes[entries[k].node].sheet;
            if (own >= 0 && source)
                memcpy(element, source->GetValueData(own), size);
            else if (fallback >= 0)
                memcpy(element, props.defaultSheet->GetValueData(fallback), size);
            else
                memset(element, 0, size);
        }
    }
}

void DrawInstancedNodes(GfxDevice& device, const InstancingProps& props, const InstancingNode* nodes, const InstancingListEntry* entries, int32_t count,
    InstancingGeometryCallback geometry, void* user)
{
    if (count <= 0 || props.maxInstances <= 0)
        return;
    // The first entry decides for the whole list, so the caller must not mix mirrored and
    // unmirrored nodes.
    device.SetMirroredWorld((nodes[entries[0].node].transformFlags & 4u) != 0);
    // Only neighbours are compared, here and in sameGeometry, so a list that is not grouped by
    // these keys still draws but in more and shorter runs.
    auto sameData = [&](const InstancingListEntry& a, const InstancingListEntry& b) {
        const InstancingNode& x = nodes[a.node];
        const InstancingNode& y = nodes[b.node];
        const uint32_t kx = x.sheet ? x.sheet->GetLayoutHash() : 0, ky = y.sheet ? y.sheet->GetLayoutHash() : 0;
        return kx == ky && x.secondKey == y.secondKey;
    };
    auto sameGeometry = [&](const InstancingListEntry& a, const InstancingListEntry& b) {
        return nodes[a.node].meshKey == nodes[b.node].meshKey && a.subMesh == b.subMesh;
    };
    InstancedGeometry geo;
    bool haveGeometry = false;
    ShaderPropertySheet base(kMemTempAlloc);
    for (int32_t start = 0; start < count;)
    {
        // With a limit of 125, 300 entries become batches of 125, 125 and 50.
        const int32_t end = start + std::min(props.maxInstances, count - start);
        ShaderPropertySheet* sheet = CreateInstanceSheet(props, end - start);
        for (int32_t j = start; j < end;)
        {
            int32_t k = j + 1;
            while (k < end && sameData(entries[k], entries[j]))
                ++k;
            // The position inside the batch is j - start, since each batch has a fresh sheet that
            // begins at element 0.
            FillInstanceData(props, *sheet, j - start, entries + j, k - j, nodes);
            j = k;
        }
        device.SetShaderPropertiesShared(*sheet);
        // Drops this function's reference once the device has been given the sheet; it must not be
        // written after this point.
        sheet->Release();
        for (int32_t j = start; j < end;)
        {
            int32_t k = j + 1;
            while (k < end && sameGeometry(entries[k], entries[j]))
                ++k;
            // The callback runs only when the geometry differs from the previous entry, even
            // across a batch border, so one mesh over 300 entries is fetched once. A failed fetch
            // is remembered the same way and its entries are skipped.
            if (j == 0 || !sameGeometry(entries[j], entries[j - 1]))
                haveGeometry = geometry && geometry(user, nodes[entries[j].node], entries[j].subMesh, geo);
            if (haveGeometry)
            {
                // Tells the shader where the run begins in the batch's arrays. The added half
                // keeps the value away from an integer border: 40.5 still truncates to 40 after a
                // small rounding error.
                base.SetFloat(GetInstancingNames().baseInstanceID, 0, static_cast<float>(j - start) + 0.5f);
                device.SetShaderPropertiesCopied(base);
                // A copy, because geo may serve later runs and must keep its original range.
                DrawBuffersRange range = geo.range;
                range.instanceCount = static_cast<uint32_t>(k - j);
                range.instanceOffset = static_cast<uint32_t>(j - start);
                device.DrawBuffers(geo.indexBuffer, geo.streams, geo.streamCount, &range, 1, geo.declaration, geo.channelMask);
            }
            j = k;
        }
        start = end;
    }
}

namespace
{
struct InstanceProperty
{
    ShaderPropertyName name;
    // Already converted: one less than the kind stored in InstancingProp.
    int32_t sheetKind;
    int32_t user; // index in the user sheet, -1 when it does not hold the property as an array of its kind
};

// Writes count elements of a property from first on: the user's elements where it has them, else the default.
void WriteSlice(uint8_t* out, const InstancingProps& props, const ShaderPropertySheet& user, const InstanceProperty& p, int32_t first, int32_t count)
{
    const size_t size = static_cast<size_t>(GetShaderPropertyElementSize(p.sheetKind));
    const int32_t available = p.user >= 0 ? user.GetElementCount(p.user) : 0;
    const int32_t fallback = props.defaultSheet ? props.defaultSheet->Find(p.name, p.sheetKind) : -1;
    for (int32_t k = 0; k < count; ++k)
    {
        uint8_t* element = out + size * static_cast<size_t>(k);
        // A user array may be shorter than the instance count. With 200 elements and a slice of
        // 125 from 125 on, elements 0 to 74 come from the user and 75 to 124 from the default.
        if (first + k < available)
            memcpy(element, user.GetValueData(p.user) + size * static_cast<size_t>(first + k), size);
        else if (fallback >= 0)
            memcpy(element, props.defaultSheet->GetValueData(fallback), size);
        else
            memset(element, 0, size);
    }
}
} // namespace

void DrawMeshInstanced(GfxDevice& device, const InstancingProps& props, const ShaderPropertySheet& userSheet, const InstancedGeometry& geometry)
{
    const InstancingNames& names = GetInstancingNames();
    const int32_t toWorld = userSheet.Find(names.builtins[kInstancingObjectToWorld], kShaderPropMatrix);
    if (toWorld < 0 || props.maxInstances <= 0)
        return;
    // The object-to-world array alone determines how many instances are drawn; without it the
    // function has returned above.
    const int32_t instanceCount = userSheet.GetElementCount(toWorld);
    device.SetMirroredWorld(false);
    ShaderPropertySheet base(kMemTempAlloc);
    // One base of 0 serves the whole call, because the arrays of each chunk start again at element
    // 0.
    base.SetFloat(names.baseInstanceID, 0, 0.0f);
    device.SetShaderPropertiesCopied(base);

    // The per-instance values other than the matrices, and which of them the user sheet holds.
    std::vector<InstanceProperty> provided, missing;
    auto classify = [&](ShaderPropertyName name, int32_t sheetKind) {
        const int32_t user = userSheet.Find(name, sheetKind);
        (user >= 0 ? provided : missing).push_back({name, sheetKind, user});
    };
    for (const InstancingProp& p : props.props)
        if (p.kind >= 1)
            classify(p.name, p.kind - 1);
    for (int32_t i = kInstancingLODFade; i <= kInstancingSpriteColor; ++i)
        if (props.builtinMask & (1u << i))
            classify(names.builtins[i], kBuiltinSheetKinds[i]);
    const bool usesToWorld = (props.builtinMask & (1u << kInstancingObjectToWorld)) != 0;
    const bool usesToObject = (props.builtinMask & (1u << kInstancingWorldToObject)) != 0;
    // No later chunk is larger than the first, so defaults of this length can be set once and stay
    // valid for each draw.
    const int32_t firstChunk = std::min(instanceCount, props.maxInstances);
    if (!missing.empty())
    {
        ShaderPropertySheet* defaults = OrvixNew<ShaderPropertySheet>(kMemTempJobAlloc, kMemTempJobAlloc);
        for (const InstanceProperty& p : missing)
        {
            const int32_t index = defaults->AddArray(p.name, p.sheetKind, firstChunk);
            if (index >= 0)
                WriteSlice(defaults->GetValueData(index), props, userSheet, p, 0, firstChunk);
        }
        device.SetShaderPropertiesShared(*defaults);
        defaults->Release();
    }
    for (int32_t start = 0; start < instanceCount; start += props.maxInstances)
    {
        const int32_t chunk = std::min(props.maxInstances, instanceCount - start);
        // The user's sheet serves the first chunk alone when it holds every per-instance value, long
        // enough, or none of them.
        bool userWhole = start == 0 && (provided.empty() || missing.empty());
        // A provided array shorter than the chunk has to be padded by WriteSlice, which rules out
        // using the user's sheet directly.
        for (const InstanceProperty& p : provided)
            userWhole = userWhole && userSheet.GetElementCount(p.user) >= chunk;
        if (userWhole)
            device.SetShaderPropertiesShared(userSheet);
        // The inverse matrices are computed here, so a sheet is needed for them even when the
        // user's own serves the rest; it then holds that one array.
        if (!userWhole || usesToObject)
        {
            ShaderPropertySheet* sheet = OrvixNew<ShaderPropertySheet>(kMemTempJobAlloc, kMemTempJobAlloc);
            if (!userWhole)
            {
                for (const InstanceProperty& p : provided)
                {
                    const int32_t index = sheet->AddArray(p.name, p.sheetKind, chunk);
                    if (index >= 0)
                        WriteSlice(sheet->GetValueData(index), props, userSheet, p, start, chunk);
                }
                if (usesToWorld)
                {
                    const int32_t index = sheet->AddArray(names.builtins[kInstancingObjectToWorld], kShaderPropMatrix, chunk);
                    // The source is offset by the instances already drawn, while the destination
                    // starts at 0. The chunk size keeps the read inside the user's array.
                    if (index >= 0)
                        memcpy(sheet->GetValueData(index), userSheet.GetValueData(toWorld) + 64 * static_cast<size_t>(start), 64 * static_cast<size_t>(chunk));
                }
            }
            if (usesToObject)
            {
                const int32_t index = sheet->AddArray(names.builtins[kInstancingWorldToObject], kShaderPropMatrix, chunk);
                for (int32_t k = 0; k < chunk && index >= 0; ++k)
                {
                    Matrix4x4f world;
                    // Reads the user's matrices, not the copy above, which does not exist when the
                    // user's sheet is used whole.
                    memcpy(&world, userSheet.GetValueData(toWorld) + 64 * static_cast<size_t>(start + k), 64);
                    const Matrix4x4f inverse = InverseOrIdentity(world);
                    memcpy(sheet->GetValueData(index) + 64 * static_cast<size_t>(k), &inverse, 64);
                }
            }
            device.SetShaderPropertiesShared(*sheet);
            sheet->Release();
        }
        // Only the instance count changes from chunk to chunk; the caller's geometry stays
        // unmodified.
        DrawBuffersRange range = geometry.range;
        range.instanceCount = static_cast<uint32_t>(chunk);
        device.DrawBuffers(geometry.indexBuffer, geometry.streams, geometry.streamCount, &range, 1, geometry.declaration, geometry.channelMask);
    }
}
