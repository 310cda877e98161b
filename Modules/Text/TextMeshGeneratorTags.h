#pragma once
// The rich-text tag parser; the style stack the changes drive is TextFormat.h's.
#include <cstdint>

#include "Modules/Text/TextFormat.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

// One change per recognised tag (a quad adds its own closing change); when the tags do not nest, none.
void ParseRichText(const char16_t* text, int32_t length, dynamic_array<FormatChange>& changes);
