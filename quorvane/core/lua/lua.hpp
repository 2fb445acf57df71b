// Lua table literals with the source span of every value, and the source
// patches that edit them.
//
// A member of a mission (`mission`, `warehouses`, `dictionary`, ...) is one
// assignment `name = { ... }` of a table literal. `parse_document` reads it
// into an immutable tree of nodes; the document gives the code-point span
// every node and entry was read from, so an edit replaces exactly the
// characters of the literals it changes (`Patch`, `apply_patches`,
// `LuaDocument::with_patches`) and every other character stays as it was. No Lua is ever executed: only
// the literal subset that serialized missions use is accepted, every number is
// an IEEE-754 double as in Lua 5.1, and anything else is refused with
// `LuaSyntaxError`. Sizes are bounded (`LuaLimitError`).
//
// Memory and identity: the nodes, entries and decoded string values of a
// parse live in an arena owned by the `LuaDocument` (or `LuaFragment`). Their
// addresses are stable for the life of that owner, so nodes may be compared
// by address; every pointer, reference, span and `TextView` handed out stays
// valid exactly as long as the owning document or fragment lives. Nodes are
// never copied (their copy constructors are deleted).
//
// Offsets, lengths and limits count code points. A document's text is a
// `CompactText` (one to four bytes per code point); names and string values
// are `TextView`s of code points all the same (copied into the arena when the
// text is narrower than four bytes). A fragment keeps its `Text`.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::lua {

using quorvane::CompactText;
using quorvane::Text;
using quorvane::TextView;

// ---------------------------------------------------------------------------
// Limits

// Longest text accepted, in code points.
inline constexpr std::size_t MAX_TEXT_CHARS = 16777216;
// Deepest table nesting; the outermost table has depth 1.
inline constexpr std::size_t MAX_DEPTH = 100;
// Most nodes counted in one parse (1048576).
inline constexpr std::size_t MAX_NODES = MAX_TEXT_CHARS / 16;
// Longest number literal, without its minus sign. Not an option.
inline constexpr std::size_t MAX_NUMBER_LITERAL_CHARS = 1024;
// number_to_decimal refuses a literal whose decimal exponent lies outside
// +-decimal::MAX_LITERAL_EXPONENT (4096), and format_decimal refuses a plain
// form longer than MAX_PLAIN_NUMBER_CHARS, so a crafted literal such as
// 1e-99999999999999999999 (which reads as 0) cannot make them build a text of
// 10^20 digits.
inline constexpr std::size_t MAX_PLAIN_NUMBER_CHARS = 1024;

// Longest text any parse accepts, whatever its options: offsets of nodes and
// table entries take 32 bits.
inline constexpr std::size_t MAX_PARSE_CHARS = 0xFFFFFFFF;

struct ParseOptions {
    std::size_t max_depth = MAX_DEPTH;
    std::size_t max_nodes = MAX_NODES;
    // Capped at MAX_PARSE_CHARS.
    std::size_t max_chars = MAX_TEXT_CHARS;
};

// ---------------------------------------------------------------------------
// Errors

// Base of every parse error; a value error.
class LuaError : public quorvane::ValueError {
public:
    using quorvane::ValueError::ValueError;
};

// A text outside the literal subset. what() is
// "{message} (line {line}, column {column})". `position` is a code-point
// offset (clamped to the text), `line` is 1 plus the LFs before it (a CR alone
// starts no line), `column` counts code points from 1.
class LuaSyntaxError : public LuaError {
public:
    LuaSyntaxError(std::string message, std::size_t position, std::size_t line, std::size_t column);
    std::string message;
    std::size_t position;
    std::size_t line;
    std::size_t column;
};

// A text beyond one of the bounds (length, depth, nodes, number length).
// Carries only its text.
class LuaLimitError : public LuaError {
public:
    using LuaError::LuaError;
};

// ---------------------------------------------------------------------------
// Keys

// A table key is a text, an integer or a non-integral double.
enum class KeyKind : std::uint8_t { text, integer, number };

struct KeyRef;

namespace detail {
template <class T>
concept KeyInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                     !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                     !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
}

// An owning, normalized key, as callers pass it in paths and lookups.
//
// Integers are held as integral doubles: every Lua integer comes from a
// double, so this is exact and 1, 1.0 and 0x1 are one key. Construction
// normalizes:
//  - an integer of any width, or an mpz_class, takes the nearest double (an
//    mpz_class beyond the double range throws TypeError
//    "non-finite table keys are not supported");
//  - a double: integral -> integer key (-0.0 -> 0), other finite -> number key,
//    non-finite -> TypeError "non-finite table keys are not supported";
//  - a text is kept as it is (compared code point by code point).
// Booleans are refused at compile time (the constructor is deleted).
//
// The order (operator<=>) is a fixed total order: every numeric key (integer
// or number, by numeric value) before every text key, texts by code point.
class LuaKey {
public:
    template <detail::KeyInteger I>
    LuaKey(I value) : LuaKey(static_cast<double>(value)) {}  // NOLINT: implicit by design
    LuaKey(double value);                                     // NOLINT
    LuaKey(const mpz_class& value);                           // NOLINT
    LuaKey(Text value);                                       // NOLINT
    LuaKey(TextView value);                                   // NOLINT
    LuaKey(const char32_t* value);                            // NOLINT
    LuaKey(bool) = delete;

