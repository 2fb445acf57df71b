#include "quorvane/core/lua/lua.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/stopping.hpp"

namespace quorvane::lua {

// ---------------------------------------------------------------------------
// Errors

namespace {
std::string syntax_text(const std::string& message, std::size_t line, std::size_t column) {
    return message + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}
}  // namespace

LuaSyntaxError::LuaSyntaxError(std::string msg, std::size_t pos, std::size_t ln, std::size_t col)
    : LuaError(syntax_text(msg, ln, col)), message(std::move(msg)), position(pos), line(ln), column(col) {}

// ---------------------------------------------------------------------------
// Numbers and keys

namespace {

constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_52 = 4503599627370496.0;

// For finite values only.
inline bool is_integral(double v) {
    if (!(std::fabs(v) < TWO_POW_52)) return true;  // no fraction bits left
    return static_cast<double>(static_cast<std::int64_t>(v)) == v;
}

std::optional<std::int64_t> integral_to_int64(double v) {
    if (v >= -TWO_POW_63 && v < TWO_POW_63) return static_cast<std::int64_t>(v);
    return std::nullopt;
}

[[noreturn]] void non_finite_key() { throw TypeError("non-finite table keys are not supported"); }

// Nearest double of an integer, ties to even; infinity beyond the range.
double mpz_to_nearest_double(const mpz_class& value) {
    mpz_class a = abs(value);
    const std::size_t bits = mpz_sizeinbase(a.get_mpz_t(), 2);
    double d;
    if (bits <= 53) {
        d = a.get_d();  // exact
    } else {
        const std::size_t shift = bits - 54;
        mpz_class q = a >> shift;  // 54 bits: 53 kept and the half bit
        const bool sticky = mpz_scan1(a.get_mpz_t(), 0) < shift;
        const bool half = mpz_odd_p(q.get_mpz_t()) != 0;
        mpz_class m = q >> 1;
        if (half && (sticky || mpz_odd_p(m.get_mpz_t()))) m += 1;
        if (shift + 1 > 2000) {
            d = HUGE_VAL;
        } else {
            d = std::ldexp(m.get_d(), static_cast<int>(shift + 1));
        }
    }
    return value < 0 ? -d : d;
}

inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The hash of a normalized key; the parse and the lookups use the same one.
inline std::uint64_t key_hash(const KeyRef& k) {
    if (k.kind == KeyKind::text) {
        std::uint64_t h = 0xcbf29ce484222325ULL ^ k.text.size();
        for (char32_t c : k.text) h = (h ^ c) * 0x100000001b3ULL;
        return mix64(h);
    }
    std::uint64_t bits;
    std::memcpy(&bits, &k.number, sizeof bits);
    return mix64(bits + static_cast<std::uint64_t>(k.kind));
}

// Brings a caller's KeyRef to table form (a number kind that matches its
// value, -0 as 0) so that lookups never miss on a mislabelled key.
inline KeyRef normalized_ref(const KeyRef& k) {
    if (k.kind == KeyKind::text) return k;
    KeyRef r = k;
    r.number = k.number + 0.0;
    r.kind = (std::isfinite(r.number) && is_integral(r.number)) ? KeyKind::integer : KeyKind::number;
    return r;
}

}  // namespace

LuaKey::LuaKey(double value) {
    if (!std::isfinite(value)) non_finite_key();
    if (is_integral(value)) {
        kind_ = KeyKind::integer;
        number_ = value + 0.0;  // -0.0 becomes 0
    } else {
        kind_ = KeyKind::number;
        number_ = value;
    }
}

LuaKey::LuaKey(const mpz_class& value) : LuaKey(0.0) {
    const double d = mpz_to_nearest_double(value);
    if (!std::isfinite(d)) non_finite_key();
    number_ = d + 0.0;
}

LuaKey::LuaKey(Text value) : kind_(KeyKind::text), text_(std::move(value)) {}
LuaKey::LuaKey(TextView value) : kind_(KeyKind::text), text_(value) {}
LuaKey::LuaKey(const char32_t* value) : kind_(KeyKind::text), text_(value) {}

std::optional<std::int64_t> LuaKey::as_int64() const {
    if (kind_ != KeyKind::integer) return std::nullopt;
    return integral_to_int64(number_);
}

mpz_class LuaKey::as_integer() const { return mpz_class(number_); }

KeyRef LuaKey::ref() const { return KeyRef{kind_, number_, TextView(text_)}; }

bool LuaKey::operator==(const LuaKey& other) const { return ref() == other.ref(); }

std::strong_ordering LuaKey::operator<=>(const LuaKey& other) const {
    const bool a_text = kind_ == KeyKind::text;
    const bool b_text = other.kind_ == KeyKind::text;
    if (a_text != b_text) return a_text ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a_text) return text_.compare(other.text_) <=> 0;
    // Keys are finite and -0 is normalized, so the numeric order is total.
    if (number_ < other.number_) return std::strong_ordering::less;
    if (number_ > other.number_) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

LuaKey normalize_key(double value) { return LuaKey(value); }
LuaKey normalize_key(const mpz_class& value) { return LuaKey(value); }
LuaKey normalize_key(TextView value) { return LuaKey(value); }

LuaKey KeyRef::to_key() const {
    if (kind == KeyKind::text) return LuaKey(text);
    return LuaKey(number);
}

std::optional<std::int64_t> KeyRef::as_int64() const {
    if (kind != KeyKind::integer) return std::nullopt;
    return integral_to_int64(number);
}

std::string quote_key(const KeyRef& key) {
    switch (key.kind) {
        case KeyKind::text: return quoted::quote_text(key.text);
        case KeyKind::integer: return quoted::quote_integer(mpz_class(key.number));
        case KeyKind::number: break;
    }
    return quoted::quote_double(key.number);
}

// ---------------------------------------------------------------------------
// Nodes

namespace {
std::string describe_node(const Node& node, std::size_t start, std::size_t end) {
    const char* name = "Node";
    switch (node.kind) {
        case NodeKind::table: name = "LuaTable"; break;
        case NodeKind::string: name = "LuaString"; break;
        case NodeKind::number: name = "LuaNumber"; break;
        case NodeKind::boolean: name = "LuaBoolean"; break;
        case NodeKind::nil: name = "LuaNil"; break;
    }
    return std::string(name) + " " + std::to_string(start) + ":" + std::to_string(end);
}

std::string describe_entry(const TableEntry& entry, std::size_t start, std::size_t end) {
    return "TableEntry " + quote_key(entry.key) + " " + std::to_string(start) + ":" + std::to_string(end);
}
}  // namespace

bool LuaNumber::is_integer() const { return std::isfinite(value) && is_integral(value); }

std::optional<mpz_class> LuaNumber::as_int() const {
    if (!is_integer()) return std::nullopt;
    return mpz_class(value);
}

std::optional<std::int64_t> LuaNumber::as_int64() const {
    if (!is_integer()) return std::nullopt;
    return integral_to_int64(value);
}

// Entries are the bulk of a parse (one per value of every table): the flags
// sit after the 32-bit offsets, where they fill one word.
static_assert(sizeof(TableEntry) <= 64);
// A table's entries take no more than a span of them.
static_assert(sizeof(TableEntries) <= 16);
// Nodes keep 32-bit offsets beside their kind and generation; a table's
// close_start fills the word they leave.
static_assert(sizeof(LuaString) <= 32 && sizeof(LuaNumber) <= 24 && sizeof(LuaBoolean) <= 16 &&
              sizeof(LuaNil) <= 16 && sizeof(LuaTable) <= 48);

std::size_t TableEntries::index_of(const TableEntry* entry) const {
    const std::less<const TableEntry*> before;
    const auto within = [&](const TableEntry* first, std::size_t n) {
        return !before(entry, first) && before(entry, first + n);
    };
    if (!chunked_) return within(array_, size_) ? static_cast<std::size_t>(entry - array_) : size_;
    for (std::size_t first = 0; first < size_; first += CHUNK) {
        const TableEntry* chunk = chunks_[first >> CHUNK_BITS];
        if (within(chunk, std::min(CHUNK, size_ - first))) return first + static_cast<std::size_t>(entry - chunk);
    }
    return size_;
}

const TableEntry* LuaTable::get(const KeyRef& raw) const {
    const KeyRef key = normalized_ref(raw);
    if (index_ != nullptr) {
        std::uint32_t i = static_cast<std::uint32_t>(key_hash(key)) & index_mask_;
        for (;;) {
            const std::uint32_t slot = index_[i];
            if (slot == 0) return nullptr;
            const TableEntry& e = entries[slot - 1];
            if (e.key == key) return &e;
            i = (i + 1) & index_mask_;
        }
    }
    for (const TableEntry& e : entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

std::vector<LuaKey> LuaTable::integer_keys() const {
    std::vector<double> keys;
    for (const TableEntry& e : entries) {
        if (e.key.kind == KeyKind::integer) keys.push_back(e.key.number);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<LuaKey> out;
    out.reserve(keys.size());
    for (double k : keys) out.emplace_back(k);
    return out;
}

LuaKey LuaTable::max_integer_key() const {
    bool any = false;
    double best = 0;
    for (const TableEntry& e : entries) {
        if (e.key.kind == KeyKind::integer && (!any || e.key.number > best)) {
            best = e.key.number;
            any = true;
        }
    }
    return LuaKey(best);
}

bool LuaTable::all_keys_positive_integers() const {
    return std::all_of(entries.begin(), entries.end(), [](const TableEntry& e) {
        return e.key.kind == KeyKind::integer && e.key.number > 0;
    });
}

bool is_sequence(const LuaTable& table) {
    // The parser refuses repeated keys, so n positive keys of at most n are
    // each of 1 to n once.
    const auto n = static_cast<double>(table.size());
    return std::all_of(table.entries.begin(), table.entries.end(), [n](const TableEntry& e) {
        return e.key.kind == KeyKind::integer && e.key.number > 0 && e.key.number <= n;
    });
}

std::optional<std::vector<const Node*>> sequence_values(const LuaTable& table) {
    if (!is_sequence(table)) return std::nullopt;
    std::vector<const Node*> out(table.size(), nullptr);
    for (const TableEntry& e : table.entries) out[static_cast<std::size_t>(e.key.number) - 1] = e.value;
    return out;
}

std::vector<const TableEntry*> LuaTable::array_entries() const {
    std::vector<const TableEntry*> out;
    for (const TableEntry& e : entries) {
        if (e.key.kind == KeyKind::integer) out.push_back(&e);
    }
    std::sort(out.begin(), out.end(),
              [](const TableEntry* a, const TableEntry* b) { return a->key.number < b->key.number; });
    return out;
}

// ---------------------------------------------------------------------------
// Storage: the text and the arena that the nodes of one parse live in.

namespace detail {

class Arena {
public:
    Arena() = default;
    // An arena whose first block holds `first_block` bytes (a splice's
    // arenas hold little and are kept by the documents after it), and whose
    // blocks after it start from `then` bytes (the first block's size when
    // 0): a first block sized to what is read leaves little of it unused,
    // and one that falls short is not followed by one of twice its size.
    explicit Arena(std::size_t first_block, std::size_t then = 0) : next_block_(first_block), then_(then) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Inlined: the parse and the copy of a splice take every node from here.
    [[gnu::always_inline]] void* allocate(std::size_t size, std::size_t align) {
        std::size_t pad = (align - (reinterpret_cast<std::uintptr_t>(cur_) & (align - 1))) & (align - 1);
        if (size + pad > left_) {
            grow(size + align);
            pad = (align - (reinterpret_cast<std::uintptr_t>(cur_) & (align - 1))) & (align - 1);
        }
        void* p = cur_ + pad;
        cur_ += pad + size;
        left_ -= pad + size;
        return p;
    }

    template <class T, class... A>
    T* make(A&&... args) {
        return new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
    }

    template <class T>
    T* copy_array(const T* src, std::size_t n) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (n == 0) return nullptr;
        T* dst = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
        std::memcpy(static_cast<void*>(dst), src, sizeof(T) * n);
        return dst;
    }

    // The bytes of the blocks taken, and of those that hold something (what
    // a block's end could not hold counts as held).
    std::size_t bytes() const { return bytes_; }
    std::size_t used() const { return bytes_ - left_; }

private:
    // Blocks double up to this size, then stay there: the last block of a
    // whole parse of a big text is left partly unused for as long as the
    // document lives (and the heap does not give that room to anything
    // else), so a block of 1 MiB leaves at most that much where one of
    // 8 MiB left up to 8.
    static constexpr std::size_t MAX_GROWN_BLOCK = std::size_t{1} << 20;

    [[gnu::noinline]] void grow(std::size_t need) {
        std::size_t size = next_block_;
        if (then_ != 0) {
            next_block_ = then_;
            then_ = 0;
        } else if (next_block_ < MAX_GROWN_BLOCK) {
            next_block_ *= 2;
        }
        if (need > size / 4) size = std::max(size, need);
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));  // not zeroed: every byte is written before use
        cur_ = blocks_.back().get();
        left_ = size;
        bytes_ += size;
    }

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t bytes_ = 0;
    std::byte* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_block_ = 16384;
    std::size_t then_ = 0;
};

// An earlier parse of a chain of splices whose nodes or entries a spliced
// document's tree still holds: its arenas, and how many of its nodes and
// entries (`items`) the tree holds, so that the splice that reads the last
// of them again lets the arenas go. The whole parse that starts a chain
// (generation 0) holds the root and stays.
struct HeldParse {
    std::uint16_t generation = 0;
    std::size_t items = 0;
    std::shared_ptr<const Arena> nodes;
    std::shared_ptr<const Arena> data;  // null for a splice's
};

// A copy that an earlier splice made of a table on the path to its change,
// still in the tree, and the arena that holds it.
struct HeldCopy {
    const LuaTable* table = nullptr;
    std::shared_ptr<const Arena> arena;
};

// The entries of a large table a splice copied (see Splice::run), in
// chunks held apart from the arenas so that they go as soon as no document
// holds them: the copy's chunk pointers, and per chunk the block that holds
// it (none for a chunk of a table a parse read, which the chain's arenas
// keep). A later copy of the table shares every chunk but the one it
// changes.
struct LargeCopy {
    std::vector<const TableEntry*> chunks;
    std::vector<std::shared_ptr<const TableEntry[]>> owners;
};

// A document keeps its compact text, a fragment its small one. The nodes
// and entries of a parse live in `nodes`; the code points of its names and
// strings and the hash indexes of its tables in `data` (in `nodes` as well
// for the value a splice reads, whose `data` is null). A spliced document
// shares every node of the document it was spliced from but the tables
// around its change, and so the arenas of the parses before it in its chain
// whose nodes it still holds (`parses`); its copies of the tables around
// its change live in `paths`, one arena per copied table, and the copies
// that earlier splices made and its tree still holds in `held_copies`.
// What a value read again replaces goes with the last document that holds
// it: a chain keeps what its documents' trees hold, not every parse and
// copy it ever made.
class Storage {
public:
    CompactText text;
    Text small;
    std::shared_ptr<Arena> nodes = std::make_shared<Arena>();
    std::shared_ptr<Arena> data = std::make_shared<Arena>();
    // The earlier parses the tree holds nodes or entries of, by generation
    // (the chain's whole parse first).
    std::vector<HeldParse> parses;
    // The copies of earlier splices that the tree holds, by address.
    std::vector<HeldCopy> held_copies;
    // A spliced document's copies of the tables on the path to its change
    // (the large ones' entries apart), and those tables, root first.
    std::vector<std::shared_ptr<Arena>> paths;  // by level, as `copies`
    std::vector<const LuaTable*> copies;
    // The copies of large tables that this document's tree holds.
    std::vector<std::shared_ptr<const LargeCopy>> large;
    // The nodes and entries of this document's own parse (a spliced one's:
    // its value, and the entry that starts with it).
    std::size_t own_items = 0;
    // The nodes the chain's whole parse made (not the bracket-key literals
    // it counted, which take no room of their own), set by that parse, and
    // how many of them the tree no longer holds (read again by splices).
    std::size_t whole_nodes = 0;
    std::size_t whole_dropped = 0;
    // What the chain keeps besides this document's own parse and copies and
    // beyond what a whole parse of the text would hold (see Splice::run).
    std::size_t kept = 0;
    // The stretches of this text that hold the nodes of its own parse, in
    // `nodes` (a spliced document's; a later one places them through these).
    std::span<const Stretch> own;
};

// The splice of a changed value into a copy of a document's tree.
struct Splice {
    static std::shared_ptr<const LuaDocument> run(const LuaDocument& base, CompactText text, std::size_t prefix,
                                                  std::size_t suffix);
    // A table with `like`'s keys (so its index) at other offsets.
    static const LuaTable* table_like(Arena& arena, const LuaTable& like, std::size_t start, std::size_t end,
                                      TableEntries entries, std::size_t close_start, std::uint16_t generation);
    static bool same_index(const LuaTable& a, const LuaTable& b);
    static ChainFigures figures(const LuaDocument& document);
    // The bytes of the tables that place a spliced document's shared nodes
    // and of its lists of what it holds of its chain.
    static std::size_t table_bytes(const Places& places, const Storage& storage);
    // The arena of the nodes of the whole parse a document's chain started from.
    static const Arena* chain_start(const LuaDocument& document);
    // True when two documents hold the same text, limits and tree (node for
    // node, offsets and values).
    static bool same(const LuaDocument& a, const LuaDocument& b);
};

}  // namespace detail

// ---------------------------------------------------------------------------
// The parser

namespace {

// ASCII character classes.
enum : std::uint8_t { C_SPACE = 1, C_DIGIT = 2, C_HEX = 4, C_IDSTART = 8, C_IDCHAR = 16, C_STRSTOP = 32 };

constexpr std::array<std::uint8_t, 128> make_classes() {
    std::array<std::uint8_t, 128> t{};
    for (char c : {' ', '\t', '\r', '\n', '\v', '\f'}) t[static_cast<unsigned char>(c)] |= C_SPACE;
    for (int c = '0'; c <= '9'; ++c) t[c] |= C_DIGIT | C_HEX | C_IDCHAR;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= C_HEX;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= C_HEX;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= C_IDSTART | C_IDCHAR;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= C_IDSTART | C_IDCHAR;
    t['_'] |= C_IDSTART | C_IDCHAR;
    for (char c : {'"', '\'', '\\', '\r', '\n'}) t[static_cast<unsigned char>(c)] |= C_STRSTOP;
    return t;
}
constexpr std::array<std::uint8_t, 128> CLASSES = make_classes();

inline bool has_class(char32_t c, std::uint8_t cls) { return c < 128 && (CLASSES[c] & cls) != 0; }
inline bool is_space(char32_t c) { return has_class(c, C_SPACE); }
inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_hex(char32_t c) { return has_class(c, C_HEX); }
inline bool is_ident_start(char32_t c) { return has_class(c, C_IDSTART); }
inline bool is_ident_char(char32_t c) { return has_class(c, C_IDCHAR); }

constexpr std::array<std::u32string_view, 22> RESERVED = {
    U"and", U"break", U"do",  U"else",  U"elseif", U"end",    U"false", U"for",  U"function", U"goto",  U"if",
    U"in",  U"local", U"nil", U"not",   U"or",     U"repeat", U"return", U"then", U"true",    U"until", U"while"};

// True when the units of `name` are the code points of `word`.
template <class Unit>
bool is_word(std::basic_string_view<Unit> name, std::u32string_view word) {
    if (name.size() != word.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (static_cast<char32_t>(name[i]) != word[i]) return false;
    return true;
}

template <class Unit>
bool is_reserved(std::basic_string_view<Unit> name) {
    return std::any_of(RESERVED.begin(), RESERVED.end(), [&](std::u32string_view w) { return is_word(name, w); });
}

template <class Unit>
std::string ascii_of(std::basic_string_view<Unit> t) {
    std::string s;
    s.reserve(t.size());
    for (Unit c : t) s.push_back(static_cast<char>(c));
    return s;
}

constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Tables with more entries than this get a hash index; smaller ones are
// scanned, which is faster for the few keys they hold.
constexpr std::size_t INDEX_THRESHOLD = 8;
// How many nodes a parse reads between two checks of a stop request (see
// count_node): a power of two.
constexpr std::size_t NODES_PER_CHECK = 4096;

template <class Unit>
class Parser {
public:
    using View = std::basic_string_view<Unit>;

    // `depth` is the depth of the table around what is read (0 for a
    // document or a fragment). `origin` is the offset of `text` in the whole
    // text when it is a stretch of it (a value read again): offsets stay
    // those of the whole text.
    // `generation` is stamped on every node and entry made. `view_text`:
    // names and strings may view a text of four bytes per code point instead
    // of copies (a fragment, which owns its text); a document's nodes may
    // outlive its text in documents spliced from it, so they never view it.
    Parser(View text, detail::Arena& arena, detail::Arena& data, const ParseOptions& options, std::size_t depth = 0,
           std::size_t origin = 0, std::uint16_t generation = 0, bool view_text = false)
        : base_(text.data()), end_(text.data() + text.size()), p_(text.data()), text_(text), arena_(arena),
          data_(data), options_(options), depth_(depth), origin_(origin), generation_(generation),
          view_text_(view_text) {}

    std::size_t node_count() const { return nodes_; }
    // The bracket-key literals among them, which make no node.
    std::size_t literal_count() const { return literals_; }
    std::size_t position() const { return pos(p_); }

    // The value that starts at offset `at` of the text (no trivia before
    // it), read as a table entry's value is; position() is then its end.
    const Node* value_at(std::size_t at) {
        p_ = base_ + (at - origin_);
        return (p_ < end_ && *p_ == U'{') ? tables() : scalar();
    }

    const LuaTable* document(std::string_view root_name) {
        skip_trivia();
        const Unit* name_start = p_;
        const Unit* r = p_;
        if (r < end_ && is_ident_start(*r)) {
            while (r < end_ && is_ident_char(*r)) ++r;
        }
        bool match = static_cast<std::size_t>(r - name_start) == root_name.size() && r != name_start;
        for (std::size_t i = 0; match && i < root_name.size(); ++i) {
            if (name_start[i] != static_cast<unsigned char>(root_name[i])) match = false;
        }
        if (!match) syntax("expected assignment to '" + std::string(root_name) + "'", pos(name_start));
        p_ = r;
        skip_trivia();
        expect_assign();
        skip_trivia();
        const Unit* value_start = p_;
        const Node* root;
        if (p_ < end_ && *p_ == U'{') {
            root = tables();
        } else {
            root = scalar();
        }
        if (!root->is_table()) syntax("root value must be a table literal", pos(value_start));
        skip_trivia();
        if (p_ != end_) syntax("unexpected content after the table literal", pos(p_));
        return static_cast<const LuaTable*>(root);
    }

    const Node* fragment() {
        skip_trivia();
        const Node* node = (p_ < end_ && *p_ == U'{') ? tables() : scalar();
        skip_trivia();
        if (p_ != end_) syntax("unexpected content after the literal value", pos(p_));
        return node;
    }

private:
    // One table being read, and the entry whose value is being read in it.
    struct Frame {
        std::size_t open;        // offset of the `{`
        std::size_t base;        // first entry of this table in entries_
        std::uint32_t implicit;  // implicit entries so far
        std::uint32_t hash_cap;  // 0 while the table is scanned linearly
        // the pending entry
        KeyRef key;
        EntryKeyKind key_kind;
        // The span of a bracket key's literal (zeros for other keys).
        std::size_t key_start;
        std::size_t key_end;
        std::size_t entry_start;
    };

    std::size_t pos(const Unit* p) const { return origin_ + static_cast<std::size_t>(p - base_); }

    // The code points at `s` as a small text (for messages).
    static Text code_points(const Unit* s, std::size_t n) { return Text(s, s + n); }

    // A view of the code points at `s` that lives as long as the parse's
    // owner: a fragment's own text of four bytes per code point, else a copy
    // in the arena. Names and string values are views of code points
    // whatever the width of the text.
    //
    // Keys and many short values repeat (a big mission has a few dozen
    // distinct keys among hundreds of thousands of entries), so a short one
    // shares the copy made for the same code points when that copy is still
    // in `recent_`, a small direct-mapped cache of the latest copies.
    TextView stored_view(const Unit* s, std::size_t n) {
        if constexpr (std::is_same_v<Unit, char32_t>) {
            if (view_text_) return TextView(s, n);
        }
        if (n == 0) return TextView();
        Recent* slot = nullptr;
        if (n <= RECENT_MAX_LENGTH) {
            slot = &recent_[short_hash(s, n) & (RECENT_SLOTS - 1)];
            if (slot->size == n && std::memcmp(slot->source, s, n * sizeof(Unit)) == 0)
                return TextView(slot->copy, n);
        }
        auto* d = static_cast<char32_t*>(data_.allocate(n * sizeof(char32_t), alignof(char32_t)));
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
        if (slot != nullptr) *slot = Recent{s, d, n};
        return TextView(d, n);
    }

    // A node made in the arena, stamped with this parse's generation.
    template <class T, class... A>
    const T* make(A&&... args) {
        T* node = arena_.make<T>(std::forward<A>(args)...);
        detail::Offsets::set_generation(*node, generation_);
        return node;
    }

    [[noreturn]] void syntax(std::string message, std::size_t position) const {
        // Within a stretch, lines count from its start (its errors are not
        // shown: the whole text is read then).
        position = std::min(position - std::min(position, origin_), text_.size());
        std::size_t line = 1;
        std::size_t last_lf = 0;
        bool any_lf = false;
        for (std::size_t i = 0; i < position; ++i) {
            if (base_[i] == U'\n') {
                ++line;
                last_lf = i;
                any_lf = true;
            }
        }
        const std::size_t column = any_lf ? position - last_lf : position + 1;
        throw LuaSyntaxError(std::move(message), position, line, column);
    }

    void count_node() {
        if (++nodes_ > options_.max_nodes) {
            throw LuaLimitError("more than " + std::to_string(options_.max_nodes) + " nodes");
        }
        // A parse made for background work (of a member it reads) stops with
        // that work: every few thousand nodes count as a stretch of its items.
        if ((nodes_ & (NODES_PER_CHECK - 1)) == 0) stopping::tick(stopping::CHECK_EVERY);
    }

    void expect_assign() {
        if (p_ < end_ && *p_ == U'=' && !(p_ + 1 < end_ && p_[1] == U'=')) {
            ++p_;
            return;
        }
        syntax("expected '='", pos(p_));
    }

    // At `q` == '[': the level of the long bracket it opens, or -1.
    long long_bracket_level(const Unit* q) const {
        const Unit* r = q + 1;
        while (r < end_ && *r == U'=') ++r;
        if (r < end_ && *r == U'[') return static_cast<long>(r - q - 1);
        return -1;
    }

    // The first closer `]=...=]` of `level` at or after `from`, or nullptr.
    const Unit* find_closer(const Unit* from, long level) const {
        const Unit* r = from;
        for (;;) {
            r = std::find(r, end_, U']');
            if (r == end_) return nullptr;
            const Unit* s = r + 1;
            long n = 0;
            while (s < end_ && *s == U'=' && n < level) {
                ++s;
                ++n;
            }
            if (n == level && s < end_ && *s == U']') return r;
            ++r;
        }
    }

    void skip_trivia() {
        for (;;) {
            while (p_ < end_ && is_space(*p_)) ++p_;
            if (p_ >= end_) return;
            const char32_t c = *p_;
            if (c == U'-' && p_ + 1 < end_ && p_[1] == U'-') {
                const Unit* q = p_ + 2;
                if (q < end_ && *q == U'[') {
                    const long level = long_bracket_level(q);
                    if (level >= 0) {
                        const Unit* closer = find_closer(q + level + 2, level);
                        if (closer == nullptr) syntax("unterminated long comment", pos(q));
                        p_ = closer + level + 2;
                        continue;
                    }
                }
                // A line comment runs to the line end; the whitespace loop
                // takes the line end itself.
                while (q < end_ && *q != U'\n' && *q != U'\r') ++q;
                p_ = q;
                continue;
            }
            if (c == 0xFEFF) {
                // A byte order mark is trivia only as the text's first code
                // point; anywhere else it is refused where it stands, even
                // before a root name or after a value.
                if (p_ == base_ && origin_ == 0) {
                    ++p_;
                    continue;
                }
                syntax("unexpected character " + quoted::quote_text(code_points(p_, 1)), pos(p_));
            }
            return;
        }
    }

    // A value other than a table, at p_ (after trivia).
    const Node* scalar() {
        if (p_ >= end_) syntax("unexpected end of input", pos(end_));
        const char32_t c = *p_;
        if (c == U'"' || c == U'\'') return short_string();
        if (c == U'[') {
            if (long_bracket_level(p_) < 0) syntax("unexpected '['", pos(p_));
            return long_string();
        }
        if (c == U'-' || c == U'.' || is_digit(c)) return number();
        if (is_ident_start(c)) {
            const Unit* s = p_;
            const Unit* r = p_;
            while (r < end_ && is_ident_char(*r)) ++r;
            const View name(s, static_cast<std::size_t>(r - s));
            const std::size_t start = pos(s);
            if (is_word(name, U"true") || is_word(name, U"false")) {
                count_node();
                p_ = r;
                return make<LuaBoolean>(start, pos(r), is_word(name, U"true"));
            }
            if (is_word(name, U"nil")) {
                count_node();
                p_ = r;
                return make<LuaNil>(start, pos(r));
            }
            syntax("identifier or expression '" + ascii_of(name) + "' is not a literal value", start);
        }
        if (c == U'{') return tables();
        syntax("unexpected character " + quoted::quote_text(code_points(p_, 1)), pos(p_));
    }

    const LuaString* short_string() {
        const std::size_t start = pos(p_);
        const TextView value = short_string_value();
        return make<LuaString>(start, pos(p_), value);
    }

    const LuaString* long_string() {
        const std::size_t start = pos(p_);
        const TextView value = long_string_value();
        return make<LuaString>(start, pos(p_), value);
    }

    const LuaNumber* number() {
        const std::size_t start = pos(p_);
        const double value = number_value();
        return make<LuaNumber>(start, pos(p_), value);
    }

    // The literals as values, for a value node or a bracket key (which
    // counts as a node but makes none): each reads the literal at p_ and
    // leaves p_ after it.
    TextView short_string_value() {
        const Unit* open = p_;
        const char32_t quote = *p_;
        const Unit* s = p_ + 1;
        const Unit* r = s;
        // The common case: nothing to decode, the value is a view of the text.
        while (r < end_) {
            const char32_t c = *r;
            if (c < 128 && (CLASSES[c] & C_STRSTOP) != 0) {
                if (c == quote) {
                    count_node();
                    p_ = r + 1;
                    return stored_view(s, static_cast<std::size_t>(r - s));
                }
                if (c == U'\\' || c == U'\n' || c == U'\r') break;
            }
            ++r;
        }
        if (r == end_) syntax("unterminated string", pos(open));
        // Escapes or a line break: build the bytes and decode them at the end.
        std::string& bytes = bytes_;
        bytes.clear();
        for (const Unit* t = s; t < r; ++t) text::append_bytes(bytes, *t);
        for (;;) {
            if (r == end_) syntax("unterminated string", pos(open));
            const char32_t c = *r;
            if (c == quote) break;
            if (c == U'\n' || c == U'\r') syntax("unescaped line break in string", pos(r));
            if (c != U'\\') {
                text::append_bytes(bytes, c);
                ++r;
                continue;
            }
            ++r;
            if (r == end_) syntax("unterminated string escape", pos(end_));
            const char32_t e = *r;
            switch (e) {
                case U'n': bytes.push_back('\n'); ++r; break;
                case U't': bytes.push_back('\t'); ++r; break;
                case U'r': bytes.push_back('\r'); ++r; break;
                case U'a': bytes.push_back('\a'); ++r; break;
                case U'b': bytes.push_back('\b'); ++r; break;
                case U'f': bytes.push_back('\f'); ++r; break;
                case U'v': bytes.push_back('\v'); ++r; break;
                case U'\n':
                case U'\r': {
                    ++r;
                    if (r < end_ && (*r == U'\n' || *r == U'\r') && *r != e) ++r;
                    bytes.push_back('\n');
                    break;
                }
                default:
                    if (is_digit(e)) {
                        const Unit* d = r;
                        unsigned v = 0;
                        int n = 0;
                        while (n < 3 && r < end_ && is_digit(*r)) {
                            v = v * 10 + static_cast<unsigned>(*r - U'0');
                            ++r;
                            ++n;
                        }
                        if (v > 255) syntax("decimal escape out of range", pos(d));
                        bytes.push_back(static_cast<char>(v));
                    } else {
                        text::append_bytes(bytes, e);
                        ++r;
                    }
            }
        }
        count_node();
        p_ = r + 1;
        const Text value = text::text_from_bytes(bytes);
        const char32_t* stored = data_.copy_array(value.data(), value.size());
        return TextView(stored, value.size());
    }

    TextView long_string_value() {
        const Unit* open = p_;
        const long level = long_bracket_level(p_);
        const Unit* s = p_ + level + 2;
        const Unit* closer = find_closer(s, level);
        if (closer == nullptr) syntax("unterminated long string", pos(open));
        // A line end right after the opener is dropped.
        if (s < closer && (*s == U'\n' || *s == U'\r')) {
            const char32_t first = *s++;
            if (s < closer && (*s == U'\n' || *s == U'\r') && *s != first) ++s;
        }
        count_node();
        p_ = closer + level + 2;
        if (std::find(s, closer, U'\r') == closer) return stored_view(s, static_cast<std::size_t>(closer - s));
        // Every line end (CR LF, LF CR, CR or LF) becomes one LF.
        Text value;
        value.reserve(static_cast<std::size_t>(closer - s));
        for (const Unit* r = s; r < closer;) {
            const char32_t c = *r++;
            if (c == U'\n' || c == U'\r') {
                if (r < closer && (*r == U'\n' || *r == U'\r') && *r != c) ++r;
                value.push_back(U'\n');
            } else {
                value.push_back(c);
            }
        }
        const char32_t* stored = data_.copy_array(value.data(), value.size());
        return TextView(stored, value.size());
    }

    double number_value() {
        const Unit* start = p_;
        const Unit* r = p_;
        const bool negative = *r == U'-';
        if (negative) ++r;
        const Unit* literal = r;
        bool hex = false;
        // Digits kept for the exact fast path (at most 19 significant ones).
        std::uint64_t mantissa = 0;
        int significant = 0;
        bool truncated = false;
        long long exp10 = 0;
        if (end_ - r >= 3 && r[0] == U'0' && (r[1] == U'x' || r[1] == U'X') && is_hex(r[2])) {
            hex = true;
            r += 2;
            while (r < end_ && is_hex(*r)) ++r;
        } else {
            // Takes a digit into the mantissa (leading zeros count for
            // nothing); false when 19 significant digits are already kept.
            const auto keep = [&](unsigned d) {
                if (significant >= 19) return false;
                if (mantissa != 0 || d != 0) {
                    mantissa = mantissa * 10 + d;
                    ++significant;
                }
                return true;
            };
            bool any = false;
            while (r < end_ && is_digit(*r)) {
                if (!keep(static_cast<unsigned>(*r - U'0'))) {
                    truncated = true;
                    ++exp10;
                }
                any = true;
                ++r;
            }
            if (r < end_ && *r == U'.') {
                ++r;
                while (r < end_ && is_digit(*r)) {
                    const unsigned d = static_cast<unsigned>(*r - U'0');
                    if (keep(d)) {
                        --exp10;
                    } else if (d != 0) {
                        truncated = true;
                    }
                    any = true;
                    ++r;
                }
            }
            if (!any) syntax("malformed number", pos(start));
            if (r < end_ && (*r == U'e' || *r == U'E')) {
                const Unit* q = r + 1;
                bool exp_negative = false;
                if (q < end_ && (*q == U'+' || *q == U'-')) {
                    exp_negative = *q == U'-';
                    ++q;
                }
                if (q < end_ && is_digit(*q)) {
                    long long e = 0;
                    while (q < end_ && is_digit(*q)) {
                        if (e < 100000000) e = e * 10 + (*q - U'0');
                        ++q;
                    }
                    exp10 += exp_negative ? -e : e;
                    r = q;
                }
            }
        }
        if (r < end_ && (is_ident_char(*r) || *r == U'.')) {
            syntax(hex ? "unsupported numeric literal" : "malformed number", pos(start));
        }
        if (static_cast<std::size_t>(r - literal) > MAX_NUMBER_LITERAL_CHARS) {
            throw LuaLimitError("number literal longer than 1024 characters");
        }
        double value;
        if (hex) {
            const auto result = floats::read_hex_integer(ascii_of(View(literal + 2, static_cast<std::size_t>(r - literal - 2))));
            if (result.status != floats::ReadStatus::ok) {
                syntax("non-finite or malformed number literal", pos(start));
            }
            value = result.value;
        } else if (mantissa == 0 && !truncated) {
            value = 0;
        } else if (!truncated && mantissa <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
            // Both operands are exact doubles, so one correctly rounded
            // operation gives the nearest double.
            const double m = static_cast<double>(mantissa);
            value = exp10 >= 0 ? m * POW10[exp10] : m / POW10[-exp10];
        } else {
            const auto result = floats::read_decimal(ascii_of(View(literal, static_cast<std::size_t>(r - literal))));
            if (result.status == floats::ReadStatus::overflow) syntax("non-finite number literal", pos(start));
            if (result.status != floats::ReadStatus::ok) syntax("malformed number", pos(start));
            value = result.value;
        }
        if (negative) value = -value;
        // The integral choice comes before the minus, so -0 is the integer 0.
        if (value == 0) value = 0.0;
        count_node();
        p_ = r;
        return value;
    }

    // Reads the tables starting at the `{` at p_, nested ones included,
    // without recursion, and returns the outermost one.
    const LuaTable* tables() {
        open_table();
        for (;;) {
            skip_trivia();
            if (p_ >= end_) syntax("unterminated table", frames_.back().open);
            if (*p_ == U'}') {
                const LuaTable* table = close_table();
                if (frames_.empty()) return table;
                finish_entry(table);
                continue;
            }
            begin_entry();
            if (p_ < end_ && *p_ == U'{') {
                open_table();
                continue;
            }
            finish_entry(scalar());
        }
    }

    void open_table() {
        const std::size_t depth = depth_ + frames_.size() + 1;
        if (depth > options_.max_depth) {
            throw LuaLimitError("table nesting deeper than " + std::to_string(options_.max_depth));
        }
        count_node();
        Frame f{};
        f.open = pos(p_);
        f.base = entries_.size();
        frames_.push_back(f);
        ++p_;
    }

    const LuaTable* close_table() {
        const Frame& f = frames_.back();
        const std::size_t n = entries_.size() - f.base;
        const TableEntry* stored = arena_.copy_array(entries_.data() + f.base, n);
        const std::uint32_t* index = nullptr;
        std::uint32_t mask = 0;
        if (f.hash_cap != 0) {
            const std::vector<std::uint32_t>& slots = hashes_[frames_.size() - 1];
            index = data_.copy_array(slots.data(), f.hash_cap);
            mask = f.hash_cap - 1;
        }
        const std::size_t close = pos(p_);
        ++p_;
        const LuaTable* table = make<LuaTable>(f.open, close + 1, TableEntries(stored, n), close, index, mask);
        entries_.resize(f.base);
        frames_.pop_back();
        return table;
    }

    // Reads the key part of an entry (if any) into the frame and leaves p_ at
    // the value, after trivia.
    void begin_entry() {
        Frame& f = frames_.back();
        const Unit* s = p_;
        f.entry_start = pos(s);
        f.key_start = 0;
        f.key_end = 0;
        const char32_t c = *s;
        if (c == U'[' && long_bracket_level(s) < 0) {
            ++p_;
            skip_trivia();
            if (p_ >= end_) syntax("unexpected end of input in table key", pos(end_));
            const char32_t k = *p_;
            f.key_start = pos(p_);
            if (k == U'"' || k == U'\'') {
                f.key = KeyRef{KeyKind::text, 0, short_string_value()};
            } else if (k == U'[') {
                if (long_bracket_level(p_) < 0) syntax("unexpected '[' in table key", pos(p_));
                f.key = KeyRef{KeyKind::text, 0, long_string_value()};
            } else if (k == U'-' || k == U'.' || is_digit(k)) {
                const double v = number_value();
                f.key = KeyRef{is_integral(v) ? KeyKind::integer : KeyKind::number, v, {}};
            } else {
                syntax("table key must be a string or number literal", pos(p_));
            }
            f.key_end = pos(p_);
            ++literals_;
            skip_trivia();
            if (p_ >= end_ || *p_ != U']') syntax("expected ']'", pos(p_));
            ++p_;
            skip_trivia();
            expect_assign();
            skip_trivia();
            f.key_kind = EntryKeyKind::bracket;
            return;
        }
        if (is_ident_start(c)) {
            const Unit* r = s;
            while (r < end_ && is_ident_char(*r)) ++r;
            const View name(s, static_cast<std::size_t>(r - s));
            if (!is_word(name, U"true") && !is_word(name, U"false") && !is_word(name, U"nil")) {
                if (is_reserved(name)) {
                    syntax("reserved word '" + ascii_of(name) + "' cannot be used here", f.entry_start);
                }
                p_ = r;
                skip_trivia();
                if (!(p_ < end_ && *p_ == U'=' && !(p_ + 1 < end_ && p_[1] == U'='))) {
                    syntax("bare identifier '" + ascii_of(name) + "' is not a literal value", f.entry_start);
                }
                ++p_;
                skip_trivia();
                f.key_kind = EntryKeyKind::name;
                f.key = KeyRef{KeyKind::text, 0, stored_view(name.data(), name.size())};
                return;
            }
        }
        f.key_kind = EntryKeyKind::implicit;
    }

    // Completes the pending entry of the innermost table with its value:
    // implicit key, duplicate test, separator.
    void finish_entry(const Node* value) {
        Frame& f = frames_.back();
        TableEntry e;
        e.key_kind = f.key_kind;
        e.value = value;
        detail::Offsets::set_key(e, f.key_start, f.key_end);
        // Every offset is within the text, which check_length keeps below
        // 2^32 code points.
        const std::size_t value_end = detail::Offsets::end(*value);
        if (f.key_kind == EntryKeyKind::implicit) {
            ++f.implicit;
            e.key = KeyRef{KeyKind::integer, static_cast<double>(f.implicit), {}};
        } else {
            e.key = f.key;
        }
        if (!add_key(f, e.key)) syntax("duplicate table key " + quote_key(e.key), f.entry_start);
        skip_trivia();
        if (p_ < end_ && (*p_ == U',' || *p_ == U';')) {
            ++p_;
            e.has_separator = true;
            detail::Offsets::set(e, f.entry_start, value_end, pos(p_), generation_);
        } else if (p_ < end_ && *p_ == U'}') {
            e.has_separator = false;
            detail::Offsets::set(e, f.entry_start, value_end, value_end, generation_);
        } else {
            syntax("expected ',' or '}' after table entry", pos(p_));
        }
        entries_.push_back(e);
    }

    // Records the key of the entry about to be appended; false when the table
    // already holds it.
    bool add_key(Frame& f, const KeyRef& key) {
        const std::size_t n = entries_.size() - f.base;
        const TableEntry* first = entries_.data() + f.base;
        if (f.hash_cap == 0) {
            for (std::size_t i = 0; i < n; ++i) {
                if (first[i].key == key) return false;
            }
            if (n + 1 <= INDEX_THRESHOLD) return true;
            rehash(f, 32);  // load stays at most one half
        } else if ((n + 1) * 2 > f.hash_cap) {
            rehash(f, f.hash_cap * 2);
        }
        std::vector<std::uint32_t>& slots = hashes_[frames_.size() - 1];
        const std::uint32_t mask = f.hash_cap - 1;
        std::uint32_t i = static_cast<std::uint32_t>(key_hash(key)) & mask;
        while (slots[i] != 0) {
            if (first[slots[i] - 1].key == key) return false;
            i = (i + 1) & mask;
        }
        slots[i] = static_cast<std::uint32_t>(n + 1);
        return true;
    }

    void rehash(Frame& f, std::uint32_t cap) {
        if (hashes_.size() < frames_.size()) hashes_.resize(frames_.size());
        std::vector<std::uint32_t>& slots = hashes_[frames_.size() - 1];
        slots.assign(cap, 0);
        f.hash_cap = cap;
        const std::uint32_t mask = cap - 1;
        const std::size_t n = entries_.size() - f.base;
        const TableEntry* first = entries_.data() + f.base;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t i = static_cast<std::uint32_t>(key_hash(first[k].key)) & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = static_cast<std::uint32_t>(k + 1);
        }
    }

    const Unit* base_;
    const Unit* end_;
    const Unit* p_;
    View text_;
    detail::Arena& arena_;
    detail::Arena& data_;
    // The latest short copies of stored_view, by a hash of their code
    // points: where in the text they were read (the text outlives the parse)
    // and the copy.
    struct Recent {
        const Unit* source = nullptr;
        const char32_t* copy = nullptr;
        std::size_t size = 0;
    };

    // A hash of the `n` units at `s` (n <= RECENT_MAX_LENGTH): the units
    // packed into 64-bit words, each word folded in by a multiplication,
    // then every bit mixed down into the low ones that pick the slot. Only
    // the units themselves are read.
    static std::uint64_t short_hash(const Unit* s, std::size_t n) {
        constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ULL;
        constexpr std::size_t PER_WORD = sizeof(std::uint64_t) / sizeof(Unit);
        std::uint64_t h = n;
        std::size_t i = 0;
        for (; i + PER_WORD <= n; i += PER_WORD) {
            std::uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            h = (h ^ word) * MIX;
        }
        if (i < n) {
            std::uint64_t word = 0;
            for (; i < n; ++i) word = (word << (8 * sizeof(Unit))) | static_cast<std::uint64_t>(s[i]);
            h = (h ^ word) * MIX;
        }
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ULL;
        return h ^ (h >> 32);
    }
    static constexpr std::size_t RECENT_SLOTS = 512;
    static constexpr std::size_t RECENT_MAX_LENGTH = 24;
    std::array<Recent, RECENT_SLOTS> recent_{};
    ParseOptions options_;
    std::size_t depth_;
    std::size_t origin_;
    std::uint16_t generation_;
    bool view_text_;
    std::size_t nodes_ = 0;
    std::size_t literals_ = 0;
    std::vector<Frame> frames_;
    std::vector<TableEntry> entries_;
    std::vector<std::vector<std::uint32_t>> hashes_;
    std::string bytes_;
};

void check_length(std::size_t size, const ParseOptions& options) {
    const std::size_t most = std::min(options.max_chars, MAX_PARSE_CHARS);
    if (size > most) throw LuaLimitError("text longer than " + std::to_string(most) + " characters");
}

}  // namespace

// ---------------------------------------------------------------------------
// Documents and fragments

LuaDocument::~LuaDocument() = default;

const CompactText& LuaDocument::text() const { return storage_->text; }

Text LuaDocument::source(const Node& node) const { return text().substr(start(node), end(node) - start(node)); }

std::string LuaDocument::describe(const Node& node) const { return describe_node(node, start(node), end(node)); }

std::string LuaDocument::describe(const TableEntry& entry) const {
    return describe_entry(entry, start(entry), end(entry));
}

const Node* LuaDocument::lookup(std::span<const LuaKey> path) const {
    const Node* node = root_;
    for (const LuaKey& key : path) {
        const auto* table = node->as<LuaTable>();
        if (table == nullptr) return nullptr;
        node = table->value(key);
        if (node == nullptr) return nullptr;
    }
    return node;
}

const TableEntry* LuaDocument::entry(std::span<const LuaKey> path) const {
    if (path.empty()) return nullptr;
    const Node* parent = lookup(path.first(path.size() - 1));
    const auto* table = parent ? parent->as<LuaTable>() : nullptr;
    return table ? table->get(path.back()) : nullptr;
}

std::shared_ptr<const LuaDocument> LuaDocument::with_patches(std::span<const Patch> patches) const {
    CompactText patched = apply_patches(text(), patches);
    const ParseOptions defaults;
    if (patches.empty() || options_.max_depth != defaults.max_depth || options_.max_nodes != defaults.max_nodes ||
        options_.max_chars != defaults.max_chars)
        return parse_document(std::move(patched), root_name_);
    // Outside the first patch's start and the last one's end, the texts are
    // the same.
    std::size_t prefix = text().size();
    std::size_t suffix = text().size();
    for (const Patch& p : patches) {
        prefix = std::min(prefix, p.start);
        suffix = std::min(suffix, text().size() - p.end);
    }
    return reparse_document(*this, std::move(patched), prefix, suffix);
}

std::shared_ptr<const LuaDocument> LuaDocument::shared_copy() const {
    // The storage holds its arenas, its chain and its text shared, so its
    // copy keeps every node of this tree alive; the places are copied too.
    std::shared_ptr<LuaDocument> doc(new LuaDocument());
    doc->storage_ = std::make_unique<detail::Storage>(*storage_);
    if (places_) doc->places_ = std::make_unique<const detail::Places>(*places_);
    doc->root_name_ = root_name_;
    doc->root_ = root_;
    doc->node_count_ = node_count_;
    doc->options_ = options_;
    return doc;
}

std::shared_ptr<const LuaDocument> parse_document(CompactText text, std::string_view root_name,
                                                  const ParseOptions& options) {
    check_length(text.size(), options);
    std::shared_ptr<LuaDocument> doc(new LuaDocument());
    doc->storage_ = std::make_unique<detail::Storage>();
    // Read whole, the text is held in one block.
    doc->storage_->text = text.pieces() == 1 ? std::move(text) : text.flat();
    doc->root_name_ = std::string(root_name);
    doc->options_ = options;
    doc->storage_->text.visit([&](auto view) {
        using Unit = typename decltype(view)::value_type;
        Parser<Unit> parser(view, *doc->storage_->nodes, *doc->storage_->data, options);
        doc->root_ = parser.document(root_name);
        doc->node_count_ = parser.node_count();
        doc->storage_->whole_nodes = parser.node_count() - parser.literal_count();
    });
    return doc;
}

// ---------------------------------------------------------------------------
// Splices

namespace detail {

namespace {

using Offsets = detail::Offsets;

// What a spliced document keeps of its chain beyond what a whole parse of
// its text would hold: the arenas of the earlier splices whose nodes its
// tree still holds (the values read, with what later splices read again
// inside them), or, when more, the share of the whole parse's arenas whose
// nodes it no longer holds (each value read again stands in for what it
// replaced); the copies of tables that earlier splices made and it still
// holds; and the tables that place the nodes it shares. What the tree no
// longer holds goes with the documents that do, so a run of edits that
// read the same groups and routes again keeps about one read of each.
// A change that would take it past the text's length in bytes (and
// KEPT_FLOOR bytes, if more) parses the whole text instead: the chain then
// holds about as much again as a whole parse. What a new document keeps is
// known before its value is read, so that value is not read only to be
// dropped.
constexpr std::size_t KEPT_SHARE = 1;
constexpr std::size_t KEPT_FLOOR = std::size_t{128} << 10;
// So does a chain whose next parse would not fit the generation a node
// holds.
constexpr std::size_t MAX_GENERATION = std::numeric_limits<std::uint16_t>::max();
// Entries keep their offsets in 32 bits, moved by the changes after them:
// longer texts are parsed whole.
constexpr std::size_t MAX_SPLICED_CHARS = std::size_t{1} << 31;

// Room in a splice's arena besides what its value is reckoned to take: the
// stretches that place the value, and the alignment of what follows a name
// or string.
constexpr std::size_t VALUE_EXTRA = 128;
// Room in a copied table's arena besides its entries and the table itself
// (alignment).
constexpr std::size_t PATH_TABLE_EXTRA = 32;
// A copied table of this many entries or more has them in a block of their
// own, which goes with the last document whose tree holds the copy instead
// of staying with the chain.
constexpr std::size_t LARGE_TABLE = 128;

// How many parses' tables of stretches a document copies from the one it is
// spliced from before they join those its chain shares.
constexpr std::size_t RECENT_PARSES = 64;

// Enclosing values tried, innermost first, before the whole text is parsed.
constexpr std::size_t MAX_TRIES = 3;

// The code points past a value's end that are read with it from a text in
// pieces: more than any token's end looks ahead.
constexpr std::size_t WINDOW_MARGIN = 64;

std::size_t kept_bound(std::size_t chars) { return std::max(chars / KEPT_SHARE, KEPT_FLOOR); }

thread_local SpliceCounts splice_counts;

// What the subtree of a value holds: its nodes (as a parse counts them:
// bracket-key literals too, which are no nodes of the tree but parts of
// their entries), its nodes and entries by the parse that made them, the
// nodes of the chain's whole parse among them, the copies of earlier
// splices among its tables (`held` by address, and the document's own
// `copies`), and the tables a splice copied in chunks.
struct Tally {
    Tally() = default;
    Tally(std::span<const HeldCopy> h, std::span<const LuaTable* const> c) : held(h), copies(c) {}

