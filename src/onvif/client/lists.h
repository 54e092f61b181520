// Lists read from camera replies, kept to a bound far above any real camera's.
//
// A reply may list a quarter of a million services or profiles within its
// 10 MiB. Tessivo keeps the first entries up to the list's bound and only
// counts the others, so that neither the worker reading the reply nor the
// window showing the list pays for them, and says once in the log how many
// were left out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "onvif/client/patterns.h"

namespace tessivo::onvif {

// The first entries of a list, and how many the reply held in all.
template <typename Entry>
struct BoundedList {
    std::vector<Entry> entries; // at most the bound, in document order
    std::size_t listed = 0;     // every entry the reply held, the kept ones included

    bool cut() const { return listed > entries.size(); }
};

// Walks every match of `pattern` in `text`. While fewer than `bound` entries
// are kept, `read` makes the entry of a match (absent for a match the list
// passes over); past that, `counts` only tells whether a match would have
// made one, so that the rest is counted without being built.
template <typename Entry>
BoundedList<Entry> read_bounded(std::string_view text, const Pattern& pattern, std::size_t bound,
                                const std::function<std::optional<Entry>(const Match&)>& read,
                                const std::function<bool(const Match&)>& counts)
{
    BoundedList<Entry> list;
    visit_matches(text, pattern, [&](Match&& match) {
        if (list.entries.size() < bound) {
            if (auto entry = read(match)) {
                list.entries.push_back(std::move(*entry));
                ++list.listed;
            }
        } else if (counts(match)) {
            ++list.listed;
        }
        return true;
    });
    return list;
}

// The one warn line for a list that was cut: "{source} lists {listed} {what};
// only the first {kept} are kept", the source address as log lines show it.
void warn_cut_list(std::string_view source, std::size_t listed, std::string_view what, std::size_t kept);

} // namespace tessivo::onvif
