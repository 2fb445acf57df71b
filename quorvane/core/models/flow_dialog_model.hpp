// The window-free half of the main window's flow dialogs (group delete, zone
// delete, unit remove, unit add, unit rename, start move, trigger message
// text) and of the group operations that open them: their Japanese texts,
// the labels of the places a typed ID reference was found, the lines a
// deletion preview gives, the names line of a delete dialog, the count rule
// of a unit addition and the plain text of a stored number.
//
// The lines carry counts only, never mission text. Nothing here touches the
// toolkit or an Editor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::flow_dialog {

using form_dialog::TextParams;

// A Japanese text table: key to text.
struct TextRow {
    std::string_view key;
    std::string_view text;
};

// The discard question of a changed dialog.
inline constexpr std::array<TextRow, 2> DIALOG_TEXT = {{
    {"discard_title", "未適用の入力を破棄しますか"},
    {"discard", "適用していない入力があります。閉じると破棄されます。（既定は「キャンセル」）"},
}};

// Group delete, unit add and remove: the dialogs' texts and the hosts'.
inline constexpr auto CRUD_TEXT = std::to_array<TextRow>({
    {"delete_title", "グループを削除"},
    {"delete_apply", "削除を実行"},
    {"delete_heading", "{groups} 件のグループ（ユニット {units} 件）を削除します。"},
    {"delete_names", "対象: {names}"},
    {"delete_more", "ほか {count} 件"},
    {"ok", "削除できます。"},
    {"name_ack", "参照が残ることを確認しました（スクリプトの内容は変更されません）"},
    {"refusal_heading", "削除できない理由:"},
    {"id_heading", "削除を妨げる ID 参照（自動では変更しません。参照元を先に整理してください）:"},
    {"name_heading", "スクリプト・名前の参照が残ります（内容は変更しません）:"},
    {"name_unresolved", "辞書で解決できない名前: {count} 件"},
    {"name_unscanned", "読み取れなかったファイル: {count} 件（参照の有無を確認できません）"},
    {"informational", "通常の文章などに名前が含まれています（削除を妨げません）: {count} 件"},
    {"unit_remove_title", "ユニットを削除"},
    {"unit_remove_apply", "削除を実行"},
    {"unit_remove_pick", "削除するユニットを選んでください（複数選択できます）。"},
    {"unit_remove_refused", "削除できません: {reason}"},
    {"unit_remove_count", "削除するユニット: {count} 件"},
    {"unit_remove_moves_group", "先頭のユニットを削除するため、グループの位置を次のユニットの位置に移します（同じ履歴）。"},
    {"unit_remove_moves_point",
     "先頭のユニットを削除するため、グループの位置と経路点 1 を次のユニットの位置に移します（同じ履歴）。"},
    {"unit_remove_rewrites_times",
     "経路点 1 が移るため、保存済みの時刻（ETA）{times} 件と速度 {speeds} 件を ETA の規則で計算し直して書き換えます（同じ履歴）。"},
    {"unit_add_title", "ユニットを追加"},
    {"unit_add_apply", "追加を実行"},
    {"unit_add_count", "追加する数（1〜{max}）"},
    {"delete_hint", "削除前に参照を検査します。ID で参照されているグループは削除できません。"},
    {"delete_select", "グループを選んでください。"},
    {"delete_unavailable", "削除を確認できません: {reason}"},
    {"busy", "別の処理が終わってから操作してください。"},
    {"stale", "ミッションが開いてから変わったため適用しません。閉じてから開き直してください。"},
    {"refused", "適用できませんでした: {reason}"},
    {"deleted", "{count} 件のグループを削除しました（1 回の履歴）。"},
    {"deleted_ack", "{count} 件のグループを削除しました（1 回の履歴）。スクリプト・名前の参照は変更していません。"},
    {"unit_remove_hint", "選ぶと、削除前に参照を検査します。"},
    {"unit_remove_select_one", "ユニットの削除は、グループを 1 つだけ選んでから行えます。"},
    {"unit_remove_single", "このグループはユニットが 1 つだけのため、削除できません。"},
    {"unit_removed", "{count} 件のユニットを削除しました（1 回の履歴）。"},
    {"unit_add_hint", "最後のユニットを複製し、新しい ID・名前・既定の位置を割り当てます（1 回の履歴）。"},
    {"unit_add_refused", "追加できません: {reason}"},
    {"unit_add_select_one", "ユニットの追加は、グループを 1 つだけ選んでから行えます。"},
    {"unit_add_unavailable", "このグループでは追加を確認できません。"},
    {"count_invalid", "1〜{max} の整数を入力してください。"},
    {"unit_added", "{count} 件のユニットを追加しました（1 回の履歴）。"},
});

