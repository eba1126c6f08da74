// The console front-end's view of lists and hints: a form's list views printed as text tables on
// standard error, each headed "[form name] list name", when the form reports a change of itself (a refresh of its lists) and the tables
// differ from what was printed last; a hint window's text as a line "[Hinweis] text".
#pragma once
#include <string>

#include "skin/Controls.h"

namespace qel {

// Called by the console front-end for every form shown and every change it is told of.
void ConsoleShowChange(TControl* control);

// The list views of the form as text tables (empty when the form has no list rows).
std::string ConsoleTables(TForm* form);

}  // namespace qel
