// A second process for the cache tests: loads a data file's description under
// a root and prints whether this load compiled it. With a mode it takes part
// in a crowd instead: it waits until the FIFO it is given opens (so all start
// together), then "load" loads the description with both loaders and
// "upgrade" deletes the cache as a printer upgrade does; exit 0 when every
// load answered a whole description.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kroot.h"
#include "model_desc.h"

namespace {

bool Whole(ModelDesc* desc) {
  if (desc == nullptr) {
    return false;
  }
  DWORD sections = 0;
  for (ModelSection* s = ModelFirstSection(desc); s != nullptr; s = ModelNextSection(s)) {
    ++sections;
  }
  bool whole = sections == 22 && desc->sectionCount == 22 && FindSection(desc, SECTION_DEVICE) != nullptr;
  GlobalFree(desc);
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 5) || !KolvSetRoot(argv[1])) {
    return 2;
  }
  std::u16string path(argv[2], argv[2] + std::char_traits<char>::length(argv[2]));
  if (argc == 5) {
    int gate = open(argv[4], O_RDONLY);  // blocks until the test opens it for writing
    if (gate < 0) {
      return 2;
    }
    close(gate);
    if (std::strcmp(argv[3], "upgrade") == 0) {
      WCHAR cache[MAX_PATH];
      if (!MakeCachePath(cache, path.c_str())) {
        return 2;
      }
      for (int i = 0; i < 3; ++i) {
        DeleteFileW(cache);  // present or not, as the printer upgrade does
        usleep(200);
      }
      return 0;
    }
    for (int i = 0; i < 4; ++i) {
      if (!Whole(i % 2 == 0 ? LoadModelDesc(path.c_str()) : LoadOrBuildXpb(path.c_str()))) {
        std::fprintf(stderr, "load %d answered no whole description\n", i);
        return 1;
      }
    }
    return 0;
  }
  ModelDesc* desc = LoadOrBuildXpb(path.c_str());
  if (desc == nullptr) {
    return 1;
  }
  std::printf("loadFlags %u sections %u\n", static_cast<unsigned>(desc->loadFlags),
              static_cast<unsigned>(desc->sectionCount));
  GlobalFree(desc);
  return 0;
}