    KeyKind kind() const { return kind_; }
    bool is_text() const { return kind_ == KeyKind::text; }
    bool is_integer() const { return kind_ == KeyKind::integer; }
    // The numeric value (integral for integer keys); 0 for text keys.
    double number() const { return number_; }
    // The text; empty for numeric keys.
    const Text& text() const { return text_; }
    // The integer when this is an integer key within int64 range.
    std::optional<std::int64_t> as_int64() const;
    // The exact integer. Precondition: is_integer().
    mpz_class as_integer() const;
    // A view of this key; valid while this key lives.
    KeyRef ref() const;

    bool operator==(const LuaKey& other) const;
    std::strong_ordering operator<=>(const LuaKey& other) const;

private:
    KeyKind kind_ = KeyKind::text;
    double number_ = 0;
    Text text_;
};

// normalize_key as a free function; the constructors above do the work.
template <detail::KeyInteger I>
LuaKey normalize_key(I value) {
    return LuaKey(value);
}
LuaKey normalize_key(double value);
LuaKey normalize_key(const mpz_class& value);
LuaKey normalize_key(TextView value);
LuaKey normalize_key(bool) = delete;

// A non-owning key as stored in entries: for text keys `text` views the
// document text or its arena. For integer keys `number` is integral.
struct KeyRef {
    KeyKind kind = KeyKind::text;
    double number = 0;
    TextView text;

    bool is_text() const { return kind == KeyKind::text; }
    bool is_integer() const { return kind == KeyKind::integer; }
    LuaKey to_key() const;
    std::optional<std::int64_t> as_int64() const;
    bool operator==(const KeyRef& other) const {
        return kind == other.kind && (kind == KeyKind::text ? text == other.text : number == other.number);
    }
    bool operator==(const LuaKey& other) const { return *this == other.ref(); }
};

// The key in the quoted form of messages: 'name' for texts, decimal for
// integers, the shortest round-trip form for doubles.
std::string quote_key(const KeyRef& key);

// ---------------------------------------------------------------------------
// Nodes

enum class NodeKind : std::uint8_t { table, string, number, boolean, nil };

struct LuaTable;
struct LuaString;
struct LuaNumber;
struct LuaBoolean;
struct LuaNil;

namespace detail {
struct Splice;
struct Offsets;
}

// Base of every value node. Its span, the literal's half-open range in the
// text it was parsed from, is read through the document or fragment that
// holds it (`LuaDocument::start`, `end`, `source`): a node may be shared by
// several documents, each of which places it where it stands in its own text.
// Downcast with as<T>() (nullptr for another kind) or the is_* tests.
struct Node {
    NodeKind kind;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    template <class T>
    const T* as() const {
        return kind == T::KIND ? static_cast<const T*>(this) : nullptr;
    }
    bool is_table() const { return kind == NodeKind::table; }
    bool is_string() const { return kind == NodeKind::string; }
    bool is_number() const { return kind == NodeKind::number; }
    bool is_boolean() const { return kind == NodeKind::boolean; }
    bool is_nil() const { return kind == NodeKind::nil; }

protected:
    constexpr Node(NodeKind k, std::size_t s, std::size_t e) noexcept
        : kind(k), start_(static_cast<std::uint32_t>(s)), end_(static_cast<std::uint32_t>(e)) {}
    ~Node() = default;

private:
    friend struct detail::Offsets;
    // The parse that made the node, among those whose nodes a document
    // shares (0 for a whole parse), and the span it gave in that parse's
    // text (a table copied around a later change keeps its start, and its
    // end moves with the change). It sits in the padding after `kind`.
    // Nodes are most of a parse, so their offsets take 32 bits, as an
    // entry's do (a parsed text is shorter than 2^32 code points).
    std::uint16_t generation_ = 0;
    std::uint32_t start_;
    std::uint32_t end_;
};

// A string literal (short or long). `value` is the decoded text: bytes that
// are not UTF-8 are escaped bytes U+DC80..U+DCFF. It views the document text
// (no escapes) or the arena.
struct LuaString final : Node {
    static constexpr NodeKind KIND = NodeKind::string;
    TextView value;
    LuaString(std::size_t s, std::size_t e, TextView v) noexcept : Node(KIND, s, e), value(v) {}
};

