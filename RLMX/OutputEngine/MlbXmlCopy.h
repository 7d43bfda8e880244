// The steps of the XML text-file output's copy: where the output's file
// stream writes, and the text-file form of the bytes it copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The write path of a file stream's configuration text, "In: <read path>,
// Out: <write path>, Secs: <interval>": the text between the first "Out: "
// and the first ", Secs: " after it. Nothing unless both are present and
// the path between them is not empty, so another transport's text never
// names a file to write.
std::optional<std::u16string> MlbXmlTargetPath(std::u16string_view configuration);

// The bytes with every line ended by CR LF: LF and CR LF become CR LF, a
// lone CR stays, every other byte (UTF-8, 0x1A) is copied unchanged.
std::string WithCrLfLineEnds(std::string_view bytes);

// Replaces `target` (native) by `source` (native) read whole with CR LF line
// ends, in one rename, readable by other users (the target's consumer is
// another program). False, with the target as it was, when the source
// cannot be read to its end or the target cannot be written; the target's
// folder is not created.
bool CopyWithCrLfLineEnds(const std::string& source, const std::string& target);
