// The window's Japanese readings of the core's English refusals and of the
// reasons its operations card shows, and the question it asks after a rename
// was refused because a name is still used elsewhere. Pure functions over their arguments and the tables below, with
// no toolkit: the window shows what they return.
//
// A reading is the Japanese sentence, "（原文: ", the first 300 characters of
// the English message and "）". Three readings chain: the zone reading tries
// its table, then hands over to the group and unit reading, which tries its
// own, then hands over to the core reading. The reading of a group's radio
// and copy reasons has its own table. A message that no table knows (an
// English text not listed, or a text that is already Japanese) comes back
// unchanged and uncut.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::gui {

// One known refusal: a case-sensitive substring of the English message and
// its Japanese reading. In a table the first needle that occurs wins.
struct RefusalReading {
    std::string_view needle;
    std::string_view reading;
};

// How much of the English message a reading quotes, in characters.
inline constexpr std::size_t ORIGINAL_CHARS = 300;

namespace detail {

// Name, number and start-move refusals.
inline constexpr std::array<RefusalReading, 9> CORE_REFUSALS = {{
    {"enter a finite decimal number", "数値は有限の 10 進数で入力してください"},
    {"Name must be 1–120 characters", "名前は 1〜120 文字で、制御文字を含めないでください"},
    {"Group name is already in use", "同じ名前のグループが既にあります"},
    {"Name is already used by a group", "同じ名前のグループが既にあります"},
    {"Unit name is already in use", "同じ名前のユニットが既にあります"},
    {"altitude moves only when every unit altitude", "高度は、全ユニットの高度が開始点の高度と同じ場合だけ変更できます"},
    {"Start altitude: must be within", "開始高度は 0〜30000 m の範囲で入力してください"},
    {"would coincide with route point 2", "新しい開始位置が経路点 2 と一致するため、向きを決められません"},
    {"start offset must be within", "開始位置の移動量が各軸の許容範囲を超えています"},
}};

}  // namespace detail

// Group delete and unit add and remove refusals.
inline constexpr std::array<RefusalReading, 28> CRUD_REFUSALS = {{
    {"Stale plan", "ミッションが開いてから変わったため適用しません"},
    {"the next unit has no numeric position",
     "先頭のユニットは削除できません（次のユニットに数値の位置がなく、グループの位置を移せません）"},
    {"cannot follow the next unit (a linked start)",
     "先頭のユニットは削除できません（経路点 1 がリンクされた開始位置のため、次のユニットの位置に移せません。移せないとグループを"
     "移動できなくなります）"},
    {"cannot follow the next unit (drawn route spans)",
     "先頭のユニットは削除できません（経路に区間（spans）が描かれているため、経路点 1 を次のユニットの位置に移せません。移せない"
     "とグループを移動できなくなります）"},
    {"cannot follow the next unit (stored route times",
     "先頭のユニットは削除できません（経路点 1 を次のユニットの位置に移すと、保存済みの時刻（ETA）を規則どおりに計算し直せません。"
     "移せないとグループを移動できなくなります）"},
    {"Aircraft units need callsign", "航空機ユニットは呼出符号・機番の割り当てを実装していないため追加できません"},
    {"Ship units need carrier warehouse", "艦艇ユニットは母艦の倉庫登録を実装していないため追加できません"},
    {"Helipad and FARP statics", "ヘリパッド・FARP の静的物体は追加できません"},
    {"Localized group names require", "辞書で保存された名前のグループには、ユニットを追加できません"},
    {"The last unit has link", "最後のユニットにリンク・データリンク・飛行場の項目があるため複製できません"},
    {"The last unit carries ID references", "最後のユニットに ID 参照があるため複製できません"},
    {"The last unit carries script", "最後のユニットにスクリプト項目があるため複製できません"},
    {"The last unit has a warehouse", "最後のユニットに倉庫登録があるため複製できません"},
    {"The last unit has no numeric position", "最後のユニットに位置情報がないため複製できません"},
    {"The group position is missing", "グループの位置がないため既定の配置を計算できません"},
    {"The group has no unit", "複製元のユニットがありません"},
    {"Every unit cannot be removed", "すべてのユニットは削除できません（グループには 1 つ以上必要です）"},
    {"Unit keys must be integers", "ユニットの指定が正しくありません"},
    {"Select at least one unit", "ユニットを 1 つ以上選んでください"},
    {"Unit list", "ユニット一覧が通常の番号付き配列ではないため変更できません"},
    {"Group list", "グループ一覧が通常の番号付き配列ではないため削除できません"},
    {"Existing group IDs are missing", "グループ ID が欠落・不正・重複しているため、参照先を特定できません"},
    {"Existing unit IDs are missing", "ユニット ID が欠落・不正・重複しているため、参照先を特定できません"},
    {"Compiled trigger code is present", "トリガーのコードがあり、ID 参照を確認できません"},
    {"warehouses member could not be parsed", "倉庫の定義を解析できず、ID 参照を確認できません"},
    {"Add refused: an existing reference", "既存の参照が、新しいユニットに割り当てる ID を指しているため追加できません"},
    {"Delete refused: typed ID references", "削除を妨げる ID 参照が残っています（自動では変更しません）"},
    {"Delete refused: the name occurs", "スクリプト・名前の参照が残るため、確認が必要です"},
}};

