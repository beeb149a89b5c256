/*
 * Checks how a four-part version number is read out of Windows PE and ELF images, using fixtures
 * assembled in memory. Bytes writes fields in either byte order; MakePe and MakeElf use it to lay
 * out a whole image and return it with the offsets of fields that tests damage. Most tests patch,
 * cut or scramble an image and pass it to GetFileVersionStringFromImage, while a few give a path
 * to GetFileVersionString. The rule checked throughout is that unusable input gives an empty
 * string.
 */
#include "launcher/util/FileVersion.h"

#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <random>
#include <regex>
#include <string>

namespace {

using zor::launcher::GetFileVersionString;
using zor::launcher::GetFileVersionStringFromImage;
using zor::test::TempDir;
using zor::test::WriteText;

// ---------------------------------------------------------------------------------------
// Building fixtures byte by byte
// ---------------------------------------------------------------------------------------
class Bytes {
public:
    // The image starts as zeros, so the builders write only fields that carry a meaning and leave
    // padding and unused fields alone. One byte order holds for the whole image.
    explicit Bytes(size_t size, bool bigEndian = false) : data_(size, '\0'), bigEndian_(bigEndian) {}
    // Stores the low width bytes of value; shift selects the byte that belongs at position i.
    // Put(0, 0x0102, 2) gives 02 01 in little-endian order and 01 02 in big-endian order. Higher
    // bits are dropped silently, but at() throws if a field would pass the end of the image.
    void Put(size_t offset, std::uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (bigEndian_ ? width - 1 - i : i);
            data_.at(offset + i) = static_cast<char>((value >> shift) & 0xFF);
        }
    }
    void U16(size_t offset, std::uint64_t v) { Put(offset, v, 2); }
    void U32(size_t offset, std::uint64_t v) { Put(offset, v, 4); }
    void U64(size_t offset, std::uint64_t v) { Put(offset, v, 8); }
    // Overwrites in place, since as many bytes are removed as inserted. Text that runs past the
    // end would make the image longer instead of failing, so it has to fit the size given to the
    // constructor.
    void Text(size_t offset, std::string_view text) { data_.replace(offset, text.size(), text); }
    // Widens each character to one 16-bit unit in the image's byte order. No terminator is added;
    // a caller that needs one passes it in the text.
    void Utf16(size_t offset, std::string_view ascii) {
        for (size_t i = 0; i < ascii.size(); ++i) U16(offset + 2 * i, static_cast<unsigned char>(ascii[i]));
    }
    // The fixed version block: signature, structure version, file version, product version, ...
    void FixedInfo(size_t offset, std::uint32_t ms, std::uint32_t ls) {
        const std::uint32_t words[13] = {0xFEEF04BD, 0x00010000, ms, ls, 0x00090009, 0x00090009, 0x3F, 0, 0x40004, 1, 0, 0, 0};
        for (int i = 0; i < 13; ++i) U32(offset + 4 * i, words[i]);
    }
    // Gives direct access to the bytes. The builders move the string out through it as their last
    // step, after which the object must not be written again.
    std::string& str() { return data_; }

private:
    std::string data_;
    bool bigEndian_;
};

// A minimal Windows executable: DOS header, PE headers, a ".text" and a ".rsrc" section.
// The resource tree: root (one named type and types 3 and 16) -> names -> languages ->
// data entry -> VS_VERSIONINFO with the fixed version block.
struct PeFixture {
    std::string bytes;
    // Where the fields live that the malformed cases change.
    size_t coff = 0x44, optional = 0x58, directoryCount = 0, resourceDirectory = 0, sections = 0;
    // The file offset and the address differ on purpose of the layout: a reader has to translate
    // through the section table. Address 0x2068 becomes 0x2068 - 0x2000 + 0x200 = 0x268 in the
    // file.
    static constexpr size_t rsrc = 0x200;             // file offset of the resource section
    static constexpr std::uint32_t rsrcRva = 0x2000;  // its address
    // These are file offsets, while the links stored inside the tree count from the start of the
    // section. A directory is a 16-byte header followed by 8-byte entries, and the parts are
    // packed without gaps: three type entries from 0x210 end at 0x228, where the name directory
    // starts.
    static constexpr size_t root = rsrc, typeEntries = rsrc + 0x10, versionEntry = rsrc + 0x20;
    static constexpr size_t nameDir = rsrc + 0x28, nameEntry = rsrc + 0x38;
    static constexpr size_t languageDir = rsrc + 0x40, languageEntry = rsrc + 0x50;
    static constexpr size_t dataEntry = rsrc + 0x58, block = rsrc + 0x68;
    // 6 bytes of lengths and type, 32 of key and 2 of padding make 40, then come the 52 bytes of
    // the fixed block.
    static constexpr size_t blockSize = 92;
};

