#pragma once
// The shared capture of reported messages lives with the test main.
#include "Testing/LogCapture.h"
