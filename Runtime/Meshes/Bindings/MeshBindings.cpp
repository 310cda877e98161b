// The internal calls of meshes, mesh filters, renderers, sorting layers and playable handles. Arrays from scripts are
// read in place, never past their length or their element size: a count or element type that does not
// fit the array is refused with an error naming the mesh.
#include <cstring>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Meshes/Playables.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/Bindings/PlayableHandleChecks.h"
#include "Runtime/Meshes/Bindings/ScriptPlayable.h"
#include "Runtime/Meshes/Playable.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

// The order of the checks matters. Version 0 marks a handle that was never created and raises even
// when null is allowed. A handle with a record must still be valid. What remains is a null record
// with a non-zero version, which passes only when allowNull is set. Callers may use the node after
// a true result only if they passed false for allowNull or test the record themselves.
bool ValidatePlayableHandle(const PlayableHandle& handle, bool allowNull)
{
    if (handle.version == 0)
        RaiseArgumentException("The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method");
    if (handle.record != nullptr)
    {
        if (!handle.IsValid())
            RaiseInvalidOperationException("The playable passed as an argument is invalid. It may have been deleted.");
        return true;
    }
    if (!allowNull)
        RaiseArgumentNullException(
            "The playable passed as an argument is null. Call IsValid() on playables to verify that they are valid before you use them.");
    return true;
}

namespace
{
using OrvixEngine::Color;
using OrvixEngine::Color32;
using OrvixEngine::Vector2;
using OrvixEngine::Vector3;
using OrvixEngine::Vector4;

// Only colours look at the format, and a value other than this one means packed four-byte colours.
constexpr int32_t kChannelTypeFloat = 0;

// The natives added later raise the argument-null form for a missing receiver.
Mesh& MeshSelf(ScriptingObjectPtr self)
{
    // Natives that use NativeSelf give a null-reference exception for the same destroyed mesh, so
    // changing which helper a native uses changes the exception scripts see.
    Mesh* mesh = NativeOrNull<Mesh>(self);
    if (mesh == nullptr)
        RaiseArgumentNullException("_orvix_self");
    return *mesh;
}

// The names stand in channel number order, so 3 gives "uv" and 7 gives "tangents". The range test
// lets error paths pass a channel that nobody has checked yet.
const char* ChannelName(int32_t channel)
{
    static const char* const kNames[] = {"vertices", "normals", "colors", "uv", "uv2", "uv3", "uv4", "tangents"};
    return channel >= 0 && channel < 8 ? kNames[channel] : "an unknown channel";
}

// Makes the native half of a mesh that a script has just constructed. Once the wrapper is
// connected, later calls can find the native mesh from self.
void Mesh_Internal_Create(ScriptingObjectPtr self)
{
    Mesh* mesh = ObjectProduce<Mesh>(kMemBaseObject);
    mesh->Reset();
    ConnectScriptingWrapper(self, mesh);
    mesh->AwakeFromLoad(kAwakeFromLoadQueue);
}

// The array's first count elements, each elementSize bytes; null (with an error naming what was being
// set) when they do not fit.
const void* ArrayElements(const Mesh& mesh, const char* what, ScriptingArrayPtr values, int32_t count, int32_t elementSize)
{
    const int32_t length = ScriptingArrayLengthSafe(values);
    // A negative count has to stop here, because callers cast it to unsigned afterwards and -1
    // would become 4294967295. A count below the length is accepted and uses only the front of the
    // array.
    if (count < 0 || count > length)
    {
        ErrorStringObject(FormatString("Failed setting %s on mesh '%s': %d elements were asked for from an array of %d.", what, mesh.GetName(),
                              count, length)
                              .c_str(),
            mesh.GetInstanceID());
        return nullptr;
    }
    // The element size matters only when something will be read, so an empty request passes
    // whatever the array holds.
    if (count > 0 && values->GetElementSize() != elementSize)
    {
        ErrorStringObject(FormatString("Failed setting %s on mesh '%s': the array's elements are %d bytes, not %d.", what, mesh.GetName(),
                              values->GetElementSize(), elementSize)
                              .c_str(),
            mesh.GetInstanceID());
        return nullptr;
    }
    // An empty request returns the address of this dummy instead of null, since null means
    // refused. The setters then run with a count of 0.
    static const uint32_t kNothing = 0;
    return count > 0 ? values->GetElementsAddress() : &kNothing;
}

// Sorts out the channel, format and dimension first, then has ArrayElements check the array, and
// only then passes the raw elements to the setter for that channel. Each early return leaves the
// mesh untouched.
void Mesh_SetArrayForChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t format, int32_t dim, ScriptingArrayPtr values, int32_t count)
{
    Mesh& mesh = NativeSelf<Mesh>(self);
    // Packed colours are four bytes per element whatever dim says, so dim is not checked for them.
    const bool bytes = channel == kShaderChannelColor && format != kChannelTypeFloat;
    const bool fixedDimension = channel == kShaderChannelVertex || channel == kShaderChannelNormal || channel == kShaderChannelTangent ||
                                (channel == kShaderChannelColor && !bytes);
    // Tangents and float colours take four components, positions and normals three. For coordinate
    // sets the value goes unused, as they may have two to four.
    const int32_t expected = channel == kShaderChannelTangent || channel == kShaderChannelColor ? 4 : 3;
    // No channel, or a coordinate set of other than two to four components: nothing to set.
    if (channel < 0 || channel >= kShaderChannelCount || (!fixedDimension && !bytes && (dim < 2 || dim > 4)))
        return;
    // The fixed channels read whole vectors of their own size: an array of another width is not read.
    if (fixedDimension && dim != expected)
    {
        ErrorStringObject(FormatString("Failed setting %s on mesh '%s': dimension %d is not one the channel takes.", ChannelName(channel), mesh.GetName(), dim)
                              .c_str(),
            mesh.GetInstanceID());
        return;
    }
    // The element width follows from the dimension: three floats need 12-byte elements, two floats
    // 8. An array of Vector2 offered as positions is therefore refused, not read out of step.
    const void* data = ArrayElements(mesh, ChannelName(channel), values, count, bytes ? 4 : 4 * dim);
    if (data == nullptr)
        return;
    const uint32_t n = static_cast<uint32_t>(count);
    const float* floats = static_cast<const float*>(data);
    switch (channel)
    {
    case kShaderChannelVertex:
        MeshSetVertices(mesh, floats, n);
        break;
    case kShaderChannelNormal:
        MeshSetNormals(mesh, floats, n);
        break;
    case kShaderChannelTangent:
        MeshSetTangents(mesh, floats, n);
        break;
    case kShaderChannelColor:
        if (bytes)
            MeshSetColors32(mesh, static_cast<const uint32_t*>(data), n);
        else
            MeshSetColors(mesh, floats, n);
        break;
    // Only coordinate sets get this far, as the range test above removed other numbers. Channel 4
    // becomes set 1, since the first set is channel 3.
    default:
        MeshSetUVs(mesh, channel - kShaderChannelTexCoord0, floats, dim, n);
        break;
    }
}