// Builds the 32-bit form or, with plus, the 64-bit one. The larger optional header moves the
// directories and the section table by 16 bytes, so those offsets are computed and returned. The
// resource offsets are the same in both forms, because the headers end before 0x200 either way.
PeFixture MakePe(bool plus, std::uint32_t ms = 0x00010000, std::uint32_t ls = 0x00000006) {
    PeFixture f;
    Bytes b(0x600);
    b.Text(0, "MZ");
    b.U32(0x3C, 0x40);  // e_lfanew
    // The length is given because the signature contains two zero bytes, at which a plain literal
    // would be cut.
    b.Text(0x40, std::string_view("PE\0\0", 4));
    const size_t optionalSize = plus ? 0xF0 : 0xE0;
    b.U16(f.coff + 0, plus ? 0x8664 : 0x14C);  // machine
    b.U16(f.coff + 2, 2);                       // number of sections
    b.U16(f.coff + 16, optionalSize);
    b.U16(f.coff + 18, 0x0102);  // characteristics: executable, 32-bit
    b.U16(f.optional, plus ? 0x20B : 0x10B);
    f.directoryCount = f.optional + (plus ? 108 : 92);
    // The resource directory has index 2 and each entry takes 8 bytes. For PE32 that is 0x58 + 96
    // + 16 = 0xC8.
    f.resourceDirectory = f.optional + (plus ? 112 : 96) + 2 * 8;
    b.U32(f.directoryCount, 16);
    b.U32(f.resourceDirectory, PeFixture::rsrcRva);
    b.U32(f.resourceDirectory + 4, 0xCE);
    f.sections = f.optional + optionalSize;
    // name, virtual size, virtual address, raw size, raw pointer
    b.Text(f.sections, ".text");
    b.U32(f.sections + 8, 0x100);
    b.U32(f.sections + 12, 0x1000);
    b.U32(f.sections + 16, 0x200);
    b.U32(f.sections + 20, 0x400);
    // This section comes second in the table and by address, but its data lies before that of
    // ".text" in the file. File order therefore cannot stand in for address order.
    b.Text(f.sections + 40, ".rsrc");
    b.U32(f.sections + 48, 0xCE);
    b.U32(f.sections + 52, PeFixture::rsrcRva);
    b.U32(f.sections + 56, 0x200);
    b.U32(f.sections + 60, PeFixture::rsrc);

    // The high bit marks a link to a name in an entry's first word, and a link to a subdirectory
    // in its second. Without it, the second word leads to a data entry.
    const std::uint32_t sub = 0x80000000;
    b.U16(f.root + 12, 1);  // named entries
    b.U16(f.root + 14, 2);  // id entries
    b.U32(f.typeEntries, sub | 0xC4);             // a named type ...
    // A search that follows entries before comparing their ids would leave the section here, so
    // the version must be found past two unusable neighbours.
    b.U32(f.typeEntries + 4, sub | 0x7FFFFFF0);   // ... whose subtree is nowhere
    b.U32(f.typeEntries + 8, 3);                  // icons: also nowhere
    b.U32(f.typeEntries + 12, sub | 0x7FFFFFF0);
    b.U32(f.versionEntry, 16);                    // the version resource
    b.U32(f.versionEntry + 4, sub | (f.nameDir - f.rsrc));
    b.U16(f.nameDir + 14, 1);
    b.U32(f.nameEntry, 1);
    b.U32(f.nameEntry + 4, sub | (f.languageDir - f.rsrc));
    b.U16(f.languageDir + 14, 1);
    b.U32(f.languageEntry, 0x0804);
    b.U32(f.languageEntry + 4, f.dataEntry - f.rsrc);
    // Unlike the links above, this is an address and not an offset in the section: 0x2000 + 0x68 =
    // 0x2068.
    b.U32(f.dataEntry, PeFixture::rsrcRva + (f.block - f.rsrc));
    b.U32(f.dataEntry + 4, PeFixture::blockSize);
    b.U16(f.block, PeFixture::blockSize);  // wLength
    b.U16(f.block + 2, 52);                // wValueLength
    b.U16(f.block + 4, 0);                 // wType: binary
    b.Utf16(f.block + 6, std::string_view("VS_VERSION_INFO\0", 16));
    b.FixedInfo(f.block + 40, ms, ls);
    // The name follows the version block directly, at 0x268 + 92 = 0x2C4. Its length word and four
    // characters end at 0x2CE, which gives the resource size 0xCE used in the headers.
    b.U16(0x2C4, 4);  // the named type's name
    b.Utf16(0x2C6, "ZOR!");
    f.bytes = std::move(b.str());
    return f;
}

