/*
 * Reads and writes the folder patch container around a format 2 body: a fixed header, a compressed
 * table of entries, then the body's preamble and streams. A reader calls ReadHeader, then
 * ReadTable (which runs Decompress and DecodeTable), then ReadBody at the offset the header and
 * table sizes give. The table is kept in two layouts: version 1 writes each entry's fields
 * together, later versions write them column by column through EncodeTable and ParseColumns. Every
 * entry refers to its name and link targets by offset into the Table's one arena string. ChangeOf
 * then reads each decoded entry's old and new kinds and its source to say what a run does to it.
 */
#include "foldercontainer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <lzma.h>

#include "digest.h"
#include "file.h"
#include "patchutil.h"

namespace vfp::folder {

namespace {

using patchutil::GetLE;
using patchutil::PutLE;
using patchutil::PutVarint;
using patchutil::ReadAt;

// Reads the table's bytes front to back; every read is checked against
// what is left.
class Cursor {
public:
    // The cursor holds a view only: the bytes must outlive it and every view Text hands out.
    explicit Cursor(std::string_view b) : b_(b) {}
    // Little-endian base 128, low seven bits first, the high bit saying another byte follows: 0xAC
    // 0x02 gives 0x2C | 2 << 7 = 300.
    bool Varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= b_.size()) return false;
            const auto c = static_cast<std::uint8_t>(b_[pos_++]);
            // At shift 63 one bit of the 64 is left, so a byte above 1 would lose bits and is
            // refused.
            if (shift == 63 && c > 1) return false;
            v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if ((c & 0x80) == 0) return true;
        }
        // Ten bytes that all ask for another byte are refused.
        return false;
    }
    bool Byte(std::uint8_t& v) {
        if (pos_ >= b_.size()) return false;
        v = static_cast<std::uint8_t>(b_[pos_++]);
        return true;
    }
    bool Bytes(void* dst, std::size_t n) {
        // Compared against what is left rather than pos_ + n, so a huge n cannot wrap; pos_ never
        // passes the end.
        if (n > b_.size() - pos_) return false;
        std::memcpy(dst, b_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // The text is a view into the table's bytes, not a copy; n is checked before it is narrowed to
    // size_t.
    bool Text(std::string_view& s, std::uint64_t n) {
        if (n > b_.size() - pos_) return false;
        s = b_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return true;
    }
    // Lets the parsers refuse bytes left after the last entry.
    bool AtEnd() const { return pos_ == b_.size(); }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

// Letter case folded as file systems that ignore case would see it, for
// the scripts whose cases pair one to one; other bytes stay as they are.
std::string FoldCase(std::string_view name) {
    // Only one- and two-byte UTF-8 sequences are decoded and folded; lead bytes of longer
    // sequences, stray continuation bytes and cut-off sequences are copied through unchanged.
    std::string out;
    out.reserve(name.size());
    // Writes a code point back as UTF-8, in as many bytes as it needs.
    auto put = [&out](std::uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<std::uint8_t>(name[i]);
        std::uint32_t c = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            c = b, len = 1;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < name.size() &&
                   (static_cast<std::uint8_t>(name[i + 1]) & 0xC0) == 0x80) {
            c = ((b & 0x1Fu) << 6) | (static_cast<std::uint8_t>(name[i + 1]) & 0x3Fu), len = 2;
        }
        // Also taken for a two-byte lead whose next byte is missing or is not a continuation byte.
        if (len == 0) {  // not a two-byte sequence: kept byte for byte
            out.push_back(name[i++]);
            continue;
        }
        // Upper case goes to lower. ASCII and Latin-1 (but 0xD7) add 32. In 0x100-0x17F most pairs
        // have the capital even, so c | 1 (0x100 to 0x101); in 0x139-0x148 and 0x179-0x17E the
        // capital is odd, so c + (c & 1) (0x139 to 0x13A). Code points without a one-to-one
        // partner are left out. Greek capitals add 32, skipping 0x3A2. Cyrillic 0x410-0x42F add 32
        // and 0x400-0x40F add 80.
        if (c >= 'A' && c <= 'Z') c += 32;
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 32;
        else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 &&
                 c != 0x149 && c != 0x17F)
            c = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) ? (c + (c & 1)) : (c | 1);
        else if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) c += 32;
        else if (c >= 0x410 && c <= 0x42F) c += 32;
        else if (c >= 0x400 && c <= 0x40F) c += 80;
        put(c);
        i += len;
    }
    return out;
}

}  // namespace

