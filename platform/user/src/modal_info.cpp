// What a person's helper may read about an open modal window.
#include "user.h"

int kolv::user::ModalTemplateId(HWND modal) {
  auto* de = ExtraOf<DialogExtra>(FromHandle(modal));
  return de ? de->templateId : 0;
}
