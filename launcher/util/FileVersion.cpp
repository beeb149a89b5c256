/*
 * Finds the four-part file version stored inside a Windows PE or Linux ELF executable, and splits
 * and compares dotted version texts. The first two bytes of the image choose the PE or the ELF
 * route; both walk the headers to one fixed block and end in FixedInfoVersion, which formats it.
 * Offsets taken from the image are untrusted numbers, so a range is checked before its fields are
 * read, and a failed check gives empty text rather than an error. The comparison works apart from
 * the image code: it splits both texts, converts the components pair by pair and throws on one
 * that is not a number.
 */
#include "FileVersion.h"

#include "platform/Files.h"
#include "platform/PlatformError.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace zor::launcher {

// ---------------------------------------------------------------------------------------
// Bounds-checked reading of an executable image
// ---------------------------------------------------------------------------------------
namespace {

// Passed to the file reader as its limit, since the whole executable is held in memory. Bytes
// handed directly to GetFileVersionStringFromImage are not measured against it.
constexpr std::size_t kMaxImageSize = 256u * 1024u * 1024u;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr std::uint64_t kFixedInfoSize = 13 * 4;  // thirteen 32-bit words

// A read-only view of the image; every read checks its bounds and reports failure
// instead of reading outside.
class Image {
public:
    // The view does not own the bytes: the caller's buffer must outlive the Image. The byte order
    // set here applies to every number read later, including the version block itself.
    Image(std::string_view bytes, bool bigEndian = false) : bytes_(bytes), bigEndian_(bigEndian) {}

    std::uint64_t size() const { return bytes_.size(); }

    bool Has(std::uint64_t offset, std::uint64_t length) const {
        // The offset is tested first so that the subtraction cannot wrap below zero, and offset +
        // length is never formed because that sum could overflow. With 100 bytes, offset 96 and
        // length 4 pass (4 <= 4), while length 5 fails.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    std::optional<std::uint64_t> Read(std::uint64_t offset, unsigned width) const {
        if (!Has(offset, width)) return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // Bytes are taken from the most significant down, whatever the order in the file.
            // Little-endian 34 12 with width 2 reads index 1 first, then index 0, and gives
            // 0x1234.
            const unsigned byteIndex = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | static_cast<unsigned char>(bytes_[offset + byteIndex]);
        }
        return value;
    }
    std::optional<std::uint16_t> U16(std::uint64_t offset) const {
        auto v = Read(offset, 2);
        return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
    }
    std::optional<std::uint32_t> U32(std::uint64_t offset) const {
        auto v = Read(offset, 4);
        return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
    }
    std::optional<std::uint64_t> U64(std::uint64_t offset) const { return Read(offset, 8); }

    bool Matches(std::uint64_t offset, std::string_view text) const {
        return Has(offset, text.size()) && bytes_.compare(offset, text.size(), text) == 0;
    }

private:
    std::string_view bytes_;
    bool bigEndian_;
};

