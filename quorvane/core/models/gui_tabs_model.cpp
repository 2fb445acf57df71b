/*
 * Produces the texts and row ranges the tabs display: labels for field paths, previews of Lua
 * nodes, page bounds for long tables, and the guide. Length limits count characters of decoded
 * text, not bytes, and cuts are made on that form. A path label is built key by key and then held
 * to a total length. The guide is put together once, during static initialization, from a constant
 * table, the host names and a heading that depends on the version's release stage; the other
 * functions depend on their arguments and constants.
 */
#include "quorvane/core/models/gui_tabs_model.hpp"
#include "quorvane/core/models/gui_tabs_model_internal.hpp"

#include <algorithm>
#include <array>

#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::gui {

namespace {

constexpr char32_t ELLIPSIS = U'…';

// The first letter of the category is enough: it takes in upper case, lower case and caseless
// scripts, so kana and kanji count as letters.
bool is_letter(char32_t c) { return !text::is_surrogate(c) && unicode::general_category(c)[0] == 'L'; }
bool is_digit(char32_t c) { return std::string_view(unicode::general_category(c)) == "Nd"; }

// Decides between the dotted and the bracketed form in a path. "unit_2" passes; "2nd", "a b" and
// the empty key do not. The empty test must come first, because front() needs a character.
bool is_identifier(TextView key) {
    if (key.empty() || !(is_letter(key.front()) || key.front() == U'_')) return false;
    return std::all_of(key.begin() + 1, key.end(),
                       [](char32_t c) { return c == U'_' || is_letter(c) || is_digit(c); });
}

Text cut(TextView text, std::size_t limit) { return Text(text.substr(0, std::min(text.size(), limit))); }

// One piece of a path label.
Text path_piece(const lua::LuaKey& key) {
    if (!key.is_text()) return U"[" + cut(text::from_ascii(lua::quote_key(key.ref())), PATH_KEY_CHARS) + U"]";
    const Text& name = key.text();
    // A name over the limit takes the bracketed form even when it is an identifier, so that its
    // cut is visible. The ellipsis is added before quoting and therefore ends up inside the
    // quotes.
    if (name.size() <= PATH_KEY_CHARS && is_identifier(name)) return U"." + name;
    Text shown = cut(name, PATH_KEY_CHARS);
    if (name.size() > PATH_KEY_CHARS) shown += ELLIPSIS;
    return U"[" + text::from_utf8(quoted::quote_text(TextView(shown))) + U"]";
}

}  // namespace

// ---------------------------------------------------------------------------
// Reference check

Text format_field_path(std::span<const lua::LuaKey> path, std::size_t limit) {
    Text label = U"mission";
    for (const lua::LuaKey& key : path) {
        const Text piece = path_piece(key);
        // The comparison keeps the unsigned subtraction from wrapping when the label is already at
        // or over the limit. With limit 12, "mission" leaves room for 5; the piece ".units" has 6
        // characters, so ".uni" and the ellipsis fill the label to exactly 12. With no room
        // nothing is added, so a limit below 7 still returns the whole word "mission".
        const std::size_t room = limit > label.size() ? limit - label.size() : 0;
        if (piece.size() > room) {
            if (room > 0) {
                label += TextView(piece).substr(0, room - 1);
                label += ELLIPSIS;
            }
            return label;
        }
        label += piece;
    }
    return label;
}

std::string_view severity_label(references::Severity severity) {
    // There is no default case, so a compiler can warn when an enumerator is not handled; a value
    // outside the three reads as information.
    switch (severity) {
        case references::Severity::error: return "エラー";
        case references::Severity::warning: return "未確認";
        case references::Severity::info: return "情報";
    }
    return "情報";
}

std::string reference_summary(std::size_t errors, std::size_t warnings) {
    return "エラー " + std::to_string(errors) + "件 / 未確認 " + std::to_string(warnings) +
           "件。未対応の参照も結果欄で確認してください。";
}

// ---------------------------------------------------------------------------
// Structure tree

Text structure_key(const lua::KeyRef& key) {
    if (key.is_text()) return Text(key.text);
    return text::from_ascii(lua::quote_key(key));
}

