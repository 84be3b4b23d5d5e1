// The guides' marked blocks, as a user copies them: a recipe of commands
// or a file's text that a test runs or uses as written.
#pragma once

#include <string>
#include <utility>
#include <vector>

/// The text of the fenced block that follows the line `marker` (such as
/// "<!-- recipe: a team's folders -->" or "<!-- block: haproxy.cfg -->") in
/// the guide `guide` (a path in the source tree, such as "docs/deploy.md"),
/// without its fences; "" when the guide has no such block.
std::string GuideBlock(const std::string& guide, const std::string& marker);

/// `text` with every occurrence of each first of `replacements` replaced by
/// its second, in the order given.
std::string Substituted(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& replacements);
