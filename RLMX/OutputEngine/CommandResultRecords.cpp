#include "CommandResultRecords.h"

#include "platform/bstr.h"
#include "platform/xmlelementview.h"

using platform::Bstr;
using platform::ComPtr;
using platform::XmlElementView;

const ScoreUpdate& CommandResultRecords::Record::Update(ScoreParser parser) const {
  const size_t kind = static_cast<size_t>(parser);
  std::call_once(made_.at(kind), [&] { updates_[kind] = ScoreUpdate::Read(elements_, parser); });
  return *updates_[kind];
}

CommandResultRecords::CommandResultRecords(ComPtr<IXMLDOMDocument2> document)
    : document_(std::move(document)) {}

CommandResultRecords::Failure CommandResultRecords::ReadFailure() const {
  Read();
  return failure_;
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
          records_.push_back(std::make_unique<Record>(RecordElements(child)));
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
    records_.push_back(std::make_unique<Record>(RecordElements(record.Get())));
  }
}
