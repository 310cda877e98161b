#pragma once
// Canvases and plain graphics for the UI tests: a graphic placed in canvas pixels (the overlay canvas covers
// the 800 x 600 test screen), and the canvas pass that draws them and numbers their depths. Include in one
// file of a test executable: it describes its class.
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/Graphic.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"

namespace UITests
{
using namespace OrvixEngine::UI;
using OrvixEngine::Vector2;

// The base quad in the tint colour: the simplest graphic there is.
class Swatch : public Graphic
{
    MR_CLASS(Swatch, Graphic)
};
MR_DESCRIBE(Swatch, "TestScripts.dll", "UITests") { MR_CTOR(); }

inline Ref<OrvixEngine::Canvas> MakeCanvas(UIScene& scene, const char* name)
{
    Ref<GameObject> go = scene.Make(name);
    return UIScene::Add<OrvixEngine::Canvas>(go);
}

inline ::Canvas& NativeCanvas(Ref<OrvixEngine::Canvas> canvas) { return *static_cast<::Canvas*>(canvas->m_CachedNativePtr); }

inline Ref<Swatch> MakeSwatch(UIScene& scene, const char* name, Ref<GameObject> parent, float x, float y, float width, float height)
{
    Ref<GameObject> go = scene.Make(name, parent);
    UIScene::Add<OrvixEngine::RectTransform>(go);
    UIScene::Add<OrvixEngine::CanvasRenderer>(go);
    Ref<Swatch> swatch = UIScene::Add<Swatch>(go);
    Ref<OrvixEngine::RectTransform> rect = mr::Cast<OrvixEngine::RectTransform>(go->get_transform());
    rect->set_anchorMin(Vector2{0.0f, 0.0f});
    rect->set_anchorMax(Vector2{0.0f, 0.0f});
    rect->set_pivot(Vector2{0.0f, 0.0f});
    rect->set_anchoredPosition(Vector2{x, y});
    rect->set_sizeDelta(Vector2{width, height});
    return swatch;
}

// The frame's canvas work: root canvases sized to the screen, the managed rebuilds, then the native pass
// that numbers the draw depths.
inline void DrawCanvases()
{
    GetCanvasManagerPtr()->UpdateRootLayouts();
    GetCanvasManagerPtr()->PlaceCameraCanvases();
    GetCanvasManagerPtr()->WillRenderCanvases();
}
} // namespace UITests
