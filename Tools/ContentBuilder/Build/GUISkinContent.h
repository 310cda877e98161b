#pragma once
// The default GUI skin of the built-in resources, drawing with the built-in font.
#include <cstdint>

class ObjectFileWriter;

// Writes the skin at its built-in identifier into the file that holds the built-in font (added first);
// how many objects it wrote, 0 on failure.
int32_t AddDefaultGUISkin(ObjectFileWriter& resources);
