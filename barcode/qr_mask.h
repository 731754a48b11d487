// Data masks and the choice among them.
#pragma once

void ChooseQrMask();
void BuildQrMaskPlane(int pattern);
void ApplyQrMask(int pattern, int mask);
int CountQrSameColourBlocks();
int QrMaskPenalty();
int ScoreMicroQrMask();
