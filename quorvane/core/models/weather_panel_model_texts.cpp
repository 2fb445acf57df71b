// The weather panel's texts: its messages, the labels of the weather
// paths, the messages of a value that does not fit, and the Japanese
// readings of the weather core's reasons and notes.
#include "quorvane/core/models/weather_panel_model.hpp"

namespace quorvane::weather_panel {

// Each row holds a key, then the Japanese and the English wording in that order. The names in
// braces are filled in when the text is looked up, so both wordings of a row have to use the same
// names. In the range row the unit follows the maximum directly, so a separating space must come
// with the unit: 0, 6 and " m/s" read "Range: 0 to 6 m/s". The rows unknown, original and
// form.intro end in a colon and a space so that further text can follow directly; keep that
// trailing space when rewording them.
const form_dialog::TextTable TEXT = {
    {"apply", {"変更した項目を適用", "Apply changed fields"}},
    {"revert", {"入力を戻す", "Revert input"}},
    {"pending", {"未適用の変更: {n} 件", "Unapplied changes: {n}"}},
    {"none", {"未適用の変更はありません。", "No unapplied changes."}},
    {"readonly", {"読み取り専用", "read-only"}},
    {"range", {"範囲: {minimum} 〜 {maximum}{unit}", "Range: {minimum} to {maximum}{unit}"}},
    {"stale_mark", {"元の値が変わりました。入力を戻すか、入力し直してください。", "The original value changed. Revert, or enter the value again."}},
    {"stale_list", {"元の値が変わったため適用を止めました: {labels}", "Apply stopped; the original value changed: {labels}"}},
    {"dropped", {"項目がなくなったため、入力を取り消しました: {labels}", "Field no longer exists; input removed: {labels}"}},
    {"document_changed", {"文書が変わったため、未適用の入力 {n} 件を取り消しました: {labels}", "The document changed; {n} unapplied input(s) were discarded: {labels}"}},
    {"kept", {"入力を保持しました（{n} 件）。", "Kept {n} input(s)."}},
    {"applied", {"適用しました（{n} 件）。表示は再読込で更新されます。", "Applied {n} field(s). Reload to refresh the display."}},
    {"reverted", {"入力を戻しました。", "Input reverted."}},
    {"refused", {"拒否されました。入力は保持されています。", "Refused. Input is kept."}},
    {"unknown", {"予期しないエラーのため適用できませんでした。入力は保持されています: ", "An unexpected error stopped the apply. Input is kept: "}},
    {"original", {"原文: ", "Original: "}},
    {"form.intro", {"入力を確認してください: ", "Please check the input: "}},
    {"no_change", {"変更した項目はありません。", "No field changed."}},
    {"applying", {"適用しています。完了するまで入力はできません。", "Applying. Input is disabled until the apply finishes."}},
    {"not_applied", {"適用は完了しませんでした。入力は保持されています。", "The apply did not complete. Input is kept."}},
};

// The table is a local static: it is built once, on the first call, and later calls return the
// same object, so a reference to it stays valid until the program ends. The path constants are
// read at that first call. A global map would read them while globals are being set up, and would
// then depend on the initialisation order between translation units if the constants are
// themselves built at run time.
const std::map<FieldPath, form_dialog::TextPair>& PATH_LABELS() {
    // A path without a row is absent from the map, so a lookup has to allow for a miss; operator[]
    // does not compile on the const map. If two rows had equal paths, the first would stay and the
    // second would be dropped without an error.
    static const std::map<FieldPath, form_dialog::TextPair> rows = {
        {weather::P_ATMOSPHERE, {"大気の種類", "Atmosphere type"}},
        {weather::P_CLOUD_PRESET, {"雲のプリセット", "Cloud preset"}},
        {weather::P_CLOUD_BASE, {"雲底", "Cloud base"}},
        {weather::P_CLOUD_THICKNESS, {"雲の厚さ", "Cloud thickness"}},
        {weather::P_CLOUD_DENSITY, {"雲量", "Cloud density"}},
        {weather::P_PRECIPITATION, {"降水", "Precipitation"}},
        {weather::P_FOG_MODE, {"霧のモード", "Fog mode"}},
        {weather::P_DUST_ON, {"砂塵", "Dust storm"}},
        {weather::P_DUST_DENSITY, {"砂塵の密度", "Dust density"}},
        {weather::P_HALO, {"氷晶ハロー", "Ice halo"}},
        {weather::P_TURBULENCE, {"地上乱気流", "Ground turbulence"}},
        {weather::P_TYPE_WEATHER, {"天候タイプ（ランダム生成）", "Weather type (randomly generated)"}},
        {weather::P_CYCLONES, {"サイクロン（ランダム生成）", "Cyclones (randomly generated)"}},
        {weather::P_ENABLE_FOG, {"霧（旧式）", "Fog (legacy)"}},
        {weather::P_LEGACY_FOG_VISIBILITY, {"霧の視程（旧式）", "Fog visibility (legacy)"}},
        {weather::P_LEGACY_FOG_THICKNESS, {"霧の厚さ（旧式）", "Fog thickness (legacy)"}},
        {weather::P_LEGACY_FOG_DENSITY, {"霧の密度（旧式）", "Fog density (legacy)"}},
    };
    return rows;
}

// The keys are error codes, and the wordings are fragments rather than full sentences: "is
// required" and "is outside the range" need the name of a field in front, as in "Cloud base is
// required". The keys range and readonly also occur in TEXT with other wordings, so the two tables
// cannot be merged or swapped. The limit of 6 decimal places is written out here and does not
// follow a change of the limit in the checking code.
const form_dialog::TextTable FORM_MESSAGES = {
    {"required", {"入力してください", "is required"}},
    {"choice", {"候補から選んでください", "choose one of the offered values"}},
    {"decimal", {"有限の小数（指数表記なし）で入力してください", "enter a finite decimal number without an exponent"}},
    {"decimals", {"小数は 6 桁までにしてください", "use at most 6 decimal places"}},
    {"integer", {"整数で入力してください", "enter a whole number"}},
    {"range", {"範囲外です", "is outside the range"}},
    {"readonly", {"この項目は読み取り専用です", "this field is read-only"}},
};

// The key is the complete English sentence, compared byte for byte. A changed word, full stop or
// cited script line in the core's message therefore makes the lookup miss, and the key here has to
// be changed together with it. Only Japanese is stored, since the key already is the English text.
// The keys hold no placeholders, so a message with a varying number in it could not be matched by
// this table.
const std::map<std::string_view, std::string_view>& CORE_TEXT_JA() {
    // Keys and values are views of string literals, which live as long as the program; a row made
    // from a temporary string would dangle. The Japanese leaves out the script names and line
    // numbers that some English sentences cite. Six out-of-range messages, from cloud base to
    // manual fog thickness, share one Japanese reading, so a reading cannot be turned back into
    // its English sentence.
    static const std::map<std::string_view, std::string_view> rows = {
        {"Changing static or dynamic weather regenerates Mission Editor defaults, including random cyclones, which this module does not reproduce; read-only.",
         "静的・動的気象を切り替えると、ME がランダムなサイクロンを含む既定値を作り直します。このアプリでは再現しないため、読み取り専用です。"},
        {"Hidden in dynamic weather by the Mission Editor (me_weather.lua:1904-1913); retained unchanged.",
         "動的気象では ME が表示しない項目です。保存値はそのまま残します。"},
        {"The clouds table is missing; this module does not create it.",
         "雲の表（clouds）がありません。このアプリでは作成しません。"},
        {"Hidden by the selected cloud preset (me_weather.lua:906-914); the stored value is retained.",
         "選んだ雲のプリセットでは使わない項目です。保存値はそのまま残します。"},
        {"The cloud preset value is not a string; read-only.",
         "雲のプリセットの値が文字列ではないため、読み取り専用です。"},
        {"The selected cloud preset is not in the install list of visible presets, so no altitude range applies; read-only here. The Mission Editor clears such a preset when it updates the panel.",
         "選んだ雲のプリセットが DCS の表示対象の一覧にないため、高度の範囲を決められず、ここでは読み取り専用です。ME はパネルを更新するとこのプリセットを外します。"},
        {"Not in the install list of visible presets; choose NONE or a listed preset to change it. The Mission Editor clears such a preset when it updates the panel.",
         "DCS の表示対象の一覧にないプリセットです。変更するには NONE か一覧にあるプリセットを選んでください。ME はパネルを更新するとこのプリセットを外します。"},
        {"Choosing or reading the altitude range of a cloud preset needs a readable install_path.",
         "雲のプリセットを選ぶ・高度の範囲を読むには、DCS のインストール先の指定が必要です。"},
        {"The selected cloud preset fixes the altitude (presetAltMin or presetAltMax is -1); read-only.",
         "選んだ雲のプリセットは高度が固定されているため、読み取り専用です。"},
        {"The selected cloud preset has no readable altitude range; read-only.",
         "選んだ雲のプリセットに読める高度の範囲がないため、読み取り専用です。"},
        {"Fog cannot be changed while dust is on (me_weather.lua:1573, 1575-1579).",
         "砂塵がオンの間は霧を変更できません。"},
        {"Dust cannot be enabled with fog (me_weather.lua:1524-1528, 2265-2267).",
         "霧があるときは砂塵をオンにできません。"},
        {"Dust is off; the density stays at zero (me_weather.lua:1155).",
         "砂塵がオフのため、密度は 0 のままです。"},
        {"Ice halo presets other than off and auto need the install list and random picks; read-only here.",
         "オフ・自動以外の氷晶ハローは、DCS の一覧とランダムな選択が必要なため、ここでは読み取り専用です。"},
        {"The halo table is not a table; read-only.",
         "halo が表ではないため、読み取り専用です。"},
        {"A legacy turbulence table is present; Mission Editor converts it on load (me_weather.lua:2238-2243).",
         "旧形式の乱気流の表があります。ME は読み込み時に変換します。"},
        {"groundTurbulence is missing or not a number; this module does not create it.",
         "groundTurbulence が無いか数値ではありません。このアプリでは作成しません。"},
        {"Stored turbulence is outside the Mission Editor range of 0 to 6 m/s; read-only.",
         "保存値が ME の範囲（0〜6 m/s）の外にあるため、読み取り専用です。"},
        {"Legacy fog key: the Mission Editor reads it only for old missions without fog2 (me_mission.lua:518-556; me_weather.lua:2246-2257); retained unchanged.",
         "旧式の霧のキーです。ME は fog2 の無い古いミッションでだけ読みます。保存値はそのまま残します。"},
        {"Generated randomly by the Mission Editor; read-only.",
         "ME がランダムに生成する値のため、読み取り専用です。"},
        {"Cyclones are generated randomly by the Mission Editor; this module does not edit them.",
         "サイクロンは ME がランダムに生成します。このアプリでは編集しません。"},
        {"The stored value is not a whole number, and this input accepts whole numbers only; read-only here.",
         "保存値が整数ではなく、この欄は整数だけを受け付けるため、ここでは読み取り専用です。"},
        {"atmosphere_type must be 0 (static) or 1 (dynamic); read-only.",
         "atmosphere_type が 0（静的）でも 1（動的）でもないため、読み取り専用です。"},
        {"Cloud base is missing; this module does not create it.",
         "雲底がありません。このアプリでは作成しません。"},
        {"Stored cloud base is outside the Mission Editor range for this selection; read-only.",
         "保存値が ME の範囲外のため、読み取り専用です。"},
        {"Stored cloud thickness is outside the Mission Editor range; read-only.",
         "保存値が ME の範囲外のため、読み取り専用です。"},
        {"Stored cloud density is outside the Mission Editor range; read-only.",
         "保存値が ME の範囲外のため、読み取り専用です。"},
        {"Stored dust density is outside the Mission Editor range; read-only.",
         "保存値が ME の範囲外のため、読み取り専用です。"},
        {"Manual fog visibility is outside the Mission Editor range; read-only.",
         "保存値が ME の範囲外のため、読み取り専用です。"},
        {"Manual fog thickness is outside the Mission Editor range; read-only.",
         "保存値が ME の範囲外のため、読み取り専用です。"},
        {"season.temperature is required for the precipitation rule; read-only.",
         "降水の規則には気温（season.temperature）が必要なため、読み取り専用です。"},
        {"Cloud density is missing; read-only.",
         "雲量がないため、読み取り専用です。"},
        {"Precipitation is missing or not 0 to 4; read-only.",
         "降水が無いか 0〜4 ではないため、読み取り専用です。"},
        {"The stored precipitation is not allowed for this density and temperature; read-only. Changing density resets it to none.",
         "保存されている降水はこの雲量と気温では許されないため、読み取り専用です。雲量を変えると none に戻ります。"},
        {"Dust is on in the file while fog is on; the Mission Editor clears it on load.",
         "ファイルでは霧と砂塵が両方オンです。ME は読み込み時に砂塵をオフにします。"},
        {"Choosing a preset sets its layer base default (me_weather.lua:836-888).",
         "プリセットを選ぶと、雲底がそのプリセットの既定値になります。"},
        {"A density change resets precipitation to none when it is no longer allowed.",
         "雲量を変えて今の降水が許されなくなると、降水は none に戻ります。"},
        {"Only precipitation allowed for the density and temperature is offered (me_weather.lua:243-271).",
         "雲量と気温で許される降水だけを選べます。"},
        {"Off removes manual rows; manual adds the Mission Editor default row.",
         "オフにすると手動の行を消し、手動にすると ME の既定の行を足します。"},
        {"Dust and fog are mutually exclusive (me_weather.lua:1523-1580).",
         "砂塵と霧は同時に使えません。"},
        {"Off and auto clear crystalsPreset (me_weather.lua:767-772).",
         "オフと自動では crystalsPreset を消します。"},
        {"Step 0.1 m/s; stored as tenths (me_weather.lua:1089).",
         "0.1 m/s 単位です（10 倍の整数で保存）。"},
    };
    return rows;
}

// The key is the value as text, so "0" matches but "0.0" does not. The two labels belong to the
// atmosphere type, yet the map holds no path: a precipitation of 0 would match "static (0)" just
// as well. The field therefore has to be chosen before a value is looked up here. A value without
// a row has no label, and the caller needs something else to show for it.
const std::map<std::string_view, form_dialog::TextPair>& VALUE_LABELS() {
    static const std::map<std::string_view, form_dialog::TextPair> rows = {
        {"0", {"静的（0）", "static (0)"}},
        {"1", {"動的（1）", "dynamic (1)"}},
    };
    return rows;
}

}  // namespace quorvane::weather_panel
