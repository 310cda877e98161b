/*
 * Records rendering commands into a flat stream of 32-bit words and plays them back on the
 * graphics device. Recorders append a command id and a plain parameter pack, and put materials,
 * property blocks and draw entries into side tables that the stream refers to by index. Execute
 * turns the recorded IDs into live objects, adds renderer draws to the render queue and mesh draws
 * to nodes of its own, then walks the stream with a Reader and hands each id to RunCommand. A
 * recorder and its case in RunCommand must agree on word order and size, because the stream does
 * not describe its own layout. What a run resolved, and the temporaries it keeps itself, stay in
 * the buffer until ReleaseResolved.
 */
#include "Runtime/Meshes/CommandBuffers/RenderingCommandBuffer.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargetClear.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/TextureCopy.h"

namespace
{
// Guards the set returned by Reported(); both functions that touch the set take this lock first.
std::mutex s_ReportedLock;
std::set<std::string>& Reported()
{
    // Built on first use, so a report made during static initialisation of another unit still
    // finds a constructed set.
    static std::set<std::string> reported;
    return reported;
}

// Gives printable text for error messages. Negative IDs are not looked up: built-in matrix names
// have the top bit set, so as int32_t they are negative and print as "<noname>", as does an ID
// without a text.
const char* NameText(int32_t nameID)
{
    const char* text = nameID >= 0 ? ShaderPropertyNameGetName(nameID) : nullptr;
    return text ? text : "<noname>";
}

enum : uint32_t
{
    // The two top bits of a name ID tell which kind of name it is and the lower 30 bits hold the
    // index. 0x40000003 is built-in vector 3 and 0x80000005 is built-in matrix 5; other patterns
    // go to the global property sheet.
    kNameTopBits = 0xC0000000u,
    kNameBuiltinVector = 0x40000000u,
    kNameBuiltinMatrix = 0x80000000u,
    kNameIndexMask = 0x3FFFFFFFu,
};

// Scale class of a world matrix for the device: 0 unit scale, 1 uniform, 2 non-uniform.
int32_t ScaleClassOf(const Matrix4x4f& m)
{
    // The lengths of the three basis columns are the scales along the axes. Lengths carry no sign,
    // so a mirroring matrix such as diag(-1, 1, 1) counts as unit scale.
    const float sx = std::sqrt(m.Get(0, 0) * m.Get(0, 0) + m.Get(1, 0) * m.Get(1, 0) + m.Get(2, 0) * m.Get(2, 0));
    const float sy = std::sqrt(m.Get(0, 1) * m.Get(0, 1) + m.Get(1, 1) * m.Get(1, 1) + m.Get(2, 1) * m.Get(2, 1));
    const float sz = std::sqrt(m.Get(0, 2) * m.Get(0, 2) + m.Get(1, 2) * m.Get(1, 2) + m.Get(2, 2) * m.Get(2, 2));
    const float tolerance = 1e-5f;
    // Non-uniform scale is tested first, so the last line can judge by sx alone. diag(1, 2, 1)
    // gives 2, diag(2, 2, 2) gives 1 and a pure rotation gives 0, within the tolerance that
    // absorbs rounding from the square roots.
    if (std::fabs(sx - sy) > tolerance || std::fabs(sx - sz) > tolerance)
        return 2;
    return std::fabs(sx - 1.0f) > tolerance ? 1 : 0;
}

const char* MaterialName(Material* material)
{
    // A null material and one with an empty name both get the placeholder, so the result can go
    // straight into a "%s" format.
    return material && material->GetName()[0] != 0 ? material->GetName() : "(Unknown material)";
}

// Looks the name up on the first call and keeps the ID for later blits. The unset value doubles as
// the "not looked up yet" mark.
ShaderPropertyName MainTextureName()
{
    static ShaderPropertyName name = kShaderPropertyNameUnset;
    if (name == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(name, "_MainTex");
    return name;
}
} // namespace

// Returns true the first time a text is seen and false afterwards, since insert reports whether
// the element was new. The whole formatted text is the key, so the same problem in two buffers
// with different names is reported once for each.
bool CommandBufferReportOnce(const char* message)
{
    std::lock_guard<std::mutex> hold(s_ReportedLock);
    return Reported().insert(message).second;
}

// Empties the set, after which every message can be reported once more.
void CommandBufferForgetReports()
{
    std::lock_guard<std::mutex> hold(s_ReportedLock);
    Reported().clear();
}

// A mesh drawn without a renderer: the node the mesh renderer's draw function reads.
struct RenderingCommandBuffer::MeshNode
{
    // Its customData points at the data member next to it, so a MeshNode must stay at its address
    // while it is in use. That is why nodes are built in place in fixed blocks and the buffer
    // lists pointers to them.
    RenderNode node;
    // The mesh's records, held until the resolution is released.
    MeshRenderData data;
};

// Reads the stream as it was written; every read is checked against the end.
class RenderingCommandBuffer::Reader
{
public:
    // Keeps a bare view of the bytes and copies nothing, so the stream must not grow or be cleared
    // while a Reader walks it.
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // The read position moves in whole words, so the end is reached exactly after the last command
    // of a well-formed stream.
    bool AtEnd() const { return m_Offset >= m_Size; }
    bool Failed() const { return m_Failed; }
    template<class T>
    T Get()
    {
        // Starts from a value-initialised T, which is what the caller gets when the stream is too
        // short. Callers therefore read all their words first and check Failed() once, before
        // using any of them.
        T value{};
        Bytes(&value, sizeof(T));
        return value;
    }
    // A compute buffer as recorded: its kind and its handle, a word each.
    ComputeBuffer GetComputeBuffer()
    {
        // The two reads are separate statements because their order matters: the recorders write
        // the kind before the handle. The kind was widened to a word when recorded and is narrowed
        // back here.
        const uint32_t type = Get<uint32_t>();
        const int32_t handle = Get<int32_t>();
        return ComputeBuffer{static_cast<uint8_t>(type), handle};
    }
    void* Pointer()
    {
        // Skips the zero words that WritePointer put in front of the pointer. After a command id
        // at offset 0 the position is 4, and (4 + 7) & ~7 moves it to 8, where the pointer was
        // written.
        m_Offset = (m_Offset + 7) & ~size_t(7);
        void* value = nullptr;
        Bytes(&value, sizeof(value));
        return value;
    }
    // The next n bytes, or null (and failed) when the stream is shorter.
    const uint8_t* Span(size_t n)
    {
        // Failure is sticky: once one read has come up short, all later ones return null as well,
        // so a single check after a group of reads covers the whole group.
        if (m_Failed || n > m_Size - m_Offset)
        {
            m_Failed = true;
            return nullptr;
        }
        const uint8_t* at = m_Data + m_Offset;
        // Advances by whole words, matching the padding of WriteWords: a payload of 6 bytes moves
        // the position by 8.
        m_Offset += (n + 3) & ~size_t(3);
        // Rounding up can step beyond the end when the stream length is not a multiple of four;
        // the position then stops at the end so that AtEnd() holds.
        if (m_Offset > m_Size)
            m_Offset = m_Size;
        return at;
    }

private:
    void Bytes(void* out, size_t n)
    {
        // On failure the output is left untouched, which keeps the initial value made by Get or
        // Pointer.
        if (const uint8_t* at = Span(n))
            memcpy(out, at, n);
    }
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = 0;
    bool m_Failed = false;
};

// All tables and scratch memory use the caller's label, and Release() deletes the object under
// that same label. The name alone goes under the string label.
RenderingCommandBuffer::RenderingCommandBuffer(MemoryLabel label)
    : m_Label(label), m_Stream(label), m_PropertyBlocks(label), m_DrawEntries(label), m_TextureIDs(label), m_MaterialIDs(label),
      m_RenderTextureIDs(label), m_Name(MemoryLabelId(kMemString)), m_Textures(label), m_Materials(label), m_RenderTextures(label),
      m_ResolvedEntries(label), m_MeshNodes(label), m_MeshNodeBlocks(label), m_OwnTemporaries(label)
{
}

// Copies the recording but none of the resolved state, which the copy builds for itself when it is
// executed. Indices in the copied stream stay right because every side table is copied in the same
// order.
RenderingCommandBuffer::RenderingCommandBuffer(MemoryLabel label, const RenderingCommandBuffer& source) : RenderingCommandBuffer(label)
{
    m_Stream = source.m_Stream;
    m_PropertyBlocks = source.m_PropertyBlocks;
    // Both buffers now list the same property sheets, and each gives its references back in its
    // own Clear(), so the copy needs one reference per entry. Without it the second Clear() would
    // release sheets it does not own.
    for (ShaderPropertySheet* block : m_PropertyBlocks)
        block->AddRef();
    m_DrawEntries = source.m_DrawEntries;
    m_TextureIDs = source.m_TextureIDs;
    m_MaterialIDs = source.m_MaterialIDs;
    m_RenderTextureIDs = source.m_RenderTextureIDs;
    m_Name = source.m_Name;
    m_Cleared = source.m_Cleared;
}

RenderingCommandBuffer::~RenderingCommandBuffer()
{
    // The order matters: ReleaseResolved runs the destructors of mesh nodes that live inside
    // m_MeshNodeBlocks, so the blocks may be freed only after it. Clear() then drops the
    // references on the property sheets.
    ReleaseResolved();
    Clear();
    for (void* block : m_MeshNodeBlocks)
        FreeWithLabel(block, m_Label);
}

void RenderingCommandBuffer::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Acquire-release ordering makes writes done by other holders before their release visible to
    // the thread that deletes.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(this, m_Label);
}

// Side tables only grow while recording, and the returned index is what the stream stores. An ID
// added twice gets two slots; nothing is searched or merged.
int32_t RenderingCommandBuffer::AddTexture(int32_t instanceID)
{
    m_TextureIDs.push_back(instanceID);
    return static_cast<int32_t>(m_TextureIDs.size()) - 1;
}

int32_t RenderingCommandBuffer::AddMaterial(int32_t instanceID)
{
    m_MaterialIDs.push_back(instanceID);
    return static_cast<int32_t>(m_MaterialIDs.size()) - 1;
}

// The ID is turned into a RenderTexture by Resolve() at each execution, into the slot of the same
// index.
int32_t RenderingCommandBuffer::AddRenderTexture(int32_t instanceID)
{
    m_RenderTextureIDs.push_back(instanceID);
    return static_cast<int32_t>(m_RenderTextureIDs.size()) - 1;
}

int32_t RenderingCommandBuffer::AddPropertyBlock(ShaderPropertySheet* block)
{
    // A missing block is recorded as -1, which playback reads as "draw without a property block".
    if (block == nullptr)
        return -1;
    // The table owns one reference per entry until Clear(). The sheet is kept by pointer, so
    // playback uses the values it holds at that time.
    block->AddRef();
    m_PropertyBlocks.push_back(block);
    return static_cast<int32_t>(m_PropertyBlocks.size()) - 1;
}