    std::span<const HeldCopy> held;
    std::span<const LuaTable* const> copies;
    std::size_t nodes = 0;
    // The bracket-key literals among `nodes`.
    std::size_t literals = 0;
    std::size_t entries = 0;
    std::size_t whole_nodes = 0;
    // The bytes a parse's arena gives its nodes and entries, and about
    // those it gives the code points of names and strings and the indexes
    // of keys (a copy the parse shares between equal texts nearby is
    // counted once).
    std::size_t node_bytes = 0;
    std::size_t data_bytes = 0;
    // By generation, in the order met; `last` is the one met last.
    std::vector<std::pair<std::uint16_t, std::size_t>> items;
    std::size_t last = 0;
    std::vector<const LuaTable*> copies_met;
    std::vector<const TableEntry* const*> chunked;

    void item(std::uint16_t generation, std::size_t n = 1) {
        if (last < items.size() && items[last].first == generation) {
            items[last].second += n;
            return;
        }
        for (last = 0; last < items.size(); ++last) {
            if (items[last].first == generation) {
                items[last].second += n;
                return;
            }
        }
        items.emplace_back(generation, n);
    }

    bool is_copy(const LuaTable* table) const {
        const auto at = std::lower_bound(held.begin(), held.end(), table, [](const HeldCopy& c, const LuaTable* t) {
            return std::less<const LuaTable*>()(c.table, t);
        });
        return (at != held.end() && at->table == table) ||
               std::find(copies.begin(), copies.end(), table) != copies.end();
    }