// A number literal: the nearest double, negated after the integral choice.
// Integral values are normalized so that -0 and -0.0 give +0 (the span still
// reads -0.0). Integral values may lie far outside 64 bits (1e300).
struct LuaNumber final : Node {
    static constexpr NodeKind KIND = NodeKind::number;
    double value;
    LuaNumber(std::size_t s, std::size_t e, double v) noexcept : Node(KIND, s, e), value(v) {}

    // True when the value is integral (the literal's value is an integer).
    bool is_integer() const;
    // The exact integer when integral (1e300 gives 301 digits), else nothing.
    std::optional<mpz_class> as_int() const;
    // The integer when integral and within int64 range, else nothing.
    std::optional<std::int64_t> as_int64() const;
};

struct LuaBoolean final : Node {
    static constexpr NodeKind KIND = NodeKind::boolean;
    bool value;
    LuaBoolean(std::size_t s, std::size_t e, bool v) noexcept : Node(KIND, s, e), value(v) {}
};

struct LuaNil final : Node {
    static constexpr NodeKind KIND = NodeKind::nil;
    LuaNil(std::size_t s, std::size_t e) noexcept : Node(KIND, s, e) {}
};

enum class EntryKeyKind : std::uint8_t { bracket, name, implicit };

// One entry of a table, in source order.
//  - key: the normalized key (implicit entries count 1, 2, 3 ... over the
//    implicit entries of their table); a bracket key's literal is a string
//    exactly when the key is a text;
//  - has_separator: a `,` or `;` follows (after trivia).
// Its offsets are read through the owning document or fragment: start (the
// `[` of a bracket key, the first letter of a name key, or the value's
// start), end (the value's end) and separator_end (just after the
// separator, or the value's end when there is none); and for a bracket key
// the span of its literal, the string or number between `[` and `]`
// (key_start, key_end).
// Entries are the bulk of a parse, so their offsets take 32 bits (a parsed
// text is shorter than 2^32 code points).
struct TableEntry {
    KeyRef key;
    const Node* value;

private:
    friend struct detail::Offsets;
    std::uint32_t start_;
    std::uint32_t end_;
    std::uint32_t separator_end_;

public:
    EntryKeyKind key_kind;
    bool has_separator;

private:
    // As for a node (in the word the flags leave).
    std::uint16_t generation_ = 0;
    // A bracket key's literal as the parse read it (zeros for other keys):
    // no node of its own, whose kind, value and parse the entry's key and
    // generation already give.
    std::uint32_t key_start_;
    std::uint32_t key_end_;
};

// The entries of a table, in source order: a random-access range of
// `const TableEntry`. A table read by a parse holds them in one array; a
// large table that a splice copied holds them in chunks of CHUNK entries
// (the last one may be short), most of them shared with the table it was
// copied from, so that the copy of a big list costs its chunk pointers and
// the one chunk that changed. Iterating either form walks pointers: the
// iterator only steps to the next chunk at a chunk's end.
class TableEntries {
public:
    static constexpr std::size_t CHUNK_BITS = 6;
    static constexpr std::size_t CHUNK = std::size_t{1} << CHUNK_BITS;

    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = TableEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const TableEntry*;
        using reference = const TableEntry&;

        iterator() = default;

        reference operator*() const { return *at_; }
        pointer operator->() const { return at_; }
        reference operator[](difference_type n) const { return *(*this + n); }