int32_t RenderingCommandBuffer::AddDrawEntry(const CommandBufferDrawEntry& entry)
{
    m_DrawEntries.push_back(entry);
    return static_cast<int32_t>(m_DrawEntries.size()) - 1;
}

// ID 0 stands for no material and becomes -1. Draws with -1 do nothing at playback, while Blit
// takes it as the request for a plain blit.
int32_t RenderingCommandBuffer::MaterialIndexFor(int32_t materialID) { return materialID != 0 ? AddMaterial(materialID) : -1; }

// The one place that adds bytes to the stream. Each write starts on a word and is rounded up to
// whole words: 5 bytes take 8 and the last 3 are zero. Reader::Span advances by the same rounding.
void RenderingCommandBuffer::WriteWords(const void* data, size_t bytes)
{
    const size_t at = m_Stream.size();
    m_Stream.resize_uninitialized(at + ((bytes + 3) & ~size_t(3)));
    // The resize leaves the new bytes undefined, so they are zeroed first; that gives the padding
    // after the data a fixed value.
    memset(m_Stream.data() + at, 0, m_Stream.size() - at);
    memcpy(m_Stream.data() + at, data, bytes);
}

void RenderingCommandBuffer::WritePointer(const void* pointer)
{
    // Pointers sit at multiples of 8 from the start of the stream. With 4 bytes recorded so far,
    // one zero word is added and the pointer starts at 8. Reader::Pointer must round in the same
    // way, or both sides drift apart by a word.
    while (m_Stream.size() % 8 != 0)
        AppendWord(0);
    WriteWords(&pointer, sizeof(pointer));
}

void RenderingCommandBuffer::AppendWord(uint32_t word) { WriteWords(&word, sizeof(word)); }

namespace
{
// The recorders' parameter packs: plain words in stream order.
struct MeshDrawWords
{
    // These packs are copied into the stream byte for byte and read back with Reader::Get of the
    // same type. A changed field therefore changes recording and playback together, but the types
    // must stay trivially copyable.
    Matrix4x4f matrix;
    // material, block and entry are indices into the side tables, with -1 for none; pass -1 means
    // all passes.
    int32_t material, subMesh, pass, block, entry;
};
struct ProceduralWords
{
    Matrix4x4f matrix;
    // Two fields have a double meaning, decided by the command id: vertex count and instance count
    // for a direct draw, arguments buffer and byte offset for an indirect one.
    int32_t material, pass, topology, countOrBuffer, instancesOrOffset, block;
};
struct TargetWords
{
    // An index of 0 or more names a slot of m_RenderTextures and wins over the identifier; -1
    // makes playback resolve the identifier instead.
    int32_t renderTexture;
    RenderTargetIdentifier target;
    int32_t mip, face, slice;
};
struct CopyWords
{
    int32_t sourceTexture;
    RenderTargetIdentifier source;
    int32_t sourceElement, sourceMip, x, y, width, height;
    int32_t destinationTexture;
    RenderTargetIdentifier destination;
    // The variant, 1 to 4, selects how much of the pack playback uses: whole textures, one
    // element, one mip of an element, or a region.
    int32_t destinationElement, destinationMip, destinationX, destinationY, variant;
};
struct BlitWords
{
    int32_t sourceTexture;
    RenderTargetIdentifier source;
    int32_t destinationTexture;
    RenderTargetIdentifier destination;
    int32_t material, pass;
    // Scale in the first two values and offset in the last two. Playback uses them when no
    // material is given.
    float scaleOffset[4];
};
struct ClearWords
{
    ColorRGBA color;
    uint32_t flags;
    float depth;
    int32_t stencil;
};
struct TemporaryWords
{
    int32_t name;
    RenderTextureDesc desc;
    // useDeviceAntiAliasing set to 1 makes playback overwrite the antiAliasing value inside desc
    // with one taken from the quality settings.
    int32_t useDeviceAntiAliasing, filterMode;
};
struct ViewProjectionWords
{
    Matrix4x4f view, projection;
    // Say which of the two matrices was really given; the other holds identity merely as filler.
    uint32_t hasView, hasProjection;
};
struct MultiTargetWords
{
    int32_t count;
    // Room for eight colour targets is written whatever the count, so the pack has a fixed size
    // and the depth fields sit at a fixed place.
    int32_t renderTextures[8];
    RenderTargetIdentifier colors[8];
    int32_t depthRenderTexture;
    RenderTargetIdentifier depth;
    int32_t mip, face, slice;
};
} // namespace

