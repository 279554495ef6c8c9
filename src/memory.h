// Large blocks of memory in transparent huge pages where the system offers
// them, so that filling one faults in one page per 2 MiB instead of 512.
// Needs no R.
#ifndef FERROLUND_MEMORY_H
#define FERROLUND_MEMORY_H

#include <cstddef>

// Storage for a column's values or a read's window: blocks of 2 MiB and more
// are aligned to and advised into huge pages.
void* AllocateValueBlock(size_t bytes);
void FreeValueBlock(void* block, size_t bytes);

// Advises the whole huge pages inside [data, data + bytes) into transparent
// huge pages. Only advice: failure is harmless, and the contents stay.
void AdviseHugePages(void* data, size_t bytes);

#endif
