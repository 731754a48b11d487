// Registry changes grouped into one write.
#pragma once

namespace kolv {

// While one is alive, the registry is held by this process (other processes
// wait for it) and the changes any of its threads make are written once, when
// the last one ends. For a series of changes made together, such as setting
// a printer up, which would otherwise rewrite the whole registry each time.
class RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
};

}  // namespace kolv
