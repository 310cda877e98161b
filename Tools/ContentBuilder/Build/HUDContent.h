#pragma once
// The game's screens over the tower, from Content/Game/HUD.json: an event system with its standalone input
// module, and an overlay canvas with a graphic raycaster and a canvas scaler whose children (images and
// labels, in drawing order) the file describes. A label may name the game flow's field that shows through it
// or a text key it is filled from; an object may be a field of the screens' manager (on the canvas) and a
// button whose click is a stored call to one of the manager's operations (or the message popup's), or a
// toggle whose change is such a call and whose first image child shows its state. One panel may be inset by
// the safe-area fitter.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Font;
class GameObject;
class MonoManager;
class MonoScript;
class ObjectFileWriter;

// The file as read: the canvas and its objects, each an image, a text or a plain rectangle.
struct ImageSource
{
    float colour[4] = {1, 1, 1, 1};
    bool whiteSprite = false; // a part-filled image cuts its sprite: without one it is the whole rectangle
    bool filled = false;
    int fillKind = 0; // horizontal, vertical
    float fillAmount = 1;
};

struct TextSource
{
    std::string text;
    float size = 14;
    float colour[4] = {1, 1, 1, 1};
    int anchor = 0; // the text anchors in reading order, upper-left first
};

struct NodeSource
{
    std::string name, flowField, screenField, button, toggle, textKey;
    bool active = true;
    bool safeArea = false; // the panel the safe-area fitter insets
    float anchorMin[2] = {0.5f, 0.5f}, anchorMax[2] = {0.5f, 0.5f}, pivot[2] = {0.5f, 0.5f}, position[2] = {0, 0}, size[2] = {100, 100};
    bool hasImage = false, hasText = false;
    ImageSource image;
    TextSource text;
    std::vector<NodeSource> children;
};

struct HUDSource
{
    std::string canvasName;
    float referenceResolution[2] = {0, 0};
    float match = 0;
    std::vector<NodeSource> nodes;
};

// Reads and checks the HUD's description; false after logging the field and what is wrong with it.
bool ReadHUDText(const char* text, HUDSource& out);

struct HUDFiles
{
    ObjectFileWriter& managerAssets; // the UI scripts
    int64_t firstScriptIdentifier;
    ObjectFileWriter& level;
    int64_t firstIdentifier;
    MonoManager* scripting; // lists the scripts; may be null
    Font* font;             // every label's font
};

// The objects the rest of the scene refers to: by their "flowField" and by their "screenField".
struct HUDObjects
{
    std::map<std::string, GameObject*> labels, screenFields;
    GameObject* canvas = nullptr;     // the overlay canvas
    MonoScript* textScript = nullptr; // the labels' script, for labels the rest of the game builds
};

// The number of objects written; 0 (with the reason logged) when the file is refused or an object cannot
// be made.
int32_t AddHUD(const char* contentFolder, const HUDFiles& files, HUDObjects& out);
