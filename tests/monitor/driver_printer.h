// A printer of the package's KOLVM6Z driver, with the language monitor it
// names and a default DEVMODE of the caller's, added to the spooler: for the
// tests and the benchmarks that host the monitor in their own process.
#pragma once
#include <string>
#include <vector>

#include "winspool.h"

namespace montest {

inline constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3";

// False (with the spooler's last error) when the driver or printer is refused.
inline bool AddDriverPrinter(const std::u16string& name, const std::u16string& port, std::vector<BYTE> dm,
                             const std::u16string& monitor = u"KOLVM6ZLMN.DLL") {
  std::u16string driver = u"Driver " + name, dir = kDriverDir;
  std::u16string path = dir + u"\\KOLVM6ZGI.DLL", data = dir + u"\\KOLVM6Z.INI", ui = dir + u"\\KOLVM6ZUI.DLL";
  std::u16string mon = monitor;
  DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), ui.data(), nullptr, nullptr,
                      mon.data(), nullptr};
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) return false;
  std::u16string n = name, p = port;
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = n.data();
  pi.pPortName = p.data();
  pi.pDriverName = driver.data();
  pi.pDevMode = reinterpret_cast<LPDEVMODEW>(dm.data());
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
  if (h == nullptr) return false;
  ClosePrinter(h);
  return true;
}

}  // namespace montest
