/*
 * Holds one driver's bytes in three arrays of equal size, where position 0 is the header and the
 * columns follow. Callers change Pending; the worker takes a copy, sends the copy's Pending and
 * then commits that copy, which moves those bytes into Sent. A node is changed as long as the two
 * arrays differ. The arrays exist together or not at all, so a test of one pointer stands for the
 * three.
 */
#include "CZanMdpNode.h"

#include <cassert>
#include <cstring>
#include <new>

#include "MdpCharacterTables.h"

namespace {

constexpr BYTE kDefaultColor = 0xE0;

// Gives null instead of throwing, and the bytes are not initialised, so callers check the pointer
// and then fill the whole array.
std::unique_ptr<BYTE[]> NewBytes(int count) {
  return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[static_cast<std::size_t>(count)]);
}

}  // namespace

CZanMdpNode::CZanMdpNode(const CZanMdpNode& other) { CopyFrom(other); }

CZanMdpNode& CZanMdpNode::operator=(const CZanMdpNode& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// Columns stays 0 until the three arrays exist, so a failure leaves an empty node whose positions
// are refused. For 16 columns each array has 17 bytes.
int CZanMdpNode::Init(int address, int columns, int fixBoundary) {
  std::lock_guard<std::mutex> lock(Lock);
  Address = address;
  Columns = 0;
  FixBoundary = fixBoundary;
  Sent.reset();
  Pending.reset();
  Colors.reset();
  ColorChanged = 0;
  if (columns < 0) return 0;
  const int size = columns + 1;
  Sent = NewBytes(size);
  Pending = NewBytes(size);
  Colors = NewBytes(size);
  if (!Sent || !Pending || !Colors) {
    Sent.reset();
    Pending.reset();
    Colors.reset();
    return 0;
  }
  Columns = columns;
  std::memset(Sent.get(), 0, static_cast<std::size_t>(size));
  std::memset(Pending.get(), 0, static_cast<std::size_t>(size));
  std::memset(Colors.get(), kDefaultColor, static_cast<std::size_t>(size));
  // Both arrays get the same header, so a fresh node does not count as changed.
  Sent[0] = MDP_HEADER_DEFAULT;
  Pending[0] = MDP_HEADER_DEFAULT;
  return 1;
}

// An empty source gives an empty copy and the result 0, just as a failed allocation does; the
// address and the boundary flag are taken over in both cases.
int CZanMdpNode::CopyFrom(const CZanMdpNode& other) {
  if (this == &other) return 1;
  // Copied out under their lock, moved in under ours: the two locks are
  // never held together.
  int address, columns, fixBoundary, colorChanged;
  std::unique_ptr<BYTE[]> sent, pending, colors;
  {
    std::lock_guard<std::mutex> theirs(other.Lock);
    address = other.Address;
    columns = other.Columns;
    fixBoundary = other.FixBoundary;
    colorChanged = other.ColorChanged;
    if (other.Sent) {
      const std::size_t size = static_cast<std::size_t>(columns) + 1;
      sent = NewBytes(columns + 1);
      pending = NewBytes(columns + 1);
      colors = NewBytes(columns + 1);
      if (sent && pending && colors) {
        std::memcpy(sent.get(), other.Sent.get(), size);
        std::memcpy(pending.get(), other.Pending.get(), size);
        std::memcpy(colors.get(), other.Colors.get(), size);
      }
    }
  }
  // One missing array discards the other two, which keeps the rule that the arrays exist together.
  const bool complete = sent && pending && colors;
  std::lock_guard<std::mutex> ours(Lock);
  Address = address;
  FixBoundary = fixBoundary;
  Columns = complete ? columns : 0;
  ColorChanged = complete ? colorChanged : 0;
  Sent = complete ? std::move(sent) : nullptr;
  Pending = complete ? std::move(pending) : nullptr;
  Colors = complete ? std::move(colors) : nullptr;
  return complete ? 1 : 0;
}

// The caller must hold the node's lock, since the array pointer is read here. Position equal to
// Columns is valid because of the header at 0.
bool CZanMdpNode::Inside(int position) const noexcept {
  const bool inside = Sent && position >= 0 && position <= Columns;
  assert(inside && "node position outside the driver");
  return inside;
}

BYTE CZanMdpNode::GetSent(int position) const {
  std::lock_guard<std::mutex> lock(Lock);
  return Inside(position) ? Sent[position] : 0;
}

void CZanMdpNode::SetSent(int position, BYTE value) {
  std::lock_guard<std::mutex> lock(Lock);
  if (Inside(position)) Sent[position] = value;
}

BYTE CZanMdpNode::GetPending(int position) const {
  std::lock_guard<std::mutex> lock(Lock);
  return Inside(position) ? Pending[position] : 0;
}

void CZanMdpNode::SetPending(int position, BYTE value) {
  std::lock_guard<std::mutex> lock(Lock);
  if (Inside(position)) Pending[position] = value;
}

BYTE CZanMdpNode::GetColor(int position) const {
  std::lock_guard<std::mutex> lock(Lock);
  return Inside(position) ? Colors[position] : 0;
}

void CZanMdpNode::SetColor(int position, BYTE value) {
  std::lock_guard<std::mutex> lock(Lock);
  if (!Inside(position)) return;
  Colors[position] = value;
  // The flag is kept apart from the Sent and Pending comparison, which does not look at colours.
  ColorChanged = 1;
}

int CZanMdpNode::GetColorChanged() const {
  std::lock_guard<std::mutex> lock(Lock);
  return ColorChanged;
}

int CZanMdpNode::IsChanged() const {
  std::lock_guard<std::mutex> lock(Lock);
  if (!Sent) return 0;
  // The header takes part in the comparison, so a horn or dimming bit alone makes the node
  // changed.
  return std::memcmp(Sent.get(), Pending.get(), static_cast<std::size_t>(Columns) + 1) != 0 ? 1
                                                                                          : 0;
}

// If a column was 5 in the snapshot and a caller has since written 7, Sent becomes 5 while Pending
// stays 7, and the node remains changed for the next pass. When the allocation fails, Sent is left
// as it was, so the same bytes go out again instead of being lost.
void CZanMdpNode::Commit(const CZanMdpNode& snapshot) {
  if (&snapshot == this) return;
  std::unique_ptr<BYTE[]> sent;
  int columns = 0;
  {
    std::lock_guard<std::mutex> theirs(snapshot.Lock);
    if (!snapshot.Pending) return;
    columns = snapshot.Columns;
    sent = NewBytes(columns + 1);
    if (!sent) return;
    std::memcpy(sent.get(), snapshot.Pending.get(), static_cast<std::size_t>(columns) + 1);
  }
  std::lock_guard<std::mutex> ours(Lock);
  assert(columns == Columns && "a snapshot of another node");
  if (!Sent || columns != Columns) return;
  Sent = std::move(sent);
}

// The Hold methods touch the arrays directly because the lock is already held. The mutex is not
// recursive, so calling the node's own GetPending or SetPending while a Hold lives would lock it
// twice on one thread.
BYTE CZanMdpNode::Hold::Sent(int position) const {
  return node_.Inside(position) ? node_.Sent[position] : 0;
}

void CZanMdpNode::Hold::SetSent(int position, BYTE value) {
  if (node_.Inside(position)) node_.Sent[position] = value;
}

BYTE CZanMdpNode::Hold::Pending(int position) const {
  return node_.Inside(position) ? node_.Pending[position] : 0;
}

void CZanMdpNode::Hold::SetPending(int position, BYTE value) {
  if (node_.Inside(position)) node_.Pending[position] = value;
}
