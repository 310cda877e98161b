/*
 * Registers a global test environment that sets up the object model, and builds meshes by hand for
 * the tests. The environment takes two hooks: one initialises the message handler and registers
 * the visibility callbacks, the other resolves the handler. The callbacks append to one shared
 * list, which tests read through an accessor.
 */
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

namespace
{
std::vector<std::string> s_VisibilityMessages;

void AfterRuntimeTypes()
{
    MessageHandler& handler = GetMessageHandler();
    MessageHandlerInitialize(handler, GetTypeRegistry(), TypeOf(Object));
    // The renderers' visibility messages reach the other components of their object.
    handler.RegisterCallback(TypeOf(MeshFilter), kBecameVisible,
        [](Component*, int32_t, MessageData&) { s_VisibilityMessages.push_back("OnBecameVisible"); }, nullptr);
    handler.RegisterCallback(TypeOf(MeshFilter), kBecameInvisible,
        [](Component*, int32_t, MessageData&) { s_VisibilityMessages.push_back("OnBecameInvisible"); }, nullptr);
}
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace

std::vector<std::string>& ReceivedVisibilityMessages() { return s_VisibilityMessages; }

Mesh* MakeMesh(uint32_t vertexCount, uint32_t channels)
{
    Mesh* mesh = ObjectProduce<Mesh>();
    mesh->ResizeVerticesDefault(vertexCount, channels);
    return mesh;
}

void SetPositions(Mesh& mesh, const std::vector<Vector3f>& positions)
{
    // Steps by the stride of the mesh's current layout, so channels interleaved with the positions
    // keep their bytes. Nothing is range-checked: the mesh needs a position channel and at least
    // positions.size() vertices.
    StrideIterator it = mesh.GetVertexData().GetChannelIterator(kShaderChannelVertex);
    for (size_t i = 0; i < positions.size(); ++i)
        std::memcpy(it.pointer + i * it.stride, &positions[i], 12);
}

void SetIndices(Mesh& mesh, const std::vector<uint16_t>& indices, int32_t topology)
{
    SharedMeshData& data = mesh.GetSharedData();
    data.indexBuffer.resize_uninitialized(indices.size() * 2);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!indices.empty())
        std::memcpy(data.indexBuffer.data(), indices.data(), indices.size() * 2);
    data.subMeshes[0].firstByte = 0;
    data.subMeshes[0].indexCount = static_cast<uint32_t>(indices.size());
    data.subMeshes[0].topology = topology;
}
