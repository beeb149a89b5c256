// Inputs that make careless XML readers slow: one element with very many attributes, name
// tables whose names all land in one bucket of the table, and text or attribute values
// made of references. Shared by the tests (which
// guard against hangs) and the benchmarks (which compare them with ordinary input).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ZorXmlBinary.h"
#include "ZorXmlInternal.h"

namespace zorxml::hostile {

// `count` attributes "a0" ... on one element, or spread over elements of ten attributes
// each (the same names and nearly the same text).
inline std::string AttributesXml(size_t count, bool oneElement)
{
    std::string xml = "<r>";
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 || (!oneElement && i % 10 == 0))
            xml += i == 0 ? "<e" : "/><e";
        xml += " a" + std::to_string(i) + "=''";
    }
    xml += "/></r>";
    return xml;
}

// Where ReferencesXml puts its references.
enum class TReferencePlace { Text, DoubleQuoted, SingleQuoted };

// The root "r" holding `count` copies of `piece` (a reference such as "&lt;", or plain
// text of the same length for ordinary input) as its text or as the value of its
// attribute "a". Without a declaration the reader takes the whole input as one block.
inline std::string ReferencesXml(size_t count, std::string_view piece, TReferencePlace place,
                                 bool declaration = false) {
    std::string xml = declaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
    const char quote = place == TReferencePlace::SingleQuoted ? '\'' : '"';
    xml += place == TReferencePlace::Text ? std::string("<r>") : std::string("<r a=") + quote;
    xml.reserve(xml.size() + count * piece.size() + 8);
    for (size_t i = 0; i < count; ++i)
        xml += piece;
    xml += place == TReferencePlace::Text ? std::string("</r>") : std::string(1, quote) + "/>";
    return xml;
}

// Names that all have the same hash. With c a letter, one step of the hash is
// h' = 65h + c, less 128 when h is odd; with c below 64 it is 65h + c. So from a state h
// the two pairs "Xz" and "Y9", where Y = X + 1 and X is the letter that makes h + X
// even, lead to the same state, and every choice among k such blocks gives one hash.
inline std::vector<std::string> SameHashNames(size_t count)
{
    std::vector<std::string> names(count, "n");
    uint32_t h = TXmlNameTable::HashOf("n");
    for (size_t bit = 0; (size_t{1} << bit) < count || bit == 0; ++bit) {
        const char x = (h + 'a') % 2 == 0 ? 'a' : 'b';
        for (size_t i = 0; i < count; ++i)
            names[i] += (i >> bit) & 1 ? std::string{static_cast<char>(x + 1), '9'} : std::string{x, 'z'};
        h = TXmlNameTable::HashOf(names[0]);
    }
    return names;
}

// Distinct hashes in bucket 0 of a table with `buckets` buckets: a four-letter stem and
// the two final characters that take it there.
inline std::vector<std::string> SameBucketNames(size_t count, uint32_t buckets = TXmlNameTable::kDefaultBucketCount)
{
    static const std::string tail = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    std::vector<std::string> names;
    names.reserve(count);
    std::unordered_set<uint32_t> hashes;
    std::string stem = "aaaa";
    while (names.size() < count) {
        const uint32_t h = TXmlNameTable::HashOf(stem);
        for (char c1 : tail) {
            const uint32_t h1 = h + ((h << 6) ^ static_cast<unsigned char>(c1));
            for (char c2 : tail) {
                const uint32_t h2 = h1 + ((h1 << 6) ^ static_cast<unsigned char>(c2));
                if (h2 % buckets == 0 && names.size() < count && hashes.insert(h2).second)
                    names.push_back(stem + c1 + c2);
            }
        }
        for (size_t i = stem.size(); i-- > 0;) {
            if (stem[i] != 'z') {
                ++stem[i];
                break;
            }
            stem[i] = 'a';
        }
    }
    return names;
}

// Random six-letter names (a fixed seed: the same names every run).
inline std::vector<std::string> RandomNames(size_t count)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<std::string> names(count);
    for (std::string& name : names)
        for (int i = 0; i < 6; ++i)
            name += static_cast<char>(letter(random));
    return names;
}

// A binary document whose name table block holds `names` and whose root "r" has one
// empty element for each identifier of `ids` (identifiers that no name has resolve to
// the empty name).
inline std::string NameTableDocument(const std::vector<std::string>& names, const std::vector<uint32_t>& ids)
{
    TStrXmlWriter w;
    w.PutCompactInt(static_cast<int32_t>(names.size() + 1));
    w.PutTextString("r");
    for (const std::string& name : names)
        w.PutTextString(name);
    w.PutCompactInt(0); // document attributes
    w.PutCompactInt(1); // document children: the root
    w.PutByte(1);
    w.PutCompactInt(static_cast<int32_t>(TXmlNameTable::HashOf("r")));
    w.PutCompactInt(0); // Empty value
    w.PutCompactInt(0);
    w.PutCompactInt(static_cast<int32_t>(ids.size()));
    for (uint32_t id : ids) {
        w.PutByte(1);
        w.PutCompactInt(static_cast<int32_t>(id));
        w.PutCompactInt(0);
        w.PutCompactInt(0);
        w.PutCompactInt(0);
    }
    return w.Finish();
}

// The identifiers of `names`.
inline std::vector<uint32_t> IdsOf(const std::vector<std::string>& names)
{
    std::vector<uint32_t> ids;
    ids.reserve(names.size());
    for (const std::string& name : names)
        ids.push_back(TXmlNameTable::HashOf(name));
    return ids;
}

} // namespace zorxml::hostile
