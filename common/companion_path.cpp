// Companion modules are found beside the calling module, by its model prefix.
#include "companion_path.h"

#include "wstr.h"

namespace {

constexpr int kModelPrefixLength = 7;

}  // namespace

BOOL CompanionPath(LPCWSTR modulePath, LPCWSTR suffix, LPWSTR out, int cch) {
  if (modulePath == nullptr || suffix == nullptr || out == nullptr || cch <= 0) return FALSE;
  out[0] = 0;
  kolv::WStrCopy(out, static_cast<size_t>(cch), modulePath);  // cut to what fits
  int name = 0;
  for (int i = 0; out[i] != 0; ++i) {
    if (out[i] == u'\\' || out[i] == u'/') name = i + 1;
  }
  int end = name;
  while (end < name + kModelPrefixLength && out[end] != 0) ++end;
  out[end] = 0;
  return kolv::WStrAppend(out, static_cast<size_t>(cch), suffix) ? TRUE : FALSE;
}