    // The code points at `text`, when no text met lately had the same copy.
    void data(TextView text) {
        if (text.empty()) return;
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        std::uintptr_t& slot = seen[static_cast<std::size_t>((std::uint64_t{at} * 0x9E3779B97F4A7C15ULL) >> 58)];
        if (slot == at) return;
        slot = at;
        // And what aligns the node after it.
        data_bytes += text.size() * sizeof(char32_t) + sizeof(char32_t);
    }
    // The copies met lately, by a hash of their address.
    std::array<std::uintptr_t, 64> seen{};

    static std::size_t node_size(NodeKind kind) {
        switch (kind) {
            case NodeKind::table: return sizeof(LuaTable);
            case NodeKind::string: return sizeof(LuaString);
            case NodeKind::number: return sizeof(LuaNumber);
            case NodeKind::boolean: return sizeof(LuaBoolean);
            case NodeKind::nil: return sizeof(LuaNil);
        }
        return sizeof(LuaTable);
    }

    void walk(const Node& node) {
        ++nodes;
        node_bytes += node_size(node.kind);
        const std::uint16_t generation = Offsets::generation(node);
        item(generation);
        if (generation == 0) ++whole_nodes;
        const auto* table = node.as<LuaTable>();
        if (table == nullptr) {
            if (const auto* string = node.as<LuaString>()) data(string->value);
            return;
        }
        if (!table->entries.contiguous()) chunked.push_back(table->entries.chunks());
        if (is_copy(table)) copies_met.push_back(table);
        const std::size_t n = table->entries.size();
        entries += n;
        node_bytes += n * sizeof(TableEntry);
        if (n > INDEX_THRESHOLD) {
            // The parse's index: at most half its slots taken, 32 or more.
            std::size_t slots = 32;
            while (n * 2 > slots) slots *= 2;
            data_bytes += slots * sizeof(std::uint32_t);
        }
        for (const TableEntry& e : table->entries) {
            const std::uint16_t made_by = Offsets::generation(e);
            item(made_by);
            if (e.key_kind == EntryKeyKind::bracket) {
                // Its key's literal, read by the parse that read the entry.
                ++nodes;
                ++literals;
            }
            if (e.key.is_text()) data(e.key.text);
            walk(*e.value);
        }
    }
};

// What a new spliced document (`storage`) holds of its chain, spliced from
// a document of generation `own` (0 for a whole parse) whose storage is
// `old`: the parses that old holds and old's own, less the
// nodes and entries the new tree no longer holds (`removed`, by generation,
// of which `whole_removed` nodes of the whole parse); the copies old holds
// and old's own, less those the new tree no longer holds (`gone`: copied
// again on the new path, or in the value read again). Sets `kept`.
void hold_earlier(Storage& storage, const Storage& old, std::uint16_t own,
                  const std::vector<std::pair<std::uint16_t, std::size_t>>& removed, std::size_t whole_removed,
                  std::vector<const LuaTable*> gone) {
    std::vector<HeldParse>& parses = storage.parses;
    parses.reserve(old.parses.size() + 1);
    if (own == 0) {
        parses.push_back(HeldParse{0, 0, old.nodes, old.data});
    } else {
        parses = old.parses;
        parses.push_back(HeldParse{own, old.own_items, old.nodes, old.data});
    }
    storage.whole_nodes = old.whole_nodes;
    storage.whole_dropped = old.whole_dropped + whole_removed;
    for (const auto& [generation, n] : removed) {
        // The whole parse holds the root: it stays.
        if (generation == 0) continue;
        const auto at = std::lower_bound(parses.begin(), parses.end(), generation,
                                         [](const HeldParse& p, std::uint16_t g) { return p.generation < g; });
        if (at == parses.end() || at->generation != generation || at->items < n)
            throw std::logic_error("a splice drops nodes its base does not hold");
        at->items -= n;
    }
    std::erase_if(parses, [](const HeldParse& p) { return p.generation != 0 && p.items == 0; });

    const std::less<const LuaTable*> before;
    std::sort(gone.begin(), gone.end(), before);
    const auto stays = [&](const LuaTable* table) {
        return !std::binary_search(gone.begin(), gone.end(), table, before);
    };
    std::vector<HeldCopy>& held = storage.held_copies;
    held.reserve(old.held_copies.size() + old.copies.size());
    for (const HeldCopy& c : old.held_copies)
        if (stays(c.table)) held.push_back(c);
    const std::size_t merged = held.size();
    for (std::size_t j = 0; j < old.copies.size(); ++j)
        if (stays(old.copies[j])) held.push_back(HeldCopy{old.copies[j], old.paths[j]});
    const auto by_address = [&](const HeldCopy& x, const HeldCopy& y) { return before(x.table, y.table); };
    std::sort(held.begin() + static_cast<std::ptrdiff_t>(merged), held.end(), by_address);
    std::inplace_merge(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(merged), held.end(), by_address);

    std::size_t spliced = 0;
    for (const HeldParse& p : parses)
        if (p.generation != 0) spliced += p.nodes->bytes() + (p.data ? p.data->bytes() : 0);
    // A whole parse of the text would leave as much of its arenas unused.
    const HeldParse& whole = parses.front();
    const std::size_t dropped =
        storage.whole_nodes == 0
            ? 0
            : static_cast<std::size_t>(static_cast<double>(whole.nodes->used() + whole.data->used()) *
                                       static_cast<double>(storage.whole_dropped) /
                                       static_cast<double>(storage.whole_nodes));
    std::size_t copies = 0;
    for (const HeldCopy& c : held) copies += c.arena->bytes();
    storage.kept = std::max(spliced, dropped) + copies;
}

std::size_t moved(std::size_t offset, std::ptrdiff_t by) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + by);
}

// The stretches of a text after [a, b) of it became `inserted` code points
// written by the parse `source` (`delta` more than b - a): those before `a`
// stay, the new code points stand at `a`, those from `b` on move by `delta`.
// Neighbours of one source and shift are one stretch.
std::vector<Stretch> cut_stretches(std::span<const Stretch> was, std::size_t size, std::size_t a, std::size_t b,
                                   std::size_t inserted, std::ptrdiff_t delta, std::uint32_t source) {
    std::vector<Stretch> out;
    out.reserve(was.size() + 2);
    const auto add = [&out](std::size_t at, std::ptrdiff_t shift, std::uint32_t from) {
        if (!out.empty() && out.back().source == from && out.back().shift == shift) return;
        out.push_back(Stretch{at, shift, from});
    };
    std::size_t k = 0;
    for (; k < was.size() && was[k].at < a; ++k) add(was[k].at, was[k].shift, was[k].source);
    if (inserted > 0) add(a, static_cast<std::ptrdiff_t>(a), source);
    // The stretch that holds b, cut there, then every one after it.
    const auto after = std::upper_bound(was.begin(), was.end(), b,
                                        [](std::size_t at, const Stretch& s) { return at < s.at; });
    if (b < size) {
        const Stretch& holds = *(after - 1);
        add(moved(b, delta), holds.shift + delta, holds.source);
    }
    for (auto it = after; it != was.end(); ++it) add(moved(it->at, delta), it->shift + delta, it->source);
    return out;
}

// A copy of the entries of a large table, `was`, in chunks: the chunk that
// holds entry `at` is new (`changed` points at that entry in it), every other
// one is was's. `large` holds the copies the document's tree holds; a
// chunked `was` is one of them, and leaves it (the new copy takes its
// place).
std::shared_ptr<LargeCopy> copy_large(std::vector<std::shared_ptr<const LargeCopy>>& large, const TableEntries& was,
                                      std::size_t at, TableEntry*& changed) {
    constexpr std::size_t CHUNK = TableEntries::CHUNK;
    const std::size_t n = was.size();
    const std::size_t count = (n + CHUNK - 1) / CHUNK;
    auto copy = std::make_shared<LargeCopy>();
    if (was.contiguous()) {
        copy->chunks.resize(count);
        copy->owners.resize(count);
        for (std::size_t k = 0; k < count; ++k) copy->chunks[k] = was.array() + k * CHUNK;
    } else {
        const auto held = std::find_if(large.begin(), large.end(), [&](const std::shared_ptr<const LargeCopy>& c) {
            return c->chunks.data() == was.chunks();
        });
        // Every chunked table of a document is one of its copies.
        if (held == large.end()) throw std::logic_error("a copied table's chunks are not held");
        copy->chunks = (*held)->chunks;
        copy->owners = (*held)->owners;
        large.erase(held);
    }
    const std::size_t c = at / CHUNK;
    const std::size_t length = std::min(CHUNK, n - c * CHUNK);
    std::shared_ptr<TableEntry[]> block = std::make_shared_for_overwrite<TableEntry[]>(length);
    std::memcpy(static_cast<void*>(block.get()), copy->chunks[c], sizeof(TableEntry) * length);
    changed = block.get() + (at - c * CHUNK);
    copy->chunks[c] = block.get();
    copy->owners[c] = std::move(block);
    return copy;
}

}  // namespace