// Signature, version and flags, then the digest from offset 12, then six 8-byte little-endian
// fields from 28 to 76; Decode reads the same offsets.
std::string Header::Encode() const {
    std::string out(kSignature, 4);
    PutLE(out, version, 4);
    PutLE(out, flags, 4);
    // The digest field is always 16 bytes: a shorter digest is padded with zeros, a longer one
    // cut.
    std::string d = digest;
    d.resize(16, '\0');
    out += d;
    for (std::int64_t v : {patchsize, entries, tablesize, tablelen, oldlen, newlen})
        PutLE(out, static_cast<std::uint64_t>(v), 8);
    // Later versions put the check length at byte 76 and pad to kHeaderSize1, where Decode looks
    // for the old and new digests at 80 and 96.
    if (version != 1) {
        out.push_back(static_cast<char>(checklen));
        out.resize(kHeaderSize1, '\0');
        for (std::string w : {olddigest, newdigest}) {
            w.resize(16, '\0');
            out += w;
        }
    }
    // Pads the header out to the size its version takes.
    out.resize(static_cast<std::size_t>(Size()), '\0');
    return out;
}

// Does not check the signature and reads the version 1 fields without a length check: the caller
// passes at least kHeaderSize1 bytes, as ReadHeader does.
Header Header::Decode(const std::uint8_t* p, std::size_t n) {
    Header h;
    h.version = static_cast<std::uint32_t>(GetLE(p + 4, 4));
    h.flags = static_cast<std::uint32_t>(GetLE(p + 8, 4));
    h.digest.assign(reinterpret_cast<const char*>(p + kDigestOffset), 16);
    std::int64_t* f[] = {&h.patchsize, &h.entries, &h.tablesize, &h.tablelen, &h.oldlen, &h.newlen};
    for (int i = 0; i < 6; ++i) *f[i] = static_cast<std::int64_t>(GetLE(p + 28 + 8 * i, 8));
    // Version 1 has no check length field and always stores full 16-byte checks.
    if (h.version == 1) {
        h.checklen = 16;
    } else if (n >= static_cast<std::size_t>(kHeaderSize)) {
        h.checklen = p[76];
        h.olddigest.assign(reinterpret_cast<const char*>(p + 80), 16);
        h.newdigest.assign(reinterpret_cast<const char*>(p + 96), 16);
    }
    return h;
}

// Only the first checklen bytes of the 16-byte digest are compared, so with checklen 0 any 16-byte
// digest matches.
bool Table::OldMatches(const Entry& e, std::string_view md5) const {
    return md5.size() == 16 && std::memcmp(md5.data(), e.oldmd5, static_cast<std::size_t>(checklen)) == 0;
}

bool Table::NewMatches(const Entry& e, std::string_view md5) const {
    // A copy's new check is its source's old check, stored with checklen bytes; a body file uses
    // newchecklen, which version 2 sets to 0, so there any 16-byte digest matches.
    const int n = e.from != 0 ? checklen : newchecklen;
    return md5.size() == 16 && std::memcmp(md5.data(), e.newmd5, static_cast<std::size_t>(n)) == 0;
}

// parent fields count from 1, 0 being the top: entry 5 named "c" under entry 2 "b", which sits at
// the top, gives "b/c". DecodeTable keeps every parent before its child, so the walk ends.
std::string Table::Path(std::size_t index) const {
    std::vector<std::string_view> parts;
    for (std::size_t i = index + 1; i != 0; i = entries[i - 1].parent) parts.push_back(Name(entries[i - 1]));
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += *it;
    }
    return out;
}

// Binary search relies on DecodeTable having refused entries out of (parent, name) order; parent
// counts from 1, the result from 0, and -1 means no such name.
std::int64_t Table::Child(std::uint32_t parent, std::string_view name) const {
    // Entries are sorted by (folder, name).
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), std::make_pair(parent, name),
        [this](const Entry& e, const std::pair<std::uint32_t, std::string_view>& k) {
            return e.parent != k.first ? e.parent < k.first : Name(e) < k.second;
        });
    if (it == entries.end() || it->parent != parent || Name(*it) != name) return -1;
    return it - entries.begin();
}