// Why a group's radio cannot be set or why the group cannot be copied: the
// notes of the operations card. The specific readings come first; the last
// two read whatever else the copy rule gives.
inline constexpr auto GROUP_REASONS = std::to_array<RefusalReading>({
    {"Radio editing supports aircraft groups only", "無線の変更は航空機のグループだけに対応しています"},
    {"Existing numeric frequency and AM/FM modulation fields are required",
     "数値の周波数と AM/FM の変調の項目がないため、無線を変更できません"},
    {"Localized group names require", "辞書で保存された名前のグループは複製できません"},
    {"Localized unit names require", "辞書で保存された名前のユニットがあるため複製できません"},
    {"Group ID is missing or invalid", "グループ ID が欠落・不正なため複製できません"},
    {"Group name is missing or invalid", "グループ名が欠落・不正なため複製できません"},
    {"Units must be a nonempty numeric table", "ユニット一覧が空か通常の番号付き配列ではないため複製できません"},
    {"Unit ID is missing or invalid", "ユニット ID が欠落・不正なため複製できません"},
    {"Unit name is missing or invalid", "ユニット名が欠落・不正なため複製できません"},
    {"Linked static/helipad structures", "リンクされた静的物体・ヘリパッドは複製できません"},
    {"Helipad structures require", "ヘリパッドの構造物は複製できません"},
    {"Script-bearing groups", "スクリプトを持つグループは複製できません"},
    {"Script-bearing tasks", "スクリプトを持つタスクがあるため複製できません"},
    {"Airfield parking and linked route starts", "飛行場の駐機位置・リンクされた開始位置があるため複製できません"},
    {"Takeoff and parking starts", "離陸・駐機からの開始は複製できません"},
    {"Aircraft parking fields are cleared", "航空機の駐機位置の項目があるため複製できません（複製では消えます）"},
    {"Aircraft additional properties", "航空機の追加プロパティがあるため複製できません（複製では既定値になります）"},
    {"Datalink data is rewritten", "データリンクの設定があるため複製できません"},
    {"Link children are cleared", "リンクされた子の項目があるため複製できません"},
    {"Route must be a table", "経路がテーブルではないため複製できません"},
    {"span shape is not established", "経路の区間（spans）の形が通常と異なるため複製できません"},
    {"Route points are malformed", "経路点の形が正しくないため複製できません"},
    {"Route points without numeric x and y", "座標が数値でない経路点があるため複製できません"},
    {"Road-following route spans", "道路に沿う経路の区間は作り直せないため複製できません"},
    {"Landing waypoints snap", "着陸の経路点があるため複製できません（複製では飛行場に移ります）"},
    {"Unrecognized action/task identifier", "未知のアクション・タスクの識別子があるため複製できません"},
    {"Command/action structures require", "コマンド・アクションの構造があるため複製できません"},
    {"Action structures require", "アクションの構造があるため複製できません"},
    {"Nonempty tasks require", "タスクがあるため複製できません（参照の編集が必要です）"},
    {"Unsupported task structure", "未対応のタスクの構造があるため複製できません"},
    {"Unknown ID reference shape", "未知の形の ID 参照があるため複製できません"},
    {"Nonnumeric ID references", "数値でない ID 参照があるため複製できません"},
    {"ID references outside declared", "グループ・ユニットの項目以外に ID 参照があるため複製できません"},
    {"EPLRS task", "EPLRS タスクの groupId を引き継げないため複製できません"},
    {"Dictionary or resource-bearing action", "辞書・リソースを使うアクションがあるため複製できません"},
    {"Tasks that name a group or unit", "グループ・ユニットを名前で指すタスクがあるため複製できません"},
    {"Linked data inside a task", "タスク内にリンクされたデータがあるため複製できません"},
    {"Airfield or helipad references inside a task", "タスク内に飛行場・ヘリパッドの参照があるため複製できません"},
    {"Embarking task references", "搭乗・降機のタスクが複製するグループ・ユニットを指しているため複製できません"},
    {"Cargo transport references", "輸送のタスクの参照先を引き継げないため複製できません"},
    {"Task references a unit of another copied group", "タスクが複製する別のグループのユニットを指しているため複製できません"},
    {"Task references a copied group or unit", "タスクが複製するグループ・ユニットを指しているため複製できません"},
    {"Supercarrier value", "未対応の Supercarrier の値があるため複製できません"},
    {"air_squadrons value", "未対応の air_squadrons の値があるため複製できません"},
    {"Carrier squadrons that list groups", "グループを挙げた母艦の飛行隊があるため複製できません"},
    {"DTC group data", "DTC のグループデータがあるため複製できません"},
    {"Unsupported uncontrolled value", "未対応の uncontrolled の値があるため複製できません"},
    {"Unsupported copy-reset value", "複製で初期化される項目に未対応の値があるため複製できません"},
    {"Unsupported route point targets value", "経路点の targets に未対応の値があるため複製できません"},
    {"Player skill outside aircraft", "航空機以外のプレイヤー設定があるため複製できません"},
    {"Aircraft units must form a dense", "航空機のユニットが 1 から連続した配列ではないため複製できません"},
    {"cloning is disabled", "このグループは複製できません"},
    {"cannot be cloned", "このグループは安全に複製できません"},
});

