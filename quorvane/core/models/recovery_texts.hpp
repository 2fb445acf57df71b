// The window's texts of recovery copies and its readings of the English
// refusals of the settings and recovery stores, with the local-time display
// of a copy's UTC stamp. Pure functions with no toolkit: the recovery host and
// its dialog show what they return.
//
// A reading is the Japanese sentence of the first row of RECOVERY_REASONS
// whose substring occurs in the English text (cut to 600 characters),
// followed by "（原文: ", that text and "）"; a text no row knows reads
// "理由（原文: ", the text and "）".
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <initializer_list>
#include <utility>

namespace quorvane::recovery_texts {

// How much of an English refusal a reading quotes, in characters.
inline constexpr std::size_t REASON_CHARS = 600;

struct KeyedText {
    std::string_view key;
    std::string_view text;
};

// The window's recovery texts by key; "{reason}", "{count}", "{saved}" and
// "{name}" are filled in by `format`.
inline constexpr std::array<KeyedText, 30> RECOVERY_TEXT = {{
    {"menu", "復旧ファイル…"},
    {"dialog_title", "復旧ファイル"},
    {"intro", "前回の終了時に残った未保存の編集です。自動では復旧しません。「復旧して開く」を選んだものだけを、未保存のミッションとして開きます。原本へは上書きできません。"},
    {"col_source", "元のファイル"},
    {"col_saved", "保存時刻"},
    {"col_members", "編集した部材"},
    {"col_state", "状態"},
    {"ready", "復旧できます"},
    {"unusable", "利用できません"},
    {"restore", "復旧して開く"},
    {"discard", "破棄…"},
    {"later", "後で"},
    {"problem", "この復旧ファイルは利用できません: {reason}"},
    {"discard_title", "復旧ファイルを破棄"},
    {"discard_question", "選んだ復旧ファイルを完全に削除します。元に戻せません。\n破棄しますか？（既定は「いいえ」）"},
    {"discard_done", "復旧ファイルを削除しました。"},
    {"discard_failed", "復旧ファイルを削除できませんでした: {reason}"},
    {"discarding", "復旧ファイルを削除しています…"},
    {"none", "復旧ファイルはありません。"},
    {"found", "復旧ファイルが {count} 件あります。「ファイル › 復旧ファイル…」からいつでも確認できます。"},
    {"listing", "復旧ファイルを確認しています…"},
    {"restoring", "復旧ファイルを読み込んでいます…"},
    {"restored", "復旧しました（{saved} 保存の未保存の編集）。原本へは上書きできません。別名で保存してください。"},
    {"note", "復旧した未保存の編集: 原本 {name}（{saved} 保存）。原本へは上書きできません。"},
    {"refused", "復旧できませんでした: {reason}"},
    {"failed_title", "復旧できませんでした"},
    {"write_failed", "復旧コピーを保存できませんでした: {reason}。編集内容は画面にあります。別名で保存してください。"},
    {"folder_problem", "復旧コピーは保存しません（{reason}）。"},
    {"unavailable", "復旧ファイルは利用できません。"},
    {"busy", "別の処理が終わってから操作してください。"},
}};

// One known refusal: a case-sensitive substring of the English text and its
// Japanese reading; the first row that occurs wins.
struct ReasonReading {
    std::string_view needle;
    std::string_view reading;
};

inline constexpr std::array<ReasonReading, 18> RECOVERY_REASONS = {{
    {"damaged or unreadable", "復旧ファイルが壊れているか、読み取れません"},
    {"checksum does not match", "復旧データのチェックサムが一致しません（破損の疑い）"},
    {"no longer at the recorded location", "原本が記録された場所にありません"},
    {"changed after this recovery was written", "原本が復旧ファイルの作成後に変わったため、復旧を中止しました"},
    {"can no longer be opened", "原本を開けませんでした"},
    {"do not apply to the original", "復旧した編集を原本に適用できません"},
    {"not a Quorvane recovery file", "Quorvane の復旧ファイルではありません"},
    {"unsupported schema version", "未対応の復旧ファイル形式です"},
    {"size limit", "サイズ上限を超えています"},
    {"not a regular", "通常のファイルではありません"},
    {"not writable", "復旧フォルダーに書き込めません"},
    {"cannot be created", "復旧フォルダーを作成できません"},
    {"cannot be listed", "復旧フォルダーの中身を一覧できません"},
    {"link to a folder that does not exist", "復旧フォルダーのリンク先のフォルダーが存在しません"},
    {"inside the project folder", "プロジェクトのフォルダー内には保存しません"},
    {"cloud-synchronised", "クラウド同期の場所にあるため、復旧コピーを保存しません"},
    {"OneDrive", "OneDrive 内のため、復旧コピーを保存しません"},
    {"next to the original mission", "原本と同じフォルダーには保存しません"},
}};

// The text of a key; refuses an unknown key with std::out_of_range.
std::string_view recovery_text(std::string_view key);

// The text of a key with each "{name}" placeholder replaced by its value.
std::string format(std::string_view key, std::initializer_list<std::pair<std::string_view, std::string>> values);

// The English reason of an error: its `reason` for the settings and recovery
// refusals, else its text; cut to 600 characters.
std::string _reason_text(const std::exception& error);

// The Japanese reading of an English refusal text (cut to 600 characters).
std::string _recovery_problem_text(std::string_view reason);

// The name the window shows for a copy's original: its last path part, or
// "—" when there is none.
std::string source_name(const std::filesystem::path& source_path);

// A stamp YYYY-MM-DDTHH:MM:SSZ read as UTC and shown in local time as
// YYYY-MM-DD HH:MM; any other text as it is, and an empty one as "—".
std::string _local_time(std::string_view created_utc);

}  // namespace quorvane::recovery_texts
