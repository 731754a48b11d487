// The document sheet's paper page: the paper (the printer's papers and the
// user's custom papers, with the entry that opens the custom-paper dialog),
// the page rotation and fitting the page to the paper width.
#include <wstr.h>

#include "document_page.h"

namespace {

constexpr int kPaperCombo = PAPER_COMBO_ID, kRotation0 = 243, kRotation270 = 246, kRotationPreview = 353,
              kFitWidth = 1470;
constexpr LRESULT kCustomPaperEntry = USER_PAPER_SIZE;  // the list item that opens the custom-paper dialog
constexpr UINT kCustomPaperTemplate = 12;
constexpr WORD kRotations[4] = {0, 90, 180, 270};

bool paperPageBusy = false;
int lastRotationIndex = 0;  // the rotation shown or chosen last, 0 to 3

const PaperRecord* FirstPaper(const SheetContext* c, int* count) {
  const DWORD section = PaperListSection(c->settings.printerType);
  *count = SectionItemCount(c->modelDesc, section);
  return reinterpret_cast<const PaperRecord*>(FindSection(c->modelDesc, section));
}

void FillPapers(HWND page, SheetContext* c) {
  SendDlgItemMessageW(page, kPaperCombo, CB_RESETCONTENT, 0, 0);
  int count = 0;
  const PaperRecord* first = FirstPaper(c, &count);
  if (first != nullptr) FillPaperCombo(page, c->resourceLibrary, &first->item, count);
  for (const CustomPaperRecord* r = c->customPapers.first; r != nullptr; r = r->next) {
    WCHAR name[CUSTOM_PAPER_NAME_CCH];
    CopyName32(name, r->name);
    const LRESULT at = SendDlgItemMessageW(page, kPaperCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (at >= 0) SendDlgItemMessageW(page, kPaperCombo, CB_SETITEMDATA, WPARAM(at), LPARAM(r->paperCode));
  }
}

void Fill(HWND page, SheetContext* c) { FillPapers(page, c); }

// After the custom-paper dialog the chosen paper may be gone: the first
// paper then takes its place.
void Refill(HWND page, SheetContext* c) {
  FillPapers(page, c);
  SelectComboData(page, kPaperCombo, c->devmode.paperCode);
  c->devmode.paperCode = WORD(GetComboData(page, kPaperCombo, c->devmode.paperCode));
}

int RotationIndex(WORD rotation) {
  for (int i = 0; i < 4; ++i)
    if (kRotations[i] == rotation) return i;
  return 0;
}

void Show(HWND page, SheetContext* c) {
  const PrivateDevmode& d = c->devmode;
  SelectComboData(page, kPaperCombo, d.paperCode);
  lastRotationIndex = RotationIndex(d.rotation);
  CheckRadioButton(page, kRotation0, kRotation270, kRotation0 + lastRotationIndex);
  CheckDlgButton(page, kFitWidth, (d.flagsB & DMB_FIT_WIDTH) ? BST_CHECKED : BST_UNCHECKED);
  Redraw(page, kRotationPreview);
}

void Read(HWND page, SheetContext* c, bool) {
  PrivateDevmode& d = c->devmode;
  const WORD code = WORD(GetComboData(page, kPaperCombo, d.paperCode));
  d.paperCode = code;
  d.dm.u.s.dmPaperSize = short(code);
  bool found = false, slip = false;
  if (code >= CUSTOM_PAPER_FIRST_CODE) {
    for (const CustomPaperRecord* r = c->customPapers.first; r != nullptr && !found; r = r->next) {
      if (r->paperCode != code) continue;
      found = true;
      CopyName32(d.dm.dmFormName, r->name);
      d.dm.u.s.dmPaperWidth = short(r->width);
      d.dm.u.s.dmPaperLength = short(r->length);
      slip = r->slip == 1;
    }
  } else {
    int count = 0;
    const PaperRecord* p = FirstPaper(c, &count);
    for (int i = 0; i < count && p != nullptr && !found;
         ++i, p = reinterpret_cast<const PaperRecord*>(ModelNextItem(&p->item))) {
      if (p->paperCode != code) continue;
      found = true;
      CopyName32(d.dm.dmFormName, ModelItemName(&p->item));
      d.dm.u.s.dmPaperWidth = short(p->width);
      d.dm.u.s.dmPaperLength = short(p->length);
      // The data files mark slip papers with #17, not with the slip byte.
      slip = PaperIsSlip(p);
    }
  }
  // A clipped width belonged to the paper chosen before; the fix-up marks
  // the new one again if it clips.
  if (found) d.flagsB &= ~DMB_WIDTH_CLIPPED;
  if (c->settings.printerType == 8) {
    if (slip) {
      d.dm.u.s.dmPrintQuality = 139;
      d.dm.dmYResolution = 72;
    } else {
      d.dm.dmYResolution = d.dm.u.s.dmPrintQuality;
    }
    d.dm.dmLogPixels = WORD(d.dm.u.s.dmPrintQuality);
  }
  d.dm.dmFields |= DM_PAPERSIZE | DM_FORMNAME;
  d.flagsB =
      IsDlgButtonChecked(page, kFitWidth) == BST_CHECKED ? (d.flagsB | DMB_FIT_WIDTH) : (d.flagsB & ~DMB_FIT_WIDTH);
}

void PaperChosen(HWND page, SheetContext* c) {
  const LRESULT data = GetComboData(page, kPaperCombo, c->devmode.paperCode);
  if (data != kCustomPaperEntry) {
    c->devmode.paperCode = WORD(data);
  } else if (c->mayChange == 1) {
    DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(kCustomPaperTemplate), page, CustomPaperDlgProc,
                    reinterpret_cast<LPARAM>(c));
    Refill(page, c);
  } else {
    SelectComboData(page, kPaperCombo, c->devmode.paperCode);  // custom papers are printer-wide
  }
  MarkChanged(paperPageBusy, page);
}

// Trimming at the top and bottom swaps with a half turn: the wanted bits are
// 2 (bottom) upright or at 90 degrees, 1 (top) at 180 and 270.
void AdjustTrimming(HWND page, SheetContext* c, int index) {
  PrivateDevmode& d = c->devmode;
  WORD& field = d.dm.dmYResolution == 72 ? d.trimBlankRowsSlip : d.trimBlankRows;
  if (field == 0 || index == lastRotationIndex) return;
  const WORD wanted = index < 2 ? 2 : 1;
  if (field == wanted) return;
  ShowMessage(page, 3, 1377, nullptr);
  field = wanted;
}

void RotationChosen(HWND page, SheetContext* c) {
  const int i = CheckedRadioIndex(page, kRotation0, kRotation270);
  if (i != 0) EnableExtendedModeOnce(page);
  AdjustTrimming(page, c, i);
  c->devmode.rotation = kRotations[i];
  c->devmode.dm.u.s.dmOrientation = short(i == 1 || i == 3 ? 2 : 1);  // landscape at 90 and 270
  lastRotationIndex = i;
  Redraw(page, kRotationPreview);
  MarkChanged(paperPageBusy, page);
}

void FillBox(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// One line of the paper list: highlighted when selected; the custom-paper
// entry in grey with a dotted line under it, apart from the papers.
void DrawPaperItem(HWND page, const DRAWITEMSTRUCT* dis) {
  if (dis->itemID == UINT(-1)) return;
  const LRESULT len = SendDlgItemMessageW(page, kPaperCombo, CB_GETLBTEXTLEN, dis->itemID, 0);
  WCHAR text[262] = {0};
  if (len >= 0 && len < 262)
    SendDlgItemMessageW(page, kPaperCombo, CB_GETLBTEXT, dis->itemID, reinterpret_cast<LPARAM>(text));
  const bool custom = SendDlgItemMessageW(page, kPaperCombo, CB_GETITEMDATA, dis->itemID, 0) == kCustomPaperEntry;
  const bool selected = (dis->itemState & ODS_SELECTED) != 0;
  const COLORREF white = RGB(255, 255, 255), grey = RGB(169, 169, 169);
  COLORREF fill = white, ink = GetSysColor(COLOR_WINDOWTEXT);
  if (selected) {
    fill = custom ? grey : GetSysColor(COLOR_HIGHLIGHT);
    ink = white;
  } else if (custom) {
    ink = grey;
  }
  HDC dc = dis->hDC;
  const RECT& r = dis->rcItem;
  FillBox(dc, r, fill);
  // The list's own font, as the papers' names elsewhere on the page.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendDlgItemMessageW(page, kPaperCombo, WM_GETFONT, 0, 0));
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ink);
  const int n = lstrlenW(text);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text, n, &size);
  TextOutW(dc, r.left + 2, r.top + (r.bottom - r.top - size.cy) / 2, text, n);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  if (custom) {
    HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, r.left, r.bottom - 2, nullptr);
    LineTo(dc, r.right, r.bottom - 2);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
}

void Command(HWND page, SheetContext* c, int id, int code) {
  if (id == kPaperCombo && code == CBN_SELCHANGE)
    PaperChosen(page, c);
  else if (id >= kRotation0 && id <= kRotation270 && code == BN_CLICKED)
    RotationChosen(page, c);
  else if (id == kFitWidth && code == BN_CLICKED)
    MarkChanged(paperPageBusy, page);
}

void Draw(HWND page, SheetContext* c, const DRAWITEMSTRUCT* dis) {
  if (dis->CtlID == UINT(kPaperCombo)) {
    DrawPaperItem(page, dis);
  } else if (dis->CtlID == UINT(kRotationPreview)) {
    DrawResourceBitmap(dis->hDC, c->resourceLibrary, 65 + CheckedRadioIndex(page, kRotation0, kRotation270),
                       &dis->rcItem);
  }
}

const DocumentPage kPage{PAGE_PAPER, &paperPageBusy, Fill, Show, Read, Command, Draw};

}  // namespace

INT_PTR CALLBACK PaperPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPageProc(kPage, page, message, wParam, lParam);
}