Text structure_value(const lua::Node& node) {
    switch (node.kind) {
        case lua::NodeKind::table:
            return U"table (" + text::from_ascii(std::to_string(node.as<lua::LuaTable>()->size())) + U" fields)";
        case lua::NodeKind::string: {
            // Each character quotes to at least one, so the value's first 180
            // characters fill the cut. The quote is chosen by the whole value:
            // a longer value's quote characters go after them, beyond the cut.
            const TextView value = node.as<lua::LuaString>()->value;
            if (value.size() <= VALUE_CHARS) return cut(text::from_utf8(quoted::quote_text(value)), VALUE_CHARS);
            // Only this head is quoted, so a very long script is searched for quote characters but
            // not escaped as a whole. If its one apostrophe lies far behind the cut, appending it
            // here still lets quote_text choose the same opening quote as for the full value.
            Text head(value.substr(0, VALUE_CHARS));
            for (const char32_t quote : {U'\'', U'"'})
                if (value.find(quote) != TextView::npos) head += quote;
            return cut(text::from_utf8(quoted::quote_text(TextView(head))), VALUE_CHARS);
        }
        case lua::NodeKind::number: {
            const auto* number = node.as<lua::LuaNumber>();
            const auto integer = number->as_int();
            // The condition asks whether as_int gave a result, not whether it is nonzero, so an
            // integer 0 is still written as an integer.
            return cut(text::from_ascii(integer ? quoted::quote_integer(*integer) : quoted::quote_double(number->value)),
                       VALUE_CHARS);
        }
        case lua::NodeKind::boolean:
            return node.as<lua::LuaBoolean>()->value ? U"true" : U"false";
        case lua::NodeKind::nil:
            return U"nil";
    }
    return {};
}

Text structure_source(const lua::Node& node, const lua::LuaDocument& document) {
    const std::size_t start = document.start(node);
    const std::size_t length = document.end(node) - start;
    // Offsets and length are in characters of the document text. A cut source is longer than
    // SOURCE_CHARS by the line break and the omission note.
    if (length <= SOURCE_CHARS) return document.text().substr(start, length);
    return document.text().substr(start, SOURCE_CHARS) + U"\n" + text::from_utf8(SOURCE_OMITTED);
}

// Rows run from start up to, but not including, end. With PAGE_ROWS + 1 entries, start 0 gives a
// full page whose next is PAGE_ROWS; starting there gives one row and leaves next unset. A start
// beyond the entries is pulled back to their count and gives an empty page instead of a reversed
// range.
StructurePage structure_page(std::size_t entry_count, std::size_t start) {
    StructurePage page;
    page.start = std::min(start, entry_count);
    page.end = std::min(entry_count, page.start + PAGE_ROWS);
    if (page.end < entry_count) page.next = page.end;
    return page;
}

// ---------------------------------------------------------------------------
// Guide