// Trigger-zone refusals.
inline constexpr std::array<RefusalReading, 14> ZONE_REASONS = {{
    {"Vertex editing is limited", "頂点の編集は四頂点の多角形だけに対応しています"},
    {"Circle zones have no vertices", "円形ゾーンには頂点がありません"},
    // The core writes this one after the zone's name, in lower case.
    {"only polygon zones have vertices", "多角形ゾーンだけが頂点を持ちます"},
    {"Zone name must be a string", "ゾーン名が文字列ではないため変更できません"},
    {"Zone ID is missing", "ゾーン ID が欠落・不正・重複しているため、参照を確認できません"},
    {"Existing trigger zones need positive integer zoneId", "既存のゾーンの zoneId が正の整数ではないため追加できません"},
    {"Zone name is already in use", "同じ名前のゾーンが既にあります"},
    {"Selected zone no longer exists", "選んだゾーンは既に存在しません"},
    {"Unknown trigger-zone shape", "未知の形状のゾーンのため変更・削除できません"},
    {"Linked or relative-coordinate trigger zones are read-only", "リンク付き・相対座標のゾーンは読み取り専用です"},
    {"Trigger-zone indices must be consecutive", "ゾーンの添字が 1 から連続していないため、編集できません"},
    {"Existing triggers.zones must be a table", "既存の triggers.zones がテーブルではないため、編集できません"},
    {"Existing triggers field must be a table", "既存の triggers がテーブルではないため、編集できません"},
    {"read-only", "読み取り専用です"},
}};

// The Japanese label of each kind of name reference the core's name scan
// reports; a kind missing here is "その他の場所".
inline constexpr std::array<std::pair<name_refs::ReferenceKind, std::string_view>, 15> REFERENCE_KIND_LABELS = {{
    {name_refs::ReferenceKind::trigger_script, "トリガーのスクリプト（trig）"},
    {name_refs::ReferenceKind::task_script, "タスクのスクリプト・コマンド"},
    {name_refs::ReferenceKind::script_field, "スクリプト関連の設定項目"},
    {name_refs::ReferenceKind::dictionary_script, "辞書のスクリプト文字列"},
    {name_refs::ReferenceKind::dictionary_action_text, "辞書のアクションテキスト（未参照）"},
    {name_refs::ReferenceKind::dictionary_text, "辞書のテキスト"},
    {name_refs::ReferenceKind::dictionary_name_mirror, "名前の表示用コピー"},
    {name_refs::ReferenceKind::trigger, "トリガーの設定項目"},
    {name_refs::ReferenceKind::other_field, "その他のミッション項目"},
    {name_refs::ReferenceKind::mapresource, "マップリソース"},
    {name_refs::ReferenceKind::script_member, "スクリプトファイル（.lua）"},
    {name_refs::ReferenceKind::member_text, "テキストのファイル"},
    {name_refs::ReferenceKind::member_binary, "バイナリのファイル"},
    {name_refs::ReferenceKind::unparsed_text, "解析できないテキスト"},
    {name_refs::ReferenceKind::nested_member, "入れ子のアーカイブ内のファイル"},
}};

std::string_view reference_kind_label(name_refs::ReferenceKind kind);
// The label of a kind given by its text (read with
// `name_refs::reference_kind_from_text`); a text that names no kind is
// "その他の場所" too.
std::string_view reference_kind_label(std::string_view kind);

// The core reading (name, number and start-move refusals). The argument is a
// message (UTF-8) or an error, whose message is read.
std::string _refusal_text(std::string_view message);
std::string _refusal_text(const std::exception& error);
// The group and unit reading, then the core reading.
std::string _crud_refusal_text(std::string_view message);
std::string _crud_refusal_text(const std::exception& error);
// The zone reading, then the group and unit reading.
std::string _zone_reason_text(std::string_view reason);
std::string _zone_reason_text(const std::exception& error);

// The reading of a group's radio or copy reason (the operations card's
// notes); a reason no table knows stays as it is.
std::string group_reason_text(std::string_view reason);

// The body of the yes/no question after a rename was refused by name
// references: where the current name `old_name` and the requested name
// `new_name` are still used (counts per kind), the members that could not
// be searched, the notes and the question itself. Counts and names only,
// never mission text.
std::string _reference_question(const editor::NameReferenceError& error, TextView old_name, TextView new_name);

}  // namespace quorvane::gui
