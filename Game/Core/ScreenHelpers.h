#pragma once
// The screens' small parts: the message popup, the three layout fitters for different screen shapes, a
// texture assignment, a component without behaviour, and the developer's screenshot tool.
#include "Game/Core/Singletons.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/Engine/Shaders/Shaders.h"
#include "Managed/Engine/Textures/Textures.h"

class MessagePopup : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(MessagePopup, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::GameObject> TitleLabel, TextLabel, Extra;
    int32_t Value1, Value2;

    // The third argument is not used; every caller passes -1 for both values and nothing reads them.
    void Show(Ref<String> title, Ref<String> text, Ref<String> unused, int32_t value1, int32_t value2);
    void Close();
    void Nothing() {}
};

class FitToParent : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(FitToParent, OrvixEngine::MonoBehaviour)
    float WidthFraction, HeightFraction;

    void ctor();
    void OnEnable() { Fit(); }
    void Fit();
};

class CanvasFitter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(CanvasFitter, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::GameObject> Target;

    void Start();
};

class SafeAreaFitter : public SceneSingleton<SafeAreaFitter>
{
    MR_CLASS(SafeAreaFitter, SceneSingleton<SafeAreaFitter>)
    Ref<OrvixEngine::RectTransform> Panel;

    void Start();
};

// Puts its texture into the material's main texture slot at start.
class TextureSwap : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(TextureSwap, OrvixEngine::MonoBehaviour)
    static const char kProperty[];
    Ref<OrvixEngine::Texture> Texture;
    Ref<OrvixEngine::Material> Material;

    void Start();
};

class ScreenMarker : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ScreenMarker, OrvixEngine::MonoBehaviour)
};

class ScreenshotTool : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ScreenshotTool, OrvixEngine::MonoBehaviour)
    static const int32_t kCaptureKey = 99;
    static const char kCounterKey[];
    Ref<OrvixEngine::Camera> Camera;
    Ref<OrvixEngine::RenderTexture> Target1, Target2;

    void Update();
    Ref<System::Collections::IEnumerator> Capture();
    // The file a capture writes for a target: the data folder, the target's prefix, the number, ".png".
    static std::string FilePath(int32_t target, int32_t n);
};
