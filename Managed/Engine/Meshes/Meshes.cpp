/*
 * Checks calls on a mesh before they reach the engine, and describes the mesh, renderer and
 * sorting-layer classes to the managed runtime. The setters and GetIndices follow one path: check
 * the index or the mesh's readability, unwrap the managed list where there is one, then hand over
 * to a method whose name ends in Impl. A failed check on that path logs an error and returns,
 * while GetUVChannel and DefaultDimensionForChannel raise a managed ArgumentException instead. The
 * descriptions at the end list members by name, so a renamed member must be changed there too.
 */
#include "Managed/Engine/Meshes/Meshes.h"

#include "Host/ManagedRuntime/Exception.h"
#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
namespace
{
// Being noreturn, it can close a function that returns a value, as at the end of
// DefaultDimensionForChannel.
[[noreturn]] void ThrowArgument(const char* message, const char* parameter)
{
    mr::Raise(mr::New<System::ArgumentException>(mr::Str(message), mr::Str(parameter)).Get());
}
} // namespace

void Mesh::SetUVs(int32_t channel, Ref<ManagedList<Vector2>> uvs)
{
    if (channel < 0 || channel > 3)
    {
        Debug::LogError(mr::Str("The uv channel index must be from 0 to 3; nothing was set."));
        return;
    }
    // The UV sets are numbered on from TexCoord0, so channel 2 gives 3 + 2 = 5, which is
    // TexCoord2. The range check above keeps the sum from running on into Tangent, which is 7.
    SetListForChannel(static_cast<InternalShaderChannel>(static_cast<int32_t>(InternalShaderChannel::TexCoord0) + channel), uvs);
}

// The array is taken out of the list before the access check, so extraction happens even for a
// mesh that then only gets the error.
void Mesh::SetListForChannelImpl(InternalShaderChannel channel, InternalVertexChannelType format, int32_t dim, Ref<System::Object> values,
    int32_t count)
{
    Ref<System::Array<void>> items = ExtractArrayFromList(values);
    if (get_canAccess())
        SetArrayForChannelImpl(channel, format, dim, items, count);
    else
        PrintErrorCantAccessChannel(channel);
}

// Readability is tested first, so an unreadable mesh gets that error whatever the index. With two
// sub-meshes, 0 and 1 pass, while -1 and 2 are logged and refused. The flag changes only the word
// in the message, not the test.
bool Mesh::CheckCanAccessSubmesh(int32_t submesh, bool errorAboutTriangles)
{
    if (!get_canAccess())
    {
        Debug::LogError(String::Format(mr::Str("Not allowed to access the sub-meshes of mesh '{0}' (isReadable is false)."), get_name()));
        return false;
    }
    if (submesh >= 0 && submesh < get_subMeshCount())
        return true;
    Debug::LogError(String::Format(mr::Str("Failed getting {0}. Submesh index is out of bounds."), mr::Str(errorAboutTriangles ? "triangles" : "indices")),
        this);
    return false;
}

void Mesh::SetTriangles(Ref<ManagedList<int32_t>> triangles, int32_t submesh, bool calculateBounds)
{
    if (!CheckCanAccessSubmesh(submesh, true))
        return;
    // The count is the list's own and travels beside the array, so the array's length is not what
    // says how many indices to use. A null list counts as 0.
    SetTrianglesImpl(submesh, ExtractArrayFromList(triangles), triangles ? triangles->get_Count() : 0, calculateBounds);
}

// A refused sub-mesh yields an empty array rather than null, so callers can loop over the result
// without a check.
Ref<System::Array<int32_t>> Mesh::GetIndices(int32_t submesh)
{
    return CheckCanAccessSubmesh(submesh, false) ? GetIndicesImpl(submesh) : mr::NewArray<int32_t>(0);
}

void Mesh::RecalculateBounds()
{
    if (get_canAccess())
        RecalculateBoundsImpl();
    else
        Debug::LogError(String::Format(mr::Str("Not allowed to call RecalculateBounds() on mesh '{0}' (isReadable is false)."), get_name()));
}

// Uses the same numbering as SetUVs, so 3 gives 6, TexCoord3, but a bad index raises an exception
// here instead of being logged.
Mesh::InternalShaderChannel Mesh::GetUVChannel(int32_t uvIndex)
{
    if (uvIndex < 0 || uvIndex > 3)
        ThrowArgument("The uv index is invalid: it must be from 0 to 3.", "uvIndex");
    return static_cast<InternalShaderChannel>(static_cast<int32_t>(InternalShaderChannel::TexCoord0) + uvIndex);
}

