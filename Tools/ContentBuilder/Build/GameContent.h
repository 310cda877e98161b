#pragma once
// The game as the build writes it, from the sources under Content/Game: the ring prefabs, the finish, the
// rescue ring, the bonus and the splat in the shared assets; the tower builder on the scene's tower, the
// ball with its game flow, and the scene's main camera following it; the prefab singletons and the
// text table in "resources.assets"; the game's tags, gravity and fixed step in the global managers; the HUD
// over the scene, its labels shown by the game flow.
#include <cstdint>

class Font;
class GameObject;
class Object;
class ObjectFileWriter;

struct GameContentFiles
{
    Object* const* managers; // the global managers by slot (the game's tags, gravity, fixed step, scripts, resources)
    ObjectFileWriter& managerAssets; // the game's scripts
    ObjectFileWriter& level;
    ObjectFileWriter& shared;
    ObjectFileWriter& resources;
    GameObject& tower;  // the scene's tower root
    GameObject& camera; // the scene's main camera, which the game makes follow the ball
    Font* font;         // the built-in font the HUD's labels show in
};

// The number of objects written; 0 (with the reason logged) when the sources are refused or an object
// cannot be made.
int32_t AddGameContent(const char* contentFolder, const GameContentFiles& files);

// Whether the build leaves the publisher's kit out (its settings, its start-up and the ad glue): a data
// folder to measure the kit's share of the start-up against. Off by default.
void SetBuildWithoutKit(bool without);
