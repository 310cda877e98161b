#pragma once
// The internal calls of the managed Font and TextGenerator; registered before the managed runtime starts.
void RegisterTextBindings();
