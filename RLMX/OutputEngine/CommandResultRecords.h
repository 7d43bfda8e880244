// The records of one command's result document as the outputs read them:
// the document's first node, its "Record" children and each record's
// elements, read once on first use, with each record's score reading made
// once per parser. Every output naming the command refreshes from the same
// reading, so an answer is read once however many outputs show it. Made
// afresh whenever the document is loaded (CommandMapEntry::LoadResult); a
// reading never follows later changes of its document.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "RecordElements.h"
#include "ScoreUpdate.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

class CommandResultRecords {
 public:
  // Where reading stopped short of the records.
  enum class Failure { None, NoRoot, NoList, NoLength };

  class Record {
   public:
    explicit Record(RecordElements elements) : elements_(std::move(elements)) {}
    const RecordElements& Elements() const noexcept { return elements_; }
    // The record as `parser` reads it, made on first use.
    const ScoreUpdate& Update(ScoreParser parser) const;

   private:
    RecordElements elements_;
    mutable std::array<std::once_flag, 3> made_;
    mutable std::array<std::optional<ScoreUpdate>, 3> updates_;
  };

  explicit CommandResultRecords(platform::ComPtr<IXMLDOMDocument2> document);

  IXMLDOMDocument2* Document() const noexcept { return document_.Get(); }
  Failure ReadFailure() const;
  // The "Record" children of the first node (valid without a failure).
  IXMLDOMNodeList* List() const;
  LONG Count() const;
  // The records read, in order; fewer than Count() when one could not be
  // had (the next one is the one missing).
  size_t ReadCount() const;
  const Record& At(size_t index) const;

 private:
  void Read() const;
  void ReadNodeByNode() const;

  const platform::ComPtr<IXMLDOMDocument2> document_;
  mutable std::once_flag read_;
  mutable Failure failure_ = Failure::None;
  mutable platform::ComPtr<IXMLDOMNode> root_;
  mutable platform::ComPtr<IXMLDOMNodeList> list_;
  mutable LONG count_ = 0;
  mutable std::vector<std::unique_ptr<Record>> records_;
};