template<class T>
ScriptingArrayPtr NewValueArray(int32_t length)
{
    return mr::NewArray<T>(length).Get();
}

// Returns a new array with one element per vertex, whether or not the mesh holds the channel;
// HasChannel answers that question. The result is null for an unknown channel, or for a dimension
// outside two to four on a channel other than colour.
ScriptingArrayPtr Mesh_GetAllocArrayFromChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t format, int32_t dim)
{
    const Mesh& mesh = NativeSelf<Mesh>(self);
    const int32_t count = static_cast<int32_t>(mesh.GetVertexCount());
    if (channel == kShaderChannelColor)
    {
        // The array type and the getter below must be chosen by the same test. The getter writes
        // straight into the elements, and a packed colour takes 4 bytes where a float colour takes
        // 16.
        ScriptingArrayPtr array = format != kChannelTypeFloat ? NewValueArray<Color32>(count) : NewValueArray<Color>(count);
        if (format != kChannelTypeFloat)
            MeshGetColors32(mesh, static_cast<uint32_t*>(array->GetElementsAddress()));
        else
            MeshGetColors(mesh, static_cast<float*>(array->GetElementsAddress()));
        return array;
    }
    if (channel < 0 || channel >= kShaderChannelCount)
        return nullptr;
    ScriptingArrayPtr array = nullptr;
    switch (dim)
    {
    case 4:
        array = NewValueArray<Vector4>(count);
        break;
    case 3:
        array = NewValueArray<Vector3>(count);
        break;
    case 2:
        array = NewValueArray<Vector2>(count);
        break;
    default:
        return nullptr;
    }
    // Writes dim floats per vertex, which is exactly the size of the element type picked in the
    // switch.
    MeshGetChannelFloats(mesh, channel, dim, static_cast<float*>(array->GetElementsAddress()));
    return array;
}

