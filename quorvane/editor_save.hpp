// The verified save of an open mission (`Editor::save_as`, declared with the
// editor) and the refusal it raises when the operating system stops it.
//
// A save writes the archive to an exclusive owner-only temporary file beside
// the destination, syncs it, reads it back in full and compares it with what
// was meant to be written, and only then publishes it: a new destination by
// a hard link (a rename on Windows), an existing one after a kept backup by
// an atomic replace. The source file is never written, nor any path that
// leads to it. Before publication the temporary file takes the permission
// bits the user expects: those of the file it replaces (read, write and
// execute only), or for a new file 0666 less the process's creation mask.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "quorvane/editor_base.hpp"

namespace quorvane::editor {

// A save stopped by an operating-system fault.
//
// It is an EditorError, so every handler of the editor's refusals catches it,
// and it carries the fault: its kind as the fault's error code (it compares
// equal to the std::errc constants, so `e.error_code() ==
// std::errc::no_space_on_device` tests for a full disk on every system), the
// error number, the description, the
// first and second file name and the Windows error code. The original fault
// (a std::system_error) is nested in it: `std::rethrow_if_nested(e)` raises
// it again for a handler of std::system_error.
//
// It does not also derive from std::system_error: both bases derive from
// std::exception, and a type with two std::exception bases escapes every
// `catch (const std::exception&)`, which would let a save failure through
// the handlers of the window's jobs.
//
// Its text is the message alone, with no error number in front.
class SaveIOError : public EditorError, public std::nested_exception {
public:
    // Copies the fault's details. Built inside the handler of the fault (as
    // `_save_failure` does), it nests that fault.
    SaveIOError(const std::string& message, const std::system_error& fault);

    const std::error_code& error_code() const noexcept { return error_code_; }
    int errnum() const noexcept { return errnum_; }
    const std::string& strerror() const noexcept { return strerror_; }
    const std::optional<std::filesystem::path>& filename() const noexcept { return filename_; }
    const std::optional<std::filesystem::path>& filename2() const noexcept { return filename2_; }
    int winerror() const noexcept { return winerror_; }

private:
    std::error_code error_code_;
    int errnum_ = 0;
    std::string strerror_;
    std::optional<std::filesystem::path> filename_;
    std::optional<std::filesystem::path> filename2_;
    int winerror_ = 0;
};

// The refusal a failed save raises for `error` (the fault that stopped it),
// with the notes on the files that remain: temporary files that could not be
// removed, incomplete backups that could not be removed, and the complete
// backup that holds the destination's previous bytes. The result nests
// `error` as its cause (except when `error` is returned unchanged).
std::exception_ptr _save_failure(std::exception_ptr error,
                                 const std::vector<std::filesystem::path>& leftovers,
                                 const std::optional<std::filesystem::path>& kept_backup,
                                 const std::vector<std::filesystem::path>& incomplete_backups);

// The operating-system fault behind an archive error raised by a failed file
// read, else `error` unchanged.
std::exception_ptr _root_cause(std::exception_ptr error);

// Removes a file. No value when it is gone or was already gone; the path when
// it is still on disk.
std::optional<std::filesystem::path> _discard(const std::filesystem::path& path);

// The kind of an operating-system fault, as SaveIOError carries it: the
// portable condition (errno values) that `std::errc` constants compare with.
std::error_condition _save_fault_type(const std::error_code& fault);

}  // namespace quorvane::editor