const LuaTable* Splice::table_like(Arena& arena, const LuaTable& like, std::size_t start, std::size_t end,
                                   TableEntries entries, std::size_t close_start, std::uint16_t generation) {
    LuaTable* table = arena.make<LuaTable>(start, end, entries, close_start, like.index_, like.index_mask_);
    Offsets::set_generation(*table, generation);
    return table;
}

bool Splice::same_index(const LuaTable& a, const LuaTable& b) {
    if ((a.index_ == nullptr) != (b.index_ == nullptr) || a.index_mask_ != b.index_mask_) return false;
    return a.index_ == nullptr || std::equal(a.index_, a.index_ + a.index_mask_ + 1, b.index_);
}

namespace {

// Two trees read alike, each through its own document: kinds, spans, keys,
// separators, values and the tables' indexes.
struct SameTrees {
    const LuaDocument& da;
    const LuaDocument& db;

    bool entries(const TableEntry& x, const TableEntry& y) const {
        if (!(x.key == y.key) || da.start(x) != db.start(y) || da.end(x) != db.end(y) ||
            da.separator_end(x) != db.separator_end(y) || x.key_kind != y.key_kind ||
            x.has_separator != y.has_separator)
            return false;
        if (x.key_kind == EntryKeyKind::bracket &&
            (da.key_start(x) != db.key_start(y) || da.key_end(x) != db.key_end(y)))
            return false;
        return nodes(*x.value, *y.value);
    }

