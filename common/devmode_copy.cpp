// Copying a DEVMODE between versions and sizes: the public part as far as
// both layouts hold it, then the private bytes behind each public part.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "private_devmode.h"

namespace {

// dmSpecVersion, dmDriverVersion, dmSize and dmDriverExtra end here.
constexpr WORD kHeaderEnd = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);

WORD SpecVersionOfSize(WORD size, WORD own) {
  switch (size) {
    case 188: return 0x320;
    case 212: return 0x400;
    case 220: return 0x401;
    default: return own;
  }
}

}  // namespace

LONG CopyDevmode(const DEVMODEW* source, DEVMODEW* destination) {
  if (NullOrSentinel(source) || NullOrSentinel(destination)) {
    return -1;
  }
  const WORD srcSize = source->dmSize;
  if (srcSize != 188 && srcSize != 212 && srcSize != 220 && source->dmSpecVersion == 0) {
    return -1;
  }
  const WORD dstSize = destination->dmSize;
  // A public part that ends before the sizes restored below would have the
  // private bytes land on them.
  if (dstSize < kHeaderEnd) {
    return -1;
  }
  const WORD spec = SpecVersionOfSize(dstSize, destination->dmSpecVersion);
  if (spec == 0) {
    return -1;
  }
  const WORD driverVersion = destination->dmDriverVersion;
  const WORD dstExtra = destination->dmDriverExtra;
  const WORD srcExtra = source->dmDriverExtra;
  const size_t publicBytes = std::min(srcSize, dstSize);
  auto* dst = reinterpret_cast<BYTE*>(destination);
  const auto* src = reinterpret_cast<const BYTE*>(source);
  std::memmove(dst, src, publicBytes);
  destination->dmDriverVersion = driverVersion;
  destination->dmSize = dstSize;
  destination->dmDriverExtra = dstExtra;
  destination->dmSpecVersion = spec;
  const size_t privateBytes = std::min(srcExtra, dstExtra);
  std::memmove(dst + dstSize, src + srcSize, privateBytes);
  return static_cast<LONG>(publicBytes + privateBytes);
}
