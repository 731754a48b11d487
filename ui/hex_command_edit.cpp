// The command edit's own typing: the text is always hexadecimal digits in
// pairs, each pair followed by a blank, at most 256 digits. Typing, backspace
// and delete work on the digits and space the pairs again; copy and paste
// are refused, as they would bring in text that is not digit pairs.
#include "device_pages.h"

namespace {

constexpr int kMaxDigits = 256;
constexpr int kTextCch = 402;  // StripBlanksW's 401 characters and the terminator

WNDPROC ownEditProc = nullptr;

bool IsHexDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

struct EditState {
  WCHAR text[kTextCch];
  int length;
  int start, end;  // the selection; equal for a caret
};

void ReadState(HWND edit, EditState* s) {
  s->text[0] = 0;
  CallWindowProcW(ownEditProc, edit, WM_GETTEXT, kTextCch - 1, reinterpret_cast<LPARAM>(s->text));
  s->text[kTextCch - 1] = 0;
  s->length = 0;
  while (s->text[s->length] != 0) ++s->length;
  DWORD a = 0, z = 0;
  CallWindowProcW(ownEditProc, edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&z));
  s->start = int(a) < s->length ? int(a) : s->length;
  s->end = int(z) < s->length ? int(z) : s->length;
}

// Removes [from, to) of the text.
void Erase(EditState* s, int from, int to) {
  for (int i = to; i <= s->length; ++i) s->text[from + i - to] = s->text[i];
  s->length -= to - from;
}

// Spaces the pairs again, shows the text and puts the caret at `at`, one
// further when that place holds a blank, and `past` places more.
void Finish(HWND edit, EditState* s, int at, int past = 0) {
  StripBlanksW(s->text);
  SpaceHexPairsW(s->text, kTextCch);
  int length = 0;
  while (s->text[length] != 0) ++length;
  if (at > length) at = length;
  if (at < length && s->text[at] == u' ') ++at;
  at = at + past > length ? length : at + past;
  CallWindowProcW(ownEditProc, edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s->text));
  CallWindowProcW(ownEditProc, edit, EM_SETSEL, WPARAM(at), LPARAM(at));
  CallWindowProcW(ownEditProc, edit, EM_SCROLLCARET, 0, 0);
}

void TypeDigit(HWND edit, EditState* s, WCHAR digit) {
  Erase(s, s->start, s->end);
  const int at = s->start;
  int digits = 1;
  for (int i = 0; i < s->length; ++i) digits += s->text[i] != u' ' ? 1 : 0;
  if (digits > kMaxDigits || s->length + 1 >= kTextCch) {
    MessageBeep(MB_OK);
    return;
  }
  for (int i = s->length; i >= at; --i) s->text[i + 1] = s->text[i];
  s->text[at] = digit;
  ++s->length;
  // Behind the new digit, which spacing may have moved past a blank.
  Finish(edit, s, at, 1);
}

void Backspace(HWND edit, EditState* s) {
  int at = s->start;
  if (s->start != s->end) {
    Erase(s, s->start, s->end);
  } else {
    if (at == 0) return;
    // A blank before the caret belongs to the pair before it.
    at = at > 1 && s->text[at - 1] == u' ' ? at - 2 : at - 1;
    Erase(s, at, at + 1);
  }
  Finish(edit, s, at);
}

void Delete(HWND edit, EditState* s) {
  int at = s->start;
  if (s->start != s->end) {
    Erase(s, s->start, s->end);
  } else {
    if (at < s->length && s->text[at] == u' ') ++at;
    if (at < s->length) Erase(s, at, at + 1);
  }
  Finish(edit, s, at);
}

LRESULT CALLBACK HexCommandEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  if (ownEditProc == nullptr) return DefWindowProcW(edit, message, wParam, lParam);
  // Asked of the edit's own procedure: the text length message comes here too.
  const bool empty = CallWindowProcW(ownEditProc, edit, WM_GETTEXTLENGTH, 0, 0) == 0;
  EditState s{};
  switch (message) {
    case WM_CHAR: {
      const WCHAR c = WCHAR(wParam);
      if (c == 0x08) {
        if (empty) break;
        ReadState(edit, &s);
        Backspace(edit, &s);
        return 0;
      }
      if (!IsHexDigit(c)) {
        MessageBeep(MB_OK);
        return 0;
      }
      if (empty) break;
      ReadState(edit, &s);
      TypeDigit(edit, &s, c);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam != VK_DELETE || empty) break;
      ReadState(edit, &s);
      Delete(edit, &s);
      return 0;
    case WM_COPY:
    case WM_PASTE: MessageBeep(MB_OK); return 0;
  }
  return CallWindowProcW(ownEditProc, edit, message, wParam, lParam);
}

}  // namespace

void AttachHexCommandEdit(HWND edit) {
  if (edit == nullptr) return;
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HexCommandEditProc)));
  if (previous != HexCommandEditProc) ownEditProc = previous;
}

void DetachHexCommandEdit(HWND edit) {
  if (edit == nullptr || ownEditProc == nullptr) return;
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_WNDPROC)) == HexCommandEditProc)
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ownEditProc));
}
