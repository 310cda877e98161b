/*
 * Turns typed script calls into a small set of untyped engine calls. A public getter or setter
 * names a channel, and the private templates add a storage format and a dimension, which for float
 * channels comes from DefaultDimensionForChannel. Reads pass the access check before they reach
 * the engine, then cast the untyped array back to the element type. Writes take the list's count
 * while its type is known and hand both to SetListForChannelImpl. The renderer, filter and sorting
 * layer classes add bound calls with no logic of their own.
 */
#pragma once
// The managed faces of meshes and renderers. A mesh's channels are read into new arrays and written from
// lists; every access is guarded by the mesh's readability and its sub-mesh bounds, and refusals go to the
// error log rather than raising, so a script that builds geometry keeps running.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Shaders/Shaders.h"

namespace OrvixEngine
{
template<class T>
using ManagedList = System::Collections::Generic::List<T>;

class Mesh : public Object
{
    MR_CLASS(Mesh, Object)
    enum class InternalShaderChannel : int32_t
    {
        // The values go to the engine as they stand, so renumbering one would make a call address
        // another channel. The texture coordinates run on from 3, which puts the fourth set at 6
        // and the tangent after it at 7.
        Vertex = 0,
        Normal = 1,
        Color = 2,
        TexCoord0 = 3,
        TexCoord1 = 4,
        TexCoord2 = 5,
        TexCoord3 = 6,
        Tangent = 7,
    };
    // Storage format of a channel's components, also passed on by value, so the gap between 0 and
    // 2 must stay.
    enum class InternalVertexChannelType : int32_t
    {
        Float = 0,
        Color = 2,
    };

    void ctor()
    {
        // The base part is constructed before the wrapper is handed to the engine, so
        // Internal_Create does not get a half-built object.
        Super::ctor();
        Internal_Create(this);
    }

    // Nothing is cached on this side: a read crosses into the engine again, so a loop should keep
    // the array it got. An unreadable mesh or an absent channel gives an empty array rather than
    // null.
    Ref<System::Array<Vector3>> get_vertices() { return GetAllocArrayFromChannel<Vector3>(InternalShaderChannel::Vertex); }
    Ref<System::Array<Vector3>> get_normals() { return GetAllocArrayFromChannel<Vector3>(InternalShaderChannel::Normal); }
    Ref<System::Array<Vector4>> get_tangents() { return GetAllocArrayFromChannel<Vector4>(InternalShaderChannel::Tangent); }
    // The property names count from one and the channels from zero, so uv4 reads TexCoord3.
    Ref<System::Array<Vector2>> get_uv() { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel::TexCoord0); }
    Ref<System::Array<Vector2>> get_uv2() { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel::TexCoord1); }
    Ref<System::Array<Vector2>> get_uv3() { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel::TexCoord2); }
    Ref<System::Array<Vector2>> get_uv4() { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel::TexCoord3); }
    Ref<System::Array<Color32>> get_colors32()
    {
        // Colours name their format and dimension here because the short overload would ask for
        // Float. A Color32 counts as one packed component, hence 1 and not 4.
        return GetAllocArrayFromChannel<Color32>(InternalShaderChannel::Color, InternalVertexChannelType::Color, 1);
    }

    void SetVertices(Ref<ManagedList<Vector3>> inVertices) { SetListForChannel(InternalShaderChannel::Vertex, inVertices); }
    void SetNormals(Ref<ManagedList<Vector3>> inNormals) { SetListForChannel(InternalShaderChannel::Normal, inNormals); }
    void SetTangents(Ref<ManagedList<Vector4>> inTangents) { SetListForChannel(InternalShaderChannel::Tangent, inTangents); }
    void SetColors(Ref<ManagedList<Color32>> inColors)
    {
        // Format and dimension must stay the same as in get_colors32, or colours would be written
        // in one layout and read in another.
        SetListForChannel(InternalShaderChannel::Color, InternalVertexChannelType::Color, 1, inColors);
    }
    void SetUVs(int32_t channel, Ref<ManagedList<Vector2>> uvs);

    // The short form passes true for calculateBounds; a caller that wants to leave the bounds
    // alone has to use the long form.
    void SetTriangles(Ref<ManagedList<int32_t>> triangles, int32_t submesh) { SetTriangles(triangles, submesh, true); }
    void SetTriangles(Ref<ManagedList<int32_t>> triangles, int32_t submesh, bool calculateBounds);
    Ref<System::Array<int32_t>> GetIndices(int32_t submesh);
    void Clear() { ClearImpl(true); }
    void RecalculateBounds();
    bool get_isReadable() { return get_canAccess(); }

    static InternalShaderChannel GetUVChannel(int32_t uvIndex);
    static int32_t DefaultDimensionForChannel(InternalShaderChannel channel);

    // Bound calls.
    static void Internal_Create(Ref<Mesh> mono) { MR_INTERNAL_CALL(Internal_Create, mono); }
    // The count travels beside the array because a list's backing array is often longer than the
    // list: one holding 3 elements usually has 4 slots.
    void SetArrayForChannelImpl(InternalShaderChannel channel, InternalVertexChannelType format, int32_t dim, Ref<System::Array<void>> values,
        int32_t arraySize)
    {
        MR_INTERNAL_CALL(SetArrayForChannelImpl, this, channel, format, dim, values, arraySize);
    }
    Ref<System::Array<void>> GetAllocArrayFromChannelImpl(InternalShaderChannel channel, InternalVertexChannelType format, int32_t dim)
    {
        MR_INTERNAL_CALL(GetAllocArrayFromChannelImpl, this, channel, format, dim);
    }
    bool HasChannel(InternalShaderChannel channel) { MR_INTERNAL_CALL(HasChannel, this, channel); }
    static Ref<System::Array<void>> ExtractArrayFromList(Ref<System::Object> list) { MR_INTERNAL_CALL(ExtractArrayFromList, list); }
    Ref<System::Array<int32_t>> GetIndicesImpl(int32_t submesh) { MR_INTERNAL_CALL(GetIndicesImpl, this, submesh); }
    void SetTrianglesImpl(int32_t submesh, Ref<System::Array<void>> triangles, int32_t arraySize, bool calculateBounds)
    {
        MR_INTERNAL_CALL(SetTrianglesImpl, this, submesh, triangles, arraySize, calculateBounds);
    }
    bool get_canAccess() { MR_INTERNAL_CALL(get_canAccess, this); }
    int32_t get_subMeshCount() { MR_INTERNAL_CALL(get_subMeshCount, this); }
    void ClearImpl(bool keepVertexLayout) { MR_INTERNAL_CALL(ClearImpl, this, keepVertexLayout); }
    void RecalculateBoundsImpl() { MR_INTERNAL_CALL(RecalculateBoundsImpl, this); }
    void PrintErrorCantAccessChannel(InternalShaderChannel ch) { MR_INTERNAL_CALL(PrintErrorCantAccessChannel, this, ch); }
    // The whole geometry from one list per channel (in channel order) and the triangles of sub-mesh 0, in one
    // crossing: kGeometrySet, kGeometryTooLarge (the mesh is cleared; maxVertices or more), or kGeometryNotTaken
    // (nothing done: an unreadable mesh, or lists that are not plain lists of their elements or differ in length).
    enum GeometryResult : int32_t
    {
        kGeometrySet = 0,
        kGeometryTooLarge = 1,
        kGeometryNotTaken = 2,
    };
    // Nine parameters share one type, so the compiler will not notice two swapped lists. The limit
    // is exclusive: with maxVertices at 100, 99 vertices fit and 100 are too many.
    int32_t SetGeometryFromListsImpl(Ref<System::Object> vertices, Ref<System::Object> normals, Ref<System::Object> colors, Ref<System::Object> uv0,
        Ref<System::Object> uv1, Ref<System::Object> uv2, Ref<System::Object> uv3, Ref<System::Object> tangents, Ref<System::Object> indices,
        int32_t maxVertices)
    {
        MR_INTERNAL_CALL(SetGeometryFromListsImpl, this, vertices, normals, colors, uv0, uv1, uv2, uv3, tangents, indices, maxVertices);
    }

