// Lookups by section id: pointer walks over the description, no allocation.
#include "model_desc.h"

namespace {

// The first section with this id that has items.
const ModelSection* SectionWithItems(const ModelDesc* desc, DWORD id) {
  if (desc == nullptr || desc == MODEL_DESC_NONE) {
    return nullptr;
  }
  for (const ModelSection* s = ModelFirstSection(desc); s != nullptr; s = ModelNextSection(s)) {
    if (s->id == id && s->firstItem != 0) {
      return s;
    }
  }
  return nullptr;
}

}  // namespace

ModelItem* FindSection(const ModelDesc* desc, DWORD id) {
  const ModelSection* s = SectionWithItems(desc, id);
  return s != nullptr ? ModelFirstItem(s) : nullptr;
}

WORD SectionItemCount(const ModelDesc* desc, DWORD id) {
  const ModelSection* s = SectionWithItems(desc, id);
  return s != nullptr ? s->itemCount : 0;
}

ModelItem* DefaultSectionItem(const ModelDesc* desc, DWORD id) {
  const ModelSection* s = SectionWithItems(desc, id);
  if (s == nullptr) {
    return nullptr;
  }
  ModelItem* item = ModelFirstItem(s);
  for (WORD i = 0; i < s->defaultItem; ++i) {
    if (ModelNextItem(item) == nullptr) {
      return ModelFirstItem(s);  // a default beyond the list means the first item
    }
    item = ModelNextItem(item);
  }
  return item;
}
