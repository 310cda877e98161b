// Random key, text, caret and keyboard sequences on an input field with a laid-out label, or (top bit of
// the first byte) editing operations on a GUI text field's editor. For the field, the first byte picks the
// line mode and content kind; each later step is one action: a key event (editing, moves,
// copy, cut, paste, select-all, return, escape), a text assignment, a paste, raw caret indices, a
// character limit, the copy buffer's text, a touch-keyboard text or selection read at the late update,
// or the edit begun or ended. Text comes as raw UTF-16 units, so lone surrogates and control characters
// reach the field. After every step the caret, anchor and visible window lie inside the text and off the
// middle of a surrogate pair; a crash or any exception out of the field is a fault. The editor takes
// operations, typed characters, replacements, texts, raw indices and pointer places, with the same check.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/IMGUI/TextFieldEditor.h"
#include "Modules/Text/Font.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
using mr::Ref;
using namespace OrvixEngine::UI;

bool Quiet(int32_t, const char*, va_list) { return false; }

// The shell's keyboard answers what the input last gave it.
std::string s_KeyboardText;
int32_t s_SelStart = -1, s_SelLength = 0;
bool s_KeyboardDone = false, s_KeyboardCancelled = false;

void InstallKeyboard()
{
    ShellCallbacks& c = GetShellCallbacks();
    c.keyboardSetParams = [](int32_t, bool, bool, bool, bool, const char* text, const char*) { s_KeyboardText = text; };
    c.keyboardSetText = [](const char* text) { s_KeyboardText = text; };
    c.keyboardText = [](size_t* length) {
        *length = s_KeyboardText.size();
        return s_KeyboardText.c_str();
    };
    c.keyboardIsActive = [] { return true; };
    c.keyboardIsDone = [] { return s_KeyboardDone; };
    c.keyboardWasCanceled = [] { return s_KeyboardCancelled; };
    c.keyboardExists = [] { return s_SelStart >= 0; };
    c.keyboardSelection = [](int32_t* start, int32_t* length) {
        *start = s_SelStart;
        *length = s_SelLength;
    };
}

::Font* MakeFont()
{
    static TraceGfxDevice s_Device;
    ResetGraphicsCaps();
    GetGraphicsCaps().maxTextureSize = 4096;
    GetGraphicsCaps().npotSupport = 2;
    SetGfxDevice(&s_Device);
    ::Font* font = ObjectProduce<::Font>();
    font->SetFontSize(16);
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    impl.SetFontData(data.data(), data.size());
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Arial", kMemTempAlloc));
    impl.SetFontNames(names);
    Texture2D* texture = ObjectProduce<Texture2D>();
    font->SetTexture(PPtr<Texture>(texture));
    font->AwakeFromLoad(kDefaultAwakeFromLoad);
    return font;
}

OrvixEngine::GameObject* Managed(::GameObject* native) { return static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native)); }

// The object model with engine messages, the runtime with the UI assemblies, the managers the UI reads,
// and one field on an overlay canvas: an event system, the field and its label.
struct Scene
{
    Ref<OrvixEngine::GameObject> root;
    Ref<InputField> field;
    // One key event for every step, as the field reuses its polled one: each new event's native record
    // would wait for the finalizer, a block left behind by every input with a key in it.
    Ref<OrvixEngine::Event> key;
    // What the label was last refreshed from at the end of a step; the text is held, so that its address
    // is never another text's later. No text at the start of an input.
    struct
    {
        Ref<System::String> text;
        int32_t anchor, focus, start, end;
        bool editing;
    } refreshed;
};
// In static storage, which the collector scans: in the native heap the references did not keep the field
// alive, and once a collection had taken it the next input ran on freed objects.
Scene s_Scene;

// The field drops the keyboard it opened when editing ends, and only the collector's finalizer would free the
// keyboard's native record, inputs later. The fuzzer counts that record as a block the input left behind
// and answers with a full leak scan, until after a thousand of them it stops checking inputs for leaks. The
// field is the keyboard's only holder, so once it lets go the harness runs the finalizer's release itself.
Ref<OrvixEngine::TouchScreenKeyboard> s_HeldKeyboard;

