#pragma once
// The built-in font of the default resources: a dynamic "Arial.ttf" over Liberation Sans, its material on
// the font shader and its empty glyph texture.
#include <cstdint>

class ObjectFileWriter;

// The font's identifier in the built-in resource file.
inline constexpr int64_t kBuiltinFontLocalID = 10102;

// Writes the four objects at the built-in table's identifiers; how many it wrote, 0 on failure.
int32_t AddBuiltinFont(ObjectFileWriter& resources);
