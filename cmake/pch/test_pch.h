// The headers most test programs include, precompiled once per build for all
// of them (cmake/Testing.cmake): parsing GoogleTest and the standard library
// was most of each test program's compile time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
