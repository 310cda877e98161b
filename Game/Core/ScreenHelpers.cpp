/*
 * Implements the small scene components behind the screens: a popup that fills and shows itself,
 * fitters that adapt sizes to the screen or the parent, a texture assignment and a screenshot
 * coroutine. The fitters and the texture assignment act once, at start or on enabling, and do not
 * follow later changes of the screen. The screenshot tool waits for a key, renders one camera into
 * two targets over several frames and writes a numbered PNG for each.
 */
#include "Game/Core/ScreenHelpers.h"

#include <algorithm>
#include <fstream>

#include "Game/Core/Localisation.h"
#include "Game/Core/Screens.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Rendering/Graphics.h"
#include "Managed/UI/Layout/CanvasScaler.h"

using OrvixEngine::PlayerPrefs;
using OrvixEngine::RectTransform;
using OrvixEngine::Vector2;
using System::Collections::IEnumerator;

const char ScreenshotTool::kCounterKey[] = "ScreenshotCount";
const char TextureSwap::kProperty[] = "_MainTex";

namespace
{
const char kScreenshotLog[] = "Screenshot saved: ";
// Indexed by the target's number in FilePath; Capture's loop over two targets relies on both
// entries.
const char* const kScreenshotPrefixes[] = {"/screenshot-a-", "/screenshot-b-"};

Ref<RectTransform> RectOf(Ref<OrvixEngine::Transform> t) { return mr::As<RectTransform>(t); }
} // namespace

// Calling this while the popup is open replaces its texts; nothing is queued.
void MessagePopup::Show(Ref<String> title, Ref<String> text, Ref<String>, int32_t value1, int32_t value2)
{
    MR_FRAME();
    get_gameObject()->SetActive(true);
    SetLabelText(TitleLabel, title);
    SetLabelText(TextLabel, text);
    Value1 = value1;
    Value2 = value2;
    if (Extra)
        Extra->SetActive(true);
}

void MessagePopup::Close()
{
    MR_FRAME();
    get_gameObject()->SetActive(false);
    // The popup closes even when there is no screen manager to play the click.
    if (Ref<UIManager> screens = UIManager::get_Instance())
        screens->PlayClick();
}

void FitToParent::ctor()
{
    Super::ctor();
    // At a fraction of 0 Fit would scale the element to nothing; 1 allows it the parent's full
    // size.
    WidthFraction = 1;
    HeightFraction = 1;
}

void FitToParent::Fit()
{
    MR_FRAME();
    Ref<RectTransform> own = RectOf(get_transform());
    if (!own)
        return;
    const OrvixEngine::Rect r = own->get_rect();
    float pw = 0, ph = 0;
    if (Ref<RectTransform> parent = RectOf(own->get_parent()))
    {
        const OrvixEngine::Rect pr = parent->get_rect();
        pw = pr.m_Width;
        ph = pr.m_Height;
    }
    // An element without width or height keeps the factor 1, which avoids a division by zero.
    const float sx = r.m_Width > 0 ? std::min(1.0f, pw * WidthFraction / r.m_Width) : 1.0f;
    const float sy = r.m_Height > 0 ? std::min(1.0f, ph * HeightFraction / r.m_Height) : 1.0f;
    // The smaller factor serves both axes, so the element keeps its proportions and fits in both.
    const float s = std::min(sx, sy);
    own->set_localScale(OrvixEngine::Vector3{s, s, 1});
}

void TextureSwap::Start()
{
    MR_FRAME();
    if (Material)
        Material->SetTexture(mr::Str(kProperty), Texture);
}

void CanvasFitter::Start()
{
    MR_FRAME();
    // The casts matter: in integers 1080 / 1920 would be 0.
    const float aspect = static_cast<float>(OrvixEngine::Screen::get_width()) / static_cast<float>(OrvixEngine::Screen::get_height());
    // A square screen counts as upright and gets the 1080 x 1920 reference.
    if (Ref<OrvixEngine::UI::CanvasScaler> scaler = GetComponentOf<OrvixEngine::UI::CanvasScaler>())
        scaler->set_referenceResolution(aspect <= 1 ? Vector2{1080, 1920} : Vector2{1920, 1080});
    if (Target)
        if (Ref<RectTransform> rect = RectOf(Target->get_transform()))
            rect->set_sizeDelta(Vector2{423.5294189f, 488.2352905f});
}

void SafeAreaFitter::Start()
{
    MR_FRAME();
    if (!Panel)
        return;
    // 2400 x 1080 gives about 2.22 and is tall; 1920 x 1080 gives about 1.78 and is not.
    const bool tall = static_cast<float>(OrvixEngine::Screen::get_height()) / static_cast<float>(OrvixEngine::Screen::get_width()) > 2.0f;
    // offsetMax moves the top edge and offsetMin the bottom one, so a tall screen loses 100 units
    // above and 250 below, any other screen 170 below only.
    Panel->set_offsetMax(tall ? Vector2{0, -100} : Vector2{0, 0});
    Panel->set_offsetMin(tall ? Vector2{0, 250} : Vector2{0, 170});
}

