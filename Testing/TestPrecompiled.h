// Precompiled once for every test executable: the test framework and the standard headers most tests use
// cost more to parse than most test files do to compile. Only system headers belong here, so that an
// engine change never invalidates it, and each test file still includes what it uses (a build with
// -DORVIX_PCH=OFF checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