void ReleaseDroppedKeyboard(InputField& f)
{
    if (s_HeldKeyboard && s_HeldKeyboard != f.m_OpenKeyboard)
        s_HeldKeyboard->Destroy();
    s_HeldKeyboard = f.m_OpenKeyboard;
}

Scene* Start()
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    InitializeGameManagerTypes();
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    SetConsoleHook(&Quiet);

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orvix-fuzz-text-editor-" + std::to_string(getpid()));
    fs::create_directories(dir / "Managed");
    std::string error;
    if (!mr::WriteMetadataFile((dir / "global-metadata.dat").c_str(), error))
        return nullptr;
    if (FILE* facade = fopen((dir / "Managed" / "OrvixEngine.dll").c_str(), "wb"))
        fclose(facade);
    const std::string managed = (dir / "Managed").string();
    if (!MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr))
        return nullptr;
    mr::EnsureThreadAttached();
    MonoManager* manager = ObjectProduce<MonoManager>();
    for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "OrvixEngine.UIModule.dll", "OrvixEngine.UI.dll",
                             "OrvixEngine.TextRenderingModule.dll"})
        manager->m_AssemblyNames.push_back(CoreString(name));
    manager->AwakeFromLoad(kDidLoadFromDisk);
    MonoManagerLoadAssemblies(*manager);
    MonoManagerBuildClassMaps(*manager);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    CreateScreenManager();
    ScreenRecordSetScreenSize(800, 600, 1);
    CreateCanvasManager();
    SetGameManager(kInputManagerSlot, ObjectProduce<InputManager>());
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    time->ResetTime(true);
    InstallKeyboard();
    OrvixEngine::UI::Graphic::StaticClass()->EnsureInitialized();

    Scene* scene = &s_Scene;
    const char* const canvasClasses[] = {"RectTransform", "Canvas", nullptr};
    ::GameObject* canvas = CreateGameObjectWithComponents("Canvas", canvasClasses);
    canvas->QueryComponent<::Canvas>()->SetRenderMode(kCanvasRenderModeOverlay);
    scene->root = Managed(canvas);
    const char* const elementClasses[] = {"RectTransform", "CanvasRenderer", nullptr};
    Ref<OrvixEngine::GameObject> systemObject = Managed(CreateGameObjectWithComponents("EventSystem", elementClasses));
    systemObject->get_transform()->SetParent(scene->root->get_transform(), false);
    EventSystem::set_currentSystem(systemObject->AddComponentOf<EventSystem>());
    ::GameObject* fieldNative = CreateGameObjectWithComponents("Field", elementClasses);
    ::GameObject* labelNative = CreateGameObjectWithComponents("Label", elementClasses);
    Ref<OrvixEngine::GameObject> fieldObject = Managed(fieldNative);
    Ref<OrvixEngine::GameObject> labelObject = Managed(labelNative);
    fieldObject->get_transform()->SetParent(scene->root->get_transform(), false);
    labelObject->get_transform()->SetParent(fieldObject->get_transform(), false);
    for (Ref<OrvixEngine::GameObject> go : {fieldObject, labelObject})
        mr::Cast<OrvixEngine::RectTransform>(go->get_transform())->set_sizeDelta(OrvixEngine::Vector2{120, 40});
    Ref<Text> label = labelObject->AddComponentOf<Text>();
    label->set_font(static_cast<OrvixEngine::Font*>(ScriptingObjectForNative(MakeFont())));
    scene->field = fieldObject->AddComponentOf<InputField>();
    scene->field->m_TextDisplay = label;
    scene->field->set_enabled(false);
    scene->field->set_enabled(true);
    scene->key = mr::New<OrvixEngine::Event>();
    return scene;
}

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    int32_t Byte() { return at < size ? data[at++] : 0; }
    Ref<System::String> Text()
    {
        const int32_t units = Byte();
        std::u16string text;
        for (int32_t i = 0; i < units && More(); ++i)
            text.push_back(static_cast<char16_t>(Byte() | (Byte() << 8)));
        return System::String::FromUtf16(text);
    }
};

