// Editor::save_as: the destination rule, the exclusive temporary file, the
// write, sync, read-back and comparison, the kept backup, the publication and
// the refusal of a failed save.

#include "quorvane/core/editor/editor_save.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// SaveIOError

SaveIOError::SaveIOError(const std::string& message, const std::system_error& fault)
    : EditorError(message), error_code_(fault.code()) {
    if (const auto* os = dynamic_cast<const platform::OSError*>(&fault)) {
        errnum_ = os->errnum();
        strerror_ = os->strerror();
        filename_ = os->filename();
        filename2_ = os->filename2();
        winerror_ = os->winerror();
    } else {
        const std::error_condition kind = fault.code().default_error_condition();
        errnum_ = kind.category() == std::generic_category() ? kind.value() : fault.code().value();
        strerror_ = fault.code().message();
    }
}

// ---------------------------------------------------------------------------
// Failure helpers

namespace {

// Runs `make` inside a handler of `cause`, so that a std::nested_exception
// built there (SaveIOError, or the wrapper of std::throw_with_nested) nests
// it; returns what `make` throws.
template <class Make>
std::exception_ptr nested_in(const std::exception_ptr& cause, Make make) {
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        try {
            make();
        } catch (...) {
            return std::current_exception();
        }
    }
    return nullptr;  // unreachable: make() always throws
}

std::string join(const std::vector<fs::path>& paths) {
    std::string out;
    for (const fs::path& p : paths) {
        if (!out.empty()) out += ", ";
        out += p.string();
    }
    return out;
}

}  // namespace

std::error_condition detail::save_fault_type(const std::error_code& fault) {
    return fault.default_error_condition();
}