int32_t Mesh::DefaultDimensionForChannel(InternalShaderChannel channel)
{
    switch (channel)
    {
    case InternalShaderChannel::Vertex:
    case InternalShaderChannel::Normal:
        return 3;
    case InternalShaderChannel::Color:
    case InternalShaderChannel::Tangent:
        return 4;
    case InternalShaderChannel::TexCoord0:
    case InternalShaderChannel::TexCoord1:
    case InternalShaderChannel::TexCoord2:
    case InternalShaderChannel::TexCoord3:
        return 2;
    }
    // Reached by a value that matches none of the cases, such as 8 cast to the enumeration.
    ThrowArgument("The channel has no default dimension.", "channel");
}

MR_DESCRIBE(Mesh, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_vertices);
    MR_METHOD(get_normals);
    MR_METHOD(get_tangents);
    MR_METHOD(get_uv);
    MR_METHOD(get_uv2);
    MR_METHOD(get_uv3);
    MR_METHOD(get_uv4);
    MR_METHOD(get_colors32);
    MR_METHOD(SetVertices);
    MR_METHOD(SetNormals);
    MR_METHOD(SetTangents);
    MR_METHOD(SetColors);
    MR_METHOD(SetUVs);
    // SetTriangles is registered once per signature, since the name alone would not say which
    // overload is meant.
    MR_OVERLOAD(SetTriangles, void(Ref<ManagedList<int32_t>>, int32_t));
    MR_OVERLOAD(SetTriangles, void(Ref<ManagedList<int32_t>>, int32_t, bool));
    MR_METHOD(GetIndices);
    MR_METHOD(Clear);
    MR_METHOD(RecalculateBounds);
    MR_METHOD(get_isReadable);
    MR_METHOD(GetUVChannel);
    MR_METHOD(DefaultDimensionForChannel);
    MR_METHOD(Internal_Create);
    MR_METHOD(SetArrayForChannelImpl);
    MR_METHOD(GetAllocArrayFromChannelImpl);
    MR_METHOD(HasChannel);
    MR_METHOD(ExtractArrayFromList);
    MR_METHOD(GetIndicesImpl);
    MR_METHOD(SetTrianglesImpl);
    MR_METHOD(get_canAccess);
    MR_METHOD(get_subMeshCount);
    MR_METHOD(ClearImpl);
    MR_METHOD(RecalculateBoundsImpl);
    MR_METHOD(PrintErrorCantAccessChannel);
    MR_METHOD(SetGeometryFromListsImpl);
}

MR_DESCRIBE(Renderer, kCoreModule, "OrvixEngine")
{
    MR_METHOD(set_material);
    MR_METHOD(get_sortingLayerID);
    MR_METHOD(get_sortingOrder);
}

MR_DESCRIBE(MeshFilter, kCoreModule, "OrvixEngine") { MR_METHOD(get_mesh); }

MR_DESCRIBE(SortingLayer, kCoreModule, "OrvixEngine") { MR_METHOD(GetLayerValueFromID); }
} // namespace OrvixEngine

// The registration holds the address of the getter, not its result. The enumeration is described
// by hand below because it is nested in Mesh, whose class is fetched to serve as its parent.
static mr::ClassRegistration s_ShaderChannelRegistration{&mr::ClassOf<OrvixEngine::Mesh::InternalShaderChannel>::Get};
void mr::Describer<OrvixEngine::Mesh::InternalShaderChannel>::Describe(mr::ClassBuilder<OrvixEngine::Mesh::InternalShaderChannel>& b)
{
    b.NestedIn(mr::ClassOf<OrvixEngine::Mesh>::Get(), "InternalShaderChannel");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::Mesh::InternalShaderChannel>::DescribeMembers(mr::ClassBuilder<OrvixEngine::Mesh::InternalShaderChannel>& b)
{
    // TexCoord0 to TexCoord3 must stay consecutive, because SetUVs and GetUVChannel reach them by
    // addition. Tangent comes after them, not beside Normal.
    b.EnumValues({{"Vertex", 0}, {"Normal", 1}, {"Color", 2}, {"TexCoord0", 3}, {"TexCoord1", 4}, {"TexCoord2", 5}, {"TexCoord3", 6}, {"Tangent", 7}});
}

static mr::ClassRegistration s_ChannelTypeRegistration{&mr::ClassOf<OrvixEngine::Mesh::InternalVertexChannelType>::Get};
void mr::Describer<OrvixEngine::Mesh::InternalVertexChannelType>::Describe(mr::ClassBuilder<OrvixEngine::Mesh::InternalVertexChannelType>& b)
{
    b.NestedIn(mr::ClassOf<OrvixEngine::Mesh>::Get(), "InternalVertexChannelType");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::Mesh::InternalVertexChannelType>::DescribeMembers(mr::ClassBuilder<OrvixEngine::Mesh::InternalVertexChannelType>& b)
{
    // The values are not consecutive: Color is 2 and no name is given to 1, so they cannot be
    // derived from the order of the list.
    b.EnumValues({{"Float", 0}, {"Color", 2}});
}
