#include "engine/QVFileList.h"

#include <algorithm>
#include <cstdint>
#include <utility>

TFileDescription::~TFileDescription() {
  if (FCollection) FCollection->Detach(this);
}

TFileList::~TFileList() {
  Clear();
}

TFileDescription* TFileList::Add() {
  return Insert(Count());
}

TFileDescription* TFileList::Insert(int index) {
  index = std::clamp(index, 0, Count());
  auto* item = new TFileDescription(this);
  FItems.insert(index, item);
  return item;
}

TFileDescription* TFileList::Items(int index) const {
  return (index >= 0 && index < Count()) ? FItems[index] : nullptr;
}

void TFileList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  delete FItems[index];  // the destructor detaches it
}

void TFileList::Clear() {
  // The entries leave the list all at once: deleting them one by one through Detach would
  // search the list for each, which is quadratic in the length of a long file list.
  const QList<TFileDescription*> items = std::exchange(FItems, {});
  for (TFileDescription* item : items) {
    item->FCollection = nullptr;
    delete item;
  }
}

void TFileList::Detach(TFileDescription* item) {
  FItems.removeOne(item);
  item->FCollection = nullptr;
}

// Sizes are signed 32-bit; a sum past 2^31 wraps as the 32-bit arithmetic of the size fields
// does, instead of being undefined.
int TFileList::TotalSize() const {
  uint32_t sum = 0;
  for (const auto* item : FItems) sum += static_cast<uint32_t>(item->FileSize());
  return static_cast<int32_t>(sum);
}

int TFileList::CompletedSize() const {
  uint32_t sum = 0;
  for (int i = 0; i < FActiveItem && i < Count(); ++i)
    sum += static_cast<uint32_t>(FItems[i]->FileSize());
  return static_cast<int32_t>(sum);
}
