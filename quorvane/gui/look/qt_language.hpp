// Qt's own texts in the window's language. The file and folder choosers,
// message boxes and input dialogs that Qt draws carry their own labels and
// messages ("Look in", "File not found"); Qt ships them translated in its
// translations folder. The window speaks Japanese whatever the system's
// language, so it loads the Japanese ones.
#pragma once

#include <QString>

namespace quorvane::qt_language {

// Qt's translations folder (QLibraryInfo's TranslationsPath).
QString translations_folder();

// Installs Qt's Japanese texts (the catalog "qtbase_ja" of the translations
// folder) on the running application, once; later calls change nothing.
// Along with the catalog goes a small table of our own for the texts the
// catalog lacks (the file types of the chooser's type column: "フォルダー",
// "ドライブ", "%1 ファイル"); the catalog's own texts win over it, and it
// goes when the catalog's translator goes.
// Answers whether they are installed: false without an application or when
// the catalog is missing, and Qt then speaks English.
bool install_japanese();

// Numbers in files and labels are written and read with a decimal point
// whatever the user's language. Making the application switches the C
// library's locale to the user's, and printf-style formatting and strtod
// then follow its decimal comma ("1,5 km", KML coordinates "33,0,42,0"); this
// sets the numeric category back to "C". Call it right after the
// application is made.
void keep_c_numbers();

}  // namespace quorvane::qt_language