// A minimal ELF file: header, the version block, the section names, the section table
// (null, ".text", ".zor_version", ".shstrtab").
struct ElfFixture {
    std::string bytes;
    bool wide = true;
    size_t shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0;  // header field offsets
    size_t table = 0, entry = 0;                               // section table
    size_t versionData = 0;
    // Finds a field of one section header, whose position depends on the class. The size of
    // section 2 in a 64-bit file is at table + 2 * 64 + 32, in a 32-bit file at table + 2 * 40 +
    // 20.
    size_t SectionField(size_t index, size_t field64, size_t field32) const {
        return table + index * entry + (wide ? field64 : field32);
    }
};

// Puts the section table last in the file. The truncation test depends on this: a file short of
// even one byte has lost part of the header that describes the section names.
ElfFixture MakeElf(bool wide, bool bigEndian, std::uint32_t ms = 0x00010002, std::uint32_t ls = 0x00030004) {
    ElfFixture f;
    f.wide = wide;
    const size_t header = wide ? 64 : 52;
    f.entry = wide ? 64 : 40;
    f.versionData = 0x80;
    const size_t names = f.versionData + 52;
    // The explicit length keeps the embedded zeros, and 31 includes the literal's own terminator.
    // The names start at 1, 7 and 20, the offsets used in the section list below.
    const std::string_view nameTable("\0.text\0.zor_version\0.shstrtab\0", 31);
    // Rounds up to a multiple of 8: the names end at 180 + 31 = 211, so the table starts at 216.
    f.table = (names + nameTable.size() + 7) & ~size_t{7};
    Bytes b(f.table + 4 * f.entry, bigEndian);
    // The literal is split because "E" is a hexadecimal digit and would otherwise be taken into
    // the escape.
    b.Text(0, "\x7f" "ELF");
    b.str()[4] = wide ? 2 : 1;
    b.str()[5] = bigEndian ? 2 : 1;
    b.str()[6] = 1;
    b.U16(16, 2);                       // executable
    b.U16(18, wide ? 0x3E : 0x03);      // machine
    f.shoff = wide ? 0x28 : 0x20;
    f.shentsize = wide ? 0x3A : 0x2E;
    f.shnum = wide ? 0x3C : 0x30;
    f.shstrndx = wide ? 0x3E : 0x32;
    if (wide) b.U64(f.shoff, f.table); else b.U32(f.shoff, f.table);
    b.U16(wide ? 0x34 : 0x28, header);
    b.U16(f.shentsize, f.entry);
    b.U16(f.shnum, 4);
    b.U16(f.shstrndx, 3);
    b.FixedInfo(f.versionData, ms, ls);
    b.Text(names, nameTable);
    // index, name offset, type, file offset, size
    const struct { size_t name; std::uint32_t type; size_t offset, size; } sections[] = {
        {1, 1, 0x40, 0x10},                  // .text
        {7, 1, f.versionData, 52},           // .zor_version
        {20, 3, names, nameTable.size()},    // .shstrtab
    };
    // Header 0 stays all zero as the null section, hence i + 1. The version section becomes index
    // 2 and the names index 3, as the malformed cases and the names' index in the header expect.
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = f.table + (i + 1) * f.entry;
        b.U32(at, sections[i].name);
        b.U32(at + 4, sections[i].type);
        if (wide) {
            b.U64(at + 24, sections[i].offset);
            b.U64(at + 32, sections[i].size);
        } else {
            b.U32(at + 16, sections[i].offset);
            b.U32(at + 20, sections[i].size);
        }
    }
    f.bytes = std::move(b.str());
    return f;
}

