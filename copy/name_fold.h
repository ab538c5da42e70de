// Names that a destination file system may take for one name: a key that is
// equal for any two names equal after Unicode case folding or upper-casing
// and canonical normalisation, as case-insensitive file systems compare
// them (vfat, exFAT, SMB shares, casefolded ext4 and f2fs, macOS volumes).
#ifndef BRINDEL_COPY_NAME_FOLD_H
#define BRINDEL_COPY_NAME_FOLD_H

#include <string>

// The key of one bare name (no "/"). Names with equal keys may be one item
// on such a file system; names with different keys are never one. The key
// is exact for names in ASCII (their letters in lower case) and coarser for
// others: a word (a run between ASCII characters that are neither letters
// nor digits) that holds any other character stands as one mark in the
// key, so that names differing only in such words share a key. That costs
// nothing but running their copies one after the other.
std::string case_fold_key(const std::string &name);

#endif