// The zone tab's actions and their reasons, and the zone delete dialog.
inline constexpr auto ZONE_TEXT = std::to_array<TextRow>({
    {"add", "ゾーンを追加…"},
    {"rename", "改名…"},
    {"vertex", "頂点を編集…"},
    {"delete", "ゾーンを削除…"},
    {"add_action", "ゾーンを追加"},
    {"rename_action", "ゾーンの改名"},
    {"vertex_action", "頂点の編集"},
    {"delete_action", "ゾーンの削除"},
    {"pick", "ゾーンを選んでください。"},
    {"no_editor", "ミッションを開いてから操作してください。"},
    {"busy", "別の処理が終わってから操作してください。"},
    {"stale", "ミッションが開いてから変わったため適用しません。閉じてから開き直してください。"},
    {"added", "ゾーン「{name}」を追加しました（1 回の履歴）。"},
    {"renamed", "ゾーン名を変更しました（1 回の履歴）。参照先のスクリプトは変更していません。"},
    {"vertex_done", "頂点を変更しました（1 回の履歴）。"},
    {"deleted", "{count} 件のゾーンを削除しました（1 回の履歴）。"},
    {"deleted_ack", "{count} 件のゾーンを削除しました（1 回の履歴）。スクリプト・名前の参照は変更していません。"},
    {"reason", "{action}できません: {reason}"},
    {"delete_unavailable", "削除を確認できません: {reason}"},
    {"delete_title", "ゾーンを削除"},
    {"delete_apply", "削除を実行"},
    {"delete_heading", "{count} 件のゾーンを削除します。"},
    {"delete_names", "対象: {names}"},
    {"delete_ok", "削除できます。"},
});

// The unit rename.
inline constexpr auto UNIT_TEXT = std::to_array<TextRow>({
    {"title", "ユニット名を変更"},
    {"apply", "名前を変更"},
    {"heading", " — 対象ユニットを選び、新しい名前を入力します。"},
    {"unit_label", "ユニット（キー · 現在の名前）"},
    {"unnamed", "（名前なし）"},
    {"name_label", "新しい名前"},
    {"note", "スクリプト内の参照も確認します。参照が残る場合は確認を求め、「いいえ」なら変更しません。"},
    {"pick", "ユニットを選んでください。"},
    {"select_one", "ユニット名の変更は、グループを 1 つだけ選んでから行えます。"},
    {"units_missing", "このグループにはユニットが見つかりません。"},
});

// The start move.
inline constexpr auto START_TEXT = std::to_array<TextRow>({
    {"title", "開始位置の移動"},
    {"apply", "移動を適用"},
    {"x", "X（m）"},
    {"y", "Y（m）"},
    {"alt", "高度（m・空欄なら変更しない）"},
    {"hint", "グループ原点・全ユニット・経路点 1 を一括で移動します（1 回の履歴）。編隊の相対位置は保持します。"},
    {"alt_locked",
     "高度は、全ユニットの高度が開始点の高度と同じ場合だけ変更できます。このグループでは高度欄を変更できず、移動でも高度は変えません。"},
    {"warning",
     "方位（heading・psi）が現在の第 1 区間の方位とも一致しないため、移動では変更しません。移動後は経路と食い違う可能性があります。"},
    {"eta", "ETA の値・ETA ロック・start_time は再計算しません。後続の経路点は保存済みの ETA を保持します。"},
    {"select_one", "開始位置の移動は、航空機・ヘリコプターのグループを 1 つだけ選んでから行えます。"},
    {"not_aircraft", "開始位置の移動は航空機・ヘリコプターのグループだけに対応しています。"},
    {"reason", "開始位置は移動できません: {reason}"},
    {"unknown", "開始位置を確認できません: {reason}"},
    {"busy", "別の処理が終わってから操作してください。"},
    {"stale", "ミッションが開いてから変わったため適用しません。入力値は保持しています。閉じてから開き直してください。"},
    {"input", "入力を確認してください: {reason}"},
    {"moved", "開始位置を移動しました（{name}、1 回の履歴）。"},
    {"noop", "開始位置に変更はありませんでした。ミッション・履歴・やり直しはそのままです。"},
});