// The fixed version block at `offset`: its signature and the file version words.
std::string FixedInfoVersion(const Image& image, std::uint64_t offset) {
    // This one check covers all thirteen words, which is why the two words below can be
    // dereferenced without a test of their own.
    if (!image.Has(offset, kFixedInfoSize)) return {};
    if (image.U32(offset) != kFixedInfoSignature) return {};
    const std::uint32_t ms = *image.U32(offset + 8);
    const std::uint32_t ls = *image.U32(offset + 12);
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

// ---------------------------------------------------------------------------------------
// Windows PE: the version resource
// ---------------------------------------------------------------------------------------
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;

// Result of translating an image address. Callers must keep their reads within `available`, which
// Map has already cut to the end of the file.
struct Mapped {
    std::uint64_t offset;     // file offset of the address
    std::uint64_t available;  // bytes of the section (and file) from there on
};

// Walks from the DOS header to the version resource. Version() is the entry point and must fill
// sections_ and sectionCount_ before Map is used, because Map reads the section table through them
// without checks.
class PeImage {
public:
    explicit PeImage(std::string_view bytes) : image_(bytes) {}

    std::string Version() {
        if (!image_.Matches(0, "MZ")) return {};
        const auto lfanew = image_.U32(0x3C);
        // The explicit length 4 keeps the two zero bytes in the signature; built from the plain
        // literal, the view would end after "PE".
        if (!lfanew || !image_.Matches(*lfanew, std::string_view("PE\0\0", 4))) return {};
        // Widened to 64 bits before adding, so a header offset near 4 GiB does not wrap round to
        // the start of the file.
        const std::uint64_t coff = std::uint64_t{*lfanew} + 4;
        const auto sectionCount = image_.U16(coff + 2);
        const auto optionalSize = image_.U16(coff + 16);
        if (!sectionCount || !optionalSize) return {};
        const std::uint64_t optional = coff + 20;
        const auto magic = image_.U16(optional);
        if (!magic) return {};
        // Both positions are relative to the optional header. They differ between the two formats
        // because PE32+ has wider address fields ahead of them.
        std::uint64_t countField, directories;
        if (*magic == 0x10B) {  // PE32
            countField = 92;
            directories = 96;
        } else if (*magic == 0x20B) {  // PE32+
            countField = 108;
            directories = 112;
        } else {
            return {};
        }
        // The resource table is the third directory entry, index 2 at 8 bytes each: 96 + 16 = 112
        // for PE32 and 112 + 16 = 128 for PE32+. The header must therefore be at least 120 or 136
        // bytes long, and the directory count at least 3.
        const std::uint64_t resourceEntry = directories + 2 * 8;
        if (*optionalSize < resourceEntry + 8) return {};
        const auto directoryCount = image_.U32(optional + countField);
        if (!directoryCount || *directoryCount < 3) return {};
        const auto resourceRva = image_.U32(optional + resourceEntry);
        if (!resourceRva || *resourceRva == 0) return {};

        // The section table follows the optional header at its declared size, not at a fixed
        // distance. Checking the whole table here, 40 bytes per section, is what lets Map
        // dereference its header fields directly.
        sections_ = optional + *optionalSize;
        sectionCount_ = *sectionCount;
        if (!image_.Has(sections_, std::uint64_t{sectionCount_} * 40)) return {};

        const auto resources = Map(*resourceRva);
        if (!resources) return {};
        return VersionFromResources(*resources);
    }

private:
    // The file position of a relative virtual address, within the raw data of its section.
    std::optional<Mapped> Map(std::uint32_t rva) const {
        for (std::uint32_t i = 0; i < sectionCount_; ++i) {
            const std::uint64_t header = sections_ + std::uint64_t{i} * 40;
            const std::uint32_t virtualSize = *image_.U32(header + 8);
            const std::uint32_t virtualAddress = *image_.U32(header + 12);
            const std::uint32_t rawSize = *image_.U32(header + 16);
            const std::uint32_t rawPointer = *image_.U32(header + 20);
            // Raw data can be padded beyond the section's real size, so the smaller of the two
            // sizes counts; a virtual size of 0 leaves the raw size in force.
            std::uint64_t extent = rawSize;
            if (virtualSize != 0 && virtualSize < extent) extent = virtualSize;
            // The first comparison guards the subtraction after it. For a section at address
            // 0x3000 with raw data at 0x800, address 0x3010 has delta 0x10 and lands at file
            // offset 0x810.
            if (rva < virtualAddress || std::uint64_t{rva} - virtualAddress >= extent) continue;
            const std::uint64_t delta = std::uint64_t{rva} - virtualAddress;
            const std::uint64_t offset = std::uint64_t{rawPointer} + delta;
            if (offset >= image_.size()) return std::nullopt;
            std::uint64_t available = extent - delta;
            // A section header may claim more data than a truncated file holds, so the length is
            // cut to what is really there.
            if (available > image_.size() - offset) available = image_.size() - offset;
            return Mapped{offset, available};
        }
        return std::nullopt;
    }

    // One resource directory: its entries, bounded by the resource section.
    struct Directory {
        std::uint64_t entries;  // file offset of the first entry
        std::uint32_t named;
        std::uint32_t total;
    };
    // Reads a 16-byte directory header and checks the 8-byte entries behind it as one range. After
    // success, callers may read entries up to `total` unchecked. Named entries come first, then
    // those with numeric ids.
    std::optional<Directory> ReadDirectory(const Mapped& section, std::uint32_t relative) const {
        if (!WithinSection(section, relative, 16)) return std::nullopt;
        const std::uint64_t at = section.offset + relative;
        const std::uint32_t named = *image_.U16(at + 12);
        const std::uint32_t ids = *image_.U16(at + 14);
        const std::uint32_t total = named + ids;
        if (!WithinSection(section, std::uint64_t{relative} + 16, std::uint64_t{total} * 8)) return std::nullopt;
        return Directory{at + 16, named, total};
    }
    static bool WithinSection(const Mapped& section, std::uint64_t relative, std::uint64_t length) {
        return relative <= section.available && length <= section.available - relative;
    }
    // The subdirectory (high bit set) an entry points to, as an offset in the section.
    std::optional<std::uint32_t> Subdirectory(std::uint64_t entry) const {
        const std::uint32_t target = *image_.U32(entry + 4);
        // A set high bit marks a further directory, and the other bits are its offset from the
        // start of the resources: 0x80000018 means offset 0x18. A clear bit marks a data entry,
        // which is no directory.
        if ((target & kHighBit) == 0) return std::nullopt;
        return target & ~kHighBit;
    }

    // Type "version" -> its first name -> its first language -> the data entry.
    std::string VersionFromResources(const Mapped& section) const {
        const auto root = ReadDirectory(section, 0);
        if (!root) return {};
        std::optional<std::uint32_t> names;
        // Resource types are matched by number, so the search starts behind the named entries. An
        // entry of the right type that leads to no subdirectory does not end the search.
        for (std::uint32_t i = root->named; i < root->total && !names; ++i) {
            const std::uint64_t entry = root->entries + std::uint64_t{i} * 8;
            if (*image_.U32(entry) == kResourceTypeVersion) names = Subdirectory(entry);
        }
        if (!names) return {};
        const auto nameDir = ReadDirectory(section, *names);
        if (!nameDir || nameDir->total == 0) return {};
        const auto languages = Subdirectory(nameDir->entries);
        if (!languages) return {};
        const auto languageDir = ReadDirectory(section, *languages);
        if (!languageDir || languageDir->total == 0) return {};
        // At this third level the tree must end, so a set high bit is refused here, the reverse of
        // the two levels above.
        const std::uint32_t dataEntry = *image_.U32(languageDir->entries + 4);
        if ((dataEntry & kHighBit) != 0 || !WithinSection(section, dataEntry, 16)) return {};
        // Offsets inside the tree count from the start of the resources, but the data entry holds
        // an image address. It has to go through Map again and may lie in a different section.
        const std::uint32_t dataRva = *image_.U32(section.offset + dataEntry);
        const std::uint32_t dataSize = *image_.U32(section.offset + dataEntry + 4);
        const auto data = Map(dataRva);
        if (!data || dataSize > data->available) return {};
        return VersionFromBlock(data->offset, dataSize);
    }

    // The VS_VERSIONINFO block: length, value length, type, the key "VS_VERSION_INFO" in
    // UTF-16, padding to a 4-byte boundary, then the fixed version block as its value.
    std::string VersionFromBlock(std::uint64_t offset, std::uint64_t size) const {
        static constexpr char kKey[] = "VS_VERSION_INFO";
        constexpr std::uint64_t keyChars = sizeof kKey;  // with its terminating zero
        // Three 16-bit fields take 6 bytes and the 16 key characters 32, making 38; adding 3 and
        // clearing the low two bits gives 40. The block must then be at least 40 + 52 = 92 bytes
        // long.
        constexpr std::uint64_t valueOffset = (6 + keyChars * 2 + 3) & ~std::uint64_t{3};
        if (size < valueOffset + kFixedInfoSize) return {};
        const std::uint16_t length = *image_.U16(offset);
        const std::uint16_t valueLength = *image_.U16(offset + 2);
        // The block's own length may be smaller than the resource, but not larger, and it must
        // still reach the end of the fixed block.
        if (length > size || length < valueOffset + kFixedInfoSize || valueLength < kFixedInfoSize) return {};
        for (std::uint64_t i = 0; i < keyChars; ++i) {
            if (*image_.U16(offset + 6 + 2 * i) != static_cast<unsigned char>(kKey[i])) return {};
        }
        return FixedInfoVersion(image_, offset + valueOffset);
    }

    Image image_;
    std::uint64_t sections_ = 0;
    std::uint32_t sectionCount_ = 0;
};

// ---------------------------------------------------------------------------------------
// ELF: the section ".zor_version"
// ---------------------------------------------------------------------------------------
constexpr std::string_view kVersionSection(".zor_version\0", 13);
// Section type that occupies no bytes in the file; its offset and size must not be used to read
// data.
constexpr std::uint32_t kSectionNoBits = 8;

// Finds the version section by name through the section header table, for 32-bit and 64-bit files
// in either byte order. The first section of that name with file data decides: if it is too short
// or out of range, the result is empty and the search does not go on.
std::string ElfVersion(std::string_view bytes) {
    // The literal is split because "E" is a hexadecimal digit and would otherwise be taken into
    // the \x7f escape.
    if (bytes.size() < 16 || bytes.compare(0, 4, "\x7f" "ELF") != 0) return {};
    const unsigned char elfClass = static_cast<unsigned char>(bytes[4]);
    const unsigned char encoding = static_cast<unsigned char>(bytes[5]);
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2)) return {};
    const bool wide = elfClass == 2;
    const Image image(bytes, encoding == 2);

    const auto word = [&](std::uint64_t at) { return wide ? image.U64(at) : image.Read(at, 4); };
    const auto sectionOffset = word(wide ? 0x28 : 0x20);
    const auto entrySize = image.U16(wide ? 0x3A : 0x2E);
    const auto count16 = image.U16(wide ? 0x3C : 0x30);
    const auto nameIndex16 = image.U16(wide ? 0x3E : 0x32);
    if (!sectionOffset || !entrySize || !count16 || !nameIndex16 || *sectionOffset == 0) return {};
    const std::uint64_t minEntry = wide ? 64 : 40;
    // Entries may be longer than the known layout. The declared size is used as the stride from
    // one to the next, while only the first 40 or 64 bytes are read.
    if (*entrySize < minEntry) return {};

    struct Section {
        std::uint32_t name, type;
        std::uint64_t offset, size, link;
    };
    const auto section = [&](std::uint64_t index) -> std::optional<Section> {
        const std::uint64_t at = *sectionOffset + index * *entrySize;
        if (!image.Has(at, minEntry)) return std::nullopt;
        if (wide) return Section{*image.U32(at), *image.U32(at + 4), *image.U64(at + 24), *image.U64(at + 32), *image.U32(at + 40)};
        return Section{*image.U32(at), *image.U32(at + 4), *image.U32(at + 16), *image.U32(at + 20), *image.U32(at + 24)};
    };

    // More than 0xFF00 sections: the count and the names' index live in section 0.
    std::uint64_t count = *count16;
    std::uint64_t nameIndex = *nameIndex16;
    if (count == 0 || nameIndex == 0xFFFF) {
        const auto first = section(0);
        if (!first) return {};
        if (count == 0) count = first->size;
        if (nameIndex == 0xFFFF) nameIndex = first->link;
    }
    // Dividing first proves that count * entrySize cannot exceed the image size, so the product in
    // the next test cannot overflow even when count came from a 64-bit field.
    if (count == 0 || count > image.size() / *entrySize || !image.Has(*sectionOffset, count * *entrySize)) return {};
    if (nameIndex >= count) return {};
    const auto names = section(nameIndex);
    if (!names || names->type == kSectionNoBits || !image.Has(names->offset, names->size)) return {};

    for (std::uint64_t i = 0; i < count; ++i) {
        const auto s = section(i);
        if (!s || s->type == kSectionNoBits) continue;
        // The name must leave room for 13 bytes in the name table. The thirteenth is the
        // terminating zero, so the match below is for the whole name and ".zor_version2" is passed
        // over.
        if (s->name >= names->size || names->size - s->name < kVersionSection.size()) continue;
        if (!image.Matches(names->offset + s->name, kVersionSection)) continue;
        if (!image.Has(s->offset, s->size) || s->size < kFixedInfoSize) return {};
        return FixedInfoVersion(image, s->offset);
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Version texts
// ---------------------------------------------------------------------------------------
bool IsBlank(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// A whole signed 32-bit decimal number with an optional sign, or a conversion error.
std::int32_t ToInt32(const std::string& component, const std::string& text) {
    auto fail = [&]() -> std::int32_t {
        throw platform::EConvertError("'" + component + "' is not a valid integer value (in version '" + text + "')");
    };
    size_t i = 0;
    bool negative = false;
    if (i < component.size() && (component[i] == '+' || component[i] == '-')) {
        negative = component[i] == '-';
        ++i;
    }
    if (i == component.size()) return fail();
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    // Testing after each digit also keeps the 64-bit value from overflowing on long digit strings.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < component.size(); ++i) {
        const char c = component[i];
        if (c < '0' || c > '9') return fail();
        value = value * 10 + (c - '0');
        if (value > limit) return fail();
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------------------
std::string GetFileVersionStringFromImage(std::string_view image) {
    // The "MZ" start settles the format: a PE image without a version is not tried as ELF.
    if (image.size() >= 2 && image.compare(0, 2, "MZ") == 0) return PeImage(image).Version();
    return ElfVersion(image);
}

std::string GetFileVersionString(const std::string& fileName) {
    std::string bytes;
    if (fileName.empty() || !platform::ReadFileToString(fileName, bytes, kMaxImageSize)) return {};
    return GetFileVersionStringFromImage(bytes);
}

// Each pass of the main loop takes one component and then at most one dot with the blanks around
// it. "1 . 2" therefore gives two components, while "1..2" gives "1", an empty one and "2".
std::vector<std::string> SplitVersionText(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> components;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && IsBlank(text[i])) ++i;
    while (i < n) {
        std::string component;
        // Quotes count only at the start of a component, where they let it contain dots and
        // blanks. A doubled quote adds one quote character and reading goes on; a missing closing
        // quote takes the rest of the text.
        if (text[i] == '"') {
            for (++i; i < n; ++i) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        component += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                component += text[i];
            }
        } else {
            while (i < n && !IsBlank(text[i]) && text[i] != '.') component += text[i++];
        }
        components.push_back(std::move(component));
        while (i < n && IsBlank(text[i])) ++i;
        if (i < n && text[i] == '.') {
            // The loop would end after this dot without another pass, so the empty component is
            // added here: "1." gives "1" and an empty one.
            if (i + 1 == n) components.emplace_back();
            ++i;
            while (i < n && IsBlank(text[i])) ++i;
        }
    }
    return components;
}

bool IsNewerVersion(const std::string& candidate, const std::string& current) {
    // Equal texts leave before any conversion, so two identical texts that are not numeric compare
    // without an exception.
    if (candidate == current) return false;
    const std::vector<std::string> a = SplitVersionText(candidate);
    const std::vector<std::string> b = SplitVersionText(current);
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const std::int32_t x = ToInt32(a[i], candidate);
        const std::int32_t y = ToInt32(b[i], current);
        // Later components are not converted once a pair differs: "2.x" against "1.0" is newer and
        // does not throw. Comparing numbers rather than characters makes "1.10" newer than "1.9".
        if (x != y) return x > y;
    }
    return a.size() > b.size();
}

} // namespace zor::launcher
