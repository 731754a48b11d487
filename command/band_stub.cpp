// Bands are not printed yet: the band is taken and nothing is written.
#include "cmnd_pdev.h"

WORD EscPosBand(CmndExtPdev* ext) { return ValidateExtPdev(ext) ? 1 : 0; }