// The trigger message text dialog.
inline constexpr auto TRIGGER_TEXT = std::to_array<TextRow>({
    {"edit_title", "トリガーの文言を編集"},
    {"edit_apply", "適用"},
    {"edit_heading", "ロケール {locale} ／ トリガー {rule} ／ アクション {action}（{predicate}）"},
    {"edit_hint", "辞書の文言を変えます。トリガーの設定と trig は変わりません。Enter で改行、Ctrl+Enter で適用します。"},
});

// The label of each place a typed ID reference was found.
inline constexpr std::array<std::pair<crud::Location, std::string_view>, 12> CRUD_LOCATION_LABELS = {{
    {crud::Location::trigger_rule, "トリガーの条件・アクション（ID 指定）"},
    {crud::Location::compiled_trig, "生成済みトリガーコード内の ID 指定"},
    {crud::Location::compiled_unknown, "生成済みトリガーコード内の型不明の数値（安全のため参照扱い）"},
    {crud::Location::task, "タスク（ID 指定）"},
    {crud::Location::link, "航路点・ユニットのリンク（ID 指定）"},
    {crud::Location::zone_link, "トリガーゾーンのリンク"},
    {crud::Location::embarking, "搭乗・降車・配備の指定"},
    {crud::Location::warehouse, "倉庫（母艦・FARP）"},
    {crud::Location::datalink, "データリンクのメンバー"},
    {crud::Location::supercarrier, "空母の航空団"},
    {crud::Location::other, "その他の ID 指定"},
    {crud::Location::unclassified, "種別を判定できない ID 指定"},
}};

// The most names a delete dialog lists.
inline constexpr std::size_t DELETE_NAMES_SHOWN = 8;

// The text of `key` in one of the tables above, filled when parameters are
// given; ValueError for an unknown key.
template <std::size_t N>
std::string text_of(const std::array<TextRow, N>& table, std::string_view key, const TextParams& params = {}) {
    for (const TextRow& row : table)
        if (row.key == key) return params.empty() ? std::string(row.text) : form_dialog::fill_text(row.text, params);
    throw ValueError("unknown text key: " + std::string(key));
}

// The label of a location; a location not in the table is labelled as
// `other`.
std::string_view location_label(crud::Location location);

// The refusal lines of a preview: none without refusals, else the heading and
// "・" with the group-and-unit reading of each refusal.
std::vector<std::string> refusal_lines(const crud::DeletePreview& preview);
// The lines a unit removal's preview adds when the group's position (and
// route point 1, with the times and speeds rewritten after it) follows the
// new first unit; none otherwise.
std::vector<std::string> follow_lines(const crud::DeletePreview& preview);

// The reference lines of a preview: the typed ID references by location, the
// blocking name references by kind (sums, kinds in code-point order of their
// names), the unresolved names and unread members, then the count of names
// found in ordinary text.
std::vector<std::string> reference_lines(const crud::DeletePreview& preview);

// The lines under a delete dialog's names: refusals, then references; the
// single `ok` line when there are none and the preview is deletable.
// `ok_line` is the dialog's own text for that case.
std::vector<std::string> preview_lines(const crud::DeletePreview& preview, std::string_view ok_line);

// "対象: " and the first 8 names joined by "、", then "ほか {count} 件"
// directly after when there are more.
std::string delete_names(std::span<const std::string> names);

// The count of a unit addition: the trimmed text read as a whole decimal
// number; a text that is not one counts as 0.
std::int64_t unit_add_count(std::string_view text);

// The text of a stored number in a number entry: empty without a value, else
// the exact decimal in positional notation, trailing zeros as stored.
std::string _plain(const std::optional<decimal::Decimal>& value);

// Lines joined with line feeds.
std::string joined_lines(std::span<const std::string> lines);

}  // namespace quorvane::flow_dialog
