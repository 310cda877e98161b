#pragma once
// The immediate-mode GUI as an engine module: at start-up it publishes the IIMGUI interface, joins the
// dispatcher's frame step and per-display paint hook, and makes the display states; at clean-up it takes
// them down again. It also keeps the built-in skin and font and the GUI drawing resources: the two clip
// materials and the 16x16 clip texture.
#include <cstdint>

struct GlobalCallbacks;
class Font;
class MonoBehaviour;
class Material;
class Texture2D;

void RegisterIMGUIModule(GlobalCallbacks& callbacks);
// The module's own start and end, as the global callbacks run them.
void InitializeIMGUIModule();
void CleanupIMGUIModule();

// The built-in skin "GameSkin/GameSkin.guiskin": a behaviour whose script instance is the script-side
// skin, or null when it is missing or holds something else.
MonoBehaviour* GetDefaultGUISkin();
// The built-in "Arial.ttf" or null (logged once per failed look-up).
Font* GetDefaultGUIFont();
Material* GetGUITextureClipMaterial();
Material* GetGUITextureClipTextMaterial();
// Made on the first material's creation; null before.
Texture2D* GetGUIClipTexture();
