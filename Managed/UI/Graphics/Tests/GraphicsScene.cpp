/*
 * Describes the tests' plain graphic to the managed runtime, with its constructor.
 */
#include "Managed/UI/Graphics/Tests/GraphicsScene.h"

namespace GraphicsTests
{
MR_DESCRIBE(Box, "TestScripts.dll", "GraphicsTests") { MR_CTOR(); }
} // namespace GraphicsTests
