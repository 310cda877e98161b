#pragma once
// Orientation arithmetic: interface orientations 1 portrait, 2 upside down, 3 landscape right, 4 landscape
// left (0 not yet known), their transforms, and what a rotation does to an orientation.
#include "Host/Platform/Geometry.h"

namespace host
{
class View;
class ViewController;
}

// Values above 4 become 1.
int ClampOrientation(int orientation);
int ViewControllerOrientation(const host::ViewController* controller);
host::AffineTransform TransformForOrientation(int orientation);
host::AffineTransform TransformBetweenOrientations(int from, int to);
// The orientation after a right-angle rotation; any other angle is an assertion failure.
int OrientationAfterTransform(int orientation, const host::AffineTransform& transform);
void OrientView(host::ViewController* controller, host::View* view, int orientation);
// The supported-orientation mask of the orientations the engine enables for autorotation.
unsigned EnabledInterfaceOrientationsMask();
