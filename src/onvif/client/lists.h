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

// Walks every match of `pattern` in `text`. Each match that `is_entry`
// accepts is an entry of the list; `read` makes the first `bound` of them, so
// that the rest is counted without being built.
template <typename Entry>
BoundedList<Entry> read_bounded(std::string_view text, const Pattern& pattern, std::size_t bound,
                                const std::function<bool(const Match&)>& is_entry,
                                const std::function<Entry(const Match&)>& read)
{
    BoundedList<Entry> list;
    visit_matches(text, pattern, [&](Match&& match) {
        if (!is_entry(match))
            return true;
        if (list.entries.size() < bound)
            list.entries.push_back(read(match));
        ++list.listed;
        return true;
    });
    return list;
}

// For the patterns whose first group is the entry's token (profiles,
// presets): a match without a token is no entry.
bool has_token(const Match& match);

// The one warn line for a list that was cut: "{source} lists {listed} {what};
// only the first {kept} are kept", the source address as log lines show it.
void warn_cut_list(std::string_view source, std::size_t listed, std::string_view what, std::size_t kept);

// The entries kept, after the warn line when the list was cut.
template <typename Entry>
std::vector<Entry> kept_entries(BoundedList<Entry> list, std::string_view source, std::string_view what)
{
    if (list.cut())
        warn_cut_list(source, list.listed, what, list.entries.size());
    return std::move(list.entries);
}

} // namespace tessivo::onvif
