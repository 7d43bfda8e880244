#include "CommandResultRecords.h"

#include "platform/bstr.h"
#include "platform/xmlelementview.h"

using platform::Bstr;
using platform::ComPtr;
using platform::XmlElementView;

// The pointers stay good: the elements are the record's own from here on,
// and never change.
CommandResultRecords::Record::Record(const CommandResultRecords& reading, RecordElements elements)
    : reading_(reading),
      elements_(std::make_shared<const RecordElements>(std::move(elements))),
      inning_(elements_->Find(u"INNING")),
      period_(elements_->Find(u"PERIOD")),
      league_(elements_->Find(u"LGID")),
      game_(elements_->Find(u"COMPID")),
      homeTeam_(elements_->Find(u"HTMID")) {}

const ScoreUpdate& CommandResultRecords::Record::Update(ScoreParser parser) const {
  const size_t kind = static_cast<size_t>(parser);
  std::call_once(made_.at(kind), [&] { updates_[kind] = reading_.Keep(elements_, parser); });
  return *updates_[kind];
}

CommandResultRecords::CommandResultRecords(ComPtr<IXMLDOMDocument2> document, Legacy legacy)
    : document_(std::move(document)), previous_(std::move(legacy.made_)) {}

CommandResultRecords::Legacy CommandResultRecords::Bequest() const {
  // A reading no output used made nothing: the one before it still holds
  // what the games were last set from.
  bool madeAny = false;
  {
    std::lock_guard guard(made_->lock);
    for (const auto& byId : made_->byId) madeAny = madeAny || !byId.empty();
  }
  Legacy legacy;
  legacy.made_ = madeAny ? made_ : previous_;
  return legacy;
}

std::shared_ptr<const ScoreUpdate> CommandResultRecords::Keep(
    const std::shared_ptr<const RecordElements>& elements, ScoreParser parser) const {
  const size_t kind = static_cast<size_t>(parser);
  // The COMPID the update is read with; the reading before is asked by it.
  const std::u16string* readId = elements->Find(u"COMPID");
  std::shared_ptr<const ScoreUpdate> update;
  if (readId && previous_) {
    // Most records of a command read as they did before: the same elements
    // read the same, so they take the update at once.
    std::lock_guard guard(previous_->lock);
    const auto& former = previous_->byId[kind];
    const auto found = former.find(*readId);
    if (found != former.end() && found->second.elements && *found->second.elements == *elements)
      update = found->second.update;
  }
  if (!update) {
    update = std::make_shared<const ScoreUpdate>(ScoreUpdate::Read(*elements, parser));
    if (!update->Id()) return update;
    if (previous_) {
      std::lock_guard guard(previous_->lock);
      const auto& former = previous_->byId[kind];
      const auto found = former.find(*update->Id());
      if (found != former.end() && found->second.update->SameAs(*update))
        update = found->second.update;
    }
  }
  // A copy: the update it was read from may be replaced below.
  const std::u16string id = *update->Id();
  std::lock_guard guard(made_->lock);
  made_->byId[kind].insert_or_assign(id, Made{update, elements});
  return update;
}

CommandResultRecords::Failure CommandResultRecords::ReadFailure() const {
  Read();
  return failure_;
}

bool CommandResultRecords::ReadFrom(IXMLDOMNode* root) const {
  Read();
  return root && root_.Get() == root;
}

IXMLDOMNodeList* CommandResultRecords::List() const {
  Read();
  return list_.Get();
}

LONG CommandResultRecords::Count() const {
  Read();
  return count_;
}

size_t CommandResultRecords::ReadCount() const {
  Read();
  return records_.size();
}

const CommandResultRecords::Record& CommandResultRecords::At(size_t index) const {
  Read();
  return *records_.at(index);
}

void CommandResultRecords::Read() const {
  std::call_once(read_, [this] {
    if (!document_ ||
        document_->selectSingleNode(Bstr(u"/child::node()").Get(),
                                    root_.ReleaseAndGetAddressOf()) != S_OK ||
        !root_) {
      failure_ = Failure::NoRoot;
      return;
    }
    if (FAILED(root_->selectNodes(Bstr(u"Record").Get(), list_.ReleaseAndGetAddressOf())) ||
        !list_) {
      failure_ = Failure::NoList;
      return;
    }
    if (FAILED(list_->get_length(&count_))) {
      failure_ = Failure::NoLength;
      count_ = 0;
      return;
    }
    records_.reserve(static_cast<size_t>(count_));
    // The whole tree in one locked pass when the first node is an element
    // of the platform's DOM; the selection's count says whether the pass
    // saw the records the selection did.
    const HRESULT bulk = XmlElementView::Read(root_.Get(), [&](const XmlElementView& root) {
      for (XmlElementView child = root.FirstChildElement(); child;
           child = child.NextSiblingElement()) {
        if (child.NameIs("Record"))
          records_.push_back(std::make_unique<Record>(*this, RecordElements(child)));
      }
      return S_OK;
    });
    if (bulk != S_OK || records_.size() != static_cast<size_t>(count_)) ReadNodeByNode();
  });
}

void CommandResultRecords::ReadNodeByNode() const {
  records_.clear();
  for (LONG i = 0; i < count_; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(list_->get_item(i, record.ReleaseAndGetAddressOf())) || !record) return;
    records_.push_back(std::make_unique<Record>(*this, RecordElements(record.Get())));
  }
}