        iterator& operator++() {
            ++at_;
            ++index_;
            if (at_ == stop_) [[unlikely]]
                next_chunk();
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++*this;
            return was;
        }
        iterator& operator--() { return *this -= 1; }
        iterator operator--(int) {
            iterator was = *this;
            --*this;
            return was;
        }
        iterator& operator+=(difference_type n) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            if (chunks_ == nullptr) {
                at_ += n;
            } else {
                seek();
            }
            return *this;
        }
        iterator& operator-=(difference_type n) { return *this += -n; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

        // The position of the entry in its table.
        std::size_t index() const { return index_; }

    private:
        friend class TableEntries;
        // The entry at `index_` of a chunked table, and the end of its chunk.
        void seek() {
            if (index_ < size_) {
                const TableEntry* chunk = chunks_[index_ >> CHUNK_BITS];
                const std::size_t first = index_ & ~(CHUNK - 1);
                at_ = chunk + (index_ - first);
                stop_ = chunk + std::min(CHUNK, size_ - first);
            } else {
                at_ = nullptr;
                stop_ = nullptr;
            }
        }
        void next_chunk() {
            if (chunks_ != nullptr) seek();
        }

        const TableEntry* at_ = nullptr;
        // Where the current chunk ends (an array's end for one array).
        const TableEntry* stop_ = nullptr;
        const TableEntry* const* chunks_ = nullptr;
        std::size_t index_ = 0;
        std::size_t size_ = 0;
    };
    using const_iterator = iterator;
    using value_type = TableEntry;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const TableEntry&;
    using const_reference = const TableEntry&;

    TableEntries() : array_(nullptr) {}
    // One array of `size` entries.
    TableEntries(const TableEntry* entries, std::size_t size)
        : array_(entries), size_(static_cast<std::uint32_t>(size)) {}
    // `size` entries in chunks of CHUNK.
    static TableEntries chunked(const TableEntry* const* chunks, std::size_t size) {
        TableEntries out;
        out.chunks_ = chunks;
        out.size_ = static_cast<std::uint32_t>(size);
        out.chunked_ = true;
        return out;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TableEntry& operator[](std::size_t i) const {
        if (!chunked_) [[likely]]
            return array_[i];
        return chunks_[i >> CHUNK_BITS][i & (CHUNK - 1)];
    }
    const TableEntry& front() const { return (*this)[0]; }
    const TableEntry& back() const { return (*this)[size_ - 1]; }

    iterator begin() const {
        iterator it;
        it.size_ = size_;
        if (!chunked_) {
            it.at_ = array_;
            it.stop_ = array_ + size_;
        } else {
            it.chunks_ = chunks_;
            it.seek();
        }
        return it;
    }
    iterator end() const {
        iterator it;
        it.size_ = size_;
        it.index_ = size_;
        if (!chunked_) {
            it.at_ = array_ + size_;
            it.stop_ = it.at_;
        } else {
            it.chunks_ = chunks_;
        }
        return it;
    }

    // Whether the entries lie in one array, and that array (nullptr for
    // chunks).
    bool contiguous() const { return !chunked_; }
    const TableEntry* array() const { return chunked_ ? nullptr : array_; }
    // The chunk pointers of a chunked table (nullptr for one array).
    const TableEntry* const* chunks() const { return chunked_ ? chunks_ : nullptr; }
    // The position of `entry`, one of these entries; size() for any other.
    std::size_t index_of(const TableEntry* entry) const;

private:
    // One array, or the chunk pointers: a table holds as many entries as
    // nodes, so the two share a word.
    union {
        const TableEntry* array_;
        const TableEntry* const* chunks_;
    };
    std::uint32_t size_ = 0;
    bool chunked_ = false;
};

// A table literal. Its span runs from its `{` to just after its `}`, and
// its close_start (read through the owning document) is the offset of the
// `}` (where callers insert new entries).
//
// Iterate with `for (const TableEntry& e : table)` (free begin/end below) or
// over `entries`. Lookups normalize the key;
// small tables are scanned, larger ones use a hash index built by the parse.
// The overloads for TextView, `const char32_t*`, Text and integers look up
// without allocating: `table.value(U"units")`, `table.get(1)`.
//
// get and value throw TypeError "non-finite table keys are not supported" for a
// double or integer key that cannot be normalized (the conversion to LuaKey
// throws); the KeyRef, LuaKey and text overloads never throw.
struct LuaTable final : Node {
private:
    friend struct detail::Splice;
    friend struct detail::Offsets;
    // First, where it fills the word the node's offsets leave.
    std::uint32_t close_start_;

public:
    static constexpr NodeKind KIND = NodeKind::table;
    TableEntries entries;

    LuaTable(std::size_t s, std::size_t e, TableEntries en, std::size_t close,
             const std::uint32_t* index, std::uint32_t index_mask) noexcept
        : Node(KIND, s, e), close_start_(static_cast<std::uint32_t>(close)), entries(en), index_(index),
          index_mask_(index_mask) {}

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    const TableEntry* get(const KeyRef& key) const;
    const TableEntry* get(const LuaKey& key) const { return get(key.ref()); }
    const TableEntry* get(TextView key) const { return get(KeyRef{KeyKind::text, 0, key}); }
    const TableEntry* get(const Text& key) const { return get(TextView(key)); }
    const TableEntry* get(const char32_t* key) const { return get(TextView(key)); }
    // Any integer type (nearest double, as for LuaKey).
    template <detail::KeyInteger I>
    const TableEntry* get(I key) const {
        return get(KeyRef{KeyKind::integer, static_cast<double>(key), {}});
    }

    // Membership never throws: a key that cannot be normalized (a NaN, an
    // infinity, an integer beyond the double range) is simply not a member.
    template <class K>
    bool contains(const K& key) const {
        try {
            return get(key) != nullptr;
        } catch (const quorvane::TypeError&) {
            return false;
        }
    }
    bool contains(const char32_t* key) const { return get(key) != nullptr; }

    template <class K>
    const Node* value(const K& key) const {
        const TableEntry* e = get(key);
        return e ? e->value : nullptr;
    }
    const Node* value(const char32_t* key) const {
        const TableEntry* e = get(key);
        return e ? e->value : nullptr;
    }

