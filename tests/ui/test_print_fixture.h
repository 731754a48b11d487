// The sample print called as the slot dialogs and the device pages call it:
// a dialog of the resource library (30 and 31 for their test data edits, 18
// for its command list) on a sheet context of an installed printer, whose
// button runs TestPrintSample with the kind, data control and slot or font
// item of the case, driven by a person's script.
#pragma once

#include "modal_fixture.h"

namespace uitest {

struct SampleCall {
  int kind = 0;
  int dataControl = 0;
  LPARAM slotOrItem = 0;
  std::vector<std::u16string> listLines;  // list 233 of dialog 18
  std::function<void()> beforePrint;      // e.g. a fault armed for the call
  int result = -1;                        // what the last press answered
};
inline SampleCall sampleCall;

// Buttons 334 and 345 print the sample; Cancel ends.
inline INT_PTR CALLBACK SampleDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      for (const auto& line : sampleCall.listLines)
        SendDlgItemMessageW(dialog, 233, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 334:
        case 345:
          if (sampleCall.beforePrint) sampleCall.beforePrint();
          sampleCall.result = TestPrintSample(dialog, sampleCall.kind, sampleCall.dataControl, sampleCall.slotOrItem);
          kolv::FaultClearAll();
          return TRUE;
        case IDOK:
        case IDCANCEL: EndDialog(dialog, LOWORD(wParam)); return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

class TestPrintHost : public ModalDialogs {
 protected:
  void SetUp() override {
    install_ = true;
    ModalDialogs::SetUp();
    sampleCall = SampleCall{};
  }

  struct Printed {
    int result = -1;
    std::vector<std::string> boxes;
    std::string fault;
    bool devmodeKept = false;  // the working DEVMODE as it was before
  };
  // Runs the dialog of the kind on the printer's context (prepared by
  // `prepare`, with the barcode library bound as a sheet binds it) and the
  // script's lines; the DEVMODE is compared before and after.
  Printed Press(const std::string& printer, SampleCall call, const std::string& lines,
                const std::function<void(SheetContext*)>& prepare = {}) {
    const int templateId = call.kind == 11 ? 31 : call.kind == 18 ? 18 : 30;
    sampleCall = std::move(call);
    Printed out;
    std::vector<BYTE> before;
    const Outcome o = Run(
        printer, templateId, SampleDlgProc, lines,
        [&](SheetContext* c) {
          EXPECT_TRUE(LoadBarcodeLibrary(&c->barcode, (kDriverDir + u"KOLVM6ZUI.DLL").c_str()));
          if (prepare) prepare(c);
          if (sampleCall.kind == 2 || sampleCall.kind == 18) {
            // The font item as the device pages hand it over: the first of the section.
            if (sampleCall.slotOrItem == 0)
              sampleCall.slotOrItem = reinterpret_cast<LPARAM>(FindSection(c->modelDesc, SECTION_FONT));
          }
          const auto* d = reinterpret_cast<const BYTE*>(&c->devmode);
          before.assign(d, d + sizeof(PrivateDevmode));
        },
        [&](SheetContext* c) {
          const auto* d = reinterpret_cast<const BYTE*>(&c->devmode);
          out.devmodeKept = std::equal(before.begin(), before.end(), d);
          if (c->barcode.module) FreeLibrary(c->barcode.module);
        });
    out.result = sampleCall.result;
    out.boxes = o.boxes;
    out.fault = o.fault;
    return out;
  }

  // The box a printed sample shows.
  static std::string SentBox(const std::string& printer) {
    return printer + ": " + SourceString(1376) + " -> ok";
  }
};

}  // namespace uitest