    bool nodes(const Node& a, const Node& b) const {
        if (a.kind != b.kind || da.start(a) != db.start(b) || da.end(a) != db.end(b)) return false;
        switch (a.kind) {
            case NodeKind::string:
                return static_cast<const LuaString&>(a).value == static_cast<const LuaString&>(b).value;
            case NodeKind::number: {
                const double x = static_cast<const LuaNumber&>(a).value;
                const double y = static_cast<const LuaNumber&>(b).value;
                return std::memcmp(&x, &y, sizeof x) == 0;
            }
            case NodeKind::boolean:
                return static_cast<const LuaBoolean&>(a).value == static_cast<const LuaBoolean&>(b).value;
            case NodeKind::nil: return true;
            case NodeKind::table: break;
        }
        const auto& t = static_cast<const LuaTable&>(a);
        const auto& u = static_cast<const LuaTable&>(b);
        if (da.close_start(t) != db.close_start(u) || t.size() != u.size() || !Splice::same_index(t, u)) return false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (!entries(t.entries[i], u.entries[i])) return false;
        }
        return true;
    }
};

}  // namespace

bool Splice::same(const LuaDocument& a, const LuaDocument& b) {
    return a.text() == b.text() && a.root_name_ == b.root_name_ && a.node_count_ == b.node_count_ &&
           a.options_.max_depth == b.options_.max_depth && a.options_.max_nodes == b.options_.max_nodes &&
           a.options_.max_chars == b.options_.max_chars && SameTrees{a, b}.nodes(*a.root_, *b.root_);
}