    // The integer keys in ascending order (each a LuaKey of kind integer),
    // zero and negative keys included.
    std::vector<LuaKey> integer_keys() const;
    // The largest integer key, or the integer key 0 when there is none (a
    // table whose only integer key is -5 gives -5).
    LuaKey max_integer_key() const;
    // True when every key is an integer above 0 (true for an empty table).
    bool all_keys_positive_integers() const;
    // The entries with integer keys, in ascending key order.
    std::vector<const TableEntry*> array_entries() const;

private:
    // Open-addressing index of entry positions + 1 (0 = empty slot), or null
    // for small tables.
    const std::uint32_t* index_;
    std::uint32_t index_mask_;
};

inline TableEntries::iterator begin(const LuaTable& t) { return t.entries.begin(); }
inline TableEntries::iterator end(const LuaTable& t) { return t.entries.end(); }

// The table a node holds; nullptr for no node and for any other value.
inline const LuaTable* as_table(const Node* node) { return node != nullptr ? node->as<LuaTable>() : nullptr; }
// The string a node holds; nullptr for no node and for any other value.
inline const LuaString* as_string(const Node* node) { return node != nullptr ? node->as<LuaString>() : nullptr; }

// Whether the table's keys are exactly the integers 1 to n, in any order
// (an empty table is one).
bool is_sequence(const LuaTable& table);
// The values of such a table by key (element i holds key i + 1); nothing for
// any other table.
std::optional<std::vector<const Node*>> sequence_values(const LuaTable& table);

namespace detail {
// The offsets as a node or entry holds them, for the parse and the splice;
// callers read them through the owning document or fragment.
struct Offsets {
    static std::size_t start(const Node& n) { return n.start_; }
    static std::size_t end(const Node& n) { return n.end_; }
    static std::size_t start(const TableEntry& e) { return e.start_; }
    static std::size_t end(const TableEntry& e) { return e.end_; }
    static std::size_t separator_end(const TableEntry& e) { return e.separator_end_; }
    static std::size_t key_start(const TableEntry& e) { return e.key_start_; }
    static std::size_t key_end(const TableEntry& e) { return e.key_end_; }
    static std::size_t close_start(const LuaTable& t) { return t.close_start_; }
    static std::uint16_t generation(const Node& n) { return n.generation_; }
    static std::uint16_t generation(const TableEntry& e) { return e.generation_; }
    static void set_generation(Node& n, std::uint16_t generation) { n.generation_ = generation; }
    static void set(TableEntry& e, std::size_t start, std::size_t end, std::size_t separator_end,
                    std::uint16_t generation) {
        e.start_ = static_cast<std::uint32_t>(start);
        e.end_ = static_cast<std::uint32_t>(end);
        e.separator_end_ = static_cast<std::uint32_t>(separator_end);
        e.generation_ = generation;
    }
    static void set_key(TableEntry& e, std::size_t start, std::size_t end) {
        e.key_start_ = static_cast<std::uint32_t>(start);
        e.key_end_ = static_cast<std::uint32_t>(end);
    }
};

// A stretch of a text that no change has touched since the code points it
// holds were written: `at` is where it starts in that text, `source` the
// parse whose change wrote them (0 for the text a chain's whole parse read)
// and `shift` how far the stretch stands from where that change put them
// (`at` minus their offset among the code points that change wrote). Code
// points only ever leave a chain's texts or come in between others, so
// the stretches of one source keep their order in every text of the chain.
struct Stretch {
    std::size_t at;
    std::ptrdiff_t shift;
    std::uint32_t source;
};

// Where one source's code points stand in a document's text: from offset
// `from` among them (up to the next such stretch's), at `from + shift`.
struct Placed {
    std::size_t from;
    std::ptrdiff_t shift;
};

// Where a spliced document places the nodes it shares with the parses
// before it in its chain. A node keeps the offsets the parse that made it
// (its generation) read in that parse's text; its first code point came
// from one source, found among the stretches of that text that hold the
// parse's nodes, and still stands in one stretch of this text, found among
// that source's. All are binary searches, whatever the chain's length, and
// a splice builds these tables in time that grows with this text's
// stretches, not with the number of parses before it.
struct Places {
    using Held = std::span<const Stretch>;
    // This document's own generation: its nodes stand where they were read.
    std::uint16_t own = 0;
    // Per earlier generation: the stretches of its text that hold its nodes
    // (none for generation 0, a whole parse, whose offsets are source 0's).
    // They live in the arenas of their parses, which the document keeps
    // while its tree holds a node or entry of that parse (those of the
    // others are never read). The first ones are
    // `frozen`, shared with the documents spliced from this one; the latest
    // few are `recent`, copied by each splice until they are frozen too.
    std::shared_ptr<const std::vector<Held>> frozen;
    std::size_t frozen_size = 0;
    std::vector<Held> recent;
    // The sources whose code points this text holds, ascending; this text's
    // stretches of sources[i] are placed[first[i]] up to placed[first[i + 1]],
    // by offset.
    std::vector<std::uint32_t> sources;
    std::vector<std::uint32_t> first;
    std::vector<Placed> placed;
    // The position of each source in `sources`, plus one, by a hash of the
    // source (open addressing; 0 marks an empty slot): a source is found in
    // one or two probes.
    std::vector<std::uint32_t> source_slots;
    unsigned slot_bits = 0;
    // This text's stretches in order, for the next splice.
    std::vector<Stretch> stretches;

