#pragma once
// Shader variants compiled and linked at build time on this machine's OpenGL ES driver (a headless Mesa
// context), through the same program path the player takes, so a variant that cannot run stops the build.
#include <vector>

#include "Tools/ContentBuilder/Build/ShaderContent.h"

// False, with an error naming shader, pass, keywords and the driver's log, when a variant fails. Where no
// OpenGL ES context can be made it warns and answers true.
bool CompileShaderVariantsOnGL(const std::vector<BuiltShaderVariant>& variants);