// Does for a finished image what Bytes::Put does during building. The default order fits the PE
// fixtures and the little-endian ELF ones; a big-endian image needs the last argument. A position
// past the end throws and never lengthens the image.
void Patch(std::string& bytes, size_t offset, std::uint64_t value, unsigned width, bool bigEndian = false) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes.at(offset + i) = static_cast<char>((value >> shift) & 0xFF);
    }
}

bool IsDottedVersion(const std::string& s) {
    // Five digits are enough for a 16-bit part, at most 65535. Only the form is checked, so 99999
    // would pass too. The pattern is static because the random test may call this thousands of
    // times.
    static const std::regex pattern("[0-9]{1,5}\\.[0-9]{1,5}\\.[0-9]{1,5}\\.[0-9]{1,5}");
    return std::regex_match(s, pattern);
}

// ---------------------------------------------------------------------------------------
// Windows executables
// ---------------------------------------------------------------------------------------
TEST(FileVersion, ReadsVersionResourceOfPe32AndPe32Plus) {
    for (bool plus : {false, true}) {
        EXPECT_EQ(GetFileVersionStringFromImage(MakePe(plus).bytes), "1.0.0.6") << (plus ? "PE32+" : "PE32");
        // Extreme parts show that each is read as unsigned 16 bits: 0xFFFF gives 65535, and 0x0102
        // gives 258.
        EXPECT_EQ(GetFileVersionStringFromImage(MakePe(plus, 0xFFFF0000, 0x0102FFFF).bytes), "65535.0.258.65535");
    }
    TempDir dir;
    WriteText(dir / "game.exe", MakePe(false).bytes);
    EXPECT_EQ(GetFileVersionString(dir / "game.exe"), "1.0.0.6");
}

