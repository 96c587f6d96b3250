#pragma once
// Which group a session belongs to: the one rule by which every view folds sub-agent sessions
// into the session they were started from, so that each session is in exactly one group and one
// piece of work counts once on every screen (the session list, the overview, the per-tool totals
// and the recent sessions).
//
// A session's group is headed by the first session up its parent links that has no parent of its
// own (it has no `sessions` row, no parent, or itself as its parent), when the links reach one
// within kMaxParentLinks steps. A session whose links reach no such session that soon, because the
// chain above it is deeper or its links go round in a loop, heads a group of its own: it is then
// neither a member of the group further up nor does it take others' sessions into its own, so a
// head is always its own head and no session sits in two groups.
#include <optional>
#include <string_view>

namespace vigil {

// How many parent links the climb to a group's head follows.
inline constexpr int kMaxParentLinks = 8;

// The head of `session_id`'s group. `parent_of(id)` gives the parent of the session `id` of the
// same tool, or none when it has no row, no parent, or itself as its parent. The answer is
// `session_id` itself or a text that `parent_of` gave.
template <class ParentOf>
std::string_view group_root(std::string_view session_id, const ParentOf& parent_of) {
  std::string_view current = session_id;
  for (int links = 0;; ++links) {
    const std::optional<std::string_view> parent = parent_of(current);
    if (!parent) return current;
    if (links == kMaxParentLinks) return session_id;
    current = *parent;
  }
}

}  // namespace vigil