std::exception_ptr detail::root_cause(std::exception_ptr error) {
    if (!error) return error;
    try {
        std::rethrow_exception(error);
    } catch (const archive::ArchiveError& e) {
        if (e.cause()) {
            try {
                std::rethrow_exception(e.cause());
            } catch (const std::system_error&) {
                return e.cause();
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return error;
}

std::optional<fs::path> detail::discard(const fs::path& path) {
    try {
        platform::remove(path);
        return std::nullopt;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        return path;
    }
}

std::exception_ptr detail::save_failure(std::exception_ptr error, const std::vector<fs::path>& leftovers,
                                 const std::optional<fs::path>& kept_backup,
                                 const std::vector<fs::path>& incomplete_backups) {
    std::string notes;
    if (!leftovers.empty()) {
        notes += " A temporary file could not be removed: " + join(leftovers) + ".";
    }
    if (!incomplete_backups.empty()) {
        notes += " An incomplete backup could not be removed and must not be used to restore the "
                 "destination: " +
                 join(incomplete_backups) + ".";
    }
    if (kept_backup) {
        notes += " The previous contents of the destination were kept in: " + kept_backup->string() + ".";
    }

    const std::exception_ptr root = detail::root_cause(error);
    try {
        std::rethrow_exception(root);
    } catch (const std::system_error& fault) {
        const std::string message = std::string("Saving failed: ") + fault.what() +
                                    ". The open mission was not changed." + notes;
        return nested_in(root, [&] { throw SaveIOError(message, fault); });
    } catch (const archive::ArchiveError& e) {
        const std::string message =
            std::string("The saved archive could not be written or verified: ") + e.what() + notes;
        return nested_in(error, [&] { std::throw_with_nested(EditorError(message)); });
    } catch (const lua::LuaError& e) {
        const std::string message =
            std::string("The saved mission text could not be parsed: ") + e.what() + notes;
        return nested_in(error, [&] { std::throw_with_nested(EditorError(message)); });
    } catch (const std::exception& e) {
        if (notes.empty()) return error;
        const std::string message = e.what() + notes;
        return nested_in(error, [&] { std::throw_with_nested(EditorError(message)); });
    } catch (...) {
        return error;
    }
}

// ---------------------------------------------------------------------------
// Editor members

bool detail::uses_link_publication() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

namespace {

#ifdef _WIN32
// A `:` after the drive part names an alternate data stream.
bool names_a_stream(const fs::path& absolute) {
    const std::wstring rest = absolute.native().substr(absolute.root_name().native().size());
    return rest.find(L':') != std::wstring::npos;
}
#endif

}  // namespace

fs::path Editor::check_destination(const fs::path& path) const {
    const fs::path destination = platform::absolute_path(path);
#ifdef _WIN32
    if (names_a_stream(destination)) refuse<EditorError>("Alternate data streams are not a valid save destination");
#endif

    // The destination and every folder above it, without following links.
    const std::optional<platform::FileStatus> status = platform::examine(destination);
    if (status && status->is_link_or_reparse()) {
        refuse<EditorError>("Symbolic links and reparse paths are not permitted for saving");
    }
    fs::path folder = destination;
    while (folder.has_relative_path()) {
        folder = folder.parent_path();
        const std::optional<platform::FileStatus> level = platform::examine(folder);
        if (!level) refuse<EditorError>("Save directory does not exist");
        if (level->is_link_or_reparse()) {
            refuse<EditorError>("Symbolic links and reparse paths are not permitted for saving");
        }
    }

    if (source_real_path_ &&
        platform::normcase(platform::real_path(destination)).string() == *source_real_path_) {
        refuse<EditorError>("The original mission is immutable; choose a different file");
    }

    if (status) {
        if (status->kind != platform::FileKind::regular) refuse<EditorError>("Save destination must be a regular file");
        if (source_identity_ && source_identity_->first == status->device &&
            source_identity_->second == status->inode) {
            refuse<EditorError>("Destination is a hardlink alias of the original");
        }
        if (const auto& source = archive().source_path()) {
            const std::optional<platform::FileStatus> original = platform::examine_following(*source);
            const std::optional<platform::FileStatus> now = platform::examine_following(destination);
            if (original && now && original->device == now->device && original->inode == now->inode) {
                refuse<EditorError>("Destination aliases the original mission");
            }
        }
    }
    return destination;
}

std::vector<archive::ArchiveMember> detail::output_members(const Editor& editor, bool mission_bytes) {
    const detail::Snapshot snapshot = editor.head();
    std::vector<archive::ArchiveMember> members;
    members.reserve(editor.archive().members().size());
    for (const archive::ArchiveMember& member : editor.archive().members()) {
        const CompactText* pending = snapshot.member(member.name);
        if (pending == nullptr && (mission_bytes || member.name != archive::MISSION_MEMBER_NAME)) {
            members.push_back(member);
            continue;
        }
        // Every attribute but the bytes (a field added to members must be
        // added here).
        std::string data = pending != nullptr ? pending->to_bytes() : std::string();
        members.push_back(archive::ArchiveMember{.name = member.name,
                                   .data = std::move(data),
                                   .compress_type = member.compress_type,
                                   .date_time = member.date_time,
                                   .external_attr = member.external_attr,
                                   .comment = member.comment,
                                   .create_system = member.create_system,
                                   .extra = member.extra,
                                   .internal_attr = member.internal_attr,
                                   .create_version = member.create_version,
                                   .extract_version = member.extract_version,
                                   .local_extra = member.local_extra,
                                   .flag_bits = member.flag_bits});
    }
    return members;
}

namespace {

bool same_status(const platform::FileStatus& a, const platform::FileStatus& b) {
    return a.device == b.device && a.inode == b.inode && a.mtime_ns == b.mtime_ns && a.size == b.size;
}

// A text in one block of one byte per code point, all of them ASCII (`ascii`),
// is its own UTF-8 (an opened mission's text views the archive's bytes so):
// those bytes, where they lie; nothing for any other text.
std::optional<std::string_view> own_utf8(const CompactText& text, bool ascii) {
    const void* data = text.contiguous_data();
    if (!ascii || data == nullptr || text.width() != 1) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), text.size());
}

// Whether the bytes handed to it a window at a time, in order, are the
// UTF-8 encoding of `text` (`ascii` when the text holds nothing but ASCII):
// an ASCII text is compared run by run, a run of one byte per code point
// where it lies (an edited text is held in runs); any other text is encoded
// a stretch at a time to compare them.
class EncodingMatch {
public:
    EncodingMatch(const CompactText& text, bool ascii) : text_(text), own_(own_utf8(text, ascii)), ascii_(ascii) {}

    void operator()(std::string_view bytes) {
        if (!same_) return;
        if (own_) {
            same_ = bytes.size() <= own_->size() - at_ && own_->substr(at_, bytes.size()) == bytes;
            at_ += bytes.size();
            return;
        }
        if (ascii_) {
            // One byte per code point: the bytes and the code points are
            // counted alike.
            if (bytes.size() > text_.size() - next_) {
                same_ = false;
                return;
            }
            std::size_t run_at = next_;
            same_ = text_.each_run(next_, bytes.size(), [&](auto units) {
                const std::string_view part = bytes.substr(run_at - next_, units.size());
                const std::size_t run = run_at;
                run_at += units.size();
                if constexpr (sizeof(units[0]) == 1) {
                    return std::memcmp(units.data(), part.data(), part.size()) == 0;
                } else {
                    text_.to_bytes(run, units.size(), encoded_);
                    return std::string_view(encoded_) == part;
                }
            });
            next_ += bytes.size();
            return;
        }
        while (!bytes.empty()) {
            if (at_ == encoded_.size()) {
                if (next_ >= text_.size()) {
                    same_ = false;
                    return;
                }
                text_.to_bytes(next_, STRETCH, encoded_);
                next_ += STRETCH;
                at_ = 0;
            }
            const std::size_t n = std::min(bytes.size(), encoded_.size() - at_);
            if (bytes.substr(0, n) != std::string_view(encoded_).substr(at_, n)) {
                same_ = false;
                return;
            }
            at_ += n;
            bytes.remove_prefix(n);
        }
    }

    // True when every byte matched and the text's encoding has no more.
    bool matched() const {
        if (!same_) return false;
        if (own_) return at_ == own_->size();
        if (ascii_) return next_ == text_.size();
        return at_ == encoded_.size() && next_ >= text_.size();
    }

private:
    static constexpr std::size_t STRETCH = 65536;  // code points encoded at a time
    const CompactText& text_;
    const std::optional<std::string_view> own_;
    const bool ascii_;
    std::string encoded_;
    std::size_t next_ = 0;  // the first code point not encoded (or compared) yet
    std::size_t at_ = 0;    // bytes of `own_` or `encoded_` matched
    bool same_ = true;
};

// Whether the bytes handed to it a window at a time, in order, are
// `expected`.
class BytesMatch {
public:
    explicit BytesMatch(std::string_view expected) : expected_(expected) {}

    void operator()(std::string_view bytes) {
        if (!same_) return;
        same_ = bytes.size() <= expected_.size() - at_ && expected_.substr(at_, bytes.size()) == bytes;
        at_ += bytes.size();
    }
    bool matched() const { return same_ && at_ == expected_.size(); }

private:
    std::string_view expected_;
    std::size_t at_ = 0;
    bool same_ = true;
};

// The comparison of the re-read archive with what was meant to be written.
// The mission bytes read back are compared with the encoding of the text
// that was written as they are decoded, none of them kept: equal bytes are
// the current text, whose parse is the current document, so only other bytes
// are read whole again, decoded and parsed (bytes that are not UTF-8 are
// refused by that read, and a parse failure is reported as such). The bytes
// of every other member are compared as they are decoded too, each with the
// output's member in its place (the n-th of the other members with the
// n-th), but those of a name the archive repeats, which are kept and
// compared whole.
void verify(const std::filesystem::path& written, const CompactText& mission_text, bool ascii,
            const detail::Snapshot& snapshot, const archive::MissionArchive& source,
            std::span<const archive::ArchiveMember> output) {
    const char* const failed = "Saved archive verification failed";
    EncodingMatch match(mission_text, ascii);
    std::vector<const archive::ArchiveMember*> expected;
    for (const archive::ArchiveMember& m : output) {
        if (m.name != archive::MISSION_MEMBER_NAME) expected.push_back(&m);
    }
    // One for each other member read back that has one in the output, made
    // before the load so that none moves while it is fed.
    std::vector<BytesMatch> others;
    others.reserve(expected.size());
    const archive::MemberSinks sinks = [&](std::size_t, const Text& name) -> archive::MemberSink {
        if (name == archive::MISSION_MEMBER_NAME) return [&](std::string_view bytes) { match(bytes); };
        if (others.size() == expected.size()) return {};
        BytesMatch& other = others.emplace_back(expected[others.size()]->data);
        return [&other](std::string_view bytes) { other(bytes); };
    };
    const auto reread = archive::MissionArchive::load_passing_members(written, sinks, archive::DEFAULT_LIMITS);
    if (!match.matched()) {
        (void)lua::parse_document(archive::MissionArchive::load(written, archive::DEFAULT_LIMITS)->mission_text(),
                                  "mission");
        refuse<EditorError>(failed);
    }
    if (reread->comment() != source.comment()) refuse<EditorError>(failed);
    // The names the archive repeats: their members kept their bytes.
    std::unordered_map<Text, std::size_t> uses;
    for (const archive::ArchiveMember& m : reread->members()) ++uses[m.name];
    const std::vector<const archive::ArchiveMember*> got = reread->opaque_members();
    if (got.size() < expected.size()) refuse<EditorError>(failed);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const bool same_bytes = uses[got[i]->name] > 1 ? got[i]->data == expected[i]->data : others[i].matched();
        if (!same_bytes || !got[i]->same_but_data(*expected[i])) refuse<EditorError>(failed);
    }
    if (got.size() != expected.size()) refuse<EditorError>(failed);
    // A pending text was encoded once for the output; its bytes there are
    // the ones compared. Bytes read back were found equal to those of the
    // output's member in their place just above, so those stand for them.
    for (const auto& [name, pending] : snapshot.members) {
        const archive::ArchiveMember* m = reread->member(name);
        if (m == nullptr) refuse<EditorError>(failed);
        const std::size_t place = static_cast<std::size_t>(std::find(got.begin(), got.end(), m) - got.begin());
        const std::string& read = uses[name] > 1 || place == got.size() ? m->data : expected[place]->data;
        const auto written =
            std::find_if(output.begin(), output.end(),
                         [&wanted = name](const archive::ArchiveMember& o) { return o.name == wanted; });
        if (written != output.end() ? read != written->data : read != pending->to_bytes()) {
            refuse<EditorError>(failed);
        }
    }
}

}  // namespace

