// RecordSetDocument: the document a driver page writes records with. Made
// once per Apply from the fixed text
//   <?xml version="1.0" encoding="UTF-16"?><Records><Table name="" action=""/></Records>
// each change appends its nodes after the Table element (a Record, its
// Resolve elements, a second Table), sends the document through the module's
// sports-database client and removes them again, so that between two changes
// the document holds no Record.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/comptr.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class RecordSetDocument {
 public:
  RecordSetDocument() = default;
  RecordSetDocument(const RecordSetDocument&) = delete;
  RecordSetDocument& operator=(const RecordSetDocument&) = delete;

  // Loads the fixed text; the document class's failure otherwise.
  HRESULT Create();

  // The first Table element's name and action.
  HRESULT SetTable(LPCOLESTR name, LPCOLESTR action);
  // Appends `node` (a Record or a Resolve element of any document; it is
  // moved into this one) at the end of the root.
  HRESULT Append(IXMLDOMNode* node);
  // Appends a copy of the first Table element with its own name and action.
  HRESULT AppendTableCopy(LPCOLESTR name, LPCOLESTR action);
  // One change: the first Table element's name and action, `nodes` in
  // order, then the NEWUPDATE copy with `updateAction`. `built` is how
  // making the nodes went; on any failure what was appended is taken out
  // again and the failure returned.
  HRESULT AppendChange(HRESULT built, LPCOLESTR table, LPCOLESTR action,
                       std::initializer_list<IXMLDOMNode*> nodes, LPCOLESTR updateAction);
  // The document's text to CSportsDBClient::Instance().PersistDocument; its
  // status is the answer.
  HRESULT Send();
  // Removes every node after the first Table element.
  HRESULT RemoveAppended();

  // The document's text (for tests and logs).
  std::u16string Xml() const;
  IXMLDOMDocument* Document() const { return document_.Get(); }

  // A record ready for this document: `record`'s deep copy whose "Table"
  // attribute names `table` (created when the copy has none).
  static HRESULT CopyRecord(IXMLDOMNode* record, LPCOLESTR table, IXMLDOMNode** copy);

 private:
  HRESULT Root(platform::ComPtr<IXMLDOMNode>& root) const;
  HRESULT FirstTable(platform::ComPtr<IXMLDOMNode>& table) const;

  platform::ComPtr<IXMLDOMDocument> document_;
};