    // Out of line: the accessors stay small for the documents of a whole
    // parse, which never come here.
    std::ptrdiff_t moved(std::uint16_t generation, std::size_t at) const;
    // The first slot to probe for a source in a table of 2^bits slots.
    static std::size_t source_slot(std::uint32_t source, unsigned bits);
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Documents and fragments

struct Patch;

namespace detail {
class Storage;
}

// One parsed member text. Immutable; share it as shared_ptr<const LuaDocument>.
class LuaDocument {
public:
    LuaDocument(const LuaDocument&) = delete;
    LuaDocument& operator=(const LuaDocument&) = delete;
    ~LuaDocument();

    // The whole parsed text.
    const CompactText& text() const;
    // The name assigned to ("mission", "dictionary", ...).
    const std::string& root_name() const { return root_name_; }
    const LuaTable& root() const { return *root_; }
    // Nodes counted by the parse: tables, values and bracket-key literals
    // (which the tree holds as their entries' keys and spans, not as nodes).
    std::size_t node_count() const { return node_count_; }
    // The limits the text was parsed within.
    const ParseOptions& options() const { return options_; }

    // Where the nodes and entries of this document stand in text(), in code
    // points: a node's span, an entry's start (its key's or its value's),
    // end (its value's) and separator_end (after its `,` or `;`, else its
    // end), the span of an entry's bracket key literal (key_start, key_end;
    // only for an entry whose key_kind is bracket), and a table's
    // close_start (its `}`). Only nodes and entries of this document may be
    // given.
    std::size_t start(const Node& node) const { return placed(node, detail::Offsets::start(node)); }
    std::size_t end(const Node& node) const { return placed(node, detail::Offsets::end(node)); }
    std::size_t start(const Node* node) const { return start(*node); }
    std::size_t end(const Node* node) const { return end(*node); }
    std::size_t start(const TableEntry& entry) const { return placed(entry, detail::Offsets::start(entry)); }
    std::size_t end(const TableEntry& entry) const { return placed(entry, detail::Offsets::end(entry)); }
    std::size_t start(const TableEntry* entry) const { return start(*entry); }
    std::size_t end(const TableEntry* entry) const { return end(*entry); }
    std::size_t separator_end(const TableEntry& entry) const {
        return placed(entry, detail::Offsets::separator_end(entry));
    }
    std::size_t separator_end(const TableEntry* entry) const { return separator_end(*entry); }
    // A key literal lies between its entry's start and its value, code
    // points that no change reaches without the entry being read again, so
    // it stands where its entry's start moved it.
    std::size_t key_start(const TableEntry& entry) const { return placed(entry, detail::Offsets::key_start(entry)); }
    std::size_t key_end(const TableEntry& entry) const { return placed(entry, detail::Offsets::key_end(entry)); }
    std::size_t key_start(const TableEntry* entry) const { return key_start(*entry); }
    std::size_t key_end(const TableEntry* entry) const { return key_end(*entry); }
    std::size_t close_start(const LuaTable& table) const { return placed(table, detail::Offsets::close_start(table)); }
    std::size_t close_start(const LuaTable* table) const { return close_start(*table); }
    // The text of a node's span (a copy from the compact text).
    Text source(const Node& node) const;
    Text source(const Node* node) const { return source(*node); }
    // For diagnostics: class name and span, as in "LuaTable 3:10", and
    // "TableEntry 'name' 3:10".
    std::string describe(const Node& node) const;
    std::string describe(const TableEntry& entry) const;

    // The node at a key path from the root, or nullptr. An empty path gives
    // the root. Every step but the last must reach a table holding the key.
    const Node* lookup(std::span<const LuaKey> path) const;
    const Node* lookup(std::initializer_list<LuaKey> path) const {
        return lookup(std::span<const LuaKey>(path.begin(), path.size()));
    }
    // The entry at a key path, or nullptr; an empty path gives nullptr.
    const TableEntry* entry(std::span<const LuaKey> path) const;
    const TableEntry* entry(std::initializer_list<LuaKey> path) const {
        return entry(std::span<const LuaKey>(path.begin(), path.size()));
    }

    // Applies the patches to this text and parses the result with the same
    // root name and the default limits. Errors of either step pass through.
    std::shared_ptr<const LuaDocument> with_patches(std::span<const Patch> patches) const;

