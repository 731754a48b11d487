// A second process for the cache tests: loads a data file's description under
// a root and prints whether this load compiled it.
#include <cstdio>
#include <string>

#include "kroot.h"
#include "model_desc.h"

int main(int argc, char** argv) {
  if (argc != 3 || !KolvSetRoot(argv[1])) {
    return 2;
  }
  std::u16string path(argv[2], argv[2] + std::char_traits<char>::length(argv[2]));
  ModelDesc* desc = LoadOrBuildXpb(path.c_str());
  if (desc == nullptr) {
    return 1;
  }
  std::printf("loadFlags %u sections %u\n", static_cast<unsigned>(desc->loadFlags),
              static_cast<unsigned>(desc->sectionCount));
  GlobalFree(desc);
  return 0;
}
