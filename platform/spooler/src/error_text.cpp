// The words for the Win32 codes the spooler and its tools report, so that
// no message shows a bare number.
#include <string>

#include "kspooler.h"
#include "winerror.h"
#include "winspool.h"

namespace kolv {

std::string Win32ErrorText(DWORD e) {
  struct Entry {
    DWORD code;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {ERROR_FILE_NOT_FOUND, "no such value or file"},
      {ERROR_PATH_NOT_FOUND, "the path does not exist"},
      {ERROR_ACCESS_DENIED, "access denied"},
      {ERROR_INVALID_HANDLE, "the handle is not valid"},
      {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
      {ERROR_OUTOFMEMORY, "not enough memory"},
      {ERROR_INVALID_DATA, "the data is not valid"},
      {ERROR_WRITE_FAULT, "the write failed"},
      {ERROR_READ_FAULT, "the read failed"},
      {ERROR_GEN_FAILURE, "the device failed"},
      {ERROR_SHARING_VIOLATION, "the file is in use"},
      {ERROR_NOT_SUPPORTED, "not supported"},
      {ERROR_FILE_EXISTS, "the file exists already"},
      {ERROR_ALREADY_EXISTS, "it exists already"},
      {ERROR_INVALID_PARAMETER, "a value given is not valid"},
      {ERROR_INSUFFICIENT_BUFFER, "the answer is larger than expected"},
      {ERROR_INVALID_NAME, "the name is not a valid Windows name"},
      {ERROR_INVALID_LEVEL, "the information level is not supported"},
      {ERROR_MOD_NOT_FOUND, "the module cannot be found"},
      {ERROR_PROC_NOT_FOUND, "the module lacks an entry point"},
      {ERROR_BUSY, "the printer's port is busy"},
      {ERROR_MORE_DATA, "the value is larger than expected"},
      {ERROR_FILE_CORRUPT, "the printer's store file is damaged"},
      {ERROR_CANCELLED, "cancelled"},
      {ERROR_TIMEOUT, "timed out"},
      {RPC_S_SERVER_UNAVAILABLE, "the spool service does not answer"},
      {RPC_S_CALL_FAILED, "the spool service ended during the call"},
      {ERROR_INVALID_PRINTER_NAME, "no such printer"},
      {ERROR_PRINTER_ALREADY_EXISTS, "the printer exists already"},
      {ERROR_INVALID_PRINTER_COMMAND, "the printer command is not valid"},
      {ERROR_INVALID_DATATYPE, "the data type is not supported (RAW only)"},
      {ERROR_UNKNOWN_PRINTER_DRIVER, "unknown printer driver"},
      {ERROR_UNKNOWN_PORT, "unknown port"},
      {ERROR_INVALID_PRIORITY, "the priority is not valid"},
      {ERROR_INVALID_PRINT_MONITOR, "the print monitor cannot be used"},
      {ERROR_PRINTER_DELETED, "the printer has been deleted"},
      {ERROR_INVALID_PRINTER_STATE, "the printer cannot do that now"},
      {ERROR_NOT_READY, "the printer is not ready"},
      {ERROR_DEVICE_NOT_CONNECTED, "the device is not connected"},
      {ERROR_CONNECTION_REFUSED, "the connection was refused"},
      {ERROR_SPOOL_FILE_NOT_FOUND, "the spool file is missing"},
  };
  for (const Entry& entry : kTexts) {
    if (entry.code == e) return entry.text;
  }
  return "unexpected error (code " + std::to_string(e) + ")";
}

}  // namespace kolv
