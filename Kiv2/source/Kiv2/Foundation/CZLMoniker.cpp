/*
 * Splits a moniker into components with a cursor the caller holds, and tests or trims its start.
 * Only the trim and prefix removal methods change the text.
 */
#include "CZLMoniker.h"

namespace {
constexpr std::u16string_view kMachinePrefix = u"machine::";
}  // namespace

CZLMoniker::CZLMoniker(LPCOLESTR text) : text_(text ? text : u"") {}

// For "/Root/Child", position 0 yields "Root" and becomes 6, then "Child" and 11, the text's
// length; the next call yields an empty token and -1. Stop there, since a negative position starts
// again from 0.
std::u16string CZLMoniker::NextToken(long& position) const {
  std::size_t at = position < 0 ? 0 : static_cast<std::size_t>(position);
  while (at < text_.size() && IsSeparator(text_[at])) ++at;
  if (at >= text_.size()) {
    position = -1;
    return {};
  }
  std::size_t end = at;
  while (end < text_.size() && !IsSeparator(text_[end])) ++end;
  std::u16string token = text_.substr(at, end - at);
  position = end < text_.size() ? static_cast<long>(end + 1) : static_cast<long>(text_.size());
  return token;
}

std::u16string CZLMoniker::Remainder(long position) const {
  const std::size_t at = position < 0 ? 0 : static_cast<std::size_t>(position);
  if (at >= text_.size()) return {};
  return text_.substr(at);
}

bool CZLMoniker::IsRooted() const noexcept {
  return text_.size() >= 2 && IsSeparator(text_[0]) && IsSeparator(text_[1]);
}

void CZLMoniker::TrimLeadingSeparators() noexcept {
  std::size_t at = 0;
  while (at < text_.size() && IsSeparator(text_[at])) ++at;
  text_.erase(0, at);
}

bool CZLMoniker::HasMachinePrefix() const {
  long position = 0;
  return NextToken(position).starts_with(kMachinePrefix);
}

bool CZLMoniker::RemoveMachinePrefix() {
  if (!HasMachinePrefix()) return false;
  // The prefix test skipped leading separators, so they must go first for the erase to hit the
  // prefix.
  TrimLeadingSeparators();
  text_.erase(0, kMachinePrefix.size());
  return true;
}
