// CFeedBlockBuffer: the text of one feed stream that has not yet formed a
// complete block. Deliveries are appended as they arrive; Next cuts the
// blocks that are whole, in the order they stand, each from its opening
// marker through its closing marker.
//
// A block that the caller could not store may be put back once; the buffer
// never grows beyond its limit, so a block that keeps failing, or a feed
// that never closes one, cannot hold the driver's memory or its later
// blocks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CFeedBlockBuffer {
 public:
  // The file stream delivers text widened byte for byte, so a character of
  // the buffer stands for a byte of the feed.
  static constexpr size_t kDefaultLimit = 4u * 1024u * 1024u;

  CFeedBlockBuffer(std::u16string opening, std::u16string closing);

  // Adds a delivery. True when the limit made the buffer drop its oldest
  // text (whole leading blocks, or all of it when no later block begins).
  bool Append(std::u16string_view text);
  // The next complete block, taken out of the buffer; none when the buffer
  // holds no complete block. Text before an opening marker is discarded;
  // the end of the text is kept when it could begin a marker that the next
  // delivery completes.
  std::optional<std::u16string> Next();
  // Puts `block` (the last one Next gave) back at the front for one more
  // try after the next delivery. False, and nothing kept, when that block
  // had been put back before.
  bool Retain(std::u16string block);

  const std::u16string& Pending() const noexcept { return text_; }
  void Clear();

  // The most characters the buffer keeps; tests lower it.
  size_t limit = kDefaultLimit;

 private:
  // The longest end of text_ that is the beginning of the opening marker.
  size_t MarkerStartLength() const;
  void DropOldest();

  std::u16string opening_;
  std::u16string closing_;
  std::u16string text_;
  // The front of text_ is a block put back once; the last block Next gave
  // was such a block.
  bool frontRetained_ = false;
  bool lastWasRetained_ = false;
};
