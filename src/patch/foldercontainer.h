// The folder patch container: one file that turns every named entry of one
// folder tree into its next version. docs/FORMAT.md has the tables.
//
// A fixed header, then the table of entries (one xz stream), then one
// format 2 body whose original is the files marked as sources, one after
// the other in table order, and whose result is the files it makes, in
// table order.
//
// The table is a tree: each entry names its folder by index and holds one
// name component, so a name can never hold a path, and the reader refuses
// every table that could lead a writer outside the folder (see
// ReadFolderTable) before anyone acts on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format2.h"

namespace vfp::folder {

// 03 56 4C 46: length 3 and "VLF".
inline constexpr char kSignature[4] = {3, 'V', 'L', 'F'};
// Version 2, written: a short check of each file in the table and one
// digest over all of them in the header. Version 1, still read: a whole
// MD5 per file, which cost more than the rest of the patch on trees of
// many small files.
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::int64_t kHeaderSize1 = 80;
inline constexpr std::int64_t kHeaderSize = 112;
inline constexpr std::int64_t kDigestOffset = 12;
// Bytes of each old file's MD5 the writer keeps in the table: enough to
// name the file that differs all but once in 65,536 times; the header's
// digest over every file decides.
inline constexpr int kCheckLen = 2;
// The reader's bounds: a table larger than this (decompressed) is refused,
// as is a link target or name longer than the system takes.
inline constexpr std::int64_t kMaxTableLen = std::int64_t{1} << 32;
inline constexpr std::size_t kMaxName = 255;
inline constexpr std::size_t kMaxLinkTarget = 4095;
// Work folders of a run inside the folder start with this; a patch may not
// name such an entry at the top.
inline constexpr std::string_view kWorkPrefix = ".velpatch-";

enum Kind : std::uint8_t { kNone = 0, kFile = 1, kLink = 2, kFolder = 3 };

enum Flags : std::uint8_t {
    kNewExecutable = 1,  // the new file has its executable bits set
    kSource = 2,         // the old file is part of the body's original
    kOldExecutable = 4,  // the old file has its executable bits set
};

struct Header {
    std::uint32_t version = kVersion;
    std::uint32_t flags = 0;
    std::string digest;  // 16 raw bytes of MD5 over the file with this field zeroed
    std::int64_t patchsize = 0;
    std::int64_t entries = 0;
    std::int64_t tablesize = 0, tablelen = 0;
    std::int64_t oldlen = 0;  // the body's original: the sources' sizes together
    std::int64_t newlen = 0;  // the body's result: the sizes of the files it makes
    // Version 2 only.
    int checklen = kCheckLen;  // bytes of each old file's MD5 in the table
    std::string olddigest;     // MD5 over the MD5s of every old file in the table, in order
    std::string newdigest;     // the same over every new file the patch puts in place

    std::int64_t Size() const { return version == 1 ? kHeaderSize1 : kHeaderSize; }
    std::string Encode() const;  // Size() bytes
    // p holds Size() bytes of the version it states (kHeaderSize1 at least).
    static Header Decode(const std::uint8_t* p, std::size_t n);
};

// One entry of the table, as kept in memory: a small record; its name and
// link targets live in the table's text arena.
struct Entry {
    std::uint32_t parent = 0;  // 0: the folder itself; k: entry k - 1
    std::uint32_t from = 0;    // new file: 0 from the body; k: the old content of entry k - 1
    std::uint64_t name = 0, oldlink = 0, newlink = 0;  // offsets into the arena
    std::uint16_t namelen = 0;
    std::uint16_t oldlinklen = 0, newlinklen = 0;
    std::uint8_t oldkind = kNone, newkind = kNone, flags = 0;
    std::int64_t oldsize = 0, newsize = 0;
    // The MD5s as far as the table keeps them: Table::checklen bytes of
    // the old file's, newchecklen of a new file's the body makes, a copy's
    // those of its source's old one (a writer fills all 16 bytes; a reader
    // those it read, the rest zeros).
    std::uint8_t oldmd5[16] = {}, newmd5[16] = {};
};

struct Table {
    std::vector<Entry> entries;
    std::string arena;
    int checklen = kCheckLen;  // version 1: 16
    int newchecklen = 0;       // version 1: 16; version 2 has the header's digest only