bool Mesh_HasChannel(ScriptingObjectPtr self, int32_t channel)
{
    const Mesh& mesh = NativeSelf<Mesh>(self);
    // The range is tested before the channel is looked up, and a dimension of 0 marks a channel
    // the mesh does not have.
    return channel >= 0 && channel < kShaderChannelCount && mesh.GetVertexData().GetChannel(channel).dimension != 0;
}

// Hands back the list's own backing array, not a copy. That array can be longer than the list, so
// whoever reads it needs the list's count as well. A null list, or a class without the items
// field, gives null.
ScriptingArrayPtr Mesh_ExtractArrayFromList(ScriptingObjectPtr list)
{
    if (list == nullptr)
        return nullptr;
    ScriptingFieldPtr items = GetListItemsField(ScriptingObjectGetClass(list));
    if (items == nullptr)
        return nullptr;
    ScriptingArrayPtr array;
    // Copies only the array reference, found at the field's offset inside the list object.
    std::memcpy(&array, reinterpret_cast<const char*>(list) + ScriptingFieldGetOffset(items), sizeof(array));
    return array;
}

// Gathers the indices in temporary memory, then copies them into a managed array of the right
// length. A failed lookup yields an empty array, never null. A sub-mesh of -1 becomes 4294967295
// in the cast and so fails the mesh's upper bound.
ScriptingArrayPtr Mesh_GetIndicesImpl(ScriptingObjectPtr self, int32_t subMesh)
{
    const Mesh& mesh = NativeSelf<Mesh>(self);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    // A negative index is out of range too: the mesh's own check reports it.
    if (!MeshGetIndices(mesh, static_cast<uint32_t>(subMesh), indices))
        indices.clear();
    ScriptingArrayPtr array = NewValueArray<int32_t>(static_cast<int32_t>(indices.size()));
    // The unsigned indices go into an int array byte for byte, as both types are four bytes wide.
    if (!indices.empty())
        std::memcpy(array->GetElementsAddress(), indices.data(), indices.size() * sizeof(uint32_t));
    return array;
}

// Checks only the array. The sub-mesh number goes on as it is, because -1 has a meaning of its own
// there: it leaves the mesh with a single sub-mesh holding these triangles.
void Mesh_SetTrianglesImpl(ScriptingObjectPtr self, int32_t subMesh, ScriptingArrayPtr triangles, int32_t count, bool calculateBounds)
{
    Mesh& mesh = NativeSelf<Mesh>(self);
    const void* data = ArrayElements(mesh, "triangles", triangles, count, 4);
    if (data != nullptr)
        MeshSetTrianglesFromScript(mesh, static_cast<const int32_t*>(data), static_cast<uint32_t>(count), subMesh, kMeshTopologyTriangles, calculateBounds);
}

// A plain list's live elements, when they are elementSize bytes each. Class descriptors live as long as the
// program, so the field offsets of the few list classes seen are kept.
bool ListElements(ScriptingObjectPtr list, int32_t elementSize, const void*& data, int32_t& count)
{
    if (list == nullptr)
        return false;
    struct Offsets
    {
        ScriptingClassPtr klass;
        int32_t items, size;
    };
    // Each thread has its own table, so no lock is needed. Unused entries hold a null class, which
    // does not match the class of a real list.
    thread_local Offsets cache[8] = {};
    ScriptingClassPtr klass = ScriptingObjectGetClass(list);
    Offsets* found = nullptr;
    for (Offsets& entry : cache)
        if (entry.klass == klass)
        {
            found = &entry;
            break;
        }
    if (found == nullptr)
    {
        ScriptingFieldPtr itemsField = GetListItemsField(klass);
        ScriptingFieldPtr sizeField = itemsField ? ScriptingClassGetFieldByName(klass, "_size") : nullptr;
        // A class that lacks either field is refused without taking up a table entry.
        if (sizeField == nullptr)
            return false;
        // Entries are replaced in turn: the ninth class seen on a thread takes the place of the
        // first.
        thread_local uint32_t next = 0;
        found = &cache[next++ % 8];
        *found = Offsets{klass, ScriptingFieldGetOffset(itemsField), ScriptingFieldGetOffset(sizeField)};
    }
    ScriptingArrayPtr items;
    std::memcpy(&items, reinterpret_cast<const char*>(list) + found->items, sizeof(items));
    std::memcpy(&count, reinterpret_cast<const char*>(list) + found->size, sizeof(count));
    // The list's size field is checked against the real length of its array before anything is
    // read, so a list whose two fields disagree is turned down. By then count has already been
    // written, so it means something only when the result is true.
    if (count < 0 || count > ScriptingArrayLengthSafe(items) || (count > 0 && items->GetElementSize() != elementSize))
        return false;
    // An empty list succeeds with null data, unlike ArrayElements, where null means refused.
    // Callers must go by the returned flag.
    data = count > 0 ? items->GetElementsAddress() : nullptr;
    return true;
}

