#pragma once
// The game's particle effects on the ball and the ring-pass effect the game spawns: impact (a hemisphere
// burst falling and shrinking on every bounce), break (a larger spinning burst when a ring goes), ring pass
// (a cone burst that removes itself when done) and fever (a looping stirred stream, shown while fever
// lasts). They draw with the particle material.
#include <cstdint>

class ObjectFileWriter;

// Objects written in `level` from firstIdentifier, 0 with the reason logged when the ball, its game flow
// or the particle material is missing.
int32_t AddGameEffects(ObjectFileWriter& level, int64_t firstIdentifier);