    // Whether a file's MD5 (16 bytes) agrees with what the table keeps of
    // the entry's old or new content.
    bool OldMatches(const Entry& e, std::string_view md5) const;
    bool NewMatches(const Entry& e, std::string_view md5) const;

    std::string_view Name(const Entry& e) const { return {arena.data() + e.name, e.namelen}; }
    std::string_view OldLink(const Entry& e) const {
        return {arena.data() + e.oldlink, e.oldlinklen};
    }
    std::string_view NewLink(const Entry& e) const {
        return {arena.data() + e.newlink, e.newlinklen};
    }
    // The entry's name from the folder down, components joined by '/'.
    std::string Path(std::size_t index) const;
    // The index of parent's child called name, or -1 (entries are sorted
    // by folder, then name).
    std::int64_t Child(std::uint32_t parent, std::string_view name) const;
};

// What each entry does, for info and the logs.
enum class Change { Folder, AddedFolder, RemovedFolder, Changed, Added, Copied, Renamed, Removed,
                    Link, AddedLink, RemovedLink, Source, Replaced };
Change ChangeOf(const Table& t, std::size_t index);
const char* ChangeWord(Change c);
// The entry changes something (not a folder on the way, not a file only read).
bool Touched(const Table& t, std::size_t index);
// The entries the header's two digests cover: every old file, and every
// new file the patch puts in place.
inline bool InOldDigest(const Table& t, std::size_t i) { return t.entries[i].oldkind == kFile; }
inline bool InNewDigest(const Table& t, std::size_t i) {
    return t.entries[i].newkind == kFile && Touched(t, i);
}

// Encodes a table already in order (see DecodeTable's rules), as version 2
// lays it out: column by column, which lets the compressor see like beside
// like (docs/FORMAT.md).
std::string EncodeTable(const Table& t);

// Decodes and checks a table. Refused (the reason returned, "" when fine):
//  - a name that is empty, ".", "..", holds '/' or NUL, or is longer than
//    kMaxName; at the top, a name starting with kWorkPrefix;
//  - an entry whose folder comes after it, or is not a folder in each
//    state the entry has (a name reaching through a link or a file);
//  - two children of one folder out of byte order, the same name twice, or
//    names that differ only in letter case (ASCII, Latin-1, Latin
//    Extended-A, Greek and Cyrillic folded);
//  - an entry with no state, a link target empty, with NUL, or too long;
//  - a copy from an entry that has no old file of the same size and digest;
//  - sizes that do not add up to the body's oldlen and newlen.
// Either version, as h states.
std::string DecodeTable(std::string_view bytes, std::int64_t entries, const Header& h, Table& t);

// Reads and checks the header at the start of fd (patchsize bytes): the
// signature, version, flags and that the parts fit in the file. Does not
// check the digest (ComputeDigest).
std::string ReadHeader(int fd, std::int64_t patchsize, Header& h);
// Reads the table stream (decompressed within its stated length only,
// with bounded decoder memory) and DecodeTable.
std::string ReadTable(int fd, const Header& h, Table& t);
// The body's preamble, checked against the header; streams is where its
// streams begin.
std::string ReadBody(int fd, const Header& h, format2::Preamble& pre, std::int64_t& streams);
// MD5 over the whole file with the digest field zeroed; "" on a read error.
std::string ComputeDigest(int fd, std::int64_t patchsize);

// Decompressed table stream with a hard cap; "" (and out set) or the reason.
std::string Decompress(std::string_view in, std::int64_t len, std::string& out);

}  // namespace vfp::folder
