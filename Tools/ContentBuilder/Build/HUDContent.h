#pragma once
// The game's screens over the tower, from Content/Game/HUD.json: an event system with its standalone input
// module, and an overlay canvas with a graphic raycaster and a canvas scaler whose children (images and
// labels, in drawing order) the file describes. A label may name the game flow's field that shows through it
// or a text key it is filled from, and any object one of the game flow's panels; an object may be a field of
// the screens' manager (on the canvas) and a button whose click is a stored call to one of the manager's
// operations (or the message popup's, the game flow's or the colour themes'), or a
// toggle whose change is such a call and whose first image child shows its state, or a button that shows or
// hides another object or canvas, or a cross-promotion player tapped for its creative's store page. One panel may be inset by the safe-area fitter. One object may list the
// missions in a scroll view; a second canvas, fitted to the screen's shape, may hold the skin grid with its
// selection marker.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Tools/ContentBuilder/Build/GameSources.h"

class Font;
class GameFlow;
class GameObject;
class ThemeManager;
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

// A vertical list of the missions' descriptions in a scroll view that fills the object.
struct MissionListSource
{
    float rowHeight = 56, spacing = 8, textSize = 26;
    float colour[4] = {1, 1, 1, 1};
};

// One cell per skin in a grid that fills the object; a locked skin's cell is covered by its lock.
struct SkinGridSource
{
    float cell[2] = {96, 96}, gap[2] = {12, 12};
    int columns = 4;
    float lockColour[4] = {0, 0, 0, 0.6f};
};

// The prize wheel's eight sectors, each a spoke from the object's centre in one of two alternating colours
// with its prize at the outer end; sector s lies s eighths of a turn clockwise from the top, where the
// wheel's turn of s eighths (plus whole turns) brings it.
struct PrizeSectorsSource
{
    float size[2] = {110, 230};
    float textSize = 36;
    float colour[4] = {1, 1, 1, 1}, otherColour[4] = {0.9f, 0.9f, 0.9f, 1}, textColour[4] = {0, 0, 0, 1};
};

struct NodeSource
{
    std::string name, flowField, screenField, button, toggle, textKey;
    std::string flowObject; // "UnlockButton" or "UnlockMarker": an object of the game flow (markers in order)
    std::string opens, closes; // the object or canvas a button shows or hides
    std::string crossPromo;    // "single" or "cycling": a cross-promotion player plays into the object
    bool missionList = false, skinGrid = false, skinMarker = false;
    bool prizeSectors = false;
    PrizeSectorsSource sectors;
    bool ownCanvas = false; // drawn and tapped in its own sorting order, above other canvases
    int sortingOrder = 0;
    MissionListSource missions;
    SkinGridSource skins;
    bool active = true;
    bool safeArea = false; // the panel the safe-area fitter insets
    float anchorMin[2] = {0.5f, 0.5f}, anchorMax[2] = {0.5f, 0.5f}, pivot[2] = {0.5f, 0.5f}, position[2] = {0, 0}, size[2] = {100, 100};
    bool hasImage = false, hasText = false;
    ImageSource image;
    TextSource text;
    std::vector<NodeSource> children;
};

// The canvas of the skin grid: the canvas fitter sets its reference resolution by the screen's shape and
// sizes its target object. It starts hidden.
struct SkinCanvasSource
{
    bool present = false;
    std::string name, fitTarget;
    float match = 0;
    std::vector<NodeSource> nodes;
};

struct HUDSource
{
    std::string canvasName;
    float referenceResolution[2] = {0, 0};
    float match = 0;
    std::vector<NodeSource> nodes;
    SkinCanvasSource skinCanvas;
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
    const std::vector<MissionSource>* missions = nullptr; // the rows of a mission list
    const std::vector<Vector3f>* skins = nullptr;         // the cells of a skin grid, in their colours
    GameFlow* flow = nullptr;                             // the ball's, which "Flow." buttons call
    ThemeManager* themes = nullptr;                       // the tower's, which "Themes." buttons call
};

// The objects the rest of the scene refers to: by their "flowField" (the game flow's labels, panels and
// objects) and by their "screenField".
struct HUDObjects
{
    std::map<std::string, GameObject*> labels, screenFields;
    std::map<std::string, std::vector<GameObject*>> flowObjects;
    GameObject* canvas = nullptr;     // the overlay canvas
    MonoScript* textScript = nullptr; // the labels' script, for labels the rest of the game builds
    GameObject* skinCanvas = nullptr;
};

// The number of objects written; 0 (with the reason logged) when the file is refused or an object cannot
// be made.
int32_t AddHUD(const char* contentFolder, const HUDFiles& files, HUDObjects& out);
