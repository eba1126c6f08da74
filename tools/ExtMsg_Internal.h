// ExtMsg's parts shared by its source files: the one routine that shows a message window, and the
// automatic log that runs before it.
#pragma once
#include <functional>
#include <string_view>

#include "tools/ExtMsg.h"

namespace qel::detail {

// Shows one message; `autoLog` false for the window that reports a failed log write. `prepare`
// may add to the window (an edit) before it is shown.
TMsgButtons ShowMessageWindow(TMsgType msgType, std::string_view text, TMsgButtons buttons,
                              std::string_view caption, std::string_view userButtons, std::string_view s3,
                              int n4, std::string_view icon, int helpContext, THelpCallback helpCallback,
                              int x, int y, int n6, std::string_view s7, bool autoLog,
                              const std::function<void(TExtMsgForm&)>& prepare = nullptr);
// Appends the message to the automatic log when "AutoLogMessages" is set.
void AutoLog(std::string_view text, TMsgType msgType);

}  // namespace qel::detail
