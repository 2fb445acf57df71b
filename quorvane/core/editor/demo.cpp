/*
 * Builds a small synthetic mission archive in memory from text compiled into the program. The
 * constants hold the mission as Lua source, two dictionaries, a resource map and two plain text
 * files; create_demo_bytes copies them into owned values and passes them to the archive builder,
 * whose bytes it returns. The parts are tied together by keys: the mission holds DictKey names in
 * place of some texts, the dictionaries map them to wording, and the resource map leads from
 * ResKey names to file names. Renaming a key or file in one constant therefore means changing it
 * in the others.
 */
#include "quorvane/core/editor/demo.hpp"

#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::demo {

// The raw literal needs no escapes and ends only at the closing delimiter, so the Lua text must
// not contain that sequence. Group and unit ids each run 1 to 4 across both sides, and a new one
// must stay unique. No aircraft here has a callsign or onboard number, so there are no callsign
// tables for western callnames to be observed from. Group 1 shares its position 1000, 2000 with
// its unit and first route point, while editor_unknown_fixture holds an x and y that are not a
// position: code that shifts every x and y it meets would alter them.
extern constexpr std::string_view DEMO_TEXT = R"lua(-- Synthetic fixture generated for editor QA, NOT a DCS-proven mission.
mission = {
    version = 22,
    theatre = "Caucasus",
    start_time = 43200,
    date = { Year = 2026, Month = 6, Day = 15 },
    sortie = "DictKey_sortie_1",
    descriptionText = "Synthetic Quorvane demo; validate in DCS before use.",
    descriptionBlueTask = "DictKey_descriptionBlueTask_2",
    triggers = {
        zones = {
            [1] = {
                zoneId = 1,
                name = "Synthetic circle",
                type = 0,
                x = 5000,
                y = 6000,
                radius = 1000,
                properties = {},
            },
            [2] = {
                zoneId = 2,
                name = "Synthetic polygon",
                type = 2,
                x = 11000,
                y = 7000,
                radius = 1500,
                verticies = {
                    [1] = { x = 10000, y = 6000 },
                    [2] = { x = 12000, y = 6000 },
                    [3] = { x = 12000, y = 8000 },
                    [4] = { x = 10000, y = 8000 },
                },
                properties = {},
            },
        },
    },
    weather = {
        atmosphere_type = 0,
        season = { temperature = 20 },
        qnh = 760,
        visibility = { distance = 80000 },
        wind = {
            atGround = { speed = 2, dir = 90 },
            at2000 = { speed = 5, dir = 90 },
            at8000 = { speed = 10, dir = 90 },
        },
        clouds = { base = 2000, thickness = 500, density = 2, iprecptns = 0 },
    },
    coalition = {
        blue = {
            country = {
                [1] = {
                    id = 2,
                    name = "USA",
                    plane = {
                        group = {
                            [1] = {
                                groupId = 1,
                                name = "Blue training flight",
                                task = "CAP",
                                hidden = false,
                                frequency = 251,
                                modulation = 0,
                                communication = true,
                                radioSet = false,
                                x = 1000,
                                y = 2000,
                                units = {
                                    [1] = {
                                        unitId = 1,
                                        name = "Blue lead",
                                        type = "F-16C_50",
                                        skill = "High",
                                        x = 1000,
                                        y = 2000,
                                        alt = 2000,
                                        speed = 200,
                                        heading = 0,
                                        Radio = {
                                            [1] = {
                                                channels = { [1] = 251 },
                                            },
                                        },
                                    },
                                },
                                route = {
                                    points = {
                                        [1] = {
                                            x = 1000,
                                            y = 2000,
                                            alt = 2000,
                                            speed = 200,
                                            type = "Turning Point",
                                            action = "Turning Point",
                                            task = {
                                                id = "ComboTask",
                                                params = {
                                                    tasks = {},
                                                },
                                            },
                                        },
                                        [2] = {
                                            x = 6000,
                                            y = 8000,
                                            alt = 2000,
                                            speed = 200,
                                            type = "Turning Point",
                                            action = "Turning Point",
                                            task = {
                                                id = "ComboTask",
                                                params = {
                                                    tasks = {},
                                                },
                                            },
                                        },
                                    },
                                },
                                editor_unknown_fixture = { preserve_me = "unknown field", x = 7, y = 9 },
                            },
                            [2] = {
                                groupId = 2,
                                name = "Blue support flight",
                                task = "CAS",
                                frequency = 252,
                                modulation = 0,
                                x = 3000,
                                y = 3000,
                                units = {
                                    [1] = {
                                        unitId = 2,
                                        name = "Blue support",
                                        type = "A-10C_2",
                                        skill = "High",
                                        x = 3000,
                                        y = 3000,
                                        alt = 2000,
                                        speed = 160,
                                        heading = 0,
                                    },
                                },
                                route = {
                                    points = {},
                                },
                            },
                        },
                    },
                    helicopter = {
                        group = {
                            [1] = {
                                groupId = 3,
                                name = "Blue rotary",
                                task = "CAS",
                                frequency = 40,
                                modulation = 1,
                                x = 1000,
                                y = 6000,
                                units = {
                                    [1] = {
                                        unitId = 3,
                                        name = "Blue rotary lead",
                                        type = "UH-1H",
                                        skill = "High",
                                        x = 1000,
                                        y = 6000,
                                        alt = 500,
                                        speed = 50,
                                        heading = 0,
                                    },
                                },
                                route = {
                                    points = {},
                                },
                            },
                        },
                    },
                },
            },
        },
        red = {
            country = {
                [1] = {
                    id = 0,
                    name = "Russia",
                    vehicle = {
                        group = {
                            [1] = {
                                groupId = 4,
                                name = "Red ground",
                                task = "Ground Nothing",
                                x = 9000,
                                y = 9000,
                                units = {
                                    [1] = {
                                        unitId = 4,
                                        name = "Red ground lead",
                                        type = "T-72B",
                                        skill = "High",
                                        x = 9000,
                                        y = 9000,
                                        heading = 0,
                                    },
                                },
                                route = {
                                    points = {},
                                },
                            },
                        },
                    },
                },
            },
        },
        neutrals = {
            country = {},
        },
    },
}
)lua";

