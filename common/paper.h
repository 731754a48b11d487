// Which paper a DEVMODE means and how large its printable area is: lookup by
// code or name, the DEVMODE merge, and the paper geometry.
#pragma once

#include "custom_paper.h"
#include "model_desc.h"
#include "private_devmode.h"
#include "settings_block.h"

// A data-file paper meant for the slip station. The paper converter never
// fills the slip byte, so the paper's #17 flag (flags bit 1) marks it too.
inline bool PaperIsSlip(const PaperRecord* paper) { return paper->slip == 1 || (paper->flags & 0x2u) != 0; }

// The paper code in the low 16 bits (out: width and length in 0.1 mm), or 0.
// With a name the name is compared (case-sensitive), else the code (0 matches
// nothing); data-file papers first, then the custom papers.
DWORD FindPaper(const ModelDesc* desc, const CustomPaperList* customPapers, WORD code, LPCWSTR name, LPVOID ignored,
                LONG* out);
BOOL MergePaperSelection(DEVMODEW* current, DEVMODEW* input, const ModelDesc* desc,
                         const CustomPaperList* customPapers, BOOL withPrivate = TRUE);
// Merges an application's or the spooler's DEVMODE (any version and size)
// into the driver's current one. The sizes the merge settles are written back
// into the input as far as its own layout holds them.
BOOL MergeDevmode(DEVMODEW* current, DEVMODEW* input, LPCWSTR printerName, const SettingsBlock* settings,
                  const ModelDesc* desc, HANDLE printer, const CustomPaperList* customPapers,
                  BOOL withPrivate = TRUE);
BOOL PaperGeometry(DEVMODEW* devmode, PaperMetrics* requested, PaperMetrics* current, const ModelDesc* desc,
                   const CustomPaperList* customPapers, BOOL withPrivate = TRUE);
// A custom paper described as a data-file paper item (links and name NULL).
void CustomPaperGeometry(PaperRecord* out, const CustomPaperRecord* record, const ModelDesc* desc, int dpi);
