/*
 * Checks the string list classes through their public calls: sorted insertion and lookup,
 * name=value lines, text and delimited text, change events and assignment. Many tests walk a table
 * of cases, build a fresh list for each, and compare its lines with the expected ones through one
 * helper that copies them into a vector. Sorting, duplicates policy and case sensitivity act
 * together, so the order in which a test sets them and adds lines is part of what it checks.
 * Errors are matched by exception type and, mostly, by exact message text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "StringLists.h"

namespace vex {
namespace {

std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list[i]);
  return r;
}

using TLines = std::vector<std::string>;

TEST(TStringList, SortedAddFollowsTheDuplicatesPolicy) {
  struct Case {
    const char* name;
    TDuplicates duplicates;
    int index;  // answered by Add("b"), -1 for the error
    TLines expected;
  };
  // The list holds "a", "B", "c" before the tested call, and "b" equals "B" when case is ignored.
  // Ignoring answers 1, the place of the existing "B"; accepting also answers 1, because the new
  // line goes in front of it.
  const Case cases[] = {
      {"ignore keeps the line there", dupIgnore, 1, {"a", "B", "c"}},
      {"accept inserts before equal lines", dupAccept, 1, {"a", "b", "B", "c"}},
      {"error refuses", dupError, -1, {"a", "B", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.duplicates);
    for (const char* s : {"c", "B", "a"}) list.Add(s);
    try {
      // Both failures show up here: if Add answers although an error is due, its index differs
      // from -1, and if it raises although it should not, the handler finds an index other than
      // -1.
      EXPECT_EQ(list.Add("b"), c.index);
    } catch (const EStringListError& e) {
      EXPECT_EQ(c.index, -1);
      EXPECT_EQ(e.Message(), "String list does not allow duplicates");
    }
    // Runs after a raised error as well, so a refused line must leave the list as it was.
    EXPECT_EQ(Lines(list), c.expected);
  }
}

TEST(TStringList, FindGivesTheFirstMatchOrTheInsertPosition) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  for (const char* s : {"b", "d", "d", "d", "f"}) list.Add(s);
  // Find writes this also when it answers false, and then it is the place where the key would be
  // inserted. "e" sorts behind "b" and three "d" lines, hence 4; "g" gets 5, the line count.
  int index = -1;
  struct Case {
    const char* key;
    bool found;
    int index;
  };
  // With dupAccept the first of equal lines is answered.
  const Case cases[] = {{"a", false, 0}, {"c", false, 1}, {"e", false, 4},
                        {"g", false, 5}, {"B", true, 0},  {"F", true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(list.Find(c.key, index), c.found);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_TRUE(list.Find("D", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.IndexOf("D"), 1);
  // Index 2 is the middle of the five lines, where a halving search probes first. A search with
  // another probing order could meet a different "d" and fail here.
  list.SetDuplicates(dupIgnore);  // stops at the first equal line it meets
  EXPECT_TRUE(list.Find("d", index));
  EXPECT_EQ(index, 2);
}

TEST(TStringList, SortedListRefusesPositionalChanges) {
  TStringList list;
  list.Add("b");
  list.Add("a");
  // Turning sorting on must order the lines already present, not just those added later.
  list.SetSorted(true);
  EXPECT_EQ(Lines(list), (TLines{"a", "b"}));
  // Both calls name a position or replace a line in place, which could break the order that lookup
  // by halving depends on. Wrapping them lets one handler check the same message for both.
  for (auto call : {std::function<void()>([&] { list.Insert(0, "x"); }),
                    std::function<void()>([&] { list.SetStrings(0, "x"); })}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message(), "Operation not allowed on sorted list");
    }
  }
  try {
    // Deleting keeps the order, so a sorted list permits it and just the index is checked. With
    // two lines, 2 is the first index past the end, and the message must carry it.
    list.Delete(2);
    ADD_FAILURE() << "no error";
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
}

TEST(TStringList, CaseSensitivityDecidesOrderAndLookup) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  for (const char* s : {"b", "a", "B", "A"}) list.Add(s);
  EXPECT_EQ(list.IndexOf("b") / 2, 1);
  list.SetCaseSensitive(true);  // re-sorts, by the collation: lower case first
  EXPECT_EQ(Lines(list), (TLines{"a", "A", "b", "B"}));
  EXPECT_EQ(list.IndexOf("A"), 1);
  EXPECT_EQ(list.IndexOf("c"), -1);

  // An unsorted list must follow the case setting in IndexOf too, where no sort order helps the
  // lookup.
  TStringList plain;
  plain.Add("Key");
  EXPECT_EQ(plain.IndexOf("KEY"), 0);
  plain.SetCaseSensitive(true);
  EXPECT_EQ(plain.IndexOf("KEY"), -1);
}

TEST(TStringList, SortsByTheProcessCollationNotByBytes) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"в", "Б", "а", "b", "_x", "1", "Ёж"}) list.Add(s);
  // Punctuation before digits before letters; Cyrillic letters in alphabet
  // order, case ignored ("Ё" after "Б", not after "я" as its code would say).
  EXPECT_EQ(Lines(list), (TLines{"_x", "1", "b", "а", "Б", "в", "Ёж"}));
  // Lookup must use the same collation and case folding as the insertion did; with a plain byte
  // comparison the search would go astray among the Cyrillic lines.
  EXPECT_EQ(list.IndexOf("б"), 4);
  EXPECT_EQ(list.IndexOf("ёЖ"), 6);
  list.SetDuplicates(dupError);
  // This letter differs from the stored "в" by case alone, so it counts as a duplicate.
  EXPECT_THROW(list.Add("В"), EStringListError);
}

TEST(TStringList, SortMovesObjectsWithTheirLines) {
  TStringList list;
  // These live on the stack, so the list may hold their addresses but must not delete them.
  TObject one, two, three;
  list.AddObject("c", &three);
  list.AddObject("a", &one);
  list.AddObject("B", &two);
  list.Sort();
  EXPECT_EQ(Lines(list), (TLines{"a", "B", "c"}));
  EXPECT_EQ(list.Objects(0), &one);
  EXPECT_EQ(list.Objects(1), &two);
  EXPECT_EQ(list.Objects(2), &three);
  EXPECT_EQ(list.IndexOfObject(&three), 2);
  // Longest first, then alphabetically.
  list.Add("dddd");
  // The callback gets positions, not lines, and a negative answer puts line i first. For "a"
  // against "dddd" d is 4 - 1 = 3, so "a" goes behind. The casts matter because subtracting
  // unsigned sizes would wrap instead of going negative.
  list.CustomSort([](TStringList& l, int i, int j) {
    int d = static_cast<int>(l[j].size()) - static_cast<int>(l[i].size());
    return d != 0 ? d : l.CompareStrings(l[i], l[j]);
  });
  EXPECT_EQ(Lines(list), (TLines{"dddd", "a", "B", "c"}));
  // Moving gives "a", "B", "c", "dddd"; exchanging the first two then gives "B", "a", "c", "dddd".
  // The object check below shows that objects travel with both operations.
  list.Move(0, 3);
  list.Exchange(0, 1);
  EXPECT_EQ(Lines(list), (TLines{"B", "a", "c", "dddd"}));
  EXPECT_EQ(list.Objects(0), &two);
}

TEST(TStrings, NameValueLines) {
  TStringList list;
  // Blanks around the separator belong to the name and the value: the second line has the name
  // "user " and the value " sa".
  list.SetText("Server=local\r\nuser = sa\r\nflag\r\nEmpty=\r\nServer=second");
  EXPECT_EQ(list.Names(0), "Server");
  EXPECT_EQ(list.Names(1), "user ");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("SERVER"), "local");  // first line of that name
  EXPECT_EQ(list.Values("user"), "");         // the name includes the blank
  EXPECT_EQ(list.Values("user "), " sa");
  EXPECT_EQ(list.Values("flag"), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");  // no separator: no value
  EXPECT_EQ(list.ValueFromIndex(3), "");
  EXPECT_EQ(list.IndexOfName("empty"), 3);
  EXPECT_EQ(list.IndexOfName("flag"), -1);

  // Deleting the "Empty" line moves "Server=second" from index 4 to 3; it keeps its value because
  // the replacement stops at the first match.
  list.SetValues("Server", "remote");  // replaces the first
  list.SetValues("New", "1");          // appends
  list.SetValues("Empty", "");         // deletes
  EXPECT_EQ(Lines(list), (TLines{"Server=remote", "user = sa", "flag", "Server=second", "New=1"}));
  list.SetValueFromIndex(2, "on");
  EXPECT_EQ(list[2], "=on");
  list.SetNameValueSeparator(':');
  list.Add("a:b");
  EXPECT_EQ(list.Values("a"), "b");
}

TEST(TStrings, TextSplitsAtEveryLineBreakAndJoinsWithCrLf) {
  struct Case {
    const char* name;
    std::string text;
    TLines lines;
  };
  const Case cases[] = {
      {"mixed breaks", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"final break adds no line", "a\r\n", {"a"}},
      {"empty line kept", "a\r\n\r\nb", {"a", "", "b"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"empty text", "", {}},
      {"utf-8 untouched", "Правила\nx", {"Правила", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
  }
  // Joining writes CR LF after the last line too, so the text read back differs from the text set,
  // while the lines stay the same.
  TStringList list;
  list.SetText("a\nb");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
}

TEST(TStrings, CommaTextQuotesWhatWouldNotSurviveAndReadsItBack) {
  struct Case {
    const char* name;
    TLines lines;
    std::string text;
  };
  // A line is quoted if it holds a blank, a tab, a quote or the delimiter, and inner quotes are
  // doubled. A single empty line needs the bare pair of quotes, since empty text already stands
  // for a list without lines.
  const Case cases[] = {
      {"plain", {"a", "b"}, "a,b"},
      {"blank inside", {"a b", "c"}, "\"a b\",c"},
      {"delimiter inside", {"a,b"}, "\"a,b\""},
      {"quote inside", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {"empty among others", {"a", "", "b"}, "a,,b"},
      {"single empty line", {""}, "\"\""},
      {"tab", {"a\tb"}, "\"a\tb\""},
      {"no lines", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    for (const std::string& s : c.lines) list.Add(s);
    EXPECT_EQ(list.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Lines(back), c.lines);
  }
}

TEST(TStrings, CommaTextReadsUnquotedBlanksAsSeparators) {
  struct Case {
    const char* name;
    std::string text;
    TLines lines;
  };
  // A closing quote ends a line even without a delimiter, so "a"b gives two. The last case passes
  // the length 6 because a string built from the literal alone would stop at the NUL and never
  // hold the ",c" behind it.
  const Case cases[] = {
      {"blank separates", "a b,c", {"a", "b", "c"}},
      {"blanks around", "  a ,  b  ", {"a", "b"}},
      {"trailing delimiter", "a,", {"a", ""}},
      {"unterminated quote", "\"abc", {"abc"}},
      {"quoted then text", "\"a\"b", {"a", "b"}},
      {"nul ends", std::string("a,b\0,c", 6), {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
  }
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetDelimitedText("a;'b;c';'d''e'");
  EXPECT_EQ(Lines(list), (TLines{"a", "b;c", "d'e"}));
  EXPECT_EQ(list.DelimitedText(), "a;'b;c';'d''e'");
}

TEST(TStringList, ChangeEventsSurroundChangesOnceEvenInUpdates) {
  TStringList list;
  std::string log;
  // The two handlers write "<" before and ">" after a change, so the log shows both how many
  // events came and in which order.
  list.SetOnChanging([&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    log += "<";
  });
  list.SetOnChange([&](TObject*) { log += ">"; });
  list.Clear();  // empty: nothing
  EXPECT_EQ(log, "");
  list.Add("a");
  list.SetObjects(0, nullptr);
  EXPECT_EQ(log, "<><>");
  log.clear();
  // Updates nest: the inner EndUpdate must stay silent, and the closing event comes with the outer
  // one, once for both changes.
  list.BeginUpdate();
  list.Add("b");
  list.BeginUpdate();
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(log, "<");
  list.EndUpdate();
  EXPECT_EQ(log, "<>");
  log.clear();
  TStringList source;
  source.SetText("x\ny\nz");
  // Each of these three calls changes several lines yet must give one pair of events.
  list.Assign(&source);
  list.SetText("p\nq");
  list.AddStrings(source);
  EXPECT_EQ(log, "<><><>");
  EXPECT_EQ(Lines(list), (TLines{"p", "q", "x", "y", "z"}));
  // A refused duplicate changes nothing and tells nobody.
  log.clear();
  list.SetSorted(true);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add("x"), EStringListError);
  EXPECT_EQ(log, "<>");  // the sort
}

TEST(TStrings, AssignCopiesLinesObjectsAndSeparatorsOrRaises) {
  TStringList source;
  TObject o;
  source.AddObject("k:v", &o);
  source.SetNameValueSeparator(':');
  TStringList target;
  target.Add("old");
  target.Assign(&source);
  EXPECT_EQ(Lines(target), (TLines{"k:v"}));
  EXPECT_EQ(target.Objects(0), &o);
  // The answer is "v" only if the separator was copied along with the lines.
  EXPECT_EQ(target.Values("k"), "v");
  EXPECT_TRUE(target.Equals(source));

  struct Case {
    const TPersistent* source;
    const char* message;
  };
  TPersistent notStrings;
  // The message names the class of the source object, or nil when there is none, and the class of
  // the target.
  const Case cases[] = {{nullptr, "Cannot assign a nil to a TStringList"},
                        {&notStrings, "Cannot assign a TPersistent to a TStringList"}};
  for (const Case& c : cases) {
    try {
      target.Assign(c.source);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vex