namespace {

// `detail::VERSION_SHAPE` with one release-letter choice (group 1), or the
// .dev part (group 2), required: the regex wrapper tells matches, not groups.
std::string shape_with(std::string_view letters, bool dev) {
    // The parts must stay in this order: number, release letter, post, dev. With "a" required,
    // "1.2a3" matches but "1.2" and "1.2b3" do not; with dev required, "1.2.dev4" and "1.2a3.dev4"
    // match but "1.2" does not.
    std::string pattern = R"(\d+(?:\.\d+)*)";
    // The last raw string begins with the parenthesis that closes the group opened by "(?:".
    pattern += letters.empty() ? R"((?:(?:a|b|rc)\d+)?)" : "(?:" + std::string(letters) + R"()\d+)";
    pattern += R"((?:\.post\d+)?)";
    pattern += dev ? R"((?:\.dev\d+))" : R"((?:\.dev\d+)?)";
    return pattern;
}

struct GuideLine {
    std::string_view text;
    bool heading = false;
};

// The sections, each a heading and its lines; {tile} and {update} stand for
// the hosts.
constexpr GuideLine GUIDE[] = {
    {"画面の構成", true},
    {"「グループ編集」タブは、左に検索・一覧・編集履歴、中央に概略図（地図）、右に選んだグループの編集欄です。"},
    {"地図ではグループをクリックで選び、ドラッグで移動します（離した時点で 1 回の履歴。Esc で取り消し、Ctrl+Z で戻せます）。"},
    {"地図や一覧の右クリックで、名前の変更・複製・航路・削除などの操作を、その場のメニューから選べます。"},
    {"地図の空いた所の右クリックでは、その位置を初期値にしてグループを追加できます。一覧のダブルクリックで地図をそのグループへ移します。"},
    {"右の「操作」（無線・名前・複製・削除・開始位置・ユニット・AI タスク）、「航路」「基本設定」「移動・回転」は、"},
    {"選び直すとその場で対象が替わります。ミッション全体の項目は上のタブ（日時・静的気象、ゾーン、ブリーフィング、トリガー）にあります。"},
    {"元に戻す・やり直すはツールバー、DCS のインストール先と型の収集は「設定」メニューか下端の表示から変更できます。"},
    {"使える操作", true},
    {"既存 .miz のグループ一覧、検索、複数選択、グループ周波数の一括変更、"},
    {"単一グループの改名、対応する単純グループのコピー・貼り付け・複製、"},
    {"編集履歴と undo / redo、バックアップ付き別名保存。"},
    {"既存の日時・静的気象と、通常の航空経路ポイントの数値編集にも対応します。"},
    {"既存の AI 技能・表示フラグ等の基本設定、円形ゾーンの中心・半径、"},
    {"対応する非リンク多角形ゾーンの平行移動にも対応します。"},
    {"参照検査はID宣言と対応する型の参照を読み取り専用で調べます。"},
    {"未対応参照も表示しますが、自動修復や複製の許可範囲拡大は行いません。"},
    {"ブリーフィング", true},
    {"既存のミッション名・状況・各陣営の任務の文字列を、言語（l10n 辞書）ごとに編集します。"},
    {"左の一覧で項目を選ぶと右に本文を表示し、一覧の「状態」に編集可・読み取り専用・下書きを示します。"},
    {"直接文字列は mission 内、辞書参照は選んだ言語の既存辞書項目のみを書き換えます。"},
    {"入力は「適用」までローカルの下書きです。項目や言語を切り替えても下書きは残り、"},
    {"適用は選択中の言語で変更した項目をまとめて 1 回の履歴として記録します。"},
    {"存在しない項目・言語・辞書キー、他の文字列と共有する辞書キーは読み取り専用です。"},
    {"辞書キーや言語の新規作成、資料（画像・音声）の追加・読込は行いません。"},
    {"文字入力欄にフォーカスがあるときの Ctrl+Z / Ctrl+Y は入力欄の取り消し・やり直しです。"},
    {"別名保存は適用済みの内容のみを書き出し、未適用の下書きがあれば確認します。"},
    {"移動・回転（グループ編集の右側）", true},
    {"一覧で選んだグループ（複数可）を対象に、対応する全グループを一括で平行移動・回転します。"},
    {"既存のグループ・ユニット・通常航路の X / Y と、回転時の既存の向きを変更します。"},
    {"未知の座標・向き、リンク、空港開始や複雑なタスクなどがある場合は理由を表示して拒否します。"},
    {"対象全体を 1 回の履歴として記録し、元に戻す・やり直すことができます。"},
    {"数値入力は選択変更・処理後も保持し、新しいミッションの読込成功時に既定値へ戻ります。"},
    {"平面座標の変換です。地形高度・空港・障害物との適合、DCS での動作は未検証です。"},
    {"ゾーン", true},
    {"円形ゾーンの追加（中心・半径）と、四頂点の多角形ゾーンの追加に対応します。改名と四頂点の頂点編集も行えます。"},
    {"ゾーン削除は、トリガー条件・タスク・ユニットのリンクから ID で参照されているゾーンを拒否します。"},
    {"スクリプト・名前の参照が残る場合は確認を求め、スクリプトの内容は変更しません。"},
    {"リンク付き・相対座標・未知の形状のゾーンは読み取り専用です。DCS での表示・動作は未検証です。"},
    {"グループの追加（一覧の上の「グループを追加…」）", true},
    {"地上・艦艇・静的物体のグループを指定座標に追加します（1 回の履歴）。航空機・ヘリコプターは対象外です。"},
    {"型と国はミッション内の既存値を使います。「型を収集…」で読んだ型は、追加時の型の確認に使われます。"},
    {"日時・静的気象の右側（雲・霧・砂塵など）", true},
    {"左の「日時・気温・風」と右の欄は、それぞれの「変更した項目を適用」で別々に適用します。"},
    {"気象の詳細（雲・霧・降水・乱流・ダスト）を、適用ごとに 1 回の履歴として変更します。"},
    {"動的気象・サイクロン等は読み取り専用です。未適用の入力は、保存や別のミッションを開く前に確認します。"},
    {"トリガー（表示とメッセージ文言の編集）", true},
    {"ME と同じ並びで、左のトリガー一覧（名前で絞り込めます）で選んだトリガーの条件・アクションを右に表示します。メッセージは本文、ユニット・グループ・ゾーンは ID に名前を添えて示します。ゾーン・ID・名前の参照一覧は「参照」タブです。"},
    {"「文言を編集…」（行のダブルクリックか Enter でも開きます）で辞書のメッセージ文言を変更できます（共有されている文言やスクリプトが参照する文言は変更できません）。「引数・構造を編集…」で条件・アクションの引数を変更し、条件・アクション・トリガーを削除・並べ替えできます。保存されていない項目と、資源ファイル付きアクションの削除はできません。ミッション全体で trig が生成結果と一致しない場合は、タブの上にその旨を示し、引数と構造は編集できません（文言は編集できます）。"},
    {"参照一覧が不完全なときは、画面に警告を表示します。"},
    {"設定（「設定」メニュー、またはウィンドウ下端の「DCS: …」「型: …」）", true},
    {"DCS のインストール先と、型を収集したフォルダーの場所を、ユーザーのアプリデータフォルダー（LOCALAPPDATA\\Quorvane）に保存し、次回起動時に使います。ミッションや作業フォルダーには保存しません。"},
    {"インストール先と型の収集は読み取り専用です。読み込んだカタログと型の一覧はセッション内のみで、保存されません。型の収集が完全でない場合は、型の確認が制限されることがあります。"},
    {"復旧", true},
    {"未保存の編集は、変更後 30 秒（最長 2 分）ごとに、アプリデータフォルダーの復旧ファイルに書き出します。別名保存とこのウィンドウを閉じる操作で、この起動中の復旧ファイルは消えます。"},
    {"起動時に残っている復旧ファイルを一覧します。「復旧して開く」を選んだものだけを未保存のミッションとして開き、原本には上書きできません。"},
    {"データの扱い", true},
    {"Lua は実行しません。変更箇所以外の mission テキストと ZIP 内の資料を保持します。"},
    {"原本は上書きできません。別名保存したファイルを置換するときもバックアップを残します。"},
    {"地形・地図・DCS 素材・第三者ミッションは同梱していません。テレメトリーはありません。"},
    {"通信するのは、オンライン地図をオンにしたときの地図タイルの取得（{tile}）と、更新の確認だけです。"},
    {"更新の確認は、「ヘルプ › 更新を確認...」を押したときと、「設定 › 起動時に更新を確認する」を有効にしたときの起動時の確認（初期値はオフ、24 時間に 1 回）です（更新元は https の {update}）。"},
    {"オンライン地図（既定はオフ）", true},
    {"概略図の上のチェックか「設定」メニューでオンにすると、確認のあと、OpenStreetMap の地図を概略図の下に表示します。"},
    {"DCS のインストール先の指定が必要です（地形の緯度経度の対応から、地図をミッションの座標に合わせて描きます）。"},
    {"送られるのは表示範囲のタイル番号とこの PC の IP アドレスで、ミッションの内容やファイル名は送りません。"},
    {"タイルはアプリデータフォルダーに最大 256 MB まで保存し、接続できないときは保存済みのタイルだけを表示します。"},
    {"地図の右下に出典（© OpenStreetMap contributors）を表示します。地図の表示中は、町・海岸線・国境・方眼を省きます。"},
    {"周波数", true},
    {"対象は group.frequency (MHz) と group.modulation のみです。"},
    {"AM / FM と下記のアプリ対応帯域を検証します。機体別の使用可否は DCS で確認してください。"},
    {"FM 30–87.975 MHz / AM 118–136.975、225–399.975 MHz、25 kHz 間隔。"},
    {"機体の Radio プリセット、通信の有効/無効、タスク内の周波数は変更しません。"},
    {"複製", true},
    {"同一ミッション内のみ。新しい groupId / unitId と名前を割り当てます。"},
    {"複雑なタスク、スクリプト、未対応の参照やリンクがあるグループは拒否します。"},
    {"元グループを対象とする外部トリガーなどは複製先へ追加されません。"},
    {"概略図は平面座標の図で、地形・画像・障害物は表示しません。ドラッグでの移動は「移動・回転」の平行移動と同じ規則で、"},
    {"移動できないグループを含む選択は動きません（理由は「移動・回転」タブ）。DCS のインストール先を設定すると、"},
    {"その DCS の地形データから町・飛行場・ビーコンを重ね、KML / GeoJSON に書き出せます（ファイル メニュー）。"},
    {"未対応・未検証", true},
    {"純正エディターの全面置換は未完了です。地図の画像、兵装、機種データベース、"},
    {"AI タスク・トリガーの作成、倉庫、キャンペーンなどは未実装です。"},
    {"無線プリセットは既存チャンネルの周波数、AI タスクは経路点の既存オプションの値と有効/無効だけを変更できます。"},
    {"同梱デモは自作の合成試験データです。DCS 本体での読込確認は未実施です。"},
    {"編集後の出力はまず DCS のエディターで確認してください。"},
    {"ショートカット", true},
    {"Ctrl+N 新規 / Ctrl+O 開く / Ctrl+Shift+S 別名保存 / Ctrl+Z 元に戻す / Ctrl+Y やり直す"},
    {"一覧で Ctrl+A 全選択 / Ctrl+C コピー / Ctrl+V 貼り付け / Ctrl+D 複製"},
    {"文字入力欄のコピー・貼り付けは通常どおり使えます。入力欄内の Ctrl+Z は入力の取り消しです。"},
};

std::string with_hosts(std::string_view line) {
    std::string out(line);
    const auto put = [&out](std::string_view mark, std::string_view host) {
        // Replaces the first occurrence alone, so a guide line may use each mark once. A line
        // without the mark stays as it is.
        if (const std::size_t at = out.find(mark); at != std::string::npos) out.replace(at, mark.size(), host);
    };
    put("{tile}", TILE_HOST);
    put("{update}", UPDATE_HOST);
    return out;
}

std::string build_guide_text() {
    std::string out = scope_heading() + "\n";
    for (const GuideLine& line : GUIDE) {
        // The blank line goes before each heading, which also separates the first section from the
        // scope heading above it.
        if (line.heading) out += "\n";
        out += with_hosts(line.text);
        out += "\n";
    }
    return out;
}

}  // namespace