[[noreturn]] void Fault(const char* what, InputField& f)
{
    fprintf(stderr, "%s: length %d anchor %d focus %d window %d-%d limit %d\n", what, f.get_text()->get_Length(), f.m_SelAnchor, f.m_SelFocus,
            f.m_VisibleStart, f.m_VisibleEnd, f.get_characterLimit());
    abort();
}

// Copying and pasting doubles the text: twenty doublings of a short one take minutes and reach no new code.
constexpr int32_t kLongestText = 4096;

bool Inside(Ref<System::String> text, int32_t i)
{
    const int32_t length = text->get_Length();
    if (i < 0 || i > length)
        return false;
    return !(i > 0 && i < length && System::Char::IsHighSurrogate(text->get_Chars(i - 1)) && System::Char::IsLowSurrogate(text->get_Chars(i)));
}

// The limit bounds what an edit may make, not text the field already held when the limit was lowered (the
// setter only stores it and refreshes the label).
void Check(InputField& f, int32_t lengthBefore)
{
    Ref<System::String> value = f.get_text();
    if (!value || !Inside(value, f.m_SelAnchor) || !Inside(value, f.m_SelFocus))
        Fault("caret", f);
    if (f.m_VisibleStart < 0 || f.m_VisibleStart > f.m_VisibleEnd || f.m_VisibleEnd > value->get_Length())
        Fault("window", f);
    if (f.get_characterLimit() > 0 && value->get_Length() > f.get_characterLimit() && value->get_Length() > lengthBefore)
        Fault("limit", f);
}

// Keys the field answers, with the modifiers that change what they do.
const int32_t kKeys[] = {8, 127, 273, 274, 275, 276, 278, 279, 13, 271, 27, 97, 99, 118, 120, 0};

void Step(Reader& in, InputField& f)
{
    switch (in.Byte() % 10)
    {
    case 0:
    {
        const Ref<OrvixEngine::Event>& e = s_Scene.key;
        e->set_type(OrvixEngine::EventType::KeyPress);
        e->set_keyCode(static_cast<OrvixEngine::KeyCode>(kKeys[in.Byte() % std::size(kKeys)]));
        e->set_modifiers(static_cast<OrvixEngine::EventModifiers>(in.Byte() & 0x0F));
        e->set_character(static_cast<char16_t>(in.Byte() | (in.Byte() << 8)));
        if (f.ApplyKeyEvent(e) == KeyOutcome::EndEditing)
            f.DeactivateEditing();
        break;
    }
    case 1:
        f.set_text(in.Text());
        break;
    case 2:
        f.AppendText(in.Text());
        break;
    case 3:
        f.set_anchorIndex(static_cast<int8_t>(in.Byte()));
        f.set_focusIndex(static_cast<int8_t>(in.Byte()));
        break;
    case 4:
        f.set_characterLimit(in.Byte() % 24);
        break;
    case 5:
        InputField::set_systemClipboard(in.Text());
        break;
    case 6:
        s_KeyboardText = in.Text()->ToUtf8();
        f.LateUpdate();
        break;
    case 7:
        s_SelStart = static_cast<int8_t>(in.Byte());
        s_SelLength = static_cast<int8_t>(in.Byte());
        f.LateUpdate();
        break;
    case 8:
    {
        const int32_t how = in.Byte();
        s_KeyboardDone = (how & 1) != 0;
        s_KeyboardCancelled = (how & 2) != 0;
        f.LateUpdate();
        s_KeyboardDone = s_KeyboardCancelled = false;
        break;
    }
    default:
        if (f.get_hasFocus())
            f.DeactivateEditing();
        else
        {
            f.ActivateEditing();
            f.LateUpdate();
        }
        break;
    }
    f.MoveCaretUp(false, false);
    // The refresh lays the label out again and keeps the caret in view from what the field holds. When the
    // step changed none of that since the last step's refresh (a clipboard text, a caret put back where
    // it was, an edit refused), the label stands as that refresh left it: a second would repeat it.
    auto& last = s_Scene.refreshed;
    if (last.text && f.m_Value.Get() == last.text.Get() && f.m_SelAnchor == last.anchor && f.m_SelFocus == last.focus &&
        f.m_VisibleStart == last.start && f.m_VisibleEnd == last.end && f.m_EditActive == last.editing)
        return;
    f.ForceRefreshLabel();
    last = {f.m_Value, f.m_SelAnchor, f.m_SelFocus, f.m_VisibleStart, f.m_VisibleEnd, f.m_EditActive};
}
void CheckEditor(OrvixEngine::TextFieldEditor& e)
{
    Ref<System::String> text = e.get_text();
    if (!text || !Inside(text, e.get_caretIndex()) || !Inside(text, e.get_anchorIndex()))
        abort();
}

