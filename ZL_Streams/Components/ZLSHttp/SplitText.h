// Cutting a text at separator characters, shared by the internet client and
// the HTTP server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The pieces of `text` between occurrences of any character of `separators`;
// empty pieces only when `keepEmpty`. An empty text gives no piece, or one
// empty piece when kept.
std::vector<std::u16string> SplitText(std::u16string_view text, std::u16string_view separators,
                                      bool keepEmpty);