std::string detail::_release_label(std::string_view version) {
    // Function-local statics are compiled on the first call. That matters because SCOPE's
    // initializer already comes through here during static initialization.
    static const regex::Regex shape{VERSION_SHAPE};
    static const regex::Regex dev{shape_with({}, true)};
    static const std::array<std::pair<regex::Regex, std::string_view>, 3> letters = {{
        {regex::Regex(shape_with("a", false)), "アルファ版"},
        {regex::Regex(shape_with("b", false)), "ベータ版"},
        {regex::Regex(shape_with("rc", false)), "リリース候補"},
    }};
    const Text subject = text::from_utf8(version);
    if (!shape.full_match(subject)) return {};
    // Must come before the letter patterns, since those allow a dev part: "1.2a3.dev4" also
    // matches the alpha pattern but has to read as unreleased source.
    if (dev.full_match(subject)) return "未リリースのソース";
    // Each pattern demands its own letter after the number, so at most one matches and their order
    // is free.
    for (const auto& [pattern, label] : letters)
        if (pattern.full_match(subject)) return std::string(label);
    // A plain or post release, such as "1.2" or "1.2.post1", has no label.
    return {};
}

std::string scope_heading(std::string_view version) {
    const std::string label = detail::_release_label(version);
    std::string out = "開発プレビュー " + std::string(version);
    // The full-width parentheses take the place of the space: "1.2b3" is followed by "（ベータ版）—
    // 検証候補", "1.2" by " — 検証候補". A version of unknown shape is printed as given, without a label.
    out += label.empty() ? " " : "（" + label + "）";
    return out + "— 検証候補";
}

// Initialized at run time, so an initializer of a static object in another source file must not
// read it: the order between source files is not fixed.
const std::string SCOPE = build_guide_text();

}  // namespace quorvane::gui