std::size_t Places::source_slot(std::uint32_t source, unsigned bits) {
    return static_cast<std::size_t>((std::uint64_t{source} * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

std::ptrdiff_t Places::moved(std::uint16_t generation, std::size_t at) const {
    // Both searches take the last stretch that starts at or before the
    // offset, without branches that depend on the data.
    std::uint32_t source = 0;
    std::ptrdiff_t was = 0;
    if (generation != 0) {
        const std::span<const Stretch> in =
            generation < frozen_size ? (*frozen)[generation] : recent[generation - frozen_size];
        const Stretch* it = in.data();
        for (std::size_t n = in.size(); n > 1;) {
            const std::size_t half = n / 2;
            it = it[half].at <= at ? it + half : it;
            n -= half;
        }
        source = it->source;
        was = it->shift;
    }
    const std::size_t offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - was);
    // The source is one this text holds: a node of this document came from it.
    const std::size_t mask = source_slots.size() - 1;
    std::size_t slot = source_slot(source, slot_bits);
    while (source_slots[slot] != 0 && sources[source_slots[slot] - 1] != source) slot = (slot + 1) & mask;
    const std::size_t i = source_slots[slot] != 0 ? source_slots[slot] - 1 : 0;
    const Placed* it = placed.data() + first[i];
    for (std::size_t n = first[i + 1] - first[i]; n > 1;) {
        const std::size_t half = n / 2;
        it = it[half].from <= offset ? it + half : it;
        n -= half;
    }
    return it->shift - was;
}

std::size_t Splice::table_bytes(const Places& places, const Storage& storage) {
    return ((places.frozen ? places.frozen->capacity() : 0) + places.recent.capacity()) * sizeof(Places::Held) +
           (places.sources.capacity() + places.first.capacity() + places.source_slots.capacity()) *
               sizeof(std::uint32_t) +
           places.placed.capacity() * sizeof(Placed) + places.stretches.capacity() * sizeof(Stretch) +
           storage.parses.capacity() * sizeof(HeldParse) + storage.held_copies.capacity() * sizeof(HeldCopy);
}

ChainFigures Splice::figures(const LuaDocument& document) {
    const Places* places = document.places_.get();
    if (places == nullptr) return {};
    const Storage& storage = *document.storage_;
    return {places->own, storage.kept + table_bytes(*places, storage), kept_bound(document.text().size())};
}

std::shared_ptr<const LuaDocument> Splice::run(const LuaDocument& base, CompactText text, std::size_t prefix,
                                               std::size_t suffix) {
    const ParseOptions& options = base.options_;
    check_length(text.size(), options);
    const auto whole = [&] {
        ++splice_counts.whole;
        return parse_document(std::move(text), base.root_name_, options);
    };
    const CompactText& old_text = base.text();
    const Storage& old_storage = *base.storage_;
    const Places* old_places = base.places_.get();
    // The new value's parse is the next generation of the chain.
    const std::size_t generations = (old_places != nullptr ? old_places->own : 0) + 1;
    if (prefix + suffix > std::min(old_text.size(), text.size()) || generations > MAX_GENERATION ||
        std::max(old_text.size(), text.size()) >= MAX_SPLICED_CHARS)
        return whole();
    // The change: [a, b) of the old text became [a, b + delta) of the new one.
    const std::size_t a = prefix;
    const std::size_t b = old_text.size() - suffix;
    const std::ptrdiff_t delta =
        static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old_text.size());

    // The values that hold the change, outermost first: each step is a table
    // and the entry whose value holds it.
    struct Step {
        const LuaTable* table;
        std::size_t index;
    };
    std::vector<Step> path;
    const LuaTable* table = base.root_;
    if (!(base.start(*table) <= a && b <= base.end(*table))) return whole();
    for (;;) {
        const auto& entries = table->entries;
        auto after = std::upper_bound(entries.begin(), entries.end(), a,
                                      [&base](std::size_t at, const TableEntry& e) { return at < base.start(e); });
        if (after == entries.begin()) break;
        const std::size_t index = static_cast<std::size_t>(after - entries.begin()) - 1;
        const Node* value = entries[index].value;
        if (!(base.start(*value) <= a && b <= base.end(*value))) break;
        path.push_back({table, index});
        table = value->as<LuaTable>();
        if (table == nullptr) break;
    }
    if (path.empty()) return whole();

    const auto generation = static_cast<std::uint16_t>(generations);
    // Where the text's code points came from, and where each earlier
    // generation's nodes are found among them.
    auto places = std::make_unique<Places>();
    places->own = generation;
    if (old_places != nullptr) {
        places->frozen = old_places->frozen;
        places->frozen_size = old_places->frozen_size;
        places->recent.reserve(old_places->recent.size() + 1);
        places->recent.assign(old_places->recent.begin(), old_places->recent.end());
        places->recent.push_back(old_storage.own);
    } else {
        places->recent.emplace_back();
    }
    if (places->recent.size() >= RECENT_PARSES) {
        // Copied once in RECENT_PARSES splices: linear in the chain's
        // length, so a small share of each splice's time.
        auto frozen = std::make_shared<std::vector<Places::Held>>();
        frozen->reserve(places->frozen_size + places->recent.size());
        if (places->frozen) frozen->assign(places->frozen->begin(), places->frozen->end());
        frozen->insert(frozen->end(), places->recent.begin(), places->recent.end());
        places->frozen_size = frozen->size();
        places->frozen = std::move(frozen);
        places->recent.clear();
    }
    static constexpr Stretch WHOLE[] = {Stretch{0, 0, 0}};
    const std::span<const Stretch> was =
        old_places != nullptr ? std::span<const Stretch>(old_places->stretches) : std::span<const Stretch>(WHOLE);
    places->stretches = cut_stretches(was, old_text.size(), a, b, moved(b - a, delta), delta, generation);
    const std::vector<Stretch>& now = places->stretches;
    {
        // The stretches by source, each source's in the text's order.
        std::vector<std::uint64_t> order(now.size());
        for (std::size_t k = 0; k < now.size(); ++k) order[k] = std::uint64_t{now[k].source} << 32 | k;
        std::sort(order.begin(), order.end());
        places->placed.resize(now.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Stretch& st = now[order[k] & 0xFFFFFFFFU];
            if (places->sources.empty() || places->sources.back() != st.source) {
                places->sources.push_back(st.source);
                places->first.push_back(static_cast<std::uint32_t>(k));
            }
            places->placed[k] = Placed{moved(st.at, -st.shift), st.shift};
        }
        places->first.push_back(static_cast<std::uint32_t>(order.size()));
        // At most half the slots taken.
        places->slot_bits = 1;
        while ((std::size_t{1} << places->slot_bits) < 2 * places->sources.size()) ++places->slot_bits;
        places->source_slots.assign(std::size_t{1} << places->slot_bits, 0);
        const std::size_t mask = places->source_slots.size() - 1;
        for (std::size_t k = 0; k < places->sources.size(); ++k) {
            std::size_t slot = Places::source_slot(places->sources[k], places->slot_bits);
            while (places->source_slots[slot] != 0) slot = (slot + 1) & mask;
            places->source_slots[slot] = static_cast<std::uint32_t>(k + 1);
        }
    }
    const std::size_t tries = std::min(path.size(), MAX_TRIES);
    for (std::size_t t = 0; t < tries; ++t) {
        const std::size_t level = path.size() - 1 - t;
        const Step& step = path[level];
        const TableEntry& old_entry = step.table->entries[step.index];
        const Node* old_value = old_entry.value;
        const std::size_t old_start = base.start(*old_value);
        const std::size_t old_end = base.end(*old_value);
        // What the value read again held, which the new tree does not; and
        // its entry, when that starts with the value: it starts with code
        // points read anew, and belongs to the new parse.
        Tally removed(old_storage.held_copies, old_storage.copies);
        removed.walk(*old_value);
        const std::size_t old_count = removed.nodes;
        const bool entry_read = base.start(old_entry) >= a;
        if (entry_read) removed.item(Offsets::generation(old_entry));
        ParseOptions local = options;
        local.max_nodes = options.max_nodes - (base.node_count_ - old_count);

        // What the new document keeps of the chain does not hang on what the
        // value reads: it is known before the value is read, and a chain that
        // would keep more than its bound starts over at once, without a read
        // that would be dropped. An enclosing value would let go of more of
        // the whole parse still.
        auto storage = std::make_unique<Storage>();
        {
            // The tables on the path are copied again.
            std::vector<const LuaTable*> gone = std::move(removed.copies_met);
            for (std::size_t j = 0; j <= level; ++j) gone.push_back(path[j].table);
            hold_earlier(*storage, old_storage, old_places != nullptr ? old_places->own : 0, removed.items,
                         removed.whole_nodes, std::move(gone));
        }
        const std::size_t kept = storage->kept + table_bytes(*places, *storage);
        if (kept > kept_bound(text.size())) break;
        // The value read again is about as large as the one it replaces, and
        // grows as its text does: one arena holds its nodes, entries, names
        // and strings, its first block sized to them (the document keeps it
        // as long as its tree holds one of them, so room left unused stays
        // with it), and the blocks after it, if any, small.
        std::size_t need = removed.node_bytes + removed.data_bytes;
        if (const std::size_t old_chars = old_end - old_start; delta > 0 && old_chars > 0)
            need += static_cast<std::size_t>(static_cast<double>(need) * static_cast<double>(delta) /
                                             static_cast<double>(old_chars));
        const std::size_t first = need + need / 32 + VALUE_EXTRA;
        storage->nodes = std::make_shared<Arena>(first, std::max(2 * VALUE_EXTRA, first / 8));
        storage->data = nullptr;
        storage->text = text;
        const Node* value = nullptr;
        std::size_t count = 0;
        ++splice_counts.values;
        try {
            const auto end = static_cast<std::ptrdiff_t>(old_end) + delta;
            const auto read = [&](auto view, std::size_t origin) {
                using Unit = typename decltype(view)::value_type;
                Parser<Unit> parser(view, *storage->nodes, *storage->nodes, local, level + 1, origin, generation);
                value = parser.value_at(old_start);
                if (static_cast<std::ptrdiff_t>(parser.position()) != end) value = nullptr;
                count = parser.node_count();
            };
            if (text.pieces() == 1) {
                text.visit([&](auto view) { read(view, 0); });
            } else {
                // A text in pieces is read in one block from the value's
                // start to a little past its end: no read of a value that
                // ends there looks further.
                const std::size_t to = std::min(text.size(), static_cast<std::size_t>(end) + WINDOW_MARGIN);
                const CompactText window =
                    CompactText::concat({CompactText::Piece(text, old_start, to - old_start)}).flat();
                window.visit([&](auto view) { read(view, old_start); });
            }
        } catch (const LuaError&) {
            value = nullptr;
        }
        if (value == nullptr) continue;

        storage->paths.resize(level + 1);
        storage->copies.resize(level + 1);
        storage->large = old_storage.large;
        // The copies of large tables inside the value read again are held
        // by no node of the new document.
        if (!removed.chunked.empty()) {
            std::erase_if(storage->large, [&](const std::shared_ptr<const LargeCopy>& c) {
                return std::find(removed.chunked.begin(), removed.chunked.end(), c->chunks.data()) !=
                       removed.chunked.end();
            });
        }
        // The tables from the new value's own up to the root, each a copy
        // that differs from its original in the entry on the path and in
        // where it ends. Every other node and entry is shared, and so are
        // the entries copied: each keeps its generation and offsets, and is
        // placed by the stretches. Only the ends move with the change: a
        // table or entry that holds the change keeps its start, and its
        // stored end moves by `delta` as its text did.
        const Node* child = value;
        for (std::size_t j = level + 1; j-- > 0;) {
            const LuaTable& old_table = *path[j].table;
            const std::size_t at = path[j].index;
            const std::size_t n = old_table.entries.size();
            const TableEntry& was = old_table.entries[at];
            TableEntries copied;
            TableEntry* changed = nullptr;
            // The copy's own arena, its first block sized to hold it.
            storage->paths[j] = std::make_shared<Arena>((n < LARGE_TABLE ? n * sizeof(TableEntry) : 0) +
                                                        sizeof(LuaTable) + PATH_TABLE_EXTRA);
            Arena& arena = *storage->paths[j];
            if (n >= LARGE_TABLE) {
                auto copy = copy_large(storage->large, old_table.entries, at, changed);
                copied = TableEntries::chunked(copy->chunks.data(), n);
                storage->large.push_back(std::move(copy));
            } else {
                TableEntry* entries = arena.copy_array(&old_table.entries.front(), n);
                copied = TableEntries(entries, n);
                changed = entries + at;
            }
            if (j == level && entry_read) {
                // An entry that starts with its value (no key) starts with
                // code points read anew: it is placed as the new value is,
                // and belongs to this parse instead of the one that read it.
                const std::size_t end = Offsets::end(*child);
                Offsets::set(*changed, base.start(was), end,
                             was.has_separator ? moved(base.separator_end(was), delta) : end, generation);
                ++storage->own_items;
            } else {
                Offsets::set(*changed, Offsets::start(was), moved(Offsets::end(was), delta),
                             moved(Offsets::separator_end(was), delta), Offsets::generation(was));
            }
            changed->value = child;
            child = table_like(arena, old_table, Offsets::start(old_table),
                               moved(Offsets::end(old_table), delta), copied,
                               moved(Offsets::close_start(old_table), delta), Offsets::generation(old_table));
            storage->copies[j] = static_cast<const LuaTable*>(child);
        }
        // The new value's nodes and entries are this parse's own.
        {
            Tally read;
            read.walk(*value);
            storage->own_items += read.nodes - read.literals + read.entries;
        }

        // The stretches that hold the new value, where later documents find
        // the nodes of this parse.
        const std::size_t value_start = Offsets::start(*value);
        const std::size_t value_end = Offsets::end(*value);
        const auto from = std::upper_bound(now.begin(), now.end(), value_start,
                                           [](std::size_t at, const Stretch& st) { return at < st.at; }) - 1;
        const auto to = std::lower_bound(now.begin(), now.end(), value_end,
                                         [](const Stretch& st, std::size_t at) { return st.at < at; });
        const auto held = static_cast<std::size_t>(to - from);
        storage->own = std::span<const Stretch>(storage->nodes->copy_array(&*from, held), held);

        std::shared_ptr<LuaDocument> doc(new LuaDocument());
        doc->places_ = std::move(places);
        doc->storage_ = std::move(storage);
        doc->root_name_ = base.root_name_;
        doc->options_ = options;
        doc->root_ = static_cast<const LuaTable*>(child);
        doc->node_count_ = base.node_count_ - old_count + count;
#ifdef QUORVANE_CHECK_SPLICE
        if (Splice::figures(*doc).kept != kept) throw std::logic_error("a splice keeps other than it reckoned");
#endif
        return doc;
    }
    return whole();
}

ChainFigures chain_figures(const LuaDocument& document) { return Splice::figures(document); }

SpliceCounts splice_counts_here() { return splice_counts; }

const Arena* Splice::chain_start(const LuaDocument& document) {
    const Storage& storage = *document.storage_;
    // A spliced document holds its chain's whole parse first among the
    // earlier parses; a whole parse holds none.
    if (storage.parses.empty()) return storage.nodes.get();
    return storage.parses.front().nodes.get();
}

bool same_chain(const LuaDocument& a, const LuaDocument& b) { return Splice::chain_start(a) == Splice::chain_start(b); }

}  // namespace detail

