// The fields of a dataset's client-side sort as IndexFieldNames names them,
// for the tests that check the order a post leaves.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vex::test {

// Each field of sort (";"-separated, each with an optional " DESC") and
// whether it sorts descending.
inline std::vector<std::pair<std::string, bool>> SortFields(const std::string& sort) {
  std::vector<std::pair<std::string, bool>> fields;
  for (size_t from = 0; from <= sort.size();) {
    size_t end = sort.find(';', from);
    if (end == std::string::npos) end = sort.size();
    std::string field = sort.substr(from, end - from);
    const bool descending = field.size() > 5 && field.substr(field.size() - 5) == " DESC";
    if (descending) field.resize(field.size() - 5);
    fields.emplace_back(field, descending);
    from = end + 1;
  }
  return fields;
}

}  // namespace vex::test
