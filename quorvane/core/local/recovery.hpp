// Recovery copies: the unsaved edits of one open mission kept on disk so that
// they survive a crash. This is the store of those copies: where they lie and
// how they are named, their file format, the atomic write (only ever of the
// writer's own copy), the listing, the load with every re-check, and the
// deletion. The window decides when a copy is written and offers copies back;
// nothing is ever restored on its own, and the original file is never
// written.
//
// A copy is a ZIP archive of exactly two deflated members: `manifest.json`
// (keys sorted, indented by one space, ASCII only, no final line break) and
// `texts.json` (compact; `mission` first, then `members` by sorted name). It
// is named by the identity of its original (SHA-256 of the original's real,
// case-normalised path), a hyphen, the session ID of the document that wrote
// it (a random version-4 UUID as 32 hex digits) and ".qvnrecovery", so a
// session writes and removes only its own file and never touches a copy left
// by another one.
//
// The checks catch damaged, stale and misplaced copies; they are integrity
// checks, not a defence against someone who can write the recovery folder.
// Every refusal is a RecoveryError with an English sentence.
//
// Threads: `write` runs on the window's one recovery writer thread, on a
// `RecoveryDocument` that nobody changes while the write runs; `entries`,
// `load_recovery` and `discard_recovery` run as window jobs. The store keeps
// nothing but its folder; a document's session ID is made by the thread that
// runs its first write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/archive.hpp"

namespace quorvane::recovery {

namespace fs = std::filesystem;

inline constexpr std::string_view FORMAT = "quorvane-recovery";
inline constexpr int SCHEMA = 1;
inline constexpr std::string_view SUFFIX = ".qvnrecovery";
// Largest `texts.json`, in bytes (64 MiB).
inline constexpr std::uint64_t MAX_PAYLOAD_BYTES = 67108864;
// Largest copy file, in bytes (64 MiB + 4 MiB).
inline constexpr std::uint64_t MAX_RECOVERY_BYTES = 71303168;
// Largest `manifest.json` that is read, in bytes.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 65536;
// The name of the folder of copies inside the per-user data folder.
inline constexpr std::string_view FOLDER_NAME = "recovery";
inline constexpr std::string_view MANIFEST_NAME = "manifest.json";
inline constexpr std::string_view TEXTS_NAME = "texts.json";
// The label of the one undo step a restored copy becomes.
inline constexpr std::string_view RECOVERED_LABEL = "Recovered unsaved edits";
// A write's temporary file in the folder: this prefix, 32 lower-case hex
// digits, this suffix. One left by a write that never finished (the program
// was killed during it) is removed by a listing once it is this old; no
// write holds its temporary file for more than moments.
inline constexpr std::string_view TEMPORARY_PREFIX = ".recovery-";
inline constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{3600};

// A refusal of the store; `reason` is the English sentence the window shows
// after its Japanese reading.
class RecoveryError : public ValueError {
public:
    explicit RecoveryError(const std::string& reason) : ValueError(reason) {}
    std::string reason() const { return what(); }
};

// What a copy is written from: a snapshot of one open document, taken on the
// main thread (`capture`) while no job can change the editor, and read by the
// writer thread afterwards. The copy's session ID belongs to this object: it
// is made at the first write and kept for the object's life, so one object is
// kept per open editor.
class RecoveryDocument {
public:
    // `source_path` is the original `.miz` the editor was opened from (empty:
    // no original).
    explicit RecoveryDocument(fs::path source_path = {}) : source_path_(std::move(source_path)) {}

    // Takes the edited member names and texts, the source fingerprint, the
    // dirty flag and the mission text from the editor.
    void capture(const editor::Editor& editor);
    // Marks the document clean and drops its texts, so that the next write
    // removes the copy.
    void release();