private:
    // For float channels. T has to consist of as many floats as the channel's default dimension,
    // since the result is cast to an array of T.
    template<class T>
    Ref<System::Array<T>> GetAllocArrayFromChannel(InternalShaderChannel channel)
    {
        return GetAllocArrayFromChannel<T>(channel, InternalVertexChannelType::Float, DefaultDimensionForChannel(channel));
    }
    template<class T>
    Ref<System::Array<T>> GetAllocArrayFromChannel(InternalShaderChannel channel, InternalVertexChannelType format, int32_t dim)
    {
        // Access is tested before the channel, so an unreadable mesh is reported while a readable
        // one that lacks the channel quietly gives an empty array.
        if (!get_canAccess())
        {
            PrintErrorCantAccessChannel(channel);
            return mr::NewArray<T>(0);
        }
        if (HasChannel(channel))
            return mr::Cast<System::Array<T>>(GetAllocArrayFromChannelImpl(channel, format, dim));
        return mr::NewArray<T>(0);
    }
    template<class T>
    void SetListForChannel(InternalShaderChannel channel, Ref<ManagedList<T>> values)
    {
        SetListForChannel(channel, InternalVertexChannelType::Float, DefaultDimensionForChannel(channel), values);
    }
    template<class T>
    void SetListForChannel(InternalShaderChannel channel, InternalVertexChannelType format, int32_t dim, Ref<ManagedList<T>> values)
    {
        // Past this call the list is a plain Object, so its count is taken here. A null list
        // counts as 0 instead of being dereferenced.
        SetListForChannelImpl(channel, format, dim, values, values ? values->get_Count() : 0);
    }
    void SetListForChannelImpl(InternalShaderChannel channel, InternalVertexChannelType format, int32_t dim, Ref<System::Object> values, int32_t count);
    bool CheckCanAccessSubmesh(int32_t submesh, bool errorAboutTriangles);
};

class Renderer : public Component
{
    MR_CLASS(Renderer, Component)
    void set_material(Ref<Material> value) { MR_INTERNAL_CALL(set_material, this, value); }
    int32_t get_sortingLayerID() { MR_INTERNAL_CALL(get_sortingLayerID, this); }
    int32_t get_sortingOrder() { MR_INTERNAL_CALL(get_sortingOrder, this); }
};

class MeshFilter : public Component
{
    MR_CLASS(MeshFilter, Component)
    // The filter's own mesh: a shared one is replaced by a private copy on first access.
    Ref<Mesh> get_mesh() { MR_INTERNAL_CALL(get_mesh, this); }
};

class SortingLayer : public System::Object
{
    MR_CLASS(SortingLayer, System::Object)
    static int32_t GetLayerValueFromID(int32_t id) { MR_INTERNAL_CALL(GetLayerValueFromID, id); }
};
} // namespace OrvixEngine

// These stand after the class because a nested enum cannot be declared from outside it beforehand.
MR_DECLARE_VALUE_TYPE(OrvixEngine::Mesh::InternalShaderChannel)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Mesh::InternalVertexChannelType)