void EditorSteps(Reader& in, bool multiline)
{
    using OrvixEngine::TextFieldEditor;
    Ref<TextFieldEditor> e = mr::New<TextFieldEditor>();
    e->m_Multiline = multiline;
    e->set_fieldRect(OrvixEngine::Rect{0.0f, 0.0f, 120.0f, 40.0f});
    e->set_text(mr::Str(""));
    for (int32_t steps = 0; in.More() && steps < 64 && e->get_text()->get_Length() <= kLongestText; ++steps)
    {
        switch (in.Byte() % 7)
        {
        case 0:
            TextFieldEditor::RunOperation(e, static_cast<OrvixEngine::EditOperation>(in.Byte() % 46));
            break;
        case 1:
            e->Insert(static_cast<char16_t>(in.Byte() | (in.Byte() << 8)));
            break;
        case 2:
            e->ReplaceSelectedText(in.Text());
            break;
        case 3:
            e->set_text(in.Text());
            break;
        case 4:
            e->set_caretIndex(static_cast<int8_t>(in.Byte()));
            e->set_anchorIndex(static_cast<int8_t>(in.Byte()));
            break;
        case 5:
            InputField::set_systemClipboard(in.Text());
            break;
        default:
            e->PlaceAtPointer(OrvixEngine::Vector2{static_cast<float>(static_cast<int8_t>(in.Byte())), static_cast<float>(in.Byte() % 64)}, (in.Byte() & 1) != 0);
            break;
        }
        CheckEditor(*e);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scene* scene = [] {
        try
        {
            return Start();
        }
        catch (const mr::ManagedException& e)
        {
            fprintf(stderr, "start: %s\n", e.Get()->ToString()->ToUtf8().c_str());
            abort();
        }
    }();
    if (scene == nullptr)
        abort();
    if (size < 1)
        return 0;
    InputField& f = *scene->field;
    // The clipboard is the process's: left from an earlier input it would make this one's outcome depend on it.
    // It is emptied again at the end, so that the input frees the native text it put there: a block left to
    // the next input makes the fuzzer run this one a second time to look for a leak.
    InputField::set_systemClipboard(mr::Str(""));
    Reader in{data, size};
    const int32_t head = in.Byte();
    if (head & 0x80)
    {
        try
        {
            EditorSteps(in, (head & 1) != 0);
        }
        catch (const mr::ManagedException& e)
        {
            fprintf(stderr, "%s\n", e.Get()->ToString()->ToUtf8().c_str());
            abort();
        }
        InputField::set_systemClipboard(mr::Str(""));
        return 0;
    }
    f.DeactivateEditing();
    // Emptied first: the setters below refresh the label, and would lay the last input's text out again.
    f.set_text(mr::Str(""));
    f.set_characterLimit(0);
    f.set_onValidateInput(nullptr);
    f.set_contentKind(static_cast<ContentKind>((head >> 2) % 10));
    f.set_lineMode(static_cast<LineMode>((head & 3) % 3));
    s_SelStart = -1;
    scene->refreshed.text = nullptr;
    try
    {
        for (int32_t steps = 0; in.More() && steps < 64 && f.get_text()->get_Length() <= kLongestText; ++steps)
        {
            const int32_t lengthBefore = f.get_text()->get_Length();
            Step(in, f);
            ReleaseDroppedKeyboard(f);
            Check(f, lengthBefore);
        }
        // Ending the edit here rather than at the next input's start frees this input's keyboard in it.
        f.DeactivateEditing();
        ReleaseDroppedKeyboard(f);
        InputField::set_systemClipboard(mr::Str(""));
    }
    catch (const mr::ManagedException& e)
    {
        fprintf(stderr, "%s\n", e.Get()->ToString()->ToUtf8().c_str());
        abort();
    }
    return 0;
}