    const fs::path& source_path() const { return source_path_; }
    const std::optional<archive::SourceFingerprint>& source_fingerprint() const { return fingerprint_; }
    bool dirty() const { return dirty_; }
    const CompactText& text() const { return text_; }
    std::vector<Text> edited_members() const;
    // The captured text of one edited member; refuses (RecoveryError) a name
    // that was not captured.
    const CompactText& member_text(TextView name) const;

    // The session ID: 32 lower-case hex digits of a random version-4 UUID,
    // made on the first call (the first write) and kept.
    const std::string& session();
    // The session ID when it was made, else empty.
    const std::string& session_if_made() const { return session_; }

private:
    fs::path source_path_;
    std::optional<archive::SourceFingerprint> fingerprint_;
    bool dirty_ = false;
    CompactText text_;
    std::map<Text, CompactText> members_;
    std::string session_;
};

// One listed copy. An entry with a problem carries only its folder, path and
// problem; the other fields are empty or 0.
struct RecoveryEntry {
    fs::path folder;
    fs::path path;
    fs::path source_path;
    std::string source_sha256;
    std::uint64_t source_size = 0;
    std::string created_utc;
    std::uint64_t member_count = 0;
    std::string problem;  // empty when the manifest is trusted
    std::string session;

    bool operator==(const RecoveryEntry&) const = default;
};

// The clock of `created_utc` and of the member times.
using UtcClock = std::function<std::chrono::system_clock::time_point()>;

// The default folder of copies: `recovery` in the per-user data folder (not
// created until the first write).
fs::path default_recovery_folder();

// The identity of a path: SHA-256 (64 lower-case hex digits) of the UTF-8
// bytes of the path made real (links resolved) and case-normalised.
std::string path_identity(const fs::path& path);

class RecoveryStore {
public:
    // `folder` is made absolute; none means the default folder. `root` stands
    // in for the program folder that copies must stay out of (tests), the
    // clock for the time of writing.
    explicit RecoveryStore(const std::optional<fs::path>& folder = std::nullopt,
                           std::optional<fs::path> root = std::nullopt, UtcClock clock = {});

    const fs::path& folder() const { return folder_; }
    bool is_default() const { return is_default_; }

    // The path of the copy of `source_path` written by session `session`.
    fs::path path_for(const fs::path& source_path, std::string_view session) const;

    // Writes the copy of a dirty document (atomically, replacing only this
    // document's own earlier copy) and returns its entry; for a clean
    // document removes its copy and returns none. Refuses with RecoveryError.
    std::optional<RecoveryEntry> write(RecoveryDocument& document) const;

    // The copies of the folder, newest first; a copy that cannot be trusted
    // is listed with its problem. Never raises for a bad copy. Removes the
    // folder's stale temporary files of interrupted writes on the way (plain
    // files named as a write names them, older than STALE_TEMPORARY_AGE by
    // the store's clock); nothing else is touched.
    std::vector<RecoveryEntry> entries() const;

private:
    // Refuses a folder inside the program folder or too near the original.
    void check_folder(const fs::path& source_path) const;

    fs::path folder_;
    bool is_default_ = false;
    std::optional<fs::path> root_;
    UtcClock clock_;
};

// A new editor on the original with the recovered edits installed as one
// undo step ("Recovered unsaved edits"), after every re-check: the entry names
// a copy of its folder, both members read and check, the checksum matches,
// the original is where it was recorded and unchanged in content. Reads
// nothing of the entry but its folder and path; writes nothing anywhere.
editor::Editor load_recovery(const RecoveryEntry& entry);

// Deletes the copy: true when it was deleted, false when nothing was there.
// Refuses what is not a plain file of the entry's folder.
bool discard_recovery(const RecoveryEntry& entry);

// `write` and `entries` on a store of the default folder when none is given.
std::optional<RecoveryEntry> write_recovery(RecoveryDocument& document, const RecoveryStore* store = nullptr);
std::vector<RecoveryEntry> list_recoveries(const RecoveryStore* store = nullptr);

}  // namespace quorvane::recovery
