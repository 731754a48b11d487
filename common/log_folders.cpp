// The default log folders: <drive>ProgramData\<vendor>\<model>\logs, on the
// drive of the Windows directory, created on every default settings build.
#include "settings_block.h"

namespace {

constexpr size_t kPathCch = 259;  // every formatted path is limited to this

}  // namespace

void MakeDefaultLogFolder(WORD printerType, LPWSTR folder) {
  const PrinterTypeInfo* type = PrinterTypeOf(printerType);
  WCHAR root[kPathCch] = {};
  WCHAR vendor[kPathCch] = {};
  WCHAR model[kPathCch] = {};
  WCHAR logs[kPathCch] = {};
  UINT n = GetWindowsDirectoryW(root, kPathCch);
  if (n == 0 || n >= kPathCch) {
    root[0] = 0;
  }
  if (lstrlenW(root) > 3) {
    root[3] = 0;  // keep the drive root, such as C:\.
  }
  // ProgramData exists on every installed system; a fresh drive gets it here.
  _snwprintf_s(vendor, kPathCch, _TRUNCATE, u"%wsProgramData", root);
  CreateDirectoryW(vendor, nullptr);
  _snwprintf_s(vendor, kPathCch, _TRUNCATE, u"%wsProgramData\\%ws", root, type->vendorFolder);
  CreateDirectoryW(vendor, nullptr);
  _snwprintf_s(model, kPathCch, _TRUNCATE, u"%ws\\%ws", vendor, type->modelFolder);
  CreateDirectoryW(model, nullptr);
  _snwprintf_s(logs, kPathCch, _TRUNCATE, u"%ws\\logs", model);
  CreateDirectoryW(logs, nullptr);
  // Failures are not reported here: the log writer fails on its own later.
  _snwprintf_s(folder, kPathCch, _TRUNCATE, u"%s\\", logs);
}
