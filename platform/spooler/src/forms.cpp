// Forms: the paper names every printer of the machine shares.
#include "errhandlingapi.h"
#include "kutf.h"
#include "spooler.h"
#include "winerror.h"
#include "wstr.h"

using namespace kolv::spool;

BOOL WINAPI EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("EnumFormsW", u"", "", ERROR_INVALID_HANDLE);
  if (pcbNeeded == nullptr || pcReturned == nullptr) return Finish("EnumFormsW", h->name, "", ERROR_INVALID_PARAMETER);
  *pcReturned = 0;
  if (Level != 1) return Finish("EnumFormsW", h->name, "", ERROR_INVALID_LEVEL);
  std::vector<FormRec> forms;
  const DWORD e = LoadForms(&forms);
  if (e != ERROR_SUCCESS) return Finish("EnumFormsW", h->name, "", e);
  Packer p(pForm, cbBuf, forms.size() * sizeof(FORM_INFO_1W));
  std::vector<FORM_INFO_1W> infos(forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    const FormRec& f = forms[i];
    infos[i] = FORM_INFO_1W{f.flags, p.Text(f.name), {f.cx, f.cy}, {f.left, f.top, f.right, f.bottom}};
  }
  *pcbNeeded = p.Needed();
  if (!p.Fits()) return Finish("EnumFormsW", h->name, "", ERROR_INSUFFICIENT_BUFFER);
  if (!infos.empty()) std::memcpy(pForm, infos.data(), infos.size() * sizeof(FORM_INFO_1W));
  *pcReturned = static_cast<DWORD>(forms.size());
  return Finish("EnumFormsW", h->name, "count=" + std::to_string(forms.size()), ERROR_SUCCESS);
}

BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("AddFormW", u"", "", ERROR_INVALID_HANDLE);
  if (Level != 1 || pForm == nullptr) return Finish("AddFormW", h->name, "", ERROR_INVALID_LEVEL);
  const auto* info = reinterpret_cast<const FORM_INFO_1W*>(pForm);
  const std::u16string name = info->pName ? info->pName : u"";
  const std::string detail = kolv::Utf16ToUtf8(name);
  if (!HasAdminRight(*h)) return Finish("AddFormW", h->name, detail, ERROR_ACCESS_DENIED);
  if (name.empty() || name.size() >= 64) return Finish("AddFormW", h->name, detail, ERROR_INVALID_FORM_NAME);
  if (info->Size.cx <= 0 || info->Size.cy <= 0) return Finish("AddFormW", h->name, detail, ERROR_INVALID_FORM_SIZE);
  const DWORD e = UpdateForms([&](std::vector<FormRec>& forms) {
    for (const auto& f : forms) {
      if (kolv::WStrEqualNoCase(f.name, name)) return DWORD{ERROR_FILE_EXISTS};
    }
    const RECTL& a = info->ImageableArea;
    forms.push_back(FormRec{name, FORM_USER, info->Size.cx, info->Size.cy, a.left, a.top, a.right, a.bottom});
    return DWORD{ERROR_SUCCESS};
  });
  return Finish("AddFormW", h->name, detail, e);
}

BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("DeleteFormW", u"", "", ERROR_INVALID_HANDLE);
  const std::string detail = kolv::Utf16ToUtf8(pFormName ? pFormName : u"");
  if (!HasAdminRight(*h)) return Finish("DeleteFormW", h->name, detail, ERROR_ACCESS_DENIED);
  if (pFormName == nullptr) return Finish("DeleteFormW", h->name, detail, ERROR_INVALID_FORM_NAME);
  const DWORD e = UpdateForms([&](std::vector<FormRec>& forms) {
    for (auto it = forms.begin(); it != forms.end(); ++it) {
      if (kolv::WStrEqualNoCase(it->name, pFormName)) {
        if (it->flags == FORM_BUILTIN) return DWORD{ERROR_INVALID_PARAMETER};
        forms.erase(it);
        return DWORD{ERROR_SUCCESS};
      }
    }
    return DWORD{ERROR_INVALID_FORM_NAME};
  });
  return Finish("DeleteFormW", h->name, detail, e);
}