std::shared_ptr<const LuaDocument> reparse_document(const LuaDocument& base, CompactText text, std::size_t prefix,
                                                    std::size_t suffix) {
#ifdef QUORVANE_CHECK_SPLICE
    // The checking builds parse every spliced text whole as well and compare.
    const CompactText copy = text;
    std::shared_ptr<const LuaDocument> spliced = detail::Splice::run(base, std::move(text), prefix, suffix);
    std::shared_ptr<const LuaDocument> parsed;
    try {
        parsed = parse_document(copy, base.root_name(), base.options());
    } catch (const LuaError&) {
    }
    if (!parsed || !detail::Splice::same(*spliced, *parsed))
        throw std::logic_error("a spliced document differs from the parse of its text");
    return spliced;
#else
    return detail::Splice::run(base, std::move(text), prefix, suffix);
#endif
}

const Text& LuaFragment::text() const { return storage_->small; }

std::string LuaFragment::describe(const Node& node) const { return describe_node(node, start(node), end(node)); }

std::string LuaFragment::describe(const TableEntry& entry) const {
    return describe_entry(entry, start(entry), end(entry));
}

LuaFragment parse_fragment(Text text, const ParseOptions& options) {
    check_length(text.size(), options);
    auto storage = std::make_shared<detail::Storage>();
    storage->small = std::move(text);
    Parser<char32_t> parser(storage->small, *storage->nodes, *storage->data, options, 0, 0, 0, true);
    const Node* node = parser.fragment();
    return LuaFragment(std::move(storage), node);
}