// Gives wording for both keys the mission uses, DictKey_sortie_1 and
// DictKey_descriptionBlueTask_2. DictKey_unused_3 appears nowhere in the mission text, so it shows
// whether an entry without a reference survives an edit. Adjacent literals are joined by the
// compiler, so the blue task is one Lua string on one line, and the space before the break keeps
// its two sentences apart.
extern constexpr std::string_view DEMO_DICTIONARY_DEFAULT =
    "dictionary = {\n"
    "    [\"DictKey_sortie_1\"] = \"Synthetic training sortie\",\n"
    "    [\"DictKey_descriptionBlueTask_2\"] = \"Synthetic blue task: escort the training flight. "
    "Not a DCS-proven briefing.\",\n"
    "    [\"DictKey_unused_3\"] = \"Unreferenced synthetic entry; preserved verbatim\",\n"
    "}\n";

// Translates only the sortie key, so a reader of this dictionary that needs
// DictKey_descriptionBlueTask_2 finds no entry and has to handle that, for example by turning to
// the DEFAULT one. The title is outside ASCII: its 8 characters take 24 bytes in UTF-8, so the
// source and the compiler's literal encoding must both be UTF-8 for the archive to hold those
// bytes.
extern constexpr std::string_view DEMO_DICTIONARY_JP =
    "dictionary = {\n"
    "    [\"DictKey_sortie_1\"] = \"合成訓練ソーティ\",\n"
    "}\n";

// Covers both outcomes of a resource lookup. ResKey_Note_1 names synthetic-note.txt, which
// DEMO_MEMBERS supplies under l10n/DEFAULT/, whereas ResKey_Absent_2 names a picture that has no
// entry there. Adding that picture to the members would remove the unresolved case from the
// fixture.
extern constexpr std::string_view DEMO_MAP_RESOURCE =
    "mapResource = {\n"
    "    [\"ResKey_Note_1\"] = \"synthetic-note.txt\",\n"
    "    [\"ResKey_Absent_2\"] = \"absent-synthetic.png\",\n"
    "}\n";

// The mission text is not listed here because create_demo_bytes passes it separately. The size 5
// must follow the list: a longer list does not compile, but a shorter one does, and leaves
// value-initialized entries at the end that would be added as members too. The dictionaries and
// the map have to be defined above this point, since their values are used in a constant
// expression.
extern constexpr std::array<DemoMember, 5> DEMO_MEMBERS{{
    {"demo/README.txt", "Synthetic editor QA fixture. No DCS compatibility claim.\n"},
    {"l10n/DEFAULT/dictionary", DEMO_DICTIONARY_DEFAULT},
    {"l10n/DEFAULT/mapResource", DEMO_MAP_RESOURCE},
    {"l10n/DEFAULT/synthetic-note.txt", "Synthetic placeholder attachment; not a DCS asset.\n"},
    {"l10n/JP/dictionary", DEMO_DICTIONARY_JP},
}};

// Takes no input and changes no shared state, so each call hands the builder the same content.
// Nothing is caught here; an exception from a conversion or from the builder reaches the caller.
std::string create_demo_bytes() {
    std::vector<std::pair<Text, std::string>> members;
    // The final count is known, so one allocation serves all five entries and none is moved while
    // the vector fills.
    members.reserve(DEMO_MEMBERS.size());
    for (const DemoMember& m : DEMO_MEMBERS) {
        // Name and content are treated differently: the name becomes Text through an ASCII
        // conversion, so member paths should stay within ASCII, while the content is copied byte
        // for byte with no decoding. That is how the Japanese dictionary passes through unchanged.
        // Entries keep the order of DEMO_MEMBERS.
        members.emplace_back(text::from_ascii(m.name), std::string(m.data));
    }
    // Unlike the members' contents, the mission goes in as decoded Text, so DEMO_TEXT must be
    // valid UTF-8. Its Lua is not parsed in this function, so a syntax slip made while editing the
    // literal is not detected at this step.
    return archive::build_miz_bytes(text::from_utf8(DEMO_TEXT), members, DEMO_COMMENT);
}

}  // namespace quorvane::demo
