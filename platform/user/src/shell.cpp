// Message boxes, beeps, system colours, bitmaps from resources, the
// clipboard and the folder browser. Boxes and the browser ask the person at
// the dialog; without one they are faults.
#include <fileapi.h>
#include <heapapi.h>
#include <kutf.h>
#include <libloaderapi.h>
#include <shlobj.h>
#include <wingdi.h>
#include <winnls.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "user.h"

namespace kolv::user {
namespace {

// Counts MessageBeep calls; read through Beeps.
int g_beeps = 0;
// Called after each MessageBoxW with the caption, text and final answer.
std::function<void(std::u16string_view, std::u16string_view, int)> g_onBox;

struct Clipboard {
  bool open = false;
  std::map<UINT, std::vector<BYTE>> data;
  // One handle per format from GetClipboardData; a later request for the same format frees the
  // previous one.
  std::map<UINT, HGLOBAL> handedOut;  // freed when the contents change
};
Clipboard& Clip() {
  static auto* c = new Clipboard;
  return *c;
}

// Frees every handle given out, so handles that callers still hold become invalid.
void ForgetHandedOut() {
  for (auto& [f, h] : Clip().handedOut) GlobalFree(h);
  Clip().handedOut.clear();
}

// The buttons of a box type; the first is the default, `cancel` what closing it answers.
struct BoxButtons {
  std::vector<int> ids;
  int cancel;
};
// Unknown type values fall back to a single OK button. For example, MB_YESNO makes closing the box
// answer IDNO, and MB_ABORTRETRYIGNORE makes it answer IDABORT.
BoxButtons ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, IDCANCEL}, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, IDRETRY, IDIGNORE}, IDABORT};
    case MB_YESNOCANCEL: return {{IDYES, IDNO, IDCANCEL}, IDCANCEL};
    case MB_YESNO: return {{IDYES, IDNO}, IDNO};
    case MB_RETRYCANCEL: return {{IDRETRY, IDCANCEL}, IDCANCEL};
  }
  return {{IDOK}, IDOK};
}

}  // namespace

int Beeps() { return g_beeps; }

void OnBoxShown(std::function<void(std::u16string_view, std::u16string_view, int)> fn) { g_onBox = std::move(fn); }

// Unicode text is preferred; both forms are cut at the first NUL, and an odd trailing byte is
// dropped by the size/2. CF_TEXT is converted through the ANSI code page.
bool ClipboardText(std::u16string* text) {
  auto& d = Clip().data;
  if (auto it = d.find(CF_UNICODETEXT); it != d.end()) {
    const auto& b = it->second;
    text->assign(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
    if (const size_t z = text->find(u'\0'); z != std::u16string::npos) text->resize(z);
    return true;
  }
  if (auto it = d.find(CF_TEXT); it != d.end()) {
    std::string a(reinterpret_cast<const char*>(it->second.data()), it->second.size());
    if (const size_t z = a.find('\0'); z != std::string::npos) a.resize(z);
    const int n = MultiByteToWideChar(CP_ACP, 0, a.data(), int(a.size()), nullptr, 0);
    text->assign(size_t(std::max(0, n)), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, a.data(), int(a.size()), text->data(), n);
    return true;
  }
  return false;
}

// Replaces all formats with one NUL-terminated Unicode copy, without needing the clipboard to be
// open.
void SetClipboardText(std::u16string_view text) {
  ForgetHandedOut();
  Clip().data.clear();
  std::vector<BYTE> b((text.size() + 1) * 2, 0);
  std::memcpy(b.data(), text.data(), text.size() * 2);
  Clip().data[CF_UNICODETEXT] = std::move(b);
}

}  // namespace kolv::user

using namespace kolv::user;

// The sound type is ignored; only the count changes.
WINUSERAPI BOOL WINAPI MessageBeep(UINT) {
  ++g_beeps;
  return TRUE;
}

