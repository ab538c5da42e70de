// The case-folding key of a name: ASCII folded exactly, words with other
// characters reduced to one mark, after the few characters that fold or
// decompose into ASCII have been replaced by it.
#include "copy/name_fold.h"

#include <cstdint>
#include <cstring>

namespace {

// Characters beyond ASCII whose case folding, upper or lower case or
// canonical decomposition holds ASCII letters only, or an ASCII character
// that separates words: replaced by that before the words are looked at.
struct folded_char {
    uint32_t code;
    const char *ascii;  // UTF-8
};
const folded_char into_ascii[] = {
    {0x00DF, "ss"},            // sharp s
    {0x0131, "i"},             // dotless i (upper case I)
    {0x017F, "s"},             // long s
    {0x037E, ";"},             // Greek question mark
    {0x1E9E, "ss"},            // capital sharp s
    {0x1FEF, "`"},             // Greek varia
    {0x212A, "k"},             // Kelvin sign
    {0x2260, "=\xCC\xB8"},     // not equal to: "=" and a combining long solidus
    {0x226E, "<\xCC\xB8"},     // not less-than
    {0x226F, ">\xCC\xB8"},     // not greater-than
    {0xFB00, "ff"},
    {0xFB01, "fi"},
    {0xFB02, "fl"},
    {0xFB03, "ffi"},
    {0xFB04, "ffl"},
    {0xFB05, "st"},
    {0xFB06, "st"},
};

// Decodes one UTF-8 character at name[i]; returns its length, or 1 with
// code 0xFFFFFFFF for a byte that starts no valid character.
size_t decode(const std::string &name, size_t i, uint32_t &code)
{
    const unsigned char c = static_cast<unsigned char>(name[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    code = 0xFFFFFFFF;
    if (len == 0 || i + len > name.size())
        return 1;
    uint32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(name[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 1;
        v = (v << 6) | (cc & 0x3F);
    }
    code = v;
    return len;
}

bool separates(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && !((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'));
}

}  // namespace

std::string case_fold_key(const std::string &name)
{
    // First the characters that become ASCII.
    std::string plain;
    plain.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        uint32_t code;
        size_t len = decode(name, i, code);
        const char *ascii = nullptr;
        if (len > 1)
            for (const folded_char &f : into_ascii)
                if (f.code == code)
                    ascii = f.ascii;
        if (ascii)
            plain += ascii;
        else
            plain.append(name, i, len);
        i += len;
    }

    // Then word by word: an ASCII word in lower case, any other word as one
    // mark (0x01; a name that holds that byte itself only shares keys more).
    std::string key;
    key.reserve(plain.size());
    for (size_t i = 0; i < plain.size();) {
        if (separates(plain[i])) {
            key += plain[i++];
            continue;
        }
        size_t end = i;
        bool ascii = true;
        while (end < plain.size() && !separates(plain[end])) {
            if (static_cast<unsigned char>(plain[end]) >= 0x80)
                ascii = false;
            ++end;
        }
        if (ascii) {
            for (size_t k = i; k < end; ++k) {
                char c = plain[k];
                key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
        } else {
            key += '\x01';
        }
        i = end;
    }
    return key;
}