fs::path Editor::save_as(const fs::path& path, bool overwrite) {
    std::optional<fs::path> temporary;  // while the file bears its temporary name
    std::vector<fs::path> leftovers;
    std::vector<fs::path> incomplete_backups;
    std::optional<fs::path> kept_backup;
    try {
        const fs::path destination = check_destination(path);
        const std::optional<platform::FileStatus> before = platform::examine(destination);
        if (before && !overwrite) {
            refuse<EditorError>("Destination exists; explicit overwrite confirmation is required");
        }

        const detail::Snapshot snapshot = head();
        // Without pending texts the archive's own member list is written as
        // it is, which spares a copy of every attachment.
        std::vector<archive::ArchiveMember> replaced;
        std::span<const archive::ArchiveMember> output = archive().members();
        if (!snapshot.members.empty()) {
            replaced = detail::output_members(*this, /*mission_bytes=*/false);
            output = replaced;
        }

        // The published file gets the access a user expects: a replaced
        // file keeps its own, a new one gets what the creation mask gives a
        // new file. The temporary file stays owner-only while it is written
        // and takes these bits only once it holds the whole archive.
        const std::uint32_t permissions =
            before ? (before->permissions & 0777) : platform::new_file_permissions();

        platform::TemporaryFile created = platform::create_temporary(destination.parent_path());
        temporary = created.path;
        const CompactText& mission_text = snapshot.text();
        const text::Utf8Size utf8 = mission_text.utf8_size();
        if (!utf8.encodable) throw text::EncodeError("text is not encodable as UTF-8");
        const bool ascii = utf8.bytes == mission_text.size();
        {
            // The writer takes the text as it is held: a text that is its
            // own UTF-8 is written from where it lies, one held in pieces is
            // compressed piece by piece; neither is encoded into a copy as
            // large as its bytes.
            archive::PlatformFile out(created.file);
            archive::write_miz_counted(out, mission_text, utf8, output, archive().comment());
            out.flush();
        }
        created.file.set_permissions(permissions);
        created.file.sync();
        created.file.close();

        verify(*temporary, mission_text, ascii, snapshot, archive(), output);

        check_destination(path);

        std::optional<fs::path> leftover;
        if (before) {
            const std::optional<platform::FileStatus> now = platform::examine(destination);
            if (!now || !same_status(*now, *before)) {
                refuse<EditorError>("Destination changed during save; retry after checking it");
            }
            fs::path backup = destination;
            backup += ".";
            backup += platform::uuid4_hex();
            backup += ".bak";
            {
                platform::File copy = platform::create_exclusive(backup);
                try {
                    platform::File original = platform::open_read(destination);
                    platform::copy_bytes(original, copy);
                    copy.sync();
                    copy.close();
                } catch (...) {
                    copy = platform::File();  // closed before removal (needed on Windows)
                    if (auto left = detail::discard(backup)) incomplete_backups.push_back(*left);
                    throw;
                }
            }
            kept_backup = backup;
            last_backup_path = backup;

            check_destination(path);
            const std::optional<platform::FileStatus> again = platform::examine(destination);
            if (!again || !same_status(*again, *before)) {
                refuse<EditorError>("Destination changed while backing up; replacement cancelled");
            }
            platform::replace(*temporary, destination);
            temporary.reset();
        } else if (!detail::uses_link_publication()) {
            platform::rename_new(*temporary, destination);
            temporary.reset();
        } else {
            platform::hard_link(*temporary, destination);
            // Published: the save has succeeded whatever happens to the
            // temporary name now.
            const fs::path name = *temporary;
            temporary.reset();
            leftover = detail::discard(name);
        }

        mark_saved(snapshot);
        last_saved_path = destination;
        last_save_leftovers.clear();
        if (leftover) last_save_leftovers.push_back(*leftover);
        return destination;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (temporary) {
            if (auto left = detail::discard(*temporary)) leftovers.push_back(*left);
        }
        std::rethrow_exception(detail::save_failure(error, leftovers, kept_backup, incomplete_backups));
    }
}

}  // namespace quorvane::editor