TEST(FileVersion, MalformedPeGivesEmptyText) {
    using PatchFn = std::function<void(std::string&, const PeFixture&)>;
    // Each case breaks one link in the path from the DOS header to the fixed block. The looping
    // cases point a directory back at an earlier level, where a data entry or the next level is
    // required, so the search must end after its three levels. The case with huge section sizes
    // still expects the version, because the data it needs is inside the file.
    const struct {
        const char* what;
        PatchFn patch;
        const char* expected;
    } cases[] = {
        {"e_lfanew past the end", [](auto& s, auto&) { Patch(s, 0x3C, 0xFFFFFFF0, 4); }, ""},
        {"e_lfanew at the last bytes", [](auto& s, auto&) { Patch(s, 0x3C, s.size() - 2, 4); }, ""},
        {"no PE signature", [](auto& s, auto&) { s[0x41] = 'X'; }, ""},
        {"unknown optional header", [](auto& s, auto& f) { Patch(s, f.optional, 0x107, 2); }, ""},
        {"optional header without resource entry", [](auto& s, auto& f) { Patch(s, f.coff + 16, 0x60, 2); }, ""},
        {"only two data directories", [](auto& s, auto& f) { Patch(s, f.directoryCount, 2, 4); }, ""},
        {"no resources", [](auto& s, auto& f) { Patch(s, f.resourceDirectory, 0, 4); }, ""},
        {"section table past the end", [](auto& s, auto& f) { Patch(s, f.coff + 2, 0xFFFF, 2); }, ""},
        {"no sections", [](auto& s, auto& f) { Patch(s, f.coff + 2, 0, 2); }, ""},
        {"resources outside every section", [](auto& s, auto& f) { Patch(s, f.resourceDirectory, 0x9000, 4); }, ""},
        {"resource data past the end", [](auto& s, auto& f) { Patch(s, f.sections + 60, 0xFFFFFF00, 4); }, ""},
        {"resource section sizes huge (clipped to the file)",
         [](auto& s, auto& f) { Patch(s, f.sections + 48, 0, 4); Patch(s, f.sections + 56, 0xFFFFFFFF, 4); }, "1.0.0.6"},
        {"root with 65535 entries", [](auto& s, auto& f) { Patch(s, f.root + 14, 0xFFFF, 2); }, ""},
        {"no version type", [](auto& s, auto& f) { Patch(s, f.versionEntry, 17, 4); }, ""},
        {"version type not a directory", [](auto& s, auto& f) { Patch(s, f.versionEntry + 4, 0x28, 4); }, ""},
        {"subdirectory past the section", [](auto& s, auto& f) { Patch(s, f.versionEntry + 4, 0xFFFFFFFF, 4); }, ""},
        {"name directory loops onto itself", [](auto& s, auto& f) { Patch(s, f.nameEntry + 4, 0x80000028, 4); }, ""},
        {"language directory loops onto itself", [](auto& s, auto& f) { Patch(s, f.languageEntry + 4, 0x80000040, 4); }, ""},
        {"version loops back to the root", [](auto& s, auto& f) { Patch(s, f.nameEntry + 4, 0x80000000, 4); }, ""},
        {"empty name directory", [](auto& s, auto& f) { Patch(s, f.nameDir + 14, 0, 2); }, ""},
        {"empty language directory", [](auto& s, auto& f) { Patch(s, f.languageDir + 14, 0, 2); }, ""},
        {"data entry past the section", [](auto& s, auto& f) { Patch(s, f.languageEntry + 4, 0x7FFFFFF0, 4); }, ""},
        {"data address past the end", [](auto& s, auto& f) { Patch(s, f.dataEntry, 0xFFFFFF00, 4); }, ""},
        {"data size huge", [](auto& s, auto& f) { Patch(s, f.dataEntry + 4, 0xFFFFFFFF, 4); }, ""},
        {"data size smaller than the block", [](auto& s, auto& f) { Patch(s, f.dataEntry + 4, 40, 4); }, ""},
        {"block length beyond the data", [](auto& s, auto& f) { Patch(s, f.block, 0xFFFF, 2); }, ""},
        {"value too short", [](auto& s, auto& f) { Patch(s, f.block + 2, 8, 2); }, ""},
        {"wrong key", [](auto& s, auto& f) { s[f.block + 6] = 'X'; }, ""},
        {"wrong signature", [](auto& s, auto& f) { Patch(s, f.block + 40, 0xFEEF04BC, 4); }, ""},
    };
    for (bool plus : {false, true}) {
        for (const auto& c : cases) {
            // A new image for each case keeps damage from adding up. The patch gets the bytes and
            // the offsets of the same fixture, and only the bytes change.
            PeFixture f = MakePe(plus);
            c.patch(f.bytes, f);
            EXPECT_EQ(GetFileVersionStringFromImage(f.bytes), c.expected) << c.what << (plus ? " (PE32+)" : " (PE32)");
        }
    }
}

TEST(FileVersion, TruncatedPeGivesEmptyText) {
    const PeFixture f = MakePe(false);
    // The version block ends at 0x268 + 92 = 708, so 707 bytes give nothing and 708 give the
    // version. What follows, the type's name and the ".text" data, may be missing, even though the
    // section headers promise it.
    const size_t needed = PeFixture::block + PeFixture::blockSize;
    for (size_t length = 0; length < f.bytes.size(); ++length) {
        const std::string result = GetFileVersionStringFromImage(std::string_view(f.bytes).substr(0, length));
        EXPECT_EQ(result, length < needed ? "" : "1.0.0.6") << "length " << length;
    }
}