// ---------------------------------------------------------------------------
// Patches and value texts

std::optional<Patch> separator_patch(const LuaDocument& document, const LuaTable& table) {
    if (table.empty() || table.entries.back().has_separator) return std::nullopt;
    const std::size_t at = document.end(table.entries.back());
    return Patch{at, at, U","};
}

namespace {

// Checks the patches against a text of `length` code points and gives their
// order: by start, then end, then given order. Refuses a range outside the
// text and overlapping patches.
std::vector<std::size_t> patch_order(std::size_t length, std::span<const Patch> patches) {
    for (const Patch& p : patches) {
        if (!(p.start <= p.end && p.end <= length)) {
            throw ValueError("patch range " + std::to_string(p.start) + ":" + std::to_string(p.end) +
                             " outside text of length " + std::to_string(length));
        }
    }
    std::vector<std::size_t> order(patches.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (patches[a].start != patches[b].start) return patches[a].start < patches[b].start;
        return patches[a].end < patches[b].end;
    });
    std::size_t previous_end = 0;
    for (std::size_t i : order) {
        const Patch& p = patches[i];
        if (p.start < previous_end) throw ValueError("overlapping patches");
        previous_end = p.end;
    }
    return order;
}

}  // namespace

CompactText apply_patches(const CompactText& text, std::span<const Patch> patches) {
    const std::size_t length = text.size();
    const std::vector<std::size_t> order = patch_order(length, patches);
    if (patches.empty()) return text;
    std::vector<CompactText::Piece> pieces;
    pieces.reserve(2 * patches.size() + 1);
    std::size_t at = 0;
    for (std::size_t i : order) {
        const Patch& p = patches[i];
        pieces.emplace_back(text, at, p.start - at);
        pieces.emplace_back(TextView(p.replacement));
        at = p.end;
    }
    pieces.emplace_back(text, at, length - at);
    return CompactText::concat(pieces);
}

Text apply_patches(TextView text, std::span<const Patch> patches) {
    const std::size_t length = text.size();
    const std::vector<std::size_t> order = patch_order(length, patches);
    if (patches.empty()) return Text(text);
    std::size_t size = length;
    for (const Patch& p : patches) size = size - (p.end - p.start) + p.replacement.size();
    Text out;
    out.reserve(size);
    std::size_t at = 0;
    for (std::size_t i : order) {
        const Patch& p = patches[i];
        out.append(text.substr(at, p.start - at));
        out.append(p.replacement);
        at = p.end;
    }
    out.append(text.substr(at));
    return out;
}

PatchedStretch patched_stretch(const CompactText& text, std::span<const Patch> patches) {
    PatchedStretch out{text.size(), 0, {}};
    for (const Patch& patch : patches) {
        out.start = std::min(out.start, patch.start);
        out.end = std::max(out.end, patch.end);
    }
    // Offsets outside the text: the whole text's patching says which.
    if (out.end > text.size()) apply_patches(text, patches);
    std::vector<Patch> shifted(patches.begin(), patches.end());
    for (Patch& patch : shifted) {
        patch.start -= out.start;
        patch.end -= out.start;
    }
    out.middle = apply_patches(text.substr(out.start, out.end - out.start), shifted);
    return out;
}

Text lua_quote(TextView value) {
    Text out;
    out.reserve(value.size() + 2);
    out.push_back(U'"');
    auto decimal_escape = [&out](unsigned v) {
        out.push_back(U'\\');
        out.push_back(U'0' + v / 100);
        out.push_back(U'0' + v / 10 % 10);
        out.push_back(U'0' + v % 10);
    };
    for (char32_t c : value) {
        switch (c) {
            case U'"': out += U"\\\""; continue;
            case U'\\': out += U"\\\\"; continue;
            case U'\n': out += U"\\n"; continue;
            case U'\r': out += U"\\r"; continue;
            case U'\t': out += U"\\t"; continue;
            default: break;
        }
        if (c < 32 || c == 127) {
            decimal_escape(c);
        } else if (text::is_escaped_byte(c)) {
            decimal_escape(c - text::ESCAPED_BYTE_BASE);
        } else if (text::is_surrogate(c)) {
            // Its three UTF-8-style bytes would read back as three escaped
            // bytes, not as this code point: refuse rather than change the
            // text behind the caller's back.
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
            throw ValueError(std::string("surrogate code point U+") + buf + " cannot be written in a Lua string");
        } else {
            out.push_back(c);
        }
    }
    out.push_back(U'"');
    return out;
}

Text format_decimal(const decimal::Decimal& value) {
    if (value.is_zero()) return U"0";  // -0, 0.000 and the like all read 0
    // Trailing zeros after the point are cut before the plain text is built,
    // so the length bound applies to the text actually returned.
    mpz_class coefficient = value.coefficient();
    std::int64_t exponent = value.exponent();
    if (exponent < 0) {
        mpz_class stripped;
        const auto tens = static_cast<std::int64_t>(
            mpz_remove(stripped.get_mpz_t(), coefficient.get_mpz_t(), mpz_class(10).get_mpz_t()));
        const std::int64_t cut = std::min(tens, -exponent);
        if (cut == tens) {
            coefficient = stripped;
        } else {
            mpz_class scale;
            mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(cut));
            coefficient /= scale;
        }
        exponent += cut;
    }
    const decimal::Decimal cut = decimal::Decimal::from_parts(value.is_negative(), coefficient, exponent);
    // The plain form holds every digit the exponent implies: a bound keeps a
    // crafted exponent from building an enormous text.
    return text::from_ascii(cut.to_plain(MAX_PLAIN_NUMBER_CHARS));
}

Text format_number(const mpz_class& value) { return text::from_ascii(value.get_str(10)); }

Text format_number(std::int64_t value) { return text::from_ascii(std::to_string(value)); }

Text format_number(const decimal::Decimal& value) { return format_decimal(value); }

Text format_number(double value) {
    if (!std::isfinite(value)) throw ValueError("non-finite number");
    if (is_integral(value) && std::fabs(value) < 1e16) {
        return text::from_ascii(std::to_string(static_cast<std::int64_t>(value)));
    }
    return text::from_ascii(floats::shortest(value));
}

namespace {
decimal::Decimal literal_decimal(const LuaNumber& node, TextView source) {
    TextView digits = source;
    if (!digits.empty() && digits.front() == U'-') digits.remove_prefix(1);
    const bool hex = digits.size() >= 2 && digits[0] == U'0' && (digits[1] == U'x' || digits[1] == U'X');
    if (hex) {
        if (node.is_integer()) return decimal::Decimal::from_integer(mpz_class(node.value));
        const auto d = decimal::Decimal::parse(floats::shortest(node.value));
        if (d) return *d;
    } else if (auto d = decimal::Decimal::parse(source, decimal::MAX_LITERAL_EXPONENT)) {
        return *d;
    }
    // Either no number literal, or one whose exponent lies so far out that its
    // exact decimal would need an absurd number of digits (1e-99999999999999999999
    // reads as 0 but its plain form would hold 10^20 digits): refuse.
    throw ValueError("number literal " + quoted::quote_text(source) + " cannot be read as an exact decimal");
}
}  // namespace

decimal::Decimal number_to_decimal(const LuaNumber& node, const LuaDocument& document) {
    const Text source = document.source(node);
    return literal_decimal(node, source);
}

decimal::Decimal number_to_decimal(const LuaNumber& node, const LuaFragment& fragment) {
    return literal_decimal(node, fragment.source(node));
}

std::optional<decimal::Decimal> exact_decimal(const Node* node, const LuaDocument& document) {
    const LuaNumber* number = node != nullptr ? node->as<LuaNumber>() : nullptr;
    if (number == nullptr) return std::nullopt;
    try {
        return number_to_decimal(*number, document);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

namespace {
void walk_into(const LuaTable& table, const WalkVisitor& visit, std::vector<LuaKey>& path) {
    for (const TableEntry& e : table.entries) {
        path.push_back(e.key.to_key());
        visit(path, e);
        if (const auto* inner = e.value->as<LuaTable>()) walk_into(*inner, visit, path);
        path.pop_back();
    }
}
}  // namespace

void walk_table(const LuaTable& table, const WalkVisitor& visit, std::vector<LuaKey> path) {
    walk_into(table, visit, path);
}

}  // namespace quorvane::lua