WINUSERAPI int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const std::u16string text = lpText ? lpText : u"";
  const std::u16string caption = lpCaption ? lpCaption : u"Error";
  const BoxButtons buttons = ButtonsOf(uType);
  // The box's closing answer is also what a fault, or an already-faulted run, returns.
  int answer = buttons.cancel;
  // The control that had the focus has it again once the box is gone.
  HWND focus = GetFocus();
  if (!Faulted()) {
    Person* p = CurrentPerson();
    if (!p) {
      Fault("message box \"" + kolv::Utf16ToUtf8(text) + "\" with no person to answer it");
    } else {
      answer = p->AnswerBox(hWnd, text, caption, uType);
      // An answer naming a button the box does not have is a fault, and the box then answers with
      // its cancel button.
      if (!Faulted() && std::find(buttons.ids.begin(), buttons.ids.end(), answer) == buttons.ids.end()) {
        Fault("message box \"" + kolv::Utf16ToUtf8(text) + "\" has no such button");
      }
      if (Faulted()) answer = buttons.cancel;
    }
  }
  // The hook sees the final answer on every path, faults included.
  if (g_onBox) g_onBox(caption, text, answer);
  // Focus is restored only if the window that had it still exists.
  if (focus != nullptr && IsWindow(focus) && GetFocus() != focus) SetFocus(focus);
  return answer;
}

WINUSERAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  auto wide = [](LPCSTR s) {
    std::u16string w;
    if (!s) return w;
    // n counts the terminator; max(1, n) keeps one character when conversion fails so the resize
    // below cannot underflow. For "OK", n is 3 and the result is 2 characters long.
    const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    w.assign(size_t(std::max(1, n)), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
  };
  const std::u16string t = wide(lpText), c = wide(lpCaption);
  // A null caption stays null so MessageBoxW applies its own default.
  return MessageBoxW(hWnd, t.c_str(), lpCaption ? c.c_str() : nullptr, uType);
}

// A fixed palette; indices not listed here answer 0, which is black.
WINUSERAPI DWORD WINAPI GetSysColor(int nIndex) {
  switch (nIndex) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
  }
  return 0;
}

WINUSERAPI HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  // The same checked loader serves RT_ICON resources.
  return kolv::user::LoadPackedDib(hInstance, lpBitmapName, RT_BITMAP, nullptr);
}

HBITMAP kolv::user::LoadPackedDib(HINSTANCE hInstance, LPCWSTR name, LPCWSTR type, SIZE* sizeOut) {
  HRSRC r = FindResourceW(hInstance, name, type);
  if (!r) return nullptr;
  const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, r)));
  const DWORD size = SizeofResource(hInstance, r);
  BITMAPINFOHEADER h;
  if (!p || size < sizeof h) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::memcpy(&h, p, sizeof h);
  // Accepts only uncompressed or bit-field DIBs with one plane, a common bit depth, a positive
  // width and a nonzero height, and no side larger than 0x4000.
  const bool ok = h.biSize >= sizeof h && h.biWidth > 0 && h.biHeight != 0 && h.biWidth <= 0x4000 &&
                  std::abs(h.biHeight) <= 0x4000 && h.biPlanes == 1 &&
                  (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24 ||
                   h.biBitCount == 32) &&
                  (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS);
  if (!ok) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Palettes are capped at 256 entries. An 8-bit DIB with biClrUsed 0 has 256 colours, so head is
  // 40 + 1024 = 1064.
  size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount)) : h.biClrUsed;
  if (colours > 256) colours = 256;
  const size_t head = h.biSize + (h.biCompression == BI_BITFIELDS ? 12 : 0) + colours * 4;
  // Rows round up to 4 bytes: 10 pixels at 24 bits is 30 bytes, stored as 32.
  const size_t stride = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  const size_t bitsSize = stride * size_t(std::abs(h.biHeight));
  // head is compared with size first, so the subtraction below cannot wrap around.
  if (head > size || bitsSize > size - head) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // At least a whole BITMAPINFO, zero-filled, even when the header has no colour table.
  std::vector<BYTE> info(std::max(head, sizeof(BITMAPINFO)), 0);
  std::memcpy(info.data(), p, head);
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits,
                                nullptr, 0);
  if (!bm || !bits) return nullptr;
  std::memcpy(bits, p + head, bitsSize);
  // The reported height is positive for both bottom-up and top-down DIBs.
  if (sizeOut) *sizeOut = SIZE{h.biWidth, std::abs(h.biHeight)};
  return bm;
}

WINUSERAPI BOOL WINAPI OpenClipboard(HWND) {
  // Only one open at a time, whatever the owner is; a second open fails even from the same window.
  if (Clip().open) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Clip().open = true;
  return TRUE;
}