// Sets the whole mesh in one call, or reports why it did not. The lists are all checked before the
// mesh is changed, so kGeometryNotTaken means the mesh is as it was. kGeometryTooLarge is
// different: the mesh has been cleared.
int32_t Mesh_SetGeometryFromListsImpl(ScriptingObjectPtr self, ScriptingObjectPtr vertices, ScriptingObjectPtr normals, ScriptingObjectPtr colors,
    ScriptingObjectPtr uv0, ScriptingObjectPtr uv1, ScriptingObjectPtr uv2, ScriptingObjectPtr uv3, ScriptingObjectPtr tangents, ScriptingObjectPtr indices,
    int32_t maxVertices)
{
    using Mono = OrvixEngine::Mesh;
    Mesh& mesh = NativeSelf<Mesh>(self);
    if (!mesh.IsReadable())
        return Mono::kGeometryNotTaken;
    // In channel order, each in the channel's default format.
    const ScriptingObjectPtr lists[kShaderChannelCount] = {vertices, normals, colors, uv0, uv1, uv2, uv3, tangents};
    // Bytes per element for each channel: 12 for three floats, 4 for a packed colour, 8 for two
    // floats and 16 for four. The order must match the lists above.
    static const int32_t kElementSizes[kShaderChannelCount] = {12, 12, 4, 8, 8, 8, 8, 16};
    const void* channels[kShaderChannelCount];
    int32_t count = 0;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        int32_t n;
        // The vertex list sets the count and each later list must match it. With 4 vertices and 3
        // normals the loop gives up at c = 1. A null list is refused too, so a caller has to
        // supply every channel. When ListElements fails, n is not looked at.
        if (!ListElements(lists[c], kElementSizes[c], channels[c], n) || (c > 0 && n != count))
            return Mono::kGeometryNotTaken;
        count = n;
    }
    const void* indexData;
    int32_t indexCount;
    // Past the mesh's own limit the vertex setter's message says what is wrong.
    if (!ListElements(indices, 4, indexData, indexCount) || count > static_cast<int32_t>(kMeshMaxVertexCount))
        return Mono::kGeometryNotTaken;
    // The limit is exclusive: 100 vertices with a maximum of 100 are already too many. Clearing
    // keeps the vertex layout.
    if (count >= maxVertices)
    {
        MeshClear(mesh, true);
        return Mono::kGeometryTooLarge;
    }
    // For empty lists the pointers are null, and the count of 0 goes along with them.
    MeshSetGeometry(mesh, channels, static_cast<uint32_t>(count), static_cast<const int32_t*>(indexData), static_cast<uint32_t>(indexCount));
    return Mono::kGeometrySet;
}

bool Mesh_get_canAccess(ScriptingObjectPtr self) { return MeshSelf(self).IsReadable(); }
int32_t Mesh_get_subMeshCount(ScriptingObjectPtr self) { return static_cast<int32_t>(MeshSelf(self).GetSubMeshCount()); }
void Mesh_ClearImpl(ScriptingObjectPtr self, bool keepVertexLayout) { MeshClear(MeshSelf(self), keepVertexLayout); }
void Mesh_RecalculateBoundsImpl(ScriptingObjectPtr self) { MeshSelf(self).RecalculateBounds(); }
void Mesh_PrintErrorCantAccessChannel(ScriptingObjectPtr self, int32_t channel)
{
    // Logs and returns without raising, so the managed caller decides what to hand back.
    const Mesh& mesh = MeshSelf(self);
    ErrorStringObject(FormatString("Not allowed to access %s on mesh '%s' (isReadable is false; Read/Write must be enabled in import settings)",
                          ChannelName(channel), mesh.GetName())
                          .c_str(),
        mesh.GetInstanceID());
}

