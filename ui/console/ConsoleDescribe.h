// How the console front-end explains a form or a box to the person at the terminal: the controls
// a person can set (name, kind, choices, current value), the answers a prompt accepts (`?`), and
// the answer Enter alone gives.
#pragma once
#include <string>

#include "skin/Controls.h"

namespace qel {

// One or more lines per control that is shown, enabled and settable (edit fields that are not
// read-only, check boxes, radio groups with their numbered items, lists, folder lists), each
// "  Name (kind): value" with the choices below it; empty when there is none.
std::string DescribeControls(TForm* form);

// What a prompt accepts for this form or box: its buttons, ok/cancel for a form, the answer Enter
// gives, and the settings "Name=value" its controls take.
std::string AnswerHelp(TForm* form);

// The caption (without "&") of the button Enter presses: the default button if it is enabled,
// else, for a form, its enabled OK button, else, for a box, its first button; empty when none.
std::string DefaultAnswer(TForm* form);

// What an edit field shows: its text, or for a password field its PasswordChar once per character.
std::string ShownText(const TEdit* edit);

// An answer "head;Name=value;..." as it may be printed: the values of password fields replaced by
// "***".
std::string HideSecrets(TForm* form, const std::string& answer);

// A caption without its accelerator marks ("&&" stays one "&").
std::string WithoutAccelerator(const std::string& caption);

}  // namespace qel