// from counts entries from 1; 0 means the body writes the new file.
Change ChangeOf(const Table& t, std::size_t index) {
    const Entry& e = t.entries[index];
    if (e.oldkind == kFolder && e.newkind == kFolder) return Change::Folder;
    if (e.oldkind == kNone) {
        if (e.newkind == kFolder) return Change::AddedFolder;
        if (e.newkind == kLink) return Change::AddedLink;
        if (e.from == 0) return Change::Added;
        // A copy when its source keeps its content, which the writer marks
        // by the source's new file coming from itself.
        const Entry& src = t.entries[e.from - 1];
        // A source whose own new file comes from itself keeps its content, so this entry copies
        // it; otherwise the content moved here.
        return src.newkind == kFile && src.from == e.from ? Change::Copied : Change::Renamed;
    }
    if (e.newkind == kNone) {
        if (e.oldkind == kFolder) return Change::RemovedFolder;
        if (e.oldkind == kLink) return Change::RemovedLink;
        return Change::Removed;
    }
    if (e.oldkind != e.newkind) return Change::Replaced;
    if (e.oldkind == kLink) return Change::Link;
    // from == index + 1 means the entry takes its own old bytes; any other source, or the body,
    // changes it.
    if (e.from == 0 || e.from != index + 1) return Change::Changed;
    // Its own old content: the executable bit changes, or the body or a
    // copy only reads it.
    return ((e.flags & kNewExecutable) != 0) != ((e.flags & kOldExecutable) != 0) ? Change::Changed
                                                                                 : Change::Source;
}

// An entry counts as touched unless it stays a folder or only gives its unchanged bytes to others.
bool Touched(const Table& t, std::size_t index) {
    const Change c = ChangeOf(t, index);
    return c != Change::Folder && c != Change::Source;
}

const char* ChangeWord(Change c) {
    switch (c) {
        case Change::Folder: return "folder";
        case Change::AddedFolder: return "added folder";
        case Change::RemovedFolder: return "removed folder";
        case Change::Changed: return "changed";
        case Change::Added: return "added";
        case Change::Copied: return "copied";
        case Change::Renamed: return "renamed";
        case Change::Removed: return "removed";
        case Change::Link: return "link";
        case Change::AddedLink: return "added link";
        case Change::RemovedLink: return "removed link";
        case Change::Source: return "read";
        case Change::Replaced: return "replaced";
    }
    // Reached only for a value outside the enum.
    return "";
}

