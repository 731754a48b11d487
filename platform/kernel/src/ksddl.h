// The host form of a security descriptor (shared by the descriptor parser and
// the folder calls).
#pragma once

#include "windef.h"

namespace kolv {

inline constexpr char kHostSecurityMagic[8] = {'K', 'O', 'L', 'V', 'S', 'D', '0', '1'};

struct HostSecurity {
  char magic[8];
  bool ownerOnly;
};

// The descriptor of attributes when it is one of ours, else NULL (default security).
const HostSecurity* HostSecurityOf(const SECURITY_ATTRIBUTES* attributes);

}  // namespace kolv