void Renderer_set_material(ScriptingObjectPtr self, ScriptingObjectPtr material)
{
    Renderer& renderer = NativeSelf<Renderer>(self);
    const int32_t count = renderer.GetMaterialCount();
    // Slot 0 must exist before it is written. A renderer with no materials grows to one, and one
    // with three keeps all three, so slots 1 and 2 stay as they are.
    renderer.SetMaterialCount(count < 2 ? 1 : count);
    Object* native = static_cast<Object*>(ScriptingObjectCachedPtr(material));
    // A null material stores id 0, which empties the slot.
    renderer.SetMaterial(0, PPtr<Material>(native ? native->GetInstanceID() : 0));
}
// The layer now at the stored value: a stored unique id may name a layer the project has since removed.
int32_t Renderer_get_sortingLayerID(ScriptingObjectPtr self)
{
    return static_cast<int32_t>(TagManagerSortingLayerUniqueIDFromValue(NativeSelf<Renderer>(self).GetSortingLayer()));
}
// Reading the property can change the filter: the first call replaces the shared mesh with a
// private copy, and later calls return that copy.
ScriptingObjectPtr MeshFilter_get_mesh(ScriptingObjectPtr self) { return ScriptingObjectForNative(NativeSelf<MeshFilter>(self).GetInstanceMesh()); }
int32_t Renderer_get_sortingOrder(ScriptingObjectPtr self) { return NativeSelf<Renderer>(self).GetSortingOrder(); }
// An id that belongs to no layer gives 0.
int32_t SortingLayer_GetLayerValueFromID(int32_t id) { return TagManagerSortingLayerValueFromID(id); }

// Answers false for a dead handle where the type query below raises, so scripts can use it to test
// a handle first.
bool PlayableHandle_IsValidInternal(const ::PlayableHandle* handle) { return handle->IsValid(); }

ScriptingSystemTypeObjectPtr PlayableHandle_GetPlayableTypeOf(const ::PlayableHandle* handle)
{
    // Must come before Get() is followed, since null is not allowed here and a deleted node
    // raises.
    ValidatePlayableHandle(*handle, false);
    ScriptingClassPtr klass = handle->Get()->GetManagedClass();
    // A node with no managed class, such as a script node without a behaviour, is reported as the
    // plain Playable type.
    return ScriptingClassGetTypeObject(klass ? klass : mr::ClassOf<OrvixEngine::Playables::Playable>::Get());
}

// Pairs each managed method's full name with the function that serves it. Renaming the managed
// method, or changing its parameters, has to be matched here.
const InternalCallEntry kMeshCalls[] = {
    ORVIX_ICALL("OrvixEngine.Mesh::Internal_Create", Mesh_Internal_Create),
    ORVIX_ICALL("OrvixEngine.Mesh::SetArrayForChannelImpl", Mesh_SetArrayForChannelImpl),
    ORVIX_ICALL("OrvixEngine.Mesh::GetAllocArrayFromChannelImpl", Mesh_GetAllocArrayFromChannelImpl),
    ORVIX_ICALL("OrvixEngine.Mesh::HasChannel", Mesh_HasChannel),
    ORVIX_ICALL("OrvixEngine.Mesh::ExtractArrayFromList", Mesh_ExtractArrayFromList),
    ORVIX_ICALL("OrvixEngine.Mesh::GetIndicesImpl", Mesh_GetIndicesImpl),
    ORVIX_ICALL("OrvixEngine.Mesh::SetTrianglesImpl", Mesh_SetTrianglesImpl),
    ORVIX_ICALL("OrvixEngine.Mesh::get_canAccess", Mesh_get_canAccess),
    ORVIX_ICALL("OrvixEngine.Mesh::get_subMeshCount", Mesh_get_subMeshCount),
    ORVIX_ICALL("OrvixEngine.Mesh::ClearImpl", Mesh_ClearImpl),
    ORVIX_ICALL("OrvixEngine.Mesh::RecalculateBoundsImpl", Mesh_RecalculateBoundsImpl),
    ORVIX_ICALL("OrvixEngine.Mesh::PrintErrorCantAccessChannel", Mesh_PrintErrorCantAccessChannel),
    ORVIX_ICALL("OrvixEngine.Mesh::SetGeometryFromListsImpl", Mesh_SetGeometryFromListsImpl),
    ORVIX_ICALL("OrvixEngine.Renderer::set_material", Renderer_set_material),
    ORVIX_ICALL("OrvixEngine.Renderer::get_sortingLayerID", Renderer_get_sortingLayerID),
    ORVIX_ICALL("OrvixEngine.Renderer::get_sortingOrder", Renderer_get_sortingOrder),
    ORVIX_ICALL("OrvixEngine.MeshFilter::get_mesh", MeshFilter_get_mesh),
    ORVIX_ICALL("OrvixEngine.SortingLayer::GetLayerValueFromID", SortingLayer_GetLayerValueFromID),
    ORVIX_ICALL("OrvixEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal", PlayableHandle_IsValidInternal),
    ORVIX_ICALL("OrvixEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf", PlayableHandle_GetPlayableTypeOf),
};
void RegisterMeshBindings() { RegisterInternalCallTable(kMeshCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterMeshBindings)
} // namespace
