/*
 * Sets up what the sprite tests run in: a global environment, registered during static
 * initialisation, and a fixture that makes a trace device current for one test at a time. The two
 * hooks first initialise the message handler and then resolve it. SetUp prepares the capabilities
 * before the device, and TearDown destroys the objects a test made while that device is still
 * current. The helpers make textures, count logged calls and fill meshes.
 */
#include <cstring>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Sprites/SpriteRenderNode.h"
#include "Runtime/Sprites/SpriteTiling.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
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

void SpriteDeviceTest::SetUp()
{
    ResetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.maxTextureSize = 4096;
    caps.npotSupport = 2;
    // Normals, colours and tangents can be made up for vertices that lack them, as on the device.
    caps.vertexChannelMask = 0x86;
    // Textures of whatever format a test picks can then be sampled and rendered to.
    for (int32_t& c : caps.formatCaps)
        c = kFormatCapSample | kFormatCapRender;
    SetGfxDevice(&m_Device);
}

void SpriteDeviceTest::TearDown()
{
    // In reverse, so an object goes before the older ones it may refer to.
    for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
        DestroyObjectAndFree(*it);
    m_Made.clear();
    // The mask states are this device's: the next test's may take its address.
    ReleaseSpriteMaskStencilStates();
    // The device is a member of the fixture and dies with it, so the global pointer must not
    // outlive this call.
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}

Texture2D* SpriteDeviceTest::MakeTexture(int32_t width, int32_t height)
{
    Texture2D* texture = Keep(ObjectProduce<Texture2D>());
    EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1, -1));
    return texture;
}

// The needle ends in a bracket and must start a line: counting CreateBuffer skips longer names
// that merely begin or end with it.
int SpriteDeviceTest::CountCalls(const char* operation) const
{
    const std::string& log = m_Device.GetLog();
    const std::string needle = std::string(operation) + "(";
    int count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        if (at == 0 || log[at - 1] == '\n')
            ++count;
    return count;
}

void SetSpriteGeometry(SharedMeshData& mesh, const std::vector<Vector3f>& positions, const std::vector<uint16_t>& indices)
{
    // Sizing comes first, because the iterator below points into the storage made here. Texture
    // coordinates are not filled in.
    SharedMeshDataResizePositionUV(mesh, static_cast<uint32_t>(positions.size()));
    const StrideIterator p = mesh.vertexData.GetChannelIterator(kShaderChannelVertex);
    for (size_t v = 0; v < positions.size(); ++v)
        std::memcpy(p.pointer + v * p.stride, &positions[v], 12);
    mesh.indexBuffer.resize_uninitialized(indices.size() * 2);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!indices.empty())
        std::memcpy(mesh.indexBuffer.data(), indices.data(), indices.size() * 2);
    SubMesh sub;
    sub.indexCount = static_cast<uint32_t>(indices.size());
    sub.vertexCount = static_cast<uint32_t>(positions.size());
    // Cleared so that a second call on the same mesh still leaves one sub-mesh.
    mesh.subMeshes.clear();
    mesh.subMeshes.push_back(sub);
}
