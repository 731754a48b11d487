// The person at the dialog. Windows are headless, so whatever a person would
// do (click, choose, type, paste, answer a box, pick a folder) comes from a
// Person: modal dialogs, message boxes and the folder browser ask the current
// one what to do next. Without a person, or once a fault is recorded, every
// modal ends at once with IDCANCEL and every box answers as cancelled.
#pragma once
#include <windef.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kolv::user {

class Person {
 public:
  virtual ~Person() = default;
  // A modal dialog (or sheet) is open: act until `ended` becomes true. The
  // template id is 0 for sheets and templates given in memory.
  virtual void RunModal(HWND modal, int templateId, const bool& ended) = 0;
  // A message box asks: the button pressed (IDOK, IDCANCEL, IDYES ...).
  virtual int AnswerBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) = 0;
  // The folder browser asks: true with the chosen Windows path, false to cancel.
  virtual bool ChooseFolder(std::u16string_view title, std::u16string* folder) = 0;
};

// The person acting now (NULL for none); returns the previous one.
Person* SetPerson(Person* person);
Person* CurrentPerson();

// Faults: a scripted action that could not be done, an unexpected box or
// dialog, a modal left open. The first one ends the run.
void Fault(const std::string& line);
bool Faulted();
const std::string& FirstFault();
void ClearFaults();

// What a person does to a control. Each answers "" when done, else one line
// saying why not (a hidden or disabled control is refused, as a person could
// not reach it).
std::string Click(HWND control);
std::string DoubleClick(HWND control);
std::string Focus(HWND control);
// One WM_CHAR per character (U+0008 is a backspace).
std::string Type(HWND control, std::u16string_view keys);
// One WM_KEYDOWN of a virtual key (VK_DELETE, VK_LEFT ...).
std::string Key(HWND control, UINT vk);
// Puts the text on the clipboard and pastes it into the control.
std::string Paste(HWND control, std::u16string_view text);
// A list, combo box or tree: the entry by its text (a list line matches up
// to its first TAB as well), or by "#n" its zero-based index.
std::string Choose(HWND control, std::u16string_view entry);
// An up-down control: steps > 0 presses the up arrow, < 0 the down arrow.
std::string Spin(HWND updown, int steps);

// Picks an item of the window's system menu: its command id in decimal or
// hexadecimal (0x10), or its text without the '&' (case does not matter).
std::string SystemMenuCommand(HWND window, std::u16string_view item);

// Reading what a person sees: a control's text; of a list box or a tree,
// its selected line.
std::u16string VisibleText(HWND control);
bool IsChecked(HWND control);
// The control with this id inside the window (itself, its children and
// their children), visible ones first; NULL when none.
HWND FindControl(HWND top, int id);
// Each visible control with an id inside the window, one line each in the
// order they were made: "ID KIND "TEXT"" and, where they hold, "checked",
// "disabled" (KIND: button, edit, static, list, combo, updown, tree, listview).
std::vector<std::string> ControlLines(HWND top);
// The topmost modal window now open (NULL for none).
HWND TopModal();
// The template id a modal dialog was made from (0 for none or a sheet).
int ModalTemplateId(HWND modal);

// A dialog template (DLGTEMPLATEEX) as read, within its size.
struct TemplateItem {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  WORD classAtom = 0;  // 0x80 button ... 0x85 combo box; 0 when named
  std::u16string className;
  WORD titleOrdinal = 0;  // a resource id in place of the text
  std::u16string title;
  std::vector<BYTE> creationData;
};
struct DialogTemplate {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string menu, className, title;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<TemplateItem> items;
};
// False with the reason when the bytes are not a whole extended template.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out, std::string* why);
// The class name of an item: its own, or the name of its atom.
std::u16string ItemClass(const TemplateItem& item);

// The ICC_* classes InitCommonControlsEx was asked for so far.
DWORD CommonControlClassesAsked();

// Beeps so far (MessageBeep, and the controls' refusals).
int Beeps();

// Called with each message box shown: caption, text, answer.
void OnBoxShown(std::function<void(std::u16string_view, std::u16string_view, int)> fn);

// Renders a window and everything visible in it (owner-drawn parts drawn by
// their owners through WM_DRAWITEM) to a PNG file. False with the reason.
bool RenderWindow(HWND window, const std::string& pngPath, std::string* why);
// The texts the last RenderWindow drew cut: captions, statics, buttons and
// tabs wider than their place, each with the width it needs and has.
const std::vector<std::string>& RenderCuts();

// Every bitmap, each stretched (StretchBlt from its full size) into a 64 x 64
// cell of one strip, to PNG.
bool RenderBitmaps(HINSTANCE module, const std::vector<int>& ids, const std::string& pngPath, std::string* why);

// What the last sheet's module answered when its pages handed in results.
struct SheetReport {
  int setResults = 0;
  int failedSetResults = 0;
};
void ResetSheetReport();
// The titles of a sheet's pages in order (empty for a window that is no sheet).
std::vector<std::u16string> SheetPageTitles(HWND frame);
const SheetReport& LastSheetReport();

// A person acting from the lines of a script, one action a line:
//   page N                 show page N (from 1) of the sheet
//   click ID | dblclick ID | focus ID
//   type ID TEXT           one key per character (\b backspace, \t, \\)
//   key ID del|left|right|home|end
//   paste ID TEXT | choose ID ENTRY (text, text before a TAB, or #index)
//   spin ID up|down [N]
//   dialog N               the modal dialog with template N opens now
//   answer ok|cancel|yes|no|retry|abort|ignore   to the message box
//   folder PATH | folder cancel                 to the folder browser
//   expect ID TEXT | expect checked|unchecked|enabled|disabled|shown|hidden ID
//   sysmenu ITEM           an item of the system menu (SystemMenuCommand)
//   shot NAME              a PNG of the window on top, NAME.png in the shot folder
//   controls               the window's visible controls, ids and texts (ControlLines), to stdout
//   ok | cancel            the OK or Cancel button of the window on top
// Blank lines and lines starting with # are skipped. A line that cannot be
// done, a box or dialog the script did not announce, and a window left open
// when the lines run out are faults (FirstFault names the line).
class Script : public Person {
 public:
  explicit Script(std::function<bool(std::string*)> next, std::string shotDir = ".");
  void RunModal(HWND modal, int templateId, const bool& ended) override;
  int AnswerBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) override;
  bool ChooseFolder(std::u16string_view title, std::u16string* folder) override;
  // Each message box as "caption: text -> answer".
  std::vector<std::string> boxes;
  // The texts each shot drew cut, as "NAME: what" (see RenderCuts).
  std::vector<std::string> cuts;
  // When set, a line that cannot be done is told here and the run goes on
  // (a person typing corrects a slip), instead of being a fault.
  std::function<void(const std::string&)> onRefused;

 private:
  bool Next(std::string* line);
  std::string Do(HWND top, const std::string& line);
  std::function<bool(std::string*)> next_;
  std::string shotDir_;
  int lineNo_ = 0;
};

}  // namespace kolv::user