namespace {

// Small magnitudes become small varints: 0, -1, 1, -2 go to 0, 1, 2, 3. Writing -(v + 1) keeps
// INT64_MIN from overflowing.
std::uint64_t ZigZag(std::int64_t v) {
    return v < 0 ? (static_cast<std::uint64_t>(-(v + 1)) << 1) | 1 : static_cast<std::uint64_t>(v) << 1;
}
std::int64_t UnZigZag(std::uint64_t v) {
    return (v & 1) ? -static_cast<std::int64_t>(v >> 1) - 1 : static_cast<std::int64_t>(v >> 1);
}

// Version 1: each entry's fields together.
std::string ParseRows(std::string_view bytes, std::int64_t count, Table& t) {
    // Per entry: parent, name length and name, the two kinds and the flags, then an old file's
    // size and check or an old link's target, then a new file's source, with a size and check if
    // the body writes it, or a new link's target. Returns an empty string on success.
    Cursor c(bytes);
    const std::string damaged = "The patch's table is damaged";
    for (std::int64_t i = 0; i < count; ++i) {
        Entry e;
        std::uint64_t parent = 0, namelen = 0;
        std::string_view name;
        if (!c.Varint(parent) || !c.Varint(namelen) || namelen > kMaxName || !c.Text(name, namelen) ||
            !c.Byte(e.oldkind) || !c.Byte(e.newkind) || !c.Byte(e.flags))
            return damaged + ".";
        const std::string where = " (entry " + std::to_string(i + 1) + ")";
        // The parent must be one of the i entries already read, so a folder always comes before
        // its contents.
        if (parent > static_cast<std::uint64_t>(i))
            return "The patch names an entry before its folder" + where + ".";
        e.parent = static_cast<std::uint32_t>(parent);
        e.name = t.arena.size();
        e.namelen = static_cast<std::uint16_t>(namelen);
        t.arena += name;
        // Link targets go into the arena like names; an empty target or one longer than
        // kMaxLinkTarget is refused.
        auto link = [&](std::uint64_t& off, std::uint16_t& len) {
            std::uint64_t n = 0;
            std::string_view s;
            if (!c.Varint(n) || n == 0 || n > kMaxLinkTarget || !c.Text(s, n)) return false;
            off = t.arena.size();
            len = static_cast<std::uint16_t>(n);
            t.arena += s;
            return true;
        };
        std::uint64_t v = 0;
        if (e.oldkind == kFile) {
            if (!c.Varint(v) || v > static_cast<std::uint64_t>(INT64_MAX) || !c.Bytes(e.oldmd5, 16))
                return damaged + where + ".";
            e.oldsize = static_cast<std::int64_t>(v);
        } else if (e.oldkind == kLink) {
            if (!link(e.oldlink, e.oldlinklen)) return damaged + " (a link target)" + where + ".";
        }
        if (e.newkind == kFile) {
            // 0 means the body writes the file, otherwise an entry counted from 1, which may come
            // later; DecodeTable checks it once all entries are read.
            if (!c.Varint(v) || v > static_cast<std::uint64_t>(count)) return damaged + where + ".";
            e.from = static_cast<std::uint32_t>(v);
            // Only body files carry a size and check here; copies are given their source's in
            // DecodeTable.
            if (e.from == 0) {
                if (!c.Varint(v) || v > static_cast<std::uint64_t>(INT64_MAX) || !c.Bytes(e.newmd5, 16))
                    return damaged + where + ".";
                e.newsize = static_cast<std::int64_t>(v);
            }
        } else if (e.newkind == kLink) {
            if (!link(e.newlink, e.newlinklen)) return damaged + " (a link target)" + where + ".";
        }
        t.entries.push_back(e);
    }
    if (!c.AtEnd()) return damaged + ": bytes are left after the last entry.";
    return {};
}

// Version 2: column by column (see EncodeTable).
std::string ParseColumns(std::string_view bytes, std::int64_t count, Table& t) {
    Cursor c(bytes);
    const std::string damaged = "The patch's table is damaged";
    // DecodeTable has already bounded count below 2^31.
    const auto n = static_cast<std::size_t>(count);
    t.entries.resize(n);
    std::uint64_t parent = 0;
    // Parents never decrease down the table, so each is stored as its rise over the one before.
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t d = 0;
        if (!c.Varint(d)) return damaged + ".";
        // parent <= i holds from the start and after every step, so i - parent cannot wrap: with i
        // 3, parent 1 and d 3, 1 + 3 > 3 is refused.
        if (d > i - parent)  // parent + d > i, without overflow
            return "The patch names an entry before its folder (entry " + std::to_string(i + 1) + ").";
        parent += d;
        t.entries[i].parent = static_cast<std::uint32_t>(parent);
    }
    std::string prev;
    // Each name is stored as how many leading bytes it shares with the one before plus the rest:
    // after "libfoo.so", 7 and "a" give "libfoo.a". shared <= prev.size() <= kMaxName, so kMaxName
    // - shared cannot wrap.
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t shared = 0, len = 0;
        std::string_view tail;
        if (!c.Varint(shared) || shared > prev.size() || !c.Varint(len) || len > kMaxName - shared ||
            !c.Text(tail, len))
            return damaged + " (a name).";
        prev.resize(static_cast<std::size_t>(shared));
        prev += tail;
        Entry& e = t.entries[i];
        e.name = t.arena.size();
        e.namelen = static_cast<std::uint16_t>(prev.size());
        t.arena += prev;
    }
    // One byte per entry: bits 0-1 the old kind, 2-3 the new kind, 4-7 the flags; DecodeTable
    // refuses kinds or flags out of range.
    for (Entry& e : t.entries) {
        std::uint8_t k = 0;
        if (!c.Byte(k)) return damaged + ".";
        e.oldkind = k & 3;
        e.newkind = (k >> 2) & 3;
        e.flags = k >> 4;
    }
    std::uint64_t v = 0;
    for (Entry& e : t.entries) {
        if (e.oldkind == kFile) {
            if (!c.Varint(v) || v > static_cast<std::uint64_t>(INT64_MAX)) return damaged + " (a size).";
            e.oldsize = static_cast<std::int64_t>(v);
        }
    }
    // Stored as 1 + ZigZag(from - (i + 1)): entry 5 copying entry 2 stores 6, and 6 gives
    // UnZigZag(5) = -3 and from = 5 - 3 = 2. The range check keeps from within [1, count].
    for (std::size_t i = 0; i < n; ++i) {
        Entry& e = t.entries[i];
        if (e.newkind != kFile) continue;
        if (!c.Varint(v)) return damaged + ".";
        if (v != 0) {
            const std::int64_t step = UnZigZag(v - 1);
            if (step < -static_cast<std::int64_t>(i) || step >= count - static_cast<std::int64_t>(i))
                return damaged + " (a copy's source).";
            e.from = static_cast<std::uint32_t>(static_cast<std::int64_t>(i + 1) + step);
        }
    }
    // Only body files store a size; against an old file it is the signed change: old size 100 and
    // a stored 3 give d = -2 and 98.
    for (Entry& e : t.entries) {
        if (e.newkind != kFile || e.from != 0) continue;
        if (!c.Varint(v)) return damaged + " (a size).";
        if (e.oldkind == kFile) {
            const std::int64_t d = UnZigZag(v);
            // Refuses a change that would leave the size negative or overflow int64.
            if ((d < 0 && -(d + 1) >= e.oldsize) || (d > 0 && d > INT64_MAX - e.oldsize))
                return damaged + " (a size).";
            e.newsize = e.oldsize + d;
        } else {
            if (v > static_cast<std::uint64_t>(INT64_MAX)) return damaged + " (a size).";
            e.newsize = static_cast<std::int64_t>(v);
        }
    }
    auto link = [&](std::uint64_t& off, std::uint16_t& len) {
        std::string_view s;
        if (!c.Varint(v) || v == 0 || v > kMaxLinkTarget || !c.Text(s, v)) return false;
        off = t.arena.size();
        len = static_cast<std::uint16_t>(v);
        t.arena += s;
        return true;
    };
    // An entry's old target comes before its new one, as EncodeTable writes them.
    for (Entry& e : t.entries) {
        if (e.oldkind == kLink && !link(e.oldlink, e.oldlinklen)) return damaged + " (a link target).";
        if (e.newkind == kLink && !link(e.newlink, e.newlinklen)) return damaged + " (a link target).";
    }
    // Only old files carry a check, checklen bytes each; version 2 stores none for new files.
    for (Entry& e : t.entries)
        if (e.oldkind == kFile && !c.Bytes(e.oldmd5, static_cast<std::size_t>(t.checklen)))
            return damaged + " (a file's check).";
    if (!c.AtEnd()) return damaged + ": bytes are left after the last entry.";
    return {};
}

}  // namespace

