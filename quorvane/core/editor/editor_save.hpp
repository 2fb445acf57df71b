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

#include "quorvane/core/editor/editor_base.hpp"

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
    // the save does), it nests that fault.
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

}  // namespace quorvane::editor
