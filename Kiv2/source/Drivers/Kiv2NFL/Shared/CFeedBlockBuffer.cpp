#include "CFeedBlockBuffer.h"

#include <algorithm>
#include <utility>

CFeedBlockBuffer::CFeedBlockBuffer(std::u16string opening, std::u16string closing)
    : opening_(std::move(opening)), closing_(std::move(closing)) {}

void CFeedBlockBuffer::Clear() {
  text_.clear();
  frontRetained_ = false;
  lastWasRetained_ = false;
}

size_t CFeedBlockBuffer::MarkerStartLength() const {
  const size_t longest = std::min(text_.size(), opening_.empty() ? 0 : opening_.size() - 1);
  for (size_t length = longest; length > 0; --length)
    if (std::u16string_view(text_).substr(text_.size() - length) ==
        std::u16string_view(opening_).substr(0, length))
      return length;
  return 0;
}

bool CFeedBlockBuffer::Append(std::u16string_view text) {
  text_.append(text);
  if (text_.size() <= limit) return false;
  DropOldest();
  return true;
}

// Whole blocks go from the front until the rest fits; when no later block
// begins, only a possible marker start at the very end survives.
void CFeedBlockBuffer::DropOldest() {
  frontRetained_ = false;
  while (text_.size() > limit) {
    const size_t next = text_.find(opening_, 1);
    if (next == std::u16string::npos) {
      text_.erase(0, text_.size() - MarkerStartLength());
      if (text_.size() > limit) text_.clear();
      return;
    }
    text_.erase(0, next);
  }
}

std::optional<std::u16string> CFeedBlockBuffer::Next() {
  lastWasRetained_ = false;
  const size_t open = text_.find(opening_);
  if (open == std::u16string::npos) {
    // A marker split across two deliveries must survive the first one.
    text_.erase(0, text_.size() - MarkerStartLength());
    frontRetained_ = false;
    return std::nullopt;
  }
  if (open > 0) {
    text_.erase(0, open);
    frontRetained_ = false;
  }
  const size_t close = text_.find(closing_, opening_.size());
  if (close == std::u16string::npos) return std::nullopt;
  const size_t end = close + closing_.size();
  std::u16string block = text_.substr(0, end);
  text_.erase(0, end);
  lastWasRetained_ = frontRetained_;
  frontRetained_ = false;
  return block;
}

bool CFeedBlockBuffer::Retain(std::u16string block) {
  if (lastWasRetained_) {
    lastWasRetained_ = false;
    return false;
  }
  text_.insert(0, block);
  frontRetained_ = true;
  // The block itself counts against the limit like any text.
  if (text_.size() > limit) DropOldest();
  return true;
}
