#pragma once
// OpenGL ES 3.2 with the extensions header, and the EAGL-shaped contexts and layers the shell renders
// through. Engine code includes this in place of the platform's OpenGL ES headers.
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

#include "Host/GL/EAGL.h"
#include "Host/GL/GLThreadCheck.h"
