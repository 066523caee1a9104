// The kernel's doubly linked lists: ready, delayed, event and suspended
// lists are all made of these.
#include "kernel_internal.h"

namespace kernel {

// Links items into a ring through a sentinel, so inserting and removing need no special case for
// an empty list. list_init must come before other use: it closes the ring on itself and parks
// `index` there.
void list_init(List* list) {
  list->count = 0;
  list->end.value = portMAX_DELAY;
  list->end.next = &list->end;
  list->end.prev = &list->end;
  list->end.owner = nullptr;
  list->end.container = nullptr;
  list->index = &list->end;
}

void list_insert_end(List* list, ListItem* item) {
  ListItem* index = list->index;
  item->next = index;
  item->prev = index->prev;
  index->prev->next = item;
  index->prev = item;
  item->container = list;
  ++list->count;
}

void list_insert_sorted(List* list, ListItem* item) {
  ListItem* after;
  if (item->value == portMAX_DELAY) {
    after = list->end.prev;
  } else {
    // With 3, 5, 9 listed, a new 5 stops behind the old 5, before 9.
    for (after = &list->end; after->next->value <= item->value && after->next != &list->end; after = after->next) {
    }
  }
  item->next = after->next;
  item->next->prev = item;
  item->prev = after;
  after->next = item;
  item->container = list;
  ++list->count;
}

UBaseType_t list_remove(ListItem* item) {
  List* list = item->container;
  if (list == nullptr) return 0;
  item->next->prev = item->prev;
  item->prev->next = item->next;
  // Stepping back keeps list_next_owner from skipping the item after the removed one.
  if (list->index == item) list->index = item->prev;
  item->container = nullptr;
  item->next = item->prev = nullptr;
  return --list->count;
}

void* list_next_owner(List* list) {
  // An empty list yields nullptr, the sentinel's owner.
  list->index = list->index->next;
  if (list->index == &list->end) list->index = list->index->next;
  return list->index->owner;
}

}  // namespace kernel
