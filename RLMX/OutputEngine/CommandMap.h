// The main dialog's command map: one entry per data command of the selected
// driver, keyed by the cookie the driver's query gave, walked in the order
// the commands were added. The main dialog owns and fills it; the outputs
// read it and the output setup dialog receives it. Used on the
// user-interface thread only.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "CommandResultRecords.h"

#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/types.h"
#include "platform/xmldom.h"

struct CommandMapEntry {
  // The result of the command's last execution.
  platform::ComPtr<IXMLDOMDocument2> ResultDocument;
  platform::ComPtr<IZLCACommand> Command;
  // The outputs' reading of ResultDocument, shared by all of them; made by
  // LoadResult. Outputs read a document loaded any other way themselves.
  std::shared_ptr<CommandResultRecords> Records = nullptr;

  // Loads an execution's answer into ResultDocument (created when there is
  // none) and starts a fresh reading of it. A text that does not parse
  // leaves an empty document, as loadXML does.
  HRESULT LoadResult(BSTR text, VARIANT_BOOL* loaded = nullptr);
};

class CommandMap {
 public:
  using Item = std::pair<LONG, CommandMapEntry>;
  using const_iterator = std::vector<Item>::const_iterator;
  using iterator = std::vector<Item>::iterator;

  CommandMapEntry* Find(LONG key) noexcept;
  const CommandMapEntry* Find(LONG key) const noexcept;
  // False when the key is there already (the entry stays as it was).
  bool Insert(LONG key, CommandMapEntry entry);
  // False when there is no such key.
  bool Erase(LONG key);
  void Clear() noexcept { items_.clear(); }

  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

 private:
  // A handful of commands: a vector keeps the insertion order without an
  // index beside it.
  std::vector<Item> items_;
};
