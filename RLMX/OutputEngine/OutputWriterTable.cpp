#include "OutputWriterTable.h"

OutputWriterTable DefaultOutputWriters() {
  // No writer is built yet: every tick of every type finds an empty slot.
  return OutputWriterTable{};
}
