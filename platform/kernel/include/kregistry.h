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

// While one is alive, a batch of this process lets the registry go: the
// changes made so far are written and other processes may read and change it;
// when it ends, the batch holds the registry again and reads what they left.
// For a wait on another process (the spool service) that may need the
// registry to answer: held across the wait, it would wait for us for good.
// Does nothing when no batch is alive.
class RegistryBatchPause {
 public:
  RegistryBatchPause();
  ~RegistryBatchPause();
  RegistryBatchPause(const RegistryBatchPause&) = delete;
  RegistryBatchPause& operator=(const RegistryBatchPause&) = delete;

 private:
  bool paused_ = false;
};

}  // namespace kolv
