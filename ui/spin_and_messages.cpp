// The spin handler of the three spins paired with edits, and message boxes
// with texts from the resource library.
#include <winmath.h>

#include "dialog_helpers.h"

namespace {

// The id of the edit paired with a spin, and the range in the edit's smallest unit: tenths when
// decimals is 1, hundredths when it is 2.
struct SpinLimits {
  int edit;
  LONG low, high;
  int decimals;  // 0: an integer percentage
};

// For spin 261, values[0] and values[1] of the "paperY" section give the range, or 0 to 0 without
// it. In inches both are scaled by 100/254 with rounding; for example, 2540 becomes 1000.
bool LimitsOf(HWND window, int spin, SpinLimits* out) {
  const SheetContext* c = PageContext(window);
  const bool inch = c != nullptr && c->devmode.unitsInch == 1;
  switch (spin) {
    case 261: {  // a paper length, limited by "paperY"
      const auto* length = c != nullptr ? reinterpret_cast<const WordsRecord*>(FindSection(c->modelDesc, SECTION_PAPER_Y)) : nullptr;
      LONG low = length != nullptr ? length->values[0] : 0, high = length != nullptr ? length->values[1] : 0;
      if (inch) {
        low = MulDiv(low, 100, 254);
        high = MulDiv(high, 100, 254);
      }
      *out = SpinLimits{260, low, high, inch ? 2 : 1};
      return true;
    }
    // Spin 313 allows 0 to 1000 tenths, or 0 to 393 hundredths when the unit is inches.
    case 313: *out = SpinLimits{312, 0, inch ? 393 : 1000, inch ? 2 : 1}; return true;
    case 273: *out = SpinLimits{272, 1, 100, 0}; return true;
    default: return false;
  }
}

// An unreadable edit, or a value outside 1 to 100, reads as 100.
LONG Percentage(HWND window) {
  BOOL ok = FALSE;
  const LONG v = LONG(GetDlgItemInt(window, 272, &ok, TRUE));
  return ok && v >= 1 && v <= 100 ? v : 100;
}

}  // namespace

// Steps are 1 (line) or 2 (page) in the edit's smallest unit, and the thumb position is read as
// signed. The result is clamped: on spin 273 at 100, SB_LINEUP gives 101, which is clamped back to
// 100.
BOOL SpinEditScroll(HWND window, WPARAM code, HWND spin) {
  SpinLimits l{};
  if (spin == nullptr || !LimitsOf(window, GetDlgCtrlID(spin), &l)) return FALSE;
  LONG value = l.decimals == 0 ? Percentage(window) : ParseFixedPoint(window, l.edit, l.decimals);
  switch (LOWORD(code)) {
    case SB_LINEUP: value += 1; break;
    case SB_LINEDOWN: value -= 1; break;
    case SB_PAGEUP: value += 2; break;
    case SB_PAGEDOWN: value -= 2; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: value = SHORT(HIWORD(code)); break;
    case SB_TOP: value = l.high; break;
    case SB_BOTTOM: value = l.low; break;
    default: return FALSE;
  }
  value = value < l.low ? l.low : value > l.high ? l.high : value;
  // An up-down without a range of its own would jump to its default range on
  // the next click: the range goes with every position.
  SendMessageW(spin, UDM_SETRANGE32, WPARAM(l.low), LPARAM(l.high));
  SendMessageW(spin, UDM_SETPOS32, 0, LPARAM(value));
  if (l.decimals == 0) {
    SetDlgItemInt(window, l.edit, UINT(value), TRUE);
  } else {
    SetFixedPointText(window, l.edit, value, l.decimals == 2 ? FIXED_HUNDREDTHS : FIXED_TENTHS);
  }
  NotifyPageChanged(window);
  // Only the percentage edit carries its value into devmode.stampScale.
  if (l.edit == 272) {
    if (SheetContext* c = PageContext(window)) c->devmode.stampScale = WORD(Percentage(window));
  }
  return TRUE;
}

// Aligns a spin's range and position with its edit, clamped the same way, without reporting a page
// change.
void RangeSpinToEdit(HWND window, int spinId) {
  HWND spin = GetDlgItem(window, spinId);
  SpinLimits l{};
  if (spin == nullptr || !LimitsOf(window, spinId, &l)) return;
  LONG value = l.decimals == 0 ? Percentage(window) : ParseFixedPoint(window, l.edit, l.decimals);
  value = value < l.low ? l.low : value > l.high ? l.high : value;
  SendMessageW(spin, UDM_SETRANGE32, WPARAM(l.low), LPARAM(l.high));
  SendMessageW(spin, UDM_SETPOS32, 0, LPARAM(value));
}

// Kinds 0 to 3 are error, warning, question with OK and Cancel, and information; any other kind
// gets the warning caption with OK only. A nonzero textId replaces text. Without a resource
// library, the caption and the loaded text stay empty. Returns MessageBoxW's answer.
int ShowMessage(HWND window, int kind, UINT textId, LPCWSTR text) {
  static const struct {
    UINT caption, type;
  } kKinds[] = {{1355, MB_ICONERROR}, {1039, MB_ICONWARNING}, {1354, MB_ICONQUESTION | MB_OKCANCEL}, {1395, MB_ICONINFORMATION}};
  const auto& k = kind >= 0 && kind < 4 ? kKinds[kind] : decltype(kKinds[0]){1039, MB_OK};
  const SheetContext* c = PageContext(window);
  HMODULE resources = c != nullptr ? c->resourceLibrary : nullptr;
  WCHAR caption[64] = {0}, message[400] = {0};
  if (resources != nullptr) LoadStringW(resources, k.caption, caption, 64);
  if (textId != 0) {
    if (resources != nullptr) LoadStringW(resources, textId, message, 400);
    text = message;
  }
  return MessageBoxW(window, text != nullptr ? text : u"", caption, k.type);
}
