// traps.cpp: the rows of the table of traps.
#include "traps.h"

#include <cstring>

// Built from the same list as enum Trap, in the same order, so kTrapRows[trap] is that trap's own
// row.
const TrapRow kTrapRows[kTrapCount] = {
#define TOVI_TRAP_ROW(name, id, fixable, message) {id, fixable, message},
    TOVI_TRAPS(TOVI_TRAP_ROW)
#undef TOVI_TRAP_ROW
};

bool fix_is_safe(Trap trap) {
  switch (trap) {
    case kTaskColon:
    case kTaskBlanks:
    case kMisspeltHeader:
    case kNoBreakSpace:
    case kByteOrderMark:
    case kNoCommand:
    case kCallBlanks:
    case kMakeAssign:
    case kShellAssign:
    case kValueBlanks:
    case kBracesInPrint:
    case kBracesInCmd:
      return true;
    // A fixable row such as kTaskPrerequisites lands here too, as does a new row until it is
    // listed above.
    default:
      return false;
  }
}

Trap trap_by_id(const char* id, size_t length) {
  for (int i = 0; i < kTrapCount; i++) {
    const char* row = kTrapRows[i].id;
    // The length is compared first, so id needs no terminating NUL and a mere prefix of an id
    // never matches.
    if (strlen(row) == length && memcmp(row, id, length) == 0) {
      return static_cast<Trap>(i);
    }
  }
  return kTrapCount;
}
