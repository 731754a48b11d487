#include "printer_devmode.h"

#include "heapapi.h"
#include "model_desc.h"
#include "private_devmode.h"
#include "settings_block.h"

namespace spooltool {

bool DataFileDevmode(const std::u16string& dataFile, const std::u16string& printerName, std::vector<BYTE>* devmode) {
  ModelDesc* desc = LoadModelDesc(dataFile.c_str());
  if (desc == nullptr) return false;
  SettingsBlock* settings = DefaultSettingsBlock(nullptr, desc);
  devmode->assign(PRIVATE_DEVMODE_SIZE, 0);
  const bool ok = settings != nullptr && DefaultDevmode(reinterpret_cast<DEVMODEW*>(devmode->data()),
                                                        printerName.c_str(), settings, desc, nullptr);
  if (settings != nullptr) GlobalFree(settings);
  GlobalFree(desc);
  return ok;
}

}  // namespace spooltool
