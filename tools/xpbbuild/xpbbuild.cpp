// xpbbuild ROOT WINDOWS-PATH...: compiles each driver data file under the root
// into its .XPB cache (or leaves a fresh valid cache as it is).
#include <cstdio>
#include <string>

#include "kroot.h"
#include "model_desc.h"
#include "winnls.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xpbbuild ROOT 'C:\\path\\MODEL.INI'...\n");
    return 2;
  }
  if (!KolvSetRoot(argv[1])) {
    std::fprintf(stderr, "xpbbuild: cannot use root %s\n", argv[1]);
    return 2;
  }
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    WCHAR path[MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, path, MAX_PATH) == 0 || !CheckModelDesc(path)) {
      std::fprintf(stderr, "xpbbuild: %s does not compile\n", argv[i]);
      ++failures;
      continue;
    }
    WCHAR cache[MAX_PATH];
    char narrow[MAX_PATH * 3];
    if (MakeCachePath(cache, path) && WideCharToMultiByte(CP_UTF8, 0, cache, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
      std::printf("  %s\n", narrow);
    }
  }
  return failures == 0 ? 0 : 1;
}
