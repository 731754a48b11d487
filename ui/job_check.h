// The job check before a job prints: the papers a job may name, the form its
// DEVMODE asks for, and the refusal messages (job_check.cpp).
#pragma once

#include <cstddef>

#include <windows.h>
#include <winspool.h>

#include "model_desc.h"
#include "settings_block.h"

#define JOB_CANDIDATE_COUNT 32

// Message ids of a refused job (texts in the resource library).
#define JOB_MSG_NO_PRIVATE_PART 200
#define JOB_MSG_TOO_MANY_COPIES 204
#define JOB_MSG_UNKNOWN_PAPER 208
#define JOB_MSG_WRONG_SOURCE 210
#define JOB_MSG_NO_DESCRIPTION 215

// One paper a job may name: the data-file paper, or the settings block's
// paper slot that stands in its place (which carries no usable name of its
// own, so it takes the data-file paper's). An empty entry has no paper.
struct JobPaperCandidate {
  const PaperRecord* paper;
  LPCWSTR name;
};

// A FORM_INFO_1 followed by its name; info.pName points at name.
struct JobForm {
  FORM_INFO_1W info;
  WCHAR name[32];
};

// What the job check knows of a paper, all lengths in 0.001 mm.
struct JobPaperInfo {
  WCHAR name[32];
  WORD value1;        // #1 of the paper
  WORD deviceValue3;  // low 16 bits of #3 of the first "device" item
  LONG width;
  LONG length;
  LONG printableWidth;   // #10
  LONG printableLength;  // #11
  WORD paperCode;
  WORD flags;          // low 16 bits of the paper's flags
  LONG margins[4];     // #6 to #9
  LONG marginsAgain[4];
  BYTE reserved120[20];
};
static_assert(sizeof(JobPaperInfo) == 140);
static_assert(offsetof(JobPaperInfo, value1) == 64 && offsetof(JobPaperInfo, width) == 68);
static_assert(offsetof(JobPaperInfo, paperCode) == 84 && offsetof(JobPaperInfo, margins) == 88);

// The candidates of a printer, in the order of its paper list.
void BuildJobCandidates(const ModelDesc* desc, const SettingsBlock* settings,
                        JobPaperCandidate (&candidates)[JOB_CANDIDATE_COUNT]);
// 0 when a candidate matches the DEVMODE's paper (the DEVMODE and the form are
// completed from it), 2 when none does.
int FormFromDevmode(const JobPaperCandidate* candidates, DEVMODEW* devmode, JobForm* form);
// 1 when the form's name is a candidate's (info, when given, filled), else 0.
BOOL PaperInfoByForm(const ModelDesc* desc, const JobPaperCandidate* candidates, const JobForm* form,
                     JobPaperInfo* info);
// TRUE when the job can print, else FALSE with the message id in *message.
BOOL CheckJobPaper(DEVMODEW* devmode, HANDLE printer, const SettingsBlock* settings, const ModelDesc* desc,
                   UINT* message);