void RenderingCommandBuffer::DrawRenderer(int32_t rendererID, int32_t materialID, int32_t subMesh, int32_t pass)
{
    // The draw entry carries the renderer ID to PrepareDrawEntries, and the stream carries the
    // entry's index, through which playback finds the prepared node.
    CommandBufferDrawEntry entry;
    entry.renderer = rendererID;
    entry.material = MaterialIndexFor(materialID);
    const int32_t index = AddDrawEntry(entry);
    AppendWord(kRCDrawRenderer);
    // Submesh and pass share one word, 16 bits each. Submesh 2 with pass -1 becomes 0xFFFF0002;
    // playback reads the upper half as int16_t, which brings -1 back.
    const uint32_t words[3] = {static_cast<uint32_t>(entry.material), (static_cast<uint32_t>(subMesh) & 0xFFFF) | (static_cast<uint32_t>(pass) << 16),
        static_cast<uint32_t>(index)};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::DrawMesh(int32_t meshID, const Matrix4x4f& matrix, int32_t materialID, int32_t subMesh, int32_t pass, ShaderPropertySheet* block)
{
    CommandBufferDrawEntry entry;
    entry.mesh = meshID;
    entry.material = MaterialIndexFor(materialID);
    // Braced initialisers run from left to right, and entry.material is already set when
    // AddDrawEntry copies the entry. PrepareDrawEntries needs that material index to decide
    // whether the mesh needs a node at all.
    const MeshDrawWords words = {matrix, entry.material, subMesh, pass, AddPropertyBlock(block), AddDrawEntry(entry)};
    AppendWord(kRCDrawMesh);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::DrawProcedural(const Matrix4x4f& matrix, int32_t materialID, int32_t pass, int32_t topology, int32_t vertexCount,
    int32_t instanceCount, ShaderPropertySheet* block)
{
    const ProceduralWords words = {matrix, MaterialIndexFor(materialID), pass, topology, vertexCount, instanceCount, AddPropertyBlock(block)};
    AppendWord(kRCDrawProcedural);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::DrawProceduralIndirect(const Matrix4x4f& matrix, int32_t materialID, int32_t pass, int32_t topology, int32_t argsBuffer,
    uint32_t argsOffset, ShaderPropertySheet* block)
{
    // The unsigned offset passes through a signed field and is cast back at playback, which keeps
    // all 32 bits.
    const ProceduralWords words = {
        matrix, MaterialIndexFor(materialID), pass, topology, argsBuffer, static_cast<int32_t>(argsOffset), AddPropertyBlock(block)};
    AppendWord(kRCDrawProceduralIndirect);
    WriteWords(&words, sizeof(words));
}

namespace
{
// The same packing as in DrawRenderer, for the two instanced draws; RunInstancedDraw takes it
// apart.
uint32_t SubMeshAndPass(int32_t subMesh, int32_t pass) { return (static_cast<uint32_t>(subMesh) & 0xFFFF) | (static_cast<uint32_t>(pass) << 16); }
} // namespace

void RenderingCommandBuffer::DrawMeshInstanced(int32_t meshID, int32_t subMesh, int32_t materialID, int32_t pass, ShaderPropertySheet* block)
{
    CommandBufferDrawEntry entry;
    entry.mesh = meshID;
    entry.material = MaterialIndexFor(materialID);
    // Tells PrepareDrawEntries to refuse a material that has not enabled instancing. No world
    // matrix is recorded, since the data per instance comes from the property block or the
    // arguments buffer.
    entry.flags = kDrawEntryInstanced;
    const InstancedDrawWords words = {entry.material, SubMeshAndPass(subMesh, pass), AddPropertyBlock(block), AddDrawEntry(entry)};
    AppendWord(kRCDrawMeshInstanced);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::DrawMeshInstancedIndirect(int32_t meshID, int32_t subMesh, int32_t materialID, int32_t pass, int32_t argsBuffer,
    uint32_t argsOffset, ShaderPropertySheet* block)
{
    CommandBufferDrawEntry entry;
    entry.mesh = meshID;
    entry.material = MaterialIndexFor(materialID);
    entry.flags = kDrawEntryInstanced;
    const InstancedIndirectDrawWords words = {
        entry.material, SubMeshAndPass(subMesh, pass), argsBuffer, argsOffset, AddPropertyBlock(block), AddDrawEntry(entry)};
    AppendWord(kRCDrawMeshInstancedIndirect);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::SetComputeValueParam(ComputeShader* shader, int32_t nameID, const void* data, uint32_t byteCount)
{
    // Layout for 8-byte pointers with the id at offset 0: one zero word at 4, the shader at 8,
    // name and byte count at 16, the payload at 24. The payload is padded to whole words but
    // byteCount keeps its exact length.
    AppendWord(kRCSetComputeValueParam);
    // Compute shaders are stored as bare pointers, not as instance IDs, and no reference is taken.
    // The shader has to outlive every execution of this recording and of its copies.
    WritePointer(shader);
    const uint32_t words[2] = {static_cast<uint32_t>(nameID), byteCount};
    WriteWords(words, sizeof(words));
    if (byteCount > 0)
        WriteWords(data, byteCount);
}

void RenderingCommandBuffer::SetComputeTextureParam(ComputeShader* shader, uint32_t kernel, int32_t nameID, int32_t textureID,
    const RenderTargetIdentifier& target)
{
    AppendWord(kRCSetComputeTextureParam);
    WritePointer(shader);
    // textureID is an instance ID written straight into the stream, not an index into
    // m_TextureIDs. 0 means that the identifier after it names the texture.
    const uint32_t words[3] = {kernel, static_cast<uint32_t>(nameID), static_cast<uint32_t>(textureID)};
    WriteWords(words, sizeof(words));
    WriteTarget(target);
}

void RenderingCommandBuffer::SetComputeBufferParam(ComputeShader* shader, uint32_t kernel, int32_t nameID, int32_t buffer)
{
    AppendWord(kRCSetComputeBufferParam);
    WritePointer(shader);
    const uint32_t words[3] = {kernel, static_cast<uint32_t>(nameID), static_cast<uint32_t>(buffer)};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::DispatchCompute(ComputeShader* shader, uint32_t kernel, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ,
    int32_t argsBuffer, uint32_t argsOffset)
{
    AppendWord(kRCDispatchCompute);
    WritePointer(shader);
    // Both forms are always recorded. A non-zero argsBuffer makes playback dispatch indirectly and
    // ignore the three group counts.
    const uint32_t words[6] = {kernel, groupsX, groupsY, groupsZ, static_cast<uint32_t>(argsBuffer), argsOffset};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::CopyBufferCounter(const ComputeBuffer& source, const ComputeBuffer& destination, uint32_t offset)
{
    AppendWord(kRCCopyBufferCounter);
    // Each buffer is written as kind, then handle, the order in which Reader::GetComputeBuffer
    // takes them.
    const uint32_t words[5] = {source.type, static_cast<uint32_t>(source.handle), destination.type, static_cast<uint32_t>(destination.handle), offset};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::SetRenderTarget(const RenderTargetIdentifier& target, int32_t mipLevel, int32_t cubeFace, int32_t depthSlice)
{
    // The index is -1, so playback always resolves the identifier. This lets targets that exist
    // only at run time, such as temporaries and the camera's built-in ones, be named while
    // recording.
    const TargetWords words = {-1, target, mipLevel, cubeFace, depthSlice};
    AppendWord(kRCSetRenderTarget);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::SetRenderTargetMulti(const RenderTargetIdentifier* colors, int32_t colorCount, const RenderTargetIdentifier& depth,
    int32_t mipLevel, int32_t cubeFace, int32_t depthSlice)
{
    MultiTargetWords words = {};
    // Limits the count to the size of the arrays in the pack: -3 becomes 0 and 12 becomes 8.
    // Playback raises 0 to 1, so at least one colour slot is always set.
    words.count = colorCount < 0 ? 0 : (colorCount > 8 ? 8 : colorCount);
    for (int32_t i = 0; i < 8; ++i)
    {
        words.renderTextures[i] = -1;
        // colors is read for the first count entries alone; the remaining slots keep the value
        // they got from the initialiser.
        if (i < words.count)
            words.colors[i] = colors[i];
    }
    words.depthRenderTexture = -1;
    words.depth = depth;
    words.mip = mipLevel;
    words.face = cubeFace;
    words.slice = depthSlice;
    AppendWord(kRCSetRenderTargetMulti);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::SetRandomWriteTarget(int32_t slot, int32_t renderTextureID)
{
    AppendWord(kRCSetRandomWriteTarget);
    const int32_t words[2] = {slot, AddRenderTexture(renderTextureID)};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::SetRandomWriteBuffer(int32_t slot, const ComputeBuffer& buffer, bool keepCounter)
{
    AppendWord(kRCSetRandomWriteBuffer);
    // The slot and the counter flag come first, then the buffer as kind and handle.
    const int32_t words[4] = {slot, keepCounter ? 1 : 0, buffer.type, buffer.handle};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::ClearRandomWriteTargets() { AppendWord(kRCClearRandomWriteTargets); }

void RenderingCommandBuffer::SetViewport(float x, float y, float width, float height)
{
    AppendWord(kRCSetViewport);
    const float words[4] = {x, y, width, height};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::CopyTexture(const RenderTargetIdentifier& source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y,
    int32_t width, int32_t height, const RenderTargetIdentifier& destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
    int32_t destinationY, int32_t variant)
{
    // The two -1 values leave source and destination to their identifiers. Coordinates are
    // recorded as given, and the copy functions check them at playback.
    const CopyWords words = {-1, source, sourceElement, sourceMip, x, y, width, height, -1, destination, destinationElement, destinationMip,
        destinationX, destinationY, variant};
    AppendWord(kRCTextureCopy);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& destination, int32_t materialID, int32_t pass,
    const Vector4f& scaleOffset)
{
    // materialID 0 gives index -1 and with it the plain blit that applies scaleOffset. With a
    // material, playback passes a scale of 1 and an offset of 0.
    const BlitWords words = {-1, source, -1, destination, MaterialIndexFor(materialID), pass, {scaleOffset.x, scaleOffset.y, scaleOffset.z, scaleOffset.w}};
    AppendWord(kRCBlit);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::ClearRenderTarget(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil)
{
    const ClearWords words = {color, clearFlags, depth, stencil};
    AppendWord(kRCClearRenderTarget);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::GetTemporaryRT(int32_t nameID, const RenderTextureDesc& desc, bool useDeviceAntiAliasing, int32_t filterMode)
{
    // No texture is created yet. Playback takes one from the pool and files it under nameID, which
    // later commands use to find it.
    const TemporaryWords words = {nameID, desc, useDeviceAntiAliasing ? 1 : 0, filterMode};
    AppendWord(kRCTakeTemporaryRenderTexture);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::ReleaseTemporaryRT(int32_t nameID)
{
    AppendWord(kRCReleaseTemporaryRenderTexture);
    AppendWord(static_cast<uint32_t>(nameID));
}

void RenderingCommandBuffer::SetGlobalFloat(int32_t nameID, float value)
{
    AppendWord(kRCSetGlobalFloat);
    AppendWord(static_cast<uint32_t>(nameID));
    WriteWords(&value, sizeof(value));
}

void RenderingCommandBuffer::SetGlobalVector(int32_t nameID, const Vector4f& value)
{
    AppendWord(kRCSetGlobalVector);
    AppendWord(static_cast<uint32_t>(nameID));
    WriteWords(&value, sizeof(value));
}

void RenderingCommandBuffer::SetGlobalMatrix(int32_t nameID, const Matrix4x4f& value)
{
    AppendWord(kRCSetGlobalMatrix);
    AppendWord(static_cast<uint32_t>(nameID));
    WriteWords(&value, sizeof(value));
}

void RenderingCommandBuffer::SetGlobalTexture(int32_t nameID, const RenderTargetIdentifier& texture)
{
    AppendWord(kRCSetGlobalTexture);
    // The -1 sends playback to the identifier that follows. It is written as a separate piece, so
    // the reader takes two words and then the identifier.
    const int32_t words[2] = {nameID, -1};
    WriteWords(words, sizeof(words));
    WriteTarget(texture);
}

void RenderingCommandBuffer::SetGlobalBuffer(int32_t nameID, int32_t buffer)
{
    AppendWord(kRCSetGlobalBuffer);
    const int32_t words[2] = {nameID, buffer};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::SetGlobalFloatArray(int32_t nameID, const float* values, int32_t count)
{
    AppendWord(kRCSetGlobalFloatArray);
    // A negative count is recorded as 0, so the size below cannot turn into a huge unsigned value.
    // The count word is all playback has to find the end of the values.
    count = count < 0 ? 0 : count;
    const int32_t words[2] = {nameID, count};
    WriteWords(words, sizeof(words));
    WriteWords(values, sizeof(float) * static_cast<size_t>(count));
}

void RenderingCommandBuffer::SetGlobalVectorArray(int32_t nameID, const Vector4f* values, int32_t count)
{
    AppendWord(kRCSetGlobalVectorArray);
    count = count < 0 ? 0 : count;
    const int32_t words[2] = {nameID, count};
    WriteWords(words, sizeof(words));
    WriteWords(values, sizeof(Vector4f) * static_cast<size_t>(count));
}

void RenderingCommandBuffer::SetGlobalMatrixArray(int32_t nameID, const Matrix4x4f* values, int32_t count)
{
    AppendWord(kRCSetGlobalMatrixArray);
    count = count < 0 ? 0 : count;
    const int32_t words[2] = {nameID, count};
    WriteWords(words, sizeof(words));
    WriteWords(values, sizeof(Matrix4x4f) * static_cast<size_t>(count));
}

void RenderingCommandBuffer::SetGlobalKeyword(int32_t keyword, bool enable)
{
    AppendWord(kRCSetGlobalKeyword);
    const int32_t words[2] = {keyword, enable ? 1 : 0};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::SetViewProjectionMatrices(const Matrix4x4f* view, const Matrix4x4f* projection)
{
    // A null pointer is recorded as filler plus a zero flag, so the pack keeps its size. The two
    // flags act differently at playback: a missing view leaves the device's view alone, a missing
    // projection brings in the current camera's.
    const ViewProjectionWords words = {
        view ? *view : Matrix4x4f::identity, projection ? *projection : Matrix4x4f::identity, view ? 1u : 0u, projection ? 1u : 0u};
    AppendWord(kRCSetViewAndProjection);
    WriteWords(&words, sizeof(words));
}

void RenderingCommandBuffer::SetGlobalDepthBias(float bias, float slopeBias)
{
    AppendWord(kRCSetGlobalDepthBias);
    const float words[2] = {bias, slopeBias};
    WriteWords(words, sizeof(words));
}

void RenderingCommandBuffer::SetShadowSamplingMode(const RenderTargetIdentifier& shadowMap, int32_t mode)
{
    AppendWord(kRCSetShadowSampling);
    // Word order is index, identifier, mode. The index is always -1 here, so the shadow map is
    // resolved from the identifier.
    AppendWord(static_cast<uint32_t>(-1));
    WriteTarget(shadowMap);
    AppendWord(static_cast<uint32_t>(mode));
}

void RenderingCommandBuffer::IssuePluginEvent(CommandBufferPluginEvent callback, int32_t eventId)
{
    AppendWord(kRCPluginEvent);
    // The function address itself goes into the stream, so the plugin must stay loaded for as long
    // as the recording can be executed.
    WritePointer(reinterpret_cast<const void*>(callback));
    AppendWord(static_cast<uint32_t>(eventId));
}

void RenderingCommandBuffer::IssuePluginEventAndData(CommandBufferPluginEventWithData callback, int32_t eventId, void* data)
{
    AppendWord(kRCPluginEventWithData);
    WritePointer(reinterpret_cast<const void*>(callback));
    AppendWord(static_cast<uint32_t>(eventId));
    // Just the address of the data is kept. The callback sees what is there at playback, so the
    // caller must keep the memory alive until then. The second pointer gets its own padding: with
    // 8-byte pointers and the id at offset 0, callback at 8, eventId at 16, data at 24.
    WritePointer(data);
}

void RenderingCommandBuffer::IssuePluginCustomTextureUpdate(CommandBufferPluginEventWithData callback, uint32_t eventId, uint32_t textureId)
{
    AppendWord(kRCPluginTextureUpdate);
    WritePointer(reinterpret_cast<const void*>(callback));
    AppendWord(eventId);
    AppendWord(textureId);
}

// Lists and temporaries.

TemporaryTargetPair* RenderingCommandBuffer::FindTempRTPair(int32_t nameID)
{
    // The list is chosen at the start of Execute, so a buffer that has never run has none.
    if (m_ActiveTempRTs == nullptr)
    {
        ErrorStringFormat("CommandBuffer %s FindTempRTPair %s called while command buffer is not setup for execution (m_ActiveTempRTs is NULL)",
            m_Name.c_str(), NameText(nameID));
        return nullptr;
    }
    // A linear search that returns the first pair with the name. The pointer leads into the array
    // and is valid until the list gains or loses an entry.
    for (TemporaryTargetPair& pair : *m_ActiveTempRTs)
        if (pair.nameID == nameID)
            return &pair;
    return nullptr;
}

void RenderingCommandBuffer::ReleaseOwnTemporaries()
{
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    // Gives back what this buffer took when Execute was called without a list. Temporaries in a
    // list passed by the caller are not touched here. The list is emptied even when the pool no
    // longer exists.
    for (TemporaryTargetPair& pair : m_OwnTemporaries)
        if (pool && pair.texture)
            pool->Release(pair.texture);
    m_OwnTemporaries.clear();
}

// Undoes what Execute resolved and leaves the recording intact, so the buffer can run again. It
// can be called repeatedly, since each step works on lists that are empty the second time.
void RenderingCommandBuffer::ReleaseResolved()
{
    ReleaseOwnTemporaries();
    m_Textures.clear();
    m_Materials.clear();
    m_RenderTextures.clear();
    m_ResolvedEntries.clear();
    for (MeshNode* node : m_MeshNodes)
    {
        // The mesh records are released before the destructor runs. The memory stays in
        // m_MeshNodeBlocks, and because m_MeshNodes is emptied, the next NewMeshNode starts again
        // at the first slot.
        node->data.Release();
        node->~MeshNode();
    }
    m_MeshNodes.clear();
    for (RenderTexture*& slot : m_BuiltinTargets)
        slot = nullptr;
    // The nodes belong to the caller's queue, so the pointer must not survive into a later run.
    m_Queue = nullptr;
}

// Empties the stream and all side tables together, because the indices in the stream mean nothing
// without the tables. The name and the resolved state are kept; ReleaseResolved deals with the
// latter.
void RenderingCommandBuffer::Clear()
{
    m_Stream.clear();
    for (ShaderPropertySheet* block : m_PropertyBlocks)
        block->Release();
    m_PropertyBlocks.clear();
    m_DrawEntries.clear();
    m_TextureIDs.clear();
    m_MaterialIDs.clear();
    m_RenderTextureIDs.clear();
    m_Cleared = true;
}

void RenderingCommandBuffer::ReportOnce(const char* message)
{
    if (CommandBufferReportOnce(message))
        ErrorString(message);
}

// Resolution.

void RenderingCommandBuffer::Resolve()
{
    // Each array gets the length of its ID table and is fully written, so stream indices fit both.
    // An object that is gone or of another type gives null. This is repeated at every execution,
    // as objects may have been destroyed since the last one.
    m_Textures.resize_uninitialized(m_TextureIDs.size());
    for (size_t i = 0; i < m_TextureIDs.size(); ++i)
        m_Textures[i] = dynamic_object_cast<Texture>(PPtrGetObject(m_TextureIDs[i]));
    m_Materials.resize_uninitialized(m_MaterialIDs.size());
    for (size_t i = 0; i < m_MaterialIDs.size(); ++i)
        m_Materials[i] = dynamic_object_cast<Material>(PPtrGetObject(m_MaterialIDs[i]));
    m_RenderTextures.resize_uninitialized(m_RenderTextureIDs.size());
    for (size_t i = 0; i < m_RenderTextureIDs.size(); ++i)
        m_RenderTextures[i] = dynamic_object_cast<RenderTexture>(PPtrGetObject(m_RenderTextureIDs[i]));
}

namespace
{
constexpr size_t kMeshNodeBlockBytes = 32 * 1024;
}

// Node records of mesh-only draws come from scratch blocks of 32 KiB: one more block per 32 KiB of nodes.
RenderingCommandBuffer::MeshNode* RenderingCommandBuffer::NewMeshNode()
{
    // Whole nodes per block; the rest of the division stays unused at the end of the block.
    constexpr size_t perBlock = kMeshNodeBlockBytes / sizeof(MeshNode);
    static_assert(perBlock > 0, "a mesh node fits a scratch block");
    // The number of listed nodes picks the next slot, so the caller must add the returned node to
    // m_MeshNodes before asking for another, or it would get the same memory again. If 100 nodes
    // fitted in a block, node 250 would be slot 50 of block 2.
    const size_t n = m_MeshNodes.size();
    // One new block is enough because the number grows by one at a time. After ReleaseResolved the
    // blocks that exist are filled again before more are allocated.
    if (n / perBlock >= m_MeshNodeBlocks.size())
        m_MeshNodeBlocks.push_back(ORVIX_MALLOC_ALIGNED(m_Label, kMeshNodeBlockBytes, alignof(MeshNode)));
    void* at = static_cast<uint8_t*>(m_MeshNodeBlocks[n / perBlock]) + (n % perBlock) * sizeof(MeshNode);
    return new (at) MeshNode();
}

// Gives every draw entry a number that RunCommand understands: 0 or more is a node in the render
// queue, -1 means nothing to draw, and -2 or less is one of the buffer's own mesh nodes. It runs
// after Resolve(), whose materials it reads.
void RenderingCommandBuffer::PrepareDrawEntries(RenderNodeQueue& queue)
{
    m_ResolvedEntries.resize_uninitialized(m_DrawEntries.size());
    for (size_t i = 0; i < m_DrawEntries.size(); ++i)
    {
        const CommandBufferDrawEntry& entry = m_DrawEntries[i];
        int32_t& resolved = m_ResolvedEntries[i];
        resolved = -1;
        Material* material = entry.material >= 0 && static_cast<size_t>(entry.material) < m_Materials.size() ? m_Materials[entry.material] : nullptr;
        // Without a live material the draw could not set a pass, so neither a queue node nor a
        // mesh node is spent on it.
        if (material == nullptr)
            continue;
        if (Renderer* renderer = dynamic_object_cast<Renderer>(PPtrGetObject(entry.renderer)))
        {
            // The new node is the last in the queue, hence the count minus one. If the queue does
            // not take the renderer, the entry stays at -1. An entry with a live renderer never
            // goes on to the mesh part.
            if (queue.AddOne(*renderer, renderer->GetLayer()))
                resolved = static_cast<int32_t>(queue.GetNodeCount()) - 1;
            continue;
        }
        Mesh* mesh = dynamic_object_cast<Mesh>(PPtrGetObject(entry.mesh));
        // A mesh that is gone or has no vertices leaves the entry at -1, and playback passes over
        // the draw.
        if (mesh == nullptr || mesh->GetVertexCount() == 0)
            continue;
        if ((entry.flags & kDrawEntryInstanced) && !material->m_EnableInstancingVariants)
        {
            char message[512];
            snprintf(message, sizeof(message), "CommandBuffer: material '%s' cannot be used with DrawMeshInstanced because it doesn't enable instancing.",
                MaterialName(material));
            ReportOnce(message);
            continue;
        }
        // As the renderers do: a mesh that released its CPU copy keeps drawing what its buffers hold.
        if (mesh->CanUploadEdits() && (mesh->GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)))
            mesh->UploadToDevice();
        MeshNode* node = NewMeshNode();
        // Zeroes the node so that fields not set below, such as its renderer pointer, are null. It
        // covers the RenderNode part only; data beside it has been constructed and must not be
        // overwritten.
        memset(static_cast<void*>(&node->node), 0, sizeof(RenderNode));
        // A starting value; the DrawMesh command writes its recorded matrix here just before
        // drawing.
        node->node.worldMatrix = Matrix4x4f::identity;
        node->data.Init(*mesh, nullptr, 0);
        node->node.customData = &node->data;
        node->node.customValue = mesh->GetOrCreateMeshID();
        node->node.drawCallback = &DrawMeshNode;
        m_MeshNodes.push_back(node);
        // The node is already in the list, so the first one has size 1 and gives -2, the second
        // -3. Playback turns that back with -node - 2: -2 is index 0 and -3 is index 1.
        resolved = -static_cast<int32_t>(m_MeshNodes.size()) - 1;
    }
}

// Returns false when the target cannot be found, after reporting it. True with a null result is a
// valid answer that means no render texture, as for a camera target without one, so callers have
// to tell the two apart.
bool RenderingCommandBuffer::ResolveRenderTarget(const RenderTargetIdentifier& target, const char* context, RenderTexture*& result)
{
    result = nullptr;
    char message[512];
    // An ID that does not lead to a RenderTexture is not an error yet; the checks on type and name
    // below still get their turn.
    if (target.instanceID != 0)
    {
        result = dynamic_object_cast<RenderTexture>(PPtrGetObject(target.instanceID));
        if (result)
            return true;
    }
    if (target.type == kRTTypeActive)
    {
        // Asked at the moment of use and not kept in m_BuiltinTargets, because earlier commands in
        // the same stream may have changed the active target.
        result = RenderTextureGetActive(0);
        return true;
    }
    if (target.type >= kRTTypeCameraTarget && target.type < kRTTypeBuiltinCount)
    {
        result = m_BuiltinTargets[target.type];
        // For the camera target, null is accepted. Any other built-in type without a texture was
        // not made for this camera, or there is no current camera, and the command is dropped with
        // one report.
        if (result || target.type == kRTTypeCameraTarget)
            return true;
        snprintf(message, sizeof(message), "CommandBuffer: built-in render texture type %i not found while executing %s (%s)", target.type,
            m_Name.c_str(), context);
        ReportOnce(message);
        return false;
    }
    // Neither an object, a built-in type nor a name: the identifier names nothing and resolves to
    // no render texture.
    if (target.nameID == -1)
        return true;
    if (TemporaryTargetPair* pair = FindTempRTPair(target.nameID))
    {
        result = pair->texture;
        return true;
    }
    snprintf(message, sizeof(message), "CommandBuffer: temporary render texture %s not found while executing %s (%s)", NameText(target.nameID),
        m_Name.c_str(), context);
    ReportOnce(message);
    return false;
}

// Like ResolveRenderTarget but for any kind of texture. A listed index or a direct instance ID
// must lead to a live texture or the call fails silently. The last route can still return true
// with a null result, so a caller that needs a texture checks for it.
bool RenderingCommandBuffer::ResolveTexture(int32_t textureIndex, const RenderTargetIdentifier& target, const char* context, Texture*& result)
{
    result = nullptr;
    if (textureIndex >= 0)
    {
        result = static_cast<size_t>(textureIndex) < m_Textures.size() ? m_Textures[textureIndex] : nullptr;
        return result != nullptr;
    }
    // An ID with no built-in type and no name can be an ordinary texture, which
    // ResolveRenderTarget would not accept, so it is looked up as a Texture here.
    if (target.instanceID != 0 && target.type == kRTTypeTemporary && target.nameID == -1)
    {
        result = dynamic_object_cast<Texture>(PPtrGetObject(target.instanceID));
        return result != nullptr;
    }
    RenderTexture* renderTexture = nullptr;
    if (!ResolveRenderTarget(target, context, renderTexture))
        return false;
    result = renderTexture;
    return true;
}

template<class Draw>
void RenderingCommandBuffer::ForEachPass(int32_t materialIndex, int32_t pass, const char* command, const CommandBufferContext& context, Draw&& draw)
{
    // Shared by the draws without instancing: checks the material and the pass, then calls draw
    // once for each pass that can be applied. An index of -1 or a material destroyed since
    // recording ends here without a message.
    Material* material = materialIndex >= 0 && static_cast<size_t>(materialIndex) < m_Materials.size() ? m_Materials[materialIndex] : nullptr;
    if (material == nullptr)
        return;
    const int32_t passCount = MaterialGetPassCount(*material);
    // -1 asks for all passes. For a material with 3 passes, 0 to 2 are valid, and 3 or -2 is an
    // error.
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        ErrorStringFormat("RenderingCommandBuffer: invalid pass index %i in %s", pass, command);
        return;
    }
    ShaderPassContext& passContext = *context.pass;
    // The passes must see the global properties this buffer writes to, so they are swapped in and
    // the previous pointer put back after the loop. There is no return between the two; code added
    // here has to keep it that way.
    const ShaderPropertySheet* saved = passContext.globalProperties;
    passContext.globalProperties = context.globals;
    // A half-open range: pass -1 with 3 passes runs 0 to 2, and pass 1 runs from 1 up to, not
    // including, 2.
    const int32_t first = pass == -1 ? 0 : pass, last = pass == -1 ? passCount : pass + 1;
    for (int32_t p = first; p < last; ++p)
    {
        // -1 means that the pass could not be applied, and it is skipped while the others still
        // run. The channels are recorded before draw() so that the drawing code finds those of
        // this pass.
        const int32_t channels = MaterialSetPass(*material, p, passContext);
        SetAppliedPassChannels(channels);
        if (channels != -1)
            draw();
    }
    passContext.globalProperties = saved;
}

// Execution.

void RenderingCommandBuffer::Execute(const CommandBufferContext& context, bool keepState, TemporaryTargetList* temporaries)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (m_Stream.empty() || devicePtr == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    // A list from the caller keeps temporaries beyond this buffer's own lifetime and lets further
    // buffers find them by name. Without one they go to m_OwnTemporaries, and ReleaseResolved
    // returns them.
    m_ActiveTempRTs = temporaries ? temporaries : &m_OwnTemporaries;
    // Cleared on every run, so targets of the previous camera cannot be found when there is no
    // current camera now.
    for (RenderTexture*& slot : m_BuiltinTargets)
        slot = nullptr;
    if (Camera* camera = GetRenderManager().GetCurrentCamera())
        for (int32_t type = 0; type < kRTTypeBuiltinCount; ++type)
            if (type != kRTTypeActive)
                m_BuiltinTargets[type] = CameraGetCommandBufferTarget(*camera, type);
    // Materials must be live before PrepareDrawEntries looks at them, and both steps must be done
    // before the first command runs.
    Resolve();
    m_Queue = context.queue;
    if (context.queue)
        PrepareDrawEntries(*context.queue);

    float depthBias = 0.0f, slopeBias = 0.0f;
    // From here to the saved target state, everything the commands may change is read first. The
    // restore at the end writes back exactly these values.
    device.GetGlobalDepthBias(depthBias, slopeBias);
    const Matrix4x4f world = device.GetWorldMatrix(), view = device.GetViewMatrix(), projection = device.GetProjectionMatrix();
    RenderSurfaceHandle colors[8] = {};
    RenderSurfaceHandle depth = nullptr;
    const int32_t colorCount = device.GetActiveRenderColorSurfaces(colors, &depth);
    // The textures are kept beside the surfaces because setting the targets again takes both.
    // Slots beyond the active count stay null.
    RenderTexture* targetTextures[8] = {};
    for (int32_t i = 0; i < colorCount && i < 8; ++i)
        targetTextures[i] = RenderTextureGetActive(i);
    GfxDeviceState targetState;
    device.SaveState(targetState);
    // Set by the commands that switch targets; with it still false at the end, the restore leaves
    // the targets alone.
    m_TargetsChanged = false;
    m_ShadowSamplingTexture = nullptr;
    // The old value is kept and not assumed to be false, so a run nested in another one does not
    // clear the outer run's flag.
    const bool wasExecuting = context.pass ? context.pass->executingCommandBuffer : false;
    if (context.pass)
        context.pass->executingCommandBuffer = true;

    Reader reader(m_Stream.data(), m_Stream.size());
    uint32_t previous = static_cast<uint32_t>(-1);
    while (!reader.AtEnd())
    {
        const uint32_t id = reader.Get<uint32_t>();
        // A command has no length word, so after an unknown id there is no way to find the next
        // one, and the run stops. The loop is left by break, which still reaches the restore
        // below.
        if (id >= kRCCommandCount)
        {
            ErrorStringFormat("Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s", static_cast<int32_t>(id),
                static_cast<int32_t>(previous), m_Name.c_str());
            break;
        }
        // A command that cannot be carried out, for example because its target is missing, still
        // returns true and the run goes on. False means that its words could not be read, after
        // which the position cannot be relied on.
        if (!RunCommand(id, reader, context) || reader.Failed())
        {
            ErrorStringFormat("RenderingCommandBuffer: command %d ends past the end of the stream in %s", static_cast<int32_t>(id), m_Name.c_str());
            break;
        }
        previous = id;
    }

    if (keepState)
        return;
    // Puts the shadow map back to depth comparison and to the filter it had before the first
    // sampling change. Both settings live on the texture, so they would otherwise stay in force
    // for everything that samples it later.
    if (m_ShadowSamplingTexture)
    {
        m_ShadowSamplingTexture->SetShadowSamplingMode(kShadowSamplingCompareDepths);
        m_ShadowSamplingTexture->SetFilterMode(m_ShadowSamplingFilter);
        m_ShadowSamplingTexture = nullptr;
    }
    if (m_TargetsChanged && colorCount > 0)
        SetActiveRenderTargets(colorCount, colors, depth, targetTextures, targetState.activeMipLevel, targetState.activeCubeFace,
            targetState.activeDepthSlice, 0);
    if (context.pass)
        context.pass->executingCommandBuffer = wasExecuting;
    // The matrices are restored after the targets, and the combined view-projection is refreshed
    // last because it depends on both matrices.
    device.SetGlobalDepthBias(depthBias, slopeBias);
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(projection);
    device.SetWorldMatrix(world);
    device.UpdateViewProjectionMatrix();
}

// Carries out one command. Each case must read all its words before it leaves for any other
// reason; returning early with words unread would make the next command id come from the middle of
// this one.
bool RenderingCommandBuffer::RunCommand(uint32_t id, Reader& reader, const CommandBufferContext& context)
{
    GfxDevice& device = GetGfxDevice();
    // Every command needs context.globals, which receives the values of the SetGlobal commands and
    // the names of temporaries.
    ShaderPropertySheet& globals = *context.globals;
    switch (id)
    {
        case kRCDrawRenderer:
        {
            const int32_t material = reader.Get<int32_t>();
            const uint32_t subAndPass = reader.Get<uint32_t>();
            const int32_t entry = reader.Get<int32_t>();
            if (reader.Failed())
                return false;
            const int32_t node = entry >= 0 && static_cast<size_t>(entry) < m_ResolvedEntries.size() ? m_ResolvedEntries[entry] : -1;
            // The queue may be absent or the entry unresolved (-1); the words are consumed, so the
            // command can be skipped. Negative numbers for mesh nodes do not belong to this
            // command and are refused too.
            if (node < 0 || m_Queue == nullptr || static_cast<size_t>(node) >= m_Queue->GetNodeCount())
                return true;
            const RenderNode& renderNode = m_Queue->GetNode(static_cast<size_t>(node));
            int32_t subMesh = static_cast<int32_t>(subAndPass & 0xFFFF);
            const int32_t last = renderNode.renderer ? renderNode.renderer->GetMaterialCount() - 1 : 0;
            // Submeshes beyond the last material use the last one: with 2 materials, 5 becomes 1.
            // A renderer without materials gives last = -1 and submesh 0.
            subMesh = subMesh > last ? (last < 0 ? 0 : last) : subMesh;
            // The cast to int16_t restores the sign, so 0xFFFF is read as -1, all passes.
            const int32_t pass = static_cast<int16_t>(subAndPass >> 16);
            ForEachPass(material, pass, "DrawRenderer", context, [&] {
                device.SetWorldMatrix(renderNode.worldMatrix);
                if (renderNode.drawCallback)
                    renderNode.drawCallback(renderNode, subMesh, device);
            });
            return true;
        }
        case kRCDrawMesh:
        {
            const MeshDrawWords words = reader.Get<MeshDrawWords>();
            if (reader.Failed())
                return false;
            const int32_t node = words.entry >= 0 && static_cast<size_t>(words.entry) < m_ResolvedEntries.size() ? m_ResolvedEntries[words.entry] : -1;
            // Only numbers of -2 or less lead to a mesh node. -1 is an entry without a usable mesh
            // or material, and 0 or more would be a renderer in the queue.
            if (node > -2)
                return true;
            MeshNode& meshNode = *m_MeshNodes[static_cast<size_t>(-node - 2)];
            ShaderPropertySheet* block =
                words.block >= 0 && static_cast<size_t>(words.block) < m_PropertyBlocks.size() ? m_PropertyBlocks[words.block] : nullptr;
            // The matrix goes both to the device and into the node, since DrawMeshNode is handed
            // the node and not the matrix. The node's copy belongs to this draw entry alone, so
            // other draws of the same mesh are not affected.
            device.SetWorldMatrixAndType(words.matrix, ScaleClassOf(words.matrix));
            meshNode.node.worldMatrix = words.matrix;
            ForEachPass(words.material, words.pass, "DrawMesh", context, [&] {
                // Applied inside the pass loop, after the pass has been set, so the block's values
                // go on top of the material's for each pass.
                if (block)
                    device.SetShaderPropertiesCopied(*block);
                DrawMeshNode(meshNode.node, words.subMesh, device);
            });
            return true;
        }
        case kRCDrawProcedural:
        case kRCDrawProceduralIndirect:
        {
            const ProceduralWords words = reader.Get<ProceduralWords>();
            if (reader.Failed())
                return false;
            const bool indirect = id == kRCDrawProceduralIndirect;
            const GraphicsCaps& caps = GetGraphicsCaps();
            if (indirect && !CanDrawProceduralIndirect())
            {
                ErrorString("Can't do indirect Graphics.DrawProcedural");
                return true;
            }
            // A count of 1 or less is an ordinary draw and works without instancing support; from
            // 2 upwards the capability is required.
            if (!indirect && words.instancesOrOffset > 1 && (caps.shaderFeatureBits & kShaderFeatureInstancing) == 0)
            {
                ErrorString("Can't do instanced Graphics.DrawProcedural");
                return true;
            }
            if (indirect && words.countOrBuffer == 0)
            {
                ErrorString("Graphics.DrawProceduralIndirect with invalid buffer");
                return true;
            }
            ShaderPropertySheet* block =
                words.block >= 0 && static_cast<size_t>(words.block) < m_PropertyBlocks.size() ? m_PropertyBlocks[words.block] : nullptr;
            device.SetWorldMatrixAndType(words.matrix, ScaleClassOf(words.matrix));
            // The text differs so that an invalid pass index is reported under the command that
            // was recorded.
            ForEachPass(words.material, words.pass, indirect ? "DrawProceduralIndirect" : "DrawProcedural", context, [&] {
                if (block)
                    device.SetShaderPropertiesCopied(*block);
                // The shared procedural draws count each pass in the frame statistics.
                if (indirect)
                    ::DrawProceduralIndirect(device, words.topology, static_cast<uint32_t>(words.countOrBuffer), static_cast<uint32_t>(words.instancesOrOffset));
                else
                    ::DrawProcedural(device, words.topology, words.countOrBuffer, words.instancesOrOffset);
            });
            return true;
        }
        case kRCDrawMeshInstanced:
        case kRCDrawMeshInstancedIndirect: return RunInstancedDraw(id, reader, context);
        case kRCSetComputeValueParam:
        case kRCSetComputeTextureParam:
        case kRCSetComputeBufferParam:
        case kRCDispatchCompute: return RunComputeCommand(id, reader);
        case kRCCopyBufferCounter:
        {
            const ComputeBuffer source = reader.GetComputeBuffer(), destination = reader.GetComputeBuffer();
            const uint32_t offset = reader.Get<uint32_t>();
            if (!reader.Failed())
                ComputeBufferCopyCount(&source, &destination, offset);
            return !reader.Failed();
        }
        case kRCSetRenderTarget:
        {
            const TargetWords words = reader.Get<TargetWords>();
            if (reader.Failed())
                return false;
            RenderTexture* target = nullptr;
            if (words.renderTexture >= 0)
                target = static_cast<size_t>(words.renderTexture) < m_RenderTextures.size() ? m_RenderTextures[words.renderTexture] : nullptr;
            else if (!ResolveRenderTarget(words.target, "SetRenderTarget", target))
                return true;
            RenderTextureSetActive(target, words.mip, words.face, words.slice, 0);
            // Tells Execute to put the original targets back at the end.
            m_TargetsChanged = true;
            return true;
        }
        case kRCSetRenderTargetMulti:
        {
            const MultiTargetWords words = reader.Get<MultiTargetWords>();
            if (reader.Failed())
                return false;
            // At least one colour slot is used even when 0 was recorded, and the upper limit
            // protects the arrays of eight.
            const int32_t count = words.count < 1 ? 1 : (words.count > 8 ? 8 : words.count);
            RenderTexture* textures[8] = {};
            RenderSurfaceHandle surfaces[8] = {};
            // A render texture index names the texture itself; otherwise the identifier is resolved.
            auto listed = [&](int32_t index) {
                return static_cast<size_t>(index) < m_RenderTextures.size() ? m_RenderTextures[static_cast<size_t>(index)] : nullptr;
            };
            // All slots are resolved before anything is set. If one of them fails, the command
            // ends with the earlier targets still in place, never with half of the new ones.
            for (int32_t i = 0; i < count; ++i)
            {
                if (words.renderTextures[i] >= 0)
                    textures[i] = listed(words.renderTextures[i]);
                else if (!ResolveRenderTarget(words.colors[i], "SetRenderTarget color buffer", textures[i]))
                    return true;
                // Surfaces come from created textures. A slot without one keeps a null surface.
                if (RenderTexture* created = RenderTextureGetIfCreated(textures[i]))
                    surfaces[i] = created->GetColorSurface();
            }
            RenderTexture* depthTexture = nullptr;
            if (words.depthRenderTexture >= 0)
                depthTexture = listed(words.depthRenderTexture);
            else if (!ResolveRenderTarget(words.depth, "SetRenderTarget depth buffer", depthTexture))
                return true;
            RenderTexture* createdDepth = RenderTextureGetIfCreated(depthTexture);
            SetActiveRenderTargets(count, surfaces, createdDepth ? createdDepth->GetDepthSurface() : nullptr, textures, words.mip, words.face,
                words.slice, 0);
            m_TargetsChanged = true;
            return true;
        }
        case kRCSetRandomWriteTarget:
        {
            const int32_t slot = reader.Get<int32_t>(), index = reader.Get<int32_t>();
            if (reader.Failed())
                return false;
            RenderTexture* texture = index >= 0 && static_cast<size_t>(index) < m_RenderTextures.size() ? m_RenderTextures[index] : nullptr;
            if (texture == nullptr)
                return true;
            // Binding needs the random write flag on the texture. The report is made once per
            // texture name and the stream goes on.
            if ((texture->GetFlags() & kRTFlagRandomWrite) == 0)
            {
                char message[512];
                snprintf(message, sizeof(message),
                    "CommandBuffer: RenderTexture '%s' cannot be used with SetRandomWriteTarget because it does not have random write enabled",
                    texture->GetName());
                ReportOnce(message);
                return true;
            }
            if (RenderTexture* created = RenderTextureGetIfCreated(texture))
                device.SetRandomWriteTargetTexture(slot, created->GetTextureID());
            return true;
        }
        case kRCSetRandomWriteBuffer:
        {
            const int32_t slot = reader.Get<int32_t>(), keep = reader.Get<int32_t>();
            const ComputeBuffer buffer = reader.GetComputeBuffer();
            if (reader.Failed())
                return false;
            // The counter is set to 0 before the buffer is bound, unless the recording asked to
            // keep it.
            if (!keep)
                ComputeBufferSetCounterValue(buffer, 0);
            device.SetRandomWriteTargetBuffer(slot, buffer.handle);
            return true;
        }
        case kRCClearRandomWriteTargets:
            device.ClearRandomWriteTargets();
            return true;
        case kRCSetViewport:
        {
            const float x = reader.Get<float>(), y = reader.Get<float>(), w = reader.Get<float>(), h = reader.Get<float>();
            if (reader.Failed())
                return false;
            // The device takes whole pixels, so the recorded floats are rounded here.
            device.SetViewport(RectfRoundToRectInt(Rectf(x, y, w, h)));
            return true;
        }
        case kRCTextureCopy:
        {
            const CopyWords w = reader.Get<CopyWords>();
            if (reader.Failed())
                return false;
            Texture* source = nullptr;
            Texture* destination = nullptr;
            // ResolveTexture can succeed with a null result, for example for a camera target
            // without a render texture. A copy needs two real textures, so both are also checked
            // for null.
            if (!ResolveTexture(w.sourceTexture, w.source, "Copy source", source) || source == nullptr ||
                !ResolveTexture(w.destinationTexture, w.destination, "Copy destination", destination) || destination == nullptr)
                return true;
            // The result is not needed; the call is made for its effect on the render texture
            // before the copy. Other textures do not need this step.
            if (RenderTexture* rt = dynamic_object_cast<RenderTexture>(source))
                RenderTextureGetIfCreated(rt);
            if (RenderTexture* rt = dynamic_object_cast<RenderTexture>(destination))
                RenderTextureGetIfCreated(rt);
            // The texture copies check their arguments and carry readable CPU pixels along with the device copy.
            switch (w.variant)
            {
                case 1: CopyTextureWhole(source, destination); break;
                case 2: CopyTextureElement(source, w.sourceElement, destination, w.destinationElement); break;
                case 3: CopyTextureElementMip(source, w.sourceElement, w.sourceMip, destination, w.destinationElement, w.destinationMip); break;
                case 4:
                    CopyTextureRegion(source, w.sourceElement, w.sourceMip, w.x, w.y, w.width, w.height, destination, w.destinationElement,
                        w.destinationMip, w.destinationX, w.destinationY);
                    break;
                default: break;
            }
            return true;
        }
        case kRCBlit:
        {
            const BlitWords w = reader.Get<BlitWords>();
            if (reader.Failed())
                return false;
            Texture* source = nullptr;
            RenderTexture* destination = nullptr;
            // A null source or destination is passed on here, unlike in the texture copy, so
            // blitting to a target without a render texture is possible.
            if (!ResolveTexture(w.sourceTexture, w.source, "Blit source", source))
                return true;
            if (w.destinationTexture >= 0)
                destination = static_cast<size_t>(w.destinationTexture) < m_RenderTextures.size() ? m_RenderTextures[w.destinationTexture] : nullptr;
            else if (!ResolveRenderTarget(w.destination, "Blit destination", destination))
                return true;
            // The active target is written in the slice the device has active, whichever command chose it.
            const int32_t slice = w.destination.type == kRTTypeActive && w.destinationTexture < 0 ? device.GetActiveDepthSlice() : 0;
            if (w.material >= 0)
            {
                Material* material = static_cast<size_t>(w.material) < m_Materials.size() ? m_Materials[w.material] : nullptr;
                // A material was asked for but is gone. The blit is dropped, since copying without
                // the effect would give a wrong picture.
                if (material == nullptr)
                    return true;
                uint32_t flags = kBlitSetRenderTarget;
                // The source is bound as _MainTex when the material has such a property; other
                // materials get the blit without it.
                if (MaterialHasProperty(*material, MainTextureName()))
                    flags |= kBlitSetMainTexture;
                GraphicsBlitWithMaterial(*context.pass, source, destination, slice, *material, w.pass, flags, -1, Vector2f(1.0f, 1.0f),
                    Vector2f(0.0f, 0.0f));
            }
            else
                GraphicsBlit(*context.pass, source, destination, slice, Vector2f(w.scaleOffset[0], w.scaleOffset[1]),
                    Vector2f(w.scaleOffset[2], w.scaleOffset[3]), false);
            // Blits change the active target, so Execute has to restore it even when no
            // SetRenderTarget was recorded.
            m_TargetsChanged = true;
            return true;
        }
        case kRCClearRenderTarget:
        {
            const ClearWords w = reader.Get<ClearWords>();
            if (reader.Failed())
                return false;
            ClearActiveRenderTarget(w.flags, w.color, w.depth, w.stencil, context.pass);
            return true;
        }
        case kRCTakeTemporaryRenderTexture:
        {
            TemporaryWords w = reader.Get<TemporaryWords>();
            if (reader.Failed())
                return false;
            TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
            if (pool == nullptr)
                return true;
            if (w.useDeviceAntiAliasing)
            {
                QualitySettings* quality = GetQualitySettingsIfExists();
                // An anti-aliasing setting above 1 in the current quality level gives 2 and
                // everything else gives 0, whatever the recorded description says. Missing
                // settings or an empty list of levels count as off.
                const bool deviceAA = quality && !quality->GetLevels().empty() && quality->GetCurrent().antiAliasing > 1;
                w.desc.antiAliasing = deviceAA ? 2 : 0;
            }
            RenderTexture* texture = pool->Get(w.desc);
            // Nothing is filed under the name when no texture is available, so later commands that
            // use it report it as not found.
            if (texture == nullptr)
                return true;
            texture->SetFilterMode(w.filterMode);
            // The pair makes the texture reachable as a target by name, and SetProperty makes it
            // visible to shaders under the same name. ReleaseOwnTemporaries or a release command
            // gives it back to the pool.
            m_ActiveTempRTs->push_back(TemporaryTargetPair{w.name, texture});
            texture->SetProperty(w.name, globals);
            return true;
        }
        case kRCReleaseTemporaryRenderTexture:
        {
            const int32_t name = reader.Get<int32_t>();
            if (reader.Failed())
                return false;
            if (TemporaryTargetPair* pair = FindTempRTPair(name))
            {
                if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
                    pool->Release(pair->texture);
                *pair = m_ActiveTempRTs->back();
                // The last pair has been moved into the freed place, so removing it does not shift
                // the others: A, B, C without A becomes C, B. The order of the list therefore
                // carries no meaning.
                m_ActiveTempRTs->pop_back();
            }
            return true;
        }
        case kRCSetGlobalFloat:
        {
            const int32_t name = reader.Get<int32_t>();
            const float value = reader.Get<float>();
            if (!reader.Failed())
                globals.SetFloat(name, 0, value);
            return !reader.Failed();
        }
        case kRCSetGlobalVector:
        {
            const int32_t name = reader.Get<int32_t>();
            const Vector4f value = reader.Get<Vector4f>();
            if (reader.Failed())
                return false;
            const uint32_t bits = static_cast<uint32_t>(name);
            // Built-in vectors live in the device and not in the property sheet. 0x40000003 sets
            // built-in vector 3; an index at or above the built-in count is ignored.
            if ((bits & kNameTopBits) == kNameBuiltinVector)
            {
                if ((bits & kNameIndexMask) < static_cast<uint32_t>(kBuiltinVectorCount))
                    device.SetBuiltinVector(static_cast<int32_t>(bits & kNameIndexMask), Vector4fPacked{value.x, value.y, value.z, value.w});
            }
            else
                globals.SetVector(name, value, 0);
            return true;
        }
        case kRCSetGlobalMatrix:
        {
            const int32_t name = reader.Get<int32_t>();
            const Matrix4x4f value = reader.Get<Matrix4x4f>();
            if (reader.Failed())
                return false;
            const uint32_t bits = static_cast<uint32_t>(name);
            // The same split for matrices, marked by the other top bit: 0x80000002 is built-in
            // matrix 2.
            if ((bits & kNameTopBits) == kNameBuiltinMatrix)
            {
                if ((bits & kNameIndexMask) < static_cast<uint32_t>(kBuiltinMatrixCount))
                    device.SetBuiltinMatrix(static_cast<int32_t>(bits & kNameIndexMask), value);
            }
            else
                globals.SetMatrix(name, value, 0);
            return true;
        }
        case kRCSetGlobalTexture:
        {
            const int32_t name = reader.Get<int32_t>(), textureIndex = reader.Get<int32_t>();
            const RenderTargetIdentifier target = reader.Get<RenderTargetIdentifier>();
            if (reader.Failed())
                return false;
            Texture* texture = nullptr;
            if (target.type == kRTTypeTextureItself)
                texture = textureIndex >= 0 && static_cast<size_t>(textureIndex) < m_Textures.size() ? m_Textures[textureIndex] : nullptr;
            else if (!ResolveTexture(textureIndex, target, "SetGlobalTexture", texture))
                return true;
            // Render textures set their own property, while for other textures the ID and
            // dimension are enough. When the result is null, the global keeps the value it had.
            if (RenderTexture* rt = dynamic_object_cast<RenderTexture>(texture))
                rt->SetProperty(name, globals);
            else if (texture)
                globals.SetTextureId(name, texture->GetTextureID(), texture->GetDimension(), 0);
            return true;
        }
        case kRCSetGlobalBuffer:
        {
            const int32_t name = reader.Get<int32_t>(), buffer = reader.Get<int32_t>();
            if (!reader.Failed())
                globals.SetBuffer(name, buffer, 0);
            return !reader.Failed();
        }
        case kRCSetGlobalFloatArray:
        case kRCSetGlobalVectorArray:
        case kRCSetGlobalMatrixArray:
        {
            const int32_t name = reader.Get<int32_t>();
            const uint32_t count = reader.Get<uint32_t>();
            // The three commands differ only in element size and kind, both chosen by id: 4 bytes
            // per float, 16 per vector, 64 per matrix with 4-byte floats.
            const size_t element = id == kRCSetGlobalFloatArray ? sizeof(float) : (id == kRCSetGlobalVectorArray ? sizeof(Vector4f) : sizeof(Matrix4x4f));
            // The limit also keeps the size below in range: 2^24 matrices of 64 bytes are 2^30
            // bytes, which fits even a 32-bit size_t. A larger count ends the run as unreadable.
            if (reader.Failed() || count > (1u << 24))
                return false;
            const uint8_t* values = reader.Span(element * count);
            if (values == nullptr)
                return false;
            const int32_t kind = id == kRCSetGlobalFloatArray ? kShaderPropFloat : (id == kRCSetGlobalVectorArray ? kShaderPropVector : kShaderPropMatrix);
            // The stream guarantees just word alignment for these bytes, so they are copied to
            // temporary memory before being handed on as vectors or matrices.
            dynamic_array<uint8_t> aligned(kMemTempAlloc);
            aligned.assign(values, values + element * count);
            globals.SetArray(name, kind, aligned.data(), static_cast<int32_t>(count));
            return true;
        }
        case kRCSetGlobalKeyword:
        {
            const int32_t keyword = reader.Get<int32_t>(), enable = reader.Get<int32_t>();
            if (reader.Failed())
                return false;
            // Keywords outside 0 to 255 are ignored. Changes are made in the pass context, so they
            // stay in effect for later commands and are not undone at the end of Execute.
            if (keyword >= 0 && keyword < 256 && context.pass)
            {
                if (enable & 0xFF)
                    context.pass->keywords.Enable(keyword);
                else
                    context.pass->keywords.Disable(keyword);
            }
            return true;
        }
        case kRCSetViewAndProjection:
        {
            const ViewProjectionWords w = reader.Get<ViewProjectionWords>();
            if (reader.Failed())
                return false;
            if (w.hasView)
                device.SetViewMatrix(w.view);
            // Without a recorded projection the current camera's is used, not the one the device
            // holds, so an earlier override is undone by recording a null projection. With no
            // camera the device keeps its own.
            if (w.hasProjection)
                device.SetProjectionMatrix(w.projection);
            else if (Camera* camera = GetRenderManager().GetCurrentCamera())
                device.SetProjectionMatrix(camera->GetProjectionMatrix());
            // Needed after either change, since the combined matrix does not follow by itself in
            // this code; Execute does the same in its restore.
            device.UpdateViewProjectionMatrix();
            return true;
        }
        case kRCSetGlobalDepthBias:
        {
            const float bias = reader.Get<float>(), slope = reader.Get<float>();
            if (!reader.Failed())
                device.SetGlobalDepthBias(bias, slope);
            return !reader.Failed();
        }
        case kRCSetShadowSampling:
        {
            const int32_t index = reader.Get<int32_t>();
            const RenderTargetIdentifier target = reader.Get<RenderTargetIdentifier>();
            const int32_t mode = reader.Get<int32_t>();
            if (reader.Failed())
                return false;
            RenderTexture* texture = nullptr;
            if (index >= 0)
                texture = static_cast<size_t>(index) < m_RenderTextures.size() ? m_RenderTextures[index] : nullptr;
            else if (!ResolveRenderTarget(target, "Shadowmap", texture))
                return true;
            if (texture == nullptr || texture->GetColorFormat() != kRTFormatShadowmap)
                return true;
            // The filter is remembered when the texture changes and not on each command. A second
            // command on the same map would otherwise save the 0 written below for mode 1, and the
            // original filter would be lost.
            if (m_ShadowSamplingTexture != texture)
                m_ShadowSamplingFilter = texture->GetSettings().m_FilterMode;
            m_ShadowSamplingTexture = texture;
            texture->SetShadowSamplingMode(mode);
            if (mode == 1)
                texture->SetFilterMode(0);
            return true;
        }
        case kRCPluginEvent:
        {
            void* callback = reader.Pointer();
            const int32_t eventId = reader.Get<int32_t>();
            if (reader.Failed())
                return false;
            if (callback)
                device.IssuePluginEvent(reinterpret_cast<GfxPluginEventCallback>(callback), eventId);
            return true;
        }
        case kRCReservedPointer35:
        case kRCReservedPointer36:
            // Reads the pointer these commands carry and does nothing with it, so that the next
            // command id is found at the right place.
            reader.Pointer();
            return !reader.Failed();
        case kRCPluginEventWithData:
        {
            void* callback = reader.Pointer();
            const int32_t eventId = reader.Get<int32_t>();
            void* data = reader.Pointer();
            if (reader.Failed())
                return false;
            // Even with a null callback all words have been read first, the padding in front of
            // the second pointer included.
            if (callback)
                device.IssuePluginEventAndData(reinterpret_cast<GfxPluginEventAndDataCallback>(callback), eventId, data);
            return true;
        }
        case kRCPluginCustomBlit:
        {
            void* callback = reader.Pointer();
            const uint32_t command = reader.Get<uint32_t>();
            const RenderTargetIdentifier source = reader.Get<RenderTargetIdentifier>(), destination = reader.Get<RenderTargetIdentifier>();
            const uint32_t userData = reader.Get<uint32_t>(), flags = reader.Get<uint32_t>();
            if (reader.Failed())
                return false;
            Texture* from = nullptr;
            RenderTexture* to = nullptr;
            if (!ResolveTexture(-1, source, "Plugin Custom Blit Source", from) || !ResolveRenderTarget(destination, "Plugin Custom Blit Destination", to))
                return true;
            PluginCustomBlitParams params = {};
            params.command = command;
            // Texture ID 0 stands for a source that resolved to nothing.
            params.source = from ? from->GetTextureID() : 0;
            RenderTexture* created = RenderTextureGetIfCreated(to);
            // A destination without a created render texture means the back buffer.
            params.destination = created ? created->GetColorSurface() : device.GetBackBufferColorSurface();
            params.commandParam = userData;
            params.commandFlags = flags;
            if (callback)
                device.IssuePluginCustomBlit(reinterpret_cast<GfxPluginEventAndDataCallback>(callback), &params);
            return true;
        }
        case kRCPluginTextureUpdate:
        {
            void* callback = reader.Pointer();
            const uint32_t eventId = reader.Get<uint32_t>(), textureId = reader.Get<uint32_t>();
            if (reader.Failed())
                return false;
            if (callback)
            {
                TextureUpdateParams params = {};
                // The recorded event number reaches the callback as userData.
                params.userData = eventId;
                params.textureId = textureId;
                device.IssuePluginCustomTextureUpdate(reinterpret_cast<GfxPluginTextureUpdateCallback>(callback), &params);
            }
            return true;
        }
        default: return true;
    }
}

namespace
{
// Follows INSTANCING_ON among the fixed keywords.
constexpr int32_t kKeywordProceduralInstancingOn = kKeywordInstancingOn + 1;

// Applies a pass of the material with the instancing keyword the draw needs (the context's own keywords
// otherwise); the parameters of the programs applied come back for the per-instance layout.
bool ApplyInstancedPass(Material& material, int32_t pass, ShaderPassContext& context, bool procedural, InstancingProps& props)
{
    // Starts from "nothing applied", so each early return leaves that state behind and not the
    // channels of an earlier draw.
    SetAppliedPassChannels(-1);
    Shader* shader = MaterialGetShader(material);
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    if (form == nullptr || form->GetSubShaderCount() == 0)
        return false;
    RoziroVerSubShader& sub = form->GetActiveSubShader();
    // The caller's range comes from the material's pass count; it is checked again here against
    // the sub-shader that is really active.
    if (pass < 0 || pass >= sub.GetPassCount())
        return false;
    SharedMaterialData* data = MaterialGetSharedData(material);
    if (data == nullptr)
        return false;
    // Both instancing keywords are switched off before one is switched on, so exactly one is set
    // whatever the context held. The saved set goes back directly after the pass is applied, which
    // keeps the choice from leaking into later draws.
    const ShaderKeywordSet saved = context.keywords;
    context.keywords.Disable(kKeywordInstancingOn);
    context.keywords.Disable(kKeywordProceduralInstancingOn);
    context.keywords.Enable(procedural ? kKeywordProceduralInstancingOn : kKeywordInstancingOn);
    SelectedSubPrograms selected;
    const int32_t channels = SharedMaterialDataApplyPass(*data, context, shader, *sub.GetPass(pass), pass, &selected, nullptr);
    context.keywords = saved;
    SetAppliedPassChannels(channels);
    const GpuProgramParameters* stages[6] = {};
    // The pointers lead into the selected programs; a stage without a program stays null. The
    // layout for per-instance data is built from these parameters.
    for (int32_t i = 0; i < 6; ++i)
        stages[i] = selected.stages[i] ? &selected.stages[i]->parameters : nullptr;
    BuildInstancingProps(props, stages);
    // The material keeps its shared data alive: its sheet outlives this reference.
    props.defaultSheet = &data->properties;
    data->Release();
    return channels != -1;
}

bool InstancedGeometryOf(const MeshRenderData& data, int32_t subMesh, InstancedGeometry& out)
{
    if (data.sharedData == nullptr)
        return false;
    // Asks for the channels the mesh has, limited to those the applied pass uses, so the pass
    // must... be set as the drawing code expects when this is read.
    const uint32_t channels = MeshNodeChannels(data.sharedData->vertexData.GetChannelMask());
    MeshDrawBinding binding;
    // An empty index range or a missing declaration counts as nothing to draw, so the caller can
    // skip the command before touching the device.
    if (!MeshRenderDataGetDrawSetup(data, channels, subMesh, binding, out.range) || binding.declaration == nullptr || out.range.indexCount == 0)
        return false;
    out.indexBuffer = binding.indexBuffer;
    out.streamCount = static_cast<int32_t>(binding.streamCount);
    for (uint32_t i = 0; i < binding.streamCount && i < 4; ++i)
        out.streams[i] = VertexStreamSource{binding.streams[i].buffer, binding.streams[i].stride, 0};
    out.declaration = binding.declaration;
    out.channelMask = channels;
    return true;
}
} // namespace

bool RenderingCommandBuffer::RunInstancedDraw(uint32_t id, Reader& reader, const CommandBufferContext& context)
{
    const bool indirect = id == kRCDrawMeshInstancedIndirect;
    InstancedIndirectDrawWords w = {};
    if (indirect)
        w = reader.Get<InstancedIndirectDrawWords>();
    else
    {
        const InstancedDrawWords direct = reader.Get<InstancedDrawWords>();
        // The direct form is widened into the indirect one, so the rest of the method works on a
        // single pack; the buffer and offset stay 0 and are not used.
        w.material = direct.material;
        w.subMeshAndPass = direct.subMeshAndPass;
        w.block = direct.block;
        w.entry = direct.entry;
    }
    if (reader.Failed())
        return false;
    const char* command = indirect ? "DrawMeshInstancedIndirect" : "DrawMeshInstanced";
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool supported = indirect ? caps.gles.hasDrawIndirect != 0 : (caps.shaderFeatureBits & kShaderFeatureInstancing) != 0;
    if (!supported)
    {
        char message[256];
        snprintf(message, sizeof(message), "CommandBuffer: %s needs %s, which this graphics device does not have (%s)", command,
            indirect ? "indirect draws" : "GPU instancing", m_Name.c_str());
        ReportOnce(message);
        return true;
    }
    const int32_t node = w.entry >= 0 && static_cast<size_t>(w.entry) < m_ResolvedEntries.size() ? m_ResolvedEntries[w.entry] : -1;
    // The same numbering as for DrawMesh: -2 is mesh node 0. Entries refused for lack of
    // instancing hold -1 and end here.
    if (node > -2)
        return true;
    const MeshNode& meshNode = *m_MeshNodes[static_cast<size_t>(-node - 2)];
    ShaderPropertySheet* block = w.block >= 0 && static_cast<size_t>(w.block) < m_PropertyBlocks.size() ? m_PropertyBlocks[w.block] : nullptr;
    if (indirect && w.argsBuffer == 0)
    {
        ErrorString("Graphics.DrawMeshInstancedIndirect with invalid buffer");
        return true;
    }
    Material* material = w.material >= 0 && static_cast<size_t>(w.material) < m_Materials.size() ? m_Materials[w.material] : nullptr;
    if (material == nullptr)
        return true;
    const int32_t subMesh = static_cast<int32_t>(w.subMeshAndPass & 0xFFFF);
    const int32_t pass = static_cast<int16_t>(w.subMeshAndPass >> 16);
    const int32_t passCount = MaterialGetPassCount(*material);
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        ErrorStringFormat("RenderingCommandBuffer: invalid pass index %i in %s", pass, command);
        return true;
    }
    InstancedGeometry geometry;
    if (!InstancedGeometryOf(meshNode.data, subMesh, geometry))
        return true;
    GfxDevice& device = GetGfxDevice();
    ShaderPassContext& passContext = *context.pass;
    const ShaderPropertySheet* saved = passContext.globalProperties;
    passContext.globalProperties = context.globals;
    // The instances bring their own transforms, so the device's world matrix is set to identity.
    device.SetWorldMatrix(Matrix4x4f::identity);
    const int32_t first = pass == -1 ? 0 : pass, last = pass == -1 ? passCount : pass + 1;
    for (int32_t p = first; p < last; ++p)
    {
        InstancingProps props;
        // For indirect draws the flag selects the procedural instancing keyword, otherwise the
        // ordinary one. A pass that cannot be applied is skipped and the next one tried.
        if (!ApplyInstancedPass(*material, p, passContext, indirect, props))
            continue;
        if (indirect)
        {
            if (block)
                device.SetShaderPropertiesCopied(*block);
            device.DrawBuffersIndirect(geometry.indexBuffer, geometry.streams, geometry.streamCount, geometry.declaration, geometry.channelMask,
                geometry.range.topology, w.argsBuffer, w.argsOffset);
        }
        else if (block)
            ::DrawMeshInstanced(device, props, *block, geometry);
        ClearInstancingProps(props);
    }
    passContext.globalProperties = saved;
    return true;
}

bool RenderingCommandBuffer::RunComputeCommand(uint32_t id, Reader& reader)
{
    // All four compute commands start with the shader pointer, so it is read before the id is
    // looked at.
    ComputeShader* shader = static_cast<ComputeShader*>(reader.Pointer());
    bool ok = false;
    // Decides whether the command can act, apart from whether it could be read. It is called after
    // the words are consumed, so an unsupported device skips compute commands and the rest of the
    // stream still runs.
    auto runnable = [&]() {
        if (reader.Failed() || shader == nullptr)
            return false;
        if ((GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute) == 0)
        {
            char message[256];
            snprintf(message, sizeof(message), "CommandBuffer: compute shaders are not supported by this graphics device (%s)", m_Name.c_str());
            ReportOnce(message);
            return false;
        }
        return true;
    };
    switch (id)
    {
        case kRCSetComputeValueParam:
        {
            const int32_t name = reader.Get<int32_t>();
            const uint32_t size = reader.Get<uint32_t>();
            const uint8_t* bytes = reader.Failed() ? nullptr : reader.Span(size);
            ok = !reader.Failed();
            if (ok && runnable())
                ComputeShaderSetValue(*shader, name, size, bytes);
            break;
        }
        case kRCSetComputeTextureParam:
        {
            const uint32_t kernel = reader.Get<uint32_t>();
            const int32_t name = reader.Get<int32_t>(), textureID = reader.Get<int32_t>();
            const RenderTargetIdentifier target = reader.Get<RenderTargetIdentifier>();
            ok = !reader.Failed();
            if (!ok || !runnable())
                break;
            Texture* texture = textureID != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(textureID)) : nullptr;
            // The direct texture ID goes first; the identifier is tried when the ID is 0 or its
            // object is gone.
            if (texture == nullptr && !ResolveTexture(-1, target, "SetComputeTextureParam", texture))
                break;
            if (RenderTexture* rt = dynamic_object_cast<RenderTexture>(texture))
                texture = RenderTextureGetIfCreated(rt);
            if (texture)
                ComputeShaderSetTexture(*shader, kernel, name, texture->GetTextureID(), 0);
            break;
        }
        case kRCSetComputeBufferParam:
        {
            const uint32_t kernel = reader.Get<uint32_t>();
            const int32_t name = reader.Get<int32_t>(), buffer = reader.Get<int32_t>();
            ok = !reader.Failed();
            if (ok && runnable())
                ComputeShaderSetBuffer(*shader, kernel, name, static_cast<ComputeBufferID>(buffer));
            break;
        }
        default:
        {
            const uint32_t kernel = reader.Get<uint32_t>(), x = reader.Get<uint32_t>(), y = reader.Get<uint32_t>(), z = reader.Get<uint32_t>();
            const int32_t args = reader.Get<int32_t>();
            const uint32_t offset = reader.Get<uint32_t>();
            ok = !reader.Failed();
            if (!ok || !runnable())
                break;
            // A non-zero arguments buffer takes the group counts from the device buffer at the
            // offset; x, y and z are then ignored.
            if (args != 0)
                ComputeShaderDispatchIndirect(shader, kernel, static_cast<ComputeBufferID>(args), offset);
            else
                ComputeShaderDispatch(shader, kernel, x, y, z);
            break;
        }
    }
    // Tells just whether the words were readable. A skipped command still returns true, so Execute
    // goes on to the next one.
    return ok;
}
