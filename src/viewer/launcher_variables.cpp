#include "viewer/launcher_variables.h"

namespace corvane::viewer {

namespace {

// Session variables of coding agents, terminals and terminal multiplexers
// that no runtime child inherits.
constexpr std::string_view kLauncherVariablesJson = R"json(
{
  "prefixes": [
    "CMUX_",
    "GHOSTTY_"
  ],
  "names": {
    "claude_code": [
      "CLAUDECODE",
      "CLAUDE_PID",
      "CLAUDE_EFFORT",
      "CLAUDE_CODE_SESSION_ID",
      "CLAUDE_CODE_CHILD_SESSION",
      "CLAUDE_CODE_SESSION_ATTENDED",
      "CLAUDE_CODE_ENTRYPOINT",
      "CLAUDE_CODE_EXECPATH",
      "CLAUDE_CODE_INVOKED_SKILLS",
      "CLAUDE_CODE_MESSAGING_SOCKET",
      "CLAUDE_CODE_MESSAGING_TOKEN",
      "CLAUDE_CODE_SSE_PORT",
      "CLAUDE_CODE_BRIDGE_SESSION_ID",
      "CLAUDE_CODE_REMOTE_SESSION_ID"
    ],
    "codex": [
      "CODEX_THREAD_ID",
      "CODEX_ESCALATE_SOCKET",
      "CODEX_INTERNAL_ORIGINATOR_OVERRIDE"
    ],
    "other_agents": [
      "AI_AGENT",
      "GROK_SESSION_ID",
      "ANTIGRAVITY_CONVERSATION_ID",
      "CORVANE_SESSION_TOKEN"
    ],
    "terminal": [
      "TERM_PROGRAM",
      "TERM_PROGRAM_VERSION",
      "TERM_SESSION_ID",
      "ITERM_SESSION_ID",
      "TMUX",
      "TMUX_PANE",
      "STY",
      "KITTY_WINDOW_ID",
      "KITTY_LISTEN_ON",
      "WEZTERM_PANE",
      "WEZTERM_UNIX_SOCKET",
      "ZELLIJ",
      "ZELLIJ_SESSION_NAME",
      "ZELLIJ_PANE_ID",
      "WT_SESSION"
    ]
  }
}
)json";

}  // namespace

std::string_view launcher_variables_json() {
    // The raw literal begins with a line break after its opening delimiter.
    return kLauncherVariablesJson.substr(1);
}

}  // namespace corvane::viewer