// Seven columns one after the other: how far each entry's folder is from
// the one before; each name as the bytes it shares with the one before and
// the rest; kinds and flags; the old files' sizes; where each new file
// comes from (0 the body, else how far its source is from the entry: a
// file the body only reads is its own source, a moved folder's files are
// all as far from theirs); the
// body's files' sizes (against the old size where there is one); link
// targets; the old files' checks.
std::string EncodeTable(const Table& t) {
    // Must write the columns in the order ParseColumns reads them. The entries must already be
    // sorted by folder, as DecodeTable requires, so each rise is not negative.
    std::string out;
    std::uint32_t parent = 0;
    for (const Entry& e : t.entries) {
        PutVarint(out, e.parent - parent);
        parent = e.parent;
    }
    std::string_view prev;
    for (const Entry& e : t.entries) {
        const std::string_view name = t.Name(e);
        std::size_t shared = 0;
        while (shared < name.size() && shared < prev.size() && name[shared] == prev[shared]) ++shared;
        PutVarint(out, shared);
        PutVarint(out, name.size() - shared);
        out += name.substr(shared);
        prev = name;
    }
    for (const Entry& e : t.entries)
        out.push_back(static_cast<char>(e.oldkind | (e.newkind << 2) | (e.flags << 4)));
    for (const Entry& e : t.entries)
        if (e.oldkind == kFile) PutVarint(out, static_cast<std::uint64_t>(e.oldsize));
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const Entry& e = t.entries[i];
        if (e.newkind != kFile) continue;
        // A single zero byte is the varint 0: the body writes this file.
        if (e.from == 0) out.push_back(0);
        else PutVarint(out, 1 + ZigZag(static_cast<std::int64_t>(e.from) - static_cast<std::int64_t>(i + 1)));
    }
    for (const Entry& e : t.entries) {
        if (e.newkind != kFile || e.from != 0) continue;
        // Against an old file the signed change goes through ZigZag; a new file's size is stored
        // as it is.
        PutVarint(out, e.oldkind == kFile ? ZigZag(e.newsize - e.oldsize) : static_cast<std::uint64_t>(e.newsize));
    }
    for (const Entry& e : t.entries) {
        if (e.oldkind == kLink) {
            PutVarint(out, e.oldlinklen);
            out += t.OldLink(e);
        }
        if (e.newkind == kLink) {
            PutVarint(out, e.newlinklen);
            out += t.NewLink(e);
        }
    }
    for (const Entry& e : t.entries)
        if (e.oldkind == kFile) out.append(reinterpret_cast<const char*>(e.oldmd5), static_cast<std::size_t>(t.checklen));
    return out;
}