    // A new document object that holds this one's text and tree, shared: the
    // same as a parse of the same text with the same root name and limits,
    // without reading the text again. Either may outlive the other.
    std::shared_ptr<const LuaDocument> shared_copy() const;

private:
    friend std::shared_ptr<const LuaDocument> parse_document(CompactText, std::string_view, const ParseOptions&);
    friend struct detail::Splice;
    LuaDocument() = default;
    // Where `stored`, an offset of a node or entry as its parse gave it,
    // stands in this document's text: the node or entry moved as its
    // generation did at its start.
    template <class Item>
    std::size_t placed(const Item& item, std::size_t stored) const {
        return stored + moved(detail::Offsets::generation(item), detail::Offsets::start(item));
    }
    // How far a node or entry of `generation` whose parse put it at `at`
    // stands from there in this document's text.
    std::ptrdiff_t moved(std::uint16_t generation, std::size_t at) const {
        const detail::Places* places = places_.get();
        if (places == nullptr || generation == places->own) return 0;
        return places->moved(generation, at);
    }
    std::unique_ptr<detail::Storage> storage_;
    // None for a whole parse, whose nodes stand where it put them.
    std::unique_ptr<const detail::Places> places_;
    std::string root_name_;
    const LuaTable* root_ = nullptr;
    std::size_t node_count_ = 0;
    ParseOptions options_;
};

// Parses `root_name = { ... }`. Throws LuaSyntaxError or LuaLimitError.
std::shared_ptr<const LuaDocument> parse_document(CompactText text, std::string_view root_name = "mission",
                                                  const ParseOptions& options = {});

// The parse of `text`, a text that equals `base`'s but for the code points
// from `prefix` to `text.size() - suffix`, which stand where base's text has
// those from `prefix` to `base.text().size() - suffix` (the caller knows the
// ends are equal; a patch list's first start and last end give them). The
// result is exactly parse_document(text, base.root_name(), base.options()),
// and so are the errors thrown; only the smallest value that holds the change
// is read again and spliced into base's tree: the tables around it are new,
// and every other node and entry is base's own, shared; the result places
// those after the change by the change's length without touching them (see
// `start`). Where no such value reads alone (the change adds an entry, or
// spans the root), the enclosing tables are tried, then the whole text is
// parsed; so is it after a long chain of splices. The strings of base's parse
// are shared with the result.
std::shared_ptr<const LuaDocument> reparse_document(const LuaDocument& base, CompactText text, std::size_t prefix,
                                                    std::size_t suffix);

namespace detail {
// What a spliced document keeps of its chain besides its own parse and
// beyond what a whole parse of its text would hold, in bytes: the arenas of
// the splices before it whose nodes its tree still holds (or the share of
// the whole parse's arenas whose nodes it no longer holds, when more), the
// copies of tables it holds from them, and the tables that place the nodes
// it shares; and the bound it keeps within (past it, a change parses the
// whole text). Zeros for a whole parse.
struct ChainFigures {
    std::size_t generation = 0;
    std::size_t kept = 0;
    std::size_t bound = 0;
};
ChainFigures chain_figures(const LuaDocument& document);
// What reparse_document has read on this thread since it started: the
// values read again to be spliced, and the whole texts parsed instead.
struct SpliceCounts {
    std::size_t values = 0;
    std::size_t whole = 0;
};
SpliceCounts splice_counts_here();
// Whether two documents share the nodes of one whole parse: each is that
// parse or a splice made from it, directly or through other splices. A
// document of another chain shares no node with them.
bool same_chain(const LuaDocument& a, const LuaDocument& b);
}  // namespace detail

// One parsed literal value of any kind (no assignment). Owns its text and its
// nodes; copies share them.
class LuaFragment {
public:
    const Node& node() const { return *node_; }
    const Text& text() const;

