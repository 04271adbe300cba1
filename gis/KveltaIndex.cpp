/*
 * Builds the sorted lists of a loaded database once and answers each query from the shortest list
 * that fits it. The constructor makes one pass to count and one to fill; both walk the objects in
 * file order, so every position list comes out ascending and can be searched by binary search.
 * Next then takes one of four paths: by number, any code, one exact code, or a range of codes for
 * wildcards. The position it returns is at or after `from`, so a caller walks all matches by
 * passing the last result plus one.
 */
#include "KveltaIndex.h"

#include <algorithm>
#include <map>

#include "KveltaCodes.h"
#include "KveltaDatabase.h"

namespace vex::kvelta {

namespace {

bool WordsLess(const GisCode& a, const GisCode& b) {
  return std::lexicographical_compare(std::begin(a.Words), std::end(a.Words), std::begin(b.Words),
                                      std::end(b.Words));
}

// Compares the first `count` words only.
bool PrefixLess(const GisCode& a, const GisCode& b, int count) {
  return std::lexicographical_compare(a.Words, a.Words + count, b.Words, b.Words + count);
}

bool IsAnyCode(const TKvSelection& selection) {
  // Under mode 2 a zero first word is only one wildcard, so all ten words must be zero to mean any
  // code; in the other modes the first word alone decides.
  if (selection.Mode != 2) return selection.Filter.Words[0] == 0;
  return std::all_of(std::begin(selection.Filter.Words), std::end(selection.Filter.Words),
                     [](uint16_t w) { return w == 0; });
}

}  // namespace

TKvIndex::TKvIndex(const TKvObjects& objects, const TKvCodes& codes) : FCount(objects.size()) {
  // Every list is counted first and then filled at its exact size: the index
  // of a large database is built while the database is at its largest.
  struct TCounts {
    size_t Main = 0, All = 0;
  };
  // The map is ordered by WordsLess, so copying it into FCodes below leaves that vector sorted for
  // the binary searches without another sort.
  std::map<GisCode, TCounts, decltype(&WordsLess)> counts(&WordsLess);
  size_t main = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const TKvObject& object = objects[i];
    TCounts& c = counts[codes[object.Code]];
    ++c.All;
    if (!object.Sub) {
      ++c.Main;
      ++main;
    }
  }
  FCodes.resize(counts.size());
  size_t k = 0;
  for (const auto& [code, c] : counts) {
    FCodes[k].Code = code;
    FCodes[k].Main.reserve(c.Main);
    FCodes[k].All.reserve(c.All);
    ++k;
  }
  FMain.reserve(main);
  FNumbers.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const TKvObject& object = objects[i];
    const auto position = static_cast<TPosition>(i);
    // The search always lands on the object's own code, because the first pass counted the codes
    // of these same objects.
    TCodeLists& lists = *std::lower_bound(
        FCodes.begin(), FCodes.end(), codes[object.Code],
        [](const TCodeLists& l, const GisCode& code) { return WordsLess(l.Code, code); });
    lists.All.push_back(position);
    if (!object.Sub) {
      lists.Main.push_back(position);
      FMain.push_back(position);
    }
    FNumbers.emplace_back(object.Number, position);
  }
  // Pairs compare by number and then by position, so objects that share a number stay in file
  // order.
  std::sort(FNumbers.begin(), FNumbers.end());
}

// For positions 2, 5, 9, a `from` of 6 gives 9 and a `from` of 10 gives npos.
size_t TKvIndex::FirstFrom(const TPositions& positions, size_t from) {
  const auto it = std::lower_bound(positions.begin(), positions.end(), from,
                                   [](TPosition position, size_t at) { return position < at; });
  return it == positions.end() ? npos : *it;
}

size_t TKvIndex::Next(const TKvObjects& objects, const TKvCodes& codes,
                      const TKvSelection& selection, size_t from) const {
  if (from >= FCount) return npos;

  // By number: the objects of that number, in file order, whose code matches.
  if (selection.WithSub && selection.Number != 0) {
    // Searching for the pair skips earlier objects of the same number: with number 7 at positions
    // 3 and 8, a `from` of 4 starts at the entry (7, 8).
    auto it = std::lower_bound(
        FNumbers.begin(), FNumbers.end(), std::make_pair(selection.Number, from),
        [](const std::pair<uint32_t, TPosition>& entry, const std::pair<uint32_t, size_t>& key) {
          return entry.first < key.first || (entry.first == key.first && entry.second < key.second);
        });
    for (; it != FNumbers.end() && it->first == selection.Number; ++it)
      if (CodeMatches(selection.Filter, codes[objects[it->second].Code], selection.Mode))
        return it->second;
    return npos;
  }

  if (IsAnyCode(selection)) return selection.WithSub ? from : FirstFrom(FMain, from);

  if (selection.Mode != 2) {
    const auto it = std::lower_bound(
        FCodes.begin(), FCodes.end(), selection.Filter,
        [](const TCodeLists& lists, const GisCode& code) { return WordsLess(lists.Code, code); });
    // lower_bound stops at the first code not below the filter, which may be a different, greater
    // code.
    if (it == FCodes.end() || !CodesEqual(it->Code, selection.Filter)) return npos;
    return FirstFrom(ListOf(*it, selection), from);
  }

  // Wildcards: only codes that share the filter's leading non-zero words can
  // match; among them, the earliest next object of every code that does.
  int prefix = 0;
  while (prefix < kMaxCodePositions && selection.Filter.Words[prefix] != 0) ++prefix;
  // A filter 5, 0, 3 has a prefix of one word, so the range holds all codes starting with 5 and
  // CodeMatches decides on the rest. With a prefix of 0 nothing is compared and the range is the
  // whole table.
  const auto first = std::lower_bound(
      FCodes.begin(), FCodes.end(), selection.Filter,
      [prefix](const TCodeLists& l, const GisCode& c) { return PrefixLess(l.Code, c, prefix); });
  const auto last = std::upper_bound(
      first, FCodes.end(), selection.Filter,
      [prefix](const GisCode& c, const TCodeLists& l) { return PrefixLess(c, l.Code, prefix); });
  // npos is the largest size_t, so std::min replaces it with any real position and it survives
  // when no code matches.
  size_t best = npos;
  for (auto it = first; it != last; ++it)
    if (CodeMatches(selection.Filter, it->Code, selection.Mode))
      best = std::min(best, FirstFrom(ListOf(*it, selection), from));
  return best;
}

}  // namespace vex::kvelta
