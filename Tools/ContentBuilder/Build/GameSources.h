#pragma once
// The game's hand-written sources under Content/Game: the tower's tables and pools (Tower.json), the ring
// shapes (Rings.json), the ball, its world and its camera (Ball.json), the missions (Missions.json), the
// colour themes (Themes.json) and the text table (Strings.csv). Reading checks everything the game would trip over at run time; a refusal
// names the file and the field and fails the build.
#include <string>
#include <vector>

#include "Runtime/Foundation/Math/Vector3.h"

struct RingSource
{
    std::string name;
    float gapCentre = 0; // local yaw of the gap's middle, degrees
    int gap = 0;         // pieces left out
    int danger = 0;      // pieces tagged "Danger", opposite the gap
    std::string tag;     // every piece's tag when given
};

struct TowerSource
{
    static const int kKinds = 4;
    static const int kLevels = 91;
    float startHeight = 0, dragThreshold = 0, dragSensitivity = 0, maxDragDelta = 0;
    std::vector<std::string> pools[kKinds];
    std::vector<int> counts[kKinds];
    std::string finish, rescue, bonus;
};

struct BallSource
{
    float radius = 0;
    Vector3f offset; // from (0, start height, 0)
    float dragAtTop = 0, dragAtBottom = 0, friction = 0, bounciness = 0;
    int unlockMarkers = 0;
    std::vector<int> unlockPrices; // one per marker and one for when every marker is unlocked
    Vector3f gravity;
    float fixedTimestep = 0;
    float cameraOffset = 0, cameraPitch = 0;
    // The ball's looks a player may choose, one per mission and one more (skin 0 is the ball's own look,
    // which its entry colours in the grid); none when the file names none.
    std::vector<Vector3f> skins;
};

struct MissionSource
{
    int kind = 0, target = 0;
    std::string textKey;
};

// A material the build makes: the shader of an existing material and colours by property name.
struct MaterialSource
{
    std::string name;
    std::string base;
    std::vector<std::pair<std::string, std::vector<float>>> colours; // four numbers each
};

struct ThemeSource
{
    MaterialSource main, target2, target3, target4, blendStart, blendEnd;
};

// Themes.json: the shared materials a theme paints, nine palettes of each, and the fever, mirror,
// accent, random-colour and background materials.
struct ThemesSource
{
    static const int kThemes = 9;
    std::string main, target2, target3, target4, blend;
    std::vector<ThemeSource> themes;
    MaterialSource fever, mirror, accent1, accent2, randomSource, background;
    std::vector<MaterialSource> extra; // shared materials the theme names that the material table lacks
};

struct GameSources
{
    int pieces = 0;
    float innerRadius = 0, outerRadius = 0, thickness = 0;
    std::vector<RingSource> rings;
    std::string bonusName, bonusTag;
    float bonusSize = 0;
    TowerSource tower;
    BallSource ball;
    std::vector<MissionSource> missions;
    std::string strings;
    ThemesSource themes;

    const RingSource* FindRing(const std::string& name) const;
};

bool ReadThemes(const char* text, ThemesSource& out);
// Reads and checks every source of the folder; false after logging what is wrong.
bool ReadGameSources(const char* folder, GameSources& out);
// The same checks on sources given as text (file name first in each pair), for the refusal tests.
bool ReadGameSourceTexts(const char* tower, const char* rings, const char* ball, const char* missions, const char* strings, GameSources& out);
