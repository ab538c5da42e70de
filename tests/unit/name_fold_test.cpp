// The key under which a case-insensitive file system may take two names for
// one: equal for names such a file system folds together, different for
// names it keeps apart.
#include <string>

#include <gtest/gtest.h>

#include "copy/name_fold.h"

namespace {

TEST(NameFold, NamesTakenForOne)
{
    const struct {
        const char *a, *b;
    } same[] = {
        {"README", "readme"},
        {"Photos", "photos"},
        {"a.TXT", "A.txt"},
        {"caf\xc3\xa9", "cafe\xcc\x81"},             // precomposed and decomposed
        {"CAF\xc3\x89", "caf\xc3\xa9"},              // upper and lower case beyond ASCII
        {"stra\xc3\x9f" "e", "STRASSE"},             // sharp s folds to ss
        {"\xef\xac\x81le", "FILE"},                  // the fi ligature
        {"\xe2\x84\xaa" "elvin", "kelvin"},          // the Kelvin sign
        {"\xc4\xb1" "con", "ICON"},                  // dotless i upper-cased
        {"x\xcd\xbe", "x;"},                         // the Greek question mark
        {"a\xe2\x89\xa0" "b", "a=\xcc\xb8" "b"},     // not-equal, composed and not
    };
    for (const auto &c : same)
        EXPECT_EQ(case_fold_key(c.a), case_fold_key(c.b)) << c.a << " / " << c.b;
}

TEST(NameFold, NamesKeptApart)
{
    const struct {
        const char *a, *b;
    } apart[] = {
        {"a.txt", "b.txt"}, {"file1", "file2"}, {"notes", "notes~"}, {"a b", "ab"},
        {"x.tar.gz", "x.tar"}, {"caf\xc3\xa9.txt", "caf\xc3\xa9.doc"},
    };
    for (const auto &c : apart)
        EXPECT_NE(case_fold_key(c.a), case_fold_key(c.b)) << c.a << " / " << c.b;
}

}  // namespace
