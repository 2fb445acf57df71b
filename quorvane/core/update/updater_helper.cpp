// The update helper's groundwork: processes, the workspace, its log and
// result, and the helper's command line.
#include "quorvane/core/update/updater_helper.hpp"

#include <fstream>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::updater {

namespace {

fs::path path_from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace

HelperArguments parse_helper_arguments(const std::vector<std::string>& arguments) {
    HelperArguments out;
    std::size_t i = !arguments.empty() && arguments[0] == "--apply-update" ? 1 : 0;
    for (; i < arguments.size(); i += 2) {
        const std::string& flag = arguments[i];
        const bool known = flag == "--target" || flag == "--stage" || flag == "--expect-version" ||
                           flag == "--from-version" || flag == "--wait-pid";
        if (!known || i + 1 >= arguments.size()) {
            out.problems.push_back("unexpected argument " + quoted::quote_text(flag));
            break;
        }
        const std::string& value = arguments[i + 1];
        if (flag == "--target") {
            out.target = path_from_utf8(value);
        } else if (flag == "--stage") {
            out.stage = path_from_utf8(value);
        } else if (flag == "--expect-version") {
            out.expect_version = value;
        } else if (flag == "--from-version") {
            out.from_version = value;
        } else {
            std::int64_t pid = 0;
            bool digits = !value.empty() && value.size() <= 18;
            for (std::size_t k = 0; k < value.size() && digits; ++k) {
                const char c = value[k];
                if (k == 0 && (c == '-' || c == '+') && value.size() > 1) continue;
                digits = c >= '0' && c <= '9';
            }
            if (digits) {
                for (const char c : value) {
                    if (c >= '0' && c <= '9') pid = pid * 10 + (c - '0');
                }
                if (value[0] == '-') pid = -pid;
                out.wait_pid = pid;
            } else {
                out.problems.push_back("wait pid is not a number");
            }
        }
    }
    if (!out.target || !out.stage || !version_key(out.expect_version)) {
        out.problems.push_back("target, stage and expected version are required");
    }
    return out;
}

platform::EnvironmentList child_environment(const platform::EnvironmentList& environment) { return environment; }

std::int64_t start_helper(const StagedUpdate& staged, const fs::path& target, std::int64_t wait_pid) {
    const fs::path helper = staged.app_dir / std::string(EXE_NAME);
    const std::optional<platform::FileStatus> status = platform::examine(helper);
    if (!status || status->kind != platform::FileKind::regular) {
        throw UpdateError("helper missing: " + text::to_utf8(platform::path_text(helper)),
                          "更新ファイルの中身が想定と違います。");
    }
    const auto text_of = [](const fs::path& p) { return text::to_utf8(platform::path_text(p)); };
    return platform::start_detached(platform::DetachedStart{
        helper,
        {"--apply-update", "--target", text_of(target), "--stage", text_of(staged.root), "--expect-version",
         staged.version, "--from-version", std::string(VERSION), "--wait-pid",
         std::to_string(wait_pid != 0 ? wait_pid : platform::process_id())},
        staged.root,
        child_environment()});
}

std::int64_t relaunch(const fs::path& target) {
    return platform::start_detached(
        platform::DetachedStart{target / std::string(EXE_NAME), {}, target, child_environment()});
}

bool wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) { return platform::wait_for_exit(pid, timeout); }

bool process_alive(std::int64_t pid) {
    return pid != 0 && pid != platform::process_id() && !platform::wait_for_exit(pid, std::chrono::milliseconds(0));
}

fs::path workspace(const settings::Environment& environment) {
    return settings::default_data_folder(environment) / std::string(WORKSPACE);
}

void log(std::string_view message, const settings::Environment& environment) noexcept {
    try {
        const fs::path folder = workspace(environment);
        platform::create_folders_owner_only(folder);
        const fs::path file = folder / std::string(LOG_NAME);
        const std::optional<platform::FileStatus> status = platform::examine(file);
        if (status && status->kind != platform::FileKind::regular) return;  // not ours to write
        if (status && status->size > MAX_LOG_BYTES) {
            platform::replace(file, folder / (std::string(LOG_NAME) + ".1"));
        }
        Text line = text::from_utf8(format_utc(Clock::now()) + " " + std::string(message));
        for (char32_t& c : line) {
            if (c == U'\r' || c == U'\n') c = U' ';
        }
        if (line.size() > MAX_LOG_LINE_CHARS) line.resize(MAX_LOG_LINE_CHARS);
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << text::to_utf8(line) << '\n';
    } catch (...) {
        // Logging never raises.
    }
}

void write_result(const nlohmann::json& document, const settings::Environment& environment) {
    const fs::path folder = workspace(environment);
    platform::create_folders_owner_only(folder);
    _write_json(folder / std::string(RESULT_NAME), document);
}

std::optional<nlohmann::json> take_result(const settings::Environment& environment) {
    try {
        const fs::path folder = workspace(environment);
        const fs::path file = folder / std::string(RESULT_NAME);
        std::optional<nlohmann::json> result = _read_json(file);
        if (!result) return std::nullopt;
        platform::replace(file, folder / (std::string(RESULT_NAME) + ".seen"));
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quorvane::updater