// ---------------------------------------------------------------------------------------
// Our ELF executables
// ---------------------------------------------------------------------------------------
TEST(FileVersion, ReadsVersionSectionOfElf) {
    // Covers both classes in both byte orders. The parts 1 to 4 all differ, so swapped halves or
    // words would show in the result.
    for (bool wide : {false, true}) {
        for (bool big : {false, true}) {
            EXPECT_EQ(GetFileVersionStringFromImage(MakeElf(wide, big).bytes), "1.2.3.4")
                << (wide ? "64" : "32") << (big ? " big" : " little") << "-endian";
        }
    }
}

TEST(FileVersion, MalformedElfGivesEmptyText) {
    using PatchFn = std::function<void(std::string&, const ElfFixture&)>;
    // The wraparound case sets the table offset 8 below the top of its range, so adding the
    // table's size overflows to a small number that a careless bounds check would accept. Cutting
    // the names to 12 bytes leaves 5 of the version section's name, which starts at 7; a partial
    // match must not count.
    const struct {
        const char* what;
        PatchFn patch;
        const char* expected;
    } cases[] = {
        {"unknown class", [](auto& s, auto&) { s[4] = 3; }, ""},
        {"unknown byte order", [](auto& s, auto&) { s[5] = 0; }, ""},
        {"no section table", [](auto& s, auto& f) { Patch(s, f.shoff, 0, f.wide ? 8 : 4); }, ""},
        {"section table past the end", [](auto& s, auto& f) { Patch(s, f.shoff, s.size() - 8, f.wide ? 8 : 4); }, ""},
        {"section table offset wraps around", [](auto& s, auto& f) { Patch(s, f.shoff, f.wide ? ~std::uint64_t{0} - 7 : 0xFFFFFFF8, f.wide ? 8 : 4); }, ""},
        {"entry size too small", [](auto& s, auto& f) { Patch(s, f.shentsize, 10, 2); }, ""},
        {"65535 sections", [](auto& s, auto& f) { Patch(s, f.shnum, 0xFFFF, 2); }, ""},
        {"names index out of range", [](auto& s, auto& f) { Patch(s, f.shstrndx, 9, 2); }, ""},
        {"names in the null section", [](auto& s, auto& f) { Patch(s, f.shstrndx, 0, 2); }, ""},
        {"names past the end", [](auto& s, auto& f) { Patch(s, f.SectionField(3, 24, 16), 0xFFFFFF00, 4); }, ""},
        {"name offset past the names", [](auto& s, auto& f) { Patch(s, f.SectionField(2, 0, 0), 0xFFFFFFF0, 4); }, ""},
        {"name cut by the end of the names", [](auto& s, auto& f) { Patch(s, f.SectionField(3, 32, 20), 12, 4); }, ""},
        {"version data past the end", [](auto& s, auto& f) { Patch(s, f.SectionField(2, 24, 16), 0xFFFFFF00, 4); }, ""},
        {"version size huge", [](auto& s, auto& f) { Patch(s, f.SectionField(2, 32, 20), 0xFFFFFFFF, 4); }, ""},
        {"version size too small", [](auto& s, auto& f) { Patch(s, f.SectionField(2, 32, 20), 8, 4); }, ""},
        {"version section without data", [](auto& s, auto& f) { Patch(s, f.SectionField(2, 4, 4), 8, 4); }, ""},
        {"wrong signature", [](auto& s, auto& f) { Patch(s, f.versionData, 0xFEEF04BC, 4); }, ""},
        {"renamed section", [](auto& s, auto& f) { s[f.versionData + 52 + 8] = 'X'; }, ""},
        // Extended numbering: the count and the names' index kept in section 0.
        {"count in section 0", [](auto& s, auto& f) { Patch(s, f.shnum, 0, 2); Patch(s, f.SectionField(0, 32, 20), 4, 4); }, "1.2.3.4"},
        {"names index in section 0", [](auto& s, auto& f) { Patch(s, f.shstrndx, 0xFFFF, 2); Patch(s, f.SectionField(0, 40, 24), 3, 4); }, "1.2.3.4"},
        {"count 0 everywhere", [](auto& s, auto& f) { Patch(s, f.shnum, 0, 2); }, ""},
        {"count in section 0 huge", [](auto& s, auto& f) { Patch(s, f.shnum, 0, 2); Patch(s, f.SectionField(0, 32, 20), 0xFFFFFFFF, 4); }, ""},
    };
    for (bool wide : {false, true}) {
        for (const auto& c : cases) {
            // Little-endian only, because the cases call Patch with its default order. The 4-byte
            // patches of 64-bit fields change the low half, and the high half is already zero.
            ElfFixture f = MakeElf(wide, false);
            c.patch(f.bytes, f);
            EXPECT_EQ(GetFileVersionStringFromImage(f.bytes), c.expected) << c.what << (wide ? " (64-bit)" : " (32-bit)");
        }
    }
}

