// xpbbuild ROOT WINDOWS-PATH...: compiles each driver data file under the root
// into its .XPB cache (or leaves a fresh valid cache as it is).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fileapi.h"
#include "kroot.h"
#include "model_desc.h"
#include "winnls.h"

namespace {

constexpr char kUsage[] =
    "usage: xpbbuild ROOT 'C:\\path\\MODEL.INI'...\n"
    "  compiles each driver data file (a Windows path under the folder ROOT) into the .XPB\n"
    "  cache beside it and prints the cache's path; exit 1 when one does not compile\n";

// An argument as a message shows it: control characters as \xNN.
std::string Shown(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Bytes below 0x20 and DEL (0x7F) become \x and two hex digits, e.g. a tab shows as \x09.
    // Bytes from 0x80 up pass through unchanged.
    if (*p < 0x20 || *p == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the sole argument.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Missing arguments exit with 2, which keeps them apart from the 1 returned when a data file
  // fails.
  if (argc < 3) {
    std::fprintf(stderr, "xpbbuild: %s\n%s", argc < 2 ? "ROOT is required" : "a data file is required", kUsage);
    return 2;
  }
  struct stat st;
  // Short-circuit evaluation means KolvSetRoot runs only after stat has confirmed a directory.
  if (stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode) || !KolvSetRoot(argv[1])) {
    std::fprintf(stderr, "xpbbuild: the root %s is not a folder\n", Shown(argv[1]).c_str());
    return 2;
  }
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    WCHAR path[MAX_PATH];
    // MAX_PATH includes the terminator, so conversion fails for anything longer than 259 UTF-16
    // units.
    const bool named = MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, path, MAX_PATH) != 0;
    const DWORD attributes = named ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    // Only the first reason that applies is reported. Compilation is tried only for a path that
    // exists and is not a folder.
    const char* why = !named                                          ? "is not a Windows path of up to 259 characters"
                      : attributes == INVALID_FILE_ATTRIBUTES         ? "does not exist under the root"
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "is a folder, not a data file"
                      : !CheckModelDesc(path)                         ? "does not compile"
                                                                      : nullptr;
    if (why != nullptr) {
      std::fprintf(stderr, "xpbbuild: %s %s\n", Shown(argv[i]).c_str(), why);
      // A failing argument is counted, and the remaining arguments are still processed.
      ++failures;
      continue;
    }
    WCHAR cache[MAX_PATH];
    char narrow[MAX_PATH * 3];
    // At most three UTF-8 bytes per UTF-16 unit, so narrow holds any cache path. The path is
    // printed only when it can be made and converted; if not, nothing is printed and the file
    // still counts as a success.
    if (MakeCachePath(cache, path) && WideCharToMultiByte(CP_UTF8, 0, cache, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
      std::printf("  %s\n", narrow);
    }
  }
  return failures == 0 ? 0 : 1;
}