// Resets t first; on failure it may hold part of the entries. Returns an empty string when the
// table is sound.
std::string DecodeTable(std::string_view bytes, std::int64_t count, const Header& h, Table& t) {
    t = Table{};
    // Below 2^31 so every index fits the 32-bit parent and from fields.
    if (count < 0 || count >= (std::int64_t{1} << 31)) return "The patch names too many entries.";
    // Every entry takes at least 6 bytes in version 1 and 4 in version 2:
    // no count larger than that is believed.
    if (static_cast<std::uint64_t>(count) > bytes.size() / (h.version == 1 ? 6 : 4) + 1)
        return "The patch's table is shorter than its entries.";
    t.entries.reserve(static_cast<std::size_t>(count));
    if (h.version == 1) {
        t.checklen = t.newchecklen = 16;
        if (std::string why = ParseRows(bytes, count, t); !why.empty()) return why;
    } else {
        if (h.checklen < 0 || h.checklen > 16) return "The patch's table is damaged.";
        t.checklen = h.checklen;
        // Version 2 stores no checks for body files, so NewMatches compares no bytes of theirs.
        t.newchecklen = 0;
        if (std::string why = ParseColumns(bytes, count, t); !why.empty()) return why;
    }
    std::vector<std::uint64_t> folded;  // a hash of (folder, folded name) per entry
    folded.reserve(static_cast<std::size_t>(count));
    std::int64_t oldlen = 0, newlen = 0;
    const std::string damaged = "The patch's table is damaged";
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const Entry& e = t.entries[i];
        const std::string_view name = t.Name(e);
        const std::uint32_t parent = e.parent;
        const std::string where = " (entry " + std::to_string(i + 1) + ")";
        // Version 1 rows are not delta-coded, so nondecreasing parents are checked here for both
        // versions.
        if (i > 0 && parent < t.entries[i - 1].parent)
            return "The patch's entries are out of order" + where + ".";
        if (name.empty() || name == "." || name == "..")
            return "The patch holds an entry with a name that cannot be used" + where + ".";
        if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
            return "The patch holds a name with a slash or a NUL byte in it" + where + ".";
        if (parent == 0 && name.starts_with(kWorkPrefix))
            return "The patch names the work folder of a run" + where + ".";
        // Only the three low flag bits are defined, and kinds above kFolder are refused.
        if (e.oldkind > kFolder || e.newkind > kFolder || (e.flags & ~7u) != 0)
            return damaged + where + ".";
        if (e.oldkind == kNone && e.newkind == kNone)
            return "The patch holds an entry with neither an old nor a new state" + where + ".";
        // A folder must be a folder in each state, old or new, that the entry has.
        if (parent != 0) {
            const Entry& p = t.entries[parent - 1];
            if ((e.oldkind != kNone && p.oldkind != kFolder) || (e.newkind != kNone && p.newkind != kFolder))
                return "The patch holds a name that reaches through a link or a file: " + t.Path(parent - 1) +
                       "/" + std::string(name) + ".";
        }
        // Parents do not decrease, so siblings stand together and adjacent pairs suffice: names
        // must rise strictly, which Child's binary search needs; an equal name is a duplicate.
        if (i > 0 && t.entries[i - 1].parent == parent && !(t.Name(t.entries[i - 1]) < name)) {
            return (t.Name(t.entries[i - 1]) == name ? "The patch names an entry twice: "
                                                     : "The patch's entries are out of order: ") +
                   (parent ? t.Path(parent - 1) + "/" : std::string()) + std::string(name) + ".";
        }
        for (std::string_view link : {t.OldLink(e), t.NewLink(e)})
            if (link.find('\0') != std::string_view::npos) return damaged + " (a link target)" + where + ".";
        // Sources are laid out one after the other in the body's original, so their sizes must add
        // up to h.oldlen; comparing against what is left cannot overflow.
        if (e.flags & kSource) {
            if (e.oldkind != kFile) return damaged + where + ".";
            if (e.oldsize > h.oldlen - oldlen)
                return "The patch's sources do not add up to its body" + where + ".";
            oldlen += e.oldsize;
        }
        // Body files likewise fill h.newlen one after the other.
        if (e.newkind == kFile && e.from == 0) {
            if (e.newsize > h.newlen - newlen) return "The patch's files do not add up to its body" + where + ".";
            newlen += e.newsize;
        }
        if (((e.flags & kNewExecutable) && e.newkind != kFile) || ((e.flags & kOldExecutable) && e.oldkind != kFile))
            return damaged + where + ".";
        // Seeded with the parent so equal names in different folders mostly hash apart; each
        // folded byte is xored in, then multiplied.
        std::uint64_t hash = 1469598103934665603ull ^ parent;
        for (char ch : FoldCase(name)) hash = (hash ^ static_cast<std::uint8_t>(ch)) * 1099511628211ull;
        folded.push_back(hash);
    }
    // The sums must match exactly, not just stay within the lengths.
    if (oldlen != h.oldlen || newlen != h.newlen) return "The patch's files do not add up to its body.";
    // Copies name an old file of the same content (checked once all are read:
    // a copy may come from an entry after it).
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        Entry& e = t.entries[i];
        if (e.newkind != kFile || e.from == 0) continue;
        const Entry& s = t.entries[e.from - 1];
        if (s.oldkind != kFile)
            return "The patch copies a file from an entry that holds none: " + t.Path(i) + ".";
        // A copy takes its source's old size and check.
        e.newsize = s.oldsize;
        std::memcpy(e.newmd5, s.oldmd5, sizeof e.newmd5);
    }
    // Names that differ in letter case only: the hashes first, then the
    // names themselves where two hashes meet.
    std::vector<std::uint32_t> order(folded.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return folded[a] < folded[b]; });
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (folded[order[k]] != folded[order[k - 1]]) continue;
        // Equal hashes: compare within the run of equal hashes.
        for (std::size_t j = k; j-- > 0 && folded[order[j]] == folded[order[k]];) {
            const Entry& a = t.entries[order[k]];
            const Entry& b = t.entries[order[j]];
            if (a.parent == b.parent && FoldCase(t.Name(a)) == FoldCase(t.Name(b)))
                return "The patch holds names that differ only in letter case: " +
                       t.Path(order[j]) + " and " + t.Path(order[k]) + ".";
        }
    }
    return {};
}

