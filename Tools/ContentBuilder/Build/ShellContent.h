#pragma once
// The shell's share of the built data: the "ShellProbe" game object in the first scene.
#include <cstdint>

class ObjectFileWriter;

// Its script among the managers' assets, the game object with the probe in the scene; the objects written
// (0 on failure).
int32_t AddShellProbe(ObjectFileWriter& managerAssets, ObjectFileWriter& level);
