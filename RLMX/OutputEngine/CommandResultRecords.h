// The records of one command's result document as the outputs read them:
// the document's first node, its "Record" children and each record's
// elements, read once on first use, with each record's score reading made
// once per parser. Every output naming the command refreshes from the same
// reading, so an answer is read once however many outputs show it. Made
// afresh whenever the document is loaded (CommandMapEntry::LoadResult); a
// reading never follows later changes of its document, and a reading whose
// document was loaded again some other way is known by its first node. A record that reads
// as it did in the reading before keeps that reading's update, so the games
// it set already have nothing to set.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "RecordElements.h"
#include "ScoreUpdate.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

class CommandResultRecords {
  // The updates a reading made, by parser and COMPID: only the last
  // reading's are kept, so nothing grows from one load to the next.
  // Each with the elements it was read from: a record whose elements are the
  // same takes the update without reading it again.
  struct Made {
    std::shared_ptr<const ScoreUpdate> update;
    std::shared_ptr<const RecordElements> elements;
  };
  struct MadeUpdates {
    std::mutex lock;
    std::array<std::unordered_map<std::u16string, Made>, 3> byId;
  };

 public:
  // Where reading stopped short of the records.
  enum class Failure { None, NoRoot, NoList, NoLength };

  class Record {
   public:
    Record(const CommandResultRecords& reading, RecordElements elements);
    const RecordElements& Elements() const noexcept { return *elements_; }
    // The elements every output's refresh asks each record for, found once
    // for all of them; null when the record has none.
    const std::u16string* Inning() const noexcept { return inning_; }
    const std::u16string* Period() const noexcept { return period_; }
    const std::u16string* LeagueId() const noexcept { return league_; }
    const std::u16string* GameId() const noexcept { return game_; }
    const std::u16string* HomeTeamId() const noexcept { return homeTeam_; }
    // The record as `parser` reads it, made on first use.
    const ScoreUpdate& Update(ScoreParser parser) const;

   private:
    const CommandResultRecords& reading_;
    const std::shared_ptr<const RecordElements> elements_;
    const std::u16string* inning_;
    const std::u16string* period_;
    const std::u16string* league_;
    const std::u16string* game_;
    const std::u16string* homeTeam_;
    mutable std::array<std::once_flag, 3> made_;
    mutable std::array<std::shared_ptr<const ScoreUpdate>, 3> updates_;
  };

  // What a reading leaves the reading of its document's next content: the
  // updates that a record reading the same may keep. Taken before the
  // reading goes, so that it can go before the document is loaded again.
  class Legacy {
   private:
    friend class CommandResultRecords;
    std::shared_ptr<MadeUpdates> made_;
  };

  // `legacy`, when given, is what the reading of the document's former
  // content left.
  explicit CommandResultRecords(platform::ComPtr<IXMLDOMDocument2> document, Legacy legacy = {});

  Legacy Bequest() const;

  IXMLDOMDocument2* Document() const noexcept { return document_.Get(); }
  // Whether the reading was made of the document's first node `root` (the
  // same node object): a document loaded again since has a new one.
  bool ReadFrom(IXMLDOMNode* root) const;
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
  // The update of a record with these elements as `parser` reads it: the
  // former reading's when it reads the same.
  std::shared_ptr<const ScoreUpdate> Keep(const std::shared_ptr<const RecordElements>& elements,
                                          ScoreParser parser) const;

  const platform::ComPtr<IXMLDOMDocument2> document_;
  mutable std::once_flag read_;
  mutable Failure failure_ = Failure::None;
  mutable platform::ComPtr<IXMLDOMNode> root_;
  mutable platform::ComPtr<IXMLDOMNodeList> list_;
  mutable LONG count_ = 0;
  mutable std::vector<std::unique_ptr<Record>> records_;
  const std::shared_ptr<MadeUpdates> made_ = std::make_shared<MadeUpdates>();
  std::shared_ptr<MadeUpdates> previous_;
};
