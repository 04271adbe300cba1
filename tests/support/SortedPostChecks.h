// What the tests of a dataset sorted on the client (IndexFieldNames) check
// on every road: the sort's fields, an edit's post, and what reads the
// sorted list after the changes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CLRClasses.h"
#include "Vex.h"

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

// Sets field of the current row to value and posts it (its cached update
// applied when cached): no error, and the dataset in Browse shows the row
// whose idField is id with the value.
inline void ExpectEditPosted(TVexQuery& query, const std::string& field, const std::string& value,
                             bool cached, const std::string& idField, const std::string& id) {
  EXPECT_NO_THROW({
    query.Edit();
    query.FieldByName(field)->SetAsString(value);
    query.Post();
    if (cached) query.ApplyUpdates();
  });
  EXPECT_EQ(query.State(), dsBrowse);
  EXPECT_EQ(query.FieldByName(idField)->AsString(), id);
  EXPECT_EQ(query.FieldByName(field)->AsString(), value);
}

// What reads the sorted list after the changes: a filter that leaves
// filtered rows, SaveToXML and Close.
inline void ExpectTheListServes(TVexQuery& query, const std::string& filter, int filtered) {
  query.SetFilter(filter);
  query.SetFilteredProp(true);
  EXPECT_EQ(query.RecordCount(), filtered);
  query.SetFilteredProp(false);
  TMemoryStream xml;
  EXPECT_NO_THROW(query.SaveToXML(xml));
  EXPECT_GT(xml.Size(), 0);
  EXPECT_NO_THROW(query.Close());
}

}  // namespace vex::test
