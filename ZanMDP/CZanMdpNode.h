// One declared display driver: its header and column bytes as last sent, as
// they are to be sent, and its colour bytes.
//
// Callers write single bytes from any thread while the output's worker
// compares and commits whole nodes, so every access takes the node's lock.
// That lock is a leaf: nothing else is ever locked while it is held. A
// read-modify-write of a byte, or a glyph of several bytes, is done under one
// `Hold` so that no change made in between is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/types.h"

class CZanMdpNode {
 public:
  CZanMdpNode() = default;
  virtual ~CZanMdpNode() = default;
  // A copy is deep: the worker sends from a snapshot while callers write on.
  CZanMdpNode(const CZanMdpNode& other);
  CZanMdpNode& operator=(const CZanMdpNode& other);

  // New arrays: header 0x22 and blank columns, every colour 0xE0. 1, or 0
  // when the arrays could not be made (the node is then empty).
  int Init(int address, int columns, int fixBoundary);
  int CopyFrom(const CZanMdpNode& other);

  int GetAddress() const noexcept { return Address; }
  int GetColumns() const noexcept { return Columns; }
  int GetFixBoundary() const noexcept { return FixBoundary; }

  // Positions 0 (the header) to Columns. Every caller stays inside; a
  // position outside is a programming error, caught in debug builds and
  // otherwise ignored (reads give 0).
  BYTE GetSent(int position) const;
  void SetSent(int position, BYTE value);
  BYTE GetPending(int position) const;
  void SetPending(int position, BYTE value);
  BYTE GetColor(int position) const;
  void SetColor(int position, BYTE value);  // also marks the colours changed
  int GetColorChanged() const;

  // 1 when Sent and Pending differ anywhere.
  int IsChanged() const;
  // The snapshot's Pending bytes (what went out) become Sent; a change made
  // after the snapshot was taken stays pending.
  void Commit(const CZanMdpNode& snapshot);

  // The node's lock held for several accesses. Same rules for positions.
  class Hold {
   public:
    explicit Hold(CZanMdpNode& node) : node_(node), lock_(node.Lock) {}
    BYTE Sent(int position) const;
    void SetSent(int position, BYTE value);
    BYTE Pending(int position) const;
    void SetPending(int position, BYTE value);

   private:
    CZanMdpNode& node_;
    std::lock_guard<std::mutex> lock_;
  };

 private:
  bool Inside(int position) const noexcept;

  int Address = 0;
  int Columns = 0;
  int FixBoundary = 0;
  std::unique_ptr<BYTE[]> Sent;
  std::unique_ptr<BYTE[]> Pending;
  std::unique_ptr<BYTE[]> Colors;
  int ColorChanged = 0;
  mutable std::mutex Lock;
};