WINUSERAPI BOOL WINAPI CloseClipboard(void) {
  if (!Clip().open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  Clip().open = false;
  return TRUE;
}

WINUSERAPI BOOL WINAPI EmptyClipboard(void) {
  if (!Clip().open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  ForgetHandedOut();
  Clip().data.clear();
  return TRUE;
}

WINUSERAPI HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
  if (!Clip().open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // A null handle is rejected, so delayed rendering is not available.
  const void* p = hMem ? GlobalLock(hMem) : nullptr;
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SIZE_T n = GlobalSize(hMem);
  // Copies the whole block as GlobalSize reports it, replacing only this format's earlier data.
  Clip().data[uFormat].assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  GlobalUnlock(hMem);
  // The clipboard owns the memory from now on.
  GlobalFree(hMem);
  return hMem;
}

WINUSERAPI HANDLE WINAPI GetClipboardData(UINT uFormat) {
  if (!Clip().open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  std::vector<BYTE> bytes;
  auto& d = Clip().data;
  // An exact format comes first; otherwise either text format is produced from the other one.
  if (auto it = d.find(uFormat); it != d.end()) {
    bytes = it->second;
  } else if (uFormat == CF_TEXT || uFormat == CF_UNICODETEXT) {
    std::u16string t;
    if (!ClipboardText(&t)) return nullptr;
    if (uFormat == CF_UNICODETEXT) {
      bytes.assign((t.size() + 1) * 2, 0);
      std::memcpy(bytes.data(), t.data(), t.size() * 2);
    } else {
      const int n = WideCharToMultiByte(CP_ACP, 0, t.data(), int(t.size()), nullptr, 0, nullptr, nullptr);
      // CF_TEXT gets a terminating NUL after the converted bytes.
      bytes.assign(size_t(std::max(0, n)) + 1, 0);
      if (n > 0) WideCharToMultiByte(CP_ACP, 0, t.data(), int(t.size()), reinterpret_cast<LPSTR>(bytes.data()), n, nullptr, nullptr);
    }
  } else {
    return nullptr;
  }
  if (auto old = Clip().handedOut.find(uFormat); old != Clip().handedOut.end()) GlobalFree(old->second);
  // Each call returns a new block of at least one byte; the block this format received last time
  // is freed.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(1, bytes.size()));
  if (!h) return nullptr;
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  Clip().handedOut[uFormat] = h;
  return h;
}

// Works whether the clipboard is open or not; a text format counts as available when either text
// format is stored.
WINUSERAPI BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  auto& d = Clip().data;
  if (d.count(format)) return TRUE;
  return (format == CF_TEXT || format == CF_UNICODETEXT) && (d.count(CF_TEXT) || d.count(CF_UNICODETEXT));
}

// An item list here is the folder's Windows path, NUL-terminated.
WINUSERAPI PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
  // After a fault nothing more is asked and the call returns null.
  if (!lpbi || Faulted()) return nullptr;
  Person* p = CurrentPerson();
  if (!p) {
    Fault("folder browser with no person to answer it");
    return nullptr;
  }
  std::u16string folder;
  if (!p->ChooseFolder(lpbi->lpszTitle ? lpbi->lpszTitle : u"", &folder) || Faulted()) return nullptr;
  const DWORD attr = GetFileAttributesW(folder.c_str());
  // The chosen path must be an existing directory shorter than MAX_PATH characters; anything else
  // is a fault.
  if (folder.size() >= MAX_PATH || attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    Fault("the folder browser cannot choose " + kolv::Utf16ToUtf8(folder) + ": no such folder");
    return nullptr;
  }
  if (lpbi->pszDisplayName) {
    const size_t cut = folder.find_last_of(u'\\');
    // The last path component, for example "Logs" from "C:\Data\Logs"; a path that ends in a
    // backslash, such as "C:\", is given whole.
    const std::u16string name = cut == std::u16string::npos || cut + 1 == folder.size() ? folder : folder.substr(cut + 1);
    CopyOut(name, lpbi->pszDisplayName, MAX_PATH);
  }
  // Zeroed so the path is NUL-terminated; CoTaskMemFree below frees it with std::free.
  auto* pidl = static_cast<char16_t*>(std::calloc(folder.size() + 1, sizeof(char16_t)));
  if (!pidl) return nullptr;
  std::memcpy(pidl, folder.data(), folder.size() * 2);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(pidl);
}

WINUSERAPI BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  if (!pidl || !pszPath) return FALSE;
  const auto* s = reinterpret_cast<const char16_t*>(pidl);
  // Copies at most MAX_PATH characters of the stored path.
  CopyOut(s, pszPath, MAX_PATH);
  return TRUE;
}

// Matches the std::calloc in SHBrowseForFolderW.
WINUSERAPI void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }
