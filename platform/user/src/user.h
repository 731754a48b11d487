// Inner records of the window manager: the window table, the control states
// and the helpers the control procedures share.
#pragma once
#include <commctrl.h>
#include <errhandlingapi.h>
#include <winerror.h>

#include <memory>
#include <string>
#include <vector>

#include "kuser.h"

// Error codes of the window manager.
#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif
#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif
#ifndef ERROR_INVALID_ICON_HANDLE
#define ERROR_INVALID_ICON_HANDLE 1414L
#endif
#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif

namespace kolv::user {

enum class Kind { Generic, Dialog, Button, Edit, Static, ListBox, ComboBox, UpDown, Tree, ListView };

// Per-class state; each control procedure keeps its own derived record.
struct Extra {
  virtual ~Extra() = default;
};

struct Wnd {
  static constexpr uint32_t kMagic = 0x57494E44;
  uint32_t magic = kMagic;
  Kind kind = Kind::Generic;
  std::u16string cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  std::u16string text;
  Wnd* parent = nullptr;
  Wnd* owner = nullptr;
  std::vector<Wnd*> children;  // in creation (tab) order
  RECT rc{};                   // left, top, right, bottom relative to the parent's client area
  int id = 0;
  HINSTANCE inst = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR dlgLongs[3] = {};  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER
  HFONT font = nullptr;
  bool destroying = false;
  std::unique_ptr<Extra> extra;
  std::unique_ptr<Extra> sysMenu;  // made by the first GetSystemMenu
  HICON icons[2] = {};             // ICON_SMALL, ICON_BIG (WM_SETICON)
  HWND h() { return reinterpret_cast<HWND>(this); }
};

// The window behind a handle; NULL (ERROR_INVALID_WINDOW_HANDLE) when none.
Wnd* FromHandle(HWND h);
inline Wnd* W(HWND h) { return FromHandle(h); }
template <class T>
T* ExtraOf(Wnd* w) {
  return w ? dynamic_cast<T*>(w->extra.get()) : nullptr;
}

// Control procedures and their set-up at creation.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TreeProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
void SetUpControl(Wnd* w);

// WM_COMMAND and WM_NOTIFY to the control's parent.
void NotifyCommand(Wnd* w, int code);
LRESULT NotifyParent(Wnd* w, NMHDR* hdr, UINT code);

// The text the window procedure gives for WM_GETTEXT.
std::u16string TextOf(HWND h);
// Sets a window's own text without going through its procedure.
void SetOwnText(Wnd* w, std::u16string_view text);

// Copies into a caller's buffer of cch characters; the answer is the count.
LRESULT CopyOut(std::u16string_view text, LPWSTR buf, size_t cch);

// Dialog state kept by the dialog manager.
struct DialogExtra : Extra {
  bool modal = false;
  bool* ended = nullptr;     // the modal run's flag, while one runs
  INT_PTR* result = nullptr;
  bool endedEarly = false;   // EndDialog before the modal run began (in WM_INITDIALOG)
  INT_PTR earlyResult = 0;
  int templateId = 0;
  bool sheet = false;        // the property-sheet frame
};

// State that the test driver and the renderer read.
struct ButtonExtra : Extra {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
};
struct EditExtra : Extra {
  DWORD selStart = 0, selEnd = 0;
  DWORD limit = 32767;
  bool canUndo = false;
  std::u16string undoText;
  DWORD undoStart = 0, undoEnd = 0;
  bool modified = false;
};
struct ListItem {
  std::u16string text;
  ULONG_PTR data = 0;
};
struct ListExtra : Extra {
  std::vector<ListItem> items;
  int cur = -1;
  std::vector<int> tabStops;  // dialog units
  std::u16string editText;    // combo boxes with an edit field
  DWORD editLimit = 0x7FFFFFFE;
};
struct UpDownExtra : Extra {
  int lower = 100, upper = 0, pos = 0;
  HWND buddy = nullptr;
};
struct TreeNode {
  std::u16string text;
  LPARAM param = 0;
  UINT state = 0;
  struct TreeNode* parent = nullptr;
  std::vector<TreeNode*> children;
};
struct TreeExtra : Extra {
  TreeNode root;  // the invisible root (TVI_ROOT)
  TreeNode* selected = nullptr;
  std::vector<std::unique_ptr<TreeNode>> store;
  ~TreeExtra() override = default;
};
struct ListViewExtra : Extra {
  std::vector<std::pair<std::u16string, int>> columns;  // text, width
  std::vector<std::vector<std::u16string>> rows;
  std::vector<LPARAM> params;
};

// The clipboard's text (CF_UNICODETEXT, else CF_TEXT converted); false when
// it holds none.
bool ClipboardText(std::u16string* text);
void SetClipboardText(std::u16string_view text);

// A dialog from template bytes (read within `size`): a child of `parent`
// when the template asks for one or `forceChild`, else a popup it owns.
HWND CreateDialogFrom(HINSTANCE inst, const void* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                      int templateId, bool modal, bool forceChild);
// The bytes of a dialog resource.
bool TemplateBytes(HINSTANCE inst, LPCWSTR name, const void** data, DWORD* size);

// Runs a modal window until it ends (or the person gives up, a fault); then
// destroys it. The answer is its EndDialog result, IDCANCEL when it was left.
INT_PTR RunModal(HWND dlg, HWND owner, int templateId);

// The property-sheet frame: its page count (-1 when the window is no sheet)
// and the page shown.
int SheetPageCount(HWND frame);
// What a window painted last between BeginPaint and EndPaint (0x00RRGGBB).
struct Painting {
  LONG w = 0, h = 0;
  std::vector<uint32_t> px;
};
bool LastPainting(HWND window, Painting* painting);
// The index of the page a sheet shows; -1 for none or not a sheet.
int SheetCurrentIndex(HWND frame);
HWND SheetCurrentPage(HWND frame);

// One press of an up-down arrow, as a person clicks it.
std::string SpinOnce(Wnd* w, bool up);
// A person clicks a tree item shown by its text or "#n".
std::string ChooseTreeItem(Wnd* w, std::u16string_view entry);

// A packed DIB resource (RT_BITMAP, or RT_ICON, which holds one here) as a
// DIB section, checked against the resource's size; its size when asked.
HBITMAP LoadPackedDib(HINSTANCE inst, LPCWSTR name, LPCWSTR type, SIZE* size);

// DefWindowProcW's part for WM_SETICON, WM_GETICON and WM_SYSCOMMAND.
LRESULT DefMenuIconProc(Wnd* w, UINT msg, WPARAM wp, LPARAM lp);

// Dialog units to pixels: the base units of the dialogs' 8-point font.
constexpr int kBaseX = 6, kBaseY = 13;
inline int DluX(int x) { return x * kBaseX / 4; }
inline int DluY(int y) { return y * kBaseY / 8; }

// Whether a person could reach the window: it and its ancestors are
// visible and enabled.
bool Usable(Wnd* w, std::string* why);
std::string Describe(Wnd* w);

}  // namespace kolv::user
