/*
 * Wraps malloc and free; a request for zero bytes allocates one byte.
 */
#include <cstdlib>

#include "internal.h"

namespace KLV2 {

void* AllocMemory(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void FreeMemory(void* block) { std::free(block); }

}  // namespace KLV2
