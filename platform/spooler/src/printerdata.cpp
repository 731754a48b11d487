// Printer data. The values live in the printer's store file; every change is
// written through to the printer's PrinterDriverData registry key under the
// same lock, so code that reads that key (the language monitor) sees the
// values SetPrinterDataW stored. A name that is not stored is a question for
// the port side.
#include "errhandlingapi.h"
#include "kfault.h"
#include "kutf.h"
#include "spooler.h"
#include "winerror.h"
#include "winreg.h"
#include "wstr.h"

namespace kolv::spool {
// Defined in printers.cpp. It names the HKLM key that holds the printer-data values.
std::u16string DriverDataKey(std::u16string_view printer);
namespace {

// Case-insensitive linear search; the first match wins. This overload hands back a mutable value
// to update in place.
DataValue* Find(PrinterRec& rec, LPCWSTR name) {
  for (auto& v : rec.data) {
    if (WStrEqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// Same search for a const record, used when reading through a shared snapshot.
const DataValue* Find(const PrinterRec& rec, LPCWSTR name) {
  for (const auto& v : rec.data) {
    if (WStrEqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// Creates the key if it is missing. A null value deletes the name, and a name already absent
// counts as success, so deleting twice does not fail.
DWORD WriteThrough(std::u16string_view printer, LPCWSTR name, const DataValue* value) {
  HKEY key;
  LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, DriverDataKey(printer).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
  if (value != nullptr) {
    e = RegSetValueExW(key, name, 0, value->type, value->bytes.data(), static_cast<DWORD>(value->bytes.size()));
  } else {
    e = RegDeleteValueW(key, name);
    if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return static_cast<DWORD>(e);
}

DWORD Done(const char* call, std::u16string_view printer, LPCWSTR name, const std::string& more, DWORD e) {
  // These calls return the error code itself rather than a BOOL with last error. The journal
  // detail is the value name followed by the extra text.
  Record(call, printer, Utf16ToUtf8(name ? name : u"") + more, e == ERROR_SUCCESS, e);
  return e;
}

}  // namespace
}  // namespace kolv::spool

using namespace kolv::spool;

// Looks in the stored record first. Only a name absent there is passed to the port side, whose
// result goes back unchanged.
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Done("GetPrinterDataW", u"", pValueName, "", ERROR_INVALID_HANDLE);
  if (pValueName == nullptr || pcbNeeded == nullptr)
    return Done("GetPrinterDataW", h->name, pValueName, "", ERROR_INVALID_PARAMETER);
  PrinterRecPtr rec;
  DWORD e = LoadPrinterShared(h->name, &rec);
  if (e != ERROR_SUCCESS) return Done("GetPrinterDataW", h->name, pValueName, "", e);
  const DataValue* v = Find(*rec, pValueName);
  if (v == nullptr) {
    e = PortGetPrinterData(h->name, pValueName, pType, pData, nSize, pcbNeeded);
    return Done("GetPrinterDataW", h->name, pValueName, " port", e);
  }
  *pcbNeeded = static_cast<DWORD>(v->bytes.size());
  if (pType != nullptr) *pType = v->type;
  // pData may be null only for an empty value. For example, a 0-byte value with nSize 0 succeeds.
  if (nSize < v->bytes.size() || (pData == nullptr && !v->bytes.empty()))
    return Done("GetPrinterDataW", h->name, pValueName, "", ERROR_MORE_DATA);
  if (!v->bytes.empty()) std::memcpy(pData, v->bytes.data(), v->bytes.size());
  return Done("GetPrinterDataW", h->name, pValueName, "", ERROR_SUCCESS);
}

DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Done("SetPrinterDataW", u"", pValueName, "", ERROR_INVALID_HANDLE);
  // The journal detail gets type and size, and the number itself when a 4-byte REG_DWORD is given.
  std::string more = " type=" + std::to_string(Type) + " size=" + std::to_string(cbData);
  if (Type == REG_DWORD && cbData == 4 && pData != nullptr) {
    DWORD v;
    std::memcpy(&v, pData, 4);
    more += " value=" + std::to_string(v);
  }
  if (pValueName == nullptr || (pData == nullptr && cbData != 0))
    return Done("SetPrinterDataW", h->name, pValueName, more, ERROR_INVALID_PARAMETER);
  if (!HasAdminRight(*h)) return Done("SetPrinterDataW", h->name, pValueName, more, ERROR_ACCESS_DENIED);
  // When the fault site is armed the call fails as if out of memory, before anything is written.
  if (kolv::FaultCheck(kolv::kFaultSetPrinterData))
    return Done("SetPrinterDataW", h->name, pValueName, more, ERROR_NOT_ENOUGH_MEMORY);
  DataValue value{pValueName, Type, std::vector<BYTE>(pData, pData + cbData)};
  // The registry is written first, inside the printer's update. If that fails the lambda returns
  // the registry error before it touches the record, so the key never misses a value the record
  // gained.
  const DWORD e = UpdatePrinter(h->name, [&](PrinterRec& rec) {
    const DWORD w = WriteThrough(rec.name, pValueName, &value);
    if (w != ERROR_SUCCESS) return w;
    if (DataValue* old = Find(rec, pValueName)) {
      old->type = value.type;
      old->bytes = value.bytes;
    } else {
      rec.data.push_back(value);
    }
    return DWORD{ERROR_SUCCESS};
  });
  return Done("SetPrinterDataW", h->name, pValueName, more, e);
}

DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Done("DeletePrinterDataW", u"", pValueName, "", ERROR_INVALID_HANDLE);
  if (pValueName == nullptr) return Done("DeletePrinterDataW", h->name, pValueName, "", ERROR_INVALID_PARAMETER);
  if (!HasAdminRight(*h)) return Done("DeletePrinterDataW", h->name, pValueName, "", ERROR_ACCESS_DENIED);
  // Only a name present in the store is deleted from the registry, and the registry goes first. An
  // absent name gives ERROR_FILE_NOT_FOUND and leaves the key as it is.
  const DWORD e = UpdatePrinter(h->name, [&](PrinterRec& rec) {
    for (auto it = rec.data.begin(); it != rec.data.end(); ++it) {
      if (kolv::WStrEqualNoCase(it->name, pValueName)) {
        const DWORD w = WriteThrough(rec.name, pValueName, nullptr);
        if (w != ERROR_SUCCESS) return w;
        rec.data.erase(it);
        return DWORD{ERROR_SUCCESS};
      }
    }
    return DWORD{ERROR_FILE_NOT_FOUND};
  });
  return Done("DeletePrinterDataW", h->name, pValueName, "", e);
}