TEST(FileVersion, TruncatedElfGivesEmptyText) {
    for (bool wide : {false, true}) {
        const ElfFixture f = MakeElf(wide, false);
        for (size_t length = 0; length < f.bytes.size(); ++length) {
            EXPECT_EQ(GetFileVersionStringFromImage(std::string_view(f.bytes).substr(0, length)), "") << "length " << length;
        }
    }
}

TEST(FileVersion, OwnExecutableCarriesStampedVersion) {
    // The path leads to the running test program itself, so this checks the stamp made by the real
    // build and not a fixture.
    EXPECT_EQ(GetFileVersionString("/proc/self/exe"), ZOR_EXPECTED_FILE_VERSION);
    EXPECT_EQ(GetFileVersionString("/bin/sh"), "");  // an ELF program without our stamp
}

// ---------------------------------------------------------------------------------------
// Files that are no executables at all
// ---------------------------------------------------------------------------------------
TEST(FileVersion, MissingOrOddFilesGiveEmptyText) {
    TempDir dir;
    WriteText(dir / "empty", "");
    // Has the right first two bytes but ends before offset 0x3C, where the position of the PE
    // header would be read.
    WriteText(dir / "text.exe", "MZ but not really an executable");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    // The last kinds guard against hanging: opening a FIFO without a writer can block, and reading
    // "/dev/zero" to its end never finishes. The directory and the empty path must give empty text
    // as well.
    for (const std::string& name : {dir / "missing.exe", dir.path(), dir / "empty", dir / "text.exe", dir / "fifo",
                                    std::string(), std::string("/dev/zero")}) {
        EXPECT_EQ(GetFileVersionString(name), "") << name;
    }
}

// Random damage to the fixtures must never crash or read out of bounds (the sanitizer
// build checks the reads); whatever comes out is empty or a dotted version.
TEST(FileVersion, RandomlyDamagedFixturesAreHandled) {
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(20240601);
    const std::string fixtures[] = {MakePe(false).bytes, MakePe(true).bytes, MakeElf(true, false).bytes,
                                    MakeElf(false, true).bytes};
    for (const std::string& original : fixtures) {
        for (int round = 0; round < 3000; ++round) {
            std::string damaged = original;
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < changes; ++i) {
                // A quarter of the draws force 0xFF, which makes huge sizes and offsets more
                // frequent than even chance would.
                damaged[random() % damaged.size()] = static_cast<char>(random() % 4 == 0 ? 0xFF : random() & 0xFF);
            }
            // About one image in four is also cut, to anything from zero bytes to one less than
            // its full length.
            if (random() % 4 == 0) damaged.resize(random() % damaged.size());
            const std::string result = GetFileVersionStringFromImage(damaged);
            EXPECT_TRUE(result.empty() || IsDottedVersion(result)) << result;
        }
    }
}

} // namespace