    // As for a document: where the fragment's nodes and entries stand in
    // text().
    std::size_t start(const Node& node) const { return detail::Offsets::start(node); }
    std::size_t end(const Node& node) const { return detail::Offsets::end(node); }
    std::size_t start(const Node* node) const { return start(*node); }
    std::size_t end(const Node* node) const { return end(*node); }
    std::size_t start(const TableEntry& entry) const { return detail::Offsets::start(entry); }
    std::size_t end(const TableEntry& entry) const { return detail::Offsets::end(entry); }
    std::size_t start(const TableEntry* entry) const { return start(*entry); }
    std::size_t end(const TableEntry* entry) const { return end(*entry); }
    std::size_t separator_end(const TableEntry& entry) const { return detail::Offsets::separator_end(entry); }
    std::size_t separator_end(const TableEntry* entry) const { return separator_end(*entry); }
    std::size_t key_start(const TableEntry& entry) const { return detail::Offsets::key_start(entry); }
    std::size_t key_end(const TableEntry& entry) const { return detail::Offsets::key_end(entry); }
    std::size_t key_start(const TableEntry* entry) const { return key_start(*entry); }
    std::size_t key_end(const TableEntry* entry) const { return key_end(*entry); }
    std::size_t close_start(const LuaTable& table) const { return detail::Offsets::close_start(table); }
    std::size_t close_start(const LuaTable* table) const { return close_start(*table); }
    // The text of a node's span, a view of text().
    TextView source(const Node& node) const { return TextView(text()).substr(start(node), end(node) - start(node)); }
    TextView source(const Node* node) const { return source(*node); }
    std::string describe(const Node& node) const;
    std::string describe(const TableEntry& entry) const;

private:
    friend LuaFragment parse_fragment(Text, const ParseOptions&);
    LuaFragment(std::shared_ptr<const detail::Storage> storage, const Node* node)
        : storage_(std::move(storage)), node_(node) {}
    std::shared_ptr<const detail::Storage> storage_;
    const Node* node_;
};

// Parses one literal value. Throws LuaSyntaxError or LuaLimitError.
LuaFragment parse_fragment(Text text, const ParseOptions& options = {});

// ---------------------------------------------------------------------------
// Source patches and value texts

// Replace [start, end) of a text by `replacement`. start == end inserts; an
// empty replacement deletes. Offsets count code points of the text the patch
// list was computed from.
struct Patch {
    std::size_t start = 0;
    std::size_t end = 0;
    Text replacement;
};

// The replacement of the span of `item` (a node or an entry, or a pointer to
// one) where `source` (a document or a fragment) places it.
template <class Source, class Item>
Patch node_patch(const Source& source, const Item& item, Text replacement) {
    return Patch{source.start(item), source.end(item), std::move(replacement)};
}

// Before entries are inserted at a table's closing brace: the insertion of a
// comma right after its last entry, when that entry has no separator; no
// value for an empty table or a last entry that has one.
std::optional<Patch> separator_patch(const LuaDocument& document, const LuaTable& table);

// Applies patches (sorted by start, then end, then given order). Throws
// ValueError "patch range {start}:{end} outside text of length {length}" or
// "overlapping patches". Insertions at one offset keep the given order; an
// insertion at a replacement's start goes before it, at its end after it.
//
// The compact form gives a text as wide as the text and its replacements
// need (see compact_text.hpp); the others give small texts.
CompactText apply_patches(const CompactText& text, std::span<const Patch> patches);
Text apply_patches(TextView text, std::span<const Patch> patches);
inline Text apply_patches(const Text& text, std::span<const Patch> patches) {
    return apply_patches(TextView(text), patches);
}

// The stretch of `text` that patches change, from the first patch's start to
// the last one's end, with the patches applied: apply_patches(text, patches)
// is text[0, start) + middle + text[end, size). Only the stretch is built.
// Throws as apply_patches does; needs at least one patch.
struct PatchedStretch {
    std::size_t start = 0;
    std::size_t end = 0;
    Text middle;
};
PatchedStretch patched_stretch(const CompactText& text, std::span<const Patch> patches);

// A double-quoted Lua string literal that reads back as `value`; escaped
// bytes are written as three-digit decimal escapes. Throws ValueError for a
// surrogate outside U+DC80..U+DCFF (it could not read back unchanged).
Text lua_quote(TextView value);

// The plain fixed-point literal of a decimal (no exponent, trailing zeros
// and a trailing point cut, -0 written 0). Throws ValueError
// "non-finite number" or when the plain form would be longer than
// MAX_PLAIN_NUMBER_CHARS characters.
Text format_decimal(const decimal::Decimal& value);

// Number literals: integers in decimal, decimals by format_decimal, doubles as
// integers when integral and below 1e16 in magnitude, else in the shortest
// round-trip form (ValueError "non-finite number" for inf/NaN).
Text format_number(const mpz_class& value);
Text format_number(std::int64_t value);
Text format_number(const decimal::Decimal& value);
Text format_number(double value);
template <detail::KeyInteger I>
Text format_number(I value) {
    if constexpr (std::is_signed_v<I>) {
        return format_number(static_cast<std::int64_t>(value));
    } else {
        return format_number(mpz_class(std::to_string(value)));
    }
}
Text format_number(bool) = delete;

// The exact decimal a number literal holds: its source text when it has the
// decimal form (keeping exponent, trailing zeros and -0), else its value.
// Throws ValueError when the literal's exponent lies outside
// +-decimal::MAX_LITERAL_EXPONENT.
decimal::Decimal number_to_decimal(const LuaNumber& node, const LuaDocument& document);
decimal::Decimal number_to_decimal(const LuaNumber& node, const LuaFragment& fragment);
// The exact decimal of a number node; nothing for no node, another kind of
// node, or a literal too far out of range to have one.
std::optional<decimal::Decimal> exact_decimal(const Node* node, const LuaDocument& document);

// Visits every entry below `table`, depth first in source order: each entry's
// callback (with its full key path) comes before the entries of its value.
using WalkVisitor = std::function<void(const std::vector<LuaKey>& path, const TableEntry& entry)>;
void walk_table(const LuaTable& table, const WalkVisitor& visit, std::vector<LuaKey> path = {});

}  // namespace quorvane::lua