// Reads the version 1 part first, and the rest only once the version says there is more.
std::string ReadHeader(int fd, std::int64_t patchsize, Header& h) {
    if (patchsize < kHeaderSize1) return "The patch file is too short.";
    std::uint8_t raw[kHeaderSize];
    int err = 0;
    if (!ReadAt(fd, raw, kHeaderSize1, 0, err)) return WithReason("Could not read patch file.", err);
    if (std::memcmp(raw, kSignature, 4) != 0) return "This is not a folder patch.";
    const auto version = static_cast<std::uint32_t>(GetLE(raw + 4, 4));
    if (version != 1 && version != kVersion)
        return "Folder patch version " + std::to_string(version) + " is not supported by this program.";
    if (version != 1) {
        if (patchsize < kHeaderSize) return "The patch file is too short.";
        if (!ReadAt(fd, raw + kHeaderSize1, kHeaderSize - kHeaderSize1, kHeaderSize1, err))
            return WithReason("Could not read patch file.", err);
    }
    h = Header::Decode(raw, static_cast<std::size_t>(version == 1 ? kHeaderSize1 : kHeaderSize));
    // Check lengths above the 16 bytes of an MD5 are not known.
    if (h.checklen > 16) return "The patch uses features this program does not know.";
    if (h.flags != 0) return "The patch uses features this program does not know.";
    for (std::int64_t v : {h.entries, h.tablesize, h.tablelen, h.oldlen, h.newlen})
        if (v < 0) return "The patch states a negative size.";
    // The stated size must equal the file's actual size.
    if (h.patchsize != patchsize) return "The patch file is not the correct size.  It may be corrupt.";
    // The table must leave room after the header for the body's preamble.
    if (h.tablesize > patchsize - h.Size() - static_cast<std::int64_t>(format2::kPreambleSize))
        return "The patch's table does not fit in the file.";
    // Bounds the decompressed table, which Decompress never lets pass tablelen.
    if (h.tablelen > kMaxTableLen) return "The patch's table is too large.";
    return {};
}

