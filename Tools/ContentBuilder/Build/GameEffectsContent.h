#pragma once
// The game's particle effects on the ball and the ring-pass effect the game spawns: impact (a hemisphere
// burst falling and shrinking on every bounce), break (a larger spinning burst when a ring goes), ring pass
// (a cone burst that removes itself when done), fever (a looping stirred stream, shown while fever lasts),
// the screens' progress marker (sparks where the progress bar has reached, riding with the camera) and the
// celebration's confetti prefab. They draw with the particle material.
#include <cstdint>

class GameObject;
class ObjectFileWriter;

// Objects written in `level` and (the confetti prefab the celebration copies) in `shared`, each from
// firstIdentifier; 0 with the reason logged when the ball, its game flow or the particle material is missing.
int32_t AddGameEffects(ObjectFileWriter& level, ObjectFileWriter& shared, int64_t firstIdentifier, GameObject& camera);
