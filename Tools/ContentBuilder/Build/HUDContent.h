#pragma once
// The game's screens over the tower, from Content/Game/HUD.json: an event system with its standalone input
// module, and an overlay canvas with a graphic raycaster and a canvas scaler whose children (images and
// labels, in drawing order) the file describes. A label may name the game flow's field that shows through it.
#include <cstdint>
#include <map>
#include <string>

class Font;
class GameObject;
class MonoManager;
class ObjectFileWriter;

struct HUDFiles
{
    ObjectFileWriter& managerAssets; // the UI scripts
    int64_t firstScriptIdentifier;
    ObjectFileWriter& level;
    int64_t firstIdentifier;
    MonoManager* scripting; // lists the scripts; may be null
    Font* font;             // every label's font
};

// The number of objects written, with the objects named by a "flowField" in labels; 0 (with the reason
// logged) when the file is refused or an object cannot be made.
int32_t AddHUD(const char* contentFolder, const HUDFiles& files, std::map<std::string, GameObject*>& labels);