std::string Decompress(std::string_view in, std::int64_t len, std::string& out) {
    out.clear();
    lzma_stream strm = LZMA_STREAM_INIT;
    // The decoder's memory is capped by kDecoderMemory; the guard ends the stream on every return.
    if (lzma_stream_decoder(&strm, format2::kDecoderMemory, 0) != LZMA_OK)
        return "Out of memory.";
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&strm, lzma_end);
    strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    strm.avail_in = in.size();
    // The output grows with what actually comes out, never with what the
    // header claims.
    std::uint8_t buf[64 << 10];
    for (;;) {
        strm.next_out = buf;
        strm.avail_out = sizeof buf;
        // All input is given at once, so each call may finish the stream.
        const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
        const std::size_t got = sizeof buf - strm.avail_out;
        // Checked before appending, so out never grows past len.
        if (static_cast<std::int64_t>(out.size() + got) > len)
            return "The patch's table is longer than stated.";
        out.append(reinterpret_cast<const char*>(buf), got);
        if (r == LZMA_STREAM_END) break;
        if (r == LZMA_MEMLIMIT_ERROR) return "The patch's table needs more memory than a reader grants.";
        if (r != LZMA_OK) return "The patch's table cannot be decompressed.";
        // No output and no input left without a stream end: the stream is cut short.
        if (got == 0 && strm.avail_in == 0) return "The patch's table ends early.";
    }
    // The decoder stops at the end of its first stream; anything after it is refused.
    if (strm.avail_in != 0) return "The patch's table is followed by stray bytes.";
    if (static_cast<std::int64_t>(out.size()) != len) return "The patch's table is shorter than stated.";
    return {};
}

// The table lies right after the header; its packed bytes are freed before decoding to lower peak
// memory.
std::string ReadTable(int fd, const Header& h, Table& t) {
    std::string packed(static_cast<std::size_t>(h.tablesize), '\0');
    int err = 0;
    if (!ReadAt(fd, packed.data(), packed.size(), h.Size(), err))
        return WithReason("Could not read patch file.", err);
    std::string raw;
    if (std::string why = Decompress(packed, h.tablelen, raw); !why.empty()) return why;
    packed.clear();
    packed.shrink_to_fit();
    return DecodeTable(raw, h.entries, h, t);
}

// The preamble lies right after the table; streams comes back as the offset of the first stream.
std::string ReadBody(int fd, const Header& h, format2::Preamble& pre, std::int64_t& streams) {
    const std::int64_t at = h.Size() + h.tablesize;
    std::uint8_t raw[format2::kPreambleSize];
    int err = 0;
    if (!ReadAt(fd, raw, sizeof raw, at, err)) return WithReason("Could not read patch file.", err);
    pre = format2::Preamble::Decode(raw);
    // Carries only the body's original and result lengths, as a format 2 header would, for
    // CheckPreamble.
    THeaderRec fake;
    fake.oldsize = h.oldlen;
    fake.newsize = h.newlen;
    streams = at + static_cast<std::int64_t>(format2::kPreambleSize);
    // The body's streams must fill the rest of the file, as in a format 2
    // patch of its own.
    return format2::CheckPreamble(pre, fake, format2::kStreamsOffset + (h.patchsize - streams));
}

// MD5 of the whole file in kIoBlock chunks; a read error gives an empty string.
std::string ComputeDigest(int fd, std::int64_t patchsize) {
    Md5 md5;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kIoBlock]);
    for (std::int64_t off = 0; off < patchsize;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(patchsize - off, kIoBlock));
        int err = 0;
        if (!ReadAt(fd, buf.get(), n, off, err)) return {};
        // The digest field counts as zeros.
        for (std::int64_t i = std::max<std::int64_t>(off, kDigestOffset);
             i < std::min<std::int64_t>(off + static_cast<std::int64_t>(n), kDigestOffset + 16); ++i)
            buf[static_cast<std::size_t>(i - off)] = 0;
        md5.Update(buf.get(), n);
        off += static_cast<std::int64_t>(n);
    }
    return md5.Final();
}

}  // namespace vfp::folder
