/*
 * Connects the GUI code to the rest of the engine through registered callbacks and an interface
 * object, and looks up shared GUI assets on demand. The global callbacks run the start and end
 * functions; between them s_Module is non-null and the frame step, paint hook and object clean-up
 * notifications are attached. Assets are remembered as instance IDs, with 0 for none, so the
 * getters resolve an ID afresh and can notice an object that has gone. Asking for either clip
 * material also ensures the clip texture, while the texture's own getter only looks it up.
 */
#include "Runtime/IMGUI/IMGUIModule.h"

#include "Modules/Text/Font.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/IMGUI/GUIDispatcher.h"
#include "Runtime/IMGUI/GUIManagedCalls.h"
#include "Runtime/IMGUI/GUISkin.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReaderSwapped.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StoredSizeCounter.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr uint32_t kGUIMaterialHideFlags = 61;
constexpr uint32_t kGUIClipTextureHideFlags = 125;
constexpr int32_t kClipTextureSize = 16;

int32_t s_Skin = 0;
int32_t s_Font = 0;
int32_t s_ClipMaterial = 0;
int32_t s_ClipTextMaterial = 0;
int32_t s_ClipTexture = 0;

class IMGUIModule : public IIMGUI
{
public:
    bool RunOnGUI(int32_t displayIndex, ControlIDList& list, bool useGUILayout, int32_t skinMode, ScriptingMethodPtr onGUI, int32_t instanceID) override
    {
        // The leading :: selects the free function. Without it the call would find this member,
        // whose parameters are the same, and recurse without end.
        return ::RunOnGUI(displayIndex, list, useGUILayout, skinMode, onGUI, instanceID);
    }
    void RegisterGUIClient(IGUIClient& client) override { ::RegisterGUIClient(client); }
    ScriptingClassPtr GetGUIStyleClass() override { return GetIMGUIModuleScriptingClasses().guiStyle; }
    // Falls back to 1, the lowest bit alone, when the type is null, the managed call returns
    // false, or the value is still -1. Other values are passed on bit for bit, so 6 comes back as
    // 6.
    uint32_t GetGUITargetDisplayMask(ScriptingClassPtr type) override
    {
        int32_t value = -1;
        if (type == nullptr || !GetGUIManagedCalls().guiTargetAttrValue(ScriptingClassGetTypeObject(type), "OnGUI", value) || value == -1)
            return 1;
        return static_cast<uint32_t>(value);
    }
    // The caller owns the list and must return it through DestroyControlIDList, which frees it
    // under the same memory label.
    ControlIDList* CreateControlIDList() override { return OrvixNew<ControlIDList>(kMemEditorGui); }
    void DestroyControlIDList(ControlIDList* list) override { OrvixDelete(list, kMemEditorGui); }
    // Callers hold the style as an untyped pointer, so it must be released by
    // DeleteGUIStyleRecord, which restores the type and uses the matching label.
    void* NewGUIStyleRecord() override { return OrvixNew<GUIStyle>(kMemTempAlloc, kMemTempAlloc); }
    // Assigns over an existing style, so both pointers must refer to constructed GUIStyle objects;
    // neither is checked for null.
    void CopyGUIStyleRecord(void* to, const void* from) override { *static_cast<GUIStyle*>(to) = *static_cast<const GUIStyle*>(from); }
    void DeleteGUIStyleRecord(void* record) override { OrvixDelete(static_cast<GUIStyle*>(record), kMemTempAlloc); }
    // A virtual function cannot be a template, so each transfer type needs its own override. They
    // all cast the record back to GUIStyle and forward to its Transfer.
    void TransferGUIStyleRecord(JsonTransferReader& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(JsonTransferWriter& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamReader& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamReaderSwapped& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamWriter& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(ConvertingReader& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(TypeTreeBuilder& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(PPtrRemapper& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(StoredSizeCounter& transfer, void* record) override { static_cast<GUIStyle*>(record)->Transfer(transfer); }
};

// Doubles as the initialised flag tested at start-up and clean-up.
IMGUIModule* s_Module = nullptr;

void SuspendGUI() { GetSharedGUIState().suspended = true; }
void ResumeGUI() { GetSharedGUIState().suspended = false; }
void NoModuleWork() {}

void MakeClipTexture()
{
    // A non-zero ID is not enough, because the texture may have been destroyed since; the lookup
    // decides whether to build a new one.
    if (s_ClipTexture && PPtrGetObject(s_ClipTexture))
        return;
    Texture2D* texture = ObjectProduce<Texture2D>(kMemBaseObject);
    texture->SetHideFlags(kGUIClipTextureHideFlags);
    texture->SetName("OrvixGUIClip");
    // On failure the half-made texture is destroyed and s_ClipTexture is left as it was, so a
    // later call tries again.
    if (!texture->InitTexture(kClipTextureSize, kClipTextureSize, kTexFormatAlpha8, 0, 1, 1))
    {
        DestroyObjectAndFree(texture);
        return;
    }
    texture->UnshareTextureData();
    uint8_t* pixels = texture->GetTextureData()->GetData();
    for (int32_t y = 0; y < kClipTextureSize; ++y)
        for (int32_t x = 0; x < kClipTextureSize; ++x)
        {
            // Gives a one-pixel ring of 0 around a 14x14 block of 255. For example, x=0, y=5
            // writes 0 at index 80, and x=1, y=1 writes 255 at index 17.
            const bool border = x == 0 || y == 0 || x == kClipTextureSize - 1 || y == kClipTextureSize - 1;
            pixels[y * kClipTextureSize + x] = border ? 0 : 255;
        }
    texture->SetFilterMode(0);
    texture->SetWrapMode(1);
    texture->Apply(false, false);
    s_ClipTexture = texture->GetInstanceID();
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_GUIClipTexture");
    // Published as a global shader property, so ClipMaterial need not assign the texture to each
    // material. The last two arguments are the texel size, 1/16 = 0.0625; the float literal avoids
    // an integer division that would give 0.
    GetGlobalShaderProperties().SetTextureIdWithSize(MakeTextureNameRecord(name), texture->GetTextureID(), kClipTextureSize, kClipTextureSize,
        1.0f / kClipTextureSize, 1.0f / kClipTextureSize);
}

// The slot is passed by reference so that both clip materials share this code while keeping
// separate IDs.
Material* ClipMaterial(int32_t& held, const char* shaderName)
{
    Material* material = held ? dynamic_object_cast<Material>(PPtrGetObject(held)) : nullptr;
    if (material == nullptr)
    {
        Shader* shader = FindShaderByName(shaderName);
        material = shader ? MaterialCreate(shader, kGUIMaterialHideFlags) : nullptr;
        // A missing shader or failed creation stores 0, so the next call searches again.
        held = material ? material->GetInstanceID() : 0;
    }
    // Runs on every successful call, not just on creation, so a lost texture is replaced even
    // while the material lives on.
    if (material)
        MakeClipTexture();
    return material;
}
} // namespace

void InitializeIMGUIModule()
{
    if (s_Module)
        return;
    s_Module = OrvixNew<IMGUIModule>(kMemEditorGui);
    SetIMGUIInterface(s_Module);
    SetPlayerLoopStep(kPlayerLoopGUIEventsUpdate, &ProcessQueuedGUIEvents);
    GetPlayerLoopHooks().DisplayGUI = &RepaintDisplayGUI;
    CreateGUIDispatcher();
    CreateGUIStates();
    // Clients are refused while the object world is torn down.
    EngineCallbacks& engine = GetEngineCallbacks();
    // The check keeps a callback that is already registered from being added twice.
    if (!engine.beforeObjectCleanup.IsRegistered(&SuspendGUI))
        engine.beforeObjectCleanup.Register(&SuspendGUI);
    if (!engine.afterObjectCleanup.IsRegistered(&ResumeGUI))
        engine.afterObjectCleanup.Register(&ResumeGUI);
}

void CleanupIMGUIModule()
{
    if (s_Module == nullptr)
        return;
    // The frame loop is detached first, so it cannot call into the states and dispatcher destroyed
    // next.
    ClearPlayerLoopStep(kPlayerLoopGUIEventsUpdate);
    GetPlayerLoopHooks().DisplayGUI = nullptr;
    DestroyGUIStates();
    DestroyGUIDispatcher();
    EngineCallbacks& engine = GetEngineCallbacks();
    engine.beforeObjectCleanup.Unregister(&SuspendGUI);
    engine.afterObjectCleanup.Unregister(&ResumeGUI);
    // Last: the notifications just removed and the dispatcher's teardown may still reach the shared state.
    DestroySharedGUIState();
    // The published pointer is cleared before the object behind it is freed, so the interface is
    // not left dangling.
    SetIMGUIInterface(nullptr);
    OrvixDelete(s_Module, kMemEditorGui);
    s_Module = nullptr;
    s_Skin = 0;
    s_Font = 0;
}

void RegisterIMGUIModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&InitializeIMGUIModule);
    callbacks.perModuleHook.Register(&NoModuleWork);
    callbacks.cleanup.Register(&CleanupIMGUIModule);
}

namespace
{
// A null at any step gives false: no behaviour, no script instance, or no skin class found.
// Classes derived from the skin class are accepted too.
bool HoldsScriptSkin(const MonoBehaviour* behaviour)
{
    ScriptingObjectPtr instance = behaviour ? behaviour->GetInstance() : nullptr;
    ScriptingClassPtr skinClass = instance ? FindManagedClass("OrvixEngine.IMGUIModule.dll", "OrvixEngine", "GUISkin") : nullptr;
    ScriptingClassPtr klass = instance ? ScriptingObjectGetClass(instance) : nullptr;
    return skinClass && klass && (klass == skinClass || ScriptingClassIsSubclassOf(klass, skinClass));
}
} // namespace

MonoBehaviour* GetDefaultGUISkin()
{
    // A skin no longer live is fetched again below, where its script is made live before it.
    MonoBehaviour* skin = s_Skin ? dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(s_Skin)) : nullptr;
    if (skin == nullptr)
    {
        // A loaded behaviour takes only a script that is already live or pending, so the skin's script goes first.
        GetBuiltinResource<MonoScript>("GUISkin");
        skin = GetBuiltinResource<MonoBehaviour>("GameSkin/GameSkin.guiskin");
        // Checked only on a fresh fetch. A rejected skin is returned as null and stored as 0, so
        // the next call fetches again.
        if (!HoldsScriptSkin(skin))
            skin = nullptr;
        s_Skin = skin ? skin->GetInstanceID() : 0;
    }
    return skin;
}

Font* GetDefaultGUIFont()
{
    if (Font* font = s_Font ? Font::FromInstanceID(s_Font) : nullptr)
        return font;
    Font* font = GetBuiltinResource<Font>("Arial.ttf");
    s_Font = font ? font->GetInstanceID() : 0;
    if (font == nullptr)
        LogString("Couldn't load default font or font material!");
    return font;
}

Material* GetGUITextureClipMaterial() { return ClipMaterial(s_ClipMaterial, "Hidden/Internal-GUITextureClip"); }
Material* GetGUITextureClipTextMaterial() { return ClipMaterial(s_ClipTextMaterial, "Hidden/Internal-GUITextureClipText"); }
// Never creates the texture; it also gives null when the remembered one has been destroyed.
Texture2D* GetGUIClipTexture() { return s_ClipTexture ? dynamic_object_cast<Texture2D>(PPtrGetObject(s_ClipTexture)) : nullptr; }