// Target 1 and number 7 give a name ending in "/screenshot-b-7.png"; the target must be 0 or 1.
std::string ScreenshotTool::FilePath(int32_t target, int32_t n)
{
    return OrvixEngine::Application::get_persistentDataPath()->ToUtf8() + kScreenshotPrefixes[target] + std::to_string(n) + ".png";
}

void ScreenshotTool::Update()
{
    if (OrvixEngine::Input::GetKeyDownInt(kCaptureKey))
        StartCoroutine(Capture());
}

MR_ITERATOR Ref<IEnumerator> ScreenshotTool::Capture()
{
    const Ref<String> key = mr::Str(kCounterKey);
    // Both images of a capture share this number. It is stored only after the second one, so a
    // capture that stops midway leaves its number to be used again.
    const int32_t n = (PlayerPrefs::HasKey(key) ? PlayerPrefs::GetInt(key, 0) : 0) + 1;
    // Lives outside the loop because the closing log line names the last file.
    std::string path;
    for (int32_t i = 0; i < 2; ++i)
    {
        Ref<OrvixEngine::RenderTexture> target = i == 0 ? Target1 : Target2;
        Camera->set_targetTexture(target);
        co_yield OrvixEngine::WaitForEndOfFrame::New();
        const int32_t w = target->get_width(), h = target->get_height();
        Ref<OrvixEngine::Texture2D> texture = mr::New<OrvixEngine::Texture2D>(w, h, OrvixEngine::TextureFormat::RGB24, false);
        // ReadPixels copies from the active render texture, so the target has to be active before
        // the pixels are read.
        OrvixEngine::RenderTexture::set_active(target);
        Camera->Render();
        texture->ReadPixels(OrvixEngine::Rect{0, 0, static_cast<float>(w), static_cast<float>(h)}, 0, 0);
        texture->Apply();
        Ref<System::Array<uint8_t>> png = OrvixEngine::ImageConversion::EncodeToPNG(texture);
        // Engine textures are not freed with their last reference; the PNG bytes are already in
        // their own array.
        OrvixEngine::Object::Destroy(texture);
        path = FilePath(i, n);
        std::ofstream file(path, std::ios::binary);
        if (png && file)
            file.write(reinterpret_cast<const char*>(png->Data()), png->get_Length());
        // The stream tests false after a failed open as well as after a failed write. The loop
        // goes on to the next target either way.
        if (!png || !file)
            OrvixEngine::Debug::LogError(String::Concat(mr::Lit<"The screenshot could not be written: ">(), mr::Str(path.c_str())));
        Camera->set_targetTexture(nullptr);
        // Gives the camera a frame on the screen between the two images.
        if (i == 0)
            co_yield OrvixEngine::WaitForEndOfFrame::New();
    }
    PlayerPrefs::TrySetInt(key, n);
    Camera->set_targetTexture(nullptr);
    OrvixEngine::Debug::Log(String::Concat(mr::Str(kScreenshotLog), mr::Str(path.c_str())));
}

MR_DESCRIBE(MessagePopup, "Game.dll", "")
{
    MR_FIELD(TitleLabel);
    MR_FIELD(TextLabel);
    MR_FIELD(Extra);
    MR_FIELD(Value1);
    MR_FIELD(Value2);
    MR_CTOR();
    MR_METHOD(Show);
    MR_METHOD(Close);
    MR_METHOD(Nothing);
}
MR_DESCRIBE(FitToParent, "Game.dll", "")
{
    MR_FIELD(WidthFraction);
    MR_FIELD(HeightFraction);
    MR_CTOR();
    MR_METHOD(OnEnable, mr::kMethodPrivate);
    MR_METHOD(Fit);
}
MR_DESCRIBE(CanvasFitter, "Game.dll", "")
{
    MR_FIELD(Target);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
}
MR_DESCRIBE(SafeAreaFitter, "Game.dll", "")
{
    MR_FIELD(Panel);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
}
MR_DESCRIBE(TextureSwap, "Game.dll", "")
{
    MR_FIELD(Texture);
    MR_FIELD(Material);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
}
// The component has no fields or methods of its own, so only its constructor is listed.
MR_DESCRIBE(ScreenMarker, "Game.dll", "")
{
    MR_CTOR();
}
MR_DESCRIBE(ScreenshotTool, "Game.dll", "")
{
    MR_FIELD(Camera);
    MR_FIELD(Target1);
    MR_FIELD(Target2);
    MR_CTOR();
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(Capture, mr::kMethodPrivate);
}
