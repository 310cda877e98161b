#pragma once
// The text that identifies this build in logs and start-up output: the version (year.minor.patch, a
// release letter and a build number), a blank and the 12-digit source revision in parentheses.
const char* GetEngineVersion();
// The version alone, without the revision: what scripts read as the engine's version.
const char* GetEngineVersionNumber();
